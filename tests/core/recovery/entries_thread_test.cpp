#include "core/recovery/entries_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "core/ntfs/ntfs_file_data.h"
#include "core/ntfs/ntfs_scan.h"
#include "core/recovery/recovery_text.h"
#include "core/recovery/safe_path.h"
#include "tests/core/ntfs/ntfs_test_image.h"
#include "tests/support/fixtures.h"
#include "tests/support/folder_text.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a test that expects an empty file must
// also check that the file exists.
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
        data.m_fileSystem = FileSystem::Fat32;
        data.m_clusterSize = kCluster;
        data.m_destinationFolder = dest;
        data.m_requestedWork = RequestedWork::Recovery;
        data.m_activeWorker = RequestedWork::Recovery;
    }
    // Adds a catalogue row and selects it.
    void AddFatRow(const std::string& name, const std::string& location, std::uint64_t cluster,
                   std::uint64_t size, const std::string& shortName = "") {
        FoundRow row;
        row.name = name;
        row.shortName = shortName;
        row.folder = test::FolderOfText(data, location);
        row.size = size;
        row.fatStartOffset = cluster * kCluster;
        data.AppendFatRow(row);
        selection.m_selectedNames.push_back(name);
        selection.m_selectedIndices.push_back(data.RowCount() - 1);
    }
    std::string Expected(std::uint64_t cluster, std::uint64_t size) const {
        return volumeBytes.substr(cluster * kCluster, size);
    }
    void Run() {
        CEntriesThread worker(data, host, selection);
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
    AddFatRow("Long Name.txt", image + "/DOCS", 10, 2 * kCluster, "åLONGNA~1.TXT");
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
    EXPECT_EQ(data.m_activeWorker.load(), RequestedWork::None);
    EXPECT_EQ(data.m_requestedWork.load(), RequestedWork::None);
    EXPECT_TRUE(host.boxes.empty());
}

// A catalogue of no known file system is not read as FAT: its rows' numbers would name other
// files' bytes.
TEST_F(RecoveryTest, AnUnknownFileSystemIsRefusedNotReadAsFat) {
    AddFatRow("report.doc", image, 3, 1300);
    data.m_fileSystem = FileSystem::Unknown;
    Run();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].outcome, FileOutcome::Recovered);
    EXPECT_EQ(reports[0].reason, "the file system is not known");
    EXPECT_FALSE(fs::exists(dest + "report.doc"));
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
    // Each ".." level turns into "_" instead of climbing, and the slashes in the name turn into
    // "_", so the name stays a single component.
    EXPECT_EQ(ReadAll(dest + "_/_/etc/.._.._escape.txt"), Expected(4, 100));
    // The empty level between the two slashes is dropped, while "." becomes "_". The file name
    // ".." becomes "_" as well.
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
    // The answer is for link.txt, whose link counts as an existing file. The link standing in for
    // the DOCS folder is no conflict to ask about: a.txt simply fails to open.
    host.conflictAnswers = {ConflictAnswer::Overwrite};
    Run();
    EXPECT_TRUE(fs::is_empty(dir + "/elsewhere"));
    EXPECT_EQ(host.boxes,
              std::vector<std::string>{"File \"" + dest + "DOCS/a.txt\"couldn't open."});
    // Overwriting replaces the link itself, never what it points to.
    EXPECT_FALSE(fs::is_symlink(dest + "link.txt"));
    EXPECT_EQ(ReadAll(dest + "link.txt"), Expected(2, 100));
}

