#include "core/ntfs/recovery_chance.h"

#include "core/ntfs/ntfs_layout.h"

namespace vellora {
NtfsChance::NtfsChance(const RawVolume& volume, const ClusterBitmap& bitmap,
                       const SignatureTable& signatures, std::uint32_t clusterSize)
    : m_volume(volume),
      m_bitmap(bitmap),
      m_signatures(signatures),
      m_clusterSize(clusterSize),
      m_clusters(volume, bitmap, signatures, clusterSize) {}

int NtfsChance::FreeClusterPercent(const NtfsRunList& runs, std::string_view type,
                                   std::uint64_t size) {
    return m_clusters.FreeClusterPercent(runs.runs, runs.total, type, size);
}

int NtfsChance::ChanceOrQueue(ByteSpan record, const AttributeView& data, std::string_view type,
                              std::uint64_t size, NtfsRunList& runs, std::size_t row,
                              DeferredChecks& checks, std::vector<PendingClusterChance>& pending) {
    if (data.flags == ntfs::kAttrFlagCompressed || !data.nonResident) {
        return Chance(record, data, type, size, runs);
    }
    const float ratio = static_cast<float>(
        DecodeDataRuns(record, data.offset, m_clusterSize,
                       LongestRun(m_bitmap.Bits(), m_volume.Size(), m_clusterSize), runs));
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
        if (m_signatures.CheckTrailer(type, size, m_clusterSize, data.value)) {
            chance /= 2;
        }
    }
    return StoredChance(chance);
}

}  // namespace vellora
