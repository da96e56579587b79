#pragma once
// A scan kept in a file and read back in place of a scan, for both front ends: the file is
// written whole or not at all, never onto the scanned volume (the caller checks its place
// first), and read back only for the volume it was made of.

#include <optional>
#include <string>

#include "core/catalogue/app_data.h"
#include "core/catalogue/saved_scan.h"
#include "core/catalogue/scan_context.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// Why a saved scan was not read back. The reason is in words, as each front end shows it after
// its own "cannot use the saved scan FILE".
struct SavedScanRefusal {
    enum class Kind {
        Refused,     // the file, or the volume it names, is not what it must be
        OpenFailed,  // the volume could not be opened at all
    } kind = Kind::Refused;
    std::string reason;
    // OpenFailed: why the disk service would not hand the device over.
    AccessRefusal access = AccessRefusal::None;
};

// Reads the saved scan at `path` for the volume `volumeName` (a file system of `fileSystem`, as
// probed; empty and Unknown: the volume the file names, probed here) and, once the file's checksum
// holds and the volume is seen to be the one it was made of, gives `data` its catalogue, its
// geometry and m_diskRoot (the volume's name and '/', as it is spelled now: the rows' locations
// show it). `saved` gets the file's identity and options. On a refusal `data` is left as it was.
std::optional<SavedScanRefusal> LoadSavedScanFile(const std::string& path,
                                                  const std::string& volumeName,
                                                  FileSystem fileSystem, AppData& data,
                                                  SavedScan& saved);
// The same for a volume the caller has open (its name is the volume's), of `fileSystem`.
std::optional<SavedScanRefusal> LoadSavedScanFile(const std::string& path, RawVolume& volume,
                                                  FileSystem fileSystem, AppData& data,
                                                  SavedScan& saved);

// Keeps a whole scan of `volumeName` in `path` with the volume's identity, in one step (a
// temporary file renamed into place), creating the file's folder when needed. NTFS rows keep
// their data's runs too, so `data` gets m_ntfsData. Returns why it could not, or nothing.
std::optional<std::string> WriteSavedScanFile(const std::string& path, AppData& data,
                                              const ScanOptions& options,
                                              const std::string& volumeName);
// The same through a volume the caller has open, named `volumeName` in the file.
std::optional<std::string> WriteSavedScanFile(const std::string& path, AppData& data,
                                              const ScanOptions& options, RawVolume& volume,
                                              const std::string& volumeName);

}  // namespace vellora