TEST_F(RecoveryTest, ConflictAnswersAndTheStickyOnes) {
    struct Case {
        std::vector<ConflictAnswer> answers;
        std::size_t questions;
        std::vector<bool> overwritten;  // per file
    };
    using A = ConflictAnswer;
    // A sticky answer settles the later files without a question: Skip then SkipAll asks twice for
    // three files. Cancel ends the run, so the third file is not asked about and keeps its old
    // content.
    const std::vector<Case> cases = {
        {{A::Overwrite, A::Skip, A::Overwrite}, 3, {true, false, true}},
        {{A::OverwriteAll}, 1, {true, true, true}},
        {{A::Skip, A::SkipAll}, 2, {false, false, false}},
        {{A::Overwrite, A::Cancel}, 2, {true, false, false}},
    };
    for (const Case& c : cases) {
        // Files overwritten in the previous case would no longer read "old", so each case starts
        // from an empty folder.
        fs::remove_all(dest);
        fs::create_directories(dest);
        for (const char* n : {"1.bin", "2.bin", "3.bin"}) {
            test::WriteFile(dest + n, "old");
        }
        // The catalogue and the selection are emptied together, because the selection refers to
        // catalogue rows by index.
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
    // The host was reset for each case, so these are the last case's questions.
    EXPECT_EQ(host.questions[0],
              "File " + dest + "1.bin alredy exists, do you realy want to overwrite this file?");
}

TEST_F(RecoveryTest, RenamingGivesEachConflictTheNextFreeNumber) {
    test::WriteFile(dest + "a.txt", "old");
    test::WriteFile(dest + "a (2).txt", "old");
    test::WriteFile(dest + ".profile", "old");
    test::WriteFile(dest + "README", "old");
    // "a (2).txt" is taken, so this file becomes "a (3).txt", and the next one of the same name
    // finds that taken too and becomes "a (4).txt".
    AddFatRow("a.txt", image + "/X", 1, 100);
    AddFatRow("a.txt", image + "/Y", 2, 100);
    AddFatRow(".profile", image, 3, 10);
    AddFatRow("README", image, 4, 10);
    AddFatRow("new.txt", image, 5, 10);
    host.conflictAnswers = {ConflictAnswer::RenameAll};
    Run();
    EXPECT_EQ(host.questions.size(), 1u);  // the answer stays in force
    EXPECT_EQ(ReadAll(dest + "a.txt"), "old");
    EXPECT_EQ(ReadAll(dest + "a (3).txt"), Expected(1, 100));
    EXPECT_EQ(ReadAll(dest + "a (4).txt"), Expected(2, 100));
    // The leading dot does not begin an extension, so the number goes at the end.
    EXPECT_EQ(ReadAll(dest + ".profile (2)"), Expected(3, 10));
    EXPECT_EQ(ReadAll(dest + "README (2)"), Expected(4, 10));
    EXPECT_EQ(ReadAll(dest + "new.txt"), Expected(5, 10));
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[0].path, dest + "a (3).txt");
    EXPECT_EQ(reports[0].conflictName, "a.txt");
    EXPECT_EQ(reports[0].outcome, FileOutcome::Recovered);
    // A file that met no conflict reports no conflict name, which tells it apart from a renamed
    // one.
    EXPECT_TRUE(reports[4].conflictName.empty());
}

// Deleted a.jpg and b.jpg of one folder both read "å.JPG" (their first letter is gone): the
// later file of the run is numbered, whatever the answer about files that were there before,
// and no question is asked about a file this run wrote, nor about a name it gave to a file that
// only came back in part.
TEST_F(RecoveryTest, NamesMetTwiceInOneRunAreNumbered) {
    using A = ConflictAnswer;
    for (const std::vector<A>& answers : std::vector<std::vector<A>>{
             {A::OverwriteAll}, {A::Overwrite}, {A::SkipAll}, {A::RenameAll}, {}}) {
        fs::remove_all(dest);
        fs::create_directories(dest);
        data.ClearCatalogue();
        selection = {};
        AddFatRow("åJPG.JPG", image, 1, 100);
        AddFatRow("åJPG.JPG", image, 2, 200);
        AddFatRow("åJPG.JPG", image, 3, 300);
        AddFatRow("åART.TXT", image, 63, 3 * kCluster);  // runs past the volume's end
        AddFatRow("åART.TXT", image, 4, 50);
        host = {};
        host.conflictAnswers = {answers.begin(), answers.end()};
        Run();
        EXPECT_TRUE(host.questions.empty()) << host.questions.front();
        EXPECT_EQ(ReadAll(dest + "åJPG.JPG"), Expected(1, 100));
        EXPECT_EQ(ReadAll(dest + "åJPG (2).JPG"), Expected(2, 200));
        EXPECT_EQ(ReadAll(dest + "åJPG (3).JPG"), Expected(3, 300));
        EXPECT_EQ(ReadAll(dest + "åART.TXT.partial"), Expected(63, kCluster));
        EXPECT_FALSE(fs::exists(dest + "åART.TXT"));
        EXPECT_EQ(ReadAll(dest + "åART (2).TXT"), Expected(4, 50));
        ASSERT_EQ(reports.size(), 5u);
        EXPECT_EQ(reports[1].path, dest + "åJPG (2).JPG");
        EXPECT_EQ(reports[1].conflictName, "åJPG.JPG");
        EXPECT_EQ(reports[2].outcome, FileOutcome::Recovered);
        EXPECT_EQ(reports[4].path, dest + "åART (2).TXT");
    }

    // A second run that overwrites writes the same files again and no others.
    const auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dest)) {
            names.insert(entry.path().filename());
        }
        return names;
    };
    host = {};
    host.conflictAnswers = {ConflictAnswer::OverwriteAll};
    Run();
    const std::set<std::string> first = listing();
    host = {};
    host.conflictAnswers = {ConflictAnswer::OverwriteAll};
    Run();
    EXPECT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(listing(), first);
    EXPECT_EQ(first.size(), 5u);
    EXPECT_EQ(ReadAll(dest + "åJPG (3).JPG"), Expected(3, 300));
}

