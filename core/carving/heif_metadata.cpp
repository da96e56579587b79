#include "core/carving/heif_metadata.h"

#include <algorithm>
#include <optional>
#include <string>

namespace vellora::carving {

namespace {

constexpr std::size_t kMaxItems = 4096;
constexpr std::size_t kMaxExifBytes = 256 * 1024;
constexpr unsigned kMaxIfdEntries = 512;

struct Box {
    std::string_view type;
    std::size_t payload = 0;
    std::size_t end = 0;
};

std::vector<Box> Boxes(const std::vector<std::byte>& b, std::size_t from, std::size_t to) {
    std::vector<Box> boxes;
    to = std::min(to, b.size());
    for (std::size_t at = from; at + 8 <= to && boxes.size() < 256;) {
        const std::size_t size = media::Be32(b, at);
        if (size < 8 || size > to - at) {
            break;
        }
        boxes.push_back({{reinterpret_cast<const char*>(b.data()) + at + 4, 4}, at + 8, at + size});
        at += size;
    }
    return boxes;
}

// A big-endian field of 0, 4 or 8 bytes, as iloc sizes its fields; moves `at` past it.
std::optional<std::uint64_t> Field(const std::vector<std::byte>& b, std::size_t& at, unsigned size,
                                   std::size_t end) {
    if (size != 0 && size != 2 && size != 4 && size != 8) {
        return std::nullopt;
    }
    if (at + size > end) {
        return std::nullopt;
    }
    const std::uint64_t v = size == 8   ? media::Be64(b, at)
                            : size == 4 ? media::Be32(b, at)
                            : size == 2 ? media::Be16(b, at)
                                        : 0;
    at += size;
    return v;
}

// The item id of the first item of type Exif.
std::optional<std::uint32_t> ExifItem(const std::vector<std::byte>& b, const Box& iinf) {
    const unsigned version = std::to_integer<unsigned>(b[iinf.payload]);
    const std::size_t first = iinf.payload + 4 + (version == 0 ? 2 : 4);
    for (const Box& infe : Boxes(b, first, iinf.end)) {
        if (infe.type != "infe" || infe.payload + 12 > infe.end) {
            continue;
        }
        const unsigned v = std::to_integer<unsigned>(b[infe.payload]);
        if (v < 2) {
            continue;
        }
        const std::size_t id = infe.payload + 4;
        const std::uint32_t item = v == 2 ? media::Be16(b, id) : media::Be32(b, id);
        const std::size_t type = id + (v == 2 ? 2 : 4) + 2;
        if (type + 4 <= infe.end &&
            std::string_view(reinterpret_cast<const char*>(b.data()) + type, 4) == "Exif") {
            return item;
        }
    }
    return std::nullopt;
}

struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The first extent of `item` in the file, where iloc gives it as a file offset.
std::optional<Extent> Locate(const std::vector<std::byte>& b, const Box& iloc, std::uint32_t item) {
    std::size_t at = iloc.payload;
    const std::size_t end = iloc.end;
    if (at + 6 > end) {
        return std::nullopt;
    }
    const unsigned version = std::to_integer<unsigned>(b[at]);
    const unsigned sizes = std::to_integer<unsigned>(b[at + 4]);
    const unsigned more = std::to_integer<unsigned>(b[at + 5]);
    const unsigned offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
    const unsigned indexSize = version == 1 || version == 2 ? (more & 15) : 0;
    at += 6;
    const auto count = Field(b, at, version < 2 ? 2 : 4, end);
    if (!count || version > 2) {
        return std::nullopt;
    }
    for (std::uint64_t i = 0; i < *count && i < kMaxItems; ++i) {
        const auto id = Field(b, at, version < 2 ? 2 : 4, end);
        std::uint64_t method = 0;
        if (version == 1 || version == 2) {
            const auto m = Field(b, at, 2, end);
            if (!m) {
                return std::nullopt;
            }
            method = *m & 15;
        }
        const auto reference = Field(b, at, 2, end);
        const auto base = Field(b, at, baseSize, end);
        const auto extents = Field(b, at, 2, end);
        if (!id || !reference || !base || !extents) {
            return std::nullopt;
        }
        std::optional<Extent> first;
        for (std::uint64_t e = 0; e < *extents && e < kMaxItems; ++e) {
            if (indexSize != 0 && !Field(b, at, indexSize, end)) {
                return std::nullopt;
            }
            const auto offset = Field(b, at, offsetSize, end);
            const auto length = Field(b, at, lengthSize, end);
            if (!offset || !length) {
                return std::nullopt;
            }
            if (!first) {
                first = Extent{*base + *offset, *length};
            }
        }
        if (*id == item) {
            return method == 0 && *reference == 0 ? first : std::nullopt;
        }
    }
    return std::nullopt;
}

std::string AsciiField(ByteSpan tiff, bool big, std::size_t entry) {
    const auto u16 = [&](std::size_t at) {
        return big ? media::Be16(tiff, at) : Le16Or0(tiff, at);
    };
    const auto u32 = [&](std::size_t at) {
        return big ? media::Be32(tiff, at) : Le32Or0(tiff, at);
    };
    if (u16(entry + 2) != 2) {
        return {};
    }
    const std::uint32_t count = u32(entry + 4);
    const std::size_t at = count <= 4 ? entry + 8 : u32(entry + 8);
    if (!InBounds(tiff, at, count)) {
        return {};
    }
    const ByteSpan text = tiff.subspan(at, count);
    return media::CleanText(
        media::IsUtf8(text) ? std::string(reinterpret_cast<const char*>(text.data()), text.size())
                            : media::Latin1ToUtf8(text));
}

}  // namespace

void ReadTiffMetadata(ByteSpan tiff, CarveMetadata& out) {
    const bool big = HasAscii(tiff, 0, "MM");
    if (!big && !HasAscii(tiff, 0, "II")) {
        return;
    }
    const auto u16 = [&](std::size_t at) {
        return big ? media::Be16(tiff, at) : Le16Or0(tiff, at);
    };
    const auto u32 = [&](std::size_t at) {
        return big ? media::Be32(tiff, at) : Le32Or0(tiff, at);
    };
    if (u16(2) != 42) {
        return;
    }
    std::string make, model, original, offset;
    std::size_t exif = 0;
    const auto walk = [&](std::size_t ifd, bool top) {
        const unsigned count = std::min<unsigned>(u16(ifd), kMaxIfdEntries);
        for (unsigned i = 0; i < count; ++i) {
            const std::size_t entry = ifd + 2 + 12 * std::size_t{i};
            if (!InBounds(tiff, entry, 12)) {
                break;
            }
            const std::uint16_t tag = u16(entry);
            if (top && tag == 0x010F) {
                make = AsciiField(tiff, big, entry);
            } else if (top && tag == 0x0110) {
                model = AsciiField(tiff, big, entry);
            } else if (top && tag == 0x8769) {
                exif = u32(entry + 8);
            } else if (!top && tag == 0x9003) {
                original = AsciiField(tiff, big, entry);
            } else if (!top && tag == 0x9011) {
                offset = AsciiField(tiff, big, entry);
            }
        }
    };
    walk(u32(4), true);
    if (exif != 0 && exif != u32(4)) {
        walk(exif, false);
    }
    if (model.empty() || make.empty() || model.starts_with(make)) {
        out.camera = model.empty() ? make : model;
    } else {
        out.camera = make + " " + model;
    }
    // "YYYY:MM:DD HH:MM:SS", and "+HH:MM" beside it.
    if (original.size() >= 19) {
        std::string iso = original.substr(0, 19);
        iso[4] = '-';
        iso[7] = '-';
        iso[10] = 'T';
        if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-')) {
            iso += offset;
        }
        out.taken = media::ParseXmlDate(iso);
    }
}

