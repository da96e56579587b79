#pragma once
// A row's modified time as its file system keeps it, and the one text the lists show of it.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace vellora {

enum class TimeKind : std::uint8_t {
    None = 0,        // the entry gives no time, or none that can be read
    Local = 1,       // calendar fields in the local time of whoever wrote them (FAT; exFAT
                     // without an offset)
    FileTime = 2,    // an instant, in 100-nanosecond units since 1601-01-01 UTC (NTFS)
    WithOffset = 3,  // calendar fields and their offset east of UTC (exFAT)
};

// The calendar fields of a time, as an entry holds them.
struct CalendarFields {
    std::uint16_t year = 0;
    std::uint8_t month = 0;  // 1-12
    std::uint8_t day = 0;    // 1-31
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint8_t centiseconds = 0;  // past `second`; exFAT keeps them, FAT's write time does not
    bool operator==(const CalendarFields&) const = default;
};

struct ModifiedTime {
    TimeKind kind = TimeKind::None;
    CalendarFields fields;           // Local, WithOffset
    std::uint64_t fileTime = 0;      // FileTime
    std::int16_t offsetMinutes = 0;  // WithOffset: the fields' offset east of UTC
    // FileTime, WithOffset: the offset from UTC the list shows the instant in. A scan fixes it
    // once, from the local zone when it began, so that every row of one list is shown alike.
    std::int32_t listOffsetSeconds = 0;

    void clear() { *this = ModifiedTime{}; }
    bool operator==(const ModifiedTime&) const = default;
};

// The UTC calendar date and time of `seconds` since 1970 UTC: year, month, day, hour, minute,
// second and weekday as gmtime_r gives them; nothing for a year past an int.
std::optional<std::tm> UtcCalendar(std::int64_t seconds);

// The time as the lists show it, "MM/DD/YYYY hh:mm:ss"; empty for no time or one that cannot
// be shown.
std::string ModifiedTimeText(const ModifiedTime& time);
void ModifiedTimeText(const ModifiedTime& time, std::string& text);

// The calendar fields the list shows; nothing for no time or one that cannot be shown.
std::optional<CalendarFields> ShownCalendarFields(const ModifiedTime& time);

// The shown fields, for sorting: years from 1601, seconds counted in the shown calendar;
// nothing when no such time is shown.
std::optional<std::int64_t> ModifiedTimeSortKey(const ModifiedTime& time);

// The instant a recovered file is given, in seconds and nanoseconds since 1970-01-01 UTC: a
// local time is read in the local time zone as it was on that date; nothing for no time.
struct ModifiedInstant {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};
std::optional<ModifiedInstant> ModifiedTimeInstant(const ModifiedTime& time);

}  // namespace vellora
