// Reads a fuzzed saved scan and recovers what it lists from a small volume into a folder of its
// own; anything that appears beside that folder, or any link inside it, is a finding.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_targets.h"

namespace {

const std::filesystem::path& WorkFolder() {
    static const std::filesystem::path folder = [] {
        // tools/fuzz.sh points TMPDIR at a folder it removes afterwards.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/saved-scan-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return std::filesystem::path(pattern);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vellora::fuzz::InMemoryVolume volume;
    const std::string escaped =
        vellora::fuzz::SavedScanRecovery(data, size, volume, WorkFolder());
    if (!escaped.empty()) {
        std::fputs(escaped.c_str(), stderr);
        std::abort();
    }
    return 0;
}
