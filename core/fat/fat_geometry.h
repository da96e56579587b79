#pragma once
// Where sectors, clusters, the allocation table, the root directory and the data area of a FAT16
// or FAT32 volume lie, and the two cluster operations every directory walk uses.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/common/bytes.h"
#include "core/fat/fat_layout.h"
#include "core/volume/unreadable_ranges.h"

namespace vellora {

class RawVolume;

enum class FatGeometryStatus {
    Ok,
    Unreadable,  // the boot sector or the table could not be read
    Fat12,       // fewer than 4085 data clusters: not read by this engine
    Invalid,     // sizes of zero, clusters over 2 MiB, areas past the end, a table too large
};

// FAT16 holds 16-bit table entries, FAT32 28-bit ones in 32 bits.
inline constexpr std::uint32_t kFat16EndOfChain = 0xFFF8;
inline constexpr std::uint32_t kFat32EndOfChain = 0x0FFFFFF8;
inline constexpr std::uint32_t kFat32EntryMask = 0x0FFFFFFF;

struct FatGeometry {
    std::uint16_t m_bytesPerSector = 0;
    std::uint32_t m_sectorsPerCluster = 0;
    std::uint32_t m_clusterSize = 0;
    std::uint32_t m_entriesPerCluster = 0;
    std::uint32_t m_reservedSectors = 0;
    std::uint32_t m_firstDataSector = 0;  // first sector of cluster 2
    std::int32_t m_fatType = 0;           // 16 or 32
    std::uint16_t m_rootEntryCount = 0;   // FAT16 only
    std::uint32_t m_rootStart = 0;        // first sector of the root directory
    std::uint32_t m_rootCluster = 0;      // FAT32 only
    std::uint32_t m_fatSectors = 0;
    std::uint32_t m_dataClusters = 0;
    // Exclusive bound of the high 16 bits tried for a deleted directory's first cluster.
    std::uint32_t m_highWordLimit = 0;
    std::uint32_t m_depthLimit = 0;
    // The first copy of the allocation table, read whole.
    std::vector<std::byte> m_fatTable;
    // Free entries (0) in the table before each block of kFreeCountBlock entries, up to the
    // cluster limit; filled by IndexFreeEntries once the table is read. A chance counts the free
    // clusters a file would cover, and a crafted volume holds millions of files each claiming
    // the whole volume: with this each count reads at most two blocks of the table.
    static constexpr std::uint32_t kFreeCountBlock = 64;
    std::vector<std::uint32_t> m_freeBefore;

    std::uint64_t TableBytes() const {
        return static_cast<std::uint64_t>(m_fatSectors) * m_bytesPerSector;
    }
    std::uint64_t TableEntries() const { return TableBytes() / (m_fatType == 32 ? 4 : 2); }

    // Clusters 2 up to (not including) this bound exist: they lie in the data area and have an
    // entry in the table.
    std::uint32_t ClusterLimit() const;
    bool IsDataCluster(std::uint32_t c) const { return c >= 2 && c < ClusterLimit(); }

    // Byte offset of cluster c. The sector number is 32-bit arithmetic, as the format's own.
    std::uint64_t ClusterOffset(std::uint32_t c) const {
        const std::uint32_t sector = (c - 2) * m_sectorsPerCluster + m_firstDataSector;
        return static_cast<std::uint64_t>(sector) * m_bytesPerSector;
    }
    std::uint64_t RootOffset() const {
        return static_cast<std::uint64_t>(m_rootStart) * m_bytesPerSector;
    }
    // The root's value as a parent cluster: its first cluster on FAT32; the FAT16 root has no
    // cluster and stands as reserved sectors / sectors per cluster.
    std::uint32_t RootParentCluster() const {
        return m_fatType == 32 ? m_rootCluster : m_reservedSectors / m_sectorsPerCluster;
    }

    // Table entry c (FAT32 entries without their top four bits), or nothing outside the table.
    std::optional<std::uint32_t> TableEntry(std::uint32_t c) const;

    // The cluster after c in its chain; nothing at the end mark, and nothing when the entry is
    // free, reserved, bad or points outside the data area: such a chain cannot go on.
    std::optional<std::uint32_t> NextCluster(std::uint32_t c) const;

    // How many distinct clusters the chain from `first` holds before it ends or returns to a
    // cluster it already passed (0 when `first` is no data cluster).
    std::uint64_t ChainLength(std::uint32_t first) const;

    // Fills m_freeBefore from the table.
    void IndexFreeEntries();
    // How many of the table entries begin ... end - 1 are free (0); entries past the cluster
    // limit count as taken. Without the index the entries are read one by one.
    std::uint64_t CountFreeEntries(std::uint64_t begin, std::uint64_t end) const;
};

// Derives the geometry from the boot sector of a volume of `volumeSize` bytes; the table stays
// empty. FAT is told apart by its count of data clusters, as the FAT standard does.
FatGeometryStatus DeriveFatGeometry(ByteSpan bootSector, std::uint64_t volumeSize,
                                    FatGeometry& out);

// What the boot sector of the open volume makes of it, without reading its table: Ok for a
// FAT16 or FAT32 volume this engine can scan.
FatGeometryStatus ProbeFatGeometry(RawVolume& volume);

// Reads the boot sector and the first allocation table of the open volume.
// Sectors of the first table that cannot be read are taken from the second copy; those that
// neither gives stay 0 (free) and, when `lost` is given, are listed there (volume offsets).
FatGeometryStatus ReadFatGeometry(RawVolume& volume, FatGeometry& out,
                                  std::vector<ByteRange>* lost = nullptr);

}  // namespace vellora
