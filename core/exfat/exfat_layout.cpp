/*
 * Turns raw exFAT bytes into plain values: boot sector fields, the boot region and entry set
 * checksums, a folder's entry set and a modification time. It works on bytes the caller has
 * already read and keeps no state between calls. Boot fields are copied out unjudged; the geometry
 * code decides whether they make a volume. An entry set with a wrong structure is refused, while a
 * wrong checksum is only noted in the result, so callers that need whole sets must look at that
 * flag.
 */
#include "core/exfat/exfat_layout.h"

#include <ctime>

#include "core/common/text.h"

namespace vellora {

ExfatBootFields ParseExfatBootSector(ByteSpan s) {
    ExfatBootFields f;
    f.named = HasAscii(s, exfat_boot::kName, "EXFAT   ");
    f.volumeLength = Le64Or0(s, exfat_boot::kVolumeLength);
    f.fatOffset = Le32Or0(s, exfat_boot::kFatOffset);
    f.fatLength = Le32Or0(s, exfat_boot::kFatLength);
    f.clusterHeapOffset = Le32Or0(s, exfat_boot::kClusterHeapOffset);
    f.clusterCount = Le32Or0(s, exfat_boot::kClusterCount);
    f.rootCluster = Le32Or0(s, exfat_boot::kRootCluster);
    f.bytesPerSectorShift = Le8Or0(s, exfat_boot::kBytesPerSectorShift);
    f.sectorsPerClusterShift = Le8Or0(s, exfat_boot::kSectorsPerClusterShift);
    f.fatCount = Le8Or0(s, exfat_boot::kFatCount);
    return f;
}

std::uint32_t BootRegionChecksum(ByteSpan bytes, std::uint32_t sectorSize) {
    const std::size_t n = std::min<std::size_t>(
        bytes.size(), std::size_t{sectorSize} * exfat_boot::kChecksummedSectors);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // These bytes change while a volume is in use without the checksum being rewritten, so the
        // stored sum leaves them out. The index counts from the region's start: only the first
        // sector has the gap.
        if (i == exfat_boot::kVolumeFlags || i == exfat_boot::kVolumeFlags + 1 ||
            i == exfat_boot::kPercentInUse) {
            continue;
        }
        // Rotate right by one, then add the byte.
        sum = ((sum & 1) != 0 ? 0x80000000u : 0) + (sum >> 1) +
              std::to_integer<std::uint32_t>(bytes[i]);
    }
    return sum;
}

bool ChecksumSectorHolds(ByteSpan sector, std::uint32_t checksum) {
    // Without this, a span too short for one value would skip the loop and pass.
    if (sector.size() < 4) {
        return false;
    }
    // The sector repeats the checksum from end to end, so one differing copy fails it.
    for (std::size_t at = 0; at + 4 <= sector.size(); at += 4) {
        if (Le32Or0(sector, at) != checksum) {
            return false;
        }
    }
    return true;
}

std::uint16_t EntrySetChecksum(ByteSpan entries, std::uint32_t count) {
    const std::size_t n =
        std::min<std::size_t>(entries.size(), std::size_t{count} * exfat_entry::kSize);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == exfat_entry::kSetChecksum || i == exfat_entry::kSetChecksum + 1) {
            continue;
        }
        std::uint8_t b = std::to_integer<std::uint8_t>(entries[i]);
        if (i % exfat_entry::kSize == 0) {
            // Deleting clears this bit in each entry's type but leaves the stored checksum alone.
            // Setting it again lets deleted sets match too: 0x05 is summed as 0x85.
            b |= exfat_entry::kInUse;
        }
        // Rotates right within 16 bits, and the cast drops the carry: sum 0x0003 and byte 0x85
        // give 0x8000 + 1 + 0x85 = 0x8086.
        sum = static_cast<std::uint16_t>(((sum & 1) != 0 ? 0x8000u : 0) + (sum >> 1) + b);
    }
    return sum;
}

