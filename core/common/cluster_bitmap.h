#pragma once
// A volume cluster bitmap (NTFS $Bitmap, the exFAT allocation bitmap): one bit per cluster, set
// while the cluster is in use.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellora {

class ClusterBitmap {
  public:
    ClusterBitmap() = default;
    explicit ClusterBitmap(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    // Cluster c is in use when bit (c mod 8) of byte (c div 8) is set.
    bool InUse(std::uint64_t cluster) const {
        const std::uint64_t byte = cluster / 8;
        return byte < m_bytes.size() && (m_bytes[byte] >> (cluster % 8) & 1) != 0;
    }

    // Byte `index` of the bitmap (clusters 8 * index ... 8 * index + 7); 0 beyond its end.
    std::uint8_t Byte(std::uint64_t index) const {
        return index < m_bytes.size() ? m_bytes[index] : 0;
    }

    // Clusters of [first, first + count) that are in use or lie beyond the bitmap.
    std::uint64_t CountUsedOrBeyond(std::uint64_t first, std::uint64_t count) const;

    std::uint64_t Bits() const { return std::uint64_t{m_bytes.size()} * 8; }
    bool Empty() const { return m_bytes.empty(); }
    std::vector<std::uint8_t>& Bytes() { return m_bytes; }
    void Release() { std::vector<std::uint8_t>().swap(m_bytes); }

  private:
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace vellora
