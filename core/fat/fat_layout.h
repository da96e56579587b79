#pragma once
// On-disk layout of FAT16 and FAT32: the boot-sector fields the engine reads and the 32-byte
// directory entries (short and long-name). Everything here decodes bytes; nothing reads a device.

#include <cstdint>
#include <optional>
#include <string>

#include "core/catalogue/modified_time.h"
#include "core/common/bytes.h"
#include "core/common/text.h"

namespace vellora {

// Boot-sector fields, as stored. Nothing else of the reserved area is read.
namespace fat_boot {
inline constexpr std::size_t kBytesPerSector = 11;     // 16 bits
inline constexpr std::size_t kSectorsPerCluster = 13;  // 8 bits
inline constexpr std::size_t kReservedSectors = 14;    // 16 bits
inline constexpr std::size_t kFatCount = 16;           // 8 bits
inline constexpr std::size_t kRootEntryCount = 17;     // 16 bits
inline constexpr std::size_t kTotalSectors16 = 19;     // 16 bits, used when not 0
inline constexpr std::size_t kFatSectors16 = 22;       // 16 bits, used when not 0
inline constexpr std::size_t kTotalSectors32 = 32;     // 32 bits
inline constexpr std::size_t kFatSectors32 = 36;       // 32 bits
inline constexpr std::size_t kRootCluster = 44;        // 32 bits, FAT32 only
inline constexpr std::size_t kSize = 512;
}  // namespace fat_boot

struct FatBootFields {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint32_t rootEntryCount = 0;
    std::uint32_t totalSectors = 0;  // the 16-bit field when not 0, else the 32-bit one
    std::uint32_t fatSectors = 0;    // likewise
    std::uint32_t rootCluster = 0;
};

FatBootFields ParseFatBootSector(ByteSpan sector);

// A directory entry: 32 bytes.
namespace fat_entry {
inline constexpr std::size_t kSize = 32;
inline constexpr std::size_t kName = 0;       // 8 bytes, blank-padded
inline constexpr std::size_t kExtension = 8;  // 3 bytes, blank-padded
inline constexpr std::size_t kAttributes = 11;
// Set by Windows NT and later, Linux and mtools for an 8.3 name written all in lower case,
// which the short entry itself stores in upper case: 0x08 for the name, 0x10 for the extension.
inline constexpr std::size_t kCaseFlags = 12;
inline constexpr std::uint8_t kLowerCaseName = 0x08;
inline constexpr std::uint8_t kLowerCaseExtension = 0x10;
inline constexpr std::size_t kCreationTenths = 13;
inline constexpr std::size_t kCreationTime = 14;
inline constexpr std::size_t kCreationDate = 16;
inline constexpr std::size_t kAccessDate = 18;
inline constexpr std::size_t kClusterHigh = 20;
inline constexpr std::size_t kWriteTime = 22;
inline constexpr std::size_t kWriteDate = 24;
inline constexpr std::size_t kClusterLow = 26;
inline constexpr std::size_t kFileSize = 28;

// First name byte: 0 ends the directory, 0xE5 marks a deleted entry, and 0x05 stands for a
// first character whose code is 0xE5.
inline constexpr std::uint8_t kEndMark = 0x00;
inline constexpr std::uint8_t kDeletedMark = 0xE5;
inline constexpr std::uint8_t kE5Escape = 0x05;

inline constexpr std::uint8_t kVolumeLabel = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
// Read-only, hidden, system and volume label together mark a long-name entry.
inline constexpr std::uint8_t kLongNameBits = 0x0F;
inline constexpr std::uint8_t kAttributeMask = 0x3F;

// The FAT date of 1 January 2000: ((2000 - 1980) << 9) | (1 << 5) | 1.
inline constexpr std::uint16_t kFatDate20000101 = 0x2821;

// A long name's longest length in characters.
inline constexpr std::size_t kLongNameMaxChars = 255;
// Characters one long-name entry holds.
inline constexpr std::size_t kLongNamePieceChars = 13;
}  // namespace fat_entry

enum class FatEntryClass { LongName, File, Directory, Other };

FatEntryClass ClassifyFatEntry(ByteSpan entry);

inline std::uint8_t FirstNameByte(ByteSpan entry) {
    return Le8Or0(entry, fat_entry::kName);
}
inline bool IsDeletedEntry(ByteSpan entry) {
    return FirstNameByte(entry) == fat_entry::kDeletedMark;
}

// High word x 65536 + low word.
std::uint32_t FirstClusterOf(ByteSpan entry);
inline std::uint16_t LowClusterWordOf(ByteSpan entry) {
    return Le16Or0(entry, fat_entry::kClusterLow);
}
inline std::uint32_t FileSizeOf(ByteSpan entry) {
    return Le32Or0(entry, fat_entry::kFileSize);
}

// The name and extension fields without their trailing blanks, decoded in the DOS code page
// they were written in and put in lower case where the case flags ask for it. The deletion mark
// stays in place of the first character and looks as it does on Windows, so a deleted entry's
// name begins with "å" whatever the code page.
struct FatShortNameParts {
    std::string name;
    std::string extension;
};
FatShortNameParts ShortNamePartsOf(ByteSpan entry, OemCodePage codePage);
// name + "." + extension, or the name alone when the extension is blank.
std::string ShortNameOf(ByteSpan entry, OemCodePage codePage);

// The up to 13 characters of a long-name entry (bytes 1-10, 14-25, 28-31), up to the first NUL
// unit, as UTF-8.
std::string LongNamePiece(ByteSpan entry);

// A deleted directory entry whose three times are 0 and whose three dates are 1 January 2000.
bool HasPlaceholderTimestamps(ByteSpan entry);

// A FAT date and time as stored, in the local time of whoever wrote it; no time when the fields
// form no valid date and time.
ModifiedTime FatModifiedTime(std::uint16_t date, std::uint16_t time);

// True for the "." and ".." pair that opens every subdirectory's first cluster: entry 0 is "."
// holding the directory's own first cluster, entry 1 is ".." holding the parent's or 0.
bool HasDotEntries(ByteSpan firstCluster, std::uint32_t self, std::uint32_t parent);

}  // namespace vellora
