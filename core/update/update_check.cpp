/*
 * Performs one update check over a non-blocking IPv4 socket: it finds the server's address,
 * connects, sends an HTTP request, gathers the answer and has the version file code judge it.
 * CheckForUpdates builds an UpdateCheck, whose Run takes these steps in order; m_answer collects
 * the received bytes and m_status the text handed to the sink. Waiting is cut into steps of
 * kAbortPollMs so that the abort flag is looked at in between. Only the name lookup uses another
 * thread, which shares nothing but a Resolution with the check.
 */
#include "core/update/update_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/update/update_texts.h"
#include "core/update/version_file.h"

namespace vellora {
namespace {

// Aborted is kept apart from Failed because Run adds the connection-failure lines only for a
// failure.
enum class Step { Done, Failed, Aborted };

// Name resolution has no time limit of its own and cannot be interrupted, so it runs on a
// thread of its own that the check does not wait for once the user has aborted: an abort during
// a slow lookup must not freeze the page that waits for the check to end.
struct Resolution {
    // Guards the fields below, which the lookup thread writes and the waiting check reads.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool found = false;
    in_addr address{};
};

Step Resolve(const std::string& name, const std::atomic<int>& abortRequested, in_addr& address) {
    // A numeric IPv4 address is used as it is and needs no lookup thread. The caller may rely on
    // `address` only when the result is Done.
    if (inet_pton(AF_INET, name.c_str(), &address) == 1) {
        return Step::Done;
    }
    // Shared ownership keeps the state alive for a lookup that finishes after an abort has made
    // this function return.
    auto state = std::make_shared<Resolution>();
    try {
        // Both captures are copies, since the detached thread can outlive the caller's string.
        std::thread([state, name] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            in_addr last{};
            bool found = false;
            if (getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
                // Of the addresses returned, the last one is used.
                for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
                    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
                        last = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
                        found = true;
                    }
                }
                freeaddrinfo(list);
            }
            // The lock is taken only after the lookup. Holding it during getaddrinfo would keep
            // the waiting side from getting back to its abort test.
            const std::lock_guard lock(state->mutex);
            state->done = true;
            state->found = found;
            state->address = last;
            state->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // The std::thread constructor throws when no thread can be started; the check then treats
        // the name as not found.
        return Step::Failed;
    }
    std::unique_lock lock(state->mutex);
    // `done` is tested under the lock before each wait, so a notification sent before the wait
    // began is not missed. The time limit brings the loop back to the abort test even while the
    // lookup hangs.
    while (!state->done) {
        if (abortRequested.load() != 0) {
            return Step::Aborted;
        }
        state->finished.wait_for(lock, std::chrono::milliseconds(kAbortPollMs));
    }
    if (!state->found) {
        return Step::Failed;
    }
    address = state->address;
    return Step::Done;
}

// EINTR belongs here because an interrupted call moved no data and can simply be repeated.
bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// One run of the check; owns the socket and the status text.
class UpdateCheck {
  public:
    UpdateCheck(UpdateStatusSink& sink, const std::atomic<int>& abortRequested,
                const UpdateServer& server, std::string_view productName)
        : m_sink(sink), m_abort(abortRequested), m_server(server), m_productName(productName) {}

    ~UpdateCheck() {
        if (m_socket >= 0) {
            ::close(m_socket);
        }
    }

    // Each path posts Ended exactly once: the early returns do it themselves, the others through
    // Report. An object is good for one run, since the answer, the size flag and the socket are
    // not reset here.
    void Run() {
        m_status.clear();
        Add(update_text::Checking(m_productName));
        Post(CheckProgress::Running);

        // With SOCK_NONBLOCK, connect, send and recv return at once, which leaves all waiting to
        // Wait and its short time limit.
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_socket < 0) {
            m_status.clear();
            Add(update_text::CannotConnect(m_server.webAddress));
            Post(CheckProgress::Ended);
            return;
        }
        // The name is looked up first: "Connecting to" says the lookup is over and the
        // connection is being made.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_server.port);
        const Step resolved = Resolve(m_server.addressName, m_abort, address.sin_addr);
        // The text starts anew even when the lookup failed, so the failure lines follow the
        // "Connecting to" line.
        m_status.clear();
        Add(update_text::Connecting(m_server.webAddress));
        Post(CheckProgress::Running);

