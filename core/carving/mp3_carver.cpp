// MP3: an ID3v2 tag (its size; artist and title from TPE1 and TIT2), then the MPEG audio frames
// walked by the length each header gives to the last valid one, then an APEv2 and an ID3v1 tag
// where there are. Without a leading tag a file starts at a frame only where several follow in
// step.

#include <algorithm>
#include <string>

#include "core/carving/media_document_walks.h"
#include "core/carving/media_reader.h"

namespace vellora::carving {

namespace {

using media::WalkReader;

// Frames in step that a file without a tag needs before it is taken as one.
constexpr int kFramesWithoutTag = 8;
constexpr std::size_t kMaxTagRead = 256 * 1024;
constexpr std::uint64_t kMaxFrames = 1ull << 24;

struct FrameHeader {
    unsigned version = 0;  // 1, 2 or 25 (MPEG 2.5)
    unsigned layer = 0;    // 1-3
    unsigned sampleRate = 0;
    std::uint32_t length = 0;
    // What the frames of one stream share: version, layer, sample rate.
    std::uint32_t kind = 0;
};

std::optional<FrameHeader> ParseFrame(std::uint32_t h) {
    if ((h & 0xFFE00000u) != 0xFFE00000u) {
        return std::nullopt;
    }
    const unsigned versionBits = h >> 19 & 3, layerBits = h >> 17 & 3, bitrateIndex = h >> 12 & 15,
                   rateIndex = h >> 10 & 3, padding = h >> 9 & 1, emphasis = h & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
        rateIndex == 3 || emphasis == 2) {
        return std::nullopt;
    }
    static constexpr unsigned kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static constexpr unsigned kRates[3] = {44100, 48000, 32000};
    FrameHeader frame;
    frame.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    frame.layer = 4 - layerBits;
    const unsigned bitrate =
        kBitrates[frame.version == 1 ? 0 : 1][frame.layer - 1][bitrateIndex] * 1000;
    frame.sampleRate = kRates[rateIndex] >> (frame.version == 1 ? 0 : frame.version == 2 ? 1 : 2);
    if (frame.layer == 1) {
        frame.length = (12 * bitrate / frame.sampleRate + padding) * 4;
    } else if (frame.layer == 3 && frame.version != 1) {
        frame.length = 72 * bitrate / frame.sampleRate + padding;
    } else {
        frame.length = 144 * bitrate / frame.sampleRate + padding;
    }
    frame.kind = h & 0xFFFE0C00u;
    return frame;
}

// An ID3v2 size: four bytes of seven bits each.
std::optional<std::uint32_t> SyncSafe(ByteSpan b, std::size_t at) {
    if (!InBounds(b, at, 4)) {
        return std::nullopt;
    }
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const unsigned c = std::to_integer<unsigned>(b[at + i]);
        if (c >= 0x80) {
            return std::nullopt;
        }
        v = v << 7 | c;
    }
    return v;
}

std::string TextFrame(ByteSpan value) {
    if (value.empty()) {
        return {};
    }
    const unsigned encoding = std::to_integer<unsigned>(value[0]);
    const ByteSpan text = value.subspan(1);
    switch (encoding) {
        case 0:
            return media::CleanText(media::Latin1ToUtf8(text));
        case 1:
            return media::CleanText(media::Utf16ToUtf8(text, false));
        case 2:
            return media::CleanText(media::Utf16ToUtf8(text, true));
        case 3:
            return media::IsUtf8(text)
                       ? media::CleanText({reinterpret_cast<const char*>(text.data()), text.size()})
                       : std::string();
        default:
            return {};
    }
}

// The artist and title of an ID3v2 tag (versions 2.2 to 2.4) whose bytes are `tag`.
void ReadId3v2(ByteSpan tag, CarveMetadata& meta) {
    const unsigned version = std::to_integer<unsigned>(tag[3]);
    const unsigned flags = std::to_integer<unsigned>(tag[5]);
    std::size_t at = 10;
    if ((flags & 0x40) != 0 && version >= 3) {
        // An extended header: its size counts itself in 2.4, not in 2.3.
        const std::uint32_t size =
            version == 4 ? SyncSafe(tag, at).value_or(0) : media::Be32(tag, at) + 4;
        at += size;
    }
    const std::size_t idSize = version == 2 ? 3 : 4;
    const std::size_t headerSize = version == 2 ? 6 : 10;
    while (at + headerSize <= tag.size()) {
        const std::string_view id(reinterpret_cast<const char*>(tag.data()) + at, idSize);
        if (id[0] == '\0') {
            break;  // padding
        }
        std::uint32_t size = 0;
        if (version == 2) {
            size = media::Be32(tag, at + 2) & 0xFFFFFF;
        } else if (version == 4) {
            size = SyncSafe(tag, at + 4).value_or(0xFFFFFFFF);
        } else {
            size = media::Be32(tag, at + 4);
        }
        if (size > tag.size() - at - headerSize) {
            break;
        }
        const ByteSpan value = tag.subspan(at + headerSize, size);
        if (id == "TPE1" || id == "TP1") {
            meta.artist = TextFrame(value);
        } else if (id == "TIT2" || id == "TT2") {
            meta.title = TextFrame(value);
        }
        at += headerSize + size;
    }
}

