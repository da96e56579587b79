#include "core/fat/fat_walker.h"

#include <algorithm>
#include <cstring>

#include "core/common/text.h"
#include "core/fat/fat_chance.h"
#include "core/fat/fat_deep_scan.h"
#include "core/fat/fat_layout.h"
#include "core/signature/signature_table.h"

namespace vellora {
namespace {
// One advice never spans more than this, so a huge folder is read in several requests.
constexpr std::uint64_t kMaxAsk = 1024 * 1024;
}  // namespace

FatWalker::FatWalker(ScanContext& context, const FatGeometry& geometry,
                     const SignatureTable& signatures)
    : m_context(context),
      m_geometry(geometry),
      m_signatures(signatures),
      m_checks(context.volume, signatures, &context.control),
      m_reader(context.volume, ExactReader::Caching::Keep) {}

std::uint32_t& FatWalker::Depth(WalkKind kind) {
    switch (kind) {
        case WalkKind::LiveFiles:
            return m_depth[0];
        case WalkKind::LiveForDeletedDirs:
            return m_depth[1];
        default:
            return m_depth[2];
    }
}

bool FatWalker::ReadClusterAt(std::uint64_t offset, std::vector<std::byte>& buffer,
                              FolderId location) {
    if (!m_context.volume.Seek(offset)) {
        return false;
    }
    buffer.resize(m_geometry.m_clusterSize);
    // A cluster cut short by the end of the volume reads as zeros there, which end the
    // directory, rather than as whatever the buffer held before.
    const ReadResult r = m_reader.ReadAt(offset, buffer.data(), buffer.size());
    if (r.unreadable == 0) {
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(r.ok ? r.count : 0), buffer.end(),
                  std::byte{0});
    } else {
        // A sector that cannot be read does not end the folder, as zeros would: its entries
        // read as live files of no use (no row, and a long name gathered before them is
        // dropped), and the entries after it are walked.
        m_context.unreadable.Note(UnreadableTally::Held::FolderCluster, offset,
                                  UnreadableTally::FolderOf(m_context.appData.m_folderTree, location));
        for (const ByteRange& bad : m_context.volume.Unreadable().Within(offset, buffer.size())) {
            const std::size_t from = (bad.offset - offset) / fat_entry::kSize * fat_entry::kSize;
            const std::size_t to =
                std::min<std::size_t>(buffer.size(), (bad.End() - offset + fat_entry::kSize - 1) /
                                                         fat_entry::kSize * fat_entry::kSize);
            for (std::size_t at = from; at + fat_entry::kSize <= to; at += fat_entry::kSize) {
                static constexpr char kPlaceholder[] = "UNREADABLE ";
                std::memset(buffer.data() + at, 0, fat_entry::kSize);
                std::memcpy(buffer.data() + at, kPlaceholder, 11);
            }
        }
    }
    AdviseSubfolders(ByteSpan(buffer.data(), buffer.size()));
    return true;
}

void FatWalker::AdviseSubfolders(ByteSpan cluster) {
    // The walk goes depth first, so a folder's subfolders are opened one after another's whole
    // tree; asked for now, they are read while the walk is busy elsewhere, not one request at a
    // time when their turn comes. Advice only: the walk reads the same bytes.
    const FatGeometry& g = m_geometry;
    for (std::size_t at = 0; at + fat_entry::kSize <= cluster.size(); at += fat_entry::kSize) {
        const ByteSpan entry = cluster.subspan(at, fat_entry::kSize);
        const auto mark = static_cast<std::uint8_t>(entry[0]);
        if (mark == fat_entry::kEndMark) {
            return;
        }
        if (mark == '.' || IsDeletedEntry(entry) ||
            ClassifyFatEntry(entry) != FatEntryClass::Directory) {
            continue;
        }
        const std::uint32_t first = FirstClusterOf(entry);
        if (!g.IsDataCluster(first) || first >= m_advised.size() || m_advised[first]) {
            continue;
        }
        m_advised[first] = true;
        m_reader.AdviseWillNeed(g.ClusterOffset(first), g.m_clusterSize);
        AdviseRestOfChain(first, g.ClusterLimit());
    }
}

