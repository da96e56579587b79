/*
 * Keeps what is known of each byte of a disk as a sorted map from a block's start to its size and
 * status, and reads and writes that map in ddrescue's text format. The blocks follow each other
 * without gaps, and touching blocks of equal status are joined; Set and ExtendTo keep this up
 * through MergeAround, and the searches rely on it. ParseRescueMap builds a map through these same
 * two methods, and FormatRescueMap writes one that it can read back. Nothing here locks, so a map
 * shared between threads needs its caller's lock.
 */
#include "core/imaging/rescue_map.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <limits>

namespace vellora {
namespace {

// ddrescue keeps positions in a signed 64-bit integer: nothing may end past 2^63 - 1.
constexpr std::uint64_t kMaxPosition =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// These characters are also the values of BlockStatus, which is why the parser may cast a
// character that passed this test.
bool IsBlockStatus(char c) {
    return c == '?' || c == '*' || c == '/' || c == '-' || c == '+';
}

// A phase may be any block status character, or F or G, which are valid on the status line but not
// for a block.
bool IsPhase(char c) {
    return IsBlockStatus(c) || c == 'F' || c == 'G';
}

// '\r' counts as a blank, so a map with CRLF line ends reads the same.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The line without its comment: '#' at the start or after a blank begins one.
std::string_view WithoutComment(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A '#' inside a field, as in "a#b", does not begin a comment.
        if (line[i] == '#' && (i == 0 || IsBlank(line[i - 1]))) {
            return line.substr(0, i);
        }
    }
    return line;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) {
            ++i;
        }
        // Blanks at the end of the line leave an empty range here, which is not a field.
        if (i > start) {
            fields.push_back(line.substr(start, i - start));
        }
    }
    return fields;
}

// A non-negative C++ integer constant (decimal, 0x hexadecimal, 0 octal) up to 2^63 - 1.
std::optional<std::uint64_t> ParseNumber(std::string_view text, bool decimalOnly) {
    unsigned base = 10;
    std::size_t i = 0;
    // "0" alone stays decimal and gives 0. "0x" without digits is too short for this case, is
    // taken as octal and fails at the 'x'. With `decimalOnly`, "010" is ten and not eight.
    if (!decimalOnly && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (!decimalOnly && text.size() > 1 && text[0] == '0') {
        base = 8;
        i = 1;
    }
    if (i >= text.size()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // Letters are turned into digits whatever the base, so this test refuses 'a' in a decimal
        // number and '8' in an octal one. The limit is checked before multiplying, since the
        // product could wrap: after 922337203685477580 a decimal 7 still fits and gives 2^63 - 1,
        // while an 8 is refused.
        if (digit >= base || value > (kMaxPosition - digit) / base) {
            return std::nullopt;
        }
        value = value * base + digit;
    }
    return value;
}

std::string Hex(std::uint64_t value) {
    char text[32];
    // At least eight digits, so 4096 becomes 0x00001000; larger values simply grow wider.
    std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
    return text;
}

}  // namespace

// A size of 0 leaves the map without blocks, because a block of no bytes would break the rule that
// each block ends after it begins.
RescueMap::RescueMap(std::uint64_t size) {
    if (size > 0) {
        m_blocks.emplace(0, Entry{size, BlockStatus::NonTried});
    }
}

std::uint64_t RescueMap::Begin() const {
    return m_blocks.empty() ? 0 : m_blocks.begin()->first;
}

std::uint64_t RescueMap::End() const {
    if (m_blocks.empty()) {
        return 0;
    }
    const auto& last = *m_blocks.rbegin();
    return last.first + last.second.size;
}

// Joins the block with its neighbours where they touch and have the same status. One look to each
// side is enough, as the rest of the map was joined already. `it` may be erased here, so callers
// must not use it afterwards.
void RescueMap::MergeAround(std::map<std::uint64_t, Entry>::iterator it) {
    if (it != m_blocks.begin()) {
        auto before = std::prev(it);
        if (before->second.status == it->second.status &&
            before->first + before->second.size == it->first) {
            before->second.size += it->second.size;
            m_blocks.erase(it);
            // The enlarged block takes over, so that the check below can join all three into one.
            it = before;
        }
    }
    auto after = std::next(it);
    if (after != m_blocks.end() && after->second.status == it->second.status &&
        it->first + it->second.size == after->first) {
        it->second.size += after->second.size;
        m_blocks.erase(after);
    }
}

