// The deep scan on quick-formatted volumes made by real tools (tools/fixtures/
// make_formatted_images.py): every old file whose entry survived the format is listed at the
// place its expected list gives, and each whose data survived too is recovered byte-identical;
// the normal scan lists none of them. And on an NTFS volume quick-formatted with another cluster
// size (tools/fixtures/make_ntfs_reformatted.sh).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/recovery/recovery_manifest.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_cli.h"

namespace vellora {
namespace {

using test::RunCli;

struct ExpectedFile {
    std::string path;  // below the volume's root
    std::uint64_t size = 0;
    std::string sha256;
    bool entry = false;
    bool data = false;
};

std::vector<ExpectedFile> ExpectedList(const std::string& name) {
    std::ifstream in(std::string(VELLORA_FIXTURE_SOURCE_DIR) + "/" + name);
    std::vector<ExpectedFile> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ExpectedFile f;
        std::string size, entry, data;
        std::getline(fields, f.path, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, f.sha256, '\t');
        std::getline(fields, entry, '\t');
        std::getline(fields, data, '\t');
        f.size = std::stoull(size);
        f.entry = entry == "entry";
        f.data = data == "data";
        out.push_back(f);
    }
    return out;
}

// The fields of one csv line; a field may be quoted, with "" for a quote.
std::vector<std::string> CsvFields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

// Rows carved from the contents are listed below the volume's "Carved files".
bool IsCarvedLocation(const std::string& location) {
    return location.find("/Carved files") != std::string::npos;
}

// The chance of every carved csv row, by file name.
std::map<std::string, int> CarvedChances(const std::string& csv) {
    std::map<std::string, int> out;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = CsvFields(line);
        if (f.size() == 7 && IsCarvedLocation(f[3])) {
            out[f[1]] = std::stoi(f[6]);
        }
    }
    return out;
}

// "location|size" of every csv row found by an entry (the sizes of the fixture's files differ from
// one another).
std::multiset<std::string> Places(const std::string& csv) {
    std::multiset<std::string> out;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        // Number,"Name",Type,Location,Size,Modified,Chance: the name may be quoted.
        std::size_t at = line.find(',');
        if (line[at + 1] == '"') {
            at = line.find('"', at + 2) + 1;
        } else {
            at = line.find(',', at + 1);
        }
        const std::size_t typeEnd = line.find(',', at + 1);
        const std::size_t locationEnd = line.find(',', typeEnd + 1);
        const std::size_t sizeEnd = line.find(',', locationEnd + 1);
        if (IsCarvedLocation(line.substr(typeEnd + 1, locationEnd - typeEnd - 1))) {
            continue;
        }
        out.insert(line.substr(typeEnd + 1, locationEnd - typeEnd - 1) + "|" +
                   line.substr(locationEnd + 1, sizeEnd - locationEnd - 1));
    }
    return out;
}

class DeepScanFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(DeepScanFixture, ListsTheSurvivorsAtTheirPlacesAndRecoversThemWhole) {
    const std::string fs = GetParam();
    const std::string image = test::FixturePath("formatted-" + fs + ".img");
    const std::vector<ExpectedFile> expected = ExpectedList("formatted-" + fs + ".expected");
    ASSERT_EQ(expected.size(), 17u);

    std::multiset<std::string> wanted;
    for (const ExpectedFile& f : expected) {
        if (!f.entry) {
            continue;
        }
        const std::size_t slash = f.path.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : "/" + f.path.substr(0, slash);
        wanted.insert(image + folder + "|" + std::to_string(f.size));
    }
    ASSERT_GE(wanted.size(), 9u);

    const test::CliResult normal = RunCli({"scan", image, "--format", "csv", "-q"});
    ASSERT_EQ(normal.status, 0) << normal.err;
    EXPECT_TRUE(Places(normal.out).empty()) << normal.out;

    const test::CliResult deep = RunCli({"scan", image, "--deep", "--format", "csv", "-q"});
    ASSERT_EQ(deep.status, 0) << deep.err;
    EXPECT_EQ(Places(deep.out), wanted) << deep.out;

