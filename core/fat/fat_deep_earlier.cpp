#include <algorithm>
#include <utility>

#include "core/common/cluster_limits.h"
#include "core/common/found_folder_path.h"
#include "core/common/geometry_proposals.h"
#include "core/fat/fat_deep_scan.h"
#include "core/fat/fat_folder_cluster.h"
#include "core/fat/fat_layout.h"

// The FAT deep scan's folders from an earlier format with another geometry: found by their "."
// entries during the sweep, the geometry worked out from them, then read whole with it.

namespace vellora {
void FatDeepScan::FindEarlierFolders(ByteSpan cluster, std::uint32_t number) {
    // Another format's clusters begin on any sector: each sector may open a folder.
    const std::uint32_t step = std::max<std::uint32_t>(m_geometry.m_bytesPerSector, 512);
    for (std::size_t at = 0; at + 2 * fat_entry::kSize <= cluster.size(); at += step) {
        const ByteSpan opening = cluster.subspan(at, 2 * fat_entry::kSize);
        if (!OpensWithDotEntries(opening)) {
            continue;
        }
        const std::uint32_t self = FirstClusterOf(opening.first(fat_entry::kSize));
        if ((at == 0 && self == number) || self < 2 || !BudgetLeft()) {
            continue;  // today's own folder, or no cluster at all
        }
        EarlierFolder f;
        f.offset = m_geometry.ClusterOffset(number) + at;
        f.self = self;
        f.parent = FirstClusterOf(opening.subspan(fat_entry::kSize));
        m_earlier.push_back(std::move(f));
    }
}

void FatDeepScan::DeriveEarlierGeometry() {
    const FatGeometry& g = m_geometry;
    // Two folders fix the geometry: their offsets differ by their clusters' difference times the
    // cluster size. Neighbours in offset order propose; the proposal most folders fit wins.
    using Proposal = GeometryProposal;
    std::vector<Proposal> proposals;
    for (std::size_t i = 0; i + 1 < m_earlier.size(); ++i) {
        for (std::size_t j = i + 1; j < std::min(m_earlier.size(), i + 3); ++j) {
            const EarlierFolder& a = m_earlier[i];
            const EarlierFolder& b = m_earlier[j];
            if (b.self <= a.self) {
                continue;
            }
            const std::uint64_t bytes = b.offset - a.offset;
            const std::uint64_t clusters = b.self - a.self;
            if (bytes % clusters != 0) {
                continue;
            }
            const std::uint64_t size = bytes / clusters;
            if (size < g.m_bytesPerSector || size > kMaxClusterSize || (size & (size - 1)) != 0) {
                continue;
            }
            const std::uint64_t before = std::uint64_t{a.self - 2} * size;
            if (before > a.offset) {
                continue;
            }
            proposals.push_back({static_cast<std::uint32_t>(size), a.offset - before});
        }
    }
    // The most proposed few are weighed by the folders that fit them.
    const auto counted = MostProposed(std::move(proposals), 4);
    std::size_t best = 0;
    for (const auto& [votes, p] : counted) {
        std::size_t fits = 0;
        for (const EarlierFolder& f : m_earlier) {
            fits += f.offset >= p.firstData && (f.offset - p.firstData) % p.clusterSize == 0 &&
                            (f.offset - p.firstData) / p.clusterSize + 2 == f.self
                        ? 1
                        : 0;
        }
        if (fits >= 2 && fits > best) {
            best = fits;
            m_earlierGeometry = {true, p.firstData, p.clusterSize};
        }
    }
}

bool FatDeepScan::InEarlierFolder(std::uint32_t cluster) const {
    // A cluster of today's numbering that lies wholly inside a folder read with the earlier
    // geometry is that folder's, not a folder of today's.
    const std::uint64_t begin = m_geometry.ClusterOffset(cluster);
    const std::uint64_t end = begin + m_geometry.m_clusterSize;
    const auto it =
        std::upper_bound(m_earlierRanges.begin(), m_earlierRanges.end(), begin,
                         [](std::uint64_t value, const std::pair<std::uint64_t, std::uint64_t>& r) {
                             return value < r.first;
                         });
    return it != m_earlierRanges.begin() && end <= std::prev(it)->second;
}

void FatDeepScan::ReadEarlierFolders() {
    const FatGeometry& g = m_geometry;
    const FatEarlierGeometry& e = m_earlierGeometry;
    std::vector<std::byte> bytes;
    for (std::size_t i = 0; i < m_earlier.size(); ++i) {
        EarlierFolder& f = m_earlier[i];
        const bool fits = e.known && f.offset >= e.firstDataOffset &&
                          (f.offset - e.firstDataOffset) % e.clusterSize == 0 &&
                          (f.offset - e.firstDataOffset) / e.clusterSize + 2 == f.self;
        // A folder of an unknown geometry is read for one of today's clusters: its first entries.
        const std::uint64_t clusterSize = fits ? e.clusterSize : g.m_clusterSize;
        // A folder goes on in the clusters that follow a full one, up to the next folder found:
        // each byte is read once however many folders the volume holds.
        const std::uint64_t next =
            i + 1 < m_earlier.size() ? m_earlier[i + 1].offset : m_context.volume.Size();
        std::uint64_t at = f.offset;
        f.entriesBegin = m_earlierEntries.size();
        std::swap(m_entries, m_earlierEntries);
        for (bool first = true;; first = false) {
            // A folder of an unknown geometry reads up to the next one found, if that is closer.
            const std::uint64_t length = fits ? clusterSize : std::min(clusterSize, next - at);
            if (at + length > next || length < 2 * fat_entry::kSize ||
                at - f.offset >= kMaxFolderBytes || !BudgetLeft()) {
                break;
            }
            bytes.assign(static_cast<std::size_t>(length), std::byte{0});
            m_context.volume.ReadAt(at, bytes.data(), bytes.size());
            const FatFolderCluster kind = ClassifyFolderCluster(bytes, first ? f.self : 0);
            if (!first && kind.kind != FatFolderClusterKind::Later) {
                break;
            }
            ParseEntries(bytes, 0, first);
            at += length;
            if (!fits || !kind.full) {
                break;
            }
        }
        std::swap(m_entries, m_earlierEntries);
        f.bytes = fits ? at - f.offset : 0;
        f.entriesEnd = m_earlierEntries.size();
        if (f.bytes > 0) {
            m_earlierRanges.emplace_back(f.offset, f.offset + f.bytes);
        }
    }
    // Folders name their parents through ".."; the parent must list them.
    std::vector<std::size_t> bySelf(m_earlier.size());
    for (std::size_t i = 0; i < bySelf.size(); ++i) {
        bySelf[i] = i;
    }
    std::sort(bySelf.begin(), bySelf.end(),
              [&](std::size_t a, std::size_t b) { return m_earlier[a].self < m_earlier[b].self; });
    for (EarlierFolder& child : m_earlier) {
        if (child.bytes == 0 || child.parent < 2) {
            continue;
        }
        const auto it = std::lower_bound(
            bySelf.begin(), bySelf.end(), child.parent,
            [&](std::size_t index, std::uint32_t value) { return m_earlier[index].self < value; });
        if (it == bySelf.end() || m_earlier[*it].self != child.parent ||
            m_earlier[*it].bytes == 0 || &m_earlier[*it] == &child) {
            continue;
        }
        const EarlierFolder& parent = m_earlier[*it];
        for (std::size_t k = parent.entriesBegin; k < parent.entriesEnd; ++k) {
            const ByteSpan entry(m_earlierEntries[k].bytes);
            if (ClassifyFatEntry(entry) == FatEntryClass::Directory &&
                (FirstClusterOf(entry) == child.self ||
                 (IsDeletedEntry(entry) && LowClusterWordOf(entry) == (child.self & 0xFFFF)))) {
                child.named = true;
                child.name = m_earlierEntries[k].longName.empty()
                                 ? ShortNameOf(entry, m_context.options.codePage)
                                 : m_earlierEntries[k].longName;
                child.parentIndex = *it;
                break;
            }
        }
    }
}

ScanResult FatDeepScan::AddEarlierRows() {
    for (std::size_t i = 0; i < m_earlier.size(); ++i) {
        const EarlierFolder& f = m_earlier[i];
        const FatEarlierGeometry unknown;
        const FatEarlierGeometry& geometry = f.bytes > 0 ? m_earlierGeometry : unknown;
        for (std::size_t k = f.entriesBegin; k < f.entriesEnd; ++k) {
            const FoundEntry& e = m_earlierEntries[k];
            const ByteSpan entry(e.bytes);
            if (ClassifyFatEntry(entry) != FatEntryClass::File) {
                continue;
            }
            if (m_context.FatLimitReached()) {
                return ScanResult::LimitReached;
            }
            FolderTree& tree = m_context.appData.m_folderTree;
            const FolderId location = PlaceFoundFolder(
                m_earlier, i, [](const EarlierFolder&) { return nullptr; },
                [](const EarlierFolder& folder) { return folder.parentIndex; },
                [&](const EarlierFolder& folder) {
                    return tree.Child(m_rootLocation, LostFolderName(folder.self));
                },
                [&](FolderId parent, const std::string& name) { return tree.Child(parent, name); });
            m_walker.SetLongName(e.longName);
            m_walker.AddDeletedFatFile(entry, location, &geometry);
        }
    }
    m_walker.SetLongName({});
    return ScanResult::Completed;
}

}  // namespace vellora
