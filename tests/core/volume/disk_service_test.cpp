// The volume list and device access through the disk service, against a fake udisks on a
// private bus: the devices it publishes do not exist, and opening them directly fails as it does
// for a normal user.

#include "core/volume/disk_service.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>

#include "core/volume/raw_volume.h"
#include "core/volume/volume_enumeration.h"
#include "tests/support/fake_udisks.h"
#include "tests/support/fixtures.h"

namespace vellora {
namespace {

// The string is sized before the read and the read's result is not checked, so a file shorter than
// count gives zero bytes at the end, and the result has count bytes either way.
std::string FirstBytes(const std::string& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    return bytes;
}

class DiskServiceTest : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running, so the tests use m_disks without checking
    // it for null. The fixture file is looked for first, so no fake is started when it is missing.
    void SetUp() override {
        if (!std::filesystem::exists(test::FixturePath("fat32.img"))) {
            GTEST_SKIP() << "fixtures not built";
        }
        std::string why;
        m_disks = test::FakeDisks::Start(why);
        if (!m_disks) {
            GTEST_SKIP() << why;
        }
    }
    std::unique_ptr<test::FakeDisks> m_disks;
};

TEST_F(DiskServiceTest, TheListComesFromTheServiceWithoutOpeningAnyDevice) {
    // The struct keyword is required: the function statvfs has the same name and hides the type.
    struct statvfs root {};
    ASSERT_EQ(statvfs("/", &root), 0);
    // f_bavail counts blocks of f_frsize bytes that an ordinary user may still fill. The cast
    // comes before the multiplication so that the product is formed in 64 bits.
    const std::uint64_t rootFree = static_cast<std::uint64_t>(root.f_bavail) * root.f_frsize;
    const std::uint64_t fat32Size = std::filesystem::file_size(test::FixturePath("fat32.img"));
    // The loop below compares by index, so the order of these rows is part of what is expected.
    // The free space of the first row is checked apart, with a tolerance.
    const std::vector<VolumeEntry> expected = {
        {"Local disk", "/dev/vellora-nvme0n1p3/", FileSystem::Ntfs, rootFree, 80000000000ULL},
        {"Local disk", "/dev/vellora-sdx1/", FileSystem::Fat16, 0, 1000000},
        {"Removable disk", "/dev/vellora-sdy1/", FileSystem::Exfat, 0, 2000000},
        {"Removable disk", "/dev/vellora-sdz1/", FileSystem::Fat32, 0, fat32Size},
    };
    // Starts at a value the list would not give, so the 0 checked below shows that the call wrote
    // it.
    std::size_t unreadable = 99;
    const auto entries = EnumerateBlockDevices(&unreadable);
    // Stops the test on a wrong length, because the loop and the checks after it index entries by
    // position.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].m_root, expected[i].m_root) << i;
        EXPECT_EQ(entries[i].m_fileSystem, expected[i].m_fileSystem) << i;
        EXPECT_EQ(entries[i].m_kindText, expected[i].m_kindText) << i;
        EXPECT_EQ(entries[i].m_totalBytes, expected[i].m_totalBytes) << i;
    }
    // Free space moves while the test runs; it comes from the first mount point, "/".
    EXPECT_NEAR(static_cast<double>(entries[0].m_freeBytes), static_cast<double>(rootFree),
                256.0 * 1024 * 1024);
    // Sizes are cut down, not rounded, in units of 1024: 80000000000 / 1048576 is 76293.9 and
    // shows as 76293 MB. 1000000 bytes is less than one MB, so it shows as 976 KB, and 2000000
    // bytes (1.9) as 1 MB.
    EXPECT_EQ(DisplayText(entries[0]), "/dev/vellora-nvme0n1p3/  (NTFS, Local disk, 76293 MB)");
    EXPECT_EQ(DisplayText(entries[1]), "/dev/vellora-sdx1/  (FAT, Local disk, 976 KB)");
    EXPECT_EQ(DisplayText(entries[2]), "/dev/vellora-sdy1/  (exFAT, Removable disk, 1 MB)");
    EXPECT_EQ(unreadable, 0u);
    EXPECT_EQ(test::FakeDisks::RefusedOpens(), 0) << "the list must not need read access";

    // The desktop program's refresh takes the same list, then the images.
    const auto refreshed = RefreshVolumes({test::FixturePath("fat16.img")});
    // One image was passed, so it must be the only addition, and index 4 below is in range. It
    // comes after the four devices.
    ASSERT_EQ(refreshed.size(), expected.size() + 1);
    EXPECT_EQ(refreshed[3], entries[3]);
    EXPECT_EQ(refreshed[4].m_kindText, "Disk image");
}