void ReadId3v1(ByteSpan tag, CarveMetadata& meta) {
    if (meta.title.empty()) {
        meta.title = media::CleanText(media::Latin1ToUtf8(tag.subspan(3, 30)));
    }
    if (meta.artist.empty()) {
        meta.artist = media::CleanText(media::Latin1ToUtf8(tag.subspan(33, 30)));
    }
}

struct Frames {
    std::uint64_t count = 0;
    std::uint64_t end = 0;
    bool cut = false;  // the last frame runs past the readable bytes
};

// The frames in step from `at`.
Frames WalkFrames(WalkReader& reader, std::uint64_t at) {
    Frames frames;
    frames.end = at;
    std::uint32_t kind = 0;
    while (frames.count < kMaxFrames) {
        const auto h = reader.Be32(at);
        if (!h) {
            break;
        }
        const auto frame = ParseFrame(*h);
        if (!frame || (frames.count > 0 && frame->kind != kind)) {
            break;
        }
        kind = frame->kind;
        if (frame->length > reader.Limit() - at) {
            frames.cut = true;
            frames.end = reader.Limit();
            break;
        }
        at += frame->length;
        frames.end = at;
        ++frames.count;
    }
    return frames;
}

std::optional<CarvedFile> Finish(WalkReader& reader, const Frames& frames, CarvedFile file,
                                 bool broken) {
    file.length = frames.end;
    if (!frames.cut && reader.Has(file.length, "APETAGEX")) {
        // An APEv2 tag with its header: the size counts its items and footer.
        const auto size = reader.Le32(file.length + 12);
        if (size && *size >= 32 && reader.Limit() - file.length >= 32 &&
            *size <= reader.Limit() - file.length - 32) {
            file.length += 32 + *size;
        }
    }
    if (!frames.cut) {
        const auto tag = reader.Bytes(file.length, 128);
        if (tag.size() == 128 && HasAscii(tag, 0, "TAG")) {
            ReadId3v1(tag, file.meta);
            file.length += 128;
        }
    }
    file.extension = "mp3";
    file.check = broken || frames.cut ? CarveCheck::Broken : CarveCheck::Unchecked;
    return file;
}

}  // namespace

bool Mp3Starts(ByteSpan head) {
    if (!HasAscii(head, 0, "ID3") || head.size() < 10) {
        return false;
    }
    const unsigned version = std::to_integer<unsigned>(head[3]);
    return version >= 2 && version <= 4 && std::to_integer<unsigned>(head[4]) != 0xFF &&
           SyncSafe(head, 6).has_value();
}

std::optional<CarvedFile> Mp3Walk(CarveSource& source, std::uint64_t start, std::uint64_t limit) {
    WalkReader reader(source, start, limit);
    const auto header = reader.Bytes(0, 10);
    if (!Mp3Starts(header)) {
        return std::nullopt;
    }
    const std::uint64_t footer = (std::to_integer<unsigned>(header[5]) & 0x10) != 0 ? 10 : 0;
    const std::uint64_t tagEnd = 10 + *SyncSafe(header, 6) + footer;
    CarvedFile file;
    if (tagEnd > reader.Limit()) {
        file.length = reader.Limit();
        file.extension = "mp3";
        file.check = CarveCheck::Broken;
        return file;
    }
    const auto tag =
        reader.Bytes(0, static_cast<std::size_t>(std::min<std::uint64_t>(tagEnd, kMaxTagRead)));
    ReadId3v2(tag, file.meta);
    // Some writers leave a few bytes of padding past what the tag's size says.
    std::uint64_t at = tagEnd;
    for (int skipped = 0; skipped < 4096 && reader.Byte(at) == 0; ++skipped) {
        ++at;
    }
    const Frames frames = WalkFrames(reader, at);
    if (frames.count == 0) {
        Frames none;
        none.end = tagEnd;
        return Finish(reader, none, file, true);
    }
    return Finish(reader, frames, file, frames.count < 2);
}

bool MpegStarts(ByteSpan head) {
    // The first frame and, where the sector holds it, the next in step.
    const auto frame = ParseFrame(media::Be32(head, 0));
    if (!frame || frame->layer != 3) {
        return false;
    }
    const std::uint32_t next = media::Be32(head, frame->length);
    if (head.size() < frame->length + 4) {
        return true;
    }
    const auto second = ParseFrame(next);
    return second && second->kind == frame->kind;
}

std::optional<CarvedFile> MpegWalk(CarveSource& source, std::uint64_t start, std::uint64_t limit) {
    WalkReader reader(source, start, limit);
    const Frames frames = WalkFrames(reader, 0);
    if (frames.count < kFramesWithoutTag) {
        return std::nullopt;
    }
    return Finish(reader, frames, CarvedFile{}, false);
}

}  // namespace vellora::carving
