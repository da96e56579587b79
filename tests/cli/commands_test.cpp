/*
 * Runs the command-line program's commands with argument lists and checks what a user or script
 * would see: exit status, both output streams and the files left on disk. Tests work on prepared
 * disk images, or on cut and altered copies written to a scratch folder, and skip themselves when
 * the images they need are absent. In the cases here status 1 stands for a mistaken request, 2 for
 * a volume that cannot be opened, 3 for one that cannot be read as a file system, 4 for a scan
 * that broke off, 5 for a recovery that was refused or incomplete and 6 for a refused saved scan.
 * Some tests change the standard input or the working directory, which belong to the whole
 * process.
 */
#include "cli/commands.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/core/fat/fat_image_builder.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_cli.h"

namespace vellora::cli {
namespace {

namespace fs = std::filesystem;

using test::CliResult;
using test::Drain;
using test::RunCli;

// Lets the caller choose the stream that takes standard output, so a device that refuses writes
// can stand in for it. Only standard error is captured; the result's output text stays empty. The
// caller still owns `out` and closes it.
CliResult RunCliWithOutput(std::vector<std::string> args, std::FILE* out) {
    // Run expects the program's name as the first argument, as main receives it; the test tables
    // leave it out.
    args.insert(args.begin(), "vellora-cli");
    std::FILE* err = std::tmpfile();
    const int status = Run(args, out, err);
    return {status, "", Drain(err)};
}

// Reads in binary so that image bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string FixtureBytes(const std::string& image) {
    return FileBytes(test::FixturePath(image));
}

// Returns the full path, so a test can put the new image straight into an argument list and into
// the message it expects.
std::string WriteImage(const std::string& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    test::WriteFile(path, bytes);
    return path;
}

// The first `bytes` bytes of a fixture, as an image cut short by a failed copy.
std::string CutFixture(const std::string& image, std::size_t bytes, const std::string& dir,
                       const std::string& name) {
    // substr stops at the end of the string: a length beyond the fixture's size gives the whole
    // fixture, not an error, so a cut has to be shorter than the image to have an effect.
    return WriteImage(dir, name, FixtureBytes(image).substr(0, bytes));
}

// Counts overlapping matches too, because the search resumes one character after each hit: "aa" is
// found twice in "aaa". The line ends counted here cannot overlap, so for them the result is the
// number of lines.
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Output with the machine's fixture folder replaced, so it can be compared with a golden file.
std::string Portable(std::string text) {
    const std::string dir = VELLORA_FIXTURE_DIR;
    // Each search starts again at the beginning of the text. The loop ends because every pass
    // removes one occurrence, which holds as long as the replacement does not itself contain the
    // folder's path.
    for (std::size_t at; (at = text.find(dir)) != std::string::npos;) {
        text.replace(at, dir.size(), "<fixtures>");
    }
    return text;
}

// Compares output byte for byte with a stored file. The ASSERT inside leaves only this helper, so
// a calling test goes on to its next format and to its cleanup.
void ExpectGolden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(VELLORA_TEST_SOURCE_DIR) + "/cli/golden/" + name;
    // With the variable set, the file is rewritten first and then read back below, so the
    // comparison passes and the new golden file is left for inspection. The temporary stream is
    // closed at the end of its statement, before the file is opened for reading.
    if (std::getenv("VELLORA_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << actual;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no golden file " << path << " (run with VELLORA_UPDATE_GOLDEN=1)";
    const std::string expected{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(actual, expected) << name;
}

// One image stands for the usual set of fixtures. Tests built around formatted-fat32.img or
// exfat.img look for that file themselves.
bool HaveFixtures() {
    return fs::exists(test::FixturePath("disk.img"));
}

TEST(CliTest, ExitStatusesForVolumesThatCannotBeScanned) {
    const std::string dir = test::ScratchDir("cli-status");
    // One MiB of zeros opens without trouble but has no boot sector, so it separates "cannot be
    // opened" (status 2) from "no known file system" (status 3).
    test::WriteFile(dir + "/zeros.img", std::string(1 << 20, '\0'));
    struct Case {
        std::vector<std::string> args;
        int status;
        // Searched for as a part of the output, not compared whole. An empty text is found in any
        // output, so such a row checks only the status.
        std::string errText;  // a line of standard error
        // Left empty, standard output is not compared at all.
        std::string outText = "";
    };
    const std::string version = std::string("vellora-cli ") + VELLORA_VERSION + "\n";
    // Several rows pair a wrong option with the zero-filled image and still expect 1, not 3: a
    // mistake in the arguments outranks what the volume holds. The sizes cover a negative number,
    // a number with a letter after it, and one of 23 digits, which does not fit in 64 bits and has
    // to be refused instead of wrapping round.
    const std::vector<Case> cases = {
        {{"scan", dir + "/missing.img"},
         2,
         "vellora-cli: cannot open " + dir + "/missing.img: No such file or directory\n"},
        {{"scan", dir + "/zeros.img"},
         3,
         "vellora-cli: " + dir + "/zeros.img: not an NTFS, FAT32, FAT16 or exFAT volume\n"},
        {{"scan"}, 1, ""},
        {{"frobnicate"}, 1, ""},
        {{"scan", dir + "/zeros.img", "--format", "xml"}, 1, ""},
        {{"recover", dir + "/zeros.img", "--to", dir + "/out"}, 1, ""},
        {{"recover", dir + "/zeros.img", "--all", "--rows", "1", "--to", dir}, 1, ""},
        {{"scan", dir + "/zeros.img", "--limit", "-1"}, 1, "--limit: "},
        {{"recover", dir + "/zeros.img", "--all", "--limit", "-1", "--to", dir + "/out"},
         1,
         "--limit: "},
        {{"scan", dir + "/zeros.img", "--deep", "--min-size", "-1"},
         1,
         "--min-size: -1 is not a size in bytes (a whole number, 0 or more)\n"},
        {{"scan", dir + "/zeros.img", "--deep", "--min-size", "1x"},
         1,
         "--min-size: 1x is not a size in bytes (a whole number, 0 or more)\n"},
        {{"scan", dir + "/zeros.img", "--deep", "--min-size", "99999999999999999999999"},
         1,
         "--min-size: 99999999999999999999999 is not a size in bytes (a whole number, 0 or "
         "more)\n"},
        // A deep scan reads what holds no file system it knows, whole, for files by their
        // contents.
        {{"scan", dir + "/zeros.img", "--deep", "-q", "--format", "csv"},
         0,
         "vellora-cli: " + dir +
             "/zeros.img: not an NTFS, FAT32, FAT16 or exFAT volume; the deep scan reads the "
             "whole of it for files by their contents\n",
         "Number,File Name,Type,File Location,Size,Modified,Chance of Recovery\r\n"},
        {{"scan", dir + "/zeros.img", "--code-page", "1252"},
         1,
         "code page 1252 is not built in; known are 437, 850, 852, 866"},
        {{"--version"}, 0, "", version},
        {{"version"}, 0, "", version},
        {{}, 1, "vellora-cli: no command given"},
        {{"volumes", "--image", dir + "/missing.img"},
         2,
         "vellora-cli: cannot open " + dir + "/missing.img: No such file or directory\n"},
        {{"volumes", "--image", dir + "/zeros.img"},
         3,
         "vellora-cli: " + dir + "/zeros.img: not an NTFS, FAT32, FAT16 or exFAT volume\n"},
    };
    for (const Case& c : cases) {
        const CliResult r = RunCli(c.args);
        // Names the failing row by its first and last argument. The row without arguments has
        // neither, so it has to be caught before indexing.
        const std::string shown = c.args.empty() ? "" : c.args[0] + " " + c.args.back();
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_NE(r.err.find(c.errText), std::string::npos) << shown << ": " << r.err;
        if (!c.outText.empty()) {
            EXPECT_EQ(r.out, c.outText) << shown;
        }
    }
}

// A missing or mistyped command is named, with the command most likely meant and where the
// commands are told; help COMMAND prints what COMMAND --help does.
TEST(CliTest, AMissingOrMistypedCommandIsExplained) {
    const std::string dir = test::ScratchDir("cli-commands");
    test::WriteFile(dir + "/card.img", std::string(4096, '\0'));
    test::WriteFile(dir + "/empty.img", "");
    // The second line shared by the messages about an unknown command; a missing command and a
    // missing VOLUME have endings of their own.
    const std::string seeHelp = "Run 'vellora-cli --help' for what each command does.\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Standard error is compared whole here, so an extra or missing line fails too. Swapped
    // letters, a lost letter and wrong case each lead to one suggestion, while a word near no
    // command gets the full list. An empty file has its own message, although it shares status 3
    // with an image of unknown contents.
    const std::vector<Case> cases = {
        {{},
         1,
         "vellora-cli: no command given (version, volumes, scan, recover, mount, image or "
         "help)\nRun "
         "'vellora-cli --help' for what each does, 'vellora-cli help COMMAND' for its options.\n"},
        {{"scna", "x"},
         1,
         "vellora-cli: 'scna' is not a command; did you mean 'scan'?\n" + seeHelp},
        {{"recovr", "--all"},
         1,
         "vellora-cli: 'recovr' is not a command; did you mean 'recover'?\n" + seeHelp},
        {{"Volumes"},
         1,
         "vellora-cli: 'Volumes' is not a command; did you mean 'volumes'?\n" + seeHelp},
        {{"frobnicate"},
         1,
         "vellora-cli: 'frobnicate' is not a command; the commands are version, volumes, scan, "
         "recover, mount, image and help\n" +
             seeHelp},
        {{dir + "/card.img"},
         1,
         "vellora-cli: '" + dir + "/card.img' is not a command; to list its deleted files: " +
             "vellora-cli scan " + dir + "/card.img\n" + seeHelp},
        {{"help", "scna"},
         1,
         "vellora-cli: 'scna' is not a command; did you mean 'scan'?\n" + seeHelp},
        {{"scan"}, 1, "VOLUME is required\nRun 'vellora-cli help scan' for its options.\n"},
        {{"scan", dir + "/empty.img"},
         3,
         "vellora-cli: " + dir + "/empty.img is empty (0 bytes): it holds no volume\n"},
        {{"volumes", "--image", dir + "/empty.img"},
         3,
         "vellora-cli: " + dir + "/empty.img is empty (0 bytes): it holds no volume\n"},
    };
    for (const Case& c : cases) {
        const CliResult r = RunCli(c.args);
        const std::string shown = c.args.empty() ? "" : c.args[0];
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
    // Each pair holds two ways of asking for the same help, and the outputs are compared with each
    // other. The wording of the help can therefore change without a change here.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> helps = {
        {{"help"}, {"--help"}},
        {{"help", "scan"}, {"scan", "--help"}},
        {{"help", "recover"}, {"recover", "--help"}},
    };
    for (const auto& [asked, same] : helps) {
        const CliResult r = RunCli(asked);
        EXPECT_EQ(r.status, 0) << asked.back();
        EXPECT_EQ(r.out, RunCli(same).out) << asked.back();
        // Without this, two equally empty outputs would count as a match.
        EXPECT_NE(r.out.find("Usage: vellora-cli"), std::string::npos) << r.out;
    }
}

TEST(CliTest, PartitionsOfADiskImage) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string disk = test::FixturePath("disk.img");
    // A whole disk is not scanned by guessing a partition: the request ends with status 1, and the
    // message lists the names that would work.
    const CliResult whole = RunCli({"scan", disk});
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(Portable(whole.err),
              "vellora-cli: <fixtures>/disk.img holds a partition table with 2 NTFS, FAT or "
              "exFAT volumes; name one as <fixtures>/disk.img@N:\n  <fixtures>/disk.img@1  (NTFS)\n"
              "  <fixtures>/disk.img@2  (FAT)\n");
    // Partition numbers run from 1 to 2 on this disk. The number past the end and the number 0 are
    // both volumes that cannot be opened, and 0 also gets a reminder of where counting starts.
    EXPECT_EQ(RunCli({"scan", disk + "@3"}).status, 2);
    const CliResult zero = RunCli({"scan", disk + "@0"});
    EXPECT_EQ(zero.status, 2);
    EXPECT_EQ(Portable(zero.err),
              "vellora-cli: cannot open <fixtures>/disk.img@0: it has no partition 0 (partitions "
              "are numbered from 1)\n");

    const CliResult fat = RunCli({"scan", "-q", disk + "@2", "--format", "json"});
    EXPECT_EQ(fat.status, 0) << fat.err;
    // Parsing the whole of standard output also proves that no message was mixed in with the JSON.
    const auto json = nlohmann::json::parse(fat.out);
    EXPECT_EQ(json["fileSystem"], "FAT");
    // A volume's root is its name with a slash at the end, and the partition suffix is part of
    // that name.
    EXPECT_EQ(json["diskRoot"], disk + "@2/");
    EXPECT_EQ(json["result"], "Completed");

    const CliResult listed = RunCli({"volumes", "--image", disk, "--json"});
    EXPECT_EQ(listed.status, 0);
    const auto volumes = nlohmann::json::parse(listed.out);
    // The list may also hold the machine's own devices, so its length has only a lower bound and
    // the image's second partition is looked for at the end. It has to be an ASSERT: with an empty
    // list, size() - 1 below would wrap to a huge index.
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
    // The working directory belongs to the process, not to this test, so it has to be put back
    // before the test ends.
    fs::current_path(VELLORA_FIXTURE_DIR);
    for (const char* format : {"table", "csv", "json"}) {
        const CliResult r = RunCli({"scan", "-q", "fat16.img", "--format", format});
        // EXPECT lets the test go on after a failure; an ASSERT would return before the working
        // directory is restored.
        EXPECT_EQ(r.status, 0) << r.err;
        ExpectGolden(std::string("fat16.") + format, r.out);
    }
    const CliResult ntfs = RunCli({"scan", "-q", "ntfs.img", "--format", "json"});
    ExpectGolden("ntfs.json", ntfs.out);
    // Later tests in the same process would otherwise run from within the fixture folder.
    fs::current_path(previous);
}

// --limit N lists N rows on every file system, and the limit message is followed by how to
// list them all. A recovery of --all recovers the same N.
TEST(CliTest, ALimitOfNListsNRows) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("cli-limit");
    // The deep passes find folders and entries on their way to rows; those count toward no
    // limit of rows.
    struct Case {
        const char* image;
        bool deep;
    };
    // The first four images are scanned through their present file system. The last three were
    // formatted, and their earlier files are looked for with --deep.
    for (const auto& [image, deep] :
         {Case{"fat16.img", false}, Case{"fat32.img", false}, Case{"ntfs.img", false},
          Case{"exfat.img", false}, Case{"formatted-fat32.img", true},
          Case{"formatted-exfat.img", true}, Case{"ntfs-formatted.img", true}}) {
        const std::string path = test::FixturePath(image);
        std::vector<std::string> args = {"scan", "-q", path, "--limit", "3", "--format", "csv"};
        if (deep) {
            args.push_back("--deep");
        }
        const CliResult r = RunCli(args);
        // Reaching the limit is reported on standard error but is no failure.
        EXPECT_EQ(r.status, 0) << image << ": " << r.err;
        // Three rows and the header line make four line ends.
        EXPECT_EQ(Occurrences(r.out, "\r\n"), 4u) << image << ": " << r.out;
        EXPECT_NE(r.err.find("exceeds the 3 limit."), std::string::npos) << image << ": " << r.err;
        EXPECT_NE(r.err.find("--limit 0 lists every file"), std::string::npos)
            << image << ": " << r.err;
        // Each image recovers into a folder of its own. The rename policy gives files of the same
        // name separate names, so none of the three is skipped and no question is asked.
        args = {"recover",       "-q",    path, "--all", "--limit", "3", "--to", dir + "/" + image,
                "--on-conflict", "rename"};
        if (deep) {
            args.push_back("--deep");
        }
        const CliResult recovered = RunCli(args);
        // The line break in front pins the number to the start of its line; without it "13
        // recovered" would match as well.
        EXPECT_NE(recovered.out.find("\n3 recovered"), std::string::npos)
            << image << ": " << recovered.out;
    }
    // Without the limit reached, no such line.
    const CliResult all = RunCli({"scan", "-q", test::FixturePath("fat16.img")});
    EXPECT_EQ(all.err.find("--limit"), std::string::npos) << all.err;
}

// --type takes the extension alone, with its dot, or in the desktop program's form "*.txt".
TEST(CliTest, TypeTakesTheExtensionInEachOfItsForms) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string fat16 = test::FixturePath("fat16.img");
    const CliResult txt = RunCli({"scan", "-q", fat16, "--type", "txt", "--format", "csv"});
    // A header and at least one row. If the filter matched nothing, the comparisons below would
    // only show that several empty lists are alike.
    ASSERT_GT(Occurrences(txt.out, "\r\n"), 1u) << txt.out;
    const CliResult all = RunCli({"scan", "-q", fat16, "--format", "csv"});
    struct Case {
        const char* type;
        // Refers to one of the two results above, which outlive the table, so each form is held
        // against a single reference run.
        const CliResult& same;
    };
    // The extension matches in either case, and "*.*" and "*" mean no filter at all, so these two
    // have to give the complete list.
    for (const Case& c : {Case{".txt", txt}, Case{"*.txt", txt}, Case{"*.TXT", txt},
                          Case{"*.*", all}, Case{"*", all}}) {
        const CliResult r = RunCli({"scan", "-q", fat16, "--type", c.type, "--format", "csv"});
        EXPECT_EQ(r.status, 0) << c.type << ": " << r.err;
        EXPECT_EQ(r.out, c.same.out) << c.type;
    }
}

