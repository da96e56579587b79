#pragma once
// The walk over an exFAT folder tree that finds deleted files: every folder from the root down,
// live and deleted ones, each read whole through its cluster chain (or its consecutive clusters)
// and searched for entry sets whose in-use bits are clear.
//
// Folders wait on an explicit list rather than on the thread's stack, and only one folder's
// entries are held at a time: any thread can run a scan, whatever the nesting.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalogue/scan_context.h"
#include "core/common/cluster_bitmap.h"
#include "core/exfat/exfat_deep_scan.h"
#include "core/exfat/exfat_geometry.h"
#include "core/exfat/exfat_layout.h"
#include "core/signature/cluster_chance.h"
#include "core/signature/deferred_checks.h"

namespace vellora {

class SignatureTable;

// exFAT folders hold at most 256 MiB of entries.
inline constexpr std::uint64_t kMaxExfatFolderBytes = 256u * 1024 * 1024;

class ExfatWalker {
  public:
    ExfatWalker(ScanContext& context, const ExfatGeometry& geometry,
                const SignatureTable& signatures);

    // Reads the root folder and the allocation bitmap, clears the catalogue, walks the tree and
    // stores the count of deleted files.
    ScanResult Run();

    // Applies the type and zero-size filters to a file's entry set and appends its row.
    void AddFile(const ExfatEntrySet& set, FolderId location) { AddDeletedFile(set, location); }

    // The same for a set an earlier format wrote, whose first cluster is one of that format's:
    // clusters of `clusterSize` bytes from `heapOffset` on. Its bytes are read as they follow
    // one another, as today's table does not describe its chain. A `clusterSize` of 0 (the
    // earlier geometry could not be worked out) lists it with no start offset and chance 1.
    void AddEarlierFile(ExfatEntrySet set, FolderId location, std::uint64_t heapOffset,
                        std::uint32_t clusterSize);

    // As AddFile, at chance 1: a set whose folder may be an earlier format's, read with today's
    // geometry only because the earlier one could not be worked out.
    void AddDoubtfulFile(const ExfatEntrySet& set, FolderId location);

    const SignatureTable& Signatures() const { return m_signatures; }
    // The allocation bitmap, bit 0 for cluster 2.
    const ClusterBitmap& Bitmap() const { return m_bitmap; }

  private:
    struct Folder {
        std::uint32_t first = 0;
        std::uint64_t bytes = 0;  // the stream's data length; none for the root
        bool noFatChain = false;
        bool deleted = false;
        bool root = false;
        FolderId location = kVolumeRoot;
        std::uint32_t depth = 0;
    };

    // Reads `bytes` bytes of the clusters from `first` on (never more than a folder may hold);
    // returns the clusters read.
    ExfatClusters ReadBytes(std::uint32_t first, std::uint64_t bytes, bool noFatChain, ChainEnd end,
                            std::vector<std::byte>& out);
    void ReadFolder(const Folder& folder, std::vector<std::byte>& out);
    void LoadBitmap(ByteSpan rootEntries);
    // Adds the folder's deleted files and lists the folders below it to walk.
    ScanResult WalkEntries(const Folder& folder, ByteSpan entries, std::vector<Folder>& below);
    // The row of a deleted file as the entry set gives it, its type counted; nothing when the
    // type filter or the zero-size option leaves it out.
    std::optional<FoundRow> StartRow(const ExfatEntrySet& set, FolderId location);
    void AddDeletedFile(const ExfatEntrySet& set, FolderId location);
    bool MayWalk(const Folder& folder) const;

    ScanContext& m_context;
    const ExfatGeometry& m_geometry;
    const SignatureTable& m_signatures;
    ExfatFatReader m_fat;
    ClusterBitmap m_bitmap;  // heap numbering: bit 0 is cluster 2
    ClusterChance m_chance;
    // The chance tests that read cluster bytes run behind the walk; their rows wait here.
    DeferredChecks m_checks;
    // Folders are read exactly, without the kernel's read-ahead (which on a device would pull
    // in the files' data around them).
    ExactReader m_reader;
    std::vector<PendingClusterChance> m_pendingChances;
    // First clusters of the folders walked: a damaged volume can name one folder many times,
    // or a folder inside itself.
    std::vector<bool> m_walked;
    std::uint64_t m_deletedFileCount = 0;
    std::int64_t m_localOffset = 0;
    // For the deep pass: the clusters of every folder walked, and where each folder is.
    ExfatWalkedFolders m_walkedFolders;
};

}  // namespace vellora
