// Ogg: pages walked by their segment tables, each page's CRC checked, to the page that ends the
// last logical stream; the extension from the first packet, the artist and title from the
// comment header of a Vorbis or Opus stream.

#include <array>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "core/carving/media_document_walks.h"
#include "core/carving/media_reader.h"

namespace vellora::carving {

namespace {

// Tells how far an Ogg file reaches from its first page and what kind it is. OggStarts is the test
// on the leading bytes. OggWalk then moves page by page, keeping for each stream serial whether
// its last page was seen, and that record decides both where the walk stops and whether the result
// counts as whole. OggCrc confirms a page before its flags or contents are used, and ReadComments
// fills in the title and artist from a page near the start.
constexpr std::size_t kMaxPages = 1 << 24;
constexpr std::size_t kMaxStreams = 64;

// The CRC of Ogg pages: polynomial 0x04C11DB7, not reflected, starting from 0.
std::uint32_t OggCrc(ByteSpan bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            // Each entry is the register after byte i, placed in the top eight bits, has been
            // shifted out. For i = 1, seven shifts give 0x80000000 and the eighth drops that bit
            // and leaves 0x04C11DB7.
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) {
                r = (r & 0x80000000u) != 0 ? r << 1 ^ 0x04C11DB7u : r << 1;
            }
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The CRC field itself counts as zeros.
        const unsigned b = i >= 22 && i < 26 ? 0 : std::to_integer<unsigned>(bytes[i]);
        crc = crc << 8 ^ table[(crc >> 24 ^ b) & 0xFF];
    }
    return crc;
}

// "KEY=value" comments after the vendor string.
void ReadComments(ByteSpan packet, CarveMetadata& meta) {
    std::size_t at = 4 + Le32Or0(packet, 0);
    const std::uint32_t count = Le32Or0(packet, at);
    at += 4;
    // The test on `at` leaves room for the length field, so the subtraction below cannot wrap. The
    // cap of 1024 bounds the work whatever count the packet claims.
    for (std::uint32_t i = 0; i < count && i < 1024 && at + 4 <= packet.size(); ++i) {
        const std::uint32_t length = Le32Or0(packet, at);
        if (length > packet.size() - at - 4) {
            break;
        }
        const std::string_view c(reinterpret_cast<const char*>(packet.data()) + at + 4, length);
        at += 4 + length;
        const std::size_t eq = c.find('=');
        // `at` already stands past this comment, so skipping one without "=" or with invalid UTF-8
        // still moves on to the next.
        if (eq == std::string_view::npos || !media::IsUtf8(AsBytes(c.data(), c.size()))) {
            continue;
        }
        std::string key(c.substr(0, eq));
        for (char& k : key) {
            k = static_cast<char>(std::toupper(static_cast<unsigned char>(k)));
        }
        // The first comment that yields a non-empty title or artist is kept; later duplicates do
        // not replace it.
        if (key == "TITLE" && meta.title.empty()) {
            meta.title = media::CleanText(c.substr(eq + 1));
        } else if (key == "ARTIST" && meta.artist.empty()) {
            meta.artist = media::CleanText(c.substr(eq + 1));
        }
    }
}

}  // namespace

bool OggStarts(ByteSpan head) {
    // The first page of a stream: version 0, "beginning of stream", granule 0.
    return HasAscii(head, 0, "OggS") && head.size() >= 28 &&
           std::to_integer<unsigned>(head[4]) == 0 &&
           (std::to_integer<unsigned>(head[5]) & 0x02) != 0 && Le64Or0(head, 6) == 0;
}

