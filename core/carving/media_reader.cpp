/*
 * Gives the walks bounded access to a source and turns raw metadata into tidy texts and times.
 * Offsets are relative to the walk's start and are held against the limit before the source is
 * asked. Small reads pass through Read and share one 64 KiB window that Fill reloads, while Bytes
 * and Find go to the source with buffers of their own and leave that window alone. The free
 * functions keep no state: both text decoders build their output through AppendUtf8, and
 * ParseXmlDate hands its fields to FromFields for the range checks.
 */
#include "core/carving/media_reader.h"

#include <algorithm>
#include <cstring>

namespace vellora::carving::media {

namespace {

// Reads of less than this are served from a window of this size.
constexpr std::size_t kWindow = 64 * 1024;
constexpr std::size_t kMaxText = 200;

}  // namespace

// A start at or past the end of the source gives a limit of 0. Otherwise m_start + m_limit stays
// within the source's size, so m_start + at cannot wrap for an `at` inside the limit.
WalkReader::WalkReader(CarveSource& source, std::uint64_t start, std::uint64_t limit)
    : m_source(source), m_start(start) {
    const std::uint64_t size = source.Size();
    m_limit = start < size ? std::min(limit, size - start) : 0;
}

// Loads the window so that it begins exactly at `at`. A short read still replaces the old
// contents, with m_windowSize telling how much is valid. `want` must not exceed kWindow, which
// Read ensures.
bool WalkReader::Fill(std::uint64_t at, std::size_t want) {
    if (at >= m_limit) {
        return false;
    }
    if (m_window.size() < kWindow) {
        m_window.resize(kWindow);
    }
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, m_limit - at));
    m_windowAt = at;
    m_windowSize = m_source.ReadAt(m_start + at, std::span(m_window.data(), count));
    return m_windowSize >= want;
}

bool WalkReader::Read(std::uint64_t at, std::span<std::byte> out) {
    // Compared by subtraction so that a huge `at` taken from a damaged file cannot wrap a sum.
    // `at` equal to the limit passes only with an empty `out`.
    if (at > m_limit || out.size() > m_limit - at) {
        return false;
    }
    if (out.empty()) {
        return true;
    }
    if (out.size() >= kWindow) {
        return m_source.ReadAt(m_start + at, out) == out.size();
    }
    // With 65536 bytes loaded from offset 1000, a 4-byte read at 66532 is still inside, and one at
    // 66533 reloads the window from there.
    const bool inside = at >= m_windowAt && at - m_windowAt <= m_windowSize &&
                        out.size() <= m_windowSize - (at - m_windowAt);
    if (!inside && !Fill(at, out.size())) {
        return false;
    }
    std::memcpy(out.data(), m_window.data() + (at - m_windowAt), out.size());
    return true;
}

std::vector<std::byte> WalkReader::Bytes(std::uint64_t at, std::size_t count) {
    if (at >= m_limit) {
        return {};
    }
    // Clamped before the vector is made, so a count from a damaged file allocates no more than the
    // range left. The resize below then drops what the source did not deliver.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_limit - at));
    std::vector<std::byte> out(count);
    out.resize(m_source.ReadAt(m_start + at, out));
    return out;
}

std::optional<std::uint8_t> WalkReader::Byte(std::uint64_t at) {
    std::byte b[1];
    if (!Read(at, b)) {
        return std::nullopt;
    }
    return std::to_integer<std::uint8_t>(b[0]);
}

std::optional<std::uint16_t> WalkReader::Be16(std::uint64_t at) {
    std::byte b[2];
    if (!Read(at, b)) {
        return std::nullopt;
    }
    // The qualifier is needed: inside the class, the member Be16 hides the free function.
    return media::Be16(b, 0);
}

std::optional<std::uint32_t> WalkReader::Be32(std::uint64_t at) {
    std::byte b[4];
    if (!Read(at, b)) {
        return std::nullopt;
    }
    return media::Be32(b, 0);
}

std::optional<std::uint64_t> WalkReader::Be64(std::uint64_t at) {
    std::byte b[8];
    if (!Read(at, b)) {
        return std::nullopt;
    }
    return media::Be64(b, 0);
}

std::optional<std::uint16_t> WalkReader::Le16(std::uint64_t at) {
    std::byte b[2];
    if (!Read(at, b)) {
        return std::nullopt;
    }
    return vellora::Le16Or0(b, 0);
}

std::optional<std::uint32_t> WalkReader::Le32(std::uint64_t at) {
    std::byte b[4];
    if (!Read(at, b)) {
        return std::nullopt;
    }
    return vellora::Le32Or0(b, 0);
}

std::optional<std::uint64_t> WalkReader::Le64(std::uint64_t at) {
    std::byte b[8];
    if (!Read(at, b)) {
        return std::nullopt;
    }
    return vellora::Le64Or0(b, 0);
}

