// The main window's life beside the tray: closing into the tray (or, with no tray, ending the
// program), locking and opening with the password, the tray menu's commands, "Save", the
// start in the saved show state, and the exit sequence with its questions during a scan, the
// placement it records and the settings it saves.

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "gui/scan/main_scan_page.h"
#include "gui/scan/progress_window.h"
#include "gui/settings/check_password.h"
#include "gui/settings/settings_page.h"
#include "gui/shell/left_panel.h"
#include "gui/shell/main_window.h"
#include "gui/shell/splitter_bar.h"
#include "gui/tray/tray_menu.h"
#include "tests/gui/box_driver.h"
#include "tests/gui/modal_answerer.h"

namespace vellora {
namespace {

constexpr const char* kPassword = "s3cret";

// A scan engine that counts until the window stops it.
std::atomic<int> g_ticks{0};

ScanResult CountingEngine(ScanContext& context) {
    context.appData.ClearCatalogue();
    while (!context.StopRequested()) {
        ++g_ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ScanResult::Stopped;
}

// Answers the next password dialog: types `text` and presses "Ok", or closes it with Escape
// when `text` is empty. Counts the dialogs it saw open at once.
void AnswerPassword(const QString& text, int* openDialogs = nullptr) {
    testing::OnNextBox<CCheckPassword>([text, openDialogs](CCheckPassword* dialog) {
        if (openDialogs != nullptr) {
            *openDialogs = 0;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                *openDialogs +=
                    qobject_cast<CCheckPassword*>(widget) != nullptr && widget->isVisible();
            }
        }
        if (text.isEmpty()) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        dialog->findChild<QLineEdit*>(QStringLiteral("1055"))->setText(text);
        dialog->findChild<QPushButton*>(QStringLiteral("1"))->click();
    });
}

std::vector<char> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

class TrayAndExitTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void closeHidesIntoTheTrayOrEndsWithoutOne_data();
    void closeHidesIntoTheTrayOrEndsWithoutOne();
    void lockedWindowOpensOnlyWithThePassword();
    void trayMenuCommandsReachTheWindow();
    void leavingUnappliedSettingsAsksFirst();
    void saveWritesTheStoredSettingsOnly();
    void exitDuringAScanAsksWithTheWorkerSuspended();
    void exitDuringARecoveryAsksItsOwnQuestion();
    void exitRecordsThePlacementAndAHiddenWindowStartsHidden();
    void hiddenStartWithoutTrayOpensTheWindow();
    void unreadableSettingsGiveAShownWindow();

  private:
    // Saves a settings file into the test's folder: defaults changed by `change`.
    void WriteSettings(const std::function<void(SettingsData&)>& change);
    CMainWindow* Build(TrayPresence tray);
    void OpenTrayMenuAndChoose(int command);
    void ClickSettingsCheck(int id);

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<AppData> m_data;
    std::unique_ptr<CMainWindow> m_window;
};

void TrayAndExitTest::init() {
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_data = std::make_unique<AppData>();
    m_data->m_installDir = m_folder->path().toStdString() + "/";
    g_ticks = 0;
}

void TrayAndExitTest::cleanup() {
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 20000);
    m_window.reset();
    m_data.reset();
    m_folder.reset();
}

void TrayAndExitTest::WriteSettings(const std::function<void(SettingsData&)>& change) {
    SettingsData settings;
    settings.m_installDir = m_data->m_installDir;
    settings.SetDefaultSettings();
    change(settings);
    QVERIFY(settings.SaveSettings());
}

CMainWindow* TrayAndExitTest::Build(TrayPresence tray) {
    m_window = std::make_unique<CMainWindow>(*m_data, QStringList{});
    m_window->SetTrayPresence(tray);
    if (!m_window->BuildMainWindow()) {
        return nullptr;
    }
    return m_window.get();
}

void TrayAndExitTest::OpenTrayMenuAndChoose(int command) {
    emit m_window->TrayIcon()->activated(QSystemTrayIcon::Context);
    CTrayMenu* menu = m_window->TrayMenu();
    QTRY_VERIFY(menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(menu->CommandAction(command)).center());
}

void TrayAndExitTest::ClickSettingsCheck(int id) {
    auto* check = m_window->Page(kPageSettings)->findChild<QCheckBox*>(QString::number(id));
    QVERIFY(check != nullptr);
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(4, check->height() / 2));
}

