/*
 * Searches the volume's cluster heap for exFAT folders that the normal walk did not read and adds
 * their files to the catalogue. The sweep collects folders and entry sets whose checksums hold; an
 * earlier format's cluster size and heap start are then worked out from folder entries that point
 * at no folder. Linking gives folders their names and parents, and rows come last. The geometry
 * step must precede linking and rows, as both pass over folders it assigns to the earlier format.
 * The binary searches need the sweep to hand over clusters in ascending order.
 */
#include "core/exfat/exfat_deep_scan.h"

#include <algorithm>
#include <optional>

#include "core/carving/live_clusters.h"
#include "core/catalogue/sweep_progress.h"
#include "core/common/found_folder_path.h"
#include "core/common/geometry_proposals.h"
#include "core/common/text.h"
#include "core/exfat/exfat_walker.h"

namespace vellora {
namespace {

// Deleted files' primary entries count as well, so deleted sets are found along with live ones.
bool StartsSet(std::uint8_t type) {
    return type == exfat_entry::kFile || type == exfat_entry::kDeletedFile;
}

}  // namespace

// Takes the last run that starts at or before `c` and checks that it reaches that far, which needs
// `runs` sorted by first cluster and not overlapping. With runs of 3 clusters from 10 and 5 from
// 20, cluster 12 steps back to the run at 10 and matches, while 13 gives null.
const FolderId* ExfatWalkedFolders::PlaceOf(std::uint64_t c) const {
    auto it = std::upper_bound(runs.begin(), runs.end(), c,
                               [](std::uint64_t value, const Run& r) { return value < r.first; });
    if (it == runs.begin()) {
        return nullptr;
    }
    --it;
    return c < it->first + it->length ? &places[it->place] : nullptr;
}

ExfatDeepScan::ExfatDeepScan(ScanContext& context, const ExfatGeometry& geometry,
                             const ExfatWalkedFolders& walked, ExfatWalker& walker)
    : m_context(context), m_geometry(geometry), m_walked(walked), m_walker(walker) {}

// Rows already in the catalogue and everything this pass holds in memory share one budget, so a
// volume full of entry sets cannot make the lists grow without end.
bool ExfatDeepScan::BudgetLeft() const {
    const std::uint64_t held =
        m_context.appData.RowCount() + m_folders.size() + m_sets.size() + m_earlierStarts.size();
    return held < m_context.FoundItemBudget();
}

// Needs `m_folders` in ascending order of first cluster. ParseCluster appends each folder when the
// sweep reaches it, so nothing may reorder the list; sets also refer to folders by index.
std::size_t ExfatDeepScan::FolderOf(std::uint32_t first) const {
    const auto it =
        std::lower_bound(m_folders.begin(), m_folders.end(), first,
                         [](const Folder& f, std::uint32_t value) { return f.first < value; });
    return it != m_folders.end() && it->first == first
               ? static_cast<std::size_t>(it - m_folders.begin())
               : kNoFolder;
}

ScanResult ExfatDeepScan::Run() {
    // Byte offsets where files already in the catalogue start, sorted for the binary search in
    // AddRows. They are gathered before this pass adds rows of its own.
    for (const std::uint64_t offset : m_context.appData.m_startOffsets) {
        if (offset != kNoFatStartOffset) {
            m_knownStarts.push_back(offset);
        }
    }
    std::sort(m_knownStarts.begin(), m_knownStarts.end());
    const ScanResult result = Sweep();
    // Sized once the sweep has fixed the number of folders; DeriveEarlierGeometry sets the flags
    // that Link and AddRows test.
    m_folderIsEarlier.assign(m_folders.size(), false);
    DeriveEarlierGeometry();
    Link();
    // A stop keeps what was found before it.
    ScanResult added = AddRows();
    if (added == ScanResult::Completed) {
        added = AddEarlierRows();
    }
    // When the sweep itself stopped early, its reason is reported, even if adding the rows then
    // ran to the end.
    return result == ScanResult::Completed ? added : result;
}

ScanResult ExfatDeepScan::Sweep() {
    const ExfatGeometry& g = m_geometry;
    const std::uint64_t clusterSize = g.m_clusterSize;
    const std::uint64_t begin = g.m_heapOffset;
    const std::uint64_t end = std::min<std::uint64_t>(
        m_context.volume.Size(), begin + std::uint64_t{g.m_clusterCount} * clusterSize);
    std::vector<std::byte> joined;
    if (m_context.sweepWatcher != nullptr) {
        // The carving of the sweep is told which clusters the bitmap gives to live files.
        m_context.sweepWatcher->SetLiveTest(
            carving::LiveClustersOf(m_walker.Bitmap(), begin, clusterSize));
    }
    return SweepClusters(
        m_context, begin, end, clusterSize,
        [&](std::uint32_t cluster, ByteSpan own) -> std::optional<ScanResult> {
            // A folder goes on in the next cluster only when it filled this one.
            const bool continuation =
                m_lastFolder != kNoFolder && m_lastFull && cluster == m_lastCluster + 1;
            // `parsed` is either the cluster alone or the carried start of a cut set followed by
            // the cluster. `joined` lives outside the callback, so its storage serves every
            // cluster.
            ByteSpan parsed = own;
            if (continuation && !m_carry.empty()) {
                joined.assign(m_carry.begin(), m_carry.end());
                joined.insert(joined.end(), own.begin(), own.end());
                parsed = joined;
            }
            if (!BudgetLeft()) {
                return ScanResult::LimitReached;
            }
            const std::size_t carried = parsed.size() - own.size();
            // ParseCluster lowers this to the end marker's offset when it meets one. The offset
            // counts from the start of `parsed`, so the carried bytes are taken off again below to
            // get a position in the cluster itself.
            m_endAt = parsed.size();
            if (!ParseCluster(cluster, parsed, continuation)) {
                // Forgetting the folder and the carried bytes keeps the next cluster from being
                // joined to a folder that did not go on here.
                m_lastFolder = kNoFolder;
                m_carry.clear();
                FindEarlierStarts(cluster, own, 0);
            } else if (m_endAt < parsed.size()) {
                // Past a folder's end the rest of the cluster may hold another format's folder.
                FindEarlierStarts(cluster, own, m_endAt > carried ? m_endAt - carried : 0);
            }
            return std::nullopt;
        });
}

// Reads one cluster as part of a folder and keeps its valid sets. A new folder must prove itself
// by its first set, while a continuation may begin with entries that start no set, but must yield
// a valid set or an end marker. On false the caller resets the state carried between clusters.
bool ExfatDeepScan::ParseCluster(std::uint32_t cluster, ByteSpan bytes, bool continuation) {
    using namespace exfat_entry;
    const std::size_t count = bytes.size() / kSize;
    const bool walked = cluster - 2 < m_walked.read.size() && m_walked.read[cluster - 2];
    // A folder's first cluster starts with a whole set whose checksum holds.
    if (!continuation) {
        if (!StartsSet(Le8Or0(bytes, 0))) {
            return false;
        }
        const auto set = ParseEntrySet(bytes);
        if (!set || !set->checksumOk) {
            return false;
        }
    }
    const FolderId* place = walked ? m_walked.PlaceOf(cluster) : nullptr;
    std::size_t folder = kNoFolder;
    // Sets from a cluster the walk read get no found folder, only the place of the folder they
    // stand in; Link uses them to name found folders below it.
    if (!walked) {
        if (continuation) {
            folder = m_lastFolder;
        } else {
            Folder f;
            f.first = cluster;
            m_folders.push_back(std::move(f));
            folder = m_folders.size() - 1;
        }
    }
    bool ended = false;
    std::size_t valid = 0;
    std::size_t carryFrom = count;
    std::size_t i = 0;
    while (i < count && BudgetLeft()) {
        const ByteSpan rest = bytes.subspan(i * kSize);
        const std::uint8_t type = Le8Or0(rest, 0);
        if (type == kEndOfDirectory) {
            ended = true;
            m_endAt = i * kSize;
            break;
        }
        if (!StartsSet(type)) {
            ++i;
            continue;
        }
        // A set cut by the cluster's end is finished in the next cluster, if the folder goes on.
        if (i + 1 + Le8Or0(rest, kSecondaryCount) > count) {
            carryFrom = i;
            break;
        }
        ++m_context.progress.m_scannedCount;
        const auto set = ParseEntrySet(rest);
        if (!set || !set->checksumOk) {
            // The length a broken set claims cannot be relied on, so the search moves on by one
            // entry and may still find a valid set within the claimed range.
            ++i;
            continue;
        }
        i += set->entryCount;
        ++valid;
        // In a folder the walk read, only folder entries matter: they name found folders.
        if (walked && !set->directory) {
            continue;
        }
        // Only the progress figure depends on the listing options; the set is kept either way.
        if (!set->directory && m_context.options.Lists(TypeOfName(set->name), set->dataLength)) {
            ++m_context.progress.m_filesFound;
        }
        FoundSet found;
        found.folder = folder;
        found.place = place;
        found.set = *set;
        m_sets.push_back(std::move(found));
    }
    // A cluster after a full one that holds no set is no part of the folder.
    if (continuation && valid == 0 && !ended) {
        return false;
    }
    m_lastCluster = cluster;
    // No end marker means the folder may go on in the next cluster.
    m_lastFull = !ended;
    m_lastFolder = folder;
    // Keeps the entries of a set cut by the cluster's end. With 128 entries of 32 bytes, a set of
    // 3 that starts at entry 126 would need 129, so the last 64 bytes are carried in front of the
    // next cluster. When no set was cut, `carryFrom` equals `count` and nothing is carried.
    m_carry.assign(bytes.begin() + static_cast<std::ptrdiff_t>(carryFrom * kSize), bytes.end());
    return true;
}

// Matches each folder entry with the found folder that begins at its first cluster. When several
// entries point at one folder, the first in sweep order gives the name and parent.
void ExfatDeepScan::Link() {
    for (std::size_t i = 0; i < m_sets.size(); ++i) {
        const FoundSet& found = m_sets[i];
        if (!found.set.directory ||
            (found.folder != kNoFolder && m_folderIsEarlier[found.folder])) {
            continue;
        }
        const std::size_t child = FolderOf(found.set.firstCluster);
        if (child != kNoFolder && m_folderIsEarlier[child]) {
            continue;
        }
        if (child == kNoFolder || child == found.folder || m_folders[child].named) {
            continue;  // named once; a folder is never its own parent
        }
        // A named folder must have either a parent index or a known place. Without this test
        // PlaceFoundFolder would climb to `kNoFolder` and use it as an index.
        if (found.folder == kNoFolder && found.place == nullptr) {
            continue;
        }
        Folder& f = m_folders[child];
        f.named = true;
        f.name = found.set.name;
        f.parent = found.folder;
        f.parentPlace = found.folder == kNoFolder ? found.place : nullptr;
    }
}

// Lost folders go under the first place the walk recorded, or under the detached top when it
// recorded none.
FolderId ExfatDeepScan::LostFolder(std::uint64_t cluster) {
    return m_context.appData.m_folderTree.Child(
        m_walked.places.empty() ? kDetachedTop : m_walked.places.front(), LostFolderName(cluster));
}

FolderId ExfatDeepScan::LocationOf(std::size_t index) {
    FolderTree& tree = m_context.appData.m_folderTree;
    // A non-null `parentPlace` ends the climb at a folder the walk read. Only when it is null is
    // `parent` used, and Link has then made it a valid index.
    return PlaceFoundFolder(
        m_folders, index, [&](const Folder& f) { return f.parentPlace; },
        [](const Folder& f) { return f.parent; },
        [&](const Folder& f) { return LostFolder(f.first); },
        [&](FolderId parent, const std::string& name) { return tree.Child(parent, name); });
}

ScanResult ExfatDeepScan::AddRows() {
    const ExfatGeometry& g = m_geometry;
    for (const FoundSet& found : m_sets) {
        if (found.folder == kNoFolder || found.set.directory || m_folderIsEarlier[found.folder]) {
            continue;
        }
        const std::uint32_t first = found.set.firstCluster;
        // A file whose data starts where a catalogued file's does is taken as already listed. The
        // heap test comes first because a set without a valid first cluster has no offset to
        // compare; such a set is still added.
        if (g.IsHeapCluster(first) && std::binary_search(m_knownStarts.begin(), m_knownStarts.end(),
                                                         g.ClusterOffset(first))) {
            continue;
        }
        if (m_context.appData.RowCount() >= m_context.RowLimit()) {
            return ScanResult::LimitReached;
        }
        // While the geometry of an earlier format with other clusters is not known, any found
        // folder may be one of its folders, read here with today's.
        if (m_otherGeometry && m_earlierClusterSize == 0) {
            m_walker.AddDoubtfulFile(found.set, LocationOf(found.folder));
        } else {
            m_walker.AddFile(found.set, LocationOf(found.folder));
        }
    }
    return ScanResult::Completed;
}

namespace {

// Sector positions are where another format's clusters may begin.
constexpr std::uint64_t kSector = 512;
// How far the sets of a folder found inside a cluster are read before its cluster size is
// known: the largest cluster.
constexpr std::uint64_t kEarlierWindow = 32u * 1024 * 1024;
// Work spent on weighing earlier geometries: folder entries times folders found, times the
// cluster sizes tried. Past it (only crafted volumes come near) the geometry stays unknown.
constexpr std::uint64_t kMostPairings = 1u << 20;
// Files whose first bytes are tested for each proposed geometry.
constexpr std::size_t kMostHeaderTests = 64;

}  // namespace

// Looks at sector boundaries for valid sets in a cluster the walk did not read. `from` is rounded
// up to a sector, and the cluster's first sector is left out because ParseCluster judges a set
// there: 0 gives 512, and 700 gives 1024. Hits are appended in ascending order, as the binary
// searches over `m_earlierStarts` need.
void ExfatDeepScan::FindEarlierStarts(std::uint32_t cluster, ByteSpan bytes, std::size_t from) {
    const bool walked = cluster - 2 < m_walked.read.size() && m_walked.read[cluster - 2];
    if (walked) {
        return;
    }
    for (std::uint64_t at = std::max<std::uint64_t>((from + kSector - 1) / kSector, 1) * kSector;
         at + exfat_entry::kSize <= bytes.size(); at += kSector) {
        const ByteSpan rest = bytes.subspan(static_cast<std::size_t>(at));
        if (!StartsSet(Le8Or0(rest, 0)) || !BudgetLeft()) {
            continue;
        }
        const auto set = ParseEntrySet(rest);
        if (set && set->checksumOk) {
            m_earlierStarts.push_back(m_geometry.ClusterOffset(cluster) + at);
        }
    }
}

// Collects the valid sets from `offset` up to an end marker, `end`, or a piece that yields none.
// It relies on the caller's `end` to keep it out of the next folder.
std::vector<ExfatEntrySet> ExfatDeepScan::ReadSets(std::uint64_t offset, std::uint64_t end) {
    using namespace exfat_entry;
    std::vector<ExfatEntrySet> sets;
    std::vector<std::byte> bytes;
    end = std::min(end, m_context.volume.Size());
    if (end <= offset) {
        return sets;
    }
    // Read in pieces, each from the set where the last one left off.
    constexpr std::uint64_t kPiece = 256 * 1024;
    std::uint64_t at = offset;
    while (at < end && BudgetLeft()) {
        const std::uint64_t length = std::min(kPiece, end - at);
        // Zeroed before each read, so bytes that a short read leaves out do not show the previous
        // piece's entries again.
        bytes.assign(static_cast<std::size_t>(length), std::byte{0});
        m_context.volume.ReadAt(at, bytes.data(), bytes.size());
        const std::size_t count = bytes.size() / kSize;
        const std::size_t before = sets.size();
        std::size_t i = 0;
        bool ended = false;
        while (i < count) {
            const ByteSpan rest = ByteSpan(bytes).subspan(i * kSize);
            const std::uint8_t type = Le8Or0(rest, 0);
            if (type == kEndOfDirectory) {
                ended = true;
                break;
            }
            if (!StartsSet(type)) {
                ++i;
                continue;
            }
            if (i + 1 + Le8Or0(rest, kSecondaryCount) > count && length == kPiece) {
                break;  // finished in the next piece
            }
            const auto set = ParseEntrySet(rest);
            if (!set || !set->checksumOk) {
                ++i;
                continue;
            }
            sets.push_back(*set);
            i += set->entryCount;
        }
        // A piece without a set is past the folder's sets: a folder's entries lie close together.
        if (ended || i == 0 || sets.size() == before) {
            break;
        }
        // Moves on by the entries used, not by the whole piece, so a cut set is read again in
        // full. A piece holds 8192 entries; a set of 3 starting at entry 8190 stops the loop
        // there, and the next piece begins 262080 bytes further on.
        at += i * kSize;
    }
    return sets;
}

// Folder entries that miss today's folders are paired with every folder start at every cluster
// size, and each pair implies where cluster 2 would have been. The true geometry is proposed again
// and again, while wrong pairs scatter. The leading proposals are then tested against file
// contents, and folders that fit the winner move to `m_earlier`.
void ExfatDeepScan::DeriveEarlierGeometry() {
    const ExfatGeometry& g = m_geometry;
    // The places where folders begin: today's found ones and the sets inside clusters.
    std::vector<std::uint64_t> starts;
    for (const Folder& f : m_folders) {
        starts.push_back(g.ClusterOffset(f.first));
    }
    starts.insert(starts.end(), m_earlierStarts.begin(), m_earlierStarts.end());
    std::sort(starts.begin(), starts.end());
    // Each begins a folder's sets; a set inside another's run of sets is no folder's start.
    std::vector<std::vector<ExfatEntrySet>> setsAt(starts.size());
    std::vector<std::uint32_t> links;  // folder entries' first clusters that land on no folder
    std::size_t fitting = 0;
    for (const FoundSet& found : m_sets) {
        if (found.set.directory && found.folder != kNoFolder) {
            if (FolderOf(found.set.firstCluster) == kNoFolder) {
                links.push_back(found.set.firstCluster);
            } else {
                ++fitting;
            }
        }
    }
    // Most folder entries missing their folders show another geometry as well.
    m_otherGeometry = !m_earlierStarts.empty() || links.size() > fitting;
    if (m_earlierStarts.empty() && links.empty()) {
        return;
    }
    std::vector<std::size_t> startOfFolder(m_folders.size(), kNoFolder);
    for (std::size_t i = 0; i < starts.size() && BudgetLeft(); ++i) {
        // The two kinds of start cannot coincide: a found folder begins at a cluster's first byte,
        // an earlier start at least 512 bytes into one.
        if (std::binary_search(m_earlierStarts.begin(), m_earlierStarts.end(), starts[i])) {
            const std::uint64_t end =
                i + 1 < starts.size() ? starts[i + 1] : starts[i] + kEarlierWindow;
            setsAt[i] = ReadSets(starts[i], std::min(end, starts[i] + kEarlierWindow));
            for (const ExfatEntrySet& set : setsAt[i]) {
                if (set.directory) {
                    links.push_back(set.firstCluster);
                }
            }
        } else {
            // Turns a byte offset back into today's cluster number: with the heap at 1 MiB and 32
            // KiB clusters, an offset 96 KiB into the heap is cluster 3 + 2 = 5.
            const std::size_t folder = FolderOf(
                static_cast<std::uint32_t>((starts[i] - g.m_heapOffset) / g.m_clusterSize + 2));
            if (folder != kNoFolder) {
                startOfFolder[folder] = i;
            }
        }
    }
    // Today's folders were parsed in the sweep, so their sets are copied here instead of read
    // again. `m_sets` must stay whole for Link and AddRows.
    for (const FoundSet& found : m_sets) {
        if (found.folder != kNoFolder && startOfFolder[found.folder] != kNoFolder) {
            setsAt[startOfFolder[found.folder]].push_back(found.set);
        }
    }
    // Repeated entries for one cluster would otherwise vote several times for the same geometry.
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    using Proposal = GeometryProposal;
    std::vector<Proposal> proposals;
    constexpr std::uint32_t kSizes = 17;  // 512 bytes ... 32 MiB
    // Without an earlier geometry the sets found inside clusters are listed where they are,
    // with no place for their bytes.
    const auto listUnplaced = [&] {
        for (std::size_t i = 0; i < starts.size(); ++i) {
            if (std::binary_search(m_earlierStarts.begin(), m_earlierStarts.end(), starts[i])) {
                EarlierFolder f;
                f.offset = starts[i];
                // Only names the lost folder here, so starts within one of today's clusters share
                // a folder.
                f.cluster =
                    static_cast<std::uint32_t>((starts[i] - g.m_heapOffset) / g.m_clusterSize + 2);
                f.sets = std::move(setsAt[i]);
                m_earlier.push_back(std::move(f));
            }
        }
    };
    // Bounds the number of proposals before any is made: 100 links and 600 starts give 1,020,000
    // and pass, while 620 starts give 1,054,000 and do not.
    if (std::uint64_t{links.size()} * starts.size() * kSizes > kMostPairings) {
        listUnplaced();
        return;
    }
    for (const std::uint32_t link : links) {
        // Cluster numbers begin at 2, and `link - 2` would wrap below that.
        if (link < 2) {
            continue;
        }
        for (const std::uint64_t start : starts) {
            for (std::uint32_t k = 0; k < kSizes; ++k) {
                const std::uint32_t size = 512u << k;
                // Bytes from cluster 2 to the linked cluster. At 4096 bytes, link 10 with a folder
                // at 1048576 puts cluster 2 at 1015808, and link 20 with one at 1089536 agrees. At
                // 8192 bytes the same pairs give 983040 and 942080, so they do not support each
                // other.
                const std::uint64_t before = std::uint64_t{link - 2} * size;
                // The first test keeps the subtraction from wrapping; the second leaves out
                // today's own geometry.
                if (before <= start &&
                    !(size == g.m_clusterSize && start - before == g.m_heapOffset)) {
                    proposals.push_back({size, start - before});
                }
            }
        }
    }
    // Each link proposes every cluster size; the few most proposed are weighed by the files'
    // first bytes too.
    const auto counted = MostProposed(std::move(proposals), 2 * kSizes);
    const SignatureTable& signatures = m_walker.Signatures();
    std::vector<std::byte> header(64);
    std::size_t best = 0;
    for (const auto& [votes, p] : counted) {
        std::size_t score = votes;
        std::size_t tests = 0;
        for (std::size_t i = 0; i < starts.size() && tests < kMostHeaderTests; ++i) {
            // Only folders that lie on the proposal's cluster grid can speak for it.
            if (starts[i] < p.firstData || (starts[i] - p.firstData) % p.clusterSize != 0) {
                continue;
            }
            for (const ExfatEntrySet& set : setsAt[i]) {
                const std::string type = TypeOfName(set.name);
                if (set.directory || set.firstCluster < 2 || signatures.Find(type) == nullptr ||
                    tests >= kMostHeaderTests) {
                    continue;
                }
                ++tests;
                const std::uint64_t at =
                    p.firstData + (std::uint64_t{set.firstCluster} - 2) * p.clusterSize;
                std::fill(header.begin(), header.end(), std::byte{0});
                const ReadResult r = m_context.volume.ReadAt(at, header.data(), header.size());
                // A point is added only when all 64 bytes were read and CheckHeader's result is
                // false, so an offset past the volume's end adds nothing.
                if (r.ok && r.count == header.size() && !signatures.CheckHeader(type, header)) {
                    ++score;
                }
            }
        }
        // One agreement could be chance, so two are needed, from votes, headers or both. On equal
        // scores the earlier candidate stays, which is the one with more votes, then the smaller
        // cluster size.
        if (score >= 2 && score > best) {
            best = score;
            m_earlierClusterSize = p.clusterSize;
            m_earlierHeap = p.firstData;
        }
    }
    if (m_earlierClusterSize == 0) {
        listUnplaced();
        return;
    }
    // The folders that fit the earlier geometry are read with it.
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (starts[i] < m_earlierHeap || (starts[i] - m_earlierHeap) % m_earlierClusterSize != 0) {
            continue;
        }
        EarlierFolder f;
        f.offset = starts[i];
        // Capped before narrowing, so a very distant start cannot wrap to a small number that some
        // folder entry points at.
        f.cluster = static_cast<std::uint32_t>(
            std::min<std::uint64_t>((starts[i] - m_earlierHeap) / m_earlierClusterSize + 2, ~0u));
        f.sets = std::move(setsAt[i]);
        // One of today's folders that fits the earlier grid is flagged, so that Link and AddRows
        // leave it alone and its files are listed only by AddEarlierRows.
        if (!std::binary_search(m_earlierStarts.begin(), m_earlierStarts.end(), starts[i])) {
            const std::size_t today = FolderOf(
                static_cast<std::uint32_t>((starts[i] - g.m_heapOffset) / g.m_clusterSize + 2));
            if (today != kNoFolder) {
                m_folderIsEarlier[today] = true;
            }
        }
        m_earlier.push_back(std::move(f));
    }
    // Folder entries name the folders they point at.
    std::vector<std::size_t> byCluster(m_earlier.size());
    for (std::size_t i = 0; i < byCluster.size(); ++i) {
        byCluster[i] = i;
    }
    std::sort(byCluster.begin(), byCluster.end(), [&](std::size_t a, std::size_t b) {
        return m_earlier[a].cluster < m_earlier[b].cluster;
    });
    for (std::size_t i = 0; i < m_earlier.size(); ++i) {
        for (const ExfatEntrySet& set : m_earlier[i].sets) {
            if (!set.directory) {
                continue;
            }
            const auto it = std::lower_bound(
                byCluster.begin(), byCluster.end(), set.firstCluster,
                [&](std::size_t k, std::uint32_t value) { return m_earlier[k].cluster < value; });
            // The first entry to name a folder wins, and an entry pointing at its own folder is
            // ignored. Longer loops are cut when the path is built.
            if (it == byCluster.end() || m_earlier[*it].cluster != set.firstCluster || *it == i ||
                m_earlier[*it].named) {
                continue;
            }
            EarlierFolder& child = m_earlier[*it];
            child.named = true;
            child.name = set.name;
            // An index into `m_earlier`, which must not be reordered from here on.
            child.parent = i;
        }
    }
}

