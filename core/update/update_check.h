#pragma once
// The update check: one HTTP/1.0 GET of the version file from the vendor's web server, read to
// the end, parsed, and judged against this program's version. It runs on its own short-lived
// thread and reports through a status text that it hands, whole, to its front end after every
// change. An abort request is noticed within one 100 ms wait, while connecting as well as while
// waiting for the answer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellora {

// Build-time defaults of the update server settings. A release build may set them with
// -DVELLORA_UPDATE_ADDRESS_NAME=... and the like.
#ifndef VELLORA_UPDATE_ADDRESS_NAME
#define VELLORA_UPDATE_ADDRESS_NAME "tarnwick.example"
#endif
#ifndef VELLORA_UPDATE_WEB_HOST
#define VELLORA_UPDATE_WEB_HOST "www.tarnwick.example"
#endif
#ifndef VELLORA_UPDATE_WEB_ADDRESS
#define VELLORA_UPDATE_WEB_ADDRESS "http://www.tarnwick.example"
#endif

inline constexpr std::string_view kVersionFilePath =
    "/www/download/vellorarescuetoolsuite/Version.Txt";

// The answer is expected to be a few hundred bytes; one larger than this is not a version file
// and is not read further.
inline constexpr std::size_t kMaxAnswerBytes = 1 << 20;
// Bytes asked of the socket per receive.
inline constexpr std::size_t kReceiveChunk = 8192;
// Longest single wait between two looks at the abort request.
inline constexpr int kAbortPollMs = 100;

struct UpdateServer {
    std::string addressName;  // resolved and connected to
    std::uint16_t port = 80;
    std::string webHost;     // named in the request line and the Host field
    std::string webAddress;  // the vendor's site, shown in the status texts
};

// The build-time defaults; VELLORA_UPDATE_HOST replaces the address name and
// VELLORA_UPDATE_PORT the port (a number 1..65535; anything else is ignored), so that a test can
// point the check at a server of its own.
UpdateServer UpdateServerSettings();

// The request, byte for byte: five CR LF-terminated lines and the empty line.
std::string BuildUpdateRequest(std::string_view webHost);

enum class CheckProgress { Running, Ended };

// Where the check reports to. Called on the check's thread.
class UpdateStatusSink {
  public:
    virtual ~UpdateStatusSink() = default;
    // The whole status text after a change; `Ended` on the last call of a check, and only then.
    virtual void PostStatus(const std::string& statusText, CheckProgress progress) = 0;
};

// Runs the whole check on the calling thread. `abortRequested` is polled; 1 stops the check,
// which then still ends with a final status.
void CheckForUpdates(UpdateStatusSink& sink, const std::atomic<int>& abortRequested,
                     const UpdateServer& server, std::string_view productName);

}  // namespace vellora
