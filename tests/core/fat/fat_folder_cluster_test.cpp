// Whether a cluster's bytes are a FAT folder's: its first cluster ("." and ".."), a later one
// (well-formed entries only), or none. Entries and clusters of 512 bytes are built here.

#include "core/fat/fat_folder_cluster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellora {
namespace {

constexpr std::size_t kClusterBytes = 512;
constexpr std::uint32_t kSelf = 10;

using Bytes = std::vector<std::byte>;

// Writes the low `width` bytes of `v` least significant first, the byte order of FAT fields:
// 0x2821 at 16 puts 0x21 in byte 16 and 0x28 in byte 17. The vector is never grown here, so `at +
// width` must lie within it.
void Put(Bytes& b, std::size_t at, std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) {
        b[at + i] = static_cast<std::byte>(v >> (8 * i));
    }
}

// A short entry: an 11-byte 8.3 name, written 1 January 2000 at noon.
Bytes Entry(const std::string& name11, std::uint8_t attributes, std::uint32_t cluster = 5,
            std::uint32_t size = 100) {
    Bytes b(32, std::byte{0});
    for (std::size_t i = 0; i < 11; ++i) {
        // Names are stored blank-padded, so "PHOTOS" gets five blanks after it, and anything past
        // 11 characters is dropped.
        b[i] = static_cast<std::byte>(i < name11.size() ? name11[i] : ' ');
    }
    Put(b, 11, attributes, 1);
    // Times pack hour, minute and seconds halved as 5, 6 and 5 bits, so noon is 12 shifted by 11.
    // Dates pack years since 1980, month and day as 7, 4 and 5 bits: 0x2821 is 20, 1, 1.
    Put(b, 14, 12u << 11, 2);
    Put(b, 16, 0x2821, 2);
    // The cluster number is split, its high word at 20 and its low word at 26; both are needed for
    // clusters above 65535.
    Put(b, 20, cluster >> 16, 2);
    Put(b, 22, 12u << 11, 2);
    Put(b, 24, 0x2821, 2);
    Put(b, 26, cluster & 0xFFFF, 2);
    Put(b, 28, size, 4);
    return b;
}

Bytes File(const std::string& name11) {
    return Entry(name11, 0x20);
}
Bytes Folder(const std::string& name11, std::uint32_t cluster) {
    // A folder's size field must be 0; the "a folder with a size" case shows that any other value
    // makes the entry malformed.
    return Entry(name11, 0x10, cluster, 0);
}
Bytes Dot(std::uint32_t cluster) {
    return Folder(".", cluster);
}
Bytes DotDot(std::uint32_t cluster) {
    return Folder("..", cluster);
}

// A long-name piece with sequence byte `sequence` that carries `checksum`.
Bytes LongPiece(std::uint8_t sequence, std::uint8_t checksum) {
    Bytes b(32, std::byte{0});
    Put(b, 0, sequence, 1);
    Put(b, 1, 'a', 2);
    Put(b, 11, 0x0F, 1);
    Put(b, 13, checksum, 1);
    return b;
}

// Takes its entry by value, so the shared `readme` stays intact and calls can be nested to change
// two fields.
Bytes Patched(Bytes b, std::size_t at, std::uint32_t v, int width) {
    Put(b, at, v, width);
    return b;
}

// The entries one after another, zeros after them up to `size` bytes.
Bytes Cluster(const std::vector<Bytes>& entries, std::size_t size = kClusterBytes) {
    Bytes b;
    for (const Bytes& e : entries) {
        b.insert(b.end(), e.begin(), e.end());
    }
    // This cuts as well as pads: a `size` below the entries' total leaves the last entry
    // incomplete, which is how the truncated cases are made. With room left over, the first zero
    // byte after the entries serves as the end mark.
    b.resize(size, std::byte{0});
    return b;
}

// The checksum of "README  TXT" that its long-name pieces carry, as the FAT rotation gives it.
constexpr std::uint8_t kReadmeChecksum = 0x73;

