// The JPEG walk: its end from its segments and scans, the decode that tells a whole picture
// from a damaged one, the thumbnail inside a photo, and multi-picture files.

#include <gtest/gtest.h>

#include "core/carving/carve_type.h"
#include "tests/core/carving/image_test_support.h"

namespace vellora::carving {
namespace {

using test::Bytes;

// Where the first entropy-coded data begins: past the first SOS segment.
std::size_t ScanData(const Bytes& jpeg) {
    for (std::size_t i = 2; i + 3 < jpeg.size(); ++i) {
        if (jpeg[i] == std::byte{0xFF} && jpeg[i + 1] == std::byte{0xDA}) {
            return i + 2 +
                   (std::to_integer<std::size_t>(jpeg[i + 2]) << 8 |
                    std::to_integer<std::size_t>(jpeg[i + 3]));
        }
    }
    ADD_FAILURE() << "no scan";
    return 0;
}

Bytes Head(const Bytes& bytes, std::size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

const Bytes kEoi{std::byte{0xFF}, std::byte{0xD9}};

TEST(JpegCarverTest, BrokenStructuresEndWhereTheyBreak) {
    const Bytes photo = test::Fixture("images/rgb-40x30.jpg");
    const Bytes other = test::Fixture("images/gray-24x16.jpg");
    const std::size_t scan = ScanData(photo);
    const std::size_t middle = scan + (photo.size() - scan) / 2;
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t length;
        CarveCheck check;
    };
    std::vector<Case> cases;
    // The scan ends early but the structure closes: only the decode finds it out.
    cases.push_back({"scan closed early", test::Concat(Head(photo, middle), kEoi), middle + 2,
                     CarveCheck::Broken});
    // A second picture begins inside the first one's scan: a photo overwritten part way.
    cases.push_back({"another photo inside the scan", test::Concat(Head(photo, middle), other),
                     middle, CarveCheck::Broken});
    // Tables, but no scan before the end of image.
    cases.push_back(
        {"no scan", test::Concat(Head(photo, scan - 14), kEoi), scan - 12, CarveCheck::Broken});
    // The second segment's length: 0 and 1 point backwards, 0xFFFF past the file.
    const std::size_t second =
        4 + (std::to_integer<std::size_t>(photo[4]) << 8 | std::to_integer<std::size_t>(photo[5]));
    for (const std::uint8_t low : {0, 1}) {
        Bytes bytes = photo;
        bytes[second + 2] = std::byte{0};
        bytes[second + 3] = std::byte{low};
        cases.push_back({"segment length below 2", bytes, second, CarveCheck::Broken});
    }
    Bytes far = photo;
    far[4] = far[5] = std::byte{0xFF};
    cases.push_back({"segment length past the end", far, photo.size(), CarveCheck::Broken});
    // Fill bytes before a marker are allowed.
    Bytes filled = photo;
    filled.insert(filled.begin() + 2, std::byte{0xFF});
    cases.push_back({"fill byte", filled, photo.size() + 1, CarveCheck::Whole});
    // A restart marker that the encoder did not write: the walk passes it, the decode does not.
    Bytes restart = photo;
    restart.insert(restart.begin() + static_cast<long>(middle), {std::byte{0xFF}, std::byte{0xD3}});
    cases.push_back({"stray restart marker", restart, photo.size() + 2, CarveCheck::Broken});
    // Junk where a marker belongs, after the first segments.
    Bytes junk = Head(photo, scan - 14);
    junk.push_back(std::byte{0x42});
    cases.push_back({"no marker", test::Concat(junk, photo), scan - 14, CarveCheck::Broken});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CarvedFile> file = test::Walk("jpeg", c.bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, c.length);
        EXPECT_EQ(file->check, c.check);
    }
    // The walk's limit ends a segment that reaches past it.
    const std::optional<CarvedFile> limited = test::Walk("jpeg", far, 0, 300);
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(limited->length, 300u);
    EXPECT_EQ(limited->check, CarveCheck::Broken);
}

TEST(JpegCarverTest, NoSegmentAfterTheStartIsNoJpeg) {
    const Bytes junk = test::Text("\xFF\xD8\x12\x34 not a picture");
    EXPECT_FALSE(test::Starts("jpeg", junk));
    EXPECT_FALSE(test::Walk("jpeg", junk).has_value());
    // A first segment whose length points backwards.
    Bytes backwards = test::Fixture("images/rgb-40x30.jpg");
    backwards[4] = backwards[5] = std::byte{0};
    EXPECT_FALSE(test::Walk("jpeg", backwards).has_value());
}

TEST(JpegCarverTest, TheThumbnailIsPartOfItsPhoto) {
    const Bytes photo = test::Fixture("carving/canon-80d.jpg");
    // The thumbnail's own start and end lie inside the photo's APP1 segment.
    std::size_t thumbnail = 0;
    for (std::size_t i = 2; i + 1 < photo.size(); ++i) {
        if (photo[i] == std::byte{0xFF} && photo[i + 1] == std::byte{0xD8}) {
            thumbnail = i;
            break;
        }
    }
    ASSERT_GT(thumbnail, 0u);
    const std::optional<CarvedFile> file = test::Walk("jpeg", photo);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->length, photo.size());
    EXPECT_EQ(file->check, CarveCheck::Whole);
    // The thumbnail alone is a picture too, and ends long before the photo does.
    const std::optional<CarvedFile> alone = test::Walk("jpeg", photo, thumbnail);
    ASSERT_TRUE(alone.has_value());
    EXPECT_LT(thumbnail + alone->length, photo.size() / 2 + thumbnail);
}

