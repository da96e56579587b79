// A file that cannot be written completely (a full destination) must never stand under its own
// name: the next run would take it for the recovered file and leave it as it is.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "core/recovery/entries_thread.h"
#include "core/recovery/recovery_text.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Files of this process cannot grow past `bytes` while it lives: writes past it fail as they
// do on a full file system.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }

  private:
    rlimit m_previous{};
    void (*m_handler)(int) = SIG_DFL;
};

TEST(PartialFileTest, AFileThatCannotBeWrittenWhollyIsKeptAsPartialAndTheNextRunRecoversIt) {
    const std::string dir = test::ScratchDir("partial");
    std::string volume(64 * 512, '\0');
    for (std::size_t k = 0; k < volume.size(); ++k) {
        volume[k] = static_cast<char>('a' + k % 26);
    }
    test::WriteFile(dir + "/vol.img", volume);
    const std::string dest = dir + "/out/";
    fs::create_directories(dest);

    AppData data;
    data.m_diskRoot = dir + "/vol.img/";
    data.m_fileSystem = FileSystem::Fat32;
    data.m_clusterSize = 512;
    data.m_destinationFolder = dest;
    FoundRow row;
    row.name = "big.txt";
    row.size = 20 * 512;
    row.fatStartOffset = 2 * 512;
    data.AppendFatRow(row);
    const RecoverySelection selection = SelectRows(data, {0}, FolderLayout::Flat);

    test::RecordingHost host;
    {
        const FileSizeLimit limit(4096);
        CEntriesThread worker(data, host, selection);
        worker.InitInstance();
        ASSERT_EQ(worker.Reports().size(), 1u);
        EXPECT_EQ(worker.Reports()[0].outcome, FileOutcome::Incomplete);
        EXPECT_EQ(worker.Reports()[0].path, dest + "big.txt.partial");
    }
    EXPECT_FALSE(fs::exists(dest + "big.txt"));
    EXPECT_EQ(ReadAll(dest + "big.txt.partial"), volume.substr(2 * 512, 4096));
    ASSERT_EQ(host.boxes.size(), 1u);

    // With room again, the file comes back whole, no question is asked, and what the first run
    // kept of it goes.
    test::RecordingHost again;
    CEntriesThread worker(data, again, selection);
    worker.InitInstance();
    EXPECT_TRUE(again.questions.empty());
    EXPECT_EQ(ReadAll(dest + "big.txt"), volume.substr(2 * 512, 20 * 512));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dest)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.txt"}));
}

// A destination of its own small file system (tmpfs), which only root can mount.
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string& at, unsigned long flags, const char* options) : m_at(at) {
        fs::create_directories(at);
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", flags, options) == 0;
    }
    ~SmallFileSystem() {
        if (m_mounted) {
            ::umount2(m_at.c_str(), MNT_DETACH);
        }
    }
    bool Mounted() const { return m_mounted; }

  private:
    std::string m_at;
    bool m_mounted = false;
};

// A destination that takes no more ends the run at the file that found it so, with one message
// that says how much was written and how much more the rest needs; the one file cut short stays
// as ".partial", and no later file is tried.
TEST(PartialFileTest, AFullOrReadOnlyDestinationEndsTheRun) {
    constexpr std::uint32_t kCluster = 4096;
    constexpr std::uint64_t kFile = 400 << 10;
    const std::string dir = test::ScratchDir("destination-full");
    std::string volume(5 * kFile + kCluster, '\0');
    for (std::size_t k = 0; k < volume.size(); ++k) {
        volume[k] = static_cast<char>('a' + k % 23);
    }
    test::WriteFile(dir + "/vol.img", volume);

    struct Case {
        const char* what;
        unsigned long flags;
        DestinationEnd end;
        std::vector<FileOutcome> outcomes;
    };
    const std::vector<Case> cases = {
        // 1 MiB holds two files and part of the third.
        {"full",
         0,
         DestinationEnd::Full,
         {FileOutcome::Recovered, FileOutcome::Recovered, FileOutcome::Incomplete}},
        {"read-only", MS_RDONLY, DestinationEnd::ReadOnly, {FileOutcome::Failed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dest = dir + "/" + c.what + "/";
        const SmallFileSystem small(dest, c.flags, "size=1m");
        if (!small.Mounted()) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
        }
        AppData data;
        data.m_diskRoot = dir + "/vol.img/";
        data.m_fileSystem = FileSystem::Fat32;
        data.m_clusterSize = kCluster;
        data.m_destinationFolder = dest;
        for (int i = 0; i < 5; ++i) {
            FoundRow row;
            row.name = std::string(1, static_cast<char>('a' + i)) + ".bin";
            row.size = kFile;
            row.fatStartOffset = i * kFile;
            data.AppendFatRow(row);
        }
        const RecoverySelection selection = SelectRows(data, {0, 1, 2, 3, 4}, FolderLayout::Flat);
        test::RecordingHost host;
        CEntriesThread worker(data, host, selection);
        worker.InitInstance();

        EXPECT_EQ(worker.DestinationStop(), c.end);
        std::vector<FileOutcome> outcomes;
        std::uint64_t written = 0;
        for (const FileReport& r : worker.Reports()) {
            outcomes.push_back(r.outcome);
            written += r.bytes;
        }
        EXPECT_EQ(outcomes, c.outcomes);
        const std::uint64_t needed = 5 * kFile - written;
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0], recovery_text::DestinationEnded(c.end, written, needed));
        EXPECT_EQ(host.calls.back(), "buttons");

        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dest)) {
            names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        if (c.end == DestinationEnd::Full) {
            EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "b.bin", "c.bin.partial"}));
            EXPECT_EQ(ReadAll(dest + "b.bin"), volume.substr(kFile, kFile));
            const std::string partial = ReadAll(dest + "c.bin.partial");
            EXPECT_GT(partial.size(), 0u);
            EXPECT_EQ(partial, volume.substr(2 * kFile, partial.size()));
            EXPECT_EQ(written, 2 * kFile + partial.size());
        } else {
            EXPECT_TRUE(names.empty());
            EXPECT_EQ(worker.Reports()[0].reason, "it cannot be created: Read-only file system");
        }
    }
}

}  // namespace
}  // namespace vellora
