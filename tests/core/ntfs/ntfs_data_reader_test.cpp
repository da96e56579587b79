// The NTFS data reader on hand-made run lists and LZNT1 units, and files whose runs continue in
// extension records that an attribute list names.

#include "core/ntfs/ntfs_data_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/ntfs/attribute_list.h"
#include "core/ntfs/lznt1.h"
#include "core/ntfs/ntfs_file_data.h"
#include "core/ntfs/ntfs_scan.h"
#include "core/preview/preview_bytes.h"
#include "tests/core/ntfs/ntfs_test_image.h"
#include "tests/support/fixtures.h"
#include "tests/support/images.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

using test::FileName;
using test::NonResidentData;
using test::PutLe;
using test::RunEntry;
using test::StandardInformation;
using test::TestVolume;

std::string AsText(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

ByteSpan Span(const std::string& s) {
    return AsBytes(s.data(), s.size());
}

// A plain LZNT1 compressor for the tests: greedy longest matches, a chunk stored plain when
// compressing does not make it smaller. Slow, and independent of the decoder.
std::string CompressChunk(const std::string& in) {
    std::string out;
    std::size_t pos = 0;
    while (pos < in.size()) {
        const std::size_t flagAt = out.size();
        out.push_back('\0');
        unsigned flags = 0;
        for (int bit = 0; bit < 8 && pos < in.size(); ++bit) {
            unsigned lengthBits = 12;
            for (std::size_t p = pos == 0 ? 0 : pos - 1; p >= 0x10; p >>= 1) {
                --lengthBits;
            }
            const std::size_t maxLength = (std::size_t{1} << lengthBits) - 1 + 3;
            const std::size_t maxDistance = std::size_t{1} << (16 - lengthBits);
            std::size_t best = 0, bestDistance = 0;
            for (std::size_t d = 1; d <= std::min(pos, maxDistance); ++d) {
                std::size_t l = 0;
                while (pos + l < in.size() && l < maxLength && in[pos + l] == in[pos + l - d]) {
                    ++l;
                }
                if (l > best) {
                    best = l;
                    bestDistance = d;
                }
            }
            if (best >= 3) {
                const unsigned pair =
                    static_cast<unsigned>((bestDistance - 1) << lengthBits | (best - 3));
                out.push_back(static_cast<char>(pair & 0xFF));
                out.push_back(static_cast<char>(pair >> 8));
                flags |= 1u << bit;
                pos += best;
            } else {
                out.push_back(in[pos++]);
            }
        }
        out[flagAt] = static_cast<char>(flags);
    }
    std::string chunk(2, '\0');
    if (out.size() >= in.size() && in.size() == kLznt1ChunkSize) {
        PutLe(chunk, 0, 0x3000 | (kLznt1ChunkSize - 1), 2);
        return chunk + in;
    }
    PutLe(chunk, 0, 0xB000 | (out.size() - 1), 2);
    return chunk + out;
}

std::string CompressUnit(const std::string& in) {
    std::string out;
    for (std::size_t at = 0; at < in.size(); at += kLznt1ChunkSize) {
        out += CompressChunk(in.substr(at, kLznt1ChunkSize));
    }
    return out;
}

std::string Text(const std::string& seed, std::size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i) {
        s += seed + " line " + std::to_string(i) + " alpha bravo\n";
    }
    return s.substr(0, n);
}

std::string Random(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(random());
    }
    return s;
}

std::string Decompressed(const std::string& stream, std::size_t unit) {
    std::vector<std::byte> out(unit, std::byte{0x55});
    const auto n = DecompressLznt1(Span(stream), out);
    return n ? AsText(out) : "<damaged>";
}

TEST(Lznt1Test, HandMadeStream) {
    // Literals "abc", then a reference 3 back for 9 bytes: at position 3 the pair keeps 12
    // bits for the length, so it is (3 - 1) << 12 | (9 - 3) = 0x2006.
    const std::string stream(
        "\x05\xB0\x08"
        "abc"
        "\x06\x20",
        8);
    EXPECT_EQ(Decompressed(stream, 8192), "abcabcabcabc" + std::string(8192 - 12, '\0'));
}

