#pragma once
// Reads any stretch of one file as the recovery writes it, for readers that jump about in a
// file (a mounted view) instead of copying it from its start.

#include <cstdint>
#include <span>
#include <string>

#include "core/recovery/entries_thread.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// Fills `out` with the file's bytes from `offset` on, as the recovery's output file holds them:
// the reader's bytes (ReadFileBytes) cut to the row's `size`, and zeros where the recovery
// extends a shorter copy to that size (an exFAT file past its valid data length). Returns the
// bytes given, fewer than `out` holds only at the end of the file, or nothing with a reason when
// the volume fails inside the stretch. Only the volume's pieces under the stretch are read, each
// straight into its place in `out`; the layout is not changed, so threads may share it.
struct RangeRead {
    bool ok = false;
    std::size_t count = 0;
};
RangeRead ReadFileRange(const RawVolume& volume, const FileLayout& layout, std::uint64_t size,
                        std::uint32_t clusterSize, std::uint64_t offset, std::span<std::byte> out,
                        std::string& reason);

}  // namespace vellora
