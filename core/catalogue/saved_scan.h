#pragma once
// A scan's catalogue kept in a file, so that recovering in several rounds scans the volume only
// once. The file names the volume it was made of by its size and the hashes of what changes when
// the volume is formatted again or written to (the path is only a hint: a device may get another
// name after a replug), and ends with a SHA-256 of everything before it, so that a damaged copy
// is refused rather than read as another catalogue. It is outside input: everything in it is
// checked before the recovery uses it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalogue/app_data.h"
#include "core/catalogue/scan_context.h"

namespace vellora {

// The version this program writes and reads; a file of another version is refused by name.
// Version 2 keeps each NTFS row's data (its runs, or its resident bytes) besides its MFT record
// number, so that a recovery from it reads no MFT record. Version 3 ends with the file's
// checksum and names the volume by what a write changes too (its allocation table, cluster
// bitmap and root folder): a version 2 file could not tell a FAT volume that files were copied
// onto since, so it is refused with the rest. Version 4 keeps a FAT row's short name in a column
// of its own beside the long name, and each row's modified time as a value with its kind (a local
// time, a FILETIME, a time with its offset from UTC), where version 3 kept the list's texts: the
// name joining the two, and a time that had lost an exFAT time's offset. Version 5 keeps the
// rows' folders as a tree of names and each row's folder in it, where version 4 kept each row's
// location text (a version 4 file is still read, its texts taken apart once as it is read), and
// where each carved row's bytes lie (a deep scan's files found by their contents).
inline constexpr std::uint32_t kSavedScanVersion = 5;
inline constexpr std::uint32_t kOldestReadSavedScanVersion = 4;

// The hashes are SHA-256 in hexadecimal; one the file system has no such structure for is empty.
// core/scan/volume_identity.h reads them from a volume.
struct VolumeIdentity {
    std::string pathHint;
    std::uint64_t size = 0;
    std::string bootSha256;       // the first 512 bytes
    std::string mftRecordSha256;  // NTFS: $MFT's own record (record 0)
    std::string tableSha256;      // FAT and exFAT: the first allocation table
    std::string bitmapSha256;     // NTFS ($Bitmap) and exFAT: the cluster bitmap
    std::string rootSha256;       // FAT and exFAT: the root folder's first cluster (FAT16: region)
};

// What differs between the volume a scan was saved of and the one at hand, in words; empty
// when they are the same.
std::string IdentityDifference(const VolumeIdentity& saved, const VolumeIdentity& actual);

// The file's bytes: the catalogue's columns and geometry exactly, the options and the identity,
// sealed with their checksum.
// An NTFS catalogue must hold m_ntfsData for every row (KeepNtfsData fills it).
std::string SavedScanBytes(const AppData& data, const ScanOptions& options,
                           const VolumeIdentity& identity);

// The CBOR bytes of a saved scan's document (a map of fewer than 23 entries) with the checksum
// added as its last entry: what SavedScanBytes writes, for a document made some other way.
// Bytes that are no such map come back as they are.
std::string SealSavedScan(std::string_view document);

struct SavedScan {
    VolumeIdentity identity;
    ScanOptions options;
};

// Fills `data`'s geometry and columns (m_diskRoot is left to the caller, who names the volume)
// from a file's bytes, after checking them all. Returns why the bytes were refused, or nothing;
// on a refusal `data` is left as it was.
std::optional<std::string> ParseSavedScan(std::string_view bytes, AppData& data, SavedScan& saved);

}  // namespace vellora
