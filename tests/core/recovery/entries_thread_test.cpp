#include "core/recovery/entries_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/recovery/safe_path.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A FAT-like volume of 512-byte clusters whose byte k is (k * 7 + k / 512) mod 251, so any
// misplaced cluster shows.
class RecoveryTest : public ::testing::Test {
  protected:
    static constexpr std::uint32_t kCluster = 512;

    void SetUp() override {
        dir = test::ScratchDir("recovery");
        image = dir + "/vol.img";
        volumeBytes.resize(64 * kCluster);
        for (std::size_t k = 0; k < volumeBytes.size(); ++k) {
            volumeBytes[k] = static_cast<char>((k * 7 + k / 512) % 251);
        }
        test::WriteFile(image, volumeBytes);
        dest = dir + "/out/";
        fs::create_directories(dest);
        data.m_diskRoot = image + "/";
        data.m_fileSystemName = "FAT32";
        data.m_clusterSize = kCluster;
        data.m_destinationFolder = dest;
        data.m_requestedWork = 2;
        data.m_activeWorker = 2;
    }
    // Adds a catalogue row and selects it.
    void AddFatRow(const std::string& name, const std::string& location, std::uint64_t cluster,
                   std::uint64_t size) {
        FoundRow row;
        row.name = name;
        row.location = location;
        row.size = size;
        row.fatStartOffset = cluster * kCluster;
        data.AppendFatRow(row);
        selection.m_selectedNames.push_back(OutputNameOf(name));
        selection.m_selectedLocations.push_back(location);
        selection.m_selectedIndices.push_back(data.RowCount() - 1);
    }
    std::string Expected(std::uint64_t cluster, std::uint64_t size) const {
        return volumeBytes.substr(cluster * kCluster, size);
    }
    void Run(LayoutReader ntfs = nullptr) {
        CEntriesThread worker(data, host, selection, std::move(ntfs));
        worker.InitInstance();
        reports = worker.Reports();
    }

    std::string dir, image, dest, volumeBytes;
    AppData data;
    RecoverySelection selection;
    test::RecordingHost host;
    std::vector<FileReport> reports;
};

TEST_F(RecoveryTest, CopiesFlatWithExactSizesAndCountsClusters) {
    AddFatRow("report.doc", image, 3, 1300);
    AddFatRow("Long Name.txt, åLONGNA~1.TXT", image + "/DOCS", 10, 2 * kCluster);  // cut at ", "
    AddFatRow("empty.txt", image, 20, 0);
    Run();
    EXPECT_EQ(ReadAll(dest + "report.doc"), Expected(3, 1300));
    EXPECT_EQ(ReadAll(dest + "Long Name.txt"), Expected(10, 2 * kCluster));
    EXPECT_TRUE(fs::exists(dest + "empty.txt"));
    EXPECT_EQ(fs::file_size(dest + "empty.txt"), 0u);
    // 3 + 3 (a multiple of the cluster size reads one more) + 1 clusters.
    EXPECT_EQ(host.calls.front(), "range 0 7");
    EXPECT_EQ(host.lastBarPosition, 7u);
    EXPECT_EQ(host.calls[host.calls.size() - 2], "post 10070");
    EXPECT_EQ(host.calls.back(), "buttons");
    EXPECT_EQ(data.m_activeWorker, 0);
    EXPECT_EQ(data.m_requestedWork, 0);
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(RecoveryTest, OriginalPathRebuildsFoldersBelowTheDestinationOnly) {
    selection.m_withOriginalPath = true;
    AddFatRow("a.txt", image + "/DOCS/OLD", 1, 100);
    AddFatRow("b.txt", image, 2, 100);                            // root: straight into dest
    AddFatRow("../../escape.txt", image + "/../../etc", 4, 100);  // crafted names and folders
    AddFatRow("..", image + "/x//./y", 5, 10);
    Run();
    EXPECT_EQ(ReadAll(dest + "DOCS/OLD/a.txt"), Expected(1, 100));
    EXPECT_EQ(ReadAll(dest + "b.txt"), Expected(2, 100));
    EXPECT_EQ(ReadAll(dest + "_/_/etc/.._.._escape.txt"), Expected(4, 100));
    EXPECT_EQ(ReadAll(dest + "x/_/y/_"), Expected(5, 10));
    EXPECT_FALSE(fs::exists(dir + "/etc"));
    EXPECT_FALSE(fs::exists(dir + "/escape.txt"));
}

TEST_F(RecoveryTest, SymbolicLinksItDidNotCreateAreNotFollowed) {
    selection.m_withOriginalPath = true;
    fs::create_directories(dir + "/elsewhere");
    fs::create_symlink(dir + "/elsewhere", dest + "DOCS");
    fs::create_symlink(dir + "/elsewhere/target.txt", dest + "link.txt");
    AddFatRow("a.txt", image + "/DOCS", 1, 100);
    AddFatRow("link.txt", image, 2, 100);
    host.conflictAnswers = {ConflictAnswer::Overwrite};
    Run();
    EXPECT_TRUE(fs::is_empty(dir + "/elsewhere"));
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0], "File \"" + dest + "DOCS/a.txt\"couldn't open.");
    EXPECT_EQ(host.boxes[1], "File \"" + dest + "link.txt\"couldn't open.");
}