void TrayAndExitTest::closeHidesIntoTheTrayOrEndsWithoutOne_data() {
    QTest::addColumn<bool>("tray");
    QTest::newRow("tray") << true;
    QTest::newRow("no tray") << false;
}

void TrayAndExitTest::closeHidesIntoTheTrayOrEndsWithoutOne() {
    QFETCH(bool, tray);
    QVERIFY(Build(tray ? TrayPresence::Present : TrayPresence::Absent));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QSignalSpy exited(m_window.get(), &CMainWindow::Exited);
    m_window->close();
    QVERIFY(!m_window->isVisible());
    QCOMPARE(exited.count(), tray ? 0 : 1);
    QCOMPARE(m_window->HasExited(), !tray);
    // Ending saves the settings; hiding does not.
    QCOMPARE(QFile::exists(m_folder->filePath("settings.dat")), !tray);
    if (tray) {
        // The tray brings it back.
        emit m_window->TrayIcon()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(m_window->isVisible());
    }
}

void TrayAndExitTest::lockedWindowOpensOnlyWithThePassword() {
    WriteSettings([](SettingsData& settings) {
        settings.m_protectWithPassword = 1;
        settings.SetPassword(kPassword);
    });
    QVERIFY(Build(TrayPresence::Present));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    test::ModalAnswerer answerer;
    QSystemTrayIcon* tray = m_window->TrayIcon();

    // Visible: the tray opens it without a password.
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(m_window->isVisible());
    QVERIFY(!CCheckPassword::IsOpen());

    // "Lock" hides it; the tray asks for the password. A wrong one is refused, then Escape
    // leaves the window hidden, and hidden is the show state the exit will save.
    QTest::mouseClick(m_window->ToolButton(3), Qt::LeftButton);
    QVERIFY(!m_window->isVisible());
    AnswerPassword(QStringLiteral("wrong"));
    testing::OnNextBox<CMessageBox>([](CMessageBox*) { AnswerPassword(QString()); });
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(!m_window->isVisible());
    QCOMPARE(answerer.Texts(), QStringList{"Wrong password."});
    QCOMPARE(m_data->m_windowShowState, 0);

    // A second double-click while the dialog is open opens no second dialog; the right
    // password then shows the window, normally since its state was hidden.
    int openDialogs = 0;
    testing::OnNextBox<CCheckPassword>([&](CCheckPassword*) {
        emit tray->activated(QSystemTrayIcon::DoubleClick);
        AnswerPassword(QString::fromUtf8(kPassword), &openDialogs);
    });
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(m_window->isVisible());
    QCOMPARE(openDialogs, 1);
    QCOMPARE(m_data->m_windowShowState, 1);
    QVERIFY(!m_window->isMinimized());

    // The tray menu's "Lock/Unlock" locks it too, and "Open Main Window" asks again.
    OpenTrayMenuAndChoose(kTrayLockUnlock);
    QTRY_VERIFY(!m_window->isVisible());
    AnswerPassword(QString::fromUtf8(kPassword));
    OpenTrayMenuAndChoose(kTrayOpenMainWindow);
    QTRY_VERIFY(m_window->isVisible());
    QCOMPARE(answerer.Seen().size(), 1);
}

