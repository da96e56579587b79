// PDF: the header, then each "%%EOF" in turn while the bytes after it go on as the same file (an
// incremental update appends objects and a new cross-reference section). The file ends at the
// last of them; its startxref, the cross-reference sections down the /Prev chain and the objects
// they point to are the checks. The title and date come from the Info dictionary or the XMP.

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "core/carving/media_document_walks.h"
#include "core/carving/media_reader.h"
#include "core/carving/pdf_syntax.h"

namespace vellora::carving {

namespace {

using media::WalkReader;
using namespace pdf;

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kMaxXrefBytes = 4 << 20;
constexpr std::size_t kMaxCheckedObjects = 4096;
constexpr int kMaxSections = 64;
// How far from the end and from the start the Info object is looked for by its header where no
// cross-reference table gives it.
constexpr std::uint64_t kInfoSearch = 4u << 20;
// Object streams inflated to look for it, and their largest size.
constexpr int kMaxObjectStreams = 16;
constexpr std::uint64_t kMaxObjectStreamBytes = 1u << 20;

// One cross-reference section as the walk reads it.
struct Section {
    bool valid = false;
    bool stream = false;  // an xref stream, whose entries are compressed
    std::optional<std::uint64_t> prev;
    std::optional<std::uint64_t> info;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> objects;  // number, offset
};

Section ReadSection(WalkReader& reader, std::uint64_t at, std::uint64_t end) {
    Section section;
    if (at >= end) {
        return section;
    }
    const auto bytes = reader.Bytes(
        at, static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kMaxXrefBytes)));
    const std::string_view s = View(bytes);
    if (s.starts_with("xref")) {
        std::size_t pos = 4;
        while (section.objects.size() < kMaxCheckedObjects * 16) {
            std::size_t mark = pos;
            const auto first = Number(s, pos);
            const auto count = Number(s, pos);
            if (!first || !count) {
                pos = mark;
                break;
            }
            for (std::uint64_t i = 0; i < *count; ++i) {
                const auto offset = Number(s, pos);
                const auto generation = Number(s, pos);
                while (pos < s.size() && IsSpace(s[pos])) {
                    ++pos;
                }
                if (!offset || !generation || pos >= s.size() || (s[pos] != 'n' && s[pos] != 'f')) {
                    return section;
                }
                if (s[pos] == 'n' && section.objects.size() < kMaxCheckedObjects) {
                    section.objects.emplace_back(*first + i, *offset);
                }
                ++pos;
            }
        }
        while (pos < s.size() && IsSpace(s[pos])) {
            ++pos;
        }
        if (s.substr(pos, 7) != "trailer") {
            return section;
        }
        // The trailer ends before its startxref; a later update's trailer is not this one's.
        const std::size_t tail = s.find("startxref", pos);
        const std::string_view dict = s.substr(
            pos,
            std::min<std::size_t>(tail == std::string_view::npos ? s.size() : tail - pos, 4096));
        section.prev = KeyNumber(dict, "/Prev");
        section.info = KeyNumber(dict, "/Info");
        section.valid = true;
        return section;
    }
    if (ObjectHeader(s, 0, std::nullopt)) {
        const std::size_t streamAt = s.find("stream");
        const std::string_view dict = s.substr(0, std::min<std::size_t>(streamAt, 4096));
        if (dict.find("/XRef") == std::string_view::npos) {
            return section;
        }
        section.stream = true;
        section.prev = KeyNumber(dict, "/Prev");
        section.info = KeyNumber(dict, "/Info");
        section.valid = true;
    }
    return section;
}

// The offset startxref gives before the "%%EOF" at `eof`.
std::optional<std::uint64_t> StartXref(WalkReader& reader, std::uint64_t eof) {
    const std::uint64_t from = eof > 64 ? eof - 64 : 0;
    const auto bytes = reader.Bytes(from, static_cast<std::size_t>(eof - from));
    const std::string_view s = View(bytes);
    const std::size_t at = s.rfind("startxref");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t pos = at + 9;
    return Number(s, pos);
}

// Whether the bytes at `at` go on as more of the file: an object or a cross-reference section.
bool GoesOn(WalkReader& reader, std::uint64_t at) {
    const auto bytes = reader.Bytes(at, 96);
    const std::string_view s = View(bytes);
    std::size_t pos = 0;
    while (pos < s.size() && IsSpace(s[pos])) {
        ++pos;
    }
    return s.substr(pos, 4) == "xref" || ObjectHeader(s, pos, std::nullopt);
}

struct ScanHit {
    std::optional<std::uint64_t> eof;
    std::optional<std::uint64_t> endobj;  // end of the last "endobj" before it
};

// The bytes the search for "%%EOF" reads, kept from one search to the next so that a file with
// many of them is read once.
struct ScanWindow {
    std::uint64_t at = 0;
    std::vector<std::byte> bytes;
};

