// A file that cannot be written completely (a full destination) must never stand under its own
// name: the next run would take it for the recovered file and leave it as it is.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "core/recovery/entries_thread.h"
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
    data.m_fileSystemName = "FAT32";
    data.m_clusterSize = 512;
    data.m_destinationFolder = dest;
    FoundRow row;
    row.name = "big.txt";
    row.location = dir + "/vol.img";
    row.size = 20 * 512;
    row.fatStartOffset = 2 * 512;
    data.AppendFatRow(row);
    const RecoverySelection selection = SelectRows(data, {0}, FolderLayout::Flat);

    test::RecordingHost host;
    {
        const FileSizeLimit limit(4096);
        CEntriesThread worker(data, host, selection, nullptr);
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
    CEntriesThread worker(data, again, selection, nullptr);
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

}  // namespace
}  // namespace vellora
