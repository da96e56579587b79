#pragma once
// Text conversions for names read from volumes. Narrow strings are UTF-8 throughout.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/bytes.h"

namespace vellora {

// Converts `units` UTF-16LE code units starting at bytes[offset] to UTF-8. Units that lie
// outside the buffer are not read; unpaired surrogates become U+FFFD. At most `maxChars` code
// points are kept.
std::string Utf16LeToUtf8(ByteSpan bytes, std::size_t offset, std::size_t units,
                          std::size_t maxChars = std::string::npos);

// The DOS code pages FAT short names are written in, by their numbers. A volume does not say
// which one wrote it: 437 is what DOS and Windows use in the United States and the default of
// most tools; the others are those of Western Europe (850), Central Europe (852) and Russia
// (866).
enum class OemCodePage : std::uint16_t { Cp437 = 437, Cp850 = 850, Cp852 = 852, Cp866 = 866 };
inline constexpr OemCodePage kDefaultOemCodePage = OemCodePage::Cp437;

// The code page of a number, when its table is built in.
std::optional<OemCodePage> OemCodePageOf(unsigned number);
// The numbers of the built-in code pages, "437, 850, 852, 866".
std::string KnownOemCodePagesText();

// Decodes single-byte text of a DOS code page to UTF-8; bytes below 0x80 are ASCII.
std::string OemToUtf8(ByteSpan bytes, OemCodePage page);

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

// Number of code points in valid UTF-8 text.
std::size_t CodePointCount(std::string_view utf8);

// Cuts UTF-8 text to at most maxChars code points, never inside a sequence.
std::string CutToCodePoints(std::string_view utf8, std::size_t maxChars);

// Cuts UTF-8 text to at most maxBytes bytes, never inside a sequence.
std::string CutToBytes(std::string_view utf8, std::size_t maxBytes);

// Lower case and case-insensitive comparison apply to ASCII letters only.
std::string AsciiLower(std::string_view text);

// The type of a file name: the text after its last ".", in lower case; "" without one.
std::string TypeOfName(std::string_view name);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The name of the folder a deep scan gives a found tree whose top's own name is gone: "Lost
// folder 1234", 1234 the top's first cluster.
std::string LostFolderName(std::uint64_t cluster);

}  // namespace vellora
