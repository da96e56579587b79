/*
 * Lists the volumes whose file system the program knows, on block devices and in image files, and
 * works out which file system a volume holds. Block devices are taken from the disk service when
 * it answers; otherwise sysfs supplies the names and each candidate is opened and probed. A probe
 * asks libblkid first, turns to the volume's own boot sectors when reads failed, and last to a
 * backup boot sector. Volumes without a known file system are left out of the lists, and entry
 * roots are volume names followed by '/'.
 */
#include "core/volume/volume_enumeration.h"

#include <blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/volume/boot_sector.h"
#include "core/volume/disk_service.h"
#include "core/volume/raw_volume.h"

namespace vellora {
namespace fs = std::filesystem;
namespace {

// A file that is missing or cannot be read gives an empty string, which callers take as no value.
std::string ReadLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The error_code form answers false for a path that cannot be examined, where the plain form would
// throw.
bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Probes `size` bytes at `offset` of an open descriptor. `recognised` tells whether libblkid
// knew the volume's type at all, one this program reads or not.
std::optional<FileSystem> ProbeRange(int fd, std::uint64_t offset, std::uint64_t size,
                                     bool& recognised, bool& failed,
                                     std::string* label = nullptr) {
    recognised = false;
    failed = false;
    blkid_probe probe = blkid_new_probe();
    if (probe == nullptr) {
        return std::nullopt;
    }
    std::optional<FileSystem> name;
    if (blkid_probe_set_device(probe, fd, static_cast<blkid_loff_t>(offset),
                               static_cast<blkid_loff_t>(size)) == 0) {
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION |
                                                     (label != nullptr ? BLKID_SUBLKS_LABEL : 0));
        blkid_probe_enable_partitions(probe, 0);
        // Besides 0 for a match and -1 for an error, libblkid answers 1 when it finds nothing and
        // -2 when signatures conflict. Those two leave both flags false, so ProbeVolume goes on to
        // its other checks.
        const int probed = blkid_do_safeprobe(probe);
        // -1: a read failed (a bad sector anywhere the probe looks), not a verdict.
        failed = probed == -1;
        if (probed == 0) {
            const char* type = nullptr;
            const char* version = nullptr;
            blkid_probe_lookup_value(probe, "TYPE", &type, nullptr);
            blkid_probe_lookup_value(probe, "VERSION", &version, nullptr);
            const char* text = nullptr;
            if (label != nullptr && blkid_probe_lookup_value(probe, "LABEL", &text, nullptr) == 0 &&
                text != nullptr) {
                *label = text;
            }
            if (type != nullptr) {
                // Set even when FileSystemOf knows no such type. For an ext4 volume the result is
                // empty but recognised, which keeps ProbeVolume from reporting an old NTFS backup
                // boot sector still lying on it.
                recognised = true;
                name = FileSystemOf(type, version != nullptr ? version : "");
            }
        }
    }
    // The looked-up strings belong to the probe, so the label is copied and the type mapped before
    // this call. The descriptor stays open, as it is the caller's.
    blkid_free_probe(probe);
    return name;
}

// Free bytes of a mounted block device, from the mount that shows it; 0 when not mounted.
std::uint64_t FreeBytesOfDevice(dev_t device) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, majmin, root, mountPoint;
        fields >> id >> parent >> majmin >> root >> mountPoint;
        // The third field of a mountinfo line is the device as major:minor, such as 8:1. A root
        // other than "/" is a mount of only a part of the file system, such as a bind mount of a
        // directory, and is passed over.
        if (majmin != wanted || root != "/") {
            continue;
        }
        struct statvfs vfs {};
        if (statvfs(mountPoint.c_str(), &vfs) == 0) {
            // f_bavail counts blocks an ordinary user may still fill, in units of f_frsize: 1000
            // blocks of 4096 bytes give 4096000. The first matching mount that answers decides.
            return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        }
    }
    return 0;
}

bool IsRemovable(const fs::path& sysDevice, const fs::path& sysDisk) {
    // USB hard disks usually report 0 here, so the resolved sysfs path is searched for a USB bus
    // as well. A path that cannot be resolved counts as not removable.
    if (ReadLine(sysDisk / "removable") == "1") {
        return true;
    }
    std::error_code ec;
    const fs::path real = fs::canonical(sysDevice, ec);
    return !ec && real.string().find("/usb") != std::string::npos;
}

// Whether a device that could not be opened was refused by its permission bits, which root or
// the disk group would pass (not a missing node, an absent medium, or a container's device
// rules, which answer EPERM).
bool PermissionDenied(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // errno still holds the reason open failed, since no other call comes between.
    return errno == EACCES;
}