TEST(Lznt1Test, RoundTripsAndPadding) {
    const std::string text = Text("unit", 8192);
    const std::string random = Random(8192, 1);
    EXPECT_EQ(Decompressed(CompressUnit(text), 8192), text);
    EXPECT_EQ(Decompressed(CompressUnit(random), 8192), random);  // plain chunks
    // A short last chunk, and a stream that ends before the unit does: zeros after both.
    const std::string partial = Text("tail", 5000);
    EXPECT_EQ(Decompressed(CompressUnit(partial), 8192), partial + std::string(3192, '\0'));
    // The end marker stops the stream even when bytes follow it.
    EXPECT_EQ(Decompressed(CompressUnit(partial) + std::string(2, '\0') + "junk", 8192),
              partial + std::string(3192, '\0'));
}

TEST(Lznt1Test, MalformedStreamsAreRefused) {
    struct Case {
        const char* what;
        std::string stream;
    };
    // "a", then a reference repeating it 4098 times: more than one chunk holds.
    std::string tooLong(2, '\0');
    const std::string body = std::string(
        "\x02"
        "a"
        "\xFF\x0F",
        4);
    PutLe(tooLong, 0, 0xB000 | (body.size() - 1), 2);
    tooLong += body;
    std::string pastInput(2, '\0');
    PutLe(pastInput, 0, 0xB000 | 3999, 2);
    pastInput += "abc";
    const std::string backBeforeStart("\x02\xB0\x01\x00\x00", 5);
    const std::string farBack(
        "\x03\xB0\x02"
        "a"
        "\x00\x30",
        6);  // 4 back from position 1
    std::string shortPlain(2, '\0');
    PutLe(shortPlain, 0, 0x3000 | 99, 2);
    shortPlain += std::string(100, 'p');
    const std::vector<Case> cases = {
        {"more than 4 KiB from one chunk", tooLong},
        {"a chunk longer than the stored bytes", pastInput},
        {"a reference at the chunk's start", backBeforeStart},
        {"a reference before the chunk's start", farBack},
        {"a plain chunk of 100 bytes", shortPlain},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> out(8192);
        EXPECT_FALSE(DecompressLznt1(Span(c.stream), out)) << c.what;
    }
    // A plain chunk where less than 4 KiB of the unit is left.
    const std::string twoChunks = CompressUnit(Random(8192, 2));
    std::vector<std::byte> small(6144);
    EXPECT_FALSE(DecompressLznt1(Span(twoChunks), small));
}

// A volume of 512-byte clusters holding whatever the test puts at a cluster.
class ClusterImage {
  public:
    static constexpr std::uint32_t kCluster = 512;
    explicit ClusterImage(std::size_t clusters) : m_bytes(clusters * kCluster, '\0') {}
    void Put(std::uint64_t lcn, const std::string& bytes) {
        m_bytes.replace(lcn * kCluster, bytes.size(), bytes);
    }
    const std::string& Bytes() const { return m_bytes; }
    std::string Write(const std::string& name) const {
        const std::string path = test::ScratchDir(name) + "/volume.img";
        test::WriteFile(path, m_bytes);
        return path;
    }

  private:
    std::string m_bytes;
};

std::string ReadAll(NtfsDataReader& reader, std::size_t step, std::string* error = nullptr) {
    std::string out;
    std::vector<std::byte> buffer(step);
    for (std::uint64_t at = 0;;) {
        const NtfsDataReader::Result r = reader.Read(at, buffer);
        out += AsText(std::span(buffer).first(r.count));
        at += r.count;
        if (!r.error.empty()) {
            if (error != nullptr) {
                *error = r.error;
            }
            break;
        }
        if (r.count == 0) {
            break;
        }
    }
    return out;
}

