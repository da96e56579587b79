/*
 * Checks a set of byte ranges from two sides: a table of insertions must leave a merged list, and
 * queries against two fixed ranges must report only the overlap. A range is an offset and a
 * length, so its end is exclusive.
 */
#include "core/volume/unreadable_ranges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace vellora {
namespace {

struct MergeCase {
    const char* what;
    std::vector<ByteRange> added;
    std::vector<ByteRange> expected;
};

TEST(UnreadableRangesTest, RangesThatTouchOrOverlapMerge) {
    // Expected lists are in offset order whatever the insertion order. In the last case max - 4
    // plus 100 would wrap, so the length is cut to 4 and the end stays at max.
    const MergeCase cases[] = {
        {"apart", {{0, 10}, {20, 5}}, {{0, 10}, {20, 5}}},
        {"touching", {{0, 10}, {10, 5}}, {{0, 15}}},
        {"overlapping", {{5, 10}, {0, 8}}, {{0, 15}}},
        {"one swallows two", {{10, 2}, {20, 2}, {0, 100}}, {{0, 100}}},
        {"bridge", {{0, 10}, {20, 10}, {10, 10}}, {{0, 30}}},
        {"nothing", {{5, 0}}, {}},
        {"to the end of the numbers",
         {{std::numeric_limits<std::uint64_t>::max() - 4, 100}},
         {{std::numeric_limits<std::uint64_t>::max() - 4, 4}}},
    };
    for (const MergeCase& c : cases) {
        UnreadableRanges ranges;
        std::uint64_t total = 0;
        for (const ByteRange& r : c.added) ranges.Add(r.offset, r.length);
        for (const ByteRange& r : c.expected) total += r.length;
        EXPECT_EQ(ranges.All(), c.expected) << c.what;
        // Overlaps count once: 10 and 8 bytes added in "overlapping" total 15.
        EXPECT_EQ(ranges.TotalBytes(), total) << c.what;
    }
}

TEST(UnreadableRangesTest, WithinGivesTheUnreadablePartsOfARead) {
    UnreadableRanges ranges;
    ranges.Add(4096, 512);
    ranges.Add(8192, 1024);
    EXPECT_FALSE(ranges.Touches(0, 4096));
    EXPECT_TRUE(ranges.Touches(4607, 1));
    // The gap between the ranges exactly: 4096 + 512 = 4608, and 4608 + 3584 = 8192.
    EXPECT_FALSE(ranges.Touches(4608, 3584));
    // The read ends at 9000, so the second range is clipped to 9000 - 8192 = 808 bytes.
    EXPECT_EQ(ranges.Within(4000, 5000), (std::vector<ByteRange>{{4096, 512}, {8192, 808}}));
    EXPECT_EQ(ranges.Within(8500, 10), (std::vector<ByteRange>{{8500, 10}}));
    EXPECT_TRUE(ranges.Within(0, 0).empty());
}

}  // namespace
}  // namespace vellora
