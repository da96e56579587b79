#pragma once
// The bytes of one catalogue row, read from the volume of the last scan into memory for the
// preview, the same way the recovery reads them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalogue/app_data.h"

namespace vellora {

// Files larger than this are not read for a preview: the whole file is held in memory, and a
// size read from a damaged volume may claim gigabytes.
inline constexpr std::uint64_t kMaxPreviewBytes = 128ull << 20;

struct PreviewBytes {
    // Exactly the row's size: bytes that could not be read (data that cannot be located, runs
    // past the end of the volume) are zeros, so they fail to decode rather than show another
    // file's bytes. Empty for a file above kMaxPreviewBytes.
    std::vector<std::byte> data;
    std::string problem;  // not empty: why some or all of the bytes could not be read
};

// Reads catalogue row `row` from the volume named by `m_diskRoot`. Nothing when the row is not
// in the catalogue or the volume cannot be opened (`error` says why).
std::optional<PreviewBytes> AssemblePreviewBytes(const AppData& data, std::size_t row,
                                                 std::string& error);

}  // namespace vellora
