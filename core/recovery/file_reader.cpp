#include "core/recovery/file_reader.h"

#include <algorithm>

namespace vellora {

ReadEnd ReadFileBytes(const RawVolume& volume, const FileLayout& layout, std::uint64_t size,
                      std::uint32_t clusterSize, std::span<std::byte> buffer, const ChunkSink& sink,
                      std::string& reason) {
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
