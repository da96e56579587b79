#include "core/imaging/disk_imager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/common/file_io.h"
#include "core/imaging/rescue_map_file.h"

namespace vellora {
namespace {

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

constexpr std::uint64_t kWritebackStep = 32 * 1024 * 1024;

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) {
    return unit == 0 ? value : (value + unit - 1) / unit * unit;
}

}  // namespace

DiskImager::DiskImager(ImagingSource& source, int dest, RescueMap map, std::string mapPath,
                       WorkerControl& control, ImagingOptions options)
    : m_source(source),
      m_dest(dest),
      m_mapPath(std::move(mapPath)),
      m_control(control),
      m_options(std::move(options)),
      m_map(std::move(map)),
      m_started(std::chrono::steady_clock::now()) {
    const std::uint64_t sector = SectorSize();
    m_options.clusterBytes = static_cast<std::size_t>(
        RoundUp(std::max<std::size_t>(m_options.clusterBytes, sector), sector));
    if (m_options.initialSkip == 0) {
        m_options.initialSkip = std::max<std::uint64_t>(64 * 1024, m_source.Size() / 100000);
    }
    m_options.initialSkip = RoundUp(m_options.initialSkip, sector);
    if (m_options.maxSkip == 0) {
        m_options.maxSkip = m_source.Size() / 100;
    }
    m_options.maxSkip = std::max(RoundUp(m_options.maxSkip, sector), m_options.initialSkip);
    m_buffer.resize(m_options.clusterBytes);
}

std::size_t DiskImager::SectorSize() const {
    return std::max<std::uint32_t>(1, m_source.SectorSize());
}

std::optional<std::size_t> DiskImager::PhaseIndex(RescuePhase phase) {
    switch (phase) {
        case RescuePhase::Copying:
            return 0;
        case RescuePhase::Trimming:
            return 1;
        case RescuePhase::Scraping:
            return 2;
        case RescuePhase::Retrying:
            return 3;
        case RescuePhase::Filling:
        case RescuePhase::Generating:
        case RescuePhase::Finished:
            break;
    }
    return std::nullopt;
}

void DiskImager::SetPhase(RescuePhase phase, int pass, bool backwards) {
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (const auto i = PhaseIndex(m_map.m_phase);
        i && m_phaseStarted != std::chrono::steady_clock::time_point{}) {
        m_costs[*i].time += now - m_phaseStarted;
    }
    m_phaseStarted = now;
    m_map.m_phase = phase;
    m_map.m_pass = pass;
    m_backwards = backwards;
}

ImagingStatus DiskImager::Status() const {
    std::lock_guard lock(m_mutex);
    ImagingStatus s;
    for (const MapBlock& b : m_map.Blocks()) {
        switch (b.status) {
            case BlockStatus::Finished:
                s.copied += b.size;
                break;
            case BlockStatus::NonTried:
                s.nonTried += b.size;
                break;
            case BlockStatus::BadSector:
                s.badSector += b.size;
                [[fallthrough]];
            case BlockStatus::NonTrimmed:
            case BlockStatus::NonScraped:
                s.failed += b.size;
                ++s.badAreas;
                break;
        }
    }
    s.total = m_map.End();
    s.position = m_map.m_currentPos;
    s.phase = m_map.m_phase;
    s.pass = m_map.m_pass;
    s.backwards = m_backwards;
    s.readErrors = m_readErrors;
    std::array<PhaseCost, 4> costs = m_costs;
    if (const auto i = PhaseIndex(m_map.m_phase);
        i && m_phaseStarted != std::chrono::steady_clock::time_point{}) {
        // The phase under way, up to now.
        costs[*i].time += std::chrono::steady_clock::now() - m_phaseStarted;
    }
    s.copying = costs[0];
    s.trimming = costs[1];
    s.scraping = costs[2];
    s.retrying = costs[3];
    s.elapsed = std::chrono::steady_clock::now() - m_started;
    const double seconds = std::chrono::duration<double>(s.elapsed).count();
    if (seconds > 0.5 && m_copiedThisRun > 0) {
        s.bytesPerSecond = static_cast<double>(m_copiedThisRun) / seconds;
    }
    // What is left in large requests at their rate, and what is left sector by sector at the
    // time a sector read has taken (a failing sector takes far longer than a good one).
    const double bulkSeconds = std::chrono::duration<double>(m_bulkTime).count();
    const double bulkRate = m_bulkBytes > 0 && bulkSeconds > 0
                                ? static_cast<double>(m_bulkBytes) / bulkSeconds
                                : s.bytesPerSecond;
    const std::uint64_t bySector = s.failed - s.badSector;
    if (bulkRate > 0 && (m_sectorReads > 0 || bySector == 0)) {
        double left = static_cast<double>(s.nonTried) / bulkRate;
        if (m_sectorReads > 0) {
            left += static_cast<double>(bySector / SectorSize()) * m_secondsPerSector;
        }
        s.timeLeft = std::chrono::seconds(static_cast<std::int64_t>(left + 0.5));
    } else if (bulkRate > 0) {
        s.timeLeft = std::chrono::seconds(
            static_cast<std::int64_t>(static_cast<double>(s.nonTried + bySector) / bulkRate));
    }
    return s;
}

