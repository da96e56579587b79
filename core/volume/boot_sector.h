#pragma once
// Recognition of the boot sectors the engines understand.

#include <cstdint>
#include <optional>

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

// What the volume's own boot sector says it holds, for a volume the general probe could not
// tell (it reads more than the boot sector, and a failing disk may not give it that): the first
// sector, or where it cannot be read, the copies FAT32 keeps in sector 6, exFAT in its backup
// boot region (sector 12) and NTFS in its last sector.
std::optional<FileSystem> ProbeBootSectors(const RawVolume& volume);

// The MBR partition type that stands for a volume of this kind: FAT32 with LBA 0x0C, FAT16 with
// LBA 0x0E, FAT12 0x01, NTFS 0x07, anything else 0.
std::uint8_t PartitionTypeOf(BootSectorKind kind);

}  // namespace vellora