TEST_F(RecoveryTest, ConflictAnswersAndTheStickyOnes) {
    struct Case {
        std::vector<ConflictAnswer> answers;
        std::size_t questions;
        std::vector<bool> overwritten;  // per file
    };
    using A = ConflictAnswer;
    const std::vector<Case> cases = {
        {{A::Overwrite, A::Skip, A::Overwrite}, 3, {true, false, true}},
        {{A::OverwriteAll}, 1, {true, true, true}},
        {{A::Skip, A::SkipAll}, 2, {false, false, false}},
        {{A::Overwrite, A::Cancel}, 2, {true, false, false}},
    };
    for (const Case& c : cases) {
        fs::remove_all(dest);
        fs::create_directories(dest);
        for (const char* n : {"1.bin", "2.bin", "3.bin"}) {
            test::WriteFile(dest + n, "old");
        }
        data.ClearCatalogue();
        selection = {};
        AddFatRow("1.bin", image, 1, 10);
        AddFatRow("2.bin", image, 2, 10);
        AddFatRow("3.bin", image, 3, 10);
        host = {};
        host.conflictAnswers = {c.answers.begin(), c.answers.end()};
        Run();
        EXPECT_EQ(host.questions.size(), c.questions);
        for (int f = 0; f < 3; ++f) {
            const std::string content = ReadAll(dest + std::to_string(f + 1) + ".bin");
            EXPECT_EQ(content != "old", c.overwritten[f]) << "file " << f + 1;
        }
        EXPECT_EQ(host.calls.back(), "buttons");
    }
    EXPECT_EQ(host.questions[0],
              "File " + dest + "1.bin alredy exists, do you realy want to overwrite this file?");
}

TEST_F(RecoveryTest, UnreadableDataIsReportedAndTheRunGoesOn) {
    AddFatRow("before.txt", image, 1, 100);
    AddFatRow("past-end.txt", image, 63, 3 * kCluster);  // runs past the volume's last cluster
    AddFatRow("after.txt", image, 2, 100);
    Run();
    EXPECT_EQ(ReadAll(dest + "before.txt"), Expected(1, 100));
    EXPECT_EQ(ReadAll(dest + "after.txt"), Expected(2, 100));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0], "File \"" + dest +
                                 "past-end.txt\" couldn't be recovered completely: its data runs "
                                 "past the end of the volume.");
    EXPECT_EQ(reports[1].outcome, FileOutcome::Incomplete);
    EXPECT_EQ(ReadAll(dest + "past-end.txt"), Expected(63, kCluster));  // what could be read
}

