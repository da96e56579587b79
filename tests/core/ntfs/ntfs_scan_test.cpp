#include "core/ntfs/ntfs_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "core/ntfs/file_time.h"
#include "core/ntfs/mft_bitmap.h"
#include "core/ntfs/mft_block_reader.h"
#include "core/ntfs/ntfs_file_data.h"
#include "core/ntfs/ntfs_geometry.h"
#include "tests/core/ntfs/ntfs_test_image.h"
#include "tests/support/images.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

using test::FileName;
using test::NonResidentData;
using test::PutLe;
using test::ResidentData;
using test::RunEntry;
using test::StandardInformation;
using test::TestVolume;

// 2009-03-05 14:07:09 UTC as a FILETIME.
constexpr std::uint64_t kMarch2009 = (1236262029ULL + 11644473600ULL) * 10000000ULL;

struct ScanRun {
    AppData data;
    test::RecordingHost host;
    WorkerControl control;
    WorkerProgress progress;
    ScanResult result = ScanResult::ScanFailed;
    std::string root;

    ScanRun(const std::string& image, ScanOptions options = {}, bool stopAtOnce = false) {
        RawVolume volume;
        EXPECT_TRUE(volume.OpenName(image));
        root = image + "/";
        data.m_diskRoot = root;
        data.m_fileSystem = FileSystem::Ntfs;
        if (stopAtOnce) {
            control.RequestStop();
        }
        ScanContext context{volume, data, host, control, progress, options};
        result = ScanNtfs(context);
    }

    // Rows as "name|type|location-below-root|size|modified|chance".
    std::vector<std::string> Rows() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < data.RowCount(); ++i) {
            std::string location = LocationText(data, i);
            if (location.rfind(root, 0) == 0) {
                location = "<root>" + location.substr(root.size());
            }
            out.push_back(data.m_names[i] + "|" + data.m_types[i] + "|" + location + "|" +
                          std::to_string(data.m_sizes[i]) + "|" +
                          ModifiedTimeText(data.m_modified[i]) + "|" +
                          std::to_string(data.m_chances[i]));
        }
        return out;
    }
};

// One volume with one record for each kind of deleted (and not deleted) record.
TestVolume CatalogueVolume() {
    TestVolume v;
    const std::string si = StandardInformation(kMarch2009);
    // Only a DOS name, which is never used: no name, no type, and no folder to trust.
    v.PutRecord({10, 0, 0, {si, FileName(5, 2, u"DOSONLY.TXT"), ResidentData("dos")}});
    // Win32 name beside its DOS twin, in the root folder.
    v.PutRecord({16,
                 0,
                 0,
                 {si, FileName(5, 2, u"REPORT~1.DOC"), FileName(5, 1, u"Report.Doc"),
                  ResidentData("text")}});
    // Only a POSIX name, as Linux writes it, in the folder Docs.
    v.PutRecord({17, 0, 0, {si, FileName(20, 0, u"notes.txt"), ResidentData("notes")}});
    // Unnamed data and a named stream: two rows.
    v.PutRecord(
        {18,
         0,
         0,
         {si, FileName(20, 0, u"two.bin"), ResidentData("abc"), ResidentData("zz", u"extra", 3)}});
    // A deleted folder adds no row even with data; it is Docs/Old.
    v.PutRecord({19, 2, 0, {si, FileName(20, 1, u"Old"), ResidentData("folder data")}});
    v.PutRecord({20, 3, 0, {si, FileName(5, 0, u"Docs")}});
    // An extension record adds no row.
    v.PutRecord({21, 0, (1ULL << 48) | 17, {ResidentData("more")}});
    // A file in use adds no row; it is also the parent of record 23, which makes that one's
    // chain untrustworthy.
    v.PutRecord({22, 1, 0, {si, FileName(5, 1, u"live.txt"), ResidentData("live")}});
    v.PutRecord({23, 0, 0, {si, FileName(22, 1, u"orphan.txt"), ResidentData("o")}});
    v.PutRecord({24, 0, 0, {si, FileName(19, 1, u"deep.txt"), ResidentData("d")}});
    // Zero bytes of data.
    v.PutRecord({25, 0, 0, {si, FileName(5, 1, u"empty.txt"), ResidentData("")}});
    // A patched signature and a bad sequence number: both skipped.
    std::string baad =
        test::MakeRecord({26, 0, 0, {si, FileName(5, 1, u"baad.txt"), ResidentData("b")}});
    baad.replace(0, 4, "BAAD");
    v.PutRawRecord(26, baad);
    std::string torn =
        test::MakeRecord({27, 0, 0, {si, FileName(5, 1, u"torn.txt"), ResidentData("t")}});
    PutLe(torn, 1022, 0x4343, 2);
    v.PutRawRecord(27, torn);
    // Two folders that name each other as parent, and a file in one of them.
    v.PutRecord({28, 2, 0, {si, FileName(29, 1, u"loopA")}});
    v.PutRecord({29, 2, 0, {si, FileName(28, 1, u"loopB")}});
    v.PutRecord({30, 0, 0, {si, FileName(28, 1, u"looped.txt"), ResidentData("l")}});
    // A data attribute whose length runs past the record: handled, then the walk ends before
    // the stream behind it.
    std::string longData = NonResidentData(RunEntry(2, 40), 8192, 5000);
    PutLe(longData, 4, 5000, 4);
    v.PutRecord(
        {31, 0, 0, {si, FileName(5, 1, u"long.bin"), longData, ResidentData("never", u"s", 4)}});
    return v;
}

