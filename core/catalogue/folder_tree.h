#pragma once
// The folders a catalogue's rows stand in, as values: each folder is a node holding its name and
// its parent, kept once however many rows it holds, so that a row's location costs one number.
// The location texts the lists show are made from it at the edge (LocationText), never parsed
// back; a recovery with the original path takes the names themselves.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellora {

using FolderId = std::uint32_t;

// The volume's root folder: a row there shows the volume's name alone.
inline constexpr FolderId kVolumeRoot = 0;
// The top of folders whose way up to the root was lost (a parent folder record that cannot be
// read): their names are shown without the volume before them.
inline constexpr FolderId kDetachedTop = 1;

// How a file system's location texts are written: NTFS puts a '/' after the volume and after
// each folder ("n.img@1/Docs/Old/"); FAT and exFAT put one before each folder and none after the
// volume ("n.img@1/Docs/Old", a root row "n.img@1").
enum class LocationStyle : std::uint8_t { SlashAfterEach, SlashBeforeEach };

class FolderTree {
  public:
    FolderTree();
    FolderTree(const FolderTree&) = default;
    FolderTree& operator=(const FolderTree&) = default;
    // A tree moved from is left with its two tops, ready for use.
    FolderTree(FolderTree&& other) noexcept;
    FolderTree& operator=(FolderTree&& other) noexcept;

    // The folder named `name` in `parent`, made when it is not there yet; a parent the tree does
    // not hold is taken for kDetachedTop.
    FolderId Child(FolderId parent, std::string_view name);
    // The folder below `top` reached through `names`, from the topmost down.
    FolderId Path(FolderId top, std::span<const std::string> names);
    FolderId Path(FolderId top, std::initializer_list<std::string_view> names);

    FolderId ParentOf(FolderId folder) const { return m_nodes[folder].parent; }
    const std::string& NameOf(FolderId folder) const { return m_nodes[folder].name; }
    bool IsTop(FolderId folder) const { return folder <= kDetachedTop; }
    // The top (kVolumeRoot or kDetachedTop) a folder stands below.
    FolderId TopOf(FolderId folder) const;
    // The names from below the top down to `folder` itself.
    std::vector<std::string_view> NamesOf(FolderId folder) const;
    bool Contains(FolderId folder) const { return folder < m_nodes.size(); }
    std::size_t Count() const { return m_nodes.size(); }

    // The location text of `folder` below a volume named `diskRoot` (its name and '/').
    std::string Text(FolderId folder, std::string_view diskRoot, LocationStyle style) const;

    // Back to the two tops alone.
    void Clear();

    bool operator==(const FolderTree& other) const { return m_nodes == other.m_nodes; }

  private:
    struct Node {
        FolderId parent = kVolumeRoot;
        std::string name;
        bool operator==(const Node&) const = default;
    };
    static std::size_t HashOf(FolderId parent, std::string_view name);
    std::vector<Node> m_nodes;
    // The folders below the tops by the hash of their parent and name, so that a name is kept
    // once, in its node.
    std::unordered_multimap<std::size_t, FolderId> m_index;
};

// The location text of the volume's root folder, and of the chain of folders `names` below it
// (or below no volume when `detached`): what a row there shows.
std::string LocationTextOf(std::string_view diskRoot, LocationStyle style, bool detached,
                           std::span<const std::string_view> names);

// A location text as earlier saved scans kept it, turned back into its folder below `diskRoot`
// (the name and '/' the volume had when the scan was saved). A text that does not begin with the
// volume stands below kDetachedTop. Only for reading those files: the catalogue itself never
// holds texts.
FolderId FolderOfSavedText(FolderTree& tree, std::string_view text, std::string_view diskRoot,
                           LocationStyle style);

}  // namespace vellora
