#include "core/fat/fat_scan.h"

namespace vellora {

// The FAT engine lands separately; until then a FAT volume reads as one it cannot scan.
ScanResult ScanFat(ScanContext&) { return ScanResult::ScanFailed; }

}  // namespace vellora
