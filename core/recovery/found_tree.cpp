#include "core/recovery/found_tree.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/recovery/safe_path.h"

namespace vellora {

std::size_t FoundTree::Folder(std::size_t parent, const std::string& name) {
    const auto it = m_nodes[parent].children.find(name);
    if (it != m_nodes[parent].children.end()) {
        return it->second;
    }
    const std::size_t index = m_nodes.size();
    m_nodes.push_back(Node{name, kNoRow, parent, {}});
    m_nodes[parent].children.emplace(name, index);
    return index;
}

FoundTree FoundTree::Build(const AppData& data, const std::vector<std::string>& streamNames) {
    FoundTree tree;
    tree.m_nodes.push_back(Node{});
    // Folders first: a file never takes the name of a folder that another row needs.
    // Each catalogue folder's node, made the first time a row needs it, parents before their
    // children, as the rows come.
    const FolderTree& folders = data.m_folderTree;
    constexpr std::size_t kUnmade = ~std::size_t{0};
    std::vector<std::size_t> nodeOfFolder(folders.Count(), kUnmade);
    nodeOfFolder[kVolumeRoot] = nodeOfFolder[kDetachedTop] = kRoot;
    std::vector<FolderId> unmade;
    const auto nodeOf = [&](FolderId folder) {
        if (!folders.Contains(folder)) {
            return kRoot;
        }
        for (FolderId at = folder; nodeOfFolder[at] == kUnmade; at = folders.ParentOf(at)) {
            unmade.push_back(at);
        }
        for (; !unmade.empty(); unmade.pop_back()) {
            const FolderId at = unmade.back();
            const std::size_t parent = nodeOfFolder[folders.ParentOf(at)];
            // An empty name adds no level, as a doubled '/' adds none to a path.
            const std::string& name = folders.NameOf(at);
            nodeOfFolder[at] = name.empty() ? parent : tree.Folder(parent, SafePathComponent(name));
        }
        return nodeOfFolder[folder];
    };
    std::vector<std::size_t> folderOf(data.RowCount(), kRoot);
    std::map<std::pair<std::size_t, std::string>, unsigned> nextNumber;
    for (std::size_t row = 0; row < data.RowCount(); ++row) {
        folderOf[row] = nodeOf(data.m_folders[row]);
    }
    for (std::size_t row = 0; row < data.RowCount(); ++row) {
        std::string name = data.m_names[row];
        if (row < streamNames.size() && !streamNames[row].empty()) {
            name += ":" + streamNames[row];
        }
        const std::string own = SafePathComponent(name);
        const auto& siblings = tree.m_nodes[folderOf[row]].children;
        name = own;
        if (siblings.count(name) != 0) {
            // Numbering goes on from the last number this name got in this folder, so that many
            // files of one name (a crafted volume may hold thousands) cost no more than a few.
            unsigned& n = nextNumber[{folderOf[row], own}];
            for (n = std::max(n, 2u); siblings.count(name = NumberedName(own, n)) != 0; ++n) {
            }
            ++n;
        }
        const std::size_t index = tree.m_nodes.size();
        tree.m_nodes.push_back(Node{name, row, folderOf[row], {}});
        tree.m_nodes[folderOf[row]].children.emplace(name, index);
        ++tree.m_fileCount;
    }
    return tree;
}

const FoundTree::Node* FoundTree::Find(std::string_view path) const {
    std::size_t node = kRoot;
    std::size_t start = 0;
    while (start < path.size()) {
        if (path[start] == '/') {
            ++start;
            continue;
        }
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const auto& children = m_nodes[node].children;
        const auto it = children.find(std::string(path.substr(start, slash - start)));
        if (it == children.end()) {
            return nullptr;
        }
        node = it->second;
        start = slash;
    }
    return &m_nodes[node];
}

std::string FoundTree::PathOf(std::size_t index) const {
    std::string path;
    for (std::size_t n = index; n != kRoot; n = m_nodes[n].parent) {
        path = "/" + m_nodes[n].name + path;
    }
    return path.empty() ? "/" : path;
}

}  // namespace vellora