// The list as the disk service describes the devices: no device is opened, so a user who may
// not read them sees them all.
std::vector<VolumeEntry> EntriesOfService(std::vector<ServiceBlock> blocks) {
    // Names are compared as text, so /dev/sda10 comes before /dev/sda2.
    std::sort(blocks.begin(), blocks.end(),
              [](const ServiceBlock& a, const ServiceBlock& b) { return a.m_device < b.m_device; });
    std::vector<VolumeEntry> entries;
    for (const ServiceBlock& b : blocks) {
        const auto fsName = FileSystemOfService(b.m_idType, b.m_idVersion);
        if (!fsName || b.m_size == 0) {
            continue;
        }
        VolumeEntry e;
        e.m_kindText = b.m_removable ? volume_text::kRemovableDisk : volume_text::kLocalDisk;
        e.m_root = b.m_device + "/";
        e.m_fileSystem = *fsName;
        struct statvfs vfs {};
        // Without a mount point that answers, m_freeBytes keeps its default and the volume is
        // still listed.
        if (!b.m_firstMountPoint.empty() && statvfs(b.m_firstMountPoint.c_str(), &vfs) == 0) {
            e.m_freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        }
        e.m_totalBytes = b.m_size;
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

std::optional<FileSystem> FileSystemOfService(const std::string& type, const std::string& version) {
    if (type == "exfat") {
        return FileSystem::Exfat;
    }
    return FileSystemOf(type, version);
}

std::optional<FileSystem> FileSystemOf(const std::string& type, const std::string& version) {
    if (type == "ntfs") {
        return FileSystem::Ntfs;
    }
    if (type == "exfat") {
        return FileSystem::Exfat;
    }
    if (type == "vfat") {
        if (version == "FAT32") {
            return FileSystem::Fat32;
        }
        // FAT12 is reported as Fat16. A vfat volume with another version text, or none, falls
        // through to no result.
        if (version == "FAT16" || version == "FAT12") {
            return FileSystem::Fat16;
        }
    }
    return std::nullopt;
}

// Shifts round down to whole units, and MB is the largest: 1536 bytes give "1 KB" and 1 TiB gives
// "1048576 MB".
std::string SizeText(std::uint64_t t) {
    if ((t >> 20) != 0) {
        return std::to_string(t >> 20) + " MB";
    }
    if ((t >> 10) != 0) {
        return std::to_string(t >> 10) + " KB";
    }
    return std::to_string(t) + " B";
}

std::string DisplayText(const VolumeEntry& e) {
    return e.m_root + "  (" + FileSystemText(e.m_fileSystem) + ", " + e.m_kindText + ", " +
           SizeText(e.m_totalBytes) + ")";
}

std::optional<FileSystem> ProbeFileSystem(const std::string& volumeName) {
    RawVolume volume;
    if (!volume.OpenName(volumeName)) {
        return std::nullopt;
    }
    return ProbeFileSystem(volume);
}

namespace {

// Whether the device fails reads where the general probe looks (the first and the last 128 KiB):
// it then finds nothing, as if the volume were of no known kind.
bool ProbeAreaFails(const RawVolume& volume) {
    constexpr std::size_t kProbeArea = 128 * 1024;
    std::vector<std::byte> area(kProbeArea);
    const std::uint64_t size = volume.Size();
    // A 1 MiB volume is read at 0 and at 917504. One shorter than the area is read from 0 both
    // times, and bytes past its end are not counted as unreadable, so small size alone is no
    // failure.
    for (const std::uint64_t at : {std::uint64_t{0}, size > kProbeArea ? size - kProbeArea : 0}) {
        if (volume.ReadAt(at, area.data(), area.size()).unreadable > 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<FileSystem> ProbeFileSystem(const RawVolume& volume) {
    const auto probed = ProbeVolume(volume);
    return probed ? std::optional<FileSystem>(probed->fileSystem) : std::nullopt;
}

std::optional<ProbedVolume> ProbeVolume(const RawVolume& volume) {
    // The volume's own descriptor: it may be one the disk service handed over.
    bool recognised = false;
    bool failed = false;
    ProbedVolume probed;
    const auto name = ProbeRange(volume.Descriptor(), volume.StartInFile(), volume.Size(),
                                 recognised, failed, &probed.label);
    if (name) {
        probed.fileSystem = *name;
        return probed;
    }
    // The extra reads of ProbeAreaFails are made only when libblkid reported no error itself,
    // because it may take a failing area for an unknown volume.
    if (!recognised && (failed || ProbeAreaFails(volume))) {
        // A volume whose boot sector is fine is what it says, whatever else of it the probe
        // could not read.
        if (const auto own = ProbeBootSectors(volume)) {
            // This path knows only the file system, so the label stays empty.
            return ProbedVolume{*own, {}};
        }
    }
    // A volume whose first sector was overwritten still says what it is in its backup boot
    // sector: NTFS at its end, FAT32 at sector 6, exFAT at sector 12.
    if (!recognised) {
        if (const auto backup = FindBackupBootSector(volume)) {
            return ProbedVolume{backup->facts.fileSystem, backup->facts.label};
        }
    }
    // Reached also by a volume libblkid recognised as a type this program does not read.
    return std::nullopt;
}

std::vector<VolumeEntry> EnumerateBlockDevices(std::size_t* unreadable) {
    std::vector<VolumeEntry> entries;
    if (unreadable != nullptr) {
        *unreadable = 0;
    }
    // An answer from the service is final, even an empty list. No device is opened on this path,
    // so the count of unreadable devices stays 0.
    if (auto blocks = ConnectDiskService()->Blocks()) {
        return EntriesOfService(std::move(*blocks));
    }
    const fs::path classBlock = "/sys/class/block";
    std::error_code ec;
    std::vector<std::string> names;
    // With ec given, a directory that cannot be opened yields no names rather than an exception.
    for (const auto& dirent : fs::directory_iterator(classBlock, ec)) {
        names.push_back(dirent.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const fs::path sys = classBlock / name;
        const bool isPartition = Exists(sys / "partition");
        if (!isPartition) {
            // A whole disk is offered only when it carries no partition table.
            bool hasPartitions = false;
            for (const auto& child : fs::directory_iterator(sys, ec)) {
                // Partitions appear as subdirectories of their disk, each with a "partition" file,
                // as in sda/sda1/partition.
                hasPartitions |= Exists(child.path() / "partition");
            }
            if (hasPartitions) {
                continue;
            }
        }
        const std::string device = "/dev/" + name;
        RawVolume volume;
        if (!volume.OpenName(device)) {
            // Only refusals by permission are counted; a device that fails to open for another
            // reason is skipped silently.
            if (unreadable != nullptr && PermissionDenied(device)) {
                ++*unreadable;
            }
            continue;
        }
        // A device node can exist with nothing behind it, such as a loop device without a file or
        // a card reader without a card.
        if (volume.Size() == 0) {
            continue;
        }
        const auto fsName = ProbeFileSystem(device);
        if (!fsName) {
            continue;
        }
        struct stat st {};
        if (stat(device.c_str(), &st) != 0) {
            continue;
        }
        // The entry in /sys/class/block is a symbolic link, and the kernel follows it before
        // applying "..", so sda1/.. is the directory of sda, which holds the "removable" file.
        // Shortening the path as text would give /sys/class/block instead.
        const fs::path disk = isPartition ? sys / ".." : sys;
        VolumeEntry e;
        e.m_kindText =
            IsRemovable(sys, disk) ? volume_text::kRemovableDisk : volume_text::kLocalDisk;
        e.m_root = device + "/";
        e.m_fileSystem = *fsName;
        // st_rdev is the number of the device the node stands for; st_dev would name the file
        // system that holds the node.
        e.m_freeBytes = FreeBytesOfDevice(st.st_rdev);
        e.m_totalBytes = volume.Size();
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<VolumeEntry> EnumerateImage(const std::string& typedPath, std::string* error) {
    const std::string imagePath = TrimVolumeName(typedPath);
    std::vector<VolumeEntry> entries;
    RawVolume whole;
    if (!whole.OpenName(imagePath)) {
        // The error is set only when the image itself cannot be opened. A partition that fails to
        // open or has no known file system is just left out.
        if (error != nullptr) {
            *error = whole.LastError();
        }
        return entries;
    }
    const auto parts = ReadPartitions(whole);
    std::vector<std::string> names;
    if (parts) {
        for (const Partition& p : *parts) {
            // The number comes from the partition table entry and not from the loop's position, so
            // the name leads back to the same partition when OpenName takes it apart.
            names.push_back(imagePath + "@" + std::to_string(p.number));
        }
    } else {
        names.push_back(imagePath);
    }
    for (const std::string& name : names) {
        RawVolume volume;
        const auto fsName = ProbeFileSystem(name);
        if (!fsName || !volume.OpenName(name)) {
            continue;
        }
        entries.push_back({volume_text::kDiskImage, name + "/", *fsName, 0, volume.Size()});
    }
    return entries;
}

std::vector<std::string> WholeDisks() {
    std::vector<std::string> disks;
    std::error_code ec;
    for (const auto& dirent : fs::directory_iterator("/sys/block", ec)) {
        const std::string name = dirent.path().filename().string();
        // rfind with position 0 tests for a prefix. RAM disks, compressed RAM disks, optical
        // drives and floppy drives are left out.
        if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0 || name.rfind("sr", 0) == 0 ||
            name.rfind("fd", 0) == 0) {
            continue;
        }
        // sysfs gives the size in 512-byte sectors; "0" means no medium or nothing attached, and
        // an empty line means the size could not be read.
        const std::string sectors = ReadLine(dirent.path() / "size");
        if (sectors.empty() || sectors == "0") {
            continue;
        }
        disks.push_back("/dev/" + name);
    }
    std::sort(disks.begin(), disks.end());
    return disks;
}

std::vector<VolumeEntry> RefreshVolumes(const std::vector<std::string>& imagePaths) {
    std::vector<VolumeEntry> entries = EnumerateBlockDevices();
    for (const std::string& image : imagePaths) {
        auto more = EnumerateImage(image);
        // Images follow the block devices in the order given. One that cannot be opened adds
        // nothing, and its error is not passed on.
        entries.insert(entries.end(), more.begin(), more.end());
    }
    return entries;
}

}  // namespace vellora
