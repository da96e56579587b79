#include "core/recovery/safe_path.h"

#include "core/common/text.h"

namespace vellora {

std::string SafePathComponent(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '/' || c == '\0') {
            c = '_';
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

std::string OutputNameOf(std::string_view listedName) {
    return std::string(listedName.substr(0, listedName.find(", ")));
}

}  // namespace vellora
