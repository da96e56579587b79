#include "cli/subcommands.h"
#include "core/recovery/output_files.h"
#include "core/scan/volume_identity.h"
#include "core/volume/raw_volume.h"

namespace vellora::cli {

// Says why a volume could not be opened, and how to get the right to read it when nobody could
// be asked for it.
void ReportOpenFailure(const std::string& name, const std::string& reason, AccessRefusal access,
                       std::FILE* err) {
    std::fprintf(err, "vellora-cli: cannot open %s: %s\n", name.c_str(), reason.c_str());
    if (access == AccessRefusal::NoAgent) {
        std::fprintf(err,
                     "vellora-cli: no authorization prompt could ask for the right to read %s "
                     "here; run the same command with sudo\n",
                     name.c_str());
    }
}

// A file or device of 0 bytes (a copy that never started, a card reader without its card) holds
// no volume; saying only that it is no NTFS or FAT volume would hide why.
void ReportEmpty(const std::string& name, std::FILE* err) {
    std::fprintf(err, "vellora-cli: %s is empty (0 bytes): it holds no volume\n", name.c_str());
}

// Nothing the program writes may be the scanned volume or the file behind it: saving over an
// image would replace the very volume being rescued. Says so, naming both, when `path` is one.
bool IsVolumeFile(const std::string& path, const std::string& typedVolume,
                  const std::string& refusal, const char* instead, std::FILE* err) {
    const std::string volume = TrimVolumeName(typedVolume);
    const auto match = VolumeFiles(volume + "/").Find(path);
    if (!match) {
        return false;
    }
    std::fprintf(err, "vellora-cli: %s: it is %s, %s; choose another %s\n", refusal.c_str(),
                 match->file.c_str(),
                 match->behind
                     ? ("the file behind " + volume + ", the volume being scanned").c_str()
                     : "the volume being scanned",
                 instead);
    return true;
}

// A file written beside the work (the manifest, a saved scan) is checked as the destination is,
// before the scan: its folder must take a file, and must not lie on the volume being rescued.
bool OutputFileUsable(const std::string& path, const std::string& typedVolume, const char* what,
                      std::FILE* err) {
    const std::string volume = TrimVolumeName(typedVolume);
    const auto refusal = CheckOutputFile(path, volume + "/");
    if (!refusal) {
        return true;
    }
    switch (refusal->kind) {
        case OutputFileRefusal::Kind::VolumeFile:
            std::fprintf(err,
                         "vellora-cli: cannot write the %s %s: it is %s, %s; choose another file\n",
                         what, path.c_str(), refusal->match.file.c_str(),
                         refusal->match.behind
                             ? ("the file behind " + volume + ", the volume being scanned").c_str()
                             : "the volume being scanned");
            break;
        case OutputFileRefusal::Kind::IsFolder:
            std::fprintf(err, "vellora-cli: cannot write the %s %s: it is a folder\n", what,
                         path.c_str());
            break;
        case OutputFileRefusal::Kind::FolderUnusable:
            std::fprintf(err, "vellora-cli: cannot write the %s %s: %s\n", what, path.c_str(),
                         refusal->reason.c_str());
            break;
        case OutputFileRefusal::Kind::OnVolume:
            std::fprintf(err,
                         "vellora-cli: the %s %s lies on %s itself: writing there could "
                         "overwrite the deleted files; choose a folder on another disk\n",
                         what, path.c_str(), volume.c_str());
            break;
    }
    return false;
}

}  // namespace vellora::cli
