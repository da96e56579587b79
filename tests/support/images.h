#pragma once
// Small disk images built byte by byte, for cases that real tools cannot make on demand.

#include <cstdint>
#include <string>
#include <vector>

namespace vellora::test {

struct MbrPartitionEntry {
    std::uint8_t type;
    std::uint32_t firstSector;
    std::uint32_t sectorCount;
};

// A disk image of `totalSectors` sectors whose MBR lists the partitions; every sector of the
// disk holds its own number in its first four bytes so reads can be traced.
std::string MakeMbrImage(std::uint32_t totalSectors, const std::vector<MbrPartitionEntry>& parts);

// A FAT boot sector whose field values give exactly `clusters` data clusters.
std::string MakeFatBootSector(std::uint32_t clusters, std::uint8_t sectorsPerCluster = 1);

void PutLe(std::string& bytes, std::size_t offset, std::uint64_t value, int width);

}  // namespace vellora::test
