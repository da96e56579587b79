// A row's modified time: the text every list shows, the key the list sorts by and the instant a
// recovered file is given, for each kind of time a file system keeps.

#include "core/catalogue/modified_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace vellora {
namespace {

ModifiedTime Local(CalendarFields fields) {
    ModifiedTime t;
    t.kind = TimeKind::Local;
    t.fields = fields;
    return t;
}

ModifiedTime FileTime(std::uint64_t fileTime, std::int32_t listOffset) {
    ModifiedTime t;
    t.kind = TimeKind::FileTime;
    t.fileTime = fileTime;
    t.listOffsetSeconds = listOffset;
    return t;
}

ModifiedTime WithOffset(CalendarFields fields, std::int16_t offsetMinutes,
                        std::int32_t listOffset) {
    ModifiedTime t = Local(fields);
    t.kind = TimeKind::WithOffset;
    t.offsetMinutes = offsetMinutes;
    t.listOffsetSeconds = listOffset;
    return t;
}

// 2009-03-05 14:07:09 UTC, and as a FILETIME with 0.25 s past it.
constexpr std::int64_t kInstant = 1236262029;
constexpr std::uint64_t kFileTime = (kInstant + 11644473600ULL) * 10'000'000ULL + 2'500'000;

// The tests run with TZ=UTC, so a local time reads as UTC.
TEST(ModifiedTimeTest, TextKeyAndInstantOfEachKind) {
    struct Case {
        const char* what;
        ModifiedTime time;
        std::string text;
        bool hasKey;
        std::optional<std::int64_t> seconds;
        std::uint32_t nanoseconds;
    };
    const std::vector<Case> cases = {
        {"no time", {}, "", false, std::nullopt, 0},
        {"a local time", Local({2009, 3, 5, 14, 7, 9}), "03/05/2009 14:07:09", true, kInstant, 0},
        {"a FILETIME listed in UTC", FileTime(kFileTime, 0), "03/05/2009 14:07:09", true, kInstant,
         250'000'000},
        {"a FILETIME listed two hours east", FileTime(kFileTime, 7200), "03/05/2009 16:07:09", true,
         kInstant, 250'000'000},
        {"a FILETIME of 0 is no instant", FileTime(0, 0), "01/01/1601 00:00:00", true, std::nullopt,
         0},
        {"a FILETIME with its top bit set is no time", FileTime(~std::uint64_t{0}, 0), "", false,
         std::nullopt, 0},
        {"exFAT fields written at UTC+05:30, listed in UTC",
         WithOffset({2009, 3, 5, 19, 37, 9, 40}, 330, 0), "03/05/2009 14:07:09", true, kInstant,
         400'000'000},
        {"exFAT fields written at UTC-01:00, listed at UTC+01:00",
         WithOffset({2009, 3, 5, 13, 7, 9, 0}, -60, 3600), "03/05/2009 15:07:09", true, kInstant,
         0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModifiedTimeText(c.time), c.text) << c.what;
        EXPECT_EQ(ModifiedTimeSortKey(c.time).has_value(), c.hasKey) << c.what;
        const auto instant = ModifiedTimeInstant(c.time);
        ASSERT_EQ(instant.has_value(), c.seconds.has_value()) << c.what;
        if (instant) {
            EXPECT_EQ(instant->seconds, *c.seconds) << c.what;
            EXPECT_EQ(instant->nanoseconds, c.nanoseconds) << c.what;
        }
    }
}

// The list sorts by what it shows: a FILETIME and an exFAT time fall among local times by their
// listed calendar, whatever their kind.
TEST(ModifiedTimeTest, KeysOrderAsTheListedTimes) {
    const std::vector<ModifiedTime> ascending = {
        Local({2009, 3, 5, 14, 7, 8}),
        FileTime(kFileTime, 0),                         // 14:07:09
        WithOffset({2009, 3, 5, 15, 7, 10, 0}, 60, 0),  // 14:07:10
        Local({2009, 3, 5, 14, 7, 11}),
        FileTime(kFileTime + 86'400ULL * 10'000'000, -3600),  // the next day, 13:07:09
    };
    for (std::size_t i = 1; i < ascending.size(); ++i) {
        EXPECT_LT(*ModifiedTimeSortKey(ascending[i - 1]), *ModifiedTimeSortKey(ascending[i])) << i;
    }
}

// The calendar worked out by arithmetic is the C library's, from the first FILETIME to the
// last, across leap days, century years and the seconds around midnight.
TEST(ModifiedTimeTest, UtcCalendarAsGmtime) {
    std::vector<std::int64_t> instants = {
        -11644473600LL,  // 1601-01-01, FILETIME 0
        -11644473601LL, -2208988800LL,  -1, 0, 1, 86399, 86400, 951782400LL,  // 2000-02-29
        951868800LL,    4107542400LL,                                         // 2100-02-28
        4107628800LL,   253402300799LL,                                       // 9999-12-31 23:59:59
        910692730085LL,  // the last FILETIME, year 30828
    };
    // Every 9 days and 7 hours, some seconds off, from 1601 to 2400: each weekday and month.
    for (std::int64_t t = -11644473600LL; t < 13569465600LL; t += 9 * 86400 + 7 * 3600 + 13) {
        instants.push_back(t);
    }
    for (const std::int64_t t : instants) {
        const std::time_t time = static_cast<std::time_t>(t);
        std::tm expected{};
        ASSERT_NE(gmtime_r(&time, &expected), nullptr) << t;
        const std::optional<std::tm> got = UtcCalendar(t);
        ASSERT_TRUE(got) << t;
        EXPECT_EQ(got->tm_year, expected.tm_year) << t;
        EXPECT_EQ(got->tm_mon, expected.tm_mon) << t;
        EXPECT_EQ(got->tm_mday, expected.tm_mday) << t;
        EXPECT_EQ(got->tm_hour, expected.tm_hour) << t;
        EXPECT_EQ(got->tm_min, expected.tm_min) << t;
        EXPECT_EQ(got->tm_sec, expected.tm_sec) << t;
        EXPECT_EQ(got->tm_wday, expected.tm_wday) << t;
    }
}

}  // namespace
}  // namespace vellora
