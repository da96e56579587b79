#pragma once
// The share of a deleted file's clusters that are still free, lowered when its first and last
// cluster no longer look like its type: the chance rules of every engine that knows a file's
// clusters (NTFS run lists, exFAT cluster chains).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/common/cluster_bitmap.h"
#include "core/common/cluster_run.h"
#include "core/signature/signature_table.h"
#include "core/volume/raw_volume.h"

namespace vellora {

class ClusterChance {
  public:
    // `origin` is the byte position of cluster 0 of the bitmap's numbering: 0 on NTFS, the
    // cluster heap's start on exFAT (whose bitmap begins with cluster 2).
    ClusterChance(const RawVolume& volume, const ClusterBitmap& bitmap,
                  const SignatureTable& signatures, std::uint32_t clusterSize,
                  std::uint64_t origin = 0);

    // Percentage (0 ... 100) of the runs' `total` clusters that are still free, lowered when the
    // first cluster no longer begins like the file's type (x 0.1) or a jpeg's last cluster no
    // longer ends like one (x 0.5), or when those clusters lie past the volume's end (x 0.05 for
    // the first, x 0.5 for the last).
    int FreeClusterPercent(std::span<const DataRun> runs, std::uint64_t total,
                           std::string_view type, std::uint64_t size);

  private:
    const RawVolume& m_volume;
    const ClusterBitmap& m_bitmap;
    const SignatureTable& m_signatures;
    std::uint32_t m_clusterSize;
    std::uint64_t m_origin;
    std::vector<std::byte> m_cluster;
};

// 100 is stored as 99 and 0 (or less) as 1: no row is sure, none hopeless.
inline int StoredChance(int chance) {
    return chance >= 100 ? 99 : chance <= 0 ? 1 : chance;
}

}  // namespace vellora
