/*
 * Checks how single 32-byte FAT directory entries are decoded: short and long names, the class
 * given by the attributes, packed dates, and the dot entries that open a folder. Most tests build
 * entries with the helpers of `fat_image_builder.h`, view them through `Bytes` and compare the
 * decoded result; the date test passes its two packed words directly. Fields the builder has no
 * member for are patched into the bytes afterwards.
 */
#include "core/fat/fat_layout.h"

#include <gtest/gtest.h>

#include "tests/core/fat/fat_image_builder.h"

namespace vellora {
namespace {

// Returns a view that owns nothing, so the string has to outlive its use. A temporary works as an
// argument because it lives until the end of the full expression.
ByteSpan Bytes(const std::string& s) {
    return AsBytes(s.data(), s.size());
}

// Short names are decoded in the DOS code page they were written in, in the case the flags of
// byte 12 ask for, and a deleted entry's mark shows as "å" in every code page.
TEST(FatLayout, ShortNamesInTheirCodePageAndCase) {
    struct Case {
        std::string stored;
        std::uint8_t caseFlags;
        OemCodePage page;
        std::string name;
    };
    // Flag 0x08 puts the base name in lower case and 0x10 the extension, each on its own. Byte
    // 0xE5 is a deletion mark only in first place; in the extension under Cp866 it is the letter
    // "х". Some literals are split because a hex escape takes in all hex digits after it: without
    // the break, the "EAD" of "EADME" would join "\xE5".
    const Case cases[] = {
        {test::Name83("\xE5UARTE~1", "XLS"), 0, OemCodePage::Cp437, "åUARTE~1.XLS"},
        {test::Name83("\xE5"
                      "EADME"),
         0, OemCodePage::Cp437, "åEADME"},
        {test::Name83("REPORT", "TX"), 0, OemCodePage::Cp437, "REPORT.TX"},
        // Windows and mtools keep an all lower-case 8.3 name this way, without a long name.
        {test::Name83("NOTES", "TXT"), 0x18, OemCodePage::Cp437, "notes.txt"},
        {test::Name83("\xE5OTES", "TXT"), 0x18, OemCodePage::Cp437, "åotes.txt"},
        {test::Name83("README", "TXT"), 0x08, OemCodePage::Cp437, "readme.TXT"},
        {test::Name83("README", "TXT"), 0x10, OemCodePage::Cp437, "README.txt"},
        {test::Name83("README"), 0x10, OemCodePage::Cp437, "README"},
        // É is 0x90 in both; 0x9D is ¥ in 437 and Ø in 850. Only ASCII letters change case.
        {test::Name83("CAF\x90", "TXT"), 0, OemCodePage::Cp437, "CAFÉ.TXT"},
        {test::Name83("\xE5"
                      "AF\x90",
                      "TXT"),
         0x18, OemCodePage::Cp850, "åafÉ.txt"},
        {test::Name83("SM\x9DR", "TXT"), 0, OemCodePage::Cp437, "SM¥R.TXT"},
        {test::Name83("SM\x9DR", "TXT"), 0, OemCodePage::Cp850, "SMØR.TXT"},
        {test::Name83("\x8F\x90\xA4", "\x9C"), 0, OemCodePage::Cp852, "ĆÉĄ.ť"},
        {test::Name83("\x8F\xE0\xA0", "\xE5"), 0, OemCodePage::Cp866, "Пра.х"},
        {test::Name83("\xE5\xE0\xA0"), 0, OemCodePage::Cp866, "åра"},
        // 0x05 first stands for a first character 0xE5 of a live name.
        {test::Name83("\x05"
                      "ETA"),
         0, OemCodePage::Cp437, "σETA"},
        {test::Name83("\x05"
                      "ETA"),
         0, OemCodePage::Cp850, "ÕETA"},
    };
    for (const Case& c : cases) {
        std::string e = test::FatEntry({c.stored});
        // `FatShortEntry` has no member for the case flags, so they are written over byte 12 of
        // the finished entry.
        e[12] = static_cast<char>(c.caseFlags);
        EXPECT_EQ(ShortNameOf(Bytes(e), c.page), c.name) << static_cast<unsigned>(c.page);
    }
}

TEST(FatLayout, ClassifiesEntriesByAttributes) {
    struct Case {
        std::uint8_t attributes;
        FatEntryClass cls;
    };
    // A long-name piece is known by the low six bits being exactly 0x0F: 0xCF still matches once
    // its top two bits are ignored, but 0x2F does not. That entry then falls to `Other` for its
    // volume bit 0x08, which also outweighs the folder bit in 0x18.
    const Case cases[] = {
        {0x20, FatEntryClass::File},
        {0x00, FatEntryClass::File},
        {0x01 | 0x02 | 0x04, FatEntryClass::File},
        {0x10, FatEntryClass::Directory},
        {0x10 | 0x20, FatEntryClass::Directory},
        {0x08, FatEntryClass::Other},
        {0x18, FatEntryClass::Other},
        {0x0F, FatEntryClass::LongName},
        {0xCF, FatEntryClass::LongName},
        {0x2F, FatEntryClass::Other},
    };
    for (const Case& c : cases) {
        const std::string e = test::FatEntry({test::Name83("X"), c.attributes});
        // The braces turn the byte into an `int`, so a failure prints a number and not a
        // character.
        EXPECT_EQ(ClassifyFatEntry(Bytes(e)), c.cls) << int{c.attributes};
    }
}

TEST(FatLayout, LongNamePieces) {
    // One piece each: a full 13-character piece, a short one ended by NUL, and non-ASCII text.
    const std::vector<std::string> full = test::LongNameEntries("abcdefghijklm", false);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(LongNamePiece(Bytes(full[0])), "abcdefghijklm");
    // This piece is built as deleted, yet its text decodes like a live one.
    const std::vector<std::string> shortPiece = test::LongNameEntries("Report.xls", true);
    EXPECT_EQ(LongNamePiece(Bytes(shortPiece[0])), "Report.xls");
    const std::vector<std::string> umlaut = test::LongNameEntries("Größe€.txt", false);
    EXPECT_EQ(LongNamePiece(Bytes(umlaut[0])), "Größe€.txt");
    // Pieces are stored last first.
    const std::vector<std::string> two = test::LongNameEntries("Quarterly report.xls", false);
    // 20 characters split into 13 and 7, so the piece stored first holds only the last 7,
    // "ort.xls". The assertion also guards the indexing after it.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(LongNamePiece(Bytes(two[0])), "ort.xls");
    EXPECT_EQ(LongNamePiece(Bytes(two[1])), "Quarterly rep");
}

TEST(FatLayout, DateText) {
    struct Case {
        std::uint16_t date;
        std::uint16_t time;
        const char* text;
    };
    // Each impossible value gives an empty text rather than a rounded or clamped date. Seconds are
    // stored halved: 29 reads as 58, and 30 would be second 60. 0x3A65 splits into 29, 3 and 5,
    // that is 1980 + 29, March, day 5.
    const Case cases[] = {
        {test::kFatDate, test::kFatTime, "03/05/2009 14:07:08"},
        {(20 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29, "02/29/2000 23:59:58"},
        {(21 << 9) | (2 << 5) | 29, 0, ""},  // 2001 is no leap year
        {(29 << 9) | (0 << 5) | 5, 0, ""},   // month 0
        {(29 << 9) | (13 << 5) | 5, 0, ""},  // month 13
        {(29 << 9) | (4 << 5) | 31, 0, ""},  // 31 April
        {(29 << 9) | (4 << 5) | 0, 0, ""},   // day 0
        {test::kFatDate, 24 << 11, ""},      // hour 24
        {test::kFatDate, 60 << 5, ""},       // minute 60
        {test::kFatDate, 30, ""},            // second 60
        {0, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModifiedTimeText(FatModifiedTime(c.date, c.time)), c.text)
            << c.date << " " << c.time;
    }
}

TEST(FatLayout, PlaceholderTimestamps) {
    test::FatShortEntry s{test::Name83("\xE5OLD"), 0x10, 9, 0};
    // `otherDates` covers the creation and last-access dates, so this one line gives all three
    // dates the placeholder value.
    s.writeDate = s.otherDates = fat_entry::kFatDate20000101;
    s.writeTime = s.creationTime = 0;
    EXPECT_TRUE(HasPlaceholderTimestamps(Bytes(test::FatEntry(s))));
    // Each variant below copies `s` and changes one field, showing that a single real value is
    // enough to rule out a placeholder.
    test::FatShortEntry tenths = s;
    tenths.creationTenths = 1;
    EXPECT_FALSE(HasPlaceholderTimestamps(Bytes(test::FatEntry(tenths))));
    test::FatShortEntry time = s;
    // The smallest step would be 1; this 2 stands for four seconds past midnight.
    time.writeTime = 2;
    EXPECT_FALSE(HasPlaceholderTimestamps(Bytes(test::FatEntry(time))));
    test::FatShortEntry date = s;
    date.writeDate = test::kFatDate;
    EXPECT_FALSE(HasPlaceholderTimestamps(Bytes(test::FatEntry(date))));
}

TEST(FatLayout, DotEntries) {
    auto cluster = [](std::vector<std::string> entries) {
        std::string s;
        for (const std::string& e : entries) {
            s += e;
        }
        // Zeros fill the rest of the 512 bytes, so no further entry follows the dots.
        s.resize(512, '\0');
        return s;
    };
    const std::string ok = cluster(test::DotEntries(70000, 5));
    EXPECT_TRUE(HasDotEntries(Bytes(ok), 70000, 5));
    // 70000 & 0xFFFF is 4464, the low word alone. Comparing only that word would confuse the two
    // folders.
    EXPECT_FALSE(HasDotEntries(Bytes(ok), 70000 & 0xFFFF, 5));  // the high word counts
    EXPECT_FALSE(HasDotEntries(Bytes(ok), 70000, 6));
    const std::string rootParent = cluster(test::DotEntries(9, 0));
    EXPECT_TRUE(HasDotEntries(Bytes(rootParent), 9, 1234));  // ".." of 0 always passes
    const std::string swapped = cluster({test::DotEntries(9, 0)[1], test::DotEntries(9, 0)[0]});
    // Both entries are present, but "." has to come first.
    EXPECT_FALSE(HasDotEntries(Bytes(swapped), 9, 0));
    // 40 bytes hold all of "." and only 8 bytes of "..".
    EXPECT_FALSE(HasDotEntries(Bytes(ok).first(40), 70000, 5));  // cut short
}

}  // namespace
}  // namespace vellora
