// FLAC: the metadata blocks by their lengths, then the frames: each ends where the CRC-16 over
// its bytes holds and the next frame's header (its own CRC-8 holding, its number the next one)
// begins, and the last where STREAMINFO's total of samples is reached.

#include <algorithm>
#include <array>
#include <vector>

#include "core/carving/media_document_walks.h"
#include "core/carving/media_reader.h"

namespace vellora::carving {

namespace {

constexpr std::size_t kMaxBlocks = 1024;
constexpr std::uint64_t kMaxFrames = 1ull << 24;
// A frame is looked for this far where STREAMINFO gives no largest frame size.
constexpr std::uint32_t kDefaultMaxFrame = 1 << 20;
constexpr std::size_t kFirstWindow = 64 * 1024;

const std::array<std::uint16_t, 256>& Crc16Table() {
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned r = i << 8;
            for (int k = 0; k < 8; ++k) {
                r = (r & 0x8000) != 0 ? (r << 1 ^ 0x8005) : r << 1;
            }
            t[i] = static_cast<std::uint16_t>(r);
        }
        return t;
    }();
    return table;
}

std::uint8_t Crc8(ByteSpan bytes) {
    unsigned crc = 0;
    for (const std::byte b : bytes) {
        crc ^= std::to_integer<unsigned>(b);
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 0x80) != 0 ? (crc << 1 ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
        }
    }
    return static_cast<std::uint8_t>(crc);
}

struct Frame {
    std::size_t headerLength = 0;
    std::uint32_t blockSize = 0;
    std::uint64_t number = 0;  // frame number (fixed block size) or first sample (variable)
    bool variable = false;
};

std::optional<Frame> ParseFrame(ByteSpan b, std::size_t at) {
    if (!InBounds(b, at, 4) || b[at] != std::byte{0xFF} ||
        (std::to_integer<unsigned>(b[at + 1]) & 0xFE) != 0xF8) {
        return std::nullopt;
    }
    Frame f;
    f.variable = (std::to_integer<unsigned>(b[at + 1]) & 1) != 0;
    const unsigned sizeCode = std::to_integer<unsigned>(b[at + 2]) >> 4;
    const unsigned rateCode = std::to_integer<unsigned>(b[at + 2]) & 15;
    const unsigned channels = std::to_integer<unsigned>(b[at + 3]) >> 4;
    const unsigned depth = std::to_integer<unsigned>(b[at + 3]) >> 1 & 7;
    if (sizeCode == 0 || rateCode == 15 || channels > 10 || depth == 3 ||
        (std::to_integer<unsigned>(b[at + 3]) & 1) != 0) {
        return std::nullopt;
    }
    std::size_t p = at + 4;
    // The number, coded as UTF-8 is (up to 7 bytes).
    if (!InBounds(b, p, 1)) {
        return std::nullopt;
    }
    const unsigned first = std::to_integer<unsigned>(b[p]);
    std::size_t more = 0;
    std::uint64_t number = first;
    if (first >= 0x80) {
        unsigned mask = 0x40;
        while ((first & mask) != 0 && more < 6) {
            ++more;
            mask >>= 1;
        }
        if (more == 0 || (first & mask) != 0) {
            return std::nullopt;
        }
        number = first & (mask - 1);
    }
    if (!InBounds(b, p + 1, more)) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k <= more; ++k) {
        const unsigned c = std::to_integer<unsigned>(b[p + k]);
        if ((c & 0xC0) != 0x80) {
            return std::nullopt;
        }
        number = number << 6 | (c & 0x3F);
    }
    p += 1 + more;
    f.number = number;
    if (sizeCode == 1) {
        f.blockSize = 192;
    } else if (sizeCode <= 5) {
        f.blockSize = 576u << (sizeCode - 2);
    } else if (sizeCode == 6) {
        f.blockSize = Le8Or0(b, p) + 1u;
        p += 1;
    } else if (sizeCode == 7) {
        f.blockSize = media::Be16(b, p) + 1u;
        p += 2;
    } else {
        f.blockSize = 256u << (sizeCode - 8);
    }
    p += rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0;
    if (!InBounds(b, p, 1) || Crc8(b.subspan(at, p - at)) != std::to_integer<unsigned>(b[p])) {
        return std::nullopt;
    }
    f.headerLength = p + 1 - at;
    return f;
}

}  // namespace

