#include "core/scan/carving_run.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/fat/fat_scan.h"
#include "core/recovery/file_layout.h"
#include "core/scan/saved_scan_file.h"
#include "core/scan/scan_entries_thread.h"
#include "tests/core/fat/fat_image_builder.h"
#include "tests/support/carve_test_type.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

using test::CarveTestBytes;
using test::FatEntry;
using test::Name83;

constexpr std::uint8_t kFile = 0x20;

// The bytes a row's layout names, read from the volume.
std::string ReadRow(RawVolume& volume, const AppData& data, std::size_t row) {
    const FileLayout layout = LayoutOf(volume, data, row);
    EXPECT_TRUE(layout.error.empty()) << layout.error;
    std::string bytes;
    std::uint64_t left = data.m_sizes[row];
    for (const DataPiece& p : layout.pieces) {
        std::string piece(std::min(left, p.length), '\0');
        piece.resize(volume.ReadAt(p.offset, piece.data(), piece.size()).count);
        bytes += piece;
        left -= piece.size();
    }
    return bytes;
}

std::vector<std::size_t> CarvedRows(const AppData& data) {
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < data.RowCount(); ++i) {
        if (data.IsCarved(i)) {
            rows.push_back(i);
        }
    }
    return rows;
}

// A FAT16 card of 2 KiB clusters: a live photo, a deleted one whose entry survives, and in free
// space files whose entries are gone, at sectors inside clusters (an earlier format's).
class CarvingRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::FatImageBuilder image = test::FatImageBuilder::Fat16(4200, 4);
        live = CarveTestBytes(test::CarveFile(5000, 10));
        old = CarveTestBytes(test::CarveFile(3000, 20));
        test::CarveTestFile dated = test::CarveFile(6000, 30);
        dated.date = "2020:08:27 23:16:12";
        dated.camera = "Canon EOS 80D";
        photo = CarveTestBytes(dated);
        test::CarveTestFile doc = test::CarveFile(1536, 50);
        doc.extension = "pdf";
        document = CarveTestBytes(doc);
        image.WriteRoot({FatEntry({Name83("LIVE", "JPG"), kFile, 10, 5000}),
                         FatEntry({Name83("\xE5OLD", "JPG"), kFile, 20, 3000})});
        image.Chain({10, 11, 12});
        image.Put(image.ClusterOffset(10), live);
        image.Put(image.ClusterOffset(20), old);
        photoAt = image.ClusterOffset(40) + 512;
        image.Put(photoAt, photo);
        image.Put(image.ClusterOffset(60) + 1024, photo);  // a copy: one row
        image.Put(image.ClusterOffset(80), CarveTestBytes(test::CarveFile(512, 40)));
        documentAt = image.ClusterOffset(90) + 1536;
        image.Put(documentAt, document);
        path = test::ScratchDir("carving-run") + "/card.img";
        image.Save(path);
    }

    ScanResult Scan(AppData& data, ScanOptions options) {
        RawVolume volume;
        EXPECT_TRUE(volume.OpenName(path));
        data.m_diskRoot = path + "/";
        data.m_fileSystem = FileSystem::Fat16;
        options.deepScan = true;
        options.fatLimitTest = FatLimitTest::AtLimit;
        WorkerControl control;
        WorkerProgress progress;
        ScanContext context{volume, data, host, control, progress, options};
        CarvingRun carving(context, {test::CarveTestType()});
        return carving.Finish(ScanFat(context));
    }

    test::RecordingHost host;
    std::string path;
    std::string live, old, photo, document;
    std::uint64_t photoAt = 0, documentAt = 0;
};