TEST(NtfsScanTest, RowsOfEveryKindOfRecord) {
    const std::string image = CatalogueVolume().Write("catalogue");
    const std::string date = "03/05/2009 14:07:09";
    for (bool zeroSize : {false, true}) {
        ScanOptions options;
        options.scanZeroSizeFiles = zeroSize;
        ScanRun run(image, options);
        EXPECT_EQ(run.result, ScanResult::Completed);
        std::vector<std::string> expected = {
            "||<root>$UNKNOWN/|3|" + date + "|99",
            // Not the header of a Word file.
            "Report.Doc|doc|<root>|4|" + date + "|10",
            "notes.txt|txt|<root>Docs/|5|" + date + "|99",
            "two.bin|bin|<root>Docs/|3|" + date + "|99",
            "two.bin|bin|<root>Docs/|2|" + date + "|99",
            "orphan.txt|txt|<root>$UNKNOWN/|1|" + date + "|99",
            "deep.txt|txt|<root>Docs/Old/|1|" + date + "|99",
            "looped.txt|txt|loopB/loopA/|1|" + date + "|99",
            // Clusters 40 and 41 are free; "bin" has no signature to test.
            "long.bin|bin|<root>|5000|" + date + "|99",
        };
        if (zeroSize) {
            expected.insert(expected.begin() + 7, "empty.txt|txt|<root>|0|" + date + "|99");
        }
        EXPECT_EQ(run.Rows(), expected) << "zero size " << zeroSize;
        EXPECT_EQ(run.data.m_foundCount, expected.size());
        EXPECT_EQ(run.data.m_recordNumbers[1], 16u);
        EXPECT_EQ(run.data.m_attributeOffsets.size(), expected.size());
        EXPECT_TRUE(run.data.m_startOffsets.empty());
    }
}

TEST(NtfsScanTest, ExtensionFilter) {
    const std::string image = CatalogueVolume().Write("filter");
    struct Case {
        std::string filter;
        std::size_t rows;
    };
    for (const Case& c :
         std::vector<Case>{{"DOC", 1}, {"doc", 1}, {"txt", 4}, {"*", 9}, {"", 9}, {"pdf", 0}}) {
        ScanOptions options;
        options.extensionFilter = c.filter;
        ScanRun run(image, options);
        EXPECT_EQ(run.data.RowCount(), c.rows) << c.filter;
    }
}

TEST(NtfsScanTest, ProgressPostsAndBar) {
    ScanRun run(CatalogueVolume().Write("progress"));
    // 32 records: the bar's range is 32 and it ends full; the count is posted once at the
    // start and once at the end.
    EXPECT_EQ(run.host.calls, (std::vector<std::string>{"range 0 32", "post 10096", "post 10092",
                                                        "post 10098", "post 10098"}));
    EXPECT_EQ(run.host.lastBarPosition, 32u);
    EXPECT_EQ(run.progress.m_scannedCount.load(), 32u);
    EXPECT_EQ(run.progress.CurrentItem(), "");
}

TEST(NtfsScanTest, ProgressOfALargeMft) {
    // An MFT of 25001 clusters holds 100004 records: the bar's range stops at 100000 and the
    // count is posted every 200 records.
    TestVolume v;
    v.PutRecord(
        {0,
         1,
         0,
         {StandardInformation(0), FileName(5, 3, u"$MFT"),
          NonResidentData(RunEntry(25001, test::kTestMftLcn), 25001ULL * 4096, 25001ULL * 4096)}});
    const std::string path = v.Write("large-mft");
    ASSERT_EQ(truncate(path.c_str(), (25001 + 8) * 4096LL), 0);
    ScanRun run(path);
    EXPECT_EQ(run.result, ScanResult::Completed);
    EXPECT_EQ(run.host.calls.front(), "range 0 100000");
    EXPECT_EQ(std::count(run.host.calls.begin(), run.host.calls.end(), "post 10098"),
              1 + 100004 / 200 + 1);
    EXPECT_EQ(run.host.lastBarPosition, 100000u);
    EXPECT_EQ(run.progress.m_scannedCount.load(), 100004u);
}

TEST(NtfsScanTest, LimitAndStop) {
    const std::string image = CatalogueVolume().Write("limit");
    ScanOptions options;
    options.rowLimit = 3;
    ScanRun limited(image, options);
    EXPECT_EQ(limited.result, ScanResult::LimitReached);
    EXPECT_EQ(limited.data.RowCount(), 3u);

    ScanRun stopped(image, {}, /*stopAtOnce=*/true);
    EXPECT_EQ(stopped.result, ScanResult::Stopped);
    EXPECT_EQ(stopped.progress.m_scannedCount.load(), 1u);
    EXPECT_EQ(stopped.host.calls.back(), "post 10098");
}