// Gives a range a new status by cutting the blocks at both its ends, removing what lies between
// and putting one block there. In a non-tried map of 1000 bytes, setting 200 to 500 finished
// leaves blocks at 0, 200 and 500; setting 500 to 600 finished as well then makes one finished
// block from 200 to 600. The part of a range past the map's end is ignored: growing is left to
// ExtendTo.
void RescueMap::Set(std::uint64_t pos, std::uint64_t size, BlockStatus status) {
    const std::uint64_t mapEnd = End();
    if (size == 0 || pos >= mapEnd) {
        return;
    }
    const std::uint64_t begin = std::max(pos, Begin());
    // Comparing with the room left avoids computing pos + size when that could wrap around.
    const std::uint64_t end = size > mapEnd - pos ? mapEnd : pos + size;
    if (begin >= end) {
        return;
    }
    // Cut the block holding `at` in two there, so that blocks begin at both ends of the range.
    const auto splitAt = [this](std::uint64_t at) {
        auto it = m_blocks.upper_bound(at);
        if (it == m_blocks.begin()) {
            return;
        }
        --it;
        const std::uint64_t blockEnd = it->first + it->second.size;
        // A block that begins exactly at `at` needs no cut, and neither does the map's end.
        if (it->first < at && at < blockEnd) {
            m_blocks.emplace(at, Entry{blockEnd - at, it->second.status});
            it->second.size = at - it->first;
        }
    };
    splitAt(begin);
    splitAt(end);
    // After the cuts this removes whole blocks only. The old block at `begin` must be gone before
    // the emplace, which would otherwise leave it in place with its old status.
    m_blocks.erase(m_blocks.lower_bound(begin), m_blocks.lower_bound(end));
    MergeAround(m_blocks.emplace(begin, Entry{end - begin, status}).first);
}

// Appends non-tried bytes up to `end` and does not shorten the map. If the last block is non-tried
// already, it grows instead of gaining a neighbour. On an empty map the new block begins at 0.
void RescueMap::ExtendTo(std::uint64_t end) {
    const std::uint64_t now = End();
    if (end <= now) {
        return;
    }
    MergeAround(m_blocks.emplace(now, Entry{end - now, BlockStatus::NonTried}).first);
}

std::vector<MapBlock> RescueMap::Blocks() const {
    std::vector<MapBlock> blocks;
    blocks.reserve(m_blocks.size());
    for (const auto& [pos, e] : m_blocks) {
        blocks.push_back({pos, e.size, e.status});
    }
    return blocks;
}

// upper_bound finds the first block after `pos`, so the one before it is the candidate. A position
// at or past the map's end gives no value.
std::optional<MapBlock> RescueMap::BlockAt(std::uint64_t pos) const {
    auto it = m_blocks.upper_bound(pos);
    if (it == m_blocks.begin()) {
        return std::nullopt;
    }
    --it;
    if (pos >= it->first + it->second.size) {
        return std::nullopt;
    }
    return MapBlock{it->first, it->second.size, it->second.status};
}

// Finds the first block of this status that reaches past `pos`, cut to begin no earlier than
// `pos`: for a block from 100 to 300 and `pos` 150, the result is 150 with a size of 150. A caller
// can thus go on from any position inside a block.
std::optional<MapBlock> RescueMap::NextWith(BlockStatus status, std::uint64_t pos) const {
    auto it = m_blocks.upper_bound(pos);
    // Step back to the block that may hold `pos`; if it ends before that, the test on `end` passes
    // over it.
    if (it != m_blocks.begin()) {
        --it;
    }
    for (; it != m_blocks.end(); ++it) {
        const std::uint64_t end = it->first + it->second.size;
        if (it->second.status == status && end > pos) {
            const std::uint64_t from = std::max(pos, it->first);
            return MapBlock{from, end - from, status};
        }
    }
    return std::nullopt;
}

// The counterpart of NextWith for going backwards: the last block of this status that begins
// before `end`, cut to stop there. For a block from 100 to 300 and `end` 250, the result is 100
// with a size of 150.
std::optional<MapBlock> RescueMap::PreviousWith(BlockStatus status, std::uint64_t end) const {
    auto it = m_blocks.lower_bound(end);
    while (it != m_blocks.begin()) {
        --it;
        if (it->second.status == status) {
            const std::uint64_t to = std::min(end, it->first + it->second.size);
            return MapBlock{it->first, to - it->first, status};
        }
    }
    return std::nullopt;
}