    const std::string to = test::ScratchDir("deep-" + fs);
    const test::CliResult recovered =
        RunCli({"recover", image, "--deep", "--all", "--original-path", "--to", to, "-q"});
    ASSERT_EQ(recovered.status, 0) << recovered.err;
    // Each surviving file's bytes are found once, in its folder.
    std::map<std::string, std::string> found;   // sha256 -> folder below the destination
    std::map<std::string, std::string> carved;  // file name -> sha256, of the carved rows
    for (const auto& e : std::filesystem::recursive_directory_iterator(to)) {
        if (e.is_regular_file()) {
            const auto digest = Sha256OfFile(e.path().string());
            ASSERT_TRUE(digest);
            const std::string folder =
                std::filesystem::relative(e.path().parent_path(), to).generic_string();
            if (folder.starts_with("Carved files")) {
                carved[e.path().filename().string()] = digest->sha256;
            } else {
                found[digest->sha256] = folder;
            }
        }
    }
    // A file found by its contents is an old file whose entry is gone, byte for byte, or says
    // by its low chance that it is not whole (the fixture's JPEGs are a header and filler).
    std::set<std::string> oldFiles;
    for (const ExpectedFile& f : expected) {
        oldFiles.insert(f.sha256);
    }
    const std::map<std::string, int> chances = CarvedChances(deep.out);
    EXPECT_EQ(chances.size(), carved.size());
    for (const auto& [name, chance] : chances) {
        ASSERT_TRUE(carved.count(name)) << name << " is not recovered";
        EXPECT_TRUE(chance <= 10 || oldFiles.count(carved[name]))
            << name << " at " << chance << "% is no file of the old volume";
        EXPECT_FALSE(found.count(carved[name])) << name << " is a listed row's bytes again";
    }
    for (const ExpectedFile& f : expected) {
        if (f.entry && f.data) {
            const std::size_t slash = f.path.rfind('/');
            ASSERT_TRUE(found.count(f.sha256)) << f.path;
            EXPECT_EQ(found[f.sha256], f.path.substr(0, slash)) << f.path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(QuickFormatted, DeepScanFixture, ::testing::Values("fat32", "exfat"));

// One old file of the NTFS volume quick-formatted with another cluster size
// (tools/fixtures/make_ntfs_reformatted.sh), and what of it survived.
struct ReclusteredFile {
    std::string sha256;
    std::uint64_t size = 0;
    bool record = false;
    bool data = false;
};

// SHA-256 of every file below `folder`, by file name.
std::map<std::string, std::string> DigestsByName(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) {
            const auto digest = Sha256OfFile(e.path().string());
            out[e.path().filename().string()] = digest ? digest->sha256 : "";
        }
    }
    return out;
}

// A card made with 4 KiB clusters and quick-formatted with 8 KiB ones keeps the old records
// past the new $MFT: each row of an old file comes back byte-identical or stands at chance 1
// (or, when the new files overwrote some of its clusters, at a low chance), and each whose
// record and data survived comes back whole, from the volume and from a saved scan alike.
TEST(DeepScanReformattedNtfsTest, OldRowsComeBackWholeOrAtChanceOne) {
    const std::string image = test::FixturePath("reformatted-ntfs.img");
    std::map<std::string, ReclusteredFile> expected;  // by file name
    {
        std::ifstream in(std::string(VELLORA_FIXTURE_SOURCE_DIR) + "/reformatted-ntfs.expected");
        std::string sha, size, number, record, data, state, path;
        while (in >> sha >> size >> number >> record >> data >> state &&
               std::getline(in >> std::ws, path)) {
            expected[std::filesystem::path(path).filename().string()] = {
                sha, std::stoull(size), record == "kept", data == "kept"};
        }
    }
    ASSERT_EQ(expected.size(), 14u);

    const test::CliResult scan = RunCli({"scan", image, "--deep", "--format", "csv", "-q"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::map<std::string, int> chances;  // by file name, of the rows found by an entry
    std::istringstream lines(scan.out);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = CsvFields(line);
        ASSERT_EQ(f.size(), 7u) << line;
        if (!IsCarvedLocation(f[3])) {
            EXPECT_TRUE(chances.emplace(f[1], std::stoi(f[6])).second)
                << f[1] << " is listed twice";
        }
    }
    const std::map<std::string, int> carved = CarvedChances(scan.out);

    const std::string to = test::ScratchDir("deep-reformatted-ntfs");
    const test::CliResult recovered =
        RunCli({"recover", image, "--deep", "--all", "--to", to, "-q"});
    EXPECT_EQ(recovered.status, 0) << recovered.err;
    const std::map<std::string, std::string> got = DigestsByName(to);

    std::size_t whole = 0;
    for (const auto& [name, chance] : chances) {
        ASSERT_TRUE(expected.count(name)) << name << " is no file of the old volume";
        const ReclusteredFile& f = expected[name];
        const bool same = got.count(name) && got.at(name) == f.sha256;
        EXPECT_TRUE(same || chance == 1 || (!f.data && chance <= 10))
            << name << " at " << chance << "% comes back otherwise";
        whole += same && chance > 1;
    }
    for (const auto& [name, f] : expected) {
        if (f.record && f.data) {
            ASSERT_TRUE(chances.count(name)) << name << " is not listed";
            EXPECT_GT(chances[name], 50) << name;
            EXPECT_EQ(got.count(name) ? got.at(name) : "", f.sha256) << name;
        }
    }
    EXPECT_GE(whole, 7u);
    // A file found by its contents is an old file byte for byte, none of the rows above, or says
    // by its low chance that it is not whole (the fixture's JPEGs are a header and filler).
    std::set<std::string> oldFiles, listedBytes;
    for (const auto& [name, f] : expected) {
        oldFiles.insert(f.sha256);
    }
    for (const auto& [name, chance] : chances) {
        if (got.count(name)) {
            listedBytes.insert(got.at(name));
        }
    }
    for (const auto& [name, chance] : carved) {
        ASSERT_TRUE(got.count(name)) << name << " is not recovered";
        EXPECT_TRUE(chance <= 10 || oldFiles.count(got.at(name)))
            << name << " at " << chance << "% is no file of the old volume";
        EXPECT_FALSE(listedBytes.count(got.at(name))) << name << " is a listed row's bytes again";
    }

    // A saved scan keeps each row's geometry.
    const std::string saved = test::ScratchDir("deep-reformatted-ntfs-saved") + "/card.scan";
    const test::CliResult save = RunCli({"scan", image, "--deep", "--save", saved, "-q"});
    ASSERT_EQ(save.status, 0) << save.err;
    const std::string again = test::ScratchDir("deep-reformatted-ntfs-again");
    const test::CliResult fromSaved =
        RunCli({"recover", image, "--from", saved, "--all", "--to", again, "-q"});
    ASSERT_EQ(fromSaved.status, 0) << fromSaved.err;
    EXPECT_EQ(DigestsByName(again), got);
}

// Chance in percent by size, of every csv row (the sizes of the fixture's files differ).
std::map<std::uint64_t, int> ChancesBySize(const std::string& csv) {
    std::map<std::uint64_t, int> out;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        // ...,Size,Modified,Chance: the last three fields hold no comma.
        const std::size_t chance = line.rfind(',');
        const std::size_t modified = line.rfind(',', chance - 1);
        const std::size_t size = line.rfind(',', modified - 1);
        out[std::stoull(line.substr(size + 1, modified - size - 1))] =
            std::stoi(line.substr(chance + 1));
    }
    return out;
}

struct Reformatted {
    const char* name;
    std::size_t identical;  // old files that come back byte-identical
};

class ReformattedFixture : public ::testing::TestWithParam<Reformatted> {};

// Cards formatted again with another cluster size (tools/fixtures/make_reformatted_images.py):
// the old folders lie where the old geometry put them. Every old file the deep scan lists comes
// back byte-identical, or is listed at chance 1.
TEST_P(ReformattedFixture, OldFilesComeBackWholeOrAreMarkedHopeless) {
    const Reformatted c = GetParam();
    const std::string image = test::FixturePath(std::string("reformatted-") + c.name + ".img");
    std::vector<ExpectedFile> expected;
    {
        std::ifstream in(std::string(VELLORA_FIXTURE_SOURCE_DIR) + "/reformatted-" + c.name +
                         ".expected");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            ExpectedFile f;
            std::string size;
            std::getline(fields, f.path, '\t');
            std::getline(fields, size, '\t');
            std::getline(fields, f.sha256, '\t');
            f.size = std::stoull(size);
            expected.push_back(f);
        }
    }
    ASSERT_EQ(expected.size(), 17u);

