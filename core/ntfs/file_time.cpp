#include "core/ntfs/file_time.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace vellora {
namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeToUnixSeconds = 11644473600LL;
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;
}  // namespace

std::int64_t CurrentUtcOffsetSeconds() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return 0;
    }
    return local.tm_gmtoff;
}

std::string FormatFileTime(std::uint64_t fileTime) {
    return FormatFileTime(fileTime, CurrentUtcOffsetSeconds());
}

std::string FormatFileTime(std::uint64_t fileTime, std::int64_t utcOffsetSeconds) {
    std::string text;
    FormatFileTime(fileTime, utcOffsetSeconds, text);
    return text;
}

void FormatFileTime(std::uint64_t fileTime, std::int64_t utcOffsetSeconds, std::string& text) {
    text.clear();
    // FILETIME is a signed quantity: values with the top bit set are not times.
    if (fileTime > static_cast<std::uint64_t>(INT64_MAX)) {
        return;
    }
    const std::int64_t seconds = static_cast<std::int64_t>(fileTime / kTicksPerSecond) -
                                 kFileTimeToUnixSeconds + utcOffsetSeconds;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (gmtime_r(&t, &fields) == nullptr) {
        return;
    }
    // Every time of a real volume has a four-digit year: written digit by digit, as a scan of
    // hundreds of thousands of files formats as many times. Others go through snprintf.
    const int year = fields.tm_year + 1900;
    if (year >= 1000 && year <= 9999) {
        char digits[19];
        const auto two = [&digits](int at, int value) {
            digits[at] = static_cast<char>('0' + value / 10);
            digits[at + 1] = static_cast<char>('0' + value % 10);
        };
        two(0, fields.tm_mon + 1);
        digits[2] = '/';
        two(3, fields.tm_mday);
        digits[5] = '/';
        two(6, year / 100);
        two(8, year % 100);
        digits[10] = ' ';
        two(11, fields.tm_hour);
        digits[13] = ':';
        two(14, fields.tm_min);
        digits[16] = ':';
        two(17, fields.tm_sec);
        text.assign(digits, sizeof digits);
        return;
    }
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d %02d:%02d:%02d",
                                fields.tm_mon + 1, fields.tm_mday, fields.tm_year + 1900,
                                fields.tm_hour, fields.tm_min, fields.tm_sec);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
        text.assign(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace vellora
