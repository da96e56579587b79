#include "core/recovery/ntfs_file_layout.h"

#include <utility>

#include "core/ntfs/ntfs_data_reader.h"
#include "core/ntfs/ntfs_file_data.h"

namespace vellora {
namespace {

// The recovery's and the preview's view of the NTFS data reader.
class NtfsByteSource : public FileByteSource {
  public:
    NtfsByteSource(const RawVolume& volume, NtfsDataLayout layout)
        : m_reader(volume, std::move(layout)) {}

    std::size_t Read(std::uint64_t offset, std::span<std::byte> out, std::string& reason) override {
        NtfsDataReader::Result r = m_reader.Read(offset, out);
        if (!r.error.empty()) {
            reason = std::move(r.error);
        }
        m_unreadable.insert(m_unreadable.end(), r.unreadable.begin(), r.unreadable.end());
        return r.count;
    }
    std::vector<ByteRange> TakeUnreadable() override { return std::exchange(m_unreadable, {}); }
    std::uint64_t ZerosAt(std::uint64_t offset) const override { return m_reader.ZerosAt(offset); }
    std::uint64_t DataBeforeHole(std::uint64_t offset, std::uint64_t limit) const override {
        return m_reader.DataBeforeHole(offset, limit);
    }
    bool PlainExtents(
        std::uint64_t offset, std::uint64_t count,
        std::vector<std::pair<std::uint64_t, std::uint64_t>>& extents) const override {
        return m_reader.PlainExtents(offset, count, extents);
    }

  private:
    NtfsDataReader m_reader;
    std::vector<ByteRange> m_unreadable;
};

}  // namespace

FileLayout NtfsFileLayout(RawVolume& volume, const AppData& data, std::size_t row) {
    NtfsFileData file = ReadNtfsFileData(volume, data, row);
    FileLayout layout;
    layout.error = std::move(file.error);
    layout.resident = file.resident;
    layout.residentData = std::move(file.value);
    layout.streamName = std::move(file.streamName);
    layout.modified = FromFileTime(file.modified);
    const std::uint64_t size = data.m_sizes[row];
    // A size beyond the value or the runs (a damaged record, a saved scan) is described by
    // nothing: those bytes are missing, not zeros.
    const std::uint64_t held =
        layout.resident ? layout.residentData.size() : file.layout.MappedBytes();
    if (layout.error.empty() && size > held) {
        layout.heldBytes = held;
    }
    if (layout.error.empty() && !layout.resident) {
        // The row's size is what the catalogue shows and the copy is cut to.
        file.layout.size = size;
        layout.source = std::make_shared<NtfsByteSource>(volume, std::move(file.layout));
    }
    return layout;
}

}  // namespace vellora