std::optional<CarvedFile> OggWalk(CarveSource& source, std::uint64_t start, std::uint64_t limit) {
    media::WalkReader reader(source, start, limit);
    CarvedFile file;
    std::map<std::uint32_t, bool> open;  // serial, whether its last page was seen
    bool broken = false;
    std::uint64_t at = 0;
    std::size_t pages = 0;
    for (; pages < kMaxPages; ++pages) {
        std::byte header[27];
        // Not finding another page is no fault in itself: `broken` stays unset, and the check at
        // the end depends on whether the streams seen so far had all ended.
        if (!reader.Read(at, header) || !HasAscii(header, 0, "OggS") ||
            std::to_integer<unsigned>(header[4]) != 0) {
            break;
        }
        const unsigned flags = std::to_integer<unsigned>(header[5]);
        const std::uint32_t serial = Le32Or0(header, 14);
        const bool begins = (flags & 0x02) != 0;
        bool allEnded = !open.empty();
        for (const auto& [s, ended] : open) {
            allEnded = allEnded && ended;
        }
        // After every stream has ended only a new chained stream goes on with the file.
        if (allEnded && !begins) {
            break;
        }
        // A continuing page must belong to a stream already begun here, otherwise it is left out.
        // On the first page `open` is empty, so that page has to begin a stream.
        if (!begins && !open.contains(serial)) {
            break;
        }
        const unsigned segments = std::to_integer<unsigned>(header[26]);
        const auto table = reader.Bytes(at + 27, segments);
        if (table.size() != segments) {
            broken = true;
            at = reader.Limit();
            break;
        }
        // The body is the sum of the segment lengths: a table of 255, 255, 10 gives 520 bytes, and
        // the whole page is 27 + 3 + 520 = 550.
        std::uint64_t body = 0;
        for (const std::byte b : table) {
            body += std::to_integer<unsigned>(b);
        }
        const std::uint64_t size = 27 + segments + body;
        if (size > reader.Limit() - at) {
            broken = true;
            at = reader.Limit();
            break;
        }
        const auto page = reader.Bytes(at, static_cast<std::size_t>(size));
        // A bad first page rejects the candidate. A later one ends the file just before itself,
        // because `at` has not yet moved past it.
        if (page.size() != size || OggCrc(page) != Le32Or0(page, 22)) {
            broken = true;
            if (pages == 0) {
                return std::nullopt;
            }
            break;
        }
        // Serials are never removed, so the limit counts streams across the whole chain. A chained
        // stream that reuses a serial sets its entry back to not ended.
        if (begins && open.size() < kMaxStreams) {
            open[serial] = false;
            const ByteSpan packet = ByteSpan(page).subspan(27 + segments);
            if (file.extension.empty()) {
                // Only the first beginning page sets the extension. The FLAC literal is split
                // because the F would otherwise be read as another digit of the hex escape.
                file.extension = HasAscii(packet, 0, "OpusHead")     ? "opus"
                                 : HasAscii(packet, 0, "\x80theora") ? "ogv"
                                 : HasAscii(packet, 0,
                                            "\x7F"
                                            "FLAC")
                                     ? "oga"
                                     : "ogg";
            }
        } else if (pages == 1 || pages == 2) {
            // The comment header is the second packet of a Vorbis or Opus stream, and page 2
            // allows for one other stream beginning in between. Only the part of the packet lying
            // on this page is read.
            const ByteSpan packet = ByteSpan(page).subspan(27 + segments);
            if (HasAscii(packet, 0, "\x03vorbis")) {
                ReadComments(packet.subspan(7), file.meta);
            } else if (HasAscii(packet, 0, "OpusTags")) {
                ReadComments(packet.subspan(8), file.meta);
            }
        }
        // This comes after the stream is recorded, so a page that both begins and ends its stream
        // closes it.
        if ((flags & 0x04) != 0 && open.contains(serial)) {
            open[serial] = true;
        }
        at += size;
    }
    if (pages == 0 || at == 0) {
        return std::nullopt;
    }
    bool allEnded = true;
    for (const auto& [s, ended] : open) {
        allEnded = allEnded && ended;
    }
    file.length = at;
    file.check = broken || !allEnded ? CarveCheck::Broken : CarveCheck::Whole;
    if (file.extension.empty()) {
        file.extension = "ogg";
    }
    return file;
}

}  // namespace vellora::carving
