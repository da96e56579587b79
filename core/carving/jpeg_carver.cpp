// JPEG: a start of image (FF D8), then segments, each a marker (FF xx) and, except for the
// standalone markers, a 2-byte big-endian length that counts itself; a start of scan (FF DA) is
// followed by entropy-coded data in which FF only appears as FF 00 (a stuffed byte) or as a
// restart marker FF D0..D7, up to the next marker. Progressive files have several scans with
// tables between them. The end of image (FF D9) ends the file. An EXIF thumbnail lies inside
// its APP1 segment, which the walk passes by its length, so it never ends the photo.
//
// Multi-picture files (MPO from 3D cameras, phone photos with a gain map or a depth map) keep
// their further pictures after the first one's end, listed with their offsets and sizes in an
// APP2 "MPF" segment of the first: the walk follows each listed picture and the file ends at
// the last one's end; "mpo" when the list says stereo or multi-angle views, else "jpg".
//
// Whole when every picture decodes through libjpeg without a warning about damaged data.

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <vector>

// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

#include "core/carving/exif_reader.h"
#include "core/carving/image_carvers.h"
#include "core/carving/image_stream.h"
#include "core/carving/tiff_structure.h"

namespace vellora::carving {
namespace {

// The most bytes and pixels the check decodes; a larger picture keeps its walked end, unchecked.
constexpr std::size_t kMaxDecodeBytes = 64u << 20;
constexpr std::uint64_t kMaxDecodePixels = 256ull << 20;
constexpr std::uint64_t kMaxCoefficientBytes = 512ull << 20;
// Progressive files walk the whole picture once per scan; real ones have about ten.
constexpr int kMaxScans = 200;
// The pictures one multi-picture list may name.
constexpr std::size_t kMaxPictures = 32;

struct SegmentWalk {
    std::uint64_t end = 0;  // from the walk's start: past the EOI, or where the bytes stopped
    bool ended = false;     // an EOI closed a picture with a frame and a scan
    int segments = 0;
    std::vector<std::byte> exif;  // the APP1 payload after "Exif\0\0"
    std::vector<std::byte> mpf;   // the APP2 payload after "MPF\0"
    std::uint64_t mpfBase = 0;    // where that payload's TIFF header lies, from the walk's start
};

bool IsFrame(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool HasPrefix(const std::vector<std::byte>& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char c, std::byte b) { return std::to_integer<char>(b) == c; });
}

// Walks the segments after an SOI the caller has read, up to and with the EOI.
SegmentWalk WalkSegments(ImageStream& in, bool wantMetadata) {
    SegmentWalk walk;
    bool sawFrame = false, sawScan = false;
    int pending = -1;  // a marker the entropy-coded data ended at
    std::uint64_t pendingAt = 0;
    for (;;) {
        std::uint64_t at = in.Offset();
        std::uint8_t marker = 0;
        if (pending >= 0) {
            marker = static_cast<std::uint8_t>(pending);
            at = pendingAt;
            pending = -1;
        } else {
            std::uint8_t b = 0;
            if (!in.Byte(b)) {
                walk.end = in.Offset();
                return walk;
            }
            if (b != 0xFF) {
                walk.end = at;  // not a marker where one belongs: the file is broken here
                return walk;
            }
            do {  // FF fill bytes may precede a marker
                if (!in.Byte(marker)) {
                    walk.end = in.Offset();
                    return walk;
                }
            } while (marker == 0xFF);
        }
        if (marker == 0xD9) {
            walk.end = in.Offset();
            walk.ended = sawFrame && sawScan;
            return walk;
        }
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            continue;
        }
        if (marker == 0x00 || marker == 0xD8) {
            walk.end = at;  // a new picture where a segment belongs: this one ends before it
            return walk;
        }
        std::array<std::byte, 2> lengthBytes{};
        if (!in.Read(lengthBytes)) {
            walk.end = in.Offset();
            return walk;
        }
        const std::uint32_t length = *BeField(lengthBytes, 0, 2);
        if (length < 2) {
            walk.end = at;
            return walk;
        }
        const std::uint32_t payload = length - 2;
        ++walk.segments;
        const bool exif = marker == 0xE1 && wantMetadata && walk.exif.empty();
        const bool mpf = marker == 0xE2 && wantMetadata && walk.mpf.empty();
        if (exif || mpf) {
            const std::uint64_t payloadAt = in.Offset();
            std::vector<std::byte> bytes(payload);
            if (!in.Read(bytes)) {
                walk.end = in.Offset();
                return walk;
            }
            if (exif && HasPrefix(bytes, std::string_view("Exif\0\0", 6))) {
                walk.exif.assign(bytes.begin() + 6, bytes.end());
            } else if (mpf && HasPrefix(bytes, std::string_view("MPF\0", 4))) {
                walk.mpf.assign(bytes.begin() + 4, bytes.end());
                walk.mpfBase = payloadAt + 4;
            }
        } else if (!in.Skip(payload)) {
            walk.end = in.Offset();
            return walk;
        }
        sawFrame = sawFrame || IsFrame(marker);
        if (marker != 0xDA) {
            continue;
        }
        sawScan = true;
        // Entropy-coded data: on to the first FF that is neither stuffing nor a restart marker.
        for (;;) {
            if (!in.SkipToFF()) {
                walk.end = in.Offset();
                return walk;
            }
            pendingAt = in.Offset();
            std::uint8_t next = 0;
            in.Byte(next);  // the FF itself
            do {
                if (!in.Byte(next)) {
                    walk.end = in.Offset();
                    return walk;
                }
            } while (next == 0xFF);
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                continue;
            }
            pending = next;
            break;
        }
    }
}

