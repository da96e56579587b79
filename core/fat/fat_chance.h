#pragma once
// The chance of recovery of a deleted FAT file: how many of the clusters it would occupy if it
// were contiguous are still free, and whether its first and last cluster look like its type.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/fat/fat_geometry.h"

namespace vellora {

class RawVolume;
class SignatureTable;

// The file being judged: its first cluster, size and lower-case type.
struct FatFileFacts {
    std::uint32_t firstCluster = 0;
    std::uint64_t size = 0;
    std::string_view type;
};

// Of the n table entries from f on, those that are free (0). Entries outside the data area
// count as taken.
std::uint64_t CountFreeClusters(const FatGeometry& geometry, std::uint32_t f, std::uint64_t n);

// The chance in percent, 0 to 100, before the catalogue maps 100 to 99 and 0 to 1. A file of no
// clusters, or one whose first cluster lies outside the data area, gets 0. `clusterBuffer` is
// scratch space for one cluster.
std::int32_t FatChance(const FatGeometry& geometry, RawVolume& volume,
                       const SignatureTable& signatures, const FatFileFacts& file, std::uint64_t n,
                       std::vector<std::byte>& clusterBuffer);

}  // namespace vellora
