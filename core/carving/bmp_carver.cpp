// BMP: "BM", the file's size (4 bytes), 4 reserved bytes of 0 and the offset of the pixels,
// then an info header whose first 4 bytes give its size: 12 (OS/2: 16-bit width and height) or
// 40 and up (32-bit width and a signed height, negative for rows top down; planes, bits per
// pixel, compression, the pixels' size). Uncompressed rows are padded to 4 bytes, so the pixels
// take (width * bits + 31) / 32 * 4 bytes a row. The file's end is the size the header gives
// when it covers the pixels, else the pixels' end. BMP carries no check of its data.

#include <array>
#include <cstdlib>

#include "core/carving/image_carvers.h"
#include "core/carving/image_stream.h"

namespace vellora::carving {
namespace {

// Larger sides than any BMP writer makes: not a BMP.
constexpr std::uint64_t kMaxSide = 1u << 16;
// A colour profile or a few padding bytes may follow the pixels inside the stated size.
constexpr std::uint64_t kMaxTrailer = 1u << 20;

bool KnownInfoSize(std::uint32_t size) {
    return size == 12 || size == 16 || size == 40 || size == 52 || size == 56 || size == 64 ||
           size == 108 || size == 124;
}

bool KnownBits(std::uint16_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
           bits == 32;
}

struct BmpHeader {
    std::uint32_t fileSize = 0;
    std::uint32_t pixelOffset = 0;
    std::uint64_t width = 0, height = 0;
    std::uint16_t bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t imageSize = 0;
};

std::optional<BmpHeader> ParseHeader(ByteSpan head) {
    if (head.size() < 26 || head[0] != std::byte{'B'} || head[1] != std::byte{'M'} ||
        Le32Or0(head, 6) != 0) {
        return std::nullopt;
    }
    BmpHeader h;
    h.fileSize = Le32Or0(head, 2);
    h.pixelOffset = Le32Or0(head, 10);
    const std::uint32_t infoSize = Le32Or0(head, 14);
    if (!KnownInfoSize(infoSize) || h.pixelOffset < 14 + infoSize) {
        return std::nullopt;
    }
    std::uint16_t planes = 0;
    if (infoSize == 12) {
        h.width = Le16Or0(head, 18);
        h.height = Le16Or0(head, 20);
        planes = Le16Or0(head, 22);
        h.bits = Le16Or0(head, 24);
    } else {
        if (head.size() < 14 + 40) {
            return std::nullopt;
        }
        const auto width = static_cast<std::int32_t>(Le32Or0(head, 18));
        const auto height = static_cast<std::int32_t>(Le32Or0(head, 22));
        if (width <= 0 || height == 0 || height == INT32_MIN) {
            return std::nullopt;
        }
        h.width = static_cast<std::uint64_t>(width);
        h.height = static_cast<std::uint64_t>(std::abs(height));
        planes = Le16Or0(head, 26);
        h.bits = Le16Or0(head, 28);
        h.compression = Le32Or0(head, 30);
        h.imageSize = Le32Or0(head, 34);
    }
    // 0 none, 1 RLE8, 2 RLE4, 3 bit fields, 4 JPEG, 5 PNG, 6 alpha bit fields.
    if (planes != 1 || h.width == 0 || h.height == 0 || h.width > kMaxSide || h.height > kMaxSide ||
        h.compression > 6 || (h.compression < 4 && !KnownBits(h.bits))) {
        return std::nullopt;
    }
    return h;
}

}  // namespace

bool BmpStarts(ByteSpan head) {
    return ParseHeader(head).has_value();
}

std::optional<CarvedFile> WalkBmp(CarveSource& source, std::uint64_t start, std::uint64_t limit) {
    std::array<std::byte, 54> headBytes{};
    const std::size_t got =
        source.ReadAt(start, std::span(headBytes).first(std::min<std::uint64_t>(54, limit)));
    const std::optional<BmpHeader> h = ParseHeader(ByteSpan(headBytes).first(got));
    if (!h) {
        return std::nullopt;
    }
    CarvedFile file;
    file.extension = "bmp";
    file.check = CarveCheck::Unchecked;
    const bool packed = h->compression == 0 || h->compression == 3 || h->compression == 6;
    std::uint64_t end = 0;
    if (packed) {
        const std::uint64_t stride = (h->width * h->bits + 31) / 32 * 4;
        const std::uint64_t pixelsEnd = std::uint64_t{h->pixelOffset} + stride * h->height;
        // The stated size, where it covers the pixels and not much more; else the pixels' end.
        if (h->fileSize >= pixelsEnd && h->fileSize - pixelsEnd <= kMaxTrailer) {
            end = h->fileSize;
        } else {
            end = pixelsEnd;
            if (h->fileSize != 0) {
                file.check = CarveCheck::Broken;  // the two sizes disagree
            }
        }
    } else {
        // Run-length, JPEG or PNG pixels: their size in the info header, else the stated size.
        const std::uint64_t pixelsEnd = std::uint64_t{h->pixelOffset} + h->imageSize;
        end = h->fileSize >= pixelsEnd ? h->fileSize : pixelsEnd;
        if (h->imageSize == 0 || end <= h->pixelOffset) {
            file.check = CarveCheck::Broken;
            end = std::max<std::uint64_t>(end, h->pixelOffset);
        }
    }
    if (end > limit) {
        end = limit;
        file.check = CarveCheck::Broken;
    }
    // The bytes must be there: pass them, so an end of volume or an unreadable stretch cuts it.
    ImageStream in(source, start, end);
    if (!in.Skip(end)) {
        file.check = CarveCheck::Broken;
    }
    file.length = in.Offset();
    if (file.length == 0) {
        return std::nullopt;
    }
    return file;
}

}  // namespace vellora::carving
