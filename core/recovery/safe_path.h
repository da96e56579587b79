#pragma once
// Names and folder names read from a volume are outside input. These turn them into path
// components that cannot reach outside the destination folder.

#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/folder_tree.h"

namespace vellora {

// '/', NUL and U+FFFD (a character that could not be decoded) become '_'; an empty component, "."
// or ".." becomes "_"; the result is cut to 255 bytes (the longest name Linux file systems take) on
// a character boundary.
std::string SafePathComponent(std::string_view name);

// The folder levels, below the destination, of a row's folder with "Restore with original
// path": the names of its folders below the volume (or below the lost way up), each made safe;
// a folder with an empty name adds no level.
std::vector<std::string> RelativeFolderLevels(const FolderTree& tree, FolderId folder);

// A safe component with a suffix after it (".partial", " (2)" before an extension), its own
// text cut so that the whole stays within 255 bytes.
std::string WithSuffix(std::string_view component, std::string_view suffix);

// "name (n).ext" for "name.ext": the number goes before the last extension; a name whose only
// dot is its first character has no extension.
std::string NumberedName(std::string_view component, unsigned number);

}  // namespace vellora
