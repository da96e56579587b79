#pragma once
// How large the preview draws a picture and how large its window is. Kept apart from the window
// so the arithmetic can be checked without a display.

#include <cstdint>

namespace vellora {

// Pictures larger than this on either side are scaled down to it; smaller ones are not enlarged.
inline constexpr std::uint32_t kPreviewSide = 350;

struct PreviewSize {
    bool decoded = false;         // false: the window shows the corrupt-file text instead
    std::uint32_t drawWidth = 0;  // the drawn picture, in pixels
    std::uint32_t drawHeight = 0;
    std::uint32_t windowWidth = 0;  // the window's outer frame, title bar included
    std::uint32_t windowHeight = 0;
};

// For a decoded picture of width x height (0 x 0 when decoding failed).
PreviewSize PreviewSizeOf(std::uint32_t width, std::uint32_t height);

}  // namespace vellora