    const test::CliResult deep = RunCli({"scan", image, "--deep", "--format", "csv", "-q"});
    ASSERT_EQ(deep.status, 0) << deep.err;
    const std::map<std::uint64_t, int> chances = ChancesBySize(deep.out);

    const std::string to = test::ScratchDir(std::string("reformatted-") + c.name);
    const std::string manifest = to + "/../reformatted-" + c.name + "-manifest.json";
    const test::CliResult recovered =
        RunCli({"recover", image, "--deep", "--all", "--to", to, "-q", "--manifest", manifest});
    ASSERT_EQ(recovered.status, 0) << recovered.err;
    std::map<std::uint64_t, std::string> bytes;  // size -> sha256 of the file recovered
    for (const auto& e : std::filesystem::recursive_directory_iterator(to)) {
        if (e.is_regular_file()) {
            const auto digest = Sha256OfFile(e.path().string());
            ASSERT_TRUE(digest);
            bytes[e.file_size()] = digest->sha256;
        }
    }
    std::size_t identical = 0;
    for (const ExpectedFile& f : expected) {
        const auto chance = chances.find(f.size);
        if (chance == chances.end()) {
            continue;
        }
        const bool same = bytes.count(f.size) > 0 && bytes[f.size] == f.sha256;
        EXPECT_TRUE(same || chance->second == 1) << f.path << " at " << chance->second << "%";
        identical += same ? 1 : 0;
    }
    EXPECT_EQ(identical, c.identical) << deep.out;

