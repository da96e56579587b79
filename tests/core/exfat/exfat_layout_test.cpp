// exFAT's entry sets, checksums, boot sector and timestamps, decoded from bytes built here.

#include "core/exfat/exfat_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/core/exfat/exfat_test_support.h"
#include "tests/support/fixtures.h"

namespace vellora {
namespace {

using namespace test;

// Checks exFAT decoding mostly on small buffers whose expected values can be worked out by hand.
// Entry sets come from EntrySet and are then altered in place with Put, so a refused or changed
// result traces back to one field. Timestamps pass through ExfatModifiedTime and ModifiedTimeText,
// so the comparison is on the text shown. The boot region checksum is taken from a fixture image,
// and that test is skipped when fewer than twelve 512-byte sectors can be read. Each test builds
// its own buffers, so they share no state and need no order.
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
    // Offset 66 is the first UTF-16 unit of the name: two 32-byte entries, then two bytes into the
    // name entry. The stored checksum is left as it was, so it no longer matches.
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
    // The untouched set has three entries: file at 0, stream at 32, name at 64. Its single name
    // entry holds 15 characters, so a length of 16 needs a second one; a count of 5 secondaries
    // needs 192 bytes where there are 96.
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
        // The checksum goes stale here too, but a bad checksum alone does not stop a set being
        // read, so the refusal must come from the structure.
        Put(b, c.at, c.value, c.width);
        EXPECT_FALSE(ParseEntrySet(b)) << c.what;
    }
    const auto b = EntrySet(u"photo.jpg", true);
    // The count still promises two secondaries, but only the file and stream entries remain.
    EXPECT_FALSE(ParseEntrySet(ByteSpan(b).first(64))) << "cut at the folder's end";
}

TEST(ExfatModifiedTimeTest, TimesWithAndWithoutAnOffset) {
    // 2012-08-14 16:32:46: years from 1980 << 25 | month << 21 | day << 16 | hour << 11 |
    // minute << 5 | seconds / 2.
    const std::uint32_t t = 32u << 25 | 8u << 21 | 14u << 16 | 16u << 11 | 32u << 5 | 23u;
    struct Case {
        std::uint32_t ts;
        // The offset's top bit marks it as valid and the low seven are signed quarter hours: 0x88
        // is +8, or two hours, so 16:32 becomes 14:32 UTC; 0x7C is -4, so 16:32 becomes 17:32.
        // tenMs supplies the odd second that the halved seconds field cannot hold: 46 + 1.5 shows
        // as 47.
        std::uint8_t tenMs, offset;
        // Seconds added to UTC for display. Without a valid offset it is not applied, as the time
        // is already local.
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
        EXPECT_EQ(ModifiedTimeText(ExfatModifiedTime(c.ts, c.tenMs, c.offset, c.local)), c.text)
            << c.text;
    }
}

TEST(ExfatBootSectorTest, FieldsAreReadWhereTheSectorHoldsThem) {
    std::vector<std::byte> b = Bytes(512);
    const std::string name = "EXFAT   ";
    for (std::size_t i = 0; i < name.size(); ++i) {
        b[3 + i] = static_cast<std::byte>(name[i]);
    }
    // Wider than 32 bits, so a read that dropped the upper half would fail.
    Put(b, 72, 0x123456789A, 8);
    Put(b, 80, 24, 4);
    Put(b, 84, 8, 4);
    Put(b, 88, 256, 4);
    Put(b, 92, 1000, 4);
    Put(b, 96, 4, 4);
    Put(b, 108, 9, 1);
    Put(b, 109, 3, 1);
    Put(b, 110, 2, 1);
    const ExfatBootFields f = ParseExfatBootSector(b);
    EXPECT_TRUE(f.named);
    EXPECT_EQ(f.volumeLength, 0x123456789Au);
    EXPECT_EQ(f.fatOffset, 24u);
    EXPECT_EQ(f.fatLength, 8u);
    EXPECT_EQ(f.clusterHeapOffset, 256u);
    EXPECT_EQ(f.clusterCount, 1000u);
    EXPECT_EQ(f.rootCluster, 4u);
    EXPECT_EQ(f.bytesPerSectorShift, 9u);
    EXPECT_EQ(f.sectorsPerClusterShift, 3u);
    EXPECT_EQ(f.fatCount, 2u);
    // Cut inside the cluster count: what lies past the end reads as 0.
    const ExfatBootFields cut = ParseExfatBootSector(ByteSpan(b).first(94));
    EXPECT_TRUE(cut.named);
    EXPECT_EQ(cut.clusterHeapOffset, 256u);
    // The two bytes left, E8 03, would already spell 1000, so 0 shows that a field cut short is
    // dropped whole and not read in part.
    EXPECT_EQ(cut.clusterCount, 0u);
    EXPECT_EQ(cut.rootCluster, 0u);
    EXPECT_EQ(cut.bytesPerSectorShift, 0u);
    // The name fills bytes 3 to 10, so eight bytes hold only its five letters.
    EXPECT_FALSE(ParseExfatBootSector(ByteSpan(b).first(8)).named);
    // Byte 10 is the last padding space, which must match like the letters.
    b[10] = std::byte{'X'};
    EXPECT_FALSE(ParseExfatBootSector(b).named);
}

