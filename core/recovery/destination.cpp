#include "core/recovery/destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "core/volume/raw_volume.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// The folder itself when it exists, else its nearest existing parent.
std::optional<fs::path> NearestExisting(const std::string& folder, struct stat& st) {
    std::error_code ec;
    fs::path path = fs::absolute(folder, ec).lexically_normal();
    if (ec) {
        return std::nullopt;
    }
    for (;;) {
        if (::stat(path.c_str(), &st) == 0) {
            return path;
        }
        // ENOTDIR: a level above is a file; it is found and named one step further up.
        if ((errno != ENOENT && errno != ENOTDIR) || !path.has_relative_path()) {
            return std::nullopt;
        }
        path = path.parent_path();
    }
}

// mountinfo escapes blanks, tabs, newlines and backslashes as three octal digits.
std::string Unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits(field.substr(i + 1, 3));
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The scanned volume as the file system sees it: a block device, or an image file.
struct ScannedVolume {
    bool device = false;
    dev_t rdev = 0;  // device
    dev_t dev = 0;   // image file
    ino_t ino = 0;
};

bool IsImageFile(const ScannedVolume& v, const struct stat& st) {
    return !v.device && S_ISREG(st.st_mode) && st.st_dev == v.dev && st.st_ino == v.ino;
}

// Whether a mount's source stands for the scanned volume: the device itself, the image file
// itself, or a loop device whose backing file is the image.
VolumeOverlap SourceOverlap(const ScannedVolume& v, const std::string& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        return VolumeOverlap::None;
    }
    if (v.device) {
        return S_ISBLK(st.st_mode) && st.st_rdev == v.rdev ? VolumeOverlap::Device
                                                           : VolumeOverlap::None;
    }
    if (IsImageFile(v, st)) {
        return VolumeOverlap::Image;
    }
    if (S_ISBLK(st.st_mode)) {
        // A loop device over the image, or a partition of one (losetup -P): the partition's
        // folder in sysfs lies inside its disk's.
        const std::string sys = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                                std::to_string(minor(st.st_rdev));
        for (const char* backingFile : {"/loop/backing_file", "/../loop/backing_file"}) {
            std::ifstream backing(sys + backingFile);
            std::string file;
            struct stat fileStat {};
            if (std::getline(backing, file) && ::stat(file.c_str(), &fileStat) == 0 &&
                IsImageFile(v, fileStat)) {
                return VolumeOverlap::Image;
            }
        }
    }
    return VolumeOverlap::None;
}

std::string SysfsOf(dev_t rdev) {
    return "/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
}

// The files behind a block device: a loop device's backing file, or that of the loop device a
// partition (loop0p1) lies on.
std::vector<std::pair<std::string, struct stat>> BackingFiles(dev_t rdev) {
    std::vector<std::pair<std::string, struct stat>> files;
    for (const char* backingFile : {"/loop/backing_file", "/../loop/backing_file"}) {
        std::ifstream backing(SysfsOf(rdev) + backingFile);
        std::string file;
        struct stat st {};
        if (std::getline(backing, file) && !file.empty() && ::stat(file.c_str(), &st) == 0) {
            files.emplace_back(file, st);
        }
    }
    return files;
}

// The whole disk of a partition, with the name the kernel gives it.
std::optional<std::pair<std::string, dev_t>> DiskOfPartition(dev_t rdev) {
    const std::string sys = SysfsOf(rdev);
    std::error_code ec;
    if (!fs::exists(sys + "/partition", ec)) {
        return std::nullopt;
    }
    std::ifstream in(sys + "/../dev");
    std::string text;
    unsigned maj = 0, min = 0;
    if (!std::getline(in, text) || std::sscanf(text.c_str(), "%u:%u", &maj, &min) != 2) {
        return std::nullopt;
    }
    const fs::path disk = fs::canonical(sys + "/..", ec);
    return std::pair{"/dev/" + (ec ? text : disk.filename().string()), makedev(maj, min)};
}

}  // namespace

