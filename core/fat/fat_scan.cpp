#include "core/fat/fat_scan.h"

#include "core/fat/fat_geometry.h"
#include "core/fat/fat_walker.h"
#include "core/signature/signature_table.h"

namespace vellora {

ScanResult ScanFat(ScanContext& context) {
    FatGeometry geometry;
    // FAT12 and impossible geometry alike end here, before anything has changed.
    std::vector<ByteRange> lostTable;
    if (ReadFatGeometry(context.volume, geometry, &lostTable) != FatGeometryStatus::Ok) {
        return ScanResult::ScanFailed;
    }
    for (const ByteRange& sector : lostTable) {
        context.unreadable.Note(UnreadableTally::Held::AllocationTable, sector.offset);
    }
    // The recovery worker and the preview read FAT files cluster by cluster.
    context.appData.m_clusterSize = geometry.m_clusterSize;
    const SignatureTable signatures;
    FatWalker walker(context, geometry, signatures);
    return walker.Run();
}

}  // namespace vellora
