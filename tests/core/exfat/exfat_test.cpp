// The exFAT engine: entry sets and timestamps from bytes, then the scan and recovery of a volume
// made with mkfs.exfat and exfat-fuse, against its manifest and The Sleuth Kit's fls, and of
// copies with a damaged boot region or a FAT chain written back.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "core/exfat/exfat_layout.h"
#include "core/recovery/entries_thread.h"
#include "core/scan/scan_entries_thread.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> Bytes(std::size_t n) {
    return std::vector<std::byte>(n, std::byte{0});
}

// Writes the low `width` bytes of `v` at `at`, lowest byte first, as exFAT stores its numbers:
// 5000 (0x1388) in 8 bytes becomes 88 13 and six zeros. `b` does not grow and nothing checks the
// range, so the caller must size it first.
void Put(std::vector<std::byte>& b, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
        b[at + i] = static_cast<std::byte>(v >> (8 * i));
    }
}

// A file's entry set as a volume holds it: file entry, stream, name entries, with its checksum;
// `deleted` clears every in-use bit afterwards, as deleting does.
std::vector<std::byte> EntrySet(const std::u16string& name, bool deleted, bool directory = false,
                                std::uint64_t size = 5000, std::uint32_t first = 9) {
    // Rounds up to whole name entries of 15 characters: 9 characters need 1 entry, 27 need (27 +
    // 14) / 15 = 2. With the file and stream entries, those sets take 96 and 128 bytes.
    const std::size_t nameEntries = (name.size() + 14) / 15;
    std::vector<std::byte> b = Bytes((2 + nameEntries) * 32);
    Put(b, 0, 0x85, 1);
    // The count covers the entries after the file entry, that is the stream and the names, so it
    // is one less than the set's total: 3 for a 27-character name.
    Put(b, 1, 1 + nameEntries, 1);
    Put(b, 4, directory ? 0x10 : 0x20, 2);
    Put(b, 12, 0x590E8417, 4);  // 2024-08-14 16:32:46
    Put(b, 23, 0x80, 1);        // UTC
    Put(b, 32, 0xC0, 1);
    // Bit 0x02 says the clusters are consecutive and the FAT holds no chain for them.
    Put(b, 33, 0x03, 1);
    Put(b, 35, name.size(), 1);
    // The same size is stored twice, here as the valid data length and at 56 as the data length,
    // so the file counts as written to its end.
    Put(b, 40, size, 8);
    Put(b, 52, first, 4);
    Put(b, 56, size, 8);
    for (std::size_t i = 0; i < nameEntries; ++i) {
        Put(b, 64 + 32 * i, 0xC1, 1);
        // The second bound stops inside the last entry when the name does not fill it; the
        // characters left over stay zero.
        for (std::size_t k = 0; k < 15 && 15 * i + k < name.size(); ++k) {
            Put(b, 64 + 32 * i + 2 + 2 * k, name[15 * i + k], 2);
        }
    }
    // The sum must come after every other field and before the in-use bits are cleared, because a
    // deleted set keeps the checksum of its live form. Bytes 2 and 3, where it is stored, are not
    // part of the sum.
    Put(b, 2, EntrySetChecksum(b, static_cast<std::uint32_t>(2 + nameEntries)), 2);
    if (deleted) {
        for (std::size_t at = 0; at < b.size(); at += 32) {
            // Drops bit 7 of each entry's type: 0x85 becomes 0x05, 0xC0 becomes 0x40 and 0xC1
            // becomes 0x41. Nothing else changes.
            b[at] &= std::byte{0x7F};
        }
    }
    return b;
}

