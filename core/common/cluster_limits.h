#pragma once
// The largest cluster any engine reads: its buffers hold one, and a boot sector that claims a
// larger one describes no volume this program reads.

#include <cstdint>

namespace vellora {

inline constexpr std::uint32_t kMaxClusterSize = 2u * 1024 * 1024;

}  // namespace vellora
