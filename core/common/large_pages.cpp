#include "core/common/large_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace vellora {
namespace {
constexpr std::uintptr_t kLargePage = 2 * 1024 * 1024;
}  // namespace

void AdviseLargePages(const void* data, std::size_t bytes) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
    if (data == nullptr || last <= first) {
        return;
    }
    // Advice only: a kernel without transparent huge pages refuses it, and that is fine.
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

LargeBuffer::LargeBuffer(std::size_t size) : m_size(size) {
    if (size == 0) {
        return;
    }
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + kLargePage - 1) & ~(kLargePage - 1);
    m_data.reset(static_cast<std::byte*>(std::aligned_alloc(kLargePage, rounded)));
    if (!m_data) {
        throw std::bad_alloc();
    }
    AdviseLargePages(m_data.get(), rounded);
}

}  // namespace vellora
