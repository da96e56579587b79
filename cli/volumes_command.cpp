/*
 * Lists volumes in two ways, with results on `out` and explanations on `err`. ListVolumes shows
 * what the block devices hold, followed by the volumes of the images named. SearchVolumes searches
 * the named images, or the whole disks when none is named, and tells for each volume how it was
 * found and what it overlaps. Both go on past an image that fails and return the status of the
 * first failure. JSON is gathered into one array and printed after the last disk or image, so
 * `out` holds a single document.
 */
#include <cerrno>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/subcommands.h"
#include "core/catalogue/found_list_output.h"
#include "core/scan/engine_check.h"
#include "core/volume/partition_search.h"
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
    // Taken before the images add their entries; later, an image's volumes would hide that no
    // device was listed.
    const bool noDevice = entries.empty();
    for (const std::string& typed : images) {
        const std::string image = TrimVolumeName(typed);
        RawVolume volume;
        if (!volume.OpenName(image)) {
            ReportOpenFailure(image, volume.LastError(), volume.LastRefusal(), err);
            // The first failure decides the exit status: an image that cannot be opened, followed
            // by an empty one, returns kExitOpenFailed, though both are reported.
            status = status == kExitOk ? kExitOpenFailed : status;
            continue;
        }
        // An empty image opens without error, so it is caught here and gets its own message rather
        // than the one about file systems.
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
        // Made an array from the start: a default json value is null, and an empty list has to
        // print as [] for its reader.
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
    // This hint leaves the status alone: with three unreadable devices and one good image, the
    // image's volumes are printed, the hint follows and the result is still kExitOk. The other
    // message needs status kExitOk, because a failed image has already been explained.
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

namespace vellora::cli {
namespace {

// Gives both the words in the text line and the "found" value in the JSON, so a change here
// reaches readers of either. The switch has no default, which lets a compiler warn when FoundBy
// gains a value.
std::string HowText(const FoundVolume& v) {
    switch (v.foundBy) {
        case FoundBy::Table:
            return "in the table";
        case FoundBy::WholeDisk:
            return "the whole disk";
        case FoundBy::BootSector:
            return "lost: boot sector";
        case FoundBy::BackupOnly:
            return "lost: backup boot sector only";
    }
    return "";
}

// Names each overlapped partition the way a user would type it: overlaps 1 and 3 on disk.img give
// "overlaps disk.img@1 and disk.img@3". No overlaps give an empty text, which FoundText tests for
// so that no stray comma is left.
std::string OverlapText(const std::string& disk, const FoundVolume& v) {
    std::string text;
    for (const std::uint32_t number : v.overlaps) {
        text += (text.empty() ? "overlaps " : " and ") + disk + "@" + std::to_string(number);
    }
    return text;
}

// "disk.img@s266240  (NTFS, 220 MB, WORK, lost: boot sector, overlaps disk.img@1)".
std::string FoundText(const std::string& disk, const FoundVolume& v) {
    std::string text = v.name + "  (" + FileSystemText(v.fileSystem) + ", " + SizeText(v.sizeBytes);
    if (!v.label.empty()) {
        text += ", " + PrintableText(v.label);
    }
    text += ", " + HowText(v);
    if (!v.overlaps.empty()) {
        text += ", " + OverlapText(disk, v);
    }
    return text + ")";
}

}  // namespace

// An empty `images` means the machine's own disks. The user named none of those, so one that
// fails, is empty or holds nothing is passed over quietly and the status stays kExitOk; a named
// image gets a message and sets the status.
int SearchVolumes(const std::vector<std::string>& images, bool asJson, std::FILE* out,
                  std::FILE* err) {
    int status = kExitOk;
    std::vector<std::string> disks = images;
    const bool devices = images.empty();
    if (devices) {
        disks = WholeDisks();
    }
    nlohmann::json list = nlohmann::json::array();
    std::size_t listed = 0;
    std::size_t unreadable = 0;
    for (const std::string& typed : disks) {
        const std::string disk = TrimVolumeName(typed);
        RawVolume whole;
        if (!whole.OpenName(disk)) {
            if (devices) {
                // Adds one only when access was refused, so that a disk failing for another reason
                // does not bring up the advice about the disk group. errno still has to be the one
                // OpenName left, so no call that may change it belongs in between.
                unreadable += whole.LastRefusal() != AccessRefusal::None || errno == EACCES;
                continue;
            }
            ReportOpenFailure(disk, whole.LastError(), whole.LastRefusal(), err);
            status = status == kExitOk ? kExitOpenFailed : status;
            continue;
        }
        if (whole.Size() == 0) {
            if (!devices) {
                ReportEmpty(disk, err);
                status = status == kExitOk ? kExitUnsupported : status;
            }
            continue;
        }
        const PartitionSearch found = SearchPartitions(whole, disk, EngineAccepts);
        if (found.volumes.empty() && !devices) {
            std::fprintf(err, "vellora-cli: %s: no NTFS, FAT32, FAT16 or exFAT volume found\n",
                         PrintableText(disk).c_str());
            status = status == kExitOk ? kExitUnsupported : status;
        }
        for (const FoundVolume& v : found.volumes) {
            // Counted apart from `list`, which stays empty when the output is text.
            ++listed;
            if (!asJson) {
                std::fprintf(out, "%s\n", FoundText(disk, v).c_str());
                continue;
            }
            nlohmann::json overlaps = nlohmann::json::array();
            for (const std::uint32_t number : v.overlaps) {
                overlaps.push_back(disk + "@" + std::to_string(number));
            }
            list.push_back(
                {{"name", v.name},
                 {"disk", disk},
                 {"firstSector", v.firstSector},
                 {"fileSystem", FileSystemText(v.fileSystem)},
                 {"totalBytes", v.sizeBytes},
                 {"label", v.label},
                 {"found", HowText(v)},
                 {"lost", v.foundBy == FoundBy::BootSector || v.foundBy == FoundBy::BackupOnly},
                 {"overlaps", overlaps},
                 {"text", FoundText(disk, v)}});
        }
        // The volumes found up to the limit are already listed; this only says that the list is
        // not complete, and the status does not change.
        if (found.truncated) {
            std::fprintf(err,
                         "vellora-cli: %s: the search stopped after %zu volumes; the disk holds "
                         "boot sectors all over, more than any partition table names\n",
                         PrintableText(disk).c_str(), kMaxFoundVolumes);
        }
    }
    if (asJson) {
        std::fprintf(out, "%s\n", list.dump(2).c_str());
    }
    // One message for all disks together, since the loop kept quiet about each. A single listed
    // volume is enough to leave it out, even when other disks could not be read.
    if (devices && listed == 0) {
        if (unreadable > 0) {
            std::fprintf(err,
                         "vellora-cli: no disk was searched: %zu disk%s cannot be read by this "
                         "user; reading devices needs root or membership of the disk group "
                         "(sudo usermod -aG disk $USER, then log in again)\n",
                         unreadable, unreadable == 1 ? "" : "s");
        } else {
            std::fprintf(err,
                         "vellora-cli: no volume found: no disk holds an NTFS, FAT32, FAT16 or "
                         "exFAT volume (name a disk image with --image)\n");
        }
    }
    return status;
}

}  // namespace vellora::cli
