#pragma once
// Access to the fixture images made by tools/fixtures/make_fixtures.sh and their manifest.

#include <nlohmann/json.hpp>
#include <string>

namespace vellora::test {

// Path of an unpacked fixture image ("ntfs.img").
std::string FixturePath(const std::string& image);

// The manifest object of one image, or null when the manifest does not list it.
const nlohmann::json& FixtureManifest(const std::string& image);

// A scratch folder of its own for one test, emptied first.
std::string ScratchDir(const std::string& name);

// Writes bytes to a file, replacing it.
void WriteFile(const std::string& path, const std::string& bytes);

// Attaches the file as a read-only loop device, so that reads go to a block device as on a
// user's stick; detached again when the object goes. Empty where loop devices cannot be had
// (no root, no loop module).
class LoopDevice {
  public:
    explicit LoopDevice(const std::string& file);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& Path() const { return m_path; }
    bool empty() const { return m_path.empty(); }

  private:
    std::string m_path;
};

}  // namespace vellora::test
