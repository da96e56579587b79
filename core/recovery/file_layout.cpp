#include "core/recovery/file_layout.h"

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
