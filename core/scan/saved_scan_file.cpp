#include "core/scan/saved_scan_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/ntfs/ntfs_file_data.h"
#include "core/recovery/recovery_manifest.h"
#include "core/scan/volume_identity.h"
#include "core/volume/volume_enumeration.h"

namespace vellora {
namespace {

// A saved scan larger than this is no catalogue this program wrote (a million rows take a
// fraction of it).
constexpr std::uintmax_t kLargestSavedScan = std::uintmax_t{1} << 30;

SavedScanRefusal Refused(std::string reason) {
    return {SavedScanRefusal::Kind::Refused, std::move(reason), AccessRefusal::None};
}

}  // namespace

namespace {

// Reads and checks the file itself: its size, its form and its checksum.
std::optional<SavedScanRefusal> ReadSavedScan(const std::string& path, AppData& loaded,
                                              SavedScan& read) {
    namespace fs = std::filesystem;
    // A regular file only: a device or a pipe given by mistake could be endless.
    std::error_code ec;
    const auto fileStatus = fs::status(path, ec);
    if (ec || !fs::is_regular_file(fileStatus)) {
        return Refused(ec ? ec.message() : "it is not a file");
    }
    const std::uintmax_t length = fs::file_size(path, ec);
    if (ec || length > kLargestSavedScan) {
        return Refused(ec ? ec.message() : "it is too large to be a saved scan");
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return Refused(std::strerror(errno));
    }
    if (const auto problem = ParseSavedScan(bytes, loaded, read)) {
        return Refused(*problem);
    }
    return std::nullopt;
}

std::optional<SavedScanRefusal> FileSystemDiffers(const std::string& volume, FileSystem system,
                                                  const AppData& loaded, const SavedScan& read) {
    if (loaded.m_fileSystem != system) {
        // A volume carved whole has no file system to name.
        const auto named = [](FileSystem s) {
            return s == FileSystem::Unknown ? std::string("no file system known")
                                            : FileSystemText(s);
        };
        return Refused(volume + " is " + named(system) + ", the saved scan is of " +
                       named(loaded.m_fileSystem) + " (" + read.identity.pathHint + ")");
    }
    return std::nullopt;
}

// Gives `data` the catalogue once the open volume is seen to be the one it was made of.
std::optional<SavedScanRefusal> Adopt(RawVolume& raw, AppData& loaded, SavedScan& read,
                                      AppData& data, SavedScan& saved) {
    const std::string& volume = raw.Name();
    VolumeIdentity actual;
    if (const auto problem = ReadVolumeIdentity(raw, loaded, actual)) {
        return Refused(volume + ": " + *problem);
    }
    const std::string difference = IdentityDifference(read.identity, actual);
    if (!difference.empty()) {
        return Refused(volume + " is not the volume it was saved of (" + read.identity.pathHint +
                       "): " + difference);
    }
    // The rows' folders stand below the volume as it is named now, however it was named at the
    // save ("./n.img@1", an absolute path, a link, /dev/sdc1 after a replug).
    data.m_diskRoot = volume + "/";
    data.TakeCatalogue(std::move(loaded));
    saved = std::move(read);
    return std::nullopt;
}

}  // namespace

std::optional<SavedScanRefusal> LoadSavedScanFile(const std::string& path,
                                                  const std::string& volumeName,
                                                  FileSystem fileSystem, AppData& data,
                                                  SavedScan& saved) {
    AppData loaded;
    SavedScan read;
    if (auto refusal = ReadSavedScan(path, loaded, read)) {
        return refusal;
    }
    std::string volume = volumeName;
    FileSystem system = fileSystem;
    RawVolume raw;
    if (volume.empty()) {
        // The volume the file was made of, by the name it had then.
        volume = TrimVolumeName(read.identity.pathHint);
        if (!raw.OpenName(volume)) {
            return SavedScanRefusal{SavedScanRefusal::Kind::OpenFailed,
                                    "cannot open " + volume + ": " + raw.LastError(),
                                    raw.LastRefusal()};
        }
        system = ProbeFileSystem(raw).value_or(FileSystem::Unknown);
        if (system == FileSystem::Unknown) {
            return Refused(volume + ": not an NTFS, FAT32, FAT16 or exFAT volume");
        }
    }
    if (auto refusal = FileSystemDiffers(volume, system, loaded, read)) {
        return refusal;
    }
    if (!raw.IsOpen() && !raw.OpenName(volume)) {
        return SavedScanRefusal{SavedScanRefusal::Kind::OpenFailed,
                                "cannot open " + volume + ": " + raw.LastError(),
                                raw.LastRefusal()};
    }
    return Adopt(raw, loaded, read, data, saved);
}

std::optional<SavedScanRefusal> LoadSavedScanFile(const std::string& path, RawVolume& volume,
                                                  FileSystem fileSystem, AppData& data,
                                                  SavedScan& saved) {
    AppData loaded;
    SavedScan read;
    if (auto refusal = ReadSavedScan(path, loaded, read)) {
        return refusal;
    }
    if (auto refusal = FileSystemDiffers(volume.Name(), fileSystem, loaded, read)) {
        return refusal;
    }
    return Adopt(volume, loaded, read, data, saved);
}

std::optional<std::string> WriteSavedScanFile(const std::string& path, AppData& data,
                                              const ScanOptions& options,
                                              const std::string& volumeName) {
    RawVolume volume;
    if (!volume.OpenName(volumeName)) {
        return volume.LastError();
    }
    return WriteSavedScanFile(path, data, options, volume, volumeName);
}

std::optional<std::string> WriteSavedScanFile(const std::string& path, AppData& data,
                                              const ScanOptions& options, RawVolume& volume,
                                              const std::string& volumeName) {
    namespace fs = std::filesystem;
    VolumeIdentity identity;
    identity.pathHint = volumeName;
    if (auto problem = ReadVolumeIdentity(volume, data, identity)) {
        return problem;
    }
    // The records were just read, and the page cache holds them: a recovery from the file then
    // reads no record. A catalogue read from a saved scan keeps the data it was saved with.
    if (!data.IsNtfs() || data.m_ntfsData.size() != data.RowCount()) {
        KeepNtfsData(volume, data);
    }
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
    }
    return ReplaceFileContents(path, SavedScanBytes(data, options, identity));
}

}  // namespace vellora
