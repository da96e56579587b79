// The TIFF walk over files built here the way cameras lay out their raws: the end is the
// farthest byte any IFD reaches, the extension comes from the markers and the Make, and
// crafted chains (loops, huge counts, pointers past the end) end cleanly.

#include <gtest/gtest.h>

#include "core/carving/carve_type.h"
#include "tests/core/carving/image_test_support.h"

namespace vellora::carving {
namespace {

using test::Bytes;

enum : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4 };

// A TIFF file of `size` zero bytes in either byte order, with IFDs and values put at the
// offsets a test gives.
class TiffFile {
  public:
    TiffFile(std::size_t size, bool big = false, std::uint16_t magic = 42) : m_big(big) {
        m_bytes.resize(size);
        m_bytes[0] = m_bytes[1] = std::byte{static_cast<unsigned char>(big ? 'M' : 'I')};
        Put16(2, magic);
        Put32(4, 16);  // the first IFD
    }
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;  // a value of up to 4 bytes, or the values' offset
    };
    void Ifd(std::size_t at, const std::vector<Entry>& entries, std::uint32_t next = 0) {
        Put16(at, static_cast<std::uint16_t>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const std::size_t p = at + 2 + 12 * i;
            Put16(p, e.tag);
            Put16(p + 2, e.type);
            Put32(p + 4, e.count);
            if (e.type == kShort && e.count == 1) {
                Put16(p + 8, static_cast<std::uint16_t>(e.value));
            } else {
                Put32(p + 8, e.value);
            }
        }
        Put32(at + 2 + 12 * entries.size(), next);
    }
    void Text(std::size_t at, std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            m_bytes[at + i] = static_cast<std::byte>(text[i]);
        }
    }
    void Put16(std::size_t at, std::uint16_t v) {
        for (int i = 0; i < 2; ++i) {
            m_bytes[at + (m_big ? 1 - i : i)] = static_cast<std::byte>(v >> (8 * i));
        }
    }
    void Put32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            m_bytes[at + (m_big ? 3 - i : i)] = static_cast<std::byte>(v >> (8 * i));
        }
    }
    Bytes& bytes() { return m_bytes; }

  private:
    bool m_big;
    Bytes m_bytes;
};

using E = TiffFile::Entry;
constexpr std::uint16_t kMake = 0x010F, kModel = 0x0110, kStrips = 0x0111, kCounts = 0x0117,
                        kCompression = 0x0103, kSubIfds = 0x014A, kExif = 0x8769, kJpeg = 0x0201,
                        kJpegLength = 0x0202, kDng = 0xC612, kMakerNote = 0x927C,
                        kDateTimeOriginal = 0x9003;

// A raw as cameras write one: IFD0 with the camera and a preview strip, an EXIF IFD with the
// date and a maker note, IFD1 with a thumbnail, and the sensor data in a last IFD or a sub-IFD,
// ending at byte 9000 of a 12000-byte source.
TiffFile Raw(std::string_view make, std::string_view model, bool subIfd, bool big = false,
             std::uint16_t magic = 42, const std::vector<TiffFile::Entry>& extra = {}) {
    TiffFile tiff(12000, big, magic);
    tiff.Text(400, make);
    tiff.Text(440, model);
    tiff.Text(480, "2016:09:10 11:12:13");
    std::vector<E> ifd0{{kMake, kAscii, static_cast<std::uint32_t>(make.size() + 1), 400},
                        {kModel, kAscii, static_cast<std::uint32_t>(model.size() + 1), 440},
                        {kStrips, kLong, 1, 1000},
                        {kCounts, kLong, 1, 500},
                        {kExif, kLong, 1, 200}};
    ifd0.insert(ifd0.end(), extra.begin(), extra.end());
    if (subIfd) {
        ifd0.push_back({kSubIfds, kLong, 1, 300});
        tiff.Ifd(
            300,
            {{kCompression, kShort, 1, 1}, {kStrips, kLong, 1, 3000}, {kCounts, kLong, 1, 6000}});
        tiff.Ifd(16, ifd0, 140);
        tiff.Ifd(140, {{kJpeg, kLong, 1, 1500}, {kJpegLength, kLong, 1, 700}});
    } else {
        tiff.Ifd(16, ifd0, 140);
        tiff.Ifd(140, {{kJpeg, kLong, 1, 1500}, {kJpegLength, kLong, 1, 700}}, 300);
        tiff.Ifd(300, {{kStrips, kLong, 1, 3000}, {kCounts, kLong, 1, 6000}});
    }
    tiff.Ifd(200, {{kDateTimeOriginal, kAscii, 20, 480}, {kMakerNote, 7, 400, 2200}});
    return tiff;
}

