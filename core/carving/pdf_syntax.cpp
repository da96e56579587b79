/*
 * Reads small pieces of PDF syntax straight from raw text, with no object tree behind it. Number
 * is the base that ObjectHeader and KeyNumber parse through. KeyNumber and KeyString find a key by
 * plain text search, then hand the place after it to Number or StringValue. StringValue only
 * undoes the escapes or hex; its bytes are in the form that TextString turns into UTF-8 and
 * PdfDate into a time. Nothing is kept between calls, and where no value can be read the result is
 * nullopt or a default one.
 */
#include "core/carving/pdf_syntax.h"

#include <cctype>

#include "core/carving/media_reader.h"

namespace vellora::carving::pdf {

bool IsSpace(char c) {
    // NUL counts as white space here and the vertical tab does not, the reverse of std::isspace.
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The view owns nothing: it holds only while `bytes` lives and is not reallocated.
std::string_view View(const std::vector<std::byte>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A run of digits at `at` (white space skipped first); moves `at` past it.
std::optional<std::uint64_t> Number(std::string_view s, std::size_t& at) {
    while (at < s.size() && IsSpace(s[at])) {
        ++at;
    }
    const std::size_t first = at;
    std::uint64_t v = 0;
    // Stopping at fifteen digits keeps the value below 10^15, so 64 bits cannot overflow. A longer
    // run leaves `at` on its sixteenth digit.
    while (at < s.size() && IsDigit(s[at]) && at - first < 15) {
        v = v * 10 + static_cast<std::uint64_t>(s[at] - '0');
        ++at;
    }
    if (at == first) {
        return std::nullopt;
    }
    return v;
}

// Whether "N G obj" begins at `at` of `s` (N given: that object number).
bool ObjectHeader(std::string_view s, std::size_t at, std::optional<std::uint64_t> number) {
    // `at` is a local copy that both calls move on in turn: in "12 0 obj" n takes 12, g takes 0,
    // and the loop below stops at the 'o'.
    const auto n = Number(s, at);
    const auto g = Number(s, at);
    while (at < s.size() && IsSpace(s[at])) {
        ++at;
    }
    return n && g && (!number || *n == *number) && s.substr(at, 3) == "obj";
}

// The value of `/Key N G R` or `/Key N` in a dictionary's text.
std::optional<std::uint64_t> KeyNumber(std::string_view dict, std::string_view key) {
    for (std::size_t from = 0;;) {
        const std::size_t at = dict.find(key, from);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        std::size_t after = at + key.size();
        from = after;
        // A letter or digit right after the match means a longer name, so a search for "/Length"
        // passes over "/Length1". The cast is needed because isalnum is undefined for negative
        // values.
        if (after < dict.size() && std::isalnum(static_cast<unsigned char>(dict[after]))) {
            continue;
        }
        // "/Length 12 0 R" and "/Length 12" both give 12, so the result does not tell a reference
        // from a direct value. The first exact match decides, even when no number follows it.
        return Number(dict, after);
    }
}

// A PDF string from `at` (white space skipped): "(literal)" with its escapes or "<hex>".
std::optional<std::string> StringValue(std::string_view s, std::size_t at) {
    while (at < s.size() && IsSpace(s[at])) {
        ++at;
    }
    if (at >= s.size()) {
        return std::nullopt;
    }
    std::string out;
    if (s[at] == '<') {
        // The first digit of a pair waits here; -1 means none is waiting.
        int high = -1;
        for (++at; at < s.size() && s[at] != '>'; ++at) {
            const char c = s[at];
            const int v = IsDigit(c)             ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (v < 0) {
                continue;
            }
            if (high < 0) {
                high = v;
            } else {
                out += static_cast<char>(high << 4 | v);
                high = -1;
            }
        }
        // An odd last digit counts as if a 0 followed: "<414>" gives the bytes 0x41 and 0x40.
        if (high >= 0) {
            out += static_cast<char>(high << 4);
        }
        return out;
    }
    if (s[at] != '(') {
        return std::nullopt;
    }
    int depth = 1;
    for (++at; at < s.size(); ++at) {
        char c = s[at];
        if (c == '\\' && at + 1 < s.size()) {
            c = s[++at];
            switch (c) {
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                // A backslash before a line end joins the two lines, so nothing is added; CR LF
                // counts as one line end.
                case '\r':
                    if (at + 1 < s.size() && s[at + 1] == '\n') {
                        ++at;
                    }
                    break;
                case '\n':
                    break;
                default:
                    // Up to three octal digits form one byte: "\101" gives 1, 8, then 65, an 'A'.
                    // The mask keeps the low eight bits of values above \377.
                    if (c >= '0' && c <= '7') {
                        int v = c - '0';
                        for (int k = 0;
                             k < 2 && at + 1 < s.size() && s[at + 1] >= '0' && s[at + 1] <= '7';
                             ++k) {
                            v = v * 8 + (s[++at] - '0');
                        }
                        out += static_cast<char>(v & 0xFF);
                    } else {
                        out += c;
                    }
            }
            continue;
        }
        // Balanced inner parentheses stay in the text, so "(a(b)c)" gives "a(b)c". Escaped ones
        // were handled above and do not change the depth.
        if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return out;
        }
        out += c;
    }
    // Without a closing parenthesis, the text gathered so far is still returned.
    return out;
}

// Only a string written in place is returned: for "/Title 5 0 R" StringValue meets a digit and
// gives nullopt.
std::optional<std::string> KeyString(std::string_view dict, std::string_view key) {
    for (std::size_t from = 0;;) {
        const std::size_t at = dict.find(key, from);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        from = at + key.size();
        if (from < dict.size() && std::isalnum(static_cast<unsigned char>(dict[from]))) {
            continue;
        }
        return StringValue(dict, from);
    }
}

// A text string: UTF-16BE or UTF-8 behind their byte order marks, else PDFDocEncoding, which
// is ISO-8859-1 for the characters titles use.
std::string TextString(std::string_view raw) {
    const ByteSpan bytes = AsBytes(raw.data(), raw.size());
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFE &&
        static_cast<unsigned char>(raw[1]) == 0xFF) {
        return media::CleanText(media::Utf16ToUtf8(bytes, true));
    }
    if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") {
        // Once the mark is seen, invalid UTF-8 gives empty text and is not reread as Latin-1.
        return media::CleanText(media::IsUtf8(bytes.subspan(3)) ? std::string(raw.substr(3)) : "");
    }
    return media::CleanText(media::Latin1ToUtf8(bytes));
}

