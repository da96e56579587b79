#pragma once
// The image codec layer: decodes a BMP, GIF or JPEG file held in memory into a bitmap that a
// front end can draw stretched. The bytes come from a volume and are outside input: any file
// that does not decode within the limits gives an empty image, never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vellora {

// The format codes the preview passes.
enum class ImageFormat : int { Bmp = 1, Gif = 2, Jpeg = 3 };

// Bounds on what one decode may build, checked before the pixels are allocated.
struct CodecLimits {
    std::uint32_t maxSide = 32768;          // pixels, either side
    std::uint64_t maxPixels = 64ull << 20;  // width x height (256 MiB of pixels)
    std::uint32_t maxJpegScans = 500;       // progressive scans; each one walks the whole image
    std::uint32_t maxJpegWarnings = 1000;   // corrupt-data warnings before giving up
};

// Pixels are 32-bit 0xffRRGGBB, rows top to bottom, `width` pixels a row, no padding. The
// transparent pixels of a GIF are 0x00000000: whoever draws the picture shows its own background
// through them.
struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;
};

class CodecImage {
  public:
    CodecImage() = default;
    // Decodes the whole picture; on any failure the image is empty and Error() says why.
    CodecImage(const std::byte* data, std::size_t size, ImageFormat format,
               const CodecLimits& limits = {});

    std::uint32_t Width() const { return m_bitmap.width; }
    std::uint32_t Height() const { return m_bitmap.height; }
    bool HasPixels() const { return !m_bitmap.pixels.empty(); }
    const std::uint32_t* Pixels() const { return m_bitmap.pixels.data(); }

    // Takes the whole picture, with its width and height, of another image.
    void Copy(const CodecImage& other) { m_bitmap = other.m_bitmap; }
    // Drops the pixels; the image becomes empty.
    void Free();

    const std::string& Error() const { return m_error; }

  private:
    Bitmap m_bitmap;
    std::string m_error;
};

// True when a picture of this size may be decoded under `limits`.
bool FitsLimits(std::uint64_t width, std::uint64_t height, const CodecLimits& limits);

// The decoders behind CodecImage; each fills `out` completely or returns false with a reason.
bool DecodeBmp(const std::byte* data, std::size_t size, const CodecLimits& limits, Bitmap& out,
               std::string& error);
bool DecodeGif(const std::byte* data, std::size_t size, const CodecLimits& limits, Bitmap& out,
               std::string& error);
bool DecodeJpeg(const std::byte* data, std::size_t size, const CodecLimits& limits, Bitmap& out,
                std::string& error);

}  // namespace vellora
