// ZIP and the formats built on it (OOXML, ODF, EPUB): the local headers walked member by member,
// each member's CRC-32 checked on its bytes (deflated ones inflated into a bounded buffer), then
// the central directory and its end record, which must agree with what the walk found.

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/carving/media_document_walks.h"
#include "core/carving/media_reader.h"

namespace vellora::carving {

namespace {

using media::WalkReader;

// Signatures as little-endian reads give them: the bytes 50 4B 03 04 come out as 0x04034b50.
constexpr std::uint32_t kLocalHeader = 0x04034b50;  // "PK\3\4"
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kEnd64Record = 0x06064b50;
constexpr std::uint32_t kEnd64Locator = 0x07064b50;
constexpr std::uint32_t kDescriptor = 0x08074b50;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// This and kHasDescriptor are bits of the header's flags, while kStored and kDeflated are method
// numbers; the two eights are unrelated.
constexpr std::uint16_t kEncrypted = 1;
constexpr std::uint16_t kHasDescriptor = 8;
// Bounds the memory the member list can take and, in ReadDirectory, the entries read.
constexpr std::size_t kMaxMembers = 1 << 20;
// The members' inflated bytes checked per archive: a few times what is read, so that a crafted
// member that inflates a thousandfold costs no more than reading a large archive.
constexpr std::uint64_t kInflateFloor = 64u << 20;
constexpr std::uint64_t kInflatePerByte = 32;
// A document's metadata member is read up to this size.
constexpr std::size_t kMaxMetaBytes = 256 * 1024;
// How far past a broken member the end record is looked for.
constexpr std::uint64_t kEndSearch = 64u << 20;

// What the walk keeps of a member for ReadDirectory, which matches members by position. `crc`
// means nothing until `checked` is set.
struct Member {
    std::uint64_t offset = 0;  // of its local header
    std::uint32_t crc = 0;     // as its bytes give it
    bool checked = false;
};

// There are three outcomes: `ended`, `outOfBudget`, or neither, which ZipWalk takes as damage.
struct Inflated {
    bool ended = false;  // the deflate stream came to its end
    bool outOfBudget = false;
    std::uint64_t consumed = 0;
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
};

// Inflates the raw deflate stream at `at` (at most `maxIn` bytes of it), taking its CRC-32 and
// keeping up to `keepMax` bytes of what it gives in `keep`.
Inflated Inflate(WalkReader& reader, std::uint64_t at, std::uint64_t maxIn, std::uint64_t& budget,
                 std::vector<std::byte>* keep = nullptr, std::size_t keepMax = 0) {
    Inflated result;
    result.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    z_stream z{};
    // Negative window bits ask zlib for raw deflate, as ZIP members carry no zlib header or
    // trailer. On failure `ended` stays false.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        return result;
    }
    // Declared outside the loop because z.next_in points into it from one inflate call to the
    // next.
    std::vector<std::byte> in;
    std::vector<Bytef> out(64 * 1024);
    std::uint64_t fed = 0;
    for (;;) {
        if (z.avail_in == 0) {
            if (fed >= maxIn) {
                break;
            }
            in = reader.Bytes(at + fed, static_cast<std::size_t>(
                                            std::min<std::uint64_t>(64 * 1024, maxIn - fed)));
            if (in.empty()) {
                break;
            }
            fed += in.size();
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = static_cast<uInt>(in.size());
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t made = out.size() - z.avail_out;
        result.crc =
            static_cast<std::uint32_t>(crc32(result.crc, out.data(), static_cast<uInt>(made)));
        result.produced += made;
        // Keeping stops at keepMax but inflating goes on, since the CRC and the end of the stream
        // need the whole member.
        if (keep != nullptr && keep->size() < keepMax) {
            const std::size_t take = std::min(made, keepMax - keep->size());
            const auto* from = reinterpret_cast<const std::byte*>(out.data());
            keep->insert(keep->end(), from, from + take);
        }
        // The archive's members share one budget. Once it is 0, a later deflated member that
        // yields even one byte stops after its first round of output, so the rest of the archive
        // can still be walked cheaply by its sizes.
        if (made > budget) {
            budget = 0;
            result.outOfBudget = true;
            break;
        }
        budget -= made;
        if (rc == Z_STREAM_END) {
            result.ended = true;
            break;
        }
        // A result other than Z_OK is an error or a stall, and a round that gives no output with
        // input left over would repeat for ever.
        if (rc != Z_OK || (made == 0 && z.avail_in != 0)) {
            break;
        }
    }
    // Counts what zlib used, not what was fed, since the last chunk may reach past the stream.
    // ZipWalk takes a member's size from it when the header gives none.
    result.consumed = z.total_in;
    inflateEnd(&z);
    return result;
}

// `whole` turns false when the bytes run out before `size`; the CRC then covers only a part and
// must not be compared. An empty member gives 0, the CRC-32 of no bytes, with `whole` true.
std::uint32_t StoredCrc(WalkReader& reader, std::uint64_t at, std::uint64_t size, bool& whole) {
    auto crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    whole = true;
    for (std::uint64_t done = 0; done < size;) {
        const auto chunk = reader.Bytes(
            at + done, static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, size - done)));
        if (chunk.empty()) {
            whole = false;
            break;
        }
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()),
                                               static_cast<uInt>(chunk.size())));
        done += chunk.size();
    }
    return crc;
}

