// exFAT's entry sets, checksums, boot sector and timestamps, decoded from bytes built here.

#include "core/exfat/exfat_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/core/exfat/exfat_test_support.h"

namespace vellora {
namespace {

using namespace test;

TEST(ExfatEntrySetTest, DeletedSetsAreReadWithTheirInUseBitsRestored) {
    const std::u16string longName = u"Résumé – Überlänge 2012.txt";  // two name entries
    for (const bool deleted : {false, true}) {
        const auto b = EntrySet(longName, deleted);
        const auto set = ParseEntrySet(b);
        ASSERT_TRUE(set) << deleted;
        EXPECT_EQ(set->deleted, deleted);
        EXPECT_TRUE(set->checksumOk);
        EXPECT_EQ(set->name, "Résumé – Überlänge 2012.txt");
        EXPECT_EQ(set->entryCount, 4u);
        EXPECT_EQ(set->dataLength, 5000u);
        EXPECT_EQ(set->firstCluster, 9u);
        EXPECT_EQ(set->streamFlags, 0x03);
        EXPECT_FALSE(set->directory);
    }
    // A changed byte fails the checksum, but the set is still read.
    auto changed = EntrySet(u"photo.jpg", true);
    Put(changed, 66, 'P', 2);
    const auto set = ParseEntrySet(changed);
    ASSERT_TRUE(set);
    EXPECT_FALSE(set->checksumOk);
    EXPECT_EQ(set->name, "Photo.jpg");
    EXPECT_TRUE(ParseEntrySet(EntrySet(u"Folder", true, true))->directory);
}

TEST(ExfatEntrySetTest, MalformedSetsAreNotRead) {
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        int width;
    };
    const Case cases[] = {
        {"one secondary", 1, 1, 1},
        {"more secondaries than the folder holds", 1, 5, 1},
        {"no stream entry", 32, 0x41, 1},
        {"a live stream in a deleted set", 32, 0xC0, 1},
        {"a live name in a deleted set", 64, 0xC1, 1},
        {"a name longer than its entries", 35, 16, 1},
        {"a name of no characters", 35, 0, 1},
    };
    for (const Case& c : cases) {
        auto b = EntrySet(u"photo.jpg", true);
        Put(b, c.at, c.value, c.width);
        EXPECT_FALSE(ParseEntrySet(b)) << c.what;
    }
    const auto b = EntrySet(u"photo.jpg", true);
    EXPECT_FALSE(ParseEntrySet(ByteSpan(b).first(64))) << "cut at the folder's end";
}

TEST(ExfatDateTextTest, TimesWithAndWithoutAnOffset) {
    // 2012-08-14 16:32:46: years from 1980 << 25 | month << 21 | day << 16 | hour << 11 |
    // minute << 5 | seconds / 2.
    const std::uint32_t t = 32u << 25 | 8u << 21 | 14u << 16 | 16u << 11 | 32u << 5 | 23u;
    struct Case {
        std::uint32_t ts;
        std::uint8_t tenMs, offset;
        std::int64_t local;
        const char* text;
    };
    const Case cases[] = {
        {t, 0, 0x80, 0, "08/14/2012 16:32:46"},         // UTC
        {t, 150, 0x80, 0, "08/14/2012 16:32:47"},       // 1.5 s more
        {t, 0, 0x88, 0, "08/14/2012 14:32:46"},         // written at UTC+2
        {t, 0, 0x80 | 0x7C, 0, "08/14/2012 17:32:46"},  // UTC-1
        {t, 0, 0x88, 3600, "08/14/2012 15:32:46"},      // shown at UTC+1
        {t, 0, 0x08, 3600, "08/14/2012 16:32:46"},      // no valid offset: local as stored
        {t & ~(0xFu << 21), 0, 0x80, 0, ""},            // month 0
        {(t & ~(0x1Fu << 16 | 0xFu << 21)) | 2u << 21 | 31u << 16, 0, 0, 0, ""},  // 31 February
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExfatDateText(c.ts, c.tenMs, c.offset, c.local), c.text) << c.text;
    }
}

}  // namespace
}  // namespace vellora
