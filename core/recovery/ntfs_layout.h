#pragma once

#include "core/recovery/entries_thread.h"

namespace vellora {

// Where an NTFS row's data lies: its MFT record is read again and the row's data attribute
// gives the resident bytes or the clusters of its runs.
FileLayout NtfsFileLayout(RawVolume& volume, const AppData& data, std::size_t row);

}  // namespace vellora
