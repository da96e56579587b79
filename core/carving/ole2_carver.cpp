// OLE2 compound files (DOC, XLS, PPT, MSG): the header, the FAT read through the DIFAT, and the
// sector chains of the directory and of every large stream followed through it. The file ends
// after the last sector the FAT gives to anything; the type comes from the root's stream names
// and the title from the summary information.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/carving/media_document_walks.h"
#include "core/carving/media_reader.h"

namespace vellora::carving {

namespace {

using media::WalkReader;

// Works out the extent, type, title and creation time of an OLE2 file from its own allocation
// tables. Ole2Walk first gathers the numbers of the FAT sectors, joins those sectors into one
// array indexed by sector number, and takes the length from the highest sector in use. Only then
// can Compound follow chains through that array, first for the directory, then for the streams its
// entries name. Most damage found after the header does not stop the walk but sets `broken`, which
// decides the final check. ReadSummary gets its bytes from ordinary sectors or from the mini
// stream, depending on the stream's size.
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;
// The FAT read at most: 32 MiB of entries, a file of 4 GiB with 512-byte sectors.
constexpr std::uint64_t kMaxFatBytes = 32u << 20;
constexpr std::size_t kMaxDirectoryEntries = 1 << 16;
constexpr std::size_t kMaxSummaryBytes = 64 * 1024;
constexpr std::uint32_t kMiniCutoff = 4096;

// Turns sector numbers into offsets and chains into bytes for one file. It keeps a reference to
// the reader, which must outlive it, and the step budget that its Chain calls draw on together.
class Compound {
  public:
    Compound(WalkReader& reader, std::uint32_t shift) : m_reader(reader), m_shift(shift) {}

    // The header takes up the place of one sector, hence the + 1: with 512-byte sectors, sector 0
    // lies at 512 and sector 3 at 2048. Widening before the shift keeps large sector numbers from
    // overflowing.
    std::uint64_t SectorAt(std::uint32_t sector) const {
        return (static_cast<std::uint64_t>(sector) + 1) << m_shift;
    }
    std::uint32_t SectorSize() const { return 1u << m_shift; }

    // The sectors of the chain from `first`, at most `max`; `whole` false when the chain is
    // longer, loops, points outside the FAT or ends early. All chains of a file share a
    // number of steps a few times the FAT's length, so that crafted entries whose chains loop
    // cost no more than reading the file.
    std::vector<std::uint32_t> Chain(const std::vector<std::uint32_t>& fat, std::uint32_t first,
                                     std::size_t max, bool& whole) {
        std::vector<std::uint32_t> chain;
        std::unordered_set<std::uint32_t> seen;
        whole = true;
        // The first call sets the budget from the table it is given, and later calls, also those
        // on the mini FAT, use up what remains. A FAT of 128 entries allows 4 * 128 + 65536 =
        // 66048 steps.
        if (m_steps == kUnset) {
            m_steps = 4 * static_cast<std::uint64_t>(fat.size()) + 65536;
        }
        for (std::uint32_t s = first; s != kEndOfChain;) {
            // The range test comes first and protects the lookup below; it also stops at a free
            // marker, which is larger than any index. The end marker is tested before `max`, so a
            // chain of exactly `max` sectors still counts as whole.
            if (s >= fat.size() || chain.size() >= max || m_steps == 0 || !seen.insert(s).second) {
                whole = false;
                break;
            }
            --m_steps;
            chain.push_back(s);
            s = fat[s];
        }
        return chain;
    }

    // Up to `max` bytes of the chain's sectors.
    std::vector<std::byte> Read(const std::vector<std::uint32_t>& chain, std::size_t max) {
        std::vector<std::byte> bytes;
        for (const std::uint32_t s : chain) {
            if (bytes.size() >= max) {
                break;
            }
            // An unreadable sector ends the data, so callers may get fewer bytes than they asked
            // for.
            const auto sector = m_reader.Bytes(SectorAt(s), SectorSize());
            if (sector.size() != SectorSize()) {
                break;
            }
            bytes.insert(bytes.end(), sector.begin(), sector.end());
        }
        // Sectors are added whole, so the last can overshoot: for `max` 1000 and 512-byte sectors,
        // 1024 bytes are read and cut to 1000.
        if (bytes.size() > max) {
            bytes.resize(max);
        }
        return bytes;
    }