VolumeFiles::VolumeFiles(const std::string& diskRoot) {
    const VolumeLocation where = ParseVolumeName(VolumeNameOfRoot(diskRoot));
    struct stat st {};
    if (::stat(where.path.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISBLK(st.st_mode)) {
        // An image, or the image that holds a partition ("disk.img@2").
        m_files.push_back({st.st_dev,
                           st.st_ino,
                           {where.path, where.partitionNamed || where.firstSector.has_value()}});
        return;
    }
    m_devices.push_back({st.st_rdev, {where.path, where.firstSector.has_value()}});
    if (const auto disk = DiskOfPartition(st.st_rdev)) {
        m_devices.push_back({disk->second, {disk->first, true}});
    }
    for (const auto& [file, fileStat] : BackingFiles(st.st_rdev)) {
        m_files.push_back({fileStat.st_dev, fileStat.st_ino, {file, true}});
    }
}

std::optional<VolumeFiles::Match> VolumeFiles::FindStat(const struct stat& st) const {
    const auto sameFile = [this](const struct stat& s) -> std::optional<Match> {
        for (const File& f : m_files) {
            if (f.dev == s.st_dev && f.ino == s.st_ino) {
                return f.match;
            }
        }
        return std::nullopt;
    };
    if (!S_ISBLK(st.st_mode)) {
        return sameFile(st);
    }
    // A device node: the scanned device under another name, its whole disk, or a loop device
    // over the scanned image.
    std::vector<dev_t> devices{st.st_rdev};
    if (const auto disk = DiskOfPartition(st.st_rdev)) {
        devices.push_back(disk->second);
    }
    for (const dev_t rdev : devices) {
        for (const Device& d : m_devices) {
            if (d.rdev == rdev) {
                return d.match;
            }
        }
    }
    for (const auto& backing : BackingFiles(st.st_rdev)) {
        if (auto match = sameFile(backing.second)) {
            return match;
        }
    }
    return std::nullopt;
}

std::optional<VolumeFiles::Match> VolumeFiles::Find(const std::string& path) const {
    return FindAt(AT_FDCWD, path);
}

std::optional<VolumeFiles::Match> VolumeFiles::FindAt(int dir, const std::string& name) const {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    if (auto match = FindStat(st)) {
        return match;
    }
    if (S_ISLNK(st.st_mode) && ::fstatat(dir, name.c_str(), &st, 0) == 0) {
        return FindStat(st);
    }
    return std::nullopt;
}

std::optional<std::string> DestinationProblem(const std::string& folder) {
    struct stat st {};
    const auto existing = NearestExisting(folder, st);
    if (!existing) {
        return std::string("it cannot be reached: ") + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return existing->string() + " is not a folder";
    }
    if (::access(existing->c_str(), W_OK | X_OK) != 0) {
        return existing->string() + " cannot be written: " + std::strerror(errno);
    }
    return std::nullopt;
}

VolumeOverlap DestinationOverlap(const std::string& folder, const std::string& diskRoot) {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return DestinationOverlap(folder, diskRoot, text.str());
}

VolumeOverlap DestinationOverlap(const std::string& folder, const std::string& diskRoot,
                                 std::string_view mountinfo) {
    struct stat folderStat {};
    if (!NearestExisting(folder, folderStat)) {
        return VolumeOverlap::None;
    }
    struct stat volumeStat {};
    const std::string path = ParseVolumeName(VolumeNameOfRoot(diskRoot)).path;
    if (::stat(path.c_str(), &volumeStat) != 0) {
        return VolumeOverlap::None;
    }
    ScannedVolume v;
    v.device = S_ISBLK(volumeStat.st_mode);
    v.rdev = volumeStat.st_rdev;
    v.dev = volumeStat.st_dev;
    v.ino = volumeStat.st_ino;
    if (v.device && folderStat.st_dev == v.rdev) {
        return VolumeOverlap::Device;
    }
    // Each line: id parent major:minor root mount-point options [optional...] - type source ...
    std::size_t start = 0;
    while (start < mountinfo.size()) {
        const std::size_t end = std::min(mountinfo.find('\n', start), mountinfo.size());
        std::istringstream line{std::string(mountinfo.substr(start, end - start))};
        start = end + 1;
        std::vector<std::string> fields;
        for (std::string f; line >> f;) {
            fields.push_back(f);
        }
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") {
            ++dash;
        }
        if (fields.size() < 3 || dash + 2 >= fields.size()) {
            continue;
        }
        unsigned maj = 0, min = 0;
        if (std::sscanf(fields[2].c_str(), "%u:%u", &maj, &min) != 2 ||
            makedev(maj, min) != folderStat.st_dev) {
            continue;
        }
        const VolumeOverlap overlap = SourceOverlap(v, Unescape(fields[dash + 2]));
        if (overlap != VolumeOverlap::None) {
            return overlap;
        }
    }
    return VolumeOverlap::None;
}

}  // namespace vellora