void TrayAndExitTest::trayMenuCommandsReachTheWindow() {
    QVERIFY(Build(TrayPresence::Present));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    test::ModalAnswerer answerer;
    QTreeWidget* tree = m_window->LeftPanel()->Tree();

    const struct {
        int command;
        int page;
    } helpItems[] = {
        {kTrayAbout, kPageAbout}, {kTrayHelp, kPageHelp}, {kTrayCheckUpdates, kPageCheckUpdates}};
    for (const auto& item : helpItems) {
        // From the hidden window too: the item opens it.
        m_window->close();
        QVERIFY(!m_window->isVisible());
        OpenTrayMenuAndChoose(item.command);
        QTRY_COMPARE(m_window->CurrentPageId(), item.page);
        QVERIFY(m_window->isVisible());
        QCOMPARE(tree->currentItem()->text(0), m_window->LeftPanel()->ItemOf(item.page)->text(0));
        QVERIFY(m_window->ToolButton(1)->isChecked());
        QVERIFY(!m_window->ToolButton(0)->isChecked());
    }

    // Without protection "Lock/Unlock" only explains.
    OpenTrayMenuAndChoose(kTrayLockUnlock);
    QTRY_COMPARE(answerer.Seen().size(), 1);
    QCOMPARE(answerer.Seen()[0].text,
             QStringLiteral(
                 "To lock the program, you need to turn on the 'Protect with password' option!"));
    QVERIFY(m_window->isVisible());

    m_window->close();
    OpenTrayMenuAndChoose(kTrayOpenMainWindow);
    QTRY_VERIFY(m_window->isVisible());

    QSignalSpy exited(m_window.get(), &CMainWindow::Exited);
    OpenTrayMenuAndChoose(kTrayExit);
    QTRY_COMPARE(exited.count(), 1);
    QVERIFY(!m_window->isVisible());
    QVERIFY(m_window->TrayIcon() == nullptr);
}

// With a change on the settings page that was not applied, every way off the page asks; "No"
// stays, "Yes" resets the page and goes on.
void TrayAndExitTest::leavingUnappliedSettingsAsksFirst() {
    QVERIFY(Build(TrayPresence::Present));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto* page = static_cast<CWindowSettings*>(m_window->Page(kPageSettings));
    test::ModalAnswerer answerer;
    QSignalSpy exited(m_window.get(), &CMainWindow::Exited);
    const QString question =
        QStringLiteral("You didn't apply any changes. Do you want to reset them?");

    const std::vector<std::pair<const char*, std::function<void()>>> ways{
        {"close", [&] { m_window->close(); }},
        {"Help", [&] { QTest::mouseClick(m_window->ToolButton(1), Qt::LeftButton); }},
        {"Exit", [&] { QTest::mouseClick(m_window->ToolButton(6), Qt::LeftButton); }},
        {"tray About", [&] { OpenTrayMenuAndChoose(kTrayAbout); }},
        {"tray Exit", [&] { OpenTrayMenuAndChoose(kTrayExit); }},
    };
    for (const auto& [name, leave] : ways) {
        ClickSettingsCheck(CWindowSettings::kScanZeroSizeCheck);
        QVERIFY(page->Changed());
        const int asked = answerer.Seen().size();
        answerer.AddAnswer(QStringLiteral("No"));
        leave();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.Seen().size(), asked + 1, 3000);
        QCOMPARE(answerer.Seen().back().text, question);
        QTest::qWait(50);
        QVERIFY2(m_window->isVisible(), name);
        QCOMPARE(m_window->CurrentPageId(), int(kPageSettings));
        QVERIFY(page->Changed());
        QCOMPARE(exited.count(), 0);
        // Put back, so the next way starts from an unchanged page.
        ClickSettingsCheck(CWindowSettings::kScanZeroSizeCheck);
        page->Reset();
    }

    ClickSettingsCheck(CWindowSettings::kScanZeroSizeCheck);
    answerer.AddAnswer(QStringLiteral("Yes"));
    m_window->close();
    QVERIFY(!m_window->isVisible());
    QVERIFY(!page->Changed());
    QCOMPARE(m_data->m_scanZeroSizeFiles, 0);
}

