#include "core/ntfs/recovery_chance.h"

#include "core/ntfs/ntfs_layout.h"

namespace vellora {
NtfsChance::NtfsChance(const RawVolume& volume, const ClusterBitmap& bitmap,
                       const SignatureTable& signatures, std::uint32_t clusterSize,
                       std::uint64_t origin)
    : m_volume(volume),
      m_bitmap(bitmap),
      m_signatures(signatures),
      m_clusterSize(clusterSize),
      m_clusters(volume, bitmap, signatures, clusterSize, origin) {}

int NtfsChance::FreeClusterPercent(const NtfsRunList& runs, std::string_view type,
                                   std::uint64_t size) {
    return m_clusters.FreeClusterPercent(runs.runs, runs.total, type, size);
}

int NtfsChance::ChanceOrQueue(const AttributeView& data, const NtfsDataLayout& layout,
                              std::string_view type, std::uint64_t size, NtfsRunList& runs,
                              std::size_t row, DeferredChecks& checks,
                              std::vector<PendingClusterChance>& pending) {
    // A size beyond the allocation is a damaged one: whatever the clusters hold, the file
    // cannot come back whole. (Runs that describe less of the allocation lower the ratio.)
    if (data.nonResident && size > data.allocatedSize) {
        runs.Clear();
        return StoredChance(0);
    }
    if (data.flags == ntfs::kAttrFlagCompressed || !data.nonResident) {
        runs.Clear();
        return Chance({}, data, type, size, runs);
    }
    runs.Clear();
    const std::uint64_t allocated = m_clusterSize == 0 ? 0 : data.allocatedSize / m_clusterSize;
    if (allocated == 0) {
        return StoredChance(0);
    }
    // The stored runs up to the one that claims more than is allocated, which ends what can
    // be trusted.
    std::uint64_t mapped = 0;
    for (const NtfsRun& run : layout.runs) {
        mapped += run.length;
        if (!run.sparse && run.length > 0) {
            runs.runs.push_back({run.lcn, run.length});
            runs.total += run.length;
        }
        if (mapped > allocated) {
            break;
        }
    }
    const float ratio =
        static_cast<float>(mapped > allocated ? 0.5
                                              : static_cast<double>(layout.mappedClusters) /
                                                    static_cast<double>(allocated));
    if (runs.runs.empty() && layout.mappedClusters > 0) {
        // Nothing stored at all: the file is one hole, all zeros, whatever the volume holds.
        return StoredChance(static_cast<int>(100.0f * ratio));
    }
    return m_clusters.ChanceOrQueue(runs.runs, runs.total, type, size, ratio, row, checks, pending);
}

int NtfsChance::Chance(ByteSpan record, const AttributeView& data, std::string_view type,
                       std::uint64_t size, NtfsRunList& runs) {
    int chance = 0;
    if (data.flags == ntfs::kAttrFlagCompressed) {
        chance = 20;
    } else if (data.nonResident) {
        const float ratio = static_cast<float>(
            DecodeDataRuns(record, data.offset, m_clusterSize,
                           LongestRun(m_bitmap.Bits(), m_volume.Size(), m_clusterSize), runs));
        chance = static_cast<int>(static_cast<float>(FreeClusterPercent(runs, type, size)) * ratio);
    } else {
        chance = 100;
        if (m_signatures.CheckHeader(type, data.value)) {
            chance = 10;
        }
        // Halves whatever the header test left: 100 becomes 50, 10 becomes 5.
        if (m_signatures.CheckTrailer(type, size, m_clusterSize, data.value)) {
            chance /= 2;
        }
    }
    return StoredChance(chance);
}

}  // namespace vellora
