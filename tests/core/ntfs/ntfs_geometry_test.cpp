#include "core/ntfs/ntfs_geometry.h"

#include <gtest/gtest.h>

#include "tests/support/images.h"

namespace vellora {
namespace {

using test::PutLe;

std::string BootSector(std::uint16_t bytesPerSector, std::uint8_t sectorsPerCluster,
                       std::uint32_t clustersPerRecord, std::uint64_t mftLcn = 4) {
    std::string s(512, '\0');
    s.replace(3, 4, "NTFS");
    PutLe(s, 11, bytesPerSector, 2);
    s[13] = static_cast<char>(sectorsPerCluster);
    PutLe(s, 48, mftLcn, 8);
    PutLe(s, 64, clustersPerRecord, 4);
    return s;
}

ByteSpan Span(const std::string& s) {
    return AsBytes(s.data(), s.size());
}

TEST(NtfsGeometryTest, BootSectorSizes) {
    struct Case {
        std::string sector;
        std::uint32_t cluster;  // 0: refused
        std::uint32_t record;
    };
    std::string notNtfs = BootSector(512, 8, 0xF6);
    notNtfs[3] = 'X';
    const std::vector<Case> cases = {
        {BootSector(512, 8, 0xF6), 4096, 1024},
        {BootSector(512, 8, 1), 4096, 4096},            // one cluster per record
        {BootSector(512, 1, 2), 512, 1024},             // two clusters per record
        {BootSector(512, 0xF4, 0xF6), 2097152, 1024},   // 2^12 sectors: a 2 MiB cluster
        {BootSector(4096, 0xF7, 0xF4), 2097152, 4096},  // 4 KiB sectors, 2^9 of them
        {BootSector(512, 0xF3, 0xF6), 0, 0},            // 4 MiB clusters are past the limit
        {BootSector(512, 0, 0xF6), 0, 0},               // no sectors per cluster
        {BootSector(0, 8, 0xF6), 0, 0},                 // no bytes per sector
        {BootSector(512, 8, 2), 0, 0},                  // 8 KiB records
        {BootSector(512, 8, 0xF7), 4096, 512},
        {BootSector(512, 8, 0xF5), 4096, 2048},
        {BootSector(512, 8, 0xF8), 0, 0},        // 256-byte records
        {BootSector(512, 8, 0xD6), 4096, 1024},  // -42: the exponent is taken modulo 32
        {notNtfs, 0, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto g = ParseNtfsBootSector(Span(cases[i].sector));
        if (cases[i].cluster == 0) {
            EXPECT_FALSE(g) << "case " << i;
            continue;
        }
        ASSERT_TRUE(g) << "case " << i;
        EXPECT_EQ(g->clusterSize, cases[i].cluster) << "case " << i;
        EXPECT_EQ(g->recordSize, cases[i].record) << "case " << i;
        EXPECT_EQ(g->mftOffset, 4ull * cases[i].cluster) << "case " << i;
    }
    // An MFT position that does not fit in 64 bits.
    EXPECT_FALSE(ParseNtfsBootSector(Span(BootSector(512, 8, 0xF6, 1ull << 60))));
}

TEST(NtfsGeometryTest, LocateMftRecordAcrossExtents) {
    const std::uint32_t recordSize = 1024;
    // 64 records at cluster 100, then 128 records at cluster 5000 (4 KiB clusters).
    const std::vector<MftExtent> extents = {{100, 16, 400, 64}, {5000, 32, 20000, 128}};
    EXPECT_EQ(LocateMftRecord(extents, recordSize, 70), (20000u + 6) * recordSize);
    EXPECT_EQ(LocateMftRecord(extents, recordSize, 63), (400u + 63) * recordSize);
    EXPECT_EQ(LocateMftRecord(extents, recordSize, 64), 20000ull * recordSize);
    EXPECT_EQ(LocateMftRecord(extents, recordSize, 0), 400ull * recordSize);
    // One extent: firstRecordSlot + n.
    EXPECT_EQ(LocateMftRecord({{extents[0]}}, recordSize, 5), 405ull * recordSize);
    EXPECT_FALSE(LocateMftRecord({}, recordSize, 5));
    // A parent number that would place the record past 64 bits is nowhere.
    EXPECT_FALSE(LocateMftRecord(extents, recordSize, 0xFFFFFFFFFFFFull << 16));
}

}  // namespace
}  // namespace vellora
