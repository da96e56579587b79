// PNG: an 8-byte signature, then chunks: a 4-byte big-endian data length (at most 2^31 - 1),
// a 4-letter type, the data, and a CRC-32 of type and data. IHDR comes first, IEND last.
// Whole when every chunk's CRC holds. An eXIf chunk holds an EXIF block.

#include <zlib.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/carving/exif_reader.h"
#include "core/carving/image_carvers.h"
#include "core/carving/image_stream.h"

namespace vellora::carving {
namespace {

// The signature, then the start of the first chunk: length 13 and type IHDR.
constexpr std::array<std::uint8_t, 16> kHead{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                             0,    0,   0,   13,  'I',  'H',  'D',  'R'};
// EXIF blocks beyond this are not a camera's.
constexpr std::uint32_t kMaxExif = 1u << 20;

bool IsChunkType(ByteSpan type) {
    for (const std::byte b : type) {
        const auto c = std::to_integer<char>(b);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Needs all 16 bytes of kHead, so it asks for more than WalkPng, which compares only the 8
// signature bytes and takes any well-formed first chunk.
bool PngStarts(ByteSpan head) {
    if (head.size() < kHead.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kHead.size(); ++i) {
        if (std::to_integer<std::uint8_t>(head[i]) != kHead[i]) {
            return false;
        }
    }
    return true;
}

// Returns nullopt when the signature or first chunk header shows this is no PNG. After that a file
// is always returned, marked Broken if it is cut short or damaged.
std::optional<CarvedFile> WalkPng(CarveSource& source, std::uint64_t start, std::uint64_t limit) {
    ImageStream in(source, start, limit);
    std::array<std::byte, 8> signature{};
    if (!in.Read(signature)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < signature.size(); ++i) {
        if (std::to_integer<std::uint8_t>(signature[i]) != kHead[i]) {
            return std::nullopt;
        }
    }
    CarvedFile file;
    file.extension = "png";
    file.check = CarveCheck::Whole;
    std::vector<std::byte> block(64 * 1024);
    std::vector<std::byte> exif;
    for (bool first = true;; first = false) {
        // Kept from before the header is read, so that bytes which turn out not to be a chunk stay
        // outside the file's length.
        const std::uint64_t at = in.Offset();
        std::array<std::byte, 8> header{};
        if (!in.Read(header)) {
            file.length = in.Offset();
            file.check = CarveCheck::Broken;
            return file;
        }
        const std::uint32_t length = *BeField(header, 0, 4);
        const ByteSpan type = ByteSpan(header).subspan(4, 4);
        if (length > 0x7FFFFFFFu || !IsChunkType(type)) {
            if (first) {
                return std::nullopt;
            }
            file.length = at;  // not a chunk where one belongs
            file.check = CarveCheck::Broken;
            return file;
        }
        // Only the first non-empty eXIf chunk of at most 1 MiB is collected. Others are still
        // walked and checked like any chunk.
        const bool isExif =
            std::to_integer<char>(type[0]) == 'e' && std::to_integer<char>(type[1]) == 'X' &&
            std::to_integer<char>(type[2]) == 'I' && std::to_integer<char>(type[3]) == 'f' &&
            length <= kMaxExif && exif.empty();
        // The CRC starts with the type and leaves out the length field; the data is added below
        // piece by piece.
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), 4);
        // Reading through a fixed block keeps memory use apart from the claimed length: 150000
        // bytes come as 65536, 65536 and 18928. A length of 0 skips the loop.
        for (std::uint32_t left = length; left != 0;) {
            const std::size_t n = std::min<std::size_t>(left, block.size());
            if (!in.Read({block.data(), n})) {
                file.length = in.Offset();
                file.check = CarveCheck::Broken;
                return file;
            }
            crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n));
            if (isExif) {
                exif.insert(exif.end(), block.begin(), block.begin() + static_cast<long>(n));
            }
            left -= static_cast<std::uint32_t>(n);
        }
        std::array<std::byte, 4> stored{};
        if (!in.Read(stored)) {
            file.length = in.Offset();
            file.check = CarveCheck::Broken;
            return file;
        }
        // Nothing sets the check back to Whole, so one bad CRC marks the file for good while the
        // walk goes on to IEND. The mask is there because uLong can be wider than 32 bits.
        if (*BeField(stored, 0, 4) != (crc & 0xFFFFFFFFu)) {
            file.check = CarveCheck::Broken;  // the length still leads on to the next chunk
        }
        if (isExif && !exif.empty()) {
            MemorySource bytes(exif);
            ReadExif(bytes, 0, exif.size(), file.meta);
        }
        // The type has no terminating NUL, hence memcmp over four bytes. IEND's own CRC has been
        // read by now, so the offset lies just past the whole file.
        if (std::memcmp(type.data(), "IEND", 4) == 0) {
            file.length = in.Offset();
            return file;
        }
    }
}

}  // namespace vellora::carving