// A multi-picture file: `first` given an APP2 "MPF" segment listing itself and `second`,
// which follows it.
Bytes MultiPicture(const Bytes& first, const Bytes& second, std::uint32_t secondType,
                   std::uint32_t secondOffsetChange = 0) {
    auto le16 = [](Bytes& out, std::uint32_t v) {
        out.push_back(static_cast<std::byte>(v));
        out.push_back(static_cast<std::byte>(v >> 8));
    };
    auto le32 = [&](Bytes& out, std::uint32_t v) {
        le16(out, v & 0xFFFF);
        le16(out, v >> 16);
    };
    Bytes tiff = test::Text(std::string_view("II*\0", 4));
    le32(tiff, 8);
    le16(tiff, 2);       // entries
    le16(tiff, 0xB000);  // MPFVersion
    le16(tiff, 7);
    le32(tiff, 4);
    tiff.insert(tiff.end(), {std::byte{'0'}, std::byte{'1'}, std::byte{'0'}, std::byte{'0'}});
    le16(tiff, 0xB002);  // MPEntry
    le16(tiff, 7);
    le32(tiff, 32);
    le32(tiff, 8 + 2 + 2 * 12 + 4);  // right after the IFD
    le32(tiff, 0);                   // no next IFD
    const std::uint32_t segment = 4 + 4 + static_cast<std::uint32_t>(tiff.size()) + 32;
    const std::uint32_t firstSize = static_cast<std::uint32_t>(first.size()) + segment;
    const std::uint32_t base = 2 + 4 + 4;  // SOI, marker and length, "MPF\0"
    le32(tiff, 0x20030000);                // the first: baseline primary picture
    le32(tiff, firstSize);
    le32(tiff, 0);
    le32(tiff, 0);
    le32(tiff, secondType);
    le32(tiff, static_cast<std::uint32_t>(second.size()));
    le32(tiff, firstSize - base + secondOffsetChange);
    le32(tiff, 0);
    Bytes out{first[0],
              first[1],
              std::byte{0xFF},
              std::byte{0xE2},
              static_cast<std::byte>((segment - 2) >> 8),
              static_cast<std::byte>(segment - 2)};
    const Bytes mpf = test::Text(std::string_view("MPF\0", 4));
    out.insert(out.end(), mpf.begin(), mpf.end());
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), first.begin() + 2, first.end());
    EXPECT_EQ(out.size(), firstSize);
    return test::Concat(out, second);
}

TEST(JpegCarverTest, MultiPictureFilesEndAfterTheirLastPicture) {
    const Bytes first = test::Fixture("images/rgb-40x30.jpg");
    const Bytes second = test::Fixture("images/gray-24x16.jpg");
    const Bytes noise(3000, std::byte{0x5A});
    struct Case {
        const char* name;
        std::uint32_t type;
        std::uint32_t offsetChange;
        const char* extension;
        bool whole;
    };
    const Case cases[] = {
        {"stereo view", 0x020002, 0, "mpo", true},
        {"gain map", 0x000000, 0, "jpg", true},
        {"second picture not where the list says", 0x020002, 16, "mpo", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = MultiPicture(first, second, c.type, c.offsetChange);
        const std::optional<CarvedFile> file = test::Walk("jpeg", test::Concat(bytes, noise));
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->extension, c.extension);
        if (c.whole) {
            EXPECT_EQ(file->length, bytes.size());
            EXPECT_EQ(file->check, CarveCheck::Whole);
        } else {
            EXPECT_EQ(file->length, bytes.size() - second.size());  // the first picture only
            EXPECT_EQ(file->check, CarveCheck::Broken);
        }
    }
    // The second picture cut short: the first is kept, and the file is not whole.
    const Bytes bytes = MultiPicture(first, second, 0x020002);
    const std::optional<CarvedFile> cut = test::Walk("jpeg", bytes, 0, bytes.size() - 10);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->length, bytes.size() - second.size());
    EXPECT_EQ(cut->check, CarveCheck::Broken);
}

}  // namespace
}  // namespace vellora::carving
