#include "core/catalogue/saved_scan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/local_time.h"

namespace vellora {
namespace {

VolumeIdentity SomeIdentity() {
    return {"/dev/sdb1", 1 << 20, std::string(64, 'a'), std::string(64, 'b'),
            std::string(64, 'c'), std::string(64, 'd'), std::string(64, 'e')};
}

// Names are the volume's bytes: one that is no valid UTF-8 (a FAT name in a code page, a
// damaged NTFS name) must come back exactly, or the recovered file would get another name.
TEST(SavedScanCoreTest, EveryColumnAndTheGeometryComeBackExactly) {
    AppData data;
    data.m_fileSystem = FileSystem::Ntfs;
    data.m_clusterSize = 4096;
    data.m_recordSize = 1024;
    data.m_bitmapBits = 256;
    data.m_mftExtents = {{4, 16, 16, 64}, {100, 4, 400, 16}};
    data.m_foundCount = 9;
    // Folders with names no list would split back: a '/', a '\\', bytes that are no UTF-8, an
    // empty name; and a folder whose way up to the root was lost.
    FolderTree& tree = data.m_folderTree;
    tree.Child(kVolumeRoot, "unused");
    data.AppendNtfsRow({"caf\xe9\xff.txt", "txt", test::LocalTime("12/31/2020 23:59:59"),
                        tree.Path(kVolumeRoot, {"a/b", "\\c\xff", ""}), -3, 7, 0, 70, 56});
    data.AppendNtfsRow({"", "", {}, tree.Child(kDetachedTop, "lost"), 0, ~std::uint64_t{0}, 0, 0,
                        1023});
    // A deep scan's row: its record lies outside the MFT, and its number beyond it.
    data.AppendNtfsRow({"old.jpg", "jpg", {}, kVolumeRoot, 5, 9, 0, 5000, 56, 0, 0, 1 << 20});
    // ... written by an earlier format with 8 KiB clusters.
    data.m_rowClusters[2] = {8192, 0};
    // Times of every kind but none: a FILETIME listed west of UTC, and exFAT fields with
    // hundredths and their own offset, listed east of it.
    data.m_modified[1].kind = TimeKind::FileTime;
    data.m_modified[1].fileTime = ~std::uint64_t{0};
    data.m_modified[1].listOffsetSeconds = -(9 * 60 + 30) * 60;
    data.m_modified[2].kind = TimeKind::WithOffset;
    data.m_modified[2].fields = {2107, 12, 31, 23, 59, 59, 99};
    data.m_modified[2].offsetMinutes = -64 * 15;
    data.m_modified[2].listOffsetSeconds = 14 * 60 * 60;
    // One row with resident bytes (any bytes, a NUL among them), one with stored, sparse and
    // compressed runs as far out as a volume can reach, and the deep row's, empty.
    // clang-format off
    data.m_ntfsData = {
        {"", "secret", 132514848000000000, true, {std::byte{0}, std::byte{0xff}}, {}, 0, 0},
        {"", "", 0, false, {},
         {{0, 100, 3, false}, {3, 0, 13, true}, {16, (std::uint64_t{1} << 50) - 8, 8, false}},
         12345, 16},
        {},
    };
    // clang-format on
    ScanOptions options{"doc", true, 0};
    options.codePage = OemCodePage::Cp850;
    const std::string bytes = SavedScanBytes(data, options, SomeIdentity());

    AppData back;
    SavedScan saved;
    ASSERT_EQ(ParseSavedScan(bytes, back, saved), std::nullopt);
    EXPECT_EQ(back.m_names, data.m_names);
    EXPECT_EQ(back.m_types, data.m_types);
    EXPECT_EQ(back.m_modified, data.m_modified);
    // The folders come back as names, the unused one left out.
    ASSERT_EQ(back.m_folders.size(), 3u);
    EXPECT_EQ(back.m_folderTree.NamesOf(back.m_folders[0]),
              (std::vector<std::string_view>{"a/b", "\\c\xff", ""}));
    EXPECT_EQ(back.m_folderTree.TopOf(back.m_folders[0]), kVolumeRoot);
    EXPECT_EQ(back.m_folderTree.NamesOf(back.m_folders[1]), std::vector<std::string_view>{"lost"});
    EXPECT_EQ(back.m_folderTree.TopOf(back.m_folders[1]), kDetachedTop);
    EXPECT_EQ(back.m_folders[2], kVolumeRoot);
    EXPECT_EQ(back.m_folderTree.Count(), 6u);
    EXPECT_EQ(back.m_chances, data.m_chances);
    EXPECT_EQ(back.m_sizes, data.m_sizes);
    EXPECT_EQ(back.m_recordNumbers, data.m_recordNumbers);
    EXPECT_EQ(back.m_attributeOffsets, data.m_attributeOffsets);
    EXPECT_EQ(back.m_recordOffsets, data.m_recordOffsets);
    EXPECT_EQ(back.m_rowClusters, data.m_rowClusters);
    EXPECT_EQ(back.m_ntfsData, data.m_ntfsData);
    EXPECT_TRUE(back.m_startOffsets.empty());
    EXPECT_EQ(back.m_mftExtents, data.m_mftExtents);
    EXPECT_EQ(back.m_clusterSize, 4096u);
    EXPECT_EQ(back.m_recordSize, 1024u);
    EXPECT_EQ(back.m_bitmapBits, 256u);
    EXPECT_EQ(back.m_foundCount, 9u);
    EXPECT_EQ(saved.options.extensionFilter, "doc");
    EXPECT_TRUE(saved.options.scanZeroSizeFiles);
    EXPECT_EQ(saved.options.rowLimit, 0u);
    EXPECT_EQ(saved.options.codePage, OemCodePage::Cp850);
    EXPECT_EQ(saved.identity.size, 1u << 20);
    EXPECT_EQ(saved.identity.pathHint, "/dev/sdb1");
    EXPECT_EQ(IdentityDifference(saved.identity, SomeIdentity()), "");
}

// A FAT row's long and short names come back apart, an empty short name included.
TEST(SavedScanCoreTest, FatShortNamesComeBackBesideTheLongNames) {
    const std::string a = "\xC3\xA5";  // the 'å' a deleted entry's first byte reads as
    AppData data;
    data.m_fileSystem = FileSystem::Fat32;
    data.m_clusterSize = 4096;
    FoundRow row{"Dear John, hello.txt", "txt", {}, kVolumeRoot, 90, 5000, 81920};
    row.shortName = a + "EARJO~1.TXT";
    data.AppendFatRow(row);
    data.AppendFatRow({a + "B, CD.TXT", "txt", {}, kVolumeRoot, 90, 10, 90112});
    AppData back;
    SavedScan saved;
    ASSERT_EQ(ParseSavedScan(SavedScanBytes(data, {}, SomeIdentity()), back, saved), std::nullopt);
    EXPECT_EQ(back.m_names, data.m_names);
    EXPECT_EQ(back.m_shortNames, data.m_shortNames);
    EXPECT_EQ(ListedNameOf(back, 0), "Dear John, hello.txt, " + a + "EARJO~1.TXT");
    EXPECT_EQ(ListedNameOf(back, 1), a + "B, CD.TXT");
}

// The file system is stored by the text the volume list shows, and comes back as itself: FAT16
// and FAT32 rows are read alike, but a FAT16 scan must still be checked against a FAT16 volume.
TEST(SavedScanCoreTest, TheFileSystemComesBackByItsText) {
    struct Case {
        FileSystem system;
        const char* stored;
    };
    for (const Case c : {Case{FileSystem::Ntfs, "NTFS"}, Case{FileSystem::Fat32, "FAT32"},
                         Case{FileSystem::Fat16, "FAT"}, Case{FileSystem::Exfat, "exFAT"}}) {
        AppData data;
        data.m_fileSystem = c.system;
        data.m_clusterSize = 4096;
        if (c.system == FileSystem::Ntfs) {
            data.m_recordSize = 1024;
            data.m_bitmapBits = 256;
            data.m_mftExtents = {{4, 16, 16, 64}};
        }
        const std::string bytes = SavedScanBytes(data, {}, SomeIdentity());
        EXPECT_EQ(nlohmann::json::from_cbor(bytes)["geometry"]["fileSystem"], c.stored);
        AppData back;
        SavedScan saved;
        ASSERT_EQ(ParseSavedScan(bytes, back, saved), std::nullopt) << c.stored;
        EXPECT_EQ(back.m_fileSystem, c.system) << c.stored;
    }
}

// Each prefix of a file is either refused or, at its full length, read: never a crash, and a
// refused file leaves the catalogue as it was.
TEST(SavedScanCoreTest, EveryPrefixOfAFileIsRefused) {
    AppData data;
    data.m_fileSystem = FileSystem::Exfat;
    data.m_clusterSize = 32768;
    data.AppendExfatRow({"a", "jpg", {}, kVolumeRoot, 1, 100, 1 << 20, 0, 0, 50, 3});
    const std::string bytes = SavedScanBytes(data, {}, SomeIdentity());
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        AppData back;
        back.m_names = {"kept"};
        SavedScan saved;
        EXPECT_NE(ParseSavedScan(std::string_view(bytes).substr(0, n), back, saved), std::nullopt)
            << n;
        EXPECT_EQ(back.m_names, std::vector<std::string>{"kept"});
    }
}

// A byte changed anywhere, by a bad sector or a copy gone wrong, must not give another
// catalogue that reads as good: a changed size or start offset would recover the wrong bytes.
TEST(SavedScanCoreTest, EveryChangedByteIsRefused) {
    AppData data;
    data.m_fileSystem = FileSystem::Fat16;
    data.m_clusterSize = 2048;
    data.AppendFatRow(
        {"report.doc", "doc", test::LocalTime("01/02/2024 10:00:00"), kVolumeRoot, 90, 5000,
         81920});
    data.AppendFatRow(
        {"b.jpg", "jpg", {}, data.m_folderTree.Child(kVolumeRoot, "pics"), 40, 1000, 90112});
    const std::string bytes = SavedScanBytes(data, {}, SomeIdentity());
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (const unsigned char flip : {0x01, 0x80}) {
            std::string changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ flip);
            AppData back;
            SavedScan saved;
            EXPECT_NE(ParseSavedScan(changed, back, saved), std::nullopt) << at << " ^ " << +flip;
        }
    }
}

