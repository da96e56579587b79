#pragma once
// Copies a failing disk to an image the way GNU ddrescue does, so that the good areas are saved
// first and a failing area is read as little as it must be:
//  - copying: large sequential reads of what was never tried; a read that fails marks its block
//    non-trimmed and skips ahead (the skip doubles while reads keep failing). A second pass runs
//    backwards over the skipped areas up to their first failure, a third sweeps what is left;
//  - trimming: each failed block is read sector by sector from both edges up to the first bad
//    sector, the middle left non-scraped;
//  - scraping: the non-scraped blocks are read sector by sector;
//  - retrying, when the map came from an earlier run: its bad sectors are read once more, so
//    that what has healed since is copied.
// Every sector is read at most twice in one run. The map says what each byte is; it is saved
// every few seconds and at the end, and a later run with it reads only what is still missing.
// The image keeps zeros (holes) where nothing could be read.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/catalogue/worker_control.h"
#include "core/imaging/imaging_source.h"
#include "core/imaging/rescue_map.h"

namespace vellora {

enum class ImagingOutcome {
    Complete,        // every byte copied
    SomeUnreadable,  // the phases ended with bytes that could not be read
    Stopped,         // asked to stop; the map says where to go on
    WriteFailed,     // the image could not be written
    MapFailed,       // the map could not be saved
};

struct ImagingOptions {
    // The copying phase's read size. Large enough for a failing disk's full speed (a USB stick,
    // a hard disk: a few hundred MB/s at most); not larger, because a request that fails leaves
    // all of it to be read again sector by sector.
    std::size_t clusterBytes = 256 * 1024;
    std::uint64_t initialSkip = 0;  // 0: the source's size / 100,000, at least 64 KiB
    std::uint64_t maxSkip = 0;      // 0: 1 % of the source, at least the initial skip
    std::chrono::milliseconds mapInterval{5000};
    std::chrono::milliseconds tickInterval{250};
    MapHeading heading;  // program and command line; the times are filled in
};

// What one phase took in this run: its time, and the bytes it copied.
struct PhaseCost {
    std::chrono::steady_clock::duration time{};
    std::uint64_t copied = 0;
};

// What the front ends show while it runs.
struct ImagingStatus {
    std::uint64_t total = 0;
    std::uint64_t copied = 0;     // finished
    std::uint64_t nonTried = 0;   // still to read in large requests
    std::uint64_t failed = 0;     // non-trimmed, non-scraped and bad sectors: not read so far
    std::uint64_t badSector = 0;  // tried sector by sector and failed
    std::size_t badAreas = 0;     // blocks that are not finished and were tried
    std::uint64_t position = 0;
    RescuePhase phase = RescuePhase::Copying;
    int pass = 1;
    bool backwards = false;
    std::uint64_t readErrors = 0;
    std::chrono::steady_clock::duration elapsed{};
    double bytesPerSecond = 0;  // copied in this run, over its time
    // Time left at this run's rate for what is still to try; nothing before it can be said.
    std::optional<std::chrono::seconds> timeLeft;
    // Copying, trimming, scraping and retrying, in this run.
    PhaseCost copying, trimming, scraping, retrying;
};

class DiskImager {
  public:
    // `dest` is the image, open for writing; `map` is the state to go on from, as long as the
    // source (ExtendTo its size); `mapPath` is where it is saved.
    DiskImager(ImagingSource& source, int dest, RescueMap map, std::string mapPath,
               WorkerControl& control, ImagingOptions options = {});

    ImagingOutcome Run();

    // Called from the imaging's thread a few times a second, and at the end.
    void SetTick(std::function<void()> tick) { m_tick = std::move(tick); }

    // Safe from any thread while it runs.
    ImagingStatus Status() const;
    RescueMap MapSnapshot() const;
    // Why the image or the map could not be written.
    const std::string& Failure() const { return m_failure; }

  private:
    enum class Step { Go, Stop };
    Step CopyForwards(bool skipping);
    Step CopyBackwards();
    Step Trim();
    Step Scrape();
    Step Retry(const std::vector<MapBlock>& bad);
    // Reads [pos, pos + size) in one request, writes what was read; marks it finished, the rest
    // `onFailure`. Returns the bytes read, or nothing when the image could not be written.
    std::optional<SourceRead> ReadBlock(std::uint64_t pos, std::size_t size, BlockStatus onFailure);
    // Reads sector by sector forwards from `pos` up to `end` (or the first failure when
    // `untilFailure`); failed sectors become bad sectors. Returns where a failure stopped it.
    Step ReadSectors(std::uint64_t pos, std::uint64_t end, bool untilFailure,
                     std::optional<std::uint64_t>& failedAt);
    Step Between();  // the stop flag, the map's save, the tick
    bool SaveMap();
    void SetPhase(RescuePhase phase, int pass, bool backwards);
    std::size_t SectorSize() const;

    ImagingSource& m_source;
    int m_dest;
    std::string m_mapPath;
    WorkerControl& m_control;
    ImagingOptions m_options;
    std::function<void()> m_tick;

    mutable std::mutex m_mutex;  // guards the map and the status fields below
    RescueMap m_map;
    bool m_backwards = false;
    std::uint64_t m_readErrors = 0;
    std::uint64_t m_copiedThisRun = 0;
    // What reads cost in this run, for the time left: large requests by their bytes, reads of
    // single sectors (trimming, scraping: slow where they fail) by their number.
    std::chrono::steady_clock::duration m_bulkTime{};
    std::uint64_t m_bulkBytes = 0;
    // Copying, trimming, scraping, retrying; nothing for the other phases.
    static std::optional<std::size_t> PhaseIndex(RescuePhase phase);
    std::array<PhaseCost, 4> m_costs{};
    std::chrono::steady_clock::time_point m_phaseStarted{};
    double m_secondsPerSector = 0;  // lately: a moving average over the last few dozen
    std::uint64_t m_sectorReads = 0;

    std::vector<std::byte> m_buffer;
    std::uint64_t m_unflushed = 0;  // bytes written since writeback was last started
    const std::chrono::steady_clock::time_point m_started;  // set before any thread reads it
    std::chrono::steady_clock::time_point m_lastSave;
    std::chrono::steady_clock::time_point m_lastTick;
    std::string m_startTime;
    std::string m_failure;
    bool m_writeFailed = false;
};

}  // namespace vellora
