#pragma once
// Memory that a scan fills by the megabyte: the MFT chunks and the catalogue's columns. Touched
// one 4 KiB page at a time, each page costs the kernel a fault, and on a virtual machine those
// faults alone can take a third of a scan's time; asked for as transparent huge pages, 2 MiB
// come with one fault. Only advice: where the kernel keeps huge pages off, nothing changes.

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace vellora {

// Advises the kernel to back the whole 2 MiB blocks inside the range with huge pages.
void AdviseLargePages(const void* data, std::size_t bytes);

// A byte buffer of fixed size, aligned for huge pages and advised so; its bytes start
// unspecified.
class LargeBuffer {
  public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t size);

    std::byte* data() { return m_data.get(); }
    const std::byte* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }

  private:
    struct Free {
        void operator()(std::byte* p) const { std::free(p); }
    };
    std::unique_ptr<std::byte, Free> m_data;
    std::size_t m_size = 0;
};

}  // namespace vellora
