// The FAT engine on volumes built byte by byte: the cases real tools cannot be made to produce.

#include "core/fat/fat_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/recovery/entries_thread.h"
#include "core/recovery/found_tree.h"
#include "core/recovery/safe_path.h"
#include "core/recovery/selection.h"
#include "tests/core/fat/fat_image_builder.h"
#include "tests/core/fat/fat_scan_harness.h"
#include "tests/support/fixtures.h"
#include "tests/support/images.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

using test::DotEntries;
using test::FatEntry;
using test::FatImageBuilder;
using test::LongNameEntries;
using test::Name83;

constexpr std::uint8_t kDir = 0x10;
constexpr std::uint8_t kFile = 0x20;

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Pads a directory's entries with live files up to `count`, so no zero entry ends it early.
std::vector<std::string> Filled(std::vector<std::string> entries, std::size_t count) {
    while (entries.size() < count) {
        entries.push_back(FatEntry({Name83("P" + std::to_string(entries.size())), kFile, 0, 0}));
    }
    return entries;
}

std::vector<std::string> Names(const std::vector<test::FatRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        out.push_back(r.name);
    }
    return out;
}

// A FAT16 volume of 512-byte clusters (16 entries each) with a bit of everything:
//   root: label, a deleted long-named xls, README without long name, an empty file, a live
//         file, live SUB, deleted "Old Folder", a deleted folder with placeholder timestamps,
//         a deleted .DOC, and a deleted file in the root's very last entry;
//   SUB (40 -> 41): its second cluster holds live INNER (45) and a deleted file;
//   Old Folder (50, two clusters' worth but its chain freed): deleted files, a deleted
//         subfolder (55); cluster 51 holds a deleted file the folder's chain no longer reaches.
FatImageBuilder MixedFat16() {
    FatImageBuilder image = FatImageBuilder::Fat16();
    test::FatShortEntry stamped{Name83("\xE5STAMP"), kDir, 60, 0};
    stamped.writeDate = stamped.otherDates = 0x2821;
    stamped.writeTime = stamped.creationTime = 0;
    // Live files fill the root up to its last entry, so every entry is examined.
    image.WriteRoot(Filled(Join({
                               {FatEntry({Name83("VELLORA", "VOL"), 0x08})},
                               LongNameEntries("Quarterly report.xls", true),
                               {FatEntry({Name83("\xE5UARTE~1", "XLS"), kFile, 10, 1000})},
                               {FatEntry({Name83("\xE5"
                                                 "EADME"),
                                          kFile, 20, 100})},
                               {FatEntry({Name83("\xE5MPTY", "TXT"), kFile, 0, 0})},
                               {FatEntry({Name83("LIVE", "TXT"), kFile, 30, 10})},
                               {FatEntry({Name83("SUB"), kDir, 40, 0})},
                               LongNameEntries("Old Folder", true),
                               {FatEntry({Name83("\xE5LDFOL~1"), kDir, 50, 0})},
                               {FatEntry(stamped)},
                               {FatEntry({Name83("\xE5"
                                                 "DOC",
                                                 "DOC"),
                                          kFile, 22, 700})},
                           }),
                           511));
    image.WriteRootEntry(511, FatEntry({Name83("\xE5"
                                               "AST",
                                               "BIN"),
                                        kFile, 70, 5}));

    std::vector<std::string> sub = DotEntries(40, 0);
    for (int i = 2; i < 16; ++i) {
        sub.push_back(FatEntry({Name83("FILL" + std::to_string(i)), kFile, 0, 0}));
    }
    sub.push_back(FatEntry({Name83("INNER"), kDir, 45, 0}));
    sub.push_back(FatEntry({Name83("\xE5UBFILE", "TXT"), kFile, 80, 10}));
    image.WriteDirectory({40, 41}, sub);
    image.WriteDirectory(
        {45}, Join({DotEntries(45, 40), {FatEntry({Name83("\xE5NNERF", "TXT"), kFile, 81, 10})}}));

    std::vector<std::string> old = Join({
        DotEntries(50, 0),
        LongNameEntries("in old folder.txt", true),
        {FatEntry({Name83("\xE5NOLD", "TXT"), kFile, 82, 10})},
        LongNameEntries("a live long name.txt", false),
        {FatEntry({Name83("\xE5ONLONG", "TXT"), kFile, 83, 10})},
        {FatEntry({Name83("ALIVE", "TXT"), kFile, 84, 10})},
        {FatEntry({Name83("\xE5UBOLD"), kDir, 55, 0})},
    });
    while (old.size() < 16) {
        old.push_back(FatEntry({Name83("\xE5"
                                       "ILL"),
                                0x08}));  // deleted labels: ignored
    }
    old.push_back(FatEntry({Name83("\xE5"
                                   "ECOND",
                                   "TXT"),
                            kFile, 85, 10}));
    image.WriteDirectory({50, 51}, old, false);  // deleted: its table entries stay free
    image.WriteDirectory({55},
                         Join({DotEntries(55, 50),
                               {FatEntry({Name83("\xE5"
                                                 "EEP",
                                                 "TXT"),
                                          kFile, 86, 10})}}),
                         false);
    image.WriteDirectory(
        {60}, Join({DotEntries(60, 0), {FatEntry({Name83("\xE5TAMPED", "TXT"), kFile, 87, 10})}}),
        false);
    return image;
}

