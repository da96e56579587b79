// The search for volumes no partition table names, over disks put together from the fixture
// volumes at the places old and new tools start partitions, and over crafted disks.

#include "core/volume/partition_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/scan/engine_check.h"
#include "core/volume/raw_volume.h"
#include "tests/support/fixtures.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMib = 1024 * 1024;

std::string Bytes(const std::string& path, std::uint64_t from = 0,
                  std::uint64_t count = ~std::uint64_t{0}) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::string bytes;
    char buffer[65536];
    while (count > 0 && in) {
        in.read(buffer,
                static_cast<std::streamsize>(std::min<std::uint64_t>(count, sizeof buffer)));
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        count -= static_cast<std::uint64_t>(in.gcount());
    }
    return bytes;
}

// A sparse disk of `size` bytes with each piece written at its byte offset.
std::string SparseDisk(const std::string& path, std::uint64_t size,
                       const std::vector<std::pair<std::uint64_t, std::string>>& pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const auto& [at, bytes] : pieces) {
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);
    return path;
}

void PutLe(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

bool HaveFixtures() {
    for (const char* image : {"fat16.img", "ntfs.img", "exfat.img", "lost-wiped.img"}) {
        if (!fs::exists(test::FixturePath(image))) {
            return false;
        }
    }
    return true;
}

PartitionSearch SearchFile(const std::string& disk) {
    RawVolume whole;
    EXPECT_TRUE(whole.OpenName(disk)) << whole.LastError();
    return SearchPartitions(whole, disk, EngineAccepts);
}

struct Expected {
    std::uint64_t firstSector;
    FileSystem fileSystem;
    std::uint64_t sizeBytes;
    FoundBy foundBy;
};

void ExpectFound(const PartitionSearch& found, const std::string& disk,
                 const std::vector<Expected>& wanted) {
    ASSERT_EQ(found.volumes.size(), wanted.size()) << disk;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const FoundVolume& v = found.volumes[i];
        EXPECT_EQ(v.firstSector, wanted[i].firstSector) << i;
        EXPECT_EQ(v.name, disk + "@s" + std::to_string(wanted[i].firstSector)) << i;
        EXPECT_EQ(v.fileSystem, wanted[i].fileSystem) << i;
        EXPECT_EQ(v.sizeBytes, wanted[i].sizeBytes) << i;
        EXPECT_EQ(v.foundBy, wanted[i].foundBy) << i;
        // The name opens the same stretch of the disk.
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(v.name)) << volume.LastError();
        EXPECT_EQ(volume.StartInFile(), v.firstSector * 512) << i;
        EXPECT_EQ(volume.Size(), v.sizeBytes) << i;
    }
}

// Windows XP and DOS tools started a partition one track in (sector 63) and logical ones on
// cylinders of 255 × 63 sectors and one track after them; a volume may also begin right where
// the one before it ends.
TEST(PartitionSearchTest, VolumesAtTracksCylindersAndRightAfterAnotherAreFound) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string fat16 = Bytes(test::FixturePath("fat16.img"));
    const std::string ntfs = Bytes(test::FixturePath("ntfs.img"));
    const std::string exfat = Bytes(test::FixturePath("exfat.img"));
    const std::uint64_t afterFat = 63 + fat16.size() / 512;
    const std::uint64_t cylinder = 16065 * 4 + 63;
    const std::string disk =
        SparseDisk(test::ScratchDir("search-old") + "/disk.img", 48 * kMib,
                   {{63 * 512, fat16}, {afterFat * 512, ntfs}, {cylinder * 512, exfat}});
    const PartitionSearch found = SearchFile(disk);
    ExpectFound(found, disk,
                {{63, FileSystem::Fat16, fat16.size(), FoundBy::BootSector},
                 {afterFat, FileSystem::Ntfs, ntfs.size(), FoundBy::BootSector},
                 {cylinder, FileSystem::Exfat, exfat.size(), FoundBy::BootSector}});
    EXPECT_FALSE(found.truncated);
    // The candidates' sectors only, never the volumes' contents.
    EXPECT_LT(found.bytesRead, 256u * 1024);
}

