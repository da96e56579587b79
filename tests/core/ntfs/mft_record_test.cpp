/*
 * Checks how a raw MFT record is turned into usable attributes: restoring its sector ends, walking
 * its attributes in two ways, deriving a cluster size and reading a file name. Each test builds an
 * intact record from the shared image helpers, and most then overwrite single header fields at
 * fixed offsets to see where the code stops or refuses. The walks and name reads take the record
 * as built, while the cluster size test applies the update sequence first. Offsets such as 56,
 * where the first attribute of a 1024-byte record starts, are tied to the layout the helpers
 * produce.
 */
#include "core/ntfs/mft_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "tests/core/ntfs/ntfs_test_image.h"
#include "tests/support/images.h"

namespace vellora {
namespace {

using test::PutLe;

// Gives a mutable copy, since ApplyUpdateSequence rewrites the record in place and the source
// string is still needed for comparison.
std::vector<std::byte> ToBytes(const std::string& s) {
    std::vector<std::byte> out(s.size());
    std::memcpy(out.data(), s.data(), s.size());
    return out;
}

TEST(MftRecordTest, UpdateSequenceRestoresEveryStride) {
    for (std::uint32_t size : {1024u, 4096u}) {
        test::MftRecord fields{40, 0, 0, {test::StandardInformation(7)}};
        std::string plain = test::MakeRecord(fields, size);
        // What the sector ends held before the sequence number replaced them.
        std::string expected = plain;
        // Each stride gets its own value, so entries restored in the wrong order would show. For i
        // = 0, the array entry at 50 holds 0x1100, which must end up at 510; for i = 1, the entry
        // at 52 belongs at 1022.
        for (std::uint32_t i = 0; i < size / 512; ++i) {
            PutLe(plain, 48 + 2 * (i + 1), 0x1100 + i, 2);
            PutLe(expected, (i + 1) * 512 - 2, 0x1100 + i, 2);
        }
        // The array itself stays in the record after the restore, so the expected bytes need the
        // new entries too. It is the sequence number plus one entry per stride: 6 bytes for 1024,
        // 18 for 4096.
        expected.replace(48, 2 * (size / 512 + 1), plain.substr(48, 2 * (size / 512 + 1)));
        auto record = ToBytes(plain);
        ASSERT_TRUE(ApplyUpdateSequence(record)) << size;
        EXPECT_EQ(std::memcmp(record.data(), expected.data(), size), 0) << size;
    }
}

TEST(MftRecordTest, UpdateSequenceRefusals) {
    // One field of a good record is overwritten per case. Offset 4 holds where the array starts
    // and offset 6 its entry count. A 1024-byte record needs three entries of 2 bytes, so an array
    // at 1020 would end at 1026, past the record.
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint64_t value;
        int width;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"intact", 0, 'F', 1, true},
        {"first sector end differs", 510, 0x0043, 2, false},
        {"second sector end differs", 1022, 0x0000, 2, false},
        {"array of one entry is not checked", 6, 1, 2, true},
        {"array of no entries is not checked", 6, 0, 2, true},
        {"array past the record", 4, 1020, 2, false},
        {"array far past the record", 4, 0xFFFF, 2, false},
    };
    for (const Case& c : cases) {
        std::string r = test::MakeRecord({40, 0, 0, {}});
        // The same damage is refused while the count is intact, so passing here shows that the
        // sector ends were not compared.
        if (c.offset == 6 && c.value < 2) {
            PutLe(r, 1022, 0x0000, 2);  // would fail if it were checked
        }
        PutLe(r, c.offset, c.value, c.width);
        auto record = ToBytes(r);
        EXPECT_EQ(ApplyUpdateSequence(record), c.passes) << c.what;
    }
}

// Collects the types and offsets a walk hands over.
template <typename Walk>
std::vector<std::pair<std::uint32_t, std::size_t>> Visit(const std::string& r, Walk walk) {
    std::vector<std::pair<std::uint32_t, std::size_t>> seen;
    walk(AsBytes(r.data(), r.size()), [&](const AttributeView& a) {
        seen.emplace_back(a.type, a.offset);
        // Returning true asks for the next attribute, so the walk ends by its own rules and not
        // because the handler stopped it.
        return true;
    });
    return seen;
}

