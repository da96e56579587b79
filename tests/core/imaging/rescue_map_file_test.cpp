// Mapfiles on disk: faults named with the file and the line, maps that do not fit their image
// refused, and the unfinished ranges of a fitting map taken as unreadable by every volume opened
// on the image afterwards, a partition's (or a volume's at a sector) in its own offsets.

#include "core/imaging/rescue_map_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/volume/known_unreadable.h"
#include "core/volume/raw_volume.h"
#include "tests/support/fixtures.h"
#include "tests/support/images.h"

namespace vellora {
namespace {

TEST(RescueMapFileTest, FaultsNameTheFileAndTheLine) {
    const std::string dir = test::ScratchDir("rescue_map_file_faults");
    const std::string map = dir + "/disk.map";
    test::WriteFile(map, "# ddrescue\n0 ?\n0 1024 +\n512 512 -\n");
    auto read = ReadRescueMapFile(map);
    ASSERT_TRUE(std::holds_alternative<MapFileError>(read));
    EXPECT_EQ(std::get<MapFileError>(read).kind, MapFileError::Kind::Malformed);
    EXPECT_EQ(std::get<MapFileError>(read).text,
              map + ":4: the block overlaps the one before it (not a GNU ddrescue mapfile?)");

    read = ReadRescueMapFile(dir + "/none.map");
    ASSERT_TRUE(std::holds_alternative<MapFileError>(read));
    EXPECT_EQ(std::get<MapFileError>(read).kind, MapFileError::Kind::Missing);
    EXPECT_NE(std::get<MapFileError>(read).text.find(dir + "/none.map"), std::string::npos);

    // A FIFO or a folder named as the map is refused at once, never waited on.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir}) {
        read = ReadRescueMapFile(path);
        ASSERT_TRUE(std::holds_alternative<MapFileError>(read));
        EXPECT_EQ(std::get<MapFileError>(read).kind, MapFileError::Kind::Unreadable);
    }
}

TEST(RescueMapFileTest, AMapMustCoverItsImageAndSayNothingCopiedPastItsEnd) {
    struct Case {
        const char* text;
        std::uint64_t size;
        bool fits;
    };
    const Case cases[] = {
        {"0 +\n0 4096 +\n", 4096, true},
        {"0 +\n0 4096 +\n4096 512 -\n", 4096, true},   // the image ends before its bad tail
        {"0 +\n0 2048 +\n", 4096, false},              // a map of a smaller disk
        {"0 +\n0 4096 +\n4096 512 +\n", 4096, false},  // copied bytes past the image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto map = std::get<RescueMap>(ParseRescueMap(c.text));
        const auto problem = MapFitProblem(map, c.size, "m.map", "disk.img");
        EXPECT_EQ(!problem.has_value(), c.fits);
        if (problem) {
            EXPECT_NE(problem->find("m.map"), std::string::npos);
            EXPECT_NE(problem->find("disk.img"), std::string::npos);
        }
    }
}

TEST(RescueMapFileTest, VolumesOpenedOnTheImageTakeTheUnfinishedRanges) {
    const std::string dir = test::ScratchDir("rescue_map_file_use");
    const std::string image = dir + "/disk.img";
    // Partition 1 at sector 64, partition 2 at sector 128, 256 sectors in all.
    test::WriteFile(image, test::MakeMbrImage(256, {{0x0C, 64, 64}, {0x0C, 128, 128}}));
    const std::string map = dir + "/disk.map";
    test::WriteFile(map,
                    "0 + 1\n"
                    "0 0x8000 +\n"
                    "0x8000 0x400 -\n"  // sectors 64-65: partition 1's first two
                    "0x8400 0x7C00 +\n"
                    "0x10000 0x200 /\n"  // sector 128: partition 2's first
                    "0x10200 0xFC00 +\n"
                    "0x1FE00 0x200 ?\n");  // the last sector, never tried
    ASSERT_FALSE(UseRescueMap(map, image + "@2"));
    struct Case {
        std::string name;
        std::vector<ByteRange> unreadable;
    };
    const Case cases[] = {
        {image, {{0x8000, 0x400}, {0x10000, 0x200}, {0x1FE00, 0x200}}},
        {image + "@1", {{0, 0x400}}},
        {image + "@2", {{0, 0x200}, {0xFE00, 0x200}}},
        // A volume named by its first sector, as a search for lost partitions lists it.
        {image + "@s65", {{0, 0x200}, {0x7E00, 0x200}, {0x17C00, 0x200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(c.name)) << volume.LastError();
        EXPECT_EQ(volume.Unreadable().All(), c.unreadable);
    }
    ClearKnownUnreadable();
    RawVolume after;
    ASSERT_TRUE(after.OpenName(image));
    EXPECT_TRUE(after.Unreadable().Empty());

    // One sector more than the image holds: the map of another disk.
    test::WriteFile(map, "0 + 1\n0 0x20200 +\n");
    const auto refused = UseRescueMap(map, image);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, MapFileError::Kind::DoesNotFit);
}

}  // namespace
}  // namespace vellora
