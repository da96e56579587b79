#include "core/exfat/exfat_walker.h"

#include <algorithm>
#include <ctime>

#include "core/common/text.h"

namespace vellora {
namespace {
// What the entries of a sector that cannot be read become: a type no entry has (not in use,
// of no known kind), which every walk steps over, where 0 would end the folder.
constexpr std::uint8_t kUnreadableEntry = 0x7F;
}  // namespace
namespace {

// Entries examined between two looks at the stop flag.
constexpr std::size_t kEntriesPerStopCheck = 1024;

// Seconds east of UTC at this moment, daylight saving included, or 0 when the local time cannot be
// had. Run takes it once, so one scan shows its dates with one offset.
std::int64_t LocalUtcOffsetNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    return localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
}

}  // namespace

ExfatWalker::ExfatWalker(ScanContext& context, const ExfatGeometry& geometry,
                         const SignatureTable& signatures)
    : m_context(context),
      m_geometry(geometry),
      m_signatures(signatures),
      m_fat(context.volume, geometry),
      m_chance(context.volume, m_bitmap, signatures, geometry.m_clusterSize, geometry.m_heapOffset),
      m_checks(context.volume, signatures, &context.control),
      m_reader(context.volume, ExactReader::Caching::Keep) {}

// Fills `out` with the data and returns the clusters it came from, which ReadFolder needs for its
// record. A first cluster outside the heap leaves `out` empty.
ExfatClusters ExfatWalker::ReadBytes(std::uint32_t first, std::uint64_t bytes, bool noFatChain,
                                     ChainEnd end, std::vector<std::byte>& out) {
    const ExfatGeometry& g = m_geometry;
    const ExfatClusters clusters = ExfatClusterRuns(g, m_fat, first, bytes, noFatChain, end,
                                                    kMaxExfatFolderBytes / g.m_clusterSize);
    // Cuts the length to what the clusters cover: 10000 bytes on two 4096-byte clusters become
    // 8192, on three they stay 10000. This keeps the reads below inside the buffer.
    bytes = std::min(bytes, clusters.total * g.m_clusterSize);
    // Whatever cannot be read (past the volume's end) stays 0, which ends a folder.
    out.assign(static_cast<std::size_t>(bytes), std::byte{0});
    // Every run is asked for before the first is read, so a fragmented folder comes in one
    // sweep rather than one request at a time.
    if (clusters.runs.size() > 1) {
        std::uint64_t asked = 0;
        for (const DataRun& run : clusters.runs) {
            const std::uint64_t length = std::min(run.length * g.m_clusterSize, bytes - asked);
            // Runs count the heap from 0 while ClusterOffset counts from cluster 2, hence the +2.
            m_reader.AdviseWillNeed(g.ClusterOffset(run.lcn + 2), length);
            asked += length;
        }
    }
    std::uint64_t at = 0;
    for (const DataRun& run : clusters.runs) {
        // The last run may reach past the wanted bytes, as its final cluster need not be full.
        const std::uint64_t length = std::min(run.length * g.m_clusterSize, bytes - at);
        m_reader.ReadAt(g.ClusterOffset(run.lcn + 2), out.data() + at,
                        static_cast<std::size_t>(length));
        // Advances even when the read failed, so later runs still land at their own place in the
        // folder.
        at += length;
    }
    return clusters;
}

