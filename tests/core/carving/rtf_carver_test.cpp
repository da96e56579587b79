// RTF walks: braces escaped or inside \bin data do not count, an unbalanced file runs to its
// limit, and a NUL ends the text.

#include <gtest/gtest.h>

#include "tests/core/carving/media_carve_test_util.h"

namespace vellora::carving {
namespace {

using media_test::Text;
using media_test::Walk;

TEST(RtfCarverTest, BracesDecideTheEnd) {
    const struct {
        const char* what;
        std::string bytes;
        std::uint64_t length;
        CarveCheck check;
    } cases[] = {
        {"escaped and binary braces", "{\\rtf1 \\{ {\\bin3 }}}x}\\}}\r\nPK", 27,
         CarveCheck::Unchecked},
        {"unbalanced", "{\\rtf1 {\\b never closed}", 24, CarveCheck::Broken},
        {"NUL in the text", std::string("{\\rtf1 abc\0def}", 15), 10, CarveCheck::Broken},
    };
    EXPECT_FALSE(Walk("rtf", Text("{\\par not a file}")).has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = Walk("rtf", Text(c.bytes));
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, c.length);
        EXPECT_EQ(file->check, c.check);
    }
}

}  // namespace
}  // namespace vellora::carving
