// The deep NTFS scan on records built byte by byte outside the MFT: folder loops, a folder that
// is its own parent, a missing folder, a deleted folder, broken update sequences, a huge
// attribute list, and a copy of a record the MFT holds; and the folder table on its own.

#include <gtest/gtest.h>

#include <map>

#include "core/ntfs/found_folders.h"
#include "core/ntfs/ntfs_file_data.h"
#include "core/ntfs/ntfs_scan.h"
#include "core/volume/volume_enumeration.h"
#include "tests/core/ntfs/ntfs_test_image.h"
#include "tests/support/images.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

using test::FileName;
using test::MakeRecord;
using test::NonResidentData;
using test::PutLe;
using test::ResidentData;
using test::RunEntry;
using test::StandardInformation;
using test::TestVolume;

// 2009-03-05 14:07:09 UTC as a FILETIME.
constexpr std::uint64_t kMarch2009 = (1236262029ULL + 11644473600ULL) * 10000000ULL;
constexpr std::uint64_t kSequenceOne = std::uint64_t{1} << 48;

struct DeepRun {
    AppData data;
    ScanResult result = ScanResult::ScanFailed;
    std::string root;

    DeepRun(const std::string& image, bool deep) {
        RawVolume volume;
        EXPECT_TRUE(volume.OpenName(image));
        root = image + "/";
        data.m_diskRoot = root;
        data.m_fileSystem = FileSystem::Ntfs;
        test::RecordingHost host;
        WorkerControl control;
        WorkerProgress progress;
        ScanOptions options;
        options.deepScan = deep;
        ScanContext context{volume, data, host, control, progress, options};
        result = ScanNtfs(context);
    }
    // "location below the root" + name -> row.
    std::map<std::string, std::size_t> Paths() const {
        std::map<std::string, std::size_t> paths;
        for (std::size_t i = 0; i < data.RowCount(); ++i) {
            paths[LocationText(data, i).substr(root.size()) + data.m_names[i]] = i;
        }
        return paths;
    }
};

// A record outside the MFT, at `slot` (1 KiB units) of cluster `lcn`.
void PutFound(TestVolume& v, std::uint64_t lcn, int slot, const std::string& record) {
    v.Bytes().replace(lcn * test::kTestClusterSize + slot * 1024u, record.size(), record);
}

