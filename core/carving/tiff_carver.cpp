// TIFF and the camera raws built on it. A TIFF file is its header, a chain of IFDs, the
// sub-IFDs they point to (SubIFDs, the EXIF, GPS and interoperability IFDs), and the data their
// entries point to: strips, tiles, an embedded JPEG, every value too long to fit in its entry.
// Nothing in the file gives its size, so its end is the farthest byte any of these reaches.
//
// Which raw it is: Canon's CR2 marks "CR" at byte 8, Olympus's ORF uses the magic "RO" or
// "RS" (IIRO, IIRS, MMOR) and Panasonic's RW2 0x55 (IIU\0) in place of 42; a DNG has the
// DNGVersion tag; a NEF is a TIFF whose Make is Nikon's, an ARW one whose Make is Sony's, each
// with sub-IFDs or sensor data in the maker's own compression. Maker notes count as one block: the
// previews some keep in their own IFDs lie inside the file's span in every camera's layout, before
// the raw data.
//
// TIFF carries no check of its data: Unchecked, or Broken when a pointer leads past the walk's
// limit, an IFD cannot be read, the IFDs loop, or the bytes stop before the end.

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "core/carving/exif_reader.h"
#include "core/carving/image_carvers.h"
#include "core/carving/tiff_structure.h"