TEST_F(RecoveryTest, MissingDestinationOrVolume) {
    data.m_destinationFolder = dir + "/missing/";
    AddFatRow("a.txt", image, 1, 100);
    Run();
    EXPECT_EQ(host.boxes,
              std::vector<std::string>{"File \"" + dir + "/missing/a.txt\"couldn't open."});

    host = {};
    data.m_diskRoot = dir + "/no-such.img/";
    Run();
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"post 10070", "buttons"}));
    EXPECT_EQ(host.lastBarPosition, 0u);
}

// Stops the worker once the bar has moved.
class StoppingHost : public test::RecordingHost {
  public:
    WorkerControl* control = nullptr;
    void SetBarPosition(std::uint32_t p) override {
        RecordingHost::SetBarPosition(p);
        if (p > 0 && control != nullptr) {
            control->RequestStop();
        }
    }
};

TEST_F(RecoveryTest, StopInsideAFileKeepsWhatWasWritten) {
    // A volume large enough for a file of several copy chunks.
    volumeBytes.resize(8 << 20);
    for (std::size_t k = 0; k < volumeBytes.size(); ++k) {
        volumeBytes[k] = static_cast<char>((k * 7 + k / 512) % 251);
    }
    test::WriteFile(image, volumeBytes);
    AddFatRow("big.bin", image, 0, 5 << 20);
    AddFatRow("next.bin", image, 1, 100);
    StoppingHost stopping;
    CEntriesThread worker(data, stopping, selection, nullptr);
    stopping.control = &worker.Control();
    worker.InitInstance();
    const auto size = fs::file_size(dest + "big.bin");
    EXPECT_GT(size, 0u);
    EXPECT_LT(size, 5u << 20);
    EXPECT_EQ(size % kCluster, 0u);
    EXPECT_EQ(ReadAll(dest + "big.bin"), Expected(0, size));
    EXPECT_FALSE(fs::exists(dest + "next.bin"));
    EXPECT_EQ(stopping.calls.back(), "buttons");
}

TEST_F(RecoveryTest, ResidentNtfsDataGetsItsSizeWithoutMovingTheBar) {
    data.m_fileSystemName = "NTFS";
    FoundRow row;
    row.name = "small.txt";
    row.size = 5;
    data.AppendNtfsRow(row);
    selection.m_selectedNames = {"small.txt"};
    selection.m_selectedLocations = {image + "/"};
    selection.m_selectedIndices = {0};
    Run([](RawVolume&, const AppData&, std::size_t) {
        FileLayout layout;
        layout.resident = true;
        const std::string text = "hello, world";
        for (char ch : text) {
            layout.residentData.push_back(static_cast<std::byte>(ch));
        }
        return layout;
    });
    EXPECT_EQ(ReadAll(dest + "small.txt"), "hello");
    EXPECT_EQ(host.calls.front(), "range 0 1");
}

TEST(SafePathTest, ComponentsAndLevels) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"a/b", "a_b"},       {"..", "_"}, {".", "_"}, {"", "_"}, {std::string("a\0b", 3), "a_b"},
        {"ok.txt", "ok.txt"},
    };
    for (const auto& [in, out] : names) {
        EXPECT_EQ(SafePathComponent(in), out);
    }
    // 200 two-byte characters are cut to 127 whole ones, never inside a character.
    std::string longName;
    for (int i = 0; i < 200; ++i) {
        longName += "é";
    }
    EXPECT_EQ(SafePathComponent(longName).size(), 254u);
    EXPECT_EQ(RelativeFolderLevels("/d.img/Docs/Old/", "/d.img/"),
              (std::vector<std::string>{"Docs", "Old"}));
    EXPECT_TRUE(RelativeFolderLevels("/d.img", "/d.img/").empty());
    EXPECT_EQ(RelativeFolderLevels("/d.img/$UNKNOWN/x/", "/d.img/"),
              (std::vector<std::string>{"$UNKNOWN", "x"}));
    EXPECT_EQ(OutputNameOf("Long name.txt, åLONGNA~1.TXT"), "Long name.txt");
}

}  // namespace
}  // namespace vellora
