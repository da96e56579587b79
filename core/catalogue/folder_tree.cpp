#include "core/catalogue/folder_tree.h"

#include <algorithm>
#include <functional>

namespace vellora {

std::size_t FolderTree::HashOf(FolderId parent, std::string_view name) {
    const std::size_t h = std::hash<std::string_view>{}(name);
    return h ^ (std::hash<FolderId>{}(parent) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

FolderTree::FolderTree() {
    Clear();
}

FolderTree::FolderTree(FolderTree&& other) noexcept
    : m_nodes(std::move(other.m_nodes)), m_index(std::move(other.m_index)) {
    other.Clear();
}

FolderTree& FolderTree::operator=(FolderTree&& other) noexcept {
    if (this != &other) {
        m_nodes = std::move(other.m_nodes);
        m_index = std::move(other.m_index);
        other.Clear();
    }
    return *this;
}

void FolderTree::Clear() {
    m_nodes.assign(2, Node{});
    m_nodes[kDetachedTop].parent = kDetachedTop;
    m_index.clear();
}

FolderId FolderTree::Child(FolderId parent, std::string_view name) {
    // Every folder's parent comes before it, so that a walk up always ends at a top.
    if (!Contains(parent)) {
        parent = kDetachedTop;
    }
    const std::size_t hash = HashOf(parent, name);
    for (auto [it, end] = m_index.equal_range(hash); it != end; ++it) {
        const Node& node = m_nodes[it->second];
        if (node.parent == parent && node.name == name) {
            return it->second;
        }
    }
    const auto folder = static_cast<FolderId>(m_nodes.size());
    m_nodes.push_back({parent, std::string(name)});
    m_index.emplace(hash, folder);
    return folder;
}

FolderId FolderTree::Path(FolderId top, std::span<const std::string> names) {
    FolderId at = top;
    for (const std::string& name : names) {
        at = Child(at, name);
    }
    return at;
}

FolderId FolderTree::Path(FolderId top, std::initializer_list<std::string_view> names) {
    FolderId at = top;
    for (const std::string_view name : names) {
        at = Child(at, name);
    }
    return at;
}

FolderId FolderTree::TopOf(FolderId folder) const {
    // Every folder's parent was there before it: the walk up ends.
    while (!IsTop(folder)) {
        folder = m_nodes[folder].parent;
    }
    return folder;
}

std::vector<std::string_view> FolderTree::NamesOf(FolderId folder) const {
    std::vector<std::string_view> names;
    for (; !IsTop(folder); folder = m_nodes[folder].parent) {
        names.push_back(m_nodes[folder].name);
    }
    std::reverse(names.begin(), names.end());
    return names;
}

std::string FolderTree::Text(FolderId folder, std::string_view diskRoot,
                             LocationStyle style) const {
    const std::vector<std::string_view> names = NamesOf(folder);
    return LocationTextOf(diskRoot, style, TopOf(folder) == kDetachedTop, names);
}

std::string LocationTextOf(std::string_view diskRoot, LocationStyle style, bool detached,
                           std::span<const std::string_view> names) {
    std::string text;
    if (style == LocationStyle::SlashAfterEach) {
        if (!detached) {
            text = diskRoot;
        }
        for (const std::string_view name : names) {
            text += name;
            text += '/';
        }
        return text;
    }
    if (!detached) {
        text = diskRoot.substr(0, diskRoot.empty() ? 0 : diskRoot.size() - 1);
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (!detached || k > 0) {
            text += '/';
        }
        text += names[k];
    }
    return text;
}

FolderId FolderOfSavedText(FolderTree& tree, std::string_view text, std::string_view diskRoot,
                           LocationStyle style) {
    const std::string_view rootName =
        diskRoot.substr(0, diskRoot.empty() ? 0 : diskRoot.size() - 1);
    FolderId at = kDetachedTop;
    std::string_view rest = text;
    if (style == LocationStyle::SlashAfterEach) {
        if (rest.substr(0, diskRoot.size()) == diskRoot) {
            at = kVolumeRoot;
            rest.remove_prefix(diskRoot.size());
        }
        if (rest.empty()) {
            return at;
        }
        // Each name was followed by a '/'.
        if (rest.ends_with('/')) {
            rest.remove_suffix(1);
        }
    } else {
        if (rest == rootName) {
            return kVolumeRoot;
        }
        if (rest.substr(0, rootName.size()) == rootName && rest.size() > rootName.size() &&
            rest[rootName.size()] == '/') {
            at = kVolumeRoot;
            rest.remove_prefix(rootName.size() + 1);
        }
    }
    // The names between the separators, empty ones too, so that the text reads as it did.
    for (;;) {
        const auto slash = rest.find('/');
        at = tree.Child(at, rest.substr(0, slash));
        if (slash == std::string_view::npos) {
            return at;
        }
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace vellora