namespace vellora::carving {
namespace {

constexpr std::uint16_t kMagicTiff = 42;
constexpr std::uint16_t kMagicOrf = 0x4F52;   // "RO" as II reads it, "OR" as MM does
constexpr std::uint16_t kMagicOrfS = 0x5352;  // "RS"
constexpr std::uint16_t kMagicRw2 = 0x0055;
// Bounds on what a walk looks at: more than any camera writes.
constexpr std::size_t kMaxIfds = 256;
constexpr std::size_t kMaxEntries = 1024;
constexpr std::size_t kMaxStrips = 1u << 16;
constexpr std::size_t kMaxSubIfds = 64;
// Strip and tile offsets and sizes read in one walk, so that IFDs pointing at one long list
// again and again cost no more than a large real file.
constexpr std::size_t kMaxNumbers = 1u << 20;

bool KnownMagic(std::uint16_t magic) {
    return magic == kMagicTiff || magic == kMagicOrf || magic == kMagicOrfS || magic == kMagicRw2;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

const TiffEntry* Find(const TiffIfd& ifd, std::uint16_t tag) {
    for (const TiffEntry& entry : ifd.entries) {
        if (entry.tag == tag) {
            return &entry;
        }
    }
    return nullptr;
}

class TiffWalk {
  public:
    explicit TiffWalk(TiffBytes& tiff) : m_tiff(tiff) {}

    // Walks every IFD reachable from the first; false when the first is no IFD at all.
    bool Run() {
        std::vector<std::uint32_t> queue{m_tiff.FirstIfd()};
        bool first = true;
        while (!queue.empty()) {
            const std::uint32_t at = queue.back();
            queue.pop_back();
            if (at == 0) {
                continue;
            }
            if (!m_seen.insert(at).second || m_seen.size() > kMaxIfds) {
                m_broken = true;  // a loop in the chain, or more IFDs than a file has
                continue;
            }
            const std::optional<TiffIfd> ifd = m_tiff.ReadIfd(at, kMaxEntries);
            if (!ifd || ifd->entries.empty()) {
                if (first) {
                    return false;
                }
                m_broken = true;
                continue;
            }
            first = false;
            Reach(ifd->end);
            queue.push_back(ifd->next);
            Entries(*ifd, queue);
        }
        return true;
    }

    std::uint64_t End() const { return m_end; }
    bool Broken() const { return m_broken; }
    bool Dng() const { return m_dng; }
    // Sub-IFDs or raw sensor data: a camera's raw rather than a TIFF it or an editor saved.
    bool LooksRaw() const { return m_hasSubIfds || m_rawData; }

  private:
    void Reach(std::uint64_t end) {
        if (end > m_tiff.Limit()) {
            m_broken = true;  // points past what the walk may read
            return;
        }
        m_end = std::max(m_end, end);
    }

    void Entries(const TiffIfd& ifd, std::vector<std::uint32_t>& queue) {
        for (const TiffEntry& entry : ifd.entries) {
            const std::uint64_t bytes = TiffBytes::ValueBytes(entry);
            if (bytes > 4) {
                Reach(std::uint64_t{m_tiff.ValueOffset(entry)} + bytes);
            }
            switch (entry.tag) {
                case tiff_tag::kSubIfds:
                    m_hasSubIfds = true;
                    [[fallthrough]];
                case tiff_tag::kExifIfd:
                case tiff_tag::kGpsIfd:
                case tiff_tag::kInteropIfd:
                    if (const auto offsets = m_tiff.Numbers(entry, kMaxSubIfds)) {
                        queue.insert(queue.end(), offsets->begin(), offsets->end());
                    } else {
                        m_broken = true;
                    }
                    break;
                case tiff_tag::kDngVersion:
                    m_dng = true;
                    break;
                case tiff_tag::kCompression:
                    // The makers' own numbers (Sony 32767, Nikon 34713, ...): raw sensor data.
                    if (const auto c = m_tiff.Numbers(entry, 1);
                        c && !c->empty() && (*c)[0] >= 32767) {
                        m_rawData = true;
                    }
                    break;
                default:
                    break;
            }
        }
        Pieces(ifd, tiff_tag::kStripOffsets, tiff_tag::kStripByteCounts);
        Pieces(ifd, tiff_tag::kTileOffsets, tiff_tag::kTileByteCounts);
        Pieces(ifd, tiff_tag::kJpegOffset, tiff_tag::kJpegLength);
    }

    // Strips, tiles or an embedded JPEG: offsets in one entry, their sizes in another.
    void Pieces(const TiffIfd& ifd, std::uint16_t offsetTag, std::uint16_t countTag) {
        const TiffEntry* offsets = Find(ifd, offsetTag);
        const TiffEntry* counts = Find(ifd, countTag);
        if (offsets == nullptr) {
            return;
        }
        if (counts == nullptr || std::uint64_t{offsets->count} + counts->count > m_numbersLeft) {
            m_broken = true;
            return;
        }
        m_numbersLeft -= offsets->count + counts->count;
        const auto at = m_tiff.Numbers(*offsets, kMaxStrips);
        const auto size = m_tiff.Numbers(*counts, kMaxStrips);
        if (!at || !size || at->size() != size->size()) {
            m_broken = true;  // data whose end the file does not give
            return;
        }
        for (std::size_t i = 0; i < at->size(); ++i) {
            if ((*size)[i] == 0 && (*at)[i] != 0) {
                m_broken = true;  // data of a size the file does not give (some RW2)
            }
            Reach(std::uint64_t{(*at)[i]} + (*size)[i]);
        }
    }

    TiffBytes& m_tiff;
    std::set<std::uint32_t> m_seen;
    std::size_t m_numbersLeft = kMaxNumbers;
    std::uint64_t m_end = 8;
    bool m_broken = false;
    bool m_dng = false;
    bool m_hasSubIfds = false;
    bool m_rawData = false;
};

std::string Extension(TiffBytes& tiff, const TiffWalk& walk, ByteSpan head) {
    if (tiff.Magic() == kMagicOrf || tiff.Magic() == kMagicOrfS) {
        return "orf";
    }
    if (tiff.Magic() == kMagicRw2) {
        return "rw2";
    }
    if (head.size() >= 10 && head[8] == std::byte{'C'} && head[9] == std::byte{'R'}) {
        return "cr2";
    }
    if (walk.Dng()) {
        return "dng";
    }
    std::string make;
    if (const auto ifd0 = tiff.ReadIfd(tiff.FirstIfd(), kMaxEntries)) {
        if (const TiffEntry* e = Find(*ifd0, tiff_tag::kMake)) {
            make = Lower(tiff.Text(*e, 64));
        }
    }
    if (make.starts_with("nikon") && walk.LooksRaw()) {
        return "nef";
    }
    if (make.starts_with("sony") && walk.LooksRaw()) {
        return "arw";
    }
    return "tif";
}

}  // namespace

bool TiffStarts(ByteSpan head) {
    if (head.size() < 16) {
        return false;
    }
    const auto b = [&](std::size_t i) { return std::to_integer<std::uint8_t>(head[i]); };
    const bool little = b(0) == 'I' && b(1) == 'I';
    const bool big = b(0) == 'M' && b(1) == 'M';
    if (!little && !big) {
        return false;
    }
    const std::uint16_t magic = little ? static_cast<std::uint16_t>(b(2) | b(3) << 8)
                                       : static_cast<std::uint16_t>(b(2) << 8 | b(3));
    const std::uint32_t first = little ? std::uint32_t{b(4)} | std::uint32_t{b(5)} << 8 |
                                             std::uint32_t{b(6)} << 16 | std::uint32_t{b(7)} << 24
                                       : std::uint32_t{b(4)} << 24 | std::uint32_t{b(5)} << 16 |
                                             std::uint32_t{b(6)} << 8 | std::uint32_t{b(7)};
    if (!KnownMagic(magic) || first < 8) {
        return false;
    }
    // Where the first IFD is in the sector, it holds entries, and not absurdly many.
    if (std::uint64_t{first} + 2 <= head.size()) {
        const std::uint16_t count = little
                                        ? static_cast<std::uint16_t>(b(first) | b(first + 1) << 8)
                                        : static_cast<std::uint16_t>(b(first) << 8 | b(first + 1));
        return count != 0 && count <= kMaxEntries;
    }
    return true;
}

std::optional<CarvedFile> WalkTiff(CarveSource& source, std::uint64_t start, std::uint64_t limit) {
    std::optional<TiffBytes> tiff = TiffBytes::Open(source, start, limit);
    if (!tiff || !KnownMagic(tiff->Magic())) {
        return std::nullopt;
    }
    TiffWalk walk(*tiff);
    if (!walk.Run()) {
        return std::nullopt;
    }
    std::array<std::byte, 16> head{};
    const std::size_t got =
        source.ReadAt(start, std::span(head).first(std::min<std::uint64_t>(16, limit)));
    CarvedFile file;
    file.extension = Extension(*tiff, walk, ByteSpan(head).first(got));
    file.check = walk.Broken() ? CarveCheck::Broken : CarveCheck::Unchecked;
    file.length = walk.End();
    // The walk reads IFDs, not the data they point to: the end must still be there.
    const std::uint64_t available = source.Size() > start ? source.Size() - start : 0;
    if (file.length > available) {
        file.length = available;
        file.check = CarveCheck::Broken;
    }
    std::array<std::byte, 1> last{};
    if (file.length == 0) {
        return std::nullopt;
    }
    if (source.ReadAt(start + file.length - 1, last) != 1) {
        file.check = CarveCheck::Broken;
    }
    ReadExif(*tiff, file.meta);
    return file;
}

}  // namespace vellora::carving
