#include "core/imaging/imaging_source.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vellora {
namespace {

constexpr std::size_t kBounceBytes = 4 * 1024 * 1024;

// One pread, retried only when a signal interrupted it. A read that hands back less than was
// asked, before the end, stopped at a sector the device could not read: asking again from there
// would read that sector a second time in the same request.
SourceRead PreadOnce(int fd, std::uint64_t offset, void* buffer, std::size_t count) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return {0, errno != 0 ? errno : EIO};
        }
        const auto read = static_cast<std::size_t>(got);
        return {read, read < count ? EIO : 0};
    }
}

}  // namespace

VolumeSource::VolumeSource(const RawVolume& volume) : m_volume(volume) {
    struct stat st {};
    if (!volume.IsOpen() || ::fstat(volume.Descriptor(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return;
    }
    int size = 0;
    if (::ioctl(volume.Descriptor(), BLKSSZGET, &size) == 0 && size >= 512 && size <= 65536 &&
        (size & (size - 1)) == 0) {
        m_sectorSize = static_cast<std::uint32_t>(size);
    }
    // Opened again through /proc, so that a descriptor the disk service handed over works too.
    const std::string self = "/proc/self/fd/" + std::to_string(volume.Descriptor());
    void* bounce = nullptr;
    if (::posix_memalign(&bounce, 4096, kBounceBytes) != 0) {
        return;
    }
    m_bounce = {static_cast<std::byte*>(bounce), std::free};
    m_bounceSize = kBounceBytes;
    m_directFd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
}

VolumeSource::~VolumeSource() {
    if (m_directFd >= 0) {
        ::close(m_directFd);
    }
}

SourceRead VolumeSource::Read(std::uint64_t offset, void* buffer, std::size_t count) {
    if (!m_volume.IsOpen() || offset >= m_volume.Size()) {
        return {};
    }
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_volume.Size() - offset));
    const std::uint64_t at = m_volume.StartInFile() + offset;
    const bool aligned = at % m_sectorSize == 0 && count % m_sectorSize == 0;
    if (m_directFd < 0 || !aligned || count > m_bounceSize) {
        return PreadOnce(m_volume.Descriptor(), at, buffer, count);
    }
    SourceRead r = PreadOnce(m_directFd, at, m_bounce.get(), count);
    if (r.error == EINVAL && r.count == 0) {
        // The device refused the direct read after all: read it as an image is read.
        ::close(m_directFd);
        m_directFd = -1;
        return PreadOnce(m_volume.Descriptor(), at, buffer, count);
    }
    std::memcpy(buffer, m_bounce.get(), r.count);
    return r;
}

}  // namespace vellora