// The next "%%EOF" from `from`, and the last "endobj" on the way; the first XMP title seen is
// kept.
ScanHit NextEof(WalkReader& reader, std::uint64_t from, std::string& xmp, ScanWindow& window) {
    ScanHit hit;
    constexpr std::size_t kOverlap = 16;
    for (std::uint64_t at = from; at < reader.Limit();) {
        const std::uint64_t windowEnd = window.at + window.bytes.size();
        const bool tail = window.bytes.size() < kChunk;
        if (at < window.at || at >= windowEnd || (!tail && windowEnd - at <= kOverlap)) {
            window.at = at;
            window.bytes = reader.Bytes(at, kChunk);
        }
        const std::size_t skip = static_cast<std::size_t>(at - window.at);
        const std::string_view s = View(window.bytes).substr(std::min(skip, window.bytes.size()));
        if (s.size() < 5) {
            break;
        }
        const std::size_t eof = s.find("%%EOF");
        const std::string_view before = s.substr(0, eof == std::string_view::npos ? s.size() : eof);
        const std::size_t endobj = before.rfind("endobj");
        if (endobj != std::string_view::npos) {
            hit.endobj = at + endobj + 6;
        }
        if (xmp.empty()) {
            const std::size_t title = before.find("<dc:title");
            if (title != std::string_view::npos) {
                xmp = std::string(before.substr(title, 2048));
            }
        }
        if (eof != std::string_view::npos) {
            hit.eof = at + eof;
            return hit;
        }
        if (window.bytes.size() < kChunk) {
            break;
        }
        at = window.at + window.bytes.size() - kOverlap;
    }
    return hit;
}

std::uint64_t PastEol(WalkReader& reader, std::uint64_t at) {
    const auto c = reader.Byte(at);
    if (c == '\r') {
        return reader.Byte(at + 1) == '\n' ? at + 2 : at + 1;
    }
    return c == '\n' ? at + 1 : at;
}

void ReadInfoText(std::string_view s, CarveMetadata& meta) {
    const std::size_t open = s.find("<<");
    if (open == std::string_view::npos) {
        return;
    }
    s = s.substr(open, s.find("endobj") - open);
    if (const auto title = KeyString(s, "/Title")) {
        meta.title = TextString(*title);
    }
    if (const auto date = KeyString(s, "/CreationDate")) {
        meta.taken = PdfDate(*date);
    }
}

void ReadInfo(WalkReader& reader, std::uint64_t at, CarveMetadata& meta) {
    const auto bytes = reader.Bytes(at, 16384);
    ReadInfoText(View(bytes), meta);
}

// The zlib stream of `compressed`, inflated into at most `max` bytes.
std::string InflateStream(ByteSpan compressed, std::size_t max) {
    std::string out(max, '\0');
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return {};
    }
    z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// The Info dictionary where it lies in an object stream: each /ObjStm near `from`..`to` is
// inflated and its table of objects looked up for `info`.
bool InfoInObjectStreams(WalkReader& reader, std::uint64_t from, std::uint64_t to,
                         std::uint64_t info, CarveMetadata& meta) {
    for (int streams = 0; streams < kMaxObjectStreams; ++streams) {
        const auto hit = reader.Find(from, to, "/ObjStm");
        if (!hit) {
            return false;
        }
        from = *hit + 1;
        const std::uint64_t before = *hit > 1024 ? *hit - 1024 : 0;
        const auto bytes = reader.Bytes(before, 8192);
        const std::string_view s = View(bytes);
        const std::size_t at = static_cast<std::size_t>(*hit - before);
        const std::size_t obj = s.rfind("obj", at);
        const std::size_t stream = s.find("stream", at);
        if (obj == std::string_view::npos || stream == std::string_view::npos) {
            continue;
        }
        const std::string_view dict = s.substr(obj, stream - obj);
        const auto count = KeyNumber(dict, "/N");
        const auto first = KeyNumber(dict, "/First");
        const auto length = KeyNumber(dict, "/Length");
        if (!count || !first || !length || *length > kMaxObjectStreamBytes ||
            dict.find("/FlateDecode") == std::string_view::npos ||
            dict.find("/DecodeParms") != std::string_view::npos) {
            continue;
        }
        std::uint64_t data = before + stream + 6;
        data += reader.Byte(data) == '\r' ? 1 : 0;
        data += reader.Byte(data) == '\n' ? 1 : 0;
        const auto compressed = reader.Bytes(data, static_cast<std::size_t>(*length));
        const std::string objects = InflateStream(compressed, kMaxObjectStreamBytes);
        std::size_t pos = 0;
        for (std::uint64_t i = 0; i < *count && i < kMaxCheckedObjects; ++i) {
            const auto number = Number(objects, pos);
            const auto offset = Number(objects, pos);
            if (!number || !offset) {
                break;
            }
            if (*number == info && *first + *offset < objects.size()) {
                ReadInfoText(std::string_view(objects).substr(
                                 static_cast<std::size_t>(*first + *offset), 16384),
                             meta);
                return true;
            }
        }
    }
    return false;
}