// The zip64 extended field of a header's extra bytes: the values whose 32-bit fields hold
// 0xFFFFFFFF, in the order usize, csize, local header offset.
void ReadZip64(ByteSpan extra, std::uint64_t* usize, std::uint64_t* csize, std::uint64_t* offset) {
    // The extra bytes are a run of records: id (2), size (2), data. A tail too short for a
    // record's head ends the walk.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = Le16Or0(extra, at);
        const std::uint16_t size = Le16Or0(extra, at + 2);
        if (id == 1) {
            std::size_t field = at + 4;
            const std::size_t end = std::min(extra.size(), at + 4 + size);
            // A value is present only where its 32-bit field is full, so `field` moves on only
            // when one is taken. With usize and offset at 0xFFFFFFFF and csize at 100, the first 8
            // bytes are usize and the next 8 the offset. ZipWalk passes a null offset because
            // local headers have none.
            for (std::uint64_t* value : {usize, csize, offset}) {
                if (value != nullptr && *value == 0xFFFFFFFF && field + 8 <= end) {
                    *value = Le64Or0(extra, field);
                    field += 8;
                }
            }
            return;
        }
        at += 4 + static_cast<std::size_t>(size);
    }
}

std::string AsText(const std::vector<std::byte>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The text between <tag ...> and </tag>, entities undone.
std::string XmlElement(std::string_view xml, std::string_view tag) {
    // Searches the text instead of parsing it, so the document need not be well formed; with no
    // usable element the result is empty.
    const std::string open = "<" + std::string(tag);
    for (std::size_t from = 0;;) {
        const std::size_t at = xml.find(open, from);
        if (at == std::string_view::npos) {
            return {};
        }
        const std::size_t after = at + open.size();
        from = after;
        if (after >= xml.size() || (xml[after] != '>' && xml[after] != ' ' && xml[after] != '/')) {
            continue;  // a longer tag name
        }
        const std::size_t close = xml.find('>', after);
        // An empty element such as <dc:title/> has no text, so a later one of the same name is
        // tried.
        if (close == std::string_view::npos || xml[close - 1] == '/') {
            continue;
        }
        const std::size_t end = xml.find("</" + std::string(tag) + ">", close);
        if (end == std::string_view::npos) {
            return {};
        }
        std::string text;
        const std::string_view raw = xml.substr(close + 1, end - close - 1);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                text += raw[i];
                continue;
            }
            const std::size_t semi = raw.find(';', i);
            // A bare ampersand, as in `AT&T`, is kept and reading goes on with the next character.
            // The bound keeps a far-off ';' from being taken for the end of an entity.
            if (semi == std::string_view::npos || semi - i > 10) {
                text += '&';
                continue;
            }
            const std::string_view name = raw.substr(i + 1, semi - i - 1);
            if (name == "amp") {
                text += '&';
            } else if (name == "lt") {
                text += '<';
            } else if (name == "gt") {
                text += '>';
            } else if (name == "quot") {
                text += '"';
            } else if (name == "apos") {
                text += '\'';
            } else if (name.size() > 1 && name[0] == '#') {
                // &#x41; gives 4, then 4 * 16 + 1 = 65, the letter A. The loop ends once c reaches
                // 0x110000, one past the last Unicode code point, which keeps the multiplication
                // from overflowing.
                std::uint32_t c = 0;
                const bool hex = name[1] == 'x' || name[1] == 'X';
                for (std::size_t k = hex ? 2 : 1; k < name.size() && c < 0x110000; ++k) {
                    const char d = name[k];
                    const int v = d >= '0' && d <= '9'          ? d - '0'
                                  : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                                  : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                                : -1;
                    if (v < 0) {
                        break;
                    }
                    c = c * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
                }
                media::AppendUtf8(text, c);
            } else {
                // An entity not known here stays as written, with its '&' and ';'.
                text += raw.substr(i, semi - i + 1);
            }
            i = semi;
        }
        // A document that declares another encoding than UTF-8 is read as ISO-8859-1.
        if (!media::IsUtf8(AsBytes(text.data(), text.size()))) {
            text = media::Latin1ToUtf8(AsBytes(text.data(), text.size()));
        }
        return media::CleanText(text);
    }
}

