#pragma once
// Where a catalogue row's bytes lie on its volume: one answer for every reader of a row (the
// recovery, the preview, the mount), whichever file system it comes from.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/recovery/modification_time.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// Where one file's bytes lie on the volume, in file order.
struct DataPiece {
    std::uint64_t offset = 0;  // byte position on the volume
    std::uint64_t length = 0;  // bytes
};

// A file's bytes that are no plain list of pieces of the volume (NTFS data with sparse runs,
// compression units or runs from several records), read through its engine's own reader.
class FileByteSource {
  public:
    virtual ~FileByteSource() = default;
    // Fills `out` with the file's bytes from `offset` on; returns how many, fewer only at the
    // file's end or when the volume fails (`reason` then says why).
    virtual std::size_t Read(std::uint64_t offset, std::span<std::byte> out,
                             std::string& reason) = 0;
    // The file's bytes that the Reads since the last call could not take from the device
    // (they were handed as zeros), in file order; the list starts again empty.
    virtual std::vector<ByteRange> TakeUnreadable() { return {}; }
    // How many bytes from `offset` on are zeros the volume does not hold (a hole); 0 when the
    // bytes there are stored.
    virtual std::uint64_t ZerosAt(std::uint64_t offset) const = 0;
    // How many bytes from `offset` on, at most `limit`, to read before asking ZerosAt again.
    virtual std::uint64_t DataBeforeHole(std::uint64_t offset, std::uint64_t limit) const = 0;
    // Where the bytes from `offset` on (at most `count`) stand on the volume as they are, as
    // (volume offset, length) in file order, ~0 as the offset of zeros; false when they have to
    // be decoded. Safe to call while another thread reads.
    virtual bool PlainExtents(std::uint64_t offset, std::uint64_t count,
                              std::vector<std::pair<std::uint64_t, std::uint64_t>>& extents) const {
        (void)offset;
        (void)count;
        (void)extents;
        return false;
    }
};

struct FileLayout {
    bool resident = false;
    std::vector<std::byte> residentData;
    std::vector<DataPiece> pieces;
    std::string error;       // not empty: the file's data cannot be found, and why
    std::string streamName;  // a named NTFS data stream's name; empty for the file's own data
    std::optional<ModificationTime> modified;
    std::shared_ptr<FileByteSource> source;  // set: the bytes come from here, not from `pieces`
    // Set when the row's size claims more than the volume describes (a damaged size): only the
    // first `heldBytes` are the file's, the rest is missing, not zeros.
    std::optional<std::uint64_t> heldBytes;
};

// The layout of catalogue row `row` on the open volume, read by the layout of the catalogue's
// file system. A row the catalogue does not hold, or a file system this program does not read,
// gives an error and no bytes.
FileLayout LayoutOf(RawVolume& volume, const AppData& data, std::size_t row);

}  // namespace vellora