// A scan that finds nothing says, on its own line after the completion message, that --deep
// reads the volume for the files of an earlier format: in scan, in recover (and in mount, which
// scans the same way). Not when it was deep already, found files, or was asked to be quiet.
TEST(CliTest, AScanThatFindsNothingPointsToTheDeepScan) {
    // This test rests on one formatted image, so it checks for that file in place of the usual
    // one.
    const std::string formatted = test::FixturePath("formatted-fat32.img");
    if (!fs::exists(formatted)) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("cli-deep-hint");
    const std::string hint =
        "vellora-cli: if the volume was formatted after the files were deleted, the same command "
        "with --deep reads the whole volume for the files of the earlier format (it takes as "
        "long as reading the volume)\n";
    struct Case {
        std::vector<std::string> args;
        bool hinted;
    };
    // The first two rows find nothing and get the hint. Each of the others takes away one
    // condition: it is quiet, deep already, or finds files.
    const std::vector<Case> cases = {
        {{"scan", formatted}, true},
        {{"recover", formatted, "--all", "--to", dir + "/out"}, true},
        {{"scan", "-q", formatted}, false},
        {{"scan", "--deep", formatted}, false},
        {{"scan", test::FixturePath("fat16.img")}, false},
    };
    for (const Case& c : cases) {
        const CliResult r = RunCli(c.args);
        // Finding nothing is a normal end, for a recovery as well as for a scan.
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[1] << ": " << r.err;
        if (c.hinted) {
            // Matching the three messages as one text checks their order and that nothing stands
            // between them.
            EXPECT_NE(
                r.err.find("scanning has been completed.\nNo files have been found.\n" + hint),
                std::string::npos)
                << c.args[0] << ": " << r.err;
        } else {
            // The option's name is enough to look for: the hint cannot be given without it, and a
            // changed wording would still be caught.
            EXPECT_EQ(r.err.find("--deep"), std::string::npos) << c.args[1] << ": " << r.err;
        }
    }
}

