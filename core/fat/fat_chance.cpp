/*
 * Estimates, as a percentage, how likely a deleted file on a FAT volume is to come back whole.
 * Planning comes first: the share of free clusters under the file gives a base figure, and the
 * plan notes which cluster offsets hold bytes worth testing. Answer then combines that figure with
 * the test results. FatChance reads and tests at once, while the queueing functions hand the reads
 * to DeferredChecks and return a provisional figure, which FillPendingFat replaces once the checks
 * have finished.
 */
#include "core/fat/fat_chance.h"

#include <algorithm>

#include "core/signature/deferred_checks.h"
#include "core/signature/signature_table.h"
#include "core/volume/raw_volume.h"

namespace vellora {
namespace {

// Reads one cluster at the volume's current position; bytes past the end of the volume read
// as 0 rather than keeping what an earlier cluster left.
void ReadCluster(RawVolume& volume, std::vector<std::byte>& buffer, std::uint32_t clusterSize) {
    buffer.resize(clusterSize);
    const ReadResult r = volume.Read(buffer.data(), buffer.size());
    // A failed read counts as zero bytes, so the whole buffer is cleared and no test sees the
    // previous cluster's data.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(r.ok ? r.count : 0), buffer.end(),
              std::byte{0});
}

// Seek's test: a position past the volume's end cannot be reached.
bool Reachable(const RawVolume& volume, std::uint64_t offset) {
    // An offset equal to the volume's size still passes.
    return volume.IsOpen() && offset <= volume.Size();
}

}  // namespace

std::uint64_t CountFreeClusters(const FatGeometry& g, std::uint32_t f, std::uint64_t n) {
    if (!g.IsDataCluster(f)) {
        return 0;
    }
    // The end is exclusive, and the sum is made in 64 bits so that a large count cannot wrap
    // round.
    return g.CountFreeEntries(f, std::uint64_t{f} + n);
}

namespace {

// The rules from the free share on: `first` is the file's first byte, its clusters
// `clusterSize` bytes each.
FatChancePlan PlanFromPercent(std::int32_t percent, std::uint64_t first, std::uint32_t clusterSize,
                              const RawVolume& volume, const SignatureTable& signatures,
                              const FatFileFacts& file) {
    FatChancePlan plan;
    plan.percent = percent;
    plan.clusterSize = clusterSize;
    // With no free cluster the plan asks for no reads, and Answer gives 0.
    if (plan.percent <= 0) {
        return plan;
    }
    // Only a type the signature table knows can be told apart by its bytes; for any other the
    // reads would change nothing, so they are left out (the positions still decide).
    const SignatureEntry* entry = signatures.Find(file.type);
    if (plan.percent == 100) {
        // Rounded up: 10000 bytes in 4096-byte clusters take 3, so the last one starts 8192 bytes
        // after the first.
        const std::uint64_t clusters = (file.size + clusterSize - 1) / clusterSize;
        const std::uint64_t last = clusters == 0 ? 0 : clusters - 1;
        const std::uint64_t lastOffset = first + last * clusterSize;
        if (!Reachable(volume, lastOffset)) {
            // Returning here leaves both tests off, so Answer gives exactly 5.
            plan.percent = 5;
            return plan;
        }
        if (entry != nullptr && !entry->trailer.empty()) {
            plan.testTrailer = true;
            plan.trailerOffset = lastOffset;
        }
    } else {
        // A partly reused file starts from half its free share, 75 becoming 37, and its trailer is
        // not tested.
        plan.percent /= 2;
    }
    if (!Reachable(volume, first)) {
        plan.firstBeyondEnd = true;
        return plan;
    }
    if (entry != nullptr) {
        plan.testHeader = true;
        plan.headerOffset = first;
    }
    return plan;
}

}  // namespace

FatChancePlan PlanFatChance(const FatGeometry& g, const RawVolume& volume,
                            const SignatureTable& signatures, const FatFileFacts& file,
                            std::uint64_t n) {
    // A file of more clusters than the data area holds has a size no volume of this geometry
    // could hold: it cannot come back whole.
    if (n == 0 || !g.IsDataCluster(file.firstCluster) || n > g.ClusterLimit() - 2) {
        FatChancePlan plan;
        plan.clusterSize = g.m_clusterSize;
        return plan;
    }
    // The division rounds down, so 100 means that every cluster is free: 299 free of 300 gives 99.
    const auto percent =
        static_cast<std::int32_t>(100 * CountFreeClusters(g, file.firstCluster, n) / n);
    return PlanFromPercent(percent, g.ClusterOffset(file.firstCluster), g.m_clusterSize, volume,
                           signatures, file);
}

