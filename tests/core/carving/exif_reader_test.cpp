// The EXIF reader's texts: camera names as a name shows them, dates and offsets as cameras
// write them, and blocks that lie.

#include "core/carving/exif_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/core/carving/image_test_support.h"

namespace vellora::carving {
namespace {

TEST(ExifReaderTest, CameraNamesLeaveOutTheMakeTheModelRepeats) {
    struct Case {
        const char* make;
        const char* model;
        const char* name;
    };
    const Case cases[] = {
        {"Canon", "Canon EOS 80D", "Canon EOS 80D"},
        {"NIKON CORPORATION", "NIKON D750", "NIKON D750"},
        {"EASTMAN KODAK COMPANY", "KODAK EASYSHARE C300", "KODAK EASYSHARE C300"},
        {"OLYMPUS IMAGING CORP.  ", "E-M10", "OLYMPUS E-M10"},
        {"RICOH IMAGING COMPANY, LTD.", "PENTAX K-3", "RICOH PENTAX K-3"},
        {"SONY", "ILCE-7M3", "SONY ILCE-7M3"},
        {"Apple", "iPhone 12", "Apple iPhone 12"},
        {"samsung", "SM-G991B", "samsung SM-G991B"},
        {"  Canon ", "  Canon  EOS   80D  ", "Canon EOS 80D"},
        {"Canon", "", "Canon"},
        {"", "DSC-RX100", "DSC-RX100"},
        {"", "", ""},
        {"Can\x01on\xff", "EOS\t 5D", "Canon EOS 5D"},  // control and high bytes dropped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CameraName(c.make, c.model), c.name) << c.make << " / " << c.model;
    }
}

TEST(ExifReaderTest, DatesAndOffsetsAsCamerasWriteThem) {
    const CalendarFields taken{2020, 8, 27, 23, 16, 12, 0};
    EXPECT_EQ(ParseExifDateTime("2020:08:27 23:16:12"), taken);
    EXPECT_EQ(ParseExifDateTime("2020-08-27 23:16:12"), taken);
    for (const char* bad : {"0000:00:00 00:00:00", "    :  :     :  :  ", "2020:13:01 00:00:00",
                            "2020:08:27 24:00:00", "2020:08:27", "2020:08:27 23:16:1x", ""}) {
        EXPECT_FALSE(ParseExifDateTime(bad).has_value()) << bad;
    }
    EXPECT_EQ(ParseExifOffset("+02:00"), 120);
    EXPECT_EQ(ParseExifOffset("-05:30"), -330);
    for (const char* bad : {"02:00", "+2:00", "+15:00", "", "   :  "}) {
        EXPECT_FALSE(ParseExifOffset(bad).has_value()) << bad;
    }
}

TEST(ExifReaderTest, BlocksThatLieGiveWhatCanBeRead) {
    // The EXIF block of a real photo, then the same with its pointers bent.
    const test::Bytes photo = test::Fixture("carving/canon-80d.jpg");
    std::size_t exif = 0;
    for (std::size_t i = 0; i + 6 < photo.size(); ++i) {
        if (std::memcmp(photo.data() + i, "Exif\0\0", 6) == 0) {
            exif = i + 6;
            break;
        }
    }
    ASSERT_GT(exif, 0u);
    const test::Bytes block(photo.begin() + static_cast<long>(exif), photo.end());
    CarveMetadata meta;
    MemorySource source(block);
    ReadExif(source, 0, block.size(), meta);
    EXPECT_EQ(meta.camera, "Canon EOS 80D");
    EXPECT_EQ(meta.taken.kind, TimeKind::WithOffset);

    // IFD0 past the end: nothing.
    test::Bytes far = block;
    far[4] = far[5] = far[6] = std::byte{0x7F};  // the first IFD's offset, in either order
    MemorySource farSource(far);
    CarveMetadata none;
    ReadExif(farSource, 0, far.size(), none);
    EXPECT_EQ(none.camera, "");
    EXPECT_EQ(none.taken.kind, TimeKind::None);
    // A limit inside IFD0: the camera's texts lie past it, and nothing is read from there.
    CarveMetadata limited;
    ReadExif(source, 0, 40, limited);
    EXPECT_EQ(limited.camera, "");
}

}  // namespace
}  // namespace vellora::carving
