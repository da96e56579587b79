#include "core/ntfs/deep_record_sweep.h"

#include <algorithm>

#include "core/ntfs/mft_record.h"
#include "core/ntfs/ntfs_layout.h"
#include "core/volume/device_reads.h"

namespace vellora {

DeepRecordSweep::DeepRecordSweep(const RawVolume& volume, std::uint32_t recordSize)
    : m_volume(volume), m_recordSize(recordSize), m_record(recordSize) {}

bool DeepRecordSweep::Run(const Record& record, const Piece& piece) {
    const std::uint64_t total = m_volume.Size();
    if (m_recordSize == 0 || m_recordSize % kStride != 0) {
        return true;
    }
    // Pieces overlap by one record, so a record that straddles two is whole in the second.
    VolumeSweep sweep(m_volume, 0, total, VolumeSweep::kDefaultChunk, m_recordSize);
    // A record written by NTFS protects each of its 512-byte strides; a block that says
    // otherwise is no record, whatever its first bytes.
    const std::uint64_t entries = m_recordSize / kStride + 1;
    std::uint64_t next = 0;  // the first position not yet looked at
    struct Counted {
        const VolumeSweep& sweep;
        std::uint64_t& into;
        ~Counted() { into = sweep.UnreadableBytes(); }
    } counted{sweep, m_unreadable};
    return sweep.Run([&](std::uint64_t offset, ByteSpan bytes, bool) {
        const std::uint64_t end = offset + bytes.size();
        if (!piece(end, total)) {
            return false;
        }
        std::uint64_t position = std::max(next, offset);
        for (; position + m_recordSize <= end; position += kStride) {
            const ByteSpan block = bytes.subspan(position - offset, m_recordSize);
            if (!HasFileSignature(block) || Le16Or0(block, ntfs::kRecordUsaCount) != entries) {
                continue;
            }
            std::copy(block.begin(), block.end(), m_record.begin());
            if (!ApplyUpdateSequence(m_record)) {
                continue;
            }
            if (!record(position, m_record)) {
                return false;
            }
        }
        next = position;
        if (m_watcher != nullptr) {
            m_watcher->Look(offset, bytes);
        }
        return true;
    });
}

}  // namespace vellora
