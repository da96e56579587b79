#include "core/ntfs/ntfs_scan.h"

#include <optional>
#include <string>
#include <vector>

#include "core/common/text.h"
#include "core/ntfs/attribute_list.h"
#include "core/ntfs/file_time.h"
#include "core/ntfs/folder_locator.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_geometry.h"
#include "core/ntfs/ntfs_layout.h"
#include "core/ntfs/ntfs_walk.h"
#include "core/ntfs/run_list.h"

namespace vellora {

using namespace ntfs;

bool NtfsWalk::PassesFilter(const std::string& type) const {
    const std::string& filter = m_context.options.extensionFilter;
    return filter.empty() || filter == "*" || EqualsIgnoringAsciiCase(filter, type);
}

NtfsWalk::Examined NtfsWalk::ExamineRecord(ByteSpan block) {
    // Only deleted file records: flags exactly 0 (neither in use nor a folder), no extension
    // records, and an intact update sequence. The record's own flags decide, not $MFT's bitmap:
    // a record the bitmap marks in use whose flags say deleted is listed, one the bitmap marks
    // free whose flags say in use is not. So the whole MFT is read; reading only the records the
    // bitmap marks free would drop the first kind, and where deleted and live records alternate
    // (every other file of a folder deleted) it would cost one request per record.
    if (block.empty() || !HasFileSignature(block) || Le16Or0(block, kRecordFlags) != 0 ||
        Le64Or0(block, kRecordBaseReference) != 0) {
        return Examined::Continue;
    }
    m_record.assign(block.begin(), block.end());
    if (!ApplyUpdateSequence(m_record)) {
        return Examined::Continue;
    }
    const MftRecordFetcher fetcher(m_context.volume, m_geometry.extents, m_recordSize);
    return ListRecord(m_record, {}, fetcher);
}

NtfsWalk::Examined NtfsWalk::ListRecord(ByteSpan record, const RecordPlace& place,
                                        const MftRecordFetcher& fetcher) {
    const bool deep = place.offset != 0;
    std::string name;
    std::string type;
    std::uint64_t modified = 0;
    std::uint64_t created = 0;
    bool hasModified = false;
    std::uint64_t parent = FolderLocator::kNoParent;
    std::uint64_t parentReference = 0;
    const std::uint32_t recordNumber = Le32Or0(record, kRecordNumber);
    Examined result = Examined::Continue;
    // A record found outside $MFT, or past its end, may be an earlier format's, which counted
    // its clusters in another size: its allocations say which.
    // Worked out when an attribute list or a non-resident stream first needs it: a record of
    // resident attributes alone, as most small files are, never does.
    struct OwnGeometry {
        bool reclustered = false;
        std::uint32_t clusterSize = 0;
        std::uint64_t longestRun = 0;
    };
    std::optional<OwnGeometry> own;
    const auto geometry = [&]() -> const OwnGeometry& {
        if (!own) {
            const std::optional<std::uint32_t> ownClusterSize = AllocationClusterSize(record);
            OwnGeometry g;
            g.reclustered = ownClusterSize && *ownClusterSize != m_geometry.boot.clusterSize;
            g.clusterSize = g.reclustered ? *ownClusterSize : m_geometry.boot.clusterSize;
            g.longestRun = LongestRun(g.reclustered ? 0 : m_geometry.bitmap.Bits(),
                                      m_context.volume.Size(), g.clusterSize);
            own = g;
        }
        return *own;
    };
    // A file whose attributes outgrew its record keeps the rest in extension records.
    std::vector<std::vector<std::byte>> extensions;
    const auto takeName = [&](const AttributeView& a) {
        const auto fileName = ReadFileName(a);
        if (!fileName || !IsUsableNamespace(fileName->nameSpace)) {
            return;
        }
        parent = fileName->parentRecord;
        parentReference = Le64Or0(fileName->value, kFnParentReference);
        name = FileNameText(*fileName);
        // A name without a dot keeps the type an earlier name of the record gave.
        if (const auto dot = name.rfind('.'); dot != std::string::npos) {
            type = AsciiLower(std::string_view(name).substr(dot + 1));
        }
    };
    bool nameSought = false;

    WalkFileRecordAttributes(record, [&](const AttributeView& a) {
        switch (a.type) {
            case kAttrAttributeList: {
                const std::vector<std::byte> list = ReadAttributeList(
                    m_context.volume, record, geometry().clusterSize, geometry().longestRun);
                extensions = ExtensionRecords(fetcher, record, recordNumber,
                                              ParseAttributeList(list), 0, place.owner);
                return true;
            }
            case kAttrStandardInformation:
                if (const auto time = Le64(a.value, kSiModificationTime)) {
                    modified = *time;
                    hasModified = true;
                }
                created = Le64(a.value, kSiCreationTime).value_or(0);
                return true;
            case kAttrFileName:
                takeName(a);
                return true;
            case kAttrData:
                break;
            default:
                return true;
        }
        // A piece that continues a run list begun elsewhere is no stream of its own.
        if (a.nonResident && Le64Or0(record, a.offset + kAttrStartVcn) != 0) {
            return true;
        }
        if (name.empty() && !nameSought) {
            // The name moved to an extension record with the attributes that did not fit.
            nameSought = true;
            for (const std::vector<std::byte>& extension : extensions) {
                WalkFileRecordAttributes(extension, [&](const AttributeView& e) {
                    if (e.type == kAttrFileName) {
                        takeName(e);
                    }
                    return true;
                });
            }
        }
        // A record found outside $MFT without a name is one the format wrote empty, or too
        // damaged to tell what it was.
        if (deep && name.empty()) {
            return false;
        }
        if (!PassesFilter(type)) {
            return true;
        }
        const std::uint64_t size = a.nonResident ? a.realSize : a.valueLength;
        if (size == 0 && !m_context.options.scanZeroSizeFiles) {
            return true;
        }
        // One row object serves the whole walk, so its texts keep their storage.
        FoundRow& row = m_row;
        row.recordNumber = recordNumber;
        row.attributeOffset = static_cast<std::uint32_t>(a.offset);
        row.recordOffset = place.offset;
        row.name = name;
        row.type = type;
        if (hasModified) {
            FormatFileTime(modified, m_utcOffset, row.modified);
        } else {
            row.modified.clear();
        }
        row.size = size;
        const bool ownGeometry = a.nonResident && geometry().reclustered;
        if (ownGeometry) {
            // Its geometry is settled, and its chance taken, once every record has been read.
            row.chance = 1;
            AttributeView data = a;
            data.value = {};
            m_reclustered.push_back({m_appData.RowCount(), place.offset, recordNumber, data});
        } else {
            if (a.nonResident) {
                m_layout = GatherDataRuns(record, a, extensions, geometry().clusterSize,
                                          geometry().longestRun);
            } else {
                m_layout = {};
            }
            row.chance = m_chance.ChanceOrQueue(a, m_layout, type, size, m_runList,
                                                m_appData.RowCount(), m_checks, m_pending);
        }
        if (deep) {
            // The folders above it may still be ahead on the volume: its location is filled in
            // once the whole volume has been read.
            row.folder = kDetachedTop;
            m_deepLocations.push_back({m_appData.RowCount(), parentReference, created});
        } else if (m_deferLocations) {
            row.folder = kVolumeRoot;
            m_walkLocations.push_back({m_appData.RowCount(), parent});
        } else {
            row.folder = m_locator.LocationOf(parent);
        }
        m_appData.AppendNtfsRow(row);
        if (ownGeometry) {
            m_appData.m_rowClusters.back() = {geometry().clusterSize, kUnknownClusterOrigin};
        }
        m_appData.m_foundCount += 1;
        if (m_appData.RowCount() >= m_rowLimit) {
            result = Examined::LimitReached;
            return false;
        }
        return true;
    });
    return result;
}

ScanResult ScanNtfs(ScanContext& context) {
    auto geometry = ReadNtfsGeometry(context.volume, context.appData);
    if (!geometry) {
        return ScanResult::ScanFailed;
    }
    NtfsWalk walk(context, std::move(*geometry));
    return walk.Run();
}

}  // namespace vellora
