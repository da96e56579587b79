/*
 * Checks how RawVolume opens a disk image, a partition in it or a stretch of an open disk, and
 * what its reads report at the end of the volume and over failing sectors. The images carry each
 * sector's number in its first four bytes; SectorTag reads it back, so a test can tell which
 * sector of the file arrived. Read continues from the position that Seek set, while ReadAt takes
 * its own offset; both count from the start of the volume, not of the file. Read faults and the
 * failing-read budget are set outside the volume object, so tests that set them also reset them.
 */
#include "core/volume/raw_volume.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "core/volume/boot_sector.h"
#include "tests/support/fixtures.h"
#include "tests/support/images.h"

namespace vellora {
namespace {

using test::MakeMbrImage;

// Copied with memcpy because a byte buffer need not be aligned for a 32-bit value.
std::uint32_t SectorTag(const unsigned char* bytes) {
    std::uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

// Each test starts with a freshly written image of 64 sectors. Partition 1 covers sectors 8 to 23
// and partition 2 sectors 24 to 55; the last eight belong to neither.
class RawVolumeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = test::ScratchDir("raw-volume");
        disk = dir + "/disk.img";
        // Partition 1 is NTFS, partition 2 FAT16 with LBA behind it.
        test::WriteFile(disk, MakeMbrImage(64, {{0x07, 8, 16}, {0x0E, 24, 32}}));
    }
    std::string dir;
    std::string disk;
};

TEST_F(RawVolumeTest, ReadsFromStartThenContinuesAfterSeek) {
    RawVolume v;
    ASSERT_TRUE(v.OpenName(disk));
    EXPECT_EQ(v.Size(), 64u * 512);
    unsigned char buf[512];
    ReadResult r = v.Read(buf, 512);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 512u);
    EXPECT_EQ(SectorTag(buf), 0u);
    ASSERT_TRUE(v.Seek(5 * 512));
    // This takes sector 5 and leaves the position at sector 6, which the next Read must deliver
    // without another Seek.
    v.Read(buf, 512);
    EXPECT_EQ(v.Position(), 6u * 512);
    v.Read(buf, 512);
    EXPECT_EQ(SectorTag(buf), 6u);
}

TEST_F(RawVolumeTest, ShortReadAtEndReportsCountAndFailedSeekKeepsBuffer) {
    RawVolume v;
    ASSERT_TRUE(v.OpenName(disk + "@1"));
    unsigned char buf[1024];
    std::memset(buf, 0xAB, sizeof buf);
    // Sector 15 is the last of partition 1, at sector 23 of the file. The file goes on after it,
    // so the short count below comes from the partition's bound and not from the end of the file.
    ASSERT_TRUE(v.Seek(15 * 512));
    const ReadResult r = v.Read(buf, 1024);
    EXPECT_EQ(r.count, 512u);  // the partition ends after its 16th sector
    EXPECT_EQ(SectorTag(buf), 8u + 15);
    EXPECT_EQ(buf[600], 0xAB);  // bytes not read keep what the buffer held

    std::memset(buf, 0xCD, sizeof buf);
    // The volume has 16 sectors, so this lies past its end. The read above stopped at the end, and
    // the refused Seek must not make anything readable.
    EXPECT_FALSE(v.Seek(17 * 512));
    const ReadResult none = v.Read(buf, 512);
    EXPECT_EQ(none.count, 0u);
    for (unsigned char b : buf) {
        ASSERT_EQ(b, 0xCD);
    }
}

TEST_F(RawVolumeTest, PartitionOfImageIsOffsetAndBounded) {
    RawVolume v;
    // Open is given the root form with a trailing slash, which OpenName is not given here; the
    // slash must not spoil the partition suffix.
    ASSERT_TRUE(v.Open(disk + "@2/"));
    EXPECT_EQ(v.Size(), 32u * 512);
    unsigned char buf[512];
    v.Read(buf, 512);
    EXPECT_EQ(SectorTag(buf), 24u);
    EXPECT_EQ(v.FirstPartitionType(), 0x0E);  // the entry that holds this volume, not the first
    RawVolume first;
    ASSERT_TRUE(first.OpenName(disk + "@1"));
    EXPECT_EQ(first.FirstPartitionType(), 0x07);
}

