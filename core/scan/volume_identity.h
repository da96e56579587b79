#pragma once
// What names a volume in a saved scan: its size and the hashes of what a scan reads of it that
// formatting it again or writing to it changes. Each file system's own structures are read
// through its engine's geometry, so that the places hashed are the ones the scan found.

#include <optional>
#include <string>

#include "core/catalogue/app_data.h"
#include "core/catalogue/saved_scan.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// Reads the identity of an open volume of the file system `geometry` names
// (m_fileSystem): for all, the boot sector; for NTFS, $MFT's own record and the cluster
// bitmap ($Bitmap); for FAT, the first allocation table and the root folder's first cluster
// (FAT16: its fixed region); for exFAT, those two and the allocation bitmap. A write that gives
// a file clusters changes the table or the bitmap, so a saved scan whose deleted files may have
// been overwritten since is told apart. The reads are small beside a scan's: 4 bytes a cluster
// for a FAT, a bit a cluster for a bitmap (a few megabytes for a 64 GB card), read when the scan is
// saved and when it is used. Returns why it could not, or nothing.
std::optional<std::string> ReadVolumeIdentity(RawVolume& volume, const AppData& geometry,
                                              VolumeIdentity& identity);

}  // namespace vellora
