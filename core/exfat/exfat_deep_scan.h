#pragma once
// The deep pass of the exFAT engine: reads the whole cluster heap front to back and keeps every
// cluster that starts with a well-formed file entry set (a file entry, its stream entry and its
// name entries, checksum right), whether the current tree reaches it or not: a quick format
// rewrites the boot region, the FAT, the bitmap and the root and leaves the old folders where
// they were. A cluster joins the folder of the cluster before it when that one was full (a
// folder grows only then), else it starts a folder of its own; a folder's name and parent come
// from the folder entry that points at it, when that is found. The files of the found folders
// that the normal walk did not read are listed, live or deleted alike, under the path rebuilt
// from the found tree; a folder with no known name stands as "Lost folder N".
//
// A folder entry whose first cluster lands on no found folder, and sets that begin inside a
// cluster rather than at its start, show an earlier format with another cluster size. The
// earlier geometry (cluster size and heap start) is the one that puts most folder entries'
// first clusters on found folders and most files' first bytes on their type's header; the
// folders that fit it are read with it, their files' bytes taken from where it puts them.
// Where it cannot be worked out, every found folder's files are listed at chance 1, and those of
// the folders that begin inside a cluster with no start offset.
//
// Memory holds the found folders and entry sets only (their count is bounded by the row limit).

#include <cstdint>
#include <string>
#include <vector>

#include "core/catalogue/scan_context.h"
#include "core/exfat/exfat_geometry.h"
#include "core/exfat/exfat_layout.h"

namespace vellora {

// What the normal walk leaves the deep pass: which clusters it read, and the place of each.
struct ExfatWalkedFolders {
    // One bit per heap cluster (bit 0 is cluster 2): read by the walk.
    std::vector<bool> read;
    // Runs of clusters the walk read, each with the location of the folder they belong to.
    struct Run {
        std::uint64_t first = 0;  // cluster number
        std::uint64_t length = 0;
        std::size_t place = 0;
    };
    std::vector<Run> runs;
    std::vector<FolderId> places;

    // The location of the walked folder that holds cluster c, or nullptr.
    const FolderId* PlaceOf(std::uint64_t c) const;
};

class ExfatWalker;

class ExfatDeepScan {
  public:
    // Rows are added through `walker`, as its own deleted files are, with the same chances.
    // `walked.runs` are in cluster order.
    ExfatDeepScan(ScanContext& context, const ExfatGeometry& geometry,
                  const ExfatWalkedFolders& walked, ExfatWalker& walker);

    // Completed, Stopped (the rows found before the stop are added) or LimitReached.
    ScanResult Run();

  private:
    static constexpr std::size_t kNoFolder = ~std::size_t{0};
    struct FoundSet {
        std::size_t folder = kNoFolder;   // index into m_folders, or ...
        const FolderId* place = nullptr;  // ... the walked folder that holds it
        ExfatEntrySet set;
    };
    struct Folder {
        std::uint32_t first = 0;
        bool named = false;
        std::size_t parent = 0;                 // index into m_folders, unless parentPlace is set
        const FolderId* parentPlace = nullptr;  // a walked folder's location
        std::string name;
        FolderId location = kVolumeRoot;
        std::size_t depth = 0;  // folders from the root down to it, once located
        bool located = false;
    };

    // A folder that lies where an earlier format with another cluster size put it.
    struct EarlierFolder {
        std::uint64_t offset = 0;
        std::uint32_t cluster = 0;  // in the earlier geometry
        std::vector<ExfatEntrySet> sets;
        bool named = false;
        std::size_t parent = 0;
        std::string name;
        FolderId location = kVolumeRoot;
        std::size_t depth = 0;
        bool located = false;
    };

    ScanResult Sweep();
    // Records the sets that begin on a sector of the cluster from byte `from` on.
    void FindEarlierStarts(std::uint32_t cluster, ByteSpan bytes, std::size_t from);
    // The checksum-whole sets from `offset` on, up to an end of the folder or `end`.
    std::vector<ExfatEntrySet> ReadSets(std::uint64_t offset, std::uint64_t end);
    void DeriveEarlierGeometry();
    ScanResult AddEarlierRows();
    // Parses the entry sets of `bytes` (a carried partial set, then the cluster); false when the
    // cluster is no folder's.
    bool ParseCluster(std::uint32_t cluster, ByteSpan bytes, bool continuation);
    void Link();
    FolderId LocationOf(std::size_t folder);
    // Where a found tree without a known place begins: in the root, or nowhere when the walk
    // read no root.
    FolderId LostFolder(std::uint64_t cluster);
    ScanResult AddRows();
    bool BudgetLeft() const;
    std::size_t FolderOf(std::uint32_t first) const;

    ScanContext& m_context;
    const ExfatGeometry& m_geometry;
    const ExfatWalkedFolders& m_walked;
    ExfatWalker& m_walker;

    std::vector<Folder> m_folders;  // in the order of their first clusters
    std::vector<FoundSet> m_sets;
    // The folder cluster before the current one: its number, whether it was full, and the part
    // of a set it left unfinished.
    std::uint32_t m_lastCluster = 0;
    bool m_lastFull = false;
    std::size_t m_lastFolder = kNoFolder;
    std::vector<std::byte> m_carry;
    std::vector<std::uint64_t> m_knownStarts;  // sorted first-cluster offsets of earlier rows

    // Sets that begin inside a cluster that holds no folder of today's: in volume order.
    std::vector<std::uint64_t> m_earlierStarts;
    std::size_t m_endAt = 0;  // where the cluster ParseCluster read last ended its folder
    std::vector<bool> m_folderIsEarlier;  // by m_folders index
    std::vector<EarlierFolder> m_earlier;
    // Sets inside clusters, or folder entries that mostly miss their folders: an earlier format
    // with other clusters left folders.
    bool m_otherGeometry = false;
    std::uint32_t m_earlierClusterSize = 0;  // 0: no earlier geometry
    std::uint64_t m_earlierHeap = 0;
};

}  // namespace vellora