  private:
    static constexpr std::uint64_t kUnset = ~0ull;
    WalkReader& m_reader;
    std::uint32_t m_shift;
    std::uint64_t m_steps = kUnset;
};

// One 128-byte directory entry. For a stream below kMiniCutoff `start` counts 64-byte mini
// sectors, otherwise ordinary ones; the root's `start` and `size` describe the mini stream itself.
struct Entry {
    std::u16string name;
    std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    std::uint32_t start = 0;
    std::uint64_t size = 0;
};

std::string NameText(const std::u16string& name) {
    std::string out;
    for (const char16_t c : name) {
        media::AppendUtf8(out, c);
    }
    return out;
}

// The title and creation time of a summary information property set.
void ReadSummary(ByteSpan set, CarveMetadata& meta) {
    // The set must open with its byte order mark and hold at least one section. Only the first
    // section is read, whose offset stands at 44, after the 28-byte header and a 16-byte format
    // identifier.
    if (Le16Or0(set, 0) != 0xFFFE || Le32Or0(set, 24) == 0) {
        return;
    }
    const std::size_t section = Le32Or0(set, 44);
    const std::uint32_t count = Le32Or0(set, section + 4);
    unsigned codepage = 1252;
    std::string title;
    // The code page may be listed after the title it applies to, so the first pass looks for it
    // and the second decodes.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t i = 0; i < count && i < 256; ++i) {
            // Each table entry is eight bytes, an id and an offset counted from the section's
            // start. For i = 1 they stand at section + 16 and section + 20.
            const std::uint32_t id = Le32Or0(set, section + 8 + 8 * i);
            const std::size_t at = section + Le32Or0(set, section + 12 + 8 * i);
            const std::uint32_t type = Le32Or0(set, at);
            if (pass == 0 && id == 1 && type == 2) {
                // Read as unsigned, so that 65001 (UTF-8) compares equal below; as a signed 16-bit
                // value it would be -535.
                codepage = Le16Or0(set, at + 4);
            } else if (pass == 1 && id == 2 && (type == 0x1E || type == 0x1F)) {
                const std::uint32_t n = Le32Or0(set, at + 4);
                // The count is in bytes for type 0x1E but in 16-bit units for 0x1F. Widening
                // before doubling avoids a 32-bit wrap.
                const std::size_t bytes = type == 0x1F ? std::size_t{n} * 2 : n;
                if (!InBounds(set, at + 8, bytes)) {
                    continue;
                }
                const ByteSpan value = set.subspan(at + 8, bytes);
                if (type == 0x1F) {
                    title = media::Utf16ToUtf8(value, false);
                } else if (codepage == 65001 && media::IsUtf8(value)) {
                    title.assign(reinterpret_cast<const char*>(value.data()), value.size());
                } else {
                    title = media::Latin1ToUtf8(value);
                }
            } else if (pass == 1 && id == 12 && type == 0x40) {
                const std::uint64_t fileTime = Le64Or0(set, at + 4);
                // The value counts 100-nanosecond steps from 1601, and 11644473600 seconds
                // separate that from 1970. Thus 116444736000000000 becomes 0, the Unix epoch.
                // Dividing before the cast keeps the number within the signed range.
                meta.taken = media::FromUnixSeconds(static_cast<std::int64_t>(fileTime / 10000000) -
                                                    11644473600);
            }
        }
    }
    meta.title = media::CleanText(title);
}

}  // namespace

// Besides the signature, this fixes what the walk relies on: 512 header bytes, which just hold the
// 109 FAT sector numbers ending at byte 512, sectors of 512 or 4096 bytes, and mini sectors of 64
// bytes (shift 6).
bool Ole2Starts(ByteSpan head) {
    static constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (head.size() < 512 || std::memcmp(head.data(), kSignature, 8) != 0) {
        return false;
    }
    const std::uint16_t shift = Le16Or0(head, 0x1E);
    return Le16Or0(head, 0x1C) == 0xFFFE && (shift == 9 || shift == 12) && Le16Or0(head, 0x20) == 6;
}

