/*
 * Tests two checks on a recovery destination: whether a path can serve as a folder, and whether it
 * lies on the file system of the very image being recovered from. The first works on real files in
 * a scratch folder. The second passes DestinationOverlap a mount table as text, built around the
 * scratch folder's real device numbers, so nothing has to be mounted.
 */
#include "core/recovery/destination.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "tests/support/fixtures.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

TEST(DestinationTest, AFolderMustExistOrBeCreatableAndBeAFolder) {
    const std::string dir = test::ScratchDir("destination");
    test::WriteFile(dir + "/file", "x");
    EXPECT_FALSE(DestinationProblem(dir));
    EXPECT_FALSE(DestinationProblem(dir + "/new/deeper"));  // created later
    EXPECT_EQ(DestinationProblem(dir + "/file"), dir + "/file is not a folder");
    // The message names the part of the path that blocks it, here the file, not the missing entry
    // below it.
    EXPECT_EQ(DestinationProblem(dir + "/file/below"), dir + "/file is not a folder");
    EXPECT_FALSE(fs::exists(dir + "/new"));  // nothing is created by the check
    if (geteuid() != 0) {                    // root may write anywhere
        fs::create_directories(dir + "/locked");
        fs::permissions(dir + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_TRUE(DestinationProblem(dir + "/locked/out"));
    }
}

// The mount table names the scanned image as the source of the file system that holds the
// folder, as it does for an ntfs-3g mount of the image: mount-point blanks are escaped.
TEST(DestinationTest, AFolderInAMountOfTheScannedImageOverlapsIt) {
    const std::string dir = test::ScratchDir("destination overlap");
    const std::string image = dir + "/card image.img";
    const std::string other = dir + "/other.img";
    test::WriteFile(image, std::string(4096, '\0'));
    test::WriteFile(other, std::string(4096, '\0'));
    fs::create_directories(dir + "/mnt");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/mnt").c_str(), &st), 0);
    // A mount table row names its file system by major and minor device number, so the row must
    // carry those of the real folder.
    const std::string devNumbers =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    auto line = [&](const std::string& source) {
        std::string escaped;
        for (char ch : source) {
            // The blank in "card image.img" becomes the four characters \040, as a raw blank would
            // split the field.
            escaped += ch == ' ' ? std::string("\\040") : std::string(1, ch);
        }
        return "20 1 0:5 / /dev rw - devtmpfs udev rw\n"
               "36 25 " +
               devNumbers + " / /mnt/x rw,relatime shared:1 - fuseblk " + escaped +
               " rw,user_id=0\n";
    };
    EXPECT_EQ(DestinationOverlap(dir + "/mnt/rescued", image + "/", line(image)),
              VolumeOverlap::Image);
    // A partition suffix such as "@2" still means the same image file.
    EXPECT_EQ(DestinationOverlap(dir + "/mnt", image + "@2/", line(image)), VolumeOverlap::Image);
    EXPECT_EQ(DestinationOverlap(dir + "/mnt", image + "/", line(other)), VolumeOverlap::None);
    EXPECT_EQ(DestinationOverlap(dir + "/mnt", other + "/", line(image)), VolumeOverlap::None);
    EXPECT_EQ(DestinationOverlap(dir + "/mnt", image + "/", "garbage\n\n1 2 3\n"),
              VolumeOverlap::None);
}

}  // namespace
}  // namespace vellora