TEST(ExfatEntrySetTest, DeletedSetsAreReadWithTheirInUseBitsRestored) {
    const std::u16string longName = u"Résumé – Überlänge 2012.txt";  // two name entries
    for (const bool deleted : {false, true}) {
        const auto b = EntrySet(longName, deleted);
        const auto set = ParseEntrySet(b);
        ASSERT_TRUE(set) << deleted;
        EXPECT_EQ(set->deleted, deleted);
        // For the deleted set this holds only if the sum is taken with bit 7 put back in every
        // entry type, since EntrySet computed it before clearing them.
        EXPECT_TRUE(set->checksumOk);
        EXPECT_EQ(set->name, "Résumé – Überlänge 2012.txt");
        EXPECT_EQ(set->entryCount, 4u);
        EXPECT_EQ(set->dataLength, 5000u);
        EXPECT_EQ(set->firstCluster, 9u);
        EXPECT_EQ(set->streamFlags, 0x03);
        EXPECT_FALSE(set->directory);
    }
    // A changed byte fails the checksum, but the set is still read.
    auto changed = EntrySet(u"photo.jpg", true);
    // Offset 66 is the first character of the first name entry: two entries of 32 bytes, then the
    // type and flag bytes.
    Put(changed, 66, 'P', 2);
    const auto set = ParseEntrySet(changed);
    ASSERT_TRUE(set);
    EXPECT_FALSE(set->checksumOk);
    EXPECT_EQ(set->name, "Photo.jpg");
    EXPECT_TRUE(ParseEntrySet(EntrySet(u"Folder", true, true))->directory);
}

TEST(ExfatEntrySetTest, MalformedSetsAreNotRead) {
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        int width;
    };
    // Each row overwrites one field of a deleted "photo.jpg" set, which is 96 bytes with types
    // 0x05, 0x40 and 0x41. The patches spoil the checksum too, but the test above shows that a bad
    // checksum alone does not reject a set, so the refusal has to come from the structure.
    const Case cases[] = {
        {"one secondary", 1, 1, 1},
        {"more secondaries than the folder holds", 1, 5, 1},
        {"no stream entry", 32, 0x41, 1},
        {"a live stream in a deleted set", 32, 0xC0, 1},
        {"a live name in a deleted set", 64, 0xC1, 1},
        {"a name longer than its entries", 35, 16, 1},
        {"a name of no characters", 35, 0, 1},
    };
    for (const Case& c : cases) {
        auto b = EntrySet(u"photo.jpg", true);
        Put(b, c.at, c.value, c.width);
        EXPECT_FALSE(ParseEntrySet(b)) << c.what;
    }
    const auto b = EntrySet(u"photo.jpg", true);
    // The file entry still announces two secondaries, which need 96 bytes, but only the file and
    // stream entries are passed.
    EXPECT_FALSE(ParseEntrySet(ByteSpan(b).first(64))) << "cut at the folder's end";
}

TEST(ExfatDateTextTest, TimesWithAndWithoutAnOffset) {
    // 2012-08-14 16:32:46: years from 1980 << 25 | month << 21 | day << 16 | hour << 11 |
    // minute << 5 | seconds / 2.
    const std::uint32_t t = 32u << 25 | 8u << 21 | 14u << 16 | 16u << 11 | 32u << 5 | 23u;
    // `tenMs` counts hundredths of a second added to the two-second steps of `ts`. `offset` is the
    // stored UTC offset byte, and `local` is the offset of the displayed time in seconds.
    struct Case {
        std::uint32_t ts;
        std::uint8_t tenMs, offset;
        std::int64_t local;
        const char* text;
    };
    // Bit 7 of the offset byte marks it valid and the low seven bits are signed quarter hours:
    // 0x88 is +8 quarters, so two hours come off to reach UTC, and 0x7C is -4, so one hour is
    // added. Without bit 7 neither the stored offset nor `local` is applied. Impossible dates give
    // an empty text.
    const Case cases[] = {
        {t, 0, 0x80, 0, "08/14/2012 16:32:46"},         // UTC
        {t, 150, 0x80, 0, "08/14/2012 16:32:47"},       // 1.5 s more
        {t, 0, 0x88, 0, "08/14/2012 14:32:46"},         // written at UTC+2
        {t, 0, 0x80 | 0x7C, 0, "08/14/2012 17:32:46"},  // UTC-1
        {t, 0, 0x88, 3600, "08/14/2012 15:32:46"},      // shown at UTC+1
        {t, 0, 0x08, 3600, "08/14/2012 16:32:46"},      // no valid offset: local as stored
        {t & ~(0xFu << 21), 0, 0x80, 0, ""},            // month 0
        {(t & ~(0x1Fu << 16 | 0xFu << 21)) | 2u << 21 | 31u << 16, 0, 0, 0, ""},  // 31 February
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExfatDateText(c.ts, c.tenMs, c.offset, c.local), c.text) << c.text;
    }
}

