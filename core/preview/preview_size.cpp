#include "core/preview/preview_size.h"

#include <algorithm>

namespace vellora {

namespace {

// The single-precision value nearest 1/350. It lies a little below 1/350, so the scale factor
// lies a little above 350/M and the longer side comes out at exactly 350 after truncation.
constexpr float kOneBy350 = 0.0028571428f;

// Room the window keeps around the picture, and its size when there is no picture.
constexpr std::uint32_t kMinWindowWidth = 360;
constexpr std::uint32_t kWideDraw = 320;
constexpr std::uint32_t kMarginWidth = 40;
constexpr std::uint32_t kMarginHeight = 50;
constexpr std::uint32_t kNoPictureWidth = 320;
constexpr std::uint32_t kNoPictureHeight = 150;

}  // namespace

PreviewSize PreviewSizeOf(std::uint32_t width, std::uint32_t height) {
    PreviewSize size;
    if (width == 0 || height == 0) {
        // No picture (a decoder never gives only one side).
        size.drawWidth = kNoPictureWidth;
        size.drawHeight = kNoPictureHeight;
    } else if (width > kPreviewSide || height > kPreviewSide) {
        const double longer = std::max(width, height);
        const double factor = 1.0 / (longer * static_cast<double>(kOneBy350));
        size.decoded = true;
        size.drawWidth = static_cast<std::uint32_t>(width * factor);
        size.drawHeight = static_cast<std::uint32_t>(height * factor);
    } else {
        size.decoded = true;
        size.drawWidth = width;
        size.drawHeight = height;
    }
    size.windowWidth = size.drawWidth < kWideDraw ? kMinWindowWidth : size.drawWidth + kMarginWidth;
    size.windowHeight = size.drawHeight + kMarginHeight;
    return size;
}

}  // namespace vellora