class FatScanTest : public ::testing::Test {
  protected:
    std::string Save(const FatImageBuilder& image, const std::string& file = "v.img") {
        const std::string path = dir + "/" + file;
        image.Save(path);
        return path;
    }
    std::string dir = test::ScratchDir("fat-scan");
};

TEST_F(FatScanTest, BothPassesFindFilesOfLiveAndDeletedFolders) {
    const FatImageBuilder image = MixedFat16();
    const std::string path = Save(image);
    test::FatScanRun run;
    test::RunFatScan(path, {}, run);
    ASSERT_EQ(run.result, ScanResult::Completed);
    EXPECT_FALSE(run.seekFailed);

    const std::string L0 = path;
    struct Expected {
        std::string name;
        std::string location;
    };
    // First pass depth first (SUB's rows before the root's entries after SUB), then the second.
    const std::vector<Expected> expected = {
        {"Quarterly report.xls, åUARTE~1.XLS", L0},
        {"åEADME", L0},
        {"åNNERF.TXT", L0 + "/SUB/INNER"},
        {"åUBFILE.TXT", L0 + "/SUB"},
        {"åDOC.DOC", L0},
        {"åAST.BIN", L0},
        {"in old folder.txt, åNOLD.TXT", L0 + "/Old Folder"},
        {"åONLONG.TXT", L0 + "/Old Folder"},
        {"åEEP.TXT", L0 + "/Old Folder/åUBOLD"},
    };
    ASSERT_EQ(run.rows.size(), expected.size()) << ::testing::PrintToString(Names(run.rows));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(run.rows[i].name, expected[i].name) << i;
        EXPECT_EQ(run.rows[i].location, expected[i].location) << i;
    }
    // The empty file counts but has no row; so does nothing else.
    EXPECT_EQ(run.data.m_foundCount, 10u);

    const test::FatRow& xls = run.rows[0];
    EXPECT_EQ(xls.type, "xls");  // from the extension field
    EXPECT_EQ(xls.size, 1000u);
    EXPECT_EQ(xls.modified, "03/05/2009 14:07:08");
    EXPECT_EQ(xls.offset, image.ClusterOffset(10));
    EXPECT_EQ(xls.chance, 10);  // free, but the first cluster does not begin like an xls
    EXPECT_EQ(run.rows[1].type, "");
    EXPECT_EQ(run.rows[1].chance, 99);
    EXPECT_EQ(run.data.m_clusterSize, 512u);
    // Progress: item, title and count at the start, count at the end.
    ASSERT_GE(run.host.calls.size(), 4u);
    EXPECT_EQ(run.host.calls[0], "post 10096");
    EXPECT_EQ(run.host.calls[1], "post 10092");
    EXPECT_EQ(run.host.calls[2], "post 10098");
    EXPECT_EQ(run.host.calls.back(), "post 10098");
}

TEST_F(FatScanTest, OptionsDecideWhichDeletedFilesGetRows) {
    const std::string path = Save(MixedFat16());
    struct Case {
        const char* what;
        ScanOptions options;
        std::vector<std::string> names;
        std::uint64_t found;
    };
    const Case cases[] = {
        {"filter doc, any case", {"doc", false}, {"åDOC.DOC"}, 1},
        {"filter XLS matches the extension field, not the long name",
         {"XLS", false},
         {"Quarterly report.xls, åUARTE~1.XLS"},
         1},
        {"filter without a match", {"jpg", false}, {}, 0},
        {"filter * lists all", {"*", false}, {}, 10},
    };
    for (const Case& c : cases) {
        test::FatScanRun run;
        test::RunFatScan(path, c.options, run);
        EXPECT_EQ(run.result, ScanResult::Completed) << c.what;
        if (!c.names.empty() || c.found == 0) {
            EXPECT_EQ(Names(run.rows), c.names) << c.what;
        }
        EXPECT_EQ(run.data.m_foundCount, c.found) << c.what;
    }
    // Zero-size files: a row of size 0 with the option on, and chance 1 (it has no clusters).
    test::FatScanRun zero;
    test::RunFatScan(path, {"", true}, zero);
    ASSERT_EQ(zero.rows.size(), 10u);
    const test::FatRow* empty = zero.Named("åMPTY.TXT");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size, 0u);
    EXPECT_EQ(empty->chance, 1);
    EXPECT_EQ(zero.data.m_foundCount, 10u);
}

TEST_F(FatScanTest, RowLimitEndsTheScanOneRowPastIt) {
    const std::string path = Save(MixedFat16());
    struct Case {
        std::uint64_t limit;
        FatLimitTest test;
        ScanResult result;
        std::size_t rows;
    };
    // The test runs before a deleted file is added: with more rows than the limit the next one
    // ends the scan, so a limit of 2 leaves 3 rows. At exactly 9 rows, the limit of 8 is only
    // reached once a further deleted file entry follows, and none does. Counted at the limit
    // (the command line's --limit), a limit of N leaves N rows.
    constexpr auto kMore = FatLimitTest::MoreThanLimit;
    constexpr auto kAt = FatLimitTest::AtLimit;
    const Case cases[] = {
        {2, kMore, ScanResult::LimitReached, 3}, {8, kMore, ScanResult::Completed, 9},
        {0, kMore, ScanResult::Completed, 9},    {2, kAt, ScanResult::LimitReached, 2},
        {8, kAt, ScanResult::LimitReached, 8},   {9, kAt, ScanResult::Completed, 9},
        {0, kAt, ScanResult::Completed, 9}};
    for (const Case& c : cases) {
        test::FatScanRun run;
        ScanOptions options;
        options.rowLimit = c.limit;
        options.fatLimitTest = c.test;
        test::RunFatScan(path, options, run);
        EXPECT_EQ(run.result, c.result) << c.limit << " " << static_cast<int>(c.test);
        EXPECT_EQ(run.rows.size(), c.rows) << c.limit << " " << static_cast<int>(c.test);
    }
}

