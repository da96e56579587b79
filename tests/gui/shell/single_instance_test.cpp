// One running copy: the real program started twice (the second hands over and ends), a copy
// that died leaving its socket behind, the end through SIGTERM with the settings saved, and
// the hand-over to a locked window, where only the running copy asks for the password, and the
// disk images a later start passes on.

#include "gui/shell/single_instance.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/scan/main_scan_page.h"
#include "gui/settings/check_password.h"
#include "gui/shell/main_window.h"
#include "gui/shell/recovery_app.h"
#include "tests/gui/box_driver.h"
#include "tests/gui/modal_answerer.h"

namespace vellora {
namespace {

constexpr const char* kPassword = "open sesame";

// Answers the next password dialog: types `text` and presses "Ok", or Escape when empty.
void AnswerPassword(const QString& text) {
    testing::OnNextBox<CCheckPassword>([text](CCheckPassword* dialog) {
        if (text.isEmpty()) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        dialog->findChild<QLineEdit*>(QStringLiteral("1055"))->setText(text);
        dialog->findChild<QPushButton*>(QStringLiteral("1"))->click();
    });
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void secondStartHandsOverAndEnds();
    void copyThatDiedLeavesNoObstacle();
    void lockedHiddenWindowAsksThePasswordItself();
    void visibleWindowIsBroughtBackWithoutAPassword();
    void imagesOfALaterStartJoinTheDiskList();
    void socketFolderIsNeverOneAnotherUserMade();

  private:
    QProcess* Start();
    void WriteSettings(const std::function<void(SettingsData&)>& change);
    QString SocketPath() const { return m_runtime->filePath(QString::fromLatin1(kInstanceName)); }

    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<QTemporaryDir> m_runtime;
    QList<QProcess*> m_processes;
};

void SingleInstanceTest::init() {
    m_config = std::make_unique<QTemporaryDir>();
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid() && m_runtime->isValid());
    // The hand-over in this process reads the same folder as the program started here.
    qputenv("VELLORA_CONFIG_DIR", m_config->path().toUtf8());
}

void SingleInstanceTest::cleanup() {
    for (QProcess* process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
        delete process;
    }
    m_processes.clear();
    m_runtime.reset();
    m_config.reset();
}

QProcess* SingleInstanceTest::Start() {
    auto* process = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("VELLORA_CONFIG_DIR"), m_config->path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime->path());
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(VELLORA_RESCUE_BINARY), {});
    m_processes.push_back(process);
    return process;
}

void SingleInstanceTest::WriteSettings(const std::function<void(SettingsData&)>& change) {
    SettingsData settings;
    settings.m_installDir = m_config->path().toStdString() + "/";
    settings.SetDefaultSettings();
    change(settings);
    QVERIFY(settings.SaveSettings());
}

void SingleInstanceTest::secondStartHandsOverAndEnds() {
    // Saved hidden: with no tray (as here) the first copy opens its window all the same.
    WriteSettings([](SettingsData& settings) {
        settings.m_windowShowState = 0;
        settings.m_windowX = 33;
    });
    QProcess* first = Start();
    QVERIFY(first->waitForStarted());
    std::optional<bool> visible;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            CInstanceClient client(SocketPath());
            visible = client.Connect(200) ? client.WindowVisible() : std::nullopt;
            return visible.has_value();
        }(),
        10000);
    QCOMPARE(*visible, true);

    QProcess* second = Start();
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    // The first copy runs on and still answers.
    QCOMPARE(first->state(), QProcess::Running);
    CInstanceClient client(SocketPath());
    QVERIFY(client.Connect());
    QCOMPARE(client.WindowVisible(), std::optional<bool>(true));

    // SIGTERM runs the exit sequence: the settings are saved, the window recorded as shown.
    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    QVERIFY(first->waitForFinished(10000));
    QCOMPARE(first->exitCode(), 0);
    SettingsData saved;
    saved.m_installDir = m_config->path().toStdString() + "/";
    QVERIFY(saved.LoadSettings());
    QCOMPARE(saved.m_windowShowState, 1);
    QCOMPARE(saved.m_windowX, 33);
    QVERIFY(QFile::exists(m_config->filePath(QStringLiteral("forms.dat"))));
    // A new first copy can start at once.
    QProcess* again = Start();
    QVERIFY(again->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(CInstanceClient(SocketPath()).Connect(200), 10000);
}

