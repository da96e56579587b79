#pragma once

#include "core/recovery/file_layout.h"

namespace vellora {

// Where an NTFS row's data lies: its MFT record is read again and the row's data attribute
// gives the resident bytes, or the runs (with those its extension records hold) that the NTFS
// data reader turns into the file's bytes: sparse runs as zeros, compression units
// decompressed.
FileLayout NtfsFileLayout(RawVolume& volume, const AppData& data, std::size_t row);

}  // namespace vellora