bool WalkReader::Has(std::uint64_t at, std::string_view text) {
    // The text must fit the stack buffer below, so a longer one counts as absent.
    if (text.size() > 64) {
        return false;
    }
    std::byte b[64];
    if (!Read(at, std::span(b, text.size()))) {
        return false;
    }
    return std::memcmp(b, text.data(), text.size()) == 0;
}

// A hit must lie wholly before `to`. Capping the text at half a window makes a full window advance
// the search by more than half its size.
std::optional<std::uint64_t> WalkReader::Find(std::uint64_t from, std::uint64_t to,
                                              std::string_view text) {
    to = std::min(to, m_limit);
    if (text.empty() || text.size() > kWindow / 2 || from >= to) {
        return std::nullopt;
    }
    std::vector<std::byte> chunk(kWindow);
    for (std::uint64_t at = from; at < to;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, to - at));
        const std::size_t got = m_source.ReadAt(m_start + at, std::span(chunk.data(), want));
        // This also ends a fruitless search: after the last window the overlap leaves text.size()
        // - 1 bytes before `to`, too few for a match. For a 4-byte text, full windows start 65533
        // bytes apart.
        if (got < text.size()) {
            return std::nullopt;
        }
        const auto* begin = reinterpret_cast<const char*>(chunk.data());
        const std::string_view view(begin, got);
        const std::size_t hit = view.find(text);
        if (hit != std::string_view::npos) {
            return at + hit;
        }
        // The source stopped delivering, so the search gives up here and does not step over the
        // gap.
        if (got < want) {
            return std::nullopt;
        }
        // The next window starts early enough to see a text cut in two.
        at += got - (text.size() - 1);
    }
    return std::nullopt;
}

std::uint16_t Be16(ByteSpan bytes, std::size_t at) {
    if (!InBounds(bytes, at, 2)) {
        return 0;
    }
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) << 8 |
                                      std::to_integer<unsigned>(bytes[at + 1]));
}

std::uint32_t Be32(ByteSpan bytes, std::size_t at) {
    // Checked for the whole field first; otherwise three remaining bytes would give a value made
    // of the high half alone.
    if (!InBounds(bytes, at, 4)) {
        return 0;
    }
    return static_cast<std::uint32_t>(Be16(bytes, at)) << 16 | Be16(bytes, at + 2);
}

std::uint64_t Be64(ByteSpan bytes, std::size_t at) {
    if (!InBounds(bytes, at, 8)) {
        return 0;
    }
    return static_cast<std::uint64_t>(Be32(bytes, at)) << 32 | Be32(bytes, at + 4);
}