TEST(NtfsDeepScanTest, RecordsOutsideTheMftAreListedUnderTheFoldersFound) {
    TestVolume v;
    const std::string si = StandardInformation(kMarch2009);
    // The normal scan's deleted file, and a copy of its record outside the MFT.
    const test::MftRecord normal{30, 0, 0, {si, FileName(5, 1, u"normal.txt"), ResidentData("n")}};
    v.PutRecord(normal);
    PutFound(v, 103, 0, MakeRecord(normal));
    // Folders 40 and 41 name each other as parent; 42 names itself.
    PutFound(v, 100, 0, MakeRecord({40, 3, 0, {si, FileName(41, 1, u"A")}}));
    PutFound(v, 100, 1, MakeRecord({41, 3, 0, {si, FileName(40, 1, u"B")}}));
    PutFound(v, 100, 2, MakeRecord({42, 3, 0, {si, FileName(42, 1, u"S")}}));
    PutFound(v, 100, 3,
             MakeRecord({43, 1, 0, {si, FileName(40, 1, u"in loop.txt"), ResidentData("l")}}));
    PutFound(v, 101, 0,
             MakeRecord({44, 1, 0, {si, FileName(42, 1, u"self.txt"), ResidentData("s")}}));
    // A broken update sequence: a stride's end no longer holds the sequence number.
    std::string broken =
        MakeRecord({45, 1, 0, {si, FileName(5, 1, u"broken.txt"), ResidentData("b")}});
    broken[1022] ^= 0x55;
    PutFound(v, 101, 1, broken);
    // A live file in the root whose data lies in cluster 150.
    PutFound(v, 101, 2,
             MakeRecord(
                 {46,
                  1,
                  0,
                  {si, FileName(5, 1, u"deep.txt"), NonResidentData(RunEntry(1, 150), 4096, 11)}}));
    v.PutCluster(150, "hello, deep");
    // Its folder is nowhere.
    PutFound(v, 101, 3,
             MakeRecord({47, 0, 0, {si, FileName(99, 1, u"orphan.txt"), ResidentData("o")}}));
    // A deleted folder (its sequence number raised by the delete) and a file deleted in it.
    std::string deletedFolder = MakeRecord({48, 2, 0, {si, FileName(5, 1, u"D")}});
    PutLe(deletedFolder, 16, 2, 2);
    PutFound(v, 102, 0, deletedFolder);
    PutFound(v, 102, 1,
             MakeRecord({49, 0, 0, {si, FileName(48, 1, u"child.txt"), ResidentData("c")}}));
    // An attribute list said to be a terabyte long, over the volume's first 200 clusters.
    std::string list = NonResidentData(RunEntry(200, 0), 200 * 4096, std::uint64_t{1} << 40);
    PutLe(list, 0, 0x20, 4);
    PutFound(v, 102, 2,
             MakeRecord({50, 1, 0, {si, list, FileName(5, 1, u"biglist.txt"), ResidentData("x")}}));
    // An empty record, as a format leaves them: no name, nothing listed.
    PutFound(v, 102, 3, MakeRecord({51, 0, 0, {}}));
    const std::string image = v.Write("ntfs-deep-crafted.img");

    const DeepRun plain(image, false);
    const DeepRun deep(image, true);
    ASSERT_EQ(plain.result, ScanResult::Completed);
    ASSERT_EQ(deep.result, ScanResult::Completed);
    // The normal scan's rows come first and unchanged.
    ASSERT_EQ(plain.data.RowCount(), 1u);
    EXPECT_EQ(deep.data.m_names[0], "normal.txt");
    EXPECT_EQ(LocationText(deep.data, 0), LocationText(plain.data, 0));
    EXPECT_EQ(deep.data.m_recordOffsets[0], 0u);

    const std::map<std::string, std::size_t> paths = deep.Paths();
    std::vector<std::string> listed;
    for (const auto& [path, row] : paths) {
        listed.push_back(path);
    }
    EXPECT_EQ(listed,
              (std::vector<std::string>{"D/child.txt", "Lost folder 40/B/A/in loop.txt",
                                        "Lost folder 42/S/self.txt", "Lost folder 99/orphan.txt",
                                        "biglist.txt", "deep.txt", "normal.txt"}));

    // A deep row is read from where it was found, and from nowhere else.
    const std::size_t row = paths.at("deep.txt");
    EXPECT_EQ(deep.data.m_recordOffsets[row], 101 * test::kTestClusterSize + 2048);
    EXPECT_EQ(deep.data.m_recordNumbers[row], 46u);
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(image));
    const NtfsFileData file = ReadNtfsFileData(volume, deep.data, row);
    ASSERT_TRUE(file.error.empty()) << file.error;
    ASSERT_EQ(file.runList.runs.size(), 1u);
    EXPECT_EQ(file.runList.runs[0].lcn, 150u);
    // Once something else stands there, the row says so rather than read another file's runs.
    TestVolume other = v;
    PutFound(other, 101, 2,
             MakeRecord({77, 1, 0, {si, FileName(5, 1, u"new.txt"), ResidentData("z")}}));
    const std::string changed = other.Write("ntfs-deep-changed.img");
    RawVolume changedVolume;
    ASSERT_TRUE(changedVolume.OpenName(changed));
    EXPECT_EQ(ReadNtfsFileData(changedVolume, deep.data, row).error,
              "its MFT record is no longer where the scan found it");
}

// A non-resident data attribute as NTFS writes it: `clusters` clusters of `clusterSize` bytes
// allocated, its runs mapping VCN 0 to its last VCN.
std::string AllocatedData(const std::string& runList, std::uint64_t clusters,
                          std::uint32_t clusterSize, std::uint64_t real) {
    std::string a = NonResidentData(runList, clusters * clusterSize, real);
    PutLe(a, 24, clusters - 1, 8);
    return a;
}