// The boot region of the fixture volume, as mkfs.exfat summed it, and that sum's behaviour
// under changes: the volume flags and the share in use are left out, every other byte counts.
TEST(ExfatBootSectorTest, BootRegionChecksum) {
    const std::string image = FixturePath("exfat.img");
    const std::string whole = ReadAll(image);
    if (whole.size() < 12 * 512) {
        GTEST_SKIP() << "fixture exfat.img not built";
    }
    ASSERT_EQ(whole[108], 9) << "the fixture has 512-byte sectors";
    std::vector<std::byte> region(12 * 512);
    std::copy_n(reinterpret_cast<const std::byte*>(whole.data()), region.size(), region.begin());
    const ByteSpan bytes(region);
    const std::uint32_t sum = BootRegionChecksum(bytes, 512);
    // Sector 11 stores the sum of sectors 0 to 10, which is why twelve sectors are loaded.
    EXPECT_TRUE(ChecksumSectorHolds(bytes.subspan(11 * 512), sum));

    struct Case {
        const char* what;
        std::size_t at;
        bool counts;
    };
    const Case cases[] = {
        {"the volume flags", 106, false},
        {"the volume flags' high byte", 107, false},
        {"the share in use", 112, false},
        {"the first byte", 0, true},
        {"the sector size", 108, true},
        {"an OEM parameter byte", 9 * 512 + 7, true},
        {"the last summed byte", 11 * 512 - 1, true},
        {"the checksum sector", 11 * 512, false},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> changed = region;
        // XOR with a nonzero value changes the byte whatever it held; each case starts from a
        // fresh copy, so changes do not add up.
        changed[c.at] ^= std::byte{0x5A};
        EXPECT_EQ(BootRegionChecksum(changed, 512) != sum, c.counts) << c.what;
    }
    // Fewer bytes than 11 sectors: only those there are summed, never past them.
    EXPECT_EQ(BootRegionChecksum(bytes.first(100), 512),
              BootRegionChecksum(bytes.first(100), 4096));
    EXPECT_NE(BootRegionChecksum(bytes.first(100), 512), sum);
    // With no bytes to add, the sum stays at its starting value.
    EXPECT_EQ(BootRegionChecksum({}, 512), 0u);
}

TEST(ExfatBootSectorTest, ChecksumSectorHoldsTheSumInEveryWord) {
    std::vector<std::byte> sector = Bytes(512);
    for (std::size_t at = 0; at < sector.size(); at += 4) {
        Put(sector, at, 0xCAFEF00D, 4);
    }
    EXPECT_TRUE(ChecksumSectorHolds(sector, 0xCAFEF00D));
    EXPECT_FALSE(ChecksumSectorHolds(sector, 0xCAFEF00E));
    EXPECT_TRUE(ChecksumSectorHolds(ByteSpan(sector).first(4), 0xCAFEF00D));
    // Bytes after the last whole word are not a word.
    EXPECT_TRUE(ChecksumSectorHolds(ByteSpan(sector).first(6), 0xCAFEF00D));
    // Three bytes make no whole word, and at least one matching word is required.
    EXPECT_FALSE(ChecksumSectorHolds(ByteSpan(sector).first(3), 0xCAFEF00D));
    // An empty sector fails even against 0, the sum an empty region gives, so two missing pieces
    // never confirm each other.
    EXPECT_FALSE(ChecksumSectorHolds({}, 0));
    std::vector<std::byte> patched = sector;
    // Byte 509 lies in the last word, 508 to 511, so checking only the first words would miss it.
    patched[509] ^= std::byte{1};
    EXPECT_FALSE(ChecksumSectorHolds(patched, 0xCAFEF00D));
}

}  // namespace
}  // namespace vellora
