#pragma once
// Access to the fixture images made by tools/make_fixtures.sh and their manifest.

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

}  // namespace vellora::test
