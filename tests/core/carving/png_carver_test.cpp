// The PNG walk: chunks to IEND with their CRCs, and where damaged chunks end it.

#include <gtest/gtest.h>

#include "core/carving/carve_type.h"
#include "tests/core/carving/image_test_support.h"

namespace vellora::carving {
namespace {

using test::Bytes;

// Where each chunk of a PNG starts, in order.
std::vector<std::size_t> Chunks(const Bytes& png) {
    std::vector<std::size_t> at;
    // Chunks begin after the 8-byte signature, and a chunk needs 8 more bytes for its length and
    // type to be readable.
    for (std::size_t i = 8; i + 8 <= png.size();) {
        at.push_back(i);
        std::uint32_t length = 0;
        for (int k = 0; k < 4; ++k) {
            length = length << 8 | std::to_integer<std::uint32_t>(png[i + k]);
        }
        // Length, type and CRC take 4 bytes each around the data: an IHDR of 13 bytes at 8 puts
        // the next chunk at 33.
        i += 12 + length;
    }
    return at;
}

TEST(PngCarverTest, DamagedChunksEndTheWalkOrMarkItBroken) {
    const Bytes png = test::Fixture("carving/exif.png");
    const std::vector<std::size_t> chunks = Chunks(png);
    // Keeps the second chunk, the one before IEND and IEND itself three different chunks.
    ASSERT_GT(chunks.size(), 3u);
    const std::size_t second = chunks[1];
    const std::size_t last = chunks.back();  // IEND
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t length;
    };
    std::vector<Case> cases;
    Bytes data = png;
    // 8 bytes of length and type, then 12 into the data. The length field is intact, so the walk
    // still reaches IEND.
    data[chunks[chunks.size() - 2] + 20] ^= std::byte{0x10};  // a byte of the pixel data
    cases.push_back({"bad CRC in the data", data, png.size()});
    Bytes end = png;
    end[png.size() - 1] ^= std::byte{1};
    cases.push_back({"bad CRC of IEND", end, png.size()});
    Bytes type = png;
    type[second + 5] = std::byte{'#'};
    cases.push_back({"no chunk type", type, second});
    Bytes negative = png;
    negative[second] = std::byte{0x80};
    cases.push_back({"length above 2^31 - 1", negative, second});
    Bytes far = png;
    // At least 0x10000000 bytes, a length PNG allows but the file does not hold, so the walk
    // claims all there is instead of stopping at the chunk.
    far[second] = std::byte{0x10};
    cases.push_back({"length past the end", far, png.size()});
    // IEND lost: zeros follow, which read as no chunk.
    Bytes noEnd(png.begin(), png.begin() + static_cast<long>(last));
    noEnd.resize(noEnd.size() + 600);
    cases.push_back({"no IEND", noEnd, last});
    // Cuts off IEND's CRC and the last letter of its type.
    cases.push_back({"cut short", Bytes(png.begin(), png.end() - 5), png.size() - 5});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CarvedFile> file = test::Walk("png", c.bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, c.length);
        EXPECT_EQ(file->check, CarveCheck::Broken);
    }
    // The same overlong chunk now meets the limit of 1000 before the end of the bytes.
    const std::optional<CarvedFile> limited = test::Walk("png", far, 0, 1000);
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(limited->length, 1000u);
    EXPECT_EQ(limited->check, CarveCheck::Broken);
}

TEST(PngCarverTest, StartsOnlyWithTheSignatureAndIhdr) {
    Bytes png = test::Fixture("carving/exif.png");
    EXPECT_TRUE(test::Starts("png", png));
    // The first letter of IHDR, after 8 signature bytes and a 4-byte length.
    png[12] = std::byte{'X'};
    EXPECT_FALSE(test::Starts("png", png));
    png = test::Fixture("carving/exif.png");
    png[1] = std::byte{'Q'};
    EXPECT_FALSE(test::Starts("png", png));
    EXPECT_FALSE(test::Walk("png", png).has_value());
}

}  // namespace
}  // namespace vellora::carving
