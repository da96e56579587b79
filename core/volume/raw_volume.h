#pragma once
// Read-only byte access to one volume below its file system: a block device, an image file
// holding one bare volume, or one partition of a disk image ("disk.img@2").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/volume/partition_table.h"
#include "core/volume/unreadable_ranges.h"

namespace vellora {

struct ReadResult {
    bool ok = false;
    std::size_t count = 0;  // bytes read; less than asked at the end of the volume
};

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
    // map's unfinished ranges, and what failed earlier in this run.
    void MarkUnreadable(std::uint64_t offset, std::uint64_t length) {
        m_unreadable.Add(offset, length);
    }
    const UnreadableRanges& Unreadable() const { return m_unreadable; }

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
    int OpenThroughService(const std::string& path);
    std::optional<std::uint8_t> MbrTypeOfBlockDevice() const;

    int m_fd = -1;
    std::string m_name;
    std::uint64_t m_start = 0;  // byte offset of the volume within its file
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0;
    std::optional<std::uint8_t> m_mbrType;  // known when opened as a partition of an image
    std::string m_error;
    UnreadableRanges m_unreadable;
    AccessRefusal m_refusal = AccessRefusal::None;
};

// The partitions of an open whole disk or image, or nothing when it holds no partition table.
std::optional<std::vector<Partition>> ReadPartitions(const RawVolume& whole);

}  // namespace vellora