// Writes a file of the name being recovered while the worker copies it, as another recovery
// into the same folder would.
class RivalHost : public test::RecordingHost {
  public:
    std::string rivalPath;
    void Post(WorkerMessage m) override {
        RecordingHost::Post(m);
        if (m == WorkerMessage::ProgressTitle && !rivalPath.empty() &&
            CurrentTitle().find("/a.txt") != std::string::npos) {
            test::WriteFile(rivalPath, "theirs");
            rivalPath.clear();
        }
    }
    std::function<std::string()> CurrentTitle;
};

// The name is given without a moment between the look and the rename: a file that took the
// name meanwhile is never replaced unless the answer is to overwrite, and the answer in force
// decides (or the question is asked) when the name is found taken at the end.
TEST_F(RecoveryTest, AFileThatTakesTheNameWhileCopyingIsNotReplaced) {
    using A = ConflictAnswer;
    struct Case {
        std::vector<A> answers;
        std::size_t questions;
        std::string b;        // b.txt afterwards ("old", or ours)
        std::string a;        // a.txt afterwards ("theirs", or ours)
        bool numbered;        // ours is "a (2).txt"
        FileOutcome outcome;  // of a.txt's row; Failed: not reached (cancelled)
    };
    const std::string ourA = Expected(2, 100), ourB = Expected(1, 100);
    const std::vector<Case> cases = {
        {{A::RenameAll}, 1, "old", "theirs", true, FileOutcome::Recovered},
        {{A::SkipAll}, 1, "old", "theirs", false, FileOutcome::Skipped},
        {{A::OverwriteAll}, 1, ourB, ourA, false, FileOutcome::Recovered},
        {{A::Overwrite, A::Skip}, 2, ourB, "theirs", false, FileOutcome::Skipped},
        {{A::Skip, A::Overwrite}, 2, "old", ourA, false, FileOutcome::Recovered},
        {{A::Overwrite, A::Cancel}, 2, ourB, "theirs", false, FileOutcome::Failed},
    };
    for (const Case& c : cases) {
        fs::remove_all(dest);
        fs::create_directories(dest);
        test::WriteFile(dest + "b.txt", "old");
        data.ClearCatalogue();
        selection = {};
        AddFatRow("b.txt", image, 1, 100);
        AddFatRow("a.txt", image, 2, 100);
        RivalHost rival;
        rival.rivalPath = dest + "a.txt";
        rival.conflictAnswers = {c.answers.begin(), c.answers.end()};
        CEntriesThread worker(data, rival, selection);
        rival.CurrentTitle = [&worker] { return worker.CurrentPath(); };
        worker.InitInstance();
        EXPECT_EQ(rival.questions.size(), c.questions);
        EXPECT_EQ(ReadAll(dest + "b.txt"), c.b);
        EXPECT_EQ(ReadAll(dest + "a.txt"), c.a);
        EXPECT_EQ(fs::exists(dest + "a (2).txt"), c.numbered);
        if (c.numbered) {
            EXPECT_EQ(ReadAll(dest + "a (2).txt"), ourA);
        }
        const auto& r = worker.Reports();
        if (c.outcome == FileOutcome::Failed) {
            EXPECT_TRUE(worker.Cancelled());
            EXPECT_EQ(r.size(), 1u);
        } else {
            ASSERT_EQ(r.size(), 2u);
            EXPECT_EQ(r[1].outcome, c.outcome);
            EXPECT_EQ(r[1].path, dest + (c.numbered ? "a (2).txt" : "a.txt"));
        }
        // Nothing of the work stays behind.
        for (const auto& entry : fs::directory_iterator(dest)) {
            EXPECT_EQ(entry.path().string().find(".recovering"), std::string::npos) << entry.path();
        }
    }
}

