// scan --save, then recover --from and mount --from: the same files as a recovery that scans,
// and a saved scan that does not fit the volume refused before anything is written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/support/fixtures.h"
#include "tests/support/run_cli.h"

namespace vellora::cli {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::RunCli;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every file below a folder, by its path below it, with its bytes.
std::map<std::string, std::string> Tree(const std::string& dir) {
    std::map<std::string, std::string> files;
    if (!fs::exists(dir)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), dir).string()] = ReadAll(entry.path().string());
        }
    }
    return files;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) {
        text.replace(at, from.size(), to);
    }
}

TEST(SavedScanTest, RecoveringFromASavedScanGivesTheSameFilesAsScanning) {
    for (const std::string image : {"ntfs.img", "ntfs-pieces.img", "fat32.img", "fat16.img",
                                    "exfat.img", "names-ntfs.img"}) {
        const std::string volume = test::FixturePath(image);
        if (!fs::exists(volume)) {
            GTEST_SKIP() << "fixtures not built";
        }
        const std::string dir = test::ScratchDir("saved-same-" + image);
        const std::string saved = dir + "/kept/scan.vscan";
        const CliResult scan = RunCli({"scan", "-q", "--zero-size", volume, "--save", saved});
        ASSERT_EQ(scan.status, 0) << image << ": " << scan.err;
        // Saving changes nothing of what the scan prints.
        EXPECT_EQ(scan.out, RunCli({"scan", "-q", "--zero-size", volume}).out) << image;

        const CliResult scanned = RunCli({"recover", "-q", "--zero-size", volume, "--all",
                                          "--original-path", "--to", dir + "/scanned"});
        const CliResult loaded = RunCli({"recover", "-q", volume, "--from", saved, "--all",
                                         "--original-path", "--to", dir + "/loaded"});
        EXPECT_EQ(loaded.status, scanned.status) << image << ": " << loaded.err;
        EXPECT_EQ(loaded.err, scanned.err) << image;
        std::string report = scanned.out;
        ReplaceAll(report, dir + "/scanned/", dir + "/loaded/");
        EXPECT_EQ(loaded.out, report) << image;
        const auto files = Tree(dir + "/scanned");
        EXPECT_FALSE(files.empty()) << image;
        EXPECT_TRUE(files == Tree(dir + "/loaded")) << image;
        // Some rows only: row numbers mean what they meant in the saved scan's list.
        const CliResult some = RunCli({"recover", "-q", volume, "--from", saved, "--rows", "1-2",
                                       "--to", dir + "/some"});
        const CliResult someScanned = RunCli({"recover", "-q", "--zero-size", volume, "--rows",
                                              "1-2", "--to", dir + "/some-scanned"});
        EXPECT_TRUE(Tree(dir + "/some") == Tree(dir + "/some-scanned")) << image;
        EXPECT_EQ(some.status, someScanned.status) << image;
    }
}

// The saved scan as a document, to be changed the way a damaged or crafted file would be.
nlohmann::json Decode(const std::string& bytes);

// A saved scan keeps what recovery needs of each NTFS row's record (runs, resident bytes, stream
// name, time): the same files come back from a copy of the volume whose MFT records are wiped
// after the scan, all but the 16 of the file system's own files, which probing the volume and
// checking its identity read.
TEST(SavedScanTest, RecoveringNtfsFromASavedScanReadsNoMftRecord) {
    for (const std::string image : {"ntfs.img", "ntfs-pieces.img"}) {
        const std::string volume = test::FixturePath(image);
        if (!fs::exists(volume)) {
            GTEST_SKIP() << "fixtures not built";
        }
        const std::string dir = test::ScratchDir("saved-no-mft-" + image);
        const std::string copy = dir + "/" + image;
        fs::copy_file(volume, copy);
        const std::string saved = dir + "/scan.vscan";
        ASSERT_EQ(RunCli({"scan", "-q", copy, "--save", saved}).status, 0) << image;
        const CliResult scanned =
            RunCli({"recover", "-q", copy, "--all", "--original-path", "--to", dir + "/scanned"});
        ASSERT_EQ(scanned.status, 0) << image << ": " << scanned.err;

        const nlohmann::json doc = Decode(ReadAll(saved));
        const std::uint64_t clusterSize = doc["geometry"]["clusterSize"];
        const std::uint64_t recordSize = doc["geometry"]["recordSize"];
        {
            std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
            std::uint64_t kept = 16 * recordSize;
            for (const auto& extent : doc["geometry"]["mftExtents"]) {
                std::uint64_t at = extent["lcn"].get<std::uint64_t>() * clusterSize;
                const std::uint64_t end = at + extent["length"].get<std::uint64_t>() * clusterSize;
                const std::uint64_t skip = std::min(kept, end - at);
                at += skip;
                kept -= skip;
                f.seekp(static_cast<std::streamoff>(at));
                const std::string zeros(end - at, '\0');
                f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
            }
        }
        const CliResult loaded = RunCli({"recover", "-q", copy, "--from", saved, "--all",
                                         "--original-path", "--to", dir + "/loaded"});
        EXPECT_EQ(loaded.status, 0) << image << ": " << loaded.err;
        std::string report = scanned.out;
        ReplaceAll(report, dir + "/scanned/", dir + "/loaded/");
        EXPECT_EQ(loaded.out, report) << image;
        const auto files = Tree(dir + "/scanned");
        EXPECT_FALSE(files.empty()) << image;
        EXPECT_TRUE(files == Tree(dir + "/loaded")) << image;
        // The times come from the saved scan too.
        for (const auto& [path, bytes] : files) {
            EXPECT_EQ(fs::last_write_time(dir + "/scanned/" + path),
                      fs::last_write_time(dir + "/loaded/" + path))
                << image << ": " << path;
        }
    }
}