// ---------------------------------------------------------------- the fixture volume --

std::string ReadAll(const std::string& path) {
    // A file that cannot be opened gives an empty string; Get and PutAt then throw instead of
    // touching memory outside it.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::uint64_t Get(const std::string& b, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        // Goes from the highest byte down to undo the little-endian order. The cast keeps bytes
        // from 0x80 up from being sign-extended into the higher bits.
        v = v << 8 | static_cast<unsigned char>(b.at(at + i));
    }
    return v;
}

void PutAt(std::string& b, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
        b.at(at + i) = static_cast<char>(v >> (8 * i));
    }
}

struct Scan {
    AppData data;
    test::RecordingHost host;
    ScanOutcome outcome = ScanOutcome::Unsupported;
};

// Scans an image file as if it were a mounted exFAT volume and leaves rows, message boxes and
// outcome in `s`. InitInstance is called directly, so the outcome can be read as soon as it
// returns. Pass a fresh Scan for each run, since nothing here clears an old one.
void RunScan(const std::string& volume, Scan& s) {
    // The root ends in a slash, which PathOf takes off again before it compares locations.
    s.data.m_diskRoot = volume + "/";
    s.data.m_fileSystemName = "exFAT";
    ScanOptions options;
    // Without this the empty file of the fixture would get no row, and the comparison with the
    // manifest would fail.
    options.scanZeroSizeFiles = true;
    CScanEntriesThread scan(s.data, s.host, options);
    scan.InitInstance();
    s.outcome = scan.Outcome();
}

// Returns what the command prints on standard output. A command that cannot be started gives an
// empty string, and its exit status is dropped, so callers have to judge by the text.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 65536> buf;
        for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;) {
            out.append(buf.data(), n);
        }
        ::pclose(pipe);
    }
    return out;
}

class ExfatFixtureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        image = test::FixturePath("exfat.img");
        if (!fs::exists(image)) {
            // A skip in SetUp also keeps the test body from running, so the tests below can rely
            // on the image being there.
            GTEST_SKIP() << "fixture exfat.img not built";
        }
    }
    // The path of a row below the volume's root.
    std::string PathOf(const AppData& d, std::size_t i) const {
        // With root "/x/exfat.img/", location "/x/exfat.img/DCIM" and name "a.jpg", `below` is
        // "/DCIM" and the result "DCIM/a.jpg". For a file in the root folder `below` is empty and
        // the name stands alone.
        const std::string root = d.m_diskRoot.substr(0, d.m_diskRoot.size() - 1);
        const std::string below = d.m_locations[i].substr(root.size());
        return (below.empty() ? "" : below.substr(1) + "/") + d.m_names[i];
    }
    std::string image;
};

// "2012-08-14T16:32:46Z" -> "08/14/2012 16:32:46" (the tests run in UTC).
std::string DateText(const std::string& iso) {
    return iso.substr(5, 2) + "/" + iso.substr(8, 2) + "/" + iso.substr(0, 4) + " " +
           iso.substr(11, 8);
}