// Two recoveries of the same files into one folder at once: every file comes back once per run
// with "rename", once in all with "skip", and a row reported as recovered holds its own bytes.
TEST_F(RecoveryTest, TwoRunsIntoOneFolderLoseNothing) {
    for (const ConflictAnswer answer : {ConflictAnswer::RenameAll, ConflictAnswer::SkipAll}) {
        fs::remove_all(dest);
        fs::create_directories(dest);
        data.ClearCatalogue();
        selection = {};
        constexpr int kFiles = 60;
        for (int f = 0; f < kFiles; ++f) {
            AddFatRow("f" + std::to_string(f) + ".bin", image, 1 + f % 60, 1 + f);
        }
        // The second run reads the same volume into the same folder through a catalogue of its
        // own.
        AppData other;
        other.m_diskRoot = data.m_diskRoot;
        other.m_fileSystem = data.m_fileSystem;
        other.m_clusterSize = data.m_clusterSize;
        other.m_destinationFolder = dest;
        for (std::size_t row = 0; row < data.RowCount(); ++row) {
            FoundRow found;
            found.name = data.m_names[row];
            found.folder = test::FolderOfText(other, LocationText(data, row));
            found.size = data.m_sizes[row];
            found.fatStartOffset = data.m_startOffsets[row];
            other.AppendFatRow(found);
        }
        AppData* copies[2] = {&data, &other};
        test::RecordingHost hosts[2];
        std::vector<FileReport> results[2];
        {
            std::vector<std::jthread> runs;
            for (int w = 0; w < 2; ++w) {
                hosts[w].conflictAnswers = {answer};
                runs.emplace_back([&, w] {
                    CEntriesThread worker(*copies[w], hosts[w], selection);
                    worker.InitInstance();
                    results[w] = worker.Reports();
                });
            }
        }
        std::set<std::string> recoveredPaths;
        std::size_t recovered = 0;
        for (const auto& reportsOfRun : results) {
            ASSERT_EQ(reportsOfRun.size(), static_cast<std::size_t>(kFiles));
            for (const FileReport& r : reportsOfRun) {
                if (r.outcome != FileOutcome::Recovered) {
                    EXPECT_EQ(r.outcome, FileOutcome::Skipped);
                    continue;
                }
                ++recovered;
                EXPECT_TRUE(recoveredPaths.insert(r.path).second) << r.path;
                const int f = static_cast<int>(r.element);
                EXPECT_EQ(ReadAll(r.path), Expected(1 + f % 60, 1 + f)) << r.path;
            }
        }
        const std::size_t expected = answer == ConflictAnswer::RenameAll ? 2 * kFiles : kFiles;
        EXPECT_EQ(recovered, expected);
        EXPECT_EQ(static_cast<std::size_t>(
                      std::distance(fs::directory_iterator(dest), fs::directory_iterator())),
                  expected);
    }
}

