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

class DeferredChecks;

// FreeClusterPercent's answer as far as the bitmap and the positions decide it, and the
// signature tests of the first and last cluster that still have a say.
struct ClusterChancePlan {
    int percent = 0;
    bool testHeader = false;  // the first cluster's header is tested
    std::uint64_t headerOffset = 0;
    std::uint32_t headerLength = 0;
    bool lastBeyondEnd = false;  // the last cluster lies past the volume's end
    bool testTrailer = false;    // the last cluster's trailer is tested
    std::uint64_t trailerOffset = 0;
    std::uint32_t trailerLength = 0;

    bool NeedsBytes() const { return testHeader || testTrailer; }
    // The percentage once the tests have answered.
    int Answer(bool headerDiffers, bool trailerDiffers) const;
};

// A chance whose signature tests were queued rather than read at once; its row's chance is
// filled in when the tests have answered.
struct PendingClusterChance {
    std::size_t row = 0;
    ClusterChancePlan plan;
    float ratio = 1.0f;  // the share of the file its runs describe
    std::size_t headerCheck = 0;
    std::size_t trailerCheck = 0;
};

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

    // The same, without reading: what the bitmap and the positions decide, and which bytes the
    // signature tests need.
    ClusterChancePlan Plan(std::span<const DataRun> runs, std::uint64_t total,
                           std::string_view type, std::uint64_t size) const;

    // The row's stored chance, StoredChance(FreeClusterPercent x ratio), when no bytes are
    // needed; otherwise queues the plan's tests and `pending` the row so that FillPending sets
    // it later (the returned value stands in until then).
    int ChanceOrQueue(std::span<const DataRun> runs, std::uint64_t total, std::string_view type,
                      std::uint64_t size, float ratio, std::size_t row, DeferredChecks& checks,
                      std::vector<PendingClusterChance>& pending) const;

    // The same for a plan made by Plan and then moved: a file an earlier format wrote with
    // another cluster size, whose first byte is not where today's cluster begins.
    int PlanOrQueue(const ClusterChancePlan& plan, std::string_view type, std::uint64_t size,
                    float ratio, std::size_t row, DeferredChecks& checks,
                    std::vector<PendingClusterChance>& pending) const;

  private:
    const RawVolume& m_volume;
    const ClusterBitmap& m_bitmap;
    const SignatureTable& m_signatures;
    std::uint32_t m_clusterSize;
    std::uint64_t m_origin;
    std::vector<std::byte> m_cluster;
};

// Waits for the queued tests and writes each pending row's chance into `chances`.
void FillPending(DeferredChecks& checks, std::vector<PendingClusterChance>& pending,
                 std::vector<std::int32_t>& chances);

// 100 is stored as 99 and 0 (or less) as 1: no row is sure, none hopeless.
inline int StoredChance(int chance) {
    return chance >= 100 ? 99 : chance <= 0 ? 1 : chance;
}

}  // namespace vellora
