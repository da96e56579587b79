/*
 * Makes names from a volume usable as single path components, and builds variants of them within
 * the same length limit. NumberedName relies on WithSuffix for the cut, and both expect a
 * component that is already safe.
 */
#include "core/recovery/safe_path.h"

#include "core/common/text.h"

namespace vellora {

std::string SafePathComponent(std::string_view name) {
    // U+FFFD stands where a name held a character that could not be decoded; on the disk it
    // would make a name nobody can type, so such a character becomes '_' as well.
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (name.compare(at, kReplacement.size(), kReplacement) == 0) {
            out += '_';
            // Skips two of the three bytes; the loop's own step skips the third.
            at += kReplacement.size() - 1;
        } else {
            out += (name[at] == '/' || name[at] == '\0') ? '_' : name[at];
        }
    }
    if (out.empty() || out == "." || out == "..") {
        return "_";
    }
    return CutToBytes(out, 255);
}

std::vector<std::string> RelativeFolderLevels(const FolderTree& tree, FolderId folder) {
    std::vector<std::string> levels;
    if (!tree.Contains(folder)) {
        return levels;
    }
    for (const std::string_view name : tree.NamesOf(folder)) {
        if (!name.empty()) {
            levels.push_back(SafePathComponent(name));
        }
    }
    return levels;
}

std::string WithSuffix(std::string_view component, std::string_view suffix) {
    constexpr std::size_t kMaxComponent = 255;
    // A suffix of 255 bytes or more leaves no room for the component, rather than wrapping below
    // zero.
    const std::size_t room = kMaxComponent > suffix.size() ? kMaxComponent - suffix.size() : 0;
    return CutToBytes(component, room) + std::string(suffix);
}

std::string NumberedName(std::string_view component, unsigned number) {
    const std::string tag = " (" + std::to_string(number) + ")";
    auto dot = component.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) {
        dot = component.size();
    }
    const std::string_view extension = component.substr(dot);
    // The extension travels with the number as the suffix, so only the stem is cut: "a.tar.gz"
    // with 2 gives "a.tar (2).gz", and ".profile" gives ".profile (2)".
    return WithSuffix(component.substr(0, dot), tag + std::string(extension));
}

}  // namespace vellora
