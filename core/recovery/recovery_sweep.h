#pragma once
// Reads the stored bytes of many chosen files in one pass over the volume, in order of their
// place on it: on a device, a list of small files read one after another in list order jumps to
// and fro, and each small read pulls in the kernel's read-ahead. Neighbours closer than the
// device's merge gap are read in one request; nothing past the wanted bytes is read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/recovery/file_range.h"
#include "core/volume/device_reads.h"

namespace vellora {

struct SweptFile {
    // In: where the file's bytes stand on the volume, in file order (StoredExtents); extents of
    // zeros are not read.
    std::vector<StoredExtent> extents;
    // Out: the bytes of the extents that are not zeros, one after another.
    std::vector<std::byte> bytes;
    // Out: every one of them was read whole.
    bool read = false;
};

struct SweepCount {
    std::uint64_t requests = 0;
    std::uint64_t bytes = 0;  // asked for, gaps read with their neighbours included
};

// One request reads at most this much (a single extent longer than this is read alone).
inline constexpr std::size_t kLargestSweepRequest = 2 * 1024 * 1024;

// Reads the extents of `files` through `reader`: sorted by volume offset, two extents whose gap
// is shorter than `mergeGap` bytes in one request, up to the reader's requests in flight at once.
// `keepGoing` is asked before each request (from the reading threads); false leaves the rest
// unread. A request the device fails leaves its files unread, for a reader that tells why.
SweepCount SweepFiles(const ExactReader& reader, std::span<SweptFile* const> files,
                      std::uint64_t mergeGap, const std::function<bool()>& keepGoing);

}  // namespace vellora
