// How often a command opens the volume it scans: each open of a device may ask the disk service,
// and so the user, again.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/volume/raw_volume.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_cli.h"

namespace vellora {
namespace {

std::vector<std::string> s_opened;

int CountingOpen(const char* path, int flags) {
    s_opened.emplace_back(path);
    return ::open(path, flags);
}

class CountedOpens {
  public:
    CountedOpens() {
        s_opened.clear();
        SetDirectOpenForTests(CountingOpen);
    }
    ~CountedOpens() { SetDirectOpenForTests(nullptr); }
    std::size_t Of(const std::string& path) const {
        return static_cast<std::size_t>(std::count(s_opened.begin(), s_opened.end(), path));
    }
};

// The command line resolves, probes and checks the volume through one open, and the scan's
// worker opens it once more for itself; a saved scan is read and written through the first.
TEST(CliScanCommandTest, AScanOpensTheVolumeOnceBesidesItsWorker) {
    const std::string dir = test::ScratchDir("cli_scan_opens");
    const std::string saved = dir + "/scan.vscan";
    for (const char* image : {"ntfs.img", "fat32.img", "exfat.img"}) {
        SCOPED_TRACE(image);
        const std::string path = test::FixturePath(image);
        {
            CountedOpens opens;
            const auto result = test::RunCli({"scan", "--format", "csv", "--save", saved, path});
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(opens.Of(path), 2u);
        }
        {
            CountedOpens opens;
            const auto result = test::RunCli(
                {"recover", "-q", "--all", "--from", saved, "--to", dir + "/out-" + image, path});
            ASSERT_EQ(result.status, 0) << result.err;
            // The recovery's worker opens the volume itself.
            EXPECT_EQ(opens.Of(path), 2u);
        }
    }
}

}  // namespace
}  // namespace vellora