void TrayAndExitTest::saveWritesTheStoredSettingsOnly() {
    QVERIFY(Build(TrayPresence::Present));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    test::ModalAnswerer answerer;
    // An edit on the page that was not applied: "Save" asks, resets it, and writes what the
    // settings hold.
    ClickSettingsCheck(CWindowSettings::kProtectCheck);
    auto* password = m_window->Page(kPageSettings)->findChild<QLineEdit*>(QStringLiteral("698"));
    QTest::keyClicks(password, QStringLiteral("abc"));
    answerer.AddAnswer(QStringLiteral("Yes"));
    {
        std::ofstream forms(m_data->FormsPath());
        forms << "left over";
    }
    QTest::mouseClick(m_window->ToolButton(5), Qt::LeftButton);
    QTRY_COMPARE(answerer.Seen().size(), 2);
    QCOMPARE(answerer.Seen()[1].caption, QStringLiteral("Vellora Rescue Tool Suite"));
    QCOMPARE(answerer.Seen()[1].text, QStringLiteral("All settings have been saved."));
    const auto bytes = FileBytes(m_data->SettingsPath());
    QCOMPARE(bytes.size(), std::size_t{84});
    QCOMPARE(bytes[67], char{0});
    QVERIFY(QFile::exists(QString::fromStdString(m_data->FormsPath())));
    QCOMPARE(QFileInfo(QString::fromStdString(m_data->FormsPath())).size(), 0);
    // "Save" is shown released again.
    QVERIFY(!m_window->ToolButton(5)->isChecked());

    // "No" saves nothing.
    QFile::remove(QString::fromStdString(m_data->SettingsPath()));
    ClickSettingsCheck(CWindowSettings::kScanZeroSizeCheck);
    answerer.AddAnswer(QStringLiteral("No"));
    QTest::mouseClick(m_window->ToolButton(5), Qt::LeftButton);
    QTRY_COMPARE(answerer.Seen().size(), 3);
    QTest::qWait(50);
    QCOMPARE(answerer.Seen().size(), 3);
    QVERIFY(!QFile::exists(QString::fromStdString(m_data->SettingsPath())));
}

void TrayAndExitTest::exitDuringAScanAsksWithTheWorkerSuspended() {
    QVERIFY(Build(TrayPresence::Present));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->setGeometry(60, 70, 900, 640);
    QTRY_COMPARE(m_window->geometry(), QRect(60, 70, 900, 640));
    m_data->m_diskRoot = VELLORA_FIXTURE_DIR "/ntfs.img";
    m_data->m_fileSystemName = "NTFS";
    m_data->m_requestedWork = 1;
    ProgressWorkers workers;
    workers.scanEngines.ntfs = CountingEngine;
    QPointer<CWindowProgressUnDelete> progress =
        CWindowProgressUnDelete::Open(m_window.get(), *m_window->ScanPage(), *m_data, workers);
    QVERIFY(progress);
    QTRY_VERIFY(g_ticks > 20);
    QCOMPARE(m_data->m_activeWorker.load(), 1);

    // "No": the scan was frozen while the question was open, and goes on after it.
    test::ModalAnswerer answerer({QStringLiteral("No"), QStringLiteral("Yes")});
    bool frozen = false;
    answerer.OnBox([&](const test::SeenBox&) {
        // No events here: the answerer's own timer must not see the box twice.
        const int before = g_ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        frozen = g_ticks - before <= 1;
    });
    QSignalSpy exited(m_window.get(), &CMainWindow::Exited);
    QTest::mouseClick(m_window->ToolButton(6), Qt::LeftButton);
    QTRY_COMPARE(answerer.Seen().size(), 1);
    QCOMPARE(answerer.Seen()[0].caption, QStringLiteral("Warning!"));
    QCOMPARE(
        answerer.Seen()[0].text,
        QStringLiteral(" Scanning is in progress. Do you really want to terminate Scan and exit?"));
    QVERIFY(frozen);
    const int after = g_ticks;
    QTRY_VERIFY(g_ticks > after + 20);
    QVERIFY(m_window->isVisible());
    QCOMPARE(exited.count(), 0);
    QVERIFY(progress);

    // "Yes": the scan stops, and the program ends with the settings saved.
    QTest::mouseClick(m_window->ToolButton(6), Qt::LeftButton);
    QTRY_COMPARE(exited.count(), 1);
    QCOMPARE(answerer.Seen().size(), 2);
    QCOMPARE(CWindowProgressUnDelete::RunningWorkers(), 0);
    QCOMPARE(m_data->m_activeWorker.load(), 0);
    SettingsData saved;
    saved.m_installDir = m_data->m_installDir;
    QVERIFY(saved.LoadSettings());
    QCOMPARE(QRect(saved.m_windowX, saved.m_windowY, saved.m_windowWidth, saved.m_windowHeight),
             QRect(60, 70, 900, 640));
    QCOMPARE(saved.m_windowShowState, 1);
    QCOMPARE(saved.m_navPanelWidth, 180);
}

