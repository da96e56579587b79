/*
 * Turns a disk's first sector into a list of partitions with byte offsets and sizes, reading
 * further sectors only through the caller's callback. A protective entry among the four MBR
 * entries hands the whole job to the GPT reader, and the MBR entries are then ignored. Otherwise
 * the primary entries are collected first, and the chain of extended boot records is followed
 * after them. Sector numbers become bytes at 512 per sector in both schemes.
 */
#include "core/volume/partition_table.h"

#include "core/volume/boot_sector.h"

namespace vellora {
namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::size_t kMbrEntries = 446;
constexpr std::uint8_t kGptProtective = 0xEE;
// A chain of extended boot records longer than this is taken for a loop.
constexpr int kMaxLogicalPartitions = 128;

bool IsExtended(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool HasBootSignature(ByteSpan s) { return Le16Or0(s, 510) == 0xAA55; }

// The sector fields are 32 bits on disk but held in 64, so that adding an extended start and
// multiplying by 512 cannot wrap.
struct MbrEntry {
    std::uint8_t status;
    std::uint8_t type;
    std::uint64_t firstSector;
    std::uint64_t sectorCount;
};

MbrEntry EntryAt(ByteSpan s, int index) {
    const std::size_t at = kMbrEntries + 16 * static_cast<std::size_t>(index);
    return {Le8Or0(s, at), Le8Or0(s, at + 4), Le32Or0(s, at + 8), Le32Or0(s, at + 12)};
}

std::optional<std::vector<Partition>> ReadGpt(std::uint64_t diskSize, const SectorReader& read) {
    std::vector<std::byte> header;
    // The header is expected in sector 1, at byte 512, right behind the protective MBR.
    if (!read(kSector, header, kSector) || !HasAscii(header, 0, "EFI PART")) {
        return std::nullopt;
    }
    const std::uint64_t entriesLba = Le64Or0(header, 72);
    const std::uint32_t count = Le32Or0(header, 80);
    const std::uint32_t entrySize = Le32Or0(header, 84);
    // These bounds come before the table is read because they limit its buffer: at most 1024
    // entries of 4096 bytes, 4 MiB.
    if (entrySize < 128 || entrySize > 4096 || count == 0 || count > 1024) {
        return std::nullopt;
    }
    std::vector<std::byte> table;
    if (!read(entriesLba * kSector, table, static_cast<std::size_t>(count) * entrySize)) {
        return std::nullopt;
    }
    std::vector<Partition> parts;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * entrySize;
        if (Le64Or0(table, at) == 0 && Le64Or0(table, at + 8) == 0) {
            continue;  // unused entry: no type GUID
        }
        const std::uint64_t first = Le64Or0(table, at + 32);
        const std::uint64_t last = Le64Or0(table, at + 40);
        // The last sector is inclusive: an entry from 2048 to 4095 covers 2048 sectors, 1,048,576
        // bytes. Testing the order first keeps the size subtraction from wrapping.
        if (last < first || first * kSector >= diskSize) {
            continue;
        }
        // The number is the entry's place in the table, so skipped entries leave gaps in the
        // numbering.
        parts.push_back({i + 1, first * kSector, (last - first + 1) * kSector, 0, TableKind::Gpt});
    }
    return parts;
}

}  // namespace

std::optional<std::vector<Partition>> ReadPartitionTable(ByteSpan sector0, std::uint64_t diskSize,
                                                         const SectorReader& read) {
    if (!HasBootSignature(sector0) || ClassifyBootSector(sector0) != BootSectorKind::Unknown) {
        return std::nullopt;
    }
    for (int i = 0; i < 4; ++i) {
        if (EntryAt(sector0, i).type == kGptProtective) {
            return ReadGpt(diskSize, read);
        }
    }
    std::vector<Partition> parts;
    std::uint64_t extendedStart = 0;
    for (int i = 0; i < 4; ++i) {
        const MbrEntry e = EntryAt(sector0, i);
        // A skipped entry still uses up its number: with entries 1 and 3 filled, the partitions
        // are numbered 1 and 3.
        if ((e.status != 0 && e.status != 0x80) || e.type == 0 || e.sectorCount == 0) {
            continue;
        }
        if (IsExtended(e.type)) {
            extendedStart = e.firstSector;
            continue;
        }
        parts.push_back({static_cast<std::uint32_t>(i + 1), e.firstSector * kSector,
                         e.sectorCount * kSector, e.type, TableKind::Mbr});
    }
    // Logical partitions: a chain of extended boot records, each holding one partition (relative
    // to itself) and a link to the next (relative to the extended partition's start).
    std::uint64_t ebr = extendedStart;
    for (int n = 0; ebr != 0 && n < kMaxLogicalPartitions; ++n) {
        std::vector<std::byte> s;
        // A record that cannot be read or lacks the signature ends the chain, but the partitions
        // found so far are kept.
        if (!read(ebr * kSector, s, kSector) || !HasBootSignature(s)) {
            break;
        }
        const MbrEntry e = EntryAt(s, 0);
        if (e.type != 0 && e.sectorCount != 0) {
            parts.push_back({static_cast<std::uint32_t>(5 + n), (ebr + e.firstSector) * kSector,
                             e.sectorCount * kSector, e.type, TableKind::Mbr});
        }
        const MbrEntry link = EntryAt(s, 1);
        // With the extended partition at sector 2048 and a link of 4096, the next record is at
        // sector 6144. A partition 63 sectors into that record then starts at sector 6207, byte
        // 3,177,984.
        const std::uint64_t next = IsExtended(link.type) ? extendedStart + link.firstSector : 0;
        ebr = next > ebr ? next : 0;  // links only move forward, so a loop cannot form
    }
    // An MBR without usable entries counts as no table, whereas a GPT with valid bounds and no
    // used entries yields an empty list.
    if (parts.empty()) {
        return std::nullopt;
    }
    return parts;
}

}  // namespace vellora
