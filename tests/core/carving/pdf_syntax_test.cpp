// PDF strings and dates as documents write them.

#include "core/carving/pdf_syntax.h"

#include <gtest/gtest.h>

namespace vellora::carving::pdf {
namespace {

// Checks the decoding of PDF strings and dates against literal values. StringValue turns the
// syntax at an offset into bytes, TextString turns such bytes into UTF-8, and PdfDate fills
// calendar fields and an offset in minutes.
TEST(PdfSyntaxTest, StringsWithTheirEscapes) {
    const struct {
        const char* text;
        const char* value;
    } cases[] = {
        {"(plain)", "plain"},
        {"  (nested (parens) kept)", "nested (parens) kept"},
        {"(\\(escaped\\) \\\\ \\101\\102C)", "(escaped) \\ ABC"},
        {"(line \\\ncontinued)", "line continued"},
        {"<48 65 6C6C6F>", "Hello"},
        {"<414>", "A@"},  // an odd last digit counts as followed by 0
        {"(cut short", "cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Octal escapes give character codes: \101 is 65, "A", and \102 is 66, "B".
        const auto value = StringValue(c.text, 0);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, c.value);
    }
    EXPECT_FALSE(StringValue("/Name", 0).has_value());
    // The length 6 is explicit because the UTF-16 text holds NULs, at which a plain literal would
    // end.
    EXPECT_EQ(TextString(std::string("\xFE\xFF\x00H\x00i", 6)), "Hi");
    EXPECT_EQ(TextString("caf\xE9"), "caf\xC3\xA9");
}

TEST(PdfSyntaxTest, DatesWithAndWithoutTheirOffset) {
    const ModifiedTime utc = PdfDate("D:20200827231612Z");
    EXPECT_EQ(utc.kind, TimeKind::WithOffset);
    EXPECT_EQ(utc.fields, (CalendarFields{2020, 8, 27, 23, 16, 12, 0}));
    EXPECT_EQ(utc.offsetMinutes, 0);
    const ModifiedTime west = PdfDate("D:20200827231612-05'30'");
    // -(5 * 60 + 30): the sign covers the minutes too.
    EXPECT_EQ(west.offsetMinutes, -330);
    const ModifiedTime yearOnly = PdfDate("D:2020");
    EXPECT_EQ(yearOnly.kind, TimeKind::Local);
    // A missing month or day becomes 1, a missing time 0.
    EXPECT_EQ(yearOnly.fields, (CalendarFields{2020, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(PdfDate("D:20201345").kind, TimeKind::None);  // month 13
    EXPECT_EQ(PdfDate("yesterday").kind, TimeKind::None);
}

}  // namespace
}  // namespace vellora::carving::pdf
