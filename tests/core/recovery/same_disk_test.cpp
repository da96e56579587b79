// The same-disk question of the destination folder: asked for folders on a mount of the
// scanned volume, never for other folders, and for an image only through a loop device that
// shows it.

#include "core/recovery/same_disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

namespace vellora {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // Opening truncates the file, so a second call replaces the text. The stream is a temporary
    // that closes at the end of the statement, so the text can be read back right after it.
    std::ofstream(path) << text;
}

TEST(SameDiskTest, ParsesMountInfoLinesWithEscapedPaths) {
    // The doubled backslash puts \040 into the text, the octal escape for a space. Only the first
    // line has an optional field (shared:5) before the lone dash, so the source cannot be taken
    // from a fixed column: it is the second word after the dash. The garbage line is dropped,
    // which leaves three mounts of four lines.
    const auto mounts = ParseMountInfo(
        "22 1 8:17 / /media/My\\040Stick rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
        "23 1 0:31 / / rw - btrfs /dev/nvme0n1p2 rw,subvol=/\n"
        "garbage line\n"
        "24 1 0:5 / /proc rw - proc proc rw\n");
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].major, 8u);
    EXPECT_EQ(mounts[0].minor, 17u);
    EXPECT_EQ(mounts[0].path, "/media/My Stick");
    EXPECT_EQ(mounts[0].source, "/dev/sdb1");
    EXPECT_EQ(mounts[1].path, "/");
    EXPECT_EQ(mounts[1].source, "/dev/nvme0n1p2");
    EXPECT_EQ(mounts[2].source, "proc");
}

// A scratch system: a disk image, a fake /sys/block where loop3 (with partition loop3p1) is
// backed by it, and a mount table that mounts loop3p1 at mnt/.
class SameDiskImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        m_root = fs::temp_directory_path() /
                 ("vellora-same-disk-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "mnt" / "Rescued");
        fs::create_directories(m_root / "elsewhere");
        m_image = (m_root / "disk.img").string();
        WriteText(m_image, std::string(4096, '\0'));
        // Both paths can be resolved only once the file and folder exist, and must be before they
        // are written into the tables below: a temporary folder reached through a symbolic link
        // would otherwise appear there under another spelling.
        m_image = fs::canonical(m_image).string();
        m_root = fs::canonical(m_root);
        WriteText(m_root / "sys" / "loop0" / "loop" / "backing_file", "/some/other.img\n");
        WriteText(m_root / "sys" / "loop0" / "dev", "7:0\n");
        WriteText(m_root / "sys" / "loop3" / "loop" / "backing_file", m_image + "\n");
        WriteText(m_root / "sys" / "loop3" / "dev", "7:3\n");
        // The partition has its own number in a folder below its loop device, while the backing
        // file is named only at loop3. A mount of 259:4 therefore leads to the image by way of the
        // parent folder.
        WriteText(m_root / "sys" / "loop3" / "loop3p1" / "dev", "259:4\n");
        m_tables.sysBlock = (m_root / "sys").string();
        m_tables.mountInfo = (m_root / "mountinfo").string();
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Each call leaves a table with this one mount, replacing the one before. The number and the
    // source are set apart so that a test can let either of them be the one that matches.
    void Mount(const std::string& number, const std::string& source) {
        WriteText(m_tables.mountInfo, "40 1 " + number + " / " + (m_root / "mnt").string() +
                                          " rw - vfat " + source + " rw\n");
    }

    fs::path m_root;
    std::string m_image;
    SystemTables m_tables;
};

TEST_F(SameDiskImageTest, FolderOnAMountedLoopViewOfTheImageIsTheSameDisk) {
    // The image is named once as a whole and once with a partition suffix; both have to lead to
    // the same backing file.
    for (const auto& root : {m_image + "/", m_image + "@1/"}) {
        SCOPED_TRACE(root);
        Mount("259:4", "/dev/loop3p1");
        EXPECT_TRUE(
            DestinationOnScannedVolume((m_root / "mnt" / "Rescued").string(), root, m_tables));
        // The mount point itself counts, not just the folders below it.
        EXPECT_TRUE(DestinationOnScannedVolume((m_root / "mnt").string(), root, m_tables));
        EXPECT_FALSE(DestinationOnScannedVolume((m_root / "elsewhere").string(), root, m_tables));
    }
}

