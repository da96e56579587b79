#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "core/recovery/manifest_text.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_cli.h"

// Passed to posix_spawn so that the child runs with the test's own environment.
extern char** environ;

namespace vellora::cli {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::RunCli;

// Binary mode keeps bytes as they are, which disk images and the CSV's line ends need. A file that
// cannot be opened reads as empty text.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What a shell command prints, and its exit status.
std::pair<int, std::string> Shell(const std::string& command) {
    // popen captures stdout only; what the command writes to stderr is not in the returned text
    // and so does not disturb the line counts.
    std::FILE* p = ::popen(command.c_str(), "r");
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) {
        text.append(buf, n);
    }
    const int status = ::pclose(p);
    // A command ended by a signal has no exit status and gives -1, which no expected status
    // equals.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Inside single quotes the shell takes everything literally, backslashes and line breaks included.
// Only a single quote needs care: the quoting is closed, an escaped quote added and the quoting
// reopened, so a'b becomes 'a'\''b'.
std::string Quoted(const std::string& path) {
    std::string q = "'";
    for (char c : path) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// The first `cluster`'s byte position in the FAT32 fixture, read from its boot sector.
std::size_t Fat32ClusterOffset(const std::string& image, std::uint32_t cluster) {
    const std::string boot = ReadAll(image).substr(0, 512);
    // Reads a little-endian number from its highest byte down: the bytes 00 02 give 0x02, then
    // 0x0200, which is 512. Without the unsigned cast a byte of 0x80 or more would be
    // sign-extended and spoil the higher bits.
    auto le = [&](int at, int width) {
        std::size_t v = 0;
        for (int i = width - 1; i >= 0; --i) {
            v = v << 8 | static_cast<unsigned char>(boot[at + i]);
        }
        return v;
    };
    const std::size_t sector = le(11, 2);
    // The data area follows the reserved sectors and all copies of the FAT; the sum is in sectors
    // until it is multiplied by the sector size.
    const std::size_t dataStart = (le(14, 2) + le(16, 1) * le(36, 4)) * sector;
    // Cluster numbers start at 2, so cluster 2 lies at dataStart itself. With 512-byte sectors and
    // one sector per cluster, cluster 65602 would start 65600 * 512 = 33587200 bytes after it.
    return dataStart + (cluster - 2) * le(13, 1) * sector;
}

// The counts of the recovery's summary line: recovered, skipped, failed, not reached.
std::map<std::string, std::size_t> SummaryCounts(const std::string& out) {
    std::smatch m;
    const std::regex line(
        R"((\d+) recovered(?: \(\d+ renamed\))?, (\d+) skipped, (\d+) failed(?:, (\d+) not reached)?)");
    if (!std::regex_search(out, m, line)) {
        // Without a summary line the map is empty, and the callers' at() then throws, which fails
        // the test instead of comparing with zeros.
        return {};
    }
    return {{"recovered", std::stoul(m[1])},
            {"skipped", std::stoul(m[2]) + (m[4].matched ? std::stoul(m[4]) : 0)},
            {"failed", std::stoul(m[3])}};
}

// One CSV record per line (the manifest's fields hold no line breaks here), quotes undone.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    // A record holds one empty field from its start, so the characters always have a field to go
    // to and an empty line gives one empty field.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote, and the second is
            // stepped over so that it does not close the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            // A comma opens the next field at once, so a trailing comma leaves an empty last field
            // and the column count stays right.
            fields.emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Only CR LF outside quotes ends a record. A last line without it is not returned, so
            // a manifest lacking its final line end fails the record counts.
            records.push_back(std::move(fields));
            fields.assign(1, "");
            ++i;
        } else {
            fields.back() += c;
        }
    }
    return records;
}

// One volume to recover, with the key that each of its JSON rows must have: an NTFS row names its
// MFT record, a FAT or exFAT row its first cluster.
struct Image {
    std::string name;
    std::string path;
    std::string source;  // the JSON key of the row's source
};

