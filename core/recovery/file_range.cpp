#include "core/recovery/file_range.h"

#include <algorithm>
#include <cstring>

#include "core/recovery/file_reader.h"

namespace vellora {

RangeRead ReadFileRange(const RawVolume& volume, const FileLayout& layout, std::uint64_t size,
                        std::uint32_t clusterSize, std::uint64_t offset, std::span<std::byte> out,
                        std::span<std::byte> scratch, std::string& reason) {
    if (!layout.error.empty()) {
        reason = layout.error;
        return {};
    }
    if (offset >= size || out.empty()) {
        return {true, 0};
    }
    const std::uint64_t end = std::min<std::uint64_t>(size, offset + out.size());
    const std::size_t want = static_cast<std::size_t>(end - offset);
    std::memset(out.data(), 0, want);

    // The pieces, or the parts of them, that lie under [offset, end) in file order. Resident
    // data goes whole through the reader; it is at most one MFT record long.
    FileLayout part;
    part.resident = layout.resident;
    if (layout.resident) {
        part.residentData = layout.residentData;
    }
    std::uint64_t at = 0;  // file position of the current piece
    for (const DataPiece& piece : layout.pieces) {
        if (at >= end) {
            break;
        }
        const std::uint64_t pieceEnd = at + piece.length;
        if (pieceEnd > offset) {
            const std::uint64_t skip = offset > at ? offset - at : 0;
            const std::uint64_t length = std::min(pieceEnd, end) - at - skip;
            // A piece past any volume keeps its marker offset, so the reader reports it.
            const std::uint64_t start =
                piece.offset == ~std::uint64_t{0} ? piece.offset : piece.offset + skip;
            part.pieces.push_back({start, length});
        }
        at = pieceEnd;
    }
    std::uint64_t partSize = 0;
    if (layout.resident) {
        partSize = size;
    } else {
        // Bytes of the stretch the pieces hold; past them the recovery's file is zeros.
        for (const DataPiece& p : part.pieces) {
            partSize += p.length;
        }
    }
    std::size_t filled = 0;
    std::uint64_t position = layout.resident ? 0 : offset;
    const ReadEnd result = ReadFileBytes(
        volume, part, partSize, clusterSize, scratch,
        [&](ByteSpan chunk, std::uint64_t) {
            // Resident data arrives whole from the file's start; pieces from `offset` on.
            std::size_t from = 0;
            if (position < offset) {
                from = static_cast<std::size_t>(
                    std::min<std::uint64_t>(offset - position, chunk.size()));
            }
            const std::size_t take = std::min(chunk.size() - from, want - filled);
            std::memcpy(out.data() + filled, chunk.data() + from, take);
            filled += take;
            position += chunk.size();
            return filled == want ? ChunkAction::Stop : ChunkAction::Continue;
        },
        reason);
    if (result == ReadEnd::Failed) {
        return {};
    }
    return {true, want};
}

}  // namespace vellora