// A file completed by a later run takes away what an interrupted run left of it under the names
// that file would have had, only when that is a plain file and no run still writes it.
TEST_F(RecoveryTest, ACompletedFileTakesAwayItsOwnLeftovers) {
    test::WriteFile(dir + "/elsewhere.txt", "keep");
    test::WriteFile(dest + "a.txt.partial", "old");
    test::WriteFile(dest + "a.txt.recovering", "old");
    fs::create_symlink(dir + "/elsewhere.txt", dest + "b.txt.partial");
    fs::create_directories(dest + "c.txt.recovering");
    test::WriteFile(dest + "d.txt.recovering", "live");
    test::WriteFile(dest + "e.txt.recovering-2", "old");
    test::WriteFile(dest + "e.txt.partial.1", "old");
    test::WriteFile(dest + "f.txt.partial", "old");  // f.txt does not come back whole
    // A run that still writes its work file holds it locked.
    const int live = ::open((dest + "d.txt.recovering").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
        AddFatRow(name, image, 1, 100);
    }
    AddFatRow("f.txt", image, 63, 3 * kCluster);
    Run();
    ::close(live);
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
        EXPECT_EQ(ReadAll(dest + name), Expected(1, 100)) << name;
    }
    EXPECT_FALSE(fs::exists(dest + "a.txt.partial"));
    EXPECT_FALSE(fs::exists(dest + "a.txt.recovering"));
    EXPECT_TRUE(fs::is_symlink(dest + "b.txt.partial"));
    EXPECT_EQ(ReadAll(dir + "/elsewhere.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(dest + "c.txt.recovering"));
    EXPECT_EQ(ReadAll(dest + "d.txt.recovering"), "live");
    EXPECT_EQ(ReadAll(dest + "e.txt.recovering-2"), "old");
    EXPECT_EQ(ReadAll(dest + "e.txt.partial.1"), "old");
    EXPECT_EQ(ReadAll(dest + "f.txt.partial"), Expected(63, kCluster));
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports[0].outcome, FileOutcome::Recovered);
}

TEST_F(RecoveryTest, UnreadableDataIsReportedAndTheRunGoesOn) {
    AddFatRow("before.txt", image, 1, 100);
    // Cluster 63 is the last of 64, so only 512 of the 1536 bytes can be read.
    AddFatRow("past-end.txt", image, 63, 3 * kCluster);  // runs past the volume's last cluster
    AddFatRow("after.txt", image, 2, 100);
    Run();
    EXPECT_EQ(ReadAll(dest + "before.txt"), Expected(1, 100));
    EXPECT_EQ(ReadAll(dest + "after.txt"), Expected(2, 100));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0], "File \"" + dest +
                                 "past-end.txt\" couldn't be recovered completely: its data runs "
                                 "past the end of the volume. What could be read is kept as \"" +
                                 dest + "past-end.txt.partial\".");
    EXPECT_EQ(reports[1].outcome, FileOutcome::Incomplete);
    // What could be read is kept beside the name, which stays free for another try.
    EXPECT_FALSE(fs::exists(dest + "past-end.txt"));
    EXPECT_EQ(reports[1].path, dest + "past-end.txt.partial");
    EXPECT_EQ(ReadAll(dest + "past-end.txt.partial"), Expected(63, kCluster));
}

// A file with failing sectors keeps every readable byte in its place and the failed ones as
// zeros, at its full size, as "NAME.partial" with the failed ranges named; the others come whole.
TEST_F(RecoveryTest, FailingSectorsBecomeZerosAndEveryOtherByteIsKept) {
    struct Case {
        const char* name;
        std::uint64_t cluster;
        std::vector<ReadFault> faults;  // of the image
        std::vector<ByteRange> lost;    // of the file
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"middle.bin",
         10,
         {{11 * kCluster, kCluster}},
         {{kCluster, kCluster}},
         "its bytes 512 to 1023 could not be read (input/output error)"},
        {"first.bin",
         20,
         {{20 * kCluster, 100}},
         {{0, kCluster}},
         "its bytes 0 to 511 could not be read (input/output error)"},
        {"past-its-end.bin",
         30,
         {{32 * kCluster, 2 * kCluster}},
         {{2 * kCluster, 1000}},
         "its bytes 1024 to 2023 could not be read (input/output error)"},
    };
    AddFatRow("before.txt", image, 1, 700);
    std::vector<ReadFault> faults;
    for (const Case& c : cases) {
        AddFatRow(c.name, image, c.cluster, 2024);
        faults.insert(faults.end(), c.faults.begin(), c.faults.end());
    }
    AddFatRow("after.txt", image, 50, 1500);
    SetReadFaultsForTests(image, faults);
    Run();
    SetReadFaultsForTests(image, {});
    EXPECT_EQ(ReadAll(dest + "before.txt"), Expected(1, 700));
    EXPECT_EQ(ReadAll(dest + "after.txt"), Expected(50, 1500));
    ASSERT_EQ(reports.size(), cases.size() + 2);
    ASSERT_EQ(host.boxes.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const FileReport& r = reports[k + 1];
        EXPECT_EQ(r.outcome, FileOutcome::Incomplete) << c.name;
        EXPECT_EQ(r.unreadable, c.lost) << c.name;
        EXPECT_EQ(r.reason, c.reason) << c.name;
        EXPECT_FALSE(fs::exists(dest + c.name)) << c.name;
        std::string expected = Expected(c.cluster, 2024);
        for (const ByteRange& b : c.lost) {
            std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(b.offset), b.length, '\0');
        }
        EXPECT_EQ(ReadAll(dest + c.name + ".partial"), expected) << c.name;
        EXPECT_EQ(host.boxes[k],
                  "File \"" + dest + c.name + "\" couldn't be recovered completely: " + c.reason +
                      ". What could be read is kept as \"" + dest + c.name + ".partial\".");
    }
}