ScanResult FatWalker::Run() {
    const FatGeometry& g = m_geometry;
    std::vector<std::byte> firstPiece;
    m_advised.assign(g.ClusterLimit(), false);
    if (!ReadClusterAt(g.RootOffset(), firstPiece, kVolumeRoot)) {
        return ScanResult::ScanFailed;
    }
    m_context.progress.SetCurrentItem("");
    m_context.progress.m_scannedCount = 0;
    m_context.Post(WorkerMessage::ProgressItem);
    m_context.Post(WorkerMessage::ProgressTitle);
    m_context.Post(WorkerMessage::ProgressCount);

    m_deletedFileCount = 0;
    m_context.appData.ClearFatColumns();
    m_context.appData.m_foundCount = 0;
    m_visitedClusters.assign(g.ClusterLimit(), false);
    m_longName.clear();
    m_rootSeekFailed = false;
    m_rootLocation = kVolumeRoot;

    ScanResult result = RunPass(WalkKind::RootFiles, ScanResult::Completed, &firstPiece);
    if (result != ScanResult::Stopped && result != ScanResult::LimitReached && !m_rootSeekFailed) {
        result = RunPass(WalkKind::RootDeletedDirs, result, nullptr);
    }
    // The deep pass adds what the tree no longer reaches; a walk cut short by a failed seek
    // below the root still leaves the rest of the volume to read.
    const bool walked =
        result == ScanResult::Completed || (result == ScanResult::SeekFailed && !m_rootSeekFailed);
    if (m_context.options.deepScan && walked) {
        const ScanResult deep = FatDeepScan(m_context, g, *this, m_rootLocation).Run();
        if (deep != ScanResult::Completed) {
            result = deep;
        }
    }
    FillPendingFat(m_checks, m_pendingChances, m_context.appData.m_chances);
    m_context.appData.m_foundCount = m_deletedFileCount;
    m_context.Post(WorkerMessage::ProgressCount);
    return result;
}

ScanResult FatWalker::RunPass(WalkKind rootKind, ScanResult running,
                              std::vector<std::byte>* firstPiece) {
    const FatGeometry& g = m_geometry;
    m_depth = {};
    m_walkedInPass.assign(g.ClusterLimit(), false);

    Walk root;
    root.kind = rootKind;
    root.location = m_rootLocation;
    root.running = running;
    if (g.m_fatType == 32) {
        root.first = root.cluster = g.m_rootCluster;
        root.clustersLeft = g.ChainLength(g.m_rootCluster) - 1;
        m_walkedInPass[g.m_rootCluster] = true;
        AdviseRestOfChain(g.m_rootCluster, root.clustersLeft);
    }
    if (firstPiece != nullptr) {
        root.buffer = std::move(*firstPiece);
    } else if (!ReadClusterAt(g.RootOffset(), root.buffer, root.location)) {
        m_context.m_fatSeekFailed = true;
        m_rootSeekFailed = true;
        return ScanResult::SeekFailed;
    }
    if (m_context.StopRequested()) {
        return ScanResult::Stopped;
    }

    std::vector<Walk> stack;
    stack.push_back(std::move(root));
    for (;;) {
        Action action = Advance(stack.back());
        if (action.kind == ActionKind::Next) {
            continue;
        }
        ScanResult result = action.result;
        if (action.kind == ActionKind::Descend) {
            ++Depth(action.child.kind);
            if (const auto refused = Open(action.child)) {
                --Depth(action.child.kind);
                result = *refused;
            } else {
                stack.push_back(std::move(action.child));
                continue;
            }
        } else {
            // The walk at the top has ended.
            const bool nested = !IsRoot(stack.back().kind);
            if (nested && action.atDirectoryEnd) {
                m_context.Post(WorkerMessage::ProgressCount);
            }
            if (!nested) {
                if (result == ScanResult::SeekFailed && action.atDirectoryEnd == false) {
                    m_rootSeekFailed = true;
                }
                return result;
            }
            --Depth(stack.back().kind);
            stack.pop_back();
        }
        // A stop or the row limit ends every walk at once.
        if (result == ScanResult::Stopped || result == ScanResult::LimitReached) {
            return result;
        }
        Deliver(stack.back(), result);
    }
}

void FatWalker::Deliver(Walk& parent, ScanResult result) {
    parent.running = result;
    if (!parent.pending) {
        EndShortEntry(parent);
    }
}

void FatWalker::EndShortEntry(Walk& walk) {
    m_longName.clear();
    ++walk.entry;
}

