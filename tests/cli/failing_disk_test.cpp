// The command line on a failing disk: the fixture images served through a small FUSE file
// system (tests/support/failing_disk.py) whose chosen byte ranges answer EIO, as a disk with bad
// sectors does, read by the real kernel. Skipped where FUSE or python3-fusepy is missing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/volume/raw_volume.h"
#include "tests/support/fixture_places.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_cli.h"

extern char** environ;

namespace vellora::cli {
namespace {

namespace fs = std::filesystem;
using test::RunCli;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string Unmounter() {
    return std::system("command -v fusermount3 >/dev/null 2>&1") == 0 ? "fusermount3"
                                                                      : "fusermount";
}

// Why a failing disk cannot be served here, or empty when it can.
std::string FuseMissing() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return "/dev/fuse is missing or not usable by this user";
    }
    if (std::system("command -v fusermount3 >/dev/null 2>&1 || command -v fusermount "
                    ">/dev/null 2>&1") != 0) {
        return "fusermount is not installed";
    }
    if (std::system("/usr/bin/python3 -c 'import fusepy' >/dev/null 2>&1") != 0) {
        return "python3-fusepy is not installed";
    }
    return {};
}

// A fixture image served as `disk.img` below a mount point, with `bad` ranges failing; unmounted
// and ended whatever the test does.
class FailingDisk {
  public:
    FailingDisk(const std::string& image, const std::vector<ReadFault>& bad,
                const std::string& mountPoint)
        : m_mountPoint(mountPoint) {
        fs::create_directories(mountPoint);
        std::vector<std::string> args = {
            "/usr/bin/python3", std::string(VELLORA_TEST_SOURCE_DIR) + "/support/failing_disk.py",
            image, mountPoint};
        for (const ReadFault& f : bad) {
            args.push_back("--bad");
            args.push_back(std::to_string(f.offset) + ":" + std::to_string(f.length));
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string log = mountPoint + ".log";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 200 && m_pid > 0 && !fs::exists(Path()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~FailingDisk() {
        [[maybe_unused]] const int status =
            std::system((Unmounter() + " -u -z '" + m_mountPoint + "' 2>/dev/null").c_str());
        if (m_pid > 0) {
            for (int i = 0; i < 200; ++i) {
                if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;
    std::string Path() const { return m_mountPoint + "/disk.img"; }
    bool Up() const { return fs::exists(Path()); }

  private:
    std::string m_mountPoint;
    pid_t m_pid = -1;
};

struct DiskCase {
    const char* image;
    const char* damaged;  // a deleted file, as recover --original-path writes it
    // Metadata whose loss the scan names, and the note it gives.
    std::vector<ReadFault> (*metadata)(const std::string& image);
    const char* note;
};

std::vector<ReadFault> FatTempFolder(const std::string& image) {
    return {
        {test::ClusterPosition(image, test::ManifestNumber(image, "Temp", "firstCluster")), 512}};
}

std::vector<ReadFault> ExfatCameraFolder(const std::string& image) {
    std::string name;
    for (const char c : std::string("IMG_0002")) {
        name += c;
        name += '\0';
    }
    const std::uint64_t cluster = test::ClusterBytes(image);
    return {{test::FindInImage(image, name) / cluster * cluster, cluster}};
}

std::vector<ReadFault> NtfsRecord(const std::string& image) {
    return {{test::MftRecordPosition(
                 image, test::ManifestNumber(image, "Docs/Old/report.doc", "mftRecord")),
             1024}};
}

class FailingDiskTest : public ::testing::TestWithParam<DiskCase> {
  protected:
    void SetUp() override {
        if (const std::string why = FuseMissing(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        image = test::FixturePath(GetParam().image);
        if (!fs::exists(image)) {
            GTEST_SKIP() << "fixture " << GetParam().image << " not built";
        }
        dir = test::ScratchDir(std::string("failing-disk-") + GetParam().image);
        // What the healthy disk gives: the oracle.
        const auto clean =
            RunCli({"recover", "-q", image, "--all", "--original-path", "--to", dir + "/clean"});
        ASSERT_EQ(clean.status, 0) << clean.err;
        whole = ReadAll(dir + "/clean/" + GetParam().damaged);
        ASSERT_GT(whole.size(), 4608u);
    }
    std::string image, dir, whole;
};

// One bad sector inside a deleted file's data: every other byte of it comes back in its place,
// the sector as zeros, kept as .partial; the other files come back whole.
TEST_P(FailingDiskTest, RecoveryKeepsEveryReadableByteOfADamagedFile) {
    const DiskCase& c = GetParam();
    const std::uint64_t lostAt = 4096;  // a sector of the file's data past its first 4 KiB
    const std::uint64_t where = test::FindInImage(c.image, whole.substr(lostAt, 512));
    ASSERT_NE(where, ~std::uint64_t{0});
    FailingDisk disk(image, {{where, 512}}, dir + "/disk");
    ASSERT_TRUE(disk.Up());
    const auto r = RunCli({"recover", "-q", disk.Path(), "--all", "--original-path", "--to",
                           dir + "/out", "--manifest", dir + "/manifest.csv"});
    EXPECT_EQ(r.status, 5) << r.err;
    const std::string damaged = dir + "/out/" + c.damaged;
    EXPECT_FALSE(fs::exists(damaged));
    std::string expected = whole;
    std::fill_n(expected.begin() + lostAt, 512, '\0');
    EXPECT_EQ(ReadAll(damaged + ".partial"), expected);
    EXPECT_NE(r.err.find("its bytes 4096 to 4607 could not be read (input/output error)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(ReadAll(dir + "/manifest.csv").find("partial: 512 bytes unreadable"),
              std::string::npos);
    // Every other file is the healthy disk's.
    std::size_t compared = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir + "/clean")) {
        const std::string rel = fs::relative(e.path(), dir + "/clean").string();
        if (e.is_regular_file() && rel != c.damaged) {
            EXPECT_EQ(ReadAll(dir + "/out/" + rel), ReadAll(e.path().string())) << rel;
            ++compared;
        }
    }
    EXPECT_GT(compared, 3u);
}

// Unreadable metadata: the scan goes on, names what it could not read, and ends with status 7;
// a deep scan counts its own unreadable sectors too.
TEST_P(FailingDiskTest, ScanNamesWhatItCouldNotRead) {
    const DiskCase& c = GetParam();
    {
        FailingDisk disk(image, c.metadata(c.image), dir + "/disk");
        ASSERT_TRUE(disk.Up());
        const auto r = RunCli({"scan", "-q", disk.Path(), "--format", "csv", "--limit", "0"});
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_NE(r.err.find(std::string("scanning has been completed.\n") + c.note),
                  std::string::npos)
            << r.err;
        EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 4);
    }
    // The last 4 KiB of the volume hold no file system structure the scan reads: only a deep
    // scan reads them. The general probe, which reads there too, must not lose the volume.
    const auto size = static_cast<std::uint64_t>(fs::file_size(image));
    FailingDisk disk(image, {{size - 4096, 4096}}, dir + "/disk");
    ASSERT_TRUE(disk.Up());
    const auto quick = RunCli({"scan", "-q", disk.Path(), "--format", "csv"});
    EXPECT_EQ(quick.status, 0) << quick.err;
    const auto deep = RunCli({"scan", "-q", "--deep", disk.Path(), "--format", "csv"});
    EXPECT_EQ(deep.status, 7) << deep.err;
    EXPECT_NE(deep.err.find("scanning has been completed.\n8 sectors could not be read"),
              std::string::npos)
        << deep.err;
}

// A mounted damaged file answers EIO for the reads that touch the bad sector, keeps its size,
// and reads elsewhere.
TEST_P(FailingDiskTest, MountAnswersEioForTheBadPageOnly) {
    const DiskCase& c = GetParam();
    if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "fusermount3 (Debian package fuse3) is not installed";
    }
    const std::uint64_t lostAt = 4096;
    const std::uint64_t where = test::FindInImage(c.image, whole.substr(lostAt, 512));
    FailingDisk disk(image, {{where, 512}}, dir + "/disk");
    ASSERT_TRUE(disk.Up());
    const std::string view = dir + "/view";
    fs::create_directories(view);
    const int mounted = std::system((std::string(VELLORA_CLI_PATH) + " mount -q '" + disk.Path() +
                                     "' '" + view + "' --background >/dev/null 2>&1")
                                        .c_str());
    if (mounted != 0) {
        GTEST_SKIP() << "vellora-cli mount is not available here";
    }
    struct Unmount {
        std::string view;
        ~Unmount() {
            [[maybe_unused]] const int s =
                std::system(("fusermount3 -u -z '" + view + "' 2>/dev/null").c_str());
        }
    } unmount{view};
    const std::string file = view + "/" + c.damaged;
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << file;
    std::vector<char> buffer(whole.size());
    // A read of the bad page fails: the file does not end there, as a short answer would have
    // told the kernel.
    EXPECT_EQ(::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(lostAt)), -1);
    EXPECT_EQ(errno, EIO);
    const ssize_t upTo = ::pread(fd, buffer.data(), buffer.size(), 0);
    EXPECT_EQ(upTo, static_cast<ssize_t>(lostAt / 4096 * 4096));  // the pages before it
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), whole.size());
    // The pages before and after the bad one (the kernel reads in pages) read as the recovery
    // writes them.
    const std::size_t page = 4096;
    const std::size_t before = lostAt / page * page;
    EXPECT_EQ(::pread(fd, buffer.data(), before, 0), static_cast<ssize_t>(before));
    EXPECT_EQ(std::string(buffer.data(), before), whole.substr(0, before));
    const std::size_t next = before + page;
    if (whole.size() > next) {
        const std::size_t after = whole.size() - next;
        EXPECT_EQ(::pread(fd, buffer.data(), after, static_cast<off_t>(next)),
                  static_cast<ssize_t>(after));
        EXPECT_EQ(std::string(buffer.data(), after), whole.substr(next));
    }
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FailingDiskTest,
    ::testing::Values(DiskCase{"fat32.img", "Temp/Some Long Name.dat", &FatTempFolder,
                               "1 sector could not be read: 1 folder cluster of \\Temp."},
                      DiskCase{
                          "exfat.img", "contig.bin", &ExfatCameraFolder,
                          "8 sectors could not be read: 1 folder cluster of \\DCIM\\100CANON."},
                      DiskCase{"ntfs.img", "Docs/Old/report.doc", &NtfsRecord,
                               "2 sectors could not be read: 1 MFT record."}),
    [](const auto& info) {
        std::string name = info.param.image;
        return name.substr(0, name.find('.'));
    });

}  // namespace
}  // namespace vellora::cli
