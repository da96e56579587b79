#pragma once
// $MFT's own bitmap: one bit for each MFT record, set while the record is in use. A walk that
// wants only deleted records reads the ones it marks free, so that the cost of a scan follows
// what was deleted rather than how large the volume is.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/common/cluster_bitmap.h"
#include "core/ntfs/ntfs_geometry.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// Why the bitmap cannot be trusted to tell the walk which records to read.
enum class MftBitmapFault {
    None,
    Missing,        // record 0 unreadable, or without an unnamed $BITMAP attribute
    OutsideVolume,  // a run lies past the volume's end, or the runs map fewer bytes than it holds
    Unreadable,     // the device failed to return its bytes
    TooShort,       // fewer bits than $MFT's initialized size has records
    Disagrees,      // it marks record 0, $MFT itself, free
};

struct MftBitmap {
    ClusterBitmap bits;  // bit n: record n in use
    MftBitmapFault fault = MftBitmapFault::Missing;
};

// Reads the bitmap from record 0 (resident or not); its runs are checked against the volume and
// at most the bits the MFT's clusters can hold records for are read.
MftBitmap ReadMftBitmap(const RawVolume& volume, const NtfsGeometry& geometry);

// The words the scan's note gives for `fault`; empty for None.
const char* MftBitmapFaultText(MftBitmapFault fault);

}  // namespace vellora