TEST(NtfsScanTest, VolumeThatEndsInsideTheMft) {
    TestVolume v;
    v.PutRecord({19, 0, 0, {FileName(5, 1, u"last.txt"), ResidentData("x")}});
    // The image ends half way through record 20: that block cannot be read whole and must not
    // be taken for a record; the position after it lies past the end.
    v.Bytes().resize(test::kTestMftLcn * test::kTestClusterSize + 20 * 1024 + 512);
    ScanRun run(v.Write("cut"));
    EXPECT_EQ(run.result, ScanResult::SeekFailed);
    EXPECT_EQ(run.data.RowCount(), 1u);
}

TEST(NtfsScanTest, GeometryFailures) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint64_t value;
        int width;
        ScanResult result;
    };
    const std::size_t mft = test::kTestMftLcn * test::kTestClusterSize;
    const std::vector<Case> cases = {
        {"boot sector not NTFS", 3, 'X', 1, ScanResult::ScanFailed},
        {"record 0 not FILE", mft, 'X', 1, ScanResult::ScanFailed},
        {"record 6 not FILE", mft + 6 * 1024, 'X', 1, ScanResult::ScanFailed},
        {"record 0 torn", mft + 510, 0x1234, 2, ScanResult::ScanFailed},
        {"MFT past the volume", 48, 1 << 20, 8, ScanResult::ScanFailed},
        {"record size of 8 KiB", 64, 2, 4, ScanResult::ScanFailed},
        {"cluster of 0 bytes", 13, 0, 1, ScanResult::ScanFailed},
    };
    for (const Case& c : cases) {
        TestVolume v;
        PutLe(v.Bytes(), c.offset, c.value, c.width);
        ScanRun run(v.Write("geometry"));
        EXPECT_EQ(run.result, c.result) << c.what;
        EXPECT_TRUE(run.host.calls.empty()) << c.what;
    }
    // Record 0 without a data attribute: an MFT of no records, and no rows.
    TestVolume v;
    v.PutRecord({0, 1, 0, {StandardInformation(0), FileName(5, 3, u"$MFT")}});
    v.PutRecord({16, 0, 0, {FileName(5, 1, u"a.txt"), ResidentData("x")}});
    ScanRun run(v.Write("no-mft-data"));
    EXPECT_EQ(run.result, ScanResult::Completed);
    EXPECT_EQ(run.data.RowCount(), 0u);
}

TEST(NtfsScanTest, BitmapRunsAreReadInOrder) {
    TestVolume v;
    // $Bitmap in two runs, the second before the first on the volume, with its attributes
    // numbered as mkntfs numbers them (data 1, name 2, next identifier 3).
    v.PutRecord({6,
                 1,
                 0,
                 {StandardInformation(0, 0), FileName(5, 3, u"$Bitmap", 2),
                  NonResidentData(RunEntry(1, 2) + RunEntry(1, 200 - 2), 8192, 8192, u"", 1)},
                 3});
    v.PutCluster(3, std::string(4096, '\xFF'));
    std::string second(4096, '\0');
    second[0] = '\x05';  // clusters 32768 and 32770
    v.PutCluster(200, second);
    // A volume of 40000 clusters, whose bitmap needs both runs' clusters.
    PutLe(v.Bytes(), 40, 40000 * 8 - 1, 8);
    const std::string image = v.Write("bitmap");
    ASSERT_EQ(truncate(image.c_str(), 40000LL * 4096), 0);
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(image));
    AppData data;
    const auto geometry = ReadNtfsGeometry(volume, data);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(data.m_bitmapBits, 65536u);
    EXPECT_TRUE(geometry->bitmap.InUse(4));
    EXPECT_FALSE(geometry->bitmap.InUse(200));
    EXPECT_TRUE(geometry->bitmap.InUse(32768));
    EXPECT_FALSE(geometry->bitmap.InUse(32769));
    EXPECT_TRUE(geometry->bitmap.InUse(32770));
    EXPECT_EQ(data.m_mftExtents, (std::vector<MftExtent>{{4, 8, 16, 32}}));
    EXPECT_EQ(data.m_clusterSize, 4096u);
    EXPECT_EQ(data.m_recordSize, 1024u);

    // A bitmap run outside the volume cannot describe it.
    v.PutRecord({6,
                 1,
                 0,
                 {StandardInformation(0, 0), FileName(5, 3, u"$Bitmap", 2),
                  NonResidentData(RunEntry(1, 5000), 4096, 4096, u"", 1)}});
    RawVolume broken;
    ASSERT_TRUE(broken.OpenName(v.Write("bitmap-outside")));
    AppData unused;
    EXPECT_FALSE(ReadNtfsGeometry(broken, unused));
}

