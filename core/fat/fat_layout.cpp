/*
 * Turns the bytes of a FAT boot sector and of 32-byte directory entries into plain values: sizes
 * and counts, an entry's class, its first cluster, names and times. The functions share no state,
 * so they may be called in any order; each works only on the arguments it is given. The short name
 * is built from trimmed, decoded fields, while a long name comes back one entry's piece at a time
 * for the caller to join. The directory walk classifies an entry first, then asks for the rest,
 * and uses the dot-entry check to confirm that a cluster really begins the expected folder.
 */
#include "core/fat/fat_layout.h"

#include <array>

#include "core/common/text.h"

namespace vellora {

// Values are passed on unchecked, so a caller must rule out a zero sector or cluster size before
// dividing by it.
FatBootFields ParseFatBootSector(ByteSpan s) {
    FatBootFields f;
    f.bytesPerSector = Le16Or0(s, fat_boot::kBytesPerSector);
    f.sectorsPerCluster = Le8Or0(s, fat_boot::kSectorsPerCluster);
    f.reservedSectors = Le16Or0(s, fat_boot::kReservedSectors);
    f.fatCount = Le8Or0(s, fat_boot::kFatCount);
    f.rootEntryCount = Le16Or0(s, fat_boot::kRootEntryCount);
    const std::uint32_t total16 = Le16Or0(s, fat_boot::kTotalSectors16);
    f.totalSectors = total16 != 0 ? total16 : Le32Or0(s, fat_boot::kTotalSectors32);
    const std::uint32_t fat16 = Le16Or0(s, fat_boot::kFatSectors16);
    f.fatSectors = fat16 != 0 ? fat16 : Le32Or0(s, fat_boot::kFatSectors32);
    f.rootCluster = Le32Or0(s, fat_boot::kRootCluster);
    return f;
}

FatEntryClass ClassifyFatEntry(ByteSpan entry) {
    const std::uint8_t a = Le8Or0(entry, fat_entry::kAttributes);
    // This test has to come first: long-name entries carry the volume-label bit and would
    // otherwise end up as Other. The mask ignores the top two bits, so 0xCF still counts as 0x0F.
    if ((a & fat_entry::kAttributeMask) == fat_entry::kLongNameBits) {
        return FatEntryClass::LongName;
    }
    switch (a & (fat_entry::kVolumeLabel | fat_entry::kDirectory)) {
        case 0:
            return FatEntryClass::File;
        case fat_entry::kDirectory:
            return FatEntryClass::Directory;
        // The volume-label bit is set, with or without the directory bit.
        default:
            return FatEntryClass::Other;
    }
}

std::uint32_t FirstClusterOf(ByteSpan entry) {
    // Widened before the shift, since a high word of 0x8000 or more would overflow a signed int.
    // High 0x0002 and low 0x0010 give 0x20010.
    return (static_cast<std::uint32_t>(Le16Or0(entry, fat_entry::kClusterHigh)) << 16) |
           Le16Or0(entry, fat_entry::kClusterLow);
}

namespace {

// A blank-padded field without its trailing blanks.
ByteSpan Trimmed(ByteSpan entry, std::size_t offset, std::size_t width) {
    if (!InBounds(entry, offset, width)) {
        return {};
    }
    ByteSpan field = entry.subspan(offset, width);
    // Only trailing blanks go; "A B     " becomes "A B".
    while (!field.empty() && field.back() == std::byte{' '}) {
        field = field.first(field.size() - 1);
    }
    return field;
}

}  // namespace

FatShortNameParts ShortNamePartsOf(ByteSpan entry, OemCodePage codePage) {
    using namespace fat_entry;
    const ByteSpan name = Trimmed(entry, kName, 8);
    FatShortNameParts parts;
    // An empty name takes the end mark's value and so reaches the last branch, keeping subspan(1)
    // away from an empty span.
    const auto first = name.empty() ? kEndMark : std::to_integer<std::uint8_t>(name[0]);
    if (first == kDeletedMark) {
        AppendUtf8(parts.name, U'\u00E5');
        parts.name += OemToUtf8(name.subspan(1), codePage);
    } else if (first == kE5Escape) {
        const std::byte e5{kDeletedMark};
        parts.name = OemToUtf8(ByteSpan(&e5, 1), codePage) + OemToUtf8(name.subspan(1), codePage);
    } else {
        parts.name = OemToUtf8(name, codePage);
    }
    parts.extension = OemToUtf8(Trimmed(entry, kExtension, 3), codePage);
    // The two flags act independently: README.TXT with 0x08 alone becomes readme.TXT, with 0x18
    // readme.txt.
    const std::uint8_t flags = Le8Or0(entry, kCaseFlags);
    if ((flags & kLowerCaseName) != 0) {
        parts.name = AsciiLower(parts.name);
    }
    if ((flags & kLowerCaseExtension) != 0) {
        parts.extension = AsciiLower(parts.extension);
    }
    return parts;
}

std::string ShortNameOf(ByteSpan entry, OemCodePage codePage) {
    FatShortNameParts parts = ShortNamePartsOf(entry, codePage);
    if (parts.extension.empty()) {
        // A member of a local is not moved implicitly on return, hence the explicit move.
        return std::move(parts.name);
    }
    return parts.name + "." + parts.extension;
}

std::string LongNamePiece(ByteSpan entry) {
    // The 13 UTF-16 units of a long-name entry lie in three runs: 5 at byte 1, 6 at byte 14 and
    // 2 at byte 28. Gather them into one run so a pair of surrogates split between runs stays
    // whole.
    static constexpr std::array<std::size_t, 13> kUnitOffsets = {1,  3,  5,  7,  9,  14, 16,
                                                                 18, 20, 22, 24, 28, 30};
    std::array<std::byte, 26> units{};
    std::size_t count = 0;
    for (std::size_t offset : kUnitOffsets) {
        const auto unit = Le16(entry, offset);
        // A piece that fills all 13 units has no NUL and ends with the loop. "readme.txt" stops at
        // the eleventh unit with count 10.
        if (!unit || *unit == 0) {
            break;
        }
        units[2 * count] = static_cast<std::byte>(*unit & 0xFF);
        units[2 * count + 1] = static_cast<std::byte>(*unit >> 8);
        ++count;
    }
    return Utf16LeToUtf8(units, 0, count, fat_entry::kLongNamePieceChars);
}

bool HasPlaceholderTimestamps(ByteSpan entry) {
    using namespace fat_entry;
    // The deletion mark is not tested here; the caller passes entries it already knows are
    // deleted.
    return Le8Or0(entry, kCreationTenths) == 0 && Le16Or0(entry, kCreationTime) == 0 &&
           Le16Or0(entry, kWriteTime) == 0 && Le16(entry, kCreationDate) == kFatDate20000101 &&
           Le16(entry, kAccessDate) == kFatDate20000101 &&
           Le16(entry, kWriteDate) == kFatDate20000101;
}

ModifiedTime FatModifiedTime(std::uint16_t date, std::uint16_t time) {
    // Date: bits 15-9 years since 1980, 8-5 month, 4-0 day. Time: bits 15-11 hours, 10-5
    // minutes, 4-0 seconds in two-second steps.
    const int year = 1980 + (date >> 9);
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    const int hour = time >> 11;
    const int minute = (time >> 5) & 0x3F;
    const int second = (time & 0x1F) * 2;
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must precede the kDays lookup, because four bits can hold month 0 or 13 to 15. An all-zero
    // date fails here too, as do stored seconds of 30 or 31, which double to 60 and 62.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
        return {};
    }
    // Seven bits of year reach 2107, so the century rule matters: 29 February 2100 is refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int daysInMonth = kDays[month - 1] + ((month == 2 && leap) ? 1 : 0);
    if (day > daysInMonth) {
        return {};
    }
    ModifiedTime t;
    t.kind = TimeKind::Local;
    t.fields = {static_cast<std::uint16_t>(year),  static_cast<std::uint8_t>(month),
                static_cast<std::uint8_t>(day),    static_cast<std::uint8_t>(hour),
                static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second)};
    return t;
}

bool HasDotEntries(ByteSpan firstCluster, std::uint32_t self, std::uint32_t parent) {
    if (!InBounds(firstCluster, 0, 2 * fat_entry::kSize)) {
        return false;
    }
    const ByteSpan dot = firstCluster.first(fat_entry::kSize);
    const ByteSpan dotDot = firstCluster.subspan(fat_entry::kSize, fat_entry::kSize);
    if (!HasAscii(dot, 0, ".") || !HasAscii(dotDot, 0, "..")) {
        return false;
    }
    const std::uint32_t parentOfEntry = FirstClusterOf(dotDot);
    // Comparing "." with self is what settles a guessed cluster number: a folder at 0x20010 is
    // refused when tried as 0x10.
    return FirstClusterOf(dot) == self && (parentOfEntry == parent || parentOfEntry == 0);
}

}  // namespace vellora
