#include "core/recovery/ntfs_layout.h"

namespace vellora {

FileLayout NtfsFileLayout(RawVolume&, const AppData&, std::size_t) {
    FileLayout layout;
    layout.error = "reading NTFS files is not available yet";
    return layout;
}

}  // namespace vellora
