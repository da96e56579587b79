#pragma once
// LZNT1, the compression of NTFS compressed attributes. A compression unit's stored clusters
// hold a sequence of chunks, each standing for 4096 bytes of the unit: a 16-bit header (its low
// 12 bits are the chunk's stored length minus 3, header included; bit 15 set means compressed),
// then either 4096 plain bytes or groups of a flag byte and eight literals or back-references.

#include <cstddef>
#include <optional>
#include <span>

#include "core/common/bytes.h"

namespace vellora {

// The bytes one chunk stands for.
inline constexpr std::size_t kLznt1ChunkSize = 4096;

// Decompresses the chunks in `in` into `out` (the unit, usually 16 clusters). A chunk that
// decompresses to less than 4096 bytes is followed by zeros up to its 4096, and so is the last
// one up to the end of `out`: a header of 0 or the end of `in` ends the stream. Nothing when
// the stream is malformed: a chunk that reaches past `in`, a plain chunk of other than 4096
// bytes, a back-reference before the chunk's start, or output past 4096 bytes in a chunk or
// past the end of `out`. Never reads or writes outside the two spans.
std::optional<std::size_t> DecompressLznt1(ByteSpan in, std::span<std::byte> out);

}  // namespace vellora
