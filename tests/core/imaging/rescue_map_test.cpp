// GNU ddrescue's mapfile format: what ddrescue writes is read, what is malformed is refused with
// its line, and what this program writes reads back the same.

#include "core/imaging/rescue_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellora {
namespace {

using Blocks = std::vector<MapBlock>;
// Despite its name, kTried marks bytes not yet tried, a map's `?`. In the order declared here, the
// five names stand for `?`, `*`, `/`, `-` and `+` in the texts below.
constexpr auto kTried = BlockStatus::NonTried;
constexpr auto kTrim = BlockStatus::NonTrimmed;
constexpr auto kScrape = BlockStatus::NonScraped;
constexpr auto kBad = BlockStatus::BadSector;
constexpr auto kDone = BlockStatus::Finished;

TEST(RescueMapTest, ReadsMapsAsDdrescueWritesThem) {
    struct Case {
        const char* what;
        std::string text;
        std::uint64_t pos;
        RescuePhase phase;
        int pass;
        // Expected after parsing, so not one entry per line of text: neighbours of one status are
        // joined, and bytes before the first block get an entry of their own.
        Blocks blocks;
    };
    // The same characters mean something else on the status line, where `?` is Copying, `-`
    // Retrying and `+` Finished. Numbers follow C prefixes: 01000 is octal, so that block is 512
    // bytes long and ends at 1024. Where the pass is left out, 1 is expected.
    const std::vector<Case> cases = {
        {"ddrescue 1.27's own example",
         "# Mapfile. Created by GNU ddrescue version 1.27\n"
         "# Command line: ddrescue -d -c18 /dev/fd0 fdimage mapfile\n"
         "# current_pos  current_status  current_pass\n"
         "0x00120000     ?               1\n"
         "#      pos        size  status\n"
         "0x00000000  0x00117000  +\n"
         "0x00117000  0x00000200  -\n"
         "0x00117200  0x00001000  /\n"
         "0x00118200  0x00007E00  *\n"
         "0x00120000  0x00048000  ?\n",
         0x120000,
         RescuePhase::Copying,
         1,
         {{0, 0x117000, kDone},
          {0x117000, 0x200, kBad},
          {0x117200, 0x1000, kScrape},
          {0x118200, 0x7E00, kTrim},
          {0x120000, 0x48000, kTried}}},
        {"a status line without the pass (ddrescue before 1.20), decimal and octal numbers, "
         "comments after blanks, CRLF",
         "0 - # retrying\r\n\r\n0 512 + # the first sector\r\n512 01000 -\r\n",
         0,
         RescuePhase::Retrying,
         1,
         {{0, 512, kDone}, {512, 512, kBad}}},
        {"neighbours of one status merge",
         "0x10 + 2\n0 16 +\n16 16 +\n",
         16,
         RescuePhase::Finished,
         2,
         {{0, 32, kDone}}},
        {"a map that begins after 0 leaves the bytes before it non-tried",
         "0 ?\n4096 512 +\n",
         0,
         RescuePhase::Copying,
         1,
         {{0, 4096, kTried}, {4096, 512, kDone}}},
        {"an empty input", "0 + 1\n0 0 ?\n", 0, RescuePhase::Finished, 1, {}},
        {"the largest block ddrescue can describe",
         "0 ?\n0 0x7FFFFFFFFFFFFFFF ?\n",
         0,
         RescuePhase::Copying,
         1,
         {{0, 0x7FFFFFFFFFFFFFFF, kTried}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = ParseRescueMap(c.text);
        // The message after << is evaluated only when the check fails, so std::get does not throw
        // on a map that parsed.
        ASSERT_TRUE(std::holds_alternative<RescueMap>(parsed))
            << std::get<MapParseError>(parsed).reason;
        const RescueMap& map = std::get<RescueMap>(parsed);
        EXPECT_EQ(map.m_currentPos, c.pos);
        EXPECT_EQ(map.m_phase, c.phase);
        EXPECT_EQ(map.m_pass, c.pass);
        EXPECT_EQ(map.Blocks(), c.blocks);
    }
}

TEST(RescueMapTest, RefusesMalformedMapsNamingTheLine) {
    // A valid block line but for its 5000 trailing blanks: the limit counts the raw line, blanks
    // included.
    const std::string overlong = "0 ?\n0 512 +" + std::string(5000, ' ') + "\n";
    struct Case {
        std::string text;
        // Counted from 1, with the status line and comments included; 0 when the fault belongs to
        // no single line.
        std::size_t line;
        std::string reason;  // a part of it
    };
    // Each number may fit and the block still be refused: 0x7FFFFFFFFFFFFF00 + 0x200 is
    // 0x8000000000000100, beyond 2^63. A size of 0 is refused here after another block, though a
    // lone `0 0 ?` is read as an empty map. The NUL case passes its length, 13, because a string
    // built from the literal alone would stop at the NUL.
    const std::vector<Case> cases = {
        {"0 ?\n0 1024 +\n512 1024 -\n", 3, "overlaps"},
        {"0 ?\n1024 512 +\n0 1024 -\n", 3, "overlaps"},  // out of order
        {"0 ?\n0 512 +\n1024 512 -\n", 3, "gap"},
        {"0 ?\n0 512 x\n", 2, "STATUS"},
        {"0 ?\n0 512\n", 2, "POS SIZE STATUS"},
        {"0 ?\n0 512 + extra\n", 2, "POS SIZE STATUS"},
        {"0 ?\n-512 512 +\n", 2, "not a number"},
        {"0 ?\n0 0x8000000000000000 +\n", 2, "not a number"},
        {"0 ?\n0 99999999999999999999999 +\n", 2, "not a number"},
        {"0 ?\n0x7FFFFFFFFFFFFF00 0x200 +\n", 2, "past 2^63"},
        {"0 ?\n0 512 +\n512 0 +\n", 3, "size of 0"},
        {"0 ?\n0 09 +\n", 2, "not a number"},  // 9 is no octal digit
        {"# only comments\n\n", 0, "no status line"},
        {"0 x 1\n", 1, "status line"},
        {"0 ? 0\n", 1, "pass"},
        {"0 ? 0x1\n", 1, "pass"},  // the pass is decimal
        {std::string("0 ?\n0 512 +\0\n", 13), 2, "NUL"},
        {overlong, 2, "longer than"},
    };
    for (const Case& c : cases) {
        // Cut to 60 characters to keep the overlong case from flooding a failure's output.
        SCOPED_TRACE(c.text.substr(0, 60));
        const auto parsed = ParseRescueMap(c.text);
        ASSERT_TRUE(std::holds_alternative<MapParseError>(parsed));
        const auto& error = std::get<MapParseError>(parsed);
        EXPECT_EQ(error.line, c.line);
        EXPECT_NE(error.reason.find(c.reason), std::string::npos) << error.reason;
    }
}

// One map is carried through all the steps, so each expectation depends on the calls before it.
TEST(RescueMapTest, SetSplitsAndMergesBlocks) {
    RescueMap map(4096);
    // A new map is a single non-tried block; setting its middle splits it in three.
    map.Set(1024, 1024, kDone);
    EXPECT_EQ(map.Blocks(), (Blocks{{0, 1024, kTried}, {1024, 1024, kDone}, {2048, 2048, kTried}}));
    map.Set(0, 1024, kDone);
    // Only 4096 - 3000 = 1096 of the 5000 bytes are kept, and the non-tried block before them
    // shrinks to 3000 - 2048 = 952.
    map.Set(3000, 5000, kBad);  // cut at the map's end
    EXPECT_EQ(map.Blocks(), (Blocks{{0, 2048, kDone}, {2048, 952, kTried}, {3000, 1096, kBad}}));
    map.Set(2048, 952, kDone);
    // Finished replaces bad here, and with no other status left the blocks join into one.
    map.Set(3000, 1096, kDone);
    EXPECT_EQ(map.Blocks(), (Blocks{{0, 4096, kDone}}));
    map.Set(5000, 10, kBad);  // outside: nothing
    map.Set(0, 0, kBad);
    EXPECT_EQ(map.Blocks(), (Blocks{{0, 4096, kDone}}));
    map.ExtendTo(8192);
    EXPECT_EQ(map.Blocks(), (Blocks{{0, 4096, kDone}, {4096, 4096, kTried}}));
    // The block found is cut to start at the position asked for: 8192 - 5000 = 3192 bytes remain.
    EXPECT_EQ(map.NextWith(kTried, 5000), (MapBlock{5000, 3192, kTried}));
    EXPECT_EQ(map.PreviousWith(kDone, 6000), (MapBlock{0, 4096, kDone}));
    // Searching backwards cuts the block's end instead: 6000 - 4096 = 1904 bytes. The finished
    // block above lies wholly before 6000 and comes back whole.
    EXPECT_EQ(map.PreviousWith(kTried, 6000), (MapBlock{4096, 1904, kTried}));
    EXPECT_FALSE(map.NextWith(kBad, 0));
}

TEST(RescueMapTest, WrittenMapsReadBackTheSame) {
    // All five statuses in adjoining blocks, the last ending at 0x7FFFFFFFFFFFF000, just below
    // 2^63, so large values must survive the writing too.
    const auto parsed = ParseRescueMap(
        "0x1200 / 1\n0 0x1000 +\n0x1000 0x200 -\n0x1200 0x400 /\n0x1600 0xA00 *\n"
        "0x2000 0x7FFFFFFFFFFFD000 ?\n");
    ASSERT_TRUE(std::holds_alternative<RescueMap>(parsed));
    const RescueMap& map = std::get<RescueMap>(parsed);
    // The command holds a line break: written as it is, `b c --map m` would start a line of its
    // own that is no comment, and the map would not parse again.
    MapHeading heading{"Vellora Rescue (test)", "vellora-cli image a\nb c --map m", "then", "now"};
    const std::string text = FormatRescueMap(map, heading, false);
    EXPECT_NE(text.find("# Scraping failed blocks... (forwards)\n"), std::string::npos) << text;
    // A line break typed in a name does not end the comment.
    EXPECT_NE(text.find("# Command line: vellora-cli image a?b c --map m\n"), std::string::npos);
    const auto again = ParseRescueMap(text);
    ASSERT_TRUE(std::holds_alternative<RescueMap>(again)) << text;
    // Blocks are compared with the parsed map rather than with text, since number format and
    // spacing may differ from the input.
    EXPECT_EQ(std::get<RescueMap>(again).Blocks(), map.Blocks());
    EXPECT_EQ(std::get<RescueMap>(again).m_phase, RescuePhase::Scraping);
    EXPECT_EQ(std::get<RescueMap>(again).m_currentPos, 0x1200u);
}

}  // namespace
}  // namespace vellora