RescueMap DiskImager::MapSnapshot() const {
    std::lock_guard lock(m_mutex);
    return m_map;
}

bool DiskImager::SaveMap() {
    // The image's bytes reach the disk before a map that says they are there.
    if (::fdatasync(m_dest) != 0 && errno != EINVAL && errno != EROFS) {
        m_failure = std::string("cannot write the image: ") + std::strerror(errno);
        m_writeFailed = true;
        return false;
    }
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        MapHeading heading = m_options.heading;
        heading.startTime = m_startTime;
        heading.currentTime = LocalTimeText();
        text = FormatRescueMap(m_map, heading, m_backwards);
    }
    if (auto problem = WriteRescueMapFile(m_mapPath, text)) {
        m_failure = "cannot save the map " + m_mapPath + ": " + *problem;
        return false;
    }
    m_lastSave = std::chrono::steady_clock::now();
    return true;
}

DiskImager::Step DiskImager::Between() {
    const auto now = std::chrono::steady_clock::now();
    if (m_tick && now - m_lastTick >= m_options.tickInterval) {
        m_lastTick = now;
        m_tick();
    }
    if (now - m_lastSave >= m_options.mapInterval && !SaveMap()) {
        return Step::Stop;
    }
    return m_control.StopRequested() ? Step::Stop : Step::Go;
}

std::optional<SourceRead> DiskImager::ReadBlock(std::uint64_t pos, std::size_t size,
                                                BlockStatus onFailure) {
    size = std::min(size, m_buffer.size());
    const auto started = std::chrono::steady_clock::now();
    SourceRead r = m_source.Read(pos, m_buffer.data(), size);
    const auto took = std::chrono::steady_clock::now() - started;
    if (r.count > size) {
        r.count = size;
    }
    if (r.count < size && r.error == 0) {
        // Less than the size said: the rest cannot be read.
        r.error = EIO;
    }
    if (r.error != 0) {
        // Only whole sectors count as read: a sector the device handed in part is retried.
        r.count -= r.count % SectorSize();
    }
    if (r.count > 0) {
        if (::pwrite(m_dest, m_buffer.data(), r.count, static_cast<off_t>(pos)) !=
            static_cast<ssize_t>(r.count)) {
            const int error = errno != 0 ? errno : ENOSPC;
            m_failure = std::string("cannot write the image: ") + std::strerror(error);
            m_writeFailed = true;
            return std::nullopt;
        }
        // Starts writing the image back now, without waiting for it, so that the map's save
        // finds little left to wait for (it must not say more is copied than is on disk).
        m_unflushed += r.count;
        if (m_unflushed >= kWritebackStep) {
            (void)::sync_file_range(m_dest, 0, 0, SYNC_FILE_RANGE_WRITE);
            m_unflushed = 0;
        }
    }
    std::lock_guard lock(m_mutex);
    if (size <= SectorSize()) {
        const double seconds = std::chrono::duration<double>(took).count();
        m_secondsPerSector =
            m_sectorReads == 0 ? seconds : m_secondsPerSector * 0.95 + seconds * 0.05;
        ++m_sectorReads;
    } else {
        m_bulkTime += took;
        m_bulkBytes += size;
    }
    m_map.Set(pos, r.count, BlockStatus::Finished);
    m_copiedThisRun += r.count;
    if (const auto i = PhaseIndex(m_map.m_phase)) {
        m_costs[*i].copied += r.count;
    }
    if (r.error != 0) {
        ++m_readErrors;
        m_map.Set(pos + r.count, size - r.count, onFailure);
    }
    m_map.m_currentPos = pos;
    return r;
}