    // A saved scan keeps where each row's bytes are: recovered from it, they are the same.
    const std::string saved = to + "/../reformatted-" + c.name + "-scan.json";
    ASSERT_EQ(RunCli({"scan", image, "--deep", "-q", "--save", saved}).status, 0);
    const std::string again = test::ScratchDir(std::string("reformatted-again-") + c.name);
    const test::CliResult fromSaved =
        RunCli({"recover", image, "--from", saved, "--all", "--to", again, "-q"});
    ASSERT_EQ(fromSaved.status, 0) << fromSaved.err;
    for (const auto& e : std::filesystem::recursive_directory_iterator(again)) {
        if (e.is_regular_file()) {
            const auto digest = Sha256OfFile(e.path().string());
            ASSERT_TRUE(digest);
            EXPECT_EQ(digest->sha256, bytes[e.file_size()]) << e.path();
        }
    }

    // A first cluster the manifest gives is one of today's, where the file's bytes begin.
    std::ifstream in(image, std::ios::binary);
    const std::string volume((std::istreambuf_iterator<char>(in)), {});
    const auto le = [&](std::size_t at, int width) {
        std::uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i) {
            v = v << 8 | static_cast<unsigned char>(volume.at(at + i));
        }
        return v;
    };
    const bool exfat = std::string(c.name) == "exfat";
    const std::uint64_t clusterSize =
        exfat ? std::uint64_t{1} << (le(108, 1) + le(109, 1)) : le(11, 2) * le(13, 1);
    const std::uint64_t dataStart =
        exfat ? le(88, 4) << le(108, 1)
              : (le(14, 2) + le(16, 1) * le(22, 2)) * le(11, 2) + le(17, 2) * 32;
    std::ifstream manifestFile(manifest);
    const auto doc = nlohmann::json::parse(manifestFile);
    for (const auto& row : doc["rows"]) {
        // A carved row gives its volume offset instead.
        if (!row.contains("firstCluster") || !row["firstCluster"].is_number() ||
            row["path"].is_null()) {
            continue;
        }
        std::ifstream written(row["path"].get<std::string>(), std::ios::binary);
        std::string head(64, '\0');
        written.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(written.gcount()));
        const std::uint64_t at =
            dataStart + (row["firstCluster"].get<std::uint64_t>() - 2) * clusterSize;
        EXPECT_EQ(volume.substr(at, head.size()), head) << row.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(OtherClusterSize, ReformattedFixture,
                         ::testing::Values(Reformatted{"fat16", 9}, Reformatted{"exfat", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellora
