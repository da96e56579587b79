#pragma once

#include <cstdint>

namespace vellora {

// One run: `length` clusters from cluster `lcn` on, in the numbering of the volume's cluster
// bitmap (NTFS logical clusters; exFAT heap clusters counted from cluster 2).
struct DataRun {
    std::uint64_t lcn = 0;
    std::uint64_t length = 0;
    bool operator==(const DataRun&) const = default;
};

}  // namespace vellora
