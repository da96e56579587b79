#define FUSE_USE_VERSION 31

#include "cli/mount_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "cli/commands.h"
#include "core/recovery/destination.h"
#include "core/recovery/file_layout.h"
#include "core/recovery/file_range.h"
#include "core/recovery/found_tree.h"
#include "core/volume/raw_volume.h"

namespace vellora::cli {
namespace {

// The block size a file shows: programs that read in blocks of it (cp) then ask for large
// reads, which cost fewer round trips through the kernel.
constexpr blksize_t kReadBlock = 1 << 20;

struct MountedVolume {
    const AppData* data = nullptr;
    RawVolume volume;
    FoundTree tree;
    std::vector<FileLayout> layouts;  // by catalogue row
    timespec mounted{};
    uid_t uid = 0;
    gid_t gid = 0;
};

MountedVolume& Mounted() {
    return *static_cast<MountedVolume*>(fuse_get_context()->private_data);
}

void FillStat(const MountedVolume& m, const FoundTree::Node& node, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_uid = m.uid;
    st->st_gid = m.gid;
    st->st_mtim = st->st_ctim = st->st_atim = m.mounted;
    if (node.IsFolder()) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return;
    }
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_blksize = kReadBlock;
    const std::uint64_t size = m.data->m_sizes[node.row];
    // A damaged record may claim any 64-bit size; the file system cannot show more than this.
    st->st_size = static_cast<off_t>(std::min<std::uint64_t>(size, INT64_MAX));
    st->st_blocks = static_cast<blkcnt_t>(st->st_size / 512 + (st->st_size % 512 != 0));
    if (const auto& t = m.layouts[node.row].modified) {
        st->st_mtim = {static_cast<time_t>(t->seconds), static_cast<long>(t->nanoseconds)};
    }
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    MountedVolume& m = Mounted();
    const FoundTree::Node* node = m.tree.Find(path);
    if (node == nullptr) {
        return -ENOENT;
    }
    FillStat(m, *node, st);
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    MountedVolume& m = Mounted();
    const FoundTree::Node* node = m.tree.Find(path);
    if (node == nullptr) {
        return -ENOENT;
    }
    if (!node->IsFolder()) {
        return -ENOTDIR;
    }
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    for (const auto& [name, index] : node->children) {
        struct stat st;
        FillStat(m, m.tree.At(index), &st);
        if (fill(buffer, name.c_str(), &st, 0, fuse_fill_dir_flags{}) != 0) {
            break;
        }
    }
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    MountedVolume& m = Mounted();
    const FoundTree::Node* node = m.tree.Find(path);
    if (node == nullptr) {
        return -ENOENT;
    }
    if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) {
        return -EROFS;
    }
    if (node->IsFolder()) {
        return -EISDIR;
    }
    fi->fh = node->row;
    // The files never change while mounted: what the kernel holds of them stays good.
    fi->keep_cache = 1;
    return 0;
}

int Read(const char*, char* buffer, std::size_t size, off_t offset, fuse_file_info* fi) {
    MountedVolume& m = Mounted();
    const std::size_t row = static_cast<std::size_t>(fi->fh);
    if (offset < 0) {
        return -EINVAL;
    }
    std::string reason;
    const RangeRead r =
        ReadFileRange(m.volume, m.layouts[row], m.data->m_sizes[row], m.data->m_clusterSize,
                      static_cast<std::uint64_t>(offset),
                      std::span<std::byte>(reinterpret_cast<std::byte*>(buffer), size), reason);
    if (!r.ok) {
        return -EIO;
    }
    return static_cast<int>(r.count);
}

// A reply of `count` buffers, which libfuse frees after sending (the memory ones with free()).
fuse_bufvec* NewBufVec(std::size_t count) {
    auto* v =
        static_cast<fuse_bufvec*>(std::calloc(1, sizeof(fuse_bufvec) + count * sizeof(fuse_buf)));
    if (v != nullptr) {
        v->count = count;
    }
    return v;
}

void FreeBufVec(fuse_bufvec* v) {
    for (std::size_t i = 0; i < v->count; ++i) {
        if ((v->buf[i].flags & FUSE_BUF_IS_FD) == 0) {
            std::free(v->buf[i].mem);
        }
    }
    std::free(v);
}

