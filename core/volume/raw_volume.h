#pragma once
// Read-only byte access to one volume below its file system: a block device, an image file
// holding one bare volume, or one partition of a disk image ("disk.img@2").

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/volume/partition_table.h"
#include "core/volume/unreadable_ranges.h"

namespace vellora {

// What became of a read. A device that fails part of a request is asked again block by block,
// so every readable byte of the request lands in the buffer; the blocks that could not be read
// keep what the buffer held there and are listed in the volume's Unreadable().
struct ReadResult {
    bool ok = false;        // false only when not one byte of what was asked could be read
    std::size_t count = 0;  // bytes read before the end of the volume or the first unreadable one
    std::size_t unreadable = 0;  // bytes of the request that could not be read
};

// Test hook: byte ranges of an image file or device (positions within the file, so that every
// partition of an image meets them) that answer EIO, as a failing disk does.
struct ReadFault {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // The ranges read fine until the file has been read this many times (a disk that fails in
    // the middle of a scan).
    std::uint64_t afterReads = 0;
    // Each failed read takes this long, as a disk retrying a bad sector does.
    std::chrono::milliseconds delay{0};
};
// Every RawVolume opened on `path` from now on meets `faults`; an empty list takes them away.
void SetReadFaultsForTests(const std::string& path, std::vector<ReadFault> faults);
// The time a volume may spend on failing reads before it skips failing areas in large steps;
// null restores the default.
void SetFailingReadBudgetForTests(std::optional<std::chrono::milliseconds> budget);

// What a volume name stands for once it has been taken apart.
struct VolumeLocation {
    std::string path;             // device or image file
    std::uint32_t partition = 0;  // 1-based partition of an image, 0 for the whole file
    bool partitionNamed = false;  // the name ended in "@N", even "@0"
    // "disk.img@s2048": the volume that begins at this 512-byte sector of the disk or image,
    // with or without a partition table naming it.
    std::optional<std::uint64_t> firstSector;
};

// A volume name without the '/' that ends it when it is written as its disk root, as the
// volume lists show it ("disk.img@2/" -> "disk.img@2").
std::string TrimVolumeName(const std::string& name);

// "disk.img@2" -> {"disk.img", 2} and "disk.img@s2048" -> {"disk.img", first sector 2048},
// unless a file of the full name exists. A final '/' is dropped first.
VolumeLocation ParseVolumeName(const std::string& name);

// The volume name of a disk root: the root without its final '/'.
std::string VolumeNameOfRoot(const std::string& diskRoot);

// Why the disk service would not hand over a device this user cannot read.
enum class AccessRefusal {
    None,
    NotAuthorized,  // refused by the user or the system's policy
    NoAgent,        // no authentication agent was running to ask the user
};

// Tests run as root, which reads every device: they stand in a direct open that fails the way
// it fails for a normal user. Null restores open(2).
using DirectOpenFunction = int (*)(const char* path, int flags);
void SetDirectOpenForTests(DirectOpenFunction open);

class RawVolume {
  public:
    RawVolume() = default;
    ~RawVolume();
    RawVolume(const RawVolume&) = delete;
    RawVolume& operator=(const RawVolume&) = delete;

    // Opens the volume of a disk root (the volume name followed by '/') read-only. A block
    // device this user may not read is asked of the disk service, which may ask the user.
    bool Open(const std::string& diskRoot);
    // Opens a volume by its name (no trailing '/'). A volume named by its first sector
    // ("disk.img@s2048") is as long as its boot sector (or the backup that stands for it) says,
    // bounded by the disk.
    bool OpenName(const std::string& name);
    // Opens `size` bytes from `start` of an open whole disk or image as a volume of its own,
    // named `name`, on a descriptor of its own.
    bool OpenWithin(const RawVolume& whole, std::uint64_t start, std::uint64_t size,
                    const std::string& name);
    bool IsOpen() const { return m_fd >= 0; }

    // Absolute positioning. Fails for a position past the end of the volume.
    bool Seek(std::uint64_t offset);
    // Reads at the current position and moves it by the bytes read. Bytes not read keep what
    // the buffer held; a read that fails outright leaves the buffer unchanged.
    ReadResult Read(void* buffer, std::size_t count);
    // Reads at a position without moving the current one.
    ReadResult ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const;
    // Tells the kernel that these bytes will be read soon, so that it starts reading them now,
    // all at once, while the caller works on what it has.
    void AdviseWillNeed(std::uint64_t offset, std::uint64_t count) const;

