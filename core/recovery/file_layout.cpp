#include "core/recovery/file_layout.h"

#include <algorithm>

#include "core/recovery/exfat_file_layout.h"
#include "core/recovery/fat_file_layout.h"
#include "core/recovery/ntfs_file_layout.h"

namespace vellora {

FileLayout LayoutOf(RawVolume& volume, const AppData& data, std::size_t row) {
    FileLayout layout;
    if (row >= data.RowCount() || row >= data.m_sizes.size()) {
        layout.error = "it is not in the catalogue";
        return layout;
    }
    // A carved row's bytes are where its contents were found, whatever the file system.
    if (data.IsCarved(row)) {
        layout.modified = FromModifiedTime(data.m_modified[row]);
        std::uint64_t left = data.m_sizes[row];
        for (const CarvedPiece& piece : data.m_carved[row].pieces) {
            const std::uint64_t length = std::min(left, piece.length);
            if (length != 0) {
                layout.pieces.push_back({piece.offset, length});
                left -= length;
            }
        }
        if (left != 0) {
            layout.heldBytes = data.m_sizes[row] - left;
        }
        return layout;
    }
    if (data.IsNtfs()) {
        return NtfsFileLayout(volume, data, row);
    }
    if (!data.IsFat() && !data.IsExfat()) {
        // A catalogue of no known file system is not read as FAT's: its numbers would name other
        // bytes.
        layout.error = "the file system is not known";
        return layout;
    }
    // Both keep where a row's data begins in the start-offset column.
    if (row >= data.m_startOffsets.size()) {
        layout.error = "it is not in the catalogue";
        return layout;
    }
    return data.IsExfat() ? ExfatFileLayout(volume, data, row) : FatFileLayout(volume, data, row);
}

}  // namespace vellora