DiskImager::Step DiskImager::CopyForwards(bool skipping) {
    std::uint64_t skip = m_options.initialSkip;
    std::uint64_t next = 0;
    for (;;) {
        std::optional<MapBlock> block;
        {
            std::lock_guard lock(m_mutex);
            block = m_map.NextWith(BlockStatus::NonTried, next);
        }
        if (!block) {
            return Step::Go;
        }
        std::uint64_t pos = block->pos;
        const std::uint64_t end = block->End();
        while (pos < end) {
            if (Between() == Step::Stop) {
                return Step::Stop;
            }
            // Requests end on a multiple of the cluster size, so that after one that began
            // off the grid the rest are aligned again.
            const std::uint64_t cluster = m_options.clusterBytes;
            const std::uint64_t to = std::min(end, (pos / cluster + 1) * cluster);
            const auto r =
                ReadBlock(pos, static_cast<std::size_t>(to - pos), BlockStatus::NonTrimmed);
            if (!r) {
                return Step::Stop;
            }
            pos = to;
            if (r->error == 0) {
                skip = m_options.initialSkip;
                continue;
            }
            if (skipping) {
                // Away from the failing area fast; the skipped bytes stay non-tried for the
                // passes that follow.
                pos = std::min(end, pos + skip);
                skip = std::min(skip * 2, m_options.maxSkip);
            }
        }
        next = end;
    }
}

DiskImager::Step DiskImager::CopyBackwards() {
    std::uint64_t before;
    {
        std::lock_guard lock(m_mutex);
        before = m_map.End();
    }
    for (;;) {
        std::optional<MapBlock> block;
        {
            std::lock_guard lock(m_mutex);
            block = m_map.PreviousWith(BlockStatus::NonTried, before);
        }
        if (!block) {
            return Step::Go;
        }
        std::uint64_t pos = block->End();
        while (pos > block->pos) {
            if (Between() == Step::Stop) {
                return Step::Stop;
            }
            const std::uint64_t cluster = m_options.clusterBytes;
            const std::uint64_t from = std::max(block->pos, (pos - 1) / cluster * cluster);
            const auto r =
                ReadBlock(from, static_cast<std::size_t>(pos - from), BlockStatus::NonTrimmed);
            if (!r) {
                return Step::Stop;
            }
            if (r->error != 0) {
                // This block's failing edge is found from this side; the rest of it waits for
                // the sweep.
                break;
            }
            pos = from;
        }
        before = block->pos;
    }
}

DiskImager::Step DiskImager::ReadSectors(std::uint64_t pos, std::uint64_t end, bool untilFailure,
                                         std::optional<std::uint64_t>& failedAt) {
    const std::uint64_t sector = SectorSize();
    while (pos < end) {
        if (Between() == Step::Stop) {
            return Step::Stop;
        }
        const std::uint64_t to = std::min(end, (pos / sector + 1) * sector);
        const auto r = ReadBlock(pos, static_cast<std::size_t>(to - pos), BlockStatus::BadSector);
        if (!r) {
            return Step::Stop;
        }
        if (r->error != 0) {
            failedAt = pos;
            if (untilFailure) {
                return Step::Go;
            }
        }
        pos = to;
    }
    return Step::Go;
}

DiskImager::Step DiskImager::Trim() {
    const std::uint64_t sector = SectorSize();
    std::uint64_t next = 0;
    for (;;) {
        std::optional<MapBlock> block;
        std::optional<MapBlock> before;
        std::optional<MapBlock> after;
        {
            std::lock_guard lock(m_mutex);
            block = m_map.NextWith(BlockStatus::NonTrimmed, next);
            if (block) {
                before = block->pos > 0 ? m_map.BlockAt(block->pos - 1) : std::nullopt;
                after = m_map.BlockAt(block->End());
            }
        }
        if (!block) {
            return Step::Go;
        }
        const std::uint64_t begin = block->pos;
        const std::uint64_t end = block->End();
        std::uint64_t front = begin;  // the bytes before it are settled
        std::uint64_t back = end;     // and those after it
        // An edge next to a bad sector is trimmed already.
        if (!before || before->status != BlockStatus::BadSector) {
            std::optional<std::uint64_t> failedAt;
            if (ReadSectors(begin, end, true, failedAt) == Step::Stop) {
                return Step::Stop;
            }
            front = failedAt ? std::min(end, (*failedAt / sector + 1) * sector) : end;
        }
        if (front < back && (!after || after->status != BlockStatus::BadSector)) {
            while (back > front) {
                if (Between() == Step::Stop) {
                    return Step::Stop;
                }
                const std::uint64_t from = std::max(front, (back - 1) / sector * sector);
                const auto r =
                    ReadBlock(from, static_cast<std::size_t>(back - from), BlockStatus::BadSector);
                if (!r) {
                    return Step::Stop;
                }
                back = from;
                if (r->error != 0) {
                    break;
                }
            }
        }
        {
            // What lies between the two failures waits for the scraping.
            std::lock_guard lock(m_mutex);
            for (auto b = m_map.NextWith(BlockStatus::NonTrimmed, front); b && b->pos < back;
                 b = m_map.NextWith(BlockStatus::NonTrimmed, b->End())) {
                const std::uint64_t to = std::min(back, b->End());
                m_map.Set(b->pos, to - b->pos, BlockStatus::NonScraped);
            }
        }
        next = end;
    }
}

