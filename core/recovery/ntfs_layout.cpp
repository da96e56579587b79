#include "core/recovery/ntfs_layout.h"

#include "core/ntfs/ntfs_file_data.h"

namespace vellora {

FileLayout NtfsFileLayout(RawVolume& volume, const AppData& data, std::size_t row) {
    NtfsFileData file = ReadNtfsFileData(volume, data, row);
    FileLayout layout;
    layout.error = std::move(file.error);
    layout.resident = file.resident;
    layout.residentData = std::move(file.value);
    layout.streamName = std::move(file.streamName);
    layout.modified = FromFileTime(file.modified);
    const std::uint64_t clusterSize = data.m_clusterSize;
    for (const DataRun& run : file.runList.runs) {
        // A run of no clusters holds none of the file's bytes; reading a cluster for it would
        // put a foreign cluster into the middle of the copy.
        if (run.length == 0) {
            continue;
        }
        std::uint64_t offset = 0, length = 0;
        if (__builtin_mul_overflow(run.lcn, clusterSize, &offset) ||
            __builtin_mul_overflow(run.length, clusterSize, &length)) {
            layout.pieces.push_back({~0ULL, length});  // past any volume: reported when read
            break;
        }
        layout.pieces.push_back({offset, length});
    }
    return layout;
}

}  // namespace vellora