// Gives the regular files below a folder as sorted paths relative to it, so neither the scratch
// folder's name nor the order of directory reading matters. Folders do not appear, not even empty
// ones. The folder has to exist, or the iterator throws.
std::set<std::string> FilesBelow(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            names.insert(fs::relative(entry.path(), dir).string());
        }
    }
    return names;
}

// The 8.3 names of codepage-fat.img were written in code page 850: the list and the restored
// files take the code page asked for, and the case the names were written in.
TEST(CliTest, ShortNamesAreDecodedInTheCodePageAsked) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string image = test::FixturePath("codepage-fat.img");
    const CliResult byDefault = RunCli({"scan", "-q", image, "--format", "csv"});
    EXPECT_EQ(byDefault.status, 0) << byDefault.err;
    // The line break and row number in front tie the name to the start of one row. The first
    // letter of a deleted short name is lost, because FAT overwrites that byte with 0xE5 to mark
    // the deletion; it is shown as "å" under either code page.
    EXPECT_NE(byDefault.out.find("\r\n4,åeadme.TXT,txt,"), std::string::npos) << byDefault.out;
    EXPECT_NE(byDefault.out.find("\r\n6,åM¥R.TXT,txt,"), std::string::npos) << byDefault.out;
    const CliResult western =
        RunCli({"scan", "-q", image, "--format", "csv", "--code-page", "850"});
    // The same row as above: one stored byte reads as "¥" by default and as "Ø" in code page 850,
    // so this shows that the option reaches the decoding.
    EXPECT_NE(western.out.find("\r\n6,åMØR.TXT,txt,"), std::string::npos) << western.out;

    const std::string dir = test::ScratchDir("cli-code-page");
    const CliResult r = RunCli(
        {"recover", image, "--all", "--code-page", "850", "--original-path", "--to", dir + "/out"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Comparing the complete set also catches files that should not be there. The folder names
    // "photos" and "ÉTÉ" show that the code page applies to the path as well as to the file.
    EXPECT_EQ(FilesBelow(dir + "/out"),
              (std::set<std::string>{"photos/årip.txt", "ÉTÉ/ålan.txt", "åotes.txt", "åeadme.TXT",
                                     "åAFÉ.TXT", "åMØR.TXT", "Café Menu.txt"}));
}

// Without a terminal nobody can answer the overwrite question: files of one name from
// different folders all come back, the later ones numbered.
TEST(CliRecoverTest, FilesOfOneNameInAFlatRecoveryAreNumbered) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    // Redirects the standard input of the whole process, and it stays redirected after this test.
    // It has to succeed, since at a terminal the overwrite question could wait for an answer.
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    const std::string image = test::FixturePath("names-fat.img");
    // The empty policy leaves the option out: without a terminal, the default has to behave as
    // "rename" does.
    for (const char* policy : {"", "rename"}) {
        // Both passes ask for the same scratch name and expect the same five files, so the folder
        // has to be empty at the start of each. Files left from the first pass would push the
        // numbers in the names up.
        const std::string dir = test::ScratchDir("cli-rename");
        std::vector<std::string> args = {"recover", "-q", image, "--all", "--to", dir + "/out"};
        if (*policy != '\0') {
            args.insert(args.end(), {"--on-conflict", policy});
        }
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(FilesBelow(dir + "/out"),
                  (std::set<std::string>{"Invoice, March.pdf", ", leading.txt", "åLAIN.TXT",
                                         "åAME.TXT", "åAME (2).TXT"}))
            << policy;
        // A renamed file is reported under its new name, followed by its size and the name that
        // was already taken.
        EXPECT_NE(
            r.out.find("recovered  " + dir + "/out/åAME (2).TXT  (800 bytes; åAME.TXT exists)\n"),
            std::string::npos)
            << r.out;
        // Renamed files are counted among the recovered: five in all, one of them under another
        // name.
        EXPECT_NE(r.out.find("5 recovered (1 renamed), 0 skipped, 0 failed; "), std::string::npos)
            << r.out;
    }
}

