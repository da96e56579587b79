// The exFAT walker on copies of the fixture volume: a FAT chain written back is followed, and a
// set whose length claims more than the heap gets the lowest chance.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/exfat/exfat_layout.h"
#include "core/recovery/entries_thread.h"
#include "tests/core/exfat/exfat_test_support.h"
#include "tests/support/fixtures.h"

namespace vellora {
namespace {

using namespace test;
namespace fs = std::filesystem;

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
    const std::uint64_t first = (pristine.data.m_startOffsets[row] - heap) / cluster + 2;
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

}  // namespace
}  // namespace vellora
