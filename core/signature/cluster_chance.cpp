#include "core/signature/cluster_chance.h"

#include <algorithm>

#include "core/signature/deferred_checks.h"

namespace vellora {
namespace {
// The longest header in the signature table, with room to spare.
constexpr std::size_t kHeaderBytes = 64;
}  // namespace

// The one-cluster buffer fits either planned read, as neither length exceeds the cluster size. The
// three referenced objects must outlive this one.
ClusterChance::ClusterChance(const RawVolume& volume, const ClusterBitmap& bitmap,
                             const SignatureTable& signatures, std::uint32_t clusterSize,
                             std::uint64_t origin)
    : m_volume(volume),
      m_bitmap(bitmap),
      m_signatures(signatures),
      m_clusterSize(clusterSize),
      m_origin(origin),
      m_cluster(clusterSize) {}

ClusterChancePlan ClusterChance::Plan(std::span<const DataRun> runs, std::uint64_t total,
                                      std::string_view type, std::uint64_t size) const {
    ClusterChancePlan plan;
    if (runs.empty() || total == 0) {
        return plan;
    }
    std::uint64_t used = 0;
    for (const DataRun& run : runs) {
        used += m_bitmap.CountUsedOrBeyond(run.lcn, run.length);
    }
    // More used clusters than `total` count as none free, since the unsigned subtraction would
    // wrap. With 3 of 8 used, 5 * 100 / 8 = 62.5 is cut to 62.
    const std::uint64_t freeClusters = total > used ? total - used : 0;
    plan.percent =
        static_cast<int>(static_cast<double>(freeClusters) * 100.0 / static_cast<double>(total));
    if (plan.percent <= 0) {
        return plan;
    }
    const SignatureEntry* entry = m_signatures.Find(type);
    // Positions are computed as the volume's 64-bit arithmetic does; one past the volume's end
    // cannot be reached.
    const std::uint64_t first = m_origin + runs.front().lcn * m_clusterSize;
    if (first > m_volume.Size()) {
        plan.percent = static_cast<int>(plan.percent * 0.05);
        return plan;
    }
    if (entry != nullptr) {
        // Only the header's bytes of the first cluster take part in the test.
        plan.testHeader = true;
        plan.headerOffset = first;
        plan.headerLength =
            static_cast<std::uint32_t>(std::min<std::size_t>(m_clusterSize, kHeaderBytes));
    }
    const DataRun& last = runs.back();
    const std::uint64_t lastPosition = m_origin + (last.lcn + last.length - 1) * m_clusterSize;
    // A header test planned above stays in force; only the trailer test gives way to the flat
    // halving in Answer.
    if (lastPosition > m_volume.Size()) {
        plan.lastBeyondEnd = true;
        return plan;
    }
    if (entry != nullptr && !entry->trailer.empty()) {
        // The file's bytes in its last cluster: up to where its size ends there.
        std::uint64_t tail = size % m_clusterSize;
        // 10000 bytes in 4096-byte clusters leave a tail of 1808; 8192 bytes leave 0, which means
        // a full last cluster.
        if (tail == 0) {
            tail = m_clusterSize;
        }
        plan.testTrailer = true;
        plan.trailerOffset = lastPosition;
        plan.trailerLength = static_cast<std::uint32_t>(tail);
    }
    return plan;
}

// Each cut truncates before the next: 62 with both tests failing goes to 6, then 3. A plan never
// sets both lastBeyondEnd and testTrailer, so the last cluster halves the figure at most once.
int ClusterChancePlan::Answer(bool headerDiffers, bool trailerDiffers) const {
    int p = percent;
    if (testHeader && headerDiffers) {
        p = static_cast<int>(p * 0.1);
    }
    if (lastBeyondEnd) {
        return static_cast<int>(p * 0.5);
    }
    if (testTrailer && trailerDiffers) {
        p = static_cast<int>(p * 0.5);
    }
    return p;
}

int ClusterChance::FreeClusterPercent(std::span<const DataRun> runs, std::uint64_t total,
                                      std::string_view type, std::uint64_t size) {
    const ClusterChancePlan plan = Plan(runs, total, type, size);
    bool headerDiffers = false;
    bool trailerDiffers = false;
    if (plan.testHeader) {
        const ReadResult r =
            m_volume.ReadAt(plan.headerOffset, m_cluster.data(), plan.headerLength);
        // Judged before the trailer is read, because that read reuses the buffer; only the bytes
        // actually read are passed on.
        headerDiffers = m_signatures.CheckHeader(type, ByteSpan(m_cluster.data(), r.count));
    }
    if (plan.testTrailer) {
        const ReadResult r =
            m_volume.ReadAt(plan.trailerOffset, m_cluster.data(), plan.trailerLength);
        trailerDiffers = m_signatures.CheckTrailer(type, size, m_clusterSize,
                                                   ByteSpan(m_cluster.data(), r.count));
    }
    return plan.Answer(headerDiffers, trailerDiffers);
}

namespace {
int RowChance(int percent, float ratio) {
    return StoredChance(static_cast<int>(static_cast<float>(percent) * ratio));
}
}  // namespace

int ClusterChance::ChanceOrQueue(std::span<const DataRun> runs, std::uint64_t total,
                                 std::string_view type, std::uint64_t size, float ratio,
                                 std::size_t row, DeferredChecks& checks,
                                 std::vector<PendingClusterChance>& pending) const {
    return PlanOrQueue(Plan(runs, total, type, size), type, size, ratio, row, checks, pending);
}

int ClusterChance::PlanOrQueue(const ClusterChancePlan& plan, std::string_view type,
                               std::uint64_t size, float ratio, std::size_t row,
                               DeferredChecks& checks,
                               std::vector<PendingClusterChance>& pending) const {
    if (!plan.NeedsBytes()) {
        return RowChance(plan.Answer(false, false), ratio);
    }
    PendingClusterChance p{row, plan, ratio, 0, 0};
    if (plan.testHeader) {
        p.headerCheck = checks.Add(SignatureTest::Header, type, plan.headerOffset,
                                   plan.headerLength, MissingBytes::Missing);
    }
    if (plan.testTrailer) {
        p.trailerCheck = checks.Add(SignatureTest::Trailer, type, plan.trailerOffset,
                                    plan.trailerLength, MissingBytes::Missing, size, m_clusterSize);
    }
    pending.push_back(p);
    return RowChance(plan.Answer(false, false), ratio);
}

void FillPending(DeferredChecks& checks, std::vector<PendingClusterChance>& pending,
                 std::vector<std::int32_t>& chances) {
    // Until this returns, a check's `differs` may still be its initial false, so no row is settled
    // earlier.
    checks.Finish();
    for (const PendingClusterChance& p : pending) {
        const bool header = p.plan.testHeader && checks.Differs(p.headerCheck);
        const bool trailer = p.plan.testTrailer && checks.Differs(p.trailerCheck);
        if (p.row < chances.size()) {
            chances[p.row] = RowChance(p.plan.Answer(header, trailer), p.ratio);
        }
    }
    pending.clear();
}

}  // namespace vellora
