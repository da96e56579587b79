// Where an exFAT volume's FAT and heap lie, from its boot sector, and its cluster chains.

#include "core/exfat/exfat_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/volume/raw_volume.h"
#include "tests/core/exfat/exfat_test_support.h"
#include "tests/support/fixtures.h"

namespace vellora {
namespace {

using namespace test;

// Impossible geometry in both boot regions ends the scan as a damaged volume; in the main one
// only, the backup region at sector 12 stands for it and the scan lists what it lists on the
// intact volume. A boot region whose checksum fails is reported, and the scan lists the same.
TEST_F(ExfatFixtureTest, BootRegionChecks) {
    // The unpatched volume is scanned first, and its names and chances are what the repaired scans
    // must reproduce.
    const std::string pristineBytes = ReadAll(image);
    Scan pristine;
    RunScan(image, pristine);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        int width;
        bool fails;
    };
    // Offsets count from the start of a boot region. The last case changes sector 9, which the
    // region's checksum covers but which holds no geometry, so the volume still opens and only the
    // checksum complains.
    const Case cases[] = {
        {"not EXFAT", 3, 'F', 1, true},
        {"sectors of 256 bytes", 108, 8, 1, true},
        {"clusters of 4 MiB", 109, 13, 1, true},
        {"no clusters", 92, 0, 4, true},
        {"a FAT too short for its clusters", 84, 1, 4, true},
        {"the heap past the volume's end", 88, 0x7FFFFFFF, 4, true},
        {"the root folder past the heap", 96, 0x00FFFFFF, 4, true},
        {"the FAT inside the boot regions", 80, 1, 4, true},
        {"a changed OEM parameter byte", 9 * 512 + 7, 0x5A, 1, false},
    };
    const std::string dir = test::ScratchDir("exfat-boot");
    for (const Case& c : cases) {
        std::string bytes = pristineBytes;
        PutAt(bytes, c.at, c.value, c.width);
        const std::string copy = dir + "/boot.img";
        test::WriteFile(copy, bytes);
        Scan s;
        RunScan(copy, s);
        // At this point only the main region carries the patch, so the result shows the backup
        // region at work. The patch is then repeated in the backup, and with no good region left
        // the scan must fail with one message and no rows.
        if (c.fails) {
            EXPECT_EQ(s.outcome, ScanOutcome::Completed) << c.what << ", the main region only";
            EXPECT_EQ(s.data.m_names, pristine.data.m_names) << c.what << ", the main region only";
            // The backup has the same layout 12 sectors further on: the cluster count at byte 92
            // is repeated at 6144 + 92 = 6236.
            PutAt(bytes, 12 * 512 + c.at, c.value, c.width);
            test::WriteFile(copy, bytes);
            Scan both;
            RunScan(copy, both);
            EXPECT_EQ(both.outcome, ScanOutcome::ScanFailed) << c.what;
            EXPECT_EQ(both.host.boxes, (std::vector<std::string>{scan_text::kBadMft})) << c.what;
            EXPECT_EQ(both.data.RowCount(), 0u) << c.what;
            continue;
        }
        EXPECT_EQ(s.outcome, ScanOutcome::Completed) << c.what;
        // The order counts: the checksum warning comes before the completion message.
        EXPECT_EQ(s.host.boxes,
                  (std::vector<std::string>{scan_text::kBadBootChecksum,
                                            scan_text::CompletionMessage(copy + "/", false)}))
            << c.what;
        EXPECT_EQ(s.data.m_names, pristine.data.m_names) << c.what;
        EXPECT_EQ(s.data.m_chances, pristine.data.m_chances) << c.what;
    }
}

// A boot sector of 512-byte sectors and 4 KiB clusters: the FAT at sector 128 (8 sectors, 1024
// entries), the heap at sector 256 with 1000 clusters, the root folder in cluster 4.
constexpr std::uint64_t kHeapOffset = 256 * 512;
// 131072 + 4096000 = 4227072 bytes, or 8256 sectors.
constexpr std::uint64_t kVolumeSize = kHeapOffset + 1000 * 4096;

// Builds the smallest sector the geometry tests need; they patch copies of it, so a change to a
// value here shifts the limits those cases are built around. The 8 FAT sectors hold 1024 entries
// of 4 bytes, enough for the 1002 that 1000 clusters need, as entries 0 and 1 belong to no
// cluster.
std::vector<std::byte> BootSector() {
    std::vector<std::byte> b = Bytes(512);
    const std::string name = "EXFAT   ";
    for (std::size_t i = 0; i < name.size(); ++i) {
        b[3 + i] = static_cast<std::byte>(name[i]);
    }
    Put(b, 72, kVolumeSize / 512, 8);
    Put(b, 80, 128, 4);
    Put(b, 84, 8, 4);
    Put(b, 88, 256, 4);
    Put(b, 92, 1000, 4);
    Put(b, 96, 4, 4);
    // Sizes are stored as powers of two: 1 << 9 is a sector of 512 bytes, and 1 << (9 + 3) a
    // cluster of 4096.
    Put(b, 108, 9, 1);
    Put(b, 109, 3, 1);
    Put(b, 110, 1, 1);
    Put(b, 510, 0xAA55, 2);
    return b;
}

TEST(ExfatGeometryTest, DerivedFromTheBootSector) {
    ExfatGeometry g;
    ASSERT_EQ(DeriveExfatGeometry(BootSector(), kVolumeSize, g), ExfatGeometryStatus::Ok);
    EXPECT_EQ(g.m_bytesPerSector, 512u);
    EXPECT_EQ(g.m_clusterSize, 4096u);
    EXPECT_EQ(g.m_fatOffset, 128u * 512);
    EXPECT_EQ(g.m_fatBytes, 8u * 512);
    EXPECT_EQ(g.m_heapOffset, kHeapOffset);
    EXPECT_EQ(g.m_clusterCount, 1000u);
    EXPECT_EQ(g.m_rootCluster, 4u);
    // Clusters are numbered from 2, so cluster 12 lies ten clusters into the heap, and 1000
    // clusters end at number 1001.
    EXPECT_EQ(g.ClusterOffset(2), kHeapOffset);
    EXPECT_EQ(g.ClusterOffset(12), kHeapOffset + 10 * 4096);
    EXPECT_FALSE(g.IsHeapCluster(1));
    EXPECT_TRUE(g.IsHeapCluster(1001));
    EXPECT_FALSE(g.IsHeapCluster(1002));
    EXPECT_GT(g.m_depthLimit, 0u);
}

TEST(ExfatGeometryTest, BootSectorsThatMakeNoVolume) {
    struct Patch {
        std::size_t at;
        std::uint64_t value;
        int width;
    };
    struct Case {
        const char* what;
        std::vector<Patch> patches;
        bool valid;
        std::size_t bytes = 512;  // of the boot sector given
        std::uint64_t volumeSize = kVolumeSize;
    };
    // Many cases sit right at a limit. The two boot regions fill sectors 0 to 23, so a FAT at 23
    // overlaps them. With 1023 clusters the last is number 1024, while the FAT's last entry is
    // 1023. Two FATs of 65 sectors from 128 end at 258, past the heap's start at 256. A shift of
    // 255 must be refused before it is used, as shifting a 64-bit value that far is undefined.
    // With 2 MiB clusters the heap would run far beyond kVolumeSize, yet that case is valid.
    const Case cases[] = {
        {"as built", {}, true},
        {"sectors of 4096 bytes", {{108, 12, 1}}, true},
        {"clusters of 2 MiB", {{109, 12, 1}}, true},
        {"two FATs before the heap", {{110, 2, 1}}, true},
        {"not named EXFAT", {{3, 'F', 1}}, false},
        {"sectors of 256 bytes", {{108, 8, 1}}, false},
        {"sectors of 8192 bytes", {{108, 13, 1}}, false},
        {"clusters of 4 MiB", {{109, 13, 1}}, false},
        {"clusters of 4 MiB from 4 KiB sectors", {{108, 12, 1}, {109, 10, 1}}, false},
        {"a cluster shift past every size", {{109, 255, 1}}, false},
        {"no FAT", {{110, 0, 1}}, false},
        {"three FATs", {{110, 3, 1}}, false},
        {"no clusters", {{92, 0, 4}}, false},
        {"a FAT of no sectors", {{84, 0, 4}}, false},
        {"the FAT inside the boot regions", {{80, 23, 4}}, false},
        {"a FAT without an entry for the last cluster", {{92, 1023, 4}}, false},
        {"two FATs running into the heap", {{84, 65, 4}, {110, 2, 1}}, false},
        {"a FAT of 2 TiB", {{84, 0xFFFFFFFF, 4}, {92, 0xFFFFFFFF, 4}}, false},
        {"the heap at the volume's end", {}, false, 512, kHeapOffset},
        {"the root folder before the heap", {{96, 1, 4}}, false},
        {"the root folder past the heap", {{96, 1002, 4}}, false},
        {"a boot sector cut short", {}, false, 100},
        {"no boot sector", {}, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> boot = BootSector();
        for (const Patch& p : c.patches) {
            Put(boot, p.at, p.value, p.width);
        }
        // Cutting comes after patching, since the patches write at offsets a shortened sector no
        // longer has.
        boot.resize(c.bytes);
        ExfatGeometry g;
        const ExfatGeometryStatus status = DeriveExfatGeometry(boot, c.volumeSize, g);
        EXPECT_EQ(status, c.valid ? ExfatGeometryStatus::Ok : ExfatGeometryStatus::Invalid)
            << c.what;
    }
}

// The clusters of a file from its first cluster, through a FAT written here: chains, chains
// that loop, leave the heap or run into what cannot be read, and files without a chain.
TEST(ExfatGeometryTest, ClusterRunsFollowTheChainOrTheClustersAfterIt) {
    // The image needs only the boot sector and the FAT, because following a chain reads no heap
    // data.
    std::vector<std::byte> image = BootSector();
    image.resize(128 * 512 + 8 * 512, std::byte{0});
    const auto link = [&](std::uint32_t from, std::uint32_t to) {
        // Each entry is 4 bytes, indexed by cluster number: the link of cluster 10 is at 65536 +
        // 40.
        Put(image, 128 * 512 + 4 * std::size_t{from}, to, 4);
    };
    constexpr std::uint32_t kEnd = 0xFFFFFFFF;
    link(10, 11), link(11, 12), link(12, kEnd);
    link(20, 30), link(30, 21), link(21, kEnd);
    link(40, 41), link(41, 40);  // a loop
    link(50, 50);                // a cluster that follows itself
    link(60, 5000);              // past the heap
    link(70, 0xFFFFFFF7);        // bad
    link(80, 1);                 // no heap cluster
    link(705, 800), link(800, kEnd);
    // The volume's file ends inside the FAT: entries from 700 on cannot be read.
    image.resize(128 * 512 + 4 * 700);
    const std::string path = ScratchDir("exfat-runs") + "/fat.img";
    WriteFile(path, std::string(reinterpret_cast<const char*>(image.data()), image.size()));
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(path)) << volume.LastError();
    ExfatGeometry g;
    // Derived from the full volume size, not the shortened file's, so the geometry still counts
    // 1000 clusters and entries past 699 are asked for and fail to read.
    ASSERT_EQ(DeriveExfatGeometry(BootSector(), kVolumeSize, g), ExfatGeometryStatus::Ok);

    struct Case {
        const char* what;
        std::uint32_t first;
        std::uint64_t clusters;  // of 4 KiB the file's length asks for
        bool noFatChain;
        // Decides what happens when the chain gives out before the length is met: Contiguous goes
        // on with the clusters after the last one, Stop keeps what the chain gave.
        ChainEnd end;
        std::vector<DataRun> runs;  // heap numbering: cluster 2 is 0
        std::uint64_t wanted;
        std::uint64_t maxClusters = ~std::uint64_t{0};
    };
    const ChainEnd go = ChainEnd::Contiguous;
    const ChainEnd stop = ChainEnd::Stop;
    // Runs start at the cluster number less 2: the chain 20, 30, 21 gives 18, 28 and 19. In the
    // loop 40, 41, 40 the second visit to 40 ends the chain; Contiguous then goes on with 42, 43
    // and 44, making one run of 5 from 38, while Stop leaves 2. Reaching the heap's end shortens
    // the runs but not the wanted count, whereas a cluster limit lowers both, and a first cluster
    // outside the heap gives zero for both.
    const Case cases[] = {
        {"a chain of consecutive clusters", 10, 3, false, go, {{8, 3}}, 3},
        {"a fragmented chain", 20, 3, false, go, {{18, 1}, {28, 1}, {19, 1}}, 3},
        {"a chain shorter than the file", 10, 5, false, go, {{8, 5}}, 5},
        {"a chain shorter than the folder", 10, 5, false, stop, {{8, 3}}, 5},
        {"a loop", 40, 5, false, go, {{38, 5}}, 5},
        {"a loop, stopped", 40, 5, false, stop, {{38, 2}}, 5},
        {"a cluster that follows itself", 50, 3, false, go, {{48, 3}}, 3},
        {"a link past the heap", 60, 2, false, go, {{58, 2}}, 2},
        {"a bad cluster", 70, 2, false, stop, {{68, 1}}, 2},
        {"a link to no heap cluster", 80, 2, false, stop, {{78, 1}}, 2},
        {"a FAT entry that cannot be read", 705, 2, false, go, {{703, 2}}, 2},
        {"consecutive clusters up to the heap's end", 1000, 5, false, go, {{998, 2}}, 5},
        {"no chain", 999, 2, true, go, {{997, 2}}, 2},
        {"no chain, past the heap's end", 999, 5, true, go, {{997, 3}}, 5},
        {"more clusters than the heap holds",
         2,
         ~std::uint64_t{0} / 4096,
         true,
         go,
         {{0, 1000}},
         ~std::uint64_t{0} / 4096},
        {"at most two clusters", 10, 3, false, go, {{8, 2}}, 2, 2},
        {"no bytes", 10, 0, false, go, {}, 0},
        {"a first cluster before the heap", 1, 2, false, go, {}, 0},
        {"a first cluster past the heap", 1002, 2, true, go, {}, 0},
    };
    for (const Case& c : cases) {
        // A new reader for each case, so that nothing read for one can affect the next.
        ExfatFatReader fat(volume, g);
        // The largest count in the table is the maximum 64-bit value divided by 4096, so this
        // product does not overflow.
        const ExfatClusters got = ExfatClusterRuns(g, fat, c.first, c.clusters * 4096, c.noFatChain,
                                                   c.end, c.maxClusters);
        EXPECT_EQ(got.runs, c.runs) << c.what;
        std::uint64_t total = 0;
        for (const DataRun& r : c.runs) {
            total += r.length;
        }
        // The total counts the clusters in the runs and falls below wanted when the heap or a
        // stopped chain ends early, as with 3 of 5.
        EXPECT_EQ(got.total, total) << c.what;
        EXPECT_EQ(got.wanted, c.wanted) << c.what;
    }
    // A part of a cluster takes the whole cluster.
    ExfatFatReader fat(volume, g);
    // 4097 bytes are one cluster and one byte, hence two clusters.
    EXPECT_EQ(ExfatClusterRuns(g, fat, 10, 4097, false, go).runs, (std::vector<DataRun>{{8, 2}}));
}

}  // namespace
}  // namespace vellora
