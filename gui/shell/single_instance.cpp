#include "gui/shell/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QVariant>

namespace vellora {
namespace {

// One request or answer per line.
constexpr char kAskVisible[] = "visible?\n";
constexpr char kAskShow[] = "show\n";
constexpr char kAskFront[] = "front\n";
constexpr char kAnswerVisible[] = "1\n";
constexpr char kAnswerHidden[] = "0\n";
constexpr char kAnswerDone[] = "done\n";
// "image " and a path in hexadecimal, so no byte of a path can end the line early.
constexpr char kImagePrefix[] = "image ";
constexpr char kImagesProperty[] = "velloraImages";
// The longest line: an image line of a path of PATH_MAX bytes; a peer that sends more without
// a line end is not one of us.
constexpr qint64 kMaxLine = 6 + 2 * 4096 + 1;

// A folder that this user alone owns and can enter: made when missing, and taken only when it
// is a real folder (no link), owned by this user, with no rights for anybody else.
bool PrivateFolder(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat st {};
    return ::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace

QString InstanceSocketPath() {
    // $XDG_RUNTIME_DIR, or without it a folder of the temporary folder that Qt makes private
    // to this user (and checks is ours), so no other user can hold our name.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && QDir(runtime).exists()) {
        return QDir(runtime).filePath(QString::fromLatin1(kInstanceName));
    }
    // Qt's folder can be missing when another user made one of that name first. A fixed name
    // in the shared temporary folder could be taken the same way, and block every start: the
    // fallbacks are folders checked to be this user's alone.
    const QString name = QString::fromLatin1(kInstanceName);
    for (const QString& folder :
         {QDir(QDir::tempPath()).filePath(QStringLiteral("vellora-rescue-%1").arg(::getuid())),
          QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
              .filePath(QStringLiteral("vellora-rescue"))}) {
        if (!folder.isEmpty() && QDir().mkpath(QFileInfo(folder).absolutePath()) &&
            PrivateFolder(folder)) {
            return QDir(folder).filePath(name);
        }
    }
    return {};
}

CInstanceLock::CInstanceLock(const QString& socketPath, QObject* parent)
    : QObject(parent), m_socketPath(socketPath), m_lock(socketPath + QStringLiteral(".lock")) {
    // The lock is held for the program's whole life; only a holder that no longer runs makes
    // it stale, never its age.
    m_lock.setStaleLockTime(0);
}

CInstanceLock::~CInstanceLock() {
    if (m_server != nullptr) {
        m_server->close();
    }
}

CInstanceLock::Role CInstanceLock::TakeLock() {
    // No folder of this user's own could be had for the lock: run without one rather than
    // share a name another user could hold.
    if (m_socketPath.isEmpty()) {
        return Role::Alone;
    }
    if (m_lock.tryLock(0)) {
        return Role::First;
    }
    return m_lock.error() == QLockFile::LockFailedError ? Role::Second : Role::Alone;
}

bool CInstanceLock::Listen(std::function<bool()> visible,
                           std::function<void(InstanceRequest)> request,
                           std::function<void(const QStringList&)> images) {
    m_visible = std::move(visible);
    m_request = std::move(request);
    m_images = std::move(images);
    // We hold the lock: a socket file left there belongs to a copy that has ended.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &CInstanceLock::OnConnection);
    return m_server->listen(m_socketPath);
}

void CInstanceLock::OnConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { PassImages(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
    }
}

void CInstanceLock::OnReadable(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxLine + 1);
        if (line == kAskVisible) {
            socket->write(m_visible && m_visible() ? kAnswerVisible : kAnswerHidden);
        } else if (line.startsWith(kImagePrefix) && line.endsWith('\n')) {
            const QByteArray path = QByteArray::fromHex(line.mid(6).chopped(1));
            if (!path.isEmpty()) {
                QStringList images = socket->property(kImagesProperty).toStringList();
                images << QString::fromUtf8(path);
                socket->setProperty(kImagesProperty, images);
            }
        } else if (line == kAskShow || line == kAskFront) {
            PassImages(socket);
            if (m_request) {
                m_request(line == kAskShow ? InstanceRequest::Show : InstanceRequest::Front);
            }
            socket->write(kAnswerDone);
        } else {
            socket->disconnectFromServer();
            return;
        }
    }
    if (socket->bytesAvailable() > kMaxLine) {
        socket->disconnectFromServer();
    }
}

void CInstanceLock::PassImages(QLocalSocket* socket) {
    const QStringList images = socket->property(kImagesProperty).toStringList();
    socket->setProperty(kImagesProperty, QVariant());
    if (!images.isEmpty() && m_images) {
        m_images(images);
    }
}

CInstanceClient::CInstanceClient(const QString& socketPath) : m_socketPath(socketPath) {}

CInstanceClient::~CInstanceClient() = default;

bool CInstanceClient::Connect(int timeoutMs) {
    m_socket = std::make_unique<QLocalSocket>();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(m_socket.get(), &QLocalSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(m_socket.get(), &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);
    m_socket->connectToServer(m_socketPath);
    if (m_socket->state() == QLocalSocket::ConnectingState) {
        timer.start(timeoutMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return m_socket->state() == QLocalSocket::ConnectedState;
}

std::optional<QByteArray> CInstanceClient::Ask(const QByteArray& line) {
    if (!m_socket || m_socket->state() != QLocalSocket::ConnectedState) {
        return std::nullopt;
    }
    m_socket->write(line);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(m_socket.get(), &QLocalSocket::readyRead, &loop, [&] {
        if (m_socket->canReadLine()) {
            loop.quit();
        }
    });
    QObject::connect(m_socket.get(), &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    // A first copy busy with a modal box of its own still answers from that box's loop; the
    // wait only guards against one that hangs.
    timer.start(10000);
    if (!m_socket->canReadLine()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!m_socket->canReadLine()) {
        return std::nullopt;
    }
    return m_socket->readLine(kMaxLine + 1);
}

std::optional<bool> CInstanceClient::WindowVisible() {
    const auto answer = Ask(kAskVisible);
    if (!answer) {
        return std::nullopt;
    }
    return *answer == kAnswerVisible;
}

bool CInstanceClient::SendImage(const QString& path) {
    if (!m_socket || m_socket->state() != QLocalSocket::ConnectedState) {
        return false;
    }
    m_socket->write(QByteArray(kImagePrefix) + path.toUtf8().toHex() + '\n');
    return m_socket->flush() || m_socket->bytesToWrite() == 0;
}

bool CInstanceClient::Send(InstanceRequest request) {
    const auto answer = Ask(request == InstanceRequest::Show ? kAskShow : kAskFront);
    return answer && *answer == kAnswerDone;
}

}  // namespace vellora