TEST(NtfsDataReaderTest, SparseRunsReadAsZerosAndTheRunsAfterThemAsUsual) {
    constexpr std::uint32_t c = ClusterImage::kCluster;
    ClusterImage image(64);
    const std::string a = Random(2 * c, 3), b = Random(c, 4);
    image.Put(10, a);
    image.Put(20, b);
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(image.Write("reader-sparse")));
    NtfsDataLayout layout;
    layout.clusterSize = c;
    // A leading hole of 3 clusters, 2 stored, a hole of 4, 1 stored, and a hole that goes on
    // far past the file's end.
    layout.runs = {{0, 0, 3, true},
                   {3, 10, 2, false},
                   {5, 0, 4, true},
                   {9, 20, 1, false},
                   {10, 0, std::uint64_t{1} << 40, true}};
    layout.size = 11 * c - 100;
    layout.initialized = layout.size;
    const std::string expected =
        std::string(3 * c, '\0') + a + std::string(4 * c, '\0') + b + std::string(c - 100, '\0');
    for (std::size_t step : {std::size_t{100}, std::size_t{c}, std::size_t{1} << 20}) {
        NtfsDataReader reader(volume, layout);
        EXPECT_EQ(ReadAll(reader, step), expected) << step;
    }
    NtfsDataReader reader(volume, layout);
    EXPECT_EQ(reader.ZerosAt(0), 3 * c);
    EXPECT_EQ(reader.ZerosAt(100), 3 * c - 100);
    EXPECT_EQ(reader.ZerosAt(3 * c), 0u);
    EXPECT_EQ(reader.ZerosAt(10 * c), c - 100);  // the last hole ends with the file
    // A copy reads the stored runs up to the next hole, then leaves the hole unwritten.
    EXPECT_EQ(reader.DataBeforeHole(3 * c, 1 << 20), 2 * c);
    EXPECT_EQ(reader.DataBeforeHole(3 * c + 10, 100), 100u);
    EXPECT_EQ(reader.DataBeforeHole(9 * c, 1 << 20), c);
    EXPECT_EQ(layout.StoredRuns(), (std::vector<DataRun>{{10, 2}, {20, 1}}));

    // The same bytes as extents of the volume, for a server that hands them on unread: every
    // stretch put together from them equals what the reader gives.
    constexpr std::uint64_t z = NtfsDataReader::kZeroExtent;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    ASSERT_TRUE(reader.PlainExtents(c - 5, 3 * c, extents));
    EXPECT_EQ(extents, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                           {z, 2 * c + 5}, {10 * c, c - 5}}));
    for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{c - 1}, std::uint64_t{4 * c + 7},
                                       std::uint64_t{9 * c}}) {
        ASSERT_TRUE(reader.PlainExtents(offset, 20 * c, extents)) << offset;
        std::string joined;
        for (const auto& [at, length] : extents) {
            joined += at == z ? std::string(length, '\0') : image.Bytes().substr(at, length);
        }
        EXPECT_EQ(joined, expected.substr(offset)) << offset;
    }

    // Past the initialized size the bytes are zeros, whatever the clusters hold.
    layout.initialized = 3 * c + 10;
    NtfsDataReader initialized(volume, layout);
    EXPECT_EQ(ReadAll(initialized, 333),
              std::string(3 * c, '\0') + a.substr(0, 10) + std::string(8 * c - 110, '\0'));
    EXPECT_EQ(initialized.ZerosAt(3 * c + 10), 8 * c - 110);

    // A wholly sparse file is one hole.
    NtfsDataLayout hole;
    hole.clusterSize = c;
    hole.runs = {{0, 0, 1000, true}};
    hole.size = hole.initialized = 1000 * c;
    NtfsDataReader holeReader(volume, hole);
    EXPECT_EQ(holeReader.ZerosAt(0), 1000 * c);
}