TEST_F(CarvingRunTest, ListsFilesWhoseEntriesAreGoneByWhatTheyHold) {
    AppData data;
    ScanOptions options;
    options.minCarvedSize = 1000;
    ASSERT_EQ(Scan(data, options), ScanResult::Completed);
    // The deleted photo whose entry survives is listed once, under its own name; the live one
    // not at all.
    std::size_t named = 0;
    for (std::size_t i = 0; i < data.RowCount(); ++i) {
        named += !data.IsCarved(i) && data.m_sizes[i] == 3000;
    }
    EXPECT_EQ(named, 1u);
    const auto carved = CarvedRows(data);
    ASSERT_EQ(carved.size(), 2u);
    const std::size_t p = carved[0];
    const std::size_t d = carved[1];
    EXPECT_EQ(data.m_names[p], "2020-08-27 23.16.12 Canon EOS 80D.jpg");
    EXPECT_EQ(LocationText(data, p), path + "/Carved files/Pictures/2020-08-27");
    EXPECT_EQ(ModifiedTimeText(data.m_modified[p]), "08/27/2020 23:16:12");
    EXPECT_EQ(data.m_chances[p], 99);
    EXPECT_EQ(data.m_types[p], "jpg");
    EXPECT_EQ(data.m_carved[p].pieces[0].offset, photoAt);
    const std::string sector = std::to_string(documentAt / 512);
    EXPECT_EQ(data.m_names[d], "pdf " + std::string(7 - sector.size(), '0') + sector + ".pdf");
    EXPECT_EQ(LocationText(data, d), path + "/Carved files/Documents");
    EXPECT_EQ(data.m_foundCount, data.RowCount());

    // Recovered byte for byte, before and after the scan is kept and read back.
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(path));
    EXPECT_EQ(ReadRow(volume, data, p), photo);
    EXPECT_EQ(ReadRow(volume, data, d), document);
    const std::string saved = test::ScratchDir("carving-run-saved") + "/card.vscan";
    ASSERT_EQ(WriteSavedScanFile(saved, data, options, volume, path), std::nullopt);
    AppData loaded;
    SavedScan read;
    ASSERT_EQ(LoadSavedScanFile(saved, volume, FileSystem::Fat16, loaded, read), std::nullopt);
    EXPECT_EQ(CarvedRows(loaded), carved);
    EXPECT_EQ(loaded.m_names, data.m_names);
    EXPECT_EQ(ReadRow(volume, loaded, p), photo);
}

