#include "core/recovery/recovery_sweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace vellora {
namespace {

// Every 4 bytes of the volume hold their own position, so a byte from the wrong place shows.
std::string NumberedVolume(std::size_t bytes) {
    std::string volume(bytes, '\0');
    for (std::size_t i = 0; i < bytes; i += 4) {
        const auto v = static_cast<std::uint32_t>(i);
        std::memcpy(&volume[i], &v, 4);
    }
    return volume;
}

TEST(RecoverySweepTest, EachFileGetsItsBytesInFileOrderAndNeighboursShareARequest) {
    const std::string dir = test::ScratchDir("recovery-sweep");
    const std::string volumeBytes = NumberedVolume(1 << 20);
    test::WriteFile(dir + "/volume.img", volumeBytes);
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(dir + "/volume.img")) << volume.LastError();
    const ExactReader reader(volume);
    constexpr std::uint64_t kZeros = StoredExtent::kZeros;
    const std::vector<std::vector<StoredExtent>> layouts = {
        {{4096, 100}},                                 // a small file
        {{8192, 4096}},                                // its neighbour, 3,996 bytes further
        {{65536, 512}, {kZeros, 300}, {16384, 1000}},  // two pieces out of order, a hole between
        {{8192 + 1000, 50}},                           // a piece inside another file's (damage)
        {{kZeros, 4096}},                              // only a hole
        {{(1 << 20) - 10, 20}},                        // runs past the volume's end
    };
    struct Case {
        std::uint64_t mergeGap;
        std::uint64_t requests;
    };
    // 0: every separate stretch alone (the piece inside another shares its request); 8 KiB: the
    // first three stretches, 4 KiB apart, in one; 1 MiB: everything in one.
    for (const Case c : {Case{0, 5}, Case{8192, 3}, Case{1 << 20, 1}}) {
        std::vector<SweptFile> files(layouts.size());
        std::vector<SweptFile*> pointers;
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            files[i].extents = layouts[i];
            pointers.push_back(&files[i]);
        }
        const SweepCount count = SweepFiles(reader, pointers, c.mergeGap, [] { return true; });
        EXPECT_EQ(count.requests, c.requests) << c.mergeGap;
        for (std::size_t i = 0; i + 1 < layouts.size(); ++i) {
            std::string expected;
            for (const StoredExtent& e : layouts[i]) {
                if (e.volumeOffset != kZeros) {
                    expected += volumeBytes.substr(e.volumeOffset, e.length);
                }
            }
            // A request that failed leaves every file it served unread; with one request for
            // all, that is every file with stored bytes.
            const bool failedWithTheLast = c.mergeGap == 1 << 20 && !expected.empty();
            EXPECT_EQ(files[i].read, !failedWithTheLast) << c.mergeGap << " file " << i;
            if (files[i].read) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(files[i].bytes.data()),
                                      files[i].bytes.size()),
                          expected)
                    << c.mergeGap << " file " << i;
            }
        }
        EXPECT_FALSE(files.back().read) << c.mergeGap;
    }

    // A stop before the first request leaves every file unread.
    SweptFile file;
    file.extents = {{4096, 100}};
    SweptFile* one[] = {&file};
    SweepFiles(reader, one, 0, [] { return false; });
    EXPECT_FALSE(file.read);
}

}  // namespace
}  // namespace vellora