        // Connect runs only with a resolved address; otherwise the lookup's own outcome selects
        // the case.
        switch (resolved == Step::Done ? Connect(address) : resolved) {
            case Step::Failed:
                // An unknown name, a refused or unreachable server.
                Add(update_text::CannotConnect(m_server.webAddress));
                Post(CheckProgress::Ended);
                return;
            case Step::Aborted:
                // An abort still needs a final status. If nothing was received, Report judges an
                // empty answer, which has no header end, and adds the "Failed" lines.
                break;
            case Step::Done:
                Exchange();
                break;
        }
        Drain();
        Report();
    }

  private:
    bool Aborted() const { return m_abort.load() != 0; }
    void Add(std::string_view text) { m_status += text; }
    void Post(CheckProgress progress) { m_sink.PostStatus(m_status, progress); }

    // Waits up to one abort step for `events` on the socket: >0 ready, 0 time-out, <0 error.
    int Wait(short events) {
        pollfd entry{m_socket, events, 0};
        const int ready = ::poll(&entry, 1, kAbortPollMs);
        // An interrupted poll counts as a time-out, so the callers go round their loops and look
        // at the abort flag again.
        if (ready < 0 && errno == EINTR) {
            return 0;
        }
        // A positive result can also mean an error or hang-up, which poll reports unasked; the
        // socket call that follows tells which.
        return ready;
    }

    // The connection attempt runs non-blocking, so an abort is noticed while it is pending.
    Step Connect(const sockaddr_in& address) {
        if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return Step::Done;
        }
        // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the attempt also
        // goes on in the background, so both are waited for below.
        if (errno != EINPROGRESS && errno != EINTR) {
            return Step::Failed;
        }
        while (!Aborted()) {
            const int ready = Wait(POLLOUT);
            if (ready < 0) {
                return Step::Failed;
            }
            if (ready > 0) {
                // Writable only means that the attempt is over. SO_ERROR tells whether it
                // succeeded, so without this query a refused connection would pass for a good one.
                int error = 0;
                socklen_t length = sizeof error;
                if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
                    error != 0) {
                    return Step::Failed;
                }
                return Step::Done;
            }
        }
        return Step::Aborted;
    }

    // One send may take only part of the request, so `sent` marks where the next one continues.
    // The abort flag is looked at only when the socket takes no more data.
    Step Send(std::string_view request) {
        std::size_t sent = 0;
        while (sent < request.size()) {
            // MSG_NOSIGNAL: a server that closes early must not end the program with SIGPIPE.
            const ssize_t written =
                ::send(m_socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (written > 0) {
                sent += static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && WouldBlock(errno)) {
                if (Aborted()) {
                    return Step::Aborted;
                }
                // A time-out is not an error here: the loop tries the send again and, if that
                // blocks, tests the abort flag.
                if (Wait(POLLOUT) < 0) {
                    return Step::Failed;
                }
                continue;
            }
            return Step::Failed;
        }
        return Step::Done;
    }

    enum class Received { Data, Closed, Pending, Failed, TooLarge };

    Received ReceiveOnce() {
        char buffer[kReceiveChunk];
        const ssize_t count = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (count > 0) {
            // The size is tested before appending, so m_answer never exceeds the limit of 1048576
            // bytes. With 1048000 bytes held, a chunk of 576 still fits, while one of 577 is
            // dropped whole and sets m_tooLarge.
            if (m_answer.size() + static_cast<std::size_t>(count) > kMaxAnswerBytes) {
                m_tooLarge = true;
                return Received::TooLarge;
            }
            m_answer.append(buffer, static_cast<std::size_t>(count));
            return Received::Data;
        }
        // Zero bytes mean that the server has closed its side, which is how a complete answer ends
        // here; no length field is consulted.
        if (count == 0) {
            return Received::Closed;
        }
        return WouldBlock(errno) ? Received::Pending : Received::Failed;
    }

    // Sends the request and collects the answer until the server closes the connection, an
    // error, or an abort.
    void Exchange() {
        if (Aborted()) {
            return;
        }
        const std::string request = BuildUpdateRequest(m_server.webHost);
        Add(update_text::kConnected);
        Post(CheckProgress::Running);
        Add(update_text::kGettingInformation);
        Post(CheckProgress::Running);
        // An aborted send needs no case of its own, because the loop condition below sees the same
        // flag.
        if (Send(request) == Step::Failed) {
            Add(update_text::kSendError);
            Post(CheckProgress::Running);
            return;
        }
        while (!Aborted()) {
            const int ready = Wait(POLLIN);
            if (ready == 0) {
                continue;
            }
            if (ready < 0) {
                Add(update_text::ConnectionLost());
                Post(CheckProgress::Running);
                return;
            }
            switch (ReceiveOnce()) {
                case Received::Data:
                // Pending means the socket had nothing to read after all, so the loop just polls
                // again.
                case Received::Pending:
                    break;
                case Received::Closed:
                case Received::TooLarge:
                    return;
                case Received::Failed:
                    // What arrived before the failure stays in m_answer and is still judged by
                    // Report. If it parses, the verdict replaces these lines.
                    Add(update_text::ConnectionLost());
                    Post(CheckProgress::Running);
                    return;
            }
        }
    }

    // Whatever is still buffered once the exchange has ended.
    void Drain() {
        // An oversized answer is not read further, since Report will not parse it.
        if (m_socket < 0 || m_tooLarge) {
            return;
        }
        // This matters after a send error, when the server may already have answered. The socket
        // does not block, so the loop ends as soon as nothing is waiting.
        while (!Aborted() && ReceiveOnce() == Received::Data) {
        }
    }

    void Report() {
        if (m_tooLarge) {
            Add(update_text::FailureRecommendation(m_server.webAddress));
            Post(CheckProgress::Ended);
            return;
        }
        const UpdateVerdict verdict =
            JudgeUpdateAnswer(ParseUpdateAnswer(m_answer), m_productName, m_server.webAddress);
        // Only a parsed version file asks for this; failure texts are appended to the progress
        // lines instead.
        if (verdict.replace) {
            m_status.clear();
        }
        Add(verdict.text);
        Post(CheckProgress::Ended);
    }

    // The references and the product name view are borrowed, so what they refer to must outlive
    // the object.
    UpdateStatusSink& m_sink;
    const std::atomic<int>& m_abort;
    const UpdateServer& m_server;
    std::string_view m_productName;
    std::string m_status;
    std::string m_answer;
    bool m_tooLarge = false;
    // Negative while no socket is open; the destructor closes only a real descriptor.
    int m_socket = -1;
};

}  // namespace