// For a file placed by byte offset: the free share is counted in today's clusters, but the tests
// use the placement's own cluster size.
FatChancePlan PlanFatChanceAt(const FatGeometry& g, const RawVolume& volume,
                              const SignatureTable& signatures, const FatFileFacts& file,
                              const FatOldPlacement& placement) {
    const std::uint64_t dataStart = g.ClusterOffset(2);
    if (file.size == 0 || placement.clusterSize == 0 || placement.startOffset < dataStart ||
        g.m_clusterSize == 0) {
        FatChancePlan plan;
        plan.clusterSize = placement.clusterSize;
        return plan;
    }
    // Today's clusters that hold the file's bytes, if it is contiguous.
    const std::uint64_t from = (placement.startOffset - dataStart) / g.m_clusterSize + 2;
    // Exclusive end: 2 for the numbering of clusters, 1 to step past the last. With 4096-byte
    // clusters, 4096 bytes starting 6144 into the data area give from 3 and to 5, so 2 clusters.
    // The size is at least 1 here, so n is never 0.
    const std::uint64_t to =
        (placement.startOffset + file.size - 1 - dataStart) / g.m_clusterSize + 3;
    const std::uint64_t n = to - from;
    const auto percent = static_cast<std::int32_t>(100 * g.CountFreeEntries(from, to) / n);
    return PlanFromPercent(percent, placement.startOffset, placement.clusterSize, volume,
                           signatures, file);
}

// A differing trailer sets the figure to 50, and a differing header then divides it by 10: 100
// becomes 50, 10, or 5 when both differ.
std::int32_t FatChancePlan::Answer(bool headerDiffers, bool trailerDiffers) const {
    std::int32_t p = percent;
    if (testTrailer && trailerDiffers) {
        p = 50;
    }
    if (firstBeyondEnd) {
        return p / 10;
    }
    if (testHeader && headerDiffers) {
        p /= 10;
    }
    return p;
}

std::int32_t FatChance(const FatGeometry& g, RawVolume& volume, const SignatureTable& signatures,
                       const FatFileFacts& file, std::uint64_t n, std::vector<std::byte>& buffer) {
    const FatChancePlan plan = PlanFatChance(g, volume, signatures, file, n);
    bool trailerDiffers = false;
    bool headerDiffers = false;
    // A failed seek leaves the result false, so a test that could not run does not lower the
    // figure.
    if (plan.testTrailer && volume.Seek(plan.trailerOffset)) {
        ReadCluster(volume, buffer, g.m_clusterSize);
        trailerDiffers = signatures.CheckTrailer(file.type, file.size, g.m_clusterSize, buffer);
    }
    if (plan.testHeader && volume.Seek(plan.headerOffset)) {
        ReadCluster(volume, buffer, g.m_clusterSize);
        headerDiffers = signatures.CheckHeader(file.type, buffer);
    }
    return plan.Answer(headerDiffers, trailerDiffers);
}

std::int32_t FatChanceOrQueue(const FatGeometry& g, const RawVolume& volume,
                              const SignatureTable& signatures, const FatFileFacts& file,
                              std::uint64_t n, std::size_t row, DeferredChecks& checks,
                              std::vector<PendingFatChance>& pending) {
    return FatPlanOrQueue(PlanFatChance(g, volume, signatures, file, n), file, row, checks,
                          pending);
}

std::int32_t FatPlanOrQueue(const FatChancePlan& plan, const FatFileFacts& file, std::size_t row,
                            DeferredChecks& checks, std::vector<PendingFatChance>& pending) {
    if (plan.NeedsBytes()) {
        // The two zeros only fill the check fields; each has meaning only when its test flag is
        // set in the plan.
        PendingFatChance p{row, plan, 0, 0};
        if (plan.testTrailer) {
            p.trailerCheck =
                checks.Add(SignatureTest::Trailer, file.type, plan.trailerOffset, plan.clusterSize,
                           MissingBytes::Zeros, file.size, plan.clusterSize);
        }
        if (plan.testHeader) {
            p.headerCheck = checks.Add(SignatureTest::Header, file.type, plan.headerOffset,
                                       plan.clusterSize, MissingBytes::Zeros);
        }
        pending.push_back(p);
    }
    // Provisional when checks were queued: it assumes that nothing differs. The clamp turns 0 into
    // 1 and 100 into 99, which FatChance does not do.
    return std::clamp(plan.Answer(false, false), 1, 99);
}

void FillPendingFat(DeferredChecks& checks, std::vector<PendingFatChance>& pending,
                    std::vector<std::int32_t>& chances) {
    // The results are asked for only after Finish.
    checks.Finish();
    for (const PendingFatChance& p : pending) {
        const bool header = p.plan.testHeader && checks.Differs(p.headerCheck);
        const bool trailer = p.plan.testTrailer && checks.Differs(p.trailerCheck);
        // A row outside the list is skipped.
        if (p.row < chances.size()) {
            chances[p.row] = std::clamp(p.plan.Answer(header, trailer), 1, 99);
        }
    }
    // Emptied so that a later call does not apply these results again.
    pending.clear();
}

}  // namespace vellora