void ExfatWalker::ReadFolder(const Folder& folder, std::vector<std::byte>& out) {
    // The root has no length of its own: its chain's end is its end.
    const ExfatClusters clusters =
        folder.root
            ? ReadBytes(folder.first, kMaxExfatFolderBytes, false, ChainEnd::Stop, out)
            : ReadBytes(folder.first, folder.bytes / exfat_entry::kSize * exfat_entry::kSize,
                        folder.noFatChain, ChainEnd::Contiguous, out);
    // A sector that cannot be read must not end the folder, as zeros would: its entries read
    // as entries of no known type, which the walk steps over. Each such cluster is counted.
    const ExfatGeometry& g = m_geometry;
    if (!m_context.volume.Unreadable().Empty()) {
        std::uint64_t into = 0;  // where the run's bytes lie in `out`
        for (const DataRun& run : clusters.runs) {
            if (into >= out.size()) {
                break;
            }
            const std::uint64_t start = g.ClusterOffset(run.lcn + 2);
            const std::uint64_t length = std::min(run.length * g.m_clusterSize, out.size() - into);
            for (const ByteRange& bad : m_context.volume.Unreadable().Within(start, length)) {
                for (std::uint64_t c = (bad.offset - start) / g.m_clusterSize;
                     c * g.m_clusterSize < bad.End() - start; ++c) {
                    m_context.unreadable.Note(
                        UnreadableTally::Held::FolderCluster, start + c * g.m_clusterSize,
                        UnreadableTally::FolderOf(m_context.appData.m_folderTree, folder.location));
                }
                const std::uint64_t from =
                    (bad.offset - start) / exfat_entry::kSize * exfat_entry::kSize;
                for (std::uint64_t e = from;
                     e < bad.End() - start && e + exfat_entry::kSize <= length;
                     e += exfat_entry::kSize) {
                    std::byte* entry = out.data() + into + e;
                    std::fill_n(entry, exfat_entry::kSize, std::byte{0});
                    entry[0] = std::byte{kUnreadableEntry};
                }
            }
            into += length;
        }
    }
    if (!m_context.options.deepScan) {
        return;
    }
    ExfatWalkedFolders& w = m_walkedFolders;
    w.places.push_back(folder.location);
    for (const DataRun& run : clusters.runs) {
        w.runs.push_back({run.lcn + 2, run.length, w.places.size() - 1});
        for (std::uint64_t c = run.lcn; c < run.lcn + run.length && c < w.read.size(); ++c) {
            w.read[c] = true;
        }
    }
}

// Fills m_bitmap from the first matching entry in the root; without one, m_bitmap is left as it
// was.
void ExfatWalker::LoadBitmap(ByteSpan root) {
    using namespace exfat_entry;
    for (std::size_t at = 0; at + kSize <= root.size(); at += kSize) {
        const std::uint8_t type = Le8Or0(root, at);
        if (type == kEndOfDirectory) {
            break;
        }
        // The first FAT's bitmap (a second one exists only beside a second FAT).
        if (type != kBitmap || (Le8Or0(root, at + kBitmapFlags) & 1) != 0) {
            continue;
        }
        // One bit per cluster, rounded up: 1001 clusters need 126 bytes. It also bounds the length
        // stored in the entry, which may be larger.
        const std::uint64_t needed = (std::uint64_t{m_geometry.m_clusterCount} + 7) / 8;
        std::vector<std::byte> bytes;
        ReadBytes(Le32Or0(root, at + kFirstCluster),
                  std::min(Le64Or0(root, at + kDataLength), needed), false, ChainEnd::Contiguous,
                  bytes);
        std::vector<std::uint8_t>& bits = m_bitmap.Bytes();
        // Sized by what was obtained, which is less than needed when the stored length or the
        // clusters fall short.
        bits.resize(bytes.size());
        std::transform(bytes.begin(), bytes.end(), bits.begin(),
                       [](std::byte b) { return std::to_integer<std::uint8_t>(b); });
        return;
    }
}

bool ExfatWalker::MayWalk(const Folder& folder) const {
    const ExfatGeometry& g = m_geometry;
    // The heap test must come first, as it keeps the index into m_walked in range. The walked mark
    // ends loops between folders, and the depth limit bounds nesting.
    if (!g.IsHeapCluster(folder.first) || m_walked[folder.first] || folder.depth > g.m_depthLimit) {
        return false;
    }
    // A deleted folder whose first cluster is in use again holds someone else's data now.
    return !folder.deleted || !m_bitmap.InUse(folder.first - 2);
}

