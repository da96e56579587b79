#pragma once
// What the media and document walks share: a buffered reader that never goes past the walk's
// limit, big-endian fields, and the texts and times their metadata is written in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/carving/carve_type.h"

namespace vellora::carving::media {

// Reads the bytes of one walk, by offset from its start, through a window of its own so that a
// walk over many small parts (frames, boxes, chunks) asks the source for large reads.
class WalkReader {
  public:
    WalkReader(CarveSource& source, std::uint64_t start, std::uint64_t limit);
    // The bytes the walk may read: its limit, or less where the volume ends first.
    std::uint64_t Limit() const { return m_limit; }
    // Copies exactly out.size() bytes from `at`; false (out untouched past what was there) when
    // they do not all lie within the limit or could not be read.
    bool Read(std::uint64_t at, std::span<std::byte> out);
    // Up to `count` bytes from `at`, fewer where the limit or the readable bytes end.
    std::vector<std::byte> Bytes(std::uint64_t at, std::size_t count);
    // One byte, or nothing past the limit.
    std::optional<std::uint8_t> Byte(std::uint64_t at);
    std::optional<std::uint16_t> Be16(std::uint64_t at);
    std::optional<std::uint32_t> Be32(std::uint64_t at);
    std::optional<std::uint64_t> Be64(std::uint64_t at);
    std::optional<std::uint16_t> Le16(std::uint64_t at);
    std::optional<std::uint32_t> Le32(std::uint64_t at);
    std::optional<std::uint64_t> Le64(std::uint64_t at);
    // Whether the bytes at `at` spell the text.
    bool Has(std::uint64_t at, std::string_view text);
    // Offset of the first `text` in [from, to), searched in windows; nothing when absent.
    std::optional<std::uint64_t> Find(std::uint64_t from, std::uint64_t to, std::string_view text);

  private:
    bool Fill(std::uint64_t at, std::size_t want);

    CarveSource& m_source;
    std::uint64_t m_start;
    std::uint64_t m_limit;
    std::vector<std::byte> m_window;
    std::uint64_t m_windowAt = 0;
    std::size_t m_windowSize = 0;
};

std::uint16_t Be16(ByteSpan bytes, std::size_t at);  // 0 where the field lies outside
std::uint32_t Be32(ByteSpan bytes, std::size_t at);
std::uint64_t Be64(ByteSpan bytes, std::size_t at);

// Texts as names show them: UTF-8, control characters dropped, runs of white space made one
// space, trimmed, at most a couple of hundred bytes.
std::string CleanText(std::string_view utf8);
std::string Latin1ToUtf8(ByteSpan bytes);
// UTF-16 with or without a byte order mark (`bigEndian` where none is given); stops at a 0.
std::string Utf16ToUtf8(ByteSpan bytes, bool bigEndian);
// Whether the bytes are valid UTF-8; a text that is not is read as ISO-8859-1.
bool IsUtf8(ByteSpan bytes);
void AppendUtf8(std::string& out, std::uint32_t codePoint);

// An instant given as seconds since 1970-01-01 UTC, as a FileTime; None outside the years a
// file can have been made in (1980-2200).
ModifiedTime FromUnixSeconds(std::int64_t seconds);
// Calendar fields with their offset east of UTC where given (WithOffset), else Local; None
// where a field is out of range.
ModifiedTime FromFields(const CalendarFields& fields, std::optional<int> offsetMinutes);
// "2020-08-27T23:16:12Z", "2020-08-27T23:16:12.5+02:00", "2020-08-27T23:16:12" (XML dates).
ModifiedTime ParseXmlDate(std::string_view text);

}  // namespace vellora::carving::media
