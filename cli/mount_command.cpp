#include <filesystem>

#include "cli/mount_fs.h"
#include "cli/subcommands.h"

namespace vellora::cli {

// Scans, then serves what was found as a read-only folder tree until it is unmounted. The mount
// point is checked first, so a wrong one costs no scan.
int Mount(const ScanArgs& scanArgs, const std::string& mountPoint, bool background, std::FILE* out,
          std::FILE* err) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (IsVolumeFile(mountPoint, scanArgs.volume, "cannot mount at " + mountPoint, "folder", err)) {
        return kExitUsage;
    }
    const std::string folder = fs::absolute(mountPoint, ec).lexically_normal().string();
    const std::string problem = MountPointProblem(folder, scanArgs.volume + "/");
    if (!problem.empty()) {
        std::fprintf(err, "vellora-cli: cannot mount at %s: %s\n", mountPoint.c_str(),
                     problem.c_str());
        return kExitUsage;
    }
    AppData data;
    ScanSummary summary;
    const int scanStatus = ScanOrLoad(scanArgs, data, summary, err);
    if (scanStatus != kExitOk && scanStatus != kExitUnreadable &&
        !(scanStatus == kExitSeekFailed && data.RowCount() > 0)) {
        return scanStatus;
    }
    return ServeFoundFiles(data, folder, background ? MountMode::Background : MountMode::Foreground,
                           out, err);
}

}  // namespace vellora::cli