TEST(NtfsScanTest, BitmapIsReadNoLongerThanTheVolumeNeedsAndNoShorter) {
    // A volume of 16 Mi clusters (64 GiB, sparse on disk), whose bitmap needs 2 MiB, and a
    // deleted file on free clusters 100 and 101.
    constexpr std::uint64_t kClusters = std::uint64_t{16} << 20;
    struct Case {
        const char* what;
        std::uint64_t bitmapClusters;
        std::uint64_t bits;
        int chance;
    };
    const std::vector<Case> cases = {
        // A damaged run list must not make a buffer as large as the volume: only the clusters
        // the volume needs are read.
        {"run list claiming the whole volume", kClusters - test::kTestBitmapLcn, kClusters, 99},
        {"bitmap of exactly the clusters needed", 512, kClusters, 99},
        // A bitmap too short for the volume cannot tell free clusters from used ones.
        {"bitmap one cluster short", 511, 0, 1},
    };
    for (const Case& c : cases) {
        TestVolume v;
        PutLe(v.Bytes(), 40, kClusters * 8 - 1, 8);
        const std::uint64_t bytes = c.bitmapClusters * test::kTestClusterSize;
        v.PutRecord(
            {6,
             1,
             0,
             {StandardInformation(0), FileName(5, 3, u"$Bitmap"),
              NonResidentData(RunEntry(c.bitmapClusters, test::kTestBitmapLcn), bytes, bytes)}});
        v.PutRecord(
            {16, 0, 0, {FileName(5, 1, u"a.txt"), NonResidentData(RunEntry(2, 100), 8192, 5000)}});
        const std::string image = v.Write("big-bitmap");
        ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(kClusters * test::kTestClusterSize)),
                  0);
        ScanRun run(image);
        EXPECT_EQ(run.result, ScanResult::Completed) << c.what;
        EXPECT_EQ(run.data.m_bitmapBits, c.bits) << c.what;
        ASSERT_EQ(run.data.RowCount(), 1u) << c.what;
        EXPECT_EQ(run.data.m_chances[0], c.chance) << c.what;
        // With or without a bitmap, the runs still say where the data lies.
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(image));
        EXPECT_EQ(ReadNtfsFileData(volume, run.data, 0).runList.runs,
                  (std::vector<DataRun>{{100, 2}}))
            << c.what;
    }
}

TEST(NtfsScanTest, RecordReachedFromTwoExtentsIsExaminedOnce) {
    // The walk of an extent goes on past its end while blocks hold records, so the records of an
    // extent that follows or overlaps it are reached twice. Wherever the reads' chunks end, each
    // record position gives its rows once.
    const std::uint64_t chunk = MftBlockReader::kChunkBytes / test::kTestClusterSize;
    const std::uint64_t start = test::kTestMftLcn;
    constexpr std::uint64_t kSecondClusters = 100;
    struct Case {
        const char* what;
        std::uint64_t firstClusters;
        std::uint64_t secondLcn;
    };
    const std::vector<Case> cases = {
        {"adjacent, the first chunk ending inside the second extent", chunk - 24,
         start + chunk - 24},
        {"adjacent, the first chunk ending where the second extent begins", chunk, start + chunk},
        {"overlapping", chunk - 24, start + chunk - 30},
    };
    // Read record by record, and through $MFT's bitmap (in cluster 3) marking only record 0 in
    // use, so that every record is read there too.
    for (const bool withBitmap : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(withBitmap ? "through the bitmap" : "every record");
            TestVolume v;
            v.Bytes().resize((c.secondLcn + kSecondClusters + 8) * test::kTestClusterSize, '\0');
            std::string bitmap = NonResidentData(RunEntry(1, 3), 4096, 4096);
            PutLe(bitmap, 0, 0xB0, 4);
            v.PutCluster(3, std::string(1, '\1'));
            v.PutRecord(
                {0,
                 1,
                 0,
                 {StandardInformation(0), FileName(5, 3, u"$MFT"),
                  NonResidentData(
                      RunEntry(c.firstClusters, static_cast<std::int64_t>(start)) +
                          RunEntry(kSecondClusters, static_cast<std::int64_t>(c.secondLcn - start)),
                      (c.firstClusters + kSecondClusters) * 4096,
                      (c.firstClusters + kSecondClusters) * 4096),
                  withBitmap ? bitmap : std::string()}});
            // The second extent full of records in use, but for two deleted files: one at its
            // start, one past the end of the first chunk.
            const std::uint64_t slots =
                kSecondClusters * test::kTestClusterSize / test::kTestRecordSize;
            const std::uint64_t secondFileSlot = (start + chunk + 12 - c.secondLcn) * 4;
            for (std::uint64_t slot = 0; slot < slots; ++slot) {
                test::MftRecord record{static_cast<std::uint32_t>(2000 + slot), 1, 0, {}};
                if (slot == 0 || slot == secondFileSlot) {
                    record.flags = 0;
                    record.attributes = {FileName(5, 1, slot == 0 ? u"first.txt" : u"second.txt"),
                                         ResidentData("x")};
                }
                v.Bytes().replace(
                    c.secondLcn * test::kTestClusterSize + slot * test::kTestRecordSize,
                    test::kTestRecordSize, test::MakeRecord(record));
            }
            ScanRun run(v.Write("two-extents"));
            EXPECT_EQ(run.result, ScanResult::Completed) << c.what;
            EXPECT_EQ(run.data.m_names, (std::vector<std::string>{"first.txt", "second.txt"}))
                << c.what;
            EXPECT_EQ(run.progress.ReadNote().empty(), withBitmap);
        }
    }
}

