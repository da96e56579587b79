#pragma once
// The lexical parts of PDF the carver reads: numbers, object headers, dictionary values, strings
// and their text encodings, and dates.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/carving/carve_type.h"

namespace vellora::carving::pdf {

bool IsSpace(char c);
bool IsDigit(char c);
std::string_view View(const std::vector<std::byte>& bytes);
// A run of digits at `at` (white space skipped first); moves `at` past it.
std::optional<std::uint64_t> Number(std::string_view s, std::size_t& at);
// Whether "N G obj" begins at `at` of `s` (N given: that object number).
bool ObjectHeader(std::string_view s, std::size_t at, std::optional<std::uint64_t> number);
// The value of `/Key N G R` or `/Key N` in a dictionary's text.
std::optional<std::uint64_t> KeyNumber(std::string_view dict, std::string_view key);
// A PDF string from `at` (white space skipped): "(literal)" with its escapes or "<hex>".
std::optional<std::string> StringValue(std::string_view s, std::size_t at);
// The string value of `/Key` in a dictionary's text.
std::optional<std::string> KeyString(std::string_view dict, std::string_view key);
// A text string as UTF-8: UTF-16BE or UTF-8 behind their byte order marks, else PDFDocEncoding.
std::string TextString(std::string_view raw);
// "D:YYYYMMDDHHmmSSOHH'mm'", any tail of it left out.
ModifiedTime PdfDate(std::string_view s);

}  // namespace vellora::carving::pdf