// A picture whose type the multi-picture list gives.
struct Picture {
    std::uint64_t start = 0;  // from the walk's start
    std::uint64_t size = 0;
    std::uint32_t type = 0;
};

// The further pictures an MPF list names, sorted by where they lie; the first picture (the
// one holding the list) is left out.
std::vector<Picture> FurtherPictures(const SegmentWalk& walk, bool& stereo) {
    std::vector<Picture> pictures;
    MemorySource bytes(walk.mpf);
    std::optional<TiffBytes> tiff = TiffBytes::Open(bytes, 0, walk.mpf.size());
    if (!tiff) {
        return pictures;
    }
    const std::optional<TiffIfd> ifd = tiff->ReadIfd(tiff->FirstIfd(), 64);
    if (!ifd) {
        return pictures;
    }
    for (const TiffEntry& entry : ifd->entries) {
        // MP Entry: 16 bytes a picture: attributes (type in the low 24 bits), size, offset
        // from the list's TIFF header (0 for the first picture), two dependent pictures.
        if (entry.tag != 0xB002 || entry.count % 16 != 0 || entry.count / 16 > kMaxPictures ||
            entry.count <= 4) {
            continue;
        }
        std::vector<std::byte> list(entry.count);
        if (!tiff->Read(tiff->ValueOffset(entry), list)) {
            continue;
        }
        const auto* raw = reinterpret_cast<const std::uint8_t*>(list.data());
        for (std::size_t i = 0; i < list.size() / 16; ++i) {
            Picture picture;
            picture.type = tiff->U32(raw + 16 * i) & 0xFFFFFF;
            picture.size = tiff->U32(raw + 16 * i + 4);
            const std::uint32_t offset = tiff->U32(raw + 16 * i + 8);
            // Stereo (disparity) or multi-angle views: a 3D camera's .mpo.
            stereo = stereo || picture.type == 0x020002 || picture.type == 0x020003;
            if (offset == 0 || picture.size == 0) {
                continue;
            }
            picture.start = walk.mpfBase + offset;
            pictures.push_back(picture);
        }
    }
    std::sort(pictures.begin(), pictures.end(),
              [](const Picture& a, const Picture& b) { return a.start < b.start; });
    return pictures;
}

// The strict decode of the check: it stops at the first warning about damaged data.
struct CheckErrors {
    jpeg_error_mgr base;  // first, so libjpeg's pointer to it is a pointer to the whole
    std::jmp_buf jump;
    jpeg_progress_mgr progress;
};

[[noreturn]] void OnCheckError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<CheckErrors*>(info->err)->jump, 1);
}

void OnCheckMessage(j_common_ptr info, int level) {
    if (level < 0) {  // a warning: corrupt data, premature end, extraneous bytes
        std::longjmp(reinterpret_cast<CheckErrors*>(info->err)->jump, 1);
    }
}

void OnCheckProgress(j_common_ptr info) {
    if (info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans) {
        std::longjmp(reinterpret_cast<CheckErrors*>(info->err)->jump, 1);
    }
}

enum class Decoded : std::uint8_t { Clean, Damaged, TooLarge };

