#pragma once
// On-disk layout of exFAT: the boot-sector fields the engine reads, the boot region checksum,
// and the 32-byte directory entries that make up a file's entry set (file, stream extension,
// file name). Everything here decodes bytes; nothing reads a device.

#include <cstdint>
#include <optional>
#include <string>

#include "core/catalogue/modified_time.h"
#include "core/common/bytes.h"
#include "core/common/text.h"

namespace vellora {

namespace exfat_boot {
inline constexpr std::size_t kName = 3;                // "EXFAT   "
inline constexpr std::size_t kVolumeLength = 72;       // 64 bits, sectors
inline constexpr std::size_t kFatOffset = 80;          // 32 bits, sectors
inline constexpr std::size_t kFatLength = 84;          // 32 bits, sectors
inline constexpr std::size_t kClusterHeapOffset = 88;  // 32 bits, sectors
inline constexpr std::size_t kClusterCount = 92;       // 32 bits
inline constexpr std::size_t kRootCluster = 96;        // 32 bits
inline constexpr std::size_t kVolumeFlags = 106;       // 16 bits, left out of the checksum
inline constexpr std::size_t kBytesPerSectorShift = 108;
inline constexpr std::size_t kSectorsPerClusterShift = 109;
inline constexpr std::size_t kFatCount = 110;
inline constexpr std::size_t kPercentInUse = 112;  // left out of the checksum
inline constexpr std::size_t kSize = 512;
// The boot region: the boot sector, 8 extended boot sectors, the OEM parameters and a reserved
// sector are summed; the 12th sector repeats the 32-bit sum.
inline constexpr std::uint32_t kChecksummedSectors = 11;
}  // namespace exfat_boot

struct ExfatBootFields {
    bool named = false;  // "EXFAT   " at byte 3
    std::uint64_t volumeLength = 0;
    std::uint32_t fatOffset = 0;
    std::uint32_t fatLength = 0;
    std::uint32_t clusterHeapOffset = 0;
    std::uint32_t clusterCount = 0;
    std::uint32_t rootCluster = 0;
    std::uint32_t bytesPerSectorShift = 0;
    std::uint32_t sectorsPerClusterShift = 0;
    std::uint32_t fatCount = 0;
};

ExfatBootFields ParseExfatBootSector(ByteSpan sector);

// The boot region checksum of the first 11 sectors (`sectorSize` bytes each), without the
// volume flags and the percentage in use, which change while the volume is mounted.
std::uint32_t BootRegionChecksum(ByteSpan firstSectors, std::uint32_t sectorSize);

// True when every 32-bit value of the checksum sector equals `checksum`.
bool ChecksumSectorHolds(ByteSpan checksumSector, std::uint32_t checksum);

namespace exfat_entry {
inline constexpr std::size_t kSize = 32;
// Entry types. The top bit marks an entry in use; deleting clears it.
inline constexpr std::uint8_t kEndOfDirectory = 0x00;
inline constexpr std::uint8_t kInUse = 0x80;
inline constexpr std::uint8_t kBitmap = 0x81;
inline constexpr std::uint8_t kFile = 0x85;
inline constexpr std::uint8_t kStream = 0xC0;
inline constexpr std::uint8_t kName = 0xC1;
inline constexpr std::uint8_t kDeletedFile = 0x05;
inline constexpr std::uint8_t kDeletedStream = 0x40;
inline constexpr std::uint8_t kDeletedName = 0x41;
// Secondary entries (stream, name, vendor) have bit 6 set.
inline constexpr std::uint8_t kSecondary = 0x40;

// File entry.
inline constexpr std::size_t kSecondaryCount = 1;
inline constexpr std::size_t kSetChecksum = 2;  // 16 bits
inline constexpr std::size_t kAttributes = 4;   // 16 bits
inline constexpr std::size_t kModified = 12;    // 32-bit timestamp
inline constexpr std::size_t kModified10ms = 21;
inline constexpr std::size_t kModifiedUtcOffset = 23;
inline constexpr std::uint16_t kDirectory = 0x10;
// A set holds its file entry and 2 to 18 secondary entries.
inline constexpr std::uint32_t kMinSecondaries = 2;
inline constexpr std::uint32_t kMaxSecondaries = 18;

// Stream extension entry.
inline constexpr std::size_t kFlags = 1;
inline constexpr std::size_t kNameLength = 3;
inline constexpr std::size_t kValidDataLength = 8;  // 64 bits
inline constexpr std::size_t kFirstCluster = 20;    // 32 bits
inline constexpr std::size_t kDataLength = 24;      // 64 bits
inline constexpr std::uint8_t kNoFatChain = 0x02;

// Name entry: 15 UTF-16 units from byte 2.
inline constexpr std::size_t kNameChars = 2;
inline constexpr std::size_t kCharsPerNameEntry = 15;
inline constexpr std::size_t kMaxNameChars = 255;

// Allocation bitmap entry.
inline constexpr std::size_t kBitmapFlags = 1;  // bit 0: which FAT's bitmap
}  // namespace exfat_entry

// A file's entry set, decoded: at `entries` the file entry and its secondaries.
struct ExfatEntrySet {
    std::uint32_t entryCount = 0;  // 1 + secondary count
    bool deleted = false;
    bool directory = false;
    bool checksumOk = false;
    std::uint8_t streamFlags = 0;
    std::uint32_t firstCluster = 0;
    std::uint64_t validDataLength = 0;
    std::uint64_t dataLength = 0;
    std::string name;  // UTF-8
    std::uint32_t modified = 0;
    std::uint8_t modified10ms = 0;
    std::uint8_t modifiedUtcOffset = 0;
};

// Decodes the entry set whose file entry opens `entries` (which runs to the directory's end).
// A live set (0x85) needs its stream and name entries in use; a deleted one (0x05) needs them
// deleted (0x40, 0x41), and may hold further deleted secondary entries after its name. Nothing
// when the set is not well formed: too few or too many secondaries, past the directory's end, a
// name longer than its entries, or an entry of the wrong kind.
std::optional<ExfatEntrySet> ParseEntrySet(ByteSpan entries);

// The set checksum over `count` entries, with every entry's in-use bit set as it was while the
// file existed (deleting clears them, which is not a change of the set's content).
std::uint16_t EntrySetChecksum(ByteSpan entries, std::uint32_t count);

// An exFAT timestamp with its 10-ms field. With a valid UTC offset it is that instant, listed
// in `localOffsetSeconds` (the offset in force when the scan began, as NTFS times are listed);
// without one it is a local time, as stored. No time when the fields form no valid date and
// time.
ModifiedTime ExfatModifiedTime(std::uint32_t timestamp, std::uint8_t tenMs, std::uint8_t utcOffset,
                               std::int64_t localOffsetSeconds);

}  // namespace vellora