TEST_F(FatScanTest, DeletedFolderAboveCluster65535IsFoundThroughItsHighWord) {
    // 70,100 clusters: a table of 70,144 entries, two blocks of 65536. The deleted folder began at
    // cluster 70000 (high word 1, low word 4464); its entry's own high word is not trusted.
    FatImageBuilder image = FatImageBuilder::Fat32();
    const std::uint32_t folder = 70000;
    const std::uint32_t low = folder & 0xFFFF;
    image.WriteRoot({FatEntry({Name83("\xE5IGDIR"), kDir, (7u << 16) | low, 0})});
    // Cluster 4464 (high word 0) holds a directory of another parent: tried, not walked.
    image.WriteDirectory(
        {low}, Join({DotEntries(low, 3), {FatEntry({Name83("\xE5WRONG", "TXT"), kFile, 9, 1})}}),
        false);
    image.WriteDirectory(
        {folder},
        Join({DotEntries(folder, 0), {FatEntry({Name83("\xE5IGFILE", "TXT"), kFile, 70010, 10})}}),
        false);
    const std::string path = Save(image);
    test::FatScanRun run;
    test::RunFatScan(path, {}, run);
    EXPECT_EQ(run.result, ScanResult::Completed);
    ASSERT_EQ(Names(run.rows), std::vector<std::string>{"åIGFILE.TXT"});
    EXPECT_EQ(run.rows[0].location, path + "/åIGDIR");
}

TEST_F(FatScanTest, LoopsAndOutOfRangeClustersEndCleanly) {
    FatImageBuilder image = FatImageBuilder::Fat16();
    image.WriteRoot({
        FatEntry({Name83("LOOP"), kDir, 100, 0}),
        FatEntry({Name83("FAN"), kDir, 200, 0}),
        FatEntry({Name83("NOWHERE"), kDir, 0xFFF0, 0}),
        FatEntry({Name83("ONE"), kDir, 1, 0}),
        FatEntry({Name83("ZERO"), kDir, 0, 0}),
        FatEntry({Name83("\xE5"
                         "FAR",
                         "DAT"),
                  kFile, 0xFFF0, 5000}),
        FatEntry({Name83("\xE5GONE"), kDir, 0xFFF0, 0}),
    });
    // LOOP's chain 100 -> 101 -> 100, and an entry in it naming LOOP itself.
    image.WriteDirectory({100},
                         Filled(Join({DotEntries(100, 0),
                                      {FatEntry({Name83("\xE5"
                                                        "A",
                                                        "TXT"),
                                                 kFile, 5, 1})}}),
                                16),
                         false);
    image.Put(image.ClusterOffset(101), FatEntry({Name83("\xE5"
                                                         "B",
                                                         "TXT"),
                                                  kFile, 6, 1}) +
                                            FatEntry({Name83("SELF"), kDir, 100, 0}));
    image.SetFat(100, 101);
    image.SetFat(101, 100);
    // FAN: 40 levels where each folder lists its one child twice.
    for (std::uint32_t level = 0; level < 40; ++level) {
        const std::uint32_t c = 200 + level;
        image.WriteDirectory(
            {c}, Join({DotEntries(c, level == 0 ? 0 : c - 1),
                       {FatEntry({Name83("X1"), kDir, c + 1, 0}),
                        FatEntry({Name83("X2"), kDir, c + 1, 0}),
                        FatEntry({Name83("\xE5L" + std::to_string(level), "TXT"), kFile, 7, 1})}}));
    }
    const std::string path = Save(image);
    test::FatScanRun run;
    test::RunFatScan(path, {}, run);
    EXPECT_EQ(run.result, ScanResult::Completed);
    EXPECT_FALSE(run.seekFailed);
    EXPECT_EQ(run.In(path + "/LOOP").size(), 2u) << ::testing::PrintToString(Names(run.rows));
    std::size_t fan = 0;
    for (const auto& r : run.rows) {
        fan += r.name.rfind("åL", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(fan, 40u);
    const test::FatRow* far = run.Named("åFAR.DAT");
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->chance, 1);
}

TEST_F(FatScanTest, DeepScanAddsTheFilesTheTreeNoLongerReaches) {
    // Old Folder's second cluster (51) follows its full first one, which the chain no longer
    // says; the folder with placeholder times (60) is passed over by the walk. The deep pass
    // finds both, under their folders; what the walk listed stays as it was, in its order.
    const std::string path = Save(MixedFat16());
    test::FatScanRun normal;
    test::RunFatScan(path, {}, normal);
    ScanOptions options;
    options.deepScan = true;
    test::FatScanRun deep;
    test::RunFatScan(path, options, deep);
    ASSERT_EQ(deep.result, ScanResult::Completed);
    ASSERT_EQ(deep.rows.size(), normal.rows.size() + 2)
        << ::testing::PrintToString(Names(deep.rows));
    for (std::size_t i = 0; i < normal.rows.size(); ++i) {
        EXPECT_EQ(deep.rows[i].name, normal.rows[i].name);
        EXPECT_EQ(deep.rows[i].location, normal.rows[i].location);
        EXPECT_EQ(deep.rows[i].chance, normal.rows[i].chance);
    }
    const test::FatRow* second = deep.Named("åECOND.TXT");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->location, path + "/Old Folder");
    EXPECT_EQ(second->offset, MixedFat16().ClusterOffset(85));
    const test::FatRow* stamped = deep.Named("åTAMPED.TXT");
    ASSERT_NE(stamped, nullptr);
    EXPECT_EQ(stamped->location, path + "/åSTAMP");
    // The sweep told its progress by bytes.
    EXPECT_EQ(deep.data.m_foundCount, normal.data.m_foundCount + 2);
}

