// A small BMP reader: the Windows (40-byte and later) and OS/2 (12-byte) headers, 1, 4, 8, 16, 24
// and 32 bits a pixel, uncompressed, run-length coded or with bit-field masks. Every field is read
// through the bounds-checked helpers and every row is checked against the file before it is read.

#include <algorithm>
#include <bit>

#include "core/codec/codec_image.h"
#include "core/common/bytes.h"

namespace vellora {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

// One colour channel of a bit-field pixel: where it sits and how wide it is, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    explicit Channel(std::uint32_t m) : mask(m) {
        if (mask != 0) {
            shift = std::countr_zero(mask);
            bits = std::popcount(mask);
        }
    }
    std::uint32_t Extract(std::uint32_t pixel) const {
        if (bits == 0) {
            return 0;
        }
        const std::uint32_t v = (pixel & mask) >> shift;
        // A mask with gaps can give more than its width holds; clamp so channels never mix.
        if (bits >= 8) {
            return std::min<std::uint32_t>(v >> (bits - 8), 255);
        }
        // Spread a narrow value over the whole byte (5 bits: 31 -> 255).
        const std::uint64_t max = (1u << bits) - 1;
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>((v * 255ull + max / 2) / max, 255));
    }
};

std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return 0xff000000u | r << 16 | g << 8 | b;
}

// Run-length coded palette pictures, rows bottom-up. Pairs of bytes: a count and a colour index
// (RLE4: two indices in turn), or 0 and an escape: 0 end of row, 1 end of picture, 2 a jump
// right and up, 3 and more that many literal indices padded to a 16-bit boundary. Pixels the
// codes leave out keep palette index 0; codes that reach past the picture are clipped.
void DecodeRle(const std::uint8_t* codes, std::size_t size, bool four, std::uint64_t width,
               std::uint64_t height, const std::vector<std::uint32_t>& palette,
               std::vector<std::uint32_t>& pixels) {
    std::uint64_t x = 0, y = 0;
    auto put = [&](std::uint8_t index) {
        if (x < width && y < height) {
            pixels[(height - 1 - y) * width + x] = palette[index];
        }
        ++x;
    };
    std::size_t at = 0;
    while (at + 1 < size && y < height) {
        const std::uint8_t count = codes[at], value = codes[at + 1];
        at += 2;
        if (count > 0) {
            for (std::uint32_t i = 0; i < count && x < width; ++i) {
                put(four ? (i % 2 == 0 ? value >> 4 : value & 0x0f) : value);
            }
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (at + 1 >= size) {
                break;
            }
            x += codes[at];
            y += codes[at + 1];
            at += 2;
        } else {
            const std::size_t bytes = four ? (value + 1u) / 2 : value;
            for (std::uint32_t i = 0; i < value && at + (four ? i / 2 : i) < size; ++i) {
                const std::uint8_t b = codes[at + (four ? i / 2 : i)];
                put(four ? (i % 2 == 0 ? b >> 4 : b & 0x0f) : b);
            }
            at += (bytes + 1) / 2 * 2;
        }
    }
}

}  // namespace