std::optional<ExfatEntrySet> ParseEntrySet(ByteSpan entries) {
    using namespace exfat_entry;
    const std::uint8_t type = Le8Or0(entries, 0);
    if (type != kFile && type != kDeletedFile) {
        return std::nullopt;
    }
    const bool deleted = type == kDeletedFile;
    const std::uint32_t secondaries = Le8Or0(entries, kSecondaryCount);
    // Once this passes, every entry the set claims lies inside the span, which the reads below
    // rely on.
    if (secondaries < kMinSecondaries || secondaries > kMaxSecondaries ||
        entries.size() / kSize < 1 + std::size_t{secondaries}) {
        return std::nullopt;
    }
    const ByteSpan stream = entries.subspan(kSize, kSize);
    if (Le8Or0(stream, 0) != (deleted ? kDeletedStream : kStream)) {
        return std::nullopt;
    }
    const std::size_t nameLength = Le8Or0(stream, kNameLength);
    // Rounded up, at 15 characters an entry: 20 characters need 2. One secondary is the stream
    // entry, hence the `- 1` below.
    const std::size_t nameEntries = (nameLength + kCharsPerNameEntry - 1) / kCharsPerNameEntry;
    if (nameLength == 0 || nameEntries > secondaries - 1) {
        return std::nullopt;
    }
    ExfatEntrySet set;
    set.entryCount = 1 + secondaries;
    set.deleted = deleted;
    for (std::uint32_t i = 2; i <= secondaries; ++i) {
        const std::uint8_t t = Le8Or0(entries, std::size_t{i} * kSize);
        const bool isName = i < 2 + nameEntries;
        // Name entries must come straight after the stream entry. Later ones may be of other
        // kinds, but must be secondary and share the file entry's live or deleted state.
        if (isName ? t != (deleted ? kDeletedName : kName)
                   : ((t & kSecondary) == 0 || ((t & kInUse) != 0) == deleted)) {
            return std::nullopt;
        }
        if (isName) {
            // For 20 characters, entry 2 gives 15 and entry 3 the remaining 5; what follows is
            // padding.
            const std::size_t left = nameLength - (i - 2) * kCharsPerNameEntry;
            set.name += Utf16LeToUtf8(entries, std::size_t{i} * kSize + kNameChars,
                                      std::min(left, kCharsPerNameEntry));
        }
    }
    set.name = CutToCodePoints(set.name, kMaxNameChars);
    set.directory = (Le16Or0(entries, kAttributes) & kDirectory) != 0;
    set.checksumOk = EntrySetChecksum(entries, set.entryCount) == Le16Or0(entries, kSetChecksum);
    set.streamFlags = Le8Or0(stream, kFlags);
    set.firstCluster = Le32Or0(stream, kFirstCluster);
    set.validDataLength = Le64Or0(stream, kValidDataLength);
    set.dataLength = Le64Or0(stream, kDataLength);
    set.modified = Le32Or0(entries, kModified);
    set.modified10ms = Le8Or0(entries, kModified10ms);
    set.modifiedUtcOffset = Le8Or0(entries, kModifiedUtcOffset);
    return set;
}

ModifiedTime ExfatModifiedTime(std::uint32_t ts, std::uint8_t tenMs, std::uint8_t utcOffset,
                               std::int64_t localOffsetSeconds) {
    // Bits 0-4 two-second steps, 5-10 minute, 11-15 hour, 16-20 day, 21-24 month, 25-31 years
    // from 1980.
    const int second = static_cast<int>(ts & 0x1F) * 2 + (tenMs <= 199 ? tenMs / 100 : 0);
    const int minute = static_cast<int>(ts >> 5 & 0x3F);
    const int hour = static_cast<int>(ts >> 11 & 0x1F);
    const int day = static_cast<int>(ts >> 16 & 0x1F);
    const int month = static_cast<int>(ts >> 21 & 0x0F);
    const int year = static_cast<int>(ts >> 25) + 1980;
    // The bit fields can hold more than a date allows, such as 62 seconds or month 15. An all-zero
    // stamp fails on day 0.
    if (second > 59 || minute > 59 || hour > 23 || day < 1 || day > 31 || month < 1 || month > 12) {
        return {};
    }
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // timegm carries 31 February over into March; such fields are no date.
    std::tm check = fields;
    // Years start at 1980, so -1 can only mean failure here, never the last second of 1969.
    if (timegm(&check) == static_cast<std::time_t>(-1) || check.tm_mday != day) {
        return {};
    }
    ModifiedTime t;
    t.kind = TimeKind::Local;
    // A tenMs of 150 has already added one second above; the remaining 50 goes in the last field.
    t.fields = {static_cast<std::uint16_t>(year),
                static_cast<std::uint8_t>(month),
                static_cast<std::uint8_t>(day),
                static_cast<std::uint8_t>(hour),
                static_cast<std::uint8_t>(minute),
                static_cast<std::uint8_t>(second),
                static_cast<std::uint8_t>(tenMs <= 199 ? tenMs % 100 : 0)};
    if ((utcOffset & 0x80) != 0) {
        // Bits 0-6: a signed count of 15-minute steps east of UTC.
        int steps = utcOffset & 0x7F;
        // Sign-extends seven bits: 0xF0 holds 112, which becomes -16 steps, or -240 minutes.
        if (steps >= 64) {
            steps -= 128;
        }
        t.kind = TimeKind::WithOffset;
        t.offsetMinutes = static_cast<std::int16_t>(steps * 15);
        t.listOffsetSeconds = static_cast<std::int32_t>(localOffsetSeconds);
    }
    return t;
}

}  // namespace vellora
