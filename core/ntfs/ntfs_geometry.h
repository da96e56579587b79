#pragma once
// NTFS geometry: the boot sector's sizes, where the MFT lies (its extents, from record 0) and
// the volume cluster bitmap (from record 6), and where a record number lies on the volume.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/common/bytes.h"
#include "core/common/cluster_bitmap.h"
#include "core/volume/raw_volume.h"

namespace vellora {

struct NtfsBootGeometry {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t clusterSize = 0;
    std::uint32_t recordSize = 0;
    std::uint64_t mftLcn = 0;
    std::uint64_t mftOffset = 0;
    std::uint64_t totalSectors = 0;  // the file system's own size, which its bitmap describes
};

// Reads the sizes from an NTFS boot sector. Nothing when bytes 3-6 are not "NTFS" or the sizes
// make no sense for this engine: a cluster of 0 or above 2 MiB, a record below 512 bytes or
// above 4 KiB, or an MFT position that does not fit in 64 bits.
std::optional<NtfsBootGeometry> ParseNtfsBootSector(ByteSpan sector);

// Byte position of MFT record `recordNumber` on the volume; nothing without extents or when the
// position does not fit in 64 bits. Records past the last extent are placed as if that extent
// went on.
std::optional<std::uint64_t> LocateMftRecord(std::span<const MftExtent> extents,
                                             std::uint32_t recordSize, std::uint64_t recordNumber);

// What the geometry step hands to the walk.
struct NtfsGeometry {
    NtfsBootGeometry boot;
    std::vector<MftExtent> extents;
    std::uint64_t mftClusters = 0;
    std::uint64_t recordCount = 0;  // MFT clusters * cluster size / record size
    // The records $MFT's data size covers: the file system's own. Past them its clusters may
    // still hold records of an earlier file system on the volume.
    std::uint64_t dataRecords = 0;
    ClusterBitmap bitmap;
};

// The geometry step: reads the boot sector (or, when the first sector holds none, its copy at
// the volume's end), the cluster bitmap (record 6) and the MFT extents
// (record 0), and stores cluster size, record size, bitmap bits and extents in `appData` as it
// learns them. Nothing when the volume is not NTFS or its metadata cannot be used.
std::optional<NtfsGeometry> ReadNtfsGeometry(RawVolume& volume, AppData& appData);

}  // namespace vellora
