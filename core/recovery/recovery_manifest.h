#pragma once
// What a recovery did with each chosen file, as a record the user can keep beside the files:
// where it came from, where it went, and the SHA-256 of what was written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/catalogue/worker_control.h"
#include "core/recovery/file_report.h"
#include "core/recovery/selection.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// Where a file came from on the volume: its MFT record (NTFS) or its first cluster (FAT,
// exFAT), or for a carved file the byte position on the volume where it begins; nothing for a
// FAT row without a data cluster.
struct ManifestSource {
    enum class Kind { MftRecord, FirstCluster, VolumeOffset } kind = Kind::FirstCluster;
    std::optional<std::uint64_t> number;
};

struct ManifestRow {
    std::size_t number = 0;  // the list's number, from 1
    std::string location;    // the row's "File Location"
    std::string name;        // the row's name as listed
    std::string path;        // the file written, empty when none was
    std::uint64_t size = 0;  // as listed
    std::uint64_t written = 0;
    std::string status;  // "recovered", "partial", "unnamed: reason", "failed: reason", "skipped"
    std::int32_t chance = 0;
    ModifiedTime modified;  // shown as the list shows it
    std::string sha256;     // hex digest of the file at `path`; empty when it could not be read
    ManifestSource source;
};

// The byte position of cluster 2 on a FAT or exFAT volume, read from its boot sector; nothing
// for NTFS or when the boot sector no longer gives it.
std::optional<std::uint64_t> DataAreaStart(RawVolume& volume, const AppData& data);

// One row per chosen file, in the order chosen. A file the run never reached (it was stopped
// or cancelled first) is "skipped" with no path. The hash and the bytes written are left for
// HashWrittenFiles.
std::vector<ManifestRow> ManifestRows(const AppData& data, const RecoverySelection& selection,
                                      const std::vector<FileReport>& reports,
                                      std::optional<std::uint64_t> dataAreaStart);

// Fills in each row's SHA-256 and byte count from the file it names, as it now stands; a file
// that can no longer be read makes its row "failed" with no path. A stop request leaves the rows
// not yet hashed without a hash.
void HashWrittenFiles(std::vector<ManifestRow>& rows, const WorkerControl& control);

// The SHA-256 (lower-case hex) and length of a file's bytes; nothing when it cannot be read,
// with errno saying why. A symbolic link is not followed.
struct FileDigest {
    std::string sha256;
    std::uint64_t bytes = 0;
};
std::optional<FileDigest> Sha256OfFile(const std::string& path);

// Writes `text` to a temporary file beside `path`, then renames it over `path`, so a crash
// leaves the old file or the new one, never half of one. Returns why it failed, or nothing.
std::optional<std::string> ReplaceFileContents(const std::string& path, const std::string& text);

}  // namespace vellora