// A spliced stretch that meets the end of an image file comes back short without an error, and
// a reader would take the short file for the whole one. So an image that has shrunk since the
// scan sends the read through the reader, which reports the missing bytes as an error.
bool StillOnTheVolume(const RawVolume& volume, const std::vector<StoredExtent>& extents) {
    struct stat st {};
    if (::fstat(volume.Descriptor(), &st) != 0) {
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        return true;  // a device that fails fails the splice with its error
    }
    for (const StoredExtent& e : extents) {
        if (e.volumeOffset != StoredExtent::kZeros &&
            volume.StartInFile() + e.volumeOffset + e.length >
                static_cast<std::uint64_t>(st.st_size)) {
            return false;
        }
    }
    return true;
}

// A pipe of each of the loop's threads that a reply's stored bytes are spliced into from the
// volume before libfuse hands them on: a read that fails there is seen before anything is sent.
// (Spliced straight from the volume's descriptor, a failing sector would end the reply short,
// and the kernel would take that for the file's end.)
class ReplyPipe {
  public:
    ~ReplyPipe() { Close(); }
    // Empty, and able to take `bytes` in pages, or false.
    bool Ready(std::size_t bytes) {
        int queued = 0;
        if (m_read >= 0 && (::ioctl(m_read, FIONREAD, &queued) != 0 || queued != 0)) {
            Close();  // what a reply left in it is of no use
        }
        if (m_read < 0) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
                return false;
            }
            m_read = fds[0];
            m_write = fds[1];
            const int size = ::fcntl(m_write, F_SETPIPE_SZ, 1 << 20);
            m_capacity = size > 0 ? static_cast<std::size_t>(size) : 0;
        }
        return m_capacity >= bytes;
    }
    // Moves [at, at + length) of `fd` into the pipe; false when the device failed or the pipe
    // is full (its pages hold less than a page each where the stretch is not page-aligned).
    bool Fill(int fd, std::uint64_t at, std::uint64_t length) {
        auto position = static_cast<loff_t>(at);
        while (length > 0) {
            const ssize_t n =
                ::splice(fd, &position, m_write, nullptr, static_cast<std::size_t>(length),
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            length -= static_cast<std::uint64_t>(n);
        }
        return true;
    }
    int ReadEnd() const { return m_read; }
    void Close() {
        if (m_read >= 0) {
            ::close(m_read);
            ::close(m_write);
        }
        m_read = m_write = -1;
        m_capacity = 0;
    }

  private:
    int m_read = -1;
    int m_write = -1;
    std::size_t m_capacity = 0;
};

// Bytes stored on the volume as they are go to the kernel spliced from the volume's descriptor
// through a pipe, without a copy through this program; everything else, and a stretch the
// device fails, comes through the reader, which answers EIO for bytes it cannot read.
int ReadBuf(const char* path, fuse_bufvec** bufp, std::size_t size, off_t offset,
            fuse_file_info* fi) {
    MountedVolume& m = Mounted();
    if (offset < 0) {
        return -EINVAL;
    }
    const std::size_t row = static_cast<std::size_t>(fi->fh);
    auto extents = StoredExtents(m.volume, m.layouts[row], m.data->m_sizes[row],
                                 static_cast<std::uint64_t>(offset), size);
    thread_local ReplyPipe pipe;
    if (extents && !m.volume.HasReadFaults()) {
        std::uint64_t stored = 0;
        for (const StoredExtent& e : *extents) {
            if (e.volumeOffset == StoredExtent::kZeros) {
                continue;
            }
            if (m.volume.Unreadable().Touches(e.volumeOffset, e.length)) {
                return -EIO;
            }
            stored += e.length;
        }
        bool filled = StillOnTheVolume(m.volume, *extents) && pipe.Ready(stored);
        for (std::size_t i = 0; filled && i < extents->size(); ++i) {
            const StoredExtent& e = (*extents)[i];
            filled =
                e.volumeOffset == StoredExtent::kZeros ||
                pipe.Fill(m.volume.Descriptor(), m.volume.StartInFile() + e.volumeOffset, e.length);
        }
        if (!filled) {
            pipe.Close();
            extents.reset();
        }
    } else {
        extents.reset();
    }
    if (extents) {
        fuse_bufvec* v = NewBufVec(extents->size());
        if (v == nullptr) {
            return -ENOMEM;
        }
        for (std::size_t i = 0; i < extents->size(); ++i) {
            const StoredExtent& e = (*extents)[i];
            fuse_buf& b = v->buf[i];
            b.size = static_cast<std::size_t>(e.length);
            if (e.volumeOffset == StoredExtent::kZeros) {
                b.mem = std::calloc(1, b.size);
                if (b.mem == nullptr) {
                    FreeBufVec(v);
                    return -ENOMEM;
                }
            } else {
                // Read from the pipe in order, as spliced into it.
                b.flags = FUSE_BUF_IS_FD;
                b.fd = pipe.ReadEnd();
            }
        }
        *bufp = v;
        return 0;
    }
    fuse_bufvec* v = NewBufVec(1);
    void* mem = std::malloc(std::max<std::size_t>(size, 1));
    if (v == nullptr || mem == nullptr) {
        std::free(v);
        std::free(mem);
        return -ENOMEM;
    }
    v->buf[0].mem = mem;
    const int n = Read(path, static_cast<char*>(mem), size, offset, fi);
    if (n < 0) {
        FreeBufVec(v);
        return n;
    }
    v->buf[0].size = static_cast<std::size_t>(n);
    *bufp = v;
    return 0;
}

