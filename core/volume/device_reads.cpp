#include "core/volume/device_reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "core/common/file_io.h"

namespace vellora {
namespace {

std::string ReadSysfsLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<std::byte, FreeDeleter>;

AlignedBuffer AllocateAligned(std::size_t alignment, std::size_t size) {
    void* p = nullptr;
    if (posix_memalign(&p, std::max<std::size_t>(alignment, sizeof(void*)), size) != 0) {
        return nullptr;
    }
    return AlignedBuffer(static_cast<std::byte*>(p));
}

// The sysfs folder of a block device number, and of the whole disk whose queue a partition uses.
std::filesystem::path QueueFolder(dev_t device) {
    const std::filesystem::path sys =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::error_code ec;
    if (std::filesystem::exists(sys / "queue", ec)) {
        return sys / "queue";
    }
    return sys / ".." / "queue";
}

DeviceProfile ProfileOfBlockDevice(dev_t device) {
    DeviceProfile profile;
    const std::filesystem::path queue = QueueFolder(device);
    const std::string block = ReadSysfsLine(queue / "logical_block_size");
    if (!block.empty()) {
        const unsigned long size = std::strtoul(block.c_str(), nullptr, 10);
        if (size >= 512 && size <= 64 * 1024 && (size & (size - 1)) == 0) {
            profile.logicalBlockSize = static_cast<std::uint32_t>(size);
        }
    }
    std::error_code ec;
    const std::string real =
        std::filesystem::canonical(
            "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)),
            ec)
            .string();
    const bool usb = real.find("/usb") != std::string::npos;
    const bool nvme = real.find("/nvme") != std::string::npos;
    const bool rotational = ReadSysfsLine(queue / "rotational") == "1";
    // Latency × bandwidth of each kind, rounded: what one more request costs in bytes.
    if (real.find("/virtual/") != std::string::npos) {
        // A loop device (or a mapper over others) hands each request to the file system or
        // devices below, whose own read-ahead makes a near request cheap, and a rate it is held
        // to makes every byte cost time: only touching sectors share a request. (Timing a few
        // reads gave 40 KiB to 600 KiB from one run to the next on the same loop device.)
        // What lies below usually takes many requests at once: 140,000 single-sector reads of a
        // loop device took 2.7 s with 8 in flight and 1.8 s with 32.
        profile.kind = real.find("/loop") != std::string::npos ? "loop device" : "virtual device";
        profile.mergeGap = profile.logicalBlockSize;
        profile.requestsInFlight = 32;
    } else if (usb) {
        profile.kind = "USB device";  // ~1 ms per request at ~30 MB/s
        profile.mergeGap = 32 * 1024;
        profile.requestsInFlight = 4;
    } else if (nvme) {
        profile.kind = "NVMe SSD";  // ~0.1 ms at ~2 GB/s
        profile.mergeGap = 256 * 1024;
        profile.requestsInFlight = 16;
    } else if (rotational) {
        profile.kind = "rotating disk";  // ~8 ms at ~150 MB/s
        profile.mergeGap = 1024 * 1024;
        profile.requestsInFlight = 4;
    } else {
        profile.kind = "SSD";  // ~0.1 ms at ~500 MB/s
        profile.mergeGap = 64 * 1024;
        profile.requestsInFlight = 8;
    }
    return profile;
}

}  // namespace

DeviceProfile ProfileDevice(const RawVolume& volume) {
    struct stat st {};
    if (!volume.IsOpen() || fstat(volume.Descriptor(), &st) != 0) {
        return {"unknown device"};
    }
    if (S_ISBLK(st.st_mode)) {
        return ProfileOfBlockDevice(st.st_rdev);
    }
    // An image file: cold, its bytes come from the device holding it; warm, from memory.
    DeviceProfile profile = ProfileOfBlockDevice(st.st_dev);
    profile.kind = "image file on " + profile.kind;
    profile.pageCache = true;
    return profile;
}

ExactReader::ExactReader(const RawVolume& volume, Caching caching)
    : m_volume(volume), m_profile(ProfileDevice(volume)) {
    if (!volume.IsOpen()) {
        return;
    }
    // A descriptor of our own, opened again through /proc so that it works for a descriptor the
    // disk service handed over too; where that is refused, reads go through the volume's.
    const std::string self = "/proc/self/fd/" + std::to_string(volume.Descriptor());
    if (!m_profile.pageCache && caching == Caching::Bypass) {
        m_fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
        m_direct = m_fd >= 0;
    }
    if (m_fd < 0) {
        m_fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd >= 0) {
            (void)posix_fadvise(m_fd, 0, 0, POSIX_FADV_RANDOM);
        }
    }
}

ExactReader::~ExactReader() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void ExactReader::AdviseWillNeed(std::uint64_t offset, std::uint64_t count) const {
    if (m_direct || !m_volume.IsOpen() || offset >= m_volume.Size() || count == 0) {
        return;
    }
    if (m_fd < 0) {
        m_volume.AdviseWillNeed(offset, count);
        return;
    }
    count = std::min(count, m_volume.Size() - offset);
    // Advice only: whatever the kernel makes of it, the reads that follow return the same bytes.
    (void)posix_fadvise(m_fd, static_cast<off_t>(m_volume.StartInFile() + offset),
                        static_cast<off_t>(count), POSIX_FADV_WILLNEED);
}

