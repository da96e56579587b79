// The text a front end shows while a pass reads the whole volume.

#include "core/catalogue/sweep_progress.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

TEST(SweepProgressTest, BytesReadOfTheTotalAndTheTimeLeft) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    constexpr std::uint64_t kGiB = 1024 * kMiB;
    struct Case {
        std::uint64_t read;
        std::uint64_t total;
        std::int64_t secondsLeft;
        const char* text;
    };
    // The total picks the unit for both numbers, so nothing read of 4 GiB is "0.0". A time of -1
    // is left out; 150 s are 2.5 minutes and round to 3; 7380 s are 2 h and 180 s, hence "03 min".
    const Case cases[] = {
        {0, 4 * kGiB, -1, "0.0 of 4.0 GiB read"},
        {kGiB + kGiB / 5, 4 * kGiB, 42, "1.2 of 4.0 GiB read, about 42 s left"},
        {3 * kMiB, 8 * kMiB, 150, "3.0 of 8.0 MiB read, about 3 min left"},
        {kGiB, 2000 * kGiB, 7380, "1.0 of 2000.0 GiB read, about 2 h 03 min left"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SweepProgressText(c.read, c.total, c.secondsLeft), c.text);
    }
    // Nothing while no sweep runs.
    WorkerProgress progress;
    EXPECT_EQ(SweepProgressText(progress), "");
    // With only the byte counts set there is no time to tell, and the text ends after "read".
    progress.m_sweepBytesTotal = 8 * kMiB;
    progress.m_sweepBytesRead = 2 * kMiB;
    EXPECT_EQ(SweepProgressText(progress), "2.0 of 8.0 MiB read");
}

}  // namespace
}  // namespace vellora
