#include "core/ntfs/ntfs_scan.h"

namespace vellora {

// The NTFS engine lands separately; until then an NTFS volume reads as one it cannot scan.
ScanResult ScanNtfs(ScanContext&) { return ScanResult::ScanFailed; }

}  // namespace vellora