TEST(MftRecordTest, FileRecordWalkStepsAndEnds) {
    const std::string si = test::StandardInformation(1);
    const std::string fn = test::FileName(5, 1, u"a.txt");
    const std::string data = test::ResidentData("hello");
    const std::string intact = test::MakeRecord({40, 0, 0, {si, fn, data}});
    const auto fileWalk = [](ByteSpan r, auto&& h) { WalkFileRecordAttributes(r, h); };
    // Attributes lie back to back, so each offset is 56 plus the sizes of those before it.
    EXPECT_EQ(Visit(intact, fileWalk),
              (std::vector<std::pair<std::uint32_t, std::size_t>>{
                  {0x10, 56}, {0x30, 56 + si.size()}, {0x80, 56 + si.size() + fn.size()}}));

    // attributesSeen counts handler calls. A resident attribute whose value leaves the record is
    // not handed over, whereas a non-resident one is handed over before its length is used to step
    // on.
    struct Damage {
        const char* what;
        std::size_t offset;
        std::uint64_t value;
        int width;
        std::size_t attributesSeen;
    };
    const std::size_t fnAt = 56 + si.size();
    const std::vector<Damage> cases = {
        // The resident step ignores the length field, but a zero length ends the walk after
        // the attribute has been handled.
        {"length field 0", 56 + 4, 0, 4, 1},
        {"value runs past the record", fnAt + 16, 2000, 4, 1},
        {"value offset past the record", fnAt + 20, 0xFFF0, 2, 1},
        {"value offset and length 0: no step", 56 + 16, 0, 8, 1},
        {"first attribute past the record", 20, 1020, 2, 0},
        {"first attribute far past the record", 20, 0xFFFF, 2, 0},
        {"non-resident length past the record", fnAt + 8, 1, 1, 2},
    };
    for (const Damage& d : cases) {
        std::string r = intact;
        PutLe(r, d.offset, d.value, d.width);
        // This case needs two changes: the flag at offset 8 makes the file name non-resident, and
        // only then does the oversized length at offset 4 decide the step.
        if (std::string(d.what) == "non-resident length past the record") {
            PutLe(r, fnAt + 4, 4000, 4);
        }
        const auto seen = Visit(r, fileWalk);
        EXPECT_EQ(seen.size(), d.attributesSeen) << d.what;
    }
}

TEST(MftRecordTest, SystemRecordWalkReachesTheEndMarker) {
    // mkntfs numbers record 6's data 1 and its file name 2, with next identifier 3: the data
    // must still be found.
    const std::string r =
        test::MakeRecord({6,
                          1,
                          0,
                          {test::StandardInformation(0, 0), test::FileName(5, 3, u"$Bitmap", 2),
                           test::NonResidentData(test::RunEntry(1, 2), 4096, 32, u"", 1)},
                          3});
    const auto systemWalk = [](ByteSpan b, auto&& h) { WalkSystemRecordAttributes(b, h); };
    const auto seen = Visit(r, systemWalk);
    // The file name carries the highest identifier but comes second, so a walk that took that
    // identifier as its end would see two attributes and miss the data.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back().first, 0x80u);
    // A length that would leave the record ends the walk after that attribute.
    std::string damaged = r;
    // Unlike the file record walk, this one steps by the length field even for a resident
    // attribute, so 5000 in a 1024-byte record leaves nowhere to go.
    PutLe(damaged, 56 + 4, 5000, 4);
    EXPECT_EQ(Visit(damaged, systemWalk).size(), 1u);
}

// A non-resident attribute of `type` whose runs map `mapped` clusters from VCN `startVcn` on,
// `clusters` clusters of `clusterSize` bytes allocated, its last VCN `clusters` - 1 on.
std::string Allocated(std::uint32_t type, std::uint64_t mapped, std::uint64_t clusters,
                      std::uint64_t clusterSize, std::uint64_t startVcn = 0) {
    std::string a = test::NonResidentData(mapped == 0 ? "" : test::RunEntry(mapped, 100),
                                          clusters * clusterSize, clusters * clusterSize);
    PutLe(a, 0, type, 4);
    PutLe(a, 16, startVcn, 8);
    // The last VCN is inclusive: 2 clusters from VCN 5 end at 6. With no clusters from VCN 0 the
    // unsigned subtraction wraps to all ones, which is how the emptied attribute is marked.
    PutLe(a, 24, startVcn + clusters - 1, 8);
    return a;
}

