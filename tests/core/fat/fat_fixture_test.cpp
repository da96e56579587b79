// The FAT engine on volumes made with mkfs.fat and mtools, against their manifest and against
// The Sleuth Kit's fls and icat.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "core/common/text.h"
#include "tests/core/fat/fat_scan_harness.h"
#include "tests/support/fixtures.h"

namespace vellora {
namespace {

struct Volume {
    std::string image;    // fixture file
    std::string name;     // volume name as scanned
    std::uint64_t start;  // byte offset of the volume in the image
    int partition;        // manifest partition of the entries, 0 for all
};

void PrintTo(const Volume& v, std::ostream* os) {
    *os << v.name;
}

const Volume kVolumes[] = {
    {"fat16.img", "fat16.img", 0, 0},
    {"fat32.img", "fat32.img", 0, 0},
    {"disk.img", "disk.img@2", 18432 * 512, 2},
};

// "å" in place of the first byte of a short name, as a deleted entry stores it.
std::string DeletedShort(const std::string& shortName) {
    return "å" + shortName.substr(1);
}

// "2009-03-05T14:07:08Z" -> "03/05/2009 14:07:08"
std::string DateText(const std::string& iso) {
    return iso.substr(5, 2) + "/" + iso.substr(8, 2) + "/" + iso.substr(0, 4) + " " +
           iso.substr(11, 8);
}

struct Expectation {
    std::multiset<std::string> rows;  // "location|name|type|size|modified"
    std::uint64_t found = 0;
};

// What the scan must list, from the manifest: every deleted file whose folders are live, or
// deleted from some level on (a live folder inside a deleted one is never walked), except
// entries in a deleted folder's second cluster, whose chain deletion freed.
Expectation FromManifest(const Volume& v, const std::string& rootLocation) {
    const nlohmann::json& manifest = test::FixtureManifest(v.image);
    std::map<std::string, nlohmann::json> dirs;
    for (const auto& e : manifest["entries"]) {
        if (e["kind"] == "dir" && (v.partition == 0 || e.value("partition", 0) == v.partition)) {
            dirs[e["path"]] = e;
        }
    }
    // mtools writes long-name entries for every name its short entry cannot hold as written:
    // all upper case, or all lower case (kept by the case flags, and shown so), needs none.
    auto hasLong = [](const std::string& component, const std::string& shortName) {
        return component != shortName && component != AsciiLower(shortName);
    };
    auto shown = [](const std::string& component, const std::string& shortName) {
        return component == AsciiLower(shortName) ? component : shortName;
    };
    Expectation out;
    for (const auto& e : manifest["entries"]) {
        if (e["kind"] != "file" || !e["deleted"].get<bool>() ||
            (v.partition != 0 && e.value("partition", 0) != v.partition)) {
            continue;
        }
        if (e.value("note", "").find("entry-in-second-cluster-of-deleted-folder") !=
            std::string::npos) {
            continue;
        }
        const std::string path = e["path"];
        std::string location = rootLocation;
        bool reachable = true;
        bool insideDeleted = false;
        std::size_t from = 0;
        for (std::size_t slash; (slash = path.find('/', from)) != std::string::npos;
             from = slash + 1) {
            const nlohmann::json& dir = dirs.at(path.substr(0, slash));
            const bool deleted = dir["deleted"];
            reachable = reachable && (deleted || !insideDeleted);
            insideDeleted = insideDeleted || deleted;
            const std::string component = path.substr(from, slash - from);
            const std::string shortName = dir["shortName"];
            location += "/" + (hasLong(component, shortName)
                                   ? component
                                   : (deleted ? DeletedShort(shown(component, shortName))
                                              : shown(component, shortName)));
        }
        if (!reachable) {
            continue;
        }
        ++out.found;
        const std::uint64_t size = e["size"];
        if (size == 0) {
            continue;  // counted, but no row without "Scan files with zero size"
        }
        const std::string base = path.substr(from);
        const std::string shortName = e["shortName"];
        const std::string name = hasLong(base, shortName) ? base + ", " + DeletedShort(shortName)
                                                          : DeletedShort(shown(base, shortName));
        const auto dot = shortName.rfind('.');
        const std::string type =
            dot == std::string::npos ? "" : AsciiLower(shortName.substr(dot + 1));
        out.rows.insert(location + "|" + name + "|" + type + "|" + std::to_string(size) + "|" +
                        DateText(e["modified"]));
    }
    return out;
}

class FatFixtureTest : public ::testing::TestWithParam<Volume> {
  protected:
    void SetUp() override {
        if (test::FixtureManifest(GetParam().image).is_null()) {
            GTEST_SKIP() << "fixture " << GetParam().image << " not in the manifest";
        }
        path = test::FixturePath(GetParam().image);
        name = GetParam().name == GetParam().image
                   ? path
                   : path + GetParam().name.substr(GetParam().image.size());
        test::RunFatScan(name, {}, run);
    }
    std::string path;
    std::string name;
    test::FatScanRun run;
};

TEST_P(FatFixtureTest, ListsTheDeletedFilesOfTheManifest) {
    ASSERT_EQ(run.result, ScanResult::Completed);
    EXPECT_FALSE(run.seekFailed);
    const Expectation expected = FromManifest(GetParam(), name);
    std::multiset<std::string> rows;
    for (const test::FatRow& r : run.rows) {
        rows.insert(r.location + "|" + r.name + "|" + r.type + "|" + std::to_string(r.size) + "|" +
                    r.modified);
        EXPECT_GE(r.chance, 1);
        EXPECT_LE(r.chance, 99);
    }
    EXPECT_EQ(rows, expected.rows);
    EXPECT_EQ(run.data.m_foundCount, expected.found);
}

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

// The path fls prints for a row: its location below the root, then its long name, or its short
// name with "_" for the deletion mark.
std::string FlsPath(const test::FatRow& row, const std::string& rootLocation) {
    std::string relative = row.location.substr(rootLocation.size());
    const auto comma = row.name.find(", ");
    relative += "/" + (comma == std::string::npos ? row.name : row.name.substr(0, comma));
    std::string out;
    for (std::size_t at = 0; at < relative.size();) {
        if (relative[at] == '/' && relative.compare(at + 1, 2, "å") == 0) {
            out += "/_";
            at += 3;
        } else {
            out += relative[at++];
        }
    }
    return out.substr(1);  // fls too shows short names in the case their flags ask for
}

TEST_P(FatFixtureTest, AgreesWithFlsAndIcat) {
    if (std::system("command -v fls >/dev/null 2>&1 && command -v icat >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "The Sleuth Kit is not installed";
    }
    ASSERT_EQ(run.result, ScanResult::Completed);
    const std::string offset =
        GetParam().start == 0 ? "" : " -o " + std::to_string(GetParam().start / 512);
    const std::string listing = Capture("fls -r -d -p" + offset + " '" + path + "'");
    ASSERT_FALSE(listing.empty());
    // Deleted regular files of fls, by path; orphans (their folder entry is lost) are left out.
    std::map<std::string, std::string> fls;  // path -> inode
    std::size_t from = 0;
    for (std::size_t end; (end = listing.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = listing.substr(from, end - from);
        const auto tab = line.find('\t');
        if (line.rfind("r/r * ", 0) != 0 || tab == std::string::npos) {
            continue;
        }
        const std::string filePath = line.substr(tab + 1);
        if (filePath.rfind("$OrphanFiles/", 0) == 0) {
            continue;
        }
        fls[filePath] = line.substr(6, line.find(':') - 6);
    }
    // With zero-size files listed, the scan and fls list the same files.
    test::FatScanRun all;
    ScanOptions withEmpty;
    withEmpty.scanZeroSizeFiles = true;
    test::RunFatScan(name, withEmpty, all);
    std::set<std::string> ours;
    for (const test::FatRow& r : all.rows) {
        ours.insert(FlsPath(r, name));
    }
    std::set<std::string> theirs;
    for (const auto& [p, inode] : fls) {
        theirs.insert(p);
    }
    EXPECT_EQ(ours, theirs);

    // Each row's start offset leads to the bytes icat reads for the file.
    std::ifstream image(path, std::ios::binary);
    for (const test::FatRow& r : all.rows) {
        const auto it = fls.find(FlsPath(r, name));
        if (it == fls.end() || r.size == 0) {
            continue;
        }
        const std::string icat = Capture("icat" + offset + " '" + path + "' " + it->second);
        std::string bytes(r.size, '\0');
        image.seekg(static_cast<std::streamoff>(GetParam().start + r.offset));
        image.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(bytes, icat) << r.name;
    }
}

// codepage-fat.img holds 8.3 names that mtools wrote in code page 850, lower-case ones among
// them (tools/fixtures/make_codepage_fat.sh). Rows in scan order: the live folders' files first.
TEST(FatCodePageFixtureTest, ShortNamesKeepTheirCaseAndCodePage) {
    const std::string path = test::FixturePath("codepage-fat.img");
    if (!std::ifstream(path)) {
        GTEST_SKIP() << "fixtures not built";
    }
    struct Case {
        OemCodePage page;
        std::vector<std::string> rows;  // "location below the root|name|type"
    };
    const Case cases[] = {
        {OemCodePage::Cp437,
         {"/photos|årip.txt|txt", "/ÉTÉ|ålan.txt|txt", "|åotes.txt|txt", "|åeadme.TXT|txt",
          "|åAFÉ.TXT|txt", "|åM¥R.TXT|txt", "|Café Menu.txt, åAFÉME~1.TXT|txt"}},
        {OemCodePage::Cp850,
         {"/photos|årip.txt|txt", "/ÉTÉ|ålan.txt|txt", "|åotes.txt|txt", "|åeadme.TXT|txt",
          "|åAFÉ.TXT|txt", "|åMØR.TXT|txt", "|Café Menu.txt, åAFÉME~1.TXT|txt"}},
    };
    for (const Case& c : cases) {
        ScanOptions options;
        options.codePage = c.page;
        test::FatScanRun run;
        test::RunFatScan(path, options, run);
        ASSERT_EQ(run.result, ScanResult::Completed);
        std::vector<std::string> rows;
        for (const test::FatRow& r : run.rows) {
            rows.push_back(r.location.substr(path.size()) + "|" + r.name + "|" + r.type);
        }
        EXPECT_EQ(rows, c.rows) << static_cast<unsigned>(c.page);
    }

    // The Sleuth Kit applies the case flags too; it shows "_" for the deletion mark and "^" for
    // every other byte above 0x7F of a short name.
    if (std::system("command -v fls >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "The Sleuth Kit is not installed";
    }
    test::FatScanRun run;
    test::RunFatScan(path, {}, run);
    std::set<std::string> ours;
    for (const test::FatRow& r : run.rows) {
        const auto comma = r.name.find(", ");
        std::string shortPart = r.location.substr(path.size()) + "/";
        if (comma == std::string::npos) {
            shortPart += r.name;
        }
        std::string shown;
        for (std::size_t at = 0; at < shortPart.size();) {
            const auto u = static_cast<unsigned char>(shortPart[at]);
            if (u < 0x80) {
                shown += shortPart[at++];
                continue;
            }
            const bool mark = shortPart.compare(at, 2, "å") == 0 && shortPart[at - 1] == '/';
            shown += mark ? '_' : '^';
            for (++at; at < shortPart.size() && (shortPart[at] & 0xC0) == 0x80; ++at) {
            }
        }
        ours.insert(shown.substr(1) + (comma == std::string::npos ? "" : r.name.substr(0, comma)));
    }
    const std::string listing = Capture("fls -r -p '" + path + "'");
    std::set<std::string> theirs;
    std::size_t from = 0;
    for (std::size_t end; (end = listing.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = listing.substr(from, end - from);
        if (line.rfind("r/r * ", 0) == 0) {
            theirs.insert(line.substr(line.find('\t') + 1));
        }
    }
    EXPECT_EQ(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatFixtureTest, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             std::replace_if(
                                 n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return n;
                         });

}  // namespace
}  // namespace vellora