bool DecodeBmp(const std::byte* data, std::size_t size, const CodecLimits& limits, Bitmap& out,
               std::string& error) {
    const ByteSpan file(data, size);
    if (!HasAscii(file, 0, "BM")) {
        error = "no BMP signature";
        return false;
    }
    const std::uint32_t pixelOffset = Le32Or0(file, 10);
    const auto headerSize = Le32(file, 14);
    if (!headerSize) {
        error = "the BMP header is cut off";
        return false;
    }
    std::int64_t width = 0, height = 0;
    std::uint32_t bitCount = 0, compression = kRgb, colorsUsed = 0;
    std::size_t paletteEntry = 4;
    if (*headerSize == kCoreHeaderSize) {
        width = Le16Or0(file, 18);
        height = Le16Or0(file, 20);
        bitCount = Le16Or0(file, 24);
        paletteEntry = 3;
    } else if (*headerSize >= kInfoHeaderSize && *headerSize <= 4096) {
        width = static_cast<std::int32_t>(Le32Or0(file, 18));
        height = static_cast<std::int32_t>(Le32Or0(file, 22));
        bitCount = Le16Or0(file, 28);
        compression = Le32Or0(file, 30);
        colorsUsed = Le32Or0(file, 46);
    } else {
        error = "unknown BMP header size";
        return false;
    }
    if (!InBounds(file, kFileHeaderSize, *headerSize)) {
        error = "the BMP header is cut off";
        return false;
    }
    const bool topDown = height < 0;
    if (topDown) {
        height = -height;
    }
    if (width <= 0 || !FitsLimits(static_cast<std::uint64_t>(width),
                                  static_cast<std::uint64_t>(height), limits)) {
        error = "the picture's size is out of range";
        return false;
    }

    // Masks follow a 40-byte header, or lie inside the longer headers.
    std::size_t paletteOffset = kFileHeaderSize + *headerSize;
    std::uint32_t masks[3] = {0x00ff0000, 0x0000ff00, 0x000000ff};
    if (bitCount == 16) {
        masks[0] = 0x7c00;
        masks[1] = 0x03e0;
        masks[2] = 0x001f;
    }
    if (compression == kBitFields || compression == kAlphaBitFields) {
        if (bitCount != 16 && bitCount != 32) {
            error = "bit-field masks on a palette picture";
            return false;
        }
        const std::size_t maskOffset = kFileHeaderSize + kInfoHeaderSize;
        for (std::size_t i = 0; i < 3; ++i) {
            const auto mask = Le32(file, maskOffset + 4 * i);
            if (!mask) {
                error = "the BMP colour masks are cut off";
                return false;
            }
            masks[i] = *mask;
        }
        if (*headerSize == kInfoHeaderSize) {
            paletteOffset += compression == kAlphaBitFields ? 16 : 12;
        }
    } else if ((compression == kRle8 && bitCount != 8) || (compression == kRle4 && bitCount != 4) ||
               (compression != kRgb && compression != kRle8 && compression != kRle4)) {
        error = "unsupported BMP compression";
        return false;
    }

    std::vector<std::uint32_t> palette;
    if (bitCount == 1 || bitCount == 4 || bitCount == 8) {
        const std::uint32_t full = 1u << bitCount;
        const std::uint32_t count = colorsUsed == 0 || colorsUsed > full ? full : colorsUsed;
        // Indices past the stored palette show black.
        palette.assign(full, Rgb(0, 0, 0));
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = paletteOffset + i * paletteEntry;
            if (!InBounds(file, at, 3) || (pixelOffset != 0 && at + 3 > pixelOffset)) {
                break;
            }
            palette[i] = Rgb(Le8Or0(file, at + 2), Le8Or0(file, at + 1), Le8Or0(file, at));
        }
    } else if (bitCount != 16 && bitCount != 24 && bitCount != 32) {
        error = "unsupported BMP bit depth";
        return false;
    }

    const std::uint64_t w = static_cast<std::uint64_t>(width);
    const std::uint64_t h = static_cast<std::uint64_t>(height);
    if (compression == kRle8 || compression == kRle4) {
        if (topDown || pixelOffset >= size) {
            error = "the BMP pixel data is damaged";
            return false;
        }
        out.width = static_cast<std::uint32_t>(w);
        out.height = static_cast<std::uint32_t>(h);
        out.pixels.assign(w * h, palette[0]);
        DecodeRle(reinterpret_cast<const std::uint8_t*>(data) + pixelOffset, size - pixelOffset,
                  compression == kRle4, w, h, palette, out.pixels);
        return true;
    }
    // Rows are padded to whole 32-bit words; the last row's padding may be missing.
    const std::uint64_t stride = (w * bitCount + 31) / 32 * 4;
    const std::uint64_t lastRow = (w * bitCount + 7) / 8;
    if (pixelOffset < kFileHeaderSize + kCoreHeaderSize || pixelOffset > size ||
        stride * (h - 1) + lastRow > size - pixelOffset) {
        error = "the BMP pixel data is cut off";
        return false;
    }

    const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    out.pixels.assign(w * h, 0);
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint8_t* row = reinterpret_cast<const std::uint8_t*>(data) + pixelOffset +
                                  stride * (topDown ? y : h - 1 - y);
        std::uint32_t* dest = out.pixels.data() + y * w;
        for (std::uint64_t x = 0; x < w; ++x) {
            switch (bitCount) {
                case 1:
                    dest[x] = palette[(row[x / 8] >> (7 - x % 8)) & 1];
                    break;
                case 4:
                    dest[x] = palette[(row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0f];
                    break;
                case 8:
                    dest[x] = palette[row[x]];
                    break;
                case 16: {
                    const std::uint32_t p = row[2 * x] | row[2 * x + 1] << 8;
                    dest[x] = Rgb(red.Extract(p), green.Extract(p), blue.Extract(p));
                    break;
                }
                case 24:
                    dest[x] = Rgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
                    break;
                default: {
                    const std::uint32_t p = row[4 * x] | row[4 * x + 1] << 8 |
                                            row[4 * x + 2] << 16 |
                                            static_cast<std::uint32_t>(row[4 * x + 3]) << 24;
                    dest[x] = Rgb(red.Extract(p), green.Extract(p), blue.Extract(p));
                    break;
                }
            }
        }
    }
    return true;
}

}  // namespace vellora