nlohmann::json Decode(const std::string& bytes) {
    return nlohmann::json::from_cbor(bytes);
}
std::string Encode(const nlohmann::json& doc) {
    const auto bytes = nlohmann::json::to_cbor(doc);
    return {bytes.begin(), bytes.end()};
}

TEST(SavedScanTest, ASavedScanThatDoesNotFitIsRefusedAndNothingIsWritten) {
    const std::string ntfs = test::FixturePath("ntfs.img");
    const std::string other = test::FixturePath("ntfs-2m.img");
    const std::string fat = test::FixturePath("fat32.img");
    if (!fs::exists(ntfs) || !fs::exists(other) || !fs::exists(fat)) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("saved-refused");
    // A copy of the volume whose boot sector changes after the scan (its serial number, so that
    // it is still NTFS).
    const std::string copy = dir + "/copy.img";
    fs::copy_file(ntfs, copy);
    const std::string saved = dir + "/ntfs.vscan";
    const std::string savedCopy = dir + "/copy.vscan";
    ASSERT_EQ(RunCli({"scan", "-q", ntfs, "--save", saved}).status, 0);
    ASSERT_EQ(RunCli({"scan", "-q", copy, "--save", savedCopy}).status, 0);
    {
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0x48);
        f.put('\x5a');
    }
    const std::string bytes = ReadAll(saved);
    auto write = [&](const std::string& name, const std::string& content) {
        test::WriteFile(dir + "/" + name, content);
        return dir + "/" + name;
    };
    auto changed = [&](const std::string& name, auto change) {
        nlohmann::json doc = Decode(bytes);
        change(doc);
        return write(name, Encode(doc));
    };
    const std::string truncated = write("truncated.vscan", bytes.substr(0, bytes.size() / 2));
    // A file of the first format: its NTFS rows have no data of their own.
    const std::string older = changed("older.vscan", [](auto& d) {
        d["version"] = 1;
        d["rows"].erase("ntfsData");
    });
    const std::string newer = changed("newer.vscan", [](auto& d) { d["version"] = 7; });
    const std::string shortColumn =
        changed("short.vscan", [](auto& d) { d["rows"]["sizes"].erase(0); });
    const std::string farRecord = changed("far-record.vscan", [](auto& d) {
        d["rows"]["recordNumbers"][0] = 1u << 30;
    });
    const std::string badAttribute = changed("bad-attribute.vscan", [](auto& d) {
        d["rows"]["attributeOffsets"][0] = 1u << 20;
    });
    const std::string farRun = changed("far-run.vscan", [](auto& d) {
        // [error, stream, modified, resident, bytes, initialized, unit clusters, runs...]
        d["rows"]["ntfsData"][0] = {"", "", 0, false, nlohmann::json::binary({}), 4096, 0,
                                    0, ~std::uint64_t{0} / 2, 1, 0};
    });
    const std::string overlappingRuns = changed("overlapping-runs.vscan", [](auto& d) {
        d["rows"]["ntfsData"][0] = {"", "", 0, false, nlohmann::json::binary({}), 4096, 0,
                                    0, 10, 4, 0, 2, 20, 1, 0};
    });
    const std::string noCluster =
        changed("no-cluster.vscan", [](auto& d) { d["geometry"]["clusterSize"] = 0; });
    const std::string farMft = changed("far-mft.vscan", [](auto& d) {
        d["geometry"]["mftExtents"][0]["lcn"] = ~std::uint64_t{0} / 2;
    });
    const std::string notAScan = write("text.vscan", "{\"format\": \"vellora-saved-scan\"}\n");

    struct Case {
        std::string volume;
        std::string from;
        std::string errText;
        std::vector<std::string> more = {};
    };
    const std::string prefix = "vellora-cli: cannot use the saved scan ";
    const std::vector<Case> cases = {
        {other, saved, "is not the volume it was saved of (" + ntfs + "): its size is "},
        {copy, savedCopy, "its boot sector differs"},
        {fat, saved, fat + " is FAT32, the saved scan is of NTFS (" + ntfs + ")"},
        {ntfs, truncated, "it ends early"},
        {ntfs, older,
         "it was written in format version 1, and this program reads version 2 only; scan the "
         "volume again with --save"},
        {ntfs, newer, "format version 7"},
        {ntfs, shortColumn, "the column 'sizes' has"},
        {ntfs, farRecord, "row 1's 'recordNumbers' is out of range"},
        {ntfs, badAttribute, "row 1's 'attributeOffsets' is out of range"},
        {ntfs, farRun, "row 1's 'ntfsData' is out of range"},
        {ntfs, overlappingRuns, "row 1's 'ntfsData' is out of range"},
        {ntfs, noCluster, "its cluster size 0 is not possible"},
        {ntfs, farMft, "a piece of the MFT's 'lcn' is not a number"},
        {ntfs, notAScan, "it is not a saved scan of vellora-cli"},
        {ntfs, dir + "/missing.vscan", "No such file or directory"},
        {ntfs, "/dev/zero", "it is not a file"},
    };
    for (const Case& c : cases) {
        const std::string to = dir + "/out";
        const CliResult r = RunCli({"recover", "-q", c.volume, "--from", c.from, "--all",
                                    "--manifest", dir + "/out.csv", "--to", to});
        EXPECT_EQ(r.status, 1) << c.from << ": " << r.err;
        EXPECT_NE(r.err.find(prefix + c.from + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.errText), std::string::npos) << c.from << ": " << r.err;
        EXPECT_FALSE(fs::exists(to)) << c.from;
        EXPECT_FALSE(fs::exists(dir + "/out.csv")) << c.from;
    }
    // The mount checks the same before it serves anything.
    fs::create_directory(dir + "/mnt");
    const CliResult mount = RunCli({"mount", other, dir + "/mnt", "--from", saved});
    EXPECT_EQ(mount.status, 1) << mount.err;
    EXPECT_NE(mount.err.find("is not the volume it was saved of"), std::string::npos) << mount.err;
    EXPECT_TRUE(fs::is_empty(dir + "/mnt"));
}

