#include "core/preview/preview_bytes.h"

#include <algorithm>

#include "core/recovery/file_layout.h"
#include "core/recovery/file_reader.h"
#include "core/volume/raw_volume.h"

namespace vellora {
namespace {

// Reads go one cluster or one MFT record at a time through a buffer of this size, or of one
// cluster where clusters are larger.
constexpr std::size_t kReadBuffer = 131072;

}  // namespace

std::optional<PreviewBytes> AssemblePreviewBytes(const AppData& data, std::size_t row,
                                                 std::string& error) {
    if (row >= data.RowCount() || row >= data.m_sizes.size()) {
        error = "the row is not in the catalogue";
        return std::nullopt;
    }
    RawVolume volume;
    if (!volume.Open(data.m_diskRoot)) {
        error = volume.LastError();
        return std::nullopt;
    }
    PreviewBytes out;
    const std::uint64_t size = data.m_sizes[row];
    if (size > kMaxPreviewBytes) {
        out.problem = "the file is too large to preview";
        return out;
    }
    // Past an exFAT file's valid data length it reads as zeros, which the final resize gives.
    const FileLayout layout = LayoutOf(volume, data, row);
    out.data.reserve(static_cast<std::size_t>(size));
    if (layout.error.empty()) {
        const std::uint32_t clusterSize = data.m_clusterSize;
        std::vector<std::byte> buffer(std::max<std::size_t>(kReadBuffer, clusterSize));
        const std::size_t cluster =
            std::min<std::size_t>(std::max<std::uint32_t>(clusterSize, 1), buffer.size());
        std::string reason;
        std::vector<ByteRange> unreadable;
        const ReadEnd end = ReadFileBytes(
            volume, layout, size, clusterSize, std::span(buffer.data(), cluster),
            [&](ByteSpan chunk, std::uint64_t) {
                const std::size_t room = static_cast<std::size_t>(size) - out.data.size();
                const std::size_t take = std::min(chunk.size(), room);
                out.data.insert(out.data.end(), chunk.begin(), chunk.begin() + take);
                // The clusters beyond the file's size are not needed.
                return out.data.size() < size ? ChunkAction::Continue : ChunkAction::Stop;
            },
            reason, nullptr, &unreadable);
        if (end == ReadEnd::Failed) {
            out.problem = reason;
        } else if (!unreadable.empty()) {
            // What could be read is shown; the rest is zeros.
            out.problem = UnreadableReason(unreadable);
        }
    } else {
        out.problem = layout.error;
    }
    out.data.resize(static_cast<std::size_t>(size));
    return out;
}

}  // namespace vellora
