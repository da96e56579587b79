#pragma once
// The command a mistyped word most likely meant, for the message that names it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::cli {

// The command nearest to `typed` (fewest letters added, removed, changed or swapped with their
// neighbour, ignoring case), when it is near enough to be what was meant; the first of equals.
std::optional<std::string> NearestCommand(std::string_view typed,
                                          const std::vector<std::string>& commands);

}  // namespace vellora::cli
