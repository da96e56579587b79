// SQLite walks: the header's page count holds only with its change counter.

#include <gtest/gtest.h>

#include "tests/core/carving/media_carve_test_util.h"

namespace vellora::carving {
namespace {

using media_test::CarvingFixture;
using media_test::Walk;

TEST(SqliteCarverTest, PageCountHoldsOnlyWithItsCounter) {
    const auto db = CarvingFixture("contacts.sqlite");
    auto stale = db;
    stale[95] ^= std::byte{1};  // "version valid for" no longer the change counter
    const auto file = Walk("sqlite", stale);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->length, 1024u);  // one page: all that is sure
    EXPECT_EQ(file->check, CarveCheck::Broken);
    auto badPage = db;
    badPage[16] = std::byte{0x03};  // a page size that is no power of two
    EXPECT_FALSE(media_test::MediaType("sqlite").starts(media_test::Head(badPage)));
}

}  // namespace
}  // namespace vellora::carving
