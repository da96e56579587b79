#pragma once
// The two passes over a FAT directory tree that find deleted files: the first over the root and
// every live folder below it, the second into the deleted folders, whose first cluster is found
// by trying the high words their entries no longer hold.
//
// The walks nest as deep as the folders do, so they run on an explicit stack of open
// directories rather than on the thread's own stack: any thread can run a scan.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalogue/scan_context.h"
#include "core/fat/fat_chance.h"
#include "core/fat/fat_geometry.h"
#include "core/signature/deferred_checks.h"

namespace vellora {

class SignatureTable;

// The geometry an earlier format of the volume had, for the folders a deep scan finds where that
// format put them: where its cluster 2 began and how large its clusters were. `known` is false
// where the folders do not fit today's geometry and the earlier one could not be worked out.
struct FatEarlierGeometry {
    bool known = false;
    std::uint64_t firstDataOffset = 0;
    std::uint32_t clusterSize = 0;
};

class FatWalker {
  public:
    FatWalker(ScanContext& context, const FatGeometry& geometry, const SignatureTable& signatures);

    // Reads the root's first piece, clears the catalogue, runs both passes and stores the count
    // of deleted files. ScanFailed when the root cannot be reached.
    ScanResult Run();

    // Location of the folder an entry describes: the parent's location, "/", and the folder's
    // long name when one was gathered, else its short name.
    FolderId ChildLocation(ByteSpan entry, FolderId parentLocation);

    // Applies the type and zero-size filters to a deleted file entry and appends its row. With
    // `earlier`, the entry's first cluster is one of that geometry; one not known gets no start
    // offset and chance 1.
    void AddDeletedFatFile(ByteSpan entry, FolderId location,
                           const FatEarlierGeometry* earlier = nullptr);

    // The long name gathered from the long-name entries before the current short entry.
    const std::string& LongName() const { return m_longName; }
    void SetLongName(std::string name) { m_longName = std::move(name); }
    std::uint64_t DeletedFileCount() const { return m_deletedFileCount; }
    // Every folder cluster the walk has read (the root's aside), by cluster number.
    const std::vector<bool>& VisitedClusters() const { return m_visitedClusters; }

  private:
    enum class WalkKind { RootFiles, RootDeletedDirs, LiveFiles, LiveForDeletedDirs, DeletedDir };

    // A deleted folder's candidate first clusters still to try.
    struct Candidates {
        std::uint32_t low = 0;
        std::uint32_t nextHigh = 0;
        std::uint32_t parent = 0;
        FolderId location = kVolumeRoot;
    };

    // One directory being read.
    struct Walk {
        WalkKind kind = WalkKind::RootFiles;
        std::uint32_t first = 0;   // first cluster (the FAT16 root has none)
        std::uint32_t parent = 0;  // parent's first cluster
        FolderId location = kVolumeRoot;
        std::vector<std::byte> buffer;   // the cluster being examined
        std::uint32_t cluster = 0;       // its number
        std::uint64_t piece = 0;         // pieces of the FAT16 root read before it
        std::uint64_t clustersLeft = 0;  // further clusters of the chain before it ends or loops
        std::uint32_t entry = 0;         // next entry of the cluster
        bool inLongRun = false;
        ScanResult running = ScanResult::Completed;
        std::optional<Candidates> pending;
    };

    enum class ActionKind { Next, Descend, Finish };
    struct Action {
        ActionKind kind = ActionKind::Next;
        ScanResult result = ScanResult::Completed;
        bool atDirectoryEnd = false;
        Walk child;
    };
    static Action Finish(ScanResult result, bool atDirectoryEnd) {
        Action action;
        action.kind = ActionKind::Finish;
        action.result = result;
        action.atDirectoryEnd = atDirectoryEnd;
        return action;
    }

    // Runs one pass from the root; `firstPiece` is the root's first piece when already read.
    ScanResult RunPass(WalkKind rootKind, ScanResult running, std::vector<std::byte>* firstPiece);
    Action Advance(Walk& walk);
    Action TryNextCandidate(Walk& walk);
    Action ShortEntry(Walk& walk, ByteSpan entry);
    Action DescendLive(Walk& walk, ByteSpan entry, WalkKind childKind);
    void StartCandidates(Walk& walk, ByteSpan entry);
    void GatherLongName(Walk& walk, ByteSpan entry);
    // Moves to the walk's next cluster (or root piece); how the walk ends when it cannot.
    std::optional<Action> NextPiece(Walk& walk);
    // Reads the child's first cluster and checks its dot entries; a result when it is not walked.
    std::optional<ScanResult> Open(Walk& child);
    void Deliver(Walk& parent, ScanResult result);
    void EndShortEntry(Walk& walk);
    // Reads one cluster of the folder at `location`; sectors of it that cannot be read are
    // counted, and read as zeros, which end the folder there.
    bool ReadClusterAt(std::uint64_t offset, std::vector<std::byte>& buffer, FolderId location);
    // Asks the volume for the `clusters` clusters that follow `first` in its chain, up to one
    // already asked for.
    void AdviseRestOfChain(std::uint32_t first, std::uint64_t clusters);
    // Asks for the folders a folder cluster names, which the walk opens soon.
    void AdviseSubfolders(ByteSpan cluster);

    static bool IsRoot(WalkKind kind) {
        return kind == WalkKind::RootFiles || kind == WalkKind::RootDeletedDirs;
    }
    bool IsFat16Root(const Walk& walk) const {
        return IsRoot(walk.kind) && m_geometry.m_fatType == 16;
    }
    std::uint32_t& Depth(WalkKind kind);
    std::uint32_t ParentOfChildren(const Walk& walk) const {
        return IsRoot(walk.kind) ? m_geometry.RootParentCluster() : walk.first;
    }
    bool LimitReached() const { return m_context.FatLimitReached(); }

    ScanContext& m_context;
    const FatGeometry& m_geometry;
    const SignatureTable& m_signatures;

    std::string m_longName;
    // Every directory cluster a nested walk has read since the scan began (not the root's): a
    // deleted folder's candidate among them is a folder already walked.
    std::vector<bool> m_visitedClusters;
    // Folder clusters already asked of the volume: each is asked once, however many entries or
    // chains name it.
    std::vector<bool> m_advised;
    // First clusters of the directories walked in the current pass. A damaged volume can list
    // one folder under several entries; walking it once per pass keeps the work finite.
    std::vector<bool> m_walkedInPass;
    std::uint64_t m_deletedFileCount = 0;
    std::string m_currentType;
    std::uint64_t m_currentSize = 0;
    // Nesting of WalkLiveFiles, WalkLiveForDeletedDirs and WalkDeletedDir.
    std::array<std::uint32_t, 3> m_depth{};
    bool m_rootSeekFailed = false;
    // The chance tests that read cluster bytes run behind the walk; their rows wait here.
    DeferredChecks m_checks;
    // Folder clusters are read exactly, without the kernel's read-ahead (which on a device
    // would pull in the files' data between them), and stay cached for the second pass.
    ExactReader m_reader;
    std::vector<PendingFatChance> m_pendingChances;
    FolderId m_rootLocation = kVolumeRoot;
};

}  // namespace vellora
