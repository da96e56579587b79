#pragma once
// Whether the engine of a file system would scan a volume: the checks it makes of the boot
// sector (or the backup that stands for it) before it reads anything else.

#include "core/common/file_system.h"
#include "core/volume/raw_volume.h"

namespace vellora {

bool EngineAccepts(RawVolume& volume, FileSystem fileSystem);

}  // namespace vellora
