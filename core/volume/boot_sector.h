#pragma once
// Recognition of the boot sectors the engines understand.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/common/bytes.h"
#include "core/common/file_system.h"
#include "core/volume/raw_volume.h"

namespace vellora {

enum class BootSectorKind { Unknown, Ntfs, Fat12, Fat16, Fat32 };

// FAT is classified by its count of data clusters, as the FAT standard does: fewer than 4085
// is FAT12, fewer than 65525 FAT16, else FAT32. Sizes of zero or a data area past the end give
// Unknown.
BootSectorKind ClassifyBootSector(ByteSpan sector);

// The size in bytes of the volume a recognised NTFS or FAT boot sector describes (its sector
// count times its sector size), or nothing for any other sector. An image cut short holds less.
std::optional<std::uint64_t> ClaimedVolumeBytes(ByteSpan sector);

// Where the copy of an NTFS boot sector lies that NTFS keeps in the volume's last sector, for a
// volume whose first sector was overwritten: the last 512 bytes, or the first 512 of the last
// 4 KiB (a device of 4 KiB sectors). Taken only when it says the file system ends before it.
std::optional<std::uint64_t> FindNtfsBackupBootSector(const RawVolume& volume);

// What a boot sector of a volume the engines read says of its volume, once its fields pass the
// checks a scan makes of them: NTFS ("NTFS    ", sectors of 512 to 4096 bytes, clusters up to
// 2 MiB, the MFT inside the volume), FAT16 and FAT32 (sectors of 512 to 4096 bytes, a power of
// two of them per cluster, clusters up to 2 MiB, the data area inside the volume, told apart by
// their count of clusters; FAT12 is left out, no engine reads it) and exFAT ("EXFAT   ", its
// must-be-zero bytes zero, the FAT after the boot regions, the heap inside the volume). Every one
// ends in 55 AA.
struct BootSectorFacts {
    FileSystem fileSystem = FileSystem::Unknown;
    std::uint32_t bytesPerSector = 0;
    std::uint32_t clusterSize = 0;
    // The volume's bytes: for NTFS its file system and the backup boot sector after it.
    std::uint64_t volumeBytes = 0;
    std::uint64_t serial = 0;
    std::string label;  // FAT's boot-sector label, blanks cut; empty for "NO NAME" and others
    // Where a FAT32 volume keeps its backup boot sector, in sectors (6 as formatted); 0 for the
    // other file systems, whose backup lies where the format puts it.
    std::uint32_t backupSector = 0;
};
std::optional<BootSectorFacts> RecogniseBootSector(ByteSpan sector);

// Whether two boot sectors describe one volume: a boot sector and its backup agree on the file
// system, the sector and cluster sizes, the volume's size and its serial number.
bool SameVolume(const BootSectorFacts& a, const BootSectorFacts& b);

// Where the backup boot sectors of FAT32 and exFAT lie: FAT32 at sector 6, exFAT's backup boot
// region at sector 12 (in the volume's own sectors).
inline constexpr std::uint32_t kFat32BackupSector = 6;
inline constexpr std::uint32_t kExfatBackupSector = 12;

// A backup boot sector of the open volume that stands for its first sector: NTFS's at its end
// (FindNtfsBackupBootSector), FAT32's at sector 6, exFAT's at sector 12. Taken only when it is
// one that RecogniseBootSector accepts and it lies where the volume it describes keeps it.
struct BackupBootSector {
    std::uint64_t offset = 0;
    BootSectorFacts facts;
};
std::optional<BackupBootSector> FindBackupBootSector(const RawVolume& volume);

// The boot sector a scan goes by: the volume's first sector when RecogniseBootSector accepts it,
// else a backup of FindBackupBootSector; `sector` receives it. Nothing when neither is there
// (`sector` then holds the first sector, or zeros when it cannot be read).
std::optional<std::uint64_t> ReadBootSector(const RawVolume& volume,
                                            std::array<std::byte, 512>& sector);

// What the volume's own boot sector says it holds, for a volume the general probe could not
// tell (it reads more than the boot sector, and a failing disk may not give it that): the first
// sector, or where it cannot be read, the copies FAT32 keeps in sector 6, exFAT in its backup
// boot region (sector 12) and NTFS in its last sector.
std::optional<FileSystem> ProbeBootSectors(const RawVolume& volume);

// The MBR partition type that stands for a volume of this kind: FAT32 with LBA 0x0C, FAT16 with
// LBA 0x0E, FAT12 0x01, NTFS 0x07, anything else 0.
std::uint8_t PartitionTypeOf(BootSectorKind kind);

}  // namespace vellora