void ReadDocumentMeta(std::string_view xml, CarveMetadata& meta) {
    // Runs once for each metadata member found, so what an earlier one gave is kept.
    if (meta.title.empty()) {
        meta.title = XmlElement(xml, "dc:title");
    }
    if (meta.taken.kind == TimeKind::None) {
        // Tried in order of preference: the first two name the creation, while dc:date may be some
        // other date and so comes last.
        for (const std::string_view tag : {"dcterms:created", "meta:creation-date", "dc:date"}) {
            meta.taken = media::ParseXmlDate(XmlElement(xml, tag));
            if (meta.taken.kind != TimeKind::None) {
                break;
            }
        }
    }
}

// Returns views of string literals, so the result outlives `mime`, which ZipWalk passes as a
// temporary. It is empty for an unknown type, which makes ZipWalk go by folder names instead.
std::string_view TypeOfMime(std::string_view mime) {
    while (!mime.empty() && (mime.back() == '\n' || mime.back() == '\r' || mime.back() == ' ')) {
        mime.remove_suffix(1);
    }
    if (mime == "application/vnd.oasis.opendocument.text") {
        return "odt";
    }
    if (mime == "application/vnd.oasis.opendocument.spreadsheet") {
        return "ods";
    }
    if (mime == "application/vnd.oasis.opendocument.presentation") {
        return "odp";
    }
    if (mime == "application/vnd.oasis.opendocument.graphics") {
        return "odg";
    }
    if (mime == "application/epub+zip") {
        return "epub";
    }
    return {};
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// What the central directory and its end record say, from `at` on.
struct Directory {
    // Set once the end record has been read; from then on `end` can be used even where `agrees` is
    // false.
    bool found = false;
    bool agrees = false;  // entries, offsets, CRCs and sizes as the walk found them
    std::uint64_t end = 0;
};

// Steps through the central headers from where the members stopped, then over the optional zip64
// records to the end record. The early returns leave `found` false, which makes ZipWalk search
// further on.
Directory ReadDirectory(WalkReader& reader, std::uint64_t at, const std::vector<Member>& members) {
    Directory dir;
    const std::uint64_t cdStart = at;
    std::size_t entries = 0;
    bool agrees = true;
    std::byte header[46];
    while (entries <= kMaxMembers && reader.Le32(at) == kCentralHeader) {
        if (!reader.Read(at, header)) {
            return dir;
        }
        const std::uint32_t crc = Le32Or0(header, 16);
        std::uint64_t csize = Le32Or0(header, 20);
        std::uint64_t usize = Le32Or0(header, 24);
        const std::uint16_t n = Le16Or0(header, 28), e = Le16Or0(header, 30),
                            c = Le16Or0(header, 32);
        std::uint64_t offset = Le32Or0(header, 42);
        // The sizes go along with the offset because ReadZip64 must know which of them come before
        // it in the field.
        if (csize == 0xFFFFFFFF || usize == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
            const auto extra = reader.Bytes(at + 46 + n, e);
            ReadZip64(extra, &usize, &csize, &offset);
        }
        // Entry k must name the k-th member walked. CRCs are compared only where the walk could
        // work one out.
        if (entries >= members.size() || members[entries].offset != offset ||
            (members[entries].checked && members[entries].crc != crc)) {
            agrees = false;
        }
        ++entries;
        at += 46ull + n + e + c;
    }
    // Taken before the zip64 records are passed, as the end record's size covers the central
    // headers alone.
    const std::uint64_t cdSize = at - cdStart;
    if (reader.Le32(at) == kEnd64Record) {
        const auto size = reader.Le64(at + 4);
        // The size leaves out the 12 bytes of the signature and of itself: the usual 44 makes 56
        // bytes in all. The bound stops a damaged size from throwing `at` far off.
        if (!size || *size > (1u << 20)) {
            return dir;
        }
        at += 12 + *size;
    }
    if (reader.Le32(at) == kEnd64Locator) {
        at += 20;
    }
    std::byte end[22];
    if (reader.Le32(at) != kEndRecord || !reader.Read(at, end)) {
        return dir;
    }
    dir.found = true;
    const std::uint16_t total = Le16Or0(end, 10);
    const std::uint32_t size = Le32Or0(end, 12);
    const std::uint32_t offset = Le32Or0(end, 16);
    dir.end = at + 22 + Le16Or0(end, 20);
    // The comment's length leads past the limit: the end is clipped, and the directory no longer
    // counts as agreeing.
    if (dir.end > reader.Limit()) {
        dir.end = reader.Limit();
        agrees = false;
    }
    // A field of all ones means that the value sits in the zip64 records, so it is not compared.
    // The mask lets a count that wrapped at 16 bits pass: 70000 entries are held as 4464.
    dir.agrees =
        agrees && entries == members.size() && (total == 0xFFFF || total == (entries & 0xFFFF)) &&
        (size == 0xFFFFFFFF || size == cdSize) && (offset == 0xFFFFFFFF || offset == cdStart);
    return dir;
}

}  // namespace

