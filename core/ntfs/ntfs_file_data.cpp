/*
 * Turns a catalogue row into the place of its data: a resident value held in memory, or a cluster
 * layout plus the list of its stored runs. ReadNtfsFileData takes the row from the kept data when
 * there is some, and otherwise reads and checks its MFT record, picks the data attribute and lets
 * FileLayoutOf join the runs of extension records. KeepNtfsData runs that for the rows that were
 * not carved and stores the results through KeptNtfsData; NtfsFileDataOf builds them back.
 * Failures travel as text in `error`, which callers must test before using the rest.
 */
#include "core/ntfs/ntfs_file_data.h"

#include "core/common/text.h"
#include "core/ntfs/attribute_list.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_geometry.h"
#include "core/ntfs/ntfs_layout.h"

namespace vellora {

using namespace ntfs;

NtfsFileData ReadNtfsFileData(const RawVolume& volume, const AppData& appData, std::size_t row) {
    // A deep scan's row from before a format with another cluster size reads its clusters as
    // the file system that wrote its record numbered them.
    const RowClusters own =
        row < appData.m_rowClusters.size() ? appData.m_rowClusters[row] : RowClusters{};
    if (row < appData.m_ntfsData.size()) {
        return own.OwnGeometry()
                   ? NtfsFileDataOf(appData.m_ntfsData[row], own.clusterSize, own.origin)
                   : NtfsFileDataOf(appData.m_ntfsData[row], appData.m_clusterSize);
    }
    NtfsFileData out;
    // The catalogue's lists run parallel by row, so a row beyond either of these has no record
    // number or no attribute offset to start from.
    if (row >= appData.m_recordNumbers.size() || row >= appData.m_attributeOffsets.size()) {
        out.error = "it is not in the catalogue";
        return out;
    }
    const std::uint32_t recordSize = appData.m_recordSize;
    const std::uint32_t clusterSize = own.OwnGeometry() ? own.clusterSize : appData.m_clusterSize;
    const std::uint64_t origin = own.OwnGeometry() ? own.origin : 0;
    // Checked before use: recordSize sets the size of the buffer below, and clusterSize is a
    // divisor later on.
    if (recordSize < kMinRecordSize || recordSize > kMaxRecordSize || clusterSize == 0 ||
        clusterSize > kMaxClusterSize) {
        out.error = "the volume's geometry is not known";
        return out;
    }
    // A deep scan's row names the place where it found the record; others are read through
    // $MFT by number.
    const std::uint64_t foundAt =
        row < appData.m_recordOffsets.size() ? appData.m_recordOffsets[row] : 0;
    const std::uint64_t number = appData.m_recordNumbers[row];
    // An offset of 0 stands for no found place. By number, with 1024-byte records and extents of
    // 100 records at slot 4000 and 50 at slot 9000, record 120 is the 20th past the first extent:
    // slot 9020, byte 9236480.
    const auto position = foundAt != 0 ? std::optional<std::uint64_t>(foundAt)
                                       : LocateMftRecord(appData.m_mftExtents, recordSize, number);
    std::vector<std::byte> record(recordSize);
    if (!position || *position > volume.Size()) {
        out.error = "its MFT record cannot be read";
        return out;
    }
    const ReadResult r = volume.ReadAt(*position, record.data(), recordSize);
    if (!r.ok || r.count != recordSize) {
        out.error = "its MFT record cannot be read";
        return out;
    }
    // The update sequence has to be undone before any attribute is parsed, since it replaces the
    // last two bytes of each sector of the record.
    if (!HasFileSignature(record) || !ApplyUpdateSequence(record)) {
        out.error = "its MFT record is damaged";
        return out;
    }
    // The place may have been reused since the scan. A record that does not tell its own number
    // passes, because value_or then compares `number` with itself.
    if (foundAt != 0 && FoundRecordNumber(record).value_or(number) != number) {
        out.error = "its MFT record is no longer where the scan found it";
        return out;
    }
    // The offset dates from the scan, so the type is tested again: a record rewritten since may
    // hold something else there.
    const auto data = ReadAttribute(record, appData.m_attributeOffsets[row]);
    if (!data || data->type != kAttrData) {
        out.error = "its data attribute is no longer in its MFT record";
        return out;
    }
    const std::uint8_t nameUnits = Le8Or0(record, data->offset + kAttrNameLength);
    if (nameUnits > 0) {
        const std::size_t nameOffset =
            data->offset + Le16Or0(record, data->offset + kAttrNameOffset);
        // The length counts UTF-16 units: a name of 5 units needs 10 bytes inside the record.
        if (!InBounds(record, nameOffset, std::size_t{nameUnits} * 2)) {
            out.error = "the name of its data stream lies outside its MFT record";
            return out;
        }
        out.streamName = Utf16LeToUtf8(record, nameOffset, nameUnits);
        // An empty name means the unnamed stream, so a named stream whose name converts to nothing
        // gets a placeholder to stay distinct.
        if (out.streamName.empty()) {
            out.streamName = "_";
        }
    }
    // Returning false ends the walk at the first resident $STANDARD_INFORMATION. This comes before
    // the resident return below, so both kinds of data carry the time.
    WalkFileRecordAttributes(record, [&](const AttributeView& a) {
        if (a.type != kAttrStandardInformation || a.nonResident) {
            return true;
        }
        out.modified = Le64(a.value, kSiModificationTime).value_or(0);
        return false;
    });
    if (!data->nonResident) {
        out.resident = true;
        out.value.assign(data->value.begin(), data->value.end());
        out.runRatio = 1.0;
        return out;
    }
    // Tested only here because a resident value needs no cluster positions and can be returned
    // even when the origin is unknown.
    if (origin == kUnknownClusterOrigin) {
        out.error = "it was written by an earlier format with " + std::to_string(clusterSize) +
                    "-byte clusters, and where that format's clusters lay cannot be worked out";
        return out;
    }
    // The bitmap counts clusters of the volume's present geometry, so for a row with its own
    // cluster size 0 is passed in place of its bit count.
    const std::uint64_t longestRun =
        LongestRun(own.OwnGeometry() ? 0 : appData.m_bitmapBits, volume.Size(), clusterSize);
    if (foundAt == 0) {
        const MftRecordFetcher fetcher(volume, appData.m_mftExtents, recordSize);
        out.layout = FileLayoutOf(volume, fetcher, record, number, *data, clusterSize, longestRun,
                                  RecordOwner::Deleted, origin);
    } else {
        const MftRecordFetcher fetcher =
            MftRecordFetcher::Around(volume, number, foundAt, recordSize);
        // A deep scan also finds records still marked in use, so the flag decides which kind of
        // owner the extension records must match.
        const auto owner = (Le16Or0(record, kRecordFlags) & kRecordInUse) != 0
                               ? RecordOwner::Live
                               : RecordOwner::Deleted;
        out.layout = FileLayoutOf(volume, fetcher, record, number, *data, clusterSize, longestRun,
                                  owner, origin);
    }
    out.runRatio = MappedRatio(out.layout, data->allocatedSize);
    // Sparse runs occupy no clusters, so runList.total can be smaller than layout.mappedClusters.
    for (const DataRun& run : out.layout.StoredRuns()) {
        out.runList.runs.push_back(run);
        out.runList.total += run.length;
    }
    return out;
}

NtfsRowData KeptNtfsData(const NtfsFileData& file) {
    NtfsRowData kept;
    kept.error = file.error;
    kept.streamName = file.streamName;
    kept.modified = file.modified;
    // After a failure only the error, the stream name and the time are kept; the layout may be
    // empty or partial.
    if (!file.error.empty()) {
        return kept;
    }
    kept.resident = file.resident;
    if (file.resident) {
        kept.residentData = file.value;
        return kept;
    }
    for (const NtfsRun& run : file.layout.runs) {
        // A sparse run has no place on the volume, so its lcn is stored as 0 and the flag alone
        // marks it as a hole.
        kept.runs.push_back({run.vcn, run.sparse ? 0 : run.lcn, run.length, run.sparse});
    }
    kept.initialized = file.layout.initialized;
    kept.unitClusters = file.layout.unitClusters;
    return kept;
}

NtfsFileData NtfsFileDataOf(const NtfsRowData& kept, std::uint32_t clusterSize,
                            std::uint64_t origin) {
    NtfsFileData file;
    file.error = kept.error;
    file.streamName = kept.streamName;
    file.modified = kept.modified;
    if (!file.error.empty()) {
        return file;
    }
    file.resident = kept.resident;
    // KeptNtfsData stores neither the ratio nor the allocated size, so the runs are taken to
    // describe the whole allocation.
    file.runRatio = 1.0;
    if (kept.resident) {
        file.value = kept.residentData;
        return file;
    }
    file.layout.clusterSize = clusterSize;
    file.layout.origin = origin;
    file.layout.initialized = kept.initialized;
    file.layout.unitClusters = kept.unitClusters;
    // mappedClusters is not kept but summed again, holes included: a stored run of 8 and a sparse
    // run of 4 give 12, while runList.total below gives 8.
    for (const NtfsRowData::Run& run : kept.runs) {
        file.layout.runs.push_back({run.vcn, run.lcn, run.length, run.sparse});
        file.layout.mappedClusters += run.length;
    }
    for (const DataRun& run : file.layout.StoredRuns()) {
        file.runList.runs.push_back(run);
        file.runList.total += run.length;
    }
    return file;
}

void KeepNtfsData(const RawVolume& volume, AppData& appData) {
    // Must be empty before the loop: ReadNtfsFileData prefers kept rows to the volume and would
    // hand back the old ones. For the same reason the new rows gather in a local list and are
    // moved in at the end.
    appData.m_ntfsData.clear();
    if (!appData.IsNtfs()) {
        return;
    }
    std::vector<NtfsRowData> kept;
    kept.reserve(appData.RowCount());
    for (std::size_t row = 0; row < appData.RowCount(); ++row) {
        if (appData.IsCarved(row)) {
            // Its bytes are found by its carved place; record 0 is no record of it.
            NtfsRowData none;
            // The entry holds the row's place, since m_ntfsData is indexed by row number.
            none.error = "it was carved";
            kept.push_back(std::move(none));
            continue;
        }
        kept.push_back(KeptNtfsData(ReadNtfsFileData(volume, appData, row)));
    }
    appData.m_ntfsData = std::move(kept);
}

double MappedRatio(const NtfsDataLayout& layout, std::uint64_t allocatedBytes) {
    if (layout.clusterSize == 0) {
        return 0.0;
    }
    // Counted in whole clusters: 40960 bytes at 4096 per cluster are 10, so 7 mapped clusters give
    // 0.7 and 12 give 0.5. An allocation below one cluster gives 0.
    const std::uint64_t allocated = allocatedBytes / layout.clusterSize;
    if (allocated == 0) {
        return 0.0;
    }
    if (layout.mappedClusters > allocated) {
        return 0.5;
    }
    return static_cast<double>(layout.mappedClusters) / static_cast<double>(allocated);
}

NtfsDataLayout FileLayoutOf(const RawVolume& volume, const MftRecordFetcher& fetcher,
                            ByteSpan record, std::uint64_t recordNumber, const AttributeView& data,
                            std::uint32_t clusterSize, std::uint64_t longestRun, RecordOwner owner,
                            std::uint64_t origin) {
    std::vector<std::vector<std::byte>> extensions;
    const std::vector<std::byte> list =
        ReadAttributeList(volume, record, clusterSize, longestRun, origin);
    // Without an attribute list `extensions` stays empty and the layout comes from the base record
    // alone.
    if (!list.empty()) {
        extensions = ExtensionRecords(fetcher, record, recordNumber, ParseAttributeList(list),
                                      data.type, owner);
    }
    NtfsDataLayout layout = GatherDataRuns(record, data, extensions, clusterSize, longestRun);
    // GatherDataRuns works in cluster numbers and is not given the origin, so it is set afterwards
    // for whoever turns clusters into byte positions.
    layout.origin = origin;
    return layout;
}

}  // namespace vellora
