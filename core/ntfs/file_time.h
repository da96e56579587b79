#pragma once
// Date texts of NTFS times.

#include <cstdint>
#include <string>

#include "core/catalogue/modified_time.h"

namespace vellora {

// The local time zone's offset from UTC now, in seconds, daylight saving included.
std::int64_t CurrentUtcOffsetSeconds();

// A FILETIME (100-nanosecond units since 1601-01-01 UTC) as "MM/DD/YYYY hh:mm:ss", shifted by
// the offset that is in force now rather than the one in force at the file's date. Empty when
// the time cannot be converted.
std::string FormatFileTime(std::uint64_t fileTime);

// The same with a given offset, for a walk that fixes the offset once.
std::string FormatFileTime(std::uint64_t fileTime, std::int64_t utcOffsetSeconds);

// The row's value the list shows as that text.
void FormatFileTime(std::uint64_t fileTime, std::int64_t utcOffsetSeconds, ModifiedTime& time);

}  // namespace vellora