std::optional<ScanResult> FatWalker::Open(Walk& child) {
    const FatGeometry& g = m_geometry;
    // A cluster number outside the data area cannot hold a directory.
    if (!g.IsDataCluster(child.first) || m_walkedInPass[child.first]) {
        return ScanResult::Completed;
    }
    if (!ReadClusterAt(g.ClusterOffset(child.first), child.buffer, child.location)) {
        m_context.m_fatSeekFailed = true;
        return ScanResult::SeekFailed;
    }
    if (m_context.StopRequested()) {
        return ScanResult::Stopped;
    }
    if (!HasDotEntries(child.buffer, child.first, child.parent)) {
        return ScanResult::Completed;
    }
    m_longName.clear();
    m_visitedClusters[child.first] = true;
    m_walkedInPass[child.first] = true;
    m_context.Post(WorkerMessage::ProgressCount);
    child.cluster = child.first;
    child.clustersLeft = g.ChainLength(child.first) - 1;
    child.entry = 2;  // past "." and ".."
    AdviseRestOfChain(child.first, child.clustersLeft);
    return std::nullopt;
}

void FatWalker::AdviseRestOfChain(std::uint32_t first, std::uint64_t clusters) {
    // The folder's further clusters are asked for all at once, so the device reads them while
    // the first one's entries are examined rather than one cluster per request. Runs closer
    // than a request costs the device are asked for as one, gap included.
    const FatGeometry& g = m_geometry;
    const std::uint64_t mergeGap = m_reader.Profile().mergeGap;
    std::uint32_t cluster = first;
    std::uint64_t askStart = 0;
    std::uint64_t askEnd = 0;
    for (std::uint64_t i = 0; i < clusters; ++i) {
        const auto next = g.NextCluster(cluster);
        // From a cluster already asked for on, the chain was asked for too (or loops).
        if (!next || *next >= m_advised.size() || m_advised[*next]) {
            break;
        }
        m_advised[*next] = true;
        const std::uint64_t start = g.ClusterOffset(*next);
        const std::uint64_t end = start + g.m_clusterSize;
        if (askEnd > askStart && start >= askStart && start <= askEnd + mergeGap &&
            end - askStart <= kMaxAsk) {
            askEnd = std::max(askEnd, end);
        } else {
            if (askEnd > askStart) {
                m_reader.AdviseWillNeed(askStart, askEnd - askStart);
            }
            askStart = start;
            askEnd = end;
        }
        cluster = *next;
    }
    if (askEnd > askStart) {
        m_reader.AdviseWillNeed(askStart, askEnd - askStart);
    }
}

std::optional<FatWalker::Action> FatWalker::NextPiece(Walk& walk) {
    const FatGeometry& g = m_geometry;
    std::uint64_t offset = 0;
    // At the end of the directory the walk ends with its running result, which may be the
    // SeekFailed of its last descent: that failure was the descent's, not this walk's.
    if (IsFat16Root(walk)) {
        ++walk.piece;
        if (walk.piece * g.m_entriesPerCluster >= g.m_rootEntryCount) {
            return Finish(walk.running, true);
        }
        offset = g.RootOffset() + walk.piece * g.m_clusterSize;
    } else {
        const auto next = walk.clustersLeft == 0 ? std::nullopt : g.NextCluster(walk.cluster);
        if (!next) {
            return Finish(walk.running, true);
        }
        --walk.clustersLeft;
        walk.cluster = *next;
        offset = g.ClusterOffset(walk.cluster);
    }
    if (!ReadClusterAt(offset, walk.buffer, walk.location)) {
        m_context.m_fatSeekFailed = true;
        return Finish(ScanResult::SeekFailed, false);
    }
    if (!IsRoot(walk.kind)) {
        m_visitedClusters[walk.cluster] = true;
    }
    if (m_context.StopRequested()) {
        return Finish(ScanResult::Stopped, false);
    }
    walk.entry = 0;
    return std::nullopt;
}

