#pragma once
// Former folders of deleted files: the chain of parent folder records up to the root folder,
// turned into a folder of the catalogue's tree below the volume's root.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/volume/device_reads.h"
#include "core/volume/raw_volume.h"

namespace vellora {

class FolderLocator {
  public:
    // Chains longer than this are taken for damage and cut there.
    static constexpr std::size_t kMaxDepth = 256;
    static constexpr std::uint64_t kNoParent = ~std::uint64_t{0};

    // `clusterSize` lets a folder's non-resident attribute list be read; 0 leaves such lists
    // unread.
    FolderLocator(const RawVolume& volume, std::span<const MftExtent> extents,
                  std::uint32_t recordSize, FolderTree& tree, std::uint32_t clusterSize = 0);

    // The folder of a file whose parent folder is record `parent`: the volume's root for the
    // root folder; the folder names below the root for an intact chain; the names resolved below
    // a folder "$UNKNOWN" in the root when a parent is no longer a folder; only the names
    // resolved so far, below kDetachedTop, when a record cannot be read or has no usable name,
    // or the chain loops. A file without a known parent is in "$UNKNOWN".
    FolderId LocationOf(std::uint64_t parent);

    // Folder records are read through `reader` while it is set (nullptr: through the volume),
    // so that a walk which reads only some records is not charged the device's read-ahead
    // for each folder it looks up. The reader must outlive its use here.
    void ReadThrough(const ExactReader* reader) { m_reader = reader; }

    // Reads the folder records that the locations of files in `parents` will need, and those of
    // the folders above them up to the root, one level at a time with many reads under way at
    // once, so that LocationOf then finds them without a wait for the device each. A walk that
    // reads only deleted records would otherwise wait for each folder's record in turn.
    void Preload(std::span<const std::uint64_t> parents);

  private:
    enum class Link { Folder, NotFolder, Unreadable };
    // What a folder's record said: read ahead by Preload, or by an earlier lookup.
    struct Folder {
        Link link = Link::Unreadable;
        std::string name;
        std::uint64_t parent = 0;
    };
    // Reads folder record `number`; on Link::Folder fills its name and its parent's number.
    Link ReadFolder(std::uint64_t number, std::string& name, std::uint64_t& parent);
    // The folder of the names from `parent` up to the root folder.
    FolderId BuildLocation(std::uint64_t parent);
    FolderId Unknown() { return m_tree.Child(kVolumeRoot, "$UNKNOWN"); }
    // What folder record `number`, read into m_record (`readOk`: whole), says.
    Link ParseFolder(std::uint64_t number, bool readOk, std::string& name, std::uint64_t& parent);
    // Whether a lookup of `number` needs no read: the root, or a folder resolved or read before.
    bool Known(std::uint64_t number) const;

    const RawVolume& m_volume;
    const ExactReader* m_reader = nullptr;
    std::vector<MftExtent> m_extents;
    std::uint32_t m_recordSize;
    std::uint32_t m_clusterSize;
    FolderTree& m_tree;
    std::vector<std::byte> m_record;
    // The folder of each parent folder record resolved so far.
    std::unordered_map<std::uint64_t, FolderId> m_prefixes;
    // Folder records Preload read, by number.
    std::unordered_map<std::uint64_t, Folder> m_preloaded;
};

}  // namespace vellora