// Tells only that a plausible local header stands here. Each later member of an archive has one
// too, so a match need not be an archive's first byte.
bool ZipStarts(ByteSpan head) {
    // A local header of a version a writer uses, a method of the usual ones and a name.
    if (Le32Or0(head, 0) != kLocalHeader || head.size() < 30) {
        return false;
    }
    // The low byte holds the version times ten, so 63 stands for 6.3.
    const std::uint16_t version = Le16Or0(head, 4) & 0xFF;
    const std::uint16_t method = Le16Or0(head, 8);
    const std::uint16_t nameLength = Le16Or0(head, 26);
    return version <= 63 &&
           (method <= 20 || method == 93 || method == 95 || method == 98 || method == 99) &&
           nameLength > 0;
}

// For each member the walk finds where its data ends, works out the CRC where it can, steps over a
// descriptor and compares. Positions count from `start`, the base the directory's offsets use as
// well. Damage that leaves a member's end known sets `broken` and the walk goes on; where the end
// is unknown the walk stops, and an end record is searched for.
std::optional<CarvedFile> ZipWalk(CarveSource& source, std::uint64_t start, std::uint64_t limit) {
    WalkReader reader(source, start, limit);
    // Grows with the limit: 10 MiB gives 64 + 320 = 384 MiB. Capping the limit at 2^40 keeps the
    // product from overflowing.
    std::uint64_t budget =
        kInflateFloor + kInflatePerByte * std::min<std::uint64_t>(reader.Limit(), 1ull << 40);
    CarvedFile file;
    std::vector<Member> members;
    bool broken = false;
    bool unchecked = false;
    std::string_view type;
    bool word = false, excel = false, powerpoint = false;
    std::uint64_t at = 0;
    std::byte header[30];
    while (members.size() < kMaxMembers && reader.Le32(at) == kLocalHeader) {
        if (!reader.Read(at, header)) {
            broken = true;
            break;
        }
        const std::uint16_t flags = Le16Or0(header, 6);
        const std::uint16_t method = Le16Or0(header, 8);
        // Not const, because a data descriptor replaces it below.
        std::uint32_t crc = Le32Or0(header, 14);
        std::uint64_t csize = Le32Or0(header, 18);
        std::uint64_t usize = Le32Or0(header, 22);
        const std::uint16_t n = Le16Or0(header, 26), e = Le16Or0(header, 28);
        const auto nameBytes = reader.Bytes(at + 30, n);
        const std::string name = AsText(nameBytes);
        bool zip64 = false;
        if (csize == 0xFFFFFFFF || usize == 0xFFFFFFFF) {
            ReadZip64(reader.Bytes(at + 30 + n, e), &usize, &csize, nullptr);
            // Remembered because it widens the sizes in the descriptor to 8 bytes each.
            zip64 = true;
        }
        const std::uint64_t dataAt = at + 30 + n + e;
        if (nameBytes.size() != n || dataAt > reader.Limit()) {
            broken = true;
            break;
        }
        Member member;
        member.offset = at;
        const bool descriptor = (flags & kHasDescriptor) != 0;
        const bool encrypted = (flags & kEncrypted) != 0;
        // A writer that streams does not know the size yet and leaves 0. Where a descriptor
        // follows but the header does give a size, that size is used.
        const bool sizeUnknown = descriptor && csize == 0;
        // The members whose XML holds the title and date: the core properties of OOXML, ODF's
        // meta.xml and the package file of an EPUB.
        const bool isMeta = name == "docProps/core.xml" || name == "meta.xml" ||
                            (EndsWith(name, ".opf") && csize <= kMaxMetaBytes);
        std::vector<std::byte> kept;
        std::uint64_t dataEnd = 0;
        if (!encrypted && method == kDeflated) {
            const std::uint64_t room = reader.Limit() - dataAt;
            // With the size unknown the stream may use all the room left, since deflate marks its
            // own end.
            const Inflated inflated =
                Inflate(reader, dataAt, sizeUnknown ? room : std::min(csize, room), budget,
                        isMeta ? &kept : nullptr, kMaxMetaBytes);
            if (inflated.outOfBudget) {
                if (sizeUnknown) {
                    // Nothing tells where the next member starts. `at` stays on this member's
                    // header, and recording the member lets the search for an end record go ahead
                    // even when it is the first.
                    members.push_back(member);
                    broken = true;
                    break;
                }
                // The size is known, so the member can still be passed over, only without a check
                // of its CRC.
                unchecked = true;
            } else if (!inflated.ended || (!sizeUnknown && inflated.consumed != csize)) {
                // The stream must end exactly at the declared size. Where there is such a size,
                // the walk goes on from it all the same.
                broken = true;
                if (sizeUnknown) {
                    members.push_back(member);
                    break;
                }
            } else {
                member.crc = inflated.crc;
                member.checked = true;
                if (sizeUnknown) {
                    // Data at 1000 whose stream used 350 bytes puts the descriptor at 1350.
                    csize = inflated.consumed;
                }
            }
            dataEnd = dataAt + csize;
        } else if (sizeUnknown) {
            // Stored behind a descriptor: the descriptor whose size is the bytes before it.
            std::uint64_t from = dataAt;
            std::optional<std::uint64_t> found;
            // The number of tries bounds the cost of data that is full of false signatures.
            for (int tries = 0; tries < 64; ++tries) {
                const auto hit = reader.Find(from, reader.Limit(), "PK\x07\x08");
                if (!hit) {
                    break;
                }
                // The size sits 8 bytes into a descriptor, after the signature and the CRC. Stored
                // data can hold the same signature, as a zip within a zip may, so a hit counts
                // only when its size fits: with data at 1000, one at 1500 must say 500.
                if (reader.Le32(*hit + 8) == *hit - dataAt) {
                    found = hit;
                    break;
                }
                from = *hit + 1;
            }
            if (!found) {
                members.push_back(member);
                broken = true;
                break;
            }
            csize = *found - dataAt;
            dataEnd = *found;
            unchecked = unchecked || encrypted;
        } else {
            dataEnd = dataAt + csize;
            // Passed over by its size: encrypted data and methods other than stored and deflated
            // cannot be checked here.
            unchecked = unchecked || encrypted || method != kStored;
        }
        if (!encrypted && method == kStored && !member.checked) {
            bool whole = false;
            member.crc = StoredCrc(reader, dataAt, csize, whole);
            member.checked = whole;
            // `mimetype` is kept on this path alone, as ODF and EPUB store it uncompressed.
            if (isMeta || name == "mimetype") {
                kept = reader.Bytes(dataAt, static_cast<std::size_t>(
                                                std::min<std::uint64_t>(csize, kMaxMetaBytes)));
            }
        }
        at = dataEnd;
        if (descriptor) {
            // The signature is optional; without it the descriptor begins with the CRC.
            const bool signed_ = reader.Le32(at) == kDescriptor;
            const std::uint64_t fields = signed_ ? at + 4 : at;
            crc = reader.Le32(fields).value_or(0);
            // The CRC takes 4 bytes and the two sizes 4 or 8 each: 12 in all, or 20 with zip64.
            at = fields + (zip64 ? 20 : 12);
        }
        if (at > reader.Limit()) {
            at = reader.Limit();
            broken = true;
            break;
        }
        if (member.checked && member.crc != crc) {
            broken = true;
        }
        // Counts only as the first member, where ODF and EPUB put it; a member of that name
        // elsewhere says nothing about the type.
        if (members.empty() && name == "mimetype") {
            type = TypeOfMime(AsText(kept));
        }
        word = word || name.starts_with("word/");
        excel = excel || name.starts_with("xl/");
        powerpoint = powerpoint || name.starts_with("ppt/");
        if (isMeta && !kept.empty()) {
            ReadDocumentMeta(AsText(kept), file.meta);
        }
        members.push_back(member);
    }
    if (members.empty()) {
        return std::nullopt;
    }
    Directory dir = ReadDirectory(reader, at, members);
    if (!dir.found) {
        // The members stop making sense before their directory: an end record further on whose
        // directory ends where it stands is this archive's.
        broken = true;
        std::uint64_t from = at;
        const std::uint64_t to = std::min(reader.Limit(), at + kEndSearch);
        for (int tries = 0; tries < 256; ++tries) {
            const auto hit = reader.Find(from, to, "PK\x05\x06");
            if (!hit) {
                break;
            }
            const auto size = reader.Le32(*hit + 12), offset = reader.Le32(*hit + 16);
            const auto comment = reader.Le16(*hit + 20);
            // The offset counts from the archive's start, so a directory of 300 bytes at 5000 must
            // have its end record at 5300. The record of an archive stored inside a member counts
            // from that archive's own start and normally fails this. The cast keeps the sum from
            // wrapping at 32 bits.
            if (size && offset && comment && *offset < *hit &&
                static_cast<std::uint64_t>(*offset) + *size == *hit) {
                dir.found = true;
                dir.end = std::min(reader.Limit(), *hit + 22 + *comment);
                break;
            }
            from = *hit + 1;
        }
    }
    // Without an end record the file stops at `at`: past the last member walked, or before the one
    // whose end is unknown.
    file.length = dir.found ? dir.end : at;
    // Happens when the first member's end is unknown and no end record turned up.
    if (file.length == 0) {
        return std::nullopt;
    }
    // Broken outranks Unchecked: a member that could not be checked matters only where nothing was
    // found wrong.
    file.check = broken || !dir.found || !dir.agrees ? CarveCheck::Broken
                 : unchecked                         ? CarveCheck::Unchecked
                                                     : CarveCheck::Whole;
    if (type.empty()) {
        // Folder names decide only where no known mimetype did; with none of the three folders it
        // is a plain zip.
        type = word ? "docx" : excel ? "xlsx" : powerpoint ? "pptx" : "zip";
    }
    file.extension = std::string(type);
    return file;
}

}  // namespace vellora::carving