FatWalker::Action FatWalker::Advance(Walk& walk) {
    const FatGeometry& g = m_geometry;
    if (walk.pending) {
        return TryNextCandidate(walk);
    }
    if (walk.entry >= g.m_entriesPerCluster) {
        if (auto ended = NextPiece(walk)) {
            return std::move(*ended);
        }
    }
    // Every one of the FAT16 root's entries is examined, the last one included, and no more.
    if (IsFat16Root(walk) &&
        walk.piece * g.m_entriesPerCluster + walk.entry >= g.m_rootEntryCount) {
        return Finish(walk.running, true);
    }
    const ByteSpan entry =
        ByteSpan(walk.buffer).subspan(std::size_t{walk.entry} * fat_entry::kSize, fat_entry::kSize);
    if (FirstNameByte(entry) == fat_entry::kEndMark) {
        return Finish(walk.running, true);
    }
    if (ClassifyFatEntry(entry) == FatEntryClass::LongName) {
        GatherLongName(walk, entry);
        ++walk.entry;
        return {};
    }
    walk.inLongRun = false;
    return ShortEntry(walk, entry);
}

void FatWalker::GatherLongName(Walk& walk, ByteSpan entry) {
    // Inside a deleted folder only deleted long-name entries can belong to a deleted file.
    if (walk.kind == WalkKind::DeletedDir && !IsDeletedEntry(entry)) {
        m_longName.clear();
        return;
    }
    if (!walk.inLongRun) {
        m_longName.clear();
        walk.inLongRun = true;
    }
    // The last piece of a long name is stored first, so each piece goes in front. Only damaged
    // directories gather more than 255 characters; the name keeps its first 255.
    m_longName = CutToCodePoints(LongNamePiece(entry) + m_longName, fat_entry::kLongNameMaxChars);
}

FatWalker::Action FatWalker::ShortEntry(Walk& walk, ByteSpan entry) {
    const bool deleted = IsDeletedEntry(entry);
    const FatEntryClass cls = ClassifyFatEntry(entry);
    if (walk.kind == WalkKind::DeletedDir && !deleted) {
        m_longName.clear();
    }
    if (walk.kind != WalkKind::RootFiles || cls == FatEntryClass::File) {
        ++m_context.progress.m_scannedCount;
    }
    if (cls == FatEntryClass::Other) {
        ++walk.entry;  // a volume label keeps the gathered long name
        return {};
    }
    const bool file = cls == FatEntryClass::File;
    switch (walk.kind) {
        case WalkKind::RootFiles:
        case WalkKind::LiveFiles:
            if (file && deleted) {
                if (LimitReached()) {
                    return Finish(ScanResult::LimitReached, false);
                }
                AddDeletedFatFile(entry, walk.location);
            } else if (!file && !deleted) {
                return DescendLive(walk, entry, WalkKind::LiveFiles);
            }
            break;
        case WalkKind::RootDeletedDirs:
        case WalkKind::LiveForDeletedDirs:
            if (!file && !deleted) {
                return DescendLive(walk, entry, WalkKind::LiveForDeletedDirs);
            }
            if (!file && deleted) {
                StartCandidates(walk, entry);
                return {};
            }
            break;
        case WalkKind::DeletedDir:
            if (file && deleted) {
                if (LimitReached()) {
                    return Finish(ScanResult::LimitReached, false);
                }
                AddDeletedFatFile(entry, walk.location);
            } else if (!file && deleted) {
                StartCandidates(walk, entry);
                return {};
            }
            break;
    }
    EndShortEntry(walk);
    return {};
}

FatWalker::Action FatWalker::DescendLive(Walk& walk, ByteSpan entry, WalkKind childKind) {
    if (Depth(childKind) + 1 > m_geometry.m_depthLimit) {
        // Too deep: the rest of this cluster's entries are passed over.
        m_longName.clear();
        walk.entry = m_geometry.m_entriesPerCluster;
        return {};
    }
    Action action;
    action.kind = ActionKind::Descend;
    action.child.kind = childKind;
    action.child.first = FirstClusterOf(entry);
    action.child.parent = ParentOfChildren(walk);
    action.child.location = ChildLocation(entry, walk.location);
    return action;
}

void FatWalker::StartCandidates(Walk& walk, ByteSpan entry) {
    // Entries with every time 0 and every date 1 January 2000 are passed over.
    if (HasPlaceholderTimestamps(entry)) {
        EndShortEntry(walk);
        return;
    }
    // Deleting a folder leaves only the low word of its first cluster trustworthy; the high
    // word is tried from 0 upwards.
    Candidates c;
    c.low = LowClusterWordOf(entry);
    c.parent = ParentOfChildren(walk);
    c.location = ChildLocation(entry, walk.location);
    walk.pending = std::move(c);
}

