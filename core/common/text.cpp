/*
 * Turns UTF-16LE and Windows-1252 bytes into UTF-8, both through AppendUtf8, which replaces
 * whatever UTF-8 cannot encode. The counting and cutting functions rely on such well-formed text:
 * they only ask whether a byte is a continuation byte (10xxxxxx) and do not check the sequences.
 * Case folding changes ASCII letters alone, so multi-byte sequences pass through it intact.
 */
#include "core/common/text.h"

#include <array>

namespace vellora {

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: the top bits (3) go into the lead byte, the low six (0x29) into
        // the continuation byte.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Utf16LeToUtf8(ByteSpan bytes, std::size_t offset, std::size_t units,
                          std::size_t maxChars) {
    std::string out;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < units && chars < maxChars) {
        auto unit = Le16(bytes, offset + 2 * i);
        if (!unit) {
            break;
        }
        char32_t cp = *unit;
        ++i;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            auto low = i < units ? Le16(bytes, offset + 2 * i) : std::nullopt;
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The pair counts as one
                // towards maxChars.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                ++i;
            } else {
                // The unit after a lone high surrogate is not consumed; the next turn decodes it
                // on its own, so an ordinary letter there is kept.
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
        ++chars;
    }
    return out;
}

std::string Windows1252ToUtf8(ByteSpan bytes) {
    // 0x80..0x9F differ from Latin-1; the five unassigned codes map to U+FFFD.
    static constexpr std::array<char16_t, 32> kHigh = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size());
    for (std::byte b : bytes) {
        auto c = std::to_integer<unsigned>(b);
        // Byte 0x80 takes kHigh[0], U+20AC; outside the table the byte value is the code point, so
        // 0xE9 is U+00E9.
        AppendUtf8(out, (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : static_cast<char32_t>(c));
    }
    return out;
}

namespace {
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::size_t CodePointCount(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8) {
        n += IsContinuation(c) ? 0 : 1;
    }
    return n;
}

std::string CutToCodePoints(std::string_view utf8, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (!IsContinuation(utf8[i])) {
            // The limit is tested at the next lead byte, not when the count is reached, so the
            // last kept character keeps its continuation bytes.
            if (chars == maxChars) {
                return std::string(utf8.substr(0, i));
            }
            ++chars;
        }
    }
    return std::string(utf8);
}

std::string CutToBytes(std::string_view utf8, std::size_t maxBytes) {
    if (utf8.size() <= maxBytes) {
        return std::string(utf8);
    }
    std::size_t end = maxBytes;
    // utf8[end] is the first byte dropped; if it is a continuation byte, the cut would split a
    // sequence and moves back to its lead byte. C3 A9 cut to 1 byte thus gives an empty string.
    while (end > 0 && IsContinuation(utf8[end])) {
        --end;
    }
    return std::string(utf8.substr(0, end));
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

std::string TypeOfName(std::string_view name) {
    const auto dot = name.rfind('.');
    // "a.tar.GZ" gives "gz" and ".profile" gives "profile"; a name ending in a dot gives "", the
    // same as one without a dot.
    return dot == std::string_view::npos ? std::string() : AsciiLower(name.substr(dot + 1));
}

std::string LostFolderName(std::uint64_t cluster) {
    return "Lost folder " + std::to_string(cluster);
}

}  // namespace vellora
