#pragma once
// The search for volumes a partition table no longer names: a table wiped by a `dd` onto the
// wrong disk, replaced by an installer or left half-written. The volumes' boot sectors are still
// where the old table pointed, so the search reads the places a volume may start (every MiB,
// every cylinder of the 255 heads × 63 sectors geometry and the track after it, the sector after
// each volume found) and the places their backup boot sectors lie (NTFS's in a volume's last
// sector, FAT32's at sector 6, exFAT's backup boot region at sector 12). It reads those sectors
// only, never the volumes' contents, and writes nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/common/file_system.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// Positions in a "DISK@s<first sector>" name count 512-byte sectors, whatever the device's own.
inline constexpr std::uint64_t kNameSectorBytes = 512;

enum class FoundBy {
    Table,       // a partition of today's table
    WholeDisk,   // the disk itself holds the volume, without a table
    BootSector,  // lost: its boot sector at its start
    BackupOnly,  // lost: its first sector is gone, a backup boot sector tells where it began
};

struct FoundVolume {
    std::string name;  // "disk.img@s266240": the name that scans it
    std::uint64_t firstSector = 0;
    std::uint64_t sizeBytes = 0;  // what its boot sector claims, bounded by the disk
    FileSystem fileSystem = FileSystem::Unknown;
    std::string label;  // empty when it has none or none can be read
    FoundBy foundBy = FoundBy::BootSector;
    std::uint32_t partition = 0;          // Table: its number in today's table
    std::vector<std::uint32_t> overlaps;  // lost: today's partitions that overlap it
    bool operator==(const FoundVolume&) const = default;
};

// Told how far the search has come, after each batch of reads: the sector reached and the
// disk's sectors. Answers false to stop the search there.
using SearchProgress = std::function<bool(std::uint64_t sectorReached, std::uint64_t sectors)>;

struct PartitionSearch {
    std::vector<FoundVolume> volumes;  // by first sector, today's partitions among them
    // More volumes were found than a disk holds (a boot sector copied all over a crafted disk):
    // the search stopped at kMaxFoundVolumes.
    bool truncated = false;
    // Stopped by its progress callback: only the volumes found before then are listed.
    bool stopped = false;
    std::uint64_t bytesRead = 0;
    std::uint64_t reads = 0;
};

inline constexpr std::size_t kMaxFoundVolumes = 256;

// The check an engine makes of a volume before it scans it; a volume it refuses is not listed.
// Front ends pass the engines' own (see core/scan); without one, the boot-sector checks and the
// probe decide.
using VolumeAcceptor = std::function<bool(RawVolume& volume, FileSystem fileSystem)>;

// Searches the open whole disk or image `whole`; `diskName` is the name its volumes are named
// after ("disk.img", "/dev/sdb").
PartitionSearch SearchPartitions(const RawVolume& whole, const std::string& diskName,
                                 const VolumeAcceptor& accept = {},
                                 const SearchProgress& progress = {});

// The size of the volume that begins at `start` bytes of the whole disk: what its boot sector
// claims, or when its first sector is gone, what a backup boot sector pointing back at it
// claims (FAT32 at sector 6, exFAT at 12, NTFS at its last sector, looked for where volumes end:
// MiB and cylinder boundaries and the disk's end). Bounded by the disk; the rest of the disk
// when nothing says.
std::uint64_t VolumeBytesAt(const RawVolume& whole, std::uint64_t start);

// "disk.img@s2048".
std::string SectorVolumeName(const std::string& diskName, std::uint64_t firstSector);

}  // namespace vellora