TEST_F(FatScanTest, DeepScanOfCraftedFolderClustersEndsCleanly) {
    // Folders no root reaches: two whose ".." name each other and which list each other, one
    // that names itself as its parent and lists itself, and a chain of 300 nested folders.
    FatImageBuilder image = FatImageBuilder::Fat16();
    image.WriteRoot({FatEntry({Name83("KEEP", "TXT"), kFile, 0, 0})});
    image.WriteDirectory({100}, Join({DotEntries(100, 101),
                                      {FatEntry({Name83("B"), kDir, 101, 0}),
                                       FatEntry({Name83("IN_A", "TXT"), kFile, 500, 10})}}));
    image.WriteDirectory({101}, Join({DotEntries(101, 100),
                                      {FatEntry({Name83("A"), kDir, 100, 0}),
                                       FatEntry({Name83("IN_B", "TXT"), kFile, 501, 10})}}));
    image.WriteDirectory({110}, Join({DotEntries(110, 110),
                                      {FatEntry({Name83("ME"), kDir, 110, 0}),
                                       FatEntry({Name83("IN_SELF", "TXT"), kFile, 502, 10})}}));
    for (std::uint32_t level = 0; level < 300; ++level) {
        const std::uint32_t c = 1000 + level;
        image.WriteDirectory({c}, Join({DotEntries(c, level == 0 ? 999 : c - 1),
                                        {FatEntry({Name83("D"), kDir, c + 1, 0}),
                                         FatEntry({Name83("F", "TXT"), kFile, 600, 10})}}));
    }
    const std::string path = Save(image);
    ScanOptions options;
    options.deepScan = true;
    test::FatScanRun run;
    test::RunFatScan(path, options, run);
    ASSERT_EQ(run.result, ScanResult::Completed);
    // The loop is cut at one of its two folders, which stands as a lost folder.
    const test::FatRow* inA = run.Named("IN_A.TXT");
    const test::FatRow* inB = run.Named("IN_B.TXT");
    ASSERT_NE(inA, nullptr);
    ASSERT_NE(inB, nullptr);
    EXPECT_TRUE((inA->location == path + "/Lost folder 100" &&
                 inB->location == path + "/Lost folder 100/B") ||
                (inB->location == path + "/Lost folder 101" &&
                 inA->location == path + "/Lost folder 101/A"))
        << inA->location << " " << inB->location;
    const test::FatRow* inSelf = run.Named("IN_SELF.TXT");
    ASSERT_NE(inSelf, nullptr);
    EXPECT_EQ(inSelf->location, path + "/Lost folder 110");
    // Every folder of the chain is listed; no path runs deeper than the bound.
    std::size_t chain = 0;
    std::size_t deepest = 0;
    for (const test::FatRow& r : run.rows) {
        if (r.name == "F.TXT") {
            ++chain;
            const std::string below = r.location.substr(path.size());
            deepest = std::max<std::size_t>(deepest, std::count(below.begin(), below.end(), '/'));
        }
    }
    EXPECT_EQ(chain, 300u);
    EXPECT_LE(deepest, 130u);
}

// Asks the scan to stop once the sweep has handed over its first piece.
class StopAfterFirstPieceHost : public test::RecordingHost {
  public:
    explicit StopAfterFirstPieceHost(WorkerControl& control) : m_control(control) {}
    void SetBarRange(std::uint32_t low, std::uint32_t high) override {
        RecordingHost::SetBarRange(low, high);
        m_sweeping = true;
    }
    void Post(WorkerMessage m) override {
        RecordingHost::Post(m);
        if (m_sweeping && m == WorkerMessage::ProgressCount) {
            m_control.RequestStop();
        }
    }

  private:
    WorkerControl& m_control;
    bool m_sweeping = false;
};