// Walks the whole map, so the cost grows with the number of blocks.
std::uint64_t RescueMap::BytesWith(BlockStatus status) const {
    std::uint64_t total = 0;
    for (const auto& [pos, e] : m_blocks) {
        if (e.status == status) {
            total += e.size;
        }
    }
    return total;
}

std::size_t RescueMap::BlocksWith(BlockStatus status) const {
    return static_cast<std::size_t>(
        std::count_if(m_blocks.begin(), m_blocks.end(),
                      [status](const auto& b) { return b.second.status == status; }));
}

// Touching blocks of different status stay separate, so one damaged area may give several entries.
std::vector<MapBlock> RescueMap::Unfinished() const {
    std::vector<MapBlock> blocks;
    for (const auto& [pos, e] : m_blocks) {
        if (e.status != BlockStatus::Finished) {
            blocks.push_back({pos, e.size, e.status});
        }
    }
    return blocks;
}

std::variant<RescueMap, MapParseError> ParseRescueMap(std::string_view text) {
    if (text.size() > kMaxMapfileBytes) {
        return MapParseError{0, "it is larger than " + std::to_string(kMaxMapfileBytes >> 20) +
                                    " MiB, too large for a mapfile"};
    }
    RescueMap map;
    bool statusSeen = false;
    std::uint64_t expected = 0;  // where the next block must begin
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        const std::size_t lineEnd = newline == std::string_view::npos ? text.size() : newline;
        const std::string_view line = text.substr(at, lineEnd - at);
        // If the last line has no line break, this goes one past the end and the loop stops.
        at = lineEnd + 1;
        ++lineNumber;
        if (line.size() > kMaxMapfileLineBytes) {
            return MapParseError{lineNumber, "the line is longer than " +
                                                 std::to_string(kMaxMapfileLineBytes) + " bytes"};
        }
        if (line.find('\0') != std::string_view::npos) {
            return MapParseError{lineNumber, "the line holds a NUL byte: not a mapfile"};
        }
        const auto fields = Fields(WithoutComment(line));
        if (fields.empty()) {
            continue;
        }
        if (!statusSeen) {
            // "POS STATUS [PASS]": older ddrescue wrote no pass.
            if (fields.size() < 2 || fields.size() > 3 || fields[1].size() != 1 ||
                !IsPhase(fields[1][0])) {
                return MapParseError{lineNumber,
                                     "expected the status line \"POS STATUS PASS\" (STATUS one "
                                     "of ? * / - F G +)"};
            }
            const auto pos = ParseNumber(fields[0], false);
            if (!pos) {
                return MapParseError{lineNumber, "the current position is not a number below 2^63"};
            }
            // A status line without a pass counts as pass 1.
            std::optional<std::uint64_t> pass = 1;
            if (fields.size() == 3) {
                pass = ParseNumber(fields[2], true);
                // The upper limit also keeps the pass within an int for the cast below.
                if (!pass || *pass == 0 || *pass > 1000000) {
                    return MapParseError{lineNumber, "the pass is not a positive decimal number"};
                }
            }
            map.m_currentPos = *pos;
            map.m_phase = static_cast<RescuePhase>(fields[1][0]);
            map.m_pass = static_cast<int>(*pass);
            statusSeen = true;
            continue;
        }
        if (fields.size() != 3 || fields[2].size() != 1 || !IsBlockStatus(fields[2][0])) {
            return MapParseError{lineNumber,
                                 "expected a block \"POS SIZE STATUS\" (STATUS one of ? * / - +)"};
        }
        const auto pos = ParseNumber(fields[0], false);
        const auto size = ParseNumber(fields[1], false);
        if (!pos || !size) {
            return MapParseError{lineNumber, "the position or size is not a number below 2^63"};
        }
        // With this bound pos + size cannot wrap in the steps below.
        if (*size > kMaxPosition - *pos) {
            return MapParseError{lineNumber, "the block ends past 2^63 bytes"};
        }
        if (*size == 0) {
            // ddrescue writes "0 0 ?" as the map of an empty input; any other empty block is
            // a damaged map.
            if (*pos == 0 && map.End() == 0 && expected == 0) {
                // `expected` stays 0, so a real block may still follow this line.
                continue;
            }
            return MapParseError{lineNumber, "the block has a size of 0"};
        }
        // Only the first block may begin somewhere other than at `expected`.
        if (*pos != expected && !(map.BlockCount() == 0 && expected == 0)) {
            return MapParseError{lineNumber, *pos < expected
                                                 ? "the block overlaps the one before it"
                                                 : "the block does not begin where the one "
                                                   "before it ends (a gap)"};
        }
        // This counts blocks after joining, so lines of equal status that touch count as one.
        if (map.BlockCount() >= kMaxMapBlocks) {
            return MapParseError{lineNumber, "more than " + std::to_string(kMaxMapBlocks) +
                                                 " blocks: too many for the map of one disk"};
        }
        // A map that begins after 0 (a rescue limited to part of the input) leaves the bytes
        // before it non-tried.
        map.ExtendTo(*pos);
        map.ExtendTo(*pos + *size);
        map.Set(*pos, *size, static_cast<BlockStatus>(fields[2][0]));
        expected = *pos + *size;
    }
    // A status line without blocks is accepted and gives an empty map, which ImagingJob::Prepare
    // then extends to the source's size as non-tried.
    if (!statusSeen) {
        return MapParseError{0, "it holds no status line and no blocks: not a mapfile"};
    }
    return map;
}

