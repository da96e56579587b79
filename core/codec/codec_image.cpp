/*
 * Picks the decoder for a picture held in memory and ends with either a full bitmap or an empty
 * image and a reason. The constructor does the work and calls Free when decoding fails. The
 * decoders in turn call FitsLimits before they allocate pixels.
 */
#include "core/codec/codec_image.h"

#include <new>

namespace vellora {

// The sides are tested first: both then fit 32 bits, so the 64-bit product cannot overflow. By
// default 32768 x 2048 just passes.
bool FitsLimits(std::uint64_t width, std::uint64_t height, const CodecLimits& limits) {
    return width > 0 && height > 0 && width <= limits.maxSide && height <= limits.maxSide &&
           width * height <= limits.maxPixels;
}

CodecImage::CodecImage(const std::byte* data, std::size_t size, ImageFormat format,
                       const CodecLimits& limits) {
    bool ok = false;
    if (data == nullptr || size == 0) {
        m_error = "the file is empty";
    } else
        try {
            switch (format) {
                case ImageFormat::Bmp:
                    ok = DecodeBmp(data, size, limits, m_bitmap, m_error);
                    break;
                case ImageFormat::Gif:
                    ok = DecodeGif(data, size, limits, m_bitmap, m_error);
                    break;
                case ImageFormat::Jpeg:
                    ok = DecodeJpeg(data, size, limits, m_bitmap, m_error);
                    break;
                default:
                    m_error = "unknown image format";
                    break;
            }
        } catch (const std::bad_alloc&) {
            // Within the limits, but more than this machine can give now.
            m_error = "not enough memory for the picture";
            ok = false;
        }
    // Free keeps m_error, so the reason outlives the pixels.
    if (!ok) {
        Free();
    }
}

void CodecImage::Free() {
    m_bitmap = Bitmap{};
}

}  // namespace vellora
