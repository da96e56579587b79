/*
 * Opens a disk, disk image, partition or volume at a named sector read-only and answers reads in
 * positions of that volume, even when the device fails some of them. OpenName opens the path, at
 * first as the whole file, then narrows m_start and m_size to the volume the name asks for;
 * OpenWithin cuts a volume out of one already open. Reads go from ReadThrough, which leaves out
 * ranges known to fail, to ReadCarefully, which retries and skips, to Ask, which makes the single
 * request. Ranges that fail collect in m_unreadable until the next open, so later reads don't ask
 * for them again.
 */
#include "core/volume/raw_volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/common/file_io.h"
#include "core/volume/boot_sector.h"
#include "core/volume/disk_service.h"
#include "core/volume/known_unreadable.h"
#include "core/volume/partition_search.h"
#include "core/volume/partition_table.h"

namespace vellora {

// Shared by the volumes opened on one path and by those cut out of them with OpenWithin, so
// `reads` counts the requests of all of them together. Atomic because reads are const and may come
// from several threads.
struct ReadFaultPlan {
    std::vector<ReadFault> faults;
    std::atomic<std::uint64_t> reads{0};
};

namespace {

// A disk that fails a read often takes seconds over it; past this much time spent on failing
// reads, the rest of a failing area is skipped instead of read block by block.
constexpr std::chrono::seconds kFailingReadBudget{20};
// The first skip past a failing area; each further failure doubles it.
constexpr std::uint64_t kFirstSkip = 64 * 1024;

// Guards the two settings below it. OpenName copies them into the volume under this lock, so a
// change reaches only volumes opened afterwards.
std::mutex s_testLock;
std::map<std::string, std::shared_ptr<ReadFaultPlan>> s_faults;
std::optional<std::chrono::milliseconds> s_budget;

// Makes different spellings of one path, such as a relative path or a symlink, meet at the same
// key. A path that cannot be resolved is its own key.
std::string FaultKey(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

// An empty string is refused too, so "disk@" names no partition and a sysfs file that could not be
// read gives no number.
bool AllDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// A block device reports no useful st_size, so its length comes from the driver. Anything but a
// block device or a regular file has no size here, which OpenName turns into a refusal.
std::optional<std::uint64_t> FileSize(int fd, const struct stat& st) {
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t size = 0;
        if (ioctl(fd, BLKGETSIZE64, &size) != 0) {
            return std::nullopt;
        }
        return size;
    }
    if (S_ISREG(st.st_mode)) {
        return static_cast<std::uint64_t>(st.st_size);
    }
    return std::nullopt;
}

DirectOpenFunction s_directOpen = nullptr;

int DirectOpen(const char* path, int flags) {
    return s_directOpen != nullptr ? s_directOpen(path, flags) : ::open(path, flags);
}

// A file that cannot be opened gives an empty line, the same as an empty file;
// MbrTypeOfBlockDevice refuses both.
std::string ReadSysfsLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

void SetDirectOpenForTests(DirectOpenFunction open) {
    s_directOpen = open;
}

// An empty list takes the path's plan away. A new list starts its count of reads at 0, while
// volumes already open keep the plan they share.
void SetReadFaultsForTests(const std::string& path, std::vector<ReadFault> faults) {
    std::lock_guard lock(s_testLock);
    if (faults.empty()) {
        s_faults.erase(FaultKey(path));
        return;
    }
    auto plan = std::make_shared<ReadFaultPlan>();
    plan->faults = std::move(faults);
    s_faults[FaultKey(path)] = std::move(plan);
}

// Passing nothing brings back kFailingReadBudget.
void SetFailingReadBudgetForTests(std::optional<std::chrono::milliseconds> budget) {
    std::lock_guard lock(s_testLock);
    s_budget = budget;
}

// Positions are those of `whole`, so it must still cover the entire disk when called. An
// unreadable first sector gives the same answer as a disk without a table.
std::optional<std::vector<Partition>> ReadPartitions(const RawVolume& whole) {
    std::byte sector0[512];
    if (whole.ReadAt(0, sector0, sizeof sector0).count != sizeof sector0) {
        return std::nullopt;
    }
    return ReadPartitionTable(
        sector0, whole.Size(),
        [&whole](std::uint64_t offset, std::vector<std::byte>& out, std::size_t count) {
            // ReadAt may succeed in part, so a read counts here only when all of its bytes came;
            // the rest of the buffer is zero rather than left over from an earlier read.
            out.assign(count, std::byte{0});
            return whole.ReadAt(offset, out.data(), count).count == count;
        });
}

// Strips trailing slashes but keeps a lone "/", which would otherwise become an empty name.
std::string TrimVolumeName(const std::string& typed) {
    std::string name = typed;
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    return name;
}

// An existing path wins over both "@" forms, so an image file really named "disk@1" opens as
// itself. Next comes "@s" with a sector, then "@" with a partition number; whatever fits neither
// is returned as a plain path, and opening it reports the error.
VolumeLocation ParseVolumeName(const std::string& typed) {
    const std::string name = TrimVolumeName(typed);
    struct stat st {};
    if (stat(name.c_str(), &st) == 0) {
        return {name, 0, false, std::nullopt};
    }
    const auto at = name.rfind('@');
    // At most 22 characters from the "@" on: "@s" and 20 digits, as many as the largest 64-bit
    // number has.
    if (at != std::string::npos && at > 0 && name.size() > at + 2 && name[at + 1] == 's' &&
        AllDigits(name.substr(at + 2)) && name.size() - at <= 22) {
        std::uint64_t sector = 0;
        bool fits = true;
        for (const char c : name.substr(at + 2)) {
            // Twenty digits can still exceed 64 bits. Once a step overflows, `fits` stays false
            // and the name is taken as a path, since the "s" keeps it out of the partition form
            // below.
            fits = fits && !__builtin_mul_overflow(sector, 10, &sector) &&
                   !__builtin_add_overflow(sector, static_cast<std::uint64_t>(c - '0'), &sector);
        }
        if (fits) {
            return {name.substr(0, at), 0, false, sector};
        }
    }
    // At most five digits, so std::stoul cannot throw and the number fits 32 bits. "disk.img@2"
    // gives the path "disk.img" and partition 2.
    if (at != std::string::npos && at > 0 && AllDigits(name.substr(at + 1)) &&
        name.size() - at <= 6) {
        return {name.substr(0, at), static_cast<std::uint32_t>(std::stoul(name.substr(at + 1))),
                true, std::nullopt};
    }
    return {name, 0, false, std::nullopt};
}

std::string VolumeNameOfRoot(const std::string& diskRoot) {
    if (!diskRoot.empty() && diskRoot.back() == '/') {
        return diskRoot.substr(0, diskRoot.size() - 1);
    }
    return diskRoot;
}

RawVolume::~RawVolume() {
    Close();
}

// Callers build the reason before Close runs, so std::strerror(errno) still sees the error of the
// call that failed. Close leaves m_error alone, and the false returned lets a caller fail in one
// statement.
bool RawVolume::Fail(std::string reason) {
    Close();
    m_error = std::move(reason);
    return false;
}

bool RawVolume::Open(const std::string& diskRoot) {
    return OpenName(VolumeNameOfRoot(diskRoot));
}

// A volume may be opened again: what the last one left behind is cleared first. Until the name's
// kind is settled, the object stands for the whole file, with m_start 0, because reading the
// partition table and measuring a lost volume both need whole-disk positions. A failure on the way
// closes it again.
bool RawVolume::OpenName(const std::string& name) {
    Close();
    m_error.clear();
    m_refusal = AccessRefusal::None;
    m_name = TrimVolumeName(name);
    m_unreadable.Clear();
    m_unreadableMet.Clear();
    m_failingNanoseconds = 0;
    m_skipStep = 0;
    const VolumeLocation where = ParseVolumeName(m_name);
    {
        std::lock_guard lock(s_testLock);
        const auto plan = s_faults.find(FaultKey(where.path));
        m_faults = plan == s_faults.end() ? nullptr : plan->second;
        m_failingBudget = s_budget ? std::chrono::nanoseconds(*s_budget)
                                   : std::chrono::nanoseconds(kFailingReadBudget);
    }
    m_fd = DirectOpen(where.path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a refusal for lack of rights goes to the disk service; other errors, such as a missing
    // file, are reported as they are.
    if (m_fd < 0 && errno == EACCES) {
        m_fd = OpenThroughService(where.path);
        if (m_fd < 0) {
            return Fail(m_error);
        }
    } else if (m_fd < 0) {
        return Fail(std::strerror(errno));
    }
    struct stat st {};
    if (fstat(m_fd, &st) != 0) {
        return Fail(std::strerror(errno));
    }
    // Opening a folder read-only succeeds on Linux, so it has to be told apart here.
    if (S_ISDIR(st.st_mode)) {
        return Fail("it is a folder, not a device or disk image");
    }
    const auto size = FileSize(m_fd, st);
    if (!size) {
        return Fail("it is not a block device or a disk image file");
    }
    m_size = *size;
    m_blockSize = 512;
    if (S_ISBLK(st.st_mode)) {
        int block = 0;
        // nextBoundary divides by the block size, and the retries go by it, so only a power of two
        // from 512 bytes to 64 KiB is accepted; otherwise 512 stays.
        if (ioctl(m_fd, BLKSSZGET, &block) == 0 && block >= 512 && block <= 64 * 1024 &&
            (block & (block - 1)) == 0) {
            m_blockSize = static_cast<std::uint32_t>(block);
        }
    }
    if (where.firstSector) {
        std::uint64_t start = 0;
        // The name's sector is in 512-byte units even on a disk with 4096-byte blocks: "@s266240"
        // starts at byte 136314880, or 130 MiB. A product that overflows 64 bits is refused like
        // one past the end.
        if (__builtin_mul_overflow(*where.firstSector, kNameSectorBytes, &start) ||
            start >= m_size) {
            return Fail("sector " + std::to_string(*where.firstSector) +
                        " lies past the end of the " +
                        (S_ISBLK(st.st_mode) ? std::string("device") : std::string("image")));
        }
        // Measured before m_start and m_size change: VolumeBytesAt takes `start` as a position of
        // the whole disk, and a narrowed volume would add it twice.
        const std::uint64_t bytes = VolumeBytesAt(*this, start);
        m_start = start;
        m_size = bytes;
        ApplyKnownUnreadable(*this);
        return true;
    }
    if (!where.partitionNamed) {
        ApplyKnownUnreadable(*this);
        return true;
    }
    // "disk.img@0" must not silently stand for the whole image: no partition has that number.
    if (where.partition == 0) {
        return Fail("it has no partition 0 (partitions are numbered from 1)");
    }
    const auto parts = ReadPartitions(*this);
    if (!parts) {
        return Fail("it holds no partition table");
    }
    for (const Partition& p : *parts) {
        if (p.number != where.partition) {
            continue;
        }
        // A table can describe more than the image holds, as when the image was cut short. A
        // partition starting past the end is refused; one that only runs over it is shortened
        // below.
        if (p.startByte >= m_size) {
            return Fail("partition " + std::to_string(p.number) +
                        " lies past the end of the image");
        }
        m_start = p.startByte;
        m_size = std::min(p.sizeBytes, m_size - p.startByte);
        // A GPT partition leaves m_mbrType empty, so FirstPartitionType goes on to other sources
        // instead of taking 0 for a type.
        if (p.table == TableKind::Mbr) {
            m_mbrType = p.mbrType;
        }
        ApplyKnownUnreadable(*this);
        return true;
    }
    return Fail("it has no partition " + std::to_string(where.partition));
}

// `start` counts from the beginning of `whole`, which may itself be a part of a disk, and the size
// is cut to what `whole` has left. A start exactly at its end gives an empty volume.
bool RawVolume::OpenWithin(const RawVolume& whole, std::uint64_t start, std::uint64_t size,
                           const std::string& name) {
    Close();
    m_error.clear();
    m_refusal = AccessRefusal::None;
    m_name = name;
    if (!whole.IsOpen() || start > whole.Size()) {
        return Fail("it lies past the end of " + whole.Name());
    }
    // A descriptor of its own, so this volume stays usable after `whole` is closed, and each
    // closes only its own.
    m_fd = fcntl(whole.m_fd, F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0) {
        return Fail(std::strerror(errno));
    }
    m_start = whole.m_start + start;
    m_size = std::min(size, whole.Size() - start);
    // The same device: its blocks, its budget for failing reads, and (in tests) its faults.
    m_unreadable.Clear();
    m_unreadableMet.Clear();
    m_failingNanoseconds = 0;
    m_skipStep = 0;
    m_blockSize = whole.m_blockSize;
    m_failingBudget = whole.m_failingBudget;
    m_faults = whole.m_faults;
    return true;
}

// A normal desktop user reads a disk through the disk service, which asks polkit, and polkit
// the user. Sets m_error and m_refusal when it yields no descriptor.
int RawVolume::OpenThroughService(const std::string& path) {
    const ServiceDescriptor got = ConnectDiskService()->OpenReadOnly(path);
    switch (got.m_status) {
        case ServiceOpenStatus::Opened:
            return got.m_fd;
        // Without a service, the error of the direct open is what the user sees, and m_refusal
        // stays None.
        case ServiceOpenStatus::NoService:
            m_error = std::strerror(EACCES);
            break;
        case ServiceOpenStatus::Refused:
            m_refusal = AccessRefusal::NotAuthorized;
            m_error = "not authorized to read " + path;
            break;
        case ServiceOpenStatus::NoAgent:
            m_refusal = AccessRefusal::NoAgent;
            m_error = "not authorized to read " + path +
                      " (no authentication agent is running to ask for the right)";
            break;
        case ServiceOpenStatus::Failed:
            m_error = "the disk service could not open " + path + " read-only: " + got.m_reason;
            break;
    }
    return -1;
}

// The end itself is a valid position, where a read gives 0 bytes; one byte further is refused.
bool RawVolume::Seek(std::uint64_t offset) {
    if (!IsOpen() || offset > m_size) {
        return false;
    }
    m_position = offset;
    return true;
}

ReadResult RawVolume::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const {
    const int fd = m_fd;
    return ReadThrough(
        [fd](std::uint64_t at, std::byte* out, std::size_t n) {
            bool failed = false;
            const std::size_t done = ReadAllAt(fd, at, out, n, failed);
            return DeviceAnswer{done, failed};
        },
        offset, buffer, count);
}

// Makes one request, turning a volume position into a file position by adding m_start. Only the
// time of failed requests counts against the budget, an injected fault's delay included.
RawVolume::DeviceAnswer RawVolume::Ask(const DeviceRead& device, std::uint64_t offset,
                                       std::byte* out, std::size_t count) const {
    const auto started = std::chrono::steady_clock::now();
    DeviceAnswer answer;
    bool injected = false;
    if (m_faults) {
        const std::uint64_t reads = m_faults->reads.fetch_add(1);
        const std::uint64_t at = m_start + offset;
        for (const ReadFault& f : m_faults->faults) {
            // Half-open ranges that overlap: with m_start 1048576, a request for 512 bytes at 0
            // meets a fault of 4096 bytes at 1048576. Any overlap fails the whole request with no
            // bytes, so the retry by blocks has to find the exact extent.
            if (reads >= f.afterReads && at < f.offset + f.length && f.offset < at + count) {
                std::this_thread::sleep_for(f.delay);
                answer = {0, true};
                errno = EIO;
                injected = true;
                break;
            }
        }
    }
    if (!injected) {
        answer = device(m_start + offset, out, count);
    }
    if (answer.failed) {
        m_failingNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - started)
                                    .count();
    }
    return answer;
}

// Fills [begin, end) of the volume, where buffer[0] stands for bufferStart. What it could not read
// goes into m_unreadable, and `eof` drops to where the file ended early. After a failed first
// request it goes block by block, or by growing skips once the budget is spent.
void RawVolume::ReadCarefully(const DeviceRead& device, std::uint64_t begin, std::uint64_t end,
                              std::byte* buffer, std::uint64_t bufferStart, std::uint64_t& eof,
                              bool& anyRead) const {
    // Block boundaries lie where the device's blocks begin: in positions of the file.
    const std::uint64_t block = m_blockSize;
    // The result always lies beyond `pos`. With m_start 32256 and blocks of 4096, position 0 is
    // byte 32256 of the file, the next boundary is 32768, and the result is 512: a short first
    // step, then whole blocks.
    const auto nextBoundary = [&](std::uint64_t pos) {
        const std::uint64_t inFile = m_start + pos;
        return (inFile / block + 1) * block - m_start;
    };
    const auto overBudget = [&] { return m_failingNanoseconds.load() >= m_failingBudget.count(); };
    std::uint64_t pos = begin;
    // One request for all of it first: a healthy stretch answers at once.
    DeviceAnswer a = Ask(device, pos, buffer + (pos - bufferStart), end - pos);
    anyRead = anyRead || a.count > 0;
    pos += a.count;
    if (!a.failed) {
        // Fewer bytes without a failure mean the file ended, not that the rest is unreadable.
        if (pos < end) {
            eof = std::min(eof, pos);
        } else {
            m_skipStep = 0;
        }
        return;
    }
    while (pos < end) {
        if (overBudget()) {
            // The device has cost enough: skip ahead, each failure in a row twice as far
            // (never past the volume), and try a whole request again from there.
            const std::uint64_t most =
                std::max(kFirstSkip, std::min<std::uint64_t>(1ULL << 30, m_size / 100));
            // Steps run 64 KiB, 128 KiB, 256 KiB and so on, up to 1% of the volume, itself held
            // between 64 KiB and 1 GiB. The step is kept in the volume, so a failing area read by
            // several calls goes on doubling until a request succeeds.
            std::uint64_t step = m_skipStep.load();
            step = step == 0 ? kFirstSkip : std::min(step * 2, most);
            m_skipStep = step;
            // The -1 keeps a skip that already ends on a boundary from taking one more block: from
            // file position 0, 65536 bytes end at 65536, not 66048 with 512-byte blocks.
            std::uint64_t skipEnd = std::min(m_size, nextBoundary(pos + step - 1));
            skipEnd = std::max(skipEnd, std::min(m_size, pos + 1));
            // The skip may reach past `end`. A later read there then finds the range in
            // m_unreadable and does not ask the device.
            m_unreadable.Add(pos, skipEnd - pos);
            pos = skipEnd;
            if (pos >= end) {
                return;
            }
            a = Ask(device, pos, buffer + (pos - bufferStart), end - pos);
            anyRead = anyRead || a.count > 0;
            pos += a.count;
            if (!a.failed) {
                m_skipStep = 0;
                if (pos < end) {
                    eof = std::min(eof, pos);
                }
                return;
            }
            continue;
        }
        // Once more, one block at a time: only the blocks that fail are lost.
        const std::uint64_t blockEnd = std::min(end, nextBoundary(pos));
        const std::size_t want = static_cast<std::size_t>(blockEnd - pos);
        a = Ask(device, pos, buffer + (pos - bufferStart), want);
        anyRead = anyRead || a.count > 0;
        if (!a.failed && a.count < want) {
            eof = std::min(eof, pos + a.count);
            return;
        }
        // Bytes that came before the failure are kept; only the rest of the block is recorded as
        // lost.
        if (a.failed) {
            m_unreadable.Add(pos + a.count, want - a.count);
        }
        pos = blockEnd;
    }
}

// The count returned stops at the first unreadable byte, though later stretches are read into
// their places too. For 4096 bytes at 0 with 1024 to 1535 failing, the answer is success, 1024
// bytes and 512 unreadable, with the bytes from 1536 on in the buffer. Nothing here zeroes the
// gap.
ReadResult RawVolume::ReadThrough(const DeviceRead& device, std::uint64_t offset, void* buffer,
                                  std::size_t count) const {
    if (!IsOpen() || offset > m_size) {
        return {false, 0, 0};
    }
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_size - offset));
    if (count == 0) {
        return {true, 0, 0};
    }
    auto* out = static_cast<std::byte*>(buffer);
    const std::uint64_t end = offset + count;
    std::uint64_t eof = end;
    bool anyRead = false;
    // The ranges known to fail are not asked again; the stretches between them are.
    std::uint64_t pos = offset;
    for (const ByteRange& bad : m_unreadable.Within(offset, count)) {
        if (bad.offset > pos) {
            ReadCarefully(device, pos, bad.offset, out, offset, eof, anyRead);
            if (eof < end) {
                break;
            }
        }
        pos = bad.End();
    }
    if (pos < end && eof == end) {
        ReadCarefully(device, pos, end, out, offset, eof, anyRead);
    }
    std::size_t unreadable = 0;
    std::uint64_t firstBad = eof;
    // Asked afresh, because ReadCarefully may have added ranges since the loop above.
    // m_unreadableMet takes only what a read ran into, while m_unreadable also holds areas skipped
    // ahead.
    for (const ByteRange& bad : m_unreadable.Within(offset, eof - offset)) {
        firstBad = std::min(firstBad, bad.offset);
        unreadable += static_cast<std::size_t>(bad.length);
        m_unreadableMet.Add(bad.offset, bad.length);
    }
    // It fails only when nothing was read and something was unreadable; meeting the end of the
    // file at once is a success with 0 bytes.
    return {anyRead || unreadable == 0, static_cast<std::size_t>(firstBad - offset), unreadable};
}