TEST_F(CarvingRunTest, LeavesOutSmallFilesAndOtherTypesAsAsked) {
    struct Case {
        const char* what;
        std::uint64_t minSize;
        std::string type;
        std::vector<std::uint64_t> sizes;  // of the carved rows
    };
    const std::vector<Case> cases = {
        {"everything", 0, "", {512, 1536, 6000}},
        {"at least the document's size", 1536, "", {1536, 6000}},
        {"photos only", 0, "jpg", {512, 6000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppData data;
        ScanOptions options;
        options.minCarvedSize = c.minSize;
        options.extensionFilter = c.type;
        ASSERT_EQ(Scan(data, options), ScanResult::Completed);
        std::vector<std::uint64_t> sizes;
        for (const std::size_t i : CarvedRows(data)) {
            sizes.push_back(data.m_sizes[i]);
        }
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST_F(CarvingRunTest, CarvesAVolumeOfNoKnownFileSystemWhole) {
    // The card's boot sector gone: no file system to read, so the whole of it is carved.
    std::string bytes(512, '\0');
    {
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(path));
        bytes.resize(volume.Size());
        volume.ReadAt(0, bytes.data(), bytes.size());
    }
    std::fill(bytes.begin(), bytes.begin() + 512, '\0');
    const std::string bare = test::ScratchDir("carving-run-bare") + "/card.img";
    test::WriteFile(bare, bytes);
    AppData data;
    data.m_diskRoot = bare + "/";
    data.m_fileSystem = FileSystem::Unknown;
    ScanOptions options;
    options.deepScan = true;
    ScanEngines engines = ScanEngines::Default();
    engines.carveTypes = {test::CarveTestType()};
    test::RecordingHost driverHost;
    CScanEntriesThread worker(data, driverHost, options, engines);
    worker.InitInstance();
    EXPECT_EQ(worker.Outcome(), ScanOutcome::Completed);
    // Live, deleted with an entry, or without: each one once, the copy not again.
    std::vector<std::uint64_t> sizes;
    for (const std::size_t i : CarvedRows(data)) {
        sizes.push_back(data.m_sizes[i]);
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{512, 1536, 3000, 5000, 6000}));
    EXPECT_EQ(data.RowCount(), sizes.size());
    // The progress counted them as they were found.
    EXPECT_EQ(worker.Progress().m_filesFound.load(), sizes.size());
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(bare));
    // Kept and read back for the same volume, which has no file system either.
    const std::string saved = test::ScratchDir("carving-run-bare-saved") + "/card.vscan";
    ASSERT_EQ(WriteSavedScanFile(saved, data, options, volume, bare), std::nullopt);
    AppData loaded;
    SavedScan read;
    ASSERT_EQ(LoadSavedScanFile(saved, volume, FileSystem::Unknown, loaded, read), std::nullopt);
    EXPECT_EQ(loaded.m_carved, data.m_carved);
    for (const AppData* d : {&data, &loaded}) {
        for (const std::size_t i : CarvedRows(*d)) {
            if (d->m_sizes[i] == 6000) {
                EXPECT_EQ(ReadRow(volume, *d, i), photo);
            }
        }
    }
}

// Every engine's deep pass shows the carving what it reads: a file written into free space near
// the end of each fixture, off its clusters' boundaries, is found whole.
TEST(CarvingRunEnginesTest, EachEngineCarvesItsFreeSpace) {
    struct Case {
        const char* image;
        FileSystem fileSystem;
    };
    const std::vector<Case> cases = {{"fat16.img", FileSystem::Fat16},
                                     {"fat32.img", FileSystem::Fat32},
                                     {"exfat.img", FileSystem::Exfat},
                                     {"ntfs.img", FileSystem::Ntfs}};
    test::CarveTestFile dated = test::CarveFile(7000, 77);
    dated.date = "2019:12:31 08:09:10";
    const std::string photo = CarveTestBytes(dated);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::string bytes;
        {
            RawVolume fixture;
            ASSERT_TRUE(fixture.OpenName(test::FixturePath(c.image)));
            bytes.resize(fixture.Size());
            fixture.ReadAt(0, bytes.data(), bytes.size());
        }
        const std::uint64_t at = bytes.size() - 256 * 1024 + 1536;
        bytes.replace(at, photo.size(), photo);
        const std::string path = test::ScratchDir("carving-engines") + "/" + c.image;
        test::WriteFile(path, bytes);
        AppData data;
        data.m_diskRoot = path + "/";
        data.m_fileSystem = c.fileSystem;
        ScanOptions options;
        options.deepScan = true;
        ScanEngines engines = ScanEngines::Default();
        engines.carveTypes = {test::CarveTestType()};
        test::RecordingHost host;
        CScanEntriesThread worker(data, host, options, engines);
        worker.InitInstance();
        EXPECT_EQ(worker.Outcome(), ScanOutcome::Completed);
        const auto carved = CarvedRows(data);
        ASSERT_EQ(carved.size(), 1u);
        EXPECT_EQ(data.m_carved[carved[0]].pieces[0].offset, at);
        EXPECT_EQ(data.m_names[carved[0]], "2019-12-31 08.09.10.jpg");
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(path));
        EXPECT_EQ(ReadRow(volume, data, carved[0]), photo);
    }
}