ReadResult ExactReader::ReadPlain(std::uint64_t offset, void* buffer, std::size_t count) const {
    if (m_fd >= 0 && !m_direct) {
        const int fd = m_fd;
        return m_volume.ReadThrough(
            [fd](std::uint64_t at, std::byte* out, std::size_t n) {
                bool failed = false;
                const std::size_t done = ReadAllAt(fd, at, out, n, failed);
                return RawVolume::DeviceAnswer{done, failed};
            },
            offset, buffer, count);
    }
    return m_volume.ReadAt(offset, buffer, count);
}

ReadResult ExactReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const {
    if (!m_volume.IsOpen() || offset > m_volume.Size()) {
        return {false, 0, 0};
    }
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_volume.Size() - offset));
    if (!m_direct || count == 0) {
        return ReadPlain(offset, buffer, count);
    }
    const std::uint64_t block = m_profile.logicalBlockSize;
    // Each request, the first and every one asked again after a failure, goes through a buffer
    // aligned to the device's blocks.
    const auto direct = [&](std::uint64_t at, std::byte* out,
                            std::size_t n) -> RawVolume::DeviceAnswer {
        const std::uint64_t first = at / block * block;
        const std::uint64_t last = (at + n + block - 1) / block * block;
        const auto span = static_cast<std::size_t>(last - first);
        thread_local AlignedBuffer aligned;
        thread_local std::size_t alignedSize = 0;
        thread_local std::size_t alignedTo = 0;
        if (alignedSize < span || alignedTo != block) {
            aligned = AllocateAligned(block, span);
            alignedSize = aligned ? span : 0;
            alignedTo = block;
        }
        bool failed = false;
        std::size_t done = 0;
        if (aligned) {
            done = ReadAllAt(m_fd, first, aligned.get(), span, failed);
        }
        if (!aligned || (failed && done == 0 && errno == EINVAL)) {
            // No aligned buffer, or the device refused the alignment after all: read as the
            // volume does.
            done = ReadAllAt(m_volume.Descriptor(), at, out, n, failed);
            return {done, failed};
        }
        const std::uint64_t lead = at - first;
        const std::size_t got =
            done <= lead ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, done - lead));
        if (got > 0) {
            std::memcpy(out, aligned.get() + lead, got);
        }
        return {got, failed};
    };
    return m_volume.ReadThrough(direct, offset, buffer, count);
}

VolumeSweep::VolumeSweep(const RawVolume& volume, std::uint64_t begin, std::uint64_t end,
                         std::size_t chunk, std::size_t overlap)
    : m_volume(volume),
      m_begin(begin),
      m_end(std::min(end, volume.Size())),
      m_chunk(std::max(chunk, overlap + 4096)),
      m_overlap(overlap) {}

bool VolumeSweep::Run(const Piece& piece) {
    if (m_begin >= m_end) {
        return true;
    }
    ExactReader reader(m_volume);
    // Two buffers: the reader thread fills one while the caller looks at the other.
    struct Slot {
        std::vector<std::byte> bytes;
        std::uint64_t offset = 0;
        std::size_t count = 0;
        bool ok = false;
    };
    const std::size_t step = m_chunk - m_overlap;
    auto readSlot = [&](Slot& slot, std::uint64_t offset) {
        slot.offset = offset;
        slot.count = static_cast<std::size_t>(std::min<std::uint64_t>(m_chunk, m_end - offset));
        slot.bytes.resize(m_chunk);
        // What a read met before (the overlap, a folder read earlier) was counted then and is
        // not counted again; what was only known (a rescue map's ranges) is counted here.
        const auto known = [&] {
            std::uint64_t bytes = 0;
            for (const ByteRange& bad : m_volume.UnreadableMet().Within(offset, slot.count)) {
                bytes += bad.length;
            }
            return bytes;
        };
        const std::uint64_t knownBefore = known();
        // The overlap is read again with the rest: a few bytes, and no copy to keep in step.
        const ReadResult r = reader.ReadAt(offset, slot.bytes.data(), slot.count);
        slot.ok = r.ok && r.count == slot.count;
        if (slot.ok) {
            return;
        }
        // What could be read is handed on; the rest is zeros.
        const auto zero = [&](std::size_t from, std::size_t to) {
            std::fill(slot.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                      slot.bytes.begin() + static_cast<std::ptrdiff_t>(to), std::byte{0});
        };
        m_unreadable += known() - std::min(knownBefore, known());
        if (!r.ok || r.unreadable == 0) {
            zero(r.ok ? r.count : 0, slot.count);
            return;
        }
        for (const ByteRange& bad : m_volume.Unreadable().Within(offset, slot.count)) {
            zero(static_cast<std::size_t>(bad.offset - offset),
                 static_cast<std::size_t>(bad.End() - offset));
        }
    };
    Slot current;
    Slot next;
    readSlot(current, m_begin);
    for (;;) {
        const std::uint64_t nextOffset = current.offset + step;
        const bool more = current.offset + current.count < m_end;
        // Joined on every way out, also when `piece` throws.
        std::jthread ahead;
        if (more) {
            try {
                ahead = std::jthread([&] { readSlot(next, nextOffset); });
            } catch (const std::system_error&) {
                // No thread to be had: the next piece is read once this one has been looked at.
            }
        }
        const bool go =
            piece(current.offset, ByteSpan(current.bytes.data(), current.count), current.ok);
        const bool readAhead = ahead.joinable();
        if (readAhead) {
            ahead.join();
        }
        if (!go) {
            return false;
        }
        if (!more) {
            return true;
        }
        if (!readAhead) {
            readSlot(next, nextOffset);
        }
        std::swap(current, next);
    }
}

}  // namespace vellora
