// Matroska and WebM: the EBML header (its DocType gives the extension), then the Segment by the
// size it gives, checked by walking its top-level elements to its end. A segment of unknown size
// (a recording never closed) is followed element by element as far as they go. The title and
// the date the file was made come from the Info element.

#include <algorithm>
#include <array>
#include <string>

#include "core/carving/media_document_walks.h"
#include "core/carving/media_reader.h"

namespace vellora::carving {

namespace {

constexpr std::uint32_t kEbml = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kCluster = 0x1F43B675;
// Cannot clash with a real size, since eight size bytes carry at most 56 bits of value.
constexpr std::uint64_t kUnknown = ~0ull;
constexpr std::size_t kMaxElements = 1 << 22;
constexpr std::size_t kMaxInfoBytes = 64 * 1024;
// Seconds from 1970-01-01 to 2001-01-01, the epoch of DateUTC.
constexpr std::int64_t k1970To2001 = 978307200;

// The elements that stand in a segment, and those of a cluster of unknown size.
constexpr std::array<std::uint32_t, 10> kSegmentChildren{
    0x114D9B74, kInfo,      0x1654AE6B, kCluster, 0x1C53BB6B,
    0x1043A770, 0x1254C367, 0x1941A469, 0xEC,     0xBF};
constexpr std::array<std::uint32_t, 8> kClusterChildren{0xE7, 0xA3,   0xA0, 0xA7,
                                                        0xAB, 0x5854, 0xEC, 0xBF};

// `data` counts from the walk's start, as the reader's offsets do, so `data + size` is where the
// next sibling begins. That sum has a meaning only once `size` has been compared with kUnknown.
struct Element {
    std::uint32_t id = 0;
    std::uint64_t size = 0;  // kUnknown: all ones
    std::uint64_t data = 0;  // where its data starts
};

// Reads 12 bytes because an id takes up to 4 and a size up to 8. Near the limit fewer come back,
// and the element is refused only if its own header is cut. Whether the data fits is left to the
// caller.
std::optional<Element> ReadElement(media::WalkReader& reader, std::uint64_t at) {
    std::byte b[12];
    const auto got = reader.Bytes(at, sizeof b);
    if (got.size() < 2) {
        return std::nullopt;
    }
    std::copy(got.begin(), got.end(), b);
    // The first set bit gives the length: 0x1A is 0001 1010, so n = 4, while 0x81 gives 1. With no
    // set bit in the first `max` places the result is 0, a malformed field.
    const auto length = [&](std::size_t p, std::size_t max) -> std::size_t {
        const unsigned first = p < got.size() ? std::to_integer<unsigned>(b[p]) : 0;
        for (std::size_t n = 1; n <= max; ++n) {
            if ((first & (0x100u >> n)) != 0) {
                return n;
            }
        }
        return 0;
    };
    Element e;
    const std::size_t idLength = length(0, 4);
    if (idLength == 0 || idLength >= got.size()) {
        return std::nullopt;
    }
    // The id keeps its length bits, so 1A 45 DF A3 compares equal to kEbml.
    for (std::size_t i = 0; i < idLength; ++i) {
        e.id = e.id << 8 | std::to_integer<unsigned>(b[i]);
    }
    const std::size_t sizeLength = length(idLength, 8);
    if (sizeLength == 0 || idLength + sizeLength > got.size()) {
        return std::nullopt;
    }
    // Unlike the id, the size loses its length bit: 40 02 has length 2, 0x40 & 0x3F is 0, and the
    // result is 2. At length 8 the mask is 0, so the seven bytes that follow decide alone whether
    // the size is all ones.
    std::uint64_t size = std::to_integer<unsigned>(b[idLength]) & (0xFFu >> sizeLength);
    bool allOnes = size == (0xFFu >> sizeLength);
    for (std::size_t i = 1; i < sizeLength; ++i) {
        const unsigned c = std::to_integer<unsigned>(b[idLength + i]);
        size = size << 8 | c;
        allOnes = allOnes && c == 0xFF;
    }
    e.size = allOnes ? kUnknown : size;
    e.data = at + idLength + sizeLength;
    return e;
}

template <std::size_t N>
bool Known(const std::array<std::uint32_t, N>& ids, std::uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Expects an `info` of known size that lies inside the segment. Stops at the first child that is
// malformed or reaches past `end`, keeping what was set before it. The size cap also bounds the
// buffer read for a child.
void ReadInfo(media::WalkReader& reader, const Element& info, CarveMetadata& meta) {
    if (info.size > kMaxInfoBytes) {
        return;
    }
    const std::uint64_t end = info.data + info.size;
    for (std::uint64_t at = info.data; at < end;) {
        const auto e = ReadElement(reader, at);
        if (!e || e->size == kUnknown || e->data > end || e->size > end - e->data) {
            return;
        }
        const auto value = reader.Bytes(e->data, static_cast<std::size_t>(e->size));
        if (e->id == 0x7BA9 && media::IsUtf8(value)) {
            meta.title =
                media::CleanText({reinterpret_cast<const char*>(value.data()), value.size()});
        } else if (e->id == 0x4461 && value.size() == 8) {
            // The count is signed, so dates before 2001 are negative. 86400000000000 becomes 86400
            // s and, with the epoch shift, 978393600, which is 2001-01-02.
            const auto nanoseconds = static_cast<std::int64_t>(media::Be64(value, 0));
            meta.taken = media::FromUnixSeconds(nanoseconds / 1000000000 + k1970To2001);
        }
        at = e->data + e->size;
    }
}

}  // namespace

bool MatroskaStarts(ByteSpan head) {
    return media::Be32(head, 0) == kEbml && head.size() >= 8;
}

// Returns nothing only while the EBML header is in doubt. Once the extension is known there is a
// file, at worst a Broken one as long as could be followed. Offsets count from `start`, so `at`
// serves directly as the length.
std::optional<CarvedFile> MatroskaWalk(CarveSource& source, std::uint64_t start,
                                       std::uint64_t limit) {
    media::WalkReader reader(source, start, limit);
    const auto header = ReadElement(reader, 0);
    if (!header || header->id != kEbml || header->size == kUnknown || header->size > 4096) {
        return std::nullopt;
    }
    // The type is looked for as plain text in the header's raw bytes, without walking its
    // children; the 4096 cap above keeps this read small.
    const auto headerBytes = reader.Bytes(header->data, static_cast<std::size_t>(header->size));
    const std::string_view text(reinterpret_cast<const char*>(headerBytes.data()),
                                headerBytes.size());
    CarvedFile file;
    if (text.find("webm") != std::string_view::npos) {
        file.extension = "webm";
    } else if (text.find("matroska") != std::string_view::npos) {
        file.extension = "mkv";
    } else {
        return std::nullopt;
    }
    const std::uint64_t segmentAt = header->data + header->size;
    const auto segment = ReadElement(reader, segmentAt);
    if (!segment || segment->id != kSegment) {
        file.length = std::min(segmentAt, reader.Limit());
        file.check = CarveCheck::Broken;
        return file;
    }
    bool broken = false;
    std::uint64_t end = segment->size == kUnknown ? reader.Limit() : segment->data + segment->size;
    if (segment->size == kUnknown || end > reader.Limit()) {
        broken = true;
        end = reader.Limit();
    }
    std::uint64_t at = segment->data;
    std::uint64_t clusterEnd = 0;  // of a cluster of unknown size, its children walked in turn
    for (std::size_t n = 0; at < end && n < kMaxElements; ++n) {
        const auto e = ReadElement(reader, at);
        // An id in both lists, such as 0xEC, counts as the cluster's while a cluster of unknown
        // size is open. The first id that is only a segment's closes it.
        const bool inCluster = clusterEnd != 0 && e && Known(kClusterChildren, e->id);
        if (!e || (!Known(kSegmentChildren, e->id) && !inCluster)) {
            broken = true;
            break;
        }
        if (!inCluster) {
            clusterEnd = 0;
        }
        if (e->size == kUnknown) {
            if (e->id != kCluster) {
                broken = true;
                break;
            }
            // 1 is just a flag, compared with 0 and never used as an offset. Moving to the
            // cluster's data, not past it, lets the next turns read its children in this same
            // loop.
            clusterEnd = 1;
            at = e->data;
            broken = true;
            continue;
        }
        // The element claims more than is left, so everything up to `end` is kept, whereas an
        // unrecognised element cuts the file where it starts.
        if (e->data > end || e->size > end - e->data) {
            broken = true;
            at = end;
            break;
        }
        if (e->id == kInfo) {
            ReadInfo(reader, *e, file.meta);
        }
        at = e->data + e->size;
    }
    // Also catches a walk that used up its kMaxElements turns.
    if (at != end) {
        broken = true;
    }
    file.length = at;
    // Following sizes proves nothing about the media data itself, so Unchecked is the best result
    // given.
    file.check = broken ? CarveCheck::Broken : CarveCheck::Unchecked;
    return file;
}

}  // namespace vellora::carving