// Each fixture, and a FAT32 image that ends inside HighDir's files (two partial rows), recovered
// with each manifest form: every row is there, its status agrees with the summary line, and
// every hash is what sha256sum computes of the file written.
TEST(CliManifestTest, RowsHashesAndStatusesMatchTheRecovery) {
    if (!fs::exists(test::FixturePath("fat32.img"))) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("cli-manifest");
    const std::string fat32 = test::FixturePath("fat32.img");
    test::WriteFile(dir + "/cut.img", ReadAll(fat32).substr(0, Fat32ClusterOffset(fat32, 65602)));
    const std::vector<Image> images = {
        {"ntfs", test::FixturePath("ntfs.img"), "mftRecord"},
        {"fat16", test::FixturePath("fat16.img"), "firstCluster"},
        {"exfat", test::FixturePath("exfat.img"), "firstCluster"},
        {"cut", dir + "/cut.img", "firstCluster"},
    };
    for (const Image& image : images) {
        SCOPED_TRACE(image.name);
        const std::string out = dir + "/" + image.name;
        const std::string json = dir + "/manifests/" + image.name + ".json";
        const CliResult r = RunCli({"recover", "-q", image.path, "--all", "--original-path", "--to",
                                    out, "--manifest", json});
        ASSERT_TRUE(r.status == 0 || r.status == 5) << r.err;
        const auto doc = nlohmann::json::parse(ReadAll(json));
        const auto& rows = doc["rows"];
        const std::size_t listed = std::count(r.out.begin(), r.out.end(), '\n') - 1;
        EXPECT_EQ(rows.size(), listed) << r.out;
        std::map<std::string, std::size_t> statuses;
        for (const auto& row : rows) {
            const std::string status = row["status"];
            ++statuses[status.substr(0, status.find(':'))];
            if (status == "partial") {
                ++statuses["failed"];
            }
            EXPECT_TRUE(row.contains(image.source)) << row.dump();
            if (row["path"].is_null()) {
                EXPECT_TRUE(row["sha256"].is_null()) << row.dump();
                continue;
            }
            const std::string path = row["path"];
            const auto [status2, sum] = Shell("sha256sum " + Quoted(path));
            EXPECT_EQ(sum.substr(0, 64), row["sha256"].get<std::string>()) << path;
            EXPECT_EQ(row["written"].get<std::uint64_t>(), fs::file_size(path)) << path;
            if (status == "recovered") {
                EXPECT_EQ(row["written"], row["size"]) << path;
            }
        }
        const auto summary = SummaryCounts(r.out);
        EXPECT_EQ(statuses["recovered"], summary.at("recovered")) << r.out;
        EXPECT_EQ(statuses["skipped"], summary.at("skipped")) << r.out;
        EXPECT_EQ(statuses["failed"], summary.at("failed")) << r.out;
        if (image.name == "cut") {
            EXPECT_EQ(statuses["partial"], 2u) << r.out;
        }

        // The same recovery again, renaming, with the CSV and the sha256sum forms.
        const std::string csv = dir + "/manifests/" + image.name + ".csv";
        const std::string sums = dir + "/manifests/" + image.name + ".sha256";
        const std::string again = dir + "/" + image.name + "-again";
        for (const std::string& manifest : {csv, sums}) {
            fs::remove_all(again);
            const CliResult r2 = RunCli({"recover", "-q", image.path, "--all", "--original-path",
                                         "--to", again, "--manifest", manifest});
            EXPECT_EQ(r2.status, r.status) << r2.err;
        }
        const auto records = ParseCsv(ReadAll(csv));
        ASSERT_EQ(records.size(), rows.size() + 1);
        EXPECT_EQ(records[0][0], "Number");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(records[i + 1].size(), records[0].size());
            EXPECT_EQ(records[i + 1][0], std::to_string(rows[i]["number"].get<std::size_t>()));
            EXPECT_EQ(records[i + 1][2], rows[i]["name"]);
            EXPECT_EQ(records[i + 1][6], rows[i]["status"]);
            EXPECT_EQ(records[i + 1][9], rows[i]["sha256"].is_null() ? "" : rows[i]["sha256"]);
        }
        // Only the files recovered whole are vouched for: `sha256sum -c` must not pass a
        // ".partial".
        const auto [check, checked] = Shell("sha256sum -c " + Quoted(sums));
        EXPECT_EQ(check, 0) << checked;
        EXPECT_EQ(static_cast<std::size_t>(std::count(checked.begin(), checked.end(), '\n')),
                  statuses["recovered"])
            << checked;
        EXPECT_EQ(ReadAll(sums).find(".partial"), std::string::npos) << ReadAll(sums);
    }
}