void SingleInstanceTest::copyThatDiedLeavesNoObstacle() {
    QProcess* first = Start();
    QVERIFY(first->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(CInstanceClient(SocketPath()).Connect(200), 10000);
    first->kill();
    QVERIFY(first->waitForFinished(5000));
    // Its socket and lock file stay behind.
    QVERIFY(QFile::exists(SocketPath()));

    QProcess* next = Start();
    QVERIFY(next->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            CInstanceClient client(SocketPath());
            return client.Connect(200) && client.WindowVisible().has_value();
        }(),
        10000);
    QProcess* later = Start();
    QVERIFY(later->waitForFinished(10000));
    QCOMPARE(later->exitCode(), 0);
    QCOMPARE(next->state(), QProcess::Running);
}

// The running copy in this process, locked in the tray. Whoever writes "show" to its socket
// (a later copy with settings of its own, or any other process of the user) gets the window
// only through the running copy's own password dialog.
void SingleInstanceTest::lockedHiddenWindowAsksThePasswordItself() {
    WriteSettings([](SettingsData& settings) {
        settings.m_protectWithPassword = 1;
        settings.SetPassword(kPassword);
    });
    AppData running;
    running.m_installDir = m_config->path().toStdString() + "/";
    CMainWindow window(running, {});
    window.SetTrayPresence(TrayPresence::Present);
    QVERIFY(window.BuildMainWindow());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.LockProgram();
    QVERIFY(!window.isVisible());

    CInstanceLock lock(SocketPath());
    QCOMPARE(lock.TakeLock(), CInstanceLock::Role::First);
    QVERIFY(lock.Listen([&] { return window.IsShownToOtherCopy(); },
                        [&](InstanceRequest request) {
                            if (request == InstanceRequest::Show) {
                                window.ShowForOtherCopy();
                            } else {
                                window.BringToFront();
                            }
                        }));
    // The lock is taken: a later copy is told so.
    CInstanceLock other(SocketPath());
    QCOMPARE(other.TakeLock(), CInstanceLock::Role::Second);

    // A bare "show" from a client that never looked at any settings: the dialog comes up in
    // the running copy; Escape, then a wrong password, keep the window hidden.
    test::ModalAnswerer answerer;
    for (const QString& typed : {QString(), QStringLiteral("Open Sesame")}) {
        bool asked = false;
        testing::OnNextBox<CCheckPassword>([&asked, typed](CCheckPassword* dialog) {
            asked = true;
            if (typed.isEmpty()) {
                QTest::keyClick(dialog, Qt::Key_Escape);
                return;
            }
            testing::OnNextBox<CMessageBox>([](CMessageBox*) { AnswerPassword(QString()); });
            dialog->findChild<QLineEdit*>(QStringLiteral("1055"))->setText(typed);
            dialog->findChild<QPushButton*>(QStringLiteral("1"))->click();
        });
        CInstanceClient client(SocketPath());
        QVERIFY(client.Connect());
        QVERIFY(client.Send(InstanceRequest::Show));
        QTRY_VERIFY(asked);
        QTRY_VERIFY(!CCheckPassword::IsOpen());
        QVERIFY(!window.isVisible());
    }
    QCOMPARE(answerer.Texts(), QStringList{"Wrong password."});

    // A later copy started with a configuration of its own, unprotected: still the running
    // copy's password decides.
    qputenv("VELLORA_CONFIG_DIR", QByteArray("/nonexistent/other-config"));
    AnswerPassword(QString::fromUtf8(kPassword));
    CInstanceClient client(SocketPath());
    QVERIFY(client.Connect());
    CRecoveryApp::HandOver(client);
    qunsetenv("VELLORA_CONFIG_DIR");
    QTRY_VERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
    QVERIFY(!CCheckPassword::IsOpen());
}

