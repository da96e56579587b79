#include "tests/support/fixtures.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace vellora::test {

std::string FixturePath(const std::string& image) {
    return std::string(VELLORA_FIXTURE_DIR) + "/" + image;
}

const nlohmann::json& FixtureManifest(const std::string& image) {
    // Parsed once, on the first call; the references handed out point into it, so they stay valid
    // until program exit. A manifest that cannot be opened becomes an empty object, and every
    // lookup then yields null.
    static const nlohmann::json manifest = [] {
        std::ifstream in(std::string(VELLORA_FIXTURE_SOURCE_DIR) + "/manifest.json");
        return in ? nlohmann::json::parse(in) : nlohmann::json::object();
    }();
    static const nlohmann::json none;
    if (manifest.contains("images")) {
        for (const auto& entry : manifest["images"]) {
            if (entry.value("file", "") == image) {
                return entry;
            }
        }
    }
    return none;
}

namespace {

// The scratch folders of this test process, taken away when it ends (VELLORA_KEEP_SCRATCH=1 keeps
// them for a look): some hold copies of the larger images, and a few hundred runs of the suite
// would otherwise fill /tmp. A child the test forked leaves them to its parent.
class ScratchFolders {
  public:
    void Add(const std::filesystem::path& dir) {
        if (m_dirs.insert(dir).second) {
            m_owner = getpid();
        }
    }
    ~ScratchFolders() {
        if (getpid() != m_owner || std::getenv("VELLORA_KEEP_SCRATCH") != nullptr) {
            return;
        }
        for (const auto& dir : m_dirs) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }

  private:
    std::set<std::filesystem::path> m_dirs;
    pid_t m_owner = 0;
};

ScratchFolders& Scratch() {
    static ScratchFolders folders;
    return folders;
}

}  // namespace

std::string ScratchDir(const std::string& name) {
    // ctest runs tests as parallel processes: each gets folders of its own.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vellora-test-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Scratch().Add(dir);
    return dir.string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

LoopDevice::LoopDevice(const std::string& file) {
    const std::string command = "losetup -r -f --show '" + file + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return;
    }
    char line[256] = {};
    // When losetup fails it prints no device name, so nothing is read and the path stays empty.
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    m_path = got ? line : "";
    while (!m_path.empty() && (m_path.back() == '\n' || m_path.back() == ' ')) {
        m_path.pop_back();
    }
}

LoopDevice::~LoopDevice() {
    if (!m_path.empty()) {
        [[maybe_unused]] const int rc = std::system(("losetup -d " + m_path).c_str());
    }
}

}  // namespace vellora::test
