#include "core/volume/volume_resolution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/fixtures.h"

namespace vellora {
namespace {

std::string Prefix(const std::string& image, std::size_t bytes) {
    std::ifstream in(test::FixturePath(image), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.substr(0, bytes);
}

// What the user typed, against what it resolves to: one volume, opened and named as it is
// scanned, or the refusal as a value.
TEST(VolumeResolutionTest, TypedNamesResolveToOneOpenVolumeOrAReason) {
    const std::string dir = test::ScratchDir("volume_resolution");
    const std::string empty = dir + "/empty.img";
    const std::string text = dir + "/notes.img";
    const std::string cut = dir + "/cut.img";
    test::WriteFile(empty, "");
    test::WriteFile(text, std::string(64 * 1024, 'x'));
    test::WriteFile(cut, Prefix("fat32.img", 1024 * 1024));
    const std::string disk = test::FixturePath("disk.img");
    const std::string ntfs = test::FixturePath("ntfs.img");
    using Kind = VolumeRefusal::Kind;
    struct Case {
        std::string typed;
        std::string name;  // resolved name; empty for a refusal
        FileSystem fileSystem;
        Kind refusal = Kind::NotAVolume;
        std::size_t candidates = 0;
    };
    const std::vector<Case> cases = {
        {ntfs, ntfs, FileSystem::Ntfs},
        {ntfs + "/", ntfs, FileSystem::Ntfs},  // a disk root as the volume lists print it
        {test::FixturePath("exfat.img"), test::FixturePath("exfat.img"), FileSystem::Exfat},
        {disk + "@2", disk + "@2", FileSystem::Fat16},
        {disk, "", FileSystem::Unknown, Kind::SeveralPartitions, 2},
        {dir + "/missing.img", "", FileSystem::Unknown, Kind::OpenFailed},
        {empty, "", FileSystem::Unknown, Kind::Empty},
        {text, "", FileSystem::Unknown, Kind::NotAVolume},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        auto resolution = ResolveVolume(c.typed);
        if (!c.name.empty()) {
            auto* resolved = std::get_if<ResolvedVolume>(&resolution);
            ASSERT_NE(resolved, nullptr);
            EXPECT_EQ(resolved->name, c.name);
            EXPECT_EQ(resolved->fileSystem, c.fileSystem);
            EXPECT_FALSE(resolved->shortfall);
            ASSERT_NE(resolved->volume, nullptr);
            EXPECT_TRUE(resolved->volume->IsOpen());
            EXPECT_EQ(resolved->volume->Name(), c.name);
            continue;
        }
        auto* refusal = std::get_if<VolumeRefusal>(&resolution);
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->kind, c.refusal);
        EXPECT_EQ(refusal->name, TrimVolumeName(c.typed));
        EXPECT_EQ(refusal->candidates.size(), c.candidates);
        EXPECT_EQ(refusal->kind == Kind::OpenFailed, !refusal->reason.empty());
    }
    const auto several = std::get<VolumeRefusal>(ResolveVolume(disk));
    EXPECT_EQ(several.candidates, (std::vector<VolumeCandidate>{{disk + "@1", FileSystem::Ntfs},
                                                                {disk + "@2", FileSystem::Fat16}}));

    // An image cut short by a failed copy is still the volume to scan; the shortfall comes with
    // it, by what the boot sector claims and what the image holds.
    const auto shortened = ResolveVolume(cut);
    const auto* resolved = std::get_if<ResolvedVolume>(&shortened);
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(resolved->fileSystem, FileSystem::Fat32);
    ASSERT_TRUE(resolved->shortfall);
    EXPECT_EQ(resolved->shortfall->held, 1024u * 1024u);
    EXPECT_EQ(resolved->shortfall->claimed,
              std::filesystem::file_size(test::FixturePath("fat32.img")));
    EXPECT_EQ(resolved->shortfall->container, "image");
}

}  // namespace
}  // namespace vellora
