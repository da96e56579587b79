// vellora-cli image: a whole copy with its map, a second run that goes on from it, the files it
// refuses to write, the map given to scan/recover/mount, and a failing disk (a FUSE file that
// answers EIO on chosen ranges) copied, interrupted and healed through the real program.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/commands.h"
#include "core/imaging/rescue_map_file.h"
#include "core/volume/known_unreadable.h"
#include "core/volume/raw_volume.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_cli.h"

namespace vellora::cli {
namespace {

namespace fs = std::filesystem;
using test::RunCli;

// A file that is missing or cannot be opened reads as an empty string, not as an error. The wait
// for the stats file further down counts on that.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CliImageTest, CopiesAVolumeWholeAndASecondRunFindsNothingLeft) {
    const std::string dir = test::ScratchDir("cli_image_whole");
    const std::string source = test::FixturePath("fat32.img");
    if (!fs::exists(source)) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string image = dir + "/copy.img";
    const std::string map = dir + "/copy.map";
    auto result = RunCli({"image", "-q", source, image, "--map", map});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadAll(image), ReadAll(source));
    EXPECT_NE(result.out.find("copied to " + image), std::string::npos) << result.out;
    // The reader gives back either a map or something else, so the alternative is asserted before
    // std::get, which would throw on the wrong one.
    const auto read = ReadRescueMapFile(map);
    ASSERT_TRUE(std::holds_alternative<RescueMap>(read));
    EXPECT_EQ(std::get<RescueMap>(read).Unfinished(), std::vector<MapBlock>{});
    EXPECT_NE(ReadAll(map).find("# Command line: vellora-cli image -q " + source),
              std::string::npos);

    // The same source, image and map again. An image that exists is accepted here because its map
    // is there to say what it holds; the refusal test below covers the same situation without a
    // map.
    result = RunCli({"image", source, image, "--map", map});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("going on from " + map), std::string::npos) << result.err;
    EXPECT_EQ(ReadAll(image), ReadAll(source));
    // The copy is a volume the other commands scan.
    result = RunCli({"scan", "-q", "--format", "csv", image, "--map", map});
    EXPECT_EQ(result.status, 0) << result.err;
    // Commands run through RunCli leave the map's unread ranges behind in this process, so they
    // are dropped before another test opens a volume.
    ClearKnownUnreadable();
}

