// GIF: "GIF87a" or "GIF89a", a 7-byte logical screen descriptor (width, height, flags, ...)
// with a global colour table of 3 * 2^(n+1) bytes when its flag is set, then blocks: an image
// (0x2C: a 9-byte descriptor, a local colour table likewise, the LZW code size and data
// sub-blocks) or an extension (0x21: a label and sub-blocks), each run of sub-blocks a length
// byte and that many bytes, ended by a length of 0; the trailer 0x3B ends the file. GIF carries
// no check of its data.

#include <array>

#include "core/carving/image_carvers.h"
#include "core/carving/image_stream.h"

namespace vellora::carving {
namespace {

// Passes a run of sub-blocks and its ending 0.
bool SkipSubBlocks(ImageStream& in) {
    for (;;) {
        std::uint8_t size = 0;
        if (!in.Byte(size)) {
            return false;
        }
        if (size == 0) {
            return true;
        }
        if (!in.Skip(size)) {
            return false;
        }
    }
}

std::uint64_t ColourTableBytes(std::uint8_t flags) {
    return (flags & 0x80) != 0 ? 3u << ((flags & 7) + 1) : 0;
}

}  // namespace

bool GifStarts(ByteSpan head) {
    if (head.size() < 13) {
        return false;
    }
    static constexpr std::string_view k87 = "GIF87a", k89 = "GIF89a";
    const std::string_view magic(reinterpret_cast<const char*>(head.data()), 6);
    // A picture has a size; the background colour and aspect bytes can be anything.
    return (magic == k87 || magic == k89) && Le16Or0(head, 6) != 0 && Le16Or0(head, 8) != 0;
}

std::optional<CarvedFile> WalkGif(CarveSource& source, std::uint64_t start, std::uint64_t limit) {
    ImageStream in(source, start, limit);
    std::array<std::byte, 13> header{};
    if (!in.Read(header) || !GifStarts(header)) {
        return std::nullopt;
    }
    CarvedFile file;
    file.extension = "gif";
    file.check = CarveCheck::Broken;
    const auto screenFlags = std::to_integer<std::uint8_t>(header[10]);
    bool ok = in.Skip(ColourTableBytes(screenFlags));
    bool sawImage = false;
    while (ok) {
        const std::uint64_t at = in.Offset();
        std::uint8_t kind = 0;
        if (!in.Byte(kind)) {
            break;
        }
        if (kind == 0x3B) {
            file.check = sawImage ? CarveCheck::Unchecked : CarveCheck::Broken;
            break;
        }
        if (kind == 0x21) {
            std::uint8_t label = 0;
            ok = in.Byte(label) && SkipSubBlocks(in);
        } else if (kind == 0x2C) {
            std::array<std::byte, 9> descriptor{};
            std::uint8_t codeSize = 0;
            ok = in.Read(descriptor) &&
                 in.Skip(ColourTableBytes(std::to_integer<std::uint8_t>(descriptor[8]))) &&
                 in.Byte(codeSize);
            if (ok && (codeSize < 1 || codeSize > 11)) {
                file.length = at;  // no LZW code size a GIF can have: not an image after all
                return file;
            }
            ok = ok && SkipSubBlocks(in);
            sawImage = ok;
        } else {
            file.length = at;  // no block begins so: the file is broken here
            return file;
        }
    }
    file.length = in.Offset();
    return file;
}

}  // namespace vellora::carving
