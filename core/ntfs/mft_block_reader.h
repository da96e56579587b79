#pragma once
// Hands the MFT walk one record-sized block at a time while reading the volume in large
// chunks, so a walk over millions of records costs a few thousand reads. The chunks that follow
// the one being walked are read ahead by their own threads, so the walk rarely waits for the
// device, and the device always has the next request in hand.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/large_pages.h"
#include "core/volume/raw_volume.h"

namespace vellora {

class MftBlockReader {
  public:
    static constexpr std::size_t kChunkBytes = 4 * 1024 * 1024;
    // Chunks read ahead of the one being walked.
    static constexpr std::size_t kReadAhead = 2;

    MftBlockReader(const RawVolume& volume, std::uint32_t recordSize,
                   std::size_t chunkBytes = kChunkBytes);
    ~MftBlockReader();
    MftBlockReader(const MftBlockReader&) = delete;
    MftBlockReader& operator=(const MftBlockReader&) = delete;

    // The `recordSize` bytes at `position`, as the volume holds them. Empty when they cannot all
    // be read: a block that fails to read, or comes back short at the volume's end, is never
    // mistaken for a record.
    ByteSpan BlockAt(std::uint64_t position);

  private:
    // One chunk being read ahead; its thread alone touches `data` and `result` until joined.
    struct Ahead {
        std::uint64_t start = 0;
        LargeBuffer data;
        ReadResult result;
        std::jthread reader;
    };

    bool Holds(std::uint64_t position) const;
    // The chunk at `position`, from the read-ahead when it was asked for, else read now.
    ReadResult ReadChunk(std::uint64_t position);
    void ReadAheadFrom(std::uint64_t position);
    void DropAhead();

    const RawVolume& m_volume;
    std::uint32_t m_recordSize;
    LargeBuffer m_chunk;
    std::uint64_t m_start = 0;
    std::uint64_t m_valid = 0;  // bytes of the chunk read from m_start on
    // Below this position a chunk read failed: read one block at a time so that a bad area costs
    // only the blocks that lie in it.
    std::uint64_t m_singleUntil = 0;
    std::deque<std::unique_ptr<Ahead>> m_ahead;
    // Chunk buffers no read holds, kept so their pages are not given back and faulted in again.
    std::vector<LargeBuffer> m_spare;
};

}  // namespace vellora
