#pragma once

#include "core/recovery/file_layout.h"

namespace vellora {

// Where an exFAT row's data lies: consecutive clusters from its first cluster when its stream
// entry says it has no chain; otherwise its FAT chain while the chain's entries name heap
// clusters not yet passed, then the clusters that follow (a deleted file's chain is freed). The
// pieces hold the file's valid data only; the bytes between the valid data length and the size
// read as zeros, which the caller gives by extending the copy to the row's size.
FileLayout ExfatFileLayout(RawVolume& volume, const AppData& data, std::size_t row);

}  // namespace vellora
