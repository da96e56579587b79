#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/subcommands.h"
#include "core/volume/raw_volume.h"
#include "core/volume/volume_enumeration.h"

namespace vellora::cli {

// Lists the devices' volumes (as udisks knows them, else the readable ones), then each image's;
// says why an image adds none, and why no device is listed when the devices cannot be read.
int ListVolumes(const std::vector<std::string>& images, bool asJson, std::FILE* out,
                std::FILE* err) {
    int status = kExitOk;
    std::size_t unreadable = 0;
    std::vector<VolumeEntry> entries = EnumerateBlockDevices(&unreadable);
    const bool noDevice = entries.empty();
    for (const std::string& typed : images) {
        const std::string image = TrimVolumeName(typed);
        RawVolume volume;
        if (!volume.OpenName(image)) {
            ReportOpenFailure(image, volume.LastError(), volume.LastRefusal(), err);
            status = status == kExitOk ? kExitOpenFailed : status;
            continue;
        }
        if (volume.Size() == 0) {
            ReportEmpty(image, err);
            status = status == kExitOk ? kExitUnsupported : status;
            continue;
        }
        auto more = EnumerateImage(image);
        if (more.empty()) {
            std::fprintf(err, "vellora-cli: %s: not an NTFS, FAT32, FAT16 or exFAT volume\n",
                         image.c_str());
            status = status == kExitOk ? kExitUnsupported : status;
        }
        entries.insert(entries.end(), more.begin(), more.end());
    }
    if (asJson) {
        nlohmann::json list = nlohmann::json::array();
        for (const VolumeEntry& e : entries) {
            list.push_back({{"root", e.m_root},
                            {"fileSystem", FileSystemText(e.m_fileSystem)},
                            {"kind", e.m_kindText},
                            {"freeBytes", e.m_freeBytes},
                            {"totalBytes", e.m_totalBytes},
                            {"text", DisplayText(e)}});
        }
        std::fprintf(out, "%s\n", list.dump(2).c_str());
    } else {
        for (const VolumeEntry& e : entries) {
            std::fprintf(out, "%s\n", DisplayText(e).c_str());
        }
    }
    if (noDevice && unreadable > 0) {
        std::fprintf(err,
                     "vellora-cli: no device is listed: %zu block device%s cannot be read by "
                     "this user; reading devices needs root or membership of the disk group "
                     "(sudo usermod -aG disk $USER, then log in again)\n",
                     unreadable, unreadable == 1 ? "" : "s");
    } else if (entries.empty() && status == kExitOk) {
        // An empty list alone would look like a failure to look.
        std::fprintf(err,
                     "vellora-cli: no volume to list: no block device holds an NTFS, FAT32, "
                     "FAT16 or exFAT volume (name a disk image with --image)\n");
    }
    return status;
}

}  // namespace vellora::cli
