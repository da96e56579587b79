#include "cli/nearest_command.h"

#include <algorithm>

namespace vellora::cli {
namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Edits between two words, a swap of neighbours counting as one ("scna" is one from "scan").
std::size_t Distance(std::string_view a, std::string_view b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = 0; i <= n; ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= m; ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
                Lower(a[i - 2]) == Lower(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

// A word typed at the prompt is short; a longer one is no command mistyped.
constexpr std::size_t kLongestWord = 64;

}  // namespace

std::optional<std::string> NearestCommand(std::string_view typed,
                                          const std::vector<std::string>& commands) {
    if (typed.empty() || typed.size() > kLongestWord) {
        return std::nullopt;
    }
    std::optional<std::string> nearest;
    std::size_t best = 0;
    for (const std::string& command : commands) {
        const std::size_t distance = Distance(typed, command);
        // Up to a third of the command's letters wrong, and at least one may always be.
        const std::size_t allowed = std::max<std::size_t>(1, command.size() / 3);
        if (distance <= allowed && (!nearest || distance < best)) {
            nearest = command;
            best = distance;
        }
    }
    return nearest;
}

}  // namespace vellora::cli