// Lists or maps nested far deeper than the format's own would run the reader out of stack: a
// few bytes each, so that a small file holds a great many.
TEST(SavedScanCoreTest, NestingDeeperThanTheFormatsIsRefused) {
    const std::string key = "\x60";  // an empty text
    const struct {
        std::string bytes;
        const char* what;
    } cases[] = {
        {[&] {
             std::string maps;
             for (int i = 0; i < 60000; ++i) {
                 maps += "\xA1" + key;
             }
             return maps + '\0';
         }(),
         "60000 maps"},
        {"\xA1" + key + std::string(200000, '\x81') + '\0', "200000 lists"},
    };
    for (const auto& c : cases) {
        AppData back;
        SavedScan saved;
        const auto refusal = ParseSavedScan(c.bytes, back, saved);
        ASSERT_NE(refusal, std::nullopt) << c.what;
        EXPECT_NE(refusal->find("nests lists or maps"), std::string::npos) << *refusal;
    }
}

// A file written before deep scans has no column of record places: its rows are read through
// $MFT, so their numbers must lie in it; a place must be one where a record can begin.
TEST(SavedScanCoreTest, RecordPlacesAreCheckedOrTakenAsNone) {
    AppData data;
    data.m_fileSystem = FileSystem::Ntfs;
    data.m_clusterSize = 4096;
    data.m_recordSize = 1024;
    data.m_mftExtents = {{4, 16, 16, 64}};
    data.AppendNtfsRow({"a", "", {}, kVolumeRoot, 1, 1, 0, 60, 56, 0, 0, 0});
    data.AppendNtfsRow({"b", "", {}, kVolumeRoot, 1, 1, 0, 9000, 56, 0, 0, 4096});
    data.m_ntfsData.resize(2);
    const auto parse = [](nlohmann::json doc) {
        doc.erase("sha256");
        const std::vector<std::uint8_t> cbor = nlohmann::json::to_cbor(doc);
        AppData back;
        SavedScan saved;
        const auto refusal =
            ParseSavedScan(SealSavedScan(std::string(cbor.begin(), cbor.end())), back, saved);
        return std::make_pair(refusal, back.m_recordOffsets);
    };
    const std::string bytes = SavedScanBytes(data, {}, SomeIdentity());
    nlohmann::json doc = nlohmann::json::from_cbor(bytes);
    EXPECT_EQ(parse(doc).first, std::nullopt);

    nlohmann::json odd = doc;
    odd["rows"]["recordOffsets"][1] = 4097;
    EXPECT_EQ(parse(odd).first, "row 2's 'recordOffsets' is out of range");

    nlohmann::json older = doc;
    older["rows"].erase("recordOffsets");
    EXPECT_EQ(parse(older).first, "row 2's 'recordNumbers' is out of range");
    older["rows"]["recordNumbers"][1] = 63;
    const auto [refusal, offsets] = parse(older);
    EXPECT_EQ(refusal, std::nullopt);
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 0}));
}

