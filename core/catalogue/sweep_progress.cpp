#include "core/catalogue/sweep_progress.h"

#include <algorithm>
#include <cstdio>

#include "core/volume/device_reads.h"

namespace vellora {
namespace {

// The bar moves in thousandths of the whole.
constexpr std::uint32_t kBarRange = 1000;
constexpr auto kShowInterval = std::chrono::milliseconds(250);
// The pace of the first moments says little (the device's cache, the first request's latency).
constexpr auto kPaceWarmUp = std::chrono::seconds(2);

std::string SizeText(double bytes, double unit, const char* name) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", bytes / unit, name);
    return text;
}

}  // namespace

// A negative `secondsLeft` means the time is not known yet, and that part is left out. Half a GiB
// of 2 GiB with 90 seconds left reads "0.5 of 2.0 GiB read, about 2 min left".
std::string SweepProgressText(std::uint64_t bytesRead, std::uint64_t bytesTotal,
                              std::int64_t secondsLeft) {
    // Both sizes in the unit of the total, so they compare at a glance.
    constexpr double kMiB = 1024.0 * 1024.0;
    constexpr double kGiB = kMiB * 1024.0;
    const bool gib = static_cast<double>(bytesTotal) >= kGiB;
    const double unit = gib ? kGiB : kMiB;
    const char* name = gib ? "GiB" : "MiB";
    char read[32];
    std::snprintf(read, sizeof read, "%.1f", static_cast<double>(bytesRead) / unit);
    std::string text = std::string(read) + " of " +
                       SizeText(static_cast<double>(bytesTotal), unit, name) + " read";
    if (secondsLeft >= 0) {
        char left[48];
        if (secondsLeft < 60) {
            std::snprintf(left, sizeof left, ", about %lld s left",
                          static_cast<long long>(secondsLeft));
        } else if (secondsLeft < 3600) {
            std::snprintf(left, sizeof left, ", about %lld min left",
                          static_cast<long long>((secondsLeft + 30) / 60));
        } else {
            std::snprintf(left, sizeof left, ", about %lld h %02lld min left",
                          static_cast<long long>(secondsLeft / 3600),
                          static_cast<long long>(secondsLeft % 3600 / 60));
        }
        text += left;
    }
    return text;
}

std::string SweepProgressText(const WorkerProgress& progress) {
    const std::uint64_t total = progress.m_sweepBytesTotal.load();
    if (total == 0) {
        return {};
    }
    return SweepProgressText(progress.m_sweepBytesRead.load(), total,
                             progress.m_sweepSecondsLeft.load());
}

SweepProgress::SweepProgress(ScanContext& context, std::uint64_t bytesTotal)
    : m_context(context), m_total(bytesTotal), m_start(Clock::now()), m_lastShown(m_start) {
    WorkerProgress& p = m_context.progress;
    p.m_sweepBytesRead = 0;
    p.m_sweepSecondsLeft = -1;
    p.m_sweepBytesTotal = std::max<std::uint64_t>(m_total, 1);
    p.m_filesFound = m_context.appData.RowCount();
    p.m_sweepBegun = true;
    m_context.control.Gate();
    m_context.host.SetBarRange(0, kBarRange);
    m_context.host.SetBarPosition(0);
    m_context.host.ShowFrame(Visibility::Shown);
    m_context.host.ShowBar(Visibility::Shown);
    p.SetCurrentItem(SweepProgressText(p));
    m_context.Post(WorkerMessage::ProgressItem);
}

SweepProgress::~SweepProgress() {
    WorkerProgress& p = m_context.progress;
    p.m_sweepBytesTotal = 0;
    p.m_sweepBytesRead = 0;
    p.m_sweepSecondsLeft = -1;
}

// `bytesRead` is the sum since the start of the sweep, not the step since the last call.
void SweepProgress::Advance(std::uint64_t bytesRead) {
    WorkerProgress& p = m_context.progress;
    bytesRead = std::min(bytesRead, m_total);
    p.m_sweepBytesRead = bytesRead;
    const Clock::time_point now = Clock::now();
    // The final call gets past the interval, so the display ends at the full amount even when the
    // last piece comes quickly.
    if (now - m_lastShown < kShowInterval && bytesRead < m_total) {
        return;
    }
    m_lastShown = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    // The warm-up also keeps `seconds` above zero for the division. After 400 MiB of 1000 in 4
    // seconds the pace is 100 MiB/s, which leaves 6 seconds.
    if (now - m_start >= kPaceWarmUp && bytesRead > 0) {
        const double pace = static_cast<double>(bytesRead) / seconds;
        p.m_sweepSecondsLeft =
            static_cast<std::int64_t>(static_cast<double>(m_total - bytesRead) / pace);
    }
    p.SetCurrentItem(SweepProgressText(p));
    m_context.Post(WorkerMessage::ProgressItem);
    m_context.Post(WorkerMessage::ProgressCount);
    const auto position =
        m_total == 0 ? kBarRange : static_cast<std::uint32_t>(bytesRead * kBarRange / m_total);
    m_context.control.Gate();
    m_context.host.SetBarPosition(position);
}

ScanResult SweepClusters(ScanContext& context, std::uint64_t begin, std::uint64_t end,
                         std::uint64_t clusterSize, const ClusterVisit& visit) {
    if (end <= begin) {
        return ScanResult::Completed;
    }
    // Whole clusters in every piece.
    const std::size_t chunk = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, VolumeSweep::kDefaultChunk / clusterSize) * clusterSize);
    SweepProgress progress(context, end - begin);
    ScanResult result = ScanResult::Completed;
    VolumeSweep sweep(context.volume, begin, end, chunk);
    sweep.Run([&](std::uint64_t offset, ByteSpan bytes, bool) {
        if (context.StopRequested()) {
            result = ScanResult::Stopped;
            return false;
        }
        auto cluster = static_cast<std::uint32_t>(2 + (offset - begin) / clusterSize);
        for (std::size_t at = 0; at + clusterSize <= bytes.size(); at += clusterSize, ++cluster) {
            if (const auto ended = visit(cluster, bytes.subspan(at, clusterSize))) {
                result = *ended;
                return false;
            }
        }
        if (context.sweepWatcher != nullptr) {
            context.sweepWatcher->Look(offset, bytes);
        }
        progress.Advance(offset + bytes.size() - begin);
        context.Post(WorkerMessage::ProgressCount);
        return true;
    });
    context.unreadable.NoteSectors(UnreadableTally::Held::DeepScanSector,
                                   (sweep.UnreadableBytes() + 511) / 512);
    return result;
}

}  // namespace vellora
