/*
 * Converts both kinds of stored file time to seconds and nanoseconds since 1970, passing an absent
 * time on as nothing.
 */
#include "core/recovery/modification_time.h"

namespace vellora {

std::optional<ModificationTime> FromFileTime(std::uint64_t fileTime) {
    if (fileTime == 0) {
        return std::nullopt;
    }
    // 11644473600 seconds lie between 1601-01-01 and 1970-01-01.
    constexpr std::int64_t kEpochGap = 11644473600;
    // The remainder counts 100-nanosecond units: 116444736010000005 gives 1 second and 500
    // nanoseconds. Times before 1970 give negative seconds.
    return ModificationTime{static_cast<std::int64_t>(fileTime / 10'000'000) - kEpochGap,
                            static_cast<std::uint32_t>(fileTime % 10'000'000) * 100};
}

std::optional<ModificationTime> FromModifiedTime(const ModifiedTime& time) {
    const auto instant = ModifiedTimeInstant(time);
    if (!instant) {
        return std::nullopt;
    }
    return ModificationTime{instant->seconds, instant->nanoseconds};
}

}  // namespace vellora
