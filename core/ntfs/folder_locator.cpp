#include "core/ntfs/folder_locator.h"

#include <algorithm>

#include "core/ntfs/attribute_list.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_geometry.h"
#include "core/ntfs/ntfs_layout.h"

namespace vellora {

using namespace ntfs;

namespace {
// Enough folders for any real volume; past this the cache starts afresh rather than grow.
constexpr std::size_t kMaxCachedFolders = std::size_t{1} << 20;
}  // namespace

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

FolderLocator::Link FolderLocator::ReadFolder(std::uint64_t number, std::string& name,
                                              std::uint64_t& parent) {
    const auto position = LocateMftRecord(m_extents, m_recordSize, number);
    if (!position || *position > m_volume.Size()) {
        return Link::Unreadable;
    }
    const ReadResult r = m_reader != nullptr
                             ? m_reader->ReadAt(*position, m_record.data(), m_recordSize)
                             : m_volume.ReadAt(*position, m_record.data(), m_recordSize);
    if (!r.ok || r.count != m_recordSize) {
        return Link::Unreadable;
    }
    const ByteSpan record(m_record);
    // Flags 2 (deleted folder) and 3 (folder in use) are folders; anything else means the
    // record was reused for a file and the chain cannot be trusted past it.
    const std::uint16_t flags = Le16Or0(record, kRecordFlags);
    if (flags != kRecordDirectory && flags != (kRecordDirectory | kRecordInUse)) {
        return Link::NotFolder;
    }
    if (!HasFileSignature(record) || Le64Or0(record, kRecordBaseReference) != 0 ||
        !ApplyUpdateSequence(m_record)) {
        return Link::Unreadable;
    }
    bool found = false;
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
    if (cacheable && m_prefixes.size() + chain.size() + 1 > kMaxCachedFolders) {
        m_prefixes.clear();
    }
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
