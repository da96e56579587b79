#include "core/volume/read_ring.h"

#include <liburing.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

namespace vellora {
namespace {
// Buffers are aligned for O_DIRECT on any device: no logical block is larger than a page here.
constexpr std::size_t kAlignment = 4096;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
}  // namespace

struct ReadRing::Slot {
    std::unique_ptr<std::byte, FreeDeleter> buffer;
    std::size_t capacity = 0;
    std::uint64_t offset = 0;  // within the volume, as asked
    std::size_t count = 0;
    std::size_t span = 0;  // what the kernel was asked for, from `lead` bytes before `offset`
    std::size_t lead = 0;
    ReadResult readNow;  // the answer of a read done on the spot

    bool Reserve(std::size_t size) {
        if (capacity >= size) {
            return true;
        }
        void* p = nullptr;
        if (posix_memalign(&p, kAlignment, size) != 0) {
            return false;
        }
        buffer.reset(static_cast<std::byte*>(p));
        capacity = size;
        return true;
    }
};

ReadRing::ReadRing(const ExactReader& reader, unsigned depth) : m_reader(reader) {
    depth = std::max(depth, 1u);
    const char* off = std::getenv("VELLORA_NO_IO_URING");
    if ((off != nullptr && *off != '\0') || m_reader.m_fd < 0) {
        return;
    }
    auto ring = std::make_unique<io_uring>();
    if (io_uring_queue_init(depth, ring.get(), 0) != 0) {
        return;
    }
    m_ring = std::move(ring);
    m_depth = depth;
    m_slots.resize(depth);
    for (unsigned i = depth; i > 0; --i) {
        m_free.push_back(i - 1);
    }
}

ReadRing::~ReadRing() {
    if (!m_ring) {
        return;
    }
    // Reads still under way write into the slots' buffers: wait for them first.
    while (!Idle() && !m_broken) {
        Reap([](unsigned, ReadResult, const std::byte*) {});
    }
    io_uring_queue_exit(m_ring.get());
    if (m_broken) {
        for (Slot& slot : m_slots) {
            (void)slot.buffer.release();
        }
    }
}

unsigned ReadRing::Start(std::uint64_t offset, std::size_t count) {
    const unsigned index = m_free.back();
    m_free.pop_back();
    Slot& slot = m_slots[index];
    const RawVolume& volume = m_reader.m_volume;
    const std::uint64_t size = volume.Size();
    offset = std::min(offset, size);
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
    slot.offset = offset;
    slot.count = count;
    const std::uint64_t at = volume.StartInFile() + offset;
    std::uint64_t first = at;
    std::uint64_t last = at + count;
    if (m_reader.m_direct) {
        const std::uint64_t block = m_reader.m_profile.logicalBlockSize;
        first = at / block * block;
        last = (last + block - 1) / block * block;
    }
    slot.lead = static_cast<std::size_t>(at - first);
    slot.span = static_cast<std::size_t>(last - first);
    // Bytes known to fail, and a test's failing ranges, are read the careful way.
    const bool careful = volume.HasReadFaults() || volume.Unreadable().Touches(offset, count);
    io_uring_sqe* sqe =
        careful || m_broken || count == 0 || !slot.Reserve(std::max(slot.span, count))
            ? nullptr
            : io_uring_get_sqe(m_ring.get());
    if (sqe == nullptr) {
        // Nothing to ask the kernel: answered by the next Reap, as a plain read would answer.
        slot.Reserve(count);
        slot.readNow = slot.capacity >= count ? m_reader.ReadAt(offset, slot.buffer.get(), count)
                                              : ReadResult{false, 0, 0};
        m_readNow.push_back(index);
        return index;
    }
    io_uring_prep_read(sqe, m_reader.m_fd, slot.buffer.get(), static_cast<unsigned>(slot.span),
                       first);
    io_uring_sqe_set_data64(sqe, index);
    ++m_unsent;
    return index;
}

void ReadRing::Finish(Slot& slot, unsigned index, int result, const Done& done) {
    if (result >= 0 && static_cast<std::size_t>(result) == slot.span) {
        done(index, {true, slot.count, 0}, slot.buffer.get() + slot.lead);
    } else {
        // Whatever went wrong, the plain read decides what the caller sees, as it did before
        // (a fresh slot of a broken ring may have found no memory).
        const ReadResult again = slot.capacity >= slot.count
                                     ? m_reader.ReadAt(slot.offset, slot.buffer.get(), slot.count)
                                     : ReadResult{false, 0, 0};
        done(index, again, slot.buffer.get());
    }
    m_free.push_back(index);
}

void ReadRing::Reap(const Done& done) {
    if (!m_readNow.empty()) {
        const std::vector<unsigned> now = std::exchange(m_readNow, {});
        for (const unsigned index : now) {
            done(index, m_slots[index].readNow, m_slots[index].buffer.get());
            m_free.push_back(index);
        }
        if (m_unsent > 0 && !m_broken) {
            // Sent now, so that they are under way while the caller looks at these.
            if (io_uring_submit(m_ring.get()) >= 0) {
                m_unsent = 0;
            }
        }
        return;
    }
    if (Idle() || m_broken) {
        return;
    }
    for (int tries = 0;; ++tries) {
        const int sent = io_uring_submit_and_wait(m_ring.get(), 1);
        if (sent >= 0) {
            m_unsent = 0;
            break;
        }
        if ((sent == -EAGAIN || sent == -EBUSY) && tries < 1000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (sent == -EINTR) {
            continue;
        }
        // The ring cannot go on. What it holds is read on the spot into fresh buffers; the old
        // ones stay with the kernel's reads until the end.
        m_broken = true;
        const unsigned depth = Depth();
        std::vector<bool> inUse(depth, true);
        for (const unsigned index : m_free) {
            inUse[index] = false;
        }
        std::vector<Slot> fresh(depth);
        for (unsigned i = 0; i < depth; ++i) {
            (void)m_slots[i].buffer.release();
            fresh[i].offset = m_slots[i].offset;
            fresh[i].count = m_slots[i].count;
        }
        m_slots = std::move(fresh);
        for (unsigned i = 0; i < depth; ++i) {
            if (inUse[i]) {
                m_slots[i].Reserve(m_slots[i].count);
                Finish(m_slots[i], i, -EIO, done);
            }
        }
        return;
    }
    io_uring_cqe* cqe = nullptr;
    unsigned head = 0;
    unsigned seen = 0;
    std::vector<std::pair<unsigned, int>> ended;
    io_uring_for_each_cqe(m_ring.get(), head, cqe) {
        ended.emplace_back(static_cast<unsigned>(io_uring_cqe_get_data64(cqe)), cqe->res);
        ++seen;
    }
    io_uring_cq_advance(m_ring.get(), seen);
    for (const auto& [index, result] : ended) {
        Finish(m_slots[index], index, result, done);
    }
}

}  // namespace vellora
