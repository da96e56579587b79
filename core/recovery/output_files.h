#pragma once
// The files a front end writes beside the work, for both front ends alike: the found list as
// CSV or JSON, and the manifest of a recovery. Each is written whole under a temporary name and
// then renamed into place; none may be the scanned volume, the file behind it, or lie on it.

#include <optional>
#include <string>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/catalogue/found_list_output.h"
#include "core/catalogue/worker_control.h"
#include "core/recovery/destination.h"
#include "core/recovery/file_report.h"
#include "core/recovery/manifest_text.h"
#include "core/recovery/recovery_manifest.h"
#include "core/recovery/selection.h"

namespace vellora {

// Why a file cannot be written at `path` while the volume of `diskRoot` is rescued.
struct OutputFileRefusal {
    enum class Kind {
        VolumeFile,      // it is the volume, or the file behind it (`match` says which)
        IsFolder,        // a folder of that name is there
        FolderUnusable,  // its folder cannot take a file (`reason` says why)
        OnVolume,        // its folder lies on the scanned volume
    } kind = Kind::IsFolder;
    VolumeFiles::Match match;
    std::string reason;
};

// Checks the place of a file to be written: nothing when it may be written.
std::optional<OutputFileRefusal> CheckOutputFile(const std::string& path,
                                                 const std::string& diskRoot);

// Writes the found list at `path` as CSV or JSON (as `vellora-cli scan --format` prints it).
// Returns why it could not, or nothing.
std::optional<std::string> WriteFoundList(const std::string& path, const AppData& data,
                                          OutputFormat format, const ScanSummary& summary);

// The manifest's rows of a recovery that has ended, read from the catalogue now: a front end
// takes them before the catalogue can change, and may hash them on another thread.
std::vector<ManifestRow> RecoveryManifestRows(const AppData& data,
                                              const RecoverySelection& selection,
                                              const std::vector<FileReport>& reports);

// Hashes the files the rows name and writes the manifest at `path`, in the format its ending
// names (CSV for any other), creating its folder when needed. A stop request through `control`
// ends the hashing, not the writing: the manifest is written with the hashes it has. Returns
// why it could not be written, or nothing.
std::optional<std::string> WriteManifestFile(const std::string& path, std::vector<ManifestRow> rows,
                                             const ManifestHeader& header,
                                             const WorkerControl& control);

}  // namespace vellora