std::string Jpeg(std::size_t size) {
    std::string s(size, 'j');
    s[0] = '\xFF';
    s[1] = '\xD8';
    s[2] = '\xFF';
    s[size - 2] = '\xFF';
    s[size - 1] = '\xD9';
    return s;
}

TEST(NtfsScanTest, ChanceOfRecovery) {
    struct Case {
        const char* what;
        std::u16string name;
        std::string data;  // placed at cluster 100 on when non-resident
        bool resident;
        std::vector<std::uint64_t> usedClusters;
        std::uint16_t flags;
        std::uint64_t allocatedClusters;  // 0: as many as the data needs
        int chance;
        std::uint64_t claimedSize = 0;  // the record's size; 0: the data's
    };
    const std::size_t cluster = test::kTestClusterSize;
    std::string noHeader = Jpeg(10 * cluster - 100);
    noHeader[0] = 'x';
    const std::vector<Case> cases = {
        {"intact jpeg, all free", u"a.jpg", Jpeg(10 * cluster - 100), false, {}, 0, 0, 99},
        {"five middle clusters in use",
         u"a.jpg",
         Jpeg(10 * cluster - 100),
         false,
         {102, 103, 104, 105, 106},
         0,
         0,
         50},
        {"first cluster in use and overwritten",
         u"a.jpg",
         noHeader,
         false,
         {100, 101, 102, 103, 104},
         0,
         0,
         5},
        {"jpeg of whole clusters: trailer at the cluster's end",
         u"b.jpeg",
         Jpeg(3 * cluster),
         false,
         {},
         0,
         0,
         99},
        {"jpeg whose trailer is gone",
         u"c.jpg",
         Jpeg(3 * cluster).substr(0, 3 * cluster - 1) + "x",
         false,
         {},
         0,
         0,
         50},
        {"exe with its header", u"d.exe", "MZ" + std::string(5000, 'e'), false, {}, 0, 0, 99},
        {"exe without", u"d.exe", "ZM" + std::string(5000, 'e'), false, {}, 0, 0, 10},
        {"unknown type", u"e.dat", std::string(5000, 'e'), false, {100, 101}, 0, 0, 1},
        {"compressed", u"f.jpg", std::string(5000, 'e'), false, {100, 101}, 1, 0, 20},
        {"runs cover half the allocation",
         u"g.txt",
         std::string(2 * cluster, 't'),
         false,
         {},
         0,
         4,
         50},
        {"nothing allocated", u"h.txt", std::string(2 * cluster, 't'), false, {}, 0, -1ULL, 1},
        {"a size of 1 TiB over two clusters",
         u"m.txt",
         std::string(2 * cluster, 't'),
         false,
         {},
         0,
         0,
         1,
         1ULL << 40},
        {"small resident text", u"i.txt", "hello", true, {}, 0, 0, 99},
        {"resident png with a wrong header", u"j.png", "not a png at all", true, {}, 0, 0, 10},
        {"resident jpeg with both ends", u"k.jpg", Jpeg(100), true, {}, 0, 0, 99},
        {"resident jpeg without its trailer", u"k.jpg", Jpeg(100) + "x", true, {}, 0, 0, 50},
        {"resident jpeg of one byte", u"l.jpg", "\xFF", true, {}, 0, 0, 5},
    };
    for (const Case& c : cases) {
        TestVolume v;
        std::string attribute;
        if (c.resident) {
            attribute = ResidentData(c.data, u"", 2, c.flags);
        } else {
            const std::uint64_t clusters = (c.data.size() + cluster - 1) / cluster;
            const std::uint64_t allocated =
                c.allocatedClusters == 0 ? clusters
                                         : (c.allocatedClusters == -1ULL ? 0 : c.allocatedClusters);
            attribute = NonResidentData(RunEntry(clusters, 100), allocated * cluster,
                                        c.claimedSize != 0 ? c.claimedSize : c.data.size(), u"", 2,
                                        c.flags);
            v.PutCluster(100, c.data);
        }
        for (std::uint64_t used : c.usedClusters) {
            v.MarkUsed(used);
        }
        v.PutRecord({16, 0, 0, {FileName(5, 1, c.name), attribute}});
        ScanRun run(v.Write("chance"));
        ASSERT_EQ(run.data.RowCount(), 1u) << c.what;
        EXPECT_EQ(run.data.m_chances[0], c.chance) << c.what;
    }
}