TEST_F(ExfatFixtureTest, ListsTheDeletedFilesOfTheManifestAndOfFls) {
    Scan s;
    RunScan(image, s);
    ASSERT_EQ(s.outcome, ScanOutcome::Completed);
    // The completion message must be the only box: a warning about the boot checksum would fail
    // here as well.
    EXPECT_EQ(s.host.boxes,
              (std::vector<std::string>{scan_text::CompletionMessage(image + "/", false)}));
    // Multisets, so that a file listed twice or missing once shows up even when another row has
    // the same text.
    std::multiset<std::string> expected;
    for (const auto& e : test::FixtureManifest("exfat.img")["entries"]) {
        if (e["kind"] == "file" && e["deleted"].get<bool>()) {
            const std::string path = e["path"];
            const std::string name = path.substr(path.rfind('/') + 1);
            const auto dot = name.rfind('.');
            std::string type = dot == std::string::npos ? "" : name.substr(dot + 1);
            for (char& ch : type) {
                // tolower is undefined for negative values, which a plain char can hold for the
                // bytes of a non-ASCII name.
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            expected.insert(path + "|" + type + "|" + std::to_string(e["size"].get<int>()) + "|" +
                            DateText(e["modified"]));
        }
    }
    std::multiset<std::string> rows;
    std::map<std::string, int> chances;
    const AppData& d = s.data;
    for (std::size_t i = 0; i < d.RowCount(); ++i) {
        rows.insert(PathOf(d, i) + "|" + d.m_types[i] + "|" + std::to_string(d.m_sizes[i]) + "|" +
                    d.m_modified[i]);
        // A path that is not in the map reads as 0 in the checks below, which matches none of the
        // expected chances.
        chances[PathOf(d, i)] = d.m_chances[i];
    }
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(d.m_foundCount, expected.size());
    // Intact files whose clusters are free: 99; the empty file has no cluster; the fragmented
    // one, read as consecutive clusters, runs into the live file it was interleaved with.
    EXPECT_EQ(chances["DCIM/100CANON/IMG_0004.JPG"], 99);
    EXPECT_EQ(chances["Temp/Inner/deep.txt"], 99);
    EXPECT_EQ(chances["empty.dat"], 1);
    EXPECT_EQ(chances["frag.bin"], 60);

    // Stands after the manifest checks, so those have run even where the tool is absent.
    if (std::system("command -v fls >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "The Sleuth Kit is not installed";
    }
    // Only the set of paths is compared with fls; sizes, dates and repeated rows were settled
    // against the manifest above.
    std::set<std::string> fls;
    const std::string listing = Capture("fls -r -d -p '" + image + "'");
    for (std::size_t at = 0, end; at < listing.size(); at = end + 1) {
        end = listing.find('\n', at);
        const std::string line = listing.substr(at, end - at);
        // "r/r" is a regular file and "*" marks it deleted; the path follows the tab.
        if (line.rfind("r/r * ", 0) == 0) {
            fls.insert(line.substr(line.find('\t') + 1));
        }
    }
    std::set<std::string> paths;
    for (std::size_t i = 0; i < d.RowCount(); ++i) {
        paths.insert(PathOf(d, i));
    }
    EXPECT_EQ(paths, fls);
}

// With the chain of the fragmented file written back into the FAT, its clusters are followed
// and the copy is byte for byte the file written.
TEST_F(ExfatFixtureTest, AChainInTheFatIsFollowed) {
    std::string bytes = ReadAll(image);
    Scan pristine;
    RunScan(image, pristine);
    std::size_t row = pristine.data.RowCount();
    for (std::size_t i = 0; i < pristine.data.RowCount(); ++i) {
        if (pristine.data.m_names[i] == "frag.bin") {
            row = i;
        }
    }
    ASSERT_LT(row, pristine.data.RowCount());
    ASSERT_EQ(pristine.data.m_streamFlags[row] & 0x02, 0) << "frag.bin has no chain";
    const std::uint64_t sector = std::uint64_t{1} << Get(bytes, 108, 1);
    const std::uint64_t cluster = sector << Get(bytes, 109, 1);
    const std::uint64_t fat = Get(bytes, 80, 4) * sector;
    const std::uint64_t heap = Get(bytes, 88, 4) * sector;
    const std::uint64_t first = (pristine.data.m_fatStartOffsets[row] - heap) / cluster + 2;
    // frag.bin and filler.bin took one cluster each in turn: frag.bin has every other one.
    for (std::uint64_t k = 0; k < 5; ++k) {
        PutAt(bytes, fat + 4 * (first + 2 * k), k == 4 ? 0xFFFFFFFF : first + 2 * (k + 1), 4);
    }
    const std::string dir = test::ScratchDir("exfat-chain");
    const std::string copy = dir + "/chain.img";
    test::WriteFile(copy, bytes);
    Scan s;
    RunScan(copy, s);
    ASSERT_EQ(s.outcome, ScanOutcome::Completed);
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < s.data.RowCount(); ++i) {
        if (s.data.m_names[i] == "frag.bin") {
            rows.push_back(i);
            // The chain's clusters are free, as the deletion left them.
            EXPECT_EQ(s.data.m_chances[i], 99);
        }
    }
    ASSERT_EQ(rows.size(), 1u);
    s.data.m_destinationFolder = dir + "/out/";
    fs::create_directories(s.data.m_destinationFolder);
    CEntriesThread recovery(s.data, s.host, SelectRows(s.data, rows, FolderLayout::Flat));
    recovery.InitInstance();
    ASSERT_EQ(recovery.Reports().size(), 1u);
    EXPECT_EQ(recovery.Reports()[0].outcome, FileOutcome::Recovered);
    // The bytes the fixture script wrote: its "rand" stream for frag.bin.
    const std::string got = ReadAll(dir + "/out/frag.bin");
    ASSERT_EQ(got.size(), 20480u);
    std::string interleaved;  // what consecutive clusters hold: the file's and filler's in turn
    for (std::uint64_t k = 0; k < 5; ++k) {
        EXPECT_EQ(got.substr(k * cluster, cluster),
                  bytes.substr(heap + (first + 2 * k - 2) * cluster, cluster))
            << "cluster " << k;
    }
}

// Impossible geometry ends the scan as a damaged volume; a boot region whose checksum fails is
// reported, and the scan lists what it lists on the intact volume.
// The quick-formatted exFAT volume with folder clusters written where the heap is free: two
// folders that list each other, one that lists itself, or thousands of clusters of file sets.
TEST(ExfatDeepScanTest, CraftedFolderClustersEndCleanly) {
    const std::string source = test::FixturePath("formatted-exfat.img");
    std::ifstream in(source, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The reads from the boot sector below are not range-checked, so a missing or short image has
    // to stop the test here.
    ASSERT_GT(image.size(), 512u);
    const auto le32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) {
            v = v << 8 | static_cast<std::uint8_t>(image[at + i]);
        }
        return v;
    };
    const std::uint32_t sectorShift = static_cast<std::uint8_t>(image[108]);
    const std::uint64_t clusterSize = 1ull << (sectorShift + static_cast<std::uint8_t>(image[109]));
    const std::uint64_t heap = std::uint64_t{le32(88)} << sectorShift;
    const std::uint32_t count = le32(92);
    // Replaces one cluster with the given entry sets, packed from its start. The sets must fit in
    // the cluster, because nothing stops them running into the next one.
    const auto write = [&](std::vector<char>& to, std::uint32_t cluster,
                           std::initializer_list<std::vector<std::byte>> sets) {
        std::uint64_t at = heap + (cluster - 2) * clusterSize;
        // Clearing first leaves zero entries after the last set, and an entry of type 0 ends a
        // folder.
        std::fill(to.begin() + at, to.begin() + at + clusterSize, 0);
        for (const auto& set : sets) {
            std::copy(reinterpret_cast<const char*>(set.data()),
                      reinterpret_cast<const char*>(set.data()) + set.size(), to.begin() + at);
            at += set.size();
        }
    };
    // Three clusters near the end of the heap that are not neighbours, so each is found as a
    // folder of its own.
    const std::uint32_t a = count - 40, b = count - 36, self = count - 32;
    std::vector<char> loops = image;
    // The folder in cluster `a` lists "B" at `b`, and the one in `b` lists "A" at `a`. Each also
    // holds a file with a name of its own, which shows later where the scan placed that folder.
    write(loops, a, {EntrySet(u"B", false, true, 0, b), EntrySet(u"inA.txt", false, false, 10, 3)});
    write(loops, b, {EntrySet(u"A", false, true, 0, a), EntrySet(u"inB.txt", false, false, 10, 3)});
    write(loops, self,
          {EntrySet(u"S", false, true, 0, self), EntrySet(u"inS.txt", false, false, 10, 3)});
    std::vector<char> many = image;
    std::vector<std::byte> full;
    // A set with a short name takes three entries, 96 bytes. A cluster of 4096 bytes holds 42 of
    // them, and the 64 bytes left stay zero.
    while (full.size() + 96 <= clusterSize) {
        const auto set = EntrySet(u"f.txt", false, false, 10, 3);
        full.insert(full.end(), set.begin(), set.end());
    }
    // 350 clusters pass the limit of 1000 rows whatever the cluster size: even 512 bytes hold 5
    // sets, which makes 1750.
    for (std::uint32_t c = count - 400; c < count - 50; ++c) {
        write(many, c, {full});
    }

    const std::string dir = test::ScratchDir("exfat-deep");
    struct Case {
        const char* name;
        const std::vector<char>* bytes;
        std::uint64_t limit;
        ScanOutcome outcome;
    };
    // The loops run with the default limit and must end as Completed, so it is not the row limit
    // that breaks the cycle. The second image must stop at its limit.
    for (const Case& c : {Case{"loops.img", &loops, kDefaultRowLimit, ScanOutcome::Completed},
                          Case{"many.img", &many, 1000, ScanOutcome::LimitReached}}) {
        const std::string path = dir + "/" + c.name;
        // The temporary stream is closed at the end of this statement, so the whole image is on
        // disk before the scan opens it.
        std::ofstream(path, std::ios::binary).write(c.bytes->data(), c.bytes->size());
        AppData data;
        data.m_diskRoot = path + "/";
        data.m_fileSystemName = "exFAT";
        test::RecordingHost host;
        ScanOptions options;
        options.deepScan = true;
        options.rowLimit = c.limit;
        CScanEntriesThread scan(data, host, options);
        scan.InitInstance();
        EXPECT_EQ(scan.Outcome(), c.outcome) << c.name;
        EXPECT_LE(data.RowCount(), c.limit) << c.name;
        if (c.bytes != &loops) {
            continue;
        }
        // Keyed by name alone, which works because the files looked up have different names. A
        // name that was not listed reads as an empty location and fails the checks.
        std::map<std::string, std::string> where;  // name -> location below the volume
        for (std::size_t i = 0; i < data.RowCount(); ++i) {
            where[data.m_names[i]] = data.m_locations[i].substr(path.size());
        }
        const std::string lostA = "/Lost folder " + std::to_string(a);
        const std::string lostB = "/Lost folder " + std::to_string(b);
        // Either folder of the pair may be reached first. That one becomes the lost folder, named
        // by its cluster, and the other appears below it under the name in its entry: with `count`
        // 1000, "/Lost folder 960" and "/Lost folder 960/B", or "/Lost folder 964" and "/Lost
        // folder 964/A".
        EXPECT_TRUE((where["inA.txt"] == lostA && where["inB.txt"] == lostA + "/B") ||
                    (where["inB.txt"] == lostB && where["inA.txt"] == lostB + "/A"))
            << where["inA.txt"] << " " << where["inB.txt"];
        // The entry "S" points back to the folder's own cluster, so the file must stay directly in
        // the lost folder and not move to a level "/S" below it.
        EXPECT_EQ(where["inS.txt"], "/Lost folder " + std::to_string(self));
        // The old files the format left are listed as well.
        EXPECT_EQ(where["lyrics.txt"], "/Lost folder 91");
    }
}