// Returns nothing without a valid header, with a FAT size of zero or above the limit, or with a
// FAT that has no entry in use. Otherwise a file is returned, marked Broken where a check failed.
std::optional<CarvedFile> Ole2Walk(CarveSource& source, std::uint64_t start, std::uint64_t limit) {
    WalkReader reader(source, start, limit);
    const auto header = reader.Bytes(0, 512);
    if (!Ole2Starts(header)) {
        return std::nullopt;
    }
    const std::uint32_t shift = Le16Or0(header, 0x1E);
    Compound file(reader, shift);
    const std::uint32_t sectorSize = 1u << shift;
    const std::uint32_t perSector = sectorSize / 4;
    const std::uint64_t readable = reader.Limit() >> shift;  // sectors within the limit, header too
    bool broken = false;

    // The FAT's sectors: 109 in the header, the rest in the DIFAT chain.
    const std::uint32_t fatSectors = Le32Or0(header, 0x2C);
    if (fatSectors == 0 || static_cast<std::uint64_t>(fatSectors) * sectorSize > kMaxFatBytes) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> fatList;
    for (std::uint32_t i = 0; i < 109 && fatList.size() < fatSectors; ++i) {
        fatList.push_back(Le32Or0(header, 0x4C + 4 * i));
    }
    std::set<std::uint32_t> difatSeen;
    std::vector<std::uint32_t> difatSectors;
    for (std::uint32_t d = Le32Or0(header, 0x44);
         fatList.size() < fatSectors && d <= kMaxRegular;) {
        // A repeated sector would make the DIFAT chain loop, and one past the limit cannot be
        // read.
        if (!difatSeen.insert(d).second || d >= readable) {
            broken = true;
            break;
        }
        difatSectors.push_back(d);
        const auto bytes = reader.Bytes(file.SectorAt(d), sectorSize);
        if (bytes.size() != sectorSize) {
            broken = true;
            break;
        }
        // The last entry of a DIFAT sector links to the next, so a 512-byte sector lists 127 FAT
        // sectors. With 300 of them, 109 come from the header, 127 from the first DIFAT sector and
        // 64 from the second.
        for (std::uint32_t i = 0; i + 1 < perSector && fatList.size() < fatSectors; ++i) {
            fatList.push_back(Le32Or0(bytes, 4 * i));
        }
        d = Le32Or0(bytes, sectorSize - 4);
    }
    std::vector<std::uint32_t> fat;
    fat.reserve(fatList.size() * perSector);
    for (const std::uint32_t f : fatList) {
        const auto bytes = f <= kMaxRegular ? reader.Bytes(file.SectorAt(f), sectorSize)
                                            : std::vector<std::byte>{};
        if (bytes.size() != sectorSize) {
            // Cut short: what follows is read as free.
            broken = true;
            // The gap must be filled, because an entry's position in `fat` is its sector number;
            // without it the entries of later FAT sectors would describe the wrong sectors.
            fat.resize(fat.size() + perSector, kFree);
            continue;
        }
        for (std::uint32_t i = 0; i < perSector; ++i) {
            fat.push_back(Le32Or0(bytes, 4 * i));
        }
    }
    // The last sector the FAT gives to anything.
    std::uint64_t last = 0;
    bool any = false;
    for (std::size_t i = fat.size(); i-- > 0;) {
        if (fat[i] != kFree) {
            last = i;
            any = true;
            break;
        }
    }
    // The sectors holding the FAT and the DIFAT belong to the file even where their own entries
    // say free. The bound on `f` keeps a stray number from stretching the length.
    for (const std::uint32_t f : fatList) {
        if (f <= kMaxRegular && f < fat.size()) {
            last = std::max<std::uint64_t>(last, f);
        }
    }
    for (const std::uint32_t d : difatSectors) {
        last = std::max<std::uint64_t>(last, d);
    }
    if (!any) {
        return std::nullopt;
    }
    CarvedFile out;
    // With 512-byte sectors and 9 as the last one, its offset is 5120 and the length 5632: eleven
    // sectors, counting the header.
    out.length = file.SectorAt(static_cast<std::uint32_t>(last)) + sectorSize;
    if (out.length > reader.Limit()) {
        out.length = reader.Limit();
        broken = true;
    }

    // The directory, and the chain of every large stream in it.
    bool whole = true;
    // This is the first chain followed, so the main FAT sets the step budget. The limit of 8 MiB
    // of directory comes to 16384 sectors of 512 bytes.
    const auto dirChain =
        file.Chain(fat, Le32Or0(header, 0x30), kMaxDirectoryEntries * 128 / sectorSize, whole);
    broken = broken || !whole;
    const auto dirBytes = file.Read(dirChain, kMaxDirectoryEntries * 128);
    std::vector<Entry> entries;
    for (std::size_t at = 0; at + 128 <= dirBytes.size(); at += 128) {
        Entry e;
        // The stored length includes the terminator, 26 bytes for "WordDocument". Clamping it to
        // 64 keeps the loop inside the name field.
        const std::size_t nameBytes = std::min<std::size_t>(Le16Or0(dirBytes, at + 0x40), 64);
        for (std::size_t i = 0; i + 1 < nameBytes; i += 2) {
            const char16_t c = Le16Or0(dirBytes, at + i);
            if (c == 0) {
                break;
            }
            e.name += c;
        }
        e.type = Le8Or0(dirBytes, at + 0x42);
        e.start = Le32Or0(dirBytes, at + 0x74);
        // With 512-byte sectors only the low 32 bits of the size field are used.
        e.size = shift == 9 ? Le32Or0(dirBytes, at + 0x78) : Le64Or0(dirBytes, at + 0x78);
        entries.push_back(std::move(e));
    }
    // The root has to come first: the mini stream is later read through entries[0].
    if (entries.empty() || entries[0].type != 5) {
        broken = true;
    }
    std::string type = "ole";
    // Points into `entries`, which must not grow or be reordered from here on.
    const Entry* summary = nullptr;
    for (const Entry& e : entries) {
        if (e.type != 2 && e.type != 5) {
            continue;
        }
        const std::string name = NameText(e.name);
        // Names can come in any order. A Word document with a workbook inside it stays "doc":
        // "Workbook" counts only while the type is still "ole", and "WordDocument" replaces an
        // earlier "xls".
        if (name == "WordDocument") {
            type = "doc";
        } else if ((name == "Workbook" || name == "Book") && type == "ole") {
            type = "xls";
        } else if (name == "PowerPoint Document") {
            type = "ppt";
        } else if (name.starts_with("__substg1.0_") && type == "ole") {
            type = "msg";
        } else if (name == "\x05SummaryInformation") {
            summary = &e;
        }
        // Smaller streams are left out because their start is an index into the mini FAT. The root
        // is followed at any size above zero, since its chain is in the main FAT.
        if ((e.type == 5 || e.size >= kMiniCutoff) && e.size > 0) {
            // A size of 5000 rounds up to 10 sectors of 512 bytes. The chain is asked for one
            // more, so that one running on past its size is noticed as well as one that is too
            // short.
            const std::uint64_t sectors = (e.size + sectorSize - 1) / sectorSize;
            bool chainWhole = false;
            const auto chain = file.Chain(
                fat, e.start,
                static_cast<std::size_t>(std::min<std::uint64_t>(sectors + 1, fat.size() + 1)),
                chainWhole);
            if (!chainWhole || chain.size() != sectors) {
                broken = true;
            }
        }
    }
    out.extension = type;

    if (summary != nullptr && summary->size <= kMaxSummaryBytes) {
        std::vector<std::byte> bytes;
        if (summary->size >= kMiniCutoff) {
            // Not carried over into `broken`: the loop above has already checked the chain of a
            // stream this large.
            bool chainWhole = false;
            bytes = file.Read(
                file.Chain(fat, summary->start, kMaxSummaryBytes / sectorSize + 1, chainWhole),
                static_cast<std::size_t>(summary->size));
        } else if (!entries.empty()) {
            // In the mini stream: 64-byte sectors chained by the mini FAT, kept in the root's
            // chain.
            bool chainWhole = false;
            const auto miniFat =
                file.Read(file.Chain(fat, Le32Or0(header, 0x3C), Le32Or0(header, 0x40), chainWhole),
                          kMaxFatBytes);
            std::vector<std::uint32_t> mini(miniFat.size() / 4);
            for (std::size_t i = 0; i < mini.size(); ++i) {
                mini[i] = Le32Or0(miniFat, 4 * i);
            }
            const auto rootChain = file.Chain(fat, entries[0].start, fat.size(), chainWhole);
            const auto miniSectors =
                file.Chain(mini, summary->start, kMaxSummaryBytes / 64, chainWhole);
            // Mini sector 10 lies at offset 640 of the mini stream. With 512-byte sectors that is
            // index 1 of the root's chain, 128 bytes in. As 64 divides the sector size, a piece
            // never spans two sectors.
            for (const std::uint32_t m : miniSectors) {
                const std::uint64_t offset = std::uint64_t{m} * 64;
                const std::size_t index = static_cast<std::size_t>(offset >> shift);
                if (index >= rootChain.size()) {
                    break;
                }
                const auto piece =
                    reader.Bytes(file.SectorAt(rootChain[index]) + (offset & (sectorSize - 1)), 64);
                bytes.insert(bytes.end(), piece.begin(), piece.end());
            }
            // The last mini sector is usually only partly used: a stream of 200 bytes takes four,
            // and the 256 bytes read are cut back to 200.
            bytes.resize(
                std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(summary->size)));
        }
        ReadSummary(bytes, out.meta);
    }
    out.check = broken ? CarveCheck::Broken : CarveCheck::Whole;
    return out;
}

}  // namespace vellora::carving
