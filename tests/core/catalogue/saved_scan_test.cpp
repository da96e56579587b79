#include "core/catalogue/saved_scan.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

VolumeIdentity SomeIdentity() {
    return {"/dev/sdb1", 1 << 20, std::string(64, 'a'), std::string(64, 'b')};
}

// Names are the volume's bytes: one that is no valid UTF-8 (a FAT name in a code page, a
// damaged NTFS name) must come back exactly, or the recovered file would get another name.
TEST(SavedScanCoreTest, EveryColumnAndTheGeometryComeBackExactly) {
    AppData data;
    data.m_fileSystemName = "NTFS";
    data.m_clusterSize = 4096;
    data.m_recordSize = 1024;
    data.m_bitmapBits = 256;
    data.m_mftExtents = {{4, 16, 16, 64}, {100, 4, 400, 16}};
    data.m_foundCount = 9;
    data.AppendNtfsRow({"caf\xe9\xff.txt", "txt", "12/31/2020 23:59:59", "\\a\\b\\", -3, 7, 0,
                        70, 56});
    data.AppendNtfsRow({"", "", "", "", 0, ~std::uint64_t{0}, 0, 0, 1023});
    // One row with resident bytes (any bytes, a NUL among them), one with stored, sparse and
    // compressed runs as far out as a volume can reach.
    // clang-format off
    data.m_ntfsData = {
        {"", "secret", 132514848000000000, true, {std::byte{0}, std::byte{0xff}}, {}, 0, 0},
        {"", "", 0, false, {},
         {{0, 100, 3, false}, {3, 0, 13, true}, {16, (std::uint64_t{1} << 50) - 8, 8, false}},
         12345, 16},
    };
    // clang-format on
    ScanOptions options{"doc", true, 0};
    const std::string bytes = SavedScanBytes(data, options, SomeIdentity());

    AppData back;
    SavedScan saved;
    ASSERT_EQ(ParseSavedScan(bytes, back, saved), std::nullopt);
    EXPECT_EQ(back.m_names, data.m_names);
    EXPECT_EQ(back.m_types, data.m_types);
    EXPECT_EQ(back.m_modified, data.m_modified);
    EXPECT_EQ(back.m_locations, data.m_locations);
    EXPECT_EQ(back.m_chances, data.m_chances);
    EXPECT_EQ(back.m_sizes, data.m_sizes);
    EXPECT_EQ(back.m_recordNumbers, data.m_recordNumbers);
    EXPECT_EQ(back.m_attributeOffsets, data.m_attributeOffsets);
    EXPECT_EQ(back.m_ntfsData, data.m_ntfsData);
    EXPECT_TRUE(back.m_fatStartOffsets.empty());
    EXPECT_EQ(back.m_mftExtents, data.m_mftExtents);
    EXPECT_EQ(back.m_clusterSize, 4096u);
    EXPECT_EQ(back.m_recordSize, 1024u);
    EXPECT_EQ(back.m_bitmapBits, 256u);
    EXPECT_EQ(back.m_foundCount, 9u);
    EXPECT_EQ(saved.options.extensionFilter, "doc");
    EXPECT_TRUE(saved.options.scanZeroSizeFiles);
    EXPECT_EQ(saved.options.rowLimit, 0u);
    EXPECT_EQ(saved.identity.size, 1u << 20);
    EXPECT_EQ(saved.identity.pathHint, "/dev/sdb1");
    EXPECT_EQ(IdentityDifference(saved.identity, SomeIdentity()), "");
}

// Each prefix of a file is either refused or, at its full length, read: never a crash, and a
// refused file leaves the catalogue as it was.
TEST(SavedScanCoreTest, EveryPrefixOfAFileIsRefused) {
    AppData data;
    data.m_fileSystemName = "exFAT";
    data.m_clusterSize = 32768;
    data.AppendExfatRow({"a", "jpg", "", "\\", 1, 100, 1 << 20, 0, 0, 50, 3});
    const std::string bytes = SavedScanBytes(data, {}, SomeIdentity());
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        AppData back;
        back.m_names = {"kept"};
        SavedScan saved;
        EXPECT_NE(ParseSavedScan(std::string_view(bytes).substr(0, n), back, saved), std::nullopt)
            << n;
        EXPECT_EQ(back.m_names, std::vector<std::string>{"kept"});
    }
}

TEST(SavedScanCoreTest, DifferencesAreNamed) {
    VolumeIdentity other = SomeIdentity();
    other.size = 512;
    other.mftRecordSha256 = "c";
    EXPECT_EQ(IdentityDifference(SomeIdentity(), other),
              "its size is 512 bytes, the scanned volume's was 1048576; its $MFT record differs "
              "(files were created or deleted since)");
}

}  // namespace
}  // namespace vellora
