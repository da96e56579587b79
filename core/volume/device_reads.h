#pragma once
// Reads shaped for the device under a volume. A scan reads its metadata in long runs, where the
// kernel's read-ahead helps, but it also reads a few bytes here and there (signature tests) and
// whole volumes front to back (deep scans, recoveries); on a USB stick or a card every byte the
// kernel reads ahead for those costs time. These readers ask for exactly the sectors needed, on a
// descriptor of their own, and say how far apart two wanted ranges may lie before reading the
// gap costs more than one more request.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/common/bytes.h"
#include "core/volume/raw_volume.h"

namespace vellora {

struct DeviceProfile {
    // What the volume lies on, in words: "USB device", "rotating disk", "SSD", "NVMe SSD",
    // "loop device", "virtual device", "image file on ...", "unknown device".
    std::string kind;
    // The device's smallest addressable unit; reads without the page cache are aligned to it.
    std::uint32_t logicalBlockSize = 512;
    // Latency × bandwidth: two wanted ranges closer than this are read as one request.
    std::uint64_t mergeGap = 32 * 1024;
    // Requests worth keeping in flight at once.
    unsigned requestsInFlight = 8;
    // An image file: reads go through the page cache, which may already hold the bytes.
    bool pageCache = false;
};

// What the open volume's device is, from sysfs (the queue's logical block size and rotational
// flag, and whether the device hangs off a USB bus or is a loop or mapper device). Gaps, as
// latency × bandwidth: USB 32 KiB (~1 ms at ~30 MB/s), rotating disk 1 MiB (~8 ms at
// ~150 MB/s), SSD 64 KiB (~0.1 ms at ~500 MB/s), NVMe 256 KiB (~0.1 ms at ~2 GB/s), loop or
// mapper device one logical block. An image file gets the profile of the device holding it.
DeviceProfile ProfileDevice(const RawVolume& volume);

// Reads exactly the bytes asked for, with no read-ahead past them: O_DIRECT with aligned buffers
// on a block device, POSIX_FADV_RANDOM on an image file (whose page cache stays useful), each on
// a descriptor of its own so the volume's other reads keep their read-ahead. Safe to use from
// several threads at once.
class ExactReader {
  public:
    // Bypass: O_DIRECT where the device takes it (each byte is read once, as for signature
    // tests). Keep: reads stay in the page cache, for metadata a scan reads more than once
    // (folders walked in two passes); still no read-ahead past what is asked.
    enum class Caching { Bypass, Keep };

    explicit ExactReader(const RawVolume& volume, Caching caching = Caching::Bypass);
    ~ExactReader();
    ExactReader(const ExactReader&) = delete;
    ExactReader& operator=(const ExactReader&) = delete;

    // As RawVolume::ReadAt: `offset` within the volume, stops at the volume's end.
    ReadResult ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const;
    const DeviceProfile& Profile() const { return m_profile; }
    // Whether reads bypass the page cache (false where the device or file refused O_DIRECT).
    bool Direct() const { return m_direct; }
    // Starts reading exactly [offset, offset + count) into the page cache in the background, so
    // that several stretches are under way at once; nothing where reads bypass the cache.
    void AdviseWillNeed(std::uint64_t offset, std::uint64_t count) const;

  private:
    // Sends the same reads through the kernel's ring, many at once from one thread.
    friend class ReadRing;

    ReadResult ReadPlain(std::uint64_t offset, void* buffer, std::size_t count) const;

    const RawVolume& m_volume;
    DeviceProfile m_profile;
    int m_fd = -1;  // own descriptor, or -1 to read through the volume's
    bool m_direct = false;
};

// Reads a stretch of the volume front to back in large requests without filling the page cache,
// the next request already under way while the caller looks at the current one.
class VolumeSweep {
  public:
    static constexpr std::size_t kDefaultChunk = 4 * 1024 * 1024;

    // `overlap` bytes of the previous chunk are handed again at the start of the next, for
    // callers whose structures may straddle a chunk boundary. `chunk` > `overlap`.
    VolumeSweep(const RawVolume& volume, std::uint64_t begin, std::uint64_t end,
                std::size_t chunk = kDefaultChunk, std::size_t overlap = 0);

    // Calls `piece(offset, bytes, readOk)` for each piece in order. A piece the device cannot
    // read is handed as zeros with readOk false, and the sweep goes on. Returns false when
    // `piece` returned false (a stop), true when the stretch was read to its end.
    using Piece = std::function<bool(std::uint64_t offset, ByteSpan bytes, bool readOk)>;
    bool Run(const Piece& piece);
    // The bytes of the stretch that could not be read, so far (each counted once).
    std::uint64_t UnreadableBytes() const { return m_unreadable; }

  private:
    const RawVolume& m_volume;
    std::uint64_t m_begin;
    std::uint64_t m_end;
    std::size_t m_chunk;
    std::size_t m_overlap;
    std::uint64_t m_unreadable = 0;
};

}  // namespace vellora
