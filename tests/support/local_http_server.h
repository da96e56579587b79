#pragma once
// A one-connection web server on 127.0.0.1 for the update check's tests: it listens on a free
// port, takes one connection, keeps the request bytes it received, and then either sends a given
// answer and closes, or stays silent until it is destroyed. Header-only, so the core tests and
// the desktop program's tests share it.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vellora::test {

class LocalHttpServer {
  public:
    enum class Behaviour { Answer, Silent };

    explicit LocalHttpServer(std::string answer, Behaviour behaviour = Behaviour::Answer)
        : m_answer(std::move(answer)), m_behaviour(behaviour) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        if (m_listen < 0 ||
            ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }

    ~LocalHttpServer() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_listen >= 0) {
            ::close(m_listen);
        }
    }

    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // 0 when the server could not be set up.
    std::uint16_t Port() const { return m_port; }

    // The bytes received on the connection so far.
    std::string Request() const {
        const std::lock_guard lock(m_mutex);
        return m_request;
    }

    // Waits until a whole request (up to its empty line) has come in; false after `ms`.
    bool WaitForRequest(int ms) {
        std::unique_lock lock(m_mutex);
        return m_requested.wait_for(lock, std::chrono::milliseconds(ms), [this] {
            return m_request.find("\r\n\r\n") != std::string::npos;
        });
    }

    static sockaddr_in Loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

  private:
    // Waits up to 20 ms for `events` on `fd`; true when they came.
    bool Ready(int fd, short events) const {
        pollfd entry{fd, events, 0};
        return ::poll(&entry, 1, 20) > 0;
    }

    void Serve() {
        int client = -1;
        while (!m_stop && client < 0) {
            if (Ready(m_listen, POLLIN)) {
                client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            }
        }
        if (client < 0) {
            return;
        }
        // The request, then whatever else the client sends within a short while: a check that
        // sent more than its request would show here.
        int quiet = 0;
        while (!m_stop && quiet < 5) {
            if (!Ready(client, POLLIN)) {
                if (Request().find("\r\n\r\n") != std::string::npos) {
                    ++quiet;
                }
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
            if (count <= 0) {
                break;
            }
            const std::lock_guard lock(m_mutex);
            m_request.append(buffer, static_cast<std::size_t>(count));
            m_requested.notify_all();
        }
        if (m_behaviour == Behaviour::Answer) {
            std::size_t sent = 0;
            while (!m_stop && sent < m_answer.size()) {
                const ssize_t count =
                    ::send(client, m_answer.data() + sent, m_answer.size() - sent, MSG_NOSIGNAL);
                if (count <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(count);
            }
        } else {
            while (!m_stop) {
                Ready(client, POLLIN);
            }
        }
        ::close(client);
    }

    std::string m_answer;
    Behaviour m_behaviour;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_requested;
    std::string m_request;
    std::thread m_thread;
};

// A port on 127.0.0.1 that refuses connections: bound, so nothing else takes it, but not
// listening.
class RefusingPort {
  public:
    RefusingPort() {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = LocalHttpServer::Loopback(0);
        socklen_t length = sizeof address;
        if (m_socket >= 0 &&
            ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() {
        if (m_socket >= 0) {
            ::close(m_socket);
        }
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t Port() const { return m_port; }

  private:
    int m_socket = -1;
    std::uint16_t m_port = 0;
};

// A port on 127.0.0.1 where a connection attempt stays pending: the listener never accepts, and
// its queue (backlog 0 holds one connection) is already taken by a connection of its own, so
// the system drops every further SYN and the attempt waits for its retries.
class StalledPort {
  public:
    StalledPort() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = LocalHttpServer::Loopback(0);
        socklen_t length = sizeof address;
        if (m_listen < 0 || m_filler < 0 ||
            ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 0) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~StalledPort() {
        for (int fd : {m_filler, m_listen}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    StalledPort(const StalledPort&) = delete;
    StalledPort& operator=(const StalledPort&) = delete;

    std::uint16_t Port() const { return m_port; }

  private:
    int m_listen = -1;
    int m_filler = -1;
    std::uint16_t m_port = 0;
};

}  // namespace vellora::test
