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

}  // namespace

std::optional<std::tm> UtcCalendar(std::int64_t seconds) {
    // Days from the civil calendar's own count (H. Hinnant's days_from_civil, inverted): the
    // C library's gmtime_r takes the time zone's lock on each call, and a list shows a time
    // for every one of hundreds of thousands of rows.
    constexpr std::int64_t kDay = 86400;
    std::int64_t days = seconds / kDay;
    std::int64_t rest = seconds % kDay;
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    if (days > (std::int64_t{1} << 40) || days < -(std::int64_t{1} << 40)) {
        return std::nullopt;  // no year of an int
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shifted = (5 * dayOfYear + 2) / 153;  // months from March
    const std::int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    if (year - 1900 > INT_MAX || year - 1900 < INT_MIN) {
        return std::nullopt;
    }
    std::tm fields{};
    fields.tm_year = static_cast<int>(year - 1900);
    fields.tm_mon = static_cast<int>(month - 1);
    fields.tm_mday = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    fields.tm_hour = static_cast<int>(rest / 3600);
    fields.tm_min = static_cast<int>(rest / 60 % 60);
    fields.tm_sec = static_cast<int>(rest % 60);
    fields.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    return fields;
}

namespace {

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
            return UtcCalendar(*seconds + time.listOffsetSeconds);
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
