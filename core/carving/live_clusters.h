#pragma once
// What an engine tells the carving of its volume's live files: the clusters its bitmap marks in
// use hold no file whose entry is gone.

#include <cstdint>

#include "core/catalogue/scan_context.h"
#include "core/common/cluster_bitmap.h"

namespace vellora::carving {

// Bit c of `bitmap` stands for the cluster at `origin` + c * `clusterSize`. The bitmap must
// outlive the test.
inline SweepWatcher::LiveTest LiveClustersOf(const ClusterBitmap& bitmap, std::uint64_t origin,
                                             std::uint64_t clusterSize) {
    return [&bitmap, origin, clusterSize](std::uint64_t offset) -> std::uint64_t {
        if (offset < origin || clusterSize == 0) {
            return 0;
        }
        const std::uint64_t cluster = (offset - origin) / clusterSize;
        if (!bitmap.InUse(cluster)) {
            return 0;
        }
        return origin + (cluster + 1) * clusterSize - offset;
    };
}

}  // namespace vellora::carving
