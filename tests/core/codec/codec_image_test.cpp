// The picture decoders on small real pictures made by ImageMagick (tests/fixtures/images/), on
// damaged copies of them, and on headers that claim pictures too large to decode.

#include "core/codec/codec_image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>

namespace vellora {
namespace {

// Reads the whole fixture in binary mode and converts its chars to std::byte. A file that cannot
// be opened gives an empty vector rather than an error, so DecodesSizeAndColours asserts on that
// before it decodes.
std::vector<std::byte> Picture(const std::string& name) {
    std::ifstream in(std::string(VELLORA_FIXTURE_SOURCE_DIR) + "/images/" + name, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::byte> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// Leaving out the limits takes the defaults of CodecLimits. Several tests pass a temporary vector
// and look at the pixels after it is gone, so the returned image must not depend on the encoded
// bytes.
CodecImage Decode(const std::vector<std::byte>& bytes, ImageFormat format,
                  const CodecLimits& limits = {}) {
    return CodecImage(bytes.data(), bytes.size(), format, limits);
}

// One pixel to check, counted from the top left corner. The colour is 0xRRGGBB without alpha,
// while a decoded pixel carries its alpha in the top byte.
struct Probe {
    std::uint32_t x, y;
    std::uint32_t rgb;
};

struct PictureCase {
    const char* file;
    ImageFormat format;
    std::uint32_t width, height;
    int tolerance;              // per channel: JPEG is lossy
    std::vector<Probe> probes;  // colours as ImageMagick decodes them
};

// GoogleTest finds this function by its name and namespace and uses it to print the parameter of a
// failing case. Without it the struct would appear as a dump of its bytes.
void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.file;
}

class CodecPictureTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(CodecPictureTest, DecodesSizeAndColours) {
    const PictureCase& c = GetParam();
    const std::vector<std::byte> bytes = Picture(c.file);
    // Separates a missing fixture from a decoder that refuses a good picture.
    ASSERT_FALSE(bytes.empty());
    const CodecImage image = Decode(bytes, c.format);
    ASSERT_TRUE(image.HasPixels()) << image.Error();
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
    for (const Probe& p : c.probes) {
        // Rows follow each other from the top with no padding between them. In the 40 pixel wide
        // JPEG the probe at 30,25 is element 25 * 40 + 30 = 1030.
        const std::uint32_t got = image.Pixels()[p.y * image.Width() + p.x];
        EXPECT_EQ(got >> 24, 0xffu);
        // Red, green and blue in turn: 0x2500db wants 37, 0 and 219, and with a tolerance of 12 a
        // red from 25 to 49 passes. The values are compared as signed ints, so a channel below the
        // wanted one gives a small difference and does not wrap.
        for (int shift : {16, 8, 0}) {
            const int want = static_cast<int>(p.rgb >> shift & 0xff);
            const int have = static_cast<int>(got >> shift & 0xff);
            EXPECT_NEAR(have, want, c.tolerance)
                << "pixel " << p.x << "," << p.y << " channel shift " << shift;
        }
    }
}

// The GIFs and most BMPs must match exactly, as nothing is lost in them. The 16-bit BMP gets 2,
// because widening 5 or 6 bits to 8 can round differently. The photo has no probes, so only its
// size and the opening of its pixels are tested. BMP rows are padded to 4 bytes in the file (33
// pixels of 3 bytes take 100, not 99), so a wrong row stride shows up in the probes of the lower
// rows.
INSTANTIATE_TEST_SUITE_P(
    Pictures, CodecPictureTest,
    ::testing::Values(
        PictureCase{"rgb-40x30.jpg",
                    ImageFormat::Jpeg,
                    40,
                    30,
                    12,
                    {{10, 10, 0xffffff}, {30, 25, 0x2500db}}},
        PictureCase{"progressive-40x30.jpg", ImageFormat::Jpeg, 40, 30, 12, {{10, 10, 0xfeffff}}},
        PictureCase{"gray-24x16.jpg", ImageFormat::Jpeg, 24, 16, 6, {{12, 8, 0x888888}}},
        PictureCase{
            "cmyk-20x12.jpg", ImageFormat::Jpeg, 20, 12, 16, {{2, 2, 0x010101}, {15, 8, 0xffff01}}},
        PictureCase{"photo-1024x768.jpg", ImageFormat::Jpeg, 1024, 768, 255, {}},
        PictureCase{
            "plain-30x20.gif", ImageFormat::Gif, 30, 20, 0, {{0, 0, 0x0d870d}, {29, 19, 0xf2f8f2}}},
        PictureCase{"interlaced-30x20.gif",
                    ImageFormat::Gif,
                    30,
                    20,
                    0,
                    {{29, 19, 0xf2f8f2}, {3, 7, 0x51a851}}},
        PictureCase{
            "rgb24-33x7.bmp", ImageFormat::Bmp, 33, 7, 0, {{0, 0, 0xff0000}, {32, 6, 0x0000ff}}},
        PictureCase{"palette4-9x5.bmp",
                    ImageFormat::Bmp,
                    9,
                    5,
                    0,
                    {{0, 0, 0xff0000}, {8, 4, 0x0000ff}, {3, 3, 0xffffff}}},
        PictureCase{"palette8-11x6.bmp", ImageFormat::Bmp, 11, 6, 0, {{10, 5, 0x72f87a}}},
        PictureCase{"mono-13x3.bmp",
                    ImageFormat::Bmp,
                    13,
                    3,
                    0,
                    {{0, 0, 0x000000}, {1, 0, 0xffffff}, {9, 1, 0x000000}, {12, 2, 0x000000}}},
        PictureCase{"rgb565-7x4.bmp", ImageFormat::Bmp, 7, 4, 2, {{6, 3, 0x089eef}}},
        PictureCase{
            "argb-6x5.bmp", ImageFormat::Bmp, 6, 5, 0, {{0, 0, 0xff0000}, {5, 4, 0x0000ff}}},
        PictureCase{
            "os2-5x3.bmp", ImageFormat::Bmp, 5, 3, 0, {{0, 0, 0xff0000}, {4, 2, 0x00ff00}}}));

struct DamageCase {
    const char* name;
    const char* file;
    ImageFormat format;
    std::size_t keep;  // bytes kept from the start; 0 keeps all
    std::size_t patchAt;
    std::uint8_t patch;
};

// Each damaged file must give an empty image: no size, no pixels, a reason.
TEST(CodecImageTest, DamagedFilesGiveAnEmptyImage) {
    // In a BMP the bit depth is at byte 28 and the compression at byte 30, where 4 means embedded
    // JPEG and 1 means run-length coding for 8-bit pictures. The last two cases write the byte
    // their file already begins with, so an unchanged file reaches the wrong decoder.
    const DamageCase cases[] = {
        {"jpeg cut inside its header", "rgb-40x30.jpg", ImageFormat::Jpeg, 100, 0, 0},
        {"jpeg without its signature", "rgb-40x30.jpg", ImageFormat::Jpeg, 0, 1, 0x00},
        {"gif cut inside its picture data", "plain-30x20.gif", ImageFormat::Gif, 150, 0, 0},
        {"gif cut inside its colour table", "plain-30x20.gif", ImageFormat::Gif, 20, 0, 0},
        {"gif without its signature", "plain-30x20.gif", ImageFormat::Gif, 0, 0, 'X'},
        {"bmp cut inside its pixels", "rgb24-33x7.bmp", ImageFormat::Bmp, 600, 0, 0},
        {"bmp cut inside its header", "rgb24-33x7.bmp", ImageFormat::Bmp, 20, 0, 0},
        {"bmp with an unknown bit depth", "rgb24-33x7.bmp", ImageFormat::Bmp, 0, 28, 7},
        {"bmp with embedded jpeg compression", "palette8-11x6.bmp", ImageFormat::Bmp, 0, 30, 4},
        {"bmp run-length coded at 24 bits", "rgb24-33x7.bmp", ImageFormat::Bmp, 0, 30, 1},
        {"a gif read as a jpeg", "plain-30x20.gif", ImageFormat::Jpeg, 0, 0, 'G'},
        {"a jpeg read as a bmp", "rgb-40x30.jpg", ImageFormat::Bmp, 0, 0, 0xff},
    };
    for (const DamageCase& c : cases) {
        // The expectations below do not print the case, so this adds its name to each failure in
        // the round.
        SCOPED_TRACE(c.name);
        std::vector<std::byte> bytes = Picture(c.file);
        if (c.keep != 0) {
            bytes.resize(c.keep);
        }
        bytes[c.patchAt] = static_cast<std::byte>(c.patch);
        const CodecImage image = Decode(bytes, c.format);
        EXPECT_FALSE(image.HasPixels());
        EXPECT_EQ(image.Width(), 0u);
        EXPECT_EQ(image.Height(), 0u);
        EXPECT_FALSE(image.Error().empty());
    }
    // An empty vector has size 0 and may have a null data pointer; the decoder must refuse it
    // without reading.
    EXPECT_FALSE(Decode({}, ImageFormat::Jpeg).HasPixels());
}

// A JPEG whose data ends early still shows the part that arrived, as libjpeg decodes it.
TEST(CodecImageTest, JpegCutInsideItsDataShowsWhatArrived) {
    std::vector<std::byte> bytes = Picture("photo-1024x768.jpg");
    bytes.resize(bytes.size() / 2);
    const CodecImage image = Decode(bytes, ImageFormat::Jpeg);
    // libjpeg reports an early end of data as a warning, not an error, so the decoder must not
    // treat each message from it as a failure. The width comes from the frame header near the
    // start and is the full one.
    ASSERT_TRUE(image.HasPixels()) << image.Error();
    EXPECT_EQ(image.Width(), 1024u);
}

// Headers claiming huge pictures are refused before any pixel is allocated, and quickly.
TEST(CodecImageTest, HugeSizesAreRefusedBeforeDecoding) {
    // The clock covers the whole test, fixture reading included, and is read again at the end.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::byte> bmp = Picture("rgb24-33x7.bmp");
    for (int i : {0, 1, 2, 3}) {
        // The width is a signed 32-bit number from byte 18. With 0x7f on top it stays positive, so
        // it is refused for its size and not for its sign.
        bmp[18 + i] = std::byte{0x7f};  // width 2139062143
    }
    CodecImage image = Decode(bmp, ImageFormat::Bmp);
    EXPECT_FALSE(image.HasPixels());
    EXPECT_EQ(image.Error(), "the picture's size is out of range");

    // The JPEG's frame header (FFC0) holds height then width, big-endian.
    std::vector<std::byte> jpeg = Picture("rgb-40x30.jpg");
    std::size_t sof = 0;
    // The bound keeps the eight bytes after the marker inside the file, since sizes are written up
    // to sof + 8. Zero can stand for "not found" because a JPEG begins with FFD8, never with FFC0.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == std::byte{0xff} && jpeg[i + 1] == std::byte{0xc0}) {
            sof = i;
            break;
        }
    }
    ASSERT_NE(sof, 0u);
    for (int i : {5, 6, 7, 8}) {
        // After the marker come two bytes of length and one of precision, so height is at 5 and
        // width at 7. libjpeg by itself refuses sides above 65500; 65021 passes there, which
        // leaves the refusal to the decoder's own size check and its message.
        jpeg[sof + i] = std::byte{0xfd};  // 65021 x 65021
    }
    image = Decode(jpeg, ImageFormat::Jpeg);
    EXPECT_FALSE(image.HasPixels());
    EXPECT_EQ(image.Error(), "the picture's size is out of range");

