// The update check's answer parser and verdict on one fuzzed HTTP answer: the answer comes from
// the network, so any bytes at all must parse to a verdict without a fault.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/update/update_check.h"
#include "core/update/version_file.h"

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    if (size > kMaxAnswerBytes) {
        return -1;
    }
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    const VersionFile file = ParseUpdateAnswer(answer);
    if ((file.status == AnswerStatus::Parsed) == file.entries.empty()) {
        std::abort();
    }
    if (!file.note.empty() && (IsSpace(file.note.front()) || IsSpace(file.note.back()))) {
        std::abort();
    }
    if (file.status == AnswerStatus::Parsed) {
        const VersionEntry& latest = LatestEntry(file);
        for (const auto& entry : file.entries) {
            if (entry.announced > latest.announced || entry.text.find(';') != std::string::npos) {
                std::abort();
            }
        }
    }
    if (JudgeUpdateAnswer(file, "Vellora Rescue Tool Suite", "http://www.tarnwick.example")
            .text.empty()) {
        std::abort();
    }
    // The whole input as one version line, too.
    ParseVersionLine(answer);
    return 0;
}