// The code page the short names were decoded in: absent from files of earlier versions, which
// decoded them in the default one.
TEST(SavedScanCoreTest, CodePageIsReadOrTakenAsTheDefault) {
    AppData data;
    data.m_fileSystem = FileSystem::Fat32;
    data.m_clusterSize = 4096;
    const auto parse = [](nlohmann::json doc, SavedScan& saved) {
        doc.erase("sha256");
        const std::vector<std::uint8_t> cbor = nlohmann::json::to_cbor(doc);
        AppData back;
        return ParseSavedScan(SealSavedScan(std::string(cbor.begin(), cbor.end())), back, saved);
    };
    nlohmann::json doc = nlohmann::json::from_cbor(SavedScanBytes(data, {}, SomeIdentity()));
    EXPECT_EQ(doc["options"]["codePage"], 437);
    doc["options"]["codePage"] = 866;
    SavedScan saved;
    EXPECT_EQ(parse(doc, saved), std::nullopt);
    EXPECT_EQ(saved.options.codePage, OemCodePage::Cp866);
    doc["options"].erase("codePage");
    saved = {};
    saved.options.codePage = OemCodePage::Cp852;
    EXPECT_EQ(parse(doc, saved), std::nullopt);
    EXPECT_EQ(saved.options.codePage, OemCodePage::Cp437);
    doc["options"]["codePage"] = 1252;
    EXPECT_EQ(parse(doc, saved), "its code page 1252 is not one this program knows");
}