TEST_F(FatScanTest, StoppedDeepScanKeepsWhatItFound) {
    // Two lost folders: one in the sweep's first piece, one in its last.
    FatImageBuilder image = FatImageBuilder::Fat32();
    for (const std::uint32_t c : {100u, 70000u}) {
        image.WriteDirectory(
            {c}, Join({DotEntries(c, 50),
                       {FatEntry({Name83("F" + std::to_string(c), "TXT"), kFile, c + 10, 10})}}));
    }
    const std::string path = Save(image);
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(path));
    AppData data;
    data.m_diskRoot = path + "/";
    data.m_fileSystem = FileSystem::Fat32;
    WorkerControl control;
    WorkerProgress progress;
    StopAfterFirstPieceHost host(control);
    ScanOptions options;
    options.deepScan = true;
    ScanContext context{volume, data, host, control, progress, options};
    EXPECT_EQ(ScanFat(context), ScanResult::Stopped);
    ASSERT_EQ(data.m_names, std::vector<std::string>{"F100.TXT"});
    EXPECT_EQ(LocationText(data, 0), path + "/Lost folder 100");
    // The published sweep is over.
    EXPECT_EQ(progress.m_sweepBytesTotal.load(), 0u);
}

TEST_F(FatScanTest, DeepScanOfAMillionEntriesEndsAtTheRowLimit) {
    // 70,100 clusters of 16 well-formed file entries each: 1.1 million entries.
    FatImageBuilder image = FatImageBuilder::Fat32();
    std::string cluster;
    for (int i = 0; i < 16; ++i) {
        cluster += FatEntry({Name83("F" + std::to_string(i), "TXT"), kFile, 5, 100});
    }
    const std::string path = Save(image);
    {
        // Written in one piece: the builder's sector map would take seconds for 70,000.
        std::string clusters;
        for (std::uint32_t c = 3; c < 70100; ++c) {
            clusters += cluster;
        }
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(image.ClusterOffset(3)));
        file.write(clusters.data(), static_cast<std::streamsize>(clusters.size()));
    }
    struct Case {
        std::uint64_t limit;
        ScanResult result;
    };
    for (const Case& c :
         {Case{1000, ScanResult::LimitReached}, Case{10000, ScanResult::LimitReached}}) {
        ScanOptions options;
        options.deepScan = true;
        options.rowLimit = c.limit;
        test::FatScanRun run;
        test::RunFatScan(path, options, run);
        EXPECT_EQ(run.result, c.result) << c.limit;
        EXPECT_LE(run.rows.size(), c.limit + 1) << c.limit;
    }
}

TEST_F(FatScanTest, DeepScanOfFilesClaimingTheWholeVolumeTakesTimeByRowsNotByRowsTimesClusters) {
    // Every cluster of 70,100 a folder of deleted 4 GiB jpg files: each row's chance counts the
    // free clusters of its whole claimed extent, to the volume's end. Counted entry by entry
    // that was 20,000 rows x 70,000 table entries (seconds); now the run is quick.
    FatImageBuilder image = FatImageBuilder::Fat32();
    const std::string path = Save(image);
    {
        std::string clusters;
        for (std::uint32_t c = 3; c < 70100; ++c) {
            const std::vector<std::string> dots = DotEntries(c, c - 1);
            std::string cluster = dots[0] + dots[1];
            for (int i = 0; i < 14; ++i) {
                cluster += FatEntry({Name83("\xE5"
                                            "F" +
                                                std::to_string(i),
                                            "JPG"),
                                     kFile, c + 1, 0xFFFFFFF0});
            }
            clusters += cluster;
        }
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(image.ClusterOffset(3)));
        file.write(clusters.data(), static_cast<std::streamsize>(clusters.size()));
    }
    ScanOptions options;
    options.deepScan = true;
    options.rowLimit = 20000;
    test::FatScanRun run;
    test::RunFatScan(path, options, run);
    EXPECT_EQ(run.result, ScanResult::LimitReached);
    ASSERT_GE(run.rows.size(), 10000u);
    for (const test::FatRow& r : run.rows) {
        ASSERT_EQ(r.chance, 1) << r.name;
    }
}