// Adds the files of the earlier format's folders, or of the unplaced ones, for which no cluster
// size was found. Rows count against the same limit as AddRows, which is why Run calls this only
// when that completed.
ScanResult ExfatDeepScan::AddEarlierRows() {
    FolderTree& tree = m_context.appData.m_folderTree;
    for (std::size_t i = 0; i < m_earlier.size(); ++i) {
        for (const ExfatEntrySet& set : m_earlier[i].sets) {
            if (set.directory) {
                continue;
            }
            if (m_context.appData.RowCount() >= m_context.RowLimit()) {
                return ScanResult::LimitReached;
            }
            // No earlier folder has a known place above it, so each path tops out in a lost
            // folder. Asking again for every file is cheap, since the place is kept after the
            // first call.
            const FolderId location = PlaceFoundFolder(
                m_earlier, i, [](const EarlierFolder&) { return nullptr; },
                [](const EarlierFolder& f) { return f.parent; },
                [&](const EarlierFolder& f) { return LostFolder(f.cluster); },
                [&](FolderId parent, const std::string& name) { return tree.Child(parent, name); });
            m_walker.AddEarlierFile(set, location, m_earlierHeap, m_earlierClusterSize);
        }
    }
    return ScanResult::Completed;
}

}  // namespace vellora