TEST_F(SameDiskImageTest, FolderOnAFuseMountOfTheImageFileIsTheSameDisk) {
    // No dev file in the scratch system holds 0:55, so only the source, which is the image's own
    // path, can give the match.
    Mount("0:55", m_image);  // ntfs-3g disk.img mnt/
    EXPECT_TRUE(
        DestinationOnScannedVolume((m_root / "mnt" / "Rescued").string(), m_image + "/", m_tables));
    EXPECT_FALSE(
        DestinationOnScannedVolume((m_root / "elsewhere").string(), m_image + "/", m_tables));
}

TEST_F(SameDiskImageTest, ImageWithoutLoopViewOrAnotherImagesLoopIsNeverTheSameDisk) {
    Mount("7:0", "/dev/loop0");  // loop0 shows another image
    EXPECT_FALSE(
        DestinationOnScannedVolume((m_root / "mnt" / "Rescued").string(), m_image + "/", m_tables));
    // With an empty table, loop3 still shows the image but is mounted nowhere, so the folder does
    // not lie on it.
    WriteText(m_tables.mountInfo, "");
    EXPECT_FALSE(
        DestinationOnScannedVolume((m_root / "mnt" / "Rescued").string(), m_image + "/", m_tables));
}

TEST_F(SameDiskImageTest, MountPointThatOnlySharesAPrefixDoesNotCount) {
    Mount("259:4", "/dev/loop3p1");
    // The path of mnt2 begins with the text of mnt without lying below it, so a plain comparison
    // of leading characters would wrongly match.
    fs::create_directories(m_root / "mnt2");
    EXPECT_FALSE(DestinationOnScannedVolume((m_root / "mnt2").string(), m_image + "/", m_tables));
}

TEST_F(SameDiskImageTest, UnknownVolumeOrMissingFolderIsNotTheSameDisk) {
    Mount("259:4", "/dev/loop3p1");
    // The mount is in place in both checks, so the missing image decides the first and the missing
    // folder the second; each gives false rather than an exception.
    EXPECT_FALSE(DestinationOnScannedVolume((m_root / "mnt").string(),
                                            (m_root / "missing.img/").string(), m_tables));
    EXPECT_FALSE(
        DestinationOnScannedVolume((m_root / "mnt" / "nothing").string(), m_image + "/", m_tables));
}

// A block device: the folder's own device number, or a mount of the device by its path.
TEST(SameDiskBlockTest, FolderOnTheScannedDeviceIsTheSameDisk) {
    std::string device;
    for (const auto& entry : fs::directory_iterator("/dev")) {
        struct stat st {};
        // Asking for the status needs no right to open the device, so an ordinary user can run
        // this. Entries whose status cannot be read are passed over.
        if (stat(entry.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            device = entry.path().string();
            break;
        }
    }
    if (device.empty()) {
        GTEST_SKIP() << "no block device node in /dev";
    }
    const auto scratch =
        fs::temp_directory_path() / ("vellora-same-block-" + std::to_string(::getpid()));
    fs::create_directories(scratch / "mnt" / "Out");
    const auto mnt = fs::canonical(scratch / "mnt").string();
    struct stat st {};
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    SystemTables tables;
    tables.mountInfo = (scratch / "mountinfo").string();
    // Mounted by its path under an anonymous device number, as btrfs shows it.
    WriteText(tables.mountInfo, "40 1 0:99 / " + mnt + " rw - btrfs " + device + " rw\n");
    // The number 0:99 is not the device's, so the match has to come from the source path.
    EXPECT_TRUE(DestinationOnScannedVolume(mnt + "/Out", device + "/", tables));
    // Mounted by its device number.
    WriteText(tables.mountInfo, "40 1 " + std::to_string(major(st.st_rdev)) + ":" +
                                    std::to_string(minor(st.st_rdev)) + " / " + mnt +
                                    " rw - ext4 /dev/root rw\n");
    // Here the source is /dev/root, so the number has to match instead. It is taken from st_rdev,
    // the device the node stands for; st_dev would be the file system that holds the node.
    EXPECT_TRUE(DestinationOnScannedVolume(mnt + "/Out", device + "/", tables));
    WriteText(tables.mountInfo, "");
    // The folder and the device are unchanged, so the mount lines alone made the two results above
    // true.
    EXPECT_FALSE(DestinationOnScannedVolume(mnt + "/Out", device + "/", tables));
    fs::remove_all(scratch);
}

}  // namespace
}  // namespace vellora
