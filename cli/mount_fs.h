#pragma once
// The found files of a scan served as a read-only FUSE file system, in their former folders.

#include <cstdio>
#include <string>

#include "core/catalogue/app_data.h"

namespace vellora::cli {

enum class MountMode { Foreground, Background };

// Why a folder cannot take the mount, or empty when it can: it must be an empty folder of this
// user's, not on the scanned volume.
std::string MountPointProblem(const std::string& folder, const std::string& diskRoot);

// Opens the scanned volume again (read-only), finds each row's data and serves the tree at
// `mountPoint` until it is unmounted or the program is interrupted. Returns an exit status.
int ServeFoundFiles(const AppData& data, const std::string& mountPoint, MountMode mode,
                    std::FILE* out, std::FILE* err);

}  // namespace vellora::cli
