#include "core/ntfs/found_folders.h"

#include <algorithm>

#include "core/ntfs/ntfs_layout.h"

namespace vellora {

using namespace ntfs;

FoundFolders::FoundFolders(FolderTree& tree) : m_tree(tree) {}

void FoundFolders::Add(Folder folder) {
    if (m_folders.size() >= kMaxFolders) {
        return;
    }
    m_byNumber.emplace(folder.number, m_folders.size());
    m_folders.push_back(std::move(folder));
    m_prefixes.clear();
}

std::size_t FoundFolders::Match(std::uint64_t reference, std::uint64_t childCreated) const {
    const std::uint64_t number = reference & kReferenceRecordMask;
    const auto sequence = static_cast<std::uint16_t>(reference >> kReferenceSequenceShift);
    std::size_t best = kNone;
    const auto [first, last] = m_byNumber.equal_range(number);
    for (auto it = first; it != last; ++it) {
        const Folder& f = m_folders[it->second];
        // Deleting a folder raises its record's sequence number by one; a file deleted with it
        // keeps the number it had.
        const bool sameRecord =
            f.sequence == sequence ||
            (!f.inUse && f.sequence == static_cast<std::uint16_t>(sequence + 1));
        if (!sameRecord) {
            continue;
        }
        // A folder of today's file system made after the file cannot have held it: a format
        // starts numbering afresh, and its first folders take old folders' numbers.
        if (f.current && f.inUse && f.created != 0 && childCreated != 0 &&
            f.created > childCreated) {
            continue;
        }
        // A record outside the current $MFT is the old file system's own.
        if (best == kNone || (m_folders[best].current && !f.current)) {
            best = it->second;
        }
    }
    return best;
}

FolderId FoundFolders::LostFolder(std::uint64_t number) {
    return m_tree.Child(kVolumeRoot, "Lost folder " + std::to_string(number));
}

FolderId FoundFolders::PrefixOf(std::size_t index) {
    if (const auto it = m_prefixes.find(index); it != m_prefixes.end()) {
        return it->second;
    }
    std::vector<std::size_t> chain;
    FolderId head = kVolumeRoot;
    bool cacheable = true;  // false when a loop makes the result depend on where it was entered
    std::size_t current = index;
    for (;;) {
        if (const auto it = m_prefixes.find(current); it != m_prefixes.end()) {
            head = it->second;
            break;
        }
        const Folder& f = m_folders[current];
        if (std::find(chain.begin(), chain.end(), current) != chain.end() ||
            chain.size() >= kMaxDepth) {
            head = LostFolder(f.number);
            cacheable = false;
            break;
        }
        chain.push_back(current);
        const std::uint64_t parent = f.parent & kReferenceRecordMask;
        if (parent == kRootFolderRecord) {
            head = kVolumeRoot;
            break;
        }
        const std::size_t next = Match(f.parent, f.created);
        if (next == kNone) {
            head = LostFolder(parent);
            break;
        }
        current = next;
    }
    FolderId prefix = head;
    for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
        prefix = m_tree.Child(prefix, m_folders[*step].name);
        if (cacheable) {
            m_prefixes.emplace(*step, prefix);
        }
    }
    return prefix;
}

FolderId FoundFolders::LocationOf(std::uint64_t parent, std::uint64_t created) {
    const std::uint64_t number = parent & kReferenceRecordMask;
    if (number == kRootFolderRecord) {
        return kVolumeRoot;
    }
    const std::size_t index = Match(parent, created);
    return index == kNone ? LostFolder(number) : PrefixOf(index);
}

}  // namespace vellora
