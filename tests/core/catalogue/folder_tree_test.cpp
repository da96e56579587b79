#include "core/catalogue/folder_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vellora {
namespace {

constexpr auto kNtfs = LocationStyle::SlashAfterEach;
constexpr auto kFat = LocationStyle::SlashBeforeEach;

// Each style writes a folder's text its own way; a folder whose way up was lost shows its names
// alone; odd names are written as they are.
TEST(FolderTreeTest, TextsOfFoldersInEachStyle) {
    struct Case {
        FolderId top;
        std::vector<std::string> names;
        const char* root;
        const char* ntfs;
        const char* fat;
    };
    const std::vector<Case> cases = {
        {kVolumeRoot, {}, "n.img@1/", "n.img@1/", "n.img@1"},
        {kVolumeRoot, {"Docs", "Old"}, "n.img@1/", "n.img@1/Docs/Old/", "n.img@1/Docs/Old"},
        {kVolumeRoot, {"$UNKNOWN"}, "/dev/sdb1/", "/dev/sdb1/$UNKNOWN/", "/dev/sdb1/$UNKNOWN"},
        {kVolumeRoot,
         {"a/b", "c\\d", "Caf\xEF\xBF\xBD", "\xFF"},
         "v/",
         "v/a/b/c\\d/Caf\xEF\xBF\xBD/\xFF/",
         "v/a/b/c\\d/Caf\xEF\xBF\xBD/\xFF"},
        {kVolumeRoot, {"", "x", ""}, "v/", "v//x//", "v//x/"},
        {kVolumeRoot, {"Docs"}, "", "Docs/", "/Docs"},
        {kDetachedTop, {}, "v/", "", ""},
        {kDetachedTop, {"B", "A"}, "v/", "B/A/", "B/A"},
        {kDetachedTop, {"Lost folder 5"}, "v/", "Lost folder 5/", "Lost folder 5"},
    };
    FolderTree tree;
    for (const Case& c : cases) {
        const FolderId folder = tree.Path(c.top, c.names);
        EXPECT_EQ(tree.Text(folder, c.root, kNtfs), c.ntfs);
        EXPECT_EQ(tree.Text(folder, c.root, kFat), c.fat);
        EXPECT_EQ(tree.TopOf(folder), c.top);
        const std::vector<std::string_view> names = tree.NamesOf(folder);
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), c.names);
    }
}

// One folder is one node, however many rows or paths reach it; a tree moved from starts again.
TEST(FolderTreeTest, AFolderIsKeptOnce) {
    FolderTree tree;
    const FolderId old = tree.Path(kVolumeRoot, {"Docs", "Old"});
    EXPECT_EQ(tree.Child(tree.Child(kVolumeRoot, "Docs"), "Old"), old);
    EXPECT_NE(tree.Path(kDetachedTop, {"Docs", "Old"}), old);
    EXPECT_NE(tree.Path(kVolumeRoot, {"docs", "Old"}), old);
    EXPECT_EQ(tree.Count(), 2u + 2 + 2 + 2);
    // A parent the tree does not hold cannot make a folder that stands nowhere.
    const FolderId stray = tree.Child(12345, "stray");
    EXPECT_EQ(tree.TopOf(stray), kDetachedTop);
    EXPECT_EQ(tree.Text(stray, "v/", kNtfs), "stray/");
    FolderTree moved = std::move(tree);
    EXPECT_EQ(moved.Text(old, "v/", kNtfs), "v/Docs/Old/");
    EXPECT_EQ(tree.Count(), 2u);  // NOLINT(bugprone-use-after-move): left with its two tops
    EXPECT_EQ(tree.Text(tree.Child(kVolumeRoot, "x"), "v/", kFat), "v/x");
}

// A location text of an earlier saved scan becomes the folder it was written from, so that it
// reads as it did; below another name of the volume, it shows that name. A text that does not
// begin with the volume stays as it is.
TEST(FolderTreeTest, SavedLocationTextsBecomeFolders) {
    struct Case {
        LocationStyle style;
        const char* saved;
        const char* shown;  // below the volume named "/srv/./n.img@1" now
    };
    const std::vector<Case> cases = {
        {kNtfs, "n.img@1/Docs/Old/", "/srv/./n.img@1/Docs/Old/"},
        {kNtfs, "n.img@1/", "/srv/./n.img@1/"},
        {kNtfs, "n.img@1/$UNKNOWN/x/", "/srv/./n.img@1/$UNKNOWN/x/"},
        {kNtfs, "n.img@1/a\\b//c/", "/srv/./n.img@1/a\\b//c/"},
        {kNtfs, "B/A/", "B/A/"},
        {kNtfs, "", ""},
        {kFat, "n.img@1", "/srv/./n.img@1"},
        {kFat, "n.img@1/DCIM/100CANON", "/srv/./n.img@1/DCIM/100CANON"},
        {kFat, "n.img@1/Lost folder 100/B", "/srv/./n.img@1/Lost folder 100/B"},
        {kFat, "n.img@1/Caf\xEF\xBF\xBD", "/srv/./n.img@1/Caf\xEF\xBF\xBD"},
        {kFat, "n.img@10/x", "n.img@10/x"},
        {kFat, "Lost folder 7", "Lost folder 7"},
        {kFat, "", ""},
    };
    for (const Case& c : cases) {
        FolderTree tree;
        const FolderId folder = FolderOfSavedText(tree, c.saved, "n.img@1/", c.style);
        EXPECT_EQ(tree.Text(folder, "n.img@1/", c.style), c.saved);
        EXPECT_EQ(tree.Text(folder, "/srv/./n.img@1/", c.style), c.shown) << c.saved;
    }
}

}  // namespace
}  // namespace vellora