DiskImager::Step DiskImager::Scrape() {
    std::uint64_t next = 0;
    for (;;) {
        std::optional<MapBlock> block;
        {
            std::lock_guard lock(m_mutex);
            block = m_map.NextWith(BlockStatus::NonScraped, next);
        }
        if (!block) {
            return Step::Go;
        }
        std::optional<std::uint64_t> failedAt;
        if (ReadSectors(block->pos, block->End(), false, failedAt) == Step::Stop) {
            return Step::Stop;
        }
        next = block->End();
    }
}

DiskImager::Step DiskImager::Retry(const std::vector<MapBlock>& bad) {
    for (const MapBlock& block : bad) {
        // A healed area is read at full speed; only a request that fails is read again sector
        // by sector.
        std::uint64_t pos = block.pos;
        while (pos < block.End()) {
            if (Between() == Step::Stop) {
                return Step::Stop;
            }
            const std::uint64_t to = std::min(block.End(), pos + m_options.clusterBytes);
            const auto r =
                ReadBlock(pos, static_cast<std::size_t>(to - pos), BlockStatus::BadSector);
            if (!r) {
                return Step::Stop;
            }
            if (r->error != 0) {
                std::optional<std::uint64_t> failedAt;
                const std::uint64_t from = pos + r->count;
                // The sector that failed was just tried; the others of the request once more.
                const std::uint64_t firstAfter =
                    std::min(to, (from / SectorSize() + 1) * SectorSize());
                if (ReadSectors(firstAfter, to, false, failedAt) == Step::Stop) {
                    return Step::Stop;
                }
            }
            pos = to;
        }
    }
    return Step::Go;
}

ImagingOutcome DiskImager::Run() {
    m_lastSave = std::chrono::steady_clock::now();
    m_lastTick = m_lastSave - m_options.tickInterval;
    m_startTime = LocalTimeText();
    std::vector<MapBlock> earlierBad;
    {
        std::lock_guard lock(m_mutex);
        m_map.ExtendTo(m_source.Size());
        for (const MapBlock& b : m_map.Blocks()) {
            if (b.status == BlockStatus::BadSector) {
                earlierBad.push_back(b);
            }
        }
    }
    const auto finish = [this](ImagingOutcome outcome) {
        // The map is saved whatever happened, so that nothing read is read again.
        if (!SaveMap() && outcome != ImagingOutcome::WriteFailed) {
            outcome = m_writeFailed ? ImagingOutcome::WriteFailed : ImagingOutcome::MapFailed;
        }
        if (m_tick) {
            m_tick();
        }
        return outcome;
    };
    const auto stopped = [this, &finish]() {
        if (m_writeFailed) {
            return finish(ImagingOutcome::WriteFailed);
        }
        if (!m_failure.empty()) {
            // A save of the map failed: try once more at the end, and say so.
            SaveMap();
            return ImagingOutcome::MapFailed;
        }
        return finish(ImagingOutcome::Stopped);
    };
    // The image holds the whole source, with holes where nothing is read yet.
    struct stat st {};
    if (::fstat(m_dest, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) < m_source.Size() &&
        ::ftruncate(m_dest, static_cast<off_t>(m_source.Size())) != 0) {
        m_failure = std::string("cannot write the image: ") + std::strerror(errno);
        m_writeFailed = true;
        return finish(ImagingOutcome::WriteFailed);
    }

    SetPhase(RescuePhase::Copying, 1, false);
    if (CopyForwards(true) == Step::Stop) {
        return stopped();
    }
    SetPhase(RescuePhase::Copying, 2, true);
    if (CopyBackwards() == Step::Stop) {
        return stopped();
    }
    SetPhase(RescuePhase::Copying, 3, false);
    if (CopyForwards(false) == Step::Stop) {
        return stopped();
    }
    SetPhase(RescuePhase::Trimming, 1, false);
    if (Trim() == Step::Stop) {
        return stopped();
    }
    SetPhase(RescuePhase::Scraping, 1, false);
    if (Scrape() == Step::Stop) {
        return stopped();
    }
    if (!earlierBad.empty()) {
        SetPhase(RescuePhase::Retrying, 1, false);
        if (Retry(earlierBad) == Step::Stop) {
            return stopped();
        }
    }
    SetPhase(RescuePhase::Finished, 1, false);
    bool complete;
    {
        std::lock_guard lock(m_mutex);
        complete = m_map.BytesWith(BlockStatus::Finished) == m_map.End();
        m_map.m_phase = RescuePhase::Finished;
        m_map.m_pass = 1;
        m_backwards = false;
    }
    return finish(complete ? ImagingOutcome::Complete : ImagingOutcome::SomeUnreadable);
}

}  // namespace vellora
