#include "core/scan/unreadable_rows.h"

#include <algorithm>

namespace vellora {

std::vector<DataPiece> StoredPieces(RawVolume& volume, const AppData& data, std::size_t row) {
    std::vector<DataPiece> pieces;
    const FileLayout layout = LayoutOf(volume, data, row);
    if (!layout.error.empty()) {
        return pieces;
    }
    const std::uint64_t size = data.m_sizes[row];
    if (layout.source) {
        // NTFS data, read through its runs: the runs that are stored as they are.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
        if (layout.source->PlainExtents(0, size, extents)) {
            for (const auto& [offset, length] : extents) {
                if (offset != ~std::uint64_t{0}) {
                    pieces.push_back({offset, length});
                }
            }
        }
        return pieces;
    }
    std::uint64_t left = size;
    for (const DataPiece& piece : layout.pieces) {
        const std::uint64_t length = std::min(left, piece.length);
        if (length != 0) {
            pieces.push_back({piece.offset, length});
        }
        left -= length;
    }
    return pieces;
}

void LowerChancesOfUnreadableRows(RawVolume& volume, AppData& data) {
    const UnreadableRanges& unreadable = volume.Unreadable();
    if (unreadable.Empty()) {
        return;
    }
    const std::size_t rows = std::min(data.RowCount(), data.m_chances.size());
    for (std::size_t row = 0; row < rows && row < data.m_sizes.size(); ++row) {
        const std::uint64_t size = data.m_sizes[row];
        if (size == 0 || data.m_chances[row] <= 1) {
            continue;
        }
        std::uint64_t lost = 0;
        for (const DataPiece& piece : StoredPieces(volume, data, row)) {
            for (const ByteRange& bad : unreadable.Within(piece.offset, piece.length)) {
                lost += bad.length;
            }
        }
        if (lost == 0) {
            continue;
        }
        // Pieces never hold more than the row's size; a damaged list is not trusted further.
        const std::uint64_t readable = size - std::min(lost, size);
        // Rounded down, so that even one lost sector of a large file shows; wide enough for
        // any size a catalogue may claim.
        __extension__ using Wide = unsigned __int128;
        const Wide share = Wide(static_cast<std::uint64_t>(data.m_chances[row])) * readable / size;
        data.m_chances[row] = static_cast<std::int32_t>(std::max<Wide>(1, share));
    }
}

}  // namespace vellora
