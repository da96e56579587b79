#include "core/signature/deferred_checks.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace vellora {
namespace {
// No single read grows past this, so a few readers keep the device busy in parallel.
constexpr std::uint64_t kMaxRange = 1024 * 1024;

std::uint64_t RoundDown(std::uint64_t value, std::uint64_t block) {
    return value / block * block;
}

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t block) {
    return (value + block - 1) / block * block;
}
}  // namespace

DeferredChecks::DeferredChecks(const RawVolume& volume, const SignatureTable& signatures,
                               WorkerControl* control)
    : m_volume(volume), m_signatures(signatures), m_control(control) {}

// The readers leave their loops only once m_closing is set, so joining them without Finish would
// wait for ever.
DeferredChecks::~DeferredChecks() {
    Finish();
}

std::size_t DeferredChecks::Add(SignatureTest test, std::string_view type, std::uint64_t offset,
                                std::uint32_t length, MissingBytes missing, std::uint64_t fileSize,
                                std::uint32_t clusterSize) {
    Check& check = m_checks.emplace_back();
    check.test = test;
    check.offset = offset;
    check.length = length;
    check.missing = missing;
    check.fileSize = fileSize;
    check.clusterSize = clusterSize;
    const SignatureEntry* entry = m_signatures.Find(type);
    if (entry != nullptr) {
        // Takes the table's own copy of the text, since the caller's view may be gone by the time
        // a reader judges the check.
        check.type = *std::find(entry->types.begin(), entry->types.end(), type);
        // The bytes CheckHeader and CheckTrailer compare; none when the answer needs no bytes.
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        if (test == SignatureTest::Header) {
            begin = entry->headerOffset;
            end = begin + entry->header.size();
        } else if (!entry->trailer.empty() && clusterSize != 0) {
            std::uint64_t tail = fileSize % clusterSize;
            if (tail == 0) {
                tail = clusterSize;
            }
            // A file of 10000 bytes in 4096-byte clusters has a tail of 1808; a 2-byte trailer at
            // distance 2 then gives the window 1806 ... 1808. A tail shorter than the distance
            // leaves 0 ... 0, which is answered without a read.
            if (tail >= entry->trailerDistance) {
                begin = tail - entry->trailerDistance;
                end = begin + entry->trailer.size();
            }
        }
        // Clamping end first and then begin to it keeps begin <= end, so a signature lying past
        // `length` becomes an empty window.
        end = std::min<std::uint64_t>(end, length);
        begin = std::min(begin, end);
        const std::uint64_t size = m_volume.Size();
        check.available =
            offset >= size
                ? 0
                : static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - offset));
        check.windowBegin = static_cast<std::uint32_t>(begin);
        check.windowEnd = static_cast<std::uint32_t>(end);
        m_batch.push_back(&check);
    }
    // A type the table does not know never differs, whatever its bytes.
    if (m_batch.size() >= kBatch ||
        (m_batch.size() >= kEarlyBatch && m_outstanding.load(std::memory_order_relaxed) == 0)) {
        // A relaxed look at the count is enough: an outdated value only shifts when the batch
        // leaves, not what is answered.
        Submit();
    }
    return m_checks.size() - 1;
}