// Surrogates and values past the Unicode range become U+FFFD, so the output stays encodable. As an
// example of the three-byte form, 0x20AC gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
    }
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsUtf8(ByteSpan bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned c = std::to_integer<unsigned>(bytes[i]);
        // Here 4 marks a byte that cannot begin a character, such as a stray continuation byte
        // 0x80.
        const std::size_t more = c < 0x80             ? 0
                                 : (c & 0xE0) == 0xC0 ? 1
                                 : (c & 0xF0) == 0xE0 ? 2
                                 : (c & 0xF8) == 0xF0 ? 3
                                                      : 4;
        // Refuses a character cut off by the end of the bytes, which also keeps the loop below in
        // bounds.
        if (more == 4 || more > bytes.size() - i - 1) {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            if ((std::to_integer<unsigned>(bytes[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += more + 1;
    }
    return true;
}

// A Latin-1 byte is its own code point, so 0xE9 becomes C3 A9. A zero byte ends the text.
std::string Latin1ToUtf8(ByteSpan bytes) {
    std::string out;
    for (const std::byte b : bytes) {
        const unsigned c = std::to_integer<unsigned>(b);
        if (c == 0) {
            break;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// A byte order mark overrides `bigEndian` and is skipped. An odd last byte is ignored.
std::string Utf16ToUtf8(ByteSpan bytes, bool bigEndian) {
    std::size_t i = 0;
    if (bytes.size() >= 2) {
        const unsigned a = std::to_integer<unsigned>(bytes[0]);
        const unsigned b = std::to_integer<unsigned>(bytes[1]);
        if (a == 0xFE && b == 0xFF) {
            bigEndian = true;
            i = 2;
        } else if (a == 0xFF && b == 0xFE) {
            bigEndian = false;
            i = 2;
        }
    }
    std::string out;
    const auto unit = [&](std::size_t at) -> std::uint32_t {
        const unsigned a = std::to_integer<unsigned>(bytes[at]);
        const unsigned b = std::to_integer<unsigned>(bytes[at + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (; i + 1 < bytes.size(); i += 2) {
        std::uint32_t c = unit(i);
        if (c == 0) {
            break;
        }
        // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. One left alone goes on to AppendUtf8 and becomes U+FFFD.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string CleanText(std::string_view utf8) {
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == 0) {
            break;
        }
        if (c < 0x20 || c == 0x7F || c == ' ') {
            // The space is only noted and gets written before the next visible character, so
            // leading and trailing ones vanish: " a\t\n b " becomes "a b".
            space = !out.empty();
            continue;
        }
        if (space) {
            out += ' ';
            space = false;
        }
        out += static_cast<char>(c);
    }
    if (out.size() > kMaxText) {
        // Cut at a character's first byte.
        std::size_t cut = kMaxText;
        // If a three-byte character starts at 199, byte 200 is a continuation byte, so the cut
        // moves back to 199 and the character is dropped whole.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out.resize(cut);
        // The cut may fall just after a space that was inside the text.
        while (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
    }
    return out;
}

ModifiedTime FromUnixSeconds(std::int64_t seconds) {
    // 1980-01-01 and 2200-01-01 in seconds since 1970.
    constexpr std::int64_t kEarliest = 315532800;
    constexpr std::int64_t kLatest = 7258118400;
    constexpr std::int64_t k1601To1970 = 11644473600;
    ModifiedTime time;
    // Checked before the conversion, which keeps the sum below positive and its product, in 100 ns
    // steps from 1601, well inside 64 bits.
    if (seconds < kEarliest || seconds >= kLatest) {
        return time;
    }
    time.kind = TimeKind::FileTime;
    time.fileTime = static_cast<std::uint64_t>(seconds + k1601To1970) * 10000000u;
    return time;
}

ModifiedTime FromFields(const CalendarFields& f, std::optional<int> offsetMinutes) {
    ModifiedTime time;
    // A second of 60 is let through for leap seconds.
    if (f.year < 1980 || f.year >= 2200 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 ||
        f.hour > 23 || f.minute > 59 || f.second > 60) {
        return time;
    }
    time.fields = f;
    if (offsetMinutes) {
        if (*offsetMinutes < -16 * 60 || *offsetMinutes > 16 * 60) {
            // A fresh value, because `time` already holds the fields.
            return ModifiedTime{};
        }
        time.kind = TimeKind::WithOffset;
        time.offsetMinutes = static_cast<std::int16_t>(*offsetMinutes);
    } else {
        time.kind = TimeKind::Local;
    }
    return time;
}

// Reads fields at fixed positions after leading white space. A date alone is enough and gives
// midnight; a missing offset gives a Local time.
ModifiedTime ParseXmlDate(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    const auto number = [&](std::size_t at, std::size_t width) -> std::optional<unsigned> {
        if (at + width > s.size()) {
            return std::nullopt;
        }
        unsigned v = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (s[i] < '0' || s[i] > '9') {
                return std::nullopt;
            }
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
        }
        return v;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    // Indexing is in bounds here, since a day read at 8 and 9 proves ten characters. The s[13]
    // test further down relies on the minute in the same way.
    if (!year || !month || !day || s[4] != '-' || s[7] != '-') {
        return {};
    }
    CalendarFields f;
    f.year = static_cast<std::uint16_t>(*year);
    f.month = static_cast<std::uint8_t>(*month);
    f.day = static_cast<std::uint8_t>(*day);
    std::size_t at = 10;
    if (at < s.size() && (s[at] == 'T' || s[at] == ' ')) {
        const auto hour = number(11, 2), minute = number(14, 2);
        if (!hour || !minute || s[13] != ':') {
            return {};
        }
        f.hour = static_cast<std::uint8_t>(*hour);
        f.minute = static_cast<std::uint8_t>(*minute);
        at = 16;
        if (at < s.size() && s[at] == ':') {
            const auto second = number(17, 2);
            if (!second) {
                return {};
            }
            f.second = static_cast<std::uint8_t>(*second);
            at = 19;
        }
        // Fractions are skipped, not kept, so that `at` lands on the offset: in
        // "2020-08-27T23:16:12.5+02:00" it moves from 19 to 21.
        if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
            ++at;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
                ++at;
            }
        }
    }
    std::optional<int> offset;
    if (at < s.size() && s[at] == 'Z') {
        offset = 0;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        // East is positive: "+02:00" gives 120 and "-05:30" gives -330. Anything not in this form
        // leaves the offset empty.
        const auto hours = number(at + 1, 2), minutes = number(at + 4, 2);
        if (hours && minutes && s[at + 3] == ':') {
            offset = static_cast<int>(*hours * 60 + *minutes) * (s[at] == '-' ? -1 : 1);
        }
    }
    return FromFields(f, offset);
}

}  // namespace vellora::carving::media
