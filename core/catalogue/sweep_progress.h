#pragma once
// The progress of a pass that reads the whole volume front to back (a deep scan): bytes read of
// the bytes to read, and the time left at the pace so far. The engine calls Advance as it reads;
// the front ends read the values from WorkerProgress (the terminal's line) or show the text as
// the current item (the progress window), with the bar in thousandths.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/catalogue/scan_context.h"
#include "core/common/bytes.h"

namespace vellora {

// "1.2 of 4.0 GiB read, about 3 min left" (without the time while it is unknown).
std::string SweepProgressText(std::uint64_t bytesRead, std::uint64_t bytesTotal,
                              std::int64_t secondsLeft);
// The same, from the values a worker publishes; empty when no sweep runs.
std::string SweepProgressText(const WorkerProgress& progress);

class SweepProgress {
  public:
    // Shows the bar (range 0 ... 1000) and publishes `bytesTotal`.
    SweepProgress(ScanContext& context, std::uint64_t bytesTotal);
    // Clears the published values: the sweep is over.
    ~SweepProgress();
    SweepProgress(const SweepProgress&) = delete;
    SweepProgress& operator=(const SweepProgress&) = delete;

    // `bytesRead` of the total are read; the front end is told a few times a second at most.
    void Advance(std::uint64_t bytesRead);

  private:
    using Clock = std::chrono::steady_clock;

    ScanContext& m_context;
    std::uint64_t m_total;
    Clock::time_point m_start;
    Clock::time_point m_lastShown;
};

// Reads the clusters between `begin` and `end` (the first numbered 2) front to back in large
// requests, handing each whole cluster to `visit` and showing the bytes read. Ends with Stopped
// when the user stops, with what `visit` returns when it ends the sweep, else Completed.
using ClusterVisit =
    std::function<std::optional<ScanResult>(std::uint32_t cluster, ByteSpan bytes)>;
ScanResult SweepClusters(ScanContext& context, std::uint64_t begin, std::uint64_t end,
                         std::uint64_t clusterSize, const ClusterVisit& visit);

}  // namespace vellora