// A run that ends early still leaves its manifest: the files done before are there with their
// hashes, the rest are skipped without a path.
TEST(CliManifestTest, ACancelledRecoveryStillWritesItsManifest) {
    if (!fs::exists(test::FixturePath("fat16.img"))) {
        GTEST_SKIP() << "fixtures not built";
    }
    const std::string dir = test::ScratchDir("cli-manifest-cancel");
    const std::string image = test::FixturePath("fat16.img");
    const CliResult first = RunCli({"recover", "-q", image, "--rows", "2", "--to", dir + "/out"});
    ASSERT_EQ(first.status, 0) << first.err;
    // Row 2 exists now: a run of rows 1 to 3 that cancels at a conflict stops there.
    const CliResult r = RunCli({"recover", "-q", image, "--rows", "1-3", "--to", dir + "/out",
                                "--on-conflict", "cancel", "--manifest", dir + "/m.json"});
    // Row 1 is written, row 2 meets the existing file and cancels the run, and row 3 is not tried;
    // the exit status tells that the run was not completed.
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    const auto rows = nlohmann::json::parse(ReadAll(dir + "/m.json"))["rows"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["status"], "recovered");
    EXPECT_FALSE(rows[0]["sha256"].is_null());
    for (int i : {1, 2}) {
        EXPECT_EQ(rows[i]["status"], "skipped");
        EXPECT_TRUE(rows[i]["path"].is_null());
    }
}

