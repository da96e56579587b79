#include "core/ntfs/ntfs_scan.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/catalogue/sweep_progress.h"
#include "core/common/large_pages.h"
#include "core/common/text.h"
#include "core/ntfs/attribute_list.h"
#include "core/ntfs/deep_record_sweep.h"
#include "core/ntfs/file_time.h"
#include "core/ntfs/folder_locator.h"
#include "core/ntfs/found_folders.h"
#include "core/ntfs/mft_bitmap.h"
#include "core/ntfs/mft_block_reader.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_file_data.h"
#include "core/ntfs/ntfs_geometry.h"
#include "core/ntfs/ntfs_layout.h"
#include "core/ntfs/recovery_chance.h"
#include "core/signature/deferred_checks.h"
#include "core/signature/signature_table.h"
#include "core/volume/device_reads.h"
#include "core/volume/read_ring.h"

namespace vellora {

using namespace ntfs;

namespace {

// The progress bar never needs more steps than this, however large the MFT.
constexpr std::uint64_t kMaxBarRange = 100000;
// The scanned count is posted every this many records.
constexpr std::uint64_t kCountPostInterval = 200;
// The longest read of records the bitmap marks free: long enough that a stretch of deleted
// records costs few requests, short enough that several are under way at once.
constexpr std::uint64_t kMaxRequestBytes = 1024 * 1024;
// Reads of at least this many bytes go through the page cache, shorter ones around it.
constexpr std::uint64_t kStretchBytes = 64 * 1024;
// The longest gap read between two wanted records of an image file.
constexpr std::uint64_t kImageFileGap = 16 * 1024;
// Rows the catalogue's columns are made room for up front. Reserved room that no row fills
// costs address space only, and growing columns of this size would copy them over and over.
constexpr std::uint64_t kReservedRows = 1000000;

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
          m_locator(context.volume, m_geometry.extents, m_recordSize, m_appData.m_diskRoot,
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
    // The deep scan's progress: `done` of the volume's `total` bytes read.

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
        m_appData.m_locations.reserve(n);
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
        advise(m_appData.m_locations);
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
    const std::optional<std::uint32_t> ownClusterSize = AllocationClusterSize(record);
    const bool reclustered = ownClusterSize && *ownClusterSize != m_geometry.boot.clusterSize;
    const std::uint32_t clusterSize = reclustered ? *ownClusterSize : m_geometry.boot.clusterSize;
    const std::uint64_t longestRun = LongestRun(reclustered ? 0 : m_geometry.bitmap.Bits(),
                                                m_context.volume.Size(), clusterSize);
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
                const std::vector<std::byte> list =
                    ReadAttributeList(m_context.volume, record, clusterSize, longestRun);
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
        const bool ownGeometry = reclustered && a.nonResident;
        if (ownGeometry) {
            // Its geometry is settled, and its chance taken, once every record has been read.
            row.chance = 1;
            AttributeView data = a;
            data.value = {};
            m_reclustered.push_back({m_appData.RowCount(), place.offset, recordNumber, data});
        } else {
            if (a.nonResident) {
                m_layout = GatherDataRuns(record, a, extensions, clusterSize, longestRun);
            } else {
                m_layout = {};
            }
            row.chance = m_chance.ChanceOrQueue(a, m_layout, type, size, m_runList,
                                                m_appData.RowCount(), m_checks, m_pending);
        }
        if (deep) {
            // The folders above it may still be ahead on the volume: its location is filled in
            // once the whole volume has been read.
            row.location.clear();
            m_deepLocations.push_back({m_appData.RowCount(), parentReference, created});
        } else {
            row.location = m_locator.LocationOf(parent);
        }
        m_appData.AppendNtfsRow(row);
        if (ownGeometry) {
            m_appData.m_rowClusters.back() = {clusterSize, kUnknownClusterOrigin};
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

ScanResult NtfsWalk::Walk() {
    WorkerProgress& progress = m_context.progress;
    progress.SetCurrentItem({});
    progress.SetTitle(m_appData.m_diskRoot);
    progress.m_scannedCount = 0;
    m_appData.m_foundCount = 0;
    m_appData.ClearCatalogue();
    ReserveRows(std::min({m_geometry.recordCount, m_rowLimit, kReservedRows}));

    const std::uint64_t records = m_geometry.recordCount;
    const std::uint64_t range = std::min(records, kMaxBarRange);
    const auto barRange = static_cast<std::uint32_t>(range);
    m_context.host.SetBarRange(0, barRange);
    m_barPosition = range < 10 ? barRange : 0;
    m_context.host.SetBarPosition(m_barPosition);
    m_context.Post(WorkerMessage::ProgressItem);
    m_context.Post(WorkerMessage::ProgressTitle);
    m_context.Post(WorkerMessage::ProgressCount);

    // A deep scan reads every record anyway, and lists the ones the bitmap marks in use whose own
    // flags say deleted; without a deep scan those stay hidden, as from other tools that trust
    // the bitmap.
    progress.SetReadNote({});
    ScanResult result = ScanResult::Completed;
    if (m_context.options.deepScan) {
        result = WalkEveryRecord();
    } else {
        const MftBitmap bitmap = ReadMftBitmap(m_context.volume, m_geometry);
        if (bitmap.fault == MftBitmapFault::None) {
            result = WalkFreeRecords(bitmap.bits);
        } else {
            progress.SetReadNote(std::string("every MFT record read: ") +
                                 MftBitmapFaultText(bitmap.fault));
            result = WalkEveryRecord();
        }
    }
    if (result != ScanResult::Completed) {
        return result;
    }
    m_context.Post(WorkerMessage::ProgressCount);
    m_context.host.SetBarPosition(barRange);
    return ScanResult::Completed;
}

void NtfsWalk::CountScanned(std::uint64_t scanned) {
    const std::uint64_t records = m_geometry.recordCount;
    const std::uint64_t range = std::min(records, kMaxBarRange);
    const double scale =
        records == 0 ? 0.0 : static_cast<double>(range) / static_cast<double>(records);
    const std::uint64_t before = m_context.progress.m_scannedCount.exchange(scanned);
    if (scanned / kCountPostInterval != before / kCountPostInterval) {
        m_context.Post(WorkerMessage::ProgressCount);
    }
    SetBar(
        static_cast<std::uint32_t>(std::min<double>(static_cast<double>(scanned) * scale, range)));
}

std::optional<std::uint64_t> NtfsWalk::WalkOnPastEnd(std::uint64_t position, Examined& examined) {
    const RawVolume& volume = m_context.volume;
    examined = Examined::Continue;
    std::vector<std::byte> block(m_recordSize);
    for (;;) {
        if (position > volume.Size()) {
            return std::nullopt;
        }
        const ReadResult r = volume.ReadAt(position, block.data(), m_recordSize);
        if (!r.ok || r.count != m_recordSize || !HasFileSignature(block)) {
            return position;
        }
        if (!m_walked.Contains(position) && ExamineRecord(block) == Examined::LimitReached) {
            examined = Examined::LimitReached;
            return position;
        }
        position += m_recordSize;
    }
}

ScanResult NtfsWalk::WalkFreeRecords(const ClusterBitmap& inUse) {
    RawVolume& volume = m_context.volume;
    const std::uint64_t clusterSize = m_geometry.boot.clusterSize;
    const std::uint64_t size = volume.Size();
    // Scattered records are read exactly, several requests at once; long stretches of them
    // (many deleted files in a row) through the page cache, one after another, which the
    // device streams faster than the same bytes in direct requests.
    ExactReader reader(volume);
    ExactReader stretchReader(volume, ExactReader::Caching::Keep);
    const DeviceProfile& profile = reader.Profile();
    // Folders are looked up through the exact reader for as long as it lives, however the walk
    // ends.
    struct LocatorReads {
        FolderLocator& locator;
        ~LocatorReads() { locator.ReadThrough(nullptr); }
    } locatorReads{m_locator};
    m_locator.ReadThrough(&reader);
    // Records a few apart are cheaper read together than one request each, on any device. An
    // image file's reads often come from the page cache, where every byte of a gap is copied for
    // nothing, and its device reads ahead on its own: there the gap stays short.
    const std::uint64_t deviceGap = profile.pageCache
                                        ? std::min<std::uint64_t>(profile.mergeGap, kImageFileGap)
                                        : profile.mergeGap;
    const std::uint64_t gap = std::max<std::uint64_t>(deviceGap, 4 * m_recordSize);
    const std::uint64_t longest =
        std::max<std::uint64_t>(m_recordSize, kMaxRequestBytes / m_recordSize * m_recordSize);
    std::optional<ReadRing> ring;
    ring.emplace(reader, std::max(1u, profile.requestsInFlight));
    if (!ring->Ready()) {
        ring.reset();
    }
    struct Request {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::size_t first = 0;  // its wanted records, [first, last) of `wanted`
        std::size_t last = 0;
        std::vector<std::byte> bytes;
        ReadResult result;
        bool done = false;
    };
    std::vector<std::uint64_t> wanted;
    std::vector<Request> requests;
    std::uint64_t scanned = 0;
    std::uint64_t recordsBefore = 0;
    std::vector<std::byte> single(m_recordSize);
    for (const MftExtent& extent : m_geometry.extents) {
        const std::uint64_t start = extent.lcn * clusterSize;
        const std::uint64_t end = start + extent.length * clusterSize;
        if (start > size) {
            return End(ScanResult::ScanFailed);
        }
        // The records of the extent that lie whole on the volume, the bitmap marks free and no
        // earlier walk went over.
        wanted.clear();
        requests.clear();
        const std::uint64_t first = recordsBefore;
        recordsBefore += extent.recordCount;
        for (std::uint64_t position = start, number = first; position < end;
             position += m_recordSize, ++number) {
            if (size - position < m_recordSize) {
                break;
            }
            if (inUse.InUse(number) || m_walked.Contains(position)) {
                continue;
            }
            if (!requests.empty() && position - requests.back().end <= gap &&
                position + m_recordSize - requests.back().start <= longest) {
                requests.back().end = position + m_recordSize;
                requests.back().last = wanted.size() + 1;
            } else {
                requests.push_back({position,
                                    position + m_recordSize,
                                    wanted.size(),
                                    wanted.size() + 1,
                                    {},
                                    {},
                                    false});
            }
            wanted.push_back(position);
        }
        // Requests are started in order, several at a time, and examined in order as they end.
        std::size_t next = 0;
        std::vector<std::size_t> bySlot(ring ? ring->Depth() : 0);
        for (std::size_t head = 0; head < requests.size(); ++head) {
            if (ring) {
                while (next < requests.size() && !ring->Full()) {
                    const Request& q = requests[next];
                    if (q.end - q.start < kStretchBytes) {
                        bySlot[ring->Start(q.start, static_cast<std::size_t>(q.end - q.start))] =
                            next;
                    }
                    ++next;
                }
                while (!requests[head].done &&
                       requests[head].end - requests[head].start < kStretchBytes) {
                    ring->Reap([&](unsigned slot, ReadResult result, const std::byte* bytes) {
                        Request& q = requests[bySlot[slot]];
                        q.result = result;
                        if (result.ok) {
                            q.bytes.assign(bytes, bytes + result.count);
                        }
                        q.done = true;
                    });
                }
            }
            Request& q = requests[head];
            if (!q.done) {
                q.bytes.resize(static_cast<std::size_t>(q.end - q.start));
                const ExactReader& through =
                    q.end - q.start < kStretchBytes ? reader : stretchReader;
                q.result = through.ReadAt(q.start, q.bytes.data(), q.bytes.size());
            }
            const bool whole = q.result.ok && q.result.count == q.end - q.start;
            for (std::size_t w = q.first; w < q.last; ++w) {
                ByteSpan block;
                if (whole) {
                    block = ByteSpan(q.bytes).subspan(static_cast<std::size_t>(wanted[w] - q.start),
                                                      m_recordSize);
                } else {
                    // A bad area costs only the records that lie in it.
                    const ReadResult r = reader.ReadAt(wanted[w], single.data(), m_recordSize);
                    block = r.ok && r.count == m_recordSize ? ByteSpan(single) : ByteSpan();
                }
                if (m_context.StopRequested()) {
                    CountScanned(scanned + (wanted[w] - start) / m_recordSize);
                    m_geometry.bitmap.Release();
                    m_context.Post(WorkerMessage::ProgressCount);
                    return ScanResult::Stopped;
                }
                if (ExamineRecord(block) == Examined::LimitReached) {
                    return End(ScanResult::LimitReached);
                }
            }
            std::vector<std::byte>().swap(q.bytes);
            CountScanned(scanned + (std::min(q.end, end) - start) / m_recordSize);
        }
        // A walk over every record steps past the volume's end when the extent does.
        if (end > size) {
            CountScanned(scanned + (size - start) / m_recordSize + 1);
            return End(ScanResult::SeekFailed);
        }
        Examined examined = Examined::Continue;
        const std::optional<std::uint64_t> stop = WalkOnPastEnd(end, examined);
        if (examined == Examined::LimitReached) {
            return End(ScanResult::LimitReached);
        }
        if (!stop) {
            return End(ScanResult::SeekFailed);
        }
        scanned += (*stop - start) / m_recordSize;
        CountScanned(scanned);
        m_walked.Add(start, *stop);
    }
    return ScanResult::Completed;
}

ScanResult NtfsWalk::WalkEveryRecord() {
    WorkerProgress& progress = m_context.progress;
    RawVolume& volume = m_context.volume;
    const std::uint64_t records = m_geometry.recordCount;
    const std::uint64_t range = std::min(records, kMaxBarRange);
    const double scale =
        records == 0 ? 0.0 : static_cast<double>(range) / static_cast<double>(records);
    const std::uint64_t clusterSize = m_geometry.boot.clusterSize;
    MftBlockReader reader(volume, m_recordSize);
    WalkedPositions& walked = m_walked;
    std::uint64_t scanned = 0;
    for (const MftExtent& extent : m_geometry.extents) {
        const std::uint64_t start = extent.lcn * clusterSize;
        const std::uint64_t end = start + extent.length * clusterSize;
        if (start > volume.Size()) {
            return End(ScanResult::ScanFailed);
        }
        std::uint64_t position = start;
        ByteSpan block = reader.BlockAt(position);
        for (;;) {
            // Blocks past the extent's end are still examined while they hold records.
            if (position >= end && (block.empty() || !HasFileSignature(block))) {
                break;
            }
            if (!walked.Contains(position) && ExamineRecord(block) == Examined::LimitReached) {
                return End(ScanResult::LimitReached);
            }
            position += m_recordSize;
            if (position > volume.Size()) {
                return End(ScanResult::SeekFailed);
            }
            block = reader.BlockAt(position);
            progress.m_scannedCount = ++scanned;
            if (scanned % kCountPostInterval == 0) {
                m_context.Post(WorkerMessage::ProgressCount);
            }
            SetBar(static_cast<std::uint32_t>(
                std::min<double>(static_cast<double>(scanned) * scale, range)));
            if (m_context.StopRequested()) {
                m_geometry.bitmap.Release();
                m_context.Post(WorkerMessage::ProgressCount);
                return ScanResult::Stopped;
            }
        }
        walked.Add(start, position);
    }
    return ScanResult::Completed;
}

bool NtfsWalk::KnownToWalk(std::uint64_t position, ByteSpan record) {
    // A record of the file system on the volume now (inside $MFT's data size) is the walk's,
    // listed or passed over there. Past the data size, $MFT's clusters may still hold an
    // earlier file system's records.
    auto span = std::upper_bound(m_mftSpans.begin(), m_mftSpans.end(), position,
                                 [](std::uint64_t at, const MftSpan& s) { return at < s.start; });
    if (span != m_mftSpans.begin()) {
        --span;
        if (position - span->start < span->length &&
            span->recordsBefore + (position - span->start) / m_recordSize <
                m_geometry.dataRecords) {
            return true;
        }
    }
    // The walk listed every deleted record it went over.
    if (m_walked.Contains(position) && Le16Or0(record, kRecordFlags) == 0) {
        return true;
    }
    // A copy of a record the current $MFT holds unchanged (in $MFTMirr, or left behind when
    // $MFT moved) is that record.
    const auto number = FoundRecordNumber(record);
    if (number && *number < m_geometry.dataRecords) {
        const MftRecordFetcher fetcher(m_context.volume, m_geometry.extents, m_recordSize);
        const auto current = fetcher.Fetch(*number);
        if (current && std::equal(current->begin(), current->end(), record.begin(), record.end())) {
            return true;
        }
    }
    return false;
}

void NtfsWalk::ExamineFoundRecord(std::uint64_t position, ByteSpan record) {
    const std::uint16_t flags = Le16Or0(record, kRecordFlags);
    // Extension records are read through their base record's attribute list; flags beyond
    // "in use" and "folder" mark the file system's own indexes.
    if (Le64Or0(record, kRecordBaseReference) != 0 ||
        (flags & ~(kRecordInUse | kRecordDirectory)) != 0) {
        return;
    }
    const auto number = FoundRecordNumber(record);
    if (number && *number < kFirstUserRecord) {
        if (*number == kMftRecord && (flags & kRecordDirectory) == 0) {
            NoteFormerMft(position, record);
        }
        return;
    }
    if ((flags & kRecordDirectory) != 0) {
        if (!number) {
            return;  // no file can name it as its folder
        }
        FoundFolders::Folder folder;
        folder.number = *number;
        folder.sequence = Le16Or0(record, kRecordSequence);
        folder.inUse = (flags & kRecordInUse) != 0;
        folder.current = KnownToWalk(position, record);
        WalkFileRecordAttributes(record, [&](const AttributeView& a) {
            if (a.type == kAttrStandardInformation) {
                folder.created = Le64(a.value, kSiCreationTime).value_or(0);
            } else if (const auto name = ReadFileName(a);
                       name && folder.name.empty() && IsUsableNamespace(name->nameSpace)) {
                folder.name = FileNameText(*name);
                folder.parent = Le64Or0(name->value, kFnParentReference);
            }
            return true;
        });
        if (!folder.name.empty()) {
            m_folders->Add(std::move(folder));
        }
        return;
    }
    if (KnownToWalk(position, record)) {
        return;
    }
    // The same record found twice (two copies of one piece of an old $MFT) is listed once.
    const std::uint64_t hash = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(record.data()), record.size()));
    if (m_deepListed.contains(hash)) {
        return;
    }
    const RecordPlace place{position,
                            (flags & kRecordInUse) != 0 ? RecordOwner::Live : RecordOwner::Deleted};
    const std::size_t before = m_appData.RowCount();
    const MftRecordFetcher fetcher =
        MftRecordFetcher::Around(m_context.volume, number.value_or(0), position, m_recordSize);
    if (ListRecord(record, place, fetcher) == Examined::LimitReached) {
        m_deepLimitReached = true;
    }
    if (m_appData.RowCount() != before) {
        m_deepListed.insert(hash);
        m_context.progress.m_filesFound += m_appData.RowCount() - before;
    }
}

void NtfsWalk::NoteFormerMft(std::uint64_t position, ByteSpan record) {
    const std::optional<std::uint32_t> clusterSize = AllocationClusterSize(record);
    if (!clusterSize || *clusterSize == m_geometry.boot.clusterSize ||
        m_formerMfts.size() >= kMaxFormerMfts || KnownToWalk(position, record)) {
        return;
    }
    const std::uint64_t longestRun = m_context.volume.Size() / *clusterSize;
    WalkFileRecordAttributes(record, [&](const AttributeView& a) {
        if (a.type != kAttrData || !a.nonResident ||
            Le8Or0(record, a.offset + kAttrNameLength) != 0) {
            return true;
        }
        const NtfsRunPiece piece = DecodeRunPiece(record, a.offset, longestRun);
        std::uint64_t first = 0;
        if (piece.runs.empty() || piece.runs[0].vcn != 0 || piece.runs[0].sparse ||
            __builtin_mul_overflow(piece.runs[0].lcn, *clusterSize, &first) || first > position) {
            return false;
        }
        // Record 0 lies at the start of the $MFT's first run: that fixes where cluster 0 was.
        FormerMft mft{*clusterSize, position - first, {}};
        for (const NtfsRun& run : piece.runs) {
            if (run.sparse) {
                break;
            }
            mft.extents.push_back({run.lcn, run.length, run.lcn * *clusterSize / m_recordSize,
                                   run.length * *clusterSize / m_recordSize});
        }
        m_formerMfts.push_back(std::move(mft));
        return false;
    });
}

std::optional<std::uint64_t> NtfsWalk::FormerOrigin(std::uint64_t position, std::uint32_t number,
                                                    std::uint32_t clusterSize) const {
    // A record 0 of that cluster size whose $MFT places this record where it was found.
    for (const FormerMft& mft : m_formerMfts) {
        if (mft.clusterSize != clusterSize) {
            continue;
        }
        const auto at = LocateMftRecord(mft.extents, m_recordSize, number);
        std::uint64_t expected = 0;
        if (at && !__builtin_add_overflow(*at, mft.origin, &expected) && expected == position) {
            return mft.origin;
        }
    }
    // Otherwise the format that wrote it is taken to have begun where the volume does, as a
    // format of the same partition does, if the record lies where an $MFT of that geometry can
    // put it: every piece of an $MFT begins on a cluster boundary, so record n lies n records
    // past one (modulo the cluster size, a power of two, which the wrap-around keeps).
    if ((position - std::uint64_t{number} * m_recordSize) % clusterSize == 0) {
        return 0;
    }
    return std::nullopt;
}

const ClusterBitmap& NtfsWalk::FormerBitmap(std::uint32_t clusterSize, std::uint64_t origin) {
    const auto key = std::make_pair(clusterSize, origin);
    if (const auto it = m_formerBitmaps.find(key); it != m_formerBitmaps.end()) {
        return it->second;
    }
    // Without a bitmap of today's volume, or with far more of the earlier clusters than today's
    // (a record that claims tiny clusters on a large volume), no cluster is told free: the work
    // and the memory stay in proportion to today's bitmap.
    const ClusterBitmap& today = m_geometry.bitmap;
    const std::uint64_t maxBits = std::max<std::uint64_t>(today.Bits() * 16, 1u << 24);
    const std::uint64_t todayCluster = m_geometry.boot.clusterSize;
    const std::uint64_t volume = m_context.volume.Size();
    std::vector<std::uint8_t> bytes;
    if (!today.Empty() && todayCluster != 0 && origin < volume &&
        (volume - origin) / clusterSize <= maxBits) {
        const std::uint64_t clusters = (volume - origin) / clusterSize;
        bytes.assign(static_cast<std::size_t>((clusters + 7) / 8), 0);
        for (std::uint64_t c = 0; c < clusters; ++c) {
            const std::uint64_t start = origin + c * clusterSize;
            const std::uint64_t first = start / todayCluster;
            const std::uint64_t last = (start + clusterSize - 1) / todayCluster;
            if (today.CountUsedOrBeyond(first, last - first + 1) != 0) {
                bytes[static_cast<std::size_t>(c / 8)] |= static_cast<std::uint8_t>(1u << (c % 8));
            }
        }
    }
    return m_formerBitmaps.emplace(key, ClusterBitmap(std::move(bytes))).first->second;
}

void NtfsWalk::SettleReclusteredRows() {
    for (const ReclusteredRow& r : m_reclustered) {
        RowClusters& clusters = m_appData.m_rowClusters[r.row];
        // A record the walk read past the end of today's $MFT lies where today's $MFT, going
        // on, places it.
        const std::optional<std::uint64_t> position =
            r.position != 0 ? std::optional<std::uint64_t>(r.position)
                            : LocateMftRecord(m_geometry.extents, m_recordSize, r.number);
        const auto origin =
            position ? FormerOrigin(*position, r.number, clusters.clusterSize) : std::nullopt;
        if (!origin) {
            continue;  // chance 1; reading it says why
        }
        clusters.origin = *origin;
        const NtfsFileData file = ReadNtfsFileData(m_context.volume, m_appData, r.row);
        if (!file.error.empty()) {
            continue;
        }
        NtfsChance chance(m_context.volume, FormerBitmap(clusters.clusterSize, *origin),
                          m_signatures, clusters.clusterSize, *origin);
        m_appData.m_chances[r.row] =
            chance.ChanceOrQueue(r.data, file.layout, m_appData.m_types[r.row],
                                 m_appData.m_sizes[r.row], m_runList, r.row, m_checks, m_pending);
    }
    m_reclustered.clear();
}

void NtfsWalk::FillDeepLocations() {
    for (const DeepLocation& d : m_deepLocations) {
        m_appData.m_locations[d.row] = m_folders->LocationOf(d.parent, d.created);
    }
    m_deepLocations.clear();
}

ScanResult NtfsWalk::DeepPass() {
    m_folders.emplace(m_appData.m_diskRoot);
    // The MFT's pieces in the order they lie on the volume, for KnownToWalk to search.
    const std::uint64_t clusterSize = m_geometry.boot.clusterSize;
    std::uint64_t recordsBefore = 0;
    for (const MftExtent& e : m_geometry.extents) {
        m_mftSpans.push_back({e.lcn * clusterSize, e.length * clusterSize, recordsBefore});
        recordsBefore += e.recordCount;
    }
    std::sort(m_mftSpans.begin(), m_mftSpans.end(),
              [](const MftSpan& a, const MftSpan& b) { return a.start < b.start; });
    bool stopped = false;
    // Bytes read of the volume and the time left, on the bar and as the current item.
    SweepProgress progress(m_context, m_context.volume.Size());
    DeepRecordSweep sweep(m_context.volume, m_recordSize);
    sweep.Run(
        [&](std::uint64_t position, std::span<std::byte> record) {
            ExamineFoundRecord(position, record);
            return !m_deepLimitReached;
        },
        [&](std::uint64_t done, std::uint64_t) {
            progress.Advance(done);
            m_context.Post(WorkerMessage::ProgressCount);
            if (m_context.StopRequested()) {
                stopped = true;
                return false;
            }
            return true;
        });
    // A stopped or cut short deep scan keeps what it found, each row at the place known so far.
    FillDeepLocations();
    m_context.Post(WorkerMessage::ProgressCount);
    if (m_deepLimitReached) {
        return ScanResult::LimitReached;
    }
    if (stopped) {
        return ScanResult::Stopped;
    }
    return ScanResult::Completed;
}

}  // namespace

ScanResult ScanNtfs(ScanContext& context) {
    auto geometry = ReadNtfsGeometry(context.volume, context.appData);
    if (!geometry) {
        return ScanResult::ScanFailed;
    }
    NtfsWalk walk(context, std::move(*geometry));
    return walk.Run();
}

}  // namespace vellora
