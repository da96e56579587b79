#include "core/recovery/file_reader.h"

#include <algorithm>
#include <cstring>

namespace vellora {
namespace {

ReadEnd ReadFromSource(FileByteSource& source, std::uint64_t size, std::uint32_t clusterSize,
                       std::span<std::byte> buffer, const ChunkSink& sink, std::string& reason,
                       const HoleSink& holes) {
    const auto clustersOf = [&](std::uint64_t bytes) {
        return bytes / clusterSize + (bytes % clusterSize != 0 ? 1 : 0);
    };
    std::uint64_t offset = 0;
    while (offset < size) {
        const std::uint64_t zeros = std::min(source.ZerosAt(offset), size - offset);
        ChunkAction action = ChunkAction::Continue;
        if (zeros > 0 && holes) {
            // Whole: skipping a hole costs the same whatever its length, and a damaged size
            // may claim exabytes of it.
            action = holes(zeros, clustersOf(zeros));
            offset += zeros;
        } else if (zeros > 0) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(zeros, buffer.size()));
            std::memset(buffer.data(), 0, n);
            action = sink(ByteSpan(buffer.data(), n), clustersOf(n));
            offset += n;
        } else {
            const std::uint64_t most = std::min<std::uint64_t>(size - offset, buffer.size());
            const std::size_t want = static_cast<std::size_t>(
                holes ? std::max<std::uint64_t>(source.DataBeforeHole(offset, most), 1) : most);
            const std::size_t got = source.Read(offset, buffer.subspan(0, want), reason);
            if (got > 0) {
                action = sink(ByteSpan(buffer.data(), got), clustersOf(got));
            }
            offset += got;
            if (action != ChunkAction::Fail && got < want) {
                if (reason.empty()) {
                    reason = "its data ends before its size";
                }
                return ReadEnd::Failed;
            }
        }
        if (action == ChunkAction::Fail) {
            return ReadEnd::Failed;
        }
        if (action == ChunkAction::Stop) {
            return ReadEnd::Stopped;
        }
    }
    return ReadEnd::Done;
}

}  // namespace

ReadEnd ReadFileBytes(const RawVolume& volume, const FileLayout& layout, std::uint64_t size,
                      std::uint32_t clusterSize, std::span<std::byte> buffer, const ChunkSink& sink,
                      std::string& reason, const HoleSink& holes) {
    if (layout.resident) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, layout.residentData.size()));
        const ChunkAction action = sink(ByteSpan(layout.residentData.data(), n), 0);
        return action == ChunkAction::Fail ? ReadEnd::Failed : ReadEnd::Done;
    }
    if (buffer.empty() || clusterSize == 0) {
        reason = "the volume's geometry is not known";
        return ReadEnd::Failed;
    }
    if (layout.source) {
        return ReadFromSource(*layout.source, size, clusterSize, buffer, sink, reason, holes);
    }
    std::uint64_t delivered = 0;
    for (const DataPiece& piece : layout.pieces) {
        std::uint64_t offset = piece.offset;
        std::uint64_t left = piece.length;
        while (left > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            const ReadResult r = volume.ReadAt(offset, buffer.data(), want);
            if (r.count == 0 && delivered < size) {
                reason = offset > volume.Size()
                             ? "its data lies past the end of the volume"
                             : "reading the volume failed at byte " + std::to_string(offset);
                return ReadEnd::Failed;
            }
            delivered += r.count;
            const std::uint64_t step = r.count == 0 ? left : want;
            const ChunkAction action =
                sink(ByteSpan(buffer.data(), r.count), (step + clusterSize - 1) / clusterSize);
            if (action == ChunkAction::Fail) {
                return ReadEnd::Failed;
            }
            offset += step;
            left -= step;
            if (action == ChunkAction::Stop) {
                return ReadEnd::Stopped;
            }
            if (r.count < want && delivered < size) {
                // The volume ended inside the file's data.
                reason = "its data runs past the end of the volume";
                return ReadEnd::Failed;
            }
        }
    }
    return ReadEnd::Done;
}

}  // namespace vellora