void SingleInstanceTest::visibleWindowIsBroughtBackWithoutAPassword() {
    WriteSettings([](SettingsData& settings) {
        settings.m_protectWithPassword = 1;
        settings.SetPassword(kPassword);
    });
    AppData running;
    running.m_installDir = m_config->path().toStdString() + "/";
    CMainWindow window(running, {});
    window.SetTrayPresence(TrayPresence::Present);
    QVERIFY(window.BuildMainWindow());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());

    CInstanceLock lock(SocketPath());
    QCOMPARE(lock.TakeLock(), CInstanceLock::Role::First);
    QVERIFY(lock.Listen([&] { return window.IsShownToOtherCopy(); },
                        [&](InstanceRequest request) {
                            if (request == InstanceRequest::Show) {
                                window.ShowForOtherCopy();
                            }
                        }));
    // Minimized is still visible: no password, and the window comes back restored.
    bool asked = false;
    QTimer guard;
    connect(&guard, &QTimer::timeout, this, [&] {
        if (auto* dialog = qobject_cast<CCheckPassword*>(QApplication::activeModalWidget())) {
            asked = true;
            dialog->reject();
        }
    });
    guard.start(10);
    CInstanceClient client(SocketPath());
    QVERIFY(client.Connect());
    CRecoveryApp::HandOver(client);
    QTest::qWait(50);
    QVERIFY(!asked);
    QTRY_VERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
}

// A later start with disk images hands them over: they join the running copy's disk list, and
// a single one is chosen as the disk to scan.
void SingleInstanceTest::imagesOfALaterStartJoinTheDiskList() {
    AppData running;
    running.m_installDir = m_config->path().toStdString() + "/";
    CMainWindow window(running, {});
    window.SetTrayPresence(TrayPresence::Present);
    QVERIFY(window.BuildMainWindow());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    CInstanceLock lock(SocketPath());
    QCOMPARE(lock.TakeLock(), CInstanceLock::Role::First);
    QVERIFY(lock.Listen([&] { return window.IsShownToOtherCopy(); },
                        [&](InstanceRequest request) {
                            if (request == InstanceRequest::Show) {
                                window.ShowForOtherCopy();
                            }
                        },
                        [&](const QStringList& images) { window.AddImages(images); }));
    const QString image = QStringLiteral(VELLORA_FIXTURE_DIR "/ntfs.img");
    CInstanceClient client(SocketPath());
    QVERIFY(client.Connect());
    CRecoveryApp::HandOver(client, {image});
    QComboBox* disks = window.ScanPage()->DiskCombo();
    QTRY_VERIFY(disks->currentText().startsWith(image + "/  ("));
    QCOMPARE(window.ScanPage()->SelectedVolume(), disks->currentIndex());
    QVERIFY(window.ScanPage()->isVisible());
}

// Without $XDG_RUNTIME_DIR, folders another user made first under the names the program would
// use in the temporary folder are passed over for one of this user's own.
void SingleInstanceTest::socketFolderIsNeverOneAnotherUserMade() {
    if (::geteuid() != 0) {
        QSKIP("needs root to make folders owned by another user");
    }
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray tmpdir = qgetenv("TMPDIR");
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(temp.filePath("cache")));
    for (const QString& name : {QStringLiteral("runtime-root"), QStringLiteral("vellora-rescue-0")}) {
        QVERIFY(QDir(temp.path()).mkdir(name));
        QCOMPARE(::chown(QFile::encodeName(temp.filePath(name)).constData(), 65534, 65534), 0);
    }
    const QString path = InstanceSocketPath();
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("TMPDIR", tmpdir);
    qputenv("XDG_CACHE_HOME", cache);
    if (runtime.isEmpty()) {
        qunsetenv("XDG_RUNTIME_DIR");
    }
    if (tmpdir.isEmpty()) {
        qunsetenv("TMPDIR");
    }
    if (cache.isEmpty()) {
        qunsetenv("XDG_CACHE_HOME");
    }
    QCOMPARE(path, temp.filePath("cache/vellora-rescue/VelloraRescueToolSuiteMutex"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(temp.filePath("cache/vellora-rescue")).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 077), 0);
}

}  // namespace vellora

QTEST_MAIN(vellora::SingleInstanceTest)
#include "single_instance_test.moc"
