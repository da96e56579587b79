#include "core/fat/fat_folder_cluster.h"

#include <algorithm>
#include <string_view>

#include "core/fat/fat_layout.h"

namespace vellora {
namespace {

// Byte 13 of a long-name piece holds the short name's checksum, byte 12 its type (0), bytes 26
// and 27 a cluster field that is always 0.
constexpr std::size_t kLongNameType = 12;
constexpr std::size_t kLongNameChecksum = 13;
constexpr std::size_t kLongNameCluster = 26;
// A piece's sequence number: 1 ... 20 (255 characters at 13 a piece), 0x40 on the last piece.
constexpr std::uint8_t kLastPiece = 0x40;
constexpr std::uint8_t kMaxPieces = 20;
// A short name's first byte 0x05 stands for a name beginning with 0xE5.
constexpr std::uint8_t kEscapedE5 = 0x05;

bool ValidShortNameByte(std::uint8_t b) {
    static constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";
    if (b < 0x20 || (b >= 'a' && b <= 'z')) {
        return false;
    }
    return b >= 0x80 || kForbidden.find(static_cast<char>(b)) == std::string_view::npos;
}

bool ValidDateTime(std::uint16_t date, std::uint16_t time) {
    // Bits 15-11 hours, 10-5 minutes, 4-0 two-second steps; a date of 0 is a time never set.
    if ((time >> 11) > 23 || ((time >> 5) & 0x3F) > 59 || (time & 0x1F) > 29) {
        return false;
    }
    if (date == 0) {
        return true;
    }
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    return month >= 1 && month <= 12 && day >= 1;
}

bool IsDotEntry(ByteSpan entry, std::string_view name) {
    return HasAscii(entry, 0, name) &&
           std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(name.size()), entry.begin() + 11,
                       [](std::byte b) { return b == std::byte{' '}; }) &&
           (Le8Or0(entry, fat_entry::kAttributes) & fat_entry::kDirectory) != 0;
}

}  // namespace

std::uint8_t ShortNameChecksum(ByteSpan entry) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 11; ++i) {
        // Rotate right by one, then add the next byte.
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + Le8Or0(entry, i));
    }
    return sum;
}

bool IsWellFormedFatEntry(ByteSpan entry) {
    using namespace fat_entry;
    if (!InBounds(entry, 0, kSize)) {
        return false;
    }
    const std::uint8_t first = FirstNameByte(entry);
    const std::uint8_t attributes = Le8Or0(entry, kAttributes);
    if ((attributes & kAttributeMask) == kLongNameBits) {
        const std::uint8_t sequence = first & static_cast<std::uint8_t>(~kLastPiece);
        const bool sequenceOk = first == kDeletedMark || (sequence >= 1 && sequence <= kMaxPieces);
        return sequenceOk && Le8Or0(entry, kLongNameType) == 0 &&
               Le16Or0(entry, kLongNameCluster) == 0;
    }
    // The two top bits are unused; a volume label belongs in the root only.
    if ((attributes & 0xC0) != 0 || (attributes & kVolumeLabel) != 0) {
        return false;
    }
    if (first == ' ' ||
        !(first == kDeletedMark || first == kEscapedE5 || ValidShortNameByte(first))) {
        return false;
    }
    for (std::size_t i = 1; i < 11; ++i) {
        if (!ValidShortNameByte(Le8Or0(entry, i))) {
            return false;
        }
    }
    // A folder's entry gives no size.
    if ((attributes & kDirectory) != 0 && FileSizeOf(entry) != 0) {
        return false;
    }
    return ValidDateTime(Le16Or0(entry, kWriteDate), Le16Or0(entry, kWriteTime)) &&
           ValidDateTime(Le16Or0(entry, kCreationDate), Le16Or0(entry, kCreationTime));
}

bool OpensWithDotEntries(ByteSpan bytes) {
    return bytes.size() >= 2 * fat_entry::kSize && IsDotEntry(bytes.first(fat_entry::kSize), ".") &&
           IsDotEntry(bytes.subspan(fat_entry::kSize, fat_entry::kSize), "..");
}

FatFolderCluster ClassifyFolderCluster(ByteSpan cluster, std::uint32_t self) {
    using namespace fat_entry;
    FatFolderCluster out;
    const std::size_t count = cluster.size() / kSize;
    if (count < 2) {
        return out;
    }
    const ByteSpan dot = cluster.first(kSize);
    const ByteSpan dotDot = cluster.subspan(kSize, kSize);
    const bool opens = IsDotEntry(dot, ".") && IsDotEntry(dotDot, "..");
    if (opens && FirstClusterOf(dot) != self) {
        return out;  // a copy of some other folder's first cluster, or a stale one
    }
    std::size_t entries = 0;
    std::size_t i = opens ? 2 : 0;
    // Live long-name pieces wait for their short entry, whose checksum they must carry.
    bool liveRun = false;
    std::uint8_t runChecksum = 0;
    for (; i < count; ++i) {
        const ByteSpan entry = cluster.subspan(i * kSize, kSize);
        if (FirstNameByte(entry) == kEndMark) {
            break;
        }
        // After "." and ".." the cluster is a folder's whatever it holds; any other cluster
        // must hold well-formed entries only.
        if (!IsWellFormedFatEntry(entry)) {
            if (opens) {
                liveRun = false;
                continue;
            }
            return out;
        }
        if (ClassifyFatEntry(entry) == FatEntryClass::LongName) {
            if (!IsDeletedEntry(entry)) {
                const std::uint8_t sum = Le8Or0(entry, kLongNameChecksum);
                if (liveRun && sum != runChecksum) {
                    return out;
                }
                liveRun = true;
                runChecksum = sum;
            } else {
                liveRun = false;
            }
            continue;
        }
        if (liveRun && !IsDeletedEntry(entry) && ShortNameChecksum(entry) != runChecksum &&
            !opens) {
            return out;
        }
        liveRun = false;
        ++entries;
    }
    out.full = i == count;
    // Past the end mark a folder holds zeros only: the slots were never used.
    const ByteSpan rest = cluster.subspan(std::min(i * kSize, cluster.size()));
    if (!opens &&
        !std::all_of(rest.begin(), rest.end(), [](std::byte b) { return b == std::byte{0}; })) {
        return out;
    }
    if (opens) {
        out.kind = FatFolderClusterKind::First;
        out.parent = FirstClusterOf(dotDot);
    } else if (entries > 0) {
        out.kind = FatFolderClusterKind::Later;
    }
    return out;
}

}  // namespace vellora