FatWalker::Action FatWalker::TryNextCandidate(Walk& walk) {
    Candidates& c = *walk.pending;
    const std::uint32_t limit = std::max<std::uint32_t>(m_geometry.m_highWordLimit, 1);
    if (c.nextHigh >= limit) {
        walk.pending.reset();
        EndShortEntry(walk);
        return {};
    }
    const std::uint32_t candidate = (c.nextHigh << 16) | c.low;
    ++c.nextHigh;
    if (!IsRoot(walk.kind) && candidate >= kFat32EndOfChain) {
        walk.pending.reset();
        return Finish(walk.running, true);
    }
    if (candidate < m_visitedClusters.size() && m_visitedClusters[candidate]) {
        return {};
    }
    if (Depth(WalkKind::DeletedDir) + 1 > m_geometry.m_depthLimit) {
        walk.pending.reset();
        EndShortEntry(walk);
        return {};
    }
    Action action;
    action.kind = ActionKind::Descend;
    action.child.kind = WalkKind::DeletedDir;
    action.child.first = candidate;
    action.child.parent = c.parent;
    action.child.location = c.location;
    return action;
}

FolderId FatWalker::ChildLocation(ByteSpan entry, FolderId parentLocation) {
    return m_context.appData.m_folderTree.Child(
        parentLocation,
        m_longName.empty() ? ShortNameOf(entry, m_context.options.codePage) : m_longName);
}

void FatWalker::AddDeletedFatFile(ByteSpan entry, FolderId location,
                                  const FatEarlierGeometry* earlier) {
    m_currentSize = 0;
    m_currentType.clear();
    FatShortNameParts parts = ShortNamePartsOf(entry, m_context.options.codePage);
    // The name the user gave the file tells its type: the short name's extension is cut to
    // three letters ("docx" becomes "DOC", "mpeg" "MPE"), so it decides only where there is no
    // long name.
    m_currentType = m_longName.empty() ? AsciiLower(parts.extension) : TypeOfName(m_longName);
    const std::string& filter = m_context.options.extensionFilter;
    if (!filter.empty() && filter != "*" && !EqualsIgnoringAsciiCase(m_currentType, filter)) {
        return;
    }
    ++m_deletedFileCount;
    std::string shortName = std::move(parts.name);
    if (!parts.extension.empty()) {
        shortName += "." + parts.extension;
    }
    m_currentSize = FileSizeOf(entry);
    if (m_currentSize == 0 && !m_context.options.scanZeroSizeFiles) {
        return;
    }
    const FatGeometry& g = m_geometry;
    const std::uint32_t first = FirstClusterOf(entry);
    const std::uint64_t clusters = (m_currentSize + g.m_clusterSize - 1) / g.m_clusterSize;

    FoundRow row;
    if (m_longName.empty()) {
        row.name = std::move(shortName);
    } else {
        row.name = m_longName;
        row.shortName = std::move(shortName);
    }
    row.type = m_currentType;
    row.size = m_currentSize;
    row.modified = FatModifiedTime(Le16Or0(entry, fat_entry::kWriteDate),
                                   Le16Or0(entry, fat_entry::kWriteTime));
    row.folder = location;
    const FatFileFacts facts{first, m_currentSize, m_currentType};
    if (earlier != nullptr) {
        // Where the earlier geometry puts the first cluster, if that lies on the volume.
        const std::uint64_t offset =
            earlier->firstDataOffset + (std::uint64_t{first} - 2) * earlier->clusterSize;
        const bool placed = earlier->known && first >= 2 && earlier->clusterSize > 0 &&
                            offset < m_context.volume.Size();
        row.fatStartOffset = placed ? offset : kNoFatStartOffset;
        row.chance =
            placed ? FatPlanOrQueue(PlanFatChanceAt(g, m_context.volume, m_signatures, facts,
                                                    {offset, earlier->clusterSize}),
                                    facts, m_context.appData.RowCount(), m_checks, m_pendingChances)
                   : 1;
        m_context.appData.AppendFatRow(row);
        return;
    }
    // Cluster numbers below 2 or past the table would land in the table or the root folder.
    row.fatStartOffset = g.IsDataCluster(first) ? g.ClusterOffset(first) : kNoFatStartOffset;
    row.chance = FatChanceOrQueue(g, m_context.volume, m_signatures, facts, clusters,
                                  m_context.appData.RowCount(), m_checks, m_pendingChances);
    m_context.appData.AppendFatRow(row);
}

}  // namespace vellora
