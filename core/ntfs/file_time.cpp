/*
 * Wraps a raw FILETIME and a UTC offset in a ModifiedTime, from which ModifiedTimeText makes the
 * text for both string overloads.
 */
#include "core/ntfs/file_time.h"

#include <cstdint>
#include <ctime>

namespace vellora {

std::int64_t CurrentUtcOffsetSeconds() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return 0;
    }
    // Seconds east of UTC, so a zone two hours ahead gives 7200.
    return local.tm_gmtoff;
}

std::string FormatFileTime(std::uint64_t fileTime) {
    return FormatFileTime(fileTime, CurrentUtcOffsetSeconds());
}

std::string FormatFileTime(std::uint64_t fileTime, std::int64_t utcOffsetSeconds) {
    ModifiedTime time;
    FormatFileTime(fileTime, utcOffsetSeconds, time);
    return ModifiedTimeText(time);
}

void FormatFileTime(std::uint64_t fileTime, std::int64_t utcOffsetSeconds, ModifiedTime& time) {
    time.clear();
    time.kind = TimeKind::FileTime;
    time.fileTime = fileTime;
    // A time zone's offset stays within a day, 86400 seconds, which the narrower type holds.
    time.listOffsetSeconds = static_cast<std::int32_t>(utcOffsetSeconds);
}

}  // namespace vellora