void ReadXmp(std::string_view xmp, CarveMetadata& meta) {
    const std::size_t li = xmp.find("<rdf:li");
    const std::size_t open = xmp.find('>', li == std::string_view::npos ? 0 : li);
    if (open == std::string_view::npos) {
        return;
    }
    const std::size_t close = xmp.find('<', open);
    if (close == std::string_view::npos) {
        return;
    }
    const std::string_view text = xmp.substr(open + 1, close - open - 1);
    if (media::IsUtf8(AsBytes(text.data(), text.size()))) {
        meta.title = media::CleanText(text);
    }
}

}  // namespace

bool PdfStarts(ByteSpan head) {
    return HasAscii(head, 0, "%PDF-") && head.size() >= 8 && IsDigit(static_cast<char>(head[5])) &&
           static_cast<char>(head[6]) == '.' && IsDigit(static_cast<char>(head[7]));
}

std::optional<CarvedFile> PdfWalk(CarveSource& source, std::uint64_t start, std::uint64_t limit) {
    WalkReader reader(source, start, limit);
    if (!PdfStarts(reader.Bytes(0, 8))) {
        return std::nullopt;
    }
    std::string xmp;
    std::optional<std::uint64_t> end;
    std::optional<std::uint64_t> lastEndobj;
    std::optional<std::uint64_t> xref;  // the last section's offset, where startxref holds
    bool updating = false;              // objects follow the last "%%EOF" found
    ScanWindow window;
    for (std::uint64_t from = 8;;) {
        const ScanHit hit = NextEof(reader, from, xmp, window);
        if (hit.endobj) {
            lastEndobj = hit.endobj;
        }
        if (!hit.eof) {
            break;
        }
        updating = false;
        end = PastEol(reader, *hit.eof + 5);
        xref.reset();
        const auto offset = StartXref(reader, *hit.eof);
        if (offset && *offset < *hit.eof) {
            xref = offset;
        }
        if (!GoesOn(reader, *end)) {
            break;
        }
        from = *end;
        updating = true;
    }
    CarvedFile file;
    file.extension = "pdf";
    if (!end) {
        // Cut short: the objects found are kept.
        if (!lastEndobj) {
            return std::nullopt;
        }
        file.length = PastEol(reader, *lastEndobj);
        file.check = CarveCheck::Broken;
        if (!xmp.empty()) {
            ReadXmp(xmp, file.meta);
        }
        return file;
    }
    file.length = *end;
    if (updating) {
        // An update cut short: its objects are kept, and the file is not whole.
        if (lastEndobj && *lastEndobj > *end) {
            file.length = PastEol(reader, *lastEndobj);
        }
        xref.reset();
    }
    // The sections down the /Prev chain, and the objects of each table.
    bool whole = xref.has_value();
    bool unchecked = false;
    std::optional<std::uint64_t> info;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> objects;
    std::set<std::uint64_t> seen;
    for (std::optional<std::uint64_t> at = xref; at && whole;) {
        if (!seen.insert(*at).second || seen.size() > kMaxSections) {
            whole = false;
            break;
        }
        Section section = ReadSection(reader, *at, *end);
        if (!section.valid) {
            whole = false;
            break;
        }
        unchecked = unchecked || section.stream;
        if (!info) {
            info = section.info;
        }
        objects.insert(objects.end(), section.objects.begin(), section.objects.end());
        at = section.prev;
    }
    std::optional<std::uint64_t> infoAt;
    for (std::size_t i = 0; i < objects.size() && i < kMaxCheckedObjects; ++i) {
        const auto [number, offset] = objects[i];
        const auto bytes = reader.Bytes(offset, 32);
        if (offset >= *end || !ObjectHeader(View(bytes), 0, number)) {
            whole = false;
            break;
        }
        if (info && number == *info && !infoAt) {
            infoAt = offset;
        }
    }
    if (info && !infoAt) {
        // In a file with compressed cross-references the Info object is found by its header,
        // which writers put near the end or near the start.
        const std::uint64_t tail = *end > kInfoSearch ? *end - kInfoSearch : 0;
        const std::pair<std::uint64_t, std::uint64_t> ranges[] = {{tail, *end},
                                                                  {0, std::min(*end, kInfoSearch)}};
        for (const auto& [from, to] : ranges) {
            for (const char eol : {'\n', '\r'}) {
                const std::string header = eol + std::to_string(*info) + " 0 obj";
                if (const auto hit = !infoAt ? reader.Find(from, to, header) : std::nullopt) {
                    infoAt = *hit + 1;
                }
            }
        }
    }
    if (infoAt) {
        ReadInfo(reader, *infoAt, file.meta);
    } else if (info) {
        const std::uint64_t tail = *end > kInfoSearch ? *end - kInfoSearch : 0;
        if (!InfoInObjectStreams(reader, tail, *end, *info, file.meta) && tail > 0) {
            InfoInObjectStreams(reader, 0, std::min(*end, kInfoSearch), *info, file.meta);
        }
    }
    if (file.meta.title.empty() && !xmp.empty()) {
        ReadXmp(xmp, file.meta);
    }
    file.check = !whole      ? CarveCheck::Broken
                 : unchecked ? CarveCheck::Unchecked
                             : CarveCheck::Whole;
    return file;
}

}  // namespace vellora::carving