// The chance's cluster reads run behind the walk; a scan that ends at the row limit still hands
// over every row it listed with its chance.
TEST(NtfsScanTest, RowsListedBeforeTheLimitHaveTheirChance) {
    TestVolume v;
    const std::size_t cluster = test::kTestClusterSize;
    const char16_t* names[] = {u"p0.jpg", u"p1.jpg", u"p2.jpg", u"p3.jpg"};
    for (std::uint32_t i = 0; i < 4; ++i) {
        std::string data = Jpeg(3 * cluster - 10);
        if (i % 2 == 1) {
            data[0] = 'x';
        }
        v.PutCluster(100 + 4 * i, data);
        v.PutRecord({16 + i,
                     0,
                     0,
                     {FileName(5, 1, names[i]),
                      NonResidentData(RunEntry(3, 100 + 4 * i), 3 * cluster, data.size())}});
    }
    const std::string image = v.Write("chance-limit");
    ScanOptions options;
    options.rowLimit = 3;
    ScanRun limited(image, options);
    EXPECT_EQ(limited.result, ScanResult::LimitReached);
    EXPECT_EQ(limited.data.m_chances, (std::vector<std::int32_t>{99, 10, 99}));
    ScanRun full(image);
    EXPECT_EQ(full.data.m_chances, (std::vector<std::int32_t>{99, 10, 99, 10}));
}

TEST(NtfsScanTest, FileDataOfRows) {
    TestVolume v;
    const std::string longText(700, 'q');
    // A resident value that crosses the first sector's end, where the update sequence keeps
    // its real bytes in the array.
    v.PutRecord({16, 0, 0, {FileName(5, 1, u"res.txt"), ResidentData(longText)}});
    v.PutRecord({17,
                 0,
                 0,
                 {FileName(5, 1, u"runs.bin"),
                  NonResidentData(RunEntry(2, 100) + RunEntry(1, 50), 3 * 4096, 3 * 4096 - 10)}});
    const std::string image = v.Write("data");
    ScanRun run(image);
    ASSERT_EQ(run.data.RowCount(), 2u);
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(image));

    const NtfsFileData resident = ReadNtfsFileData(volume, run.data, 0);
    EXPECT_TRUE(resident.error.empty());
    EXPECT_TRUE(resident.resident);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(resident.value.data()), resident.value.size()),
        longText);

    const NtfsFileData runs = ReadNtfsFileData(volume, run.data, 1);
    EXPECT_TRUE(runs.error.empty());
    EXPECT_FALSE(runs.resident);
    EXPECT_EQ(runs.runList.runs, (std::vector<DataRun>{{100, 2}, {150, 1}}));
    EXPECT_DOUBLE_EQ(runs.runRatio, 1.0);

    // The record changed since the scan: torn, then reused for something else.
    std::string torn = v.Bytes();
    PutLe(torn, test::kTestMftLcn * 4096 + 16 * 1024 + 510, 0x7777, 2);
    v.Bytes() = torn;
    RawVolume tornVolume;
    ASSERT_TRUE(tornVolume.OpenName(v.Write("data-torn")));
    EXPECT_EQ(ReadNtfsFileData(tornVolume, run.data, 0).error, "its MFT record is damaged");
    EXPECT_EQ(ReadNtfsFileData(tornVolume, run.data, 7).error, "it is not in the catalogue");
    AppData& moved = run.data;
    moved.m_mftExtents = {{255, 1, 1020, 4}};
    EXPECT_EQ(ReadNtfsFileData(tornVolume, moved, 1).error, "its MFT record cannot be read");
    moved.m_mftExtents = {{4, 8, 16, 32}};
    moved.m_attributeOffsets[1] = 56;  // the file name, not data
    EXPECT_EQ(ReadNtfsFileData(tornVolume, moved, 1).error,
              "its data attribute is no longer in its MFT record");
}

// Where $MFT's bitmap is kept: in record 0, or in an extension record (15) that record 0's
// attribute list names, as a fragmented $MFT keeps it; `owner` is the record that extension
// record names as its base (0 for $MFT's own).
enum class BitmapPlace { RecordZero, Extension };
constexpr std::uint32_t kBitmapExtension = 15;

// One entry of an attribute list, naming the record that holds an attribute of `type`.
std::string ListEntry(std::uint32_t type, std::uint64_t record, std::uint16_t id) {
    std::string e(32, '\0');
    PutLe(e, 0, type, 4);
    PutLe(e, 4, 32, 2);
    e[7] = 26;
    PutLe(e, 16, record | std::uint64_t{1} << 48, 8);
    PutLe(e, 24, id, 2);
    return e;
}

// $MFT's own bitmap as a $BITMAP attribute (`attribute` built as a data attribute), with
// record 0 rewritten to carry it or to name the extension record that does.
void PutMftBitmap(TestVolume& v, std::string attribute, BitmapPlace place = BitmapPlace::RecordZero,
                  std::uint64_t owner = 0) {
    PutLe(attribute, 0, 0xB0, 4);
    const std::string data =
        NonResidentData(RunEntry(test::kTestMftClusters, test::kTestMftLcn),
                        test::kTestMftClusters * 4096, test::kTestMftClusters * 4096, u"", 2);
    if (place == BitmapPlace::RecordZero) {
        v.PutRecord({0, 1, 0, {StandardInformation(0), FileName(5, 3, u"$MFT"), data, attribute}});
        return;
    }
    std::string list =
        ResidentData(ListEntry(0x10, 0, 0) + ListEntry(0x30, 0, 1) + ListEntry(0x80, 0, 2) +
                         ListEntry(0xB0, kBitmapExtension, 0),
                     u"", 3);
    PutLe(list, 0, 0x20, 4);
    v.PutRecord({0, 1, 0, {StandardInformation(0), list, FileName(5, 3, u"$MFT"), data}, 4});
    v.PutRecord({kBitmapExtension, 1, owner | std::uint64_t{1} << 48, {attribute}});
}

