#pragma once
// Where the data of one NTFS catalogue row lies, for the preview and the recovery: the resident
// value itself, or the runs of clusters that hold it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/ntfs/run_list.h"
#include "core/volume/raw_volume.h"

namespace vellora {

struct NtfsFileData {
    bool resident = false;
    std::vector<std::byte> value;  // resident: the file's data
    NtfsRunList runList;           // non-resident: its clusters, in file order
    double runRatio = 0.0;         // share of the allocation the runs describe
    std::string streamName;        // the data attribute's name; empty for the unnamed stream
    std::uint64_t modified = 0;    // $STANDARD_INFORMATION modification time (FILETIME), 0: none
    std::string error;             // not empty: the data cannot be found, and why
};

// Reads the MFT record of catalogue row `row` (located through the scan's MFT extents, with its
// update sequence checked and undone) and takes the data attribute at the row's offset. Only
// the row's size of the bytes or clusters belongs to the file; compressed data is as stored.
// The record also gives the stream's name and the file's modification time.
NtfsFileData ReadNtfsFileData(const RawVolume& volume, const AppData& appData, std::size_t row);

}  // namespace vellora