// Ctrl-C, SIGTERM (a shutdown, `kill`) or SIGHUP (the terminal closed) in the middle of a run:
// the real program, held at an overwrite question after its first file, gets the signal; it
// ends as stopped and still prints its summary and writes its manifest.
TEST(CliManifestTest, ASignalStillWritesTheManifest) {
    if (!fs::exists(test::FixturePath("fat16.img")) || !fs::exists(VELLORA_CLI_PATH)) {
        GTEST_SKIP() << "fixtures or vellora-cli not built";
    }
    // A program that a signal ended would take the test with it through the answer's pipe.
    const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        const std::string dir = test::ScratchDir("cli-manifest-interrupt");
        const std::string image = test::FixturePath("fat16.img");
        ASSERT_EQ(RunCli({"recover", "-q", image, "--rows", "2", "--to", dir + "/out"}).status, 0);

        int input[2];
        ASSERT_EQ(::pipe(input), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> args = {VELLORA_CLI_PATH, "recover", "-q",         image,
                                         "--rows",         "1-4",     "--to",       dir + "/out",
                                         "--on-conflict",  "ask",     "--manifest", dir + "/m.csv"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        bool asked = false;
        for (int i = 0; i < 200 && !asked; ++i) {
            asked = ReadAll(dir + "/err.txt").find("alredy exists") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(asked) << ReadAll(dir + "/err.txt");
        ::kill(pid, signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(::write(input[1], "s\n", 2), 2);  // skip the file that exists
        ::close(input[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 130) << ReadAll(dir + "/err.txt");
        const std::string out = ReadAll(dir + "/out.txt");
        EXPECT_NE(out.find("1 recovered, 1 skipped, 0 failed, 2 not reached (stopped)"),
                  std::string::npos)
            << out;

        const auto records = ParseCsv(ReadAll(dir + "/m.csv"));
        ASSERT_EQ(records.size(), 5u);
        EXPECT_EQ(records[1][6], "recovered");
        EXPECT_EQ(records[1][9], Shell("sha256sum " + Quoted(records[1][3])).second.substr(0, 64));
        for (int i : {2, 3, 4}) {
            EXPECT_EQ(records[i][6], "skipped") << i;
            EXPECT_EQ(records[i][3], "") << i;
        }
    }
    std::signal(SIGPIPE, previousPipe);
}

// The manifest's place is checked before the scan, as the destination's is.
TEST(CliManifestTest, AManifestThatCannotBeWrittenIsRefusedFirst) {
    const std::string dir = test::ScratchDir("cli-manifest-place");
    test::WriteFile(dir + "/file", "x");
    fs::create_directories(dir + "/folder.csv");
    struct Case {
        std::string manifest;
        int status;
        std::string error;
    };
    // An unknown ending is a usage error with status 1, while a place that cannot take the file
    // gives 5. In the last case the parent "folder" is a regular file, so nothing can be created
    // below it.
    const std::vector<Case> cases = {
        {dir + "/list.txt", 1, ".csv, .json or .sha256"},
        {dir + "/folder.csv", 5, "it is a folder"},
        {dir + "/file/list.csv", 5, "cannot write the manifest"},
    };
    for (const Case& c : cases) {
        // The volume does not exist: a refusal before the scan never reaches it.
        const CliResult r = RunCli({"recover", dir + "/missing.img", "--all", "--to", dir + "/out",
                                    "--manifest", c.manifest});
        EXPECT_EQ(r.status, c.status) << c.manifest << ": " << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("cannot open"), std::string::npos) << r.err;
    }
}

// sha256sum escapes a name holding a backslash or a line break; `sha256sum -c` must find the
// files again. Only files recovered whole get a line: a partial one, or one left under its work
// name, has a hash in the CSV and JSON but is no recovered file.
TEST(CliManifestTest, ShaSumLinesEscapeNamesAsSha256sumReadsThem) {
    const std::string dir = test::ScratchDir("cli-manifest-escape");
    std::vector<ManifestRow> rows;
    const auto addRow = [&](const std::string& name, const std::string& status) {
        test::WriteFile(dir + "/" + name, "content of " + name);
        ManifestRow row;
        row.path = dir + "/" + name;
        row.status = status;
        row.sha256 = Shell("printf %s " + Quoted("content of " + name) + " | sha256sum")
                         .second.substr(0, 64);
        rows.push_back(row);
    };
    for (const std::string name : {"plain.txt", "back\\slash.txt", "line\nbreak.txt", "two  sp"}) {
        addRow(name, "recovered");
    }
    addRow("big.bin.partial", "partial");
    addRow("named.bin.recovering", "unnamed: it cannot be given its name: Is a directory");
    rows.push_back(ManifestRow{});  // nothing written: no line
    test::WriteFile(dir + "/sums.sha256", ManifestText(rows, ManifestFormat::Sha256, {}));
    const auto [status, out] = Shell("cd / && sha256sum -c " + Quoted(dir + "/sums.sha256"));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
}

// A file that is gone by the time the manifest is made (its folder deleted meanwhile) is no
// recovered file with 0 bytes and no hash: its row is a failure, and says why.
TEST(CliManifestTest, AFileGoneBeforeItsHashIsAFailure) {
    const std::string dir = test::ScratchDir("cli-manifest-gone");
    test::WriteFile(dir + "/kept.txt", "kept");
    std::vector<ManifestRow> rows(2);
    rows[0].path = dir + "/kept.txt";
    rows[0].status = "recovered";
    rows[1].path = dir + "/gone.txt";
    rows[1].status = "recovered";
    HashWrittenFiles(rows, WorkerControl{});
    EXPECT_EQ(rows[0].status, "recovered");
    EXPECT_EQ(rows[0].written, 4u);
    EXPECT_EQ(rows[0].sha256, Shell("printf kept | sha256sum").second.substr(0, 64));
    EXPECT_EQ(rows[1].status,
              "failed: " + dir + "/gone.txt cannot be read back: No such file or directory");
    EXPECT_TRUE(rows[1].path.empty());
    EXPECT_TRUE(rows[1].sha256.empty());
    EXPECT_EQ(ManifestText(rows, ManifestFormat::Sha256, {}).find("gone.txt"), std::string::npos);
}

}  // namespace
}  // namespace vellora::cli