TEST(NtfsDataReaderTest, CompressionUnits) {
    constexpr std::uint32_t c = ClusterImage::kCluster;
    constexpr std::uint32_t unit = 16 * c;  // two chunks
    ClusterImage image(256);
    const std::string text0 = Text("zero", unit), random1 = Random(unit, 5);
    const std::string text3 = Text("three", unit), tail = Text("tail", 3000);
    const std::string s0 = CompressUnit(text0), s3 = CompressUnit(text3), s4 = CompressUnit(tail);
    const auto clustersOf = [](const std::string& s) { return (s.size() + c - 1) / c; };
    ASSERT_LT(clustersOf(s0), 16u);
    ASSERT_GE(clustersOf(s3), 2u);
    image.Put(10, s0);
    image.Put(40, random1);
    // Unit 3's stored clusters lie in two runs.
    image.Put(80, s3.substr(0, c));
    image.Put(90, s3.substr(c));
    image.Put(120, s4);
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(image.Write("reader-compressed")));

    NtfsDataLayout layout;
    layout.clusterSize = c;
    layout.unitClusters = 16;
    const std::uint64_t n0 = clustersOf(s0), n3 = clustersOf(s3), n4 = clustersOf(s4);
    layout.runs = {
        {0, 10, n0, false},          {n0, 0, 16 - n0, true},       // compressed
        {16, 40, 16, false},                                       // stored whole
        {32, 0, 16, true},                                         // all hole
        {48, 80, 1, false},          {49, 90, n3 - 1, false},      // compressed, two runs
        {48 + n3, 0, 16 - n3, true},                               // ... ending sparse
        {64, 120, n4, false},        {64 + n4, 0, 16 - n4, true},  // the final partial unit
    };
    layout.size = 4 * unit + tail.size();
    layout.initialized = layout.size;
    const std::string expected = text0 + random1 + std::string(unit, '\0') + text3 + tail;
    for (std::size_t step : {std::size_t{1000}, std::size_t{unit}, std::size_t{1} << 20}) {
        NtfsDataReader reader(volume, layout);
        EXPECT_TRUE(ReadAll(reader, step) == expected) << step;
    }
    NtfsDataReader reader(volume, layout);
    EXPECT_EQ(reader.ZerosAt(0), 0u);
    EXPECT_EQ(reader.ZerosAt(n0 * c), 0u);  // the sparse end of a compressed unit is no hole
    EXPECT_EQ(reader.ZerosAt(2 * unit), unit);
    EXPECT_EQ(reader.ZerosAt(2 * unit + 1), 0u);
    EXPECT_EQ(reader.DataBeforeHole(0, 1 << 20), unit);  // a hole may start with unit 1
    // Compressed bytes never stand on the volume as they are: there is nothing to hand on.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    EXPECT_FALSE(reader.PlainExtents(unit, unit, extents));

    // A damaged unit is an error naming where; the units before it were read.
    image.Put(80, std::string("\x03\xB0\x01\x00\x00", 5));
    RawVolume damaged;
    ASSERT_TRUE(damaged.OpenName(image.Write("reader-compressed-damaged")));
    NtfsDataReader broken(damaged, layout);
    std::string error;
    EXPECT_EQ(ReadAll(broken, unit, &error), text0 + random1 + std::string(unit, '\0'));
    EXPECT_EQ(error, "its compressed data is damaged at byte " + std::to_string(3 * unit));
}

TEST(NtfsDataReaderTest, RunsPastTheVolumeAreErrors) {
    constexpr std::uint32_t c = ClusterImage::kCluster;
    ClusterImage image(16);
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(image.Write("reader-past-end")));
    NtfsDataLayout layout;
    layout.clusterSize = c;
    layout.size = layout.initialized = 4 * c;
    layout.runs = {{0, 14, 4, false}};
    NtfsDataReader inside(volume, layout);
    std::string error;
    EXPECT_EQ(ReadAll(inside, 1 << 20, &error).size(), 2 * c);
    EXPECT_EQ(error, "its data runs past the end of the volume");
    layout.runs = {{0, std::uint64_t{1} << 62, 4, false}};
    NtfsDataReader far(volume, layout);
    EXPECT_EQ(ReadAll(far, 1 << 20, &error).size(), 0u);
    EXPECT_EQ(error, "its data lies past the end of the volume");
}

// 2009-03-05 14:07:09 UTC as a FILETIME.
constexpr std::uint64_t kMarch2009 = (1236262029ULL + 11644473600ULL) * 10000000ULL;

std::string ListEntry(std::uint32_t type, std::uint64_t startVcn, std::uint64_t record,
                      std::uint16_t sequence, std::uint16_t id) {
    std::string e(32, '\0');
    PutLe(e, 0, type, 4);
    PutLe(e, 4, 32, 2);
    e[7] = 26;
    PutLe(e, 8, startVcn, 8);
    PutLe(e, 16, record | std::uint64_t{sequence} << 48, 8);
    PutLe(e, 24, id, 2);
    return e;
}

std::string AttributeList(const std::string& entries) {
    std::string a = test::ResidentData(entries);
    PutLe(a, 0, 0x20, 4);
    return a;
}

std::string DataPiece(std::uint64_t startVcn, const std::string& runs) {
    std::string a = NonResidentData(runs, 0, 0);
    PutLe(a, 16, startVcn, 8);
    return a;
}

struct ListScan {
    AppData data;
    ScanResult result = ScanResult::ScanFailed;
    explicit ListScan(const std::string& image) {
        RawVolume volume;
        EXPECT_TRUE(volume.OpenName(image));
        data.m_diskRoot = image + "/";
        data.m_fileSystem = FileSystem::Ntfs;
        test::RecordingHost host;
        WorkerControl control;
        WorkerProgress progress;
        ScanOptions options;
        ScanContext context{volume, data, host, control, progress, options};
        result = ScanNtfs(context);
    }
};

