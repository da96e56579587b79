#include "core/signature/deferred_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "tests/support/fixtures.h"

namespace vellora {
namespace {

constexpr std::uint32_t kCluster = 4096;
constexpr std::size_t kVolumeBytes = 3 * 1024 * 1024 + 1000;  // ends inside a cluster

// A volume of random bytes with a JPEG's first and last bytes in every third cluster, so that
// the tests answer both ways.
std::string MakeVolume() {
    std::mt19937 random(7);
    std::string bytes(kVolumeBytes, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(random() & 0xFF);
    }
    for (std::size_t at = 0; at + kCluster <= bytes.size(); at += 3 * kCluster) {
        bytes.replace(at, 3, "\xFF\xD8\xFF");
        bytes.replace(at + 1000, 2, "\xFF\xD9");
    }
    const std::string path = test::ScratchDir("deferred-checks") + "/v.img";
    test::WriteFile(path, bytes);
    return path;
}

struct Query {
    SignatureTest test;
    const char* type;
    std::uint64_t offset;
    std::uint32_t length;
    MissingBytes missing;
    std::uint64_t fileSize;
};

// What the check answers when its bytes are read on the spot, one read for it alone.
bool AnswerNow(const RawVolume& volume, const SignatureTable& table, const Query& q) {
    std::vector<std::byte> buffer(q.length, std::byte{0});
    const ReadResult r = volume.ReadAt(q.offset, buffer.data(), buffer.size());
    const std::size_t count = q.missing == MissingBytes::Zeros ? buffer.size() : r.count;
    const ByteSpan bytes(buffer.data(), count);
    return q.test == SignatureTest::Header
               ? table.CheckHeader(q.type, bytes)
               : table.CheckTrailer(q.type, q.fileSize, kCluster, bytes);
}

std::vector<Query> ManyQueries() {
    // Cluster starts and odd positions all over the volume, in no order, near and past its end
    // too, more than one batch of them; neighbours and duplicates get merged into shared reads.
    std::mt19937 random(11);
    const char* types[] = {"jpg", "png", "txt", "exe"};
    std::vector<Query> queries;
    for (int i = 0; i < 3 * static_cast<int>(DeferredChecks::kBatch) + 17; ++i) {
        Query q{};
        q.test = i % 2 == 0 ? SignatureTest::Header : SignatureTest::Trailer;
        q.type = types[random() % 4];
        const std::uint64_t cluster = random() % (kVolumeBytes / kCluster + 3);
        q.offset = cluster * kCluster + (i % 5 == 0 ? random() % kCluster : 0);
        q.length = i % 3 == 0 ? kCluster : 1 + random() % 1200;
        q.missing = i % 4 == 0 ? MissingBytes::Zeros : MissingBytes::Missing;
        q.fileSize = 1000 + (i % 7 == 0 ? 1 : 0);
        queries.push_back(q);
    }
    queries.push_back({SignatureTest::Header, "jpg", kVolumeBytes, 64, MissingBytes::Missing, 0});
    queries.push_back({SignatureTest::Header, "jpg", kVolumeBytes - 2, 64, MissingBytes::Zeros, 0});
    return queries;
}

// Checks read only the sectors holding the bytes each test compares, so windows straddle sector
// boundaries and the volume's end cuts clusters; on a loop device the sectors are read with
// O_DIRECT into aligned buffers, on the image through the page cache.
void ExpectAnswersAsAReadOnTheSpotWould(const std::string& name) {
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(name)) << name;
    const SignatureTable table;
    const std::vector<Query> queries = ManyQueries();
    DeferredChecks checks(volume, table);
    std::vector<std::size_t> ids;
    for (const Query& q : queries) {
        ids.push_back(
            checks.Add(q.test, q.type, q.offset, q.length, q.missing, q.fileSize, kCluster));
    }
    checks.Finish();
    int differing = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const bool expected = AnswerNow(volume, table, queries[i]);
        differing += expected ? 1 : 0;
        ASSERT_EQ(checks.Differs(ids[i]), expected)
            << name << ": query " << i << " at " << queries[i].offset;
    }
    // Both answers occur, or the comparison would prove little.
    EXPECT_GT(differing, 0);
    EXPECT_LT(differing, static_cast<int>(queries.size()));
}

// Where the kernel offers no ring (or it is switched off), a pool of threads reads instead.
TEST(DeferredChecksTest, AnswersAsAReadOnTheSpotWould) {
    const std::string image = MakeVolume();
    const test::LoopDevice device(image);
    for (const bool ring : {true, false}) {
        if (!ring) {
            setenv("VELLORA_NO_IO_URING", "1", 1);
        }
        ExpectAnswersAsAReadOnTheSpotWould(image);
        if (!device.empty()) {
            ExpectAnswersAsAReadOnTheSpotWould(device.Path());
        }
        unsetenv("VELLORA_NO_IO_URING");
    }
    if (device.empty()) {
        GTEST_SKIP() << "no loop device can be attached here (needs root and the loop module)";
    }
}

TEST(DeferredChecksTest, ASuspendedScanReadsNothingUntilResumed) {
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(MakeVolume()));
    const SignatureTable table;
    WorkerControl control;
    control.Suspend();
    DeferredChecks checks(volume, table, &control);
    const std::size_t intact =
        checks.Add(SignatureTest::Header, "jpg", 0, 64, MissingBytes::Missing);
    const std::size_t other =
        checks.Add(SignatureTest::Header, "jpg", kCluster, 64, MissingBytes::Missing);
    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        checks.Finish();
        finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(finished);
    control.Resume();
    waiter.join();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(checks.Differs(intact));
    EXPECT_TRUE(checks.Differs(other));
}

}  // namespace
}  // namespace vellora
