// vellora-rescue: the desktop program. Disk images named on the command line are offered in
// the main scan page's disk list beside the block devices.

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <string_view>

#include "core/catalogue/app_data.h"
#include "core/volume/raw_volume.h"
#include "gui/help/help_page.h"
#include "gui/resources.h"
#include "gui/shell/recovery_app.h"

namespace {

constexpr const char* kUsage =
    "Usage: vellora-rescue [OPTION] [DISK-IMAGE...]\n"
    "Finds deleted files on NTFS, FAT32, FAT16 and exFAT volumes and restores them.\n"
    "Disk images given here are listed beside the disks.\n"
    "A second start brings the running copy's window forward.\n"
    "\n"
    "  -h, --help      print this text and exit\n"
    "      --autostart started by the desktop session: a locked program stays in the tray\n"
    "      --version   print the program's version and exit\n"
    "      --check-help\n"
    "                  find the help files as the help page does, read them, print where\n"
    "                  they are and exit; exit status 1 when they cannot be read\n";

// Finds and reads the help the way the help page will, and says where it is.
int CheckHelp(int argc, char** argv) {
    QCoreApplication core(argc, argv);
    const QString collection = vellora::CWindowHelp::FindCollection();
    if (collection.isEmpty()) {
        std::fprintf(stderr, "vellora-rescue: the help files %s and %s are in none of:\n",
                     vellora::help_text::kCollectionFile, vellora::help_text::kHelpFile);
        for (const QString& folder : vellora::CWindowHelp::SearchFolders()) {
            std::fprintf(stderr, "  %s\n", qPrintable(folder));
        }
        return 1;
    }
    QString report;
    if (!vellora::CWindowHelp::CheckCollection(collection, report)) {
        std::fprintf(stderr, "vellora-rescue: cannot read the help %s: %s\n",
                     qPrintable(collection), qPrintable(report));
        return 1;
    }
    std::printf("%s: %s\n", qPrintable(collection), qPrintable(report));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // These options are answered on the terminal before the window system is reached, so they
    // also work where there is no display (over ssh, in a package's test).
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("vellora-rescue %s\n", VELLORA_VERSION);
            return 0;
        }
        if (argument == "--check-help") {
            return CheckHelp(argc, argv);
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vellora-rescue"));
    QApplication::setApplicationVersion(QStringLiteral(VELLORA_VERSION));
    // Ties the windows to the menu entry, whose icon and name the desktop then shows.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELLORA_APP_ID));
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
        // An image that cannot be read is passed on all the same: the window says why, where
        // a user who started the program from a file manager can see it.
        // "disk.img@2" and "disk.img@s2048" name a volume of the file disk.img.
        const QString file =
            QString::fromStdString(vellora::ParseVolumeName(argument.toStdString()).path);
        if (!QFileInfo(file).isReadable()) {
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