TEST_F(FatScanTest, DeepScanReadsFoldersOfAnEarlierFormatWithItsGeometry) {
    // An earlier format of this FAT32 volume had other clusters (larger, or smaller as on a card
    // formatted with 4 KiB clusters and then 8 KiB), its cluster 2 three sectors after today's:
    // its folders' "." name clusters of that geometry, at places where today's clusters need
    // not begin. Two such folders fix the geometry and their files are read with it; one alone
    // does not, and its file is listed with no start offset and chance 1.
    struct Case {
        const char* what;
        std::uint8_t sectorsPerCluster;  // today's
        std::uint32_t oldCluster;
        bool withSecondFolder;
    };
    for (const Case& c : {Case{"one folder", 1, 1024, false}, Case{"two folders", 1, 1024, true},
                          Case{"4 KiB, then 8 KiB", 16, 4096, true}}) {
        FatImageBuilder image = FatImageBuilder::Fat32(70100, c.sectorsPerCluster);
        const std::uint64_t oldStart = image.ClusterOffset(2) + 3 * 512;
        const auto oldOffset = [&](std::uint32_t cluster) {
            return oldStart + std::uint64_t{cluster - 2} * c.oldCluster;
        };
        const std::string letter(1500, 'L');
        const std::string notes(700, 'N');
        image.Put(oldOffset(300), letter);
        image.Put(oldOffset(310), notes);
        // Entries one after another, as a folder's cluster holds them.
        const auto packed = [](const std::vector<std::string>& entries) {
            std::string out;
            for (const std::string& e : entries) {
                out += e;
            }
            return out;
        };
        std::string folderA = packed(
            Join({DotEntries(100, 0), {FatEntry({Name83("LETTER", "TXT"), kFile, 300, 1500})}}));
        if (c.withSecondFolder) {
            folderA += FatEntry({Name83("INNER"), kDir, 101, 0});
            image.Put(oldOffset(101), packed(Join({DotEntries(101, 100),
                                                   {FatEntry({Name83("\xE5"
                                                                     "OTES",
                                                                     "TXT"),
                                                              kFile, 310, 700})}})));
        }
        image.Put(oldOffset(100), folderA);
        const std::string path = Save(image);
        ScanOptions options;
        options.deepScan = true;
        test::FatScanRun run;
        test::RunFatScan(path, options, run);
        ASSERT_EQ(run.result, ScanResult::Completed) << c.what;
        const test::FatRow* letterRow = run.Named("LETTER.TXT");
        ASSERT_NE(letterRow, nullptr) << c.what << ::testing::PrintToString(Names(run.rows));
        EXPECT_EQ(letterRow->location, path + "/Lost folder 100") << c.what;
        if (!c.withSecondFolder) {
            EXPECT_EQ(letterRow->offset, kNoFatStartOffset) << c.what;
            EXPECT_EQ(letterRow->chance, 1) << c.what;
            continue;
        }
        EXPECT_EQ(letterRow->offset, oldOffset(300)) << c.what;
        EXPECT_GT(letterRow->chance, 1) << c.what;
        const test::FatRow* notesRow = run.Named("åOTES.TXT");
        ASSERT_NE(notesRow, nullptr) << c.what;
        EXPECT_EQ(notesRow->location, path + "/Lost folder 100/INNER") << c.what;
        EXPECT_EQ(notesRow->offset, oldOffset(310)) << c.what;
    }
}

TEST_F(FatScanTest, RowsWithoutADataClusterHaveNoStartOffsetAndRecoverNoOtherBytes) {
    // First clusters 0 and 1 or past the table would place the data in the table or the root
    // folder; the recovery must not copy those bytes as the file's.
    FatImageBuilder image = FatImageBuilder::Fat16();
    image.WriteRoot({
        FatEntry({Name83("\xE5ZERO", "TXT"), kFile, 0, 5000}),
        FatEntry({Name83("\xE5ONE", "TXT"), kFile, 1, 10}),
        FatEntry({Name83("\xE5"
                         "FAR",
                         "TXT"),
                  kFile, 0xFFF0, 10}),
        FatEntry({Name83("\xE5"
                         "EMPTY",
                         "TXT"),
                  kFile, 0, 0}),
        FatEntry({Name83("\xE5GOOD", "TXT"), kFile, 5, 10}),
    });
    const std::string path = Save(image);
    test::FatScanRun run;
    ScanOptions options;
    options.scanZeroSizeFiles = true;
    test::RunFatScan(path, options, run);
    ASSERT_EQ(run.result, ScanResult::Completed);
    ASSERT_EQ(run.rows.size(), 5u) << ::testing::PrintToString(Names(run.rows));
    for (const test::FatRow& r : run.rows) {
        EXPECT_EQ(r.offset == kNoFatStartOffset, r.name != "åGOOD.TXT") << r.name;
    }
    EXPECT_EQ(run.Named("GOOD")->offset, image.ClusterOffset(5));

    const std::string dest = dir + "/out/";
    std::filesystem::create_directories(dest);
    run.data.m_destinationFolder = dest;
    const RecoverySelection selection =
        SelectRows(run.data, LeadingRows(run.data), FolderLayout::Flat);
    test::RecordingHost host;
    CEntriesThread recovery(run.data, host, selection);
    recovery.InitInstance();
    ASSERT_EQ(recovery.Reports().size(), 5u);
    for (const FileReport& r : recovery.Reports()) {
        const std::string name = std::filesystem::path(r.path).filename().string();
        if (name == "åGOOD.TXT" || name == "åEMPTY.TXT") {
            EXPECT_EQ(r.outcome, FileOutcome::Recovered) << name;
        } else {
            // Not a byte of the table or the root folder is copied.
            EXPECT_EQ(r.outcome, FileOutcome::Incomplete) << name;
            EXPECT_EQ(r.bytes, 0u) << name;
            EXPECT_EQ(std::filesystem::file_size(r.path), 0u) << name;
            EXPECT_NE(r.reason.find("outside the data area"), std::string::npos) << r.reason;
        }
    }
}

TEST_F(FatScanTest, Fat32RootChainThatLoopsIsReadOnce) {
    FatImageBuilder image = FatImageBuilder::Fat32();
    image.WriteDirectory({2}, Filled({FatEntry({Name83("\xE5R1", "TXT"), kFile, 9, 1})}, 16),
                         false);
    image.Put(image.ClusterOffset(3), FatEntry({Name83("\xE5R2", "TXT"), kFile, 9, 1}));
    image.SetFat(2, 3);
    image.SetFat(3, 2);
    const std::string path = Save(image);
    test::FatScanRun run;
    test::RunFatScan(path, {}, run);
    EXPECT_EQ(run.result, ScanResult::Completed);
    EXPECT_EQ(Names(run.rows), (std::vector<std::string>{"åR1.TXT", "åR2.TXT"}));
}

