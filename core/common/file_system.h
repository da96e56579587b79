#pragma once
// The file systems the engines read, as the catalogue and the volume list keep them; the text a
// person sees for each is made here and nowhere else.

#include <optional>
#include <string>
#include <string_view>

namespace vellora {

enum class FileSystem {
    Unknown,  // not probed yet, or none the engines read
    Ntfs,
    Fat32,
    Fat16,  // FAT16 (and FAT12, which the probe names alike), shown as "FAT"
    Exfat,
};

// "NTFS", "FAT32", "FAT" or "exFAT"; empty for Unknown.
inline std::string FileSystemText(FileSystem system) {
    switch (system) {
        case FileSystem::Ntfs:
            return "NTFS";
        case FileSystem::Fat32:
            return "FAT32";
        case FileSystem::Fat16:
            return "FAT";
        case FileSystem::Exfat:
            return "exFAT";
        case FileSystem::Unknown:
            break;
    }
    return "";
}

// The file system a text of FileSystemText names (as a saved scan stores it); nothing for any
// other text.
inline std::optional<FileSystem> FileSystemOfText(std::string_view text) {
    for (const FileSystem system :
         {FileSystem::Ntfs, FileSystem::Fat32, FileSystem::Fat16, FileSystem::Exfat}) {
        if (text == FileSystemText(system)) {
            return system;
        }
    }
    return std::nullopt;
}

// FAT32 or FAT16: the FAT engine's.
inline bool IsFatFamily(FileSystem system) {
    return system == FileSystem::Fat32 || system == FileSystem::Fat16;
}

}  // namespace vellora
