#include "core/recovery/modification_time.h"

#include <cstdio>
#include <ctime>

namespace vellora {

std::optional<ModificationTime> FromFileTime(std::uint64_t fileTime) {
    if (fileTime == 0) {
        return std::nullopt;
    }
    // 11644473600 seconds lie between 1601-01-01 and 1970-01-01.
    constexpr std::int64_t kEpochGap = 11644473600;
    return ModificationTime{static_cast<std::int64_t>(fileTime / 10'000'000) - kEpochGap,
                            static_cast<std::uint32_t>(fileTime % 10'000'000) * 100};
}

std::optional<ModificationTime> FromLocalDateText(const std::string& text) {
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%2d/%2d/%4d %2d:%2d:%2d%c", &month, &day, &year, &hour, &minute,
                    &second, &end) != 6) {
        return std::nullopt;
    }
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // whether daylight saving was in force on that date
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return ModificationTime{static_cast<std::int64_t>(t), 0};
}

}  // namespace vellora
