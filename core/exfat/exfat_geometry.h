#pragma once
// Where the FAT and the cluster heap of an exFAT volume lie, how its cluster chains are read,
// and which clusters hold a file or folder: its chain, or consecutive clusters when its stream
// entry says it has none or when a deleted file's chain is gone.

#include <cstdint>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/cluster_run.h"

namespace vellora {

class RawVolume;

enum class ExfatGeometryStatus {
    Ok,
    Unreadable,  // the boot region cannot be read
    Invalid,     // not exFAT, or sizes that make no volume
};

struct ExfatGeometry {
    std::uint32_t m_bytesPerSector = 0;
    std::uint32_t m_clusterSize = 0;
    std::uint64_t m_fatOffset = 0;   // bytes
    std::uint64_t m_fatBytes = 0;    // bytes of the first FAT
    std::uint64_t m_heapOffset = 0;  // bytes: where cluster 2 begins
    std::uint32_t m_clusterCount = 0;
    std::uint32_t m_rootCluster = 0;
    std::uint32_t m_depthLimit = 0;
    bool m_bootChecksumOk = false;

    // Clusters 2 up to (not including) this bound lie in the heap.
    std::uint64_t ClusterLimit() const { return std::uint64_t{m_clusterCount} + 2; }
    bool IsHeapCluster(std::uint64_t c) const { return c >= 2 && c < ClusterLimit(); }
    std::uint64_t ClusterOffset(std::uint64_t c) const {
        return m_heapOffset + (c - 2) * m_clusterSize;
    }
};

// The geometry from the boot sector of a volume of `volumeSize` bytes. Sector sizes from 512 to
// 4096 bytes, clusters up to 2 MiB, a FAT that holds an entry for every cluster, and a heap after
// the FAT that begins inside the volume, with the root folder in it.
ExfatGeometryStatus DeriveExfatGeometry(ByteSpan bootSector, std::uint64_t volumeSize,
                                        ExfatGeometry& out);

// Reads the boot region of the open volume: its geometry and whether its checksum holds.
ExfatGeometryStatus ReadExfatGeometry(const RawVolume& volume, ExfatGeometry& out);

// Reads FAT entries from the volume as they are asked for, a block at a time.
class ExfatFatReader {
  public:
    ExfatFatReader(const RawVolume& volume, const ExfatGeometry& geometry);

    // The cluster after c in its chain, or 0 when the entry ends the chain, is free, bad, or
    // names no heap cluster: the chain cannot go on from there.
    std::uint32_t Next(std::uint32_t c);

  private:
    const RawVolume& m_volume;
    const ExfatGeometry& m_geometry;
    std::vector<std::byte> m_block;
    std::uint64_t m_blockStart = ~std::uint64_t{0};
};

enum class ChainEnd {
    // A chain that ends early, or loops, goes on with the clusters that follow its last one:
    // the chain of a deleted file is freed (zeroed), its data most often still lies in a row.
    Contiguous,
    // The chain's end is the data's end (the root folder, which has no length of its own).
    Stop,
};

// The clusters that hold `bytes` bytes from cluster `first` on, as runs of consecutive clusters
// in heap numbering (cluster 2 is 0, as the allocation bitmap counts). Never more clusters than
// `maxClusters` or the heap holds; `wanted` tells how many the bytes need.
struct ExfatClusters {
    std::vector<DataRun> runs;
    std::uint64_t total = 0;
    std::uint64_t wanted = 0;
};
ExfatClusters ExfatClusterRuns(const ExfatGeometry& geometry, ExfatFatReader& fat,
                               std::uint32_t first, std::uint64_t bytes, bool noFatChain,
                               ChainEnd end, std::uint64_t maxClusters = ~std::uint64_t{0});

}  // namespace vellora
