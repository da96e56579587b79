#pragma once

#include "core/recovery/file_layout.h"

namespace vellora {

// FAT rows lie in consecutive clusters from their first cluster; the chain of a deleted file is
// free in the table, so it is not consulted. One cluster more than the data needs is read for
// sizes that are multiples of the cluster size, as the progress total counts it. A row without a
// data cluster gives an empty file when it is empty and an error otherwise. The row's listed
// last-write time is local time.
FileLayout FatFileLayout(RawVolume& volume, const AppData& data, std::size_t row);

}  // namespace vellora
