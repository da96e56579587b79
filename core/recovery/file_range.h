#pragma once
// Reads any stretch of one file as the recovery writes it, for readers that jump about in a
// file (a mounted view) instead of copying it from its start.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/recovery/file_layout.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// Fills `out` with the file's bytes from `offset` on, as the recovery's output file holds them:
// the reader's bytes (ReadFileBytes) cut to the row's `size`, and zeros where the recovery
// extends a shorter copy to that size (an exFAT file past its valid data length). Returns the
// bytes given (fewer than `out` holds only at the end of the file), or not ok with a reason when
// the volume fails inside the stretch. Only the volume's pieces under the stretch are read, each
// straight into its place in `out`; the layout is not changed, so threads may share it.
//
// A layout with a byte source (NTFS data: runs from several records, holes, compression units)
// is read through that source, which decodes from the unit the stretch begins in; concurrent
// readers of one source take turns. Other layouts are cut at any byte: their pieces hold the
// file's bytes in file order, one volume byte for each file byte. StoredExtents asks a source
// for its plain extents, which compressed data has none of. A stretch that reaches past the
// layout's heldBytes (a size beyond what the volume describes) is not ok, and has no extents.
struct RangeRead {
    bool ok = false;
    std::size_t count = 0;
};
RangeRead ReadFileRange(const RawVolume& volume, const FileLayout& layout, std::uint64_t size,
                        std::uint32_t clusterSize, std::uint64_t offset, std::span<std::byte> out,
                        std::string& reason);

// A stretch of a file whose bytes stand on the volume as they are: each extent is `length` bytes
// at `volumeOffset`, or zeros where `volumeOffset` is kZeros. A server can then hand the
// volume's own bytes on without reading them itself (splice). Nothing when the stretch needs
// the reader: resident data, a layout error, or a piece that is not wholly on the volume.
struct StoredExtent {
    static constexpr std::uint64_t kZeros = ~std::uint64_t{0};
    std::uint64_t volumeOffset = 0;
    std::uint64_t length = 0;
};
std::optional<std::vector<StoredExtent>> StoredExtents(const RawVolume& volume,
                                                       const FileLayout& layout, std::uint64_t size,
                                                       std::uint64_t offset, std::uint64_t count);

}  // namespace vellora
