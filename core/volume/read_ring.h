#pragma once
// Many exact reads under way at once from one thread, through the kernel's io_uring. A scan's
// signature tests are 100,000 and more single-sector reads; with a thread per request in flight,
// the wake-ups and system calls of those threads cost as much processor time as the device's
// own work (on a loop device, 2.5 s against 1.7 s for 140,000 reads with 32 in flight).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/volume/device_reads.h"

struct io_uring;

namespace vellora {

class ReadRing {
  public:
    // Up to `depth` reads through `reader`'s descriptor. Not Ready() where the kernel offers no
    // ring (too old, switched off, forbidden to this process) or VELLORA_NO_IO_URING is set in
    // the environment; the caller then reads as before.
    ReadRing(const ExactReader& reader, unsigned depth);
    ~ReadRing();
    ReadRing(const ReadRing&) = delete;
    ReadRing& operator=(const ReadRing&) = delete;

    bool Ready() const { return m_ring != nullptr; }
    // Whether another read can be started, and whether none is under way.
    bool Full() const { return m_free.empty(); }
    std::size_t Room() const { return m_free.size(); }
    bool Idle() const { return m_free.size() == m_depth; }
    unsigned Depth() const { return m_depth; }

    // Starts reading [offset, offset + count) of the volume, as ExactReader::ReadAt would read
    // it; the slot it returns comes back with the bytes. Only when !Full().
    unsigned Start(std::uint64_t offset, std::size_t count);

    // Sends the reads started, waits until at least one has ended and calls `done` for each
    // one ended, with what ExactReader::ReadAt would have returned: the result and the bytes,
    // which stay valid until `done` returns. A read the ring could not finish whole (an error,
    // the end of the device, alignment refused) is read again on the spot, so that the answer
    // is the same in every case.
    using Done = std::function<void(unsigned slot, ReadResult result, const std::byte* bytes)>;
    void Reap(const Done& done);

  private:
    struct Slot;
    void Finish(Slot& slot, unsigned index, int result, const Done& done);

    const ExactReader& m_reader;
    std::unique_ptr<io_uring> m_ring;
    unsigned m_depth = 0;
    std::vector<Slot> m_slots;
    std::vector<unsigned> m_free;
    unsigned m_unsent = 0;
    // Slots read on the spot when started (no own descriptor): handed over by the next Reap.
    std::vector<unsigned> m_readNow;
    // A ring whose system call failed for good: reads still under way in the kernel may yet
    // write to their buffers, so those are never reused or freed.
    bool m_broken = false;
};

}  // namespace vellora
