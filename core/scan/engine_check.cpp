/*
 * Answers whether a volume passes a file system's own boot sector or geometry check, keeping the
 * verdict and dropping the geometry.
 */
#include "core/scan/engine_check.h"

#include <array>

#include "core/exfat/exfat_geometry.h"
#include "core/fat/fat_geometry.h"
#include "core/ntfs/ntfs_geometry.h"
#include "core/volume/boot_sector.h"

namespace vellora {

bool EngineAccepts(RawVolume& volume, FileSystem fileSystem) {
    switch (fileSystem) {
        case FileSystem::Ntfs: {
            std::array<std::byte, 512> sector{};
            return ReadBootSector(volume, sector) && ParseNtfsBootSector(sector).has_value();
        }
        // The probe is not told which of the two was asked for, so both get the same answer.
        case FileSystem::Fat32:
        case FileSystem::Fat16:
            return ProbeFatGeometry(volume) == FatGeometryStatus::Ok;
        case FileSystem::Exfat: {
            ExfatGeometry unused;
            return ReadExfatGeometry(volume, unused) == ExfatGeometryStatus::Ok;
        }
        case FileSystem::Unknown:
            break;
    }
    return false;
}

}  // namespace vellora
