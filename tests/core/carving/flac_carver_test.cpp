// FLAC walks: frames found by their CRCs to STREAMINFO's total, and a damaged frame that ends
// the walk at the frame before it.

#include <gtest/gtest.h>

#include "tests/core/carving/media_carve_test_util.h"

namespace vellora::carving {
namespace {

using media_test::CarvingFixture;
using media_test::Walk;

// The fixture's frames start after STREAMINFO, a Vorbis comment and 8 KiB of padding.
constexpr std::size_t kFirstFrame = 8298;

TEST(FlacCarverTest, DamagedFrameEndsTheWalkBeforeIt) {
    const auto song = CarvingFixture("song.flac");
    const std::size_t damaged = kFirstFrame + (song.size() - kFirstFrame) / 2;
    auto bytes = song;
    bytes[damaged] ^= std::byte{0x40};
    const auto file = Walk("flac", bytes);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->check, CarveCheck::Broken);
    EXPECT_GT(file->length, kFirstFrame);
    EXPECT_LE(file->length, damaged);
    // It ends where a frame begins.
    EXPECT_EQ(bytes[file->length], std::byte{0xFF});
    EXPECT_EQ(bytes[file->length + 1], std::byte{0xF8});
}

TEST(FlacCarverTest, WithoutATotalTheFramesRunToTheLastOneInStep) {
    auto song = CarvingFixture("song.flac");
    // STREAMINFO's total of samples set to 0, "unknown".
    song[8 + 13] &= std::byte{0xF0};
    for (int i = 14; i < 18; ++i) {
        song[8 + i] = std::byte{0};
    }
    const auto file = Walk("flac", song);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->length, song.size());
    EXPECT_EQ(file->check, CarveCheck::Unchecked);
}

}  // namespace
}  // namespace vellora::carving
