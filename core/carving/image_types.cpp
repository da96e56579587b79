#include "core/carving/carve_type.h"
#include "core/carving/image_carvers.h"

namespace vellora::carving {

std::span<const CarveType> ImageCarveTypes() {
    static constexpr CarveType kTypes[] = {
        {"jpeg", &JpegStarts, &WalkJpeg}, {"png", &PngStarts, &WalkPng},
        {"gif", &GifStarts, &WalkGif},    {"bmp", &BmpStarts, &WalkBmp},
        {"tiff", &TiffStarts, &WalkTiff},
    };
    return kTypes;
}

}  // namespace vellora::carving
