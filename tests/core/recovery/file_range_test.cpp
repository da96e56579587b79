// Reading any stretch of a found file must give exactly the bytes the recovery writes at that
// place: the mounted view and the recovery must never disagree.

#include "core/recovery/file_range.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/ntfs/ntfs_scan.h"
#include "core/recovery/file_layout.h"
#include "core/recovery/file_reader.h"
#include "core/recovery/found_tree.h"
#include "core/scan/scan_entries_thread.h"
#include "tests/core/ntfs/ntfs_test_image.h"
#include "tests/support/fixtures.h"
#include "tests/support/folder_text.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// The recovery's output file: every byte the reader gives, then cut or extended to the size.
std::optional<std::vector<std::byte>> RecoveredBytes(const RawVolume& volume,
                                                     const FileLayout& layout, std::uint64_t size,
                                                     std::uint32_t clusterSize) {
    std::vector<std::byte> bytes;
    // Four clusters a chunk; the max with 1 keeps the buffer from being empty when the cluster
    // size is 0.
    std::vector<std::byte> buffer(std::max<std::uint32_t>(clusterSize, 1) * 4);
    std::string reason;
    // A layout with an error is given up before any read. That case and a read that stops early
    // both give nullopt, which the callers take as a file the recovery cannot finish.
    if (!layout.error.empty() || ReadFileBytes(
                                     volume, layout, size, clusterSize, buffer,
                                     [&](ByteSpan chunk, std::uint64_t) {
                                         // The chunk's second argument is ignored: the bytes are
                                         // placed by the order of the calls alone.
                                         bytes.insert(bytes.end(), chunk.begin(), chunk.end());
                                         return ChunkAction::Continue;
                                     },
                                     reason) != ReadEnd::Done) {
        return std::nullopt;
    }
    // Bytes added here are zeros, so a file whose data ends early is compared as zero-filled up to
    // its size.
    bytes.resize(size);
    return bytes;
}

// A catalogue and an open volume of the same image, kept together because LayoutOf needs both to
// place a row.
struct Scanned {
    AppData data;
    RawVolume volume;
};

// Fills a catalogue from the image, then opens the volume through the same disk root for the
// test's own reads. InitInstance is called directly, and the rows are used as soon as it returns.
std::unique_ptr<Scanned> Scan(const std::string& image, FileSystem fileSystem) {
    auto s = std::make_unique<Scanned>();
    s->data.m_diskRoot = image + "/";
    s->data.m_fileSystem = fileSystem;
    test::RecordingHost host;
    ScanOptions options;
    // Empty files are wanted too: for a size of 0 each stretch must succeed and give no bytes.
    options.scanZeroSizeFiles = true;
    CScanEntriesThread scan(s->data, host, options);
    scan.InitInstance();
    EXPECT_TRUE(s->volume.Open(s->data.m_diskRoot));
    return s;
}

// The parameter pairs a fixture image's name with the file system to scan it as.
class FileRangeTest : public ::testing::TestWithParam<std::pair<const char*, FileSystem>> {};