bool FlacStarts(ByteSpan head) {
    // The marker, then STREAMINFO (type 0) of its fixed length.
    return HasAscii(head, 0, "fLaC") && head.size() >= 8 &&
           (std::to_integer<unsigned>(head[4]) & 0x7F) == 0 &&
           media::Be32(head, 4) % (1u << 24) == 34;
}

std::optional<CarvedFile> FlacWalk(CarveSource& source, std::uint64_t start, std::uint64_t limit) {
    media::WalkReader reader(source, start, limit);
    const auto head = reader.Bytes(0, 42);
    if (head.size() < 42 || !FlacStarts(head)) {
        return std::nullopt;
    }
    CarvedFile file;
    file.extension = "flac";
    const ByteSpan info = ByteSpan(head).subspan(8);
    const std::uint32_t minFrame = media::Be32(info, 4) >> 8;
    std::uint32_t maxFrame = media::Be32(info, 6) & 0xFFFFFF;
    const std::uint64_t total = media::Be64(info, 10) & 0xFFFFFFFFFull;
    if (maxFrame == 0) {
        maxFrame = kDefaultMaxFrame;
    }
    // The metadata blocks.
    std::uint64_t at = 4;
    for (std::size_t blocks = 0;; ++blocks) {
        const auto h = reader.Be32(at);
        if (!h || blocks >= kMaxBlocks || (*h >> 24 & 0x7F) == 127) {
            file.length = std::min(at, reader.Limit());
            file.check = CarveCheck::Broken;
            return file;
        }
        at += 4 + (*h & 0xFFFFFF);
        if ((*h & 0x80000000u) != 0) {
            break;
        }
    }
    if (at > reader.Limit()) {
        file.length = reader.Limit();
        file.check = CarveCheck::Broken;
        return file;
    }
    const auto& table = Crc16Table();
    std::uint64_t samples = 0;
    std::uint64_t frames = 0;
    bool broken = false;
    bool ended = false;
    std::uint64_t expected = 0;
    while (frames < kMaxFrames) {
        // The frame's bytes, read in windows that grow to the largest frame size so that small
        // frames cost little whatever STREAMINFO says.
        const std::size_t cap = std::size_t{maxFrame} + 32;
        std::size_t want = std::min<std::size_t>(cap, kFirstWindow);
        auto bytes = reader.Bytes(at, want);
        const auto frame = ParseFrame(bytes, 0);
        if (!frame || frame->number != expected) {
            broken = frames == 0 || (total != 0 && samples != total);
            break;
        }
        samples += frame->blockSize;
        const bool last = total != 0 && samples >= total;
        const std::uint64_t next = frame->variable ? samples : frames + 1;
        std::optional<std::size_t> end;
        for (;;) {
            std::uint16_t crc = 0;
            std::optional<std::size_t> firstHolding;
            for (std::size_t p = 0; p < bytes.size();) {
                crc = static_cast<std::uint16_t>(
                    crc << 8 ^ table[(crc >> 8 ^ std::to_integer<unsigned>(bytes[p])) & 0xFF]);
                ++p;
                if (crc != 0 || p <= frame->headerLength + 2 || p < minFrame) {
                    continue;
                }
                if (!firstHolding) {
                    firstHolding = p;
                }
                if (last) {
                    end = p;
                    break;
                }
                const auto following = ParseFrame(bytes, p);
                if (following && following->number == next) {
                    end = p;
                    break;
                }
            }
            const bool readableEnd = bytes.size() < want;
            if (!end && !last && total == 0 && firstHolding && readableEnd) {
                // No total given: a last frame that ends where the readable bytes do.
                end = firstHolding;
                ended = true;
            }
            if (end || readableEnd || want == cap) {
                break;
            }
            want = std::min(cap, want * 2);
            bytes = reader.Bytes(at, want);
        }
        if (!end) {
            broken = true;
            break;
        }
        at += *end;
        ++frames;
        expected = next;
        if (last || ended) {
            ended = true;
            break;
        }
    }
    file.length = at;
    file.check = broken                ? CarveCheck::Broken
                 : total != 0 && ended ? CarveCheck::Whole
                                       : CarveCheck::Unchecked;
    return file;
}

}  // namespace vellora::carving
