/*
 * Turns the raw bytes of a TIFF structure into directories and values, whichever byte order the
 * structure names. Open comes first: it reads the 8-byte header and fixes the byte order, on which
 * U16 and U32, and so the later numbers, depend. ReadIfd then decodes a directory's entries, and
 * Numbers and Text fetch an entry's values either from its own four bytes or from the offset those
 * bytes hold. Reads go through one bounds check, so an offset that leads too far shows as an empty
 * result.
 */
#include "core/carving/tiff_structure.h"

#include <array>

namespace vellora::carving {

std::optional<TiffBytes> TiffBytes::Open(CarveSource& source, std::uint64_t base,
                                         std::uint64_t limit) {
    TiffBytes bytes(source, base, limit);
    std::array<std::byte, 8> header{};
    if (!bytes.Read(0, header)) {
        return std::nullopt;
    }
    const auto b0 = std::to_integer<char>(header[0]);
    const auto b1 = std::to_integer<char>(header[1]);
    if (b0 == 'I' && b1 == 'I') {
        bytes.m_order = ByteOrder::Little;
    } else if (b0 == 'M' && b1 == 'M') {
        bytes.m_order = ByteOrder::Big;
    } else {
        return std::nullopt;
    }
    const auto* raw = reinterpret_cast<const std::uint8_t*>(header.data());
    // The order has to be set by now: both numbers are decoded with it.
    bytes.m_magic = bytes.U16(raw + 2);
    bytes.m_firstIfd = bytes.U32(raw + 4);
    return bytes;
}

bool TiffBytes::Read(std::uint64_t offset, std::span<std::byte> out) {
    // Written as a subtraction because offset + out.size() could wrap round; the first test keeps
    // the subtraction from going below zero. With a limit of 100, 8 bytes at 96 are refused
    // because 8 > 4.
    if (offset > m_limit || out.size() > m_limit - offset) {
        return false;
    }
    // A short read counts as failure, so a half-filled buffer is not taken for a value.
    return m_source->ReadAt(m_base + offset, out) == out.size();
}

std::optional<TiffIfd> TiffBytes::ReadIfd(std::uint64_t offset, std::size_t maxEntries) {
    std::array<std::byte, 2> countBytes{};
    if (!Read(offset, countBytes)) {
        return std::nullopt;
    }
    const std::uint16_t count = U16(reinterpret_cast<const std::uint8_t*>(countBytes.data()));
    // Tested before the buffer below is sized from the count.
    if (count > maxEntries) {
        return std::nullopt;
    }
    // Each entry: tag (2), type (2), count (4), value or offset (4); then the next IFD (4).
    std::vector<std::byte> body(std::size_t{count} * 12 + 4);
    if (!Read(offset + 2, body)) {
        return std::nullopt;
    }
    const auto* raw = reinterpret_cast<const std::uint8_t*>(body.data());
    TiffIfd ifd;
    ifd.entries.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = raw + i * 12;
        TiffEntry& entry = ifd.entries[i];
        entry.tag = U16(e);
        entry.type = U16(e + 2);
        entry.count = U32(e + 4);
        std::copy(e + 8, e + 12, entry.value);
    }
    ifd.next = U32(raw + std::size_t{count} * 12);
    // Three entries make a body of 3 * 12 + 4 = 40 bytes, so an IFD at 8 ends at 50.
    ifd.end = offset + 2 + body.size();
    return ifd;
}

// The 0 for an unknown type makes ValueBytes 0 as well, so such an entry claims no bytes outside
// itself.
std::uint32_t TiffBytes::TypeSize(std::uint16_t type) {
    switch (type) {
        case 1:  // BYTE
        case 2:  // ASCII
        case 6:  // SBYTE
        case 7:  // UNDEFINED
            return 1;
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
        case 16:  // LONG8 (BigTIFF)
        case 18:  // IFD8
            return 8;
        default:
            return 0;
    }
}

std::optional<std::vector<std::uint32_t>> TiffBytes::Numbers(const TiffEntry& entry,
                                                             std::size_t max) {
    const std::uint32_t size = entry.type == 1 ? 1 : entry.type == 3 ? 2 : 4;
    // A count above `max` yields nothing at all, not a shortened list, and is refused before
    // memory is taken for it.
    if ((entry.type != 1 && entry.type != 3 && entry.type != 4 && entry.type != 13) ||
        entry.count > max) {
        return std::nullopt;
    }
    const std::uint64_t bytes = std::uint64_t{entry.count} * size;
    std::vector<std::byte> raw(static_cast<std::size_t>(bytes));
    // An entry without values is a valid, empty answer, unlike nullopt, which means failure.
    if (raw.empty()) {
        return std::vector<std::uint32_t>{};
    }
    // Two SHORTs take 4 bytes and sit in the entry; three take 6, so `value` holds their offset
    // instead.
    if (bytes <= 4) {
        std::memcpy(raw.data(), entry.value, raw.size());
    } else if (!Read(ValueOffset(entry), raw)) {
        return std::nullopt;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data());
    std::vector<std::uint32_t> values(entry.count);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = size == 1 ? p[i] : size == 2 ? U16(p + 2 * i) : U32(p + 4 * i);
    }
    return values;
}

std::string TiffBytes::Text(const TiffEntry& entry, std::size_t max) {
    if (entry.type != 2 && entry.type != 7) {
        return {};
    }
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(entry.count, max));
    std::string text(size, '\0');
    // Judged by the full count, not the clipped size: a 20-byte text asked for with a `max` of 4
    // still lies at the offset.
    if (entry.count <= 4) {
        std::memcpy(text.data(), entry.value, size);
    } else if (!Read(ValueOffset(entry), std::as_writable_bytes(std::span(text)))) {
        return {};
    }
    if (const auto nul = text.find('\0'); nul != std::string::npos) {
        text.resize(nul);
    }
    return text;
}

// The number 42 is stored as 2A 00 in II order and as 00 2A in MM order.
std::uint16_t TiffBytes::U16(const std::uint8_t* p) const {
    return m_order == ByteOrder::Little ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
                                        : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Each byte is widened before its shift: as a signed int, a top byte of 0x80 or more shifted by 24
// would not fit.
std::uint32_t TiffBytes::U32(const std::uint8_t* p) const {
    return m_order == ByteOrder::Little ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                              std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24
                                        : std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                              std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

}  // namespace vellora::carving
