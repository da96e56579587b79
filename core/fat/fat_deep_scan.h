#pragma once
// The deep pass of the FAT engine: reads the whole data area front to back and keeps every
// cluster that holds a folder's entries, whether the current tree still reaches it or not (a
// quick format overwrites the tables and the root and leaves the old folders where they were; a
// folder whose own entry was overwritten is out of reach from the root). The found clusters are
// joined into folders and the folders into trees: a first cluster's ".." names its parent, which
// must list it in turn; a later cluster joins the folder whose chain or whose full cluster it
// follows, else stands alone. The files of folders the current tree does not reach are listed,
// live or deleted alike, under the path rebuilt from the found tree; a tree whose top has no
// known name stands in a folder named for its cluster.
//
// A folder whose "." names another cluster than the one it lies in was written by an earlier
// format with another geometry (a card formatted again with another cluster size). Two or more
// such folders fix that geometry, the size of its clusters and where its cluster 2 began; the
// folders that fit it are read whole with it, and their files' first clusters are taken in it.
// Where it cannot be worked out, their files are listed with no start offset and chance 1.
//
// Memory holds the found folder clusters and entries only (their count is bounded by the row
// limit), never anything per cluster of the volume.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/catalogue/scan_context.h"
#include "core/fat/fat_geometry.h"
#include "core/fat/fat_walker.h"

namespace vellora {

class FatDeepScan {
  public:
    // Rows are added through `walker`, as its own deleted files are, with the same chances.
    FatDeepScan(ScanContext& context, const FatGeometry& geometry, FatWalker& walker,
                FolderId rootLocation);

    // Completed, Stopped (the rows found before the stop are added) or LimitReached.
    ScanResult Run();

  private:
    // A folder holds at most 65536 entries of 32 bytes.
    static constexpr std::uint64_t kMaxFolderBytes = 65536 * 32;

    struct FoundCluster {
        std::uint32_t cluster = 0;
        std::uint32_t parent = 0;  // first clusters: what ".." says
        std::uint32_t owner = 0;   // the first cluster of the folder it belongs to
        bool first = false;
        bool full = false;
    };
    struct FoundEntry {
        std::uint32_t cluster = 0;  // the folder cluster that holds it
        std::array<std::byte, 32> bytes{};
        std::string longName;
    };
    struct Folder {
        std::uint32_t owner = 0;
        std::uint32_t parent = 0;   // owner of the folder it stands in; 0 for none
        bool parentIsRoot = false;  // it stands in the current root
        bool reachable = false;     // the current tree reaches it through live entries
        bool named = false;
        bool first = false;  // its first cluster was found
        std::string name;
        FolderId location = kVolumeRoot;  // filled when its path is built
        std::size_t depth = 0;            // folders from the root down to it, once located
        bool located = false;
    };

    // A folder's first cluster that does not fit today's geometry.
    struct EarlierFolder {
        std::uint64_t offset = 0;  // where its "." lies
        std::uint32_t self = 0;    // what "." says
        std::uint32_t parent = 0;  // what ".." says
        std::uint64_t bytes = 0;   // read as its own
        std::size_t entriesBegin = 0;
        std::size_t entriesEnd = 0;  // into m_earlierEntries
        std::size_t parentIndex = 0;
        bool named = false;
        std::string name;
        FolderId location = kVolumeRoot;
        std::size_t depth = 0;
        bool located = false;
    };

    void ReadRoot();
    // Folders of an earlier format (fat_deep_earlier.cpp).
    void FindEarlierFolders(ByteSpan cluster, std::uint32_t number);
    void DeriveEarlierGeometry();
    void ReadEarlierFolders();
    bool InEarlierFolder(std::uint32_t cluster) const;
    ScanResult AddEarlierRows();
    ScanResult Sweep();
    void ShowLiveClusters();
    void ParseEntries(ByteSpan cluster, std::uint32_t number, bool first);
    void AssignOwners();
    void BuildFolders();
    FolderId LocationOf(std::size_t folder);
    ScanResult AddRows();

    const FoundCluster* Find(std::uint32_t cluster) const;
    FoundCluster* Find(std::uint32_t cluster);
    std::size_t FolderIndex(std::uint32_t owner) const;
    bool IsRootCluster(std::uint32_t cluster) const;
    bool BudgetLeft() const;

    ScanContext& m_context;
    const FatGeometry& m_geometry;
    FatWalker& m_walker;
    FolderId m_rootLocation;

    std::vector<std::uint32_t> m_rootClusters;  // sorted; the FAT32 root's chain
    std::vector<FoundEntry> m_rootEntries;
    std::vector<FoundCluster> m_clusters;      // in cluster order, as the sweep finds them
    std::vector<FoundEntry> m_entries;         // in the order of their clusters
    std::vector<Folder> m_folders;             // in owner order
    std::vector<std::uint64_t> m_knownStarts;  // sorted first-cluster offsets of earlier rows

    std::vector<EarlierFolder> m_earlier;  // in the order of their offsets
    std::vector<FoundEntry> m_earlierEntries;
    FatEarlierGeometry m_earlierGeometry;
    // The bytes of the folders read with it, in offset order: [begin, end).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_earlierRanges;
};

}  // namespace vellora
