#include "core/exfat/exfat_deep_scan.h"

#include <algorithm>
#include <optional>

#include "core/catalogue/sweep_progress.h"
#include "core/common/found_folder_path.h"
#include "core/common/text.h"
#include "core/exfat/exfat_walker.h"

namespace vellora {
namespace {

bool StartsSet(std::uint8_t type) {
    return type == exfat_entry::kFile || type == exfat_entry::kDeletedFile;
}

}  // namespace

const std::string* ExfatWalkedFolders::PlaceOf(std::uint64_t c) const {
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

bool ExfatDeepScan::BudgetLeft() const {
    // Found folders and sets count as rows would: a crafted volume full of folder-like clusters
    // ends at the row limit rather than filling memory.
    const std::uint64_t held = m_context.appData.RowCount() + m_folders.size() + m_sets.size();
    return held < m_context.RowLimit();
}

std::size_t ExfatDeepScan::FolderOf(std::uint32_t first) const {
    const auto it =
        std::lower_bound(m_folders.begin(), m_folders.end(), first,
                         [](const Folder& f, std::uint32_t value) { return f.first < value; });
    return it != m_folders.end() && it->first == first
               ? static_cast<std::size_t>(it - m_folders.begin())
               : kNoFolder;
}

ScanResult ExfatDeepScan::Run() {
    for (const std::uint64_t offset : m_context.appData.m_fatStartOffsets) {
        if (offset != kNoFatStartOffset) {
            m_knownStarts.push_back(offset);
        }
    }
    std::sort(m_knownStarts.begin(), m_knownStarts.end());
    const ScanResult result = Sweep();
    Link();
    // A stop keeps what was found before it.
    const ScanResult added = AddRows();
    return result == ScanResult::Completed ? added : result;
}

ScanResult ExfatDeepScan::Sweep() {
    const ExfatGeometry& g = m_geometry;
    const std::uint64_t clusterSize = g.m_clusterSize;
    const std::uint64_t begin = g.m_heapOffset;
    const std::uint64_t end = std::min<std::uint64_t>(
        m_context.volume.Size(), begin + std::uint64_t{g.m_clusterCount} * clusterSize);
    std::vector<std::byte> joined;
    return SweepClusters(
        m_context, begin, end, clusterSize,
        [&](std::uint32_t cluster, ByteSpan own) -> std::optional<ScanResult> {
            // A folder goes on in the next cluster only when it filled this one.
            const bool continuation =
                m_lastFolder != kNoFolder && m_lastFull && cluster == m_lastCluster + 1;
            ByteSpan parsed = own;
            if (continuation && !m_carry.empty()) {
                joined.assign(m_carry.begin(), m_carry.end());
                joined.insert(joined.end(), own.begin(), own.end());
                parsed = joined;
            }
            if (!BudgetLeft()) {
                return ScanResult::LimitReached;
            }
            if (!ParseCluster(cluster, parsed, continuation)) {
                m_lastFolder = kNoFolder;
                m_carry.clear();
            }
            return std::nullopt;
        });
}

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
    const std::string* place = walked ? m_walked.PlaceOf(cluster) : nullptr;
    std::size_t folder = kNoFolder;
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
            ++i;
            continue;
        }
        i += set->entryCount;
        ++valid;
        // In a folder the walk read, only folder entries matter: they name found folders.
        if (walked && !set->directory) {
            continue;
        }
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
    m_lastFull = !ended;
    m_lastFolder = folder;
    m_carry.assign(bytes.begin() + static_cast<std::ptrdiff_t>(carryFrom * kSize), bytes.end());
    return true;
}

void ExfatDeepScan::Link() {
    for (std::size_t i = 0; i < m_sets.size(); ++i) {
        const FoundSet& found = m_sets[i];
        if (!found.set.directory) {
            continue;
        }
        const std::size_t child = FolderOf(found.set.firstCluster);
        if (child == kNoFolder || child == found.folder || m_folders[child].named) {
            continue;  // named once; a folder is never its own parent
        }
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

const std::string& ExfatDeepScan::LocationOf(std::size_t index) {
    return PlaceFoundFolder(
        m_folders, index, [&](const Folder& f) { return f.parentPlace; },
        [](const Folder& f) { return f.parent; },
        [&](const Folder& f) {
            return (m_walked.places.empty() ? std::string() : m_walked.places.front() + "/") +
                   LostFolderName(f.first);
        });
}

ScanResult ExfatDeepScan::AddRows() {
    const ExfatGeometry& g = m_geometry;
    for (const FoundSet& found : m_sets) {
        if (found.folder == kNoFolder || found.set.directory) {
            continue;
        }
        const std::uint32_t first = found.set.firstCluster;
        if (g.IsHeapCluster(first) && std::binary_search(m_knownStarts.begin(), m_knownStarts.end(),
                                                         g.ClusterOffset(first))) {
            continue;
        }
        if (m_context.appData.RowCount() >= m_context.RowLimit()) {
            return ScanResult::LimitReached;
        }
        m_walker.AddFile(found.set, LocationOf(found.folder));
    }
    return ScanResult::Completed;
}

}  // namespace vellora
