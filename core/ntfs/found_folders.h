#pragma once
// The folders a deep scan found among MFT records anywhere on the volume, and the former
// locations of files through them. A file names its folder by record number and sequence
// number; the folder's record may lie in an old $MFT that no boot sector points at any more,
// or be gone, in which case the file's tree begins at a folder named for the missing record.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/catalogue/folder_tree.h"

namespace vellora {

class FoundFolders {
  public:
    // Past this many folders no more are kept: their files then begin at a lost folder.
    static constexpr std::size_t kMaxFolders = std::size_t{1} << 20;
    // Chains longer than this are taken for damage and cut there.
    static constexpr std::size_t kMaxDepth = 256;

    struct Folder {
        std::uint64_t number = 0;
        std::uint16_t sequence = 0;
        bool inUse = false;
        // The record lies in the current $MFT: in use there, it belongs to the file system
        // that is on the volume now, which may have given a new folder an old one's number.
        bool current = false;
        std::uint64_t created = 0;  // FILETIME, 0 when unknown
        std::uint64_t parent = 0;   // file reference: record number and sequence number
        std::string name;
    };

    explicit FoundFolders(FolderTree& tree);

    void Add(Folder folder);
    std::size_t Count() const { return m_folders.size(); }

    // The folder of a file whose parent reference is `parent` and which was created at
    // `created` (FILETIME, 0 when unknown): the found folders' names below the root. A chain
    // that reaches a folder not found (or a loop, or kMaxDepth) begins at "Lost folder N" in
    // the root, N the record number of the folder that was not found.
    FolderId LocationOf(std::uint64_t parent, std::uint64_t created);

  private:
    static constexpr std::size_t kNone = ~std::size_t{0};
    // The found folder that the reference names, or kNone.
    std::size_t Match(std::uint64_t reference, std::uint64_t childCreated) const;
    // The folder of found folder `index`.
    FolderId PrefixOf(std::size_t index);
    FolderId LostFolder(std::uint64_t number);

    FolderTree& m_tree;
    std::vector<Folder> m_folders;
    std::unordered_multimap<std::uint64_t, std::size_t> m_byNumber;
    std::unordered_map<std::size_t, FolderId> m_prefixes;
};

}  // namespace vellora
