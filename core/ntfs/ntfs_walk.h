#pragma once
// The scan of an NTFS volume's MFT, one walk object whose members several files implement:
// ntfs_scan.cpp lists the files of a record, mft_walk.cpp walks the current $MFT,
// deep_pass.cpp reads the whole volume for the records $MFT no longer holds, and
// former_geometry.cpp reads the rows of records an earlier format with another cluster size
// wrote. Only those files include it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/catalogue/scan_context.h"
#include "core/common/bytes.h"
#include "core/common/cluster_bitmap.h"
#include "core/common/large_pages.h"
#include "core/ntfs/attribute_list.h"
#include "core/ntfs/deep_record_sweep.h"
#include "core/ntfs/file_time.h"
#include "core/ntfs/folder_locator.h"
#include "core/ntfs/found_folders.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_data_reader.h"
#include "core/ntfs/ntfs_geometry.h"
#include "core/ntfs/recovery_chance.h"
#include "core/ntfs/run_list.h"
#include "core/signature/cluster_chance.h"
#include "core/signature/deferred_checks.h"
#include "core/signature/signature_table.h"

namespace vellora {

// The record positions that earlier extents' walks went over. A walk goes on past its extent's
// end while blocks hold records, so it can cover the records of an extent that follows or
// overlaps it; those are examined once, by the first walk that reaches them.
class WalkedPositions {
  public:
    explicit WalkedPositions(std::uint32_t recordSize) : m_recordSize(recordSize) {}

    // A walk went over the records from `start` up to `end` (not included).
    void Add(std::uint64_t start, std::uint64_t end) {
        if (start >= end) {
            return;
        }
        // Walks from starts a whole number of records apart step on the same positions; their
        // spans are kept merged, one set per such grid.
        std::map<std::uint64_t, std::uint64_t>& spans = m_spansByGrid[start % m_recordSize];
        auto it = spans.upper_bound(start);
        if (it != spans.begin()) {
            const auto before = std::prev(it);
            if (before->second >= start) {
                start = before->first;
                end = std::max(end, before->second);
                it = spans.erase(before);
            }
        }
        while (it != spans.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = spans.erase(it);
        }
        spans.emplace(start, end);
    }

    bool Contains(std::uint64_t position) const {
        if (m_spansByGrid.empty()) {
            return false;
        }
        const auto grid = m_spansByGrid.find(position % m_recordSize);
        if (grid == m_spansByGrid.end()) {
            return false;
        }
        auto it = grid->second.upper_bound(position);
        return it != grid->second.begin() && position < std::prev(it)->second;
    }

  private:
    std::uint32_t m_recordSize;
    std::map<std::uint64_t, std::map<std::uint64_t, std::uint64_t>> m_spansByGrid;
};

class NtfsWalk {
  public:
    NtfsWalk(ScanContext& context, NtfsGeometry geometry)
        : m_context(context),
          m_appData(context.appData),
          m_geometry(std::move(geometry)),
          m_recordSize(m_geometry.boot.recordSize),
          m_locator(context.volume, m_geometry.extents, m_recordSize, m_appData.m_folderTree,
                    m_geometry.boot.clusterSize),
          m_chance(context.volume, m_geometry.bitmap, m_signatures, m_geometry.boot.clusterSize),
          m_checks(context.volume, m_signatures, &context.control),
          m_utcOffset(CurrentUtcOffsetSeconds()),
          m_rowLimit(context.RowLimit()) {}

    // Walks the MFT, then fills in the chances whose cluster bytes were read behind the walk:
    // every row has its chance before the scan reports how it ended, however it ended.
    ScanResult Run() {
        ScanResult result = Walk();
        if (result == ScanResult::Completed && m_context.options.deepScan) {
            result = DeepPass();
        }
        SettleReclusteredRows();
        m_geometry.bitmap.Release();
        FillPending(m_checks, m_pending, m_appData.m_chances);
        return result;
    }

  private:
    enum class Examined { Continue, LimitReached };
    ScanResult Walk();
    // The walk over every record of every extent, and the one over the records $MFT's bitmap
    // marks free; both list the same deleted records in the same order.
    ScanResult WalkEveryRecord();
    ScanResult WalkFreeRecords(const ClusterBitmap& inUse);
    // Examines the blocks that follow an extent's end while they hold records, from `position`
    // on; the position it stopped at, or nothing when the walk went past the volume's end.
    std::optional<std::uint64_t> WalkOnPastEnd(std::uint64_t position, Examined& examined);
    void CountScanned(std::uint64_t scanned);
    ScanResult DeepPass();
    void WatchSweep(DeepRecordSweep& sweep);
    // Where the record being listed was read.
    struct RecordPlace {
        std::uint64_t offset = 0;  // 0: the current $MFT; else where a deep scan found it
        RecordOwner owner = RecordOwner::Deleted;  // whose its extension records are
    };
    // A deep row whose location waits for the folders the rest of the volume holds.
    struct DeepLocation {
        std::size_t row = 0;
        std::uint64_t parent = 0;  // file reference
        std::uint64_t created = 0;
    };
    // Whether the deep scan's record at `position` (update sequence undone) is the same record
    // as one the walk of the current $MFT examined.
    bool KnownToWalk(std::uint64_t position, ByteSpan record);
    void ExamineFoundRecord(std::uint64_t position, ByteSpan record);
    void FillDeepLocations();
    // Gives the rows listed while m_deferLocations was set their locations, their folders read
    // several at once.
    void FillWalkLocations();
    // Keeps what the record 0 found at `position` says of the $MFT it headed, when that was an
    // earlier file system's with another cluster size.
    void NoteFormerMft(std::uint64_t position, ByteSpan record);
    // Where the clusters of the earlier file system that wrote record `number`, found at
    // `position`, began, for clusters of `clusterSize`; nothing when that cannot be told.
    std::optional<std::uint64_t> FormerOrigin(std::uint64_t position, std::uint32_t number,
                                              std::uint32_t clusterSize) const;
    // The volume cluster bitmap in the clusters of an earlier file system: such a cluster is in
    // use while any of today's clusters it overlaps is.
    const ClusterBitmap& FormerBitmap(std::uint32_t clusterSize, std::uint64_t origin);
    // Reads the rows of records from an earlier format with another cluster size with that
    // file system's geometry, or leaves them at chance 1 when it cannot be worked out.
    void SettleReclusteredRows();

