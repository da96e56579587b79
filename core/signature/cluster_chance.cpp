#include "core/signature/cluster_chance.h"

#include <algorithm>

namespace vellora {
namespace {
// The longest header in the signature table, with room to spare.
constexpr std::size_t kHeaderBytes = 64;
}  // namespace

ClusterChance::ClusterChance(const RawVolume& volume, const ClusterBitmap& bitmap,
                             const SignatureTable& signatures, std::uint32_t clusterSize,
                             std::uint64_t origin)
    : m_volume(volume),
      m_bitmap(bitmap),
      m_signatures(signatures),
      m_clusterSize(clusterSize),
      m_origin(origin),
      m_cluster(clusterSize) {}

int ClusterChance::FreeClusterPercent(std::span<const DataRun> runs, std::uint64_t total,
                                      std::string_view type, std::uint64_t size) {
    if (runs.empty() || total == 0) {
        return 0;
    }
    std::uint64_t used = 0;
    for (const DataRun& run : runs) {
        used += m_bitmap.CountUsedOrBeyond(run.lcn, run.length);
    }
    const std::uint64_t freeClusters = total > used ? total - used : 0;
    int percent =
        static_cast<int>(static_cast<double>(freeClusters) * 100.0 / static_cast<double>(total));
    if (percent <= 0) {
        return percent;
    }
    const SignatureEntry* entry = m_signatures.Find(type);
    // Positions are computed as the volume's 64-bit arithmetic does; one past the volume's end
    // cannot be reached.
    const std::uint64_t first = m_origin + runs.front().lcn * m_clusterSize;
    if (first > m_volume.Size()) {
        return static_cast<int>(percent * 0.05);
    }
    if (entry != nullptr) {
        // Only the header's bytes of the first cluster take part in the test.
        const std::size_t want = std::min<std::size_t>(m_clusterSize, kHeaderBytes);
        const ReadResult r = m_volume.ReadAt(first, m_cluster.data(), want);
        if (m_signatures.CheckHeader(type, ByteSpan(m_cluster.data(), r.count))) {
            percent = static_cast<int>(percent * 0.1);
        }
    }
    const DataRun& last = runs.back();
    const std::uint64_t lastPosition = m_origin + (last.lcn + last.length - 1) * m_clusterSize;
    if (lastPosition > m_volume.Size()) {
        return static_cast<int>(percent * 0.5);
    }
    if (entry != nullptr && !entry->trailer.empty()) {
        // The file's bytes in its last cluster: up to where its size ends there.
        std::uint64_t tail = size % m_clusterSize;
        if (tail == 0) {
            tail = m_clusterSize;
        }
        const ReadResult r =
            m_volume.ReadAt(lastPosition, m_cluster.data(), static_cast<std::size_t>(tail));
        if (m_signatures.CheckTrailer(type, size, m_clusterSize,
                                      ByteSpan(m_cluster.data(), r.count))) {
            percent = static_cast<int>(percent * 0.5);
        }
    }
    return percent;
}

}  // namespace vellora
