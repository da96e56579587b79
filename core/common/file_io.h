#pragma once
// Writing to a descriptor until everything is written.

#include <cstddef>

namespace vellora {

// Writes all `size` bytes, going on after short writes and interrupted calls. False, with
// errno set, when a write fails.
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace vellora
