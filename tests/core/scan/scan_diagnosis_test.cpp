#include "core/scan/scan_diagnosis.h"

#include <gtest/gtest.h>

#include "core/volume/boot_sector.h"
#include "tests/support/fixtures.h"
#include "tests/support/images.h"

namespace vellora {
namespace {

TEST(SizeInWordsTest, NearestTenthOfTheLargestUnit) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    for (const Case c :
         {Case{0, "0 bytes"}, Case{1, "1 byte"}, Case{1023, "1023 bytes"}, Case{1024, "1 KiB"},
          Case{1536, "1.5 KiB"}, Case{1048575, "1 MiB"}, Case{31457280, "30 MiB"},
          Case{8388096, "8 MiB"}, Case{~std::uint64_t{0}, "16 EiB"}}) {
        EXPECT_EQ(SizeInWords(c.bytes), c.text) << c.bytes;
    }
}

// The cause comes from the failure the scan met, never from the texts it showed; the volume is
// read again only to name the cause in its terms.
TEST(FailureTextTest, EachFailureIsExplainedFromTheVolume) {
    const std::string dir = test::ScratchDir("scan-diagnosis");
    // A whole FAT16 volume, a FAT12 one, and the FAT16 one cut to half of what it claims.
    const std::string fat16 = test::MakeFatBootSector(5000);
    std::string whole = fat16;
    whole.resize(static_cast<std::size_t>(*ClaimedVolumeBytes(
                     std::span(reinterpret_cast<const std::byte*>(fat16.data()), fat16.size()))),
                 '\0');
    test::WriteFile(dir + "/fat16.img", whole);
    test::WriteFile(dir + "/half.img", whole.substr(0, whole.size() / 2));
    std::string fat12 = test::MakeFatBootSector(4000);
    fat12.resize(whole.size(), '\0');
    test::WriteFile(dir + "/fat12.img", fat12);
    test::WriteFile(dir + "/empty.img", "");
    // A FAT16 volume behind an NTFS partition entry.
    std::string disk = test::MakeMbrImage(256, {{7, 8, 240}});
    disk.replace(8 * 512, 512, fat16);
    test::WriteFile(dir + "/disk.img", disk);
    struct Case {
        const char* image;
        ScanFailure failure;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"fat16.img", ScanFailure::None, ""},
        {"fat12.img", ScanFailure::UnsupportedFat,
         "not a readable FAT volume: it is FAT12, which this program does not read"},
        {"disk.img@1", ScanFailure::UnsupportedFat,
         "not a readable FAT volume: its partition type 0x07 is not one of FAT16 or FAT32"},
        {"fat16.img", ScanFailure::SeekFailed,
         "a folder or file points past the end of the volume: its file system is damaged"},
        {"half.img", ScanFailure::SeekFailed,
         "part of the volume lies past the end of the image (1.3 MiB of 2.5 MiB)"},
        {"empty.img", ScanFailure::Unreadable, "its boot sector cannot be read"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailureText(dir + "/" + c.image, FileSystem::Fat16, c.failure), c.text)
            << c.image;
    }
}

}  // namespace
}  // namespace vellora
