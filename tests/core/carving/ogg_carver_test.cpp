// Ogg walks: a page whose CRC fails, and a stream cut before its last page.

#include <gtest/gtest.h>

#include "tests/core/carving/media_carve_test_util.h"

namespace vellora::carving {
namespace {

using media_test::CarvingFixture;
using media_test::Walk;

// The fixture's pages: 58 bytes, then 2604, then the last of 330.
constexpr std::size_t kSecondPage = 58;
constexpr std::size_t kThirdPage = 2662;

TEST(OggCarverTest, PagesEndAtABadCrcOrAMissingLastPage) {
    const auto song = CarvingFixture("song.ogg");
    auto badCrc = song;
    badCrc[kSecondPage + 100] ^= std::byte{1};
    const std::vector<std::byte> noLast(song.begin(), song.begin() + kThirdPage);
    auto chained = media_test::Concat(song, song);
    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
        std::uint64_t length;
        CarveCheck check;
    };
    const Case cases[] = {
        {"bad CRC", badCrc, kSecondPage, CarveCheck::Broken},
        {"no last page", media_test::Concat(noLast, CarvingFixture("letter.pdf")), kThirdPage,
         CarveCheck::Broken},
        // Streams one after another (a chained file) are one file.
        {"chained", chained, chained.size(), CarveCheck::Whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = Walk("ogg", c.bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, c.length);
        EXPECT_EQ(file->check, c.check);
    }
}

}  // namespace
}  // namespace vellora::carving
