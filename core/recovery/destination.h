#pragma once
// Checks of a destination folder before anything is scanned or written: that it can take the
// recovered files, and that it does not lie on the volume being rescued.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The files that stand for a scanned volume: its device or image file, the file behind it (the
// image of "disk.img@2", the backing file of a loop device or of a partition of one) and the
// whole disk a partition lies on. Nothing the program writes may be one of them: saving over the
// image would replace the very volume being rescued.
class VolumeFiles {
  public:
    // `diskRoot` is the scanned volume's disk root.
    explicit VolumeFiles(const std::string& diskRoot);

    struct Match {
        std::string file;     // the volume's file, as the volume names it or as sysfs does
        bool behind = false;  // the file behind the volume rather than the volume itself
    };
    // Which of the volume's files writing `path` would replace or write into: the entry itself
    // (a rename over it replaces it) or what its links lead to. Nothing when it is none of them
    // or does not exist.
    std::optional<Match> Find(const std::string& path) const;
    // The same for `name` in the folder open as `dir`.
    std::optional<Match> FindAt(int dir, const std::string& name) const;

  private:
    std::optional<Match> FindStat(const struct stat& st) const;

    struct File {
        dev_t dev = 0;
        ino_t ino = 0;
        Match match;
    };
    struct Device {
        dev_t rdev = 0;
        Match match;
    };
    std::vector<File> m_files;
    std::vector<Device> m_devices;
};

}  // namespace vellora
