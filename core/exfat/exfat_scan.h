#pragma once

#include "core/catalogue/scan_context.h"

namespace vellora {

// Walks the folder tree of the open exFAT volume, deleted folders included, and appends a row
// for every deleted file. ScanFailed when the boot sector describes no exFAT volume.
ScanResult ScanExfat(ScanContext& context);

}  // namespace vellora