    // Byte-range locks are advisory on Windows; nothing on Linux needs them.
    void LockRange(std::uint64_t, std::uint32_t) {}
    void UnlockRange(std::uint64_t, std::uint32_t) {}

    // The MBR type byte of the partition that holds this volume; for a GPT partition, a bare
    // volume or a failed query, the type its own boot sector stands for.
    std::uint8_t FirstPartitionType();

    // Byte ranges of the volume taken as unreadable without asking the device again: a rescue
    // map's unfinished ranges, and what failed earlier in this run. A read that touches one
    // answers as a read that failed there. Opening a volume forgets them.
    void MarkUnreadable(std::uint64_t offset, std::uint64_t length) {
        m_unreadable.Add(offset, length);
    }
    const UnreadableRanges& Unreadable() const { return m_unreadable; }
    // The unreadable ranges that reads since the open asked for: what a scan could not read,
    // where a map's ranges it never needed are left out.
    const UnreadableRanges& UnreadableMet() const { return m_unreadableMet; }

    // Reads [offset, offset + count) of the file under the volume (a position within the
    // device or image file): how many bytes from the start came, and whether the device failed.
    struct DeviceAnswer {
        std::size_t count = 0;
        bool failed = false;
    };
    using DeviceRead =
        std::function<DeviceAnswer(std::uint64_t fileOffset, std::byte* out, std::size_t count)>;
    // Reads as ReadAt does, through `device` (another descriptor of the same file): skips the
    // ranges known to be unreadable, asks a failed request again block by block (once per
    // block) and remembers what failed; once the time spent on failing reads is over the
    // volume's budget, the rest of a failing area is skipped in growing steps without asking.
    ReadResult ReadThrough(const DeviceRead& device, std::uint64_t offset, void* buffer,
                           std::size_t count) const;
    // The smallest unit the device reads: its logical block size, 512 for an image file.
    std::uint32_t BlockSize() const { return m_blockSize; }
    // Whether a test made ranges of this volume fail; such reads take no shortcut past them.
    bool HasReadFaults() const { return m_faults != nullptr; }

    void Close();

    std::uint64_t Size() const { return m_size; }
    std::uint64_t Position() const { return m_position; }
    // Where the volume begins within its device or image file.
    std::uint64_t StartInFile() const { return m_start; }
    const std::string& Name() const { return m_name; }
    // Why the last Open failed, for messages that name the volume.
    const std::string& LastError() const { return m_error; }
    AccessRefusal LastRefusal() const { return m_refusal; }
    // The open descriptor of the device or image file, for probes that read it themselves.
    int Descriptor() const { return m_fd; }

  private:
    bool Fail(std::string reason);
    DeviceAnswer Ask(const DeviceRead& device, std::uint64_t offset, std::byte* out,
                     std::size_t count) const;
    void ReadCarefully(const DeviceRead& device, std::uint64_t begin, std::uint64_t end,
                       std::byte* buffer, std::uint64_t bufferStart, std::uint64_t& eof,
                       bool& anyRead) const;
    int OpenThroughService(const std::string& path);
    std::optional<std::uint8_t> MbrTypeOfBlockDevice() const;

    int m_fd = -1;
    std::string m_name;
    std::uint64_t m_start = 0;  // byte offset of the volume within its file
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0;
    std::optional<std::uint8_t> m_mbrType;  // known when opened as a partition of an image
    std::string m_error;
    mutable UnreadableRanges m_unreadable;
    mutable UnreadableRanges m_unreadableMet;
    std::uint32_t m_blockSize = 512;
    std::shared_ptr<struct ReadFaultPlan> m_faults;  // tests only
    // Time spent on reads that failed, and the step of the next skip past a failing area.
    mutable std::atomic<std::int64_t> m_failingNanoseconds{0};
    mutable std::atomic<std::uint64_t> m_skipStep{0};
    std::chrono::nanoseconds m_failingBudget{0};
    AccessRefusal m_refusal = AccessRefusal::None;
};

// The partitions of an open whole disk or image, or nothing when it holds no partition table.
std::optional<std::vector<Partition>> ReadPartitions(const RawVolume& whole);

}  // namespace vellora
