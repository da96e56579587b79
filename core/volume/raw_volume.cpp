#include "core/volume/raw_volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/common/file_io.h"
#include "core/volume/boot_sector.h"
#include "core/volume/disk_service.h"
#include "core/volume/known_unreadable.h"
#include "core/volume/partition_table.h"

namespace vellora {
namespace {

bool AllDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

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

// A read that fails after some bytes still hands those over.
ReadResult PreadAll(int fd, std::uint64_t offset, void* buffer, std::size_t count) {
    bool failed = false;
    const std::size_t done = ReadAllAt(fd, offset, buffer, count, failed);
    return {!failed || done > 0, done};
}

DirectOpenFunction s_directOpen = nullptr;

int DirectOpen(const char* path, int flags) {
    return s_directOpen != nullptr ? s_directOpen(path, flags) : ::open(path, flags);
}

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

std::optional<std::vector<Partition>> ReadPartitions(const RawVolume& whole) {
    std::byte sector0[512];
    if (whole.ReadAt(0, sector0, sizeof sector0).count != sizeof sector0) {
        return std::nullopt;
    }
    return ReadPartitionTable(
        sector0, whole.Size(),
        [&whole](std::uint64_t offset, std::vector<std::byte>& out, std::size_t count) {
            out.assign(count, std::byte{0});
            return whole.ReadAt(offset, out.data(), count).count == count;
        });
}

std::string TrimVolumeName(const std::string& typed) {
    std::string name = typed;
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    return name;
}

VolumeLocation ParseVolumeName(const std::string& typed) {
    const std::string name = TrimVolumeName(typed);
    struct stat st {};
    if (stat(name.c_str(), &st) == 0) {
        return {name, 0};
    }
    const auto at = name.rfind('@');
    if (at != std::string::npos && at > 0 && AllDigits(name.substr(at + 1)) &&
        name.size() - at <= 6) {
        return {name.substr(0, at), static_cast<std::uint32_t>(std::stoul(name.substr(at + 1))),
                true};
    }
    return {name, 0};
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

bool RawVolume::Fail(std::string reason) {
    Close();
    m_error = std::move(reason);
    return false;
}

bool RawVolume::Open(const std::string& diskRoot) {
    return OpenName(VolumeNameOfRoot(diskRoot));
}

bool RawVolume::OpenName(const std::string& name) {
    Close();
    m_error.clear();
    m_refusal = AccessRefusal::None;
    m_name = TrimVolumeName(name);
    const VolumeLocation where = ParseVolumeName(m_name);
    m_fd = DirectOpen(where.path.c_str(), O_RDONLY | O_CLOEXEC);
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
    if (S_ISDIR(st.st_mode)) {
        return Fail("it is a folder, not a device or disk image");
    }
    const auto size = FileSize(m_fd, st);
    if (!size) {
        return Fail("it is not a block device or a disk image file");
    }
    m_size = *size;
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
        if (p.startByte >= m_size) {
            return Fail("partition " + std::to_string(p.number) +
                        " lies past the end of the image");
        }
        m_start = p.startByte;
        m_size = std::min(p.sizeBytes, m_size - p.startByte);
        if (p.table == TableKind::Mbr) {
            m_mbrType = p.mbrType;
        }
        ApplyKnownUnreadable(*this);
        return true;
    }
    return Fail("it has no partition " + std::to_string(where.partition));
}

// A normal desktop user reads a disk through the disk service, which asks polkit, and polkit
// the user. Sets m_error and m_refusal when it yields no descriptor.
int RawVolume::OpenThroughService(const std::string& path) {
    const ServiceDescriptor got = ConnectDiskService()->OpenReadOnly(path);
    switch (got.m_status) {
        case ServiceOpenStatus::Opened:
            return got.m_fd;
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

bool RawVolume::Seek(std::uint64_t offset) {
    if (!IsOpen() || offset > m_size) {
        return false;
    }
    m_position = offset;
    return true;
}

ReadResult RawVolume::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const {
    if (!IsOpen() || offset > m_size) {
        return {false, 0};
    }
    const std::uint64_t left = m_size - offset;
    if (count > left) {
        count = static_cast<std::size_t>(left);
    }
    return PreadAll(m_fd, m_start + offset, buffer, count);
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
    if (!whole.OpenName(path + std::string("@") + number)) {
        return std::nullopt;
    }
    return whole.m_mbrType;
}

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
    std::byte sector[512];
    if (ReadAt(0, sector, sizeof sector).count != sizeof sector) {
        return 0;
    }
    return PartitionTypeOf(ClassifyBootSector(sector));
}

void RawVolume::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
    m_start = 0;
    m_size = 0;
    m_position = 0;
    m_mbrType.reset();
}

}  // namespace vellora