TEST(CliImageTest, RefusesToWriteOntoTheSourceOrOverAnImageWithoutItsMap) {
    const std::string dir = test::ScratchDir("cli_image_refusals");
    const std::string source = dir + "/source.img";
    // One repeated byte over 64 KiB, so that the check at the end notices a write anywhere in the
    // source.
    test::WriteFile(source, std::string(64 * 1024, 'x'));
    // A second name for the source: a refusal that compared only the path texts would let the map
    // be written through the link onto the disk being copied.
    const std::string link = dir + "/link.img";
    fs::create_symlink(source, link);
    test::WriteFile(dir + "/old.img", "earlier copy");
    test::WriteFile(dir + "/bad.map", "0 ?\n0 4096 +\n8192 4096 -\n");
    // A well-formed map whose one block covers 0x20000 bytes, 131072, which is twice the size of
    // the 65536-byte source.
    test::WriteFile(dir + "/big.map", "0 +\n0 0x20000 +\n");
    fs::create_directories(dir + "/folder");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    // Each case breaks one rule and leaves the rest in order, so the expected words show which
    // check refused. All of them end with status 1 except the source that cannot be opened, which
    // ends with 2.
    const std::vector<Case> cases = {
        {{source, source, "--map", dir + "/m"},
         1,
         "cannot write the image " + source + ": it is " + source + ", the disk being copied"},
        {{source, dir + "/new.img", "--map", link}, 1, "cannot write the map " + link + ": it is"},
        {{source + "@1", source, "--map", dir + "/m"}, 1, "the file behind"},
        {{source, dir + "/same", "--map", dir + "/same"}, 1, "it is the image as well"},
        {{source, dir + "/folder", "--map", dir + "/m"}, 1, "it is a folder"},
        {{source, dir + "/old.img", "--map", dir + "/m"},
         1,
         dir + "/old.img exists already and no map " + dir + "/m says what it holds"},
        {{source, dir + "/new.img", "--map", dir + "/bad.map"},
         1,
         dir + "/bad.map:3: the block does not begin where the one before it ends"},
        {{source, dir + "/new.img", "--map", dir + "/big.map"},
         1,
         "it is the map of another disk or image"},
        {{dir + "/none.img", dir + "/new.img", "--map", dir + "/m"}, 2, "cannot open"},
        {{source, dir + "/new.img"}, 1, "--map is required"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"image", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Indexes 0 and 1 hold "image" and "-q", so 2 and 3 are the source and the image. Index 5
        // is the map's path, and the case without --map has only four arguments, hence the size
        // check.
        SCOPED_TRACE(args[2] + " " + args[3] + " " + (args.size() > 5 ? args[5] : ""));
        const auto result = RunCli(args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        // Checked after every case, not once at the end, so that a file left behind is blamed on
        // the case that made it.
        EXPECT_FALSE(fs::exists(dir + "/new.img"));
    }
    EXPECT_EQ(ReadAll(source), std::string(64 * 1024, 'x'));
    EXPECT_EQ(ReadAll(dir + "/old.img"), "earlier copy");
}

TEST(CliImageTest, ScanRecoverAndMountTakeTheMapOrRefuseOneOfAnotherSize) {
    const std::string source = test::FixturePath("fat32.img");
    if (!fs::exists(source)) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("cli_image_map_option");
    const std::uint64_t size = fs::file_size(source);
    const std::string fits = dir + "/fits.map";
    // The three blocks join without a gap and end exactly at the size of the image: 0x10000 bytes
    // copied, 0x400 not copied, then size - 0x10400 copied. A sum that differed from the size
    // would be refused as the other map is.
    test::WriteFile(fits, "0 + 1\n0 0x10000 +\n0x10000 0x400 -\n0x10400 " +
                              std::to_string(size - 0x10400) + " +\n");
    const std::string other = dir + "/other.map";
    test::WriteFile(other, "0 + 1\n0 " + std::to_string(size / 2) + " +\n");
    for (const std::string command : {"scan", "recover", "mount"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, "-q", source, "--map", other};
        // Recover and mount get the further arguments they need, so that the map is the only thing
        // left to refuse.
        if (command == "recover") {
            args.insert(args.end(), {"--all", "--to", dir + "/out"});
        } else if (command == "mount") {
            fs::create_directories(dir + "/mnt");
            args.push_back(dir + "/mnt");
        }
        auto result = RunCli(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("the map " + other + " describes " + std::to_string(size / 2) +
                                  " bytes, but " + source + " holds " + std::to_string(size) +
                                  " bytes: it is the map of another disk or image"),
                  std::string::npos)
            << result.err;
        // The refusal has to come before recover makes its destination folder.
        EXPECT_FALSE(fs::exists(dir + "/out"));
    }
    // The range the map did not copy lies in the first FAT, which the scan reads: it says so.
    const auto result = RunCli({"scan", "-q", "--format", "csv", source, "--map", fits});
    // 0x400 bytes are 1024, which is the 2 sectors of 512 bytes named in the message.
    EXPECT_EQ(result.status, 7) << result.err;
    EXPECT_NE(result.err.find("2 sectors could not be read"), std::string::npos) << result.err;
    // Every volume opened on the image from then on lacks what the map did not copy.
    RawVolume volume;
    // Opened directly and without naming a map: the ranges come from what the scan above
    // registered in this process.
    ASSERT_TRUE(volume.OpenName(source));
    EXPECT_EQ(volume.Unreadable().All(), (std::vector<ByteRange>{{0x10000, 0x400}}));
    ClearKnownUnreadable();
}

// A failing disk served by tests/support/faulty_disk.py.
class FaultyDisk {
  public:
    // Starts the server and waits until its file can be seen. The options are joined to the
    // command without quotes, so the shell splits them at blanks and none may hold a blank or a
    // shell character. A server that does not come up is no error here; the caller asks Ready().
    FaultyDisk(const std::string& backing, const std::string& dir,
               const std::vector<std::string>& options)
        : m_mountPoint(dir + "/disk") {
        fs::create_directories(m_mountPoint);
        // With exec the shell turns into the Python process, so m_pid is the server itself and the
        // destructor's SIGTERM reaches it instead of a shell in between.
        std::string command = "exec /usr/bin/python3 '" VELLORA_TEST_SOURCE_DIR
                              "/support/faulty_disk.py' '" +
                              backing + "' '" + m_mountPoint + "'";
        for (const std::string& o : options) {
            command += " " + o;
        }
        m_pid = ::fork();
        // If exec fails, the child must leave by _exit: returning would run the rest of the tests
        // a second time, and exit would flush the output buffers copied from the parent.
        if (m_pid == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Waits at most 100 times 50 ms, 5 seconds. The file is not in the plain folder made
        // above, so its appearance shows that the mount is in place.
        for (int i = 0; i < 100 && !fs::exists(Path()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Unmounts first, lazily so that a file still open does not hold it up, and then ends the
    // server and waits for it, which leaves no zombie process.
    ~FaultyDisk() {
        if (std::system(("fusermount3 -u -z '" + m_mountPoint + "' 2>/dev/null").c_str()) != 0) {
            // Not mounted: the server never came up, or ended already.
        }
        // After a failed fork m_pid is -1, and kill(-1) would signal every process this user may
        // signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::string Path() const { return m_mountPoint + "/disk.img"; }
    bool Ready() const { return fs::exists(Path()); }

  private:
    std::string m_mountPoint;
    pid_t m_pid = -1;
};

// Returns the reason a FUSE test cannot run, or an empty string when everything it needs is there.
std::string FuseMissing() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return "/dev/fuse is missing or not usable by this user";
    }
    if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) {
        return "fusermount3 (Debian package fuse3) is not installed";
    }
    // Asks the same /usr/bin/python3 that FaultyDisk starts; another Python on the PATH could have
    // other modules.
    if (std::system("/usr/bin/python3 -c 'import fusepy' 2>/dev/null") != 0) {
        return "python3-fusepy is not installed";
    }
    return {};
}

TEST(CliImageTest, AFailingDiskIsCopiedAroundItsBadSectorsAndCompletedOnceTheyHeal) {
    if (const std::string missing = FuseMissing(); !missing.empty()) {
        GTEST_SKIP() << "no FUSE test: " << missing;
    }
    const std::string dir = test::ScratchDir("cli_image_failing");
    std::string bytes(6 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The bytes vary with their position, so misplaced data shows up in the comparison: byte 0
        // is 0, and byte 1 is the low byte of 2654435761 >> 13 = 0x4F1BB, which is 0xBB.
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    const std::string backing = dir + "/backing.img";
    test::WriteFile(backing, bytes);
    // Only a path for now. The file is created between the two runs, and until then the bad ranges
    // fail.
    const std::string heal = dir + "/healed";
    const std::string stats = dir + "/stats";
    // A bad sector at the start of a request, one in its second half (the device hands the
    // first half before it fails), and 136 in a row.
    FaultyDisk disk(backing, dir,
                    {"--bad", "0x100200:0x200", "--bad", "0x1A0200:0x200", "--bad",
                     "0x300000:0x11000", "--heal-file", heal, "--stats", stats});
    ASSERT_TRUE(disk.Ready());
    const std::string image = dir + "/copy.img";
    const std::string map = dir + "/copy.map";
    auto result = RunCli({"image", "-q", disk.Path(), image, "--map", map});
    EXPECT_EQ(result.status, kExitUnreadable) << result.err;
    // 512 + 512 + 0x11000 (69632) bytes are 70656, the three bad ranges and nothing around them.
    EXPECT_NE(result.err.find("70656 bytes could not be read"), std::string::npos) << result.err;
    std::string expected = bytes;
    std::fill_n(expected.begin() + 0x100200, 0x200, '\0');
    std::fill_n(expected.begin() + 0x1A0200, 0x200, '\0');
    std::fill_n(expected.begin() + 0x300000, 0x11000, '\0');
    EXPECT_EQ(ReadAll(image), expected);
    // Zeros that were never written: holes.
    if (std::system("command -v ddrescuelog >/dev/null 2>&1") == 0) {
        const std::string listing = dir + "/bad.txt";
        ASSERT_EQ(
            std::system(("ddrescuelog -b 512 -l'-*/?' '" + map + "' > '" + listing + "'").c_str()),
            0);
        // 0x100200 / 512 is 2049 and 0x1A0200 / 512 is 3329. The long run gives the sectors 6144
        // to 6279, 136 of them.
        std::string sectors = "2049\n3329\n";
        for (int s = 0x300000 / 512; s < (0x300000 + 0x11000) / 512; ++s) {
            sectors += std::to_string(s) + "\n";
        }
        EXPECT_EQ(ReadAll(listing), sectors);
    }
    test::WriteFile(heal, "");
    // The same map as before, so this run fills in the ranges the first one left, and the image
    // must then equal the backing bytes with no zeros in their place.
    result = RunCli({"image", "-q", disk.Path(), image, "--map", map});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadAll(image), bytes);
    // No bad sector was read more than twice, once in a large request and once alone: 3 large
    // requests failed, then the two lone sectors and the two edges of the run of 136 while
    // trimming, and the 134 between those edges while scraping.
    ASSERT_EQ(std::system(("fusermount3 -u '" + dir + "/disk'").c_str()), 0);
    // The server is unmounted but may not have written its counts yet, so they are polled for up
    // to 5 seconds.
    for (int i = 0; i < 50 && ReadAll(stats).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // 3 + 2 + 2 + 134 = 141. The blank after the number is compared as well, so 1410 would not
    // pass.
    EXPECT_EQ(ReadAll(stats).substr(0, 11), "failed 141 ");
}

TEST(CliImageTest, SigtermSavesTheMapAndEndsWithTheInterruptedStatus) {
    if (const std::string missing = FuseMissing(); !missing.empty()) {
        GTEST_SKIP() << "no FUSE test: " << missing;
    }
    const std::string dir = test::ScratchDir("cli_image_sigterm");
    const std::string backing = dir + "/backing.img";
    test::WriteFile(backing, std::string(4 * 1024 * 1024, 'v'));
    // Every 64 KiB a bad sector that takes 200 ms to fail: minutes of trimming.
    std::vector<std::string> options = {"--delay-ms", "200"};
    // Starts at 1, which leaves the first 64 KiB whole and gives 63 bad sectors, at 65536, 131072
    // and so on.
    for (int i = 1; i < 64; ++i) {
        options.push_back("--bad");
        options.push_back(std::to_string(i * 65536) + ":512");
    }
    FaultyDisk disk(backing, dir, options);
    ASSERT_TRUE(disk.Ready());
    const std::string image = dir + "/copy.img";
    const std::string map = dir + "/copy.map";
    // The built program runs as a process of its own, since the signal has to hit it and not the
    // test, and RunCli would return only after the copy had ended.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(VELLORA_CLI_PATH, "vellora-cli", "image", "-q", disk.Path().c_str(), image.c_str(),
                "--map", map.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Time enough to start and get into the copy, yet far from its end: failing once on each of
    // the 63 sectors, one after another, takes 12.6 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A program that the signal killed would not count as exited. This shows that it caught
    // SIGTERM and ended by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitInterrupted);
    const auto read = ReadRescueMapFile(map);
    ASSERT_TRUE(std::holds_alternative<RescueMap>(read));
    const RescueMap& saved = std::get<RescueMap>(read);
    EXPECT_NE(saved.m_phase, RescuePhase::Finished);
    // The saved map still covers the whole 4 MiB, including what was not read yet, so that a later
    // run can go on from it without being refused for its size.
    EXPECT_EQ(saved.End(), 4u * 1024 * 1024);
}

}  // namespace
}  // namespace vellora::cli
