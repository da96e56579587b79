#include "core/volume/partition_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/images.h"

namespace vellora {
namespace {

using test::PutLe;

SectorReader ReaderOf(const std::string& disk) {
    return [&disk](std::uint64_t offset, std::vector<std::byte>& out, std::size_t size) {
        if (offset > disk.size() || size > disk.size() - offset) {
            return false;
        }
        out.resize(size);
        std::memcpy(out.data(), disk.data() + offset, size);
        return true;
    };
}

std::span<const std::byte> Sector0(const std::string& disk) {
    return {reinterpret_cast<const std::byte*>(disk.data()), 512};
}

TEST(PartitionTableTest, LogicalPartitionsFollowTheChainAndStopAtALoop) {
    // Primary 1 (NTFS), then an extended partition at sector 100 holding two logical ones; the
    // second link points back to the first record.
    std::string disk = test::MakeMbrImage(400, {{0x07, 8, 80}, {0x05, 100, 300}});
    auto ebr = [&](std::uint32_t at, std::uint8_t type, std::uint32_t rel, std::uint32_t count,
                   std::uint32_t nextRel) {
        const std::size_t base = static_cast<std::size_t>(at) * 512;
        disk[base + 446 + 4] = static_cast<char>(type);
        PutLe(disk, base + 446 + 8, rel, 4);
        PutLe(disk, base + 446 + 12, count, 4);
        disk[base + 462 + 4] = 0x05;
        PutLe(disk, base + 462 + 8, nextRel, 4);
        PutLe(disk, base + 510, 0xAA55, 2);
    };
    ebr(100, 0x0B, 2, 50, 100);  // next record at extended start + 100 = sector 200
    ebr(200, 0x0E, 2, 60, 0);    // links back to the first record
    const auto parts = ReadPartitionTable(Sector0(disk), disk.size(), ReaderOf(disk));
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ((*parts)[0].number, 1u);
    EXPECT_EQ((*parts)[1].number, 5u);
    EXPECT_EQ((*parts)[1].startByte, 102u * 512);
    EXPECT_EQ((*parts)[1].mbrType, 0x0B);
    EXPECT_EQ((*parts)[2].number, 6u);
    EXPECT_EQ((*parts)[2].startByte, 202u * 512);
}

TEST(PartitionTableTest, GptEntriesKeepTheirIndex) {
    std::string disk = test::MakeMbrImage(200, {{0xEE, 1, 199}});
    std::fill(disk.begin() + 2 * 512, disk.begin() + 3 * 512, '\0');  // the entry array
    std::memcpy(disk.data() + 512, "EFI PART", 8);
    PutLe(disk, 512 + 72, 2, 8);    // entries at LBA 2
    PutLe(disk, 512 + 80, 4, 4);    // four entries
    PutLe(disk, 512 + 84, 128, 4);  // of 128 bytes
    const std::size_t third = 2 * 512 + 2 * 128;
    PutLe(disk, third, 0xEBD0A0A2, 4);  // any non-zero type
    PutLe(disk, third + 32, 40, 8);
    PutLe(disk, third + 40, 99, 8);
    const auto parts = ReadPartitionTable(Sector0(disk), disk.size(), ReaderOf(disk));
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].number, 3u);
    EXPECT_EQ((*parts)[0].startByte, 40u * 512);
    EXPECT_EQ((*parts)[0].sizeBytes, 60u * 512);
    EXPECT_EQ((*parts)[0].table, TableKind::Gpt);
}

TEST(PartitionTableTest, BootSectorOfABareVolumeIsNoTable) {
    std::string fat = test::MakeFatBootSector(5000);
    // A FAT boot sector ends in 55 AA like an MBR; its code bytes could look like entries.
    fat[446 + 4] = 0x0E;
    PutLe(fat, 446 + 12, 100, 4);
    fat.resize(4096, '\0');
    EXPECT_FALSE(ReadPartitionTable(Sector0(fat), fat.size(), ReaderOf(fat)));
    const std::string blank(4096, '\0');
    EXPECT_FALSE(ReadPartitionTable(Sector0(blank), blank.size(), ReaderOf(blank)));
}

}  // namespace
}  // namespace vellora