TEST_F(RecoveryTest, MissingDestinationOrVolume) {
    data.m_destinationFolder = dir + "/missing/";
    AddFatRow("a.txt", image, 1, 100);
    Run();
    EXPECT_EQ(host.boxes,
              std::vector<std::string>{"File \"" + dir + "/missing/a.txt\"couldn't open."});
    // The box is as it always was; the report gives the system's reason.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].reason, "its folder cannot be created: No such file or directory");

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
    // Null until the worker exists, as the worker takes the host in its constructor and the
    // control belongs to the worker.
    WorkerControl* control = nullptr;
    void SetBarPosition(std::uint32_t p) override {
        RecordingHost::SetBarPosition(p);
        // Position 0 is ignored, so the stop is not asked for before the bar shows any progress.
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
    CEntriesThread worker(data, stopping, selection);
    stopping.control = &worker.Control();
    worker.InitInstance();
    EXPECT_FALSE(fs::exists(dest + "big.bin"));
    const auto size = fs::file_size(dest + "big.bin.partial");
    EXPECT_GT(size, 0u);
    EXPECT_LT(size, 5u << 20);
    EXPECT_EQ(size % kCluster, 0u);
    EXPECT_EQ(ReadAll(dest + "big.bin.partial"), Expected(0, size));
    EXPECT_FALSE(fs::exists(dest + "next.bin"));
    EXPECT_EQ(stopping.calls.back(), "buttons");
}

// A file that was written whole but cannot take its name (a folder of that name is in the way)
// is reported as complete, under the name it stands as: no ".partial".
TEST_F(RecoveryTest, ACompleteFileThatCannotTakeItsNameIsReportedAsComplete) {
    fs::create_directories(dest + "a.txt/inside");
    AddFatRow("a.txt", image, 1, 100);
    host.conflictAnswers = {ConflictAnswer::Overwrite};
    Run();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, FileOutcome::Unnamed);
    EXPECT_EQ(reports[0].path, dest + "a.txt.recovering");
    EXPECT_EQ(reports[0].bytes, 100u);
    EXPECT_EQ(ReadAll(dest + "a.txt.recovering"), Expected(1, 100));
    EXPECT_FALSE(fs::exists(dest + "a.txt.partial"));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0], recovery_text::CannotName(dest + "a.txt", std::strerror(EISDIR),
                                                       dest + "a.txt.recovering"));
}

// Deletes the destination folder once the bar has moved.
class DeletingHost : public test::RecordingHost {
  public:
    std::string folder;
    void SetBarPosition(std::uint32_t p) override {
        RecordingHost::SetBarPosition(p);
        if (p > 0 && !folder.empty()) {
            fs::remove_all(folder);
            folder.clear();
        }
    }
};

