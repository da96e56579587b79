// The main window's life beside the tray: closing into the tray (or, with no tray, ending the
// program), locking and opening with the password, the tray menu's commands, "Save", the
// start in the saved show state, and the exit sequence with its questions during a scan, the
// placement it records and the settings it saves.

#include <QCheckBox>
#include <QElapsedTimer>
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
#include "gui/shell/tray_menu.h"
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

// Asks the five-way question, as a recovery does for a file that exists, then counts until it
// is stopped.
std::atomic<int> g_answer{-1};

ScanResult AskingEngine(ScanContext& context) {
    context.appData.ClearCatalogue();
    FiveWayQuestion question;
    question.caption = "Confirm File Replace";
    question.text = "The file exists.";
    question.captions = {"Yes", "Yes for all", "Cancel", "No", "No for all"};
    g_answer = static_cast<int>(context.host.AskYesNoAll(question));
    return CountingEngine(context);
}

// Waits for a go, then shows a message box, then counts until it is stopped.
std::atomic<bool> g_go{false};

ScanResult LateBoxEngine(ScanContext& context) {
    context.appData.ClearCatalogue();
    while (!g_go && !context.StopRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    context.host.ShowMessageBox("Warning", "", "A late box.", MessageIcon::Exclamation);
    return CountingEngine(context);
}

// Calls `act` once a visible question box with this caption is the active modal window.
void OnQuestion(const QString& caption, std::function<void(CAnswerBox*)> act) {
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, caption, act] {
        auto* box = qobject_cast<CAnswerBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box->windowTitle() != caption) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        act(box);
    });
    timer->start();
}

