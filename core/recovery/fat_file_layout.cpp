#include "core/recovery/fat_file_layout.h"

#include <algorithm>

namespace vellora {

FileLayout FatFileLayout(RawVolume& volume, const AppData& data, std::size_t row) {
    FileLayout layout;
    const std::uint64_t size = data.m_sizes[row];
    // An empty file, which has no cluster, gets its listed time too.
    if (row < data.m_modified.size()) {
        layout.modified = FromModifiedTime(data.m_modified[row]);
    }
    if (data.m_startOffsets[row] == kNoFatStartOffset) {
        if (size > 0) {
            layout.error = "its first cluster lies outside the data area";
        }
        return layout;
    }
    const std::uint64_t start = data.m_startOffsets[row];
    const std::uint64_t clusters = size / data.m_clusterSize + 1;
    std::uint64_t length = 0;
    if (__builtin_mul_overflow(clusters, data.m_clusterSize, &length)) {
        length = ~std::uint64_t{0};
    }
    // A size that claims more than the volume holds from here (a damaged entry, a saved scan)
    // is read no further than a cluster past the volume's end, where the reader finds the end
    // and reports the rest missing.
    const std::uint64_t onVolume = start < volume.Size() ? volume.Size() - start : 0;
    if (volume.IsOpen() && length > onVolume) {
        length = std::min(length, onVolume + data.m_clusterSize);
    }
    layout.pieces.push_back({start, length});
    return layout;
}

}  // namespace vellora
