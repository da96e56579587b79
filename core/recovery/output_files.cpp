/*
 * Decides whether a path may take a list or manifest, and writes either one there. The two writers
 * build the full text in memory, make the parent folder, then return what ReplaceFileContents
 * reports. Neither calls CheckOutputFile, so its refusals count only if the caller asks first.
 * RecoveryManifestRows supplies the rows that WriteManifestFile hashes and formats.
 */
#include "core/recovery/output_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/volume/raw_volume.h"

namespace vellora {
namespace {

// A bare file name has no parent, so nothing is made. The error code keeps a failure from
// throwing, and the caller goes on to its write.
void MakeFolderOf(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
    }
}

}  // namespace

std::optional<OutputFileRefusal> CheckOutputFile(const std::string& path,
                                                 const std::string& diskRoot) {
    namespace fs = std::filesystem;
    if (const auto match = VolumeFiles(diskRoot).Find(path)) {
        return OutputFileRefusal{OutputFileRefusal::Kind::VolumeFile, *match, {}};
    }
    std::error_code ec;
    // With the error code given, a path that does not exist yet just counts as no folder.
    if (fs::is_directory(path, ec)) {
        return OutputFileRefusal{OutputFileRefusal::Kind::IsFolder, {}, {}};
    }
    fs::path folder = fs::path(path).parent_path();
    // A bare name such as "list.csv" lies in the current folder; "." gives the two checks below a
    // path to work on.
    if (folder.empty()) {
        folder = ".";
    }
    if (auto problem = DestinationProblem(folder.string())) {
        return OutputFileRefusal{OutputFileRefusal::Kind::FolderUnusable, {}, std::move(*problem)};
    }
    if (DestinationOverlap(folder.string(), diskRoot) != VolumeOverlap::None) {
        return OutputFileRefusal{OutputFileRefusal::Kind::OnVolume, {}, {}};
    }
    return std::nullopt;
}

std::optional<std::string> WriteFoundList(const std::string& path, const AppData& data,
                                          OutputFormat format, const ScanSummary& summary) {
    // The printer writes a stream; the text goes to the file in one step.
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* out = ::open_memstream(&buffer, &length);
    if (out == nullptr) {
        return std::string("out of memory");
    }
    PrintRows(data, format, summary, out);
    // The stream must be closed before the buffer is read, since buffer and length are only sure
    // to be current after a flush or close. The buffer is then this function's to free.
    std::fclose(out);
    std::string text(buffer, length);
    std::free(buffer);
    MakeFolderOf(path);
    return ReplaceFileContents(path, text);
}

std::vector<ManifestRow> RecoveryManifestRows(const AppData& data,
                                              const RecoverySelection& selection,
                                              const std::vector<FileReport>& reports) {
    // Stays empty for NTFS and when the volume cannot be opened; the rows are made either way.
    std::optional<std::uint64_t> dataStart;
    if (!data.IsNtfs()) {
        RawVolume volume;
        if (volume.Open(data.m_diskRoot)) {
            dataStart = DataAreaStart(volume, data);
        }
    }
    return ManifestRows(data, selection, reports, dataStart);
}

std::optional<std::string> WriteManifestFile(const std::string& path, std::vector<ManifestRow> rows,
                                             const ManifestHeader& header,
                                             const WorkerControl& control) {
    // Hashing comes before formatting because the text takes its hashes from the rows, which are
    // this function's own copy. An ending that names no format gives CSV.
    HashWrittenFiles(rows, control);
    const std::string text =
        ManifestText(rows, ManifestFormatOf(path).value_or(ManifestFormat::Csv), header);
    MakeFolderOf(path);
    return ReplaceFileContents(path, text);
}

}  // namespace vellora
