// The exFAT scan of a volume made with mkfs.exfat and exfat-fuse, against its manifest and The
// Sleuth Kit's fls.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "tests/core/exfat/exfat_test_support.h"
#include "tests/support/fixtures.h"

namespace vellora {
namespace {

using namespace test;

// Runs a shell command and returns what it wrote to standard output. If the pipe cannot be opened
// the result is empty, and the command's exit status is not kept.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 65536> buf;
        for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;) {
            out.append(buf.data(), n);
        }
        ::pclose(pipe);
    }
    return out;
}

// "2012-08-14T16:32:46Z" -> "08/14/2012 16:32:46" (the tests run in UTC).
std::string DateText(const std::string& iso) {
    return iso.substr(5, 2) + "/" + iso.substr(8, 2) + "/" + iso.substr(0, 4) + " " +
           iso.substr(11, 8);
}

// Scans the fixture once and holds the rows against two lists: the manifest, with type, size and
// date, and then the paths that fls reports.
TEST_F(ExfatFixtureTest, ListsTheDeletedFilesOfTheManifestAndOfFls) {
    Scan s;
    RunScan(image, s);
    ASSERT_EQ(s.outcome, ScanOutcome::Completed);
    // Comparing the whole vector means the completion message must be the only box shown.
    EXPECT_EQ(s.host.boxes,
              (std::vector<std::string>{scan_text::CompletionMessage(image + "/", false)}));
    // A multiset, so that a file listed twice by the scan fails the comparison.
    std::multiset<std::string> expected;
    for (const auto& e : test::FixtureManifest("exfat.img")["entries"]) {
        if (e["kind"] == "file" && e["deleted"].get<bool>()) {
            const std::string path = e["path"];
            const std::string name = path.substr(path.rfind('/') + 1);
            const auto dot = name.rfind('.');
            // The type is the extension in lower case, IMG_0004.JPG giving "jpg", and is empty for
            // a name without a dot. The cast to unsigned char matters because tolower is undefined
            // for negative values.
            std::string type = dot == std::string::npos ? "" : name.substr(dot + 1);
            for (char& ch : type) {
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            expected.insert(path + "|" + type + "|" + std::to_string(e["size"].get<int>()) + "|" +
                            DateText(e["modified"]));
        }
    }
    std::multiset<std::string> rows;
    std::map<std::string, int> chances;
    const AppData& d = s.data;
    for (std::size_t i = 0; i < d.RowCount(); ++i) {
        rows.insert(PathOf(d, i) + "|" + d.m_types[i] + "|" + std::to_string(d.m_sizes[i]) + "|" +
                    ModifiedTimeText(d.m_modified[i]));
        chances[PathOf(d, i)] = d.m_chances[i];
    }
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(d.m_foundCount, expected.size());
    // Intact files whose clusters are free: 99; the empty file has no cluster; the fragmented
    // one, read as consecutive clusters, runs into the live file it was interleaved with.
    EXPECT_EQ(chances["DCIM/100CANON/IMG_0004.JPG"], 99);
    EXPECT_EQ(chances["Temp/Inner/deep.txt"], 99);
    EXPECT_EQ(chances["empty.dat"], 1);
    EXPECT_EQ(chances["frag.bin"], 60);

    // The manifest checks above have already run; without the tool only the comparison with fls is
    // left out, and the test counts as skipped.
    if (std::system("command -v fls >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "The Sleuth Kit is not installed";
    }
    std::set<std::string> fls;
    // The options walk all folders, list deleted entries only and print full paths.
    const std::string listing = Capture("fls -r -d -p '" + image + "'");
    for (std::size_t at = 0, end; at < listing.size(); at = end + 1) {
        end = listing.find('\n', at);
        const std::string line = listing.substr(at, end - at);
        // Keeps regular files marked deleted with a star; the path is what follows the tab.
        if (line.rfind("r/r * ", 0) == 0) {
            fls.insert(line.substr(line.find('\t') + 1));
        }
    }
    std::set<std::string> paths;
    for (std::size_t i = 0; i < d.RowCount(); ++i) {
        paths.insert(PathOf(d, i));
    }
    EXPECT_EQ(paths, fls);
}

}  // namespace
}  // namespace vellora