ScanResult ExfatWalker::Run() {
    const ExfatGeometry& g = m_geometry;
    m_context.progress.SetCurrentItem("");
    m_context.progress.m_scannedCount = 0;
    m_context.Post(WorkerMessage::ProgressItem);
    m_context.Post(WorkerMessage::ProgressTitle);
    m_context.Post(WorkerMessage::ProgressCount);

    m_deletedFileCount = 0;
    m_context.appData.ClearExfatColumns();
    m_context.appData.m_foundCount = 0;
    m_walked.assign(static_cast<std::size_t>(g.ClusterLimit()), false);
    m_localOffset = LocalUtcOffsetNow();
    m_walkedFolders = {};
    if (m_context.options.deepScan) {
        m_walkedFolders.read.assign(g.m_clusterCount, false);
    }
    Folder root;
    root.first = g.m_rootCluster;
    root.root = true;
    root.location = kVolumeRoot;
    std::vector<std::byte> entries;
    ReadFolder(root, entries);
    LoadBitmap(entries);

    ScanResult result = ScanResult::Completed;
    std::vector<Folder> pending{root};
    bool first = true;
    while (!pending.empty()) {
        Folder folder = std::move(pending.back());
        pending.pop_back();
        if (m_context.StopRequested()) {
            result = ScanResult::Stopped;
            break;
        }
        if (!MayWalk(folder)) {
            continue;
        }
        m_walked[folder.first] = true;
        if (!first) {
            ReadFolder(folder, entries);
        }
        first = false;
        m_context.Post(WorkerMessage::ProgressCount);
        std::vector<Folder> below;
        result = WalkEntries(folder, entries, below);
        if (result != ScanResult::Completed) {
            break;
        }
        // Walked in folder order: the first one found is taken first.
        pending.insert(pending.end(), std::make_move_iterator(below.rbegin()),
                       std::make_move_iterator(below.rend()));
    }
    if (m_context.options.deepScan && result == ScanResult::Completed) {
        std::sort(m_walkedFolders.runs.begin(), m_walkedFolders.runs.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        result = ExfatDeepScan(m_context, g, m_walkedFolders, *this).Run();
    }
    FillPending(m_checks, m_pendingChances, m_context.appData.m_chances);
    m_context.appData.m_foundCount = m_deletedFileCount;
    m_context.Post(WorkerMessage::ProgressCount);
    return result;
}

ScanResult ExfatWalker::WalkEntries(const Folder& folder, ByteSpan entries,
                                    std::vector<Folder>& below) {
    using namespace exfat_entry;
    const std::size_t count = entries.size() / kSize;
    std::size_t i = 0;
    std::size_t sinceCheck = 0;
    while (i < count) {
        if (++sinceCheck == kEntriesPerStopCheck) {
            sinceCheck = 0;
            if (m_context.StopRequested()) {
                return ScanResult::Stopped;
            }
        }
        const ByteSpan rest = entries.subspan(i * kSize);
        const std::uint8_t type = Le8Or0(rest, 0);
        if (type == kEndOfDirectory) {
            break;
        }
        if (type != kFile && type != kDeletedFile) {
            ++i;
            continue;
        }
        ++m_context.progress.m_scannedCount;
        const auto set = ParseEntrySet(rest);
        if (!set) {
            ++i;
            continue;
        }
        i += set->entryCount;
        // Inside a deleted folder only deleted sets belong to it; a live one there is stale.
        if (folder.deleted && !set->deleted) {
            continue;
        }
        if (set->directory) {
            Folder child;
            child.first = set->firstCluster;
            child.bytes = set->dataLength;
            child.noFatChain = (set->streamFlags & kNoFatChain) != 0;
            child.deleted = set->deleted;
            child.location = m_context.appData.m_folderTree.Child(folder.location, set->name);
            child.depth = folder.depth + 1;
            below.push_back(std::move(child));
            continue;
        }
        if (!set->deleted) {
            continue;
        }
        if (m_context.appData.RowCount() >= m_context.RowLimit()) {
            return ScanResult::LimitReached;
        }
        AddDeletedFile(*set, folder.location);
    }
    return ScanResult::Completed;
}

std::optional<FoundRow> ExfatWalker::StartRow(const ExfatEntrySet& set, FolderId location) {
    std::string type = TypeOfName(set.name);
    const std::string& filter = m_context.options.extensionFilter;
    if (!filter.empty() && filter != "*" && !EqualsIgnoringAsciiCase(type, filter)) {
        return std::nullopt;
    }
    ++m_deletedFileCount;
    if (set.dataLength == 0 && !m_context.options.scanZeroSizeFiles) {
        return std::nullopt;
    }
    FoundRow row;
    row.name = set.name;
    row.type = std::move(type);
    row.size = set.dataLength;
    row.modified =
        ExfatModifiedTime(set.modified, set.modified10ms, set.modifiedUtcOffset, m_localOffset);
    row.folder = location;
    row.validLength = std::min(set.validDataLength, set.dataLength);
    return row;
}

void ExfatWalker::AddDeletedFile(const ExfatEntrySet& set, FolderId location) {
    const ExfatGeometry& g = m_geometry;
    std::optional<FoundRow> started = StartRow(set, location);
    if (!started) {
        return;
    }
    FoundRow& row = *started;
    const std::string& type = row.type;
    row.streamFlags = set.streamFlags;
    int chance = 0;
    if (g.IsHeapCluster(set.firstCluster)) {
        row.fatStartOffset = g.ClusterOffset(set.firstCluster);
        const ExfatClusters clusters = ExfatClusterRuns(
            g, m_fat, set.firstCluster, set.dataLength,
            (set.streamFlags & exfat_entry::kNoFatChain) != 0, ChainEnd::Contiguous);
        // As for an NTFS run list cut short: the share of the file its clusters still describe.
        const float ratio = clusters.wanted == 0 ? 0.0f
                                                 : static_cast<float>(clusters.total) /
                                                       static_cast<float>(clusters.wanted);
        // A set whose checksum fails may hold a name or length that is no longer the file's:
        // its chance is 1 whatever its clusters hold.
        // So is a size beyond what the whole cluster heap holds.
        const bool beyondHeap = set.dataLength > std::uint64_t{g.m_clusterCount} * g.m_clusterSize;
        chance =
            !set.checksumOk || beyondHeap
                ? 1
                : m_chance.ChanceOrQueue(clusters.runs, clusters.total, type, set.dataLength, ratio,
                                         m_context.appData.RowCount(), m_checks, m_pendingChances);
    } else {
        row.fatStartOffset = kNoFatStartOffset;
    }
    row.chance = StoredChance(chance);
    m_context.appData.AppendExfatRow(row);
}

void ExfatWalker::AddEarlierFile(ExfatEntrySet set, FolderId location, std::uint64_t heapOffset,
                                 std::uint32_t clusterSize) {
    const ExfatGeometry& g = m_geometry;
    std::optional<FoundRow> started = StartRow(set, location);
    if (!started) {
        return;
    }
    FoundRow& row = *started;
    const std::string& type = row.type;
    // Today's table knows nothing of the earlier format's chains: its bytes are read as they
    // follow one another.
    row.streamFlags = static_cast<std::uint8_t>(set.streamFlags | exfat_entry::kNoFatChain);
    const std::uint64_t start =
        set.firstCluster >= 2 ? heapOffset + (std::uint64_t{set.firstCluster} - 2) * clusterSize
                              : 0;
    // Without a known earlier geometry (a cluster size of 0) no bytes stand for the file.
    int chance = 0;
    if (clusterSize > 0 && set.firstCluster >= 2 && start >= g.m_heapOffset &&
        g.m_clusterSize > 0 && start < g.ClusterOffset(g.ClusterLimit())) {
        row.fatStartOffset = start;
        // The share of today's clusters under its bytes that are free, and its first bytes
        // tested where they lie (its last cluster is not: it ends where the earlier clusters do).
        const std::uint64_t heapEnd = g.ClusterOffset(g.ClusterLimit());
        const std::uint64_t first = (start - g.m_heapOffset) / g.m_clusterSize;
        // The clusters its bytes would cover, and those of them inside the heap: a length past
        // the heap's end counts as lost, as a chain cut short does.
        const std::uint64_t length = std::max<std::uint64_t>(set.dataLength, 1);
        const std::uint64_t within = start - g.ClusterOffset(first + 2);
        const std::uint64_t wanted = (length - 1) / g.m_clusterSize + 1 +
                                     (within + (length - 1) % g.m_clusterSize >= g.m_clusterSize);
        const std::uint64_t inside = std::min(length, heapEnd - start);
        const DataRun run{first,
                          (start + inside - 1 - g.m_heapOffset) / g.m_clusterSize - first + 1};
        const float ratio = static_cast<float>(run.length) / static_cast<float>(wanted);
        ClusterChancePlan plan =
            m_chance.Plan(std::span(&run, 1), run.length, type, set.dataLength);
        plan.headerOffset = start;
        plan.testTrailer = false;
        chance = !set.checksumOk ? 1
                                 : m_chance.PlanOrQueue(plan, type, set.dataLength, ratio,
                                                        m_context.appData.RowCount(), m_checks,
                                                        m_pendingChances);
    } else {
        row.fatStartOffset = kNoFatStartOffset;
    }
    row.chance = StoredChance(chance);
    m_context.appData.AppendExfatRow(row);
}

void ExfatWalker::AddDoubtfulFile(const ExfatEntrySet& set, FolderId location) {
    const std::size_t row = m_context.appData.RowCount();
    AddDeletedFile(set, location);
    if (m_context.appData.RowCount() > row) {
        // Its tests may still run; their answer no longer counts.
        if (!m_pendingChances.empty() && m_pendingChances.back().row == row) {
            m_pendingChances.pop_back();
        }
        m_context.appData.m_chances.back() = 1;
    }
}

}  // namespace vellora
