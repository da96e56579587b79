#pragma once
// Mapfiles on disk: read as outside input (bounded, every fault named with the file and the
// line), written whole through a temporary file and a rename so that a crash or a full disk
// never leaves half a map, and given to the volumes of an image as the ranges it lacks.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/imaging/rescue_map.h"

namespace vellora {

// Why a mapfile could not be used, worded for a person: "MAP:12: the block overlaps the one
// before it", "cannot read MAP: No such file or directory".
struct MapFileError {
    enum class Kind { Missing, Unreadable, Malformed, DoesNotFit } kind = Kind::Malformed;
    std::string text;
};

std::variant<RescueMap, MapFileError> ReadRescueMapFile(const std::string& path);

// Writes the map's text at `path` in one step. Returns why it could not, or nothing.
std::optional<std::string> WriteRescueMapFile(const std::string& path, const std::string& text);

// Whether a map can be the map of a device or image of `size` bytes: it must cover the whole of
// it, and nothing it says was copied may lie past its end (ddrescue leaves an image short when
// its last blocks could not be read, so unfinished blocks past the end are fine). Returns why
// not, naming both.
std::optional<std::string> MapFitProblem(const RescueMap& map, std::uint64_t size,
                                         const std::string& mapName, const std::string& imageName);

// Reads the map, checks it against the device or image file behind `volumeName` (a volume name
// the commands take: "disk.img", "disk.img@2", "/dev/sdb"), and has every volume opened on that
// file from now on take the map's unfinished ranges as unreadable. Returns why not.
std::optional<MapFileError> UseRescueMap(const std::string& mapPath, const std::string& volumeName);

}  // namespace vellora
