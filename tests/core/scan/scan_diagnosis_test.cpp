#include "core/scan/scan_diagnosis.h"

#include <gtest/gtest.h>

namespace vellora::cli {
namespace {

TEST(SizeInWordsTest, NearestTenthOfTheLargestUnit) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    for (const Case c : {Case{0, "0 bytes"}, Case{1, "1 byte"}, Case{1023, "1023 bytes"},
                         Case{1024, "1 KiB"}, Case{1536, "1.5 KiB"}, Case{1048575, "1 MiB"},
                         Case{31457280, "30 MiB"}, Case{8388096, "8 MiB"},
                         Case{~std::uint64_t{0}, "16 EiB"}}) {
        EXPECT_EQ(SizeInWords(c.bytes), c.text) << c.bytes;
    }
}

}  // namespace
}  // namespace vellora::cli
