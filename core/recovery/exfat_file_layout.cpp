#include "core/recovery/exfat_file_layout.h"

#include <algorithm>

#include "core/exfat/exfat_geometry.h"
#include "core/exfat/exfat_layout.h"

namespace vellora {

FileLayout ExfatFileLayout(RawVolume& volume, const AppData& data, std::size_t row) {
    FileLayout layout;
    const std::uint64_t size = data.m_sizes[row];
    const std::uint64_t valid =
        row < data.m_validLengths.size() ? std::min(data.m_validLengths[row], size) : size;
    const std::uint8_t flags = row < data.m_streamFlags.size() ? data.m_streamFlags[row] : 0;
    if (row < data.m_modified.size()) {
        layout.modified = FromModifiedTime(data.m_modified[row]);
    }
    // No file is larger than its volume: past its valid bytes, a size that claims more is
    // missing, not zeros.
    if (volume.IsOpen() && size > volume.Size()) {
        layout.heldBytes = valid;
    }
    const std::uint64_t start = data.m_startOffsets[row];
    if (start == kNoFatStartOffset) {
        if (valid > 0) {
            layout.error = "its first cluster lies outside the cluster heap";
        }
        return layout;
    }
    if (valid == 0) {
        return layout;
    }
    // The chain is read from the volume's own FAT, so the geometry is read again.
    ExfatGeometry g;
    if (ReadExfatGeometry(volume, g) != ExfatGeometryStatus::Ok || g.m_clusterSize == 0 ||
        start < g.m_heapOffset) {
        layout.error = "the volume's boot sector no longer describes an exFAT volume";
        return layout;
    }
    if (size > std::uint64_t{g.m_clusterCount} * g.m_clusterSize) {
        layout.heldBytes = valid;  // nor larger than its cluster heap
    }
    const std::uint64_t heapEnd = g.ClusterOffset(g.ClusterLimit());
    if ((start - g.m_heapOffset) % g.m_clusterSize != 0 &&
        (flags & exfat_entry::kNoFatChain) != 0) {
        // A file an earlier format wrote with other clusters: its bytes follow one another from
        // its first byte, up to the heap's end.
        const std::uint64_t stored = start < heapEnd ? std::min(valid, heapEnd - start) : 0;
        layout.pieces.push_back({start, stored});
        if (stored < valid) {
            // What would lie past the heap's end is missing, not zeros.
            layout.pieces.push_back({~std::uint64_t{0}, valid - stored});
            layout.heldBytes = std::min(layout.heldBytes.value_or(valid), stored);
        }
        return layout;
    }
    const std::uint64_t first = (start - g.m_heapOffset) / g.m_clusterSize + 2;
    ExfatFatReader fat(volume, g);
    const ExfatClusters clusters =
        ExfatClusterRuns(g, fat, static_cast<std::uint32_t>(std::min<std::uint64_t>(first, ~0u)),
                         valid, (flags & exfat_entry::kNoFatChain) != 0, ChainEnd::Contiguous);
    std::uint64_t left = valid;
    for (const DataRun& run : clusters.runs) {
        const std::uint64_t length = std::min(left, run.length * g.m_clusterSize);
        layout.pieces.push_back({g.ClusterOffset(run.lcn + 2), length});
        left -= length;
    }
    if (left > 0) {
        // The heap ends inside the file: no bytes stand in for the rest.
        layout.pieces.push_back({~std::uint64_t{0}, left});
    }
    return layout;
}

}  // namespace vellora