// A boot sector copied all over a disk: each copy that makes a volume is one, inside none
// already found, and the list stops at a bound whatever the disk holds.
TEST(PartitionSearchTest, ABootSectorCopiedEveryMibEndsWithABoundedList) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("search-copied");
    // The FAT16 volume's boot sector, tables and root folder, at every MiB of 64 MiB: the copy
    // at 1 MiB claims 16 MiB, so the next one the search takes is at 17 MiB.
    const std::string head = Bytes(test::FixturePath("fat16.img"), 0, 256 * 1024);
    std::vector<std::pair<std::uint64_t, std::string>> pieces;
    for (std::uint64_t at = kMib; at < 64 * kMib; at += kMib) {
        pieces.emplace_back(at, head);
    }
    const std::string fatDisk = SparseDisk(dir + "/fat.img", 64 * kMib, pieces);
    const std::uint64_t fat16Bytes = fs::file_size(test::FixturePath("fat16.img"));
    ExpectFound(SearchFile(fatDisk), fatDisk,
                {{2048, FileSystem::Fat16, fat16Bytes, FoundBy::BootSector},
                 {2048 * 17, FileSystem::Fat16, fat16Bytes, FoundBy::BootSector},
                 {2048 * 33, FileSystem::Fat16, fat16Bytes, FoundBy::BootSector},
                 {2048 * 49, FileSystem::Fat16, 15 * kMib, FoundBy::BootSector}});

    // An NTFS boot sector made to claim 1000 sectors, at every MiB of 300 MiB: more copies than
    // any disk holds volumes. None has an MFT behind it, none is listed, and the search stops.
    std::string ntfsBoot = Bytes(test::FixturePath("ntfs.img"), 0, 512);
    PutLe(ntfsBoot, 0x28, 999, 8);
    PutLe(ntfsBoot, 0x30, 4, 8);  // the MFT inside those sectors
    pieces.clear();
    for (std::uint64_t at = kMib; at < 300 * kMib; at += kMib) {
        pieces.emplace_back(at, ntfsBoot);
    }
    const std::string ntfsDisk = SparseDisk(dir + "/ntfs.img", 300 * kMib, pieces);
    const PartitionSearch ntfs = SearchFile(ntfsDisk);
    EXPECT_TRUE(ntfs.volumes.empty());
    EXPECT_TRUE(ntfs.truncated);

    // Asked to stop after its first batch of reads, the search ends there.
    RawVolume whole;
    ASSERT_TRUE(whole.OpenName(fatDisk));
    std::uint64_t told = 0;
    const PartitionSearch stopped = SearchPartitions(
        whole, fatDisk, EngineAccepts, [&](std::uint64_t reached, std::uint64_t sectors) {
            EXPECT_EQ(sectors, 64 * kMib / 512);
            EXPECT_LE(reached, sectors);
            ++told;
            return false;
        });
    EXPECT_EQ(told, 1u);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_LE(stopped.volumes.size(), 4u);
}