// The direction is a parameter because the map's status line has no field for it; it reaches the
// file only inside a comment. The pass is named for copying and retrying alone.
std::string PhaseText(const RescueMap& map, bool backwards) {
    const std::string direction = backwards ? " (backwards)" : " (forwards)";
    switch (map.m_phase) {
        case RescuePhase::Copying:
            return "Copying non-tried blocks... Pass " + std::to_string(map.m_pass) + direction;
        case RescuePhase::Trimming:
            return "Trimming failed blocks..." + direction;
        case RescuePhase::Scraping:
            return "Scraping failed blocks..." + direction;
        case RescuePhase::Retrying:
            return "Retrying bad sectors... Retry " + std::to_string(map.m_pass) + direction;
        case RescuePhase::Filling:
            return "Filling specified blocks...";
        case RescuePhase::Generating:
            return "Generating approximate mapfile...";
        case RescuePhase::Finished:
            return "Finished";
    }
    return "Finished";
}

// Builds the whole file in memory. The lines beginning with '#' are for readers and are skipped by
// ParseRescueMap; the status line and the blocks carry the state.
std::string FormatRescueMap(const RescueMap& map, const MapHeading& heading, bool backwards) {
    // A file name typed with a line break in it must not end the comment early.
    const auto oneLine = [](std::string s) {
        for (char& c : s) {
            // Without the cast, bytes of UTF-8 names from 0x80 up would be negative where char is
            // signed, and would be replaced too.
            if (static_cast<unsigned char>(c) < 0x20) {
                c = '?';
            }
        }
        return s;
    };
    std::string text;
    text += "# Mapfile. Created by " + oneLine(heading.program) + "\n";
    text += "# Command line: " + oneLine(heading.commandLine) + "\n";
    text += "# Start time:   " + oneLine(heading.startTime) + "\n";
    text += "# Current time: " + oneLine(heading.currentTime) + "\n";
    text += "# " + PhaseText(map, backwards) + "\n";
    text += "# current_pos  current_status  current_pass\n";
    char line[96];
    // The phase is written as its own character, the reverse of the parser's cast. The temporary
    // string from Hex lives until the call has returned.
    std::snprintf(line, sizeof line, "%-14s %c               %d\n", Hex(map.m_currentPos).c_str(),
                  static_cast<char>(map.m_phase), map.m_pass);
    text += line;
    text += "#      pos        size  status\n";
    for (const MapBlock& b : map.Blocks()) {
        // Two numbers of at most 18 characters with the status fit well within the 96 bytes of
        // `line`.
        std::snprintf(line, sizeof line, "%s  %s  %c\n", Hex(b.pos).c_str(), Hex(b.size).c_str(),
                      static_cast<char>(b.status));
        text += line;
    }
    return text;
}

}  // namespace vellora
