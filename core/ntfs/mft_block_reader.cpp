#include "core/ntfs/mft_block_reader.h"

#include <algorithm>

namespace vellora {

MftBlockReader::MftBlockReader(const RawVolume& volume, std::uint32_t recordSize,
                               std::size_t chunkBytes)
    : m_volume(volume), m_recordSize(recordSize) {
    // A whole number of records per chunk, at least one.
    const std::size_t records = std::max<std::size_t>(1, chunkBytes / recordSize);
    m_chunk.resize(records * recordSize);
}

bool MftBlockReader::Holds(std::uint64_t position) const {
    return position >= m_start && position - m_start <= m_valid &&
           m_valid - (position - m_start) >= m_recordSize;
}

ByteSpan MftBlockReader::BlockAt(std::uint64_t position) {
    if (!Holds(position)) {
        m_start = position;
        m_valid = 0;
        if (position >= m_singleUntil) {
            const ReadResult r = m_volume.ReadAt(position, m_chunk.data(), m_chunk.size());
            if (r.ok) {
                m_valid = r.count;
            } else {
                m_singleUntil = position + m_chunk.size();
            }
        }
        if (position < m_singleUntil) {
            const ReadResult r = m_volume.ReadAt(position, m_chunk.data(), m_recordSize);
            m_valid = r.ok ? r.count : 0;
        }
        if (!Holds(position)) {
            return {};
        }
    }
    return {m_chunk.data() + (position - m_start), m_recordSize};
}

}  // namespace vellora
