// Matroska walks: a segment of unknown size, a segment size past the limit, and a DateUTC.

#include <gtest/gtest.h>

#include "tests/core/carving/media_carve_test_util.h"

namespace vellora::carving {
namespace {

using media_test::Text;
using media_test::Walk;

// EBML header (DocType "webm"), then a segment holding Info with DateUTC and a title.
std::vector<std::byte> Webm(std::string_view segmentSize) {
    const std::string header = std::string("\x1A\x45\xDF\xA3\x87\x42\x82\x84webm", 12);
    // DateUTC: 2020-01-01 00:00:00 UTC is 599529600 s after 2001-01-01.
    const std::uint64_t ns = 599529600ull * 1000000000ull;
    std::string date = "\x44\x61\x88";
    for (int i = 7; i >= 0; --i) {
        date += static_cast<char>(ns >> (8 * i));
    }
    const std::string info = std::string("\x15\x49\xA9\x66\x8F", 5) + date + "\x7B\xA9\x81T";
    const std::string cluster = std::string("\x1F\x43\xB6\x75\x83\xE7\x81\x00", 8);
    return Text(header + "\x18\x53\x80\x67" + std::string(segmentSize) + info + cluster);
}

TEST(MatroskaCarverTest, SegmentSizeDecidesTheEnd) {
    const auto known = Webm(std::string("\x01\x00\x00\x00\x00\x00\x00\x1C", 8));
    const auto unknown = Webm(std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8));
    const auto past = Webm(std::string("\x01\x00\x00\x00\x00\x00\x10\x00", 8));
    // A size that ends the segment inside the header of its first element.
    const auto inside = Webm("\x82");
    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
        std::uint64_t length;
        CarveCheck check;
    };
    const Case cases[] = {
        {"known size", media_test::Concat(known, Text("OggS after it")), known.size(),
         CarveCheck::Unchecked},
        {"unknown size", media_test::Concat(unknown, Text("OggS after it")), unknown.size(),
         CarveCheck::Broken},
        {"past the limit", past, past.size(), CarveCheck::Broken},
        {"ends inside an element", inside, 12 + 5 + 2, CarveCheck::Broken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = Walk("matroska", c.bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, c.length);
        EXPECT_EQ(file->check, c.check);
        EXPECT_EQ(file->extension, "webm");
        if (c.length == 12 + 5 + 2) {
            continue;  // its Info is not within the segment
        }
        EXPECT_EQ(file->meta.title, "T");
        EXPECT_EQ(file->meta.taken.fileTime, (1577836800ull + 11644473600ull) * 10000000ull);
    }
}

}  // namespace
}  // namespace vellora::carving
