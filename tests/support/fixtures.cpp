#include "tests/support/fixtures.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace vellora::test {

std::string FixturePath(const std::string& image) {
    return std::string(VELLORA_FIXTURE_DIR) + "/" + image;
}

const nlohmann::json& FixtureManifest(const std::string& image) {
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

std::string ScratchDir(const std::string& name) {
    // ctest runs tests as parallel processes: each gets folders of its own.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vellora-test-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vellora::test