void ReadHeifMetadata(media::WalkReader& reader, const std::vector<std::byte>& meta,
                      CarveMetadata& out) {
    // A full box: its children follow the version and flags.
    const auto children = Boxes(meta, 12, meta.size());
    const auto find = [&](std::string_view type) -> std::optional<Box> {
        for (const Box& box : children) {
            if (box.type == type) {
                return box;
            }
        }
        return std::nullopt;
    };
    const auto iinf = find("iinf");
    const auto iloc = find("iloc");
    if (!iinf || !iloc || iinf->payload + 8 > iinf->end) {
        return;
    }
    const auto item = ExifItem(meta, *iinf);
    if (!item) {
        return;
    }
    const auto extent = Locate(meta, *iloc, *item);
    if (!extent || extent->length < 10) {
        return;
    }
    const auto bytes = reader.Bytes(
        extent->offset,
        static_cast<std::size_t>(std::min<std::uint64_t>(extent->length, kMaxExifBytes)));
    // The item starts with the offset of the TIFF header past these four bytes.
    const std::uint64_t header = 4 + std::uint64_t{media::Be32(bytes, 0)};
    if (header >= bytes.size()) {
        return;
    }
    ReadTiffMetadata(ByteSpan(bytes).subspan(static_cast<std::size_t>(header)), out);
}

}  // namespace vellora::carving
