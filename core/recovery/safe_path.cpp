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

std::vector<std::string> RelativeFolderLevels(std::string_view location,
                                              std::string_view diskRoot) {
    std::string_view rest = location;
    if (rest.substr(0, diskRoot.size()) == diskRoot) {
        rest.remove_prefix(diskRoot.size());
    } else if (!diskRoot.empty() && rest == diskRoot.substr(0, diskRoot.size() - 1)) {
        rest = {};
    }
    std::vector<std::string> levels;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view level = rest.substr(0, slash);
        // Empty pieces come from separators ("//", a leading or final '/'), not from names.
        if (!level.empty()) {
            levels.push_back(SafePathComponent(level));
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    return levels;
}

void RebaseLocations(std::vector<std::string>& locations, std::string_view fromRoot,
                     std::string_view toRoot) {
    if (fromRoot == toRoot || !fromRoot.ends_with('/') || !toRoot.ends_with('/')) {
        return;
    }
    const std::string_view fromName = fromRoot.substr(0, fromRoot.size() - 1);
    const std::string_view toName = toRoot.substr(0, toRoot.size() - 1);
    for (std::string& location : locations) {
        const std::string_view text = location;
        if (text.substr(0, fromRoot.size()) == fromRoot) {
            location = std::string(toRoot) + std::string(text.substr(fromRoot.size()));
        } else if (text == fromName) {
            location = std::string(toName);
        }
    }
}

std::string WithSuffix(std::string_view component, std::string_view suffix) {
    constexpr std::size_t kMaxComponent = 255;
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
    return WithSuffix(component.substr(0, dot), tag + std::string(extension));
}

}  // namespace vellora
