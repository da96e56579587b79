#include "core/common/file_system.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

// The texts a person sees (volume list, CLI output, saved scans) and the way back from a saved
// scan's field: every text names its own file system, and no other text names one.
TEST(FileSystemTest, TextsNameEachFileSystemAndOnlyThose) {
    struct Case {
        FileSystem system;
        const char* text;
    };
    const Case cases[] = {{FileSystem::Ntfs, "NTFS"},
                          {FileSystem::Fat32, "FAT32"},
                          {FileSystem::Fat16, "FAT"},
                          {FileSystem::Exfat, "exFAT"}};
    for (const Case& c : cases) {
        EXPECT_EQ(FileSystemText(c.system), c.text);
        EXPECT_EQ(FileSystemOfText(c.text), c.system) << c.text;
    }
    EXPECT_EQ(FileSystemText(FileSystem::Unknown), "");
    for (const char* other : {"", "FAT16", "ntfs", "EXFAT", "FAT12", "HFS+", "NTFS "}) {
        EXPECT_EQ(FileSystemOfText(other), std::nullopt) << other;
    }
    EXPECT_TRUE(IsFatFamily(FileSystem::Fat32));
    EXPECT_TRUE(IsFatFamily(FileSystem::Fat16));
    EXPECT_FALSE(IsFatFamily(FileSystem::Exfat));
    EXPECT_FALSE(IsFatFamily(FileSystem::Ntfs));
    EXPECT_FALSE(IsFatFamily(FileSystem::Unknown));
}

}  // namespace
}  // namespace vellora
