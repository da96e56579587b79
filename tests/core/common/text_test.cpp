/*
 * Checks which numbers name a built-in OEM code page, and that decoding through each of these
 * pages turns every byte into one character.
 */
#include "core/common/text.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

TEST(OemCodePageTest, OnlyTheBuiltInCodePagesAreKnown) {
    for (const unsigned number : {437u, 850u, 852u, 866u}) {
        const auto page = OemCodePageOf(number);
        ASSERT_TRUE(page.has_value()) << number;
        // The enumerator's value is the code page number itself.
        EXPECT_EQ(static_cast<unsigned>(*page), number);
    }
    for (const unsigned number : {0u, 1252u, 65001u, 932u, 437000u}) {
        EXPECT_FALSE(OemCodePageOf(number).has_value()) << number;
    }
    EXPECT_EQ(KnownOemCodePagesText(), "437, 850, 852, 866");
}

TEST(OemCodePageTest, DecodesEachByteToOneCharacter) {
    // Byte 0x9D tells the four tables apart (¥, Ø, Ł, Э), while 0xFF is the no-break space in all
    // of them.
    const std::string bytes = "A~\x80\x9D\xE1\xFF";
    const ByteSpan span = AsBytes(bytes.data(), bytes.size());
    EXPECT_EQ(OemToUtf8(span, OemCodePage::Cp437), "A~Ç¥ß\u00A0");
    EXPECT_EQ(OemToUtf8(span, OemCodePage::Cp850), "A~ÇØß\u00A0");
    EXPECT_EQ(OemToUtf8(span, OemCodePage::Cp852), "A~ÇŁß\u00A0");
    EXPECT_EQ(OemToUtf8(span, OemCodePage::Cp866), "A~АЭс\u00A0");
    // Every byte has a character in every table: nothing comes out as U+FFFD.
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    for (const OemCodePage page :
         {OemCodePage::Cp437, OemCodePage::Cp850, OemCodePage::Cp852, OemCodePage::Cp866}) {
        // The first byte is NUL, so the length is passed along; a C string would end there.
        const std::string text = OemToUtf8(AsBytes(all.data(), all.size()), page);
        EXPECT_EQ(CodePointCount(text), 256u);
        EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);
    }
}

}  // namespace
}  // namespace vellora
