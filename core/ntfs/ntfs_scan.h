#pragma once

#include "core/catalogue/scan_context.h"

namespace vellora {

// Walks the MFT of the open NTFS volume and appends a row for every deleted file's data. A deep
// scan (options.deepScan) then reads the whole volume for MFT records the MFT no longer holds
// (an earlier file system's, after a format) and appends a row for each of their files' data,
// live or deleted.
ScanResult ScanNtfs(ScanContext& context);

}  // namespace vellora
