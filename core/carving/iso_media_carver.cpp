// ISO base media (MP4, MOV, 3GP, M4A, HEIC, AVIF): the top-level boxes walked from `ftyp` by
// their sizes to the last one, checked by the tracks' chunk offsets lying in the media data. The
// extension comes from the brands, the time a clip was made from `mvhd`, its camera from
// QuickTime's user data, and a HEIF photo's date and camera from its Exif item.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/carving/heif_metadata.h"
#include "core/carving/media_document_walks.h"
#include "core/carving/media_reader.h"

namespace vellora::carving {

namespace {

using media::WalkReader;

constexpr std::size_t kMaxBoxes = 1 << 16;
constexpr std::size_t kMaxMoovBytes = 16 << 20;
constexpr std::size_t kMaxMetaBytes = 1 << 20;
constexpr std::size_t kMaxChunkOffsets = 1 << 22;
// Seconds from 1904-01-01 (the boxes' epoch) to 1970-01-01.
constexpr std::int64_t k1904To1970 = 2082844800;

// The boxes that stand at the top of a file; anything else after a box is not this file's.
constexpr std::array<std::string_view, 22> kTopLevel{
    "ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta", "pdin", "moof", "mfra",
    "styp", "sidx", "ssix", "prft", "emsg", "pnot", "PICT", "idat", "iloc", "junk", "jumb"};

bool IsTopLevel(std::string_view type) {
    return std::find(kTopLevel.begin(), kTopLevel.end(), type) != kTopLevel.end();
}

std::string_view TypeOf(const std::vector<std::byte>& bytes, std::size_t at) {
    if (!InBounds(bytes, at, 4)) {
        return {};
    }
    return {reinterpret_cast<const char*>(bytes.data()) + at, 4};
}

std::string ExtensionOf(std::string_view major, const std::vector<std::string_view>& brands) {
    const auto has = [&](std::string_view b) {
        return major == b || std::find(brands.begin(), brands.end(), b) != brands.end();
    };
    if (major == "qt  ") {
        return "mov";
    }
    if (major == "crx ") {
        return "cr3";
    }
    if (major.starts_with("3g2")) {
        return "3g2";
    }
    if (major.starts_with("3gp") || major.starts_with("3ge") || major.starts_with("3gg")) {
        return "3gp";
    }
    if (major == "M4A " || major == "M4B " || major == "M4P ") {
        return major == "M4B " ? "m4b" : "m4a";
    }
    if (major == "M4V " || major == "M4VH" || major == "M4VP") {
        return "m4v";
    }
    if (has("avif") || has("avis")) {
        return "avif";
    }
    if (has("heic") || has("heix") || has("heim") || has("heis") || has("hevc") || has("hevx") ||
        major == "mif1" || major == "msf1") {
        return "heic";
    }
    if (major == "f4v ") {
        return "f4v";
    }
    return "mp4";
}

// The children of a box's payload [from, to): type, payload start and end.
struct Child {
    std::string_view type;
    std::size_t payload = 0;
    std::size_t end = 0;
};

std::vector<Child> Children(const std::vector<std::byte>& bytes, std::size_t from, std::size_t to) {
    std::vector<Child> children;
    to = std::min(to, bytes.size());
    for (std::size_t at = from; at + 8 <= to && children.size() < 4096;) {
        std::uint64_t size = media::Be32(bytes, at);
        std::size_t header = 8;
        if (size == 1) {
            size = media::Be64(bytes, at + 8);
            header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < header || size > to - at) {
            break;
        }
        children.push_back(
            {TypeOf(bytes, at + 4), at + header, at + static_cast<std::size_t>(size)});
        at += static_cast<std::size_t>(size);
    }
    return children;
}

// A QuickTime text atom's text: a 16-bit length, a language code, then the text.
std::string QuickTimeText(const std::vector<std::byte>& bytes, const Child& child) {
    const std::size_t length = media::Be16(bytes, child.payload);
    if (child.payload + 4 + length > child.end) {
        return {};
    }
    const ByteSpan text(bytes.data() + child.payload + 4, length);
    return media::CleanText(
        media::IsUtf8(text) ? std::string(reinterpret_cast<const char*>(text.data()), text.size())
                            : media::Latin1ToUtf8(text));
}

std::string CameraName(std::string make, std::string model) {
    if (model.empty()) {
        return make;
    }
    if (make.empty() || model.starts_with(make)) {
        return model;
    }
    return make + " " + model;
}

// The Make and Model of an Apple `meta` box: keys in `keys`, values in `ilst` by key index.
void MdtaCamera(const std::vector<std::byte>& bytes, const Child& meta, std::string& make,
                std::string& model) {
    std::vector<std::string> keys;
    // QuickTime's meta is a plain atom; ISO's, which some writers use here too, is a full box
    // with a version and flags before its children.
    const std::size_t first =
        TypeOf(bytes, meta.payload + 4) == "hdlr" ? meta.payload : meta.payload + 4;
    for (const Child& child : Children(bytes, first, meta.end)) {
        if (child.type == "keys") {
            const std::size_t count = media::Be32(bytes, child.payload + 4);
            std::size_t at = child.payload + 8;
            for (std::size_t i = 0; i < count && i < 256 && at + 8 <= child.end; ++i) {
                const std::size_t size = media::Be32(bytes, at);
                if (size < 8 || size > child.end - at) {
                    break;
                }
                keys.emplace_back(reinterpret_cast<const char*>(bytes.data()) + at + 8, size - 8);
                at += size;
            }
        } else if (child.type == "ilst") {
            for (const Child& item : Children(bytes, child.payload, child.end)) {
                const std::size_t index = media::Be32(bytes, item.payload - 4);
                if (index == 0 || index > keys.size()) {
                    continue;
                }
                for (const Child& data : Children(bytes, item.payload, item.end)) {
                    if (data.type != "data" || data.payload + 8 > data.end) {
                        continue;
                    }
                    const ByteSpan text(bytes.data() + data.payload + 8,
                                        data.end - data.payload - 8);
                    if (!media::IsUtf8(text)) {
                        continue;
                    }
                    const std::string value =
                        media::CleanText({reinterpret_cast<const char*>(text.data()), text.size()});
                    if (keys[index - 1] == "com.apple.quicktime.make") {
                        make = value;
                    } else if (keys[index - 1] == "com.apple.quicktime.model") {
                        model = value;
                    }
                }
            }
        }
    }
}

void ReadMoov(const std::vector<std::byte>& moov, CarveMetadata& meta) {
    std::string make, model;
    for (const Child& child : Children(moov, 8, moov.size())) {
        if (child.type == "mvhd" && child.payload + 16 <= child.end) {
            const std::uint8_t version = std::to_integer<std::uint8_t>(moov[child.payload]);
            const std::uint64_t created = version == 1 ? media::Be64(moov, child.payload + 4)
                                                       : media::Be32(moov, child.payload + 4);
            if (created != 0 && created < (1ull << 40)) {
                meta.taken =
                    media::FromUnixSeconds(static_cast<std::int64_t>(created) - k1904To1970);
            }
        } else if (child.type == "udta") {
            for (const Child& item : Children(moov, child.payload, child.end)) {
                if (item.type == "\xA9mak") {
                    make = QuickTimeText(moov, item);
                } else if (item.type == "\xA9mod") {
                    model = QuickTimeText(moov, item);
                } else if (item.type == "meta") {
                    MdtaCamera(moov, item, make, model);
                }
            }
        } else if (child.type == "meta") {
            MdtaCamera(moov, child, make, model);
        }
    }
    meta.camera = CameraName(make, model);
}

// The chunk offsets every track gives (stco, co64), from the file's start.
void ChunkOffsets(const std::vector<std::byte>& moov, std::vector<std::uint64_t>& offsets) {
    const auto inside = [&](const Child& parent, std::string_view type) {
        std::vector<Child> found;
        for (const Child& c : Children(moov, parent.payload, parent.end)) {
            if (c.type == type) {
                found.push_back(c);
            }
        }
        return found;
    };
    const Child root{"moov", 8, moov.size()};
    for (const Child& trak : inside(root, "trak")) {
        for (const Child& mdia : inside(trak, "mdia")) {
            for (const Child& minf : inside(mdia, "minf")) {
                for (const Child& stbl : inside(minf, "stbl")) {
                    for (const Child& table : Children(moov, stbl.payload, stbl.end)) {
                        const bool wide = table.type == "co64";
                        if (!wide && table.type != "stco") {
                            continue;
                        }
                        const std::size_t count = media::Be32(moov, table.payload + 4);
                        const std::size_t width = wide ? 8 : 4;
                        for (std::size_t i = 0; i < count && offsets.size() < kMaxChunkOffsets;
                             ++i) {
                            const std::size_t at = table.payload + 8 + i * width;
                            if (at + width > table.end) {
                                break;
                            }
                            offsets.push_back(wide ? media::Be64(moov, at) : media::Be32(moov, at));
                        }
                    }
                }
            }
        }
    }
}

}  // namespace

bool IsoMediaStarts(ByteSpan head) {
    if (head.size() < 12 || !HasAscii(head, 4, "ftyp")) {
        return false;
    }
    const std::uint32_t size = media::Be32(head, 0);
    if (size < 16 || size > 4096 || size % 4 != 0) {
        return false;
    }
    for (std::size_t i = 8; i < 12; ++i) {
        const auto c = std::to_integer<unsigned>(head[i]);
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

std::optional<CarvedFile> IsoMediaWalk(CarveSource& source, std::uint64_t start,
                                       std::uint64_t limit) {
    WalkReader reader(source, start, limit);
    CarvedFile file;
    bool broken = false;
    bool movie = false, data = false;
    std::vector<std::uint64_t> offsets;                          // of the tracks' chunks
    std::vector<std::pair<std::uint64_t, std::uint64_t>> media;  // each mdat's payload
    std::uint64_t at = 0;
    for (std::size_t boxes = 0; boxes < kMaxBoxes; ++boxes) {
        std::byte header[16];
        if (!reader.Read(at, std::span(header, 8))) {
            break;
        }
        const std::string_view type(reinterpret_cast<const char*>(header) + 4, 4);
        if (!IsTopLevel(type) || (boxes == 0) != (type == "ftyp")) {
            break;
        }
        std::uint64_t size = media::Be32(header, 0);
        std::uint64_t headerSize = 8;
        if (size == 1) {
            const auto large = reader.Be64(at + 8);
            if (!large) {
                break;
            }
            size = *large;
            headerSize = 16;
        } else if (size == 0) {
            // The last box runs to the end of the file, which nothing else gives.
            at = reader.Limit();
            broken = true;
            data = data || type == "mdat";
            break;
        }
        if (size < headerSize) {
            break;
        }
        if (size > reader.Limit() - at) {
            at = reader.Limit();
            broken = true;
            data = data || type == "mdat";
            break;
        }
        if (type == "ftyp") {
            const auto bytes =
                reader.Bytes(at, static_cast<std::size_t>(std::min<std::uint64_t>(size, 4096)));
            std::vector<std::string_view> brands;
            for (std::size_t b = 16; b + 4 <= bytes.size(); b += 4) {
                brands.push_back(TypeOf(bytes, b));
            }
            file.extension = ExtensionOf(TypeOf(bytes, 8), brands);
        } else if (type == "moov") {
            movie = true;
            if (size <= kMaxMoovBytes) {
                const auto moov = reader.Bytes(at, static_cast<std::size_t>(size));
                if (moov.size() == size) {
                    ReadMoov(moov, file.meta);
                    ChunkOffsets(moov, offsets);
                }
            }
        } else if (type == "meta") {
            movie = true;
            if (size <= kMaxMetaBytes && headerSize == 8) {
                const auto meta = reader.Bytes(at, static_cast<std::size_t>(size));
                if (meta.size() == size) {
                    ReadHeifMetadata(reader, meta, file.meta);
                }
            }
        } else if (type == "mdat" || type == "moof") {
            data = true;
            if (type == "mdat" && media.size() < kMaxBoxes) {
                media.emplace_back(at + headerSize, at + size);
            }
        }
        at += size;
    }
    if (at == 0 || file.extension.empty()) {
        return std::nullopt;
    }
    file.length = at;
    // A still image (HEIF) may keep its data inside `meta`; a clip has its samples in `mdat`.
    const bool still = file.extension == "heic" || file.extension == "avif";
    file.check = broken || !movie || (!data && !still) ? CarveCheck::Broken : CarveCheck::Unchecked;
    // The check a clip carries: every chunk its tracks give lies in its media data. A chunk
    // past the file's end means the file went on beyond what was found.
    if (file.check == CarveCheck::Unchecked && !offsets.empty() && !media.empty()) {
        bool all = true;
        for (const std::uint64_t offset : offsets) {
            if (offset >= file.length) {
                file.check = CarveCheck::Broken;
                break;
            }
            all = all && std::any_of(media.begin(), media.end(), [&](const auto& range) {
                      return offset >= range.first && offset < range.second;
                  });
        }
        if (all && file.check == CarveCheck::Unchecked) {
            file.check = CarveCheck::Whole;
        }
    }
    return file;
}

}  // namespace vellora::carving