int StatFs(const char*, struct statvfs* st) {
    MountedVolume& m = Mounted();
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = std::max<std::uint32_t>(m.data->m_clusterSize, 512);
    st->f_files = m.tree.NodeCount();
    st->f_namemax = 255;
    st->f_flag = ST_RDONLY;
    return 0;
}

int ReadOnly() {
    return -EROFS;
}
int ReadOnlyPath(const char*) {
    return ReadOnly();
}
int ReadOnlyTwo(const char*, const char*) {
    return ReadOnly();
}

// The largest read the kernel sends. libfuse splices a reply (the volume's pages handed to the
// kernel without passing through this program) only when the reply and a page per piece fit in
// a pipe, which grows to 1 MiB (fs.pipe-max-size) at most; a 1 MiB read never fits and is copied
// twice instead. Half of that leaves room for a file cut into many pieces.
constexpr unsigned kMaxRead = 512 * 1024;
// The kernel's read-ahead on the mount, in KiB: several reads of kMaxRead in flight at once,
// served by the loop's threads while the reader copies what came before.
constexpr unsigned kReadAheadKiB = 4096;

void* Init(fuse_conn_info* conn, fuse_config* config) {
    // Sequential readers get the largest read-ahead the kernel allows.
    conn->max_readahead = UINT32_MAX;
    conn->max_read = kMaxRead;
    // Spliced replies move the volume's pages to the kernel instead of copying them twice.
    conn->want |= conn->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
    // The tree never changes while mounted: the kernel may keep names, attributes and data.
    config->entry_timeout = 3600;
    config->attr_timeout = 3600;
    config->negative_timeout = 3600;
    config->kernel_cache = 1;
    return fuse_get_context()->private_data;
}

fuse_operations Operations() {
    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.read = Read;
    ops.read_buf = ReadBuf;
    ops.statfs = StatFs;
    // The mount is read-only, so the kernel answers these itself; a mount made without that
    // flag still refuses every change.
    ops.mknod = [](const char*, mode_t, dev_t) { return ReadOnly(); };
    ops.mkdir = [](const char*, mode_t) { return ReadOnly(); };
    ops.unlink = ReadOnlyPath;
    ops.rmdir = ReadOnlyPath;
    ops.symlink = ReadOnlyTwo;
    ops.link = ReadOnlyTwo;
    ops.rename = [](const char*, const char*, unsigned) { return ReadOnly(); };
    ops.chmod = [](const char*, mode_t, fuse_file_info*) { return ReadOnly(); };
    ops.chown = [](const char*, uid_t, gid_t, fuse_file_info*) { return ReadOnly(); };
    ops.truncate = [](const char*, off_t, fuse_file_info*) { return ReadOnly(); };
    ops.write = [](const char*, const char*, std::size_t, off_t, fuse_file_info*) {
        return ReadOnly();
    };
    ops.create = [](const char*, mode_t, fuse_file_info*) { return ReadOnly(); };
    ops.utimens = [](const char*, const timespec*, fuse_file_info*) { return ReadOnly(); };
    ops.setxattr = [](const char*, const char*, const char*, std::size_t, int) {
        return ReadOnly();
    };
    ops.removexattr = [](const char*, const char*) { return ReadOnly(); };
    return ops;
}

// A mount option's value: fuse_opt splits at commas and takes a backslash as an escape.
std::string OptionValue(const std::string& text) {
    std::string value;
    for (char c : text) {
        if (c == ',' || c == '\\') {
            value += '\\';
        }
        value += c;
    }
    return value;
}

