/*
 * Decides whether a folder lies on the scanned volume by collecting two sets for that volume:
 * device numbers and canonical source paths. A block device contributes itself; an image file
 * contributes its own path plus the loop devices and partitions found in sysfs. The folder's
 * device number is tried first, then each mountinfo entry that matches either set and has the
 * folder at or below its mount point. Paths are compared as text, so they go through Canonical
 * first, and an empty string from it means the path did not resolve.
 */
#include "core/recovery/same_disk.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "core/volume/raw_volume.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

using DeviceNumber = std::pair<std::uint32_t, std::uint32_t>;

// mountinfo writes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Three characters must follow the backslash; otherwise it is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const auto digits = text.substr(i + 1, 3);
            bool octal = true;
            int value = 0;
            for (char c : digits) {
                octal = octal && c >= '0' && c <= '7';
                // "\040" gives 0, then 4, then 4 * 8 + 0 = 32, a blank. A value built from other
                // characters is dropped, because octal is false by then.
                value = value * 8 + (c - '0');
            }
            if (octal) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened yields an empty string, which the callers' parsing or path
    // resolution then rejects.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Trimmed(std::string text) {
    // sysfs ends its values with a newline, which would otherwise count as part of the backing
    // file's path.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// "7:3" as sysfs writes a device number.
bool ParseDeviceNumber(const std::string& text, DeviceNumber& out) {
    unsigned major = 0;
    unsigned minor = 0;
    char colon = 0;
    std::istringstream in(text);
    // The number is extracted as numbers around one character, so "7:3" gives 7, ':' and 3. `out`
    // is written only on success.
    if (!(in >> major >> colon >> minor) || colon != ':') {
        return false;
    }
    out = {major, minor};
    return true;
}

std::string Canonical(const std::string& path) {
    std::error_code error;
    const auto canonical = fs::canonical(path, error);
    return error ? std::string() : canonical.string();
}

bool IsAtOrBelow(const std::string& path, const std::string& mountPoint) {
    // The general test below fails for "/": in "/home" the character at index 1 is 'h', not a
    // slash.
    if (mountPoint == "/") {
        return true;
    }
    // The slash after the prefix marks a real folder border: "/mnt/usb2" starts with "/mnt/usb"
    // but is not below it.
    return path == mountPoint ||
           (path.size() > mountPoint.size() &&
            path.compare(0, mountPoint.size(), mountPoint) == 0 && path[mountPoint.size()] == '/');
}

// The loop devices (and their partitions) that show the image `imagePath`.
void AddLoopDevicesOf(const std::string& imagePath, const std::string& sysBlock,
                      std::set<DeviceNumber>& devices, std::set<std::string>& sources) {
    std::error_code error;
    // With the error code overload a folder that cannot be listed gives an empty loop instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator(sysBlock, error)) {
        const auto name = entry.path().filename().string();
        if (name.rfind("loop", 0) != 0) {
            continue;
        }
        const auto backing = Canonical(Trimmed(ReadFile(entry.path() / "loop" / "backing_file")));
        // Both sides are canonical, so an image reached through a symbolic link still matches its
        // loop device.
        if (backing.empty() || backing != imagePath) {
            continue;
        }
        DeviceNumber number;
        if (ParseDeviceNumber(Trimmed(ReadFile(entry.path() / "dev")), number)) {
            devices.insert(number);
            sources.insert("/dev/" + name);
        }
        std::error_code inner;
        for (const auto& part : fs::directory_iterator(entry.path(), inner)) {
            const auto partName = part.path().filename().string();
            // Partitions are subfolders named after their disk, such as "loop0p1" inside "loop0",
            // each with its own "dev" file.
            if (partName.rfind(name + "p", 0) == 0 &&
                ParseDeviceNumber(Trimmed(ReadFile(part.path() / "dev")), number)) {
                devices.insert(number);
                sources.insert("/dev/" + partName);
            }
        }
    }
}

}  // namespace

std::vector<MountPoint> ParseMountInfo(std::string_view text) {
    std::vector<MountPoint> mounts;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super
        std::istringstream fields(line);
        std::string id, parent, number, root, path;
        if (!(fields >> id >> parent >> number >> root >> path)) {
            continue;
        }
        DeviceNumber device;
        if (!ParseDeviceNumber(number, device)) {
            continue;
        }
        std::string field;
        std::string source;
        // The number of optional fields varies from line to line, so the type and source are found
        // by the lone "-" before them.
        while (fields >> field) {
            if (field == "-") {
                std::string type;
                fields >> type >> source;
                break;
            }
        }
        // Escapes are undone only after the line is split; a blank restored earlier would break a
        // path into two fields.
        mounts.push_back({device.first, device.second, Unescape(path), Unescape(source)});
    }
    return mounts;
}

bool DestinationOnScannedVolume(const std::string& folder, const std::string& diskRoot,
                                const SystemTables& tables) {
    const auto location = ParseVolumeName(VolumeNameOfRoot(diskRoot));
    struct stat volume {};
    if (location.path.empty() || stat(location.path.c_str(), &volume) != 0) {
        return false;
    }
    std::set<DeviceNumber> devices;
    std::set<std::string> sources;
    if (S_ISBLK(volume.st_mode)) {
        // st_rdev is the device this node stands for; st_dev would be the file system that holds
        // the node.
        devices.insert({major(volume.st_rdev), minor(volume.st_rdev)});
        sources.insert(Canonical(location.path));
    } else if (S_ISREG(volume.st_mode)) {
        // ntfs-3g and other FUSE drivers mount the image file itself.
        sources.insert(Canonical(location.path));
        AddLoopDevicesOf(Canonical(location.path), tables.sysBlock, devices, sources);
    } else {
        return false;
    }

    // Resolving links gives the place where files would really land, in the form that mount paths
    // can be compared with.
    const auto target = Canonical(folder);
    struct stat where {};
    if (target.empty() || stat(target.c_str(), &where) != 0) {
        return false;
    }
    // Here st_dev is wanted: the device of the file system the folder lies on.
    if (devices.count({major(where.st_dev), minor(where.st_dev)}) != 0) {
        return true;
    }
    // File systems such as btrfs give their files an anonymous device number; their mount
    // points still name the device they were mounted from.
    for (const auto& mount : ParseMountInfo(ReadFile(tables.mountInfo))) {
        // Sources such as "tmpfs" are no paths; Canonical would look them up relative to the
        // working directory.
        const auto source = mount.source.empty() || mount.source[0] != '/'
                                ? std::string()
                                : Canonical(mount.source);
        // Either match is enough: the number finds ordinary mounts, the source path finds those
        // whose number is anonymous or belongs to a FUSE driver.
        const bool fromVolume = devices.count({mount.major, mount.minor}) != 0 ||
                                (!source.empty() && sources.count(source) != 0);
        if (fromVolume && IsAtOrBelow(target, mount.path)) {
            return true;
        }
    }
    return false;
}

}  // namespace vellora
