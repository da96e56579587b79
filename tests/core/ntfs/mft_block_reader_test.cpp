#include "core/ntfs/mft_block_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/fixtures.h"

namespace vellora {
namespace {

constexpr std::uint32_t kRecord = 1024;
constexpr std::size_t kChunk = 4 * kRecord;

// Every block the walk asks for is the volume's own bytes, whether its chunk was read ahead or
// on demand: forward over many chunks, back to an earlier extent, far ahead, off the chunk grid
// and up to the volume's end, which cuts the last chunk short.
TEST(MftBlockReaderTest, BlocksReadAheadAreTheVolumesBytes) {
    std::string bytes(37 * kRecord + 512, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / kRecord) & 0xFF);
    }
    const std::string path = test::ScratchDir("mft-block-reader") + "/v.img";
    test::WriteFile(path, bytes);
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(path));

    std::vector<std::uint64_t> positions;
    for (std::uint64_t p = 0; p < 20 * kRecord; p += kRecord) {
        positions.push_back(p);
    }
    for (std::uint64_t p = 2 * kRecord; p < 6 * kRecord; p += kRecord) {
        positions.push_back(p);
    }
    for (std::uint64_t p = 30 * kRecord + 100; p < bytes.size(); p += kRecord) {
        positions.push_back(p);
    }
    positions.push_back(bytes.size() - kRecord);
    positions.push_back(0);

    MftBlockReader reader(volume, kRecord, kChunk);
    for (const std::uint64_t p : positions) {
        const ByteSpan block = reader.BlockAt(p);
        if (p + kRecord > bytes.size()) {
            EXPECT_TRUE(block.empty()) << p;
            continue;
        }
        ASSERT_EQ(block.size(), kRecord) << p;
        EXPECT_EQ(std::memcmp(block.data(), bytes.data() + p, kRecord), 0) << p;
    }
}

}  // namespace
}  // namespace vellora
