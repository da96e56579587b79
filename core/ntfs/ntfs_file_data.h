#pragma once
// Where the data of one NTFS catalogue row lies, for the preview and the recovery: the resident
// value itself, or the runs of clusters that hold it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/ntfs/attribute_list.h"
#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_data_reader.h"
#include "core/ntfs/run_list.h"
#include "core/volume/raw_volume.h"

namespace vellora {

struct NtfsFileData {
    bool resident = false;
    std::vector<std::byte> value;  // resident: the file's data
    NtfsDataLayout layout;         // non-resident: its runs, from every record that holds some
    NtfsRunList runList;           // non-resident: its stored clusters, in file order
    double runRatio = 0.0;         // share of the allocation the runs describe
    std::string streamName;        // the data attribute's name; empty for the unnamed stream
    std::uint64_t modified = 0;    // $STANDARD_INFORMATION modification time (FILETIME), 0: none
    std::string error;             // not empty: the data cannot be found, and why
};

// Reads the MFT record of catalogue row `row` (located through the scan's MFT extents, or at
// the place where a deep scan found it; its update sequence checked and undone; its clusters
// counted as the row's m_rowClusters says), or takes what a
// saved scan kept of it (the catalogue's m_ntfsData) without reading the volume, and takes the
// data attribute at the row's offset; when the record has an attribute list, the pieces of the
// same stream in its extension records join its runs. Read the bytes through an NtfsDataReader
// over `layout`. The record also gives the stream's name and the file's modification time.
NtfsFileData ReadNtfsFileData(const RawVolume& volume, const AppData& appData, std::size_t row);

// What a saved scan keeps of a row's data, and the data taken back from it.
NtfsRowData KeptNtfsData(const NtfsFileData& file);
// `clusterSize` and `origin` (the byte position of cluster 0) are those the row's runs count in.
NtfsFileData NtfsFileDataOf(const NtfsRowData& kept, std::uint32_t clusterSize,
                            std::uint64_t origin = 0);

// Fills the catalogue's m_ntfsData, one for each NTFS row, from the rows' MFT records.
void KeepNtfsData(const RawVolume& volume, AppData& appData);

// The share (0 ... 1) of a non-resident attribute's allocation that the layout's runs map; 0.5
// when they claim more than is allocated.
double MappedRatio(const NtfsDataLayout& layout, std::uint64_t allocatedBytes);

// The layout of the non-resident data attribute `data` of the file's base record `record`
// (number `recordNumber`), with the pieces its attribute list places in extension records,
// which `fetcher` reads and which must belong to the file as `owner` says; its clusters are
// counted from byte `origin` on.
NtfsDataLayout FileLayoutOf(const RawVolume& volume, const MftRecordFetcher& fetcher,
                            ByteSpan record, std::uint64_t recordNumber, const AttributeView& data,
                            std::uint32_t clusterSize, std::uint64_t longestRun, RecordOwner owner,
                            std::uint64_t origin = 0);

}  // namespace vellora