// "D:YYYYMMDDHHmmSSOHH'mm'", any tail of it left out.
ModifiedTime PdfDate(std::string_view s) {
    if (s.starts_with("D:")) {
        s.remove_prefix(2);
    }
    // Returns the fallback when the field is cut off or holds a non-digit, so "D:200610" becomes 1
    // October 2006, 00:00:00.
    const auto field = [&](std::size_t at, std::size_t width, unsigned fallback) -> unsigned {
        if (at + width > s.size()) {
            return fallback;
        }
        unsigned v = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (!IsDigit(s[i])) {
                return fallback;
            }
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
        }
        return v;
    };
    if (s.size() < 4 || field(0, 4, 0) == 0) {
        return {};
    }
    CalendarFields f;
    f.year = static_cast<std::uint16_t>(field(0, 4, 0));
    f.month = static_cast<std::uint8_t>(field(4, 2, 1));
    f.day = static_cast<std::uint8_t>(field(6, 2, 1));
    f.hour = static_cast<std::uint8_t>(field(8, 2, 0));
    f.minute = static_cast<std::uint8_t>(field(10, 2, 0));
    f.second = static_cast<std::uint8_t>(field(12, 2, 0));
    // Stays unset when no zone can be read, which FromFields receives as distinct from 0, the
    // value for 'Z'.
    std::optional<int> offset;
    if (s.size() > 14 && s[14] == 'Z') {
        offset = 0;
    } else if (s.size() > 14 && (s[14] == '+' || s[14] == '-')) {
        const unsigned hours = field(15, 2, 99);
        // The apostrophe after the hours is optional. "-05'30" reads its minutes at 18 and "-0530"
        // at 17; both give -330. The fallback of 99 hours marks an unreadable zone.
        const unsigned minutes = s.size() > 17 && s[17] == '\'' ? field(18, 2, 0) : field(17, 2, 0);
        if (hours < 24) {
            offset = static_cast<int>(hours * 60 + minutes) * (s[14] == '-' ? -1 : 1);
        }
    }
    return media::FromFields(f, offset);
}

}  // namespace vellora::carving::pdf