TEST(SavedScanCoreTest, DifferencesAreNamed) {
    VolumeIdentity other = SomeIdentity();
    other.size = 512;
    other.mftRecordSha256 = "c";
    EXPECT_EQ(IdentityDifference(SomeIdentity(), other),
              "its size is 512 bytes, the scanned volume's was 1048576; its $MFT record differs "
              "(files were written or deleted since)");
    other = SomeIdentity();
    other.tableSha256 = "";
    other.rootSha256 = "f";
    EXPECT_EQ(IdentityDifference(SomeIdentity(), other),
              "its allocation table and root folder differ (files were written or deleted since)");
    other.bootSha256 = "";
    other.bitmapSha256 = "";
    EXPECT_EQ(IdentityDifference(SomeIdentity(), other),
              "its boot sector differs; its allocation table, cluster bitmap and root folder "
              "differ (files were written or deleted since)");
}

}  // namespace
}  // namespace vellora

namespace vellora {
namespace {

// Reads a document as a file holds it, sealed, into `back`; gives the refusal.
std::optional<std::string> ParseDocument(nlohmann::json doc, AppData& back) {
    doc.erase("sha256");
    const std::vector<std::uint8_t> cbor = nlohmann::json::to_cbor(doc);
    SavedScan saved;
    return ParseSavedScan(SealSavedScan(std::string(cbor.begin(), cbor.end())), back, saved);
}

std::optional<std::string> ParseDocument(const nlohmann::json& doc) {
    AppData back;
    return ParseDocument(doc, back);
}

// A file of version 4 kept each row's location as the list showed it, below the volume as it was
// named at the save (here "/dev/sdb1"): its rows come back in their folders, shown below the
// volume as it is named now.
TEST(SavedScanCoreTest, Version4LocationTextsComeBackAsFolders) {
    struct Case {
        FileSystem system;
        std::vector<std::string> saved;
        std::vector<std::string> shown;  // below "/mnt/card/"
    };
    const std::vector<Case> cases = {
        {FileSystem::Ntfs,
         {"/dev/sdb1/", "/dev/sdb1/Docs/Old/", "/dev/sdb1/$UNKNOWN/", "Below bad/", "",
          "/dev/sdb1/a\\b/Caf\xEF\xBF\xBD/"},
         {"/mnt/card/", "/mnt/card/Docs/Old/", "/mnt/card/$UNKNOWN/", "Below bad/", "",
          "/mnt/card/a\\b/Caf\xEF\xBF\xBD/"}},
        {FileSystem::Fat16,
         {"/dev/sdb1", "/dev/sdb1/DCIM/100CANON", "/dev/sdb1/Lost folder 100/B", "Lost folder 7"},
         {"/mnt/card", "/mnt/card/DCIM/100CANON", "/mnt/card/Lost folder 100/B",
          "Lost folder 7"}},
    };
    for (const Case& c : cases) {
        AppData data;
        data.m_fileSystem = c.system;
        data.m_clusterSize = 4096;
        if (c.system == FileSystem::Ntfs) {
            data.m_recordSize = 1024;
            data.m_mftExtents = {{4, 16, 16, 64}};
        }
        for (std::size_t i = 0; i < c.saved.size(); ++i) {
            FoundRow row{"f" + std::to_string(i), "", {}, kVolumeRoot, 1, 1, 0, 60, 56};
            c.system == FileSystem::Ntfs ? data.AppendNtfsRow(row) : data.AppendFatRow(row);
        }
        data.m_ntfsData.resize(c.system == FileSystem::Ntfs ? c.saved.size() : 0);
        nlohmann::json doc = nlohmann::json::from_cbor(SavedScanBytes(data, {}, SomeIdentity()));
        doc["version"] = 4;
        doc["rows"].erase("folderTree");
        doc["rows"].erase("folders");
        doc["rows"]["locations"] = c.saved;
        AppData back;
        ASSERT_EQ(ParseDocument(doc, back), std::nullopt) << FileSystemText(c.system);
        back.m_diskRoot = "/mnt/card/";
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(LocationText(back, i), c.shown[i]);
        }
        // A version 4 file without its texts is refused as any file missing a column.
        doc["rows"].erase("locations");
        EXPECT_EQ(ParseDocument(doc), "the rows has no 'locations'");
    }
}

// The folder tree is outside input: every folder's parent must come before it, no folder may be
// there twice, and no folder may be deeper than a location text may be long; each row's folder
// must be in the tree.
TEST(SavedScanCoreTest, AFolderTreeThatCannotBeIsRefused) {
    AppData data;
    data.m_fileSystem = FileSystem::Fat32;
    data.m_clusterSize = 4096;
    data.AppendFatRow({"a", "", {}, data.m_folderTree.Path(kVolumeRoot, {"x", "y"}), 1, 1, 8192});
    const nlohmann::json doc = nlohmann::json::from_cbor(SavedScanBytes(data, {}, SomeIdentity()));
    ASSERT_EQ(doc["rows"]["folderTree"], nlohmann::json::parse(R"([0, "x", 2, "y"])"));
    ASSERT_EQ(doc["rows"]["folders"], nlohmann::json::parse("[3]"));
    EXPECT_EQ(ParseDocument(doc), std::nullopt);
    const std::string deep(40000, 'n');
    struct Case {
        const char* column;
        nlohmann::json value;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"folderTree", nlohmann::json::parse(R"([0, "x", 2])"),
         "the rows' 'folderTree' does not hold pairs of a parent and a name"},
        {"folderTree", nlohmann::json::parse(R"([0, "x", 3, "y"])"),
         "the rows' 'folderTree' at folder 3 is out of range"},
        {"folderTree", nlohmann::json::parse(R"([0, "x", -1, "y"])"),
         "the rows' 'folderTree' at folder 3 is out of range"},
        {"folderTree", nlohmann::json::parse(R"([0, "x", 2, 7])"),
         "the rows' 'folderTree' at folder 3 is out of range"},
        {"folderTree", nlohmann::json::parse(R"([0, "x", 0, "x"])"),
         "the rows' 'folderTree' at folder 3 is there twice"},
        {"folderTree", nlohmann::json::array({0, deep, 2, deep}),
         "the rows' 'folderTree' at folder 3 is too deep"},
        {"folderTree", "x", "the rows's 'folderTree' is not a list"},
        {"folders", nlohmann::json::parse("[4]"), "row 1's 'folders' is out of range"},
        {"folders", nlohmann::json::parse("[]"), "the column 'folders' has 0 entries, not 1"},
    };
    for (const Case& c : cases) {
        nlohmann::json changed = doc;
        changed["rows"][c.column] = c.value;
        EXPECT_EQ(ParseDocument(changed), c.refusal) << c.refusal;
    }
}

}  // namespace
}  // namespace vellora