// A file an earlier format's entry still names (a deep scan's row read with that format's
// geometry) is that row when its carved bytes begin where the row begins and have its size: it
// keeps its old name and folder and is not listed twice; with another size it is another file.
TEST(CarvingRunEnginesTest, AFileOfAnEarlierFormatsEntryIsThatRow) {
    const std::string fixture = test::FixturePath("reformatted-fat16.img");
    std::string bytes;
    {
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(fixture));
        bytes.resize(volume.Size());
        volume.ReadAt(0, bytes.data(), bytes.size());
    }
    const auto scan = [](AppData& data, const std::string& path,
                         std::vector<carving::CarveType> types) {
        data.m_diskRoot = path + "/";
        data.m_fileSystem = FileSystem::Fat16;
        ScanOptions options;
        options.deepScan = true;
        ScanEngines engines = ScanEngines::Default();
        engines.carveTypes = std::move(types);
        test::RecordingHost host;
        CScanEntriesThread worker(data, host, options, engines);
        worker.InitInstance();
        EXPECT_EQ(worker.Outcome(), ScanOutcome::Completed);
    };
    const auto rowNamed = [](const AppData& data, const std::string& name) {
        std::vector<std::size_t> rows;
        for (std::size_t i = 0; i < data.RowCount(); ++i) {
            if (data.m_names[i] == name) {
                rows.push_back(i);
            }
        }
        return rows;
    };
    AppData before;
    scan(before, fixture, {});
    const auto old = rowNamed(before, "beach at sunset.jpg");
    ASSERT_EQ(old.size(), 1u);
    const std::uint64_t at = before.m_startOffsets[old[0]];
    const auto size = static_cast<std::uint32_t>(before.m_sizes[old[0]]);
    for (const std::uint32_t carvedSize : {size, size - 512}) {
        SCOPED_TRACE(carvedSize);
        std::string card = bytes;
        card.replace(at, carvedSize, CarveTestBytes(test::CarveFile(carvedSize, 5)));
        const std::string path = test::ScratchDir("carving-earlier") + "/card.img";
        test::WriteFile(path, card);
        AppData after;
        scan(after, path, {test::CarveTestType()});
        const auto named = rowNamed(after, "beach at sunset.jpg");
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(LocationText(after, named[0]), path + "/Lost folder 111/Holiday");
        EXPECT_EQ(CarvedRows(after).size(), carvedSize == size ? 0u : 1u);
    }
}

// The stretches of the volume that hold a row's bytes as they are (NTFS rows through their runs).
std::vector<DataPiece> StoredBytes(RawVolume& volume, const AppData& data, std::size_t row) {
    const FileLayout layout = LayoutOf(volume, data, row);
    std::vector<DataPiece> pieces;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    if (layout.source && layout.source->PlainExtents(0, data.m_sizes[row], extents)) {
        for (const auto& [offset, length] : extents) {
            pieces.push_back({offset, length});
        }
    } else if (!layout.source) {
        pieces = layout.pieces;
    }
    return pieces;
}

// The fixtures' JPEGs are a header and filler, which the JPEG walk keeps only as far as the
// header, at a low chance. A listed row's bytes, whether the normal scan found it (an NTFS row,
// read through its runs) or the deep pass in the same read as the carving (an old folder's
// file), are that row's: no carved row begins inside them. What is carved is the head of an
// old photo whose entry the format overwrote.
TEST(CarvingRunEnginesTest, NoCarvedRowBeginsInsideAListedRow) {
    struct Case {
        const char* image;
        FileSystem fileSystem;
        std::vector<std::uint64_t> carvedSectors;
    };
    const std::vector<Case> cases = {
        {"ntfs.img", FileSystem::Ntfs, {}},
        {"formatted-fat32.img", FileSystem::Fat32, {1429}},  // Lost folder 4/IMG_0004.JPG
        {"reformatted-exfat.img", FileSystem::Exfat, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        AppData data;
        data.m_diskRoot = test::FixturePath(c.image) + "/";
        data.m_fileSystem = c.fileSystem;
        ScanOptions options;
        options.deepScan = true;
        options.rowLimit = 0;
        test::RecordingHost host;
        CScanEntriesThread worker(data, host, options);
        worker.InitInstance();
        ASSERT_EQ(worker.Outcome(), ScanOutcome::Completed);
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(test::FixturePath(c.image)));
        std::vector<std::uint64_t> sectors;
        for (const std::size_t carved : CarvedRows(data)) {
            const std::uint64_t start = data.m_carved[carved].pieces[0].offset;
            sectors.push_back(start / 512);
            EXPECT_LE(data.m_chances[carved], 10) << data.m_names[carved];
            for (std::size_t row = 0; row < data.RowCount(); ++row) {
                if (data.IsCarved(row)) {
                    continue;
                }
                for (const DataPiece& piece : StoredBytes(volume, data, row)) {
                    EXPECT_FALSE(piece.offset <= start && start - piece.offset < piece.length)
                        << data.m_names[carved] << " begins inside " << data.m_names[row];
                }
            }
        }
        EXPECT_EQ(sectors, c.carvedSectors);
    }
}

