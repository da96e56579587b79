#pragma once
// The found files as the folder tree they came from: each row's former folders below the
// volume, the file under the name the recovery gives it, a name met twice in one folder
// numbered "name (2).ext" as the recovery numbers it. Every component is made safe first.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/app_data.h"

namespace vellora {

class FoundTree {
  public:
    static constexpr std::size_t kRoot = 0;
    static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

    struct Node {
        std::string name;          // the root's is empty
        std::size_t row = kNoRow;  // a file's catalogue row; kNoRow for a folder
        std::size_t parent = kRoot;
        std::map<std::string, std::size_t> children;  // folders only, by name
        bool IsFolder() const { return row == kNoRow; }
    };

    // `streamNames` holds each row's named NTFS data stream (empty for a file's own data); a
    // stream is the file "file:stream" beside its file. Rows are placed in catalogue order, so
    // the first of two files of one name keeps it.
    static FoundTree Build(const AppData& data, const std::vector<std::string>& streamNames);

    // The node at a path below the root ("/Docs/Old/a.txt"; "/" is the root), or nothing.
    const Node* Find(std::string_view path) const;
    const Node& At(std::size_t index) const { return m_nodes[index]; }
    std::size_t NodeCount() const { return m_nodes.size(); }
    std::size_t FileCount() const { return m_fileCount; }
    // A node's path below the root, "/" joined.
    std::string PathOf(std::size_t index) const;

  private:
    std::size_t Folder(std::size_t parent, const std::string& name);

    std::vector<Node> m_nodes;
    std::size_t m_fileCount = 0;
};

}  // namespace vellora
