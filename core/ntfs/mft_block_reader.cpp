#include "core/ntfs/mft_block_reader.h"

#include <algorithm>
#include <system_error>

namespace vellora {

MftBlockReader::MftBlockReader(const RawVolume& volume, std::uint32_t recordSize,
                               std::size_t chunkBytes)
    : m_volume(volume), m_recordSize(recordSize) {
    // A whole number of records per chunk, at least one.
    const std::size_t records = std::max<std::size_t>(1, chunkBytes / recordSize);
    m_chunk = LargeBuffer(records * recordSize);
}

MftBlockReader::~MftBlockReader() {
    DropAhead();
}

bool MftBlockReader::Holds(std::uint64_t position) const {
    return position >= m_start && position - m_start <= m_valid &&
           m_valid - (position - m_start) >= m_recordSize;
}

void MftBlockReader::DropAhead() {
    for (auto& ahead : m_ahead) {
        ahead->reader = {};  // joins
        m_spare.push_back(std::move(ahead->data));
    }
    m_ahead.clear();
}

void MftBlockReader::ReadAheadFrom(std::uint64_t position) {
    while (m_ahead.size() < kReadAhead && position < m_volume.Size()) {
        auto ahead = std::make_unique<Ahead>();
        ahead->start = position;
        if (m_spare.empty()) {
            ahead->data = LargeBuffer(m_chunk.size());
        } else {
            ahead->data = std::move(m_spare.back());
            m_spare.pop_back();
        }
        Ahead* a = ahead.get();
        try {
            a->reader = std::jthread([this, a] {
                a->result = m_volume.ReadAt(a->start, a->data.data(), a->data.size());
            });
        } catch (const std::system_error&) {
            // No thread to be had: the walk reads its chunks itself.
            m_spare.push_back(std::move(a->data));
            return;
        }
        m_ahead.push_back(std::move(ahead));
        position += m_chunk.size();
    }
}

ReadResult MftBlockReader::ReadChunk(std::uint64_t position) {
    // Chunks read ahead for positions the walk has left behind are of no more use.
    while (!m_ahead.empty() && m_ahead.front()->start < position) {
        m_ahead.front()->reader = {};
        m_spare.push_back(std::move(m_ahead.front()->data));
        m_ahead.pop_front();
    }
    ReadResult r;
    if (!m_ahead.empty() && m_ahead.front()->start == position) {
        Ahead& ahead = *m_ahead.front();
        ahead.reader = {};
        r = ahead.result;
        std::swap(m_chunk, ahead.data);
        m_spare.push_back(std::move(ahead.data));
        m_ahead.pop_front();
    } else {
        DropAhead();
        r = m_volume.ReadAt(position, m_chunk.data(), m_chunk.size());
    }
    // Only a whole chunk says that the next one is worth reading: a short or failed read is the
    // volume's end or a bad area, read block by block from here.
    if (r.ok && r.count == m_chunk.size()) {
        ReadAheadFrom(m_ahead.empty() ? position + m_chunk.size()
                                      : m_ahead.back()->start + m_chunk.size());
    }
    return r;
}

ByteSpan MftBlockReader::BlockAt(std::uint64_t position) {
    if (!Holds(position)) {
        m_start = position;
        m_valid = 0;
        if (position >= m_singleUntil) {
            const ReadResult r = ReadChunk(position);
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
