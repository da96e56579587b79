// ZIP walks over damaged archives: each ends at the archive's end record with the right check,
// and a member that inflates far beyond its size costs a bounded amount of work.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "tests/core/carving/media_carve_test_util.h"

namespace vellora::carving {
namespace {

using media_test::CarvingFixture;
using media_test::Walk;

// Walks ZIP archives that are damaged fixtures or are built here, and compares length, check and
// title. Find locates the record to damage, and changes are made in place so that the archive
// keeps its size. OneMember writes a local header, the data, a one-entry directory and the end
// record, and takes CRC and size from the caller, who must give those of the uncompressed bytes.
std::size_t Find(const std::vector<std::byte>& bytes, std::string_view text, std::size_t from = 0) {
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return all.find(text, from);
}

void Put16(std::vector<std::byte>& b, std::uint16_t v) {
    // Low byte first, as ZIP stores numbers: the signature 0x04034b50 comes out as "PK\x03\x04".
    b.push_back(static_cast<std::byte>(v));
    b.push_back(static_cast<std::byte>(v >> 8));
}
void Put32(std::vector<std::byte>& b, std::uint32_t v) {
    Put16(b, static_cast<std::uint16_t>(v));
    Put16(b, static_cast<std::uint16_t>(v >> 16));
}

// An archive of one member, its bytes `data` as stored (method 0) or deflated (8).
std::vector<std::byte> OneMember(const std::vector<std::byte>& data, std::uint32_t crc,
                                 std::uint32_t size, std::string_view name = "z",
                                 std::uint16_t method = 8) {
    std::vector<std::byte> zip;
    Put32(zip, 0x04034b50);
    Put16(zip, 20);
    // Flags of 0 mean that no data descriptor follows, so the CRC and sizes below must already be
    // final.
    Put16(zip, 0);
    Put16(zip, method);
    Put32(zip, 0);
    Put32(zip, crc);
    // The compressed size comes first, then the uncompressed one; for a stored member they must be
    // equal.
    Put32(zip, static_cast<std::uint32_t>(data.size()));
    Put32(zip, size);
    Put16(zip, static_cast<std::uint16_t>(name.size()));
    Put16(zip, 0);
    for (const char c : name) {
        zip.push_back(static_cast<std::byte>(c));
    }
    zip.insert(zip.end(), data.begin(), data.end());
    // The end record needs this offset, so it is taken before the directory is written. With the
    // name "z" and 100 bytes of data it is 30 + 1 + 100 = 131.
    const auto cd = static_cast<std::uint32_t>(zip.size());
    Put32(zip, 0x02014b50);
    Put16(zip, 20);
    Put16(zip, 20);
    Put16(zip, 0);
    Put16(zip, method);
    Put32(zip, 0);
    Put32(zip, crc);
    Put32(zip, static_cast<std::uint32_t>(data.size()));
    Put32(zip, size);
    Put16(zip, static_cast<std::uint16_t>(name.size()));
    // Extra field length, comment length, disk number and internal attributes, all unused.
    for (int i = 0; i < 4; ++i) {
        Put16(zip, 0);
    }
    Put32(zip, 0);
    // The offset of the local header, 0 because the member opens the archive.
    Put32(zip, 0);
    for (const char c : name) {
        zip.push_back(static_cast<std::byte>(c));
    }
    // Measured before the end record is added, which is not part of the directory: 46 bytes plus
    // the name.
    const auto cdSize = static_cast<std::uint32_t>(zip.size() - cd);
    Put32(zip, 0x06054b50);
    Put32(zip, 0);
    Put16(zip, 1);
    Put16(zip, 1);
    Put32(zip, cdSize);
    Put32(zip, cd);
    Put16(zip, 0);
    return zip;
}

TEST(ZipCarverTest, DamagedArchivesEndAtTheirEndRecord) {
    const auto archive = CarvingFixture("archive.zip");
    const auto streamed = CarvingFixture("streamed.zip");
    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
        CarveCheck check;
    };
    std::vector<Case> cases;
    {
        // A byte of the stored member changed: its CRC-32 fails.
        auto bytes = archive;
        const std::size_t stored = Find(bytes, std::string_view("\x10\x11\x12\x13", 4));
        ASSERT_NE(stored, std::string_view::npos);
        bytes[stored] ^= std::byte{1};
        cases.push_back({"stored member changed", bytes, CarveCheck::Broken});
    }
    {
        // The second local header's signature gone: the walk stops there and the end record
        // further on, whose directory ends where it stands, gives the end.
        auto bytes = archive;
        // Searching from 4 skips the first local header, which stands at 0.
        const std::size_t second = Find(bytes, "PK\x03\x04", 4);
        ASSERT_NE(second, std::string_view::npos);
        bytes[second + 2] = std::byte{0};
        cases.push_back({"local header gone", bytes, CarveCheck::Broken});
    }
    {
        // A deflated member behind a data descriptor, its stream damaged.
        auto bytes = streamed;
        // The offset relies on the layout of streamed.zip; a longer member name there would move
        // the stream.
        bytes[60] ^= std::byte{0x55};
        cases.push_back({"streamed member damaged", bytes, CarveCheck::Broken});
    }
    {
        // The end record counts one entry too many.
        auto bytes = archive;
        const std::size_t end = Find(bytes, "PK\x05\x06");
        // The low byte of the total entry count. The count for this disk, at offset 8, stays as it
        // was.
        bytes[end + 10] = std::byte{9};
        cases.push_back({"entry count", bytes, CarveCheck::Broken});
    }
    {
        // The directory gives another CRC than the member's bytes.
        auto bytes = archive;
        const std::size_t central = Find(bytes, "PK\x01\x02");
        // The CRC field of the directory entry; the local header keeps the right value, so the two
        // disagree.
        bytes[central + 16] ^= std::byte{1};
        cases.push_back({"directory CRC", bytes, CarveCheck::Broken});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = Walk("zip", c.bytes);
        ASSERT_TRUE(file.has_value());
        // No change adds or removes bytes, so each archive must still be claimed in full.
        EXPECT_EQ(file->length, c.bytes.size());
        EXPECT_EQ(file->check, c.check);
    }
}

TEST(ZipCarverTest, MemberThatInflatesBeyondTheBudgetIsLeftUnchecked) {
    // 80 MiB of zeros deflate to about 80 KiB: past what a walk inflates for that much input.
    constexpr std::size_t kSize = 80u << 20;
    const std::vector<Bytef> zeros(1 << 20, 0);
    // 1 MiB is far more than the output needs, so avail_out can be set once and deflate does not
    // run out of room.
    std::vector<std::byte> deflated(1 << 20);
    z_stream z{};
    // Negative window bits give a raw deflate stream without zlib's header and trailer, as ZIP
    // members hold it.
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_out = reinterpret_cast<Bytef*>(deflated.data());
    z.avail_out = static_cast<uInt>(deflated.size());
    uLong crc = crc32(0, nullptr, 0);
    for (std::size_t done = 0; done < kSize; done += zeros.size()) {
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(zeros.size());
        // The same zeros go in 80 times. Only the last round, where done + 1 MiB reaches kSize,
        // finishes the stream and returns Z_STREAM_END.
        ASSERT_EQ(deflate(&z, done + zeros.size() < kSize ? Z_NO_FLUSH : Z_FINISH),
                  done + zeros.size() < kSize ? Z_OK : Z_STREAM_END);
        crc = crc32(crc, zeros.data(), static_cast<uInt>(zeros.size()));
    }
    // Drops the unused rest of the buffer, which would otherwise be written as member data.
    deflated.resize(z.total_out);
    deflateEnd(&z);
    // CRC and sizes are correct, so Unchecked comes from the work limit and not from a mismatch.
    const auto zip = OneMember(deflated, static_cast<std::uint32_t>(crc), kSize);
    const auto file = Walk("zip", zip);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->length, zip.size());
    EXPECT_EQ(file->check, CarveCheck::Unchecked);
}