TEST_F(FatScanTest, Fat16RootEndsAfterItsLastEntry) {
    // 16 root entries (one sector) in 1024-byte clusters: the root's one piece reaches 16 entries
    // into the data area, which must not be read as root entries.
    test::FatImageLayout layout;
    layout.clusters = 4200;
    layout.sectorsPerCluster = 2;
    layout.rootEntries = 16;
    FatImageBuilder image(layout);
    image.WriteRoot(Filled({}, 15));
    image.WriteRootEntry(15, FatEntry({Name83("\xE5"
                                              "AST",
                                              "TXT"),
                                       kFile, 9, 1}));
    image.Put(image.ClusterOffset(2), FatEntry({Name83("\xE5"
                                                       "ATA",
                                                       "TXT"),
                                                kFile, 9, 1}));
    const std::string path = Save(image);
    test::FatScanRun run;
    test::RunFatScan(path, {}, run);
    EXPECT_EQ(Names(run.rows), std::vector<std::string>{"åAST.TXT"});
}

// The type, the filter and the signature tests go by the long name's extension where there is
// a long name: "d-text.docx" is a docx file, not a "doc" as its short name D-TEXT~1.DOC says.
TEST_F(FatScanTest, TypeComesFromTheLongNameWhereThereIsOne) {
    FatImageBuilder image = FatImageBuilder::Fat16();
    image.WriteRoot(Join({LongNameEntries("d-text.docx", true),
                          {FatEntry({Name83("\xE5-TEXT~1", "DOC"), kFile, 9, 100})},
                          LongNameEntries("movie-hello.mpeg", true),
                          {FatEntry({Name83("\xE5OVIE-~1", "MPE"), kFile, 10, 100})},
                          LongNameEntries("no extension", true),
                          {FatEntry({Name83("\xE5OEXTE~1", "TXT"), kFile, 11, 100})},
                          {FatEntry({Name83("\xE5LD", "DOC"), kFile, 12, 100})}}));
    const std::string path = Save(image);
    const struct {
        std::string filter;
        std::vector<std::string> types;
    } cases[] = {
        {"", {"docx", "mpeg", "", "doc"}},
        {"docx", {"docx"}},
        {"DOC", {"doc"}},
        {"mpe", {}},
    };
    for (const auto& c : cases) {
        ScanOptions options;
        options.extensionFilter = c.filter;
        test::FatScanRun run;
        test::RunFatScan(path, options, run);
        std::vector<std::string> types;
        for (const auto& row : run.rows) {
            types.push_back(row.type);
        }
        EXPECT_EQ(types, c.types) << c.filter;
    }
}

TEST_F(FatScanTest, LongNamesAreCutAt255Characters) {
    FatImageBuilder image = FatImageBuilder::Fat16();
    const std::string longName(273, 'n');  // 21 pieces
    image.WriteRoot(
        Join({LongNameEntries(longName, true), {FatEntry({Name83("\xE5NNNNN~1"), kFile, 9, 1})}}));
    const std::string path = Save(image);
    test::FatScanRun run;
    test::RunFatScan(path, {}, run);
    ASSERT_EQ(run.rows.size(), 1u);
    EXPECT_EQ(run.rows[0].name, std::string(255, 'n') + ", åNNNNN~1");
}

// A name is restored whole whatever commas it holds: the list joins the long and the short name
// with ", ", but neither is ever cut back out of that text.
TEST_F(FatScanTest, NamesHoldingCommasAreRestoredWhole) {
    const std::string deleted = "\xE5";
    FatImageBuilder image = FatImageBuilder::Fat16();
    image.WriteRoot(Join({LongNameEntries("Dear John, hello.txt", true),
                          {FatEntry({Name83(deleted + "EARJO~1", "TXT"), kFile, 9, 100})},
                          LongNameEntries(", X", true),
                          {FatEntry({Name83(deleted + "X~1"), kFile, 10, 100})},
                          // No long name, and a short name a damaged or crafted entry spelled
                          // with ", " in it.
                          {FatEntry({Name83(deleted + "B, CD", "TXT"), kFile, 11, 100})},
                          {FatEntry({Name83(deleted + "LAIN", "TXT"), kFile, 12, 100})}}));
    const std::string path = Save(image);
    test::FatScanRun run;
    test::RunFatScan(path, {}, run);
    const std::vector<std::string> listed = {"Dear John, hello.txt, åEARJO~1.TXT", ", X, åX~1",
                                             "åB, CD.TXT", "åLAIN.TXT"};
    const std::vector<std::string> restored = {"Dear John, hello.txt", ", X", "åB, CD.TXT",
                                               "åLAIN.TXT"};
    EXPECT_EQ(Names(run.rows), listed);
    const RecoverySelection selection =
        SelectRows(run.data, LeadingRows(run.data), FolderLayout::OriginalPath);
    EXPECT_EQ(selection.m_selectedNames, restored);
    // The tree the mount shows and a recovery with original paths writes.
    const FoundTree tree = FoundTree::Build(run.data, {});
    for (const std::string& name : restored) {
        EXPECT_NE(tree.Find("/" + name), nullptr) << name;
    }
}

