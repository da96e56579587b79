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
        // No other file system's rows are read as FAT's: their numbers would name other bytes.
        layout.error = data.m_fileSystemName.empty() ? "the file system is not known"
                                                     : "its file system, " + data.m_fileSystemName +
                                                           ", is not one this program reads";
        return layout;
    }
    // Both keep where a row's data begins in the FAT column.
    if (row >= data.m_fatStartOffsets.size()) {
        layout.error = "it is not in the catalogue";
        return layout;
    }
    return data.IsExfat() ? ExfatFileLayout(volume, data, row) : FatFileLayout(volume, data, row);
}

}  // namespace vellora