TEST_F(DiskServiceTest, AnUnreadableDeviceIsReadThroughTheServiceDescriptor) {
    const std::string image = test::FixturePath("fat32.img");
    for (const test::FakeAnswer answer :
         {test::FakeAnswer::Descriptor, test::FakeAnswer::BackupOnly}) {
        m_disks->Service().SetAnswer(answer);
        // Both rounds use the same fake and its request log keeps growing, so this marks where the
        // current round's requests begin.
        const std::size_t before = m_disks->Service().Requests().size();
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName("/dev/vellora-sdz1")) << volume.LastError();
        EXPECT_EQ(volume.Size(), std::filesystem::file_size(image));
        std::string sector(512, '\0');
        ASSERT_EQ(volume.Read(sector.data(), sector.size()).count, sector.size());
        EXPECT_EQ(sector, FirstBytes(image, 512));
        // Read moves the position by what it delivered; it began at 0.
        EXPECT_EQ(volume.Position(), 512u);
        // 0x0C is the partition type of FAT32 with LBA. The device has no partition table in front
        // of it, so the type has to come from the volume's own boot sector.
        EXPECT_EQ(volume.FirstPartitionType(), 0x0C);

        const auto requests = m_disks->Service().Requests();
        // Guards requests[before] and requests.back() below.
        ASSERT_GT(requests.size(), before);
        const test::FakeRequest& first = requests[before];
        // Either round begins with a plain read-only OpenDevice. Only when the fake answers
        // BackupOnly must OpenForBackup follow as the last request.
        EXPECT_EQ(first.method, "OpenDevice");
        EXPECT_EQ(first.object, "sdz1");
        EXPECT_EQ(first.mode, "r");
        const test::FakeRequest& last = requests.back();
        EXPECT_EQ(last.method,
                  answer == test::FakeAnswer::BackupOnly ? "OpenForBackup" : "OpenDevice");
        for (std::size_t i = before; i < requests.size(); ++i) {
            // polkit may ask the user.
            EXPECT_TRUE(requests[i].interactionOption) << requests[i].method;
            EXPECT_FALSE(requests[i].noUserInteraction) << requests[i].method;
        }
    }
    // The fake still answers BackupOnly, as the last round left it, so probing has to work by that
    // way too.
    EXPECT_EQ(ProbeFileSystem("/dev/vellora-sdz1"), FileSystem::Fat32);
    EXPECT_EQ(ProbeFileSystem("/dev/vellora-nvme0n1p3"), FileSystem::Ntfs);
}

TEST_F(DiskServiceTest, RefusalsNameTheDeviceAndTheReason) {
    struct Case {
        test::FakeAnswer answer;
        AccessRefusal refusal;
        std::string error;
    };
    // Only a missing right counts as a refusal. A device that is busy leaves AccessRefusal::None,
    // and its text carries the service's own message after the colon.
    const std::vector<Case> cases = {
        {test::FakeAnswer::Dismissed, AccessRefusal::NotAuthorized,
         "not authorized to read /dev/vellora-sdz1"},
        {test::FakeAnswer::CanObtain, AccessRefusal::NoAgent,
         "not authorized to read /dev/vellora-sdz1 (no authentication agent is running to ask "
         "for the right)"},
        {test::FakeAnswer::Failed, AccessRefusal::None,
         "the disk service could not open /dev/vellora-sdz1 read-only: Error opening "
         "/dev/vellora-sdz1: Device or resource busy"},
    };
    for (const Case& c : cases) {
        m_disks->Service().SetAnswer(c.answer);
        RawVolume volume;
        EXPECT_FALSE(volume.OpenName("/dev/vellora-sdz1"));
        EXPECT_FALSE(volume.IsOpen());
        EXPECT_EQ(volume.LastError(), c.error);
        EXPECT_EQ(volume.LastRefusal(), c.refusal) << c.error;
    }
    // A device the service does not know keeps the system's own reason.
    RawVolume unknown;
    // The fake is still set to Failed by the last case, so a message made from its answer would
    // show up here.
    EXPECT_FALSE(unknown.OpenName("/dev/vellora-sdq9"));
    EXPECT_EQ(unknown.LastError(), "Permission denied");
}

// No udisks: the list and the opens are today's, whether the bus is there or not.
TEST_F(DiskServiceTest, WithoutTheServiceTheListIsBuiltFromTheDevices) {
    std::string why;
    const auto bareBus = test::PrivateBus::Start(why);
    ASSERT_TRUE(bareBus) << why;
    // Two ways to have no service: a running bus with nobody offering disks on it, and an address
    // where no bus listens. Both elements are std::string because the braced list must have a
    // single type.
    for (const std::string& address :
         {bareBus->Address(), std::string("unix:path=/nonexistent/vellora-bus")}) {
        // It has a name so that it lives until the end of the round; an unnamed temporary would be
        // destroyed at the end of this statement.
        const test::SystemBusAddress elsewhere(address);
        EXPECT_FALSE(ConnectDiskService()->Blocks()) << address;
        // The vellora devices are published by the fake alone, so a list built from the machine's
        // real devices cannot contain them.
        for (const VolumeEntry& e : EnumerateBlockDevices()) {
            EXPECT_EQ(e.m_root.find("/dev/vellora-"), std::string::npos) << address;
        }
        RawVolume volume;
        EXPECT_FALSE(volume.OpenName("/dev/vellora-sdz1"));
        EXPECT_EQ(volume.LastError(), "Permission denied") << address;
        EXPECT_EQ(volume.LastRefusal(), AccessRefusal::None);
        // Image files that the user can read need no service, so they must still open.
        ASSERT_TRUE(volume.OpenName(test::FixturePath("fat32.img")));
    }
    // The fixture's fake was running all the time. An empty log shows that the opens above did not
    // reach it.
    EXPECT_TRUE(m_disks->Service().Requests().empty());
}

}  // namespace
}  // namespace vellora
