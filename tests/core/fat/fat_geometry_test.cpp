/*
 * Checks how a FAT volume's layout is worked out from its boot sector and how its allocation table
 * is then read. The first group of tests fills a `Boot`, turns it into 512 raw bytes and passes
 * them through `Derive`, so each field is read from its on-disk offset. The second group skips
 * that step: `WithTable` sets a geometry's fields and table directly, and the tests follow chains
 * or count free entries in it. Such a geometry has no root or data offsets set, so it suits table
 * lookups only.
 */
#include "core/fat/fat_geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "tests/support/images.h"

namespace vellora {
namespace {

// The defaults alone do not describe a valid volume, because both table sizes and both totals are
// 0. Each test has to set at least one of each.
struct Boot {
    std::uint32_t bytesPerSector = 512;
    std::uint32_t sectorsPerCluster = 1;
    std::uint32_t reserved = 1;
    std::uint32_t fats = 2;
    std::uint32_t rootEntries = 512;
    std::uint32_t total16 = 0;
    std::uint32_t fat16 = 0;
    std::uint32_t total32 = 0;
    std::uint32_t fat32 = 0;
    std::uint32_t rootCluster = 2;
};

std::string BootBytes(const Boot& b) {
    // The sector is 512 bytes here even when `bytesPerSector` says 32768. The signature at its end
    // and the type text stay zero, so the `Ok` results do not depend on them.
    std::string s(512, '\0');
    test::PutLe(s, 11, b.bytesPerSector, 2);
    // Single-byte fields are stored directly; 128 sectors per cluster still fits as a bit pattern
    // even where `char` is signed.
    s[13] = static_cast<char>(b.sectorsPerCluster);
    test::PutLe(s, 14, b.reserved, 2);
    s[16] = static_cast<char>(b.fats);
    test::PutLe(s, 17, b.rootEntries, 2);
    test::PutLe(s, 19, b.total16, 2);
    test::PutLe(s, 22, b.fat16, 2);
    test::PutLe(s, 32, b.total32, 4);
    test::PutLe(s, 36, b.fat32, 4);
    test::PutLe(s, 44, b.rootCluster, 4);
    return s;
}

// The default volume size is 1 TiB, large enough that a case fails on its size only when it passes
// a smaller one.
FatGeometryStatus Derive(const Boot& b, FatGeometry& g,
                         std::uint64_t volumeSize = std::uint64_t{1} << 40) {
    const std::string s = BootBytes(b);
    return DeriveFatGeometry(AsBytes(s.data(), s.size()), volumeSize, g);
}

// A volume of exactly `clusters` data clusters: 1 reserved sector, 2 FATs of `fatSectors`, a
// root of 512 entries (32 sectors).
Boot WithClusters(std::uint32_t clusters, std::uint32_t fatSectors = 600) {
    Boot b;
    b.fat16 = fatSectors;
    // With one sector per cluster, clusters and data sectors are the same number: 5000 clusters
    // and tables of 20 sectors give 1 + 40 + 32 + 5000 = 5073. The table size goes into the 16-bit
    // field even for FAT32 counts.
    b.total32 = 1 + 2 * fatSectors + 32 + clusters;
    return b;
}

TEST(FatGeometry, WorkedExamples) {
    FatGeometry g;
    // FAT16: 512-byte sectors, 4 per cluster, 1 reserved, 2 FATs of 200 sectors, 512 root
    // entries.
    Boot b16;
    b16.sectorsPerCluster = 4;
    b16.fat16 = 200;
    // 433 is what precedes the data: 1 reserved sector, 2 tables of 200 and 32 sectors of root
    // entries.
    b16.total32 = 433 + 4 * 5000;
    ASSERT_EQ(Derive(b16, g), FatGeometryStatus::Ok);
    EXPECT_EQ(g.m_fatType, 16);
    EXPECT_EQ(g.m_rootStart, 401u);
    EXPECT_EQ(g.m_firstDataSector, 433u);
    EXPECT_EQ(g.m_clusterSize, 2048u);
    EXPECT_EQ(g.m_entriesPerCluster, 64u);
    // Data clusters are numbered from 2, so cluster 2 starts at the first data sector and cluster
    // 3 lies 4 sectors on.
    EXPECT_EQ(g.ClusterOffset(2), 433u * 512);
    EXPECT_EQ(g.ClusterOffset(3), 437u * 512);
    EXPECT_EQ(g.RootOffset(), 401u * 512);

    // FAT32: 32 reserved sectors, 2 FATs of 1000 sectors, 8 sectors per cluster, root cluster 2.
    Boot b32;
    b32.reserved = 32;
    // FAT32 keeps its root in ordinary clusters. With no fixed root region, the root start and the
    // first data sector are both 32 + 2 * 1000 = 2032.
    b32.rootEntries = 0;
    b32.sectorsPerCluster = 8;
    b32.fat32 = 1000;
    b32.total32 = 2032 + 8 * 70000;
    ASSERT_EQ(Derive(b32, g), FatGeometryStatus::Ok);
    EXPECT_EQ(g.m_fatType, 32);
    EXPECT_EQ(g.m_firstDataSector, 2032u);
    EXPECT_EQ(g.m_rootStart, 2032u);
    EXPECT_EQ(g.m_rootCluster, 2u);
    EXPECT_EQ(g.RootOffset(), g.ClusterOffset(2));
}

TEST(FatGeometry, ClassifiesByClusterCount) {
    struct Case {
        std::uint32_t clusters;
        FatGeometryStatus status;
        int type;
    };
    const Case cases[] = {
        {4084, FatGeometryStatus::Fat12, 0},
        {4085, FatGeometryStatus::Ok, 16},
        {65524, FatGeometryStatus::Ok, 16},
        {65525, FatGeometryStatus::Ok, 32},
    };
    for (const Case& c : cases) {
        FatGeometry g;
        // These volumes differ only in their cluster count and all use the 16-bit table size, so
        // the count alone has to select the type. Tables of 600 sectors hold 76,800 FAT32 entries,
        // enough for the largest case.
        EXPECT_EQ(Derive(WithClusters(c.clusters), g), c.status) << c.clusters;
        if (c.status == FatGeometryStatus::Ok) {
            EXPECT_EQ(g.m_fatType, c.type) << c.clusters;
            EXPECT_EQ(g.m_dataClusters, c.clusters);
        }
    }
}

TEST(FatGeometry, SixteenBitFieldsWinWhenSet) {
    FatGeometry g;
    // A FAT16 boot sector with both totals set uses the 16-bit one.
    Boot b = WithClusters(5000, 20);
    // This total leaves 6000 clusters, while the 32-bit one would leave 70,000 and make the volume
    // FAT32. A FAT16 table of 20 sectors holds 5120 entries, so `Ok` does not promise an entry for
    // every cluster.
    b.total16 = 1 + 40 + 32 + 6000;
    b.total32 = 1 + 40 + 32 + 70000;
    ASSERT_EQ(Derive(b, g), FatGeometryStatus::Ok);
    EXPECT_EQ(g.m_dataClusters, 6000u);
    EXPECT_EQ(g.m_fatSectors, 20u);
    // FAT32 with both 16-bit fields 0 takes the 32-bit ones.
    Boot b32 = WithClusters(70000, 0);
    b32.fat32 = 600;
    // The total is set again because `WithClusters` worked it out with tables of 0 sectors.
    b32.total32 = 1 + 1200 + 32 + 70000;
    ASSERT_EQ(Derive(b32, g), FatGeometryStatus::Ok);
    EXPECT_EQ(g.m_fatSectors, 600u);
    EXPECT_EQ(g.m_dataClusters, 70000u);
}

TEST(FatGeometry, HighWordLimit) {
    struct Case {
        const char* what;
        std::uint32_t clusters;
        std::uint32_t fatSectors;
        std::uint32_t limit;
    };
    // The limit comes from the table's size, not from the cluster count. For FAT16, 255 sectors
    // are 130,560 bytes and give 0, while 256 sectors give 1. FAT32 rounds up instead: 512 sectors
    // hold exactly 65,536 entries and give 1, and 513 hold 65,664 and give 2.
    const Case cases[] = {
        {"FAT16, table under 131072 bytes", 5000, 255, 0},
        {"FAT16, table of exactly 131072 bytes", 5000, 256, 1},
        // 772 sectors hold 98,816 entries: the partial second block of 65536 counts too.
        {"FAT32, 98,816 entries", 98000, 772, 2},
        {"FAT32, exactly 65536 entries", 65530, 512, 1},
        {"FAT32, 65537 entries' worth of sectors", 65530, 513, 2},
    };
    for (const Case& c : cases) {
        FatGeometry g;
        ASSERT_EQ(Derive(WithClusters(c.clusters, c.fatSectors), g), FatGeometryStatus::Ok)
            << c.what;
        EXPECT_EQ(g.m_highWordLimit, c.limit) << c.what;
    }
}

TEST(FatGeometry, DepthLimitFollowsClusterSize) {
    struct Case {
        std::uint32_t bytesPerSector;
        std::uint32_t sectorsPerCluster;
        std::uint32_t depth;
    };
    // The cluster sizes are 4 KiB, 32 KiB, 64 KiB and 2 MiB, and the allowed depth shrinks as they
    // grow.
    const Case cases[] = {{512, 8, 1961}, {512, 64, 295}, {512, 128, 149}, {32768, 64, 3}};
    for (const Case& c : cases) {
        Boot b;
        b.bytesPerSector = c.bytesPerSector;
        b.sectorsPerCluster = c.sectorsPerCluster;
        b.fat16 = 64;
        // The root's 512 entries take 32 sectors of 512 bytes but only one of 32768. Counting 1
        // and adding 64 spare sectors covers both, and the clusters come out between 5000 and
        // 5004, well inside FAT16.
        b.total32 = 1 + 128 + 1 + 5000 * c.sectorsPerCluster + 64;
        FatGeometry g;
        ASSERT_EQ(Derive(b, g), FatGeometryStatus::Ok) << c.sectorsPerCluster;
        EXPECT_EQ(g.m_depthLimit, c.depth);
    }
}

TEST(FatGeometry, RefusesImpossibleBootSectors) {
    struct Case {
        const char* what;
        Boot boot;
        std::uint64_t volumeSize;
    };
    const Boot good = WithClusters(5000, 20);
    // Each case gets its own copy of `good`, so one change cannot leak into the next.
    auto with = [&](auto change) {
        Boot b = good;
        change(b);
        return b;
    };
    const std::uint64_t big = std::uint64_t{1} << 40;
    const Case cases[] = {
        {"0 bytes per sector", with([](Boot& b) { b.bytesPerSector = 0; }), big},
        {"300 bytes per sector", with([](Boot& b) { b.bytesPerSector = 300; }), big},
        {"0 sectors per cluster", with([](Boot& b) { b.sectorsPerCluster = 0; }), big},
        {"4 MiB clusters", with([](Boot& b) {
             // 32768 * 128 is 4 MiB, twice the largest cluster size the depth test accepts. Only
             // 39 such clusters would fit, so the expected `Invalid` instead of `Fat12` means that
             // the cluster size is refused before the clusters are counted.
             b.bytesPerSector = 32768;
             b.sectorsPerCluster = 128;
         }),
         big},
        {"no FATs", with([](Boot& b) { b.fats = 0; }), big},
        {"empty FAT", with([](Boot& b) { b.fat16 = 0; }), big},
        {"no reserved sector", with([](Boot& b) { b.reserved = 0; }), big},
        {"no sectors", with([](Boot& b) { b.total32 = 0; }), big},
        {"data area past the total", with([](Boot& b) { b.total32 = 60; }), big},
        {"tables past the end of the volume", good, 20 * 512},
        {"FAT32 root cluster 0", with([](Boot& b) {
             // The root cluster matters only on FAT32, so the volume is first enlarged to 70,000
             // clusters, with tables long enough for them.
             b.fat16 = 600;
             b.total32 = 1 + 1200 + 32 + 70000;
             b.rootCluster = 0;
         }),
         big},
        {"FAT32 root cluster past the data area", with([](Boot& b) {
             b.fat16 = 600;
             b.total32 = 1 + 1200 + 32 + 70000;
             // 70,000 clusters are numbered 2 to 70,001, so this is the first number past the end.
             b.rootCluster = 70002;
         }),
         big},
    };
    for (const Case& c : cases) {
        FatGeometry g;
        EXPECT_EQ(Derive(c.boot, g, c.volumeSize), FatGeometryStatus::Invalid) << c.what;
    }
}

// A geometry whose table is filled from a list of entries.
FatGeometry WithTable(int type, std::uint32_t clusters, const std::vector<std::uint32_t>& entries) {
    FatGeometry g;
    g.m_fatType = type;
    g.m_bytesPerSector = 512;
    g.m_sectorsPerCluster = 1;
    g.m_clusterSize = 512;
    g.m_dataClusters = clusters;
    const int width = type == 32 ? 4 : 2;
    // Rounds up to whole sectors: 10 FAT32 entries are 40 bytes and take one sector. The rest of
    // that sector is zero, so entries beyond the list read as free.
    g.m_fatSectors = static_cast<std::uint32_t>((entries.size() * width + 511) / 512);
    std::string table(g.m_fatSectors * 512, '\0');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        test::PutLe(table, i * width, entries[i], width);
    }
    g.m_fatTable.resize(table.size());
    std::memcpy(g.m_fatTable.data(), table.data(), table.size());
    return g;
}

TEST(FatGeometry, NextClusterEndsAtMarksAndOutsideTheDataArea) {
    // FAT32: entry 2 has its top four bits set over 5; 5 -> end mark; 6 -> free; 7 -> 1;
    // 8 -> past the data area; 9 -> bad-cluster mark.
    const FatGeometry g32 = WithTable(
        32, 10, {0x0FFFFFF8, 0x0FFFFFFF, 0xF0000005, 0, 0, 0x0FFFFFFF, 0, 1, 12, 0x0FFFFFF7});
    // The top four bits of a FAT32 entry are not part of the cluster number, so 0xF0000005 leads
    // to 5. With 10 data clusters the valid numbers are 2 to 11, which is why the 12 in entry 8
    // ends the chain.
    EXPECT_EQ(g32.NextCluster(2), std::optional<std::uint32_t>(5));
    EXPECT_EQ(g32.NextCluster(5), std::nullopt);
    EXPECT_EQ(g32.NextCluster(6), std::nullopt);
    EXPECT_EQ(g32.NextCluster(7), std::nullopt);
    EXPECT_EQ(g32.NextCluster(8), std::nullopt);
    EXPECT_EQ(g32.NextCluster(9), std::nullopt);
    // The table is one sector, 128 entries, so this lookup has to be refused before anything is
    // read.
    EXPECT_EQ(g32.NextCluster(5000), std::nullopt);  // outside the table

    const FatGeometry g16 = WithTable(16, 10, {0xFFF8, 0xFFFF, 3, 0xFFF8, 0xFFF7, 4});
    EXPECT_EQ(g16.NextCluster(2), std::optional<std::uint32_t>(3));
    EXPECT_EQ(g16.NextCluster(3), std::nullopt);
    EXPECT_EQ(g16.NextCluster(4), std::nullopt);
    // Only the entry asked about is judged: 5 leads to 4 even though entry 4 itself holds the
    // bad-cluster mark.
    EXPECT_EQ(g16.NextCluster(5), std::optional<std::uint32_t>(4));
}

TEST(FatGeometry, ChainLengthStopsAtLoops) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> table;
        std::uint32_t first;
        std::uint64_t length;
    };
    const std::uint32_t end = 0x0FFFFFFF;
    // Each cluster counts once, and the walk stops when it would return to one already visited. In
    // the loop into the middle it goes 2, 3, 4, 5, 6 and then back to 4, which gives 5.
    const Case cases[] = {
        {"plain chain", {0, 0, 3, 4, end}, 2, 3},
        {"single cluster", {0, 0, end}, 2, 1},
        {"loop to itself", {0, 0, 2}, 2, 1},
        {"loop back to the start", {0, 0, 3, 4, 2}, 2, 3},
        {"loop into the middle", {0, 0, 3, 4, 5, 6, 4}, 2, 5},
        {"free entry ends it", {0, 0, 3, 0}, 2, 2},
        {"first cluster out of range", {0, 0, end}, 1, 0},
    };
    for (const Case& c : cases) {
        const FatGeometry g = WithTable(32, 20, c.table);
        EXPECT_EQ(g.ChainLength(c.first), c.length) << c.what;
    }
}