TEST_F(RawVolumeTest, OpenFailuresSayWhy) {
    struct Case {
        std::string name;
        std::string reason;
    };
    // The table has two partitions, so 3 is the first number missing. With a missing file, the
    // file's error is reported even when a partition was asked for.
    const std::vector<Case> cases = {
        {dir + "/missing.img", "No such file or directory"},
        {dir, "it is a folder, not a device or disk image"},
        {disk + "@3", "it has no partition 3"},
        {disk + "@0", "it has no partition 0 (partitions are numbered from 1)"},
        {dir + "/missing.img@1", "No such file or directory"},
    };
    for (const Case& c : cases) {
        RawVolume v;
        EXPECT_FALSE(v.OpenName(c.name)) << c.name;
        EXPECT_FALSE(v.IsOpen());
        EXPECT_EQ(v.LastError(), c.reason) << c.name;
    }
    // All zero bytes, so the 55 AA signature of a partition table is absent; that gives a
    // different reason from a table without the wanted entry.
    test::WriteFile(dir + "/bare.img", std::string(4096, '\0'));
    RawVolume bare;
    EXPECT_FALSE(bare.OpenName(dir + "/bare.img@1"));
    EXPECT_EQ(bare.LastError(), "it holds no partition table");
}

TEST_F(RawVolumeTest, BareVolumeTypeComesFromItsBootSector) {
    struct Case {
        std::uint32_t clusters;
        std::uint8_t type;
    };
    // The cluster count alone decides the FAT kind: below 4085 is FAT12 (0x01), from 4085 to 65524
    // FAT16 (0x0E), from 65525 FAT32 (0x0C). The cases sit on either side of both bounds.
    for (const Case c :
         {Case{4084, 0x01}, Case{4085, 0x0E}, Case{65524, 0x0E}, Case{65525, 0x0C}}) {
        std::string image = test::MakeFatBootSector(c.clusters);
        // The file is far shorter than the volume its boot sector describes; the type must still
        // come out.
        image.resize(4096, '\0');
        test::WriteFile(dir + "/fat.img", image);
        RawVolume v;
        ASSERT_TRUE(v.OpenName(dir + "/fat.img"));
        EXPECT_EQ(v.FirstPartitionType(), c.type) << c.clusters << " clusters";
    }
}

// A read that touches failing sectors: every other byte of it comes, the failed blocks are
// remembered and not asked again, and past the budget for failing reads the rest of a failing
// area is skipped.
TEST_F(RawVolumeTest, AFailedReadKeepsEveryReadableBlockAndRemembersTheRest) {
    const std::string big = dir + "/big.img";
    test::WriteFile(big, MakeMbrImage(512, {{0x07, 8, 504}}));
    struct Case {
        const char* what;
        std::string name;
        // Placed by offset in the file, while offset and expectedBad count from the start of the
        // volume. In the partition case the volume begins at sector 8, so a fault at file sector
        // 18 is expected at volume sector 10.
        std::vector<ReadFault> faults;
        std::optional<std::chrono::milliseconds> budget;
        std::uint64_t offset;
        std::size_t count;
        // The bytes before the first unreadable one, not all that arrived: with faults at sectors
        // 3 and 20 it is 3 * 512, though the sectors between and after them are in the buffer too.
        std::size_t expectedCount;
        std::vector<ByteRange> expectedBad;  // of the volume, after the read
    };
    // With a budget of 0 ms, 64 KiB are given up in one step: sectors 0 to 127 stay unread, and
    // sectors 128 to 299 of the same request still arrive.
    const std::vector<Case> cases = {
        {"one bad sector", big, {{10 * 512, 512}}, {}, 0, 32 * 512, 10 * 512, {{10 * 512, 512}}},
        {"two apart",
         big,
         {{3 * 512, 512}, {20 * 512, 1024}},
         {},
         0,
         64 * 512,
         3 * 512,
         {{3 * 512, 512}, {20 * 512, 1024}}},
        {"a partition meets the file's ranges",
         big + "@1",
         {{18 * 512, 512}},
         {},
         0,
         32 * 512,
         10 * 512,
         {{10 * 512, 512}}},
        {"not yet failing", big, {{10 * 512, 512, 5}}, {}, 0, 32 * 512, 32 * 512, {}},
        // The whole request failed, so the skip starts where it began.
        {"no budget left: skipped in one step",
         big,
         {{10 * 512, 512}},
         std::chrono::milliseconds(0),
         0,
         300 * 512,
         0,
         {{0, 64 * 1024}}},
        {"nothing readable", big, {{0, 4096}}, {}, 0, 4096, 0, {{0, 4096}}},
    };
    for (const Case& c : cases) {
        SetReadFaultsForTests(big, c.faults);
        SetFailingReadBudgetForTests(c.budget);
        // A new volume for each case, because the volume remembers the ranges that failed.
        RawVolume v;
        ASSERT_TRUE(v.OpenName(c.name)) << c.what;
        // The file sector where the volume begins, added below to turn a volume sector into the
        // number its tag holds.
        const std::uint32_t first = c.name == big ? 0 : 8;
        std::vector<unsigned char> buf(c.count, 0xEE);
        const ReadResult r = v.ReadAt(c.offset, buf.data(), c.count);
        EXPECT_EQ(r.count, c.expectedCount) << c.what;
        EXPECT_EQ(v.Unreadable().All(), c.expectedBad) << c.what;
        // Equal only because this is the volume's first read; Unreadable() gathers over all reads,
        // while the result speaks of one.
        EXPECT_EQ(r.unreadable, v.Unreadable().TotalBytes()) << c.what;
        // A read fails only if none of its bytes could be had. In the case without budget count is
        // 0 and ok is still true, since 65536 of 153600 bytes were lost.
        EXPECT_EQ(r.ok, r.unreadable < c.count) << c.what;
        for (std::size_t s = 0; s < c.count / 512; ++s) {
            const std::uint64_t at = c.offset + s * 512;
            if (v.Unreadable().Touches(at, 512)) {
                EXPECT_EQ(buf[s * 512], 0xEE) << c.what << ": sector " << s;
            } else {
                EXPECT_EQ(SectorTag(&buf[s * 512]), first + at / 512) << c.what << ": sector " << s;
            }
        }
    }
    // Faults and budget outlive the volumes, so without this they would still hold for later tests
    // in the same process.
    SetReadFaultsForTests(big, {});
    SetFailingReadBudgetForTests(std::nullopt);
}

