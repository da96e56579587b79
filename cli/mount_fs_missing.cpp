// Stands in for the mounted view when the program was built without libfuse3.

#include "cli/commands.h"
#include "cli/mount_fs.h"

namespace vellora::cli {

std::string MountPointProblem(const std::string&, const std::string&) {
    return "this vellora-cli was built without libfuse3 (Debian: libfuse3-dev, then build again)";
}

int ServeFoundFiles(const AppData&, const std::string&, MountMode, std::FILE*, std::FILE* err) {
    std::fprintf(err, "vellora-cli: built without libfuse3; mount is not available\n");
    return kExitUsage;
}

}  // namespace vellora::cli
