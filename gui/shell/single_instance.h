#pragma once
// One running copy per user. The first copy holds a lock file and listens on a local socket,
// both named after "VelloraRescueToolSuiteMutex"; a later copy finds the lock taken, asks the
// first copy over the socket whether its window is visible, and asks it to show its window and
// come to the front. The lock file guards the socket: a copy that died leaves a stale socket
// file behind, and only the holder of the lock may remove and recreate it.

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace vellora {

inline constexpr const char* kInstanceName = "VelloraRescueToolSuiteMutex";

// The socket's path, beside its lock: in the user's private runtime folder ($XDG_RUNTIME_DIR,
// else one Qt makes below the temporary folder); when neither can be had, in a folder checked
// to be this user's alone ("vellora-rescue-<uid>" in the temporary folder, else the user's
// cache folder). Empty when none can be had.
QString InstanceSocketPath();

// What a later copy may ask the first one to do with its window.
enum class InstanceRequest {
    Show,   // restore it when minimized, show it normally when hidden
    Front,  // bring it to the foreground
};

class CInstanceLock : public QObject {
    Q_OBJECT
  public:
    enum class Role {
        First,   // the lock is ours; Listen() next
        Second,  // a running copy holds it
        Alone,   // the lock cannot be made here: run without one
    };

    explicit CInstanceLock(const QString& socketPath = InstanceSocketPath(),
                           QObject* parent = nullptr);
    ~CInstanceLock() override;

    Role TakeLock();

    // First copy: answers later copies. `visible` tells whether the window is visible;
    // `request` carries out what they ask; `images` takes the disk images a later copy was
    // started with, all of one start at once. False when the socket could not be opened.
    bool Listen(std::function<bool()> visible, std::function<void(InstanceRequest)> request,
                std::function<void(const QStringList&)> images = {});

    const QString& SocketPath() const { return m_socketPath; }

  private:
    void OnConnection();
    void OnReadable(QLocalSocket* socket);
    void PassImages(QLocalSocket* socket);

    QString m_socketPath;
    QLockFile m_lock;
    QLocalServer* m_server = nullptr;
    std::function<bool()> m_visible;
    std::function<void(InstanceRequest)> m_request;
    std::function<void(const QStringList&)> m_images;
};

// A later copy's side of the conversation. Each call waits for the answer in a local event
// loop, so a first copy in the same thread (as in tests) can still answer.
class CInstanceClient {
  public:
    explicit CInstanceClient(const QString& socketPath = InstanceSocketPath());
    ~CInstanceClient();

    // False when no copy answers on the socket.
    bool Connect(int timeoutMs = 3000);
    // Whether the first copy's window is visible; empty when it did not answer.
    std::optional<bool> WindowVisible();
    bool Send(InstanceRequest request);
    // Hands one disk image's path over; the images of one start are passed on together with
    // the next request.
    bool SendImage(const QString& path);

  private:
    std::optional<QByteArray> Ask(const QByteArray& line);

    QString m_socketPath;
    std::unique_ptr<QLocalSocket> m_socket;
};

}  // namespace vellora
