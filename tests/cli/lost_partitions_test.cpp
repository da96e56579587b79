// Volumes a wiped or replaced partition table no longer names: found by `volumes --search`,
// named by their first sector, and scanned, saved and recovered by that name as the intact
// disk's partitions were.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/fixtures.h"
#include "tests/support/run_cli.h"

namespace vellora::cli {
namespace {

namespace fs = std::filesystem;

using test::CliResult;
using test::RunCli;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The rows a scan of the intact disk's partition N gave, its name written as VOLUME.
std::string IntactRows(int partition, bool deep) {
    return ReadText(std::string(VELLORA_FIXTURE_SOURCE_DIR) + "/lost/lost-intact-" +
                    std::to_string(partition) + (deep ? "-deep" : "") + ".csv");
}

bool HaveLostFixtures() {
    return fs::exists(test::FixturePath("lost-wiped.img")) &&
           fs::exists(test::FixturePath("lost-backup.img")) &&
           fs::exists(test::FixturePath("lost-replaced.img"));
}

struct Disk {
    const char* image;
    std::vector<std::string> lines;  // `volumes --search`, the image's path written as <disk>
    std::vector<std::pair<std::uint64_t, int>> old;  // an old volume's first sector, partition
};

const Disk kDisks[] = {
    {"lost-wiped.img",
     {"<disk>@s2048  (FAT32, 34 MB, PHOTOS, lost: boot sector)",
      "<disk>@s71680  (NTFS, 8 MB, WORK, lost: boot sector)",
      "<disk>@s96390  (exFAT, 8 MB, CAMERA, lost: boot sector)"},
     {{2048, 1}, {71680, 2}, {96390, 3}}},
    // The new FAT32 took the old one's place; the old NTFS lies inside the new partition.
    {"lost-replaced.img",
     {"<disk>@s2048  (FAT32, 40 MB, NEWDISK, in the table)",
      "<disk>@s71680  (NTFS, 8 MB, WORK, lost: boot sector, overlaps <disk>@1)",
      "<disk>@s96390  (exFAT, 8 MB, CAMERA, lost: boot sector)"},
     {{71680, 2}, {96390, 3}}},
    // Every first sector zeroed: the backups (FAT32 at 6, exFAT at 12, NTFS at the end) tell.
    {"lost-backup.img",
     {"<disk>@s2048  (FAT32, 34 MB, PHOTOS, lost: backup boot sector only)",
      "<disk>@s71680  (NTFS, 8 MB, lost: backup boot sector only)",
      "<disk>@s96390  (exFAT, 8 MB, lost: backup boot sector only)"},
     {{2048, 1}, {71680, 2}, {96390, 3}}},
};

TEST(CliLostPartitionsTest, EveryOldVolumeIsListedAndScansAsTheIntactPartitionDid) {
    if (!HaveLostFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    for (const Disk& d : kDisks) {
        const std::string disk = test::FixturePath(d.image);
        const CliResult listed = RunCli({"volumes", "--image", disk, "--search"});
        EXPECT_EQ(listed.status, 0) << d.image << ": " << listed.err;
        std::string wanted;
        for (const std::string& line : d.lines) {
            wanted += Replace(line, "<disk>", disk) + "\n";
        }
        EXPECT_EQ(listed.out, wanted) << d.image;

        for (const auto& [sector, partition] : d.old) {
            const std::string name = disk + "@s" + std::to_string(sector);
            for (const bool deep : {false, true}) {
                std::vector<std::string> args = {"scan", name, "--format", "csv", "--limit", "0"};
                if (deep) {
                    args.push_back("--deep");
                }
                const CliResult scan = RunCli(args);
                EXPECT_EQ(scan.status, 0) << name << ": " << scan.err;
                EXPECT_EQ(Replace(scan.out, name, "VOLUME"), IntactRows(partition, deep))
                    << name << (deep ? " --deep" : "");
            }
        }
    }
}

TEST(CliLostPartitionsTest, SearchListsJsonWithHowEachWasFound) {
    if (!HaveLostFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string disk = test::FixturePath("lost-replaced.img");
    const CliResult listed = RunCli({"volumes", "--image", disk, "--search", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto json = nlohmann::json::parse(listed.out);
    ASSERT_EQ(json.size(), 3u);
    EXPECT_EQ(json[0]["found"], "in the table");
    EXPECT_EQ(json[0]["lost"], false);
    EXPECT_EQ(json[1]["name"], disk + "@s71680");
    EXPECT_EQ(json[1]["firstSector"], 71680);
    EXPECT_EQ(json[1]["fileSystem"], "NTFS");
    EXPECT_EQ(json[1]["label"], "WORK");
    EXPECT_EQ(json[1]["totalBytes"], 16384 * 512);
    EXPECT_EQ(json[1]["lost"], true);
    EXPECT_EQ(json[1]["overlaps"], nlohmann::json::array({disk + "@1"}));
    EXPECT_EQ(json[2]["overlaps"], nlohmann::json::array());
}

// A lost volume's name serves every command as a partition's does: a saved scan reopens it,
// and a recovery copies its files out, here of volumes known only by their backup boot sectors.
TEST(CliLostPartitionsTest, ALostVolumeIsSavedAndRecoveredByItsName) {
    if (!HaveLostFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("cli-lost-recover");
    std::vector<std::string> letters;
    for (const std::string sector : {"2048", "71680", "96390"}) {
        const std::string name = test::FixturePath("lost-backup.img") + "@s" + sector;
        const std::string saved = dir + "/scan-" + sector + ".vscan";
        const CliResult scan = RunCli({"scan", "-q", name, "--save", saved, "--limit", "0"});
        ASSERT_EQ(scan.status, 0) << name << ": " << scan.err;
        const std::string out = dir + "/out-" + sector;
        const CliResult recover = RunCli(
            {"recover", "-q", name, "--from", saved, "--all", "--original-path", "--to", out});
        EXPECT_EQ(recover.status, 0) << name << ": " << recover.err;
        // The deleted letter (its FAT short name keeps the deletion mark) comes back whole.
        for (const auto& entry : fs::directory_iterator(out + "/Docs")) {
            letters.push_back(ReadText(entry.path().string()));
        }
    }
    ASSERT_EQ(letters.size(), 3u);
    EXPECT_EQ(letters[0].size(), 3000u);
    EXPECT_EQ(letters[1], letters[0]);
    EXPECT_EQ(letters[2], letters[0]);
}

// Without an image, the block devices are searched: a disk attached as a loop device, read as
// a user's stick is, lists its lost volumes by the device's name, which scans them.
TEST(CliLostPartitionsTest, TheBlockDevicesAreSearchedWithoutAnImage) {
    if (!HaveLostFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const test::LoopDevice loop(test::FixturePath("lost-backup.img"));
    if (loop.empty()) {
        GTEST_SKIP() << "no loop device to be had";
    }
    const CliResult listed = RunCli({"volumes", "--search"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    for (const std::string line :
         {"@s2048  (FAT32, 34 MB, PHOTOS, lost: backup boot sector only)\n",
          "@s71680  (NTFS, 8 MB, lost: backup boot sector only)\n",
          "@s96390  (exFAT, 8 MB, lost: backup boot sector only)\n"}) {
        EXPECT_NE(listed.out.find(loop.Path() + line), std::string::npos) << listed.out;
    }
    const std::string name = loop.Path() + "@s71680";
    const CliResult scan = RunCli({"scan", name, "--format", "csv", "--limit", "0"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(Replace(scan.out, name, "VOLUME"), IntactRows(2, false));
}

TEST(CliLostPartitionsTest, SectorNamesOutsideTheDiskAndWithoutAVolumeAreRefused) {
    if (!HaveLostFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string disk = test::FixturePath("lost-wiped.img");
    const CliResult past = RunCli({"scan", disk + "@s999999999"});
    EXPECT_EQ(past.status, 2);
    EXPECT_NE(past.err.find("sector 999999999 lies past the end of the image"), std::string::npos)
        << past.err;
    const CliResult none = RunCli({"scan", disk + "@s4096"});
    EXPECT_EQ(none.status, 3) << none.err;
    EXPECT_NE(none.err.find("not an NTFS, FAT32, FAT16 or exFAT volume"), std::string::npos)
        << none.err;
}

}  // namespace
}  // namespace vellora::cli
