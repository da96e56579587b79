/*
 * Tests what is asked of a recovery destination: whether a folder can be used, whether it lies on
 * the scanned volume, and whether a path names the scanned image itself. DestinationOverlap takes
 * the mount table as text, so a mount can be imitated without making one, while VolumeFiles is
 * built from a scan root and then asked about paths. Each test works in a scratch folder of its
 * own. Scan roots are a path with a trailing slash, in some cases with "@" and a number before it.
 */
#include "core/recovery/destination.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
    // The message names the existing ancestor that blocks the path, not the path that was asked
    // for.
    EXPECT_EQ(DestinationProblem(dir + "/file/below"), dir + "/file is not a folder");
    EXPECT_FALSE(fs::exists(dir + "/new"));  // nothing is created by the check
    if (geteuid() != 0) {                    // root may write anywhere
        fs::create_directories(dir + "/locked");
        // Read and execute without write: the folder can be entered, but "out" cannot be created
        // in it.
        fs::permissions(dir + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_TRUE(DestinationProblem(dir + "/locked/out"));
    }
}

// The mount table names the scanned image as the source of the file system that holds the
// folder, as it does for an ntfs-3g mount of the image: mount-point blanks are escaped.
TEST(DestinationTest, AFolderInAMountOfTheScannedImageOverlapsIt) {
    // The blank in the folder name, like the one in the image name, makes the escaping in the
    // table matter.
    const std::string dir = test::ScratchDir("destination overlap");
    const std::string image = dir + "/card image.img";
    const std::string other = dir + "/other.img";
    test::WriteFile(image, std::string(4096, '\0'));
    test::WriteFile(other, std::string(4096, '\0'));
    fs::create_directories(dir + "/mnt");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/mnt").c_str(), &st), 0);
    // The table line must carry the device numbers that stat reports for the folder, or it would
    // not describe the file system that holds it.
    const std::string devNumbers =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // Builds a two-line table in the mountinfo format: an unrelated mount first, then the folder's
    // own, whose source follows the type after the lone dash. A blank in the source becomes \040.
    auto line = [&](const std::string& source) {
        std::string escaped;
        for (char ch : source) {
            escaped += ch == ' ' ? std::string("\\040") : std::string(1, ch);
        }
        return "20 1 0:5 / /dev rw - devtmpfs udev rw\n"
               "36 25 " +
               devNumbers + " / /mnt/x rw,relatime shared:1 - fuseblk " + escaped +
               " rw,user_id=0\n";
    };
    // "rescued" does not exist, so the answer has to hold for a folder that is yet to be created.
    EXPECT_EQ(DestinationOverlap(dir + "/mnt/rescued", image + "/", line(image)),
              VolumeOverlap::Image);
    // A root that carries "@2" still overlaps a mount whose source is the whole image.
    EXPECT_EQ(DestinationOverlap(dir + "/mnt", image + "@2/", line(image)), VolumeOverlap::Image);
    EXPECT_EQ(DestinationOverlap(dir + "/mnt", image + "/", line(other)), VolumeOverlap::None);
    EXPECT_EQ(DestinationOverlap(dir + "/mnt", other + "/", line(image)), VolumeOverlap::None);
    // Lines that do not parse count as no overlap.
    EXPECT_EQ(DestinationOverlap(dir + "/mnt", image + "/", "garbage\n\n1 2 3\n"),
              VolumeOverlap::None);
}

// Every name of the scanned image is found, however it is spelled or reached; other files, and
// names that do not exist yet, are not.
TEST(VolumeFilesTest, EveryNameOfTheScannedFileIsFound) {
    const std::string dir = test::ScratchDir("volume files");
    const std::string image = dir + "/card.img";
    test::WriteFile(image, std::string(4096, '\0'));
    test::WriteFile(dir + "/other.img", std::string(4096, '\0'));
    fs::create_symlink(image, dir + "/link");
    fs::create_symlink("card.img", dir + "/relative link");
    fs::create_symlink(dir + "/gone", dir + "/dangling");
    fs::create_hard_link(image, dir + "/hard");
    struct Case {
        std::string root;
        std::string path;
        bool found;
        bool behind;
    };
    const std::vector<Case> cases = {
        {image + "/", image, true, false},
        {image + "/", dir + "/./card.img", true, false},
        {image + "/", dir + "//card.img", true, false},
        {image + "/", dir + "/link", true, false},
        {image + "/", dir + "/relative link", true, false},
        {image + "/", dir + "/hard", true, false},
        {dir + "/link/", image, true, false},
        {image + "@1/", image, true, true},
        {image + "/", dir + "/other.img", false, false},
        {image + "/", dir + "/dangling", false, false},
        {image + "/", dir + "/new.img", false, false},
        {image + "/", dir, false, false},
    };
    for (const Case& c : cases) {
        // The ASSERT ends the test at the first wrong result, so "behind" is compared only where a
        // match was both expected and found.
        const auto match = VolumeFiles(c.root).Find(c.path);
        ASSERT_EQ(match.has_value(), c.found) << c.root << " " << c.path;
        if (match) {
            EXPECT_EQ(match->behind, c.behind) << c.root << " " << c.path;
        }
    }
    // In a folder opened as the recovery opens it.
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // The name is relative to the open descriptor, not to the working directory, and a link in
    // that folder is followed to the image.
    EXPECT_TRUE(VolumeFiles(image + "/").FindAt(folder, "card.img"));
    EXPECT_TRUE(VolumeFiles(image + "/").FindAt(folder, "link"));
    EXPECT_FALSE(VolumeFiles(image + "/").FindAt(folder, "other.img"));
    ::close(folder);
}

// A loop device over the image stands for it both ways: scanning the device, the image is the
// file behind it; scanning the image, writing to the device would overwrite it.
TEST(VolumeFilesTest, ALoopDeviceAndItsBackingFileStandForEachOther) {
    const std::string dir = test::ScratchDir("volume files loop");
    const std::string image = dir + "/card.img";
    test::WriteFile(image, std::string(1 << 20, '\0'));
    std::string device;
    if (geteuid() == 0) {
        // losetup prints the device it picked. The single quotes keep the path, which contains
        // blanks, one argument.
        if (std::FILE* p =
                ::popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r")) {
            char line[256] = {};
            if (std::fgets(line, sizeof line, p) != nullptr) {
                device = line;
                // Drops the newline: "/dev/loop0\n" is cut at index 10. A line of newlines only
                // becomes empty, because npos + 1 is 0, and leads to the skip below.
                device.erase(device.find_last_not_of("\n") + 1);
            }
            ::pclose(p);
        }
    }
    if (device.empty()) {
        GTEST_SKIP() << "no loop device can be set up here";
    }
    // All lookups come before the device is detached, and the assertions after it, so a failing
    // ASSERT does not leave the loop device behind.
    const auto match = VolumeFiles(device + "/").Find(image);
    const auto reverse = VolumeFiles(image + "/").Find(device);
    const auto itself = VolumeFiles(device + "/").Find(device);
    const auto other = VolumeFiles(device + "/").Find(dir);
    std::system(("losetup -d " + device).c_str());
    ASSERT_TRUE(match);
    EXPECT_TRUE(match->behind);
    EXPECT_EQ(match->file, image);
    EXPECT_TRUE(reverse);
    EXPECT_TRUE(itself);
    EXPECT_FALSE(other);
}

}  // namespace
}  // namespace vellora
