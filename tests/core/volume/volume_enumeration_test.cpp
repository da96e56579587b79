/*
 * Checks how volumes are described and found, from plain text helpers up to real devices. The
 * first tests need no files; the image test reads prebuilt fixtures, and the last attaches a copy
 * of one to a loop device and looks for it among the block devices. The latter two skip themselves
 * when the fixture they look for first is absent, and the last also when no device can be
 * attached.
 */
#include "core/volume/volume_enumeration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/fixtures.h"

namespace vellora {
namespace {

TEST(VolumeEnumerationTest, SizeTextDropsRemainders) {
    // Sizes are divided by 1024 steps and truncated, not rounded: 1000000 / 1024 = 976.56 gives
    // 976 KB. MB is the largest unit expected here, so 80000000000 bytes stay at 76293 MB.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {80000000000ULL, "76293 MB"},
        {2000000, "1 MB"},
        {1048576, "1 MB"},
        {1048575, "1023 KB"},
        {1000000, "976 KB"},
        {1024, "1 KB"},
        {1023, "1023 B"},
        {512, "512 B"},
        {0, "0 B"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(SizeText(bytes), text) << bytes;
    }
}

TEST(VolumeEnumerationTest, DisplayTextAndFileSystemNames) {
    EXPECT_EQ(DisplayText({"Removable disk", "/dev/sdb1/", FileSystem::Fat32, 0, 8000000000ULL}),
              "/dev/sdb1/  (FAT32, Removable disk, 7629 MB)");
    struct Case {
        const char* type;
        const char* version;
        std::optional<FileSystem> fileSystem;
    };
    // Matching is case-sensitive, so "NTFS" and "EXFAT" give no value. For "vfat" the version
    // decides, and FAT12 counts as Fat16.
    const std::vector<Case> cases = {
        {"ntfs", "", FileSystem::Ntfs},       {"vfat", "FAT32", FileSystem::Fat32},
        {"vfat", "FAT16", FileSystem::Fat16}, {"vfat", "FAT12", FileSystem::Fat16},
        {"exfat", "1.0", FileSystem::Exfat},  {"EXFAT", "", std::nullopt},
        {"NTFS", "", std::nullopt},           {"ext4", "1.0", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileSystemOf(c.type, c.version), c.fileSystem) << c.type << " " << c.version;
    }
}

TEST(VolumeEnumerationTest, ImagePartitionsAreListedAsDiskImages) {
    const std::string disk = test::FixturePath("disk.img");
    if (!std::filesystem::exists(disk)) {
        GTEST_SKIP() << "fixture disk.img not built";
    }
    const auto entries = EnumerateImage(disk);
    ASSERT_EQ(entries.size(), 2u);
    // A partition's root is the image path, "@", its number from 1 and a slash; an image that is
    // itself one volume gets the slash alone, as the loop below expects.
    EXPECT_EQ(entries[0].m_root, disk + "@1/");
    EXPECT_EQ(entries[0].m_fileSystem, FileSystem::Ntfs);
    EXPECT_EQ(entries[1].m_root, disk + "@2/");
    EXPECT_EQ(entries[1].m_fileSystem, FileSystem::Fat16);
    EXPECT_EQ(entries[1].m_kindText, "Disk image");
    for (const char* bare : {"ntfs.img", "fat16.img", "fat32.img"}) {
        const auto one = EnumerateImage(test::FixturePath(bare));
        ASSERT_EQ(one.size(), 1u) << bare;
        EXPECT_EQ(one[0].m_root, test::FixturePath(bare) + "/");
    }
}

// Real enumeration needs a loop device; containers often forbid them.
TEST(VolumeEnumerationTest, LoopDeviceWithFatIsListed) {
    const std::string image = test::FixturePath("fat32.img");
    if (!std::filesystem::exists(image)) {
        GTEST_SKIP() << "fixture fat32.img not built";
    }
    const std::string copy = test::ScratchDir("loop") + "/fat32.img";
    std::filesystem::copy_file(image, copy);
    // On success losetup prints the device it chose, which is the only way to learn its name; -r
    // attaches it read-only. Errors are discarded, so a refusal leaves the pipe empty and fgets
    // returns null.
    const std::string cmd = "losetup -f --show -r " + copy + " 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    char line[256] = {};
    const bool attached = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
    if (pipe != nullptr) {
        pclose(pipe);
    }
    if (!attached) {
        GTEST_SKIP() << "losetup is not allowed here";
    }
    std::string device(line);
    // fgets keeps the newline, which would spoil both the detach command and the root comparison.
    device.erase(device.find_last_not_of("\n") + 1);
    const auto entries = EnumerateBlockDevices();
    // Detaching comes before the assertions on the entries, because a failed ASSERT returns from
    // the test and would leave the device attached.
    EXPECT_EQ(std::system(("losetup -d " + device).c_str()), 0) << "losetup -d " << device;
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const VolumeEntry& e) { return e.m_root == device + "/"; });
    // Must stop the test here, since the checks below dereference the iterator.
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->m_fileSystem, FileSystem::Fat32);
    EXPECT_EQ(it->m_kindText, "Local disk");
    EXPECT_EQ(it->m_totalBytes, std::filesystem::file_size(copy));
}

}  // namespace
}  // namespace vellora
