// OLE2 walks over a compound file with its chains damaged: a loop, a sector past the file, a
// DIFAT chain that loops. Each ends, within the bytes, not whole.

#include <gtest/gtest.h>

#include "tests/core/carving/media_carve_test_util.h"

namespace vellora::carving {
namespace {

using media_test::CarvingFixture;
using media_test::Walk;

// The FAT of the fixture is its sector 0, at byte 512; the directory its sector 1.
constexpr std::size_t kFat = 512;

TEST(Ole2CarverTest, DamagedChainsEndCleanly) {
    const auto doc = CarvingFixture("minutes.doc");
    auto loop = doc;
    media_test::PutLe32(loop, kFat + 4 * 1, 1);  // the directory's sector points to itself
    auto streamLoop = doc;
    // The WordDocument stream's chain: its last sector points back to its first.
    const std::size_t sectors = doc.size() / 512 - 1;
    media_test::PutLe32(streamLoop, kFat + 4 * (sectors - 1), static_cast<std::uint32_t>(sectors - 10));
    auto past = doc;
    media_test::PutLe32(past, kFat + 4 * 100, 0xFFFFFFFE);  // a sector far past the file in use
    auto difat = doc;
    media_test::PutLe32(difat, 0x2C, 200);  // FAT sectors beyond the header's 109, in a DIFAT
    media_test::PutLe32(difat, 0x44, 3);    // chain from sector 3, which points to itself
    media_test::PutLe32(difat, 4 * 512 - 4 + 512, 3);
    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
        std::uint64_t length;
    };
    const Case cases[] = {
        {"directory loop", loop, doc.size()},
        {"stream loop", streamLoop, doc.size()},
        {"sector past the file", past, doc.size()},
        {"DIFAT loop", difat, doc.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = Walk("ole2", c.bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, c.length);
        EXPECT_EQ(file->check, CarveCheck::Broken);
    }
    // With another file after it, the compound file ends after its last sector in use.
    const auto followed = Walk("ole2", media_test::Concat(doc, CarvingFixture("letter.pdf")));
    ASSERT_TRUE(followed.has_value());
    EXPECT_EQ(followed->length, doc.size());
    EXPECT_EQ(followed->check, CarveCheck::Whole);
}

TEST(Ole2CarverTest, TypeFromTheRootsStreamNames) {
    const auto doc = CarvingFixture("minutes.doc");
    const struct {
        const char* name;
        const char* extension;
    } cases[] = {
        {"WordDocument", "doc"},         {"Workbook", "xls"}, {"PowerPoint Document", "ppt"},
        {"__substg1.0_0037001F", "msg"}, {"Contents", "ole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first stream's directory entry, the second of sector 1: its UTF-16 name and the
        // name's length in bytes with its terminator.
        auto bytes = doc;
        const std::size_t entry = 1024 + 128;
        std::fill_n(bytes.begin() + entry, 64, std::byte{0});
        const std::string_view name = c.name;
        for (std::size_t i = 0; i < name.size(); ++i) {
            bytes[entry + 2 * i] = static_cast<std::byte>(name[i]);
        }
        bytes[entry + 64] = static_cast<std::byte>(2 * name.size() + 2);
        const auto file = Walk("ole2", bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->extension, c.extension);
        EXPECT_EQ(file->meta.title, "Minutes of the meeting");
    }
}

}  // namespace
}  // namespace vellora::carving