    ScanResult End(ScanResult result) {
        m_geometry.bitmap.Release();
        return result;
    }
    void SetBar(std::uint32_t position) {
        // The bar shows nothing new for an unchanged position; the host call can be costly.
        if (position != m_barPosition) {
            m_barPosition = position;
            m_context.host.SetBarPosition(position);
        }
    }
    void ReserveRows(std::uint64_t rows) {
        const auto n = static_cast<std::size_t>(rows);
        m_appData.m_recordNumbers.reserve(n);
        m_appData.m_attributeOffsets.reserve(n);
        m_appData.m_recordOffsets.reserve(n);
        m_appData.m_rowClusters.reserve(n);
        m_appData.m_names.reserve(n);
        m_appData.m_types.reserve(n);
        m_appData.m_modified.reserve(n);
        m_appData.m_folders.reserve(n);
        m_appData.m_chances.reserve(n);
        m_appData.m_sizes.reserve(n);
        const auto advise = [](const auto& column) {
            AdviseLargePages(column.data(), column.capacity() * sizeof(column[0]));
        };
        advise(m_appData.m_recordNumbers);
        advise(m_appData.m_attributeOffsets);
        advise(m_appData.m_recordOffsets);
        advise(m_appData.m_rowClusters);
        advise(m_appData.m_names);
        advise(m_appData.m_types);
        advise(m_appData.m_modified);
        advise(m_appData.m_folders);
        advise(m_appData.m_chances);
        advise(m_appData.m_sizes);
    }
    Examined ExamineRecord(ByteSpan block);
    // Lists the data attributes of the file record `record` (update sequence undone), whose
    // extension records `fetcher` reads.
    Examined ListRecord(ByteSpan record, const RecordPlace& place, const MftRecordFetcher& fetcher);
    bool PassesFilter(const std::string& type) const;

    ScanContext& m_context;
    AppData& m_appData;
    NtfsGeometry m_geometry;
    std::uint32_t m_recordSize;
    SignatureTable m_signatures;
    FolderLocator m_locator;
    NtfsChance m_chance;
    DeferredChecks m_checks;
    std::vector<PendingClusterChance> m_pending;
    NtfsRunList m_runList;
    NtfsDataLayout m_layout;
    // The record being examined, with its update sequence undone. The read chunk is never
    // changed, so a block reads the same whichever chunk it is taken from.
    std::vector<std::byte> m_record;
    FoundRow m_row;
    std::int64_t m_utcOffset;
    std::uint64_t m_rowLimit;
    std::uint32_t m_barPosition = 0;
    // The record positions the walk of the current $MFT went over.
    WalkedPositions m_walked{m_recordSize};
    // The current MFT's pieces on the volume (bytes), with the records before each.
    struct MftSpan {
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        std::uint64_t recordsBefore = 0;
    };
    std::vector<MftSpan> m_mftSpans;
    // Rows of the walk through $MFT's bitmap whose location waits for their folders' records.
    struct WalkLocation {
        std::size_t row = 0;
        std::uint64_t parent = 0;  // record number
    };
    std::vector<WalkLocation> m_walkLocations;
    bool m_deferLocations = false;
    // The deep scan's findings beyond the rows themselves.
    std::vector<DeepLocation> m_deepLocations;
    std::optional<FoundFolders> m_folders;
    std::unordered_set<std::uint64_t> m_deepListed;  // hashes of the records listed
    bool m_deepLimitReached = false;
    // The $MFT of an earlier file system with another cluster size, as a record 0 the deep scan
    // found gives it: its clusters, where they began, and its pieces in them.
    struct FormerMft {
        std::uint32_t clusterSize = 0;
        std::uint64_t origin = 0;
        std::vector<MftExtent> extents;
    };
    static constexpr std::size_t kMaxFormerMfts = 16;
    std::vector<FormerMft> m_formerMfts;
    // A row whose record counts its clusters in another size than the volume's: it is read once
    // the scan has read every record, every earlier record 0 among them.
    struct ReclusteredRow {
        std::size_t row = 0;
        std::uint64_t position = 0;  // where a deep scan found its record; 0: through $MFT
        std::uint32_t number = 0;    // the record's own number
        AttributeView data;          // its data attribute, non-resident
    };
    std::vector<ReclusteredRow> m_reclustered;
    std::map<std::pair<std::uint32_t, std::uint64_t>, ClusterBitmap> m_formerBitmaps;
};

}  // namespace vellora
