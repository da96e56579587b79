#pragma once
// The modification time a recovered file is given, from the time its file system keeps.

#include <cstdint>
#include <optional>

#include "core/catalogue/modified_time.h"

namespace vellora {

// A modification time, counted from 1970-01-01 00:00:00 UTC.
struct ModificationTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

// A FILETIME (100-nanosecond units since 1601-01-01 UTC); nothing for 0, which marks no time.
std::optional<ModificationTime> FromFileTime(std::uint64_t fileTime);

// A FAT or exFAT row's time: a local time read in the local time zone as it was on that date,
// one with its offset as that instant; nothing for no time.
std::optional<ModificationTime> FromModifiedTime(const ModifiedTime& time);

}  // namespace vellora