TEST_F(FatScanTest, TruncatedImages) {
    const FatImageBuilder image = MixedFat16();
    const std::string path = Save(image);
    // Cut after SUB's clusters: INNER and the deleted folders lie past the end.
    std::filesystem::resize_file(path, image.ClusterOffset(42));
    test::FatScanRun run;
    test::RunFatScan(path, {}, run);
    EXPECT_TRUE(run.seekFailed);
    EXPECT_NE(run.Named("åUBFILE.TXT"), nullptr);
    EXPECT_EQ(run.Named("åNNERF.TXT"), nullptr);
    EXPECT_NE(run.Named("åAST.BIN"), nullptr);
    EXPECT_EQ(run.In(path + "/Old Folder").size(), 0u);

    // Cut inside the allocation table: no scan at all, the catalogue as it was.
    std::filesystem::resize_file(path, 4000);
    test::FatScanRun cut;
    cut.data.m_names = {"earlier"};
    test::RunFatScan(path, {}, cut);
    EXPECT_EQ(cut.result, ScanResult::ScanFailed);
    EXPECT_EQ(cut.data.m_names, std::vector<std::string>{"earlier"});
}

TEST_F(FatScanTest, FailedSeekIntoASubfolderOfAFullRootKeepsTheDeletedFolderPass) {
    // A root without an end mark, whose live folder SUB lies past the end of a truncated image:
    // the failed seek is SUB's, not the root's, so the pass into deleted folders still runs.
    for (bool fat32 : {false, true}) {
        FatImageBuilder image = fat32 ? FatImageBuilder::Fat32() : FatImageBuilder::Fat16();
        const std::vector<std::string> root = Filled(
            {
                FatEntry({Name83("SUB"), kDir, 3000, 0}),
                FatEntry({Name83("\xE5ONE"), kDir, 30, 0}),
                FatEntry({Name83("\xE5ROOT", "TXT"), kFile, 32, 10}),
            },
            fat32 ? image.EntriesPerCluster() : image.Layout().rootEntries);
        image.WriteRoot(root);
        image.WriteDirectory(
            {30},
            Join({DotEntries(30, 0), {FatEntry({Name83("\xE5INGONE", "TXT"), kFile, 31, 10})}}),
            false);
        const std::string path = Save(image);
        std::filesystem::resize_file(path, image.ClusterOffset(40));
        test::FatScanRun run;
        test::RunFatScan(path, {}, run);
        EXPECT_TRUE(run.seekFailed) << fat32;
        EXPECT_EQ(Names(run.rows), (std::vector<std::string>{"åROOT.TXT", "åINGONE.TXT"})) << fat32;
        EXPECT_EQ(run.In(path + "/åONE").size(), 1u) << fat32;
    }
}

TEST_F(FatScanTest, RefusesFat12AndImpossibleGeometry) {
    struct Case {
        const char* what;
        std::string boot;
    };
    std::string zeroSector = test::MakeFatBootSector(5000);
    test::PutLe(zeroSector, 11, 0, 2);
    std::string hugeCluster = test::MakeFatBootSector(5000);
    test::PutLe(hugeCluster, 11, 32768, 2);
    hugeCluster[13] = static_cast<char>(128);
    const Case cases[] = {
        {"FAT12", test::MakeFatBootSector(4000)},
        {"0 bytes per sector", zeroSector},
        {"4 MiB clusters", hugeCluster},
        {"not a boot sector at all", std::string(512, '\0')},
    };
    for (const Case& c : cases) {
        std::string bytes = c.boot;
        bytes.resize(8 * 1024 * 1024, '\0');
        const std::string path = dir + "/refused.img";
        test::WriteFile(path, bytes);
        test::FatScanRun run;
        test::RunFatScan(path, {}, run);
        EXPECT_EQ(run.result, ScanResult::ScanFailed) << c.what;
        EXPECT_TRUE(run.host.calls.empty()) << c.what;
    }
}

TEST_F(FatScanTest, StopBeforeTheRootEndsWithStopped) {
    const std::string path = Save(MixedFat16());
    test::FatScanRun run;
    test::RunFatScan(path, {}, run, true);
    EXPECT_EQ(run.result, ScanResult::Stopped);
    EXPECT_TRUE(run.rows.empty());
}

TEST_F(FatScanTest, NestingBeyondTheDepthLimitIsNotWalked) {
    // 64-KiB clusters allow 149 nested walks of each kind. A chain of 152 live folders, each
    // holding a deleted file: the files of the first 149 levels are found.
    FatImageBuilder image = FatImageBuilder::Fat16(4100, 128);
    const std::uint32_t levels = 152;
    image.WriteRoot({FatEntry({Name83("D"), kDir, 10, 0})});
    for (std::uint32_t level = 1; level <= levels; ++level) {
        const std::uint32_t c = 9 + level;
        image.WriteDirectory({c}, Join({DotEntries(c, level == 1 ? 0 : c - 1),
                                        {FatEntry({Name83("\xE5"
                                                          "F",
                                                          "TXT"),
                                                   kFile, 5, 1}),
                                         FatEntry({Name83("D"), kDir, c + 1, 0})}}));
    }
    const std::string path = Save(image);
    test::FatScanRun run;
    test::RunFatScan(path, {}, run);
    EXPECT_EQ(run.result, ScanResult::Completed);
    EXPECT_EQ(run.rows.size(), 149u);
}

}  // namespace
}  // namespace vellora