// Stretches at and around every cluster boundary, the file's end and past it, some spanning
// several pieces.
TEST_P(FileRangeTest, EveryStretchMatchesTheRecoveredFile) {
    const auto [imageName, fileSystem] = GetParam();
    const std::string image = test::FixturePath(imageName);
    if (!fs::exists(image)) {
        GTEST_SKIP() << "fixtures not built";
    }
    const auto s = Scan(image, fileSystem);
    const std::uint32_t cs = s->data.m_clusterSize;
    // Without rows the loop below would compare nothing.
    ASSERT_GT(s->data.RowCount(), 0u);
    // Counts of the stretches read, and of those that StoredExtents could also place. Both are
    // checked at the end, so the test cannot pass by skipping its comparisons.
    std::size_t compared = 0, stored = 0;
    for (std::size_t row = 0; row < s->data.RowCount(); ++row) {
        const FileLayout layout = LayoutOf(s->volume, s->data, row);
        const std::uint64_t size = s->data.m_sizes[row];
        const auto whole = RecoveredBytes(s->volume, layout, size, cs);
        if (!whole) {
            // A file the recovery cannot finish cannot be read through to its end either.
            std::vector<std::byte> out(size + 1);
            std::string reason;
            // The buffer is one byte longer than the file and the read starts at 0, so it has to
            // cross whatever stopped the recovery. The extra byte also keeps the buffer from being
            // empty for a size of 0.
            EXPECT_FALSE(ReadFileRange(s->volume, layout, size, cs, 0, out, reason).ok)
                << s->data.m_names[row];
            EXPECT_FALSE(reason.empty());
            continue;
        }
        // A size of 1000 gives 0, 1, 500, 999, 1000 and 1005. For an empty file size - 1 would
        // wrap round to a huge offset, so 0 stands in for it.
        std::vector<std::uint64_t> offsets = {0,    1,       size / 2, size > 0 ? size - 1 : 0,
                                              size, size + 5};
        // With clusters of 512 and a size of 1200 this adds 511, 512, 513, 1023, 1024 and 1025.
        // Stopping below 64 clusters bounds the work on a large file.
        for (std::uint64_t b = cs; b < size && b < 64 * cs; b += cs) {
            offsets.insert(offsets.end(), {b - 1, b, b + 1});
        }
        for (const std::uint64_t offset : offsets) {
            // One byte stays within a cluster; a cluster and three bytes crosses a boundary from
            // any offset; three clusters touch a fourth unless they start on a boundary.
            for (const std::size_t length :
                 {std::size_t{1}, std::size_t{cs} + 3, std::size_t{3} * cs}) {
                // The filler is not zero, so a byte that is counted but never written does not
                // pass for a zero of the file.
                std::vector<std::byte> out(length, std::byte{0x5A});
                std::string reason;
                const RangeRead r = ReadFileRange(s->volume, layout, size, cs, offset, out, reason);
                ASSERT_TRUE(r.ok) << s->data.m_names[row] << " at " << offset << ": " << reason;
                // A read is cut at the file's end: size 1000, offset 999 and length 515 give 1.
                // From the end on the answer is a success with 0 bytes, and the test on offset
                // keeps size - offset from wrapping.
                const std::size_t expected = static_cast<std::size_t>(
                    offset >= size ? 0 : std::min<std::uint64_t>(length, size - offset));
                ASSERT_EQ(r.count, expected) << s->data.m_names[row] << " at " << offset;
                // At size + 5 the start is held to the end of whole, since an iterator past it is
                // not valid even when no bytes are compared.
                EXPECT_TRUE(std::equal(out.begin(), out.begin() + r.count,
                                       whole->begin() + static_cast<std::ptrdiff_t>(
                                                            std::min<std::uint64_t>(offset, size))))
                    << s->data.m_names[row] << " at " << offset << " length " << length;
                // Where the bytes stand as they are, the volume's extents give the same bytes.
                if (const auto extents = StoredExtents(s->volume, layout, size, offset, length)) {
                    std::vector<std::byte> direct;
                    for (const StoredExtent& e : *extents) {
                        std::vector<std::byte> piece(e.length);
                        // A kZeros extent has no place on the volume; its piece keeps the zeros it
                        // was created with.
                        if (e.volumeOffset != StoredExtent::kZeros) {
                            ASSERT_EQ(
                                s->volume.ReadAt(e.volumeOffset, piece.data(), piece.size()).count,
                                piece.size());
                        }
                        direct.insert(direct.end(), piece.begin(), piece.end());
                    }
                    // The extents must add up to the bytes really read, not to the length asked
                    // for, so they too stop at the file's end.
                    ASSERT_EQ(direct.size(), r.count) << s->data.m_names[row] << " at " << offset;
                    EXPECT_TRUE(std::equal(direct.begin(), direct.end(), out.begin()))
                        << s->data.m_names[row] << " at " << offset;
                    ++stored;
                }
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0u);
    EXPECT_GT(stored, 0u);
}

// Threads reading one file at once through one volume and one layout each get their own bytes.
TEST_P(FileRangeTest, ConcurrentReadsOfOneFileAgree) {
    const auto [imageName, fileSystem] = GetParam();
    const std::string image = test::FixturePath(imageName);
    if (!fs::exists(image)) {
        GTEST_SKIP() << "fixtures not built";
    }
    const auto s = Scan(image, fileSystem);
    const std::uint32_t cs = s->data.m_clusterSize;
    std::size_t largest = 0;
    // Row 0 is the starting choice, and a later row replaces it only if strictly larger. The
    // largest file gives the threads the most reads.
    for (std::size_t row = 1; row < s->data.RowCount(); ++row) {
        largest = s->data.m_sizes[row] > s->data.m_sizes[largest] ? row : largest;
    }
    const FileLayout layout = LayoutOf(s->volume, s->data, largest);
    const std::uint64_t size = s->data.m_sizes[largest];
    const auto whole = RecoveredBytes(s->volume, layout, size, cs);
    ASSERT_TRUE(whole.has_value());
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // The thread's number is copied because the loop changes it; the rest is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Buffers of 1000, 1077, 1154 and 1231 bytes and starts of 0, 13, 26 and 39 keep the
            // threads on different stretches of the file.
            std::vector<std::byte> out(1000 + 77 * t);
            for (std::uint64_t offset = t * 13; offset < size; offset += out.size()) {
                std::string reason;
                const RangeRead r = ReadFileRange(s->volume, layout, size, cs, offset, out, reason);
                if (!r.ok || !std::equal(out.begin(), out.begin() + r.count,
                                         whole->begin() + static_cast<std::ptrdiff_t>(offset))) {
                    // Threads only count their failures; the one check is made after they have all
                    // ended.
                    ++mismatches;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

// Layouts a damaged volume can give: bytes past the volume's end, runs that add up past any file
// size, a resident value shorter than the size. Each read ends cleanly, with an error or zeros.
TEST(FileRangeCraftedTest, DamagedLayoutsEndCleanly) {
    const std::string image = test::FixturePath("fat16.img");
    if (!fs::exists(image)) {
        GTEST_SKIP() << "fixtures not built";
    }
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(image));
    const std::uint64_t end = volume.Size();
    // Two runs of 2^63 bytes add up to 2^64, which is 0 in 64 bits. With the third run a plain sum
    // would come to only 4096.
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
    struct Case {
        const char* what;
        FileLayout layout;
        std::uint64_t size;
        std::uint64_t offset;
        bool ok;
    };
    FileLayout shortResident;
    shortResident.resident = true;
    shortResident.residentData = std::vector<std::byte>(10, std::byte{7});
    // The braces follow FileLayout's member order: first resident, third the pieces as offset and
    // length, fourth the error text. The run that crosses the end has 100 bytes on the volume, and
    // the read must fail instead of coming back short. The offset in the 2^64 case lies 2^62 bytes
    // into the second run.
    const std::vector<Case> cases = {
        {"past the end", {false, {}, {{~0ULL, 4096}}, {}, {}, {}, {}, {}}, 4096, 0, false},
        {"across the end", {false, {}, {{end - 100, 4096}}, {}, {}, {}, {}, {}}, 4096, 0, false},
        {"runs past 2^64",
         {false, {}, {{0, kHalf}, {0, kHalf}, {0, 4096}}, {}, {}, {}, {}, {}},
         ~0ULL,
         kHalf + kHalf / 2,
         false},
        {"short resident value", shortResident, 100, 5, true},
        {"layout error", {false, {}, {}, "gone", {}, {}, {}, {}}, 100, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> out(8192);
        std::string reason;
        const RangeRead r = ReadFileRange(volume, c.layout, c.size, 512, c.offset, out, reason);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        // A reason is given exactly when the read fails.
        EXPECT_EQ(reason.empty(), c.ok) << c.what << ": " << reason;
        if (c.ok) {
            // Five bytes of the value, then zeros to the size.
            EXPECT_EQ(r.count, 95u);
            // The read starts at 5, so out[4] is byte 9, the last of the ten in the value, and the
            // count is 100 - 5.
            EXPECT_EQ(out[4], std::byte{7});
            EXPECT_EQ(out[5], std::byte{0});
        }
        // The extents must refuse the same layouts that the read refuses. The resident case is
        // left out of this check.
        if (!c.layout.resident) {
            EXPECT_FALSE(StoredExtents(volume, c.layout, c.size, c.offset, out.size())) << c.what;
        }
    }
}

// A record whose size claims 1 TiB over 8 clusters of runs: the mounted view gives the runs'
// bytes, and an error past them instead of a terabyte of zeros.
TEST(FileRangeCraftedTest, ASizeBeyondTheRunsReadsAsMissingNotAsZeros) {
    const std::uint64_t held = 8 * test::kTestClusterSize;
    test::TestVolume v;
    // The runs are filled with a letter, so their bytes cannot be mistaken for zeros made up past
    // them.
    v.PutCluster(100, std::string(held, 'h'));
    v.PutRecord({16,
                 0,
                 0,
                 {test::FileName(5, 1, u"huge.bin"),
                  test::NonResidentData(test::RunEntry(8, 100), held, 1ULL << 40)}});
    const std::string image = v.Write("range-huge");
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(image));
    AppData data;
    data.m_diskRoot = image + "/";
    data.m_fileSystem = FileSystem::Ntfs;
    test::RecordingHost host;
    WorkerControl control;
    WorkerProgress progress;
    // ScanNtfs is called directly with a context put together here, without the scan thread.
    ScanContext context{volume, data, host, control, progress, ScanOptions{}};
    ASSERT_EQ(ScanNtfs(context), ScanResult::Completed);
    ASSERT_EQ(data.RowCount(), 1u);
    const FileLayout layout = LayoutOf(volume, data, 0);
    // The claimed size has to reach the reader: were it cut to the runs, reads past them would
    // count as past the file's end and succeed with no bytes.
    const std::uint64_t size = data.m_sizes[0];
    struct Case {
        std::uint64_t offset;
        bool ok;
    };
    // The read at held - 4096 ends exactly with the last held byte. The one at held - 100 has 100
    // bytes to give and 3996 missing, and fails as a whole. 2^39 is halfway through the claimed
    // size.
    for (const Case& c : {Case{0, true}, Case{held - 4096, true}, Case{held - 100, false},
                          Case{held, false}, Case{1ULL << 39, false}}) {
        std::vector<std::byte> out(4096);
        std::string reason;
        const RangeRead r =
            ReadFileRange(volume, layout, size, data.m_clusterSize, c.offset, out, reason);
        EXPECT_EQ(r.ok, c.ok) << c.offset << ": " << reason;
        if (c.ok) {
            EXPECT_EQ(r.count, out.size());
            EXPECT_EQ(out.back(), std::byte{'h'});
        }
        // Extents are given exactly where the read succeeds, so the two ways to the bytes agree on
        // what is missing.
        EXPECT_EQ(StoredExtents(volume, layout, size, c.offset, out.size()).has_value(), c.ok)
            << c.offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FileRangeTest,
                         ::testing::Values(std::make_pair("ntfs.img", FileSystem::Ntfs),
                                           std::make_pair("fat16.img", FileSystem::Fat16),
                                           std::make_pair("fat32.img", FileSystem::Fat32),
                                           std::make_pair("exfat.img", FileSystem::Exfat)),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and wants each one unique, so the image name with its dot
                             // would not do.
                             std::string name = FileSystemText(info.param.second);
                             return name;
                         });

// Files of one name in one folder are numbered as the recovery numbers them; folders keep their
// names, and no path reaches outside the tree.
TEST(FoundTreeTest, NamesAreSafeAndUniqueInTheirFolders) {
    AppData data;
    data.m_diskRoot = "img/";
    data.m_fileSystem = FileSystem::Ntfs;
    // The folder ".." of the fifth row becomes "_", so the file ".." of the fourth, listed
    // earlier, has to be "_ (2)". The file "Docs" likewise gives way to the folder.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"a.txt", "img/Docs/"}, {"a.txt", "img/Docs/"}, {"a.txt", "img/Docs/"},   {"..", "img/"},
        {"x", "img/../etc/"},   {"Docs", "img/"},       {"ads.txt", "img/Docs/"},
    };
    // The columns are parallel, so each row adds one entry to all three.
    for (const auto& [name, location] : rows) {
        data.m_names.push_back(name);
        data.m_folders.push_back(test::FolderOfText(data, location));
        data.m_sizes.push_back(0);
    }
    // One stream name per row, in row order; the last puts ":secret" after ads.txt.
    const FoundTree tree = FoundTree::Build(data, {"", "", "", "", "", "", "secret"});
    EXPECT_EQ(tree.FileCount(), rows.size());
    for (const char* path : {"/Docs/a.txt", "/Docs/a (2).txt", "/Docs/a (3).txt", "/_ (2)",
                             "/_/etc/x", "/Docs (2)", "/Docs/ads.txt:secret"}) {
        const FoundTree::Node* node = tree.Find(path);
        ASSERT_NE(node, nullptr) << path;
        EXPECT_FALSE(node->IsFolder()) << path;
        // PathOf takes an index, found here by the node's distance from node 0, which relies on
        // the nodes lying in one array. Each path found must lead back to itself.
        EXPECT_EQ(tree.PathOf(node - &tree.At(0)), path);
    }
    EXPECT_TRUE(tree.Find("/Docs")->IsFolder());
    // Three files of one name take the numbers up to 3, no more.
    EXPECT_EQ(tree.Find("/Docs/a (4).txt"), nullptr);
    EXPECT_TRUE(tree.Find("/_")->IsFolder());
    // A file has no children, so a path that goes on through one finds nothing.
    EXPECT_EQ(tree.Find("/Docs/a.txt/x"), nullptr);
    EXPECT_EQ(tree.Find("/missing"), nullptr);
}

// A volume may list a name thousands of times in one folder: each gets its own number, at once.
TEST(FoundTreeTest, ManyFilesOfOneNameAreNumberedInTurn) {
    AppData data;
    data.m_diskRoot = "img/";
    data.m_fileSystem = FileSystem::Ntfs;
    constexpr std::size_t kCount = 50000;
    for (std::size_t i = 0; i < kCount; ++i) {
        data.m_names.push_back("same.txt");
        data.m_folders.push_back(kVolumeRoot);
        data.m_sizes.push_back(0);
    }
    const auto start = std::chrono::steady_clock::now();
    const FoundTree tree = FoundTree::Build(data, {});
    // Trying every number from 2 up for each file would take over a billion lookups for 50000
    // files; the limit is there to catch that kind of growth.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(tree.At(FoundTree::kRoot).children.size(), kCount);
    ASSERT_NE(tree.Find("/same (50000).txt"), nullptr);
    // The first file keeps the plain name and row 1 becomes "(2)", so row i carries the number i +
    // 1 and the last row, 49999, carries 50000.
    EXPECT_EQ(tree.Find("/same (50000).txt")->row, kCount - 1);
}

}  // namespace
}  // namespace vellora