// The size follows from allocated bytes over clusters: 12288 bytes in 3 clusters give 4096. In the
// attribute list case the data alone would give 65536 / 4 = 16384 and contradict the list, yet
// 4096 is expected, so that data must not count.
TEST(MftRecordTest, AllocationClusterSize) {
    constexpr std::uint32_t kData = 0x80;
    constexpr std::uint32_t kList = 0x20;
    struct Case {
        const char* what;
        std::vector<std::string> attributes;
        std::optional<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"4 KiB clusters", {Allocated(kData, 3, 3, 4096)}, 4096},
        {"two attributes of 8 KiB clusters",
         {Allocated(kData, 2, 2, 8192), Allocated(kData, 1, 1, 8192)},
         8192},
        {"attributes that disagree",
         {Allocated(kData, 2, 2, 8192), Allocated(kData, 1, 1, 4096)},
         std::nullopt},
        {"runs that stop short of the last VCN", {Allocated(kData, 1, 3, 4096)}, std::nullopt},
        {"no power of two", {Allocated(kData, 3, 3, 3000)}, std::nullopt},
        {"below a sector", {Allocated(kData, 2, 2, 256)}, std::nullopt},
        {"a piece from VCN 5 on", {Allocated(kData, 2, 2, 4096, 5)}, std::nullopt},
        {"an emptied attribute beside one of 4 KiB clusters",
         {Allocated(kData, 0, 0, 4096), Allocated(kData, 1, 1, 4096)},
         4096},
        {"resident data only", {test::ResidentData("x")}, std::nullopt},
        // The first piece of the data maps 4 clusters of the 16 its allocation counts.
        {"an attribute list", {Allocated(kList, 1, 1, 4096), Allocated(kData, 4, 4, 16384)}, 4096},
    };
    for (const Case& c : cases) {
        auto record = ToBytes(test::MakeRecord({40, 0, 0, c.attributes}));
        // Asserted separately so that an empty result below can only come from
        // AllocationClusterSize.
        ASSERT_TRUE(ApplyUpdateSequence(record)) << c.what;
        EXPECT_EQ(AllocationClusterSize(record), c.expected) << c.what;
    }
}

TEST(MftRecordTest, FileNamesAndNamespaces) {
    const std::string r =
        test::MakeRecord({40, 0, 0, {test::FileName(77, 0, u"r\u00e9sum\u00e9.DOC")}});
    const auto a = ReadAttribute(AsBytes(r.data(), r.size()), 56);
    ASSERT_TRUE(a);
    const auto name = ReadFileName(*a);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->parentRecord, 77u);  // the sequence number above bit 48 is dropped
    EXPECT_EQ(FileNameText(*name), "r\xc3\xa9sum\xc3\xa9.DOC");
    // NTFS numbers the namespaces 0 POSIX, 1 Win32, 2 DOS and 3 Win32 and DOS together. Only the
    // pure DOS short name is turned down.
    EXPECT_TRUE(IsUsableNamespace(0));
    EXPECT_TRUE(IsUsableNamespace(1));
    EXPECT_FALSE(IsUsableNamespace(2));
    EXPECT_TRUE(IsUsableNamespace(3));
    // A name length that runs past the value is no name.
    std::string longer = r;
    // The name length sits at byte 64 of the value, after the 24-byte resident header. 200
    // characters need 66 + 400 = 466 bytes while the value has 86. That would still end inside the
    // record, so the check has to be against the value's own length.
    longer[56 + 24 + 64] = static_cast<char>(200);
    const auto b = ReadAttribute(AsBytes(longer.data(), longer.size()), 56);
    ASSERT_TRUE(b);
    EXPECT_FALSE(ReadFileName(*b));
}

}  // namespace
}  // namespace vellora
