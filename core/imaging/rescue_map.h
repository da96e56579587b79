#pragma once
// The state of a disk being copied to an image, block by block, in GNU ddrescue's mapfile
// format, so that ddrescue, ddrescuelog and ddrescueview read what this program writes and this
// program goes on from what they wrote.
//
// A mapfile is text: comment lines ('#' at the start of a line or after blanks, to the end of
// the line), then one status line "POS STATUS [PASS]" (the position being tried, what is being
// done, the pass of that phase), then the blocks "POS SIZE STATUS", contiguous and in order.
// Numbers are written as C++ integer constants: decimal, 0x hexadecimal or 0 octal; the pass is
// decimal.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellora {

// What is known of each byte: never read yet, or read in a large request that failed and not
// yet retried at its edges (non-trimmed), or not yet read sector by sector (non-scraped), or a
// sector that failed alone (bad sector), or copied. The characters are the mapfile's.
enum class BlockStatus : char {
    NonTried = '?',
    NonTrimmed = '*',
    NonScraped = '/',
    BadSector = '-',
    Finished = '+',
};

// What a rescue was doing when its map was saved: the status line's character.
enum class RescuePhase : char {
    Copying = '?',
    Trimming = '*',
    Scraping = '/',
    Retrying = '-',
    Filling = 'F',
    Generating = 'G',
    Finished = '+',
};

struct MapBlock {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
    BlockStatus status = BlockStatus::NonTried;
    std::uint64_t End() const { return pos + size; }
    bool operator==(const MapBlock&) const = default;
};

// Blocks covering [Begin(), End()) without gaps, neighbours of one status merged.
class RescueMap {
  public:
    RescueMap() = default;
    // One non-tried block of `size` bytes from 0.
    explicit RescueMap(std::uint64_t size);

    // Gives [pos, pos + size) the status; the part that lies outside the map is left out.
    void Set(std::uint64_t pos, std::uint64_t size, BlockStatus status);
    // Adds a non-tried block up to `end` when the map ends before it.
    void ExtendTo(std::uint64_t end);

    std::vector<MapBlock> Blocks() const;
    std::size_t BlockCount() const { return m_blocks.size(); }
    // The block holding `pos`, if any.
    std::optional<MapBlock> BlockAt(std::uint64_t pos) const;
    // The first block of this status at or after `pos` (a block holding `pos` counts, cut to
    // begin there); the last one that ends at or before `end`, reading backwards.
    std::optional<MapBlock> NextWith(BlockStatus status, std::uint64_t pos) const;
    std::optional<MapBlock> PreviousWith(BlockStatus status, std::uint64_t end) const;

    std::uint64_t Begin() const;
    std::uint64_t End() const;
    std::uint64_t BytesWith(BlockStatus status) const;
    std::size_t BlocksWith(BlockStatus status) const;
    // Bytes that are not finished: what a volume read from the image must take as unreadable.
    std::vector<MapBlock> Unfinished() const;

    std::uint64_t m_currentPos = 0;
    RescuePhase m_phase = RescuePhase::Copying;
    int m_pass = 1;

  private:
    struct Entry {
        std::uint64_t size;
        BlockStatus status;
    };
    void MergeAround(std::map<std::uint64_t, Entry>::iterator it);
    std::map<std::uint64_t, Entry> m_blocks;  // pos -> block
};

// Why a mapfile was not taken: the line it stopped at (1-based; 0 for the file as a whole).
struct MapParseError {
    std::size_t line = 0;
    std::string reason;
};

// A mapfile larger than this is not a map (ddrescue keeps them small by design).
inline constexpr std::size_t kMaxMapfileBytes = 256u * 1024 * 1024;
inline constexpr std::size_t kMaxMapfileLineBytes = 4096;
// A map of a disk riddled with bad sectors holds some hundred thousand blocks; a text of
// alternating blocks could hold tens of millions, and take gigabytes to hold.
inline constexpr std::size_t kMaxMapBlocks = 4u * 1024 * 1024;

// Reads a mapfile's text. Blocks out of order, overlapping or leaving gaps, numbers that do not
// fit 63 bits, blocks that end past 2^63, unknown status characters and overlong lines are
// refused with the line they are on, as ddrescue refuses them.
std::variant<RescueMap, MapParseError> ParseRescueMap(std::string_view text);

// What the heading comments say.
struct MapHeading {
    std::string program;      // "Vellora Rescue 1.2 (vellora-cli image)"
    std::string commandLine;  // as typed
    std::string startTime;    // "2027-01-02 15:51:16"
    std::string currentTime;
};

// The phase in words, as the heading's status comment says it: "Copying non-tried blocks...
// Pass 1 (forwards)".
std::string PhaseText(const RescueMap& map, bool backwards);

// The map as mapfile text.
std::string FormatRescueMap(const RescueMap& map, const MapHeading& heading, bool backwards);

}  // namespace vellora