// One bit for each of the volume's 32 records: set where the record's flags say in use, and
// for the records in `alsoInUse`.
std::string InUseBits(TestVolume& v, std::initializer_list<std::uint32_t> alsoInUse) {
    std::string bits(4, '\0');
    for (std::uint32_t n = 0; n < 32; ++n) {
        const std::size_t at =
            test::kTestMftLcn * test::kTestClusterSize + std::size_t{n} * test::kTestRecordSize;
        const bool inUse = v.Bytes().compare(at, 4, "FILE") == 0 && (v.Bytes()[at + 22] & 1) != 0;
        if (inUse || std::find(alsoInUse.begin(), alsoInUse.end(), n) != alsoInUse.end()) {
            bits[n / 8] = static_cast<char>(bits[n / 8] | 1 << (n % 8));
        }
    }
    return bits;
}

// The catalogue volume with one more deleted file, in record 12, that the bitmap may mark in
// use as if the file system had not finished deleting it.
TestVolume HiddenFileVolume() {
    TestVolume v = CatalogueVolume();
    v.PutRecord(
        {12,
         0,
         0,
         {StandardInformation(kMarch2009), FileName(20, 1, u"hidden.txt"), ResidentData("h")}});
    return v;
}

// The walk reads only the records the bitmap marks free; it lists exactly what reading every
// record lists, but for a deleted record the bitmap still marks in use, which only the deep
// scan (reading every record) finds. Resident and non-resident bitmaps alike, in record 0 or in
// an extension record of it.
TEST(NtfsScanTest, WalkReadsTheRecordsTheMftBitmapMarksFree) {
    TestVolume plain = HiddenFileVolume();
    const ScanRun everyRecord(plain.Write("mft-bitmap-none"));
    ASSERT_EQ(everyRecord.result, ScanResult::Completed);
    std::vector<std::string> shown = everyRecord.Rows();
    const auto hidden = std::find_if(shown.begin(), shown.end(), [](const std::string& row) {
        return row.rfind("hidden.txt|", 0) == 0;
    });
    ASSERT_NE(hidden, shown.end());
    EXPECT_EQ(*hidden, "hidden.txt|txt|<root>Docs/|1|03/05/2009 14:07:09|99");
    shown.erase(hidden);

    for (const BitmapPlace place : {BitmapPlace::RecordZero, BitmapPlace::Extension}) {
        for (const bool resident : {true, false}) {
            for (const bool marksHidden : {false, true}) {
                TestVolume v = HiddenFileVolume();
                const std::uint32_t extension =
                    place == BitmapPlace::Extension ? kBitmapExtension : 0;
                const std::string bits =
                    marksHidden ? InUseBits(v, {12, extension}) : InUseBits(v, {extension});
                if (resident) {
                    PutMftBitmap(v, ResidentData(bits), place);
                } else {
                    v.PutCluster(3, bits);
                    PutMftBitmap(v, NonResidentData(RunEntry(1, 3), 4096, bits.size()), place);
                }
                const std::string image = v.Write("mft-bitmap-good");
                const ScanRun run(image);
                SCOPED_TRACE(testing::Message() << "extension " << extension << " resident "
                                                << resident << " hidden " << marksHidden);
                EXPECT_EQ(run.result, ScanResult::Completed);
                EXPECT_EQ(run.progress.ReadNote(), "");
                EXPECT_EQ(run.Rows(), marksHidden ? shown : everyRecord.Rows());
                EXPECT_EQ(run.progress.m_scannedCount.load(),
                          everyRecord.progress.m_scannedCount.load());
                ScanOptions deep;
                deep.deepScan = true;
                const ScanRun deepRun(image, deep);
                const std::vector<std::string> deepRows = deepRun.Rows();
                EXPECT_NE(std::find(deepRows.begin(), deepRows.end(), *hidden), deepRows.end());
            }
        }
    }
}