// Records of an earlier format with 8 KiB clusters on today's 4 KiB volume: each row reads its
// clusters where that format put them, or, where that cannot be worked out, has chance 1 and
// says why it is not read.
TEST(NtfsDeepScanTest, RecordsOfAnEarlierClusterSize) {
    constexpr std::uint32_t kOld = 8192;
    TestVolume v;
    const std::string si = StandardInformation(kMarch2009);
    // Record 40 at byte 409600: 40 records past an 8 KiB boundary, as an $MFT from the volume's
    // start puts it. Its data is old cluster 60, bytes 491520 on.
    PutFound(v, 100, 0,
             MakeRecord(
                 {40,
                  0,
                  0,
                  {si, FileName(5, 1, u"grid.txt"), AllocatedData(RunEntry(1, 60), 1, kOld, 9)}}));
    v.Bytes().replace(60 * kOld, 9, "on a grid");
    // Record 44 at byte 410624, which no $MFT of 8 KiB clusters from the volume's start holds.
    PutFound(v, 100, 1,
             MakeRecord({44,
                         0,
                         0,
                         {si, FileName(5, 1, u"offgrid.txt"),
                          AllocatedData(RunEntry(1, 60), 1, kOld, 9)}}));
    // That format's record 0, at byte 655360, says its $MFT began at its cluster 2: its clusters
    // began at byte 638976. Its record 45 lies where that $MFT puts it, its data at that
    // format's cluster 12 (byte 737280), not at byte 98304 as from the volume's start.
    constexpr std::uint64_t kOrigin = 655360 - 2 * kOld;
    PutFound(v, 160, 0,
             MakeRecord({0,
                         1,
                         0,
                         {si, FileName(5, 1, u"$MFT"),
                          AllocatedData(RunEntry(8, 2), 8, kOld, 8 * kOld)}}));
    PutFound(v, 171, 1,
             MakeRecord({45,
                         0,
                         0,
                         {si, FileName(5, 1, u"anchored.txt"),
                          AllocatedData(RunEntry(1, 12), 1, kOld, 11)}}));
    v.Bytes().replace(kOrigin + 12 * kOld, 11, "by record 0");
    const std::string image = v.Write("ntfs-deep-reclustered.img");

    const DeepRun deep(image, true);
    ASSERT_EQ(deep.result, ScanResult::Completed);
    const std::map<std::string, std::size_t> paths = deep.Paths();
    ASSERT_EQ(paths.size(), 3u);
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(image));
    struct Case {
        const char* name;
        RowClusters clusters;
        const char* bytes;  // nullptr: not read
    };
    const std::vector<Case> cases = {
        {"grid.txt", {kOld, 0}, "on a grid"},
        {"offgrid.txt", {kOld, kUnknownClusterOrigin}, nullptr},
        {"anchored.txt", {kOld, kOrigin}, "by record 0"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(paths.count(c.name)) << c.name;
        const std::size_t row = paths.at(c.name);
        EXPECT_EQ(deep.data.m_rowClusters[row], c.clusters) << c.name;
        const NtfsFileData file = ReadNtfsFileData(volume, deep.data, row);
        if (c.bytes == nullptr) {
            EXPECT_EQ(deep.data.m_chances[row], 1) << c.name;
            EXPECT_EQ(file.error,
                      "it was written by an earlier format with 8192-byte clusters, and where "
                      "that format's clusters lay cannot be worked out");
            continue;
        }
        EXPECT_GT(deep.data.m_chances[row], 50) << c.name;
        ASSERT_TRUE(file.error.empty()) << c.name << ": " << file.error;
        NtfsDataLayout layout = file.layout;
        layout.size = deep.data.m_sizes[row];
        NtfsDataReader reader(volume, layout);
        std::string got(layout.size, '\0');
        const auto r = reader.Read(0, std::as_writable_bytes(std::span(got)));
        EXPECT_TRUE(r.error.empty()) << c.name << ": " << r.error;
        EXPECT_EQ(got, c.bytes) << c.name;
    }
}