    // The GIF's logical screen: width and height little-endian at bytes 6 and 8.
    std::vector<std::byte> gif = Picture("plain-30x20.gif");
    for (int i : {6, 7, 8, 9}) {
        gif[i] = std::byte{0xff};
    }
    image = Decode(gif, ImageFormat::Gif);
    EXPECT_FALSE(image.HasPixels());

    // The limits are the caller's: a smaller cap refuses a picture the default takes.
    CodecLimits small;
    // The picture has 40 * 30 = 1200 pixels, just over this cap.
    small.maxPixels = 1000;
    EXPECT_FALSE(Decode(Picture("rgb-40x30.jpg"), ImageFormat::Jpeg, small).HasPixels());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The colour a GIF's graphic control block names transparent shows what lies behind the
// picture; a block without that flag leaves every pixel opaque.
TEST(CodecImageTest, GifTransparentColourStaysTransparent) {
    const CodecImage transparent = Decode(Picture("transparent-40x30.gif"), ImageFormat::Gif);
    ASSERT_TRUE(transparent.HasPixels()) << transparent.Error();
    const auto pixel = [&transparent](std::uint32_t x, std::uint32_t y) {
        return transparent.Pixels()[y * transparent.Width() + x];
    };
    // A transparent pixel is zero as a whole, colour included, not merely a colour with alpha 0.
    EXPECT_EQ(pixel(0, 0), 0x00000000u);
    EXPECT_EQ(pixel(39, 29), 0x00000000u);
    EXPECT_EQ(pixel(20, 15), 0xffd02020u);

    const CodecImage plain = Decode(Picture("plain-30x20.gif"), ImageFormat::Gif);
    ASSERT_TRUE(plain.HasPixels());
    for (std::uint32_t i = 0; i < plain.Width() * plain.Height(); ++i) {
        // ASSERT ends the test at the first pixel that is not opaque, instead of reporting up to
        // 600 of them.
        ASSERT_EQ(plain.Pixels()[i] >> 24, 0xffu) << "pixel " << i;
    }
}

// Covers the life of an image: empty when default constructed, filled by Copy, empty again after
// Free. The source is checked last, after the copy has been freed, because freeing one must leave
// the other's picture in place.
TEST(CodecImageTest, CopyTakesThePictureAndFreeEmptiesIt) {
    const CodecImage decoded = Decode(Picture("plain-30x20.gif"), ImageFormat::Gif);
    CodecImage image;
    EXPECT_FALSE(image.HasPixels());
    image.Copy(decoded);
    EXPECT_EQ(image.Width(), 30u);
    EXPECT_EQ(image.Height(), 20u);
    EXPECT_EQ(image.Pixels()[0], decoded.Pixels()[0]);
    image.Free();
    EXPECT_FALSE(image.HasPixels());
    EXPECT_EQ(image.Width(), 0u);
    EXPECT_TRUE(decoded.HasPixels());
}

}  // namespace
}  // namespace vellora
