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
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d %02d:%02d:%02d",
                                fields.tm_mon + 1, fields.tm_mday, fields.tm_year + 1900,
                                fields.tm_hour, fields.tm_min, fields.tm_sec);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
        text.assign(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace vellora
