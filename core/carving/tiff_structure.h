#pragma once
// The TIFF structure as the TIFF-based raws and EXIF blocks hold it: a header naming the byte
// order, then directories (IFDs) of 12-byte entries whose values sit in the entry when they
// fit in 4 bytes and elsewhere, at an offset from the header, when they do not. Offsets are
// outside input: each read is bounded by the structure's limit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/carving/carve_type.h"

namespace vellora::carving {

enum class ByteOrder : std::uint8_t { Little, Big };

// Tags the walks look at.
namespace tiff_tag {
inline constexpr std::uint16_t kCompression = 0x0103;
inline constexpr std::uint16_t kStripOffsets = 0x0111;
inline constexpr std::uint16_t kStripByteCounts = 0x0117;
inline constexpr std::uint16_t kTileOffsets = 0x0144;
inline constexpr std::uint16_t kTileByteCounts = 0x0145;
inline constexpr std::uint16_t kSubIfds = 0x014A;
inline constexpr std::uint16_t kJpegOffset = 0x0201;
inline constexpr std::uint16_t kJpegLength = 0x0202;
inline constexpr std::uint16_t kMake = 0x010F;
inline constexpr std::uint16_t kModel = 0x0110;
inline constexpr std::uint16_t kExifIfd = 0x8769;
inline constexpr std::uint16_t kGpsIfd = 0x8825;
inline constexpr std::uint16_t kInteropIfd = 0xA005;
inline constexpr std::uint16_t kDateTimeOriginal = 0x9003;
inline constexpr std::uint16_t kOffsetTimeOriginal = 0x9011;
inline constexpr std::uint16_t kSubSecTimeOriginal = 0x9291;
inline constexpr std::uint16_t kDngVersion = 0xC612;
}  // namespace tiff_tag

struct TiffEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint8_t value[4] = {};  // the value itself when it fits, else its offset
};

struct TiffIfd {
    std::vector<TiffEntry> entries;
    std::uint32_t next = 0;  // the next IFD of the chain; 0 for none
    std::uint64_t end = 0;   // the first byte past the IFD, from the header
};

// The bytes of one TIFF structure: offsets from `base`, none at or past `limit` bytes from it.
class TiffBytes {
  public:
    // Reads the header at `base`; nothing when it names no byte order.
    static std::optional<TiffBytes> Open(CarveSource& source, std::uint64_t base,
                                         std::uint64_t limit);

    ByteOrder Order() const { return m_order; }
    std::uint16_t Magic() const { return m_magic; }
    std::uint32_t FirstIfd() const { return m_firstIfd; }
    std::uint64_t Limit() const { return m_limit; }

    // Copies `count` bytes at `offset`; false when any of them lies past the limit or could
    // not be read.
    bool Read(std::uint64_t offset, std::span<std::byte> out);

    // The IFD at `offset`, with at most `maxEntries` entries; nothing when it cannot be read
    // whole or holds more entries than that.
    std::optional<TiffIfd> ReadIfd(std::uint64_t offset, std::size_t maxEntries);

    // Byte size of one value of a TIFF type; 0 for a type it does not know.
    static std::uint32_t TypeSize(std::uint16_t type);
    // The whole size of an entry's values (count times the type's size), in 64 bits.
    static std::uint64_t ValueBytes(const TiffEntry& entry) {
        return std::uint64_t{entry.count} * TypeSize(entry.type);
    }
    // Where the entry's values lie when they do not fit inside it.
    std::uint32_t ValueOffset(const TiffEntry& entry) const { return U32(entry.value); }

    // The entry's values as unsigned numbers (BYTE, SHORT, LONG, IFD types), at most `max`;
    // nothing when they cannot be read.
    std::optional<std::vector<std::uint32_t>> Numbers(const TiffEntry& entry, std::size_t max);
    // The entry's ASCII text, at most `max` bytes, cut at its first NUL.
    std::string Text(const TiffEntry& entry, std::size_t max);

    std::uint16_t U16(const std::uint8_t* p) const;
    std::uint32_t U32(const std::uint8_t* p) const;

  private:
    TiffBytes(CarveSource& source, std::uint64_t base, std::uint64_t limit)
        : m_source(&source), m_base(base), m_limit(limit) {}

    CarveSource* m_source;
    std::uint64_t m_base;
    std::uint64_t m_limit;
    ByteOrder m_order = ByteOrder::Little;
    std::uint16_t m_magic = 0;
    std::uint32_t m_firstIfd = 0;
};

}  // namespace vellora::carving