TEST(ZipCarverTest, TitleInAnotherEncodingIsReadAsLatin1) {
    // The byte E9 alone is not valid UTF-8; read as Latin-1 it is U+00E9, which the title holds as
    // C3 A9.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><cp:coreProperties>"
        "<dc:title>Caf\xE9 menu</dc:title></cp:coreProperties>";
    const auto data = media_test::Text(xml);
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(xml.data()), static_cast<uInt>(xml.size()));
    const auto zip = OneMember(data, static_cast<std::uint32_t>(crc),
                               static_cast<std::uint32_t>(xml.size()), "docProps/core.xml", 0);
    const auto file = Walk("zip", zip);
    ASSERT_TRUE(file.has_value());
    // The member is stored, its CRC matches and the directory agrees, so the archive counts as
    // whole.
    EXPECT_EQ(file->check, CarveCheck::Whole);
    EXPECT_EQ(file->meta.title, "Caf\xC3\xA9 menu");
}

TEST(ZipCarverTest, StartsOnlyAtALocalHeaderWithAName) {
    const auto archive = CarvingFixture("archive.zip");
    EXPECT_TRUE(media_test::MediaType("zip").starts(media_test::Head(archive)));
    auto noName = archive;
    // The low byte of the name length in the local header; zeroing it leaves a header without a
    // name.
    noName[26] = std::byte{0};
    EXPECT_FALSE(media_test::MediaType("zip").starts(media_test::Head(noName)));
    // An end record's signature alone, as an archive without members begins, is no start either.
    EXPECT_FALSE(media_test::MediaType("zip").starts(media_test::Head(media_test::Text("PK\x05\x06"))));
}

}  // namespace
}  // namespace vellora::carving
