#pragma once
// Whether a destination folder would put recovered files onto the volume being rescued.
// Writing there can overwrite the very clusters that hold the deleted files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// One line of /proc/self/mountinfo, as far as the question needs it.
struct MountPoint {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string path;    // where it is mounted, with the kernel's octal escapes undone
    std::string source;  // the mounted device, e.g. /dev/sdb1
};

std::vector<MountPoint> ParseMountInfo(std::string_view text);

// Where the system describes its mounts and block devices; tests point these elsewhere.
struct SystemTables {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string sysBlock = "/sys/block";
};

// True when `folder` lies on a file system mounted from the scanned volume `diskRoot` (a
// volume name followed by '/'): for a block device, the folder's device is the scanned device
// or the folder is below one of that device's mount points. An image file is endangered only
// through a loop device that shows it: a folder on a mounted loop device (or one of its
// partitions) backed by the image, or on a mount of the image file itself (ntfs-3g), counts;
// any other folder cannot overwrite the image.
bool DestinationOnScannedVolume(const std::string& folder, const std::string& diskRoot,
                                const SystemTables& tables = {});

}  // namespace vellora
