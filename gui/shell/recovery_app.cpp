#include "gui/shell/recovery_app.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "gui/settings/check_password.h"
#include "gui/shell/main_window.h"
#include "gui/shell/single_instance.h"
#include "gui/widgets/message_boxes.h"

namespace vellora {
namespace {

constexpr const char* kInitializationError = "Initialization error.";

// A later copy may start while the first one is still building its window, before it listens:
// it tries for this long before it gives up.
constexpr int kConnectTries = 30;
constexpr int kConnectPauseMs = 100;

// SIGTERM reaches the event loop through this socket pair: the handler only writes a byte.
int s_terminationPipe[2] = {-1, -1};

void OnSigterm(int) {
    const int saved = errno;
    const char byte = 't';
    [[maybe_unused]] const ssize_t written = ::write(s_terminationPipe[1], &byte, 1);
    errno = saved;
}

void ShowSettingsError(const std::string& text) {
    ShowMessageBox(nullptr, QStringLiteral("Error"), QString(), QString::fromStdString(text),
                   MessageIcon::Exclamation);
}

}  // namespace

CRecoveryApp::CRecoveryApp(AppData& data, const QStringList& imagePaths, QObject* parent)
    : QObject(parent), m_appData(data), m_imagePaths(imagePaths) {}

CRecoveryApp::~CRecoveryApp() {
    delete m_window;
}

void CRecoveryApp::HandOver(CInstanceClient& client, const QStringList& imagePaths) {
    // The running copy decides whether its window needs the password, and asks for it itself.
    if (!client.WindowVisible()) {
        return;
    }
    // Images named on this start join the running copy's disk list.
    for (const QString& path : imagePaths) {
        client.SendImage(QFileInfo(path).absoluteFilePath());
    }
    client.Send(InstanceRequest::Show);
    client.Send(InstanceRequest::Front);
}

int CRecoveryApp::InitInstance() {
    m_appData.m_installDir = SettingsFolder();
    m_appData.m_showError = ShowSettingsError;

    m_lock = std::make_unique<CInstanceLock>();
    const CInstanceLock::Role role = m_lock->TakeLock();
    if (role == CInstanceLock::Role::Second) {
        CInstanceClient client(m_lock->SocketPath());
        for (int attempt = 0; attempt < kConnectTries; ++attempt) {
            if (client.Connect()) {
                HandOver(client, m_imagePaths);
                break;
            }
            QThread::msleep(kConnectPauseMs);
        }
        return 0;
    }

    // The window hides into the tray; only its exit sequence ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    m_window = new CMainWindow(m_appData, m_imagePaths);
    m_window->SetStartedBySession(m_startedBySession);
    if (!m_window->BuildMainWindow()) {
        ShowMessageBox(nullptr, QStringLiteral("Error"), QString(),
                       QString::fromUtf8(kInitializationError), MessageIcon::Exclamation);
        delete m_window;
        return 1;
    }
    // Without a tray, a window that stayed hidden at start-up (its password refused) has no
    // way back: the program ends. Starting it again asks once more.
    if (!m_window->isVisible() && !m_window->HasTray()) {
        m_window->ExitApplication();
    }
    if (m_window->HasExited()) {
        delete m_window;
        return 0;
    }
    if (role == CInstanceLock::Role::First) {
        CMainWindow* window = m_window;
        m_lock->Listen([window] { return window->IsShownToOtherCopy(); },
                       [window](InstanceRequest request) {
                           if (request == InstanceRequest::Show) {
                               window->ShowForOtherCopy();
                           } else {
                               window->BringToFront();
                           }
                       },
                       [window](const QStringList& images) { window->AddImages(images); });
    }
    connect(m_window, &CMainWindow::Exited, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // The session manager asks this at checkpoints too, not only at logout: it keeps the
    // placement and settings safe, and the end itself comes as SIGTERM or as the end of the
    // event loop.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        if (m_window) {
            m_window->CommitSessionData();
        }
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_window) {
            m_window->CommitSessionData();
        }
    });
    InstallTerminationHandler();
    QApplication::exec();
    delete m_window;
    return 0;
}

void CRecoveryApp::InstallTerminationHandler() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_terminationPipe) !=
        0) {
        return;
    }
    m_terminationNotifier = new QSocketNotifier(s_terminationPipe[0], QSocketNotifier::Read, this);
    connect(m_terminationNotifier, &QSocketNotifier::activated, this,
            &CRecoveryApp::OnTerminationSignal);
    struct sigaction action = {};
    action.sa_handler = OnSigterm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

void CRecoveryApp::OnTerminationSignal() {
    char bytes[16];
    while (::read(s_terminationPipe[0], bytes, sizeof bytes) > 0) {
    }
    if (m_window) {
        m_window->TerminateApplication();
    }
}

}  // namespace vellora
