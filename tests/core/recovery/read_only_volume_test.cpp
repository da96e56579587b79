// Every open of a scanned volume is read-only: the descriptors the volume reader, the scan and
// the recovery hold on the image are all opened O_RDONLY, seen from the kernel's side.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/recovery/entries_thread.h"
#include "core/recovery/safe_path.h"
#include "core/scan/scan_entries_thread.h"
#include "core/volume/raw_volume.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// The access modes (O_RDONLY, O_WRONLY, O_RDWR) of this process's descriptors of `path`.
std::vector<int> AccessModesOf(const std::string& path) {
    std::vector<int> modes;
    // The links under /proc/self/fd name resolved paths, so the path is resolved as well before
    // the two are compared. canonical throws if the file does not exist, which is why the tests
    // check for their fixture first.
    const fs::path target = fs::canonical(path);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A link that cannot be read, such as that of a descriptor closed since the listing, is
        // passed over through the error code instead of throwing.
        if (fs::read_symlink(entry.path(), error) != target || error) {
            continue;
        }
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        // fdinfo is read word by word, values included, until the word "flags:"; the next word is
        // its value.
        while (info >> key) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                // The kernel prints the flags in octal, with other open flags mixed in, and the
                // mask keeps the access mode alone: 0100002 becomes 2, O_RDWR, and 0100000 becomes
                // 0, O_RDONLY.
                modes.push_back(static_cast<int>(std::stol(octal, nullptr, 8)) & O_ACCMODE);
                break;
            }
        }
    }
    return modes;
}

// Looks at the image's descriptors whenever the scan or the recovery reports progress, that
// is, while they hold the volume open.
class DescriptorWatchingHost : public test::RecordingHost {
  public:
    explicit DescriptorWatchingHost(std::string image) : m_image(std::move(image)) {}
    void Post(WorkerMessage message) override {
        Look();
        RecordingHost::Post(message);
    }
    void SetBarRange(std::uint32_t low, std::uint32_t high) override {
        Look();
        RecordingHost::SetBarRange(low, high);
    }
    void SetBarPosition(std::uint32_t position) override {
        Look();
        RecordingHost::SetBarPosition(position);
    }
    // Counts sightings, not distinct descriptors: one held open through ten reports adds ten.
    int seen = 0;
    int writable = 0;

  private:
    void Look() {
        for (int mode : AccessModesOf(m_image)) {
            ++seen;
            // O_WRONLY and O_RDWR both count.
            writable += mode != O_RDONLY ? 1 : 0;
        }
    }
    std::string m_image;
};

TEST(ReadOnlyVolumeTest, RawVolumeOpensTheImageReadOnly) {
    const std::string image = test::FixturePath("disk.img");
    if (!fs::exists(image)) {
        GTEST_SKIP() << "fixture not built";
    }
    // All three names are checked against descriptors of the plain image path, since that is the
    // file the kernel shows as open.
    for (const std::string& name : {image, image + "@1", image + "@2"}) {
        SCOPED_TRACE(name);
        // With none open beforehand, the single descriptor expected below can only come from
        // OpenName.
        ASSERT_TRUE(AccessModesOf(image).empty());
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(name));
        EXPECT_EQ(AccessModesOf(image), std::vector<int>{O_RDONLY});
        volume.Close();
        EXPECT_TRUE(AccessModesOf(image).empty());
    }
}

TEST(ReadOnlyVolumeTest, ScanAndRecoveryHoldTheVolumeReadOnly) {
    struct Case {
        const char* fixture;
        FileSystem fileSystem;
    };
    for (const Case c :
         {Case{"ntfs.img", FileSystem::Ntfs}, Case{"fat16.img", FileSystem::Fat16}}) {
        SCOPED_TRACE(c.fixture);
        const std::string image = test::FixturePath(c.fixture);
        if (!fs::exists(image)) {
            // The skip returns from the test, so a missing fixture also ends the cases after it.
            GTEST_SKIP() << "fixture not built";
        }
        AppData data;
        data.m_diskRoot = image + "/";
        data.m_fileSystem = c.fileSystem;
        DescriptorWatchingHost host(image);
        CScanEntriesThread scan(data, host, ScanOptions{});
        scan.InitInstance();
        ASSERT_EQ(scan.Outcome(), ScanOutcome::Completed);
        // The host serves both phases and its counters are not reset, so the recovery must raise
        // the count above this mark.
        const int seenInScan = host.seen;
        EXPECT_GT(seenInScan, 0);

        data.m_destinationFolder = test::ScratchDir(std::string("read-only-") + c.fixture) + "/";
        const RecoverySelection selection = SelectRows(data, LeadingRows(data), FolderLayout::Flat);
        host.conflictAnswers = {ConflictAnswer::SkipAll};
        CEntriesThread recovery(data, host, selection);
        recovery.InitInstance();
        EXPECT_GT(host.seen, seenInScan);
        // Covers scan and recovery together. Zero would also result if nothing had been looked at,
        // which the two checks on the sightings rule out.
        EXPECT_EQ(host.writable, 0);
    }
}

}  // namespace
}  // namespace vellora