TEST(FatGeometry, IndexedFreeCountsMatchTheTable) {
    // Free and taken entries in an irregular pattern over many index blocks, the table longer
    // than the data area: every range, however it falls on the blocks, counts as entry by entry.
    const std::uint32_t clusters = 1000;
    std::vector<std::uint32_t> table(1200);
    for (std::uint32_t c = 0; c < table.size(); ++c) {
        // As 7919 leaves 4 when divided by 5, the free entries are those whose number ends in 0,
        // 4, 5 or 9. Taken ones hold `c + 1`, which is never 0.
        table[c] = (c * 7919) % 5 < 2 ? 0 : c + 1;
    }
    for (const int type : {16, 32}) {
        FatGeometry g = WithTable(type, clusters, table);
        const auto byHand = [&](std::uint64_t begin, std::uint64_t end) {
            std::uint64_t free = 0;
            // Ranges are half-open and count table entries from 0, so the reserved entries 0 and 1
            // are included. The cap at `clusters + 2` leaves out the table's surplus entries, free
            // or not.
            for (std::uint64_t c = begin; c < std::min<std::uint64_t>(end, clusters + 2); ++c) {
                free += table[c] == 0 ? 1 : 0;
            }
            return free;
        };
        // The index is built from the finished table, before the first count is asked for.
        g.IndexFreeEntries();
        // Steps of 13 are odd, so the starts fall at changing offsets within blocks of any
        // power-of-two size. The lengths add an empty range, ranges around 64, and one that runs
        // far past the table.
        for (std::uint64_t begin = 0; begin < clusters + 10; begin += 13) {
            for (const std::uint64_t length : {0, 1, 63, 64, 65, 128, 300, 5000}) {
                EXPECT_EQ(g.CountFreeEntries(begin, begin + length), byHand(begin, begin + length))
                    << type << " " << begin << " " << length;
            }
        }
    }
}

}  // namespace
}  // namespace vellora