TEST(SavedScanTest, OptionsOfAScanCannotGoWithFrom) {
    const std::string dir = test::ScratchDir("saved-options");
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--type", "doc"},
                                                  {"--zero-size"},
                                                  {"--limit", "5"},
                                                  {"--deep"},
                                                  {"--code-page", "850"}}) {
        std::vector<std::string> args = {"recover", "x.img", "--from", dir + "/s", "--all",
                                         "--to", dir + "/out"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, 1) << extra[0];
        EXPECT_NE(r.err.find("cannot go with --from"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir + "/out"));
    }
}

// Only a scan that ended is kept, and never on the volume scanned.
TEST(SavedScanTest, AScanThatFailsLeavesNoSavedScan) {
    const std::string dir = test::ScratchDir("saved-failed");
    test::WriteFile(dir + "/zeros.img", std::string(1 << 20, '\0'));
    const CliResult r = RunCli({"scan", "-q", dir + "/zeros.img", "--save", dir + "/s.vscan"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/s.vscan"));
    const CliResult folder = RunCli({"scan", "-q", dir + "/zeros.img", "--save", dir});
    EXPECT_NE(folder.status, 0);
    EXPECT_NE(folder.err.find("cannot write the saved scan " + dir + ": it is a folder"),
              std::string::npos)
        << folder.err;
}

}  // namespace
}  // namespace vellora::cli