// Everything with a destructor lives in the caller, so the jump back skips no clean-up.
Decoded RunDecode(jpeg_decompress_struct& info, CheckErrors& errors, const std::byte* data,
                  std::size_t size) {
    if (setjmp(errors.jump) != 0) {
        return Decoded::Damaged;
    }
    jpeg_create_decompress(&info);
    info.progress = &errors.progress;
    info.mem->max_memory_to_use = static_cast<long>(kMaxCoefficientBytes + (64u << 20));
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data),
                 static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        return Decoded::Damaged;
    }
    if (std::uint64_t{info.image_width} * info.image_height > kMaxDecodePixels) {
        return Decoded::TooLarge;
    }
    // A progressive picture keeps all its coefficients (2 bytes each, 64 a block) until the
    // last scan: a picture whose coefficients would not fit is left unchecked rather than
    // called damaged for the memory it would need.
    if (info.progressive_mode) {
        std::uint64_t coefficients = 0;
        for (int i = 0; i < info.num_components; ++i) {
            coefficients += std::uint64_t{info.comp_info[i].width_in_blocks} *
                            info.comp_info[i].height_in_blocks * 64 * sizeof(JCOEF);
        }
        if (coefficients > kMaxCoefficientBytes) {
            return Decoded::TooLarge;
        }
    }
    // Every coefficient is still decoded, which is what finds damage; the picture itself is
    // only built at an eighth of its size and in grey, which costs little.
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    if (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_GRAYSCALE) {
        info.out_color_space = JCS_GRAYSCALE;
    }
    jpeg_start_decompress(&info);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
        info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
    while (info.output_scanline < info.output_height) {
        if (jpeg_read_scanlines(&info, row, 1) != 1) {
            return Decoded::Damaged;
        }
    }
    jpeg_finish_decompress(&info);
    return Decoded::Clean;
}

Decoded Decode(const std::byte* data, std::size_t size) {
    jpeg_decompress_struct info{};
    CheckErrors errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = &OnCheckError;
    errors.base.emit_message = &OnCheckMessage;
    errors.progress.progress_monitor = &OnCheckProgress;
    const Decoded result = RunDecode(info, errors, data, size);
    jpeg_destroy_decompress(&info);
    return result;
}

bool ReadSoi(ImageStream& in) {
    std::uint8_t a = 0, b = 0;
    return in.Byte(a) && in.Byte(b) && a == 0xFF && b == 0xD8;
}

}  // namespace

bool JpegStarts(ByteSpan head) {
    // SOI, then the first segment's marker: APPn, a table, a comment or a frame.
    if (head.size() < 4 || head[0] != std::byte{0xFF} || head[1] != std::byte{0xD8} ||
        head[2] != std::byte{0xFF}) {
        return false;
    }
    const auto m = std::to_integer<std::uint8_t>(head[3]);
    return (m >= 0xE0 && m <= 0xEF) || m == 0xDB || m == 0xC4 || m == 0xFE || m == 0xDD ||
           IsFrame(m);
}

std::optional<CarvedFile> WalkJpeg(CarveSource& source, std::uint64_t start, std::uint64_t limit) {
    ImageStream in(source, start, limit);
    std::vector<std::byte> kept;
    in.Keep(&kept, kMaxDecodeBytes);
    if (!ReadSoi(in)) {
        return std::nullopt;
    }
    const SegmentWalk first = WalkSegments(in, true);
    if (first.segments == 0) {
        return std::nullopt;  // nothing after the SOI reads as a segment
    }
    CarvedFile file;
    file.extension = "jpg";
    file.length = first.end;
    if (!first.exif.empty()) {
        MemorySource exif(first.exif);
        ReadExif(exif, 0, first.exif.size(), file.meta);
    }
    if (!first.ended) {
        file.check = CarveCheck::Broken;
        return file;
    }

    // The pictures to decode, as ranges of the walk.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans{{0, first.end}};
    bool whole = true;
    if (!first.mpf.empty()) {
        bool stereo = false;
        for (const Picture& picture : FurtherPictures(first, stereo)) {
            // Each further picture lies past the one before it, and holds exactly its size.
            if (picture.start < in.Offset() || picture.start - in.Offset() > limit ||
                !in.Skip(picture.start - in.Offset()) || !ReadSoi(in)) {
                whole = false;
                break;
            }
            const SegmentWalk next = WalkSegments(in, false);
            if (!next.ended || next.end != picture.start + picture.size) {
                whole = false;
                break;
            }
            spans.emplace_back(picture.start, next.end);
            file.length = next.end;
        }
        if (stereo) {
            file.extension = "mpo";
        }
    }
    if (!whole) {
        file.check = CarveCheck::Broken;
        return file;
    }
    file.check = CarveCheck::Whole;
    for (const auto& [from, to] : spans) {
        const Decoded decoded =
            in.KeptAll() && to <= kept.size()
                ? Decode(kept.data() + from, static_cast<std::size_t>(to - from))
                : Decoded::TooLarge;
        if (decoded == Decoded::Damaged) {
            file.check = CarveCheck::Broken;
            break;
        }
        if (decoded == Decoded::TooLarge) {
            file.check = CarveCheck::Unchecked;
        }
    }
    return file;
}

}  // namespace vellora::carving
