#include "cli/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/fixtures.h"

namespace vellora::cli {
namespace {

namespace fs = std::filesystem;

struct CliResult {
    int status;
    std::string out;
    std::string err;
};

std::string Drain(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    std::fclose(f);
    return text;
}

CliResult RunCli(std::vector<std::string> args) {
    args.insert(args.begin(), "vellora-cli");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = Run(args, out, err);
    return {status, Drain(out), Drain(err)};
}

// Output with the machine's fixture folder replaced, so it can be compared with a golden file.
std::string Portable(std::string text) {
    const std::string dir = VELLORA_FIXTURE_DIR;
    for (std::size_t at; (at = text.find(dir)) != std::string::npos;) {
        text.replace(at, dir.size(), "<fixtures>");
    }
    return text;
}

void ExpectGolden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(VELLORA_TEST_SOURCE_DIR) + "/cli/golden/" + name;
    if (std::getenv("VELLORA_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << actual;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no golden file " << path << " (run with VELLORA_UPDATE_GOLDEN=1)";
    const std::string expected{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(actual, expected) << name;
}

bool HaveFixtures() {
    return fs::exists(test::FixturePath("disk.img"));
}

TEST(CliTest, ExitStatusesForVolumesThatCannotBeScanned) {
    const std::string dir = test::ScratchDir("cli-status");
    test::WriteFile(dir + "/zeros.img", std::string(1 << 20, '\0'));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errText;
    };
    const std::vector<Case> cases = {
        {{"scan", dir + "/missing.img"},
         2,
         "vellora-cli: cannot open " + dir + "/missing.img: No such file or directory\n"},
        {{"scan", dir + "/zeros.img"},
         3,
         "vellora-cli: " + dir + "/zeros.img: not an NTFS, FAT32 or FAT16 volume\n"},
        {{"scan"}, 1, ""},
        {{"frobnicate"}, 1, ""},
        {{"scan", dir + "/zeros.img", "--format", "xml"}, 1, ""},
        {{"recover", dir + "/zeros.img", "--to", dir + "/out"}, 1, ""},
        {{"recover", dir + "/zeros.img", "--all", "--rows", "1", "--to", dir}, 1, ""},
    };
    for (const Case& c : cases) {
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        if (!c.errText.empty()) {
            EXPECT_EQ(r.err, c.errText);
        }
    }
}

TEST(CliTest, PartitionsOfADiskImage) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string disk = test::FixturePath("disk.img");
    const CliResult whole = RunCli({"scan", disk});
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(Portable(whole.err),
              "vellora-cli: <fixtures>/disk.img holds a partition table with 2 NTFS or FAT "
              "volumes; name one as <fixtures>/disk.img@N:\n  <fixtures>/disk.img@1  (NTFS)\n"
              "  <fixtures>/disk.img@2  (FAT)\n");
    EXPECT_EQ(RunCli({"scan", disk + "@3"}).status, 2);

    const CliResult fat = RunCli({"scan", "-q", disk + "@2", "--format", "json"});
    EXPECT_EQ(fat.status, 0) << fat.err;
    const auto json = nlohmann::json::parse(fat.out);
    EXPECT_EQ(json["fileSystem"], "FAT");
    EXPECT_EQ(json["diskRoot"], disk + "@2/");
    EXPECT_EQ(json["result"], "Completed");

    const CliResult listed = RunCli({"volumes", "--image", disk, "--json"});
    EXPECT_EQ(listed.status, 0);
    const auto volumes = nlohmann::json::parse(listed.out);
    ASSERT_GE(volumes.size(), 2u);
    EXPECT_EQ(volumes[volumes.size() - 1]["root"], disk + "@2/");
}

TEST(CliTest, OutputFormatsMatchTheirGoldenFiles) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    // Relative volume names keep locations, and so the table's column widths, the same on
    // every machine.
    const fs::path previous = fs::current_path();
    fs::current_path(VELLORA_FIXTURE_DIR);
    for (const char* format : {"table", "csv", "json"}) {
        const CliResult r = RunCli({"scan", "-q", "fat16.img", "--format", format});
        EXPECT_EQ(r.status, 0) << r.err;
        ExpectGolden(std::string("fat16.") + format, r.out);
    }
    const CliResult ntfs = RunCli({"scan", "-q", "ntfs.img", "--format", "json"});
    ExpectGolden("ntfs.json", ntfs.out);
    fs::current_path(previous);
}

}  // namespace
}  // namespace vellora::cli