// The destination deleted in the middle of a file: the message names no file that is gone,
// and the files after it say why they cannot be written.
TEST_F(RecoveryTest, ADestinationDeletedMidRunIsReportedAsSuch) {
    volumeBytes.resize(8 << 20);
    for (std::size_t k = 0; k < volumeBytes.size(); ++k) {
        volumeBytes[k] = static_cast<char>((k * 7 + k / 512) % 251);
    }
    test::WriteFile(image, volumeBytes);
    AddFatRow("big.bin", image, 0, 5 << 20);
    AddFatRow("next.bin", image, 1, 100);
    DeletingHost deleting;
    deleting.folder = dest;
    CEntriesThread worker(data, deleting, selection);
    worker.InitInstance();
    const auto& r = worker.Reports();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].outcome, FileOutcome::Failed);
    EXPECT_EQ(r[0].reason, "its folder was deleted while it was written");
    EXPECT_EQ(r[1].outcome, FileOutcome::Failed);
    EXPECT_EQ(r[1].reason, "its folder cannot be created: No such file or directory");
    EXPECT_EQ(
        deleting.boxes,
        (std::vector<std::string>{
            recovery_text::Lost(dest + "big.bin", "its folder was deleted while it was written"),
            recovery_text::CannotOpen(dest + "next.bin")}));
    EXPECT_EQ(deleting.calls.back(), "buttons");
}

TEST_F(RecoveryTest, ResidentNtfsDataGetsItsSizeWithoutMovingTheBar) {
    data.m_fileSystem = FileSystem::Ntfs;
    FoundRow row;
    row.name = "small.txt";
    row.size = 5;
    data.AppendNtfsRow(row);
    selection.m_selectedNames = {"small.txt"};
    selection.m_selectedIndices = {0};
    // The record as a saved scan keeps it: its value holds more than the row's size.
    NtfsRowData kept;
    kept.resident = true;
    for (char ch : std::string("hello, world")) {
        kept.residentData.push_back(static_cast<std::byte>(ch));
    }
    data.m_ntfsData = {kept};
    Run();
    EXPECT_EQ(ReadAll(dest + "small.txt"), "hello");
    EXPECT_EQ(host.calls.front(), "range 0 1");
}

// The scanned image standing in the destination under a recovered file's name (the image itself
// when recovering into its own folder, or a hard link to it) is never replaced, whatever the
// answer to a conflict would be: the file takes a numbered name, and nobody is asked.
TEST_F(RecoveryTest, TheScannedImageIsNeverReplaced) {
    fs::create_hard_link(image, dest + "photo.jpg");
    struct Case {
        std::string destination;
        std::string name;
        std::string numbered;
    };
    const std::vector<Case> cases = {
        {dir + "/", "vol.img", "vol (2).img"},
        {dest, "photo.jpg", "photo (2).jpg"},
    };
    for (const Case& c : cases) {
        data.ClearCatalogue();
        selection = {};
        host = {};
        data.m_destinationFolder = c.destination;
        AddFatRow(c.name, image, 1, 100);
        host.conflictAnswers = {ConflictAnswer::OverwriteAll};
        Run();
        EXPECT_TRUE(host.questions.empty()) << c.name;
        EXPECT_TRUE(ReadAll(image) == volumeBytes) << c.name;
        EXPECT_EQ(ReadAll(c.destination + c.numbered), Expected(1, 100)) << c.name;
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].outcome, FileOutcome::Recovered) << c.name;
        EXPECT_EQ(reports[0].path, c.destination + c.numbered) << c.name;
        EXPECT_EQ(reports[0].conflictName, c.name) << c.name;
    }
}

