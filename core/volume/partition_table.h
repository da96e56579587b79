#pragma once
// MBR and GPT partition tables of disk images. Parsers take bytes; the I/O is the caller's.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/common/bytes.h"

namespace vellora {

enum class TableKind { Mbr, Gpt };

struct Partition {
    std::uint32_t number = 0;  // 1-based; MBR logical partitions start at 5
    std::uint64_t startByte = 0;
    std::uint64_t sizeBytes = 0;
    std::uint8_t mbrType = 0;  // 0 for GPT partitions
    TableKind table = TableKind::Mbr;
};

// Reads `size` bytes at a byte offset of the disk into a buffer; false when it cannot.
using SectorReader = std::function<bool(std::uint64_t offset, std::vector<std::byte>& out,
                                        std::size_t size)>;

// The partitions of a disk whose first sector is `sector0`, or nothing when it holds no
// partition table (a bare volume: its boot sector also ends in 55 AA, so an MBR counts only
// when its entries are plausible and it is not itself a FAT or NTFS boot sector).
std::optional<std::vector<Partition>> ReadPartitionTable(ByteSpan sector0, std::uint64_t diskSize,
                                                         const SectorReader& read);

}  // namespace vellora
