#include "core/fat/fat_chance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/signature/deferred_checks.h"
#include "core/signature/signature_table.h"
#include "core/volume/raw_volume.h"
#include "tests/core/fat/fat_image_builder.h"
#include "tests/support/fixtures.h"

namespace vellora {
namespace {

// A FAT16 volume of 4200 clusters of 512 bytes; a jpg of four clusters starts at cluster 10.
class FatChanceTest : public ::testing::Test {
  protected:
    static constexpr std::uint32_t kFirst = 10;
    static constexpr std::uint64_t kSize = 3 * 512 + 412;  // 412 bytes in its last cluster

    std::int32_t Chance(test::FatImageBuilder image, FatFileFacts file, std::uint64_t n,
                        std::uint64_t cutTo = 0) {
        const std::string path = test::ScratchDir("fat-chance") + "/v.img";
        image.Save(path);
        if (cutTo != 0) {
            std::filesystem::resize_file(path, cutTo);
        }
        RawVolume volume;
        EXPECT_TRUE(volume.OpenName(path));
        FatGeometry g;
        EXPECT_EQ(ReadFatGeometry(volume, g), FatGeometryStatus::Ok);
        std::vector<std::byte> buffer;
        const std::int32_t now = FatChance(g, volume, signatures, file, n, buffer);
        // A scan queues the cluster reads and sets the row's chance at its end: the same answer,
        // as the catalogue stores it.
        DeferredChecks checks(volume, signatures);
        std::vector<PendingFatChance> pending;
        std::vector<std::int32_t> chances{
            FatChanceOrQueue(g, volume, signatures, file, n, 0, checks, pending)};
        FillPendingFat(checks, pending, chances);
        EXPECT_EQ(chances[0], std::clamp(now, 1, 99));
        return now;
    }
    static test::FatImageBuilder Jpeg(bool header, bool trailer) {
        test::FatImageBuilder image = test::FatImageBuilder::Fat16();
        image.Put(image.ClusterOffset(kFirst), header ? "\xFF\xD8\xFF\xE0" : "GIF89a");
        image.Put(image.ClusterOffset(kFirst + 3) + 410, trailer ? "\xFF\xD9" : "\x00\x00");
        return image;
    }

    SignatureTable signatures;
    const FatFileFacts jpg{kFirst, kSize, "jpg"};
};

TEST_F(FatChanceTest, WorkedExamples) {
    struct Case {
        const char* what;
        bool header;
        bool trailer;
        int taken;  // of the four table entries, how many another file owns
        std::int32_t chance;
    };
    const Case cases[] = {
        {"all free, header and trailer match", true, true, 0, 100},
        {"all free, header differs", false, true, 0, 10},
        {"all free, trailer differs", true, false, 0, 50},
        {"two of four free", true, true, 2, 25},
        {"two of four free, header differs", false, true, 2, 2},
        {"none free", true, true, 4, 0},
    };
    for (const Case& c : cases) {
        test::FatImageBuilder image = Jpeg(c.header, c.trailer);
        for (int i = 0; i < c.taken; ++i) {
            image.SetFat(kFirst + 3 - i, 0xFFFF);
        }
        EXPECT_EQ(Chance(image, jpg, 4), c.chance) << c.what;
    }
}

TEST_F(FatChanceTest, TypesWithoutSignatureAreNotPenalised) {
    EXPECT_EQ(Chance(Jpeg(false, false), {kFirst, kSize, "txt"}, 4), 100);
    EXPECT_EQ(Chance(Jpeg(false, false), {kFirst, kSize, ""}, 4), 100);
}

TEST_F(FatChanceTest, ClustersOutsideTheTableCountNothing) {
    struct Case {
        const char* what;
        std::uint32_t first;
        std::uint64_t n;
        std::int32_t chance;
    };
    // The table has room for more entries than the 4200 clusters; those past the data area
    // (cluster 4202 on) are 0 but no file can own them.
    const Case cases[] = {
        {"first cluster 0", 0, 4, 0},
        {"first cluster 1", 1, 4, 0},
        {"first cluster past the data area", 4202, 4, 0},
        {"far past the table", 0x0FFFFFF0, 4, 0},
        {"no clusters (empty file)", kFirst, 0, 0},
        {"half of it past the data area", 4200, 4, 25},
        // More clusters than the whole data area (a damaged size): it cannot come back whole,
        // however free the ones it would start with are.
        {"larger than the data area", 2, 4201, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Chance(test::FatImageBuilder::Fat16(), {c.first, 2048, "dat"}, c.n), c.chance)
            << c.what;
    }
}

TEST_F(FatChanceTest, ClustersPastTheEndOfATruncatedImage) {
    // The image ends after cluster 4199; the table still lists clusters up to 4201 as free.
    const test::FatImageBuilder image = test::FatImageBuilder::Fat16();
    const std::uint64_t end = image.ClusterOffset(4200);
    // All four free, but the last cannot be reached.
    EXPECT_EQ(Chance(image, {4198, 4 * 512, "jpg"}, 4, end), 5);
    // One of four free (25, halved to 12), and the first cannot be reached either.
    EXPECT_EQ(Chance(image, {4201, 4 * 512, "jpg"}, 4, end), 1);
}

}  // namespace
}  // namespace vellora