void RawVolume::AdviseWillNeed(std::uint64_t offset, std::uint64_t count) const {
    if (!IsOpen() || offset >= m_size || count == 0) {
        return;
    }
    count = std::min(count, m_size - offset);
    // Advice only: whatever the kernel makes of it, the reads that follow return the same bytes.
    (void)posix_fadvise(m_fd, static_cast<off_t>(m_start + offset), static_cast<off_t>(count),
                        POSIX_FADV_WILLNEED);
}

// Moves on by the bytes before the first unreadable one. A caller that wants to continue must Seek
// past the gap, or the next Read starts at it again and returns 0 bytes.
ReadResult RawVolume::Read(void* buffer, std::size_t count) {
    const ReadResult r = ReadAt(m_position, buffer, count);
    m_position += r.count;
    return r;
}

std::optional<std::uint8_t> RawVolume::MbrTypeOfBlockDevice() const {
    // A partition of a block device: find its number and its disk through sysfs, then read the
    // disk's own partition table.
    struct stat st {};
    if (fstat(m_fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
        return std::nullopt;
    }
    // For a device 8:1 that is partition 1 of disk 8:0, "partition" holds 1 and "../dev" holds
    // 8:0, so the name opened below is "/dev/block/8:0@1". A whole disk has no "partition" file
    // and ends here.
    const std::string sys = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                            std::to_string(minor(st.st_rdev));
    const std::string number = ReadSysfsLine(sys + "/partition");
    if (!AllDigits(number)) {
        return std::nullopt;
    }
    const std::string disk = ReadSysfsLine(sys + "/../dev");
    const auto colon = disk.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    char path[128];
    std::snprintf(path, sizeof path, "/dev/block/%s", disk.c_str());
    RawVolume whole;
    // OpenName does the table lookup and sets m_mbrType, which stays empty for GPT. Opening the
    // disk may go through the disk service even when the partition itself opened directly.
    if (!whole.OpenName(path + std::string("@") + number)) {
        return std::nullopt;
    }
    return whole.m_mbrType;
}

// The type from an MBR goes first and is remembered; a type of 0 counts as none, and then the boot
// sector's file system decides. Gives 0 when the volume is closed or no sector can be read.
std::uint8_t RawVolume::FirstPartitionType() {
    if (!IsOpen()) {
        return 0;
    }
    if (!m_mbrType) {
        m_mbrType = MbrTypeOfBlockDevice();
    }
    if (m_mbrType && *m_mbrType != 0) {
        return *m_mbrType;
    }
    // A volume whose first sector is gone goes by the backup that stands for it.
    std::array<std::byte, 512> sector{};
    if (!ReadBootSector(*this, sector) &&
        ReadAt(0, sector.data(), sector.size()).count != sector.size()) {
        return 0;
    }
    return PartitionTypeOf(ClassifyBootSector(sector));
}

// Leaves m_error, m_refusal and m_name in place, so a failed open can still be explained
// afterwards. Setting m_fd to -1 lets it run again, as it does before an open and in the
// destructor, without closing a descriptor twice.
void RawVolume::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
    m_start = 0;
    m_size = 0;
    m_position = 0;
    m_mbrType.reset();
    m_faults.reset();
}

}  // namespace vellora
