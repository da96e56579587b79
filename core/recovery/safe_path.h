#pragma once
// Names and folder names read from a volume are outside input. These turn them into path
// components that cannot reach outside the destination folder.

#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// '/', NUL and U+FFFD (a character that could not be decoded) become '_'; an empty component, "."
// or ".." becomes "_"; the result is cut to 255 bytes (the longest name Linux file systems take) on
// a character boundary.
std::string SafePathComponent(std::string_view name);

// The folder levels, below the destination, of a row's location with "Restore with original
// path": the location without its disk root, split at '/', each level made safe. A FAT root
// location (the disk root without its final '/') gives no level.
std::vector<std::string> RelativeFolderLevels(std::string_view location, std::string_view diskRoot);

// A catalogue's locations begin with the disk root the volume had when it was scanned
// ("n.img@1/Docs/", a FAT root row "n.img@1"). Read back for the same volume named another way
// ("./n.img@1", an absolute path, a link, /dev/sdc1 after a replug) they are given the root it has
// now, so that neither the list nor the folders below a destination depend on the spelling. A
// location that does not begin with `fromRoot` is left as it is.
void RebaseLocations(std::vector<std::string>& locations, std::string_view fromRoot,
                     std::string_view toRoot);

// A safe component with a suffix after it (".partial", " (2)" before an extension), its own
// text cut so that the whole stays within 255 bytes.
std::string WithSuffix(std::string_view component, std::string_view suffix);

// "name (n).ext" for "name.ext": the number goes before the last extension; a name whose only
// dot is its first character has no extension.
std::string NumberedName(std::string_view component, unsigned number);

}  // namespace vellora
