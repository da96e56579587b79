#pragma once
// The image types' tests and walks, one file each; ImageCarveTypes() lists them.

#include <cstdint>
#include <optional>

#include "core/carving/carve_type.h"

namespace vellora::carving {

bool JpegStarts(ByteSpan head);
std::optional<CarvedFile> WalkJpeg(CarveSource& source, std::uint64_t start, std::uint64_t limit);

bool PngStarts(ByteSpan head);
std::optional<CarvedFile> WalkPng(CarveSource& source, std::uint64_t start, std::uint64_t limit);

bool GifStarts(ByteSpan head);
std::optional<CarvedFile> WalkGif(CarveSource& source, std::uint64_t start, std::uint64_t limit);

bool BmpStarts(ByteSpan head);
std::optional<CarvedFile> WalkBmp(CarveSource& source, std::uint64_t start, std::uint64_t limit);

// TIFF and the camera raws built on it (CR2, NEF, ARW, DNG, ORF, RW2).
bool TiffStarts(ByteSpan head);
std::optional<CarvedFile> WalkTiff(CarveSource& source, std::uint64_t start, std::uint64_t limit);

}  // namespace vellora::carving
