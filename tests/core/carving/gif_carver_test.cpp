// The GIF walk: blocks and sub-blocks to the trailer, and where damaged ones end it.

#include <gtest/gtest.h>

#include "core/carving/carve_type.h"
#include "tests/core/carving/image_test_support.h"

namespace vellora::carving {
namespace {

using test::Bytes;

TEST(GifCarverTest, DamagedBlocksEndTheWalk) {
    // plain-30x20.gif: header, screen and global colour table, one image, trailer.
    const Bytes gif = test::Fixture("images/plain-30x20.gif");
    const std::size_t table = 3u << ((std::to_integer<unsigned>(gif[10]) & 7) + 1);
    std::size_t image = 13 + table;
    while (gif[image] == std::byte{0x21}) {  // extensions before the image
        std::size_t at = image + 2;
        while (gif[at] != std::byte{0}) {
            at += 1 + std::to_integer<std::size_t>(gif[at]);
        }
        image = at + 1;
    }
    ASSERT_EQ(gif[image], std::byte{0x2C});
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t length;
    };
    std::vector<Case> cases;
    Bytes noTrailer = gif;
    noTrailer.back() = std::byte{0x00};
    noTrailer.resize(noTrailer.size() + 100, std::byte{0x11});
    cases.push_back({"no trailer", noTrailer, gif.size() - 1});
    Bytes codeSize = gif;
    codeSize[image + 10] = std::byte{0};
    cases.push_back({"LZW code size 0", codeSize, image});
    cases.push_back({"cut in the image", Bytes(gif.begin(), gif.end() - 3), gif.size() - 3});
    Bytes empty(gif.begin(), gif.begin() + static_cast<long>(13 + table));
    empty.push_back(std::byte{0x3B});
    cases.push_back({"no image", empty, 14 + table});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CarvedFile> file = test::Walk("gif", c.bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, c.length);
        EXPECT_EQ(file->check, CarveCheck::Broken);
    }
    Bytes noSize = gif;
    noSize[6] = noSize[7] = std::byte{0};
    EXPECT_FALSE(test::Starts("gif", noSize));
    EXPECT_FALSE(test::Walk("gif", noSize).has_value());
}

}  // namespace
}  // namespace vellora::carving
