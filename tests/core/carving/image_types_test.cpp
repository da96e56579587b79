// The image types over real pictures made by ImageMagick and exiftool: each is found where it
// starts, ends exactly at its last byte whatever follows, says what its EXIF block says, and a
// picture cut short is kept as far as it goes, marked broken.

#include <gtest/gtest.h>

#include "core/carving/carve_type.h"
#include "tests/core/carving/image_test_support.h"

namespace vellora::carving {
namespace {

using test::Bytes;

struct RealPicture {
    const char* path;
    const char* type;
    const char* extension;
    CarveCheck check;
    const char* camera;
    ModifiedTime taken;
};

ModifiedTime Taken(TimeKind kind, std::uint16_t year, std::uint8_t month, std::uint8_t day,
                   std::uint8_t hour, std::uint8_t minute, std::uint8_t second,
                   std::uint8_t centiseconds = 0, std::int16_t offset = 0) {
    ModifiedTime time;
    time.kind = kind;
    time.fields = {year, month, day, hour, minute, second, centiseconds};
    time.offsetMinutes = offset;
    return time;
}

const RealPicture kPictures[] = {
    {"carving/canon-80d.jpg", "jpeg", "jpg", CarveCheck::Whole, "Canon EOS 80D",
     Taken(TimeKind::WithOffset, 2020, 8, 27, 23, 16, 12, 45, 120)},
    {"carving/nikon-d750.jpg", "jpeg", "jpg", CarveCheck::Whole, "NIKON D750",
     Taken(TimeKind::Local, 2019, 1, 2, 3, 4, 5)},
    {"carving/exif.png", "png", "png", CarveCheck::Whole, "Apple iPhone 12",
     Taken(TimeKind::Local, 2021, 6, 7, 8, 9, 10)},
    {"carving/strips.tif", "tiff", "tif", CarveCheck::Unchecked, "SONY ILCE-7M3",
     Taken(TimeKind::Local, 2018, 5, 6, 7, 8, 9)},
    {"carving/tiles.tif", "tiff", "tif", CarveCheck::Unchecked, "", {}},
    {"carving/restart.jpg", "jpeg", "jpg", CarveCheck::Whole, "", {}},
    {"images/rgb-40x30.jpg", "jpeg", "jpg", CarveCheck::Whole, "", {}},
    {"images/progressive-40x30.jpg", "jpeg", "jpg", CarveCheck::Whole, "", {}},
    {"images/cmyk-20x12.jpg", "jpeg", "jpg", CarveCheck::Whole, "", {}},
    {"images/gray-24x16.jpg", "jpeg", "jpg", CarveCheck::Whole, "", {}},
    {"images/photo-1024x768.jpg", "jpeg", "jpg", CarveCheck::Whole, "", {}},
    {"images/plain-30x20.gif", "gif", "gif", CarveCheck::Unchecked, "", {}},
    {"images/interlaced-30x20.gif", "gif", "gif", CarveCheck::Unchecked, "", {}},
    {"images/transparent-40x30.gif", "gif", "gif", CarveCheck::Unchecked, "", {}},
    {"images/argb-6x5.bmp", "bmp", "bmp", CarveCheck::Unchecked, "", {}},
    {"images/mono-13x3.bmp", "bmp", "bmp", CarveCheck::Unchecked, "", {}},
    {"images/os2-5x3.bmp", "bmp", "bmp", CarveCheck::Unchecked, "", {}},
    {"images/palette4-9x5.bmp", "bmp", "bmp", CarveCheck::Unchecked, "", {}},
    {"images/palette8-11x6.bmp", "bmp", "bmp", CarveCheck::Unchecked, "", {}},
    {"images/rgb24-33x7.bmp", "bmp", "bmp", CarveCheck::Unchecked, "", {}},
    {"images/rgb565-7x4.bmp", "bmp", "bmp", CarveCheck::Unchecked, "", {}},
};

TEST(ImageTypesTest, RealPicturesEndAtTheirLastByteWhateverFollows) {
    // What may follow a picture on a card: another picture, zeros, bytes of no file.
    Bytes noise(5000);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<std::byte>((i * 131 + 7) % 251);
    }
    const Bytes followers[] = {test::Fixture("images/rgb-40x30.jpg"), Bytes(4096), noise,
                               test::Fixture("carving/strips.tif")};
    for (const RealPicture& picture : kPictures) {
        SCOPED_TRACE(picture.path);
        const Bytes bytes = test::Fixture(picture.path);
        for (const CarveType& type : ImageCarveTypes()) {
            EXPECT_EQ(test::Starts(type.name, bytes), type.name == picture.type) << type.name;
        }
        for (const Bytes& after : followers) {
            const std::optional<CarvedFile> file =
                test::Walk(picture.type, test::Concat(bytes, after));
            ASSERT_TRUE(file.has_value());
            EXPECT_EQ(file->length, bytes.size());
            EXPECT_EQ(file->check, picture.check);
            EXPECT_EQ(file->extension, picture.extension);
            EXPECT_EQ(file->meta.camera, picture.camera);
            EXPECT_EQ(file->meta.taken, picture.taken);
        }
        // Where it lies past the start of the source, the walk counts from where it starts.
        const Bytes placed = test::Concat(test::Concat(noise, bytes), noise);
        const std::optional<CarvedFile> file = test::Walk(picture.type, placed, noise.size());
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, bytes.size());
        EXPECT_EQ(file->check, picture.check);
    }
}

TEST(ImageTypesTest, PicturesCutShortKeepWhatIsThereAsBroken) {
    for (const RealPicture& picture : kPictures) {
        const Bytes bytes = test::Fixture(picture.path);
        // Cut inside the headers, in the middle, one byte before the end; by the end of the
        // source and by the walk's limit.
        for (const std::size_t cut : {std::size_t{40}, bytes.size() / 2, bytes.size() - 1}) {
            SCOPED_TRACE(std::string(picture.path) + " cut at " + std::to_string(cut));
            const Bytes shorter(bytes.begin(), bytes.begin() + static_cast<long>(cut));
            for (const auto& file :
                 {test::Walk(picture.type, shorter), test::Walk(picture.type, bytes, 0, cut)}) {
                if (!file) {
                    continue;  // too little left to say it is this type at all
                }
                EXPECT_EQ(file->check, CarveCheck::Broken);
                EXPECT_LE(file->length, cut);
            }
        }
    }
}

}  // namespace
}  // namespace vellora::carving
