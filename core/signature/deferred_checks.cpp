#include "core/signature/deferred_checks.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace vellora {
namespace {
// Checks this close are read together: the bytes between cost less than another seek.
constexpr std::uint64_t kMergeGap = 32 * 1024;
// No single read grows past this, so a few readers keep the device busy in parallel.
constexpr std::uint64_t kMaxRange = 1024 * 1024;
}  // namespace

DeferredChecks::DeferredChecks(const RawVolume& volume, const SignatureTable& signatures,
                               WorkerControl* control)
    : m_volume(volume), m_signatures(signatures), m_control(control) {}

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
        check.type = *std::find(entry->types.begin(), entry->types.end(), type);
        m_batch.push_back(&check);
    }
    // A type the table does not know never differs, whatever its bytes.
    if (m_batch.size() >= kBatch) {
        Submit();
    }
    return m_checks.size() - 1;
}

void DeferredChecks::Submit() {
    if (m_batch.empty()) {
        return;
    }
    std::sort(m_batch.begin(), m_batch.end(),
              [](const Check* a, const Check* b) { return a->offset < b->offset; });
    std::vector<Range> ranges;
    for (Check* check : m_batch) {
        const std::uint64_t end = check->offset + check->length;
        if (!ranges.empty()) {
            Range& last = ranges.back();
            if (check->offset <= last.end + kMergeGap &&
                std::max(last.end, end) - last.start <= kMaxRange) {
                last.end = std::max(last.end, end);
                last.checks.push_back(check);
                continue;
            }
        }
        ranges.push_back({check->offset, end, {check}});
    }
    m_batch.clear();
    {
        std::lock_guard lock(m_mutex);
        for (Range& range : ranges) {
            m_ranges.push_back(std::move(range));
        }
    }
    m_work.notify_all();
    if (m_readers.empty()) {
        try {
            for (unsigned i = 0; i < kReaders; ++i) {
                m_readers.emplace_back([this] { ReaderLoop(); });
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
    }
}

void DeferredChecks::Finish() {
    Submit();
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_ranges.empty() && m_busy == 0; });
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
            ++m_busy;
        }
        if (m_control != nullptr) {
            m_control->Gate();
        }
        ReadRange(range, buffer, scratch);
        {
            std::lock_guard lock(m_mutex);
            --m_busy;
        }
        m_idle.notify_all();
    }
}

void DeferredChecks::ReadRange(Range& range, std::vector<std::byte>& buffer,
                               std::vector<std::byte>& scratch) {
    // What the volume can give of the range: ReadAt stops at the volume's end.
    const std::uint64_t size = m_volume.Size();
    const std::uint64_t expected = range.start > size ? 0 : std::min(range.end, size) - range.start;
    buffer.resize(static_cast<std::size_t>(range.end - range.start));
    const ReadResult r =
        expected == 0 ? ReadResult{} : m_volume.ReadAt(range.start, buffer.data(), buffer.size());
    if (r.ok && r.count == expected) {
        for (Check* check : range.checks) {
            const std::uint64_t at = check->offset - range.start;
            const std::uint64_t count =
                at >= r.count ? 0 : std::min<std::uint64_t>(check->length, r.count - at);
            Judge(*check, buffer.data() + at, static_cast<std::size_t>(count), scratch);
        }
        return;
    }
    // A read error somewhere in the range: each check reads its own bytes, as it would alone.
    for (Check* check : range.checks) {
        buffer.resize(check->length);
        const ReadResult own = m_volume.ReadAt(check->offset, buffer.data(), check->length);
        Judge(*check, buffer.data(), own.count, scratch);
    }
}

void DeferredChecks::Judge(Check& check, const std::byte* bytes, std::size_t count,
                           std::vector<std::byte>& scratch) const {
    ByteSpan data(bytes, count);
    if (check.missing == MissingBytes::Zeros && count < check.length) {
        scratch.assign(check.length, std::byte{0});
        if (count > 0) {
            std::memcpy(scratch.data(), bytes, count);
        }
        data = ByteSpan(scratch);
    }
    check.differs =
        check.test == SignatureTest::Header
            ? m_signatures.CheckHeader(check.type, data)
            : m_signatures.CheckTrailer(check.type, check.fileSize, check.clusterSize, data);
}

}  // namespace vellora