// The folder a file names is taken only when its record and sequence numbers agree; a folder
// of the file system on the volume now that is newer than the file is another folder that got
// an old one's number.
TEST(NtfsDeepScanTest, FoldersAreMatchedByNumberSequenceAndAge) {
    struct Case {
        const char* what;
        FoundFolders::Folder folder;
        std::uint64_t childParent;
        std::uint64_t childCreated;
        const char* location;
    };
    const std::uint64_t ref = kSequenceOne | 70;
    const std::vector<Case> cases = {
        {"same sequence", {70, 1, true, false, 100, 5, "Old"}, ref, 200, "/r/Old/"},
        {"other sequence", {70, 2, true, false, 100, 5, "Old"}, ref, 200, "/r/Lost folder 70/"},
        {"deleted, raised by one", {70, 2, false, false, 100, 5, "Old"}, ref, 200, "/r/Old/"},
        {"newer folder of today's volume",
         {70, 1, true, true, 300, 5, "DCIM"},
         ref,
         200,
         "/r/Lost folder 70/"},
        {"older folder of today's volume",
         {70, 1, true, true, 100, 5, "Docs"},
         ref,
         200,
         "/r/Docs/"},
        {"unknown creation times", {70, 1, true, true, 0, 5, "Docs"}, ref, 0, "/r/Docs/"},
        {"the root", {70, 1, true, false, 100, 5, "Old"}, kSequenceOne | 5, 200, "/r/"},
    };
    FolderTree tree;
    const auto text = [&tree](FolderId folder) {
        return tree.Text(folder, "/r/", LocationStyle::SlashAfterEach);
    };
    for (const Case& c : cases) {
        FoundFolders folders(tree);
        folders.Add(c.folder);
        EXPECT_EQ(text(folders.LocationOf(c.childParent, c.childCreated)), c.location) << c.what;
    }
    // Of two records of one folder, the one outside today's $MFT is the old file system's own.
    FoundFolders both(tree);
    both.Add({70, 1, true, true, 0, 5, "Today"});
    both.Add({70, 1, true, false, 0, 5, "Then"});
    EXPECT_EQ(text(both.LocationOf(ref, 0)), "/r/Then/");
    // A long chain is cut.
    FoundFolders chain(tree);
    for (std::uint64_t n = 100; n < 100 + 2 * FoundFolders::kMaxDepth; ++n) {
        chain.Add({n, 1, true, false, 0, kSequenceOne | (n + 1), "f"});
    }
    const std::string location = text(chain.LocationOf(kSequenceOne | 100, 0));
    EXPECT_EQ(location.rfind("/r/Lost folder ", 0), 0u) << location;
    EXPECT_LE(location.size(), 3 * FoundFolders::kMaxDepth + 40);
}

// A volume whose first sector was overwritten is found, and scanned, through the copy of its
// boot sector at its end.
TEST(NtfsDeepScanTest, BackupBootSector) {
    TestVolume v;
    v.PutRecord(
        {30,
         0,
         0,
         {StandardInformation(kMarch2009), FileName(5, 1, u"kept.txt"), ResidentData("k")}});
    v.Bytes().replace(v.Bytes().size() - 512, 512, v.Bytes().substr(0, 512));
    const std::string image = v.Write("ntfs-backup-boot.img");
    const DeepRun intact(image, false);
    v.Bytes().replace(0, 512, std::string(512, '\0'));
    const std::string wiped = v.Write("ntfs-no-boot.img");
    const DeepRun fromBackup(wiped, false);
    EXPECT_EQ(ProbeFileSystem(wiped), FileSystem::Ntfs);
    ASSERT_EQ(fromBackup.result, ScanResult::Completed);
    EXPECT_EQ(fromBackup.Paths(), intact.Paths());
    EXPECT_EQ(fromBackup.data.m_mftExtents, intact.data.m_mftExtents);
}

}  // namespace
}  // namespace vellora
