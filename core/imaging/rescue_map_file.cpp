/*
 * Loads a rescue's saved map from disk, refuses it with a worded reason when it cannot serve, and
 * turns the parts not copied into ranges that volumes take as unreadable. UseRescueMap runs the
 * whole chain: it reads and parses the text, opens the device or image to learn its size, asks
 * MapFitProblem whether the two can belong together, and registers the ranges only after that.
 * Failures travel back as values, with a kind for the caller and a text for the person.
 */
#include "core/imaging/rescue_map_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/recovery/recovery_manifest.h"
#include "core/recovery/unique_fd.h"
#include "core/volume/known_unreadable.h"
#include "core/volume/raw_volume.h"

namespace vellora {
namespace {

std::string SizeText(std::uint64_t bytes) {
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::variant<RescueMap, MapFileError> ReadRescueMapFile(const std::string& path) {
    // O_NONBLOCK: a FIFO named as the map must not hang the program until a writer comes.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        // Copied at once because it is used twice below, and building the message could allocate
        // and overwrite errno in between.
        const int error = errno;
        return MapFileError{
            error == ENOENT ? MapFileError::Kind::Missing : MapFileError::Kind::Unreadable,
            "cannot read " + path + ": " + std::strerror(error)};
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        return MapFileError{MapFileError::Kind::Unreadable,
                            "cannot read " + path + ": " + std::strerror(errno)};
    }
    // A directory opens read-only without complaint, and with O_NONBLOCK so does a FIFO that has
    // no writer, so the type is checked before the first read.
    if (!S_ISREG(st.st_mode)) {
        return MapFileError{MapFileError::Kind::Unreadable,
                            "cannot read " + path + ": it is not a file"};
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxMapfileBytes) {
        return MapFileError{MapFileError::Kind::Malformed,
                            path + ": it is larger than " + std::to_string(kMaxMapfileBytes >> 20) +
                                " MiB, too large for a mapfile"};
    }
    // Read to the end, but never more than the limit, whatever the size said.
    std::string text;
    char buffer[65536];
    while (text.size() <= kMaxMapfileBytes) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return MapFileError{MapFileError::Kind::Unreadable,
                                "cannot read " + path + ": " + std::strerror(errno)};
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    auto parsed = ParseRescueMap(text);
    if (auto* error = std::get_if<MapParseError>(&parsed)) {
        const std::string where =
            error->line == 0 ? path : path + ":" + std::to_string(error->line);
        return MapFileError{MapFileError::Kind::Malformed,
                            where + ": " + error->reason + " (not a GNU ddrescue mapfile?)"};
    }
    return std::get<RescueMap>(std::move(parsed));
}

std::optional<std::string> WriteRescueMapFile(const std::string& path, const std::string& text) {
    return ReplaceFileContents(path, text);
}

// For a 1000-byte image, a map ending at 900 is refused at once. One ending at 1200 fits as long
// as nothing from 1000 on is finished; with a finished block from 900 to 1200 it is refused, and
// since NextWith cuts that block to begin at `size`, the message names byte 1000, not 900.
std::optional<std::string> MapFitProblem(const RescueMap& map, std::uint64_t size,
                                         const std::string& mapName, const std::string& imageName) {
    if (map.End() < size) {
        return "the map " + mapName + " describes " + SizeText(map.End()) + ", but " + imageName +
               " holds " + SizeText(size) + ": it is the map of another disk or image";
    }
    if (map.End() > size) {
        const auto copied = map.NextWith(BlockStatus::Finished, size);
        if (copied) {
            return "the map " + mapName + " says bytes from " + std::to_string(copied->pos) +
                   " were copied, but " + imageName + " holds only " + SizeText(size) +
                   ": it is the map of another disk or image";
        }
    }
    return std::nullopt;
}

// An empty result does not prove that the ranges were registered: it also comes back when the file
// behind the volume name cannot be opened.
std::optional<MapFileError> UseRescueMap(const std::string& mapPath,
                                         const std::string& volumeName) {
    auto read = ReadRescueMapFile(mapPath);
    if (auto* error = std::get_if<MapFileError>(&read)) {
        return *error;
    }
    const RescueMap& map = std::get<RescueMap>(read);
    // The map covers a whole disk or image, so a name such as "disk.img@2" is reduced to its path
    // and the map is held against the size of that file, not of one volume in it.
    const std::string file = ParseVolumeName(TrimVolumeName(volumeName)).path;
    RawVolume whole;
    if (!whole.OpenName(file)) {
        // The command that opens the volume says why it cannot be opened.
        return std::nullopt;
    }
    if (auto problem = MapFitProblem(map, whole.Size(), mapPath, file)) {
        return MapFileError{MapFileError::Kind::DoesNotFit, *problem};
    }
    std::vector<ByteRange> unfinished;
    for (const MapBlock& b : map.Unfinished()) {
        unfinished.push_back({b.pos, b.size});
    }
    if (!SetKnownUnreadable(file, unfinished)) {
        return MapFileError{MapFileError::Kind::Unreadable,
                            "cannot look at " + file + ": " + std::strerror(errno)};
    }
    return std::nullopt;
}

}  // namespace vellora
