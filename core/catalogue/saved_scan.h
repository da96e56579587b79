#pragma once
// A scan's catalogue kept in a file, so that recovering in several rounds scans the volume only
// once. The file names the volume it was made of by its size and the hashes of sectors that
// change when the volume is formatted again or written to (the path is only a hint: a device
// may get another name after a replug). It is outside input: everything in it is checked
// before the recovery uses it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalogue/app_data.h"
#include "core/catalogue/scan_context.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// The version this program writes and reads; a file of another version is refused by name.
// Version 2 keeps each NTFS row's data (its runs, or its resident bytes) besides its MFT record
// number, so that a recovery from it reads no MFT record.
inline constexpr std::uint32_t kSavedScanVersion = 2;

struct VolumeIdentity {
    std::string pathHint;
    std::uint64_t size = 0;
    std::string bootSha256;       // the first 512 bytes
    std::string mftRecordSha256;  // NTFS only: $MFT's own record (record 0); empty otherwise
};

// Reads the identity of an open volume; `geometry` says where $MFT's first record lies (its
// m_mftExtents, m_recordSize, m_clusterSize) for NTFS. Returns why it could not, or nothing.
std::optional<std::string> ReadVolumeIdentity(const RawVolume& volume, const AppData& geometry,
                                              VolumeIdentity& identity);

// What differs between the volume a scan was saved of and the one at hand, in words; empty
// when they are the same.
std::string IdentityDifference(const VolumeIdentity& saved, const VolumeIdentity& actual);

// The file's bytes: the catalogue's columns and geometry exactly, the options and the identity.
// An NTFS catalogue must hold m_ntfsData for every row (KeepNtfsData fills it).
std::string SavedScanBytes(const AppData& data, const ScanOptions& options,
                           const VolumeIdentity& identity);

struct SavedScan {
    VolumeIdentity identity;
    ScanOptions options;
};

// Fills `data`'s geometry and columns (m_diskRoot is left to the caller, who names the volume)
// from a file's bytes, after checking them all. Returns why the bytes were refused, or nothing;
// on a refusal `data` is left as it was.
std::optional<std::string> ParseSavedScan(std::string_view bytes, AppData& data, SavedScan& saved);

}  // namespace vellora