TEST(NtfsAttributeListTest, RunsAndNameFromExtensionRecords) {
    constexpr std::uint64_t c = test::kTestClusterSize;
    TestVolume v;
    const std::string si = StandardInformation(kMarch2009);
    // Base record 16 (freed, sequence 1): its list places the name in record 17, the data's
    // VCNs 2-3 in record 17, 4-5 in record 18 (which belongs to another file), 6-7 in record 16
    // itself and 8-9 in record 19 (in use by a live file): only 17's pieces are this file's.
    const std::string list = ListEntry(0x10, 0, 16, 1, 0) + ListEntry(0x30, 0, 17, 1, 0) +
                             ListEntry(0x80, 0, 16, 1, 2) + ListEntry(0x80, 2, 17, 1, 1) +
                             ListEntry(0x80, 4, 18, 1, 1) + ListEntry(0x80, 6, 16, 1, 2) +
                             ListEntry(0x80, 8, 19, 1, 1) + ListEntry(0x80, 10, 17, 1, 1);
    v.PutRecord({16,
                 0,
                 0,
                 {si, AttributeList(list),
                  NonResidentData(RunEntry(2, 100), 10 * c, 10 * c - 50, u"", 2)}});
    // The extension record names its base with the sequence number before the delete raised it,
    // and carries a list of its own that points back at the base: it is not followed.
    v.PutRecord({17,
                 0,
                 (std::uint64_t{0} << 48) | 16,
                 {AttributeList(ListEntry(0x80, 0, 16, 1, 0)), FileName(5, 1, u"pieces.bin"),
                  DataPiece(2, RunEntry(2, 120))}});
    v.PutRecord({18, 0, (std::uint64_t{1} << 48) | 30, {DataPiece(4, RunEntry(2, 140))}});
    v.PutRecord({19, 1, (std::uint64_t{1} << 48) | 16, {DataPiece(8, RunEntry(2, 160))}});
    // Record 20 lists itself and record 21, whose list lists 20: a loop, which ends at once.
    v.PutRecord({20,
                 0,
                 0,
                 {si, FileName(5, 1, u"loop.bin"),
                  AttributeList(ListEntry(0x80, 0, 20, 1, 2) + ListEntry(0x80, 1, 21, 1, 1) +
                                ListEntry(0x80, 1, 20, 1, 2)),
                  NonResidentData(RunEntry(1, 180), 2 * c, 2 * c, u"", 2)}});
    v.PutRecord({21,
                 0,
                 (std::uint64_t{1} << 48) | 20,
                 {AttributeList(ListEntry(0x80, 0, 20, 1, 2)), DataPiece(1, RunEntry(1, 181))}});
    for (std::uint64_t lcn : {100, 101, 120, 121, 140, 141, 160, 161}) {
        const std::string cluster(c, static_cast<char>('a' + lcn % 26));
        v.PutCluster(lcn, cluster);
    }
    for (std::uint64_t lcn : {180, 181}) {
        v.PutCluster(lcn, std::string(c, static_cast<char>('0' + lcn % 10)));
    }
    const std::string image = v.Write("attribute-list");
    ListScan scan(image);
    ASSERT_EQ(scan.result, ScanResult::Completed);
    ASSERT_EQ(scan.data.RowCount(), 2u);
    EXPECT_EQ(scan.data.m_names[0], "pieces.bin");
    EXPECT_EQ(scan.data.m_types[0], "bin");
    EXPECT_EQ(LocationText(scan.data, 0), image + "/");
    EXPECT_EQ(scan.data.m_names[1], "loop.bin");
    // Four of ten clusters are described, all free: 40.
    EXPECT_EQ(scan.data.m_chances[0], 40);

    std::string error;
    const auto bytes = AssemblePreviewBytes(scan.data, 0, error);
    ASSERT_TRUE(bytes) << error;
    EXPECT_TRUE(bytes->problem.empty()) << bytes->problem;
    const std::string want = std::string(c, 'w') + std::string(c, 'x') + std::string(c, 'q') +
                             std::string(c, 'r') + std::string(6 * c - 50, '\0');
    EXPECT_TRUE(AsText(bytes->data) == want);
    const auto loop = AssemblePreviewBytes(scan.data, 1, error);
    ASSERT_TRUE(loop);
    EXPECT_TRUE(AsText(loop->data) == std::string(c, '0') + std::string(c, '1'));
}

