#pragma once
// Names and folder names read from a volume are outside input. These turn them into path
// components that cannot reach outside the destination folder.

#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// '/' and NUL become '_'; an empty component, "." or ".." becomes "_"; the result is cut to 255
// bytes (the longest name Linux file systems take) on a character boundary.
std::string SafePathComponent(std::string_view name);

// The folder levels, below the destination, of a row's location with "Restore with original
// path": the location without its disk root, split at '/', each level made safe. A FAT root
// location (the disk root without its final '/') gives no level.
std::vector<std::string> RelativeFolderLevels(std::string_view location, std::string_view diskRoot);

// The name a recovered file gets: the list's name up to its first ", " (FAT rows show the long
// name followed by the short one).
std::string OutputNameOf(std::string_view listedName);

}  // namespace vellora