void DeferredChecks::Submit() {
    if (m_batch.empty()) {
        return;
    }
    if (!m_reader) {
        m_reader.emplace(m_volume);
    }
    const DeviceProfile& profile = m_reader->Profile();
    const std::uint64_t block = profile.logicalBlockSize;
    std::vector<std::byte> scratch;
    std::vector<Range> ranges;
    std::sort(m_batch.begin(), m_batch.end(), [](const Check* a, const Check* b) {
        return a->offset + a->windowBegin < b->offset + b->windowBegin;
    });
    for (Check* check : m_batch) {
        // Only what the volume holds of the window is read; a window past its end (or a test
        // that needs no bytes) is answered here, from nothing.
        const std::uint32_t stop = std::min(check->windowEnd, check->available);
        if (check->windowBegin >= stop) {
            JudgeWindow(*check, nullptr, scratch);
            continue;
        }
        const std::uint64_t begin = check->offset + check->windowBegin;
        const std::uint64_t end = check->offset + stop;
        if (!ranges.empty()) {
            // Requests go to the device in whole sectors: the gap is counted between them.
            Range& last = ranges.back();
            // With 512-byte blocks, a range ending at 1000 and a window starting at 5000 are 4608
            // - 1024 = 3584 bytes apart. Windows in the same or touching sectors have no gap and
            // merge whatever mergeGap is, as long as the range stays within kMaxRange.
            const std::uint64_t gapFrom = RoundUp(last.end, block);
            const std::uint64_t gapTo = RoundDown(begin, block);
            if ((gapTo <= gapFrom || gapTo - gapFrom < profile.mergeGap) &&
                std::max(last.end, end) - last.start <= kMaxRange) {
                last.end = std::max(last.end, end);
                last.checks.push_back(check);
                continue;
            }
        }
        ranges.push_back({begin, end, {check}});
    }
    m_batch.clear();
    if (ranges.empty()) {
        return;
    }
    // Raised before the ranges can be seen, so a quick reader cannot take the unsigned count below
    // zero.
    m_outstanding += ranges.size();
    {
        std::lock_guard lock(m_mutex);
        for (Range& range : ranges) {
            m_ranges.push_back(std::move(range));
        }
    }
    m_work.notify_all();
    // Readers start with the first ranges and again after a Finish, which joined the earlier ones;
    // the ring itself is kept between rounds.
    if (m_readers.empty()) {
        try {
            if (!m_ring) {
                m_ring.emplace(*m_reader, std::max(1u, profile.requestsInFlight));
            }
            if (m_ring->Ready()) {
                m_readers.emplace_back([this] { RingLoop(); });
            } else {
                for (unsigned i = 0; i < std::max(1u, profile.requestsInFlight); ++i) {
                    m_readers.emplace_back([this] { ReaderLoop(); });
                }
            }
        } catch (const std::system_error&) {
            // No thread to be had: the readers that did start carry on, or the walk reads
            // the batch itself.
        }
    }
    if (m_readers.empty()) {
        ReadQueuedHere();
    }
}

// Runs on the submitting thread when no reader exists, so m_busy needs no counting: that same
// thread cannot be waiting in Finish meanwhile.
void DeferredChecks::ReadQueuedHere() {
    std::vector<std::byte> buffer;
    std::vector<std::byte> scratch;
    for (;;) {
        Range range;
        {
            std::lock_guard lock(m_mutex);
            if (m_ranges.empty()) {
                return;
            }
            range = std::move(m_ranges.front());
            m_ranges.pop_front();
        }
        if (m_control != nullptr) {
            m_control->Gate();
        }
        ReadRange(range, buffer, scratch);
        --m_outstanding;
    }
}

// Waits for m_busy to reach 0 as well as for an empty queue, since a range taken by a reader has
// left the queue but has no answers yet. Joining the readers then lets the answers be read without
// a lock, and a later Add may begin a new round.
void DeferredChecks::Finish() {
    Submit();
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_ranges.empty() && m_busy == 0; });
        // Set under the lock, or a reader that had just tested its condition could miss the
        // wake-up and sleep on.
        m_closing = true;
    }
    m_work.notify_all();
    m_readers.clear();  // joins
    m_closing = false;
}

void DeferredChecks::ReaderLoop() {
    std::vector<std::byte> buffer;
    std::vector<std::byte> scratch;
    for (;;) {
        Range range;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [this] { return m_closing || !m_ranges.empty(); });
            if (m_ranges.empty()) {
                return;
            }
            range = std::move(m_ranges.front());
            m_ranges.pop_front();
            // Counted under the same lock as the removal, so Finish finds the range either queued
            // or busy.
            ++m_busy;
        }
        if (m_control != nullptr) {
            m_control->Gate();
        }
        ReadRange(range, buffer, scratch);
        // Lowered before m_busy, so once Finish sees idle readers this count is back to 0 too.
        --m_outstanding;
        {
            std::lock_guard lock(m_mutex);
            --m_busy;
        }
        m_idle.notify_all();
    }
}

