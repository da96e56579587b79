/*
 * Holds a process-wide table, guarded by one mutex, that pairs a file's identity with its bad
 * ranges. Setting replaces an entry; applying matches an open volume's descriptor against the
 * table and marks the overlap. Later changes to the table don't reach volumes already handled, so
 * set ranges first.
 */
#include "core/volume/known_unreadable.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "core/volume/raw_volume.h"

namespace vellora {
namespace {

// A device by its number, a file by its inode: any name of it, or a descriptor the disk service
// handed over, finds the same entry.
struct FileKey {
    bool device = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileKey&) const = default;
};

FileKey KeyOf(const struct stat& st) {
    if (S_ISBLK(st.st_mode)) {
        // st_rdev names the device itself; st_dev would name the file system holding its node.
        return {true, st.st_rdev, 0};
    }
    return {false, st.st_dev, st.st_ino};
}

struct Known {
    FileKey key;
    std::vector<ByteRange> ranges;
};

std::mutex s_mutex;
std::vector<Known> s_known;

}  // namespace

bool SetKnownUnreadable(const std::string& path, const std::vector<ByteRange>& rangesInFile) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    const FileKey key = KeyOf(st);
    std::lock_guard lock(s_mutex);
    // Keeps one entry per key, so old ranges never mix with new ones.
    std::erase_if(s_known, [&key](const Known& k) { return k.key == key; });
    s_known.push_back({key, rangesInFile});
    return true;
}

void ClearKnownUnreadable() {
    std::lock_guard lock(s_mutex);
    s_known.clear();
}

void ApplyKnownUnreadable(RawVolume& volume) {
    struct stat st {};
    if (!volume.IsOpen() || ::fstat(volume.Descriptor(), &st) != 0) {
        return;
    }
    const FileKey key = KeyOf(st);
    std::lock_guard lock(s_mutex);
    for (const Known& known : s_known) {
        if (!(known.key == key)) {
            continue;
        }
        const std::uint64_t start = volume.StartInFile();
        const std::uint64_t end = start + volume.Size();
        for (const ByteRange& r : known.ranges) {
            const std::uint64_t from = std::max(r.offset, start);
            const std::uint64_t to = std::min(r.End(), end);
            // Volume at 1000, size 500: range 900 to 1100 marks offset 0, length 100; a range
            // ending by 1000 is dropped.
            if (from < to) {
                volume.MarkUnreadable(from - start, to - from);
            }
        }
    }
}

}  // namespace vellora