// True when the counting engine makes no progress for 100 ms (no events meanwhile).
bool Frozen() {
    const int before = g_ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return g_ticks - before <= 1;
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
    void lockAndUnlockKeepTheTrayIcon();
    void trayMenuCommandsReachTheWindow();
    void leavingUnappliedSettingsAsksFirst();
    void saveWritesTheStoredSettingsOnly();
    void exitDuringAScanAsksWithTheWorkerSuspended();
    void exitDuringARecoveryAsksItsOwnQuestion();
    void exitWhileAWorkerBoxIsOpenEndsAtOnce();
    void exitDuringAScanShowsNothingMoreAfterTheQuestion();
    void pausesOfCancelAndExitQuestionsAreCounted();
    void lockHidesEveryWindowAndHoldsBackWorkerBoxes();
    void sigtermAnswersTheExitQuestionAndCheckpointsDoNotEnd();
    void exitRecordsThePlacementAndAHiddenWindowStartsHidden();
    void hiddenStartWithoutTrayOpensTheWindow();
    void lockedStartAsksAtOnceUnlessTheSessionStartedIt();
    void unreadableSettingsGiveAShownWindow();

  private:
    QPointer<CWindowProgressUnDelete> StartScan(ScanEngine engine);
    // Saves a settings file into the test's folder: defaults changed by `change`.
    void WriteSettings(const std::function<void(SettingsData&)>& change);
    CMainWindow* Build(TrayPresence tray, bool bySession = false);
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

CMainWindow* TrayAndExitTest::Build(TrayPresence tray, bool bySession) {
    m_window = std::make_unique<CMainWindow>(*m_data, QStringList{});
    m_window->SetTrayPresence(tray);
    m_window->SetStartedBySession(bySession);
    if (!m_window->BuildMainWindow()) {
        return nullptr;
    }
    return m_window.get();
}

QPointer<CWindowProgressUnDelete> TrayAndExitTest::StartScan(ScanEngine engine) {
    m_data->m_diskRoot = VELLORA_FIXTURE_DIR "/ntfs.img";
    m_data->m_fileSystem = FileSystem::Ntfs;
    m_data->m_requestedWork = RequestedWork::Scan;
    ProgressWorkers workers;
    workers.scanEngines.ntfs = engine;
    return CWindowProgressUnDelete::Open(m_window.get(), *m_window->ScanPage(), *m_data, workers);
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

// The tray icon is the way back into a locked program: it stays through Lock (toolbar or tray
// menu), the password and a later close. On X11 Qt docks the icon as a window of its own that
// bypasses the window manager; a window of that kind stands in for it here.
void TrayAndExitTest::lockAndUnlockKeepTheTrayIcon() {
    WriteSettings([](SettingsData& settings) {
        settings.m_protectWithPassword = 1;
        settings.SetPassword(kPassword);
    });
    QVERIFY(Build(TrayPresence::Present));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QWidget docked(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    docked.setObjectName(QStringLiteral("QSystemTrayIconSys"));
    docked.resize(22, 22);
    docked.show();
    // The offscreen platform has no tray, so the window left its icon hidden: shown here as a
    // desktop's tray would have it.
    QSystemTrayIcon* tray = m_window->TrayIcon();
    tray->show();

    QTest::mouseClick(m_window->ToolButton(3), Qt::LeftButton);
    QVERIFY(m_window->IsLocked());
    QVERIFY(tray->isVisible());
    QVERIFY(docked.isVisible());
    AnswerPassword(QString::fromUtf8(kPassword));
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(m_window->isVisible());
    QVERIFY(tray->isVisible());
    QVERIFY(docked.isVisible());

    OpenTrayMenuAndChoose(kTrayLockUnlock);
    QTRY_VERIFY(m_window->IsLocked());
    QVERIFY(tray->isVisible());
    QVERIFY(docked.isVisible());
    AnswerPassword(QString::fromUtf8(kPassword));
    OpenTrayMenuAndChoose(kTrayOpenMainWindow);
    QTRY_VERIFY(m_window->isVisible());

    // Closed into the tray, the program is still reachable there.
    m_window->close();
    QVERIFY(!m_window->isVisible());
    QVERIFY(!m_window->HasExited());
    QCOMPARE(m_window->TrayIcon(), tray);
    QVERIFY(tray->isVisible());
    QVERIFY(docked.isVisible());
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
    m_data->m_fileSystem = FileSystem::Ntfs;
    m_data->m_requestedWork = RequestedWork::Scan;
    ProgressWorkers workers;
    workers.scanEngines.ntfs = CountingEngine;
    QPointer<CWindowProgressUnDelete> progress =
        CWindowProgressUnDelete::Open(m_window.get(), *m_window->ScanPage(), *m_data, workers);
    QVERIFY(progress);
    QTRY_VERIFY(g_ticks > 20);
    QCOMPARE(m_data->m_activeWorker.load(), RequestedWork::Scan);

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
    QCOMPARE(m_data->m_activeWorker.load(), RequestedWork::None);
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
    m_data->m_activeWorker = RequestedWork::Recovery;
    QVERIFY(!m_window->ExitApplication());
    m_data->m_activeWorker = RequestedWork::None;
    QCOMPARE(answerer.Seen().size(), 1);
    QCOMPARE(answerer.Seen()[0].caption, QStringLiteral("Undelete"));
    QCOMPARE(answerer.Seen()[0].text,
             QStringLiteral("Undeleting in process. Do you really want to exit?"));
    QVERIFY(!m_window->HasExited());
    QVERIFY(!QFile::exists(m_folder->filePath("settings.dat")));
}

// "Exit" while the worker waits for the answer to its question: the question is answered
// "Cancel", the worker stops, and the program ends at once with its settings saved.
void TrayAndExitTest::exitWhileAWorkerBoxIsOpenEndsAtOnce() {
    QVERIFY(Build(TrayPresence::Present));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    g_answer = -1;
    QSignalSpy exited(m_window.get(), &CMainWindow::Exited);
    QElapsedTimer clock;
    bool exitReturned = false;
    testing::OnNextBox<CAnswerBoxFull>([&](CAnswerBoxFull*) {
        OnQuestion(QStringLiteral("Warning!"), [](CAnswerBox* box) { box->YesButton()->click(); });
        clock.start();
        exitReturned = m_window->ExitApplication();
    });
    QVERIFY(StartScan(AskingEngine));
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, 5000);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(exitReturned);
    QCOMPARE(g_answer.load(), static_cast<int>(ConflictAnswer::Cancel));
    QTRY_COMPARE(CWindowProgressUnDelete::RunningWorkers(), 0);
    QVERIFY(QFile::exists(QString::fromStdString(m_data->SettingsPath())));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// Once the user has answered "Yes" to leaving, the stopped scan's window closes without the
// report it would give at its end (here: the image is shorter than its volume), which would
// hold the exit until answered.
void TrayAndExitTest::exitDuringAScanShowsNothingMoreAfterTheQuestion() {
    QVERIFY(Build(TrayPresence::Present));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QString shortImage = m_folder->filePath("short.img");
    QVERIFY(QFile::copy(VELLORA_FIXTURE_DIR "/ntfs.img", shortImage));
    QVERIFY(QFile::resize(shortImage, 4 * 1024 * 1024));
    m_data->m_diskRoot = shortImage.toStdString() + "/";
    m_data->m_fileSystem = FileSystem::Ntfs;
    m_data->m_requestedWork = RequestedWork::Scan;
    ProgressWorkers workers;
    workers.scanEngines.ntfs = CountingEngine;
    QPointer<CWindowProgressUnDelete> progress =
        CWindowProgressUnDelete::Open(m_window.get(), *m_window->ScanPage(), *m_data, workers);
    QVERIFY(progress);
    QTRY_VERIFY(g_ticks > 20);

    test::ModalAnswerer answerer({QStringLiteral("Yes")});
    QSignalSpy exited(m_window.get(), &CMainWindow::Exited);
    OpenTrayMenuAndChoose(kTrayExit);
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, 10000);
    QCOMPARE(
        answerer.Texts(),
        QStringList{" Scanning is in progress. Do you really want to terminate Scan and exit?"});
    QCOMPARE(CWindowProgressUnDelete::RunningWorkers(), 0);
    QTRY_VERIFY(progress.isNull());
    QVERIFY(QFile::exists(QString::fromStdString(m_data->SettingsPath())));
}

// Cancel's question and Exit's question both pause the worker: answering one of them "No"
// leaves it paused while the other is open, in either order.
void TrayAndExitTest::pausesOfCancelAndExitQuestionsAreCounted() {
    QVERIFY(Build(TrayPresence::Present));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QPointer<CWindowProgressUnDelete> progress = StartScan(CountingEngine);
    QVERIFY(progress);
    QTRY_VERIFY(g_ticks > 20);

    // Cancel's question first, Exit's inside it.
    bool frozenAfterExitNo = false;
    OnQuestion(QStringLiteral("Warning"), [&](CAnswerBox* cancelQuestion) {
        OnQuestion(QStringLiteral("Warning!"), [](CAnswerBox* box) { box->NoButton()->click(); });
        QVERIFY(!m_window->ExitApplication());
        frozenAfterExitNo = Frozen();
        cancelQuestion->NoButton()->click();
    });
    QTimer::singleShot(0, progress.data(), [progress] { progress->reject(); });
    QTRY_VERIFY(frozenAfterExitNo);
    int after = g_ticks;
    QTRY_VERIFY(g_ticks > after + 20);

    // Exit's question first, Cancel's inside it.
    bool frozenAfterCancelNo = false;
    OnQuestion(QStringLiteral("Warning!"), [&](CAnswerBox* exitQuestion) {
        OnQuestion(QStringLiteral("Warning"), [](CAnswerBox* box) { box->NoButton()->click(); });
        progress->reject();
        frozenAfterCancelNo = Frozen();
        exitQuestion->NoButton()->click();
    });
    QTimer::singleShot(0, m_window.get(), [this] { m_window->ExitApplication(); });
    QTRY_VERIFY(frozenAfterCancelNo);
    after = g_ticks;
    QTRY_VERIFY(g_ticks > after + 20);
    QVERIFY(!m_window->HasExited());
    test::ModalAnswerer answerer;
    progress->StopWorker();
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 5000);
}

// Lock hides the progress window too, and a box the worker asks for meanwhile waits unseen
// until the password opens the program again.
void TrayAndExitTest::lockHidesEveryWindowAndHoldsBackWorkerBoxes() {
    WriteSettings([](SettingsData& settings) {
        settings.m_protectWithPassword = 1;
        settings.SetPassword(kPassword);
    });
    QVERIFY(Build(TrayPresence::Present));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    g_go = false;
    QPointer<CWindowProgressUnDelete> progress = StartScan(LateBoxEngine);
    QVERIFY(progress);
    QTRY_VERIFY(progress->isVisible());

    m_window->LockProgram();
    QVERIFY(!m_window->isVisible());
    QVERIFY(!progress->isVisible());
    g_go = true;
    // The box waits inside the interface thread's loop: the program is opened from there too,
    // as the tray would.
    bool unseenWhileLocked = false;
    QTimer::singleShot(300, m_window.get(), [&] {
        unseenWhileLocked = QApplication::activeModalWidget() == nullptr && g_ticks == 0;
        AnswerPassword(QString::fromUtf8(kPassword));
        m_window->OpenMainWindow();
    });
    QString seen;
    testing::OnNextBox<CMessageBox>([&seen](CMessageBox* box) {
        seen = box->TextControl()->Text();
        box->OkButton()->click();
    });
    QTRY_COMPARE(seen, QStringLiteral("A late box."));
    QVERIFY(unseenWhileLocked);
    QVERIFY(m_window->isVisible());
    QVERIFY(progress->isVisible());
    QTRY_VERIFY(g_ticks > 0);
    test::ModalAnswerer answerer;
    progress->StopWorker();
    QTRY_COMPARE_WITH_TIMEOUT(CWindowProgressUnDelete::RunningWorkers(), 0, 5000);
}

// SIGTERM while the exit question is open wins over it; the session manager's save request
// saves the settings and leaves the program running.
void TrayAndExitTest::sigtermAnswersTheExitQuestionAndCheckpointsDoNotEnd() {
    QVERIFY(Build(TrayPresence::Present));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->CommitSessionData();
    QVERIFY(QFile::exists(QString::fromStdString(m_data->SettingsPath())));
    QVERIFY(!m_window->HasExited());
    QVERIFY(m_window->isVisible());

    QPointer<CWindowProgressUnDelete> progress = StartScan(CountingEngine);
    QVERIFY(progress);
    QTRY_VERIFY(g_ticks > 20);
    QSignalSpy exited(m_window.get(), &CMainWindow::Exited);
    OnQuestion(QStringLiteral("Warning!"),
               [this](CAnswerBox*) { m_window->TerminateApplication(); });
    QTimer::singleShot(0, m_window.get(), [this] { m_window->ExitApplication(); });
    QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, 5000);
    QTRY_COMPARE(CWindowProgressUnDelete::RunningWorkers(), 0);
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

// A program that was locked when it ended: started by the session it waits in the tray, started
// by the user it asks for the password at once instead of looking as if it had not started.
void TrayAndExitTest::lockedStartAsksAtOnceUnlessTheSessionStartedIt() {
    WriteSettings([](SettingsData& settings) {
        settings.m_windowShowState = 0;
        settings.m_protectWithPassword = 1;
        settings.SetPassword(kPassword);
    });
    bool asked = false;
    QTimer guard;
    connect(&guard, &QTimer::timeout, this, [&asked] {
        if (auto* dialog = qobject_cast<CCheckPassword*>(QApplication::activeModalWidget())) {
            asked = true;
            dialog->reject();
        }
    });
    guard.start(5);
    QVERIFY(Build(TrayPresence::Present, true));
    QTest::qWait(100);
    guard.stop();
    QVERIFY(!asked);
    QVERIFY(!m_window->isVisible());
    m_window.reset();

    m_data = std::make_unique<AppData>();
    m_data->m_installDir = m_folder->path().toStdString() + "/";
    AnswerPassword(QString::fromUtf8(kPassword));
    QVERIFY(Build(TrayPresence::Present));
    QVERIFY(m_window->isVisible());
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
