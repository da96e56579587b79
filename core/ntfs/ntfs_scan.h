#pragma once

#include "core/catalogue/scan_context.h"

namespace vellora {

// Walks the MFT of the open NTFS volume and appends a row for every deleted file's data.
ScanResult ScanNtfs(ScanContext& context);

}  // namespace vellora
