#pragma once
// The deep scan's reading of a whole NTFS volume for MFT records: every record-sized block that
// begins with "FILE" and whose update sequence holds, wherever it lies. After a quick format the
// old file system's records lie past the end of the new, shorter $MFT; others lie in a fragment
// of an older $MFT or in $MFTMirr. An MFT begins on a cluster boundary and its records follow
// one another, so every record begins at a multiple of 512 bytes: the sweep looks there.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/catalogue/scan_context.h"
#include "core/common/bytes.h"
#include "core/volume/raw_volume.h"

namespace vellora {

class DeepRecordSweep {
  public:
    // Where records may begin.
    static constexpr std::uint64_t kStride = 512;

    DeepRecordSweep(const RawVolume& volume, std::uint32_t recordSize);

    // `record(position, bytes)` gets each record found, its update sequence undone (the bytes
    // stay valid for the call only) and returns false to end the sweep. `piece(done, total)` is
    // called once per piece read, with the bytes read so far and the volume's size, before the
    // piece's records, and returns false to end the sweep (a stop). Returns true when the whole
    // volume was read.
    using Record = std::function<bool(std::uint64_t position, std::span<std::byte> bytes)>;
    using Piece = std::function<bool(std::uint64_t done, std::uint64_t total)>;
    bool Run(const Record& record, const Piece& piece);
    // The volume's bytes the last Run could not read.
    std::uint64_t UnreadableBytes() const { return m_unreadable; }

    // Shows `watcher` every piece read, after its records (the deep scan's carving).
    void Watch(SweepWatcher* watcher) { m_watcher = watcher; }

  private:
    const RawVolume& m_volume;
    std::uint32_t m_recordSize;
    std::vector<std::byte> m_record;
    SweepWatcher* m_watcher = nullptr;
    std::uint64_t m_unreadable = 0;
};

}  // namespace vellora
