#pragma once
// A forward reader over a carve source for the image walks: every byte a walk passes over is
// read (so a stretch that cannot be read ends the walk there), never past the walk's limit, in
// blocks so that a byte at a time costs little.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/carving/carve_type.h"

namespace vellora::carving {

class ImageStream {
  public:
    ImageStream(CarveSource& source, std::uint64_t start, std::uint64_t limit)
        : m_source(source), m_start(start), m_limit(limit) {}

    // Bytes passed so far, from the walk's start: where the walk ends when the bytes stop.
    std::uint64_t Offset() const { return m_offset; }
    // True once a read stopped at the limit, at the end of the source or at unreadable bytes.
    bool Stopped() const { return m_stopped; }

    bool Byte(std::uint8_t& out) {
        if (m_at == m_filled && !Fill()) {
            return false;
        }
        out = std::to_integer<std::uint8_t>(m_buffer[m_at]);
        Pass(1);
        return true;
    }

    // Reads out.size() bytes, or as many as there are (then false).
    bool Read(std::span<std::byte> out) {
        std::size_t done = 0;
        while (done < out.size()) {
            if (m_at == m_filled && !Fill()) {
                return false;
            }
            const std::size_t n = std::min(out.size() - done, m_filled - m_at);
            std::memcpy(out.data() + done, m_buffer.data() + m_at, n);
            Pass(n);
            done += n;
        }
        return true;
    }

    // Passes `count` bytes, reading them; false when they are not all there.
    bool Skip(std::uint64_t count) {
        while (count != 0) {
            if (m_at == m_filled && !Fill()) {
                return false;
            }
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, m_filled - m_at));
            Pass(n);
            count -= n;
        }
        return true;
    }

    // Passes bytes up to the next 0xFF, which it leaves unread; false when the bytes stop first.
    bool SkipToFF() {
        for (;;) {
            if (m_at == m_filled && !Fill()) {
                return false;
            }
            const void* hit = std::memchr(m_buffer.data() + m_at, 0xFF, m_filled - m_at);
            if (hit != nullptr) {
                Pass(static_cast<std::size_t>(static_cast<const std::byte*>(hit) -
                                              (m_buffer.data() + m_at)));
                return true;
            }
            Pass(m_filled - m_at);
        }
    }

    // From now on, every byte passed is also copied into `into`, up to `cap` bytes; past that the
    // copy stops and KeptAll() turns false.
    void Keep(std::vector<std::byte>* into, std::size_t cap) {
        m_kept = into;
        m_keepCap = cap;
        m_keptAll = true;
    }
    bool KeptAll() const { return m_keptAll; }

  private:
    static constexpr std::size_t kBlock = 64 * 1024;

    bool Fill() {
        if (m_stopped || m_offset >= m_limit) {
            m_stopped = true;
            return false;
        }
        if (m_buffer.empty()) {
            m_buffer.resize(kBlock);
        }
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, m_limit - m_offset));
        const std::size_t got = m_source.ReadAt(m_start + m_offset, {m_buffer.data(), want});
        m_at = 0;
        m_filled = got;
        if (got < want) {
            // The next refill would ask for the bytes that are not there: stop after these.
            m_limit = m_offset + got;
        }
        if (got == 0) {
            m_stopped = true;
            return false;
        }
        return true;
    }

    void Pass(std::size_t n) {
        if (m_kept != nullptr && m_keptAll) {
            if (m_kept->size() + n <= m_keepCap) {
                m_kept->insert(m_kept->end(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_at),
                               m_buffer.begin() + static_cast<std::ptrdiff_t>(m_at + n));
            } else {
                m_keptAll = false;
                m_kept->clear();
            }
        }
        m_at += n;
        m_offset += n;
    }

    CarveSource& m_source;
    std::uint64_t m_start;
    std::uint64_t m_limit;
    std::uint64_t m_offset = 0;
    std::vector<std::byte> m_buffer;
    std::size_t m_at = 0;
    std::size_t m_filled = 0;
    bool m_stopped = false;
    std::vector<std::byte>* m_kept = nullptr;
    std::size_t m_keepCap = 0;
    bool m_keptAll = false;
};

// Big-endian fields of bytes in memory, bounds-checked like LeField.
inline std::optional<std::uint32_t> BeField(ByteSpan bytes, std::size_t offset, std::size_t width) {
    if (!InBounds(bytes, offset, width)) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = value << 8 | std::to_integer<std::uint32_t>(bytes[offset + i]);
    }
    return value;
}

}  // namespace vellora::carving
