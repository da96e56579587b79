// The BMP walk: the end from the header's sizes, checked against the pixels' size.

#include <gtest/gtest.h>

#include "core/carving/carve_type.h"
#include "tests/core/carving/image_test_support.h"

namespace vellora::carving {
namespace {

using test::Bytes;

// Writes value low byte first, the order BMP headers use: 754 (0x2F2) becomes F2 02 00 00. It
// replaces four bytes whatever the field's width, and the caller must keep at + 4 within bytes.
void SetLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::byte>(value >> (8 * i));
    }
}

TEST(BmpCarverTest, TheEndComesFromTheSizesThatAgree) {
    // rgb24-33x7.bmp: 54 header bytes, then 7 rows of 33 * 3 bytes padded to 100.
    const Bytes bmp = test::Fixture("images/rgb24-33x7.bmp");
    ASSERT_EQ(bmp.size(), 54u + 7 * 100);
    // Bytes after the image make the walk find the end from the header, not from where the source
    // stops. The 760 case takes its 6 extra bytes from here.
    const Bytes noise(2000, std::byte{0x77});
    struct Case {
        const char* name;
        std::uint32_t fileSize;
        std::int32_t height;
        std::uint64_t length;
        CarveCheck check;
    };
    // The pixels end at 54 + 700 = 754. A size of 0 falls back to that end and stays Unchecked;
    // 700 and 0x7FFFFFFF fall back to it too, but as Broken.
    const Case cases[] = {
        {"as written", 754, 7, 754, CarveCheck::Unchecked},
        {"rows top down", 754, -7, 754, CarveCheck::Unchecked},
        {"no size given", 0, 7, 754, CarveCheck::Unchecked},
        {"a few bytes after the pixels", 760, 7, 760, CarveCheck::Unchecked},
        {"size short of the pixels", 700, 7, 754, CarveCheck::Broken},
        {"size far past the pixels", 0x7FFFFFFF, 7, 754, CarveCheck::Broken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = bmp;
        SetLe32(bytes, 2, c.fileSize);
        // The cast keeps the sign bits, so -7 is stored as 0xFFFFFFF9; a negative height means
        // rows stored top down.
        SetLe32(bytes, 22, static_cast<std::uint32_t>(c.height));
        const std::optional<CarvedFile> file = test::Walk("bmp", test::Concat(bytes, noise));
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, c.length);
        EXPECT_EQ(file->check, c.check);
    }
    // Pixels past the walk's limit or the end of the source.
    for (const auto& file :
         {test::Walk("bmp", bmp, 0, 300), test::Walk("bmp", Bytes(bmp.begin(), bmp.end() - 4))}) {
        // A cut image is still reported, marked Broken, not dropped.
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->check, CarveCheck::Broken);
    }
}

TEST(BmpCarverTest, HeadersNoWriterMakesAreNoBmp) {
    const Bytes bmp = test::Fixture("images/rgb24-33x7.bmp");
    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    };
    // Each case spoils a fresh copy at one offset. The write at 28 also zeroes the low half of the
    // compression field at 30.
    const Case cases[] = {
        {"reserved bytes set", 6, 1},
        {"pixels inside the header", 10, 20},
        {"unknown info header", 14, 41},
        {"width past any writer's", 18, 70000},
        {"no height", 22, 0},
        {"odd bits per pixel", 28, 7},
        {"unknown compression", 30, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = bmp;
        SetLe32(bytes, c.at, c.value);
        EXPECT_FALSE(test::Starts("bmp", bytes));
        // The walk must refuse these headers itself, not only the start check.
        EXPECT_FALSE(test::Walk("bmp", bytes).has_value());
    }
}

}  // namespace
}  // namespace vellora::carving
