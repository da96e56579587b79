// The exFAT walker on copies of the fixture volume: a FAT chain written back is followed, a
// set whose length claims more than the heap gets the lowest chance, and a time with its offset
// from UTC is recovered as that instant.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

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

// A time zone with daylight saving, set for one test and put back after it.
class ZoneForTest {
  public:
    explicit ZoneForTest(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            m_old = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneForTest() {
        if (m_old) {
            ::setenv("TZ", m_old->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    std::optional<std::string> m_old;
};

// An entry's time with its offset from UTC is that instant: the recovered file gets it, whether
// or not daylight saving was in force on its date as it is today.
TEST_F(ExfatFixtureTest, ATimeWithItsUtcOffsetIsRecoveredAsThatInstant) {
    const ZoneForTest zone("EST5EDT,M3.2.0,M11.1.0");
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    ASSERT_NE(localtime_r(&now, &today), nullptr);
    // A date in the other half of the year from today's.
    const int month = today.tm_isdst > 0 ? 1 : 7;
    std::string bytes = ReadAll(image);
    const std::u16string name = u"deep.txt";
    const std::string utf16(reinterpret_cast<const char*>(name.data()), name.size() * 2);
    const std::size_t at = bytes.find(utf16);
    ASSERT_NE(at, std::string::npos);
    const std::size_t file = at - 2 - 64;  // file entry, stream entry, then the name entry
    ASSERT_EQ(static_cast<unsigned char>(bytes[file]), 0x05u) << "no deleted set";
    // 2020-MM-15 12:34:56 and 1.50 s, written at UTC+05:30 (22 steps of 15 minutes).
    const std::uint32_t stamp = (std::uint32_t{2020 - 1980} << 25) |
                                (static_cast<std::uint32_t>(month) << 21) | (15u << 16) |
                                (12u << 11) | (34u << 5) | (56u / 2);
    PutAt(bytes, file + 12, stamp, 4);
    PutAt(bytes, file + 21, 150, 1);
    PutAt(bytes, file + 23, 0x80 | 22, 1);
    std::vector<std::byte> set(96);
    for (std::size_t k = 0; k < set.size(); ++k) {
        set[k] = static_cast<std::byte>(bytes[file + k]);
        if (k % 32 == 0) {
            set[k] |= std::byte{0x80};
        }
    }
    PutAt(bytes, file + 2, EntrySetChecksum(set, 3), 2);
    const std::string dir = test::ScratchDir("exfat-offset");
    test::WriteFile(dir + "/offset.img", bytes);
    Scan s;
    RunScan(dir + "/offset.img", s);
    ASSERT_EQ(s.outcome, ScanOutcome::Completed);
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < s.data.RowCount(); ++i) {
        if (s.data.m_names[i] == "deep.txt") {
            rows.push_back(i);
        }
    }
    ASSERT_EQ(rows.size(), 1u);
    s.data.m_destinationFolder = dir + "/out/";
    fs::create_directories(s.data.m_destinationFolder);
    CEntriesThread recovery(s.data, s.host, SelectRows(s.data, rows, FolderLayout::Flat));
    recovery.InitInstance();
    ASSERT_EQ(recovery.Reports().size(), 1u);
    ASSERT_EQ(recovery.Reports()[0].outcome, FileOutcome::Recovered);
    std::tm written{};
    written.tm_year = 2020 - 1900;
    written.tm_mon = month - 1;
    written.tm_mday = 15;
    written.tm_hour = 12;
    written.tm_min = 34;
    written.tm_sec = 57;
    const std::time_t instant = timegm(&written) - (5 * 60 + 30) * 60;
    struct stat st {};
    ASSERT_EQ(::stat(recovery.Reports()[0].path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, instant);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500'000'000);
}

}  // namespace
}  // namespace vellora
