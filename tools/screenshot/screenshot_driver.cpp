// Drives the desktop program as a person would and photographs it: the main window before and
// after a scan of a disk image, the list for the help, the image-rule question, the
// destination folder dialog, and the help and about pages.
// Run under an X server (tools/screenshot/screenshot.sh starts Xvfb).
//
//   vellora-screenshot OUTDIR VOLUME IMAGE...
//
// IMAGE... are given to the main window as on the command line; VOLUME is the disk-list entry
// to scan (an image path, or "image@N" for a partition).
// VELLORA_SCREENSHOT_DARK=1 draws everything with the Fusion style and a dark palette;
// VELLORA_SCREENSHOT_SIZE=WxH gives the main window another size than 1000x680.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QHelpEngine>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "gui/help/help_page.h"
#include "gui/scan/custom_list.h"
#include "gui/scan/folder_select.h"
#include "gui/scan/main_scan_page.h"
#include "gui/settings/check_password.h"
#include "gui/settings/settings_page.h"
#include "gui/shell/left_panel.h"
#include "gui/shell/main_window.h"
#include "gui/widgets/message_boxes.h"
#include "tools/screenshot/waiting.h"

namespace {

using namespace vellora;

// The whole screen as the X server shows it, cut to one top-level window.
bool Photograph(QWidget* window, const QString& path) {
    QApplication::processEvents();
    Wait(300);
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    // The screen's pixels, at QT_SCALE_FACTOR=2 twice the window's own units.
    const qreal ratio = screen.devicePixelRatio();
    const QRect frame = window->frameGeometry();
    const QPixmap shot = screen.copy(QRect(frame.topLeft() * ratio, frame.size() * ratio));
    const bool saved = shot.save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// `part` of a widget (in its own coordinates) as the X server shows it.
bool PhotographPart(QWidget* widget, QRect part, const QString& path) {
    QApplication::processEvents();
    Wait(300);
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    const qreal ratio = screen.devicePixelRatio();
    const QRect global = part.translated(widget->mapToGlobal(QPoint(0, 0)));
    const QPixmap shot = screen.copy(QRect(global.topLeft() * ratio, global.size() * ratio));
    const bool saved = shot.save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// Photographs the next modal window once it is up, then closes it with `button`.
void PhotographNextModal(const QString& path, const QString& button) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, path, button] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        Photograph(modal, path);
        for (auto* candidate : modal->findChildren<QPushButton*>()) {
            if (candidate->text() == button) {
                QTimer::singleShot(0, candidate, &QPushButton::click);
                return;
            }
        }
    });
    timer->start(50);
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
        std::fprintf(stderr, "usage: vellora-screenshot OUTDIR VOLUME IMAGE...\n");
        return 1;
    }
    if (qEnvironmentVariableIntValue("VELLORA_SCREENSHOT_DARK") == 1) {
        UseDarkPalette(app);
    }
    QSize size(1000, 680);
    if (const QStringList parts = qEnvironmentVariable("VELLORA_SCREENSHOT_SIZE").split('x');
        parts.size() == 2) {
        size = QSize(parts[0].toInt(), parts[1].toInt());
    }
    const QDir out(args[1]);
    const QString volume = QFileInfo(args[2]).absoluteFilePath();
    AppData data;
    CMainWindow window(data, args.mid(3));
    if (!window.BuildMainWindow()) {
        return 1;
    }
    window.setGeometry(QRect(QPoint(40, 30), size));
    window.activateWindow();
    CWindowWiperEntries* page = window.ScanPage();
    bool ok = Photograph(&window, out.filePath("main-before.png"));

    QComboBox* combo = page->DiskCombo();
    int entry = -1;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i).startsWith(volume + "/  (")) {
            entry = i;
        }
    }
    if (entry < 0) {
        std::fprintf(stderr, "%s is not in the disk list\n", qPrintable(volume));
        return 1;
    }
    combo->setCurrentIndex(entry);
    emit combo->activated(entry);
    PhotographNextModal(out.filePath("scan-done-box.png"), "Ok");
    page->ScanButton()->click();
    ok = WaitFor([&] {
             return page->ScanButton()->isEnabled() &&
                    CWindowProgressUnDelete::RunningWorkers() == 0;
         }) &&
         ok;
    // Sort by name and select two rows, as a person about to restore them.
    page->List()->SortByColumn(1, Qt::LeftButton);
    page->List()->selectRow(1);
    ok = Photograph(&window, out.filePath("main-after.png")) && ok;

    // The help's picture of the list: the totals line, the list and the buttons below it, in
    // a window of a modest size; the columns share its width as they do for a person.
    const QRect designed = window.geometry();
    window.resize(900, 560);
    Wait(300);
    const QWidget* totals =
        page->findChild<QWidget*>(QString::number(CWindowWiperEntries::kTotalsLine));
    const int top = totals->parentWidget()->mapTo(page, QPoint(0, 0)).y();
    ok = PhotographPart(page, QRect(0, top, page->width(), page->height() - top),
                        out.filePath("help-found-files.png")) &&
         ok;
    window.setGeometry(designed);

    // The image rule's question and the folder dialog, for a look at their layout.
    for (int row = 0; row < page->List()->RowCount(); ++row) {
        const QString type = page->List()->CellText(row, FoundFilesModel::kType);
        if (type == "jpg" || type == "jpeg" || type == "gif" || type == "bmp") {
            page->List()->clearSelection();
            page->List()->selectionModel()->select(
                page->List()->model()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
            page->List()->selectionModel()->select(
                page->List()->model()->index(row == 0 ? 1 : 0, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
            PhotographNextModal(out.filePath("image-question.png"), "Yes");
            auto* folderTimer = new QTimer;
            QObject::connect(folderTimer, &QTimer::timeout, [folderTimer, &out] {
                auto* dialog = qobject_cast<CFolderSelect*>(QApplication::activeModalWidget());
                if (dialog == nullptr) {
                    return;
                }
                folderTimer->stop();
                folderTimer->deleteLater();
                Photograph(dialog, out.filePath("folder-dialog.png"));
                QTimer::singleShot(0, dialog->CancelButton(), &QPushButton::click);
            });
            folderTimer->start(50);
            page->RestoreButton()->click();
            break;
        }
    }
    // The help and about pages, for a look at their layout.
    window.LeftPanel()->ShowView(NavigationView::Help);
    window.LeftPanel()->SelectPage(kPageHelp);
    ok = Photograph(&window, out.filePath("help-page.png")) && ok;
    // Every topic, to read them as a person would see them.
    if (auto* help = qobject_cast<CWindowHelp*>(window.Page(kPageHelp));
        help != nullptr && help->ViewerShown()) {
        const auto topics = help->Engine()->files(QString::fromUtf8(help_text::kNamespace),
                                                  QString(), QStringLiteral("html"));
        for (const QUrl& topic : topics) {
            help->Topic()->setSource(topic);
            const QString name = topic.path().section(QLatin1Char('/'), -1).section('.', 0, 0);
            ok = Photograph(&window, out.filePath("help-topic-" + name + ".png")) && ok;
        }
        help->HomeAction()->trigger();
    }
    window.LeftPanel()->SelectPage(kPageAbout);
    ok = Photograph(&window, out.filePath("about-page.png")) && ok;
    window.LeftPanel()->SelectPage(kPageCheckUpdates);
    ok = Photograph(&window, out.filePath("update-page.png")) && ok;
    // The settings page with a password stored, at the window's smallest size, then the
    // password dialog. The change stays in memory: nothing here saves it.
    data.m_protectWithPassword = 1;
    data.SetPassword("secret");
    if (auto* settings = qobject_cast<CWindowSettings*>(window.Page(kPageSettings))) {
        settings->Reset();
    }
    window.LeftPanel()->ShowView(NavigationView::Tools);
    window.LeftPanel()->SelectPage(kPageSettings);
    window.resize(window.minimumSize());
    ok = Photograph(&window, out.filePath("settings-page.png")) && ok;
    auto* passwordTimer = new QTimer;
    QObject::connect(passwordTimer, &QTimer::timeout, [passwordTimer, &out, &ok] {
        auto* dialog = qobject_cast<CCheckPassword*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        passwordTimer->stop();
        passwordTimer->deleteLater();
        ok = Photograph(dialog, out.filePath("password-dialog.png")) && ok;
        QTimer::singleShot(0, dialog, &QDialog::reject);
    });
    passwordTimer->start(50);
    CCheckPassword::AskPassword(data);

    window.close();
    return ok ? 0 : 1;
}
