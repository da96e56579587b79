// The location of a deleted NTFS file from its chain of parent folder records, on a small volume
// built record by record: intact chains, loops, a parent reused for a file, damaged records,
// parents outside the MFT and records cut off by the volume's end; read as lookups need them, or
// read ahead.

#include "core/ntfs/folder_locator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/volume/device_reads.h"
#include "tests/core/ntfs/ntfs_test_image.h"

namespace vellora {
namespace {

using test::FileName;
using test::MakeRecord;
using test::MftRecord;
using test::StandardInformation;

constexpr std::uint16_t kFolder = 3;
constexpr std::uint16_t kDeletedFolder = 2;
constexpr std::uint16_t kDeletedFile = 0;
constexpr std::uint8_t kWin32 = 1;

MftRecord FolderRecord(std::uint32_t number, std::uint64_t parent, const std::u16string& name,
                       std::uint16_t flags = kFolder) {
    return {number, flags, 0, {StandardInformation(0), FileName(parent, kWin32, name)}};
}

class FolderLocatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::TestVolume v;
        v.PutRecord(FolderRecord(10, 5, u"Photos"));
        v.PutRecord(FolderRecord(11, 10, u"2019", kDeletedFolder));
        v.PutRecord(FolderRecord(12, 13, u"A"));  // A and B name each other as parent
        v.PutRecord(FolderRecord(13, 12, u"B"));
        v.PutRecord(FolderRecord(14, 14, u"Self"));
        v.PutRecord(FolderRecord(15, 5, u"x.txt", kDeletedFile));  // reused for a file
        v.PutRecord(FolderRecord(16, 15, u"Under a file"));
        std::string badSignature = MakeRecord(FolderRecord(17, 5, u"Bad"));
        badSignature.replace(0, 4, "BAAD");
        v.PutRawRecord(17, badSignature);
        v.PutRecord(FolderRecord(18, 17, u"Below bad"));
        std::string torn = MakeRecord(FolderRecord(19, 5, u"Torn"));
        torn[510] ^= 0x11;  // a sector written without the rest of the record
        v.PutRawRecord(19, torn);
        v.PutRecord(FolderRecord(20, 19, u"Below torn"));
        v.PutRecord(FolderRecord(21, 40, u"Outside"));  // the MFT holds 32 records
        v.PutRecord(FolderRecord(22, 10, u"Sub"));
        std::string nameless = MakeRecord({23, kFolder, 0, {StandardInformation(0)}});
        v.PutRawRecord(23, nameless);
        v.PutRecord(FolderRecord(24, 23, u"Below nameless"));
        v.PutRecord(FolderRecord(28, 31, u"Far"));
        v.PutRecord(FolderRecord(29, 30, u"Cut"));
        v.PutRecord(FolderRecord(30, 5, u"Half"));
        v.PutRecord(FolderRecord(31, 5, u"Gone"));
        // The volume's file ends inside record 30.
        v.Bytes().resize(test::kTestMftLcn * test::kTestClusterSize + 30 * test::kTestRecordSize +
                         512);
        path = v.Write("folder-locator");
        ASSERT_TRUE(volume.OpenName(path)) << volume.LastError();
    }

    FolderLocator Locator() {
        const MftExtent mft{
            test::kTestMftLcn, test::kTestMftClusters,
            test::kTestMftLcn * test::kTestClusterSize / test::kTestRecordSize,
            test::kTestMftClusters * test::kTestClusterSize / test::kTestRecordSize};
        return FolderLocator(volume, std::vector<MftExtent>{mft}, test::kTestRecordSize, tree,
                             test::kTestClusterSize);
    }

    // The location text of a folder the locator gave, below a volume named "R".
    std::string Text(FolderId folder) const {
        return tree.Text(folder, "R/", LocationStyle::SlashAfterEach);
    }

    std::string path;
    RawVolume volume;
    FolderTree tree;
};

struct Case {
    std::uint64_t parent;
    const char* location;
};
constexpr Case kChains[] = {
    {5, "R/"},
    {FolderLocator::kNoParent, "R/$UNKNOWN/"},
    {10, "R/Photos/"},
    {11, "R/Photos/2019/"},  // a deleted folder is a folder
    {22, "R/Photos/Sub/"},
    // A loop ends where a record comes round again, with the names met before.
    {12, "B/A/"},
    {13, "A/B/"},
    {14, "Self/"},
    // Below a record that now holds a file the chain cannot be trusted.
    {15, "R/$UNKNOWN/"},
    {16, "R/$UNKNOWN/Under a file/"},
    // Unreadable links end the chain with the names resolved so far.
    {17, ""},
    {18, "Below bad/"},
    {19, ""},
    {20, "Below torn/"},
    {21, "Outside/"},
    {40, ""},
    {~std::uint64_t{0} - 1, ""},
    {23, ""},
    {24, "Below nameless/"},
    {29, "Cut/"},
    {28, "Far/"},
    {30, ""},
    {31, ""},
};

TEST_F(FolderLocatorTest, ChainsOfParentFolders) {
    FolderLocator locator = Locator();
    // Twice over: the second time from what the first one kept.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : kChains) {
            EXPECT_EQ(Text(locator.LocationOf(c.parent)), c.location)
                << "parent " << c.parent << ", round " << round;
        }
    }
    // In the other order, with nothing kept, the same texts.
    FolderLocator fresh = Locator();
    for (auto c = std::rbegin(kChains); c != std::rend(kChains); ++c) {
        EXPECT_EQ(Text(fresh.LocationOf(c->parent)), c->location) << "parent " << c->parent;
    }
}

// Folders read ahead, many at once or one by one where the kernel offers no ring, give the same
// texts, and the lookups that follow read nothing more: the volume is closed before them.
TEST_F(FolderLocatorTest, FoldersReadAheadGiveTheSameChains) {
    for (const bool ring : {true, false}) {
        SCOPED_TRACE(ring ? "ring" : "one by one");
        if (!ring) {
            setenv("VELLORA_NO_IO_URING", "1", 1);
        }
        RawVolume own;
        ASSERT_TRUE(own.OpenName(path)) << own.LastError();
        const MftExtent mft{
            test::kTestMftLcn, test::kTestMftClusters,
            test::kTestMftLcn * test::kTestClusterSize / test::kTestRecordSize,
            test::kTestMftClusters * test::kTestClusterSize / test::kTestRecordSize};
        FolderLocator locator(own, std::vector<MftExtent>{mft}, test::kTestRecordSize, tree,
                              test::kTestClusterSize);
        {
            ExactReader reader(own);
            locator.ReadThrough(&reader);
            std::vector<std::uint64_t> parents;
            for (const Case& c : kChains) {
                parents.push_back(c.parent);
            }
            locator.Preload(parents);
            locator.ReadThrough(nullptr);
        }
        unsetenv("VELLORA_NO_IO_URING");
        own.Close();
        for (const Case& c : kChains) {
            EXPECT_EQ(Text(locator.LocationOf(c.parent)), c.location) << "parent " << c.parent;
        }
    }
}

}  // namespace
}  // namespace vellora
