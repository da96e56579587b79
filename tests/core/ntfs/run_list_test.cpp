/*
 * Feeds hand-written run lists to two decoders, and checks a bitmap count against a plain bit
 * loop. Attribute wraps the run list bytes in a minimal header, Span presents that as bytes, and
 * both decoders read it from offset 0. DecodeRunList is judged by its runs and their total,
 * DecodeDataRuns by the ratio it returns and the number of runs it keeps. The bitmap test shares
 * nothing with them.
 */
#include "core/ntfs/run_list.h"

#include <gtest/gtest.h>

#include <random>

#include "core/common/cluster_bitmap.h"
#include "tests/support/images.h"

namespace vellora {
namespace {

// A non-resident attribute header at offset 0 with its run list at 64.
std::string Attribute(const std::vector<int>& runList, std::uint64_t allocatedBytes) {
    std::string a(64, '\0');
    // The decoders find the run list through this two-byte offset; header bytes not written here
    // stay zero.
    test::PutLe(a, 32, 64, 2);
    test::PutLe(a, 40, allocatedBytes, 8);
    for (int b : runList) {
        a.push_back(static_cast<char>(b));
    }
    return a;
}

ByteSpan Span(const std::string& s) {
    return AsBytes(s.data(), s.size());
}

TEST(RunListTest, PlainDecoder) {
    struct Case {
        const char* what;
        std::vector<int> bytes;
        std::vector<DataRun> runs;
    };
    // An entry's header byte holds the length's width in its low half and the delta's in its high
    // half. Deltas are signed and count from the previous run's first cluster, not its end: after
    // {100, 4} and a sparse run of 3, delta 2 gives 102. A malformed entry ends the list but keeps
    // the runs before it.
    const std::vector<Case> cases = {
        {"header 0 ends the list", {0x00, 0x11, 0x05, 0x10}, {}},
        {"0x21: one length byte, two delta bytes", {0x21, 0x08, 0x34, 0x12, 0x00}, {{0x1234, 8}}},
        {"delta 0xFF after LCN 100 gives 99",
         {0x11, 0x04, 100, 0x11, 0x02, 0xFF, 0x00},
         {{100, 4}, {99, 2}}},
        {"sparse run keeps the LCN",
         {0x11, 0x04, 100, 0x01, 0x03, 0x11, 0x01, 0x02, 0x00},
         {{100, 4}, {100, 3}, {102, 1}}},
        {"length width 0 ends", {0x11, 0x04, 100, 0x10, 0x05, 0x00}, {{100, 4}}},
        {"length width 9 ends", {0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}},
        {"delta width 9 ends", {0x91, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}},
        {"entry cut by the record's end", {0x11, 0x04, 100, 0x44, 0x01}, {{100, 4}}},
        {"no end marker before the record's end", {0x11, 0x04, 100}, {{100, 4}}},
    };
    for (const Case& c : cases) {
        // Zero allocated bytes: this decoder must return its runs regardless of the allocation.
        const std::string a = Attribute(c.bytes, 0);
        const NtfsRunList list = DecodeRunList(Span(a), 0);
        EXPECT_EQ(list.runs, c.runs) << c.what;
        std::uint64_t total = 0;
        for (const DataRun& r : c.runs) {
            total += r.length;
        }
        // Sparse clusters count too: 4 + 3 + 1 = 8 in the sparse case.
        EXPECT_EQ(list.total, total) << c.what;
    }
}

TEST(RunListTest, CheckedDecoderRatio) {
    const std::uint32_t cluster = 4096;
    const std::uint64_t bitmapBits = 1 << 20;
    struct Case {
        const char* what;
        std::vector<int> bytes;
        std::uint64_t allocatedClusters;
        double ratio;
        std::size_t runs;
    };
    const std::vector<int> sixteenAt131072 = {0x31, 0x10, 0x00, 0x00, 0x02, 0x00};
    // The ratio is the smaller of decoded and allocated clusters over the larger: 16 decoded
    // against 8 allocated gives 0.5, as does 4 against 8. The overlong run has 0x200000 clusters,
    // more than the bitmap's 0x100000 bits, so it is dropped.
    const std::vector<Case> cases = {
        {"consistent", sixteenAt131072, 16, 1.0, 1},
        {"more runs than allocated", sixteenAt131072, 8, 0.5, 1},
        {"second run sparse", {0x11, 0x04, 100, 0x01, 0x04, 0x00}, 8, 0.5, 1},
        {"second run sparse, share 1/4", {0x11, 0x02, 100, 0x01, 0x06, 0x00}, 8, 0.25, 1},
        {"delta 0 ends like a sparse run", {0x11, 0x02, 100, 0x11, 0x02, 0x00, 0x00}, 4, 0.5, 1},
        {"nothing allocated", sixteenAt131072, 0, 0.0, 0},
        {"run longer than the volume", {0x14, 0x00, 0x00, 0x20, 0x00, 0x05}, 16, 0.0, 0},
        {"cut by the record's end", {0x11, 0x04, 100, 0x21}, 8, 0.5, 1},
    };
    for (const Case& c : cases) {
        const std::string a = Attribute(c.bytes, c.allocatedClusters * cluster);
        NtfsRunList list;
        list.runs.push_back({1, 1});  // emptied first
        EXPECT_DOUBLE_EQ(DecodeDataRuns(Span(a), 0, cluster, bitmapBits, list), c.ratio) << c.what;
        EXPECT_EQ(list.runs.size(), c.runs) << c.what;
    }
    // Allocation below one cluster counts as none.
    const std::string small = Attribute(sixteenAt131072, cluster - 1);
    NtfsRunList list;
    EXPECT_EQ(DecodeDataRuns(Span(small), 0, cluster, bitmapBits, list), 0.0);
}

TEST(ClusterBitmapTest, CountMatchesBitByBit) {
    std::mt19937 random(7);
    // 776 bits, so ranges starting at up to 899 fall inside, across and past the end.
    std::vector<std::uint8_t> bytes(97);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    const ClusterBitmap bitmap(bytes);
    for (int i = 0; i < 500; ++i) {
        const std::uint64_t first = random() % 900;
        const std::uint64_t count = random() % 300;
        std::uint64_t expected = 0;
        for (std::uint64_t c = first; c < first + count; ++c) {
            // The size test must come first, as it keeps the index in bounds. Bits count from the
            // lowest: cluster 10 is bit 2 of byte 1.
            expected += (c / 8 >= bytes.size() || (bytes[c / 8] >> (c % 8) & 1)) ? 1 : 0;
        }
        ASSERT_EQ(bitmap.CountUsedOrBeyond(first, count), expected) << first << "+" << count;
    }
    // A range that wraps past the largest cluster number lies beyond the bitmap.
    EXPECT_EQ(bitmap.CountUsedOrBeyond(~std::uint64_t{0} - 1, 10), 10u);
}

}  // namespace
}  // namespace vellora