// An exFAT image is scanned and its deleted files come back under their own names, below their
// former folders, with the one whose chain is gone copied from consecutive clusters.
TEST(CliRecoverTest, AnExfatImageIsScannedAndRecovered) {
    const std::string image = test::FixturePath("exfat.img");
    if (!fs::exists(image)) {
        GTEST_SKIP() << "fixtures not built";
    }
    // With --zero-size, files without contents are listed too; empty.dat, checked at the end, is
    // one of them.
    const CliResult scan = RunCli({"scan", "-q", "--zero-size", image, "--format", "json"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    const auto doc = nlohmann::json::parse(scan.out);
    EXPECT_EQ(doc["fileSystem"], "exFAT");
    EXPECT_EQ(doc["result"], "Completed");
    EXPECT_EQ(doc["rows"].size(), 13u);
    const std::string dir = test::ScratchDir("cli-exfat");
    const CliResult r = RunCli(
        {"recover", "-q", "--zero-size", image, "--all", "--original-path", "--to", dir + "/out"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The same options give 13 rows in the scan and 13 files here, so nothing listed is left
    // behind.
    EXPECT_NE(r.out.find("13 recovered, 0 skipped, 0 failed"), std::string::npos) << r.out;
    const std::set<std::string> files = FilesBelow(dir + "/out");
    // A sample of the different kinds: a name below nested folders, one with letters outside
    // ASCII, and a file of zero bytes.
    for (const char* name : {"DCIM/100CANON/IMG_0004.JPG", "Temp/Inner/deep.txt",
                             "Résumé – Überlänge für Ünïcödé 2012.txt", "empty.dat"}) {
        EXPECT_EQ(files.count(name), 1u) << name;
    }
}

// A mistake in --rows is told before the scan: the volume named here does not even exist. Only
// whether the rows are in the list waits for the scan.
TEST(CliRecoverTest, RowListMistakesAreToldBeforeTheScan) {
    const std::string dir = test::ScratchDir("cli-rows");
    struct Case {
        std::string rows;
        std::string err;
    };
    // These rows need no fixture, so they run on every machine. The list covers a word, a reversed
    // range, an empty list, an empty item, a range without an end, a doubled dash, a sign, and row
    // 0.
    const std::vector<Case> cases = {
        {"a", "'a' is not a row number or a range such as 4-9"},
        {"5-3", "the range 5-3 is reversed; write it as 3-5"},
        {"", "the list is empty; give row numbers of the scan's list, such as 1,4-9"},
        {"1,,2", "'' is not a row number or a range such as 4-9"},
        {"1-", "'1-' is not a row number or a range such as 4-9"},
        {"2--5", "'2--5' is not a row number or a range such as 4-9"},
        {"+3", "'+3' is not a row number or a range such as 4-9"},
        {"0-2", "'0-2': rows are numbered from 1"},
    };
    for (const Case& c : cases) {
        const CliResult r =
            RunCli({"recover", dir + "/missing.img", "--rows", c.rows, "--to", dir + "/out"});
        // The missing image alone would give status 2; getting 1 shows that the list was judged
        // first.
        EXPECT_EQ(r.status, 1) << c.rows;
        EXPECT_EQ(r.err, "vellora-cli: --rows: " + c.err + "\n") << c.rows;
        // A refused request does not even create the destination folder.
        EXPECT_FALSE(fs::exists(dir + "/out")) << c.rows;
    }
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string fat16 = test::FixturePath("fat16.img");
    // Blanks around numbers and dashes are allowed: "1, 3 - 4" means rows 1, 3 and 4, hence three
    // recovered files.
    const CliResult blanks =
        RunCli({"recover", "-q", fat16, "--rows", "1, 3 - 4", "--to", dir + "/blanks"});
    EXPECT_EQ(blanks.status, 0) << blanks.err;
    EXPECT_NE(blanks.out.find("\n3 recovered"), std::string::npos) << blanks.out;
    // Both lists are well formed, so only the finished scan can refuse them. The second has an end
    // too large for 64 bits and has to be reported as outside the 16 rows, not wrapped to a small
    // number or cut back to the last row.
    for (const char* rows : {"99", "2-99999999999999999999999"}) {
        const CliResult r = RunCli({"recover", "-q", fat16, "--rows", rows, "--to", dir + "/out"});
        EXPECT_EQ(r.status, 1) << rows;
        EXPECT_NE(r.err.find("is not in the list of 16 found files"), std::string::npos) << r.err;
    }
}

// A name with a line break and a tab stays on its one line of the report, shown as the table
// shows it; the file itself keeps its name.
TEST(CliRecoverTest, ControlCharactersInNamesAreShownAsTheTableShowsThem) {
    const std::string dir = test::ScratchDir("cli-control");
    // The image is built here, so the test runs without the fixtures.
    test::FatImageBuilder image = test::FatImageBuilder::Fat16();
    std::vector<std::string> root = test::LongNameEntries("two\nlines\tand tab.txt", true);
    // The entries of the long name go before the short entry they belong to, which is the order
    // FAT requires. The short name begins with 0xE5, the mark of a deleted entry, and the entry
    // points to cluster 10 with a size of 100 bytes, matching the contents written below.
    root.push_back(test::FatEntry({test::Name83("\xE5WOLIN~1", "TXT"), 0x20, 10, 100}));
    image.WriteRoot(root);
    image.Put(image.ClusterOffset(10), std::string(100, 'x'));
    image.Save(dir + "/names.img");
    const CliResult r =
        RunCli({"recover", "-q", dir + "/names.img", "--all", "--to", dir + "/out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "recovered  " + dir + "/out/two?lines?and tab.txt  (100 bytes)\n");
    // One line for the file and one for the totals. A line break printed from within the name
    // would make it three.
    EXPECT_EQ(Occurrences(r.out, "\n"), 2u) << r.out;
    // Only the display replaces the characters; the file on disk carries the real line break and
    // tab.
    EXPECT_TRUE(fs::exists(dir + "/out/two\nlines\tand tab.txt"));
    const CliResult table = RunCli({"scan", "-q", dir + "/names.img"});
    EXPECT_NE(table.out.find("two?lines?and tab.txt"), std::string::npos) << table.out;
}

// A destination that cannot take the files is named before a scan that may take long, and the
// volume is not even opened.
TEST(CliRecoverTest, TheDestinationIsCheckedBeforeTheScan) {
    const std::string dir = test::ScratchDir("cli-destination");
    test::WriteFile(dir + "/file", "x");
    // One destination is a plain file and the other lies below it. In both cases the message names
    // the file that stands in the way, not merely the path that was asked for.
    for (const std::string& to : {dir + "/file", dir + "/file/sub"}) {
        const CliResult r = RunCli({"recover", dir + "/missing.img", "--all", "--to", to});
        // The image does not exist either, so status 5 in place of 2 shows that the destination
        // was examined first.
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.err, "vellora-cli: cannot recover into " + to + ": " + dir +
                             "/file is not a folder\n");
        EXPECT_EQ(r.out, "");
    }
}

// No output path may be the scanned image, however it is named: each is refused before the
// scan with a message that names both, and the image keeps its bytes.
TEST(CliTest, NothingIsWrittenOverTheScannedVolume) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("cli-not-the-volume");
    const std::string fat = FixtureBytes("fat32.img");
    const std::string disk = FixtureBytes("disk.img");
    const std::string image = WriteImage(dir, "card.img", fat);
    const std::string csvImage = WriteImage(dir, "card.csv", fat);  // a manifest's name
    const std::string diskImage = WriteImage(dir, "disk.img", disk);
    fs::create_symlink(image, dir + "/link.img");
    // Shared by the messages; each row adds "file" or "folder" to suit its kind of output.
    const std::string itself = ", the volume being scanned; choose another ";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // The rows reach the same image by its own path, through "./", through a link, and with the
    // link on the scanning side, so comparing path texts would not be enough. For a partition, the
    // file to protect is the disk image behind the "@1" name. A saved scan is refused with 6, a
    // recovery with 5 and a mount with 1.
    const std::vector<Case> cases = {
        {{"scan", "-q", image, "--save", image},
         6,
         "cannot write the saved scan " + image + ": it is " + image + itself + "file\n"},
        {{"scan", "-q", image, "--save", dir + "/./card.img"},
         6,
         "cannot write the saved scan " + dir + "/./card.img: it is " + image + itself + "file\n"},
        {{"scan", "-q", image, "--save", dir + "/link.img"},
         6,
         "cannot write the saved scan " + dir + "/link.img: it is " + image + itself + "file\n"},
        {{"scan", "-q", dir + "/link.img", "--save", image},
         6,
         "cannot write the saved scan " + image + ": it is " + dir + "/link.img" + itself +
             "file\n"},
        {{"scan", "-q", diskImage + "@1", "--save", diskImage},
         6,
         "cannot write the saved scan " + diskImage + ": it is " + diskImage +
             ", the file behind " + diskImage +
             "@1, the volume being scanned; choose another file\n"},
        {{"recover", "-q", csvImage, "--all", "--to", dir + "/out", "--manifest", csvImage},
         5,
         "cannot write the manifest " + csvImage + ": it is " + csvImage + itself + "file\n"},
        {{"recover", "-q", image, "--all", "--to", dir + "/link.img"},
         5,
         "cannot recover into " + dir + "/link.img: it is " + image + itself + "folder\n"},
        {{"mount", image, image},
         1,
         "cannot mount at " + image + ": it is " + image + itself + "folder\n"},
    };
    for (const Case& c : cases) {
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(r.err, "vellora-cli: " + c.err) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(r.out, "") << c.args[0] << " " << c.args.back();
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of two whole images.
    EXPECT_TRUE(FixtureBytes("fat32.img") == FileBytes(image));
    EXPECT_TRUE(FixtureBytes("fat32.img") == FileBytes(csvImage));
    EXPECT_TRUE(FixtureBytes("disk.img") == FileBytes(diskImage));
    // The refused manifest stops its recovery before the destination folder is made.
    EXPECT_FALSE(fs::exists(dir + "/out"));
}

// A deleted file named as the scanned image, recovered into the image's folder, never replaces
// it whatever the conflict answer: it takes a numbered name, without a question.
TEST(CliRecoverTest, AFileNamedAsTheScannedImageDoesNotReplaceIt) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    // Taken literally, these answers would replace the image, leave the file out or ask. For a
    // clash with the scanned image each has to give way to renaming.
    for (const char* policy : {"overwrite", "skip", "ask"}) {
        const std::string dir = test::ScratchDir(std::string("cli-named-as-image-") + policy);
        // The image gets the name of the deleted file in its own first row and lies in the
        // destination folder, so recovering row 1 there is bound to clash with it.
        const std::string image =
            WriteImage(dir, "Meeting Notes 2009.txt", FixtureBytes("fat32.img"));
        // No terminal answers: a question asked would end the run as cancelled.
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
        const CliResult r =
            RunCli({"recover", "-q", image, "--rows", "1", "--to", dir, "--on-conflict", policy});
        EXPECT_EQ(r.status, 0) << policy << ": " << r.err;
        EXPECT_EQ(r.out, "recovered  " + dir +
                             "/Meeting Notes 2009 (2).txt  (2600 bytes; "
                             "Meeting Notes 2009.txt exists)\n"
                             "1 recovered (1 renamed), 0 skipped, 0 failed; 2600 bytes written "
                             "below " +
                             dir + "/\n")
            << policy;
        // The new file alone would not show that the image was spared, so its bytes are compared
        // with the fixture as well.
        EXPECT_TRUE(FixtureBytes("fat32.img") == FileBytes(image)) << policy;
        EXPECT_EQ(fs::file_size(dir + "/Meeting Notes 2009 (2).txt"), 2600u) << policy;
    }
}

// The names the volume list prints end in '/', as disk roots do; every command takes them.
TEST(CliTest, TheNamesVolumesPrintsOpen) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string disk = test::FixturePath("disk.img");
    const std::string fat = test::FixturePath("fat32.img");
    // The second image is given with a slash at its end already, to see that the slash is accepted
    // and not doubled.
    const CliResult listed = RunCli({"volumes", "--json", "--image", disk, "--image", fat + "/"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> roots;
    for (const auto& entry : nlohmann::json::parse(listed.out)) {
        const std::string root = entry["root"];
        // rfind with position 0 tests whether the text starts with the folder. This leaves out any
        // devices of the machine that are listed beside the images.
        if (root.rfind(VELLORA_FIXTURE_DIR, 0) == 0) {
            roots.push_back(root);
        }
    }
    EXPECT_EQ(roots, (std::vector<std::string>{disk + "@1/", disk + "@2/", fat + "/"}));
    const std::string dir = test::ScratchDir("cli-listed-names");
    for (const std::string& root : roots) {
        // The same name without its final slash, for comparison: both spellings have to open the
        // same volume.
        const std::string name = root.substr(0, root.size() - 1);
        // The scan is saved under the name with the slash and is read back below under that same
        // name, so the saved file has to fit the volume it was made from.
        const CliResult scan = RunCli({"scan", "-q", root, "--save", dir + "/saved"});
        EXPECT_EQ(scan.status, 0) << root << ": " << scan.err;
        EXPECT_EQ(scan.out, RunCli({"scan", "-q", name}).out) << root;
        const CliResult recovered = RunCli({"recover", "-q", root, "--from", dir + "/saved",
                                            "--all", "--original-path", "--to", dir + "/out"});
        EXPECT_EQ(recovered.status, 0) << root << ": " << recovered.err;
        // The next volume recovers into the same folder; files left there could clash with its
        // own.
        fs::remove_all(dir + "/out");
    }
    EXPECT_EQ(RunCli({"volumes", "--image", fat + "/"}).out.find(fat + "//"), std::string::npos);
}

// The byte where fat32.img's data cluster `cluster` begins, read from its boot sector.
std::size_t Fat32ClusterOffset(const std::string& image, std::uint32_t cluster) {
    std::ifstream in(image, std::ios::binary);
    unsigned char boot[512] = {};
    in.read(reinterpret_cast<char*>(boot), sizeof boot);
    // Reads a number stored with its lowest byte first, by starting at the highest: the bytes 00
    // 02 become 2 * 256 + 0 = 512.
    auto le = [&](int at, int width) {
        std::size_t v = 0;
        for (int i = width - 1; i >= 0; --i) {
            v = v << 8 | boot[at + i];
        }
        return v;
    };
    // The fixed places of a FAT boot sector: bytes per sector at 11, sectors per cluster at 13,
    // reserved sectors at 14, the number of tables at 16 and the sectors in each table at 36.
    const std::size_t sector = le(11, 2);
    // The data area follows the reserved sectors and all copies of the table. The sum is in
    // sectors and is turned into bytes at the end.
    const std::size_t dataStart = (le(14, 2) + le(16, 1) * le(36, 4)) * sector;
    // The first data cluster has the number 2, so cluster 2 begins at dataStart itself. Taking 2
    // away is valid only for cluster numbers from 2 up.
    return dataStart + (cluster - 2) * le(13, 1) * sector;
}

// The first `size` bytes of fat32.img, as an image of a card that could not be read to its end.
std::string CutFat32(const std::string& dir, std::size_t size) {
    // Reads only the part that is kept, not the whole image. The buffer starts out as zeros, so a
    // size beyond the fixture's would be filled up with zeros and not cut short.
    std::ifstream in(test::FixturePath("fat32.img"), std::ios::binary);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    test::WriteFile(dir + "/cut.img", bytes);
    return dir + "/cut.img";
}

// A truncated image whose end cuts through the deleted folder HighDir (cluster 65598): the scan
// ends with a failed seek, but the rows it found before stay and their files come back.
TEST(CliRecoverTest, RowsFoundBeforeAFailedSeekAreRecovered) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("cli-seek");
    // The cut falls on the first byte of the folder's cluster, so nothing of its contents is left,
    // while everything stored before it is complete.
    const std::string cut =
        CutFat32(dir, Fat32ClusterOffset(test::FixturePath("fat32.img"), 65598));
    const CliResult scan = RunCli({"scan", "-q", cut, "--format", "csv"});
    EXPECT_EQ(scan.status, 4) << scan.err;
    // The short image is named before the scan, the system's message follows, then its cause.
    EXPECT_NE(scan.err.find("but the image holds only"), std::string::npos) << scan.err;
    EXPECT_NE(scan.err.find("\nINVALID_SET_FILE_POINTER!!!!\n"), std::string::npos) << scan.err;
    EXPECT_NE(scan.err.find("part of the volume lies past the end of the image"), std::string::npos)
        << scan.err;
    // Every row ends with a line break, and the header's is taken off again. The recovery below is
    // measured against this number.
    const std::size_t listed = std::count(scan.out.begin(), scan.out.end(), '\n') - 1;
    EXPECT_GE(listed, 5u);

    const CliResult all =
        RunCli({"recover", "-q", cut, "--all", "--to", dir + "/all", "--original-path"});
    // The recovery passes on the status of its broken scan, although the files it knew of have
    // been written.
    EXPECT_EQ(all.status, 4) << all.out;
    // With --original-path, files of one name from different folders stay apart, so the number of
    // files can be compared directly with the number of rows.
    EXPECT_EQ(FilesBelow(dir + "/all").size(), listed) << all.out;
    EXPECT_TRUE(FilesBelow(dir + "/all").count("Docs/Meeting Notes 2009.txt")) << all.out;
}

// An image that ends inside HighDir's files: those are reported and kept as far as they could
// be read, under names that leave theirs free; the others come back whole.
TEST(CliRecoverTest, FilesCutByTheImageEndAreKeptAsPartial) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("cli-cut");
    // "High Data File.bin" begins at cluster 65600; two of its 512-byte clusters remain.
    const std::string cut =
        CutFat32(dir, Fat32ClusterOffset(test::FixturePath("fat32.img"), 65602));
    // The cut at cluster 65602 leaves clusters 65600 and 65601 of the file, while the folder's own
    // cluster, 65598, is still there. The scan therefore lists the file, and only its copying
    // comes up short.
    const CliResult r =
        RunCli({"recover", "-q", cut, "--all", "--to", dir + "/out", "--original-path"});
    EXPECT_EQ(r.status, 5) << r.err;
    const auto files = FilesBelow(dir + "/out");
    EXPECT_TRUE(files.count("Long File Name Report.txt")) << r.out;
    // The full name has to stay unused, so that nobody takes the shortened contents for the
    // complete file.
    EXPECT_FALSE(files.count("HighDir/High Data File.bin")) << r.out;
    ASSERT_TRUE(files.count("HighDir/High Data File.bin.partial")) << r.out;
    // Two clusters of 512 bytes make 1024: everything that could be read is kept, with no filling
    // for the rest.
    EXPECT_EQ(fs::file_size(dir + "/out/HighDir/High Data File.bin.partial"), 1024u);
    EXPECT_NE(r.out.find("partial    " + dir + "/out/HighDir/High Data File.bin.partial: "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("11 recovered, 0 skipped, 2 failed; "), std::string::npos) << r.out;
}

// A folder inside an ntfs-3g mount of the scanned image writes into the image itself.
TEST(CliRecoverTest, ADestinationInAMountOfTheImageIsRefused) {
    // Mounting needs root and the ntfs-3g program, so the test is skipped where either is lacking.
    if (!HaveFixtures() || geteuid() != 0 || std::system("command -v ntfs-3g >/dev/null") != 0) {
        GTEST_SKIP() << "needs the fixtures, root and ntfs-3g";
    }
    const std::string dir = test::ScratchDir("cli-mounted");
    fs::copy_file(test::FixturePath("names-ntfs.img"), dir + "/card.img");
    fs::create_directories(dir + "/mnt");
    if (std::system(("ntfs-3g '" + dir + "/card.img' '" + dir + "/mnt'").c_str()) != 0) {
        GTEST_SKIP() << "the ntfs-3g mount failed";
    }
    const CliResult r =
        RunCli({"recover", "-q", dir + "/card.img", "--all", "--to", dir + "/mnt/rescued"});
    // Looked up while the mount still stands, since the path disappears with it. Results are only
    // collected until the unmount; a failing ASSERT in between would return and leave the mount
    // behind.
    const bool written = fs::exists(dir + "/mnt/rescued");
    // The manifest and a mounted view are held to the same rule.
    const CliResult manifest = RunCli({"recover", "-q", dir + "/card.img", "--all", "--to",
                                       dir + "/out", "--manifest", dir + "/mnt/list.csv"});
    // The folder is made inside the mount so that it can serve as a mount point; it lies on the
    // scanned image just as the two other destinations do.
    fs::create_directories(dir + "/mnt/view");
    const CliResult view = RunCli({"mount", "-q", dir + "/card.img", dir + "/mnt/view"});
    // The refused manifest has to stop the recovery as a whole: neither the list nor the
    // destination outside the mount may exist.
    const bool listed = fs::exists(dir + "/mnt/list.csv") || fs::exists(dir + "/out");
    ::umount2((dir + "/mnt").c_str(), MNT_DETACH);
    EXPECT_EQ(manifest.status, 5) << manifest.err;
    EXPECT_NE(manifest.err.find("the manifest " + dir + "/mnt/list.csv lies on"), std::string::npos)
        << manifest.err;
    EXPECT_FALSE(listed);
    EXPECT_EQ(view.status, 1) << view.err;
    EXPECT_NE(view.err.find("cannot mount at " + dir + "/mnt/view: "), std::string::npos)
        << view.err;
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_EQ(r.err, "vellora-cli: " + dir + "/mnt/rescued lies on " + dir +
                         "/card.img itself (a mount of the image): writing there could "
                         "overwrite the deleted files; choose a folder on another disk\n");
    EXPECT_FALSE(written);
}

TEST(CliTest, AWriteErrorOnStandardOutputEndsWithAMessage) {
    if (!HaveFixtures() || !fs::exists("/dev/full")) {
        GTEST_SKIP() << "fixtures not built or no /dev/full";
    }
    const std::string fat16 = test::FixturePath("fat16.img");
    // A stream to a device like this is normally buffered, so a short output such as the version
    // fails only when it is flushed. The rows run from that one line to whole listings, so the
    // failure has to be noticed whether it comes during printing or at the end.
    const std::vector<std::vector<std::string>> cases = {
        {"scan", "-q", fat16},
        {"scan", "-q", fat16, "--format", "csv"},
        {"scan", "-q", fat16, "--format", "json"},
        {"volumes", "--image", fat16, "--json"},
        {"--version"},
    };
    for (const auto& args : cases) {
        // On Linux every write to /dev/full fails with "No space left on device", which makes it a
        // full disk on demand.
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        // The stream is opened and closed here for each row, so an error recorded on it does not
        // carry over to the next.
        const CliResult r = RunCliWithOutput(args, full);
        std::fclose(full);
        EXPECT_EQ(r.status, kExitOutputFailed) << args[0] << " " << args.back();
        EXPECT_NE(r.err.find("vellora-cli: cannot write the output: No space left on device\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST(CliTest, QuietHidesInformationButKeepsErrors) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("cli-quiet");
    const std::string fat16 = test::FixturePath("fat16.img");
    // At 400 KiB the image still has its boot sector but not all of its tables, so the scan fails
    // with a message that -q must not hide.
    const std::string cut = CutFixture("fat32.img", 400 * 1024, dir, "cut.img");
    struct Case {
        std::vector<std::string> args;
        bool completionShown;
        bool errorShown;
    };
    const std::vector<Case> cases = {
        {{"scan", fat16}, true, false},
        {{"scan", "-q", fat16}, false, false},
        {{"scan", "-q", fat16, "--format", "json"}, false, false},
        {{"recover", "-q", fat16, "--rows", "1", "--to", dir + "/out"}, false, false},
        {{"scan", "-q", cut}, false, true},
    };
    for (const Case& c : cases) {
        const CliResult r = RunCli(c.args);
        const std::string shown = c.args[0] + " " + c.args[1];
        // Compares "was it found" with "should it be", so a message that appears when it should be
        // hidden fails as well as one that is missing.
        EXPECT_EQ(r.err.find("scanning has been completed.") != std::string::npos,
                  c.completionShown)
            << shown << ": " << r.err;
        EXPECT_EQ(r.err.find("BAD MFT!!!!") != std::string::npos, c.errorShown) << shown;
    }
    // The system's texts still reach the JSON summary.
    const CliResult json = RunCli({"scan", "-q", fat16, "--format", "json"});
    // Quiet concerns standard error only; the document on standard output still carries the
    // completion message.
    EXPECT_NE(json.out.find("scanning has been completed."), std::string::npos);
}

TEST(CliTest, VolumesCutShortOrUnreadableAreExplained) {
    if (!HaveFixtures()) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("cli-explain");
    // The cuts leave 409600, 20971520 and 12288 bytes. The first ends within the FAT32 tables, the
    // second within the data, and the third before byte 16384, where this NTFS image keeps its
    // MFT.
    const std::string tables = CutFixture("fat32.img", 400 * 1024, dir, "tables.img");
    const std::string half = CutFixture("fat32.img", 20 << 20, dir, "half.img");
    const std::string mft = CutFixture("ntfs.img", 12 * 1024, dir, "mft.img");
    // $Bitmap's record (6) without its signature: the MFT's own records are damaged.
    std::string ntfs = FixtureBytes("ntfs.img");
    // Four clusters of 4096 bytes lead to the MFT and six records of 1024 bytes to the record:
    // 16384 + 6144 = 22528. The new text has the length of the old, so nothing behind it moves.
    ntfs.replace(4 * 4096 + 6 * 1024, 4, "BAAD");
    const std::string damaged = WriteImage(dir, "damaged.img", ntfs);
    // Eight sectors per cluster leave fewer than 4085 clusters on the FAT16 fixture: FAT12.
    std::string fat16 = FixtureBytes("fat16.img");
    // Byte 13 of the boot sector holds the sectors per cluster. Nothing in the image names its
    // type outright to the scan; more sectors per cluster means fewer clusters, and that count
    // decides between FAT12 and FAT16.
    fat16[13] = 8;
    const std::string fat12 = WriteImage(dir, "fat12.img", fat16);

    // Builds the first line expected for each cut image. The size in brackets is rounded: 8388096
    // bytes is 512 short of 8 MiB and is still shown as 8 MiB.
    const auto claim = [](const std::string& image, const std::string& claimed,
                          const std::string& held) {
        return "vellora-cli: " + image + ": the boot sector claims a volume of " + claimed +
               ", but the image holds only " + held + "\n";
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Status 3 means that the file system could not be read at all, and 4 that the scan began and
    // then ran into the end of the image. The damaged and FAT12 images have their full length, so
    // their messages start without the line about the size.
    const std::vector<Case> cases = {
        {{"scan", tables},
         3,
         claim(tables, "37748736 bytes (36 MiB)", "409600 bytes (400 KiB)") + "BAD MFT!!!!\n" +
             "vellora-cli: " + tables +
             ": not a readable FAT32 volume: its tables lie past the end of the image (400 KiB of "
             "36 MiB)\n"},
        {{"scan", "-q", half},
         4,
         claim(half, "37748736 bytes (36 MiB)", "20971520 bytes (20 MiB)") +
             "INVALID_SET_FILE_POINTER!!!!\n" + "vellora-cli: " + half +
             ": part of the volume lies past the end of the image (20 MiB of 36 MiB)\n"},
        {{"scan", mft},
         3,
         claim(mft, "8388096 bytes (8 MiB)", "12288 bytes (12 KiB)") + "vellora-cli: " + mft +
             ": not an NTFS, FAT32, FAT16 or exFAT volume\n"},
        {{"scan", damaged},
         3,
         "BAD MFT!!!!\nvellora-cli: " + damaged +
             ": not a readable NTFS volume: the MFT's own records ($MFT, $Bitmap) are damaged\n"},
        {{"scan", fat12},
         3,
         "Unfortunately this type of FAT is not supported.\nvellora-cli: " + fat12 +
             ": not a readable FAT volume: it is FAT12, which this program does not read\n"},
    };
    for (const Case& c : cases) {
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
    // A recovery scans once and says so once.
    const CliResult recovered = RunCli({"recover", half, "--all", "--to", dir + "/out"});
    EXPECT_EQ(Occurrences(recovered.err, "the boot sector claims"), 1u) << recovered.err;
}

// Devices that exist but cannot be opened: run as an unprivileged user when the tests run as root.
TEST(CliTest, VolumesSaysWhyNoDeviceIsListed) {
    // The child process can report only through its exit status, so these two values have to stay
    // clear of the ones the program itself returns.
    constexpr int kNoDeviceRefused = 98;
    constexpr int kCannotDropRoot = 99;
    // Both files are made before the fork, so parent and child share them and the parent can read
    // what the child wrote.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: once the user has been changed, the process may no longer change its
        // groups. Extra groups are dropped as well, because membership in the disk group would
        // leave the devices readable.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            // _exit ends the child at once, without running the exit handlers copied from the test
            // program.
            _exit(kCannotDropRoot);
        }
        bool refused = false;
        std::error_code ec;
        // With an error code given, a missing folder produces an empty loop instead of an
        // exception; no device then counts as refused and the test is skipped.
        for (const auto& entry : fs::directory_iterator("/sys/class/block", ec)) {
            const std::string device = "/dev/" + entry.path().filename().string();
            const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
            // Only a refusal for lack of permission counts; a device that fails for another
            // reason, such as an empty drive, does not. errno is looked at right after the failed
            // call, before anything else can change it.
            refused |= fd < 0 && errno == EACCES;
            if (fd >= 0) {
                close(fd);
            }
        }
        if (!refused) {
            _exit(kNoDeviceRefused);
        }
        const int status = cli::Run({"vellora-cli", "volumes"}, out, err);
        // _exit does not write out buffered text, so without these two calls the parent could find
        // the files empty.
        std::fflush(out);
        std::fflush(err);
        _exit(status);
    }
    int wait = 0;
    // The parent reads the files only after the child has ended, when its output is complete.
    waitpid(child, &wait, 0);
    ASSERT_TRUE(WIFEXITED(wait));
    ASSERT_NE(WEXITSTATUS(wait), kCannotDropRoot) << "could not drop root";
    const std::string listed = Drain(out);
    const std::string said = Drain(err);
    // If no device was refused, or some could be listed after all, the message under test is not
    // due on this machine.
    if (WEXITSTATUS(wait) == kNoDeviceRefused || !listed.empty()) {
        GTEST_SKIP() << "this user can read every device, or some: " << listed;
    }
    // An empty list is still a normal end; the explanation goes to standard error and does not
    // change the status.
    EXPECT_EQ(WEXITSTATUS(wait), 0);
    EXPECT_NE(said.find("no device is listed: "), std::string::npos) << said;
    EXPECT_NE(said.find("cannot be read by this user; reading devices needs root or membership "
                        "of the disk group (sudo usermod -aG disk $USER, then log in again)"),
              std::string::npos)
        << said;
}

}  // namespace
}  // namespace vellora::cli
