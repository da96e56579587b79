#pragma once
// The modification time a recovered file is given, from the time its file system keeps.

#include <cstdint>
#include <optional>
#include <string>

namespace vellora {

// A modification time, counted from 1970-01-01 00:00:00 UTC.
struct ModificationTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

// A FILETIME (100-nanosecond units since 1601-01-01 UTC); nothing for 0, which marks no time.
std::optional<ModificationTime> FromFileTime(std::uint64_t fileTime);

// A FAT row's listed time, "MM/DD/YYYY hh:mm:ss", read as local time as FAT keeps it; nothing
// for an empty or malformed text.
std::optional<ModificationTime> FromLocalDateText(const std::string& text);

}  // namespace vellora
