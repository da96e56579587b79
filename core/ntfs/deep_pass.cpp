// The deep pass: reads the whole volume for MFT records the current $MFT does not hold, lists
// their files, and gathers the folders that give the files found their locations.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/carving/live_clusters.h"
#include "core/catalogue/sweep_progress.h"
#include "core/ntfs/attribute_list.h"
#include "core/ntfs/deep_record_sweep.h"
#include "core/ntfs/found_folders.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_layout.h"
#include "core/ntfs/ntfs_walk.h"

namespace vellora {

using namespace ntfs;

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

void NtfsWalk::FillDeepLocations() {
    for (const DeepLocation& d : m_deepLocations) {
        m_appData.m_folders[d.row] = m_folders->LocationOf(d.parent, d.created);
    }
    m_deepLocations.clear();
}

// The carving of the sweep is shown what it reads, and told which clusters the volume's bitmap
// gives to live files (all of them free where the bitmap could not be kept).
void NtfsWalk::WatchSweep(DeepRecordSweep& sweep) {
    if (m_context.sweepWatcher == nullptr) {
        return;
    }
    m_context.sweepWatcher->SetLiveTest(
        carving::LiveClustersOf(m_geometry.bitmap, 0, m_geometry.boot.clusterSize));
    sweep.Watch(m_context.sweepWatcher);
}

ScanResult NtfsWalk::DeepPass() {
    m_folders.emplace(m_appData.m_folderTree);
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
    WatchSweep(sweep);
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
    m_context.unreadable.NoteSectors(UnreadableTally::Held::DeepScanSector,
                                     (sweep.UnreadableBytes() + 511) / 512);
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

}  // namespace vellora