TEST(PartitionSearchTest, CraftedBackupsAndSizesEndCleanly) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("search-crafted");
    const std::string wiped = test::FixturePath("lost-wiped.img");

    // An NTFS backup before the first MiB boundary whose volume would begin before the disk.
    std::string ntfsBoot = Bytes(test::FixturePath("ntfs.img"), 0, 512);
    PutLe(ntfsBoot, 0x28, 1'000'000, 8);
    const std::string before = SparseDisk(dir + "/before.img", 4 * kMib, {{2047 * 512, ntfsBoot}});
    EXPECT_TRUE(SearchFile(before).volumes.empty());

    // A disk cut short: the FAT32 volume that claims 34 MiB holds what is left of the disk, and
    // the volumes past the cut are gone.
    const std::string cut =
        SparseDisk(dir + "/cut.img", 20 * kMib, {{0, Bytes(wiped, 0, 20 * kMib)}});
    ExpectFound(SearchFile(cut), cut, {{2048, FileSystem::Fat32, 19 * kMib, FoundBy::BootSector}});

    // A FAT32 volume of fewer than 65525 clusters (mkfs.fat makes one on 1 GiB with its own
    // cluster size) is still one, and as long as it says.
    std::string fewClusters = Bytes(wiped, 0, 40 * kMib);
    for (const std::uint64_t sector : {2048, 2048 + 6}) {
        fewClusters[sector * 512 + 13] = 2;  // two sectors a cluster: half as many clusters
    }
    const std::string few = SparseDisk(dir + "/few.img", 40 * kMib, {{0, fewClusters}});
    const PartitionSearch fewFound = SearchFile(few);
    ASSERT_GE(fewFound.volumes.size(), 1u);
    EXPECT_EQ(fewFound.volumes[0].fileSystem, FileSystem::Fat32);
    EXPECT_EQ(fewFound.volumes[0].sizeBytes, 34 * kMib);
    RawVolume fewDisk;
    ASSERT_TRUE(fewDisk.OpenName(few));
    EXPECT_EQ(VolumeBytesAt(fewDisk, 2048 * 512), 34 * kMib);

    // A FAT32 boot sector whose backup at sector 6 names another volume (another serial number)
    // is no volume; with the backup alone, the backup tells.
    std::string disagreeing = Bytes(wiped, 0, 40 * kMib);
    PutLe(disagreeing, (2048 + 6) * 512 + 67, 0x12345678, 4);
    const std::string bad = SparseDisk(dir + "/bad.img", 40 * kMib, {{0, disagreeing}});
    const PartitionSearch badFound = SearchFile(bad);
    ASSERT_EQ(badFound.volumes.size(), 1u);
    EXPECT_EQ(badFound.volumes[0].firstSector, 71680u);  // the NTFS after it
    std::string backupOnly = Bytes(wiped, 0, 40 * kMib);
    std::fill_n(backupOnly.begin() + 2048 * 512, 512, '\0');
    const std::string onlyBackup = SparseDisk(dir + "/backup.img", 40 * kMib, {{0, backupOnly}});
    const PartitionSearch backupFound = SearchFile(onlyBackup);
    ASSERT_GE(backupFound.volumes.size(), 1u);
    EXPECT_EQ(backupFound.volumes[0].firstSector, 2048u);
    EXPECT_EQ(backupFound.volumes[0].foundBy, FoundBy::BackupOnly);
    EXPECT_EQ(backupFound.volumes[0].label, "PHOTOS");  // the backup boot sector's label
}

TEST(PartitionSearchTest, NamesByFirstSector) {
    const std::string dir = test::ScratchDir("search-names");
    // A file whose name really ends in "@s5" is that file.
    test::WriteFile(dir + "/odd@s5", std::string(4096, '\0'));
    struct Case {
        std::string typed;
        std::string path;
        std::uint32_t partition;
        std::optional<std::uint64_t> firstSector;
    };
    const Case cases[] = {
        {"disk.img@s2048", "disk.img", 0, 2048},
        {"disk.img@s2048/", "disk.img", 0, 2048},
        {"/dev/sdb@s0", "/dev/sdb", 0, 0},
        {"disk.img@2", "disk.img", 2, std::nullopt},
        {"disk.img@s", "disk.img@s", 0, std::nullopt},
        {"disk.img@s12x", "disk.img@s12x", 0, std::nullopt},
        {"disk.img@s99999999999999999999", "disk.img@s99999999999999999999", 0, std::nullopt},
        {dir + "/odd@s5", dir + "/odd@s5", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const VolumeLocation where = ParseVolumeName(c.typed);
        EXPECT_EQ(where.path, c.path) << c.typed;
        EXPECT_EQ(where.partition, c.partition) << c.typed;
        EXPECT_EQ(where.firstSector, c.firstSector) << c.typed;
    }
    RawVolume odd;
    ASSERT_TRUE(odd.OpenName(dir + "/odd@s5"));
    EXPECT_EQ(odd.Size(), 4096u);
    EXPECT_EQ(odd.StartInFile(), 0u);
    // A sector past the end is refused with the reason; one inside a disk without a boot sector
    // there stands for the rest of the disk, which no probe takes for a volume.
    RawVolume past;
    EXPECT_FALSE(past.OpenName(dir + "/odd@s5@s8"));
    EXPECT_EQ(past.LastError(), "sector 8 lies past the end of the image");
    RawVolume rest;
    ASSERT_TRUE(rest.OpenName(dir + "/odd@s5@s2"));
    EXPECT_EQ(rest.Size(), 3072u);
}

}  // namespace
}  // namespace vellora