// A volume opened within an open disk (a lost volume the search found) reads the disk's blocks
// as the disk does: a failing first sector loses that sector, not the backup boot sector after it.
TEST_F(RawVolumeTest, AVolumeWithinADiskLosesOnlyTheBlocksThatFail) {
    const std::string big = dir + "/within.img";
    test::WriteFile(big, MakeMbrImage(512, {{0x07, 8, 504}}));
    SetReadFaultsForTests(big, {{8 * 512, 512}});
    RawVolume whole;
    ASSERT_TRUE(whole.OpenName(big));
    RawVolume v;
    // Starts at file sector 8 and runs 504 sectors, to the very end of the disk. The fault set
    // above hits its first sector.
    ASSERT_TRUE(v.OpenWithin(whole, 8 * 512, 504 * 512, big + "@s8"));
    std::vector<unsigned char> buf(16 * 512, 0xEE);
    const ReadResult r = v.ReadAt(0, buf.data(), buf.size());
    SetReadFaultsForTests(big, {});
    // Nothing precedes the failed sector, so count is 0 although the other 15 sectors are in the
    // buffer, as the loop checks.
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(v.Unreadable().All(), (std::vector<ByteRange>{{0, 512}}));
    for (std::size_t s = 1; s < 16; ++s) {
        EXPECT_EQ(SectorTag(&buf[s * 512]), 8 + s) << "sector " << s;
    }
}

TEST_F(RawVolumeTest, RangesMarkedUnreadableAreNotAskedAndAnswerAsFailedReads) {
    RawVolume v;
    ASSERT_TRUE(v.OpenName(disk));
    v.MarkUnreadable(4 * 512, 1024);
    unsigned char buf[8 * 512];
    std::memset(buf, 0xEE, sizeof buf);
    // Asks for sectors 2 to 9, of which 4 and 5 are marked. Sector 6 therefore belongs at buffer
    // offset 4 * 512.
    const ReadResult r = v.ReadAt(2 * 512, buf, sizeof buf);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 2u * 512);
    EXPECT_EQ(r.unreadable, 1024u);
    EXPECT_EQ(SectorTag(buf), 2u);
    EXPECT_EQ(buf[2 * 512], 0xEE);  // the file holds sector 4 there; it was not asked
    EXPECT_EQ(SectorTag(buf + 4 * 512), 6u);
    // Lies wholly inside the marked range and off the sector grid. The loss reported is the 200
    // bytes asked for, not the 1024 marked.
    const ReadResult inside = v.ReadAt(4 * 512 + 100, buf, 200);
    EXPECT_FALSE(inside.ok);
    EXPECT_EQ(inside.unreadable, 200u);
    // Opening again starts a new run.
    ASSERT_TRUE(v.OpenName(disk));
    EXPECT_TRUE(v.Unreadable().Empty());
}

// The paths must not exist, since an existing file with such a name is taken as it stands. A
// suffix that is not a number is no partition, and 0 means that none was named.
TEST(VolumeNameTest, SplitsPartitionSuffixOnlyWhenNoSuchFile) {
    EXPECT_EQ(ParseVolumeName("/no/such/disk.img@2").path, "/no/such/disk.img");
    EXPECT_EQ(ParseVolumeName("/no/such/disk.img@2").partition, 2u);
    EXPECT_EQ(ParseVolumeName("/no/such/disk@x").partition, 0u);
    EXPECT_EQ(VolumeNameOfRoot("/dev/sdb1/"), "/dev/sdb1");
}

}  // namespace
}  // namespace vellora
