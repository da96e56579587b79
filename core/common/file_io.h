#pragma once
// Reading and writing a descriptor until everything asked for is done.

#include <cstddef>
#include <cstdint>

namespace vellora {

// Writes all `size` bytes, going on after short writes and interrupted calls. False, with
// errno set, when a write fails.
bool WriteAll(int fd, const void* data, std::size_t size);

// Reads `size` bytes at `offset`, going on after short reads and interrupted calls; stops early
// at the end of the file. Returns the bytes read; `failed` is set, with errno, when a read failed.
std::size_t ReadAllAt(int fd, std::uint64_t offset, void* data, std::size_t size, bool& failed);

}  // namespace vellora
