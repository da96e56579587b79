#pragma once
// The one reader of an NTFS file's data: its runs (gathered from one or more MFT records),
// sparse runs, compression units and the initialized size. Recovery, preview and the chance
// tests read a file's bytes through it, never through the runs themselves.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/common/bytes.h"
#include "core/ntfs/run_list.h"
#include "core/volume/raw_volume.h"

namespace vellora {

// Where a non-resident data attribute's clusters lie and how they are stored.
struct NtfsDataLayout {
    // In VCN order, none overlapping. Clusters no run maps (a piece whose record is lost, or
    // past the runs' end) read as zeros.
    std::vector<NtfsRun> runs;
    std::uint64_t size = 0;         // the file's bytes
    std::uint64_t initialized = 0;  // bytes past this read as zeros
    std::uint32_t clusterSize = 0;
    // The byte position of cluster 0: 0 but for a row whose clusters an earlier file system
    // numbered from elsewhere.
    std::uint64_t origin = 0;
    // Clusters per compression unit for compressed data; 0 when the data is stored as is.
    std::uint32_t unitClusters = 0;
    // Clusters the runs (stored and sparse) map, for the share of the allocation they describe.
    std::uint64_t mappedClusters = 0;

    // The stored runs, for the cluster bitmap tests of the chance.
    std::vector<DataRun> StoredRuns() const;
    // The bytes up to the end of the last run: a size beyond them is described by nothing.
    std::uint64_t MappedBytes() const;
};

// Compression units larger than this are not taken: 16 clusters of 4 KiB is what NTFS writes.
inline constexpr std::uint64_t kMaxCompressionUnitBytes = 1 << 20;

class NtfsDataReader {
  public:
    NtfsDataReader(const RawVolume& volume, NtfsDataLayout layout);

    const NtfsDataLayout& Layout() const { return m_layout; }

    struct Result {
        std::size_t count = 0;  // bytes filled; short only past the file's end or at a failure
        std::string error;      // not empty: why the bytes after `count` could not be read
        // The file's bytes among `count` that the device could not read (zeros in `out`): for
        // compressed data, the whole unit that holds them.
        std::vector<ByteRange> unreadable;
    };
    // Reads the file's bytes from `offset` on into `out`, up to the file's size. Holes,
    // unmapped clusters and bytes past the initialized size are zeros; compressed units are
    // decompressed.
    Result Read(std::uint64_t offset, std::span<std::byte> out);

    // How many bytes from `offset` on read as zeros without touching the volume (a hole, or the
    // part past the initialized size), up to the file's size. 0 when the data there is stored.
    std::uint64_t ZerosAt(std::uint64_t offset) const;

    // How many bytes from `offset` on, at most `limit`, come before the next place where
    // ZerosAt may find a hole: a copy that stops there can leave the hole unwritten.
    std::uint64_t DataBeforeHole(std::uint64_t offset, std::uint64_t limit) const;

    // Where the file's bytes from `offset` on (at most `count`, up to the file's size) stand on
    // the volume as they are: extents of (volume offset, length) in file order, with the volume
    // offset kZeroExtent for bytes that read as zeros. False for compressed data, and where a
    // run lies past the volume's end (the reader then has the error to tell).
    static constexpr std::uint64_t kZeroExtent = ~std::uint64_t{0};
    bool PlainExtents(std::uint64_t offset, std::uint64_t count,
                      std::vector<std::pair<std::uint64_t, std::uint64_t>>& extents) const;

  private:
    // The run that maps `vcn`, or runs.size() when none does.
    std::size_t RunAt(std::uint64_t vcn) const;
    // Bytes from `offset` (below the initialized size) on that no stored cluster holds.
    std::uint64_t HoleAt(std::uint64_t offset) const;
    std::size_t ReadPlain(std::uint64_t offset, std::span<std::byte> out, std::string& error,
                          std::vector<ByteRange>& unreadable);
    bool LoadUnit(std::uint64_t unit, std::string& error);
    // Adds [offset, offset + length) of the file to `list`, merged with the range before it.
    static void AddUnreadable(std::vector<ByteRange>& list, std::uint64_t offset,
                              std::uint64_t length);

    const RawVolume& m_volume;
    NtfsDataLayout m_layout;
    std::uint64_t m_unitBytes = 0;
    // The last decompressed unit.
    std::uint64_t m_loadedUnit = ~std::uint64_t{0};
    // The file's bytes in it that could not be read (zeros); all of it for compressed data.
    std::vector<ByteRange> m_unitDamage;
    std::vector<std::byte> m_unit;
    std::vector<std::byte> m_stored;
};

}  // namespace vellora
