#include "core/ntfs/lznt1.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vellora {
namespace {

constexpr unsigned kChunkLengthMask = 0x0FFF;
constexpr unsigned kChunkCompressed = 0x8000;

// Decompresses one compressed chunk's tokens into out[0, 4096). Returns the bytes produced, or
// nothing for a malformed token.
std::optional<std::size_t> DecompressChunk(const std::byte* in, std::size_t inSize, std::byte* out,
                                           std::size_t room) {
    std::size_t at = 0;
    std::size_t produced = 0;
    while (at < inSize) {
        unsigned flags = std::to_integer<unsigned>(in[at++]);
        for (int token = 0; token < 8 && at < inSize; ++token, flags >>= 1) {
            if ((flags & 1) == 0) {
                if (produced == room) {
                    return std::nullopt;
                }
                out[produced++] = in[at++];
                continue;
            }
            if (inSize - at < 2 || produced == 0) {
                return std::nullopt;
            }
            const unsigned pair =
                std::to_integer<unsigned>(in[at]) | std::to_integer<unsigned>(in[at + 1]) << 8;
            at += 2;
            // The further into the chunk, the more bits the distance needs: 4 bits up to
            // 16 bytes, one more for each doubling, the length taking the rest.
            const unsigned widthOfPosition = static_cast<unsigned>(std::bit_width(produced - 1));
            const unsigned lengthBits = widthOfPosition > 4 ? 16 - widthOfPosition : 12;
            const std::size_t distance = (pair >> lengthBits) + 1;
            const std::size_t length = (pair & ((1u << lengthBits) - 1)) + 3;
            if (distance > produced || length > room - produced) {
                return std::nullopt;
            }
            std::byte* to = out + produced;
            const std::byte* from = to - distance;
            if (length <= 16 && distance >= 16 && room - produced >= 16) {
                // Most references are short: one fixed copy, whose bytes past the reference
                // are overwritten by what follows or zeroed at the chunk's end.
                std::memcpy(to, from, 16);
            } else if (distance >= length) {
                std::memcpy(to, from, length);
            } else if (distance == 1) {
                std::memset(to, std::to_integer<int>(*from), length);
            } else {
                // An overlapping reference repeats its last `distance` bytes.
                for (std::size_t i = 0; i < length; ++i) {
                    to[i] = from[i];
                }
            }
            produced += length;
        }
    }
    return produced;
}

}  // namespace

std::optional<std::size_t> DecompressLznt1(ByteSpan in, std::span<std::byte> out) {
    std::size_t at = 0;
    std::size_t produced = 0;
    while (produced < out.size()) {
        const auto header = Le16(in, at);
        if (!header || *header == 0) {
            break;
        }
        const std::size_t stored = (*header & kChunkLengthMask) + 1;
        at += 2;
        if (stored > in.size() - at) {
            return std::nullopt;
        }
        const std::size_t room = std::min(kLznt1ChunkSize, out.size() - produced);
        std::byte* chunk = out.data() + produced;
        if ((*header & kChunkCompressed) == 0) {
            if (stored != kLznt1ChunkSize || room < kLznt1ChunkSize) {
                return std::nullopt;
            }
            std::memcpy(chunk, in.data() + at, kLznt1ChunkSize);
        } else {
            const auto n = DecompressChunk(in.data() + at, stored, chunk, room);
            if (!n) {
                return std::nullopt;
            }
            std::memset(chunk + *n, 0, room - *n);
        }
        produced += room;
        at += stored;
    }
    std::memset(out.data() + produced, 0, out.size() - produced);
    return produced;
}

}  // namespace vellora