// The sum is rotated right by one bit before each byte is added, modulo 256. "R" gives 0x52;
// rotated it is 0x29, and adding "E" (0x45) gives 0x6E. The carry out of bit 0 comes back as bit
// 7, so 0x8D turns into 0xC6 before the second "E" is added. After all 11 bytes the sum is 0x73.
TEST(FatFolderClusterTest, ShortNameChecksumRotatesAndAdds) {
    EXPECT_EQ(ShortNameChecksum(File("README  TXT")), kReadmeChecksum);
    // Only the name's 11 bytes count.
    EXPECT_EQ(ShortNameChecksum(Patched(File("README  TXT"), 28, 9999, 4)), kReadmeChecksum);
}

TEST(FatFolderClusterTest, WellFormedEntries) {
    struct Case {
        const char* what;
        Bytes entry;
        bool wellFormed;
    };
    // Nearly all cases start from an entry that passes and spoil one thing, so a failure points at
    // a single rule. A creation date and time of all zeros pass as never set, yet day 0 beside a
    // real year and month does not. Seconds are stored halved, so 30 means second 60. In a
    // long-name sequence byte 0x40 flags the last piece, and the number under it must be 1 to 20.
    const Case cases[] = {
        {"a file", File("README  TXT"), true},
        {"a folder", Folder("PHOTOS", 7), true},
        {"a deleted file", Patched(File("README  TXT"), 0, 0xE5, 1), true},
        {"a name beginning with 0xE5, escaped", Patched(File("README  TXT"), 0, 0x05, 1), true},
        {"a byte of a code page", Patched(File("README  TXT"), 1, 0x90, 1), true},
        {"a time never set", Patched(Patched(File("A"), 16, 0, 2), 14, 0, 2), true},
        {"a long-name piece", LongPiece(1, 0x73), true},
        {"the last of 20 pieces", LongPiece(0x40 | 20, 0x73), true},
        {"a deleted long-name piece", LongPiece(0xE5, 0x73), true},
        {"a lower-case name", Patched(File("README  TXT"), 2, 'a', 1), false},
        {"a forbidden character", Patched(File("README  TXT"), 3, '*', 1), false},
        {"a control character", Patched(File("README  TXT"), 4, 0x01, 1), false},
        {"a name beginning with a blank", Patched(File("README  TXT"), 0, ' ', 1), false},
        {"a volume label", Entry("LABEL", 0x08, 0, 0), false},
        {"unused attribute bits", Entry("README  TXT", 0x60), false},
        {"a folder with a size", Entry("PHOTOS", 0x10, 7, 1), false},
        {"hour 24", Patched(File("README  TXT"), 22, 24u << 11, 2), false},
        {"minute 60", Patched(File("README  TXT"), 22, 60u << 5, 2), false},
        {"second 60", Patched(File("README  TXT"), 22, 30, 2), false},
        {"month 13", Patched(File("README  TXT"), 24, (20u << 9) | (13u << 5) | 1, 2), false},
        {"day 0", Patched(File("README  TXT"), 16, (20u << 9) | (1u << 5), 2), false},
        {"piece 21", LongPiece(21, 0x73), false},
        {"piece 0", LongPiece(0, 0x73), false},
        {"a piece of another type", Patched(LongPiece(1, 0x73), 12, 1, 1), false},
        {"a piece with a cluster", Patched(LongPiece(1, 0x73), 26, 3, 2), false},
        {"an entry cut short", Cluster({File("README  TXT")}, 31), false},
        {"no bytes", Bytes{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsWellFormedFatEntry(c.entry), c.wellFormed) << c.what;
    }
}

TEST(FatFolderClusterTest, ClustersAreClassifiedFromTheirBytes) {
    const Bytes readme = File("README  TXT");
    struct Case {
        const char* what;
        Bytes cluster;
        FatFolderClusterKind kind;
        std::uint32_t parent;
        bool full;
    };
    // 16 entries of 32 bytes fill the 512 exactly, leaving no slot for an end mark; that is what
    // `full` reports.
    std::vector<Bytes> sixteen(16, readme);
    // Dot entries must name `kSelf` to give `First`, and with another number the cluster is `None`
    // rather than `Later`. `full` is judged apart from the kind: 80 bytes hold two whole used
    // slots, so it is true although the kind is `None`. With 96 bytes the third slot is zero,
    // which ends the list and leaves `full` false.
    const Case cases[] = {
        {"a first cluster", Cluster({Dot(kSelf), DotDot(3), readme}), FatFolderClusterKind::First,
         3, false},
        {"a first cluster below the root", Cluster({Dot(kSelf), DotDot(0)}),
         FatFolderClusterKind::First, 0, false},
        {"the first cluster of another folder", Cluster({Dot(kSelf + 1), DotDot(3), readme}),
         FatFolderClusterKind::None, 0, false},
        {"a first cluster keeps whatever follows its dots",
         Cluster({Dot(kSelf), DotDot(3), Patched(readme, 2, 'a', 1), readme}),
         FatFolderClusterKind::First, 3, false},
        {"a later cluster", Cluster({readme, Folder("PHOTOS", 7)}), FatFolderClusterKind::Later, 0,
         false},
        {"a later cluster of deleted entries", Cluster({Patched(readme, 0, 0xE5, 1)}),
         FatFolderClusterKind::Later, 0, false},
        {"a long name with its short entry", Cluster({LongPiece(0x41, kReadmeChecksum), readme}),
         FatFolderClusterKind::Later, 0, false},
        {"every slot used", Cluster(sixteen), FatFolderClusterKind::Later, 0, true},
        {"a long name of another short entry", Cluster({LongPiece(0x41, 0x12), readme}),
         FatFolderClusterKind::None, 0, false},
        {"pieces of two names in one run",
         Cluster({LongPiece(0x42, kReadmeChecksum), LongPiece(1, 0x12), readme}),
         FatFolderClusterKind::None, 0, false},
        {"a malformed entry", Cluster({readme, Patched(readme, 2, 'a', 1)}),
         FatFolderClusterKind::None, 0, false},
        {"bytes after the end mark", Patched(Cluster({readme}), 100, 0x77, 1),
         FatFolderClusterKind::None, 0, false},
        {"zeros only", Cluster({}), FatFolderClusterKind::None, 0, false},
        {"one entry's bytes", Cluster({readme}, 32), FatFolderClusterKind::None, 0, false},
        {"the dots cut inside ..", Cluster({Dot(kSelf), DotDot(3)}, 48), FatFolderClusterKind::None,
         0, false},
        // Only whole entries count; the bytes of one cut short are past every slot.
        {"one entry and a piece of another", Cluster({readme}, 48), FatFolderClusterKind::None, 0,
         false},
        // Only whole entries count; the bytes of one cut short lie past every slot.
        {"a later cluster cut inside an entry", Cluster({readme, readme, readme}, 80),
         FatFolderClusterKind::None, 0, true},
        {"a later cluster cut after its end mark", Cluster({readme, readme}, 96),
         FatFolderClusterKind::Later, 0, false},
        {"no bytes", Bytes{}, FatFolderClusterKind::None, 0, false},
    };
    for (const Case& c : cases) {
        const FatFolderCluster got = ClassifyFolderCluster(c.cluster, kSelf);
        EXPECT_EQ(got.kind, c.kind) << c.what;
        // The parent is compared for every kind, so it has to be 0 when the kind is not `First`. A
        // parent of 0 also occurs with `First`, for a folder directly below the root, so callers
        // must look at the kind before the parent.
        EXPECT_EQ(got.parent, c.parent) << c.what;
        EXPECT_EQ(got.full, c.full) << c.what;
    }
}

TEST(FatFolderClusterTest, DotEntriesOpenAFolderWhateverTheyName) {
    // No cluster number is passed in, so 99 and 98 match nothing and only the names, the folder
    // attribute and the order decide.
    EXPECT_TRUE(OpensWithDotEntries(Cluster({Dot(99), DotDot(98)})));
    // 64 bytes are exactly the two entries, the least that can pass; one byte less cuts "..".
    EXPECT_TRUE(OpensWithDotEntries(Cluster({Dot(99), DotDot(98)}, 64)));
    EXPECT_FALSE(OpensWithDotEntries(Cluster({Dot(99), DotDot(98)}, 63)));
    EXPECT_FALSE(OpensWithDotEntries(Cluster({DotDot(98), Dot(99)})));
    // The right name is not enough: here ".." carries the file attribute 0x20 instead of 0x10.
    EXPECT_FALSE(OpensWithDotEntries(Cluster({Dot(99), File("..")})));
    EXPECT_FALSE(OpensWithDotEntries(Cluster({Folder(".X", 99), DotDot(98)})));
}

}  // namespace
}  // namespace vellora