// A deleted set whose length (with a checksum that holds) claims more than the whole cluster heap
// gets the lowest chance, and its recovery copies its valid data and reports the rest missing.
TEST_F(ExfatFixtureTest, ALengthBeyondTheHeapHasTheLowestChance) {
    std::string bytes = ReadAll(image);
    const std::u16string name = u"deep.txt";
    const std::string utf16(reinterpret_cast<const char*>(name.data()), name.size() * 2);
    const std::size_t at = bytes.find(utf16);
    ASSERT_NE(at, std::string::npos);
    const std::size_t file = at - 2 - 64;  // file entry, stream entry, then the name entry
    ASSERT_EQ(static_cast<unsigned char>(bytes[file]), 0x05u) << "no deleted set";
    // One byte more than the heap's clusters hold.
    const std::uint64_t sector = std::uint64_t{1} << Get(bytes, 108, 1);
    const std::uint64_t claimed = Get(bytes, 92, 4) * (sector << Get(bytes, 109, 1)) + 1;
    PutAt(bytes, file + 32 + 24, claimed, 8);  // the stream's data length
    // The checksum covers the set as it was in use.
    std::vector<std::byte> set(96);
    for (std::size_t k = 0; k < set.size(); ++k) {
        set[k] = static_cast<std::byte>(bytes[file + k]);
        if (k % 32 == 0) {
            set[k] |= std::byte{0x80};
        }
    }
    PutAt(bytes, file + 2, EntrySetChecksum(set, 3), 2);
    const std::string dir = test::ScratchDir("exfat-claimed");
    test::WriteFile(dir + "/claimed.img", bytes);
    Scan s;
    RunScan(dir + "/claimed.img", s);
    ASSERT_EQ(s.outcome, ScanOutcome::Completed);
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < s.data.RowCount(); ++i) {
        if (s.data.m_names[i] == "deep.txt") {
            rows.push_back(i);
            EXPECT_EQ(s.data.m_sizes[i], claimed);
            EXPECT_EQ(s.data.m_chances[i], 1);
        }
    }
    ASSERT_EQ(rows.size(), 1u);
    s.data.m_destinationFolder = dir + "/out/";
    fs::create_directories(s.data.m_destinationFolder);
    CEntriesThread recovery(s.data, s.host, SelectRows(s.data, rows, FolderLayout::Flat));
    recovery.InitInstance();
    ASSERT_EQ(recovery.Reports().size(), 1u);
    EXPECT_EQ(recovery.Reports()[0].outcome, FileOutcome::Incomplete);
    EXPECT_LT(fs::file_size(recovery.Reports()[0].path), bytes.size());
}