// An NTFS record whose size claims 1 TiB over 8 clusters of runs, scanned, and then kept as a
// saved scan keeps it: the recovery copies the 32 KiB the runs hold and reports the rest
// missing, never making a 1 TiB file of zeros.
TEST(DamagedSizeTest, ASizeBeyondTheRunsIsCopiedAsFarAsTheyHoldAndTheRestIsMissing) {
    constexpr std::uint64_t kClaimed = 1ULL << 40;
    const std::uint64_t held = 8 * test::kTestClusterSize;
    std::string content(held, '\0');
    for (std::size_t k = 0; k < content.size(); ++k) {
        content[k] = static_cast<char>('A' + k % 31);
    }
    test::TestVolume v;
    v.PutCluster(100, content);
    v.PutRecord({16,
                 0,
                 0,
                 {test::FileName(5, 1, u"huge.bin"),
                  test::NonResidentData(test::RunEntry(8, 100), held, kClaimed)}});
    const std::string image = v.Write("huge-size");
    AppData data;
    {
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(image));
        data.m_diskRoot = image + "/";
        data.m_fileSystem = FileSystem::Ntfs;
        test::RecordingHost host;
        WorkerControl control;
        WorkerProgress progress;
        ScanContext context{volume, data, host, control, progress, ScanOptions{}};
        ASSERT_EQ(ScanNtfs(context), ScanResult::Completed);
        ASSERT_EQ(data.RowCount(), 1u);
        EXPECT_EQ(data.m_sizes[0], kClaimed);
        EXPECT_EQ(data.m_chances[0], 1);
        for (const bool saved : {false, true}) {
            SCOPED_TRACE(saved ? "saved scan" : "scan");
            if (saved) {
                KeepNtfsData(volume, data);
            }
            const std::string dest = test::ScratchDir(saved ? "huge-saved" : "huge") + "/";
            data.m_destinationFolder = dest;
            test::RecordingHost recovery;
            CEntriesThread worker(data, recovery, SelectRows(data, {0}, FolderLayout::Flat));
            worker.InitInstance();
            ASSERT_EQ(worker.Reports().size(), 1u);
            const FileReport& r = worker.Reports()[0];
            EXPECT_EQ(r.outcome, FileOutcome::Incomplete);
            EXPECT_EQ(r.bytes, held);
            EXPECT_EQ(r.reason,
                      "its size of 1099511627776 bytes is more than its data holds (32768 bytes)");
            EXPECT_EQ(r.path, dest + "huge.bin.partial");
            EXPECT_EQ(fs::file_size(r.path), held);
            EXPECT_EQ(ReadAll(r.path), content);
            EXPECT_FALSE(fs::exists(dest + "huge.bin"));
        }
    }
}

TEST(SafePathTest, ComponentsAndLevels) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"a/b", "a_b"},
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {std::string("a\0b", 3), "a_b"},
        {"ok.txt", "ok.txt"},
        // A character that could not be decoded (U+FFFD in the list) is restored as '_'.
        {"caf\xEF\xBF\xBD.txt", "caf_.txt"},
        {"\xEF\xBF\xBD\xEF\xBF\xBD", "__"},
        {"é\xEF\xBF", "é\xEF\xBF"},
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
}

// A row's folders become levels below the destination, each made safe: a name with a '/' stays
// one level, an empty name adds none, and a folder whose way up was lost starts at the top.
TEST(SafePathTest, FolderLevelsOfARowsFolders) {
    FolderTree tree;
    const auto levels = [&tree](FolderId top, std::initializer_list<std::string_view> names) {
        return RelativeFolderLevels(tree, tree.Path(top, names));
    };
    EXPECT_EQ(levels(kVolumeRoot, {"Docs", "Old"}), (std::vector<std::string>{"Docs", "Old"}));
    EXPECT_TRUE(levels(kVolumeRoot, {}).empty());
    EXPECT_EQ(levels(kVolumeRoot, {"$UNKNOWN", "x"}), (std::vector<std::string>{"$UNKNOWN", "x"}));
    EXPECT_EQ(levels(kVolumeRoot, {"Caf\xEF\xBF\xBD", "", "x"}),
              (std::vector<std::string>{"Caf_", "x"}));
    EXPECT_EQ(levels(kVolumeRoot, {"a/b", ".."}), (std::vector<std::string>{"a_b", "_"}));
    EXPECT_EQ(levels(kDetachedTop, {"Lost folder 5", "x"}),
              (std::vector<std::string>{"Lost folder 5", "x"}));
    EXPECT_TRUE(RelativeFolderLevels(tree, 99999).empty());
}

TEST(SafePathTest, NumberedNames) {
    EXPECT_EQ(NumberedName("photo.jpg", 2), "photo (2).jpg");
    EXPECT_EQ(NumberedName("archive.tar.gz", 3), "archive.tar (3).gz");
    EXPECT_EQ(NumberedName(".profile", 2), ".profile (2)");
    EXPECT_EQ(NumberedName("README", 12), "README (12)");
    // A name at the length limit makes room for its number and keeps its extension.
    const std::string longName = std::string(251, 'x') + ".txt";
    const std::string numbered = NumberedName(longName, 2);
    EXPECT_EQ(numbered.size(), 255u);
    EXPECT_EQ(numbered.substr(numbered.size() - 8), " (2).txt");
    EXPECT_EQ(WithSuffix(longName, ".partial").size(), 255u);
}

}  // namespace
}  // namespace vellora
