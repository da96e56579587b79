#pragma once
// Runs the FAT engine on an image file, as the scan driver would, and hands back the rows.

#include <string>
#include <vector>

#include "core/catalogue/scan_context.h"
#include "tests/support/recording_host.h"

namespace vellora::test {

struct FatRow {
    std::string name;
    std::string type;
    std::string location;
    std::uint64_t size = 0;
    std::string modified;
    std::int32_t chance = 0;
    std::uint64_t offset = 0;
};

struct FatScanRun {
    ScanResult result = ScanResult::ScanFailed;
    bool seekFailed = false;
    std::vector<FatRow> rows;
    AppData data;
    RecordingHost host;
    std::uint64_t scanned = 0;
    // The rows of one location, or whose name contains `part`.
    std::vector<FatRow> In(const std::string& location) const;
    const FatRow* Named(const std::string& part) const;
};

// Scans the volume `name` (image, or image@N) with the options; the disk root is name + "/".
void RunFatScan(const std::string& name, const ScanOptions& options, FatScanRun& run,
                bool stopFirst = false);

}  // namespace vellora::test
