#include "core/exfat/exfat_geometry.h"

#include <algorithm>
#include <unordered_set>

#include "core/catalogue/scan_context.h"
#include "core/common/cluster_limits.h"
#include "core/exfat/exfat_layout.h"
#include "core/volume/boot_sector.h"
#include "core/volume/raw_volume.h"

namespace vellora {
namespace {

// FAT entries read at once.
constexpr std::size_t kFatBlock = 64 * 1024;
// Entries of 0xFFFFFFF7 (bad) and above (end of chain) continue no chain.
constexpr std::uint32_t kFatBad = 0xFFFFFFF7;

void Append(ExfatClusters& out, std::uint64_t heapIndex) {
    if (!out.runs.empty() && out.runs.back().lcn + out.runs.back().length == heapIndex) {
        ++out.runs.back().length;
    } else {
        out.runs.push_back({heapIndex, 1});
    }
    ++out.total;
}

}  // namespace

ExfatGeometryStatus DeriveExfatGeometry(ByteSpan boot, std::uint64_t volumeSize, ExfatGeometry& g) {
    const ExfatBootFields f = ParseExfatBootSector(boot);
    // Sectors of 512 to 4096 bytes; clusters of at most 2 MiB, the largest the buffers take.
    if (!f.named || f.bytesPerSectorShift < 9 || f.bytesPerSectorShift > 12 ||
        f.sectorsPerClusterShift > 25 - f.bytesPerSectorShift ||
        (std::uint64_t{1} << (f.bytesPerSectorShift + f.sectorsPerClusterShift)) >
            kMaxClusterSize ||
        f.fatCount < 1 || f.fatCount > 2 || f.clusterCount == 0 || f.fatLength == 0) {
        return ExfatGeometryStatus::Invalid;
    }
    const std::uint64_t sector = std::uint64_t{1} << f.bytesPerSectorShift;
    g = ExfatGeometry{};
    g.m_bytesPerSector = static_cast<std::uint32_t>(sector);
    g.m_clusterSize = static_cast<std::uint32_t>(sector << f.sectorsPerClusterShift);
    g.m_fatOffset = f.fatOffset * sector;
    g.m_fatBytes = f.fatLength * sector;
    g.m_heapOffset = f.clusterHeapOffset * sector;
    g.m_clusterCount = f.clusterCount;
    g.m_rootCluster = f.rootCluster;
    // The FAT follows the boot regions, holds an entry for every cluster and lies before the
    // heap; the heap begins inside the volume. Clusters past the volume's end read as missing.
    if (f.fatOffset < 24 || g.m_fatBytes / 4 < g.ClusterLimit() ||
        g.m_fatOffset + g.m_fatBytes * f.fatCount > g.m_heapOffset ||
        g.m_heapOffset >= volumeSize || !g.IsHeapCluster(g.m_rootCluster)) {
        return ExfatGeometryStatus::Invalid;
    }
    g.m_depthLimit = kScanStackBytes / (g.m_clusterSize + 1000) - 1;
    return ExfatGeometryStatus::Ok;
}

ExfatGeometryStatus ReadExfatGeometry(const RawVolume& volume, ExfatGeometry& g) {
    std::vector<std::byte> boot(exfat_boot::kSize);
    const ReadResult r = volume.ReadAt(0, boot.data(), boot.size());
    const bool readOk = r.ok && r.count == boot.size();
    ExfatGeometryStatus status =
        readOk ? DeriveExfatGeometry(boot, volume.Size(), g) : ExfatGeometryStatus::Unreadable;
    // A first sector overwritten or unreadable: the backup boot region at sector 12 holds the
    // same 12 sectors.
    std::uint64_t region0 = 0;
    if (status != ExfatGeometryStatus::Ok) {
        const auto backup = FindBackupBootSector(volume);
        if (!backup || backup->facts.fileSystem != FileSystem::Exfat ||
            volume.ReadAt(backup->offset, boot.data(), boot.size()).count != boot.size()) {
            return status;
        }
        status = DeriveExfatGeometry(boot, volume.Size(), g);
        if (status != ExfatGeometryStatus::Ok) {
            return status;
        }
        region0 = backup->offset;
    }
    // The 11 summed sectors and the checksum sector after them. A region that cannot be read
    // says nothing about its checksum.
    g.m_bootChecksumOk = true;
    std::vector<std::byte> region(std::size_t{g.m_bytesPerSector} *
                                  (exfat_boot::kChecksummedSectors + 1));
    const ReadResult rr = volume.ReadAt(region0, region.data(), region.size());
    if (rr.ok && rr.count == region.size()) {
        const ByteSpan bytes(region);
        const std::size_t summed =
            std::size_t{g.m_bytesPerSector} * exfat_boot::kChecksummedSectors;
        g.m_bootChecksumOk = ChecksumSectorHolds(bytes.subspan(summed),
                                                 BootRegionChecksum(bytes, g.m_bytesPerSector));
    }
    return ExfatGeometryStatus::Ok;
}

ExfatFatReader::ExfatFatReader(const RawVolume& volume, const ExfatGeometry& geometry)
    : m_volume(volume), m_geometry(geometry) {}

std::uint32_t ExfatFatReader::Next(std::uint32_t c) {
    if (!m_geometry.IsHeapCluster(c)) {
        return 0;
    }
    const std::uint64_t at = std::uint64_t{c} * 4;
    const std::uint64_t blockStart = at / kFatBlock * kFatBlock;
    if (blockStart != m_blockStart) {
        m_block.assign(kFatBlock, std::byte{0});
        const std::uint64_t want =
            std::min<std::uint64_t>(kFatBlock, m_geometry.m_fatBytes - blockStart);
        const ReadResult r = m_volume.ReadAt(m_geometry.m_fatOffset + blockStart, m_block.data(),
                                             static_cast<std::size_t>(want));
        // What could not be read stays 0: free, the end of every chain that reaches it.
        std::fill(m_block.begin() + static_cast<std::ptrdiff_t>(r.ok ? r.count : 0), m_block.end(),
                  std::byte{0});
        m_blockStart = blockStart;
    }
    const std::uint32_t next = Le32Or0(m_block, static_cast<std::size_t>(at - blockStart));
    return next < kFatBad && m_geometry.IsHeapCluster(next) ? next : 0;
}

ExfatClusters ExfatClusterRuns(const ExfatGeometry& g, ExfatFatReader& fat, std::uint32_t first,
                               std::uint64_t bytes, bool noFatChain, ChainEnd end,
                               std::uint64_t maxClusters) {
    ExfatClusters out;
    if (!g.IsHeapCluster(first)) {
        return out;
    }
    const std::uint64_t needed = bytes / g.m_clusterSize + (bytes % g.m_clusterSize != 0 ? 1 : 0);
    out.wanted = std::min(needed, maxClusters);
    const std::uint64_t limit = std::min<std::uint64_t>(out.wanted, g.m_clusterCount);
    if (limit == 0) {
        return out;
    }
    if (noFatChain) {
        const std::uint64_t length = std::min(limit, g.ClusterLimit() - first);
        out.runs.push_back({first - 2, length});
        out.total = length;
        return out;
    }
    std::unordered_set<std::uint32_t> seen;
    std::uint64_t c = first;
    bool contiguous = false;
    Append(out, c - 2);
    seen.insert(first);
    while (out.total < limit) {
        if (!contiguous) {
            const std::uint32_t next = fat.Next(static_cast<std::uint32_t>(c));
            if (next != 0 && seen.insert(next).second) {
                c = next;
                Append(out, c - 2);
                continue;
            }
            if (end == ChainEnd::Stop) {
                break;
            }
            // From here on the clusters that follow: a freed chain leaves no trail, and a
            // cluster after it may belong to a live file's chain that must not be followed.
            contiguous = true;
        }
        if (!g.IsHeapCluster(++c)) {
            break;
        }
        Append(out, c - 2);
    }
    return out;
}

}  // namespace vellora
