// MP3 walks over frames built here: the strict start without a tag, the tags' texts in their
// encodings, APEv2 and ID3v1 tags after the frames, and a tag whose size runs past the limit.

#include <gtest/gtest.h>

#include "tests/core/carving/media_carve_test_util.h"

namespace vellora::carving {
namespace {

using media_test::Text;
using media_test::Walk;

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, no padding: 417 bytes a frame.
constexpr std::size_t kFrame = 417;

std::vector<std::byte> Frames(int count) {
    std::vector<std::byte> bytes;
    for (int i = 0; i < count; ++i) {
        std::vector<std::byte> frame(kFrame, std::byte{0x55});
        media_test::PutBe32(frame, 0, 0xFFFB9000);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

std::string Id3Frame(std::string_view id, std::string_view value, int version) {
    std::string f(id);
    const auto n = static_cast<std::uint32_t>(value.size());
    if (version == 4) {  // sizes of seven bits a byte
        f += {static_cast<char>(n >> 21 & 0x7F), static_cast<char>(n >> 14 & 0x7F),
              static_cast<char>(n >> 7 & 0x7F), static_cast<char>(n & 0x7F)};
    } else {
        f += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
              static_cast<char>(n)};
    }
    return f + std::string(2, '\0') + std::string(value);
}

std::vector<std::byte> Tag(int version, const std::string& frames, std::size_t padding = 0) {
    const auto n = static_cast<std::uint32_t>(frames.size() + padding);
    std::string tag = "ID3";
    tag += {static_cast<char>(version),
            0,
            0,
            static_cast<char>(n >> 21 & 0x7F),
            static_cast<char>(n >> 14 & 0x7F),
            static_cast<char>(n >> 7 & 0x7F),
            static_cast<char>(n & 0x7F)};
    return Text(tag + frames + std::string(padding, '\0'));
}

TEST(Mp3CarverTest, FramesWithoutATagMustBeManyInStep) {
    const auto after = Text("\x89PNG\r\n\x1A\n and the rest of another file");
    EXPECT_FALSE(Walk("mpeg-audio", media_test::Concat(Frames(7), after)).has_value());
    const auto nine = Walk("mpeg-audio", media_test::Concat(Frames(9), after));
    ASSERT_TRUE(nine.has_value());
    EXPECT_EQ(nine->length, 9 * kFrame);
    EXPECT_EQ(nine->extension, "mp3");
    // An APEv2 tag cut short after its frames is not the file's.
    const auto cutTag =
        Walk("mpeg-audio",
             media_test::Concat(Frames(9), Text(std::string("APETAGEX\xD0\x07\0\0\x20\0\0\0", 16))));
    ASSERT_TRUE(cutTag.has_value());
    EXPECT_EQ(cutTag->length, 9 * kFrame);
    EXPECT_TRUE(media_test::MediaType("mpeg-audio").starts(media_test::Head(Frames(2))));
    // A header whose next frame is not one, within the sector.
    auto lone = Frames(2);
    lone[kFrame] = std::byte{0};
    EXPECT_FALSE(media_test::MediaType("mpeg-audio").starts(media_test::Head(lone)));
}

TEST(Mp3CarverTest, TagsGiveArtistAndTitleInTheirEncodings) {
    const std::string utf16 =
        std::string("\x01\xFF\xFE", 3) + std::string("B\0j\0\xF6\0r\0k\0", 10);
    const struct {
        const char* what;
        std::vector<std::byte> tag;
        const char* title;
        const char* artist;
    } cases[] = {
        {"2.3, ISO-8859-1 and UTF-16",
         Tag(3, Id3Frame("TIT2", std::string("\0J\xF3ga", 5), 3) + Id3Frame("TPE1", utf16, 3), 20),
         "J\xC3\xB3ga", "Bj\xC3\xB6rk"},
        {"2.4, UTF-8", Tag(4, Id3Frame("TIT2", "\x03Hopp\xC3\xADpolla", 4), 300),
         "Hopp\xC3\xADpolla", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::byte> v1(128, std::byte{0});
        std::copy_n(reinterpret_cast<const std::byte*>("TAGTitle in v1"), 14, v1.begin());
        std::copy_n(reinterpret_cast<const std::byte*>("Artist in v1"), 12, v1.begin() + 33);
        // An APEv2 tag of no items: its header, then its footer, which its size counts.
        std::vector<std::byte> ape(64, std::byte{0});
        for (std::size_t at : {0, 32}) {
            std::copy_n(reinterpret_cast<const std::byte*>("APETAGEX"), 8, ape.begin() + at);
            media_test::PutLe32(ape, at + 8, 2000);
            media_test::PutLe32(ape, at + 12, 32);
        }
        const auto song = media_test::Concat(media_test::Concat(media_test::Concat(c.tag, Frames(3)), ape), v1);
        ASSERT_TRUE(media_test::MediaType("mp3").starts(media_test::Head(song)));
        const auto file = Walk("mp3", media_test::Concat(song, Text("RIFF....WAVE")));
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, song.size());
        EXPECT_EQ(file->check, CarveCheck::Unchecked);
        EXPECT_EQ(file->meta.title, c.title);
        // ID3v1 fills in only what ID3v2 left out.
        EXPECT_EQ(file->meta.artist, *c.artist != '\0' ? c.artist : "Artist in v1");
    }
}

TEST(Mp3CarverTest, TagPastTheLimitOrWithoutFramesIsBroken) {
    const auto tag = Tag(3, Id3Frame("TIT2", std::string("\0Song", 5), 3), 5000);
    const auto cut = std::vector<std::byte>(tag.begin(), tag.begin() + 1000);
    const auto file = Walk("mp3", cut);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->length, cut.size());
    EXPECT_EQ(file->check, CarveCheck::Broken);
    const auto bare = Walk("mp3", media_test::Concat(tag, Text("not a frame")));
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->length, tag.size());
    EXPECT_EQ(bare->check, CarveCheck::Broken);
}

}  // namespace
}  // namespace vellora::carving
