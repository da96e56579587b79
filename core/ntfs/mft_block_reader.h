#pragma once
// Hands the MFT walk one record-sized block at a time while reading the volume in large
// chunks, so a walk over millions of records costs a few thousand reads.

#include <cstdint>
#include <span>
#include <vector>

#include "core/common/bytes.h"
#include "core/volume/raw_volume.h"

namespace vellora {

class MftBlockReader {
  public:
    static constexpr std::size_t kChunkBytes = 4 * 1024 * 1024;

    MftBlockReader(const RawVolume& volume, std::uint32_t recordSize,
                   std::size_t chunkBytes = kChunkBytes);

    // The `recordSize` bytes at `position`, as the volume holds them. Empty when they cannot all
    // be read: a block that fails to read, or comes back short at the volume's end, is never
    // mistaken for a record.
    ByteSpan BlockAt(std::uint64_t position);

  private:
    bool Holds(std::uint64_t position) const;

    const RawVolume& m_volume;
    std::uint32_t m_recordSize;
    std::vector<std::byte> m_chunk;
    std::uint64_t m_start = 0;
    std::uint64_t m_valid = 0;  // bytes of the chunk read from m_start on
    // Below this position a chunk read failed: read one block at a time so that a bad area costs
    // only the blocks that lie in it.
    std::uint64_t m_singleUntil = 0;
};

}  // namespace vellora
