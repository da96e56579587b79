// vellora-rescue: the desktop program. Disk images named on the command line are offered in
// the main scan page's disk list beside the block devices.

#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

#include "core/catalogue/app_data.h"
#include "gui/app/recovery_app.h"
#include "gui/resources.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vellora-rescue"));
    QApplication::setWindowIcon(vellora::res::ResourceIcon(vellora::res::IDI_APPLICATION));

    QStringList images;
    bool autostart = false;
    for (const QString& argument : app.arguments().mid(1)) {
        // The desktop session's autostart entry says so: such a start stays quietly in the
        // tray, where a start by the user asks for the password of a locked program at once.
        if (argument == QLatin1String("--autostart")) {
            autostart = true;
            continue;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            std::printf(
                "Usage: vellora-rescue [DISK-IMAGE...]\n"
                "Finds deleted files on NTFS, FAT32, FAT16 and exFAT volumes and restores them.\n"
                "Disk images given here are listed beside the disks.\n"
                "A second start brings the running copy's window forward.\n");
            return 0;
        }
        // An image that cannot be read is passed on all the same: the window says why, where
        // a user who started the program from a file manager can see it.
        if (!QFileInfo(argument).isReadable()) {
            std::fprintf(stderr, "vellora-rescue: cannot read %s\n", qPrintable(argument));
        }
        images << argument;
    }

    // The one application data object; it outlives every window and worker.
    vellora::AppData data;
    vellora::CRecoveryApp recoveryApp(data, images);
    recoveryApp.SetStartedBySession(autostart);
    return recoveryApp.InitInstance();
}
