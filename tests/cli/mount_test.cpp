// Mounts fixture volumes with the real vellora-cli and reads them back through the kernel: every
// file must hold what the recovery writes, nothing may be changed, and fusermount3 must end it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "tests/support/fixtures.h"
#include "tests/support/run_cli.h"

// POSIX leaves this declaration to the program. MountProcess passes it to posix_spawn, so the
// child runs with the test's own environment, PATH included.
extern char** environ;

namespace vellora::cli {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::RunCli;

// A file that cannot be opened reads as an empty string, just like an empty file. Where the error
// itself matters, the tests use ReadThrough.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reads the kernel's table anew on each call and never touches the path itself, so asking does not
// depend on the mounting process answering.
bool IsMountPoint(const std::string& path) {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        // Fields: id, parent, major:minor, root, mount point, ...
        std::size_t at = 0;
        // Stops at the space before the fifth field. For "36 25 0:31 / /tmp/mnt rw" the four finds
        // give 2, 5, 10 and 12, so the mount point starts at 13. A line with too few fields ends
        // in npos.
        for (int field = 0; field < 4 && at != std::string::npos; ++field) {
            at = line.find(' ', at + 1);
        }
        // The added space makes this a match of the whole field: /tmp/mnt does not match a line
        // for /tmp/mnt2. The path must be absolute and free of spaces, because the kernel writes a
        // space in this table as \040.
        if (at != std::string::npos && line.compare(at + 1, path.size() + 1, path + " ") == 0) {
            return true;
        }
    }
    return false;
}

// Why FUSE cannot be tried here, or empty when it can.
std::string FuseMissing() {
    // Both rights are needed, since a FUSE server reads its requests from this device and writes
    // its answers to it.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return "/dev/fuse is missing or not usable by this user";
    }
    // command is built into the shell that std::system starts; its status is not 0 when the
    // program is not on the PATH.
    if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) {
        return "fusermount3 (Debian package fuse3) is not installed";
    }
    // Must come before the next check, where a program that cannot be started prints no such
    // message and would pass for one built with libfuse3.
    if (!fs::exists(VELLORA_CLI_PATH)) {
        return "vellora-cli is not built";
    }
    // The status of a pipeline is that of its last command, so 0 means grep found the message. The
    // image does not exist, so this trial leaves nothing mounted on the root folder.
    if (std::system((std::string(VELLORA_CLI_PATH) +
                     " mount /nonexistent.img / 2>&1 | grep -q 'without libfuse3'")
                        .c_str()) == 0) {
        return "vellora-cli was built without libfuse3";
    }
    return {};
}

