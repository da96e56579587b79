#pragma once
// The version file the vendor's web server publishes, and the verdict the update check draws
// from it. The answer comes from the network: every byte of it is outside input, so the parser
// takes plain text and never trusts a length or an index found in it.
//
// Layout of the body (after the HTTP header): a free-text note, a blank line written as LF LF,
// then one version line per LF-terminated line: "announced;compared-with;text". A file saved
// with CR LF line ends has no LF LF and is refused as a whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

struct ProgramVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    friend auto operator<=>(const ProgramVersion&, const ProgramVersion&) = default;
};

// The version this program reports itself as.
inline constexpr ProgramVersion kOwnVersion{1, 1};

// One taken version line.
struct VersionEntry {
    ProgramVersion announced;     // the version the line announces
    ProgramVersion comparedWith;  // the installed version the line speaks to
    std::string text;             // the message for users of `comparedWith`; may be empty
    friend bool operator==(const VersionEntry&, const VersionEntry&) = default;
};

// "1.10", "2", ".5", "1.2.3": split at "." into non-empty pieces, the first is the major
// number, the second the minor (0 when missing), further pieces are ignored. Each number is the
// value of the piece's leading digits (0 when there are none), kept as its low 16 bits. Empty
// when there is no piece at all.
std::optional<ProgramVersion> ParseVersion(std::string_view text);

// Fields are the non-empty pieces between semicolons. A line is taken when its first two fields
// are versions; the third field, when present, is the text.
std::optional<VersionEntry> ParseVersionLine(std::string_view line);

enum class AnswerStatus {
    Parsed,       // note and at least one entry
    NoHeaderEnd,  // the answer has no CR LF CR LF: not an HTTP answer at all
    NoBlankLine,  // the body has no LF LF (a CR LF file, or no note separator)
    NoEntries,    // no version line was taken
};

struct VersionFile {
    AnswerStatus status = AnswerStatus::NoHeaderEnd;
    std::string note;                   // white space removed at both ends
    std::vector<VersionEntry> entries;  // in file order
};

// Parses a whole HTTP answer; the status line and header fields are ignored, so an error page
// is read like any other body.
VersionFile ParseUpdateAnswer(std::string_view answer);

// The entry with the highest announced version; of equal versions the first in the file.
// `file.entries` must not be empty.
const VersionEntry& LatestEntry(const VersionFile& file);

// What the check adds to its status text for a parsed answer: when `replace` is set, the status
// text is emptied first.
struct UpdateVerdict {
    bool replace = false;
    std::string text;
};

UpdateVerdict JudgeUpdateAnswer(const VersionFile& file, std::string_view productName,
                                std::string_view webAddress);

}  // namespace vellora
