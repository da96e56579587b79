#include "core/common/cluster_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vellora {

std::uint64_t ClusterBitmap::CountUsedOrBeyond(std::uint64_t first, std::uint64_t count) const {
    const std::uint64_t bits = Bits();
    std::uint64_t used = 0;
    // Clusters past the bitmap (including a range that wraps past the largest number) count as
    // used.
    std::uint64_t inside = 0;
    if (first < bits) {
        inside = std::min(count, bits - first);
    }
    used += count - inside;
    std::uint64_t c = first;
    std::uint64_t left = inside;
    // Bit by bit up to a byte boundary, then whole 64-bit words, then the tail.
    while (left > 0 && c % 64 != 0) {
        used += InUse(c) ? 1 : 0;
        ++c;
        --left;
    }
    while (left >= 64) {
        std::uint64_t word = 0;
        std::memcpy(&word, m_bytes.data() + c / 8, 8);
        // Bit order within a byte is the cluster order, and bytes are in cluster order, so the
        // count of set bits does not depend on the host's byte order.
        used += static_cast<std::uint64_t>(std::popcount(word));
        c += 64;
        left -= 64;
    }
    while (left > 0) {
        used += InUse(c) ? 1 : 0;
        ++c;
        --left;
    }
    return used;
}

}  // namespace vellora