TEST(NtfsAttributeListTest, MftRunsInAnExtensionRecordAreWalked) {
    // $MFT's first 8 clusters are in record 0; its clusters 8-9 (records 32-39) lie at cluster
    // 200, in a piece that extension record 15 holds. Deleted file record 33 lies there.
    constexpr std::uint64_t c = test::kTestClusterSize;
    struct Case {
        const char* what;
        std::uint64_t extensionBase;  // the base reference of record 15
        std::size_t rows;
    };
    const std::vector<Case> cases = {
        {"the extension record is $MFT's", std::uint64_t{1} << 48, 1},
        {"the extension record names another base", (std::uint64_t{1} << 48) | 7, 0},
        {"the extension record is of an older $MFT", std::uint64_t{2} << 48, 0},
    };
    for (const Case& k : cases) {
        TestVolume v;
        v.PutRecord({0,
                     1,
                     0,
                     {StandardInformation(0),
                      AttributeList(ListEntry(0x80, 0, 0, 1, 2) + ListEntry(0x80, 8, 15, 1, 1)),
                      NonResidentData(RunEntry(test::kTestMftClusters, test::kTestMftLcn), 10 * c,
                                      10 * c, u"", 2)}});
        v.PutRecord({15, 1, k.extensionBase, {DataPiece(8, RunEntry(2, 200))}});
        const std::string late =
            test::MakeRecord({33,
                              0,
                              0,
                              {StandardInformation(kMarch2009), FileName(5, 1, u"late.txt"),
                               test::ResidentData("found")}});
        v.PutCluster(200, std::string(test::kTestRecordSize, '\0') + late);
        ListScan scan(v.Write("mft-attribute-list"));
        ASSERT_EQ(scan.result, ScanResult::Completed) << k.what;
        ASSERT_EQ(scan.data.RowCount(), k.rows) << k.what;
        if (k.rows == 1) {
            EXPECT_EQ(scan.data.m_names[0], "late.txt");
            EXPECT_EQ(scan.data.m_recordNumbers[0], 33u);
            EXPECT_EQ(scan.data.m_mftExtents.size(), 2u);
            std::string error;
            const auto bytes = AssemblePreviewBytes(scan.data, 0, error);
            ASSERT_TRUE(bytes) << error;
            EXPECT_EQ(AsText(bytes->data), "found");
        }
    }
}

TEST(NtfsSparseScanTest, ChanceAndBytesComeFromTheStoredRuns) {
    constexpr std::uint64_t c = test::kTestClusterSize;
    TestVolume v;
    const std::string si = StandardInformation(kMarch2009);
    // 2 stored clusters, a hole of 3, 1 stored cluster (10 after the first run).
    v.PutRecord({16,
                 0,
                 0,
                 {si, FileName(5, 1, u"holes.bin"),
                  NonResidentData(RunEntry(2, 100) + RunEntry(3, 0) + RunEntry(1, 10), 6 * c,
                                  6 * c - 7, u"", 2, 0x8000)}});
    // Nothing stored at all.
    v.PutRecord({17,
                 0,
                 0,
                 {si, FileName(5, 1, u"allhole.bin"),
                  NonResidentData(RunEntry(50, 0), 50 * c, 50 * c, u"", 2, 0x8000)}});
    // Stored clusters in use by another file still lower the chance; the hole does not.
    v.PutRecord(
        {18,
         0,
         0,
         {si, FileName(5, 1, u"used.bin"),
          NonResidentData(RunEntry(3, 0) + RunEntry(1, 120), 4 * c, 4 * c, u"", 2, 0x8000)}});
    v.MarkUsed(120);
    v.PutCluster(100, std::string(2 * c, 'a'));
    v.PutCluster(110, std::string(c, 'b'));
    const std::string image = v.Write("sparse-scan");
    ListScan scan(image);
    ASSERT_EQ(scan.data.RowCount(), 3u);
    EXPECT_EQ(scan.data.m_chances, (std::vector<std::int32_t>{99, 99, 1}));
    std::string error;
    const auto holes = AssemblePreviewBytes(scan.data, 0, error);
    ASSERT_TRUE(holes) << error;
    EXPECT_TRUE(AsText(holes->data) ==
                std::string(2 * c, 'a') + std::string(3 * c, '\0') + std::string(c - 7, 'b'));
    const auto all = AssemblePreviewBytes(scan.data, 1, error);
    ASSERT_TRUE(all);
    EXPECT_TRUE(AsText(all->data) == std::string(50 * c, '\0'));
}

}  // namespace
}  // namespace vellora
