// Where an exFAT volume's FAT and heap lie, from its boot sector, and its cluster chains.

#include "core/exfat/exfat_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/core/exfat/exfat_test_support.h"
#include "tests/support/fixtures.h"

namespace vellora {
namespace {

using namespace test;

// Impossible geometry ends the scan as a damaged volume; a boot region whose checksum fails is
// reported, and the scan lists what it lists on the intact volume.
TEST_F(ExfatFixtureTest, BootRegionChecks) {
    const std::string pristineBytes = ReadAll(image);
    Scan pristine;
    RunScan(image, pristine);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        int width;
        bool fails;
    };
    const Case cases[] = {
        {"not EXFAT", 3, 'F', 1, true},
        {"sectors of 256 bytes", 108, 8, 1, true},
        {"clusters of 4 MiB", 109, 13, 1, true},
        {"no clusters", 92, 0, 4, true},
        {"a FAT too short for its clusters", 84, 1, 4, true},
        {"the heap past the volume's end", 88, 0x7FFFFFFF, 4, true},
        {"the root folder past the heap", 96, 0x00FFFFFF, 4, true},
        {"the FAT inside the boot regions", 80, 1, 4, true},
        {"a changed OEM parameter byte", 9 * 512 + 7, 0x5A, 1, false},
    };
    const std::string dir = test::ScratchDir("exfat-boot");
    for (const Case& c : cases) {
        std::string bytes = pristineBytes;
        PutAt(bytes, c.at, c.value, c.width);
        const std::string copy = dir + "/boot.img";
        test::WriteFile(copy, bytes);
        Scan s;
        RunScan(copy, s);
        if (c.fails) {
            EXPECT_EQ(s.outcome, ScanOutcome::ScanFailed) << c.what;
            EXPECT_EQ(s.host.boxes, (std::vector<std::string>{scan_text::kBadMft})) << c.what;
            EXPECT_EQ(s.data.RowCount(), 0u) << c.what;
            continue;
        }
        EXPECT_EQ(s.outcome, ScanOutcome::Completed) << c.what;
        EXPECT_EQ(s.host.boxes,
                  (std::vector<std::string>{scan_text::kBadBootChecksum,
                                            scan_text::CompletionMessage(copy + "/", false)}))
            << c.what;
        EXPECT_EQ(s.data.m_names, pristine.data.m_names) << c.what;
        EXPECT_EQ(s.data.m_chances, pristine.data.m_chances) << c.what;
    }
}

}  // namespace
}  // namespace vellora
