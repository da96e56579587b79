#pragma once
// The chance of recovery of a deleted FAT file: how many of the clusters it would occupy if it
// were contiguous are still free, and whether its first and last cluster look like its type.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/fat/fat_geometry.h"

namespace vellora {

class DeferredChecks;
class RawVolume;
class SignatureTable;

// The file being judged: its first cluster, size and lower-case type.
struct FatFileFacts {
    std::uint32_t firstCluster = 0;
    std::uint64_t size = 0;
    std::string_view type;
};

// Of the n table entries from f on, those that are free (0). Entries outside the data area
// count as taken.
std::uint64_t CountFreeClusters(const FatGeometry& geometry, std::uint32_t f, std::uint64_t n);

// The chance in percent, 0 to 100, before the catalogue maps 100 to 99 and 0 to 1. A file of no
// clusters, or one whose first cluster lies outside the data area, gets 0. `clusterBuffer` is
// scratch space for one cluster.
std::int32_t FatChance(const FatGeometry& geometry, RawVolume& volume,
                       const SignatureTable& signatures, const FatFileFacts& file, std::uint64_t n,
                       std::vector<std::byte>& clusterBuffer);

// FatChance's answer as far as the table and the positions decide it, and the signature tests
// of the first and last cluster that still have a say. Each test reads a whole cluster.
struct FatChancePlan {
    std::int32_t percent = 0;
    bool testTrailer = false;  // the last cluster's trailer is tested (a wholly free file)
    std::uint64_t trailerOffset = 0;
    bool firstBeyondEnd = false;  // the first cluster lies past the volume's end
    bool testHeader = false;      // the first cluster's header is tested
    std::uint64_t headerOffset = 0;
    std::uint32_t clusterSize = 0;  // of the clusters the file was written in; what a test reads

    bool NeedsBytes() const { return testHeader || testTrailer; }
    std::int32_t Answer(bool headerDiffers, bool trailerDiffers) const;
};

FatChancePlan PlanFatChance(const FatGeometry& geometry, const RawVolume& volume,
                            const SignatureTable& signatures, const FatFileFacts& file,
                            std::uint64_t n);

// Where a file lies that an earlier format of the volume wrote with another cluster size: its
// bytes from `startOffset` on, in clusters of `clusterSize`. The free count goes by today's
// clusters that these bytes cover; the tests read the file's own first and last cluster.
struct FatOldPlacement {
    std::uint64_t startOffset = 0;
    std::uint32_t clusterSize = 0;
};
FatChancePlan PlanFatChanceAt(const FatGeometry& geometry, const RawVolume& volume,
                              const SignatureTable& signatures, const FatFileFacts& file,
                              const FatOldPlacement& placement);

// A row whose chance waits for its queued signature tests.
struct PendingFatChance {
    std::size_t row = 0;
    FatChancePlan plan;
    std::size_t headerCheck = 0;
    std::size_t trailerCheck = 0;
};

// The row's chance (1 ... 99) when no bytes are needed; otherwise queues the tests on `checks`
// and the row on `pending`, and returns a stand-in until FillPendingFat sets it.
std::int32_t FatChanceOrQueue(const FatGeometry& geometry, const RawVolume& volume,
                              const SignatureTable& signatures, const FatFileFacts& file,
                              std::uint64_t n, std::size_t row, DeferredChecks& checks,
                              std::vector<PendingFatChance>& pending);

// The same for a plan already made (PlanFatChance or PlanFatChanceAt).
std::int32_t FatPlanOrQueue(const FatChancePlan& plan, const FatFileFacts& file, std::size_t row,
                            DeferredChecks& checks, std::vector<PendingFatChance>& pending);

// Waits for the queued tests and writes each pending row's chance into `chances`.
void FillPendingFat(DeferredChecks& checks, std::vector<PendingFatChance>& pending,
                    std::vector<std::int32_t>& chances);

}  // namespace vellora
