#pragma once
// What a user typed (a device, a disk image, "image@N", a disk root as the volume lists print
// it), turned into the one volume to scan, opened once: a disk image with a partition table
// stands for its one readable partition. Why not is told as a value, for each front end to word.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/common/file_system.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// A volume whose boot sector claims more bytes than its image, partition or device holds (an
// image copied in part, a partition smaller than its file system). It is still scanned; what
// lies past its end cannot be read.
struct VolumeShortfall {
    std::uint64_t claimed = 0;
    std::uint64_t held = 0;
    std::string container;  // "image", "partition" or "device"
    bool operator==(const VolumeShortfall&) const = default;
};

// The shortfall of an open volume; nothing when it holds what its NTFS or FAT boot sector
// claims, or when it has no such boot sector.
std::optional<VolumeShortfall> ShortfallOf(const RawVolume& volume);

// A volume of a partition table, by the name that scans it.
struct VolumeCandidate {
    std::string name;  // "disk.img@2"
    FileSystem fileSystem = FileSystem::Unknown;
    bool operator==(const VolumeCandidate&) const = default;
};

struct ResolvedVolume {
    std::string name;  // as it is scanned: "disk.img@2" for the one partition of a disk
    FileSystem fileSystem = FileSystem::Unknown;
    std::optional<VolumeShortfall> shortfall;
    std::unique_ptr<RawVolume> volume;  // open, read-only
};

struct VolumeRefusal {
    enum class Kind {
        OpenFailed,         // `reason` and `access` say why
        Empty,              // 0 bytes: a copy that never started, a reader without its card
        NotAVolume,         // no NTFS, FAT32, FAT16 or exFAT volume
        NoPartition,        // a partition table without one such volume
        SeveralPartitions,  // more than one: the user names one of `candidates`
    } kind = Kind::NotAVolume;
    std::string name;    // what was typed, without the final '/'
    std::string reason;  // OpenFailed: the system's reason
    AccessRefusal access = AccessRefusal::None;
    std::vector<VolumeCandidate> candidates;   // NoPartition, SeveralPartitions
    std::optional<VolumeShortfall> shortfall;  // NotAVolume: it may be why
};

std::variant<ResolvedVolume, VolumeRefusal> ResolveVolume(const std::string& typedName);

}  // namespace vellora
