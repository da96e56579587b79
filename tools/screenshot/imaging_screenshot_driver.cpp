// Photographs "Save disk image..." as a person sees it: the scan page with its button, the
// dialog, the progress window while a failing disk is copied (the picture of the disk with its
// copied, failed and bad squares) and once it has ended, and the page with the image added.
// Run under an X server, with a slow failing disk (tests/support/faulty_disk.py) as SOURCE:
//
//   vellora-imaging-screenshot OUTDIR SOURCE IMAGE [WIDTHxHEIGHT]
//
// VELLORA_SCREENSHOT_DARK=1 draws everything with the Fusion style and a dark palette.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>

#include "gui/scan/imaging_window.h"
#include "gui/scan/main_scan_page.h"
#include "gui/scan/save_image_dialog.h"
#include "gui/shell/main_window.h"
#include "tools/screenshot/waiting.h"

namespace {

using namespace vellora;

bool Photograph(QWidget* window, const QString& path) {
    QApplication::processEvents();
    Wait(300);
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    // The screen's pixels, at QT_SCALE_FACTOR=2 twice the window's own units.
    const qreal ratio = screen.devicePixelRatio();
    const QRect frame = window->frameGeometry();
    const QRect pixels(frame.topLeft() * ratio, frame.size() * ratio);
    const bool saved = screen.copy(pixels).save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

void UseDarkPalette(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(55, 55, 58));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, QColor(30, 30, 32));
    dark.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(130, 130, 130));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(130, 130, 130));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(130, 130, 130));
    app.setPalette(dark);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: vellora-imaging-screenshot OUTDIR SOURCE IMAGE [WxH]\n");
        return 1;
    }
    if (qEnvironmentVariableIntValue("VELLORA_SCREENSHOT_DARK") == 1) {
        UseDarkPalette(app);
    }
    const QDir out(args[1]);
    const QString image = args[3];
    QSize size(1000, 680);
    if (args.size() > 4) {
        const QStringList parts = args[4].split(QLatin1Char('x'));
        size = QSize(parts.value(0).toInt(), parts.value(1).toInt());
    }
    AppData data;
    CMainWindow window(data, {args[2]});
    if (!window.BuildMainWindow()) {
        return 1;
    }
    window.setGeometry(QRect(QPoint(20, 20), size));
    window.activateWindow();
    CWindowWiperEntries* page = window.ScanPage();
    bool ok = Photograph(&window, out.filePath("imaging-page.png"));

    auto* timer = new QTimer;
    bool running = false;
    QObject::connect(timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<CSaveImageDialog*>(modal); dialog && dialog->isVisible()) {
            dialog->ImageEdit()->setText(image);
            ok = Photograph(dialog, out.filePath("imaging-dialog.png")) && ok;
            QTimer::singleShot(0, dialog->SaveButton(), &QPushButton::click);
        } else if (auto* progress = qobject_cast<CImagingWindow*>(modal);
                   progress && progress->isVisible() && !running) {
            running = true;
            timer->stop();
            Wait(2500);
            ok = Photograph(progress, out.filePath("imaging-running.png")) && ok;
            ok = WaitFor([&] { return progress->Outcome().has_value(); }, 120000) && ok;
            ok = Photograph(progress, out.filePath("imaging-done.png")) && ok;
            QTimer::singleShot(0, progress->StopButton(), &QPushButton::click);
        }
    });
    timer->start(50);
    page->SaveImageButton()->click();
    ok = Photograph(&window, out.filePath("imaging-added.png")) && ok;
    window.close();
    return ok ? 0 : 1;
}
