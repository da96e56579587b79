#pragma once
// The list of volumes a user can scan: readable block devices that carry NTFS, FAT32, FAT16 or
// exFAT, then the volumes inside the disk images the user added.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/file_system.h"

namespace vellora {

class RawVolume;

struct VolumeEntry {
    std::string m_kindText;  // "Local disk", "Removable disk" or "Disk image"
    std::string m_root;      // the volume name followed by '/'
    FileSystem m_fileSystem = FileSystem::Unknown;
    std::uint64_t m_freeBytes = 0;
    std::uint64_t m_totalBytes = 0;
    bool operator==(const VolumeEntry&) const = default;
};

namespace volume_text {
inline constexpr const char* kLocalDisk = "Local disk";
inline constexpr const char* kRemovableDisk = "Removable disk";
inline constexpr const char* kDiskImage = "Disk image";
}  // namespace volume_text

// The file system of a libblkid TYPE and VERSION, or nothing for one the engines do not read.
std::optional<FileSystem> FileSystemOf(const std::string& blkidType,
                                       const std::string& blkidVersion);

// The same for the disk service's IdType and IdVersion (libblkid's names), which also names
// exFAT.
std::optional<FileSystem> FileSystemOfService(const std::string& idType,
                                              const std::string& idVersion);

// Whole megabytes, else whole kilobytes, else bytes (remainders dropped).
std::string SizeText(std::uint64_t totalBytes);

// "/dev/sdb1/  (FAT32, Removable disk, 7629 MB)".
std::string DisplayText(const VolumeEntry& entry);

// What libblkid makes of a volume: its file system and its label (empty when it has none).
struct ProbedVolume {
    FileSystem fileSystem = FileSystem::Unknown;
    std::string label;
};

// Probes an open volume with libblkid. A volume whose first sector is gone is taken for what
// the backup boot sector standing for it says (see FindBackupBootSector), without a label.
std::optional<ProbedVolume> ProbeVolume(const RawVolume& volume);

// Probes one volume (a device, an image, or "image@N") with libblkid.
std::optional<FileSystem> ProbeFileSystem(const std::string& volumeName);
// The same for a volume already open.
std::optional<FileSystem> ProbeFileSystem(const RawVolume& volume);

// The block devices with a supported file system, by device name: as the disk service lists
// them when it runs (no device is read), else the readable ones. `unreadable`, when given,
// counts the devices left out because their permissions refuse this user.
std::vector<VolumeEntry> EnumerateBlockDevices(std::size_t* unreadable = nullptr);

// The supported volumes of one disk image: its partitions ("image@N") or the bare volume.
// When the image itself cannot be opened, `error` (if given) says why.
std::vector<VolumeEntry> EnumerateImage(const std::string& imagePath, std::string* error = nullptr);

// The whole disks of the system ("/dev/sda", "/dev/mmcblk0", loop devices in use), by name,
// for a search for lost volumes: every disk with bytes, partitioned or not, but RAM disks and
// optical drives.
std::vector<std::string> WholeDisks();

// Devices first, then each image's volumes.
std::vector<VolumeEntry> RefreshVolumes(const std::vector<std::string>& imagePaths);

}  // namespace vellora
