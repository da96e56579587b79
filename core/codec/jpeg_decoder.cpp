// JPEG through libjpeg's 6b interface. libjpeg reports fatal errors through error_exit, which
// by default ends the process; here it jumps back to the decoder instead, so a damaged file only
// gives an empty image. Corrupt-data warnings are counted, and progressive files are held to a
// number of scans, because each scan walks the whole picture again.

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

#include "core/codec/codec_image.h"

namespace vellora {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;  // first, so libjpeg's pointer to it is a pointer to the whole
    std::jmp_buf jump;
    long warnings;
    long maxWarnings;
    unsigned maxScans;
    jpeg_progress_mgr progress;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

void OnMessage(j_common_ptr info, int level) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    // Level -1 is a warning about damaged data; positive levels are trace output.
    if (level < 0 && ++manager->warnings > manager->maxWarnings) {
        std::snprintf(manager->message, sizeof manager->message, "too much damaged data");
        std::longjmp(manager->jump, 1);
    }
}

void OnProgress(j_common_ptr info) {
    if (!info->is_decompressor) {
        return;
    }
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > static_cast<int>(manager->maxScans)) {
        std::snprintf(manager->message, sizeof manager->message, "too many progressive scans");
        std::longjmp(manager->jump, 1);
    }
}

// Adobe writes CMYK inverted; libjpeg passes the stored values through.
std::uint32_t FromCmyk(const JSAMPLE* p, bool inverted) {
    unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
    }
    const unsigned r = c * k / 255, g = m * k / 255, b = y * k / 255;
    return 0xff000000u | r << 16 | g << 8 | b;
}

// Runs the whole decode. Everything with a destructor lives in the caller, so the jump back
// from libjpeg skips nothing that needed cleaning up.
bool Decode(jpeg_decompress_struct& info, ErrorManager& errors, const std::byte* data,
            std::size_t size, const CodecLimits& limits, Bitmap& out, std::string& error) {
    if (setjmp(errors.jump) != 0) {
        error = errors.message;
        return false;
    }
    jpeg_create_decompress(&info);
    info.progress = &errors.progress;
    // The whole-image buffers of progressive files come from libjpeg's memory manager.
    info.mem->max_memory_to_use = static_cast<long>(
        std::min<std::uint64_t>(limits.maxPixels * 8, static_cast<std::uint64_t>(1) << 30));
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data),
                 static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        error = "no JPEG picture";
        return false;
    }
    if (!FitsLimits(info.image_width, info.image_height, limits)) {
        error = "the picture's size is out of range";
        return false;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&info);
    const std::uint32_t width = info.output_width;
    const std::uint32_t height = info.output_height;
    const int components = info.output_components;
    if (!FitsLimits(width, height, limits) || (components != 3 && components != 4)) {
        error = "unexpected JPEG output";
        return false;
    }
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<std::size_t>(width) * height, 0xff000000u);
    JSAMPLE* row = static_cast<JSAMPLE*>(
        (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                  width * static_cast<JDIMENSION>(components), 1)[0]);
    while (info.output_scanline < height) {
        JSAMPROW rows[1] = {row};
        const std::uint32_t y = info.output_scanline;
        if (jpeg_read_scanlines(&info, rows, 1) != 1) {
            error = "the JPEG data ends early";
            return false;
        }
        std::uint32_t* dest = out.pixels.data() + static_cast<std::size_t>(y) * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            const JSAMPLE* p = row + static_cast<std::size_t>(x) * components;
            dest[x] = components == 4 ? FromCmyk(p, info.saw_Adobe_marker)
                                      : 0xff000000u | std::uint32_t{p[0]} << 16 |
                                            std::uint32_t{p[1]} << 8 | p[2];
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

}  // namespace

bool DecodeJpeg(const std::byte* data, std::size_t size, const CodecLimits& limits, Bitmap& out,
                std::string& error) {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = &OnError;
    errors.base.emit_message = &OnMessage;
    errors.maxWarnings = static_cast<long>(limits.maxJpegWarnings);
    errors.maxScans = limits.maxJpegScans;
    errors.progress.progress_monitor = &OnProgress;
    const bool ok = Decode(info, errors, data, size, limits, out, error);
    jpeg_destroy_decompress(&info);
    if (!ok) {
        out = Bitmap{};
    }
    return ok;
}

}  // namespace vellora
