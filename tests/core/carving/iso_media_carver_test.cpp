// ISO media walks over boxes built here: 64-bit sizes, a last box of size 0, a box past the
// limit, the extension each brand gives and the time in mvhd.

#include <gtest/gtest.h>

#include "tests/core/carving/media_carve_test_util.h"

namespace vellora::carving {
namespace {

using media_test::Walk;

std::vector<std::byte> Box(std::string_view type, const std::vector<std::byte>& payload) {
    std::vector<std::byte> box(8);
    media_test::PutBe32(box, 0, static_cast<std::uint32_t>(8 + payload.size()));
    std::copy(type.begin(), type.end(), reinterpret_cast<char*>(box.data()) + 4);
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

std::vector<std::byte> Ftyp(std::string_view major, std::string_view compatible = "isom") {
    return Box("ftyp", media_test::Text(std::string(major) + std::string("\0\0\0\0", 4) +
                                  std::string(compatible)));
}

// A version 1 mvhd: 64-bit times.
std::vector<std::byte> Moov(std::uint64_t created) {
    std::vector<std::byte> mvhd(4 + 8 + 8 + 4 + 8, std::byte{0});
    mvhd[0] = std::byte{1};
    media_test::PutBe32(mvhd, 4, static_cast<std::uint32_t>(created >> 32));
    media_test::PutBe32(mvhd, 8, static_cast<std::uint32_t>(created));
    return Box("moov", Box("mvhd", mvhd));
}

TEST(IsoMediaCarverTest, BoxesEndTheFileWhereTheirSizesSay) {
    const std::uint64_t created = 3681414972;  // 2020-08-27 23:16:12 UTC, seconds since 1904
    const auto head = media_test::Concat(Ftyp("isom"), Moov(created));
    // An mdat with a 64-bit size.
    std::vector<std::byte> large(16 + 100, std::byte{7});
    media_test::PutBe32(large, 0, 1);
    std::copy_n(reinterpret_cast<const std::byte*>("mdat"), 4, large.begin() + 4);
    media_test::PutBe32(large, 8, 0);
    media_test::PutBe32(large, 12, static_cast<std::uint32_t>(large.size()));
    const auto whole = media_test::Concat(head, large);
    // Size 0: the box runs to the end of the file, which nothing gives.
    auto open = media_test::Concat(head, Box("mdat", std::vector<std::byte>(50)));
    media_test::PutBe32(open, head.size(), 0);
    // A box past the limit.
    auto past = media_test::Concat(head, Box("mdat", std::vector<std::byte>(50)));
    media_test::PutBe32(past, head.size(), 5000);
    // A size below the box's own header after the first boxes.
    auto tiny = media_test::Concat(whole, Box("free", {}));
    media_test::PutBe32(tiny, whole.size(), 4);
    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
        std::uint64_t length;
        CarveCheck check;
    };
    const Case cases[] = {
        {"64-bit size, then other bytes",
         media_test::Concat(whole, media_test::Text("\xFF\xD8\xFF\xE0 a photo")), whole.size(),
         CarveCheck::Unchecked},
        {"size 0", open, open.size(), CarveCheck::Broken},
        {"past the limit", past, past.size(), CarveCheck::Broken},
        {"size 4", tiny, whole.size(), CarveCheck::Unchecked},
        {"no mdat", head, head.size(), CarveCheck::Broken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = Walk("iso-media", c.bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, c.length);
        EXPECT_EQ(file->check, c.check);
        EXPECT_EQ(file->meta.taken.fileTime, (created - 2082844800 + 11644473600ull) * 10000000ull);
    }
}

TEST(IsoMediaCarverTest, ExtensionFromTheBrands) {
    const struct {
        const char* major;
        const char* compatible;
        const char* extension;
    } cases[] = {
        {"isom", "mp41", "mp4"},  {"qt  ", "qt  ", "mov"},  {"3gp4", "isom", "3gp"},
        {"3g2a", "isom", "3g2"},  {"M4A ", "mp42", "m4a"},  {"heic", "mif1", "heic"},
        {"mif1", "avif", "avif"}, {"mif1", "heic", "heic"}, {"crx ", "isom", "cr3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.major);
        const auto bytes = media_test::Concat(media_test::Concat(Ftyp(c.major, c.compatible), Moov(0)),
                                        Box("mdat", std::vector<std::byte>(8)));
        ASSERT_TRUE(media_test::MediaType("iso-media").starts(media_test::Head(bytes)));
        const auto file = Walk("iso-media", bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->extension, c.extension);
        EXPECT_EQ(file->meta.taken.kind, TimeKind::None);  // a time of 0 is no time
    }
}

TEST(IsoMediaCarverTest, ChunkOffsetsCheckTheMediaData) {
    // ftyp (24 bytes), then mdat with 16 bytes of samples from byte 32, then moov.
    const auto head =
        media_test::Concat(Ftyp("isom"), Box("mdat", std::vector<std::byte>(16, std::byte{9})));
    const auto moovWith = [](std::uint32_t offset) {
        std::vector<std::byte> stco(12, std::byte{0});
        media_test::PutBe32(stco, 4, 1);
        media_test::PutBe32(stco, 8, offset);
        const auto stbl = Box("stbl", Box("stco", stco));
        return Box("moov", Box("trak", Box("mdia", Box("minf", stbl))));
    };
    const struct {
        const char* what;
        std::uint32_t offset;
        CarveCheck check;
    } cases[] = {
        {"in the media data", 40, CarveCheck::Whole},
        {"outside it, within the file", 4, CarveCheck::Unchecked},
        {"past the file's end", 5000, CarveCheck::Broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = media_test::Concat(head, moovWith(c.offset));
        const auto file = Walk("iso-media", bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, bytes.size());
        EXPECT_EQ(file->check, c.check);
    }
}

TEST(IsoMediaCarverTest, CameraFromApplesMetadataKeys) {
    // moov/meta as a plain atom, as a phone writes it: a handler, the keys, then the values by
    // key number.
    const auto key = [](std::string_view name) { return Box("mdta", media_test::Text(name)); };
    const auto value = [](std::uint32_t index, std::string_view text) {
        std::vector<std::byte> item =
            Box("data", media_test::Text(std::string(8, '\0') + std::string(text)));
        std::vector<std::byte> box = Box("xxxx", item);
        media_test::PutBe32(box, 4, index);
        return box;
    };
    std::vector<std::byte> keys = media_test::Text(std::string("\0\0\0\0\0\0\0\x02", 8));
    keys = media_test::Concat(media_test::Concat(keys, key("com.apple.quicktime.make")),
                        key("com.apple.quicktime.model"));
    const auto meta = Box(
        "meta",
        media_test::Concat(
            media_test::Concat(Box("hdlr", media_test::Text(std::string(8, '\0') + "mdta")), Box("keys", keys)),
            Box("ilst", media_test::Concat(value(2, "iPhone 15 Pro"), value(1, "Apple")))));
    const auto bytes = media_test::Concat(media_test::Concat(Ftyp("qt  ", "qt  "), Box("moov", meta)),
                                    Box("mdat", std::vector<std::byte>(8)));
    const auto file = Walk("iso-media", bytes);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->length, bytes.size());
    EXPECT_EQ(file->meta.camera, "Apple iPhone 15 Pro");
}

TEST(IsoMediaCarverTest, StartLooksOnlyAtTheBytesItIsShown) {
    // The last 8 bytes of a volume: the brand lies past them.
    const auto bytes =
        media_test::Text(std::string("\0\0\0\x20"
                               "ftypisom",
                               12));
    EXPECT_FALSE(media_test::MediaType("iso-media").starts(ByteSpan(bytes).first(8)));
    EXPECT_TRUE(media_test::MediaType("iso-media").starts(bytes));
}

}  // namespace
}  // namespace vellora::carving
