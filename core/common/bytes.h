#pragma once
// Bounds-checked little-endian field readers. Every on-disk integer is read through these, so a
// field that lies (even partly) outside its buffer can never be read past the end.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace vellora {

using ByteSpan = std::span<const std::byte>;

inline bool InBounds(ByteSpan bytes, std::size_t offset, std::size_t width) {
    return offset <= bytes.size() && width <= bytes.size() - offset;
}

template <typename T>
std::optional<T> LeField(ByteSpan bytes, std::size_t offset) {
    if (!InBounds(bytes, offset, sizeof(T))) {
        return std::nullopt;
    }
    T value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // One load where the host's order is the volume's; the compiler does not see that the
        // loop below is one.
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
    } else {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            value |= static_cast<T>(std::to_integer<T>(bytes[offset + i]) << (8 * i));
        }
    }
    return value;
}

inline std::optional<std::uint8_t> Le8(ByteSpan b, std::size_t off) {
    return LeField<std::uint8_t>(b, off);
}
inline std::optional<std::uint16_t> Le16(ByteSpan b, std::size_t off) {
    return LeField<std::uint16_t>(b, off);
}
inline std::optional<std::uint32_t> Le32(ByteSpan b, std::size_t off) {
    return LeField<std::uint32_t>(b, off);
}
inline std::optional<std::uint64_t> Le64(ByteSpan b, std::size_t off) {
    return LeField<std::uint64_t>(b, off);
}

// For fields whose absence the caller treats like a zero value.
inline std::uint8_t Le8Or0(ByteSpan b, std::size_t off) {
    return Le8(b, off).value_or(0);
}
inline std::uint16_t Le16Or0(ByteSpan b, std::size_t off) {
    return Le16(b, off).value_or(0);
}
inline std::uint32_t Le32Or0(ByteSpan b, std::size_t off) {
    return Le32(b, off).value_or(0);
}
inline std::uint64_t Le64Or0(ByteSpan b, std::size_t off) {
    return Le64(b, off).value_or(0);
}

inline ByteSpan AsBytes(const void* data, std::size_t size) {
    return {static_cast<const std::byte*>(data), size};
}

// True when the bytes at offset spell the ASCII text exactly.
inline bool HasAscii(ByteSpan bytes, std::size_t offset, std::string_view text) {
    if (!InBounds(bytes, offset, text.size())) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (bytes[offset + i] != static_cast<std::byte>(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace vellora
