#pragma once
// Checks of a destination folder before anything is scanned or written: that it can take the
// recovered files, and that it does not lie on the volume being rescued.

#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// Why the folder cannot take recovered files, or nothing when it can: it exists as a folder, or
// the nearest level of it that exists is a folder where the rest can be created, and that level
// can be written. Nothing is created.
std::optional<std::string> DestinationProblem(const std::string& folder);

// Where a destination folder lies relative to the scanned volume.
enum class VolumeOverlap {
    None,
    Device,  // on a file system mounted from the scanned block device
    Image,   // in a mount of the scanned image file itself (ntfs-3g, or a loop device over it)
};

// Writing into the scanned volume can overwrite the very clusters of the deleted files. `diskRoot`
// is the scanned volume's disk root; the folder need not exist yet (its nearest existing level
// decides). The mount table is /proc/self/mountinfo.
VolumeOverlap DestinationOverlap(const std::string& folder, const std::string& diskRoot);

// The same with the mount table's text given.
VolumeOverlap DestinationOverlap(const std::string& folder, const std::string& diskRoot,
                                 std::string_view mountinfo);

}  // namespace vellora