// The kernel reads ahead of a sequential reader at most the mount's read-ahead (128 KiB by
// default); a wider one keeps requests in flight and cuts the round trips through this program.
// Only root may change it; for anyone else it stays as it is.
void WidenReadAhead(const std::string& mountPoint) {
    std::string escaped;
    for (char c : mountPoint) {
        // mountinfo writes these four as octal escapes.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            escaped += octal;
        } else {
            escaped += c;
        }
    }
    std::ifstream mounts("/proc/self/mountinfo");
    std::string device;
    for (std::string line; std::getline(mounts, line);) {
        // Fields: id, parent, major:minor, root, mount point, ...
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, point;
        if (fields >> id >> parent >> majorMinor >> root >> point && point == escaped) {
            device = majorMinor;  // the last mount there is ours
        }
    }
    if (!device.empty()) {
        std::ofstream("/sys/class/bdi/" + device + "/read_ahead_kb") << kReadAheadKiB;
    }
}

}  // namespace

std::string MountPointProblem(const std::string& folder, const std::string& diskRoot) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return "it is not a folder";
    }
    if (st.st_uid != ::geteuid()) {
        return "it belongs to another user";
    }
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) {
        return std::strerror(errno);
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            return "it is not empty";
        }
    }
    if (DestinationOverlap(folder, diskRoot) != VolumeOverlap::None) {
        return "it lies on the scanned volume itself";
    }
    return {};
}

int ServeFoundFiles(const AppData& data, const std::string& mountPoint, MountMode mode,
                    std::FILE* out, std::FILE* err) {
    auto m = std::make_unique<MountedVolume>();
    m->data = &data;
    if (!m->volume.Open(data.m_diskRoot)) {
        std::fprintf(err, "vellora-cli: cannot open %s: %s\n", data.m_diskRoot.c_str(),
                     m->volume.LastError().c_str());
        return kExitOpenFailed;
    }
    // Each row's data is found once: a named stream's name is part of its path, and a read
    // then costs no more than the volume's own reads.
    std::vector<std::string> streams(data.RowCount());
    m->layouts.reserve(data.RowCount());
    for (std::size_t row = 0; row < data.RowCount(); ++row) {
        m->layouts.push_back(LayoutOf(m->volume, data, row));
        streams[row] = m->layouts.back().streamName;
    }
    m->tree = FoundTree::Build(data, streams);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    m->mounted.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    m->uid = ::getuid();
    m->gid = ::getgid();

    std::string volumeName = data.m_diskRoot.substr(0, data.m_diskRoot.size() - 1);
    const std::vector<std::string> argv = {
        "vellora-cli", "-o",
        "ro,default_permissions,subtype=vellora,fsname=" + OptionValue(volumeName) +
            ",max_read=" + std::to_string(kMaxRead)};
    std::vector<char*> argp;
    for (const std::string& a : argv) {
        argp.push_back(const_cast<char*>(a.c_str()));
    }
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argp.size()), argp.data());
    const fuse_operations ops = Operations();
    fuse* f = fuse_new(&args, &ops, sizeof ops, m.get());
    fuse_opt_free_args(&args);
    if (f == nullptr) {
        std::fprintf(err, "vellora-cli: cannot set up the file system\n");
        return kExitSomeNotRecovered;
    }
    if (fuse_mount(f, mountPoint.c_str()) != 0) {
        fuse_destroy(f);
        std::fprintf(err,
                     "vellora-cli: cannot mount at %s (is fuse3 installed and /dev/fuse "
                     "usable?)\n",
                     mountPoint.c_str());
        return kExitSomeNotRecovered;
    }
    WidenReadAhead(mountPoint);
    std::fprintf(out, "%zu files of %s at %s, read-only. Leave with: fusermount3 -u %s%s\n",
                 m->tree.FileCount(), volumeName.c_str(), mountPoint.c_str(), mountPoint.c_str(),
                 mode == MountMode::Foreground ? " (or Ctrl-C)" : "");
    std::fflush(out);
    fuse_session* session = fuse_get_session(f);
    if (fuse_set_signal_handlers(session) != 0) {
        fuse_unmount(f);
        fuse_destroy(f);
        return kExitSomeNotRecovered;
    }
    if (mode == MountMode::Background && fuse_daemonize(0) != 0) {
        fuse_remove_signal_handlers(session);
        fuse_unmount(f);
        fuse_destroy(f);
        return kExitSomeNotRecovered;
    }
    // Ends when the mount is taken away, or with the signal (Ctrl-C) that asked it to end.
    const int loop = fuse_loop_mt(f, 0);
    fuse_remove_signal_handlers(session);
    fuse_unmount(f);
    fuse_destroy(f);
    return loop < 0 ? kExitSomeNotRecovered : kExitOk;
}

}  // namespace vellora::cli