std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// Cards a camera filled and that were formatted anew with another cluster size: every file
// PhotoRec recovers is recovered byte for byte, photos under the name their date and camera
// give, and no row that claims to be whole holds another file's bytes. The carving needs the
// real kinds of file: without any, there is nothing to check.
TEST(CarvingRunCardsTest, FindsWhatPhotoRecFindsOnReformattedCards) {
    if (carving::DefaultCarveTypes().empty()) {
        GTEST_SKIP() << "no kinds of file are carved yet";
    }
    struct Case {
        const char* image;
        FileSystem fileSystem;
    };
    for (const Case& c : {Case{"carving-fat.img", FileSystem::Fat16},
                          Case{"carving-exfat.img", FileSystem::Exfat}}) {
        SCOPED_TRACE(c.image);
        AppData data;
        data.m_diskRoot = test::FixturePath(c.image) + "/";
        data.m_fileSystem = c.fileSystem;
        ScanOptions options;
        options.deepScan = true;
        options.rowLimit = 0;
        test::RecordingHost host;
        CScanEntriesThread worker(data, host, options);
        worker.InitInstance();
        ASSERT_EQ(worker.Outcome(), ScanOutcome::Completed);
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(test::FixturePath(c.image)));
        std::map<std::string, std::vector<std::size_t>> rowsOf;  // digest -> rows
        std::map<std::uint64_t, std::size_t> wholeAt;            // first byte -> carved row
        for (std::size_t i = 0; i < data.RowCount(); ++i) {
            rowsOf[Sha256(ReadRow(volume, data, i))].push_back(i);
            if (data.IsCarved(i) && data.m_chances[i] == 99) {
                wholeAt[data.m_carved[i].pieces[0].offset] = i;
            }
        }
        std::ifstream expected(std::string(VELLORA_FIXTURE_SOURCE_DIR) + "/" +
                               std::string(c.image, std::string(c.image).size() - 4) + ".expected");
        ASSERT_TRUE(expected);
        std::string line;
        while (std::getline(expected, line)) {
            std::vector<std::string> f;
            std::stringstream fields(line);
            for (std::string part; std::getline(fields, part, '\t');) {
                f.push_back(part);
            }
            ASSERT_EQ(f.size(), 8u) << line;
            SCOPED_TRACE(f[0]);
            const bool photorec = f[7] == "photorec";
            if (photorec) {
                EXPECT_TRUE(rowsOf.contains(f[2]));
            }
            // A file an old entry still names keeps that name; one carved gets its date's.
            bool named = false;
            bool entry = false;
            for (const std::size_t i : rowsOf[f[2]]) {
                named = named || data.m_names[i] == f[6];
                entry = entry || !data.IsCarved(i);
            }
            if (photorec && !f[6].empty() && !entry) {
                EXPECT_TRUE(named) << "no row named " << f[6];
            }
            if (const auto at = wholeAt.find(std::stoull(f[3])); at != wholeAt.end()) {
                EXPECT_TRUE(f[5] != "data" || Sha256(ReadRow(volume, data, at->second)) == f[2])
                    << "the whole row at " << f[3] << " holds other bytes";
            }
        }
    }
}

}  // namespace
}  // namespace vellora