void TrayAndExitTest::exitDuringARecoveryAsksItsOwnQuestion() {
    QVERIFY(Build(TrayPresence::Present));
    test::ModalAnswerer answerer({QStringLiteral("No")});
    m_data->m_activeWorker = 2;
    QVERIFY(!m_window->ExitApplication());
    m_data->m_activeWorker = 0;
    QCOMPARE(answerer.Seen().size(), 1);
    QCOMPARE(answerer.Seen()[0].caption, QStringLiteral("Undelete"));
    QCOMPARE(answerer.Seen()[0].text,
             QStringLiteral("Undeleting in process. Do you really want to exit?"));
    QVERIFY(!m_window->HasExited());
    QVERIFY(!QFile::exists(m_folder->filePath("settings.dat")));
}

void TrayAndExitTest::exitRecordsThePlacementAndAHiddenWindowStartsHidden() {
    QVERIFY(Build(TrayPresence::Present));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->setGeometry(50, 60, 800, 520);
    // Drag the splitter 40 pixels right.
    CSplitterBar* bar = m_window->SplitterBar();
    const QPoint grip(1, bar->height() / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    QTest::mouseMove(bar, grip + QPoint(40, 0));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, grip + QPoint(40, 0));
    QCOMPARE(bar->x(), 220);
    m_window->close();
    QVERIFY(m_window->ExitApplication());
    // Hidden at exit: show state 0, the restored placement and the panel's width kept.
    SettingsData saved;
    saved.m_installDir = m_data->m_installDir;
    QVERIFY(saved.LoadSettings());
    QCOMPARE(saved.m_windowShowState, 0);
    QCOMPARE(QRect(saved.m_windowX, saved.m_windowY, saved.m_windowWidth, saved.m_windowHeight),
             QRect(50, 60, 800, 520));
    QCOMPARE(saved.m_navPanelWidth, 220);

    // The next start keeps the window hidden, with only the tray icon.
    m_window.reset();
    m_data = std::make_unique<AppData>();
    m_data->m_installDir = saved.m_installDir;
    QVERIFY(Build(TrayPresence::Present));
    QTest::qWait(50);
    QVERIFY(!m_window->isVisible());
    QVERIFY(m_window->TrayIcon() != nullptr);
    emit m_window->TrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_window->geometry(), QRect(50, 60, 800, 520));
    QCOMPARE(m_window->SplitterBar()->x(), 220);
    QCOMPARE(m_window->SplitterBar()->LowerLimit(), 220);
}

// Without a tray a window saved hidden must not stay out of reach: it opens at start-up, after
// the password when the program is protected; refused, it stays hidden (the program then
// ends, and a new start asks again).
void TrayAndExitTest::hiddenStartWithoutTrayOpensTheWindow() {
    WriteSettings([](SettingsData& settings) { settings.m_windowShowState = 0; });
    QVERIFY(Build(TrayPresence::Absent));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(!m_window->isMinimized());
    m_window.reset();

    WriteSettings([](SettingsData& settings) {
        settings.m_windowShowState = 0;
        settings.m_protectWithPassword = 1;
        settings.SetPassword(kPassword);
    });
    m_data = std::make_unique<AppData>();
    m_data->m_installDir = m_folder->path().toStdString() + "/";
    AnswerPassword(QString());
    QVERIFY(Build(TrayPresence::Absent));
    QVERIFY(!m_window->isVisible());
    m_window.reset();

    m_data = std::make_unique<AppData>();
    m_data->m_installDir = m_folder->path().toStdString() + "/";
    AnswerPassword(QString::fromUtf8(kPassword));
    QVERIFY(Build(TrayPresence::Absent));
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_data->m_windowShowState, 1);
}

// A settings.dat with a damaged header leaves every setting zero: the window still opens,
// shown, at the default place and size, with the panel at its narrowest width.
void TrayAndExitTest::unreadableSettingsGiveAShownWindow() {
    {
        std::ofstream file(m_data->SettingsPath(), std::ios::binary);
        file << std::string(84, 'x');
    }
    test::ModalAnswerer answerer;
    QVERIFY(Build(TrayPresence::Present));
    QCOMPARE(answerer.Texts(), QStringList{"Wrong settings.dat"});
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(m_window->geometry(), QRect(20, 20, 720, 450));
    QCOMPARE(m_window->SplitterBar()->x(), 180);
}

}  // namespace vellora

QTEST_MAIN(vellora::TrayAndExitTest)
#include "tray_and_exit_test.moc"