TEST(ExfatDeepScanTest, FoldersOfAnUnknownEarlierGeometryGiveChanceOne) {
    // The card formatted with 32 KiB clusters and then 64 KiB keeps three old folders: Pictures
    // (at 0x290000, at the start of today's cluster 11), whose one entry links Holiday (0x298000,
    // inside that cluster, three jpg files), and Music (at the start of today's cluster 14, two
    // text files). With either of the first two gone nothing fixes the old geometry, while sets
    // inside a cluster, or a folder entry that misses its folder, show there was one. Every old
    // file is then listed at chance 1, those whose folder begins inside one of today's clusters
    // without a place for their bytes.
    struct Case {
        const char* what;
        std::size_t at;
        std::size_t bytes;
        std::size_t rows;
    };
    for (const Case& c :
         {Case{"without the link", 0x290000, 96, 5}, Case{"without Holiday", 0x298000, 384, 2}}) {
        std::string image = ReadAll(test::FixturePath("reformatted-exfat.img"));
        ASSERT_GT(image.size(), c.at + c.bytes);
        ASSERT_EQ(static_cast<unsigned char>(image[c.at]), 0x85) << c.what;
        std::fill(image.begin() + c.at, image.begin() + c.at + c.bytes, '\0');
        const std::string path = test::ScratchDir("exfat-earlier") + "/unlinked.img";
        std::ofstream(path, std::ios::binary)
            .write(image.data(), static_cast<std::streamsize>(image.size()));
        AppData data;
        data.m_diskRoot = path + "/";
        data.m_fileSystemName = "exFAT";
        test::RecordingHost host;
        ScanOptions options;
        options.deepScan = true;
        CScanEntriesThread scan(data, host, options);
        scan.InitInstance();
        ASSERT_EQ(scan.Outcome(), ScanOutcome::Completed) << c.what;
        ASSERT_EQ(data.RowCount(), c.rows) << c.what << ::testing::PrintToString(data.m_names);
        for (std::size_t i = 0; i < data.RowCount(); ++i) {
            EXPECT_EQ(data.m_chances[i], 1) << c.what << " " << data.m_names[i];
            if (data.m_types[i] == "jpg") {
                EXPECT_EQ(data.m_fatStartOffsets[i], kNoFatStartOffset) << data.m_names[i];
            }
        }
    }
}