// A running `vellora-cli mount`; whatever happens in the test, it is unmounted and ended.
class MountProcess {
  public:
    // The mount point is given twice, in args for the program and on its own for this class, which
    // watches and unmounts it. Both must name the same folder.
    MountProcess(const std::vector<std::string>& args, const std::string& mountPoint,
                 const std::string& log)
        : m_mountPoint(mountPoint), m_log(log) {
        std::vector<std::string> all = {VELLORA_CLI_PATH, "mount"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv only points into the strings of all, so all must not grow or go away between here
        // and the spawn.
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child carries these actions out in the order they were added. Output is opened on
        // the log first and then duplicated to descriptor 2, so both streams share one file offset
        // and do not overwrite each other.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // posix_spawn returns its error instead of setting errno, and the pid is not defined after
        // a failure. With -1 stored, WaitMounted and Wait return at once instead of polling for a
        // child that never was.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~MountProcess() {
        // A test that ran through has unmounted already and skips this; one that left early
        // through an ASSERT has not. The -z detaches the mount even while a file in it is still
        // open, which a plain -u refuses.
        if (IsMountPoint(m_mountPoint)) {
            [[maybe_unused]] const int status =
                std::system(("fusermount3 -u -z '" + m_mountPoint + "' 2>/dev/null").c_str());
        }
        if (m_pid > 0 && Wait(std::chrono::seconds(5)) < 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Waits for the mount to appear; false when the process ended first or it took too long.
    bool WaitMounted() {
        // 600 rounds of 50 ms give the mount about 30 seconds, scan included.
        for (int i = 0; i < 600 && m_pid > 0; ++i) {
            if (IsMountPoint(m_mountPoint)) {
                return true;
            }
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs and its pid once it has ended.
            // That also reaps it, so the pid is dropped, and a later Wait returns the status
            // stored here.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The exit status, or -1 when it has not ended within `limit`.
    int Wait(std::chrono::seconds limit) {
        // The steady clock keeps the limit right even if the system time is set meanwhile.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0 && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                // A child ended by a signal has no exit status and is stored as -1, so the result
                // alone does not tell it from one that is still running.
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Once the child is reaped, here or in WaitMounted, further calls return the same stored
        // status without waiting.
        return m_pid > 0 ? -1 : m_status;
    }
    std::string Log() const { return ReadAll(m_log); }
    // The log once it holds `text` (the mount shows before its first line is written), or as it
    // stands after a few seconds.
    std::string LogWith(const std::string& text) const {
        // At most 100 rounds of 50 ms, about 5 seconds. The text may still be absent from what is
        // returned, so the caller has to look for it again.
        for (int i = 0; i < 100 && Log().find(text) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Log();
    }

  private:
    std::string m_mountPoint;
    std::string m_log;
    // The child's pid until it is reaped; -1 after that, or when it could not be started.
    pid_t m_pid = -1;
    // Means something only once m_pid is -1.
    int m_status = -1;
};

// Relative path -> full path of every regular file below a folder.
std::map<std::string, std::string> FilesBelow(const std::string& dir) {
    // Keys are relative, so the same file has the same key in the mount and in the recovery
    // folder, and the map keeps them sorted. The iterator throws when the folder cannot be read,
    // which fails the test.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), dir).string()] = entry.path().string();
        }
    }
    return files;
}

// Reads a whole file through the kernel; nothing when a read fails.
std::optional<std::string> ReadThrough(const std::string& path, int& error) {
    // The descriptor is closed on each way out, since one left open would make the later plain
    // unmount fail. error is set only on failure.
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // Taken before close, which may change errno.
            error = errno;
            ::close(fd);
            // Bytes read before the failure are dropped, so a file that breaks off halfway never
            // looks like a shorter complete one.
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

struct MountCase {
    const char* image;
    const char* volume;  // after the image's name: "@2" for a partition, "" for the whole image
    // Becomes part of the scratch folder's name and of the test's name, so it must be unique and
    // made of letters, digits and underscores only, as GoogleTest demands.
    const char* name;
};

class MountTest : public ::testing::TestWithParam<MountCase> {};

TEST_P(MountTest, FilesReadAsRecoveredNothingCanBeWrittenAndUnmountEndsIt) {
    const std::string missing = FuseMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << "no FUSE test: " << missing;
    }
    const std::string path = test::FixturePath(GetParam().image);
    if (!fs::exists(path)) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string image = path + GetParam().volume;
    const std::string dir = test::ScratchDir(std::string("mount-") + GetParam().name);
    const std::string mnt = dir + "/mnt";
    fs::create_directories(mnt);
    const CliResult recovered =
        RunCli({"recover", "-q", "--zero-size", image, "--all", "--original-path", "--on-conflict",
                "rename", "--to", dir + "/rec"});
    ASSERT_TRUE(recovered.status == 0 || recovered.status == 5) << recovered.err;

    MountProcess mount({"-q", "--zero-size", image, mnt}, mnt, dir + "/mount.log");
    ASSERT_TRUE(mount.WaitMounted()) << mount.Log();
    const std::string line = mount.LogWith("fusermount3 -u " + mnt);
    EXPECT_NE(line.find("fusermount3 -u " + mnt), std::string::npos) << line;

    const auto viewed = FilesBelow(mnt);
    const auto written = FilesBelow(dir + "/rec");
    // One file per row of the list, as one line per row in the recovery's report.
    EXPECT_EQ(
        viewed.size(),
        static_cast<std::size_t>(std::count(recovered.out.begin(), recovered.out.end(), '\n')) - 1)
        << recovered.out;
    // Threads reading the largest file at once, each in its own steps, before anything of it is
    // in the kernel's cache.
    std::string largest;
    for (const auto& [rel, path] : written) {
        if (largest.empty() || fs::file_size(path) > fs::file_size(written.at(largest))) {
            largest = rel;
        }
    }
    if (!largest.empty() && viewed.count(largest)) {
        const std::string expected = ReadAll(written.at(largest));
        const int shared = ::open(viewed.at(largest).c_str(), O_RDONLY);
        ASSERT_GE(shared, 0);
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                std::string buf(4096 + 511 * t, '\0');
                for (std::size_t at = 97 * t; at < expected.size(); at += buf.size()) {
                    const ssize_t n = ::pread(shared, buf.data(), buf.size(), at);
                    if (n < 0 || expected.compare(at, n, buf, 0, n) != 0) {
                        ++mismatches;
                    }
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        ::close(shared);
        EXPECT_EQ(mismatches.load(), 0) << largest;
    }

    for (const auto& [rel, path] : written) {
        const bool partial = rel.size() > 8 && rel.compare(rel.size() - 8, 8, ".partial") == 0;
        const std::string own = partial ? rel.substr(0, rel.size() - 8) : rel;
        ASSERT_TRUE(viewed.count(own)) << own << " is not in the mount";
        int error = 0;
        const auto bytes = ReadThrough(viewed.at(own), error);
        if (partial) {
            // What the recovery could not read is an error, for this file alone.
            EXPECT_FALSE(bytes.has_value()) << own;
            EXPECT_EQ(error, EIO) << own;
            continue;
        }
        ASSERT_TRUE(bytes.has_value()) << own << ": " << std::strerror(error);
        EXPECT_TRUE(*bytes == ReadAll(path)) << own << " differs from the recovered file";
        struct stat a {
        }, b{};
        ASSERT_EQ(::stat(viewed.at(own).c_str(), &a), 0);
        ASSERT_EQ(::stat(path.c_str(), &b), 0);
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << own;
        EXPECT_EQ(a.st_mode & 0222, 0u) << own;
    }

    // Every change is refused as on a read-only file system.
    ASSERT_FALSE(viewed.empty());
    const std::string file = viewed.begin()->second;
    const std::string folder = fs::path(file).parent_path().string();
    const std::vector<std::pair<std::string, std::function<int()>>> changes = {
        {"open for writing", [&] { return ::open(file.c_str(), O_WRONLY); }},
        {"open for reading and writing", [&] { return ::open(file.c_str(), O_RDWR); }},
        {"truncate", [&] { return ::truncate(file.c_str(), 0); }},
        {"create", [&] { return ::open((folder + "/new").c_str(), O_WRONLY | O_CREAT, 0644); }},
        {"mkdir", [&] { return ::mkdir((folder + "/newdir").c_str(), 0755); }},
        {"unlink", [&] { return ::unlink(file.c_str()); }},
        {"rename", [&] { return ::rename(file.c_str(), (folder + "/renamed").c_str()); }},
        {"chmod", [&] { return ::chmod(file.c_str(), 0666); }},
        {"utimes", [&] { return ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0); }},
    };
    for (const auto& [what, change] : changes) {
        errno = 0;
        const int r = change();
        EXPECT_EQ(r, -1) << what;
        EXPECT_EQ(errno, EROFS) << what << ": " << std::strerror(errno);
        if (r >= 0 && what.rfind("open", 0) == 0) {
            ::close(r);
        }
    }
    EXPECT_EQ(FilesBelow(mnt).size(), viewed.size());

    EXPECT_EQ(std::system(("fusermount3 -u '" + mnt + "'").c_str()), 0);
    EXPECT_EQ(mount.Wait(std::chrono::seconds(10)), 0) << mount.Log();
    EXPECT_FALSE(IsMountPoint(mnt));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MountTest,
                         ::testing::Values(MountCase{"disk.img", "@1", "sample_ntfs"},
                                           MountCase{"disk.img", "@2", "sample_fat16"},
                                           MountCase{"ntfs.img", "", "ntfs"},
                                           MountCase{"fat16.img", "", "fat16"},
                                           MountCase{"fat32.img", "", "fat32"},
                                           MountCase{"exfat.img", "", "exfat"},
                                           MountCase{"names-fat.img", "", "names_fat"},
                                           MountCase{"names-ntfs.img", "", "names_ntfs"},
                                           MountCase{"ntfs-pieces.img", "", "ntfs_pieces"},
                                           // Lost volumes, by their first sector.
                                           MountCase{"lost-backup.img", "@s71680", "lost_ntfs"},
                                           MountCase{"lost-wiped.img", "@s96390", "lost_exfat"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An image that loses its data while mounted (as a device that goes away): reading a file whose
// data is gone fails with EIO instead of giving a short file, and the mount keeps serving the
// rest (a resident file, whose bytes were taken with its record) and ends cleanly.
TEST(MountErrorTest, AFileWhoseDataIsGoneFailsAloneWithEio) {
    const std::string missing = FuseMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << "no FUSE test: " << missing;
    }
    if (!fs::exists(test::FixturePath("ntfs.img"))) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("mount-lost");
    const std::string image = dir + "/ntfs.img";
    // The test empties its image, so it works on a copy and leaves the shared fixture whole.
    fs::copy_file(test::FixturePath("ntfs.img"), image);
    const std::string mnt = dir + "/mnt";
    fs::create_directories(mnt);
    MountProcess mount({"-q", image, mnt}, mnt, dir + "/mount.log");
    ASSERT_TRUE(mount.WaitMounted()) << mount.Log();
    // Only after the mount is up, because the scan needs the data. The file is cut in place, so a
    // descriptor already open on it loses the data too.
    fs::resize_file(image, 0);

    int error = 0;
    EXPECT_FALSE(ReadThrough(mnt + "/readme.txt", error).has_value());
    EXPECT_EQ(error, EIO);
    error = 0;
    const auto small = ReadThrough(mnt + "/Docs/small.txt", error);
    ASSERT_TRUE(small.has_value()) << std::strerror(error);
    // The full 300 bytes arrive although the image is now empty.
    EXPECT_EQ(small->size(), 300u);

    EXPECT_EQ(std::system(("fusermount3 -u '" + mnt + "'").c_str()), 0);
    EXPECT_EQ(mount.Wait(std::chrono::seconds(10)), 0) << mount.Log();
}

// A mount from a saved scan serves the same tree, byte for byte, as one that scans.
TEST(MountSavedScanTest, AMountFromASavedScanServesWhatAScanServes) {
    const std::string missing = FuseMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << "no FUSE test: " << missing;
    }
    for (const std::string image : {"ntfs.img", "fat32.img"}) {
        const std::string volume = test::FixturePath(image);
        if (!fs::exists(volume)) {
            GTEST_SKIP() << "fixtures not built";
        }
        const std::string dir = test::ScratchDir("mount-saved-" + image);
        const CliResult scan = RunCli({"scan", "-q", volume, "--save", dir + "/scan"});
        ASSERT_EQ(scan.status, 0) << scan.err;
        // The saved scan is used with the volume named another way than at the save.
        const std::string link = dir + "/link.img";
        fs::create_symlink(volume, link);
        std::map<std::string, std::map<std::string, std::string>> served;
        for (const std::string kind : {"scanned", "saved"}) {
            const std::string mnt = dir + "/" + kind;
            fs::create_directories(mnt);
            std::vector<std::string> args = {"-q", kind == "saved" ? link : volume, mnt};
            if (kind == "saved") {
                args.insert(args.end(), {"--from", dir + "/scan"});
            }
            MountProcess mount(args, mnt, dir + "/" + kind + ".log");
            ASSERT_TRUE(mount.WaitMounted()) << mount.Log();
            for (const auto& entry : fs::recursive_directory_iterator(mnt)) {
                if (entry.is_regular_file()) {
                    served[kind][fs::relative(entry.path(), mnt).string()] =
                        ReadAll(entry.path().string());
                }
            }
            EXPECT_EQ(std::system(("fusermount3 -u '" + mnt + "'").c_str()), 0);
            EXPECT_EQ(mount.Wait(std::chrono::seconds(10)), 0) << mount.Log();
        }
        EXPECT_FALSE(served["scanned"].empty()) << image;
        EXPECT_TRUE(served["scanned"] == served["saved"]) << image;
    }
}

// A mount point that cannot take the mount is refused before anything is scanned.
TEST(MountPointTest, AnUnfitMountPointIsRefusedBeforeTheScan) {
    const std::string dir = test::ScratchDir("mount-point");
    test::WriteFile(dir + "/file", "x");
    fs::create_directories(dir + "/full");
    test::WriteFile(dir + "/full/x", "x");
    // In turn a folder that does not exist, a plain file and a folder that is not empty.
    for (const std::string& point : {dir + "/missing", dir + "/file", dir + "/full"}) {
        // The image is missing as well. Had the program turned to it first, the message would be
        // about opening it, which the last check rules out.
        const CliResult r = RunCli({"mount", dir + "/missing.img", point});
        EXPECT_EQ(r.status, 1) << point << ": " << r.err;
        EXPECT_NE(r.err.find("cannot mount at " + point + ": "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("cannot open"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace vellora::cli