UpdateServer UpdateServerSettings() {
    UpdateServer server{VELLORA_UPDATE_ADDRESS_NAME, 80, VELLORA_UPDATE_WEB_HOST,
                        VELLORA_UPDATE_WEB_ADDRESS};
    if (const char* host = std::getenv("VELLORA_UPDATE_HOST"); host != nullptr && *host != 0) {
        server.addressName = host;
    }
    if (const char* port = std::getenv("VELLORA_UPDATE_PORT"); port != nullptr) {
        const std::string_view text(port);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be a number in range: "8080" is taken, while "80x", "0" and "70000"
        // leave port 80 in place.
        if (error == std::errc() && end == text.data() + text.size() && value >= 1 &&
            value <= 65535) {
            server.port = static_cast<std::uint16_t>(value);
        }
    }
    return server;
}

std::string BuildUpdateRequest(std::string_view webHost) {
    std::string request = "GET http://";
    request += webHost;
    request += kVersionFilePath;
    // Exchange reads until the server closes the connection, which is the usual end of an HTTP/1.0
    // answer when no keep-alive is requested.
    request += " HTTP/1.0\r\n";
    request += "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n";
    request += "User-Agent: Mozilla/4.0\r\n";
    request += "Host: ";
    request += webHost;
    request += "\r\n";
    request += "Pragma: no-cache\r\n\r\n";
    return request;
}

void CheckForUpdates(UpdateStatusSink& sink, const std::atomic<int>& abortRequested,
                     const UpdateServer& server, std::string_view productName) {
    // The temporary lives until Run returns, so the socket is closed before this function ends.
    UpdateCheck(sink, abortRequested, server, productName).Run();
}

}  // namespace vellora