TEST(TiffCarverTest, RawsEndAtTheirFarthestDataAndAreNamedByTheirMarkers) {
    struct Case {
        const char* name;
        TiffFile tiff;
        const char* extension;
        const char* camera;
    };
    std::vector<Case> cases;
    {
        TiffFile cr2 = Raw("Canon", "Canon EOS 80D", false);
        cr2.Text(8, "CR\x02");
        cases.push_back({"CR2", cr2, "cr2", "Canon EOS 80D"});
    }
    cases.push_back({"NEF", Raw("NIKON CORPORATION", "NIKON D750", true), "nef", "NIKON D750"});
    cases.push_back({"NEF, big-endian", Raw("NIKON CORPORATION", "NIKON D750", true, true), "nef",
                     "NIKON D750"});
    {
        TiffFile arw = Raw("SONY", "ILCE-7M3", false);
        arw.Ifd(300, {{kCompression, kShort, 1, 32767},
                      {kStrips, kLong, 1, 3000},
                      {kCounts, kLong, 1, 6000}});
        cases.push_back({"ARW", arw, "arw", "SONY ILCE-7M3"});
    }
    // DNGVersion 1.4.0.0.
    cases.push_back({"DNG",
                     Raw("Google", "Pixel 7", true, false, 42, {{kDng, kByte, 4, 0x00000401}}),
                     "dng", "Google Pixel 7"});
    cases.push_back({"ORF", Raw("OLYMPUS IMAGING CORP.", "E-M10", false, false, 0x4F52), "orf",
                     "OLYMPUS E-M10"});
    cases.push_back({"ORF, big-endian", Raw("OLYMPUS IMAGING CORP.", "E-M10", false, true, 0x4F52),
                     "orf", "OLYMPUS E-M10"});
    cases.push_back(
        {"RW2", Raw("Panasonic", "DMC-GH4", false, false, 0x55), "rw2", "Panasonic DMC-GH4"});
    // A camera's make on a plain TIFF, as an editor saves one.
    cases.push_back({"TIFF", Raw("NIKON CORPORATION", "NIKON D750", false), "tif", "NIKON D750"});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(test::Starts("tiff", c.tiff.bytes()));
        const std::optional<CarvedFile> file = test::Walk("tiff", c.tiff.bytes());
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, 9000u);
        EXPECT_EQ(file->check, CarveCheck::Unchecked);
        EXPECT_EQ(file->extension, c.extension);
        EXPECT_EQ(file->meta.camera, c.camera);
        EXPECT_EQ(file->meta.taken.kind, TimeKind::Local);
        EXPECT_EQ(file->meta.taken.fields.year, 2016);
        EXPECT_EQ(file->meta.taken.fields.second, 13);
    }
}

