// RIFF (AVI, WAV, WEBP): the size in the RIFF header, checked against a walk of the chunks in
// it; an AVI over 1 GiB goes on in "AVIX" RIFF lists right after the first. A WAV's title and
// artist come from its LIST/INFO chunk, the date a camera's AVI was made from its IDIT chunk.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/carving/media_document_walks.h"
#include "core/carving/media_reader.h"

namespace vellora::carving {

namespace {

using media::WalkReader;

constexpr std::size_t kMaxChunks = 1 << 20;
constexpr std::size_t kMaxInfoBytes = 64 * 1024;

bool IsFourCc(std::string_view id) {
    for (const char c : id) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return id.size() == 4;
}

std::string_view FormOf(ByteSpan head) {
    if (!HasAscii(head, 0, "RIFF")) {
        return {};
    }
    for (const std::string_view form : {"AVI ", "WAVE", "WEBP"}) {
        if (HasAscii(head, 8, form)) {
            return form;
        }
    }
    return {};
}

// The date a camera put in an AVI's IDIT chunk: "THU OCT 26 16:46:04 2006" or
// "2006:10:26 16:46:04", in the camera's local time.
ModifiedTime CameraDate(std::string_view text) {
    if (text.size() >= 19 && text[4] == ':' && text[7] == ':') {
        std::string iso(text.substr(0, 19));
        iso[4] = '-';
        iso[7] = '-';
        iso[10] = 'T';
        return media::ParseXmlDate(iso);
    }
    // "Www Mmm d hh:mm:ss yyyy", in words as white space parts them.
    std::vector<std::string> words;
    for (std::size_t i = 0; i < text.size() && words.size() < 6;) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        const std::size_t first = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        if (i > first) {
            words.emplace_back(text.substr(first, i - first));
        }
    }
    static constexpr std::string_view kMonths = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    if (words.size() < 5 || words[1].size() != 3 || words[2].size() > 2 || words[3].size() != 8 ||
        words[4].size() != 4) {
        return {};
    }
    for (char& c : words[1]) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::size_t index = kMonths.find(words[1]);
    if (index == std::string_view::npos || index % 3 != 0) {
        return {};
    }
    const std::string month = (index / 3 < 9 ? "0" : "") + std::to_string(index / 3 + 1);
    const std::string day = (words[2].size() == 1 ? "0" : "") + words[2];
    return media::ParseXmlDate(words[4] + "-" + month + "-" + day + "T" + words[3]);
}

void ReadInfo(WalkReader& reader, std::uint64_t at, std::uint64_t end, CarveMetadata& meta) {
    if (at >= end) {
        return;
    }
    const auto bytes = reader.Bytes(
        at, static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kMaxInfoBytes)));
    for (std::size_t pos = 0; pos + 8 <= bytes.size();) {
        const std::string_view id(reinterpret_cast<const char*>(bytes.data()) + pos, 4);
        const std::size_t size = Le32Or0(bytes, pos + 4);
        if (size > bytes.size() - pos - 8) {
            break;
        }
        const ByteSpan value(bytes.data() + pos + 8, size);
        const std::string text = media::CleanText(
            media::IsUtf8(value) ? std::string(reinterpret_cast<const char*>(value.data()), size)
                                 : media::Latin1ToUtf8(value));
        if (id == "INAM") {
            meta.title = text;
        } else if (id == "IART") {
            meta.artist = text;
        } else if (id == "IDIT") {
            meta.taken = CameraDate(text);
        }
        pos += 8 + size + (size & 1);
    }
}

// Walks the chunks of one RIFF list from `at` to `end`; false when they do not end there.
bool WalkChunks(WalkReader& reader, std::uint64_t at, std::uint64_t end, CarveMetadata& meta) {
    for (std::size_t chunks = 0; at + 8 <= end && chunks < kMaxChunks; ++chunks) {
        std::byte header[12];
        if (!reader.Read(at, std::span(header, 8))) {
            return false;
        }
        const std::string_view id(reinterpret_cast<const char*>(header), 4);
        if (!IsFourCc(id)) {
            return false;
        }
        const std::uint64_t size = Le32Or0(header, 4);
        if (id == "LIST" && (reader.Has(at + 8, "INFO") || reader.Has(at + 8, "hdrl"))) {
            ReadInfo(reader, at + 12, std::min(end, at + 8 + size), meta);
        }
        at += 8 + size + (size & 1);
    }
    // A last odd-sized chunk's pad byte may be left out of the RIFF size.
    return at == end || at == end + 1;
}

}  // namespace

bool RiffStarts(ByteSpan head) {
    return !FormOf(head).empty() && Le32Or0(head, 4) >= 4;
}

std::optional<CarvedFile> RiffWalk(CarveSource& source, std::uint64_t start, std::uint64_t limit) {
    WalkReader reader(source, start, limit);
    const auto head = reader.Bytes(0, 12);
    const std::string_view form = FormOf(head);
    if (form.empty()) {
        return std::nullopt;
    }
    CarvedFile file;
    file.extension = form == "AVI " ? "avi" : form == "WAVE" ? "wav" : "webp";
    bool broken = false;
    std::uint64_t at = 0;
    for (int lists = 0; lists < 4096; ++lists) {
        const std::uint64_t size = Le32Or0(reader.Bytes(at + 4, 4), 0);
        std::uint64_t end = at + 8 + size;
        if (size < 4 || end > reader.Limit()) {
            // Cut short, or a size a writer streaming the file never came back to set.
            at = reader.Limit();
            broken = true;
            break;
        }
        if (!WalkChunks(reader, at + 12, end, file.meta)) {
            broken = true;
        }
        // The pad byte of an odd size, where the writer put it.
        if ((size & 1) != 0 && end < reader.Limit() && reader.Byte(end) == 0) {
            ++end;
        }
        at = end;
        if (form != "AVI " || !reader.Has(at, "RIFF") || !reader.Has(at + 8, "AVIX")) {
            break;
        }
    }
    file.length = at;
    file.check = broken ? CarveCheck::Broken : CarveCheck::Unchecked;
    return file;
}

}  // namespace vellora::carving
