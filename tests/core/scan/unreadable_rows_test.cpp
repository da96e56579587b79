#include "core/scan/unreadable_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/scan/scan_entries_thread.h"
#include "core/volume/known_unreadable.h"
#include "tests/support/fixture_places.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

struct Listed {
    std::vector<std::string> names;
    std::vector<std::int32_t> chances;
};

Listed Scan(const std::string& image, FileSystem fileSystem, bool deep) {
    AppData data;
    test::RecordingHost host;
    data.m_requestedWork = RequestedWork::Scan;
    data.m_activeWorker = RequestedWork::Scan;
    data.m_fileSystem = fileSystem;
    data.m_diskRoot = image + "/";
    ScanOptions options;
    options.deepScan = deep;
    options.scanZeroSizeFiles = true;
    CScanEntriesThread worker(data, host, options);
    worker.InitInstance();
    return {data.m_names, data.m_chances};
}

// A file whose bytes lie partly where the volume cannot be read, because a rescue map never
// copied them or because the device failed there while the scan read them, keeps its row and
// place, its chance lowered by the share of its bytes lost; every other row stays as it was.
TEST(UnreadableRowsTest, AFileWithUnreadableBytesHasALowerChance) {
    struct Case {
        const char* image;
        FileSystem fileSystem;
        const char* path;  // in the manifest
        const char* listedName;
        std::uint64_t size;
        bool fromMap;  // else a read that fails, met by the deep scan
    };
    const std::vector<Case> cases = {
        {"fat32.img", FileSystem::Fat32, "Temp/Some Long Name.dat", "Some Long Name.dat", 5000,
         true},
        {"fat16.img", FileSystem::Fat16, "Temp/Some Long Name.dat", "Some Long Name.dat", 5000,
         true},
        {"fat32.img", FileSystem::Fat32, "Temp/Some Long Name.dat", "Some Long Name.dat", 5000,
         false},
    };
    for (const Case& c : cases) {
        const std::string image = test::FixturePath(c.image);
        if (!std::filesystem::exists(image)) {
            GTEST_SKIP() << "fixture " << c.image << " not built";
        }
        const bool deep = !c.fromMap;
        const Listed before = Scan(image, c.fileSystem, deep);
        // The file's second 512 bytes.
        const std::uint64_t first =
            test::ClusterPosition(c.image, test::ManifestNumber(c.image, c.path, "firstCluster"));
        const ByteRange bad{first + 512, 512};
        if (c.fromMap) {
            ASSERT_TRUE(SetKnownUnreadable(image, {bad}));
        } else {
            SetReadFaultsForTests(image, {{bad.offset, bad.length}});
        }
        const Listed after = Scan(image, c.fileSystem, deep);
        ClearKnownUnreadable();
        SetReadFaultsForTests(image, {});

        ASSERT_EQ(after.names, before.names) << c.image;
        ASSERT_EQ(after.chances.size(), before.chances.size()) << c.image;
        bool seen = false;
        for (std::size_t row = 0; row < before.names.size(); ++row) {
            if (before.names[row].find(c.listedName) != std::string::npos) {
                seen = true;
                ASSERT_GT(before.chances[row], 1) << c.image;
                EXPECT_EQ(after.chances[row],
                          std::max<std::int32_t>(
                              1, static_cast<std::int32_t>(before.chances[row] *
                                                           (c.size - bad.length) / c.size)))
                    << c.image << " " << c.fromMap;
            } else {
                EXPECT_EQ(after.chances[row], before.chances[row])
                    << c.image << " " << before.names[row];
            }
        }
        EXPECT_TRUE(seen) << c.image;
    }
}

}  // namespace
}  // namespace vellora
