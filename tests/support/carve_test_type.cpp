/*
 * Builds synthetic files and walks them back, so that carving tests know exactly what they should
 * find. CarveTestBytes fills in the header and stamps the id and block number at the start of the
 * later blocks outside the opaque stretch. CarveTestType hands out Starts, which judges by the
 * magic alone, and Walk, which reads the header and then checks those stamps in order. Writer and
 * walker share the same fixed offsets, so a change of layout has to be made in both.
 */
#include "tests/support/carve_test_type.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vellora::test {
namespace {

constexpr char kMagic[8] = {'C', 'A', 'R', 'V', 'T', 'E', 'S', 'T'};
constexpr std::size_t kBlock = 512;

std::uint32_t Le32(const std::byte* p) {
    return std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
           std::to_integer<std::uint32_t>(p[2]) << 16 | std::to_integer<std::uint32_t>(p[3]) << 24;
}

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

// A field with no zero byte in its first `most` bytes gives all of them, so the read never runs
// into the next field.
std::string Text(const std::byte* p, std::size_t most) {
    const char* c = reinterpret_cast<const char*>(p);
    return std::string(c, strnlen(c, most));
}

bool Starts(ByteSpan head) {
    return head.size() >= sizeof kMagic && std::memcmp(head.data(), kMagic, sizeof kMagic) == 0;
}

std::optional<carving::CarvedFile> Walk(carving::CarveSource& source, std::uint64_t start,
                                        std::uint64_t limit) {
    std::array<std::byte, kBlock> header{};
    if (source.ReadAt(start, header) < kBlock || !Starts(header)) {
        return std::nullopt;
    }
    const std::uint32_t length = Le32(header.data() + 8);
    const std::uint32_t id = Le32(header.data() + 12);
    // The length counts the header too. One beyond the limit refuses the file outright instead of
    // cutting it short.
    if (length < kBlock || length > limit) {
        return std::nullopt;
    }
    carving::CarvedFile file;
    file.length = length;
    file.check = carving::CarveCheck::Whole;
    file.extension = Text(header.data() + 60, 8);
    const std::string date = Text(header.data() + 16, 20);
    file.meta.camera = Text(header.data() + 36, 24);
    if (date.size() == 19) {
        auto n = [&](std::size_t at, std::size_t digits) {
            return static_cast<std::uint16_t>(std::stoi(date.substr(at, digits)));
        };
        file.meta.taken.kind = TimeKind::Local;
        file.meta.taken.fields = {n(0, 4),
                                  static_cast<std::uint8_t>(n(5, 2)),
                                  static_cast<std::uint8_t>(n(8, 2)),
                                  static_cast<std::uint8_t>(n(11, 2)),
                                  static_cast<std::uint8_t>(n(14, 2)),
                                  static_cast<std::uint8_t>(n(17, 2))};
    }
    const std::uint32_t opaqueFrom = Le32(header.data() + 68);
    const std::uint32_t opaqueTo = Le32(header.data() + 72);
    for (std::uint32_t block = 1; std::uint64_t{block} * kBlock < length; ++block) {
        // The block's first byte decides: for [1000, 2048) the blocks at 1024 and 1536 are
        // skipped, while those at 512 and 2048 are checked.
        if (block * kBlock >= opaqueFrom && block * kBlock < opaqueTo) {
            continue;
        }
        std::array<std::byte, 8> mark{};
        if (source.ReadAt(start + std::uint64_t{block} * kBlock, mark) < mark.size() ||
            Le32(mark.data()) != id || Le32(mark.data() + 4) != block) {
            // Keeps only what lies before the first bad block: if block 3 fails, the length
            // becomes 1536.
            file.length = std::uint64_t{block} * kBlock;
            file.check = carving::CarveCheck::Broken;
            break;
        }
    }
    return file;
}

}  // namespace

carving::CarveType CarveTestType() {
    return {"carvetest", &Starts, &Walk};
}

std::string CarveTestBytes(const CarveTestFile& f) {
    std::string bytes(f.length, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Lower-case filler can't be taken for the upper-case magic, and the id shifts it: id 1
        // starts "bip".
        bytes[i] = static_cast<char>('a' + (i * 7 + f.id) % 26);
    }
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);
    PutLe32(bytes, 8, f.length);
    PutLe32(bytes, 12, f.id);
    // Must come before the fields below are written; the zeros left over end the shorter texts for
    // Text.
    std::fill(bytes.begin() + 16, bytes.begin() + 76, '\0');
    PutLe32(bytes, 68, f.opaqueFrom);
    PutLe32(bytes, 72, f.opaqueTo);
    std::memcpy(bytes.data() + 16, f.date.data(), std::min<std::size_t>(f.date.size(), 19));
    std::memcpy(bytes.data() + 36, f.camera.data(), std::min<std::size_t>(f.camera.size(), 23));
    std::memcpy(bytes.data() + 60, f.extension.data(),
                std::min<std::size_t>(f.extension.size(), 7));
    for (std::size_t block = 1; block * kBlock < bytes.size(); ++block) {
        if (block * kBlock >= f.opaqueFrom && block * kBlock < f.opaqueTo) {
            continue;
        }
        PutLe32(bytes, block * kBlock, f.id);
        PutLe32(bytes, block * kBlock + 4, static_cast<std::uint32_t>(block));
    }
    return bytes;
}

}  // namespace vellora::test
