#include "core/catalogue/modified_time.h"

#include <climits>
#include <cstdio>
#include <ctime>

namespace vellora {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeToUnixSeconds = 11644473600LL;
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

std::tm TmOf(const CalendarFields& f) {
    std::tm t{};
    t.tm_year = f.year - 1900;
    t.tm_mon = f.month - 1;
    t.tm_mday = f.day;
    t.tm_hour = f.hour;
    t.tm_min = f.minute;
    t.tm_sec = f.second;
    return t;
}

// The instant of a UTC-based kind, in seconds since 1970 UTC.
std::optional<std::int64_t> UtcSeconds(const ModifiedTime& time) {
    if (time.kind == TimeKind::FileTime) {
        // FILETIME is a signed quantity: values with the top bit set are not times.
        if (time.fileTime > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(time.fileTime / kTicksPerSecond) - kFileTimeToUnixSeconds;
    }
    std::tm fields = TmOf(time.fields);
    const std::time_t t = timegm(&fields);
    if (t == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(t) - std::int64_t{time.offsetMinutes} * 60;
}

// The calendar the list shows.
std::optional<std::tm> ShownFields(const ModifiedTime& time) {
    switch (time.kind) {
        case TimeKind::None:
            return std::nullopt;
        case TimeKind::Local:
            return TmOf(time.fields);
        case TimeKind::FileTime:
        case TimeKind::WithOffset: {
            const auto seconds = UtcSeconds(time);
            if (!seconds) {
                return std::nullopt;
            }
            const std::time_t t = static_cast<std::time_t>(*seconds + time.listOffsetSeconds);
            std::tm fields{};
            if (gmtime_r(&t, &fields) == nullptr) {
                return std::nullopt;
            }
            return fields;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<CalendarFields> ShownCalendarFields(const ModifiedTime& time) {
    const auto shown = ShownFields(time);
    if (!shown || shown->tm_year + 1900 < 1 || shown->tm_year + 1900 > 9999) {
        return std::nullopt;
    }
    CalendarFields f;
    f.year = static_cast<std::uint16_t>(shown->tm_year + 1900);
    f.month = static_cast<std::uint8_t>(shown->tm_mon + 1);
    f.day = static_cast<std::uint8_t>(shown->tm_mday);
    f.hour = static_cast<std::uint8_t>(shown->tm_hour);
    f.minute = static_cast<std::uint8_t>(shown->tm_min);
    f.second = static_cast<std::uint8_t>(shown->tm_sec);
    return f;
}

std::string ModifiedTimeText(const ModifiedTime& time) {
    std::string text;
    ModifiedTimeText(time, text);
    return text;
}

void ModifiedTimeText(const ModifiedTime& time, std::string& text) {
    text.clear();
    const auto shown = ShownFields(time);
    if (!shown) {
        return;
    }
    const std::tm& f = *shown;
    // Every time of a real volume has a four-digit year: written digit by digit, as a list of
    // hundreds of thousands of files shows as many times. Others go through snprintf.
    const int year = f.tm_year + 1900;
    if (year >= 1000 && year <= 9999) {
        char digits[19];
        const auto two = [&digits](int at, int value) {
            digits[at] = static_cast<char>('0' + value / 10);
            digits[at + 1] = static_cast<char>('0' + value % 10);
        };
        two(0, f.tm_mon + 1);
        digits[2] = '/';
        two(3, f.tm_mday);
        digits[5] = '/';
        two(6, year / 100);
        two(8, year % 100);
        digits[10] = ' ';
        two(11, f.tm_hour);
        digits[13] = ':';
        two(14, f.tm_min);
        digits[16] = ':';
        two(17, f.tm_sec);
        text.assign(digits, sizeof digits);
        return;
    }
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d:%02d",
                                f.tm_mon + 1, f.tm_mday, year, f.tm_hour, f.tm_min, f.tm_sec);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
        text.assign(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::int64_t> ModifiedTimeSortKey(const ModifiedTime& time) {
    const auto shown = ShownFields(time);
    if (!shown) {
        return std::nullopt;
    }
    const std::tm& f = *shown;
    const std::int64_t year = std::int64_t{f.tm_year} + 1900;
    const int month = f.tm_mon + 1;
    if (month < 1 || month > 12 || f.tm_mday < 1 || f.tm_mday > 31 || year < 1601 || year > 9999 ||
        f.tm_hour < 0 || f.tm_hour > 23 || f.tm_min < 0 || f.tm_min > 59 || f.tm_sec < 0 ||
        f.tm_sec > 59) {
        return std::nullopt;
    }
    return ((((year * 12 + month) * 31 + f.tm_mday) * 24 + f.tm_hour) * 60 + f.tm_min) * 60 +
           f.tm_sec;
}

std::optional<ModifiedInstant> ModifiedTimeInstant(const ModifiedTime& time) {
    switch (time.kind) {
        case TimeKind::None:
            return std::nullopt;
        case TimeKind::Local: {
            std::tm local = TmOf(time.fields);
            local.tm_isdst = -1;  // whether daylight saving was in force on that date
            const std::time_t t = std::mktime(&local);
            if (t == static_cast<std::time_t>(-1)) {
                return std::nullopt;
            }
            return ModifiedInstant{static_cast<std::int64_t>(t), 0};
        }
        case TimeKind::FileTime: {
            // 0 marks no time.
            const auto seconds = time.fileTime == 0 ? std::nullopt : UtcSeconds(time);
            if (!seconds) {
                return std::nullopt;
            }
            return ModifiedInstant{
                *seconds, static_cast<std::uint32_t>(time.fileTime % kTicksPerSecond) * 100};
        }
        case TimeKind::WithOffset: {
            const auto seconds = UtcSeconds(time);
            if (!seconds) {
                return std::nullopt;
            }
            return ModifiedInstant{*seconds, std::uint32_t{time.fields.centiseconds} * 10'000'000};
        }
    }
    return std::nullopt;
}

}  // namespace vellora
