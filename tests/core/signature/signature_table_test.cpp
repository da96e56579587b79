#include "core/signature/signature_table.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

std::vector<std::byte> Bytes(std::initializer_list<int> values, std::size_t padTo = 0) {
    std::vector<std::byte> out;
    for (int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    out.resize(std::max(out.size(), padTo), std::byte{0});
    return out;
}

TEST(SignatureTableTest, HeaderChecks) {
    const SignatureTable table;
    EXPECT_EQ(table.size(), 10u);
    struct Case {
        const char* type;
        std::vector<std::byte> data;
        bool differs;
    };
    const std::vector<Case> cases = {
        {"exe", Bytes({0x4D, 0x5A, 0x90}), false},
        {"exe", Bytes({0x4D, 0x5B}), true},
        {"png",
         Bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 0x49, 0x48, 0x44,
                0x52}),
         false},
        {"png", Bytes({0x89, 0x50, 0x4E, 0x47}), true},   // shorter than the header
        {"tiff", Bytes({0x4D, 0x4D, 0x00, 0x2A}), true},  // big-endian TIFF is not matched
        {"jpeg", Bytes({0xFF, 0xD8, 0xFF, 0xE0}), false},
        {"txt", Bytes({}), false},         // unknown types are never penalised
        {"JPG", Bytes({0, 0, 0}), false},  // types arrive in lower case
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.CheckHeader(c.type, c.data), c.differs) << c.type;
    }
}

TEST(SignatureTableTest, TrailerIsTestedWhereTheFileEndsInItsLastCluster) {
    const SignatureTable table;
    auto cluster = Bytes({}, 512);
    cluster[98] = std::byte{0xFF};
    cluster[99] = std::byte{0xD9};
    EXPECT_FALSE(table.CheckTrailer("jpg", 512 * 3 + 100, 512, cluster));
    EXPECT_TRUE(table.CheckTrailer("jpg", 512 * 3 + 101, 512, cluster));
    // A size that is a multiple of the cluster size ends at the cluster's last two bytes.
    EXPECT_TRUE(table.CheckTrailer("jpg", 1024, 512, cluster));
    cluster[510] = std::byte{0xFF};
    cluster[511] = std::byte{0xD9};
    EXPECT_FALSE(table.CheckTrailer("jpg", 1024, 512, cluster));
    EXPECT_FALSE(table.CheckTrailer("pdf", 1000, 512, cluster));  // only JPEG has a trailer
    EXPECT_TRUE(table.CheckTrailer("jpg", 1, 512, cluster));      // one byte cannot end in FF D9
}

}  // namespace
}  // namespace vellora
