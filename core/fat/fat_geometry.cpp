#include "core/fat/fat_geometry.h"

#include <algorithm>
#include <array>
#include <new>

#include "core/catalogue/scan_context.h"
#include "core/common/cluster_limits.h"
#include "core/volume/boot_sector.h"
#include "core/volume/raw_volume.h"

namespace vellora {
namespace {

// Fewer data clusters than these make FAT12, then FAT16.
constexpr std::uint64_t kFat16MinClusters = 4085;
constexpr std::uint64_t kFat32MinClusters = 65525;
// Clusters in one block of equal high word.
constexpr std::uint64_t kHighWordBlock = 65536;
// Where FAT32 keeps the copy of its boot sector, in sectors.
constexpr std::uint64_t kFat32BackupBootSector = 6;
// The largest FAT32 table: 2^28 entries of 4 bytes. No table beyond it is read.
constexpr std::uint64_t kMaxTableBytes = (std::uint64_t{1} << 28) * 4;

bool IsPowerOfTwo(std::uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Reads the boot sector and derives the geometry from it; the table stays empty.
FatGeometryStatus ReadBootGeometry(RawVolume& volume, FatGeometry& g) {
    std::array<std::byte, fat_boot::kSize> boot{};
    if (!volume.Seek(0)) {
        return FatGeometryStatus::Unreadable;
    }
    const ReadResult bootRead = volume.Read(boot.data(), boot.size());
    const bool readOk = bootRead.ok && bootRead.count == boot.size();
    const FatGeometryStatus status =
        readOk ? DeriveFatGeometry(boot, volume.Size(), g) : FatGeometryStatus::Unreadable;
    if (status == FatGeometryStatus::Ok || status == FatGeometryStatus::Fat12) {
        return status;
    }
    // A first sector overwritten or unreadable: FAT32 keeps a copy of it at sector 6.
    const auto backup = FindBackupBootSector(volume);
    if (!backup || !IsFatFamily(backup->facts.fileSystem) ||
        volume.ReadAt(backup->offset, boot.data(), boot.size()).count != boot.size()) {
        return status;
    }
    return DeriveFatGeometry(boot, volume.Size(), g);
}

}  // namespace

std::uint32_t FatGeometry::ClusterLimit() const {
    const std::uint64_t byData = static_cast<std::uint64_t>(m_dataClusters) + 2;
    return static_cast<std::uint32_t>(std::min(byData, TableEntries()));
}

std::optional<std::uint32_t> FatGeometry::TableEntry(std::uint32_t c) const {
    const ByteSpan table = m_fatTable;
    if (m_fatType == 32) {
        const auto v = Le32(table, static_cast<std::size_t>(c) * 4);
        return v ? std::optional<std::uint32_t>(*v & kFat32EntryMask) : std::nullopt;
    }
    const auto v = Le16(table, static_cast<std::size_t>(c) * 2);
    return v ? std::optional<std::uint32_t>(*v) : std::nullopt;
}

std::optional<std::uint32_t> FatGeometry::NextCluster(std::uint32_t c) const {
    const auto next = TableEntry(c);
    if (!next || *next >= (m_fatType == 32 ? kFat32EndOfChain : kFat16EndOfChain) ||
        !IsDataCluster(*next)) {
        return std::nullopt;
    }
    return next;
}

void FatGeometry::IndexFreeEntries() {
    const std::uint32_t limit = ClusterLimit();
    m_freeBefore.assign(limit / kFreeCountBlock + 1, 0);
    std::uint32_t free = 0;
    for (std::uint32_t c = 0; c < limit; ++c) {
        if (c % kFreeCountBlock == 0) {
            m_freeBefore[c / kFreeCountBlock] = free;
        }
        free += TableEntry(c) == 0u ? 1 : 0;
    }
    if (limit % kFreeCountBlock == 0) {
        m_freeBefore[limit / kFreeCountBlock] = free;
    }
}

std::uint64_t FatGeometry::CountFreeEntries(std::uint64_t begin, std::uint64_t end) const {
    end = std::min<std::uint64_t>(end, ClusterLimit());
    if (begin >= end) {
        return 0;
    }
    const auto countOneByOne = [this](std::uint64_t from, std::uint64_t to) {
        std::uint64_t free = 0;
        for (std::uint64_t c = from; c < to; ++c) {
            free += TableEntry(static_cast<std::uint32_t>(c)) == 0u ? 1 : 0;
        }
        return free;
    };
    const std::uint64_t firstWhole = (begin + kFreeCountBlock - 1) / kFreeCountBlock;
    const std::uint64_t lastWhole = end / kFreeCountBlock;  // blocks firstWhole ... lastWhole - 1
    if (m_freeBefore.size() * kFreeCountBlock <= ClusterLimit() || firstWhole >= lastWhole) {
        return countOneByOne(begin, end);
    }
    return countOneByOne(begin, firstWhole * kFreeCountBlock) + m_freeBefore[lastWhole] -
           m_freeBefore[firstWhole] + countOneByOne(lastWhole * kFreeCountBlock, end);
}

std::uint64_t FatGeometry::ChainLength(std::uint32_t first) const {
    if (!IsDataCluster(first)) {
        return 0;
    }
    // Brent's cycle detection over the table in memory: the hare walks the chain while the
    // tortoise waits at the last power-of-two step, so a loop is found without remembering every
    // cluster passed.
    std::uint64_t count = 1;
    std::uint64_t power = 1;
    std::uint64_t lambda = 1;
    std::uint32_t tortoise = first;
    std::optional<std::uint32_t> hare = NextCluster(first);
    while (hare && *hare != tortoise) {
        ++count;
        if (power == lambda) {
            tortoise = *hare;
            power *= 2;
            lambda = 0;
        }
        hare = NextCluster(*hare);
        ++lambda;
    }
    if (!hare) {
        return count;
    }
    // A loop of length lambda: the distinct clusters are the ones before it plus the loop's.
    std::uint32_t slow = first;
    std::uint32_t fast = first;
    for (std::uint64_t i = 0; i < lambda; ++i) {
        fast = *NextCluster(fast);
    }
    std::uint64_t mu = 0;
    while (slow != fast) {
        slow = *NextCluster(slow);
        fast = *NextCluster(fast);
        ++mu;
    }
    return mu + lambda;
}

FatGeometryStatus DeriveFatGeometry(ByteSpan bootSector, std::uint64_t volumeSize, FatGeometry& g) {
    const FatBootFields f = ParseFatBootSector(bootSector);
    // Sector sizes other than powers of two from 512 to 32768, and zero counts, make no volume.
    if (!IsPowerOfTwo(f.bytesPerSector) || f.bytesPerSector < 512 || f.bytesPerSector > 32768 ||
        f.sectorsPerCluster == 0 || f.reservedSectors == 0 || f.fatCount == 0 ||
        f.fatSectors == 0 || f.totalSectors == 0) {
        return FatGeometryStatus::Invalid;
    }
    const std::uint64_t clusterSize =
        static_cast<std::uint64_t>(f.bytesPerSector) * f.sectorsPerCluster;
    if (clusterSize > kMaxClusterSize) {
        return FatGeometryStatus::Invalid;
    }
    // The root directory of FAT16 is a fixed region of 32-byte entries (none on FAT32).
    const std::uint64_t rootSectors =
        (static_cast<std::uint64_t>(f.rootEntryCount) * 32 + f.bytesPerSector - 1) /
        f.bytesPerSector;
    const std::uint64_t firstRootSector =
        f.reservedSectors + static_cast<std::uint64_t>(f.fatCount) * f.fatSectors;
    const std::uint64_t firstDataSector = firstRootSector + rootSectors;
    if (firstDataSector >= f.totalSectors || firstDataSector * f.bytesPerSector > volumeSize) {
        return FatGeometryStatus::Invalid;
    }
    const std::uint64_t dataClusters = (f.totalSectors - firstDataSector) / f.sectorsPerCluster;
    if (dataClusters < kFat16MinClusters) {
        return FatGeometryStatus::Fat12;
    }

    g = FatGeometry{};
    g.m_bytesPerSector = static_cast<std::uint16_t>(f.bytesPerSector);
    g.m_sectorsPerCluster = f.sectorsPerCluster;
    g.m_clusterSize = static_cast<std::uint32_t>(clusterSize);
    g.m_entriesPerCluster = g.m_clusterSize / fat_entry::kSize;
    g.m_reservedSectors = f.reservedSectors;
    g.m_firstDataSector = static_cast<std::uint32_t>(firstDataSector);
    g.m_rootEntryCount = static_cast<std::uint16_t>(f.rootEntryCount);
    g.m_fatSectors = f.fatSectors;
    g.m_dataClusters = static_cast<std::uint32_t>(dataClusters);
    if (g.TableBytes() > kMaxTableBytes) {
        return FatGeometryStatus::Invalid;
    }
    if (dataClusters < kFat32MinClusters) {
        g.m_fatType = 16;
        g.m_rootStart = static_cast<std::uint32_t>(firstRootSector);
        // One candidate high word: every FAT16 cluster number fits in 16 bits. A table of
        // 131072 bytes or more would give a second, which can only name clusters past the data
        // area and is passed over.
        g.m_highWordLimit = static_cast<std::uint32_t>(g.TableBytes() >> 17);
    } else {
        g.m_fatType = 32;
        g.m_rootCluster = f.rootCluster;
        if (!g.IsDataCluster(g.m_rootCluster)) {
            return FatGeometryStatus::Invalid;
        }
        g.m_rootStart = (g.m_rootCluster - 2) * g.m_sectorsPerCluster + g.m_firstDataSector;
        // Every block of 65536 table entries, the last partial one included, holds clusters a
        // deleted folder may start at.
        g.m_highWordLimit =
            static_cast<std::uint32_t>((g.TableEntries() + kHighWordBlock - 1) / kHighWordBlock);
    }
    g.m_depthLimit = kScanStackBytes / (g.m_clusterSize + 1000) - 1;
    return FatGeometryStatus::Ok;
}

FatGeometryStatus ProbeFatGeometry(RawVolume& volume) {
    FatGeometry unused;
    return ReadBootGeometry(volume, unused);
}

FatGeometryStatus ReadFatGeometry(RawVolume& volume, FatGeometry& g, std::vector<ByteRange>* lost) {
    const FatGeometryStatus status = ReadBootGeometry(volume, g);
    if (status != FatGeometryStatus::Ok) {
        return status;
    }
    try {
        g.m_fatTable.assign(static_cast<std::size_t>(g.TableBytes()), std::byte{0});
    } catch (const std::bad_alloc&) {
        return FatGeometryStatus::Invalid;
    }
    const std::uint64_t tableOffset =
        static_cast<std::uint64_t>(g.m_reservedSectors) * g.m_bytesPerSector;
    if (!volume.Seek(tableOffset)) {
        g.m_fatTable = {};
        return FatGeometryStatus::Unreadable;
    }
    // The table lies inside the volume (checked above), so a short read can only come from a
    // read error; the entries it left out stay 0, free, and end every chain that reaches them.
    const ReadResult r = volume.Read(g.m_fatTable.data(), g.m_fatTable.size());
    if (r.unreadable > 0) {
        // What the first copy lost, the second may hold: it lies right after it.
        const std::uint64_t tableStart =
            g.m_fatType == 32 ? g.m_firstDataSector : std::uint64_t{g.m_rootStart};
        const std::uint64_t copies =
            g.m_fatSectors == 0 ? 1 : (tableStart - g.m_reservedSectors) / g.m_fatSectors;
        const std::uint64_t copyOffset =
            tableOffset + std::uint64_t{g.m_fatSectors} * g.m_bytesPerSector;
        for (const ByteRange& bad : volume.Unreadable().Within(tableOffset, g.m_fatTable.size())) {
            const std::uint64_t at = bad.offset - tableOffset;
            std::byte* into = g.m_fatTable.data() + at;
            std::vector<std::byte> copy(static_cast<std::size_t>(bad.length));
            const ReadResult c = copies >= 2
                                     ? volume.ReadAt(copyOffset + at, copy.data(), copy.size())
                                     : ReadResult{};
            for (std::uint64_t s = 0; s < bad.length; s += g.m_bytesPerSector) {
                const std::uint64_t n = std::min<std::uint64_t>(g.m_bytesPerSector, bad.length - s);
                const bool fromCopy = c.ok && !volume.Unreadable().Touches(copyOffset + at + s, n);
                if (fromCopy) {
                    std::copy_n(copy.data() + s, n, into + s);
                } else {
                    std::fill_n(into + s, n, std::byte{0});
                    if (lost != nullptr) {
                        lost->push_back({bad.offset + s, n});
                    }
                }
            }
        }
    }
    g.IndexFreeEntries();
    return FatGeometryStatus::Ok;
}

}  // namespace vellora