// A bitmap that cannot say which records are free makes the walk read every record, as it does
// without one, and the scan's note says why.
TEST(NtfsScanTest, WalkReadsEveryRecordWhereTheMftBitmapCannotBeTrusted) {
    TestVolume base = HiddenFileVolume();
    const ScanRun everyRecord(base.Write("mft-bitmap-base"));
    struct Case {
        const char* name;
        MftBitmapFault fault;
        void (*damage)(TestVolume&);
    };
    const Case cases[] = {
        {"none", MftBitmapFault::Missing, [](TestVolume&) {}},
        {"too short", MftBitmapFault::TooShort,
         [](TestVolume& v) { PutMftBitmap(v, ResidentData(InUseBits(v, {}).substr(0, 2))); }},
        {"run past the volume", MftBitmapFault::OutsideVolume,
         [](TestVolume& v) { PutMftBitmap(v, NonResidentData(RunEntry(1, 300), 4096, 4)); }},
        {"runs shorter than its size", MftBitmapFault::OutsideVolume,
         [](TestVolume& v) { PutMftBitmap(v, NonResidentData("", 4096, 4)); }},
        {"in an extension record of another file", MftBitmapFault::Missing,
         [](TestVolume& v) {
             PutMftBitmap(v, ResidentData(InUseBits(v, {kBitmapExtension})), BitmapPlace::Extension,
                          16);
         }},
        {"in an extension record, too short", MftBitmapFault::TooShort,
         [](TestVolume& v) {
             PutMftBitmap(v, ResidentData(InUseBits(v, {kBitmapExtension}).substr(0, 2)),
                          BitmapPlace::Extension);
         }},
        {"record 0 free", MftBitmapFault::Disagrees,
         [](TestVolume& v) {
             std::string bits = InUseBits(v, {});
             bits[0] = static_cast<char>(bits[0] & ~1);
             PutMftBitmap(v, ResidentData(bits));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestVolume v = HiddenFileVolume();
        c.damage(v);
        const std::string image = v.Write("mft-bitmap-damaged");
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(image));
        AppData data;
        const auto geometry = ReadNtfsGeometry(volume, data);
        ASSERT_TRUE(geometry);
        EXPECT_EQ(ReadMftBitmap(volume, *geometry).fault, c.fault);
        const ScanRun run(image);
        EXPECT_EQ(run.result, ScanResult::Completed);
        EXPECT_EQ(run.Rows(), everyRecord.Rows());
        EXPECT_EQ(run.progress.ReadNote(),
                  std::string("every MFT record read: ") + MftBitmapFaultText(c.fault));
    }
}

// Through the bitmap the walk ends as reading every record does: at the row limit, on a stop, and
// past the volume's end when the image ends inside the MFT.
TEST(NtfsScanTest, WalkThroughTheMftBitmapEndsAsReadingEveryRecordDoes) {
    struct Case {
        const char* what;
        std::uint64_t limit;
        bool stop;
        std::size_t cutAt;  // image size, 0: whole
        ScanResult result;
    };
    const Case cases[] = {
        {"limit", 3, false, 0, ScanResult::LimitReached},
        {"stop", 0, true, 0, ScanResult::Stopped},
        {"cut", 0, false, test::kTestMftLcn * test::kTestClusterSize + 29 * 1024 + 512,
         ScanResult::SeekFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::string>> rows;
        std::vector<std::uint64_t> scanned;
        for (const bool withBitmap : {false, true}) {
            TestVolume v = CatalogueVolume();
            if (withBitmap) {
                PutMftBitmap(v, ResidentData(InUseBits(v, {})));
            }
            if (c.cutAt != 0) {
                v.Bytes().resize(c.cutAt);
            }
            ScanOptions options;
            options.rowLimit = c.limit;
            const ScanRun run(v.Write("ends"), options, c.stop);
            EXPECT_EQ(run.result, c.result);
            EXPECT_EQ(run.progress.ReadNote().empty(), withBitmap);
            rows.push_back(run.Rows());
            scanned.push_back(run.progress.m_scannedCount.load());
        }
        EXPECT_EQ(rows[0], rows[1]);
        EXPECT_FALSE(rows[0].empty() && !c.stop);
    }
}

TEST(NtfsScanTest, FolderNameAcrossASectorEnd) {
    TestVolume v;
    // The folder's name runs over its record's first sector end: only the fixed-up record
    // gives the right name.
    const std::string pad = ResidentData(std::string(380, 'p'), u"", 7);
    v.PutRecord({20, 3, 0, {StandardInformation(0), pad, FileName(5, 1, u"FolderWithALongName")}});
    v.PutRecord({21, 0, 0, {FileName(20, 1, u"in.txt"), ResidentData("x")}});
    ScanRun run(v.Write("sector-end"));
    ASSERT_EQ(run.data.RowCount(), 1u);
    EXPECT_EQ(LocationText(run.data, 0), run.root + "FolderWithALongName/");
}

TEST(FileTimeTest, FormatsWithTheOffsetInForceNow) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    struct Case {
        const char* zone;
        std::uint64_t time;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"UTC", kMarch2009, "03/05/2009 14:07:09"},
        {"XYZ-2", kMarch2009, "03/05/2009 16:07:09"},
        {"UTC", 0, "01/01/1601 00:00:00"},
        {"UTC", kMarch2009 + 9999999, "03/05/2009 14:07:09"},  // tenths are cut, not rounded
        {"UTC", 0x8000000000000000ULL, ""},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(FormatFileTime(c.time), c.text) << c.zone << " " << c.time;
    }
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
}  // namespace vellora
