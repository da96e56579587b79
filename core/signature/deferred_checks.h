#pragma once
// Signature tests of deleted files' first and last clusters whose answers are needed only when a
// walk ends. Reading those clusters one file at a time, in the order the walk meets the files,
// costs one seek per file; here they are gathered, sorted by position, merged with their
// neighbours and read by a few threads while the walk goes on, so a device is read in sweeps.
// A test looks at a few bytes of its cluster (a header, or the two bytes before a JPEG's end), so
// only the sectors holding those bytes are read, without read-ahead, and two neighbours share a
// request only when the gap between them costs the device less than one more request.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/catalogue/worker_control.h"
#include "core/signature/signature_table.h"
#include "core/volume/device_reads.h"
#include "core/volume/raw_volume.h"
#include "core/volume/read_ring.h"

namespace vellora {

enum class SignatureTest { Header, Trailer };

// Bytes the volume cannot give (past its end, or after a read error): missing, or zeros up to
// the length asked for (the FAT engine tests a whole cluster buffer).
enum class MissingBytes { Missing, Zeros };

class DeferredChecks {
  public:
    // Tests queued before a batch is handed to the readers: enough to sort a sweep's worth of
    // positions, few enough that the reads overlap the walk.
    static constexpr std::size_t kBatch = 4096;
    // A smaller batch goes at once when the readers have nothing left, so that the device never
    // waits for the walk and little is left to read when the walk ends.
    static constexpr std::size_t kEarlyBatch = 256;

    // `control`, when given, is the worker's pause gate: a suspended scan reads nothing more.
    DeferredChecks(const RawVolume& volume, const SignatureTable& signatures,
                   WorkerControl* control = nullptr);
    ~DeferredChecks();
    DeferredChecks(const DeferredChecks&) = delete;
    DeferredChecks& operator=(const DeferredChecks&) = delete;

    // Queues the test of `type` (which the table knows) against the `length` bytes at `offset`,
    // read as RawVolume::ReadAt reads them. A trailer test needs the file's size and the
    // cluster size. Returns the test's number for Differs.
    std::size_t Add(SignatureTest test, std::string_view type, std::uint64_t offset,
                    std::uint32_t length, MissingBytes missing, std::uint64_t fileSize = 0,
                    std::uint32_t clusterSize = 0);

    // Waits until every queued test has its answer.
    void Finish();
    // After Finish: whether the bytes differ from the type's signature (CheckHeader and
    // CheckTrailer's answer).
    bool Differs(std::size_t id) const { return m_checks[id].differs; }
    std::size_t size() const { return m_checks.size(); }

  private:
    struct Check {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        SignatureTest test = SignatureTest::Header;
        MissingBytes missing = MissingBytes::Missing;
        std::string_view type;  // the table's own text, which outlives every check
        std::uint64_t fileSize = 0;
        std::uint32_t clusterSize = 0;
        // The bytes of [offset, offset + length) the test looks at, and how many of the
        // `length` the volume holds (a read of them all would stop at its end).
        std::uint32_t windowBegin = 0;
        std::uint32_t windowEnd = 0;
        std::uint32_t available = 0;
        bool differs = false;
    };
    // One read covering neighbouring checks' windows.
    struct Range {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::vector<Check*> checks;
    };

    void Submit();
    void ReaderLoop();
    // One thread keeping the ring's reads under way, where the kernel offers a ring.
    void RingLoop();
    void ReadQueuedHere();
    void ReadRange(Range& range, std::vector<std::byte>& buffer, std::vector<std::byte>& scratch);
    // Answers the range's checks from its bytes, or each from a read of its own where the range
    // could not be read whole (then `bytes` are not looked at, and `buffer` is JudgeAlone's).
    void JudgeRange(const Range& range, ReadResult result, const std::byte* bytes,
                    std::vector<std::byte>& buffer, std::vector<std::byte>& scratch);
    // Answers from the window's bytes alone: the rest of the cluster stands as zeros, which the
    // test never looks at.
    void JudgeWindow(Check& check, const std::byte* window, std::vector<std::byte>& scratch) const;
    // Answers from the check's own read of its whole `length`, as a test alone would read it.
    void JudgeAlone(Check& check, std::vector<std::byte>& buffer) const;

    const RawVolume& m_volume;
    const SignatureTable& m_signatures;
    WorkerControl* m_control;
    // Opened with the first batch, when the volume is surely open.
    std::optional<ExactReader> m_reader;
    std::optional<ReadRing> m_ring;
    // A deque keeps each check where it is while more are added, so readers may fill in the
    // answers of a submitted batch while the walk queues the next one.
    std::deque<Check> m_checks;
    std::vector<Check*> m_batch;

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<Range> m_ranges;
    std::size_t m_busy = 0;  // ranges taken by a reader and not yet done
    // Ranges handed to the readers and not yet judged, looked at by Add without the lock.
    std::atomic<std::size_t> m_outstanding{0};
    bool m_closing = false;
    std::vector<std::jthread> m_readers;
};

}  // namespace vellora