TEST(TiffCarverTest, CraftedChainsEndCleanly) {
    struct Case {
        const char* name;
        TiffFile tiff;
        std::uint64_t length;
    };
    std::vector<Case> cases;
    {
        TiffFile loop = Raw("Canon", "x", false);
        loop.Put32(300 + 2 + 12 * 2, 16);  // the last IFD leads back to the first
        cases.push_back({"IFD chain loop", loop, 9000});
    }
    {
        TiffFile self = Raw("Canon", "x", false);
        self.Put32(16 + 2 + 12 * 5, 16);                    // the first IFD is its own next
        cases.push_back({"IFD its own next", self, 2600});  // to the maker note's end
    }
    {
        TiffFile sub = Raw("Canon", "x", true);
        sub.Ifd(300, {{kSubIfds, kLong, 1, 16},
                      {kStrips, kLong, 1, 3000},
                      {kCounts, kLong, 1, 6000}});  // a sub-IFD pointing up at IFD0
        cases.push_back({"sub-IFD loop", sub, 9000});
    }
    {
        TiffFile huge = Raw("Canon", "x", false);
        huge.Ifd(300, {{kStrips, kLong, 0x40000000, 3000}, {kCounts, kLong, 0x40000000, 5000}});
        cases.push_back({"huge strip count", huge, 2200 + 400});
    }
    {
        TiffFile past = Raw("Canon", "x", false);
        past.Ifd(300, {{kStrips, kLong, 1, 0xFFFFFF00}, {kCounts, kLong, 1, 0x1000}});
        cases.push_back({"strip past the end", past, 2600});
    }
    {
        TiffFile next = Raw("Canon", "x", false);
        next.Put32(300 + 2 + 12 * 2, 0x7FFFFFF0);
        cases.push_back({"next IFD past the end", next, 9000});
    }
    {
        TiffFile noCounts = Raw("Canon", "x", false);
        noCounts.Ifd(300, {{kStrips, kLong, 1, 3000}});
        cases.push_back({"strips without sizes", noCounts, 2600});
    }
    {
        // A chain of IFDs one after another, longer than any file's.
        TiffFile chain(12000);
        for (std::uint32_t i = 0; i < 400; ++i) {
            chain.Ifd(16 + 18 * i, {{kCompression, kShort, 1, 1}},
                      i + 1 < 400 ? 16 + 18 * (i + 1) : 0);
        }
        cases.push_back({"endless chain", chain, 16 + 18 * 256});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CarvedFile> file = test::Walk("tiff", c.tiff.bytes());
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, c.length);
        EXPECT_EQ(file->check, CarveCheck::Broken);
    }
    // Data past the walk's limit is not claimed.
    TiffFile raw = Raw("Canon", "x", false);
    const std::optional<CarvedFile> limited = test::Walk("tiff", raw.bytes(), 0, 5000);
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(limited->length, 2600u);
    EXPECT_EQ(limited->check, CarveCheck::Broken);
}

TEST(TiffCarverTest, PointersWithNoValuesPointNowhere) {
    TiffFile raw = Raw("Canon", "Canon EOS 80D", false);
    raw.Put32(16 + 2 + 12 * 4 + 4, 0);  // the EXIF IFD's pointer: a count of 0
    const std::optional<CarvedFile> file = test::Walk("tiff", raw.bytes());
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->length, 9000u);
    EXPECT_EQ(file->meta.camera, "Canon EOS 80D");
    EXPECT_EQ(file->meta.taken.kind, TimeKind::None);
}

TEST(TiffCarverTest, HeadersWithoutAnIfdAreNoTiff) {
    TiffFile none(2000);
    EXPECT_FALSE(test::Starts("tiff", none.bytes()));  // an IFD of no entries
    EXPECT_FALSE(test::Walk("tiff", none.bytes()).has_value());
    TiffFile many(2000);
    many.Put16(16, 60000);
    EXPECT_FALSE(test::Starts("tiff", many.bytes()));
    EXPECT_FALSE(test::Walk("tiff", many.bytes()).has_value());
    // A first IFD at the very end of the offsets' range, which no sector holds.
    for (const bool big : {false, true}) {
        TiffFile last(512, big);
        last.Put32(4, 0xFFFFFFFF);
        test::Starts("tiff", last.bytes());
        EXPECT_FALSE(test::Walk("tiff", last.bytes()).has_value());
    }
    TiffFile magic = Raw("Canon", "x", false, false, 43);
    EXPECT_FALSE(test::Starts("tiff", magic.bytes()));
    EXPECT_FALSE(test::Walk("tiff", magic.bytes()).has_value());
}

}  // namespace
}  // namespace vellora::carving
