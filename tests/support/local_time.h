#pragma once
// A row's local modified time written as the list shows it, for tests that build catalogues by
// hand. A text shaped like a time but out of range gives those fields as they are, as a damaged
// entry would; any other text gives no time.

#include <cstdint>
#include <cstdio>

#include "core/catalogue/modified_time.h"

namespace vellora::test {

inline ModifiedTime LocalTime(const char* text) {
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text, "%2d/%2d/%4d %2d:%2d:%2d", &month, &day, &year, &hour, &minute,
                    &second) != 6) {
        return {};
    }
    ModifiedTime t;
    t.kind = TimeKind::Local;
    t.fields = {static_cast<std::uint16_t>(year),  static_cast<std::uint8_t>(month),
                static_cast<std::uint8_t>(day),    static_cast<std::uint8_t>(hour),
                static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second)};
    return t;
}

}  // namespace vellora::test
