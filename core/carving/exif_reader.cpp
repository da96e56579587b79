#include "core/carving/exif_reader.h"

#include <array>
#include <cctype>
#include <vector>

namespace vellora::carving {
namespace {

// Enough for any IFD a camera writes; more is not an IFD.
constexpr std::size_t kMaxEntries = 1024;
// Make and model are a few dozen characters; dates 20, offsets 6, sub-seconds a few digits.
constexpr std::size_t kMaxNameText = 64;
constexpr std::size_t kMaxShortText = 32;

// Printable ASCII only, runs of spaces as one, no spaces at either end.
std::string Clean(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) {
            continue;
        }
        if (c == ' ' && (out.empty() || out.back() == ' ')) {
            continue;
        }
        out += c;
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) {
            words.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return words;
}

bool StartsWithWord(std::string_view text, std::string_view word) {
    if (word.empty() || text.size() < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(word[i]))) {
            return false;
        }
    }
    return text.size() == word.size() || text[word.size()] == ' ' || text[word.size()] == '-' ||
           text[word.size()] == '_';
}

// The words makers put after their name ("NIKON CORPORATION", "RICOH IMAGING COMPANY, LTD.").
bool IsCompanyWord(std::string_view word) {
    std::string lower;
    for (const char c : word) {
        if (c != ',' && c != '.') {
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    static constexpr std::array<std::string_view, 13> kWords{
        "corporation", "corp",    "co",      "ltd",      "coltd",       "inc", "company",
        "limited",     "imaging", "optical", "electric", "electronics", ""};
    for (const std::string_view w : kWords) {
        if (lower == w) {
            return true;
        }
    }
    return false;
}

std::string ShortMake(std::string_view make) {
    std::vector<std::string_view> words = Words(make);
    while (words.size() > 1 && IsCompanyWord(words.back())) {
        words.pop_back();
    }
    std::string out;
    for (const std::string_view w : words) {
        if (!out.empty()) {
            out += ' ';
        }
        out += w;
    }
    return out;
}

int Digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

const TiffEntry* Find(const TiffIfd& ifd, std::uint16_t tag) {
    for (const TiffEntry& entry : ifd.entries) {
        if (entry.tag == tag) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<CalendarFields> ParseExifDateTime(std::string_view text) {
    // "YYYY:MM:DD HH:MM:SS"; some writers put '-' between the date's fields.
    if (text.size() < 19 || (text[4] != ':' && text[4] != '-') || text[7] != text[4] ||
        (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2),
              second = Digits(text, 17, 2);
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    CalendarFields fields;
    fields.year = static_cast<std::uint16_t>(year);
    fields.month = static_cast<std::uint8_t>(month);
    fields.day = static_cast<std::uint8_t>(day);
    fields.hour = static_cast<std::uint8_t>(hour);
    fields.minute = static_cast<std::uint8_t>(minute);
    fields.second = static_cast<std::uint8_t>(second);
    return fields;
}

std::optional<std::int16_t> ParseExifOffset(std::string_view text) {
    if (text.size() < 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') {
        return std::nullopt;
    }
    const int hours = Digits(text, 1, 2), minutes = Digits(text, 4, 2);
    if (hours < 0 || hours > 14 || minutes < 0 || minutes > 59) {
        return std::nullopt;
    }
    const int total = hours * 60 + minutes;
    return static_cast<std::int16_t>(text[0] == '-' ? -total : total);
}

std::string CameraName(std::string_view rawMake, std::string_view rawModel) {
    const std::string make = Clean(rawMake);
    const std::string model = Clean(rawModel);
    if (model.empty()) {
        return ShortMake(make);
    }
    // The model repeats the make, or its first word ("NIKON D750" of "NIKON CORPORATION").
    for (const std::string_view word : Words(make)) {
        if (StartsWithWord(model, word) && !IsCompanyWord(word)) {
            return model;
        }
    }
    if (StartsWithWord(model, make) || make.empty()) {
        return model;
    }
    return ShortMake(make) + " " + model;
}

void ReadExif(TiffBytes& tiff, CarveMetadata& meta) {
    const std::optional<TiffIfd> ifd0 = tiff.ReadIfd(tiff.FirstIfd(), kMaxEntries);
    if (!ifd0) {
        return;
    }
    std::string make, model;
    if (const TiffEntry* e = Find(*ifd0, tiff_tag::kMake)) {
        make = tiff.Text(*e, kMaxNameText);
    }
    if (const TiffEntry* e = Find(*ifd0, tiff_tag::kModel)) {
        model = tiff.Text(*e, kMaxNameText);
    }
    if (std::string camera = CameraName(make, model); !camera.empty()) {
        meta.camera = std::move(camera);
    }
    const TiffEntry* exifPointer = Find(*ifd0, tiff_tag::kExifIfd);
    if (exifPointer == nullptr) {
        return;
    }
    const auto exifOffset = tiff.Numbers(*exifPointer, 1);
    if (!exifOffset || exifOffset->empty()) {
        return;
    }
    const std::optional<TiffIfd> exif = tiff.ReadIfd((*exifOffset)[0], kMaxEntries);
    if (!exif) {
        return;
    }
    const TiffEntry* original = Find(*exif, tiff_tag::kDateTimeOriginal);
    if (original == nullptr) {
        return;
    }
    std::optional<CalendarFields> fields = ParseExifDateTime(tiff.Text(*original, kMaxShortText));
    if (!fields) {
        return;
    }
    if (const TiffEntry* e = Find(*exif, tiff_tag::kSubSecTimeOriginal)) {
        // Fractions of a second as digits: "5" is 50 hundredths, "123" is 12.
        const std::string subSec = Clean(tiff.Text(*e, kMaxShortText));
        const int first = Digits(subSec, 0, 1), second = Digits(subSec, 1, 1);
        if (first >= 0) {
            fields->centiseconds = static_cast<std::uint8_t>(first * 10 + std::max(second, 0));
        }
    }
    ModifiedTime taken;
    taken.kind = TimeKind::Local;
    taken.fields = *fields;
    if (const TiffEntry* e = Find(*exif, tiff_tag::kOffsetTimeOriginal)) {
        if (const auto offset = ParseExifOffset(tiff.Text(*e, kMaxShortText))) {
            taken.kind = TimeKind::WithOffset;
            taken.offsetMinutes = *offset;
        }
    }
    meta.taken = taken;
}

void ReadExif(CarveSource& source, std::uint64_t base, std::uint64_t limit, CarveMetadata& meta) {
    if (std::optional<TiffBytes> tiff = TiffBytes::Open(source, base, limit)) {
        ReadExif(*tiff, meta);
    }
}

}  // namespace vellora::carving
