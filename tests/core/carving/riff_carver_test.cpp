// RIFF walks: the RIFF size against the chunks in it, a size past the limit, and an AVI that
// goes on in AVIX lists.

#include <gtest/gtest.h>

#include "tests/core/carving/media_carve_test_util.h"

namespace vellora::carving {
namespace {

using media_test::CarvingFixture;
using media_test::Text;
using media_test::Walk;

// Runs RIFF walks over a WAV fixture with altered sizes and over small AVIs put together from
// literals. The first test sets the outer RIFF size against the chunks and the walk's limit; the
// second reads the camera date from an IDIT chunk nested in the hdrl list. Sizes are little-endian
// and leave out the 8 bytes of their own header.
TEST(RiffCarverTest, SizeCheckedAgainstTheChunks) {
    const auto wav = CarvingFixture("birds.wav");
    auto longerData = wav;
    // The data chunk now claims 2 bytes more than the RIFF size has room for, yet the length stays
    // that of the file.
    longerData[40] =
        static_cast<std::byte>(std::to_integer<unsigned>(longerData[40]) + 2);  // data size
    auto past = wav;
    media_test::PutLe32(past, 4, static_cast<std::uint32_t>(wav.size() * 2));
    // Lengths are explicit because of the NULs. The RIFF sizes are 24 - 8 = 16 and 22 - 8 = 14,
    // the latter counting the pad byte after the one-byte JUNK.
    const std::string first = std::string("RIFF\x10\0\0\0AVI JUNK\x04\0\0\0abcd", 24);
    const std::string next = std::string("RIFF\x0E\0\0\0AVIXJUNK\x01\0\0\0x\0", 22);
    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
        std::uint64_t length;
        CarveCheck check;
    };
    // The walk joins both lists to 24 + 22 = 46 bytes and leaves out the bare "RIFF" after them.
    const Case cases[] = {
        {"chunks past the RIFF size", longerData, wav.size(), CarveCheck::Broken},
        {"RIFF size past the limit", past, past.size(), CarveCheck::Broken},
        {"AVI with an AVIX list", Text(first + next + "RIFF"), first.size() + next.size(),
         CarveCheck::Unchecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = Walk("riff", c.bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, c.length);
        EXPECT_EQ(file->check, c.check);
    }
    EXPECT_FALSE(media_test::MediaType("riff").starts(media_test::Head(Text("RIFF\x10\0\0\0XYZW"))));
}

TEST(RiffCarverTest, CameraDateFromAnAvisIdit) {
    const struct {
        const char* text;
        CalendarFields fields;
    } cases[] = {
        {"THU OCT 26 16:46:04 2006\n", {2006, 10, 26, 16, 46, 4, 0}},
        {"Mon Mar  5 08:09:10 2007\n", {2007, 3, 5, 8, 9, 10, 0}},
        {"2008:01:02 03:04:05", {2008, 1, 2, 3, 4, 5, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string idit = std::string("IDIT") + std::string(4, '\0') + c.text;
        const auto n = static_cast<std::uint32_t>(std::string_view(c.text).size());
        idit[4] = static_cast<char>(n);
        // Chunks are padded to an even length, but the size does not count the pad: a text of 25
        // bytes keeps 25 and takes up 26.
        if (n % 2 != 0) {
            idit += '\0';
        }
        const std::string avih = std::string("avih\x04\0\0\0abcd", 12);
        std::string hdrl = "LIST" + std::string(4, '\0') + "hdrl" + avih + idit;
        // Set once the contents are complete, inner list before outer. For a 25-byte date the
        // sizes are 50 and 62, so the low byte is enough.
        hdrl[4] = static_cast<char>(hdrl.size() - 8);
        std::string avi = "RIFF" + std::string(4, '\0') + "AVI " + hdrl;
        avi[4] = static_cast<char>(avi.size() - 8);
        const auto file = Walk("riff", Text(avi));
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, avi.size());
        EXPECT_EQ(file->check, CarveCheck::Unchecked);
        EXPECT_EQ(file->meta.taken.kind, TimeKind::Local);
        EXPECT_EQ(file->meta.taken.fields, c.fields);
    }
}

}  // namespace
}  // namespace vellora::carving
