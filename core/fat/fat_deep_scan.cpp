#include "core/fat/fat_deep_scan.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "core/catalogue/sweep_progress.h"
#include "core/common/found_folder_path.h"
#include "core/common/text.h"
#include "core/fat/fat_folder_cluster.h"
#include "core/fat/fat_layout.h"
#include "core/fat/fat_walker.h"

namespace vellora {
FatDeepScan::FatDeepScan(ScanContext& context, const FatGeometry& geometry, FatWalker& walker,
                         FolderId rootLocation)
    : m_context(context), m_geometry(geometry), m_walker(walker), m_rootLocation(rootLocation) {}

bool FatDeepScan::BudgetLeft() const {
    const std::uint64_t held = m_context.appData.RowCount() + m_clusters.size() + m_entries.size() +
                               m_rootEntries.size() + m_earlier.size() + m_earlierEntries.size();
    return held < m_context.FoundItemBudget();
}

bool FatDeepScan::IsRootCluster(std::uint32_t cluster) const {
    return std::binary_search(m_rootClusters.begin(), m_rootClusters.end(), cluster);
}

const FatDeepScan::FoundCluster* FatDeepScan::Find(std::uint32_t cluster) const {
    const auto it = std::lower_bound(
        m_clusters.begin(), m_clusters.end(), cluster,
        [](const FoundCluster& c, std::uint32_t value) { return c.cluster < value; });
    return it != m_clusters.end() && it->cluster == cluster ? &*it : nullptr;
}

FatDeepScan::FoundCluster* FatDeepScan::Find(std::uint32_t cluster) {
    return const_cast<FoundCluster*>(std::as_const(*this).Find(cluster));
}

std::size_t FatDeepScan::FolderIndex(std::uint32_t owner) const {
    const auto it =
        std::lower_bound(m_folders.begin(), m_folders.end(), owner,
                         [](const Folder& f, std::uint32_t value) { return f.owner < value; });
    return static_cast<std::size_t>(it - m_folders.begin());
}

ScanResult FatDeepScan::Run() {
    // The rows the normal walk found are not listed twice.
    for (const std::uint64_t offset : m_context.appData.m_startOffsets) {
        if (offset != kNoFatStartOffset) {
            m_knownStarts.push_back(offset);
        }
    }
    std::sort(m_knownStarts.begin(), m_knownStarts.end());
    ReadRoot();
    ScanResult result = Sweep();
    DeriveEarlierGeometry();
    ReadEarlierFolders();
    AssignOwners();
    BuildFolders();
    // A stop keeps what was found before it.
    ScanResult added = AddRows();
    if (added == ScanResult::Completed) {
        added = AddEarlierRows();
    }
    return result == ScanResult::Completed ? added : result;
}

void FatDeepScan::ReadRoot() {
    const FatGeometry& g = m_geometry;
    std::vector<std::byte> bytes;
    if (g.m_fatType == 32) {
        std::uint32_t cluster = g.m_rootCluster;
        std::uint64_t left = g.ChainLength(cluster);
        while (left-- > 0 && bytes.size() < kMaxFolderBytes) {
            m_rootClusters.push_back(cluster);
            const std::size_t at = bytes.size();
            bytes.resize(at + g.m_clusterSize);
            m_context.volume.ReadAt(g.ClusterOffset(cluster), bytes.data() + at, g.m_clusterSize);
            const auto next = g.NextCluster(cluster);
            if (!next) {
                break;
            }
            cluster = *next;
        }
        std::sort(m_rootClusters.begin(), m_rootClusters.end());
    } else {
        bytes.resize(std::size_t{g.m_rootEntryCount} * fat_entry::kSize);
        m_context.volume.ReadAt(g.RootOffset(), bytes.data(), bytes.size());
    }
    // Only the root's folder entries matter here: they name the folders found in the sweep.
    std::string longName;
    for (std::size_t at = 0; at + fat_entry::kSize <= bytes.size(); at += fat_entry::kSize) {
        const ByteSpan entry = ByteSpan(bytes).subspan(at, fat_entry::kSize);
        if (FirstNameByte(entry) == fat_entry::kEndMark) {
            break;
        }
        const FatEntryClass cls = ClassifyFatEntry(entry);
        if (cls == FatEntryClass::LongName) {
            longName = LongNamePiece(entry) + longName;
            continue;
        }
        if (cls == FatEntryClass::Directory && BudgetLeft()) {
            FoundEntry found;
            std::copy(entry.begin(), entry.end(), found.bytes.begin());
            found.longName = std::move(longName);
            m_rootEntries.push_back(std::move(found));
        }
        longName.clear();
    }
}

// The carving of the sweep is told which clusters the table gives to live files.
void FatDeepScan::ShowLiveClusters() {
    if (m_context.sweepWatcher == nullptr) {
        return;
    }
    const FatGeometry& g = m_geometry;
    m_context.sweepWatcher->SetLiveTest([&g](std::uint64_t offset) -> std::uint64_t {
        const std::uint64_t begin = g.ClusterOffset(2);
        const std::uint64_t size = g.m_clusterSize;
        if (offset < begin || size == 0 || (offset - begin) / size >= g.ClusterLimit()) {
            return 0;
        }
        const auto cluster = static_cast<std::uint32_t>(2 + (offset - begin) / size);
        const auto entry = g.TableEntry(cluster);
        return entry && *entry != 0 ? g.ClusterOffset(cluster) + size - offset : 0;
    });
}

ScanResult FatDeepScan::Sweep() {
    const FatGeometry& g = m_geometry;
    const std::uint64_t clusterSize = g.m_clusterSize;
    const std::uint64_t begin = g.ClusterOffset(2);
    const std::uint64_t end = std::min<std::uint64_t>(
        m_context.volume.Size(), begin + std::uint64_t{g.ClusterLimit() - 2} * clusterSize);
    ShowLiveClusters();
    return SweepClusters(
        m_context, begin, end, clusterSize,
        [&](std::uint32_t cluster, ByteSpan bytesOfCluster) -> std::optional<ScanResult> {
            if (IsRootCluster(cluster)) {
                return std::nullopt;
            }
            FindEarlierFolders(bytesOfCluster, cluster);
            if (!BudgetLeft()) {
                return ScanResult::LimitReached;
            }
            const FatFolderCluster found = ClassifyFolderCluster(bytesOfCluster, cluster);
            if (found.kind == FatFolderClusterKind::None) {
                return std::nullopt;
            }
            if (!BudgetLeft()) {
                return ScanResult::LimitReached;
            }
            FoundCluster c;
            c.cluster = cluster;
            c.parent = found.parent;
            c.first = found.kind == FatFolderClusterKind::First;
            c.full = found.full;
            m_clusters.push_back(c);
            ParseEntries(bytesOfCluster, cluster, c.first);
            return std::nullopt;
        });
}

void FatDeepScan::ParseEntries(ByteSpan cluster, std::uint32_t number, bool first) {
    using namespace fat_entry;
    std::string longName;
    // Whether the pieces gathered so far are all deleted, or all live, whole (from the last
    // piece down to the first: a name cut by the cluster's start is no name) and of one checksum.
    bool allDeleted = true;
    bool allLive = true;
    std::uint8_t checksum = 0;
    std::uint8_t nextPiece = 0;  // the live sequence number expected next; 0 when none
    bool started = false;
    const auto restart = [&] {
        longName.clear();
        allDeleted = allLive = true;
        nextPiece = 0;
        started = false;
    };
    for (std::size_t at = first ? 2 * kSize : 0; at + kSize <= cluster.size(); at += kSize) {
        const ByteSpan entry = cluster.subspan(at, kSize);
        if (FirstNameByte(entry) == kEndMark) {
            break;
        }
        const FatEntryClass cls = ClassifyFatEntry(entry);
        if (cls == FatEntryClass::LongName) {
            const bool deleted = IsDeletedEntry(entry);
            allDeleted = allDeleted && deleted;
            allLive = allLive && !deleted;
            if (!deleted) {
                const std::uint8_t sequence = FirstNameByte(entry);
                const std::uint8_t sum = Le8Or0(entry, 13);
                if (!started) {
                    // The last piece comes first and carries 0x40.
                    allLive = allLive && (sequence & 0x40) != 0;
                } else {
                    allLive = allLive && sequence == nextPiece && sum == checksum;
                }
                checksum = sum;
                nextPiece = static_cast<std::uint8_t>((sequence & 0x1F) - 1);
            }
            started = true;
            longName = CutToCodePoints(LongNamePiece(entry) + longName, kLongNameMaxChars);
            continue;
        }
        if (cls == FatEntryClass::File || cls == FatEntryClass::Directory) {
            ++m_context.progress.m_scannedCount;
            const bool deleted = IsDeletedEntry(entry);
            // A long name belongs to the entry when its pieces were deleted with it, or when they
            // are live and carry its checksum.
            const bool nameFits = started && (deleted ? allDeleted
                                                      : allLive && nextPiece == 0 &&
                                                            checksum == ShortNameChecksum(entry));
            if (!BudgetLeft()) {
                return;
            }
            // The files the rows will list, counted as the sweep finds them: those of a folder
            // the walk did not read.
            const std::vector<bool>& walked = m_walker.VisitedClusters();
            if (cls == FatEntryClass::File && !(number < walked.size() && walked[number]) &&
                m_context.options.Lists(
                    nameFits
                        ? TypeOfName(longName)
                        : AsciiLower(ShortNamePartsOf(entry, m_context.options.codePage).extension),
                    FileSizeOf(entry))) {
                ++m_context.progress.m_filesFound;
            }
            FoundEntry found;
            found.cluster = number;
            std::copy(entry.begin(), entry.end(), found.bytes.begin());
            if (nameFits) {
                found.longName = std::move(longName);
            }
            m_entries.push_back(std::move(found));
        }
        restart();
    }
}

void FatDeepScan::AssignOwners() {
    const FatGeometry& g = m_geometry;
    // A folder's later clusters follow its first one in the current table, where it still holds
    // the chain.
    for (FoundCluster& start : m_clusters) {
        if (!start.first) {
            continue;
        }
        start.owner = start.cluster;
        std::uint32_t at = start.cluster;
        for (;;) {
            const auto next = g.NextCluster(at);
            FoundCluster* c = next ? Find(*next) : nullptr;
            // Each cluster is taken once: a chain that loops or runs into another folder ends.
            if (c == nullptr || c->first || c->owner != 0) {
                break;
            }
            c->owner = start.owner;
            at = *next;
        }
    }
    // Elsewhere a later cluster goes on the folder of the cluster before it, when that one is full
    // (a folder grows only then) and the table does not send its chain elsewhere; else it stands
    // alone.
    for (FoundCluster& c : m_clusters) {
        if (c.owner != 0) {
            continue;
        }
        c.owner = c.cluster;
        const FoundCluster* before = c.cluster > 2 ? Find(c.cluster - 1) : nullptr;
        if (before == nullptr || before->owner == 0 || !before->full) {
            continue;
        }
        const auto entry = g.TableEntry(c.cluster - 1);
        if (!entry || *entry == 0 || g.NextCluster(c.cluster - 1) == c.cluster) {
            c.owner = before->owner;
        }
    }
}

void FatDeepScan::BuildFolders() {
    const FatGeometry& g = m_geometry;
    for (const FoundCluster& c : m_clusters) {
        if (c.owner == c.cluster) {
            Folder folder;
            folder.owner = c.cluster;
            folder.first = c.first;
            m_folders.push_back(std::move(folder));
        }
    }
    // The folders claim their parents through ".."; the claim holds when the parent lists them.
    const auto claims = [&](std::uint32_t child, std::uint32_t parentOwner, bool parentIsRoot,
                            bool parentFirst) {
        const FoundCluster* c = Find(child);
        if (c == nullptr || !c->first) {
            return false;
        }
        if (parentIsRoot) {
            return c->parent == 0 || c->parent == g.RootParentCluster();
        }
        // A later cluster whose first cluster is gone may be the old root's: its folders say 0.
        return c->parent == parentOwner || (!parentFirst && c->parent == 0);
    };
    const auto link = [&](const FoundEntry& e, std::size_t parent, bool parentIsRoot) {
        const ByteSpan entry(e.bytes);
        if (ClassifyFatEntry(entry) != FatEntryClass::Directory) {
            return;
        }
        const bool deleted = IsDeletedEntry(entry);
        const std::uint32_t parentOwner = parentIsRoot ? 0 : m_folders[parent].owner;
        const bool parentFirst = parentIsRoot || m_folders[parent].first;
        // Deleting a folder may clear the high word of its first cluster: each is tried.
        std::vector<std::uint32_t> candidates{FirstClusterOf(entry)};
        if (deleted) {
            const std::uint32_t highWords = (g.ClusterLimit() >> 16) + 1;
            for (std::uint32_t high = 0; high < highWords; ++high) {
                candidates.push_back((high << 16) | LowClusterWordOf(entry));
            }
        }
        for (const std::uint32_t child : candidates) {
            if (!claims(child, parentOwner, parentIsRoot, parentFirst)) {
                continue;
            }
            Folder& folder = m_folders[FolderIndex(child)];
            if (folder.named || (!parentIsRoot && folder.owner == parentOwner)) {
                return;  // named once; a folder is never its own parent
            }
            folder.named = true;
            folder.name =
                e.longName.empty() ? ShortNameOf(entry, m_context.options.codePage) : e.longName;
            folder.parentIsRoot = parentIsRoot;
            folder.parent = static_cast<std::uint32_t>(parent);
            folder.reachable = !deleted;  // for now: linked by a live entry
            return;
        }
    };
    for (const FoundEntry& e : m_rootEntries) {
        link(e, 0, true);
    }
    for (const FoundEntry& e : m_entries) {
        const FoundCluster* c = Find(e.cluster);
        link(e, FolderIndex(c->owner), false);
    }
    // Reached from the root through live entries only: every step up is live, up to the root.
    std::vector<std::uint8_t> state(m_folders.size(), 0);  // 0 unknown, 1 no, 2 yes, 3 visiting
    for (std::size_t i = 0; i < m_folders.size(); ++i) {
        std::vector<std::size_t> path;
        std::size_t at = i;
        std::uint8_t answer = 1;
        for (;;) {
            if (state[at] == 1 || state[at] == 2) {
                answer = state[at];
                break;
            }
            const Folder& f = m_folders[at];
            if (state[at] == 3 || !f.named || !f.reachable) {
                answer = 1;  // a loop, a top, or a deleted step
                break;
            }
            state[at] = 3;
            path.push_back(at);
            if (f.parentIsRoot) {
                answer = 2;
                break;
            }
            at = f.parent;
        }
        for (const std::size_t p : path) {
            state[p] = answer;
        }
    }
    for (std::size_t i = 0; i < m_folders.size(); ++i) {
        m_folders[i].reachable = state[i] == 2;
    }
}

FolderId FatDeepScan::LocationOf(std::size_t index) {
    FolderTree& tree = m_context.appData.m_folderTree;
    return PlaceFoundFolder(
        m_folders, index,
        [&](const Folder& f) { return f.parentIsRoot ? &m_rootLocation : nullptr; },
        [](const Folder& f) { return static_cast<std::size_t>(f.parent); },
        [&](const Folder& f) { return tree.Child(m_rootLocation, LostFolderName(f.owner)); },
        [&](FolderId parent, const std::string& name) { return tree.Child(parent, name); });
}

ScanResult FatDeepScan::AddRows() {
    const FatGeometry& g = m_geometry;
    const std::vector<bool>& walked = m_walker.VisitedClusters();
    // Folder by folder, each in the order of its clusters.
    std::vector<std::size_t> order(m_entries.size());
    std::vector<std::uint32_t> owners(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        order[i] = i;
        owners[i] = Find(m_entries[i].cluster)->owner;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return owners[a] < owners[b]; });
    for (const std::size_t i : order) {
        const FoundEntry& e = m_entries[i];
        const ByteSpan entry(e.bytes);
        if (ClassifyFatEntry(entry) != FatEntryClass::File) {
            continue;
        }
        // The normal walk has read this cluster: its files are listed already.
        if ((e.cluster < walked.size() && walked[e.cluster]) || InEarlierFolder(e.cluster)) {
            continue;
        }
        const std::size_t folder = FolderIndex(owners[i]);
        const bool deleted = IsDeletedEntry(entry);
        // A live file of a folder the current tree reaches is no lost file.
        if (!deleted && m_folders[folder].reachable) {
            continue;
        }
        const std::uint32_t first = FirstClusterOf(entry);
        if (g.IsDataCluster(first) && std::binary_search(m_knownStarts.begin(), m_knownStarts.end(),
                                                         g.ClusterOffset(first))) {
            continue;
        }
        if (m_context.FatLimitReached()) {
            return ScanResult::LimitReached;
        }
        m_walker.SetLongName(e.longName);
        m_walker.AddDeletedFatFile(entry, LocationOf(folder));
    }
    m_walker.SetLongName({});
    return ScanResult::Completed;
}

}  // namespace vellora