void DeferredChecks::RingLoop() {
    ReadRing& ring = *m_ring;
    std::vector<Range> underWay(ring.Depth());
    std::vector<Range> taken;
    std::vector<std::byte> buffer;
    std::vector<std::byte> scratch;
    for (;;) {
        if (!ring.Full() && m_control != nullptr) {
            // A suspended scan starts no more reads; those under way still end.
            m_control->Gate();
        }
        {
            std::unique_lock lock(m_mutex);
            if (ring.Idle()) {
                m_work.wait(lock, [this] { return m_closing || !m_ranges.empty(); });
                if (m_ranges.empty()) {
                    return;
                }
            }
            while (!m_ranges.empty() && taken.size() < ring.Room()) {
                taken.push_back(std::move(m_ranges.front()));
                m_ranges.pop_front();
                ++m_busy;
            }
        }
        for (Range& range : taken) {
            const unsigned slot =
                ring.Start(range.start, static_cast<std::size_t>(range.end - range.start));
            underWay[slot] = std::move(range);
        }
        taken.clear();
        std::size_t ended = 0;
        ring.Reap([&](unsigned slot, ReadResult result, const std::byte* bytes) {
            Range& range = underWay[slot];
            JudgeRange(range, result, bytes, buffer, scratch);
            range.checks.clear();
            ++ended;
        });
        if (ended > 0) {
            m_outstanding -= ended;
            {
                std::lock_guard lock(m_mutex);
                m_busy -= ended;
            }
            m_idle.notify_all();
        }
    }
}

void DeferredChecks::ReadRange(Range& range, std::vector<std::byte>& buffer,
                               std::vector<std::byte>& scratch) {
    buffer.resize(static_cast<std::size_t>(range.end - range.start));
    const ReadResult r = m_reader->ReadAt(range.start, buffer.data(), buffer.size());
    JudgeRange(range, r, buffer.data(), buffer, scratch);
}

void DeferredChecks::JudgeRange(const Range& range, ReadResult result, const std::byte* bytes,
                                std::vector<std::byte>& buffer, std::vector<std::byte>& scratch) {
    // Every window of the range lies inside the volume, so the read returns all of it unless the
    // device fails.
    if (result.ok && result.count == range.end - range.start) {
        for (Check* check : range.checks) {
            JudgeWindow(*check, bytes + (check->offset + check->windowBegin - range.start),
                        scratch);
        }
        return;
    }
    // A read error somewhere in the range: each check reads its own bytes, as it would alone,
    // so that where the error stops the read decides as before.
    for (Check* check : range.checks) {
        JudgeAlone(*check, buffer);
    }
}

// Rebuilds the cluster around the window in a scratch of zeros, putting the bytes where the test
// expects them. With 4096 bytes asked for and 1808 on the volume, Missing hands over 1808 bytes
// and Zeros all 4096.
void DeferredChecks::JudgeWindow(Check& check, const std::byte* window,
                                 std::vector<std::byte>& scratch) const {
    // The bytes a read of the whole check would have handed over: all `length` with missing
    // ones as zeros, or as many as the volume holds.
    const std::size_t count = check.missing == MissingBytes::Zeros ? check.length : check.available;
    if (scratch.size() < count) {
        scratch.resize(count, std::byte{0});
    }
    const std::size_t got = window == nullptr || check.windowBegin >= check.available
                                ? 0
                                : std::min(check.windowEnd, check.available) - check.windowBegin;
    if (got > 0) {
        std::memcpy(scratch.data() + check.windowBegin, window, got);
    }
    const ByteSpan data(scratch.data(), count);
    check.differs =
        check.test == SignatureTest::Header
            ? m_signatures.CheckHeader(check.type, data)
            : m_signatures.CheckTrailer(check.type, check.fileSize, check.clusterSize, data);
    // The scratch stays zeros outside the windows being judged.
    if (got > 0) {
        std::memset(scratch.data() + check.windowBegin, 0, got);
    }
}

void DeferredChecks::JudgeAlone(Check& check, std::vector<std::byte>& buffer) const {
    buffer.resize(check.length);
    const ReadResult r = m_volume.ReadAt(check.offset, buffer.data(), check.length);
    std::size_t count = r.count;
    if (check.missing == MissingBytes::Zeros && count < check.length) {
        // The buffer is reused between checks, so past `count` it may hold an earlier read's
        // bytes; Missing leaves them outside the span, while Zeros must overwrite them.
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(count), buffer.end(), std::byte{0});
        count = check.length;
    }
    const ByteSpan data(buffer.data(), count);
    check.differs =
        check.test == SignatureTest::Header
            ? m_signatures.CheckHeader(check.type, data)
            : m_signatures.CheckTrailer(check.type, check.fileSize, check.clusterSize, data);
}

}  // namespace vellora
