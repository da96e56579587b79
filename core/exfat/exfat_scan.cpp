#include "core/exfat/exfat_scan.h"

#include "core/exfat/exfat_geometry.h"
#include "core/exfat/exfat_walker.h"
#include "core/signature/signature_table.h"

namespace vellora {

ScanResult ScanExfat(ScanContext& context) {
    ExfatGeometry geometry;
    if (ReadExfatGeometry(context.volume, geometry) != ExfatGeometryStatus::Ok) {
        return ScanResult::ScanFailed;
    }
    // A boot region whose checksum fails is told, but its main fields made sense: the files may
    // well be there.
    context.m_bootChecksumBad = !geometry.m_bootChecksumOk;
    // The recovery worker and the preview read exFAT files cluster by cluster.
    context.appData.m_clusterSize = geometry.m_clusterSize;
    const SignatureTable signatures;
    ExfatWalker walker(context, geometry, signatures);
    return walker.Run();
}

}  // namespace vellora
