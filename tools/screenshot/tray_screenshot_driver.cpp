// Photographs the tray menu as a person sees it: the program's icon docked in a tray host
// (tools/screenshot/tray_screenshot.sh starts Xvfb and trayer), a right click on the icon, the
// pointer resting on "Exit", and the whole screen taken with ImageMagick's `import -window root`.
//
//   vellora-tray-screenshot OUTFILE

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "gui/shell/main_window.h"
#include "gui/shell/tray_menu.h"
#include "tools/screenshot/waiting.h"

namespace {

using namespace vellora;

// The widget Qt docks into an XEmbed tray for the icon.
QWidget* DockedIcon() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("QSystemTrayIconSys") && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

void Click(QWidget* widget, QPoint local, Qt::MouseButton button) {
    const QPoint global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, {});
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, {}, {});
    QApplication::sendEvent(widget, &release);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: vellora-tray-screenshot OUTFILE\n");
        return 1;
    }
    const QString out = app.arguments()[1];
    AppData data;
    CMainWindow window(data, {});
    if (!window.BuildMainWindow()) {
        return 1;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "no system tray: is a tray host running?\n");
        return 1;
    }
    QWidget* icon = nullptr;
    if (!WaitFor([&] { return (icon = DockedIcon()) != nullptr && icon->width() > 0; })) {
        std::fprintf(stderr, "the tray icon did not dock\n");
        return 1;
    }
    Wait(500);
    const QPoint centre(icon->width() / 2, icon->height() / 2);
    QCursor::setPos(icon->mapToGlobal(centre));
    Click(icon, centre, Qt::RightButton);
    CTrayMenu* menu = window.TrayMenu();
    if (!WaitFor([&] { return menu->isVisible(); })) {
        std::fprintf(stderr, "the tray menu did not open\n");
        return 1;
    }
    Wait(300);
    QCursor::setPos(
        menu->mapToGlobal(menu->actionGeometry(menu->CommandAction(kTrayExit)).center()));
    WaitFor([&] { return menu->activeAction() == menu->CommandAction(kTrayExit); }, 2000);
    Wait(500);
    const int status =
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), "root", out});
    std::printf("%s %s\n", status == 0 ? "wrote" : "could not write", qPrintable(out));
    menu->hide();
    return status == 0 ? 0 : 1;
}
