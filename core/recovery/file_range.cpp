#include "core/recovery/file_range.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <mutex>

#include "core/ntfs/ntfs_data_reader.h"
#include "core/recovery/file_reader.h"

namespace vellora {
namespace {

// One lock per source, shared by sources that hash alike: readers of different files rarely
// wait for each other, readers of one file always do.
std::mutex& SourceLock(const FileByteSource* source) {
    static std::array<std::mutex, 64> locks;
    return locks[std::hash<const FileByteSource*>{}(source) % locks.size()];
}

}  // namespace

RangeRead ReadFileRange(const RawVolume& volume, const FileLayout& layout, std::uint64_t size,
                        std::uint32_t clusterSize, std::uint64_t offset, std::span<std::byte> out,
                        std::string& reason) {
    if (!layout.error.empty()) {
        reason = layout.error;
        return {};
    }
    if (offset >= size || out.empty()) {
        return {true, 0};
    }
    const std::uint64_t end = std::min<std::uint64_t>(size, offset + out.size());
    const std::size_t want = static_cast<std::size_t>(end - offset);
    if (layout.heldBytes && end > *layout.heldBytes) {
        // Bytes the size claims but nothing on the volume describes are an error, not zeros: a
        // short read would pass for the file's end.
        reason = "its size is more than its data holds (" + std::to_string(*layout.heldBytes) +
                 " bytes)";
        return {};
    }

    if (layout.source) {
        // The source decodes what is not stored byte for byte (compression units, holes); it
        // keeps the unit it decoded last, so one reader of it runs at a time.
        std::lock_guard lock(SourceLock(layout.source.get()));
        std::size_t filled = 0;
        while (filled < want) {
            std::string why;
            const std::size_t got =
                layout.source->Read(offset + filled, out.subspan(filled, want - filled), why);
            const std::vector<ByteRange> bad = layout.source->TakeUnreadable();
            if (!bad.empty()) {
                // A reader of the stretch must not take zeros for the file's bytes.
                reason = UnreadableReason(bad);
                return {false, filled};
            }
            filled += got;
            if (got == 0 || !why.empty()) {
                if (!why.empty()) {
                    reason = why;
                    return {false, filled};
                }
                break;
            }
        }
        std::memset(out.data() + filled, 0, want - filled);
        return {true, want};
    }

    if (layout.resident) {
        // At most one MFT record: the reader hands it over whole, from the file's start.
        std::size_t filled = 0;
        const ReadEnd result = ReadFileBytes(
            volume, layout, size, clusterSize, {},
            [&](ByteSpan chunk, std::uint64_t) {
                if (offset < chunk.size()) {
                    filled = std::min<std::size_t>(want, chunk.size() - offset);
                    std::memcpy(out.data(), chunk.data() + offset, filled);
                }
                return ChunkAction::Stop;
            },
            reason);
        if (result == ReadEnd::Failed) {
            return {};
        }
        std::memset(out.data() + filled, 0, want - filled);
        return {true, want};
    }

    // Each piece, or the part of it, under [offset, end) is read by the reader straight into its
    // place in `out`, in one read of the volume.
    std::size_t filled = 0;
    std::uint64_t at = 0;  // file position of the current piece
    for (const DataPiece& piece : layout.pieces) {
        if (at >= end) {
            break;
        }
        std::uint64_t pieceEnd = 0;
        if (__builtin_add_overflow(at, piece.length, &pieceEnd)) {
            // Runs that add up past any file size come from a damaged record.
            reason = "its runs describe more bytes than a file can hold";
            return {};
        }
        if (pieceEnd > offset) {
            const std::uint64_t skip = offset > at ? offset - at : 0;
            const std::size_t length =
                static_cast<std::size_t>(std::min(pieceEnd, end) - at - skip);
            FileLayout part;
            // A piece past any volume keeps its marker offset, so the reader reports it.
            part.pieces.push_back(
                {piece.offset == ~std::uint64_t{0} ? piece.offset : piece.offset + skip, length});
            const std::span<std::byte> into = out.subspan(filled, length);
            std::size_t got = 0;
            const ReadEnd result = ReadFileBytes(
                volume, part, length, clusterSize, into,
                [&](ByteSpan chunk, std::uint64_t) {
                    const std::size_t take = std::min(chunk.size(), length - got);
                    if (chunk.data() != into.data() + got) {
                        std::memmove(into.data() + got, chunk.data(), take);
                    }
                    got += take;
                    return ChunkAction::Continue;
                },
                reason);
            if (result == ReadEnd::Failed) {
                return {};
            }
            filled += length;
        }
        at = pieceEnd;
    }
    // Past the pieces the recovery's file is zeros (it is extended to the row's size).
    std::memset(out.data() + filled, 0, want - filled);
    return {true, want};
}

std::optional<std::vector<StoredExtent>> StoredExtents(const RawVolume& volume,
                                                       const FileLayout& layout, std::uint64_t size,
                                                       std::uint64_t offset, std::uint64_t count) {
    if (!layout.error.empty() || layout.resident) {
        return std::nullopt;
    }
    if (layout.heldBytes && offset < size &&
        offset + std::min(count, size - offset) > *layout.heldBytes) {
        return std::nullopt;  // the reader reports the missing bytes
    }
    if (layout.source) {
        // Only the source knows whether its bytes stand on the volume as they are (compressed
        // units do not).
        std::vector<std::pair<std::uint64_t, std::uint64_t>> plain;
        if (!layout.source->PlainExtents(offset, count, plain)) {
            return std::nullopt;
        }
        std::vector<StoredExtent> extents;
        for (const auto& [at, length] : plain) {
            extents.push_back(
                {at == NtfsDataReader::kZeroExtent ? StoredExtent::kZeros : at, length});
        }
        return extents;
    }
    std::vector<StoredExtent> extents;
    if (offset >= size || count == 0) {
        return extents;
    }
    const std::uint64_t end = offset + std::min(count, size - offset);
    std::uint64_t covered = offset;
    std::uint64_t at = 0;  // file position of the current piece
    for (const DataPiece& piece : layout.pieces) {
        if (at >= end) {
            break;
        }
        std::uint64_t pieceEnd = 0;
        if (__builtin_add_overflow(at, piece.length, &pieceEnd)) {
            return std::nullopt;
        }
        if (pieceEnd > offset) {
            const std::uint64_t skip = offset > at ? offset - at : 0;
            const std::uint64_t length = std::min(pieceEnd, end) - at - skip;
            // Bytes the volume does not hold are the reader's to report.
            if (piece.offset > volume.Size() || skip > volume.Size() - piece.offset ||
                length > volume.Size() - piece.offset - skip) {
                return std::nullopt;
            }
            extents.push_back({piece.offset + skip, length});
            covered += length;
        }
        at = pieceEnd;
    }
    if (covered < end) {
        extents.push_back({StoredExtent::kZeros, end - covered});
    }
    return extents;
}

}  // namespace vellora
