#pragma once
// Checks of the two files an imaging writes, the image and its map, before anything is read:
// neither may be the source, the file behind it, or lie on a file system of the disk being
// copied (writing to a failing disk can destroy what is being saved from it).

#include <optional>
#include <string>

namespace vellora {

struct ImageTargetRefusal {
    enum class Kind {
        SourceFile,      // it is the source or the file behind it
        OnSource,        // its folder lies on the source disk
        IsFolder,        // a folder of that name is there
        NotAFile,        // a device or other special file: an image is written to a file
        FolderUnusable,  // its folder cannot take a file
        SameFile,        // the image and the map are one file
    } kind = Kind::SourceFile;
    std::string detail;  // the source's file, or the system's reason
};

// `sourceName` is the source as typed.
std::optional<ImageTargetRefusal> CheckImageTarget(const std::string& path,
                                                   const std::string& sourceName);
// Whether two paths name one file (both must exist).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace vellora
