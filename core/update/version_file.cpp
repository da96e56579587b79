/*
 * Turns the raw answer of the update server into a VersionFile and that into the text shown to the
 * user. ParseUpdateAnswer cuts the answer into header, note and lines, and each line goes through
 * ParseVersionLine and ParseVersion, all splitting with ForEachPiece. Problems are recorded in the
 * status rather than thrown, and JudgeUpdateAnswer chooses its wording from that status.
 */
#include "core/update/version_file.h"

#include "core/update/update_texts.h"

namespace vellora {
namespace {

// Calls `piece` for every non-empty piece of `text` between `separator`s; stops when it
// returns false.
template <class Piece>
void ForEachPiece(std::string_view text, char separator, Piece piece) {
    std::size_t start = 0;
    // Empty pieces are skipped, so "a;;b" yields "a" and "b". The last piece sets `start` to one
    // past the size, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start && !piece(text.substr(start, end - start))) {
            return;
        }
        start = end + 1;
    }
}

// The value of the leading decimal digits, 0 when there are none. Only the low 16 bits are
// kept, so a run of digits of any length cannot overflow.
std::uint16_t LeadingNumber(std::string_view piece) {
    std::uint16_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') {
            break;
        }
        // The cast drops the higher bits at each digit: "65537" goes from 6553 to 65537, which is
        // kept as 1.
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(c - '0'));
    }
    return value;
}

bool IsTrimmedSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsTrimmedSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsTrimmedSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

// Since empty pieces are skipped, ".5" becomes 5.0. The minor number is written only after the
// first piece has created the version.
std::optional<ProgramVersion> ParseVersion(std::string_view text) {
    std::optional<ProgramVersion> version;
    int index = 0;
    ForEachPiece(text, '.', [&](std::string_view piece) {
        if (index == 0) {
            version = ProgramVersion{LeadingNumber(piece), 0};
        } else {
            version->minor = LeadingNumber(piece);
        }
        return ++index < 2;
    });
    return version;
}

std::optional<VersionEntry> ParseVersionLine(std::string_view line) {
    std::string_view fields[3];
    int count = 0;
    ForEachPiece(line, ';', [&](std::string_view field) {
        fields[count++] = field;
        // Stopping at three keeps the index inside `fields`; anything after a further semicolon is
        // dropped.
        return count < 3;
    });
    if (count < 2) {
        return std::nullopt;
    }
    const auto announced = ParseVersion(fields[0]);
    const auto comparedWith = ParseVersion(fields[1]);
    // This refuses only fields without any piece, such as ".". A word counts as 0.0, because it
    // has no leading digits.
    if (!announced || !comparedWith) {
        return std::nullopt;
    }
    return VersionEntry{*announced, *comparedWith, std::string(fields[2])};
}

VersionFile ParseUpdateAnswer(std::string_view answer) {
    VersionFile file;
    const std::size_t headerEnd = answer.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) {
        file.status = AnswerStatus::NoHeaderEnd;
        return file;
    }
    const std::string_view body = answer.substr(headerEnd + 4);
    // The first LF LF ends the note, so blank lines further down are just empty pieces that
    // ForEachPiece skips.
    const std::size_t blank = body.find("\n\n");
    if (blank == std::string_view::npos) {
        file.status = AnswerStatus::NoBlankLine;
        return file;
    }
    file.note = std::string(Trim(body.substr(0, blank)));
    ForEachPiece(body.substr(blank + 2), '\n', [&](std::string_view line) {
        if (auto entry = ParseVersionLine(line)) {
            file.entries.push_back(std::move(*entry));
        }
        return true;
    });
    file.status = file.entries.empty() ? AnswerStatus::NoEntries : AnswerStatus::Parsed;
    return file;
}

const VersionEntry& LatestEntry(const VersionFile& file) {
    const VersionEntry* latest = &file.entries.front();
    for (const auto& entry : file.entries) {
        // The strict comparison keeps the earlier of two equal versions. Numbers are compared,
        // major first, so 1.10 ranks above 1.9.
        if (entry.announced > latest->announced) {
            latest = &entry;
        }
    }
    return *latest;
}

UpdateVerdict JudgeUpdateAnswer(const VersionFile& file, std::string_view productName,
                                std::string_view webAddress) {
    switch (file.status) {
        case AnswerStatus::NoHeaderEnd:
            return {false,
                    std::string(update_text::kFailed) + update_text::PleaseVisit(webAddress)};
        case AnswerStatus::NoBlankLine:
        case AnswerStatus::NoEntries:
            return {false, update_text::FailureRecommendation(webAddress)};
        case AnswerStatus::Parsed:
            break;
    }
    UpdateVerdict verdict{true, {}};
    if (!file.note.empty()) {
        verdict.text = file.note + "\r\n\r\n\r\n";
    }
    // LatestEntry needs at least one entry, which the Parsed status guarantees when the file comes
    // from ParseUpdateAnswer.
    const ProgramVersion latest = LatestEntry(file).announced;
    verdict.text += update_text::LatestVersion(productName, latest.major, latest.minor);
    // With the own version at 1.1, an announced 1.0 or 1.1 ends here, and 1.2 goes on to the
    // recommendation.
    if (latest <= kOwnVersion) {
        verdict.text += update_text::kLatestInstalled;
        return verdict;
    }
    // A line that speaks to this version with a text of its own replaces the general
    // recommendation; its text is not shown.
    for (const auto& entry : file.entries) {
        if (entry.comparedWith == kOwnVersion) {
            if (!entry.text.empty()) {
                return verdict;
            }
            // Only the first line for this version counts; if its text is empty, the general
            // recommendation is given even when a later line has one.
            break;
        }
    }
    verdict.text +=
        update_text::NewerAvailable(productName, kOwnVersion.major, kOwnVersion.minor, webAddress);
    return verdict;
}

}  // namespace vellora