TEST_F(ExfatFixtureTest, BootRegionChecks) {
    const std::string pristineBytes = ReadAll(image);
    Scan pristine;
    RunScan(image, pristine);
    // One patch to the boot region. `fails` tells whether the scan must refuse the volume or only
    // warn and go on.
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        int width;
        bool fails;
    };
    // Sizes at 108 and 109 are exponents: 8 gives 2^8 = 256, and 13 with 512-byte sectors gives
    // 2^(9 + 13) = 4 MiB. A FAT of one 512-byte sector has room for just 128 entries. The last
    // patch hits sector 9, which the boot checksum covers but which holds no geometry.
    const Case cases[] = {
        {"not EXFAT", 3, 'F', 1, true},
        {"sectors of 256 bytes", 108, 8, 1, true},
        {"clusters of 4 MiB", 109, 13, 1, true},
        {"no clusters", 92, 0, 4, true},
        {"a FAT too short for its clusters", 84, 1, 4, true},
        {"the heap past the volume's end", 88, 0x7FFFFFFF, 4, true},
        {"the root folder past the heap", 96, 0x00FFFFFF, 4, true},
        {"the FAT inside the boot regions", 80, 1, 4, true},
        {"a changed OEM parameter byte", 9 * 512 + 7, 0x5A, 1, false},
    };
    const std::string dir = test::ScratchDir("exfat-boot");
    for (const Case& c : cases) {
        // Starts from the intact bytes each time, so that patches do not add up.
        std::string bytes = pristineBytes;
        PutAt(bytes, c.at, c.value, c.width);
        const std::string copy = dir + "/boot.img";
        test::WriteFile(copy, bytes);
        Scan s;
        RunScan(copy, s);
        if (c.fails) {
            EXPECT_EQ(s.outcome, ScanOutcome::ScanFailed) << c.what;
            // These patches lie in the checksummed sectors too, yet the geometry error must be the
            // single box, with no checksum warning beside it.
            EXPECT_EQ(s.host.boxes, (std::vector<std::string>{scan_text::kBadMft})) << c.what;
            EXPECT_EQ(s.data.RowCount(), 0u) << c.what;
            continue;
        }
        EXPECT_EQ(s.outcome, ScanOutcome::Completed) << c.what;
        // The order matters: the warning comes before the completion message.
        EXPECT_EQ(s.host.boxes,
                  (std::vector<std::string>{scan_text::kBadBootChecksum,
                                            scan_text::CompletionMessage(copy + "/", false)}))
            << c.what;
        // Whole columns are compared, so the row order must match too. Locations are left out
        // because they begin with the path of the scanned image, which differs for the copy.
        EXPECT_EQ(s.data.m_names, pristine.data.m_names) << c.what;
        EXPECT_EQ(s.data.m_chances, pristine.data.m_chances) << c.what;
    }
}

}  // namespace
}  // namespace vellora
