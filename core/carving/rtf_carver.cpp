// RTF: the groups' braces counted (escaped braces and \bin data skipped) to the '}' that closes
// the first; the title and creation time from the \info group.

#include <algorithm>
#include <string>

#include "core/carving/media_document_walks.h"
#include "core/carving/media_reader.h"

namespace vellora::carving {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Depth is a plain counter, not recursion, so this bounds what still counts as RTF rather than the
// use of the stack.
constexpr int kMaxDepth = 10000;
// The title and creation time are looked for in this much of the text only, counted without \bin
// data.
constexpr std::size_t kMaxInfo = 64 * 1024;

// The number after a control word in `s` at `at`, e.g. "\yr2020".
std::optional<unsigned> ControlNumber(std::string_view s, std::string_view word) {
    // Only the first occurrence counts: where no digit follows it, nothing is returned and later
    // ones are not tried. At most five digits are read, so v stays within 99999 and cannot
    // overflow.
    const std::size_t at = s.find(word);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    unsigned v = 0;
    std::size_t i = at + word.size();
    const std::size_t first = i;
    while (i < s.size() && i - first < 5 && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    }
    if (i == first) {
        return std::nullopt;
    }
    return v;
}

// Searches for the two group openings instead of parsing groups, so `info` may be cut anywhere or
// hold neither; a group that is not found leaves its field of `meta` as it was.
void ReadInfo(std::string_view info, CarveMetadata& meta) {
    const std::size_t title = info.find("{\\title");
    if (title != std::string_view::npos) {
        std::string text;
        for (std::size_t i = title + 7; i < info.size() && info[i] != '}'; ++i) {
            const char c = info[i];
            // The size test makes sure both hex digits are there. For \'e9 they give 233, added as
            // two UTF-8 bytes; i then stands on the 9 and the loop's own step moves past it.
            if (c == '\\' && i + 3 < info.size() && info[i + 1] == '\'') {
                // \'hh: a byte of the document's code page, read as Windows-1252.
                const std::string hex(info.substr(i + 2, 2));
                const unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
                media::AppendUtf8(text, static_cast<std::uint32_t>(v));
                i += 3;
            } else if (c == '\\') {
                // Other control words are left out with their parameter and space.
                ++i;
                while (i < info.size() && info[i] != ' ' && info[i] != '\\' && info[i] != '}') {
                    ++i;
                }
                // A space belongs to the control word and is dropped. A backslash or '}' does not:
                // stepping back lets the loop's ++i land on it again, so in `\b\i Plan` the second
                // word is seen too.
                if (i < info.size() && info[i] != ' ') {
                    --i;
                }
            } else {
                text += c;
            }
        }
        // Raw bytes above 0x7F were copied as they stand, so the text may not be UTF-8; such a
        // title is left out.
        if (media::IsUtf8(AsBytes(text.data(), text.size()))) {
            meta.title = media::CleanText(text);
        }
    }
    const std::size_t created = info.find("{\\creatim");
    if (created != std::string_view::npos) {
        // Without a '}' the find gives npos, and substr cuts the oversized length to the end of
        // `info`.
        const std::string_view group = info.substr(created, info.find('}', created) - created);
        CalendarFields f;
        // {\creatim\yr2020\mo3\dy14\hr9\min5} gives 2020, 3, 14, 9 and 5; the absent \sec counts
        // as 0.
        f.year = static_cast<std::uint16_t>(ControlNumber(group, "\\yr").value_or(0));
        f.month = static_cast<std::uint8_t>(ControlNumber(group, "\\mo").value_or(0));
        f.day = static_cast<std::uint8_t>(ControlNumber(group, "\\dy").value_or(0));
        f.hour = static_cast<std::uint8_t>(ControlNumber(group, "\\hr").value_or(0));
        f.minute = static_cast<std::uint8_t>(ControlNumber(group, "\\min").value_or(0));
        f.second = static_cast<std::uint8_t>(ControlNumber(group, "\\sec").value_or(0));
        meta.taken = media::FromFields(f, std::nullopt);
    }
}

}  // namespace

