/*
 * Loops over write and pread that hide partial transfers and EINTR from the caller; writing moves
 * the descriptor's own file position, while reading works from an explicit offset and leaves that
 * position alone.
 */
#include "core/common/file_io.h"

#include <unistd.h>

#include <cerrno>

namespace vellora {

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        next += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t ReadAllAt(int fd, std::uint64_t offset, void* data, std::size_t size, bool& failed) {
    auto* out = static_cast<char*>(data);
    std::size_t done = 0;
    failed = false;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failed = true;
            break;
        }
        // Both this case and a failure return a short count, so the caller has to look at `failed`
        // to tell them apart.
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace vellora
