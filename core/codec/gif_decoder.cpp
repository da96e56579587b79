// GIF through giflib: the first frame, drawn onto the logical screen filled with the background
// colour; the frame's transparent colour, when its graphic control block names one, is left
// transparent. The file is read from memory through giflib's reader callback, record by record,
// so frames after the first are never decoded.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/codec/codec_image.h"

namespace vellora {
namespace {

// A pixel that shows what lies behind the picture.
constexpr std::uint32_t kTransparent = 0x00000000u;

// The read cursor behind giflib's callback. `position` never passes `size`, so the subtraction in
// ReadFromMemory cannot wrap.
struct MemoryReader {
    const GifByteType* data;
    std::size_t size;
    std::size_t position;
};

// giflib takes the returned count as the bytes delivered; fewer than it asked for makes its read
// fail, which is how a cut-off file ends the decode.
int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int count) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (count <= 0) {
        return 0;
    }
    // With 10 bytes left and 255 asked for, 10 are copied; at the end of the data the count is 0.
    const std::size_t n =
        std::min(static_cast<std::size_t>(count), reader->size - reader->position);
    std::memcpy(buffer, reader->data + reader->position, n);
    reader->position += n;
    return static_cast<int>(n);
}

// Lets unique_ptr close the giflib handle on every return path. The close error is dropped because
// the decode's result is already settled by then.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// A pixel or background index may lie past the end of the table, for example 5 with a 4-colour
// map; such an index gives `fallback` instead of a read outside the table.
std::uint32_t ColorOf(const ColorMapObject* map, int index, std::uint32_t fallback) {
    if (map == nullptr || map->Colors == nullptr || index < 0 || index >= map->ColorCount) {
        return fallback;
    }
    const GifColorType& c = map->Colors[index];
    return 0xff000000u | std::uint32_t{c.Red} << 16 | std::uint32_t{c.Green} << 8 | c.Blue;
}

// Returns false so that a caller can report and leave in one statement. GifErrorString gives null
// for a code it does not know, and then only `what` is shown.
bool Fail(std::string& error, const char* what, int code) {
    const char* reason = GifErrorString(code);
    error = std::string(what) + (reason != nullptr ? std::string(": ") + reason : std::string());
    return false;
}

}  // namespace

bool DecodeGif(const std::byte* data, std::size_t size, const CodecLimits& limits, Bitmap& out,
               std::string& error) {
    MemoryReader reader{reinterpret_cast<const GifByteType*>(data), size, 0};
    int code = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, &ReadFromMemory, &code));
    if (!gif) {
        return Fail(error, "not a GIF file", code);
    }
    // The colour index the first frame leaves transparent, when it has one.
    int transparent = -1;
    // Every record consumes input, so the loop ends with the data; the bound is a second guard.
    for (std::size_t records = 0; records < size + 16; ++records) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            return Fail(error, "the GIF data is damaged", gif->Error);
        }
        if (type == TERMINATE_RECORD_TYPE) {
            error = "the GIF file holds no picture";
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int function = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &function, &block) == GIF_ERROR) {
                return Fail(error, "the GIF data is damaged", gif->Error);
            }
            // Graphic control: block[0] is the length (4), bit 0 of block[1] says that the
            // colour index in block[4] is transparent. The last one before the frame counts.
            if (function == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                transparent = (block[1] & 0x01) != 0 ? int{block[4]} : -1;
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    return Fail(error, "the GIF data is damaged", gif->Error);
                }
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            error = "the GIF data is damaged";
            return false;
        }
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            return Fail(error, "the GIF frame header is damaged", gif->Error);
        }
        const GifImageDesc& frame = gif->Image;
        if (frame.Left < 0 || frame.Top < 0 ||
            !FitsLimits(static_cast<std::uint64_t>(std::max(frame.Width, 0)),
                        static_cast<std::uint64_t>(std::max(frame.Height, 0)), limits)) {
            error = "the GIF frame's size is out of range";
            return false;
        }
        // A screen of no size (some writers leave it 0) is the frame's own extent.
        std::uint64_t width = static_cast<std::uint64_t>(std::max(gif->SWidth, 0));
        std::uint64_t height = static_cast<std::uint64_t>(std::max(gif->SHeight, 0));
        if (width == 0 || height == 0) {
            width =
                static_cast<std::uint64_t>(frame.Left) + static_cast<std::uint64_t>(frame.Width);
            height =
                static_cast<std::uint64_t>(frame.Top) + static_cast<std::uint64_t>(frame.Height);
        }
        if (!FitsLimits(width, height, limits)) {
            error = "the picture's size is out of range";
            return false;
        }
        const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
        if (map == nullptr) {
            error = "the GIF file has no colour table";
            return false;
        }
        const std::uint32_t background =
            ColorOf(gif->SColorMap, gif->SBackGroundColor, 0xff000000u);
        out.width = static_cast<std::uint32_t>(width);
        out.height = static_cast<std::uint32_t>(height);
        out.pixels.assign(width * height, background);

        const int frameWidth = frame.Width;
        const int frameHeight = frame.Height;
        const std::uint64_t left = static_cast<std::uint64_t>(frame.Left);
        const std::uint64_t top = static_cast<std::uint64_t>(frame.Top);
        const bool interlaced = frame.Interlace;
        std::vector<GifPixelType> line(static_cast<std::size_t>(frameWidth));
        // Interlaced frames store every 8th row from 0, every 8th from 4, every 4th from 2,
        // then every 2nd from 1.
        static constexpr int kPassStart[] = {0, 4, 2, 1};
        static constexpr int kPassStep[] = {8, 8, 4, 2};
        const int passes = interlaced ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = interlaced ? kPassStart[pass] : 0;
            const int step = interlaced ? kPassStep[pass] : 1;
            for (int row = start; row < frameHeight; row += step) {
                if (DGifGetLine(gif.get(), line.data(), frameWidth) == GIF_ERROR) {
                    out = Bitmap{};
                    return Fail(error, "the GIF picture data is damaged", gif->Error);
                }
                const std::uint64_t y = top + static_cast<std::uint64_t>(row);
                if (y >= height) {
                    continue;
                }
                std::uint32_t* dest = out.pixels.data() + y * width;
                for (int x = 0; x < frameWidth; ++x) {
                    const std::uint64_t dx = left + static_cast<std::uint64_t>(x);
                    const int index = line[static_cast<std::size_t>(x)];
                    if (dx < width) {
                        dest[dx] =
                            index == transparent ? kTransparent : ColorOf(map, index, 0xff000000u);
                    }
                }
            }
        }
        return true;
    }
    error = "the GIF data is damaged";
    return false;
}

}  // namespace vellora