bool RtfStarts(ByteSpan head) {
    return HasAscii(head, 0, "{\\rtf");
}

// Works as a small state machine whose tests have a fixed order: \bin data first, then a control
// word under way, then the byte after a backslash, and only then braces. That order is what keeps
// braces in data and escapes out of the depth.
std::optional<CarvedFile> RtfWalk(CarveSource& source, std::uint64_t start, std::uint64_t limit) {
    media::WalkReader reader(source, start, limit);
    if (!RtfStarts(reader.Bytes(0, 5))) {
        return std::nullopt;
    }
    CarvedFile file;
    file.extension = "rtf";
    std::string info;
    // The state lives outside the chunk loop because a control word, an escape or \bin data can
    // straddle two chunks.
    int depth = 0;
    bool escaped = false;
    std::uint64_t skip = 0;  // bytes of \bin data still to pass over
    std::string word;        // the control word being read, for \bin
    bool inWord = false;
    std::uint64_t at = 0;
    for (;;) {
        const auto chunk = reader.Bytes(at, kChunk);
        if (chunk.empty()) {
            break;
        }
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (skip > 0) {
                // With 100000 bytes to skip at the start of a full chunk, 65536 go now and 34464
                // with the next. The -1 below leaves the last step to the loop's ++i.
                const std::uint64_t n = std::min<std::uint64_t>(skip, chunk.size() - i);
                skip -= n;
                i += static_cast<std::size_t>(n) - 1;
                continue;
            }
            const char c = static_cast<char>(chunk[i]);
            if (info.size() < kMaxInfo) {
                info += c;
            }
            // Has to come after the skip, since \bin data may hold NULs.
            if (c == '\0') {
                // Text has no NUL: the bytes are not this file's any more.
                file.length = at + i;
                file.check = CarveCheck::Broken;
                return file.length > 0 ? std::optional(file) : std::nullopt;
            }
            if (inWord) {
                if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    (c == '-' && word.size() > 0)) {
                    // The rest of an overlong word is still consumed but not stored, which bounds
                    // the memory it takes.
                    if (word.size() < 32) {
                        word += c;
                    }
                    continue;
                }
                inWord = false;
                if (word.starts_with("bin") && word.size() > 3) {
                    skip = std::strtoull(word.c_str() + 3, nullptr, 10);
                    if (c != ' ') {
                        // At the first byte of a chunk i wraps round, and the loop's ++i brings it
                        // back to 0.
                        --i;  // the delimiter is data
                    }
                    word.clear();
                    continue;
                }
                // The byte that ended the word goes on to the tests below: in `\b}` the brace
                // still closes its group.
                word.clear();
            }
            if (escaped) {
                escaped = false;
                if (c >= 'a' && c <= 'z') {
                    inWord = true;
                    word = c;
                }
                continue;
            }
            if (c == '\\') {
                escaped = true;
            } else if (c == '{') {
                if (++depth > kMaxDepth) {
                    file.length = at + i;
                    file.check = CarveCheck::Broken;
                    return file;
                }
            } else if (c == '}' && --depth <= 0) {
                // The file's opening '{' made the depth 1, so reaching 0 means its own closing
                // brace.
                file.length = at + i + 1;
                // The newline a writer ends the file with.
                if (reader.Byte(file.length) == '\r') {
                    ++file.length;
                }
                if (reader.Byte(file.length) == '\n') {
                    ++file.length;
                }
                // RTF holds no checksum: balanced braces show where it ends, not that its content
                // is intact.
                file.check = CarveCheck::Unchecked;
                ReadInfo(info, file.meta);
                return file;
            }
        }
        at += chunk.size();
    }
    // The bytes ran out with groups still open: all that was read is kept.
    file.length = at;
    file.check = CarveCheck::Broken;
    ReadInfo(info, file.meta);
    return file.length > 0 ? std::optional(file) : std::nullopt;
}

}  // namespace vellora::carving
