/*
 * Turns a parent record number into a folder of the catalogue's tree by climbing from record to
 * record until the root, a resolved folder or a break in the chain, then adding the names from the
 * top down. LocationOf answers from m_prefixes or lets BuildLocation climb; each step goes through
 * ReadFolder, which prefers what Preload has stored. Preload is optional and does nothing until
 * ReadThrough has set a reader. Reads and parsing share the one buffer m_record, so an object
 * serves one call at a time.
 */
#include "core/ntfs/folder_locator.h"

#include <algorithm>
#include <optional>

#include "core/ntfs/attribute_list.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_geometry.h"
#include "core/ntfs/ntfs_layout.h"
#include "core/volume/read_ring.h"

namespace vellora {

using namespace ntfs;

namespace {
// Enough folders for any real volume; past this the cache starts afresh rather than grow.
constexpr std::size_t kMaxCachedFolders = std::size_t{1} << 20;
}  // namespace

// The extents are copied, so the caller's span may go; the volume and the tree are held by
// reference and must outlive this object.
FolderLocator::FolderLocator(const RawVolume& volume, std::span<const MftExtent> extents,
                             std::uint32_t recordSize, FolderTree& tree, std::uint32_t clusterSize)
    : m_volume(volume),
      m_extents(extents.begin(), extents.end()),
      m_recordSize(recordSize),
      m_clusterSize(clusterSize),
      m_tree(tree),
      m_record(recordSize) {}

FolderId FolderLocator::LocationOf(std::uint64_t parent) {
    if (parent == kRootFolderRecord) {
        return kVolumeRoot;
    }
    if (parent == kNoParent) {
        return Unknown();
    }
    // Most files sit in folders resolved before.
    if (const auto it = m_prefixes.find(parent); it != m_prefixes.end()) {
        return it->second;
    }
    return BuildLocation(parent);
}

bool FolderLocator::Known(std::uint64_t number) const {
    return number == kRootFolderRecord || number == kNoParent || m_prefixes.contains(number) ||
           m_preloaded.contains(number);
}

void FolderLocator::Preload(std::span<const std::uint64_t> parents) {
    if (m_reader == nullptr) {
        return;
    }
    std::optional<ReadRing> ring;
    ring.emplace(*m_reader, std::max(1u, m_reader->Profile().requestsInFlight));
    if (!ring->Ready()) {
        // Without a ring the loop below reads the records one by one through the reader.
        ring.reset();
    }
    std::vector<std::uint64_t> level;
    for (const std::uint64_t parent : parents) {
        if (!Known(parent)) {
            level.push_back(parent);
        }
    }
    std::vector<std::uint64_t> next;
    // Reads may finish in another order than they began, so each slot remembers which record it is
    // reading.
    std::vector<std::uint64_t> bySlot(ring ? ring->Depth() : 0);
    // Each level lies one folder further up; a chain deeper than any lookup follows is damage.
    for (std::size_t depth = 0; depth < kMaxDepth && !level.empty(); ++depth) {
        // Files in one folder name the same parent; sorting brings the repeats together for unique
        // to drop, so 9, 4, 9 becomes 4, 9.
        std::sort(level.begin(), level.end());
        level.erase(std::unique(level.begin(), level.end()), level.end());
        if (m_preloaded.size() + level.size() > kMaxCachedFolders) {
            return;  // the rest is looked up as it is needed
        }
        next.clear();
        // Expects the record in m_record when readOk is true. Failures are stored too, so
        // ReadFolder does not try them again. A folder that names itself or one already read as
        // its parent is Known, which ends a loop.
        const auto keep = [&](std::uint64_t number, bool readOk) {
            Folder& folder = m_preloaded[number];
            folder.link = ParseFolder(number, readOk, folder.name, folder.parent);
            if (folder.link == Link::Folder && !Known(folder.parent)) {
                next.push_back(folder.parent);
            }
        };
        std::size_t started = 0;
        std::size_t ended = 0;
        while (ended < level.size()) {
            while (ring && started < level.size() && !ring->Full()) {
                const std::uint64_t number = level[started++];
                const auto position = LocateMftRecord(m_extents, m_recordSize, number);
                if (!position || *position > m_volume.Size()) {
                    keep(number, false);
                    ++ended;
                    continue;
                }
                bySlot[ring->Start(*position, m_recordSize)] = number;
            }
            if (!ring) {
                const std::uint64_t number = level[ended++];
                const auto position = LocateMftRecord(m_extents, m_recordSize, number);
                bool readOk = false;
                if (position && *position <= m_volume.Size()) {
                    const ReadResult r = m_reader->ReadAt(*position, m_record.data(), m_recordSize);
                    readOk = r.ok && r.count == m_recordSize;
                }
                keep(number, readOk);
                continue;
            }
            // The filling loop stops early only on a full ring, so an idle one here means the rest
            // of the level was settled without a read.
            if (ring->Idle()) {
                continue;
            }
            ring->Reap([&](unsigned slot, ReadResult result, const std::byte* bytes) {
                const bool readOk = result.ok && result.count == m_recordSize;
                if (readOk) {
                    // ParseFolder works on m_record and undoes the update sequence in place, which
                    // the ring's const bytes do not allow.
                    std::copy(bytes, bytes + m_recordSize, m_record.begin());
                }
                keep(bySlot[slot], readOk);
                ++ended;
            });
        }
        level.swap(next);
    }
}

FolderLocator::Link FolderLocator::ReadFolder(std::uint64_t number, std::string& name,
                                              std::uint64_t& parent) {
    if (const auto it = m_preloaded.find(number); it != m_preloaded.end()) {
        name = it->second.name;
        parent = it->second.parent;
        return it->second.link;
    }
    const auto position = LocateMftRecord(m_extents, m_recordSize, number);
    if (!position || *position > m_volume.Size()) {
        return Link::Unreadable;
    }
    const ReadResult r = m_reader != nullptr
                             ? m_reader->ReadAt(*position, m_record.data(), m_recordSize)
                             : m_volume.ReadAt(*position, m_record.data(), m_recordSize);
    return ParseFolder(number, r.ok && r.count == m_recordSize, name, parent);
}

FolderLocator::Link FolderLocator::ParseFolder(std::uint64_t number, bool readOk, std::string& name,
                                               std::uint64_t& parent) {
    if (!readOk) {
        return Link::Unreadable;
    }
    const ByteSpan record(m_record);
    // Flags 2 (deleted folder) and 3 (folder in use) are folders; anything else means the
    // record was reused for a file and the chain cannot be trusted past it.
    const std::uint16_t flags = Le16Or0(record, kRecordFlags);
    // Tested before the signature, so flags other than a folder's give NotFolder whatever else the
    // record holds, and BuildLocation puts the names below it in "$UNKNOWN" rather than
    // kDetachedTop.
    if (flags != kRecordDirectory && flags != (kRecordDirectory | kRecordInUse)) {
        return Link::NotFolder;
    }
    // ApplyUpdateSequence changes m_record, so it comes last and runs only on a base record with
    // the signature. `record` views the same bytes, so the walk below sees them repaired.
    if (!HasFileSignature(record) || Le64Or0(record, kRecordBaseReference) != 0 ||
        !ApplyUpdateSequence(m_record)) {
        return Link::Unreadable;
    }
    bool found = false;
    // Returning false ends the walk at the first usable name; the extension records are searched
    // with the same lambda.
    const auto takeName = [&](const AttributeView& a) {
        if (a.type != kAttrFileName) {
            return true;
        }
        const auto fileName = ReadFileName(a);
        if (!fileName || !IsUsableNamespace(fileName->nameSpace)) {
            return true;
        }
        name = FileNameText(*fileName);
        parent = fileName->parentRecord;
        found = true;
        return false;
    };
    WalkFileRecordAttributes(record, takeName);
    if (!found) {
        // A folder whose index outgrew its record may keep its name in an extension record.
        const std::vector<std::byte> list =
            ReadAttributeList(m_volume, record, m_clusterSize,
                              m_clusterSize == 0 ? 0 : m_volume.Size() / m_clusterSize);
        if (!list.empty()) {
            const MftRecordFetcher fetcher(m_volume, m_extents, m_recordSize);
            const auto owner =
                (flags & kRecordInUse) != 0 ? RecordOwner::Live : RecordOwner::Deleted;
            for (const std::vector<std::byte>& extension : ExtensionRecords(
                     fetcher, record, number, ParseAttributeList(list), kAttrFileName, owner)) {
                WalkFileRecordAttributes(extension, takeName);
                if (found) {
                    break;
                }
            }
        }
    }
    return found ? Link::Folder : Link::Unreadable;
}

// Climbs first, collecting names from the file's folder upwards, then goes through them backwards
// to build the path. If record 50 is "c" with parent 40, and 40 is "b" in the root, chain holds c,
// b and head is the root; b is added under the root and cached for 40, then c under b, cached for
// 50 and returned.
FolderId FolderLocator::BuildLocation(std::uint64_t parent) {
    struct Step {
        std::uint64_t number;
        std::string name;
    };
    std::vector<Step> chain;
    FolderId head = kDetachedTop;  // what the topmost name resolved stands in
    bool cacheable = true;         // false when the result depends on where the chain was entered
    std::uint64_t current = parent;
    bool currentEnds = false;  // `current` itself ends the chain without a name
    for (;;) {
        if (const auto it = m_prefixes.find(current); it != m_prefixes.end()) {
            head = it->second;
            break;
        }
        const bool loops = std::any_of(chain.begin(), chain.end(),
                                       [current](const Step& s) { return s.number == current; });
        // If 70 names 80 as its parent and 80 names 70, entering at 70 puts 70 below 80, and
        // entering at 80 does the reverse. A chain cut at kMaxDepth likewise depends on its start,
        // so neither result may be cached for other files.
        if (loops || chain.size() >= kMaxDepth) {
            cacheable = false;
            break;
        }
        std::string name;
        std::uint64_t next = 0;
        const Link link = ReadFolder(current, name, next);
        if (link == Link::NotFolder) {
            head = Unknown();
            currentEnds = true;
            break;
        }
        if (link == Link::Unreadable) {
            currentEnds = true;
            break;
        }
        chain.push_back({current, std::move(name)});
        if (next == kRootFolderRecord) {
            head = kVolumeRoot;
            break;
        }
        current = next;
    }
    // Makes room for every step and for the ending record. head is already a copy, so clearing
    // does not disturb this lookup.
    if (cacheable && m_prefixes.size() + chain.size() + 1 > kMaxCachedFolders) {
        m_prefixes.clear();
    }
    // The ending record has no step in chain, so it is cached here; otherwise each further file
    // below it would look it up again.
    if (cacheable && currentEnds) {
        m_prefixes.emplace(current, head);
    }
    FolderId prefix = head;
    for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
        prefix = m_tree.Child(prefix, step->name);
        if (cacheable) {
            m_prefixes.emplace(step->number, prefix);
        }
    }
    return prefix;
}

}  // namespace vellora
