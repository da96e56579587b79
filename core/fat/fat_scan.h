#pragma once

#include "core/catalogue/scan_context.h"

namespace vellora {

// Walks the directories of the open FAT16 or FAT32 volume, deleted folders included, and
// appends a row for every deleted file.
ScanResult ScanFat(ScanContext& context);

}  // namespace vellora
