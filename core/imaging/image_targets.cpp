/*
 * Decides whether an image or a map may be written at a path, going by names first and by device
 * numbers last. CheckImageTarget compares the path with the source's files, looks at what is there
 * now, asks CheckOutputFile, and then has OnSourceDisk compare the folder's device with the
 * source. The first objection is returned; no value means that none of the checks objected.
 */
#include "core/imaging/image_targets.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/recovery/destination.h"
#include "core/recovery/output_files.h"
#include "core/volume/raw_volume.h"

namespace vellora {
namespace {

// The whole disk a partition lies on, by its device number.
std::optional<dev_t> DiskOf(dev_t dev) {
    const std::string sys =
        "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::error_code ec;
    // A partition has this entry in sysfs; a whole disk has not, and gives no value.
    if (!std::filesystem::exists(sys + "/partition", ec)) {
        return std::nullopt;
    }
    // The sysfs entry is a link into the disk's own directory, so ".." from partition 8:1 leads to
    // its disk, whose `dev` file reads for example "8:0".
    std::ifstream in(sys + "/../dev");
    std::string text;
    unsigned maj = 0, min = 0;
    if (!std::getline(in, text) || std::sscanf(text.c_str(), "%u:%u", &maj, &min) != 2) {
        return std::nullopt;
    }
    return makedev(maj, min);
}

// A whole disk being copied: a file system on any of its partitions lies on it.
bool OnSourceDisk(const std::string& folder, const std::string& sourcePath) {
    struct stat source {};
    struct stat place {};
    // Device numbers can be compared only when the source is a block device; an image file, or a
    // failing stat, gives false.
    if (::stat(sourcePath.c_str(), &source) != 0 || !S_ISBLK(source.st_mode) ||
        ::stat(folder.c_str(), &place) != 0) {
        return false;
    }
    // st_dev is the device the folder's file system is on, st_rdev the device the source itself
    // is. They are equal when the source holds that file system directly.
    if (place.st_dev == source.st_rdev) {
        return true;
    }
    const auto disk = DiskOf(place.st_dev);
    return disk && *disk == source.st_rdev;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // Inode numbers are unique only within one device, so both numbers must match.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::optional<ImageTargetRefusal> CheckImageTarget(const std::string& path,
                                                   const std::string& sourceName) {
    namespace fs = std::filesystem;
    const std::string volume = TrimVolumeName(sourceName);
    const std::string diskRoot = volume + "/";
    if (const auto match = VolumeFiles(diskRoot).Find(path)) {
        return ImageTargetRefusal{ImageTargetRefusal::Kind::SourceFile, match->file};
    }
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (!ec && fs::is_directory(status)) {
        return ImageTargetRefusal{ImageTargetRefusal::Kind::IsFolder, {}};
    }
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
        return ImageTargetRefusal{ImageTargetRefusal::Kind::NotAFile, {}};
    }
    if (const auto refusal = CheckOutputFile(path, diskRoot)) {
        switch (refusal->kind) {
            case OutputFileRefusal::Kind::VolumeFile:
                return ImageTargetRefusal{ImageTargetRefusal::Kind::SourceFile,
                                          refusal->match.file};
            case OutputFileRefusal::Kind::IsFolder:
                return ImageTargetRefusal{ImageTargetRefusal::Kind::IsFolder, {}};
            case OutputFileRefusal::Kind::FolderUnusable:
                return ImageTargetRefusal{ImageTargetRefusal::Kind::FolderUnusable,
                                          refusal->reason};
            case OutputFileRefusal::Kind::OnVolume:
                return ImageTargetRefusal{ImageTargetRefusal::Kind::OnSource, {}};
        }
    }
    fs::path folder = fs::path(path).parent_path();
    // A bare name such as "disk.img" has no parent path, and stat fails on an empty string.
    if (folder.empty()) {
        folder = ".";
    }
    if (OnSourceDisk(folder.string(), ParseVolumeName(volume).path)) {
        return ImageTargetRefusal{ImageTargetRefusal::Kind::OnSource, {}};
    }
    return std::nullopt;
}

}  // namespace vellora
