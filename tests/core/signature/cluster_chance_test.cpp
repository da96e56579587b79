// The chance of a deleted file from its runs: the share of its clusters still free, lowered when
// its first or last cluster no longer looks like its type or lies past the volume's end. A
// volume of 16 clusters of 512 bytes and its bitmap are built here.

#include "core/signature/cluster_chance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/signature/deferred_checks.h"
#include "tests/support/fixtures.h"

namespace vellora {
namespace {

constexpr std::uint32_t kCluster = 512;
constexpr std::uint64_t kClusters = 16;

// Clusters 1 ... 4 hold a JPEG of 1900 bytes (its end mark at 1898), cluster 6 a JPEG without
// its header (but with its end mark), clusters 8 and 9 text; clusters 2 and 9 are in use again.
std::string VolumeBytes() {
    std::string v(kCluster * kClusters, '\x5a');
    const std::string header = "\xFF\xD8\xFF\xE0";
    v.replace(1 * kCluster, header.size(), header);
    v.replace(1 * kCluster + 1898, 2, "\xFF\xD9");
    v.replace(6 * kCluster + 510, 2, "\xFF\xD9");
    return v;
}

// 64 clusters: those past the volume's 16 are free, as a bitmap longer than the volume says.
ClusterBitmap Bitmap() {
    std::vector<std::uint8_t> bits(8, 0);
    bits[0] = 1u << 2;
    bits[1] = 1u << 1;  // cluster 9
    return ClusterBitmap(std::move(bits));
}

class ClusterChanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = test::ScratchDir("cluster-chance") + "/volume.img";
        test::WriteFile(path, VolumeBytes());
        ASSERT_TRUE(volume.OpenName(path)) << volume.LastError();
    }
    std::string path;
    RawVolume volume;
    ClusterBitmap bitmap = Bitmap();
    SignatureTable signatures;
};

TEST_F(ClusterChanceTest, ShareOfFreeClustersLoweredByTheirBytesAndPosition) {
    struct Case {
        const char* what;
        std::vector<DataRun> runs;
        std::uint64_t total;
        const char* type;
        std::uint64_t size;
        std::uint64_t origin;
        int percent;
    };
    const Case cases[] = {
        {"an intact jpeg, one cluster of four in use", {{1, 4}}, 4, "jpg", 1900, 0, 75},
        {"its last cluster ends elsewhere", {{1, 4}}, 4, "jpg", 1800, 0, 37},
        {"a jpeg without its header", {{6, 1}}, 1, "jpg", 512, 0, 10},
        {"a type without a signature", {{8, 1}}, 1, "txt", 300, 0, 100},
        {"all clusters in use", {{2, 1}, {9, 1}}, 2, "txt", 1024, 0, 0},
        {"no runs", {}, 0, "jpg", 0, 0, 0},
        {"runs of no clusters", {{8, 1}}, 0, "txt", 1, 0, 0},
        // Read there, a header of no bytes is not the type's.
        {"the first cluster at the volume's end", {{16, 1}}, 1, "bmp", 10, 0, 10},
        {"the first cluster past the volume's end", {{17, 1}}, 1, "jpg", 10, 0, 5},
        {"the last cluster past the volume's end", {{1, 1}, {40, 1}}, 2, "jpg", 1024, 0, 50},
        {"a run at the largest cluster number", {{~std::uint64_t{0}, 2}}, 2, "jpg", 1024, 0, 0},
        // The exFAT heap begins later: cluster 0 of the bitmap is byte 512 of the volume, where
        // the jpeg begins.
        {"cluster 0 of a heap at 512", {{0, 4}}, 4, "jpg", 1900, kCluster, 75},
    };
    for (const Case& c : cases) {
        ClusterChance chance(volume, bitmap, signatures, kCluster, c.origin);
        EXPECT_EQ(chance.FreeClusterPercent(c.runs, c.total, c.type, c.size), c.percent) << c.what;
        // The same answer when the signature tests are queued and answered later.
        DeferredChecks checks(volume, signatures);
        std::vector<PendingClusterChance> pending;
        std::vector<std::int32_t> chances(1, 0);
        chances[0] =
            chance.ChanceOrQueue(c.runs, c.total, c.type, c.size, 1.0f, 0, checks, pending);
        FillPending(checks, pending, chances);
        EXPECT_EQ(chances[0], StoredChance(c.percent)) << c.what;
    }
}

TEST(StoredChanceTest, NoRowIsSureNoneHopeless) {
    EXPECT_EQ(StoredChance(100), 99);
    EXPECT_EQ(StoredChance(0), 1);
    EXPECT_EQ(StoredChance(-5), 1);
    EXPECT_EQ(StoredChance(42), 42);
}

}  // namespace
}  // namespace vellora
