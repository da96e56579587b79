// The NTFS engine on volumes made by mkntfs and ntfs-3g (tools/fixtures/make_fixtures.sh),
// checked against the fixture manifest and against The Sleuth Kit's fls and icat.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "core/ntfs/ntfs_file_data.h"
#include "core/ntfs/ntfs_scan.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

// Runs the scan while a FixtureScan is being constructed and leaves behind its rows, its result
// and the root that locations start with. The volume, host and control are locals of the
// constructor, so a test that reads file contents opens the volume again by name and passes the
// kept AppData to ReadNtfsFileData. The two full comparisons flatten rows and expectations to
// strings of one shape and compare them as multisets, so order is free but repeats count. Shell
// supplies the Sleuth Kit's side, while the last two tests cover damaged records and very large
// clusters.
struct FixtureScan {
    AppData data;
    ScanResult result = ScanResult::ScanFailed;
    std::string root;

    explicit FixtureScan(const std::string& volumeName, ScanOptions options = {}) {
        RawVolume volume;
        EXPECT_TRUE(volume.OpenName(volumeName)) << volumeName;
        root = volumeName + "/";
        data.m_diskRoot = root;
        data.m_fileSystem = FileSystem::Ntfs;
        test::RecordingHost host;
        WorkerControl control;
        WorkerProgress progress;
        ScanContext context{volume, data, host, control, progress, options};
        result = ScanNtfs(context);
    }
    // "location below the root" + name, per row.
    std::string PathOf(std::size_t row) const {
        // Cuts by length alone, so the location has to begin with `root`: "x.img/d/" with root
        // "x.img/" and name "big.bin" gives "d/big.bin". A location shorter than the root would
        // make substr throw.
        return LocationText(data, row).substr(root.size()) + data.m_names[row];
    }
};

// Returns the command's standard output byte for byte, zero bytes included, because each block is
// appended with its count; icat's binary output depends on that. The exit status is dropped, and a
// pipe that cannot be opened gives an empty string, so a failed command looks like one that
// printed nothing.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
            out.append(buffer, n);
        }
        pclose(p);
    }
    return out;
}

bool HaveTool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// "2009-03-05T14:07:09Z" as the scan shows it in UTC.
std::string UsDate(const std::string& iso) {
    // Cuts fixed columns: "03" at 5, "05" at 8, "2009" at 0 and "14:07:09" at 11 become
    // "03/05/2009 14:07:09". The trailing zone letter is ignored, not converted.
    return iso.substr(5, 2) + "/" + iso.substr(8, 2) + "/" + iso.substr(0, 4) + " " +
           iso.substr(11, 8);
}

std::string Lower(std::string s) {
    for (char& c : s) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 127 are where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

TEST(NtfsFixtureTest, RowsMatchTheManifest) {
    const auto& manifest = test::FixtureManifest("ntfs.img");
    ASSERT_FALSE(manifest.is_null());
    ScanOptions options;
    options.scanZeroSizeFiles = true;
    FixtureScan scan(test::FixturePath("ntfs.img"), options);
    ASSERT_EQ(scan.result, ScanResult::Completed);

    // A multiset, because two streams of one file can give equal strings; a set would hide a
    // missing or doubled row.
    std::multiset<std::string> expected;
    std::uint32_t lastRecord = 0;
    for (const auto& e : manifest["entries"]) {
        // An entry without its own record number takes that of the entry before it, so the
        // manifest's order matters. `lastRecord` is updated before the filter below, so skipped
        // entries hand their number on too.
        const std::uint32_t record = e.value("mftRecord", lastRecord);
        lastRecord = record;
        if (e["kind"] != "file" || !e["deleted"].get<bool>()) {
            continue;
        }
        const std::string path = e["path"];
        // "a/b.txt" splits into folder "a/", keeping its slash as locations do, and name "b.txt";
        // a path without a slash lies in the root and has an empty folder.
        const auto slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        // The file's folder record now holds a file: its chain cannot be trusted.
        if (e.value("note", "") == "reused-parent") {
            folder = "$UNKNOWN/";
        }
        // The type is what follows the last dot, in lower case, so "Quarterly Report 2009.doc"
        // gives "doc"; a name without a dot has an empty type.
        const auto dot = name.rfind('.');
        const std::string type = dot == std::string::npos ? "" : Lower(name.substr(dot + 1));
        expected.insert(std::to_string(record) + "|" + name + "|" + type + "|" + scan.root +
                        folder + "|" + std::to_string(e["size"].get<std::uint64_t>()) + "|" +
                        UsDate(e["modified"]));
    }
    std::multiset<std::string> found;
    for (std::size_t i = 0; i < scan.data.RowCount(); ++i) {
        // Field order and separators must match the strings built for `expected`: record, name,
        // type, location, size, date.
        found.insert(std::to_string(scan.data.m_recordNumbers[i]) + "|" + scan.data.m_names[i] +
                     "|" + scan.data.m_types[i] + "|" + LocationText(scan.data, i) + "|" +
                     std::to_string(scan.data.m_sizes[i]) + "|" +
                     ModifiedTimeText(scan.data.m_modified[i]));
    }
    EXPECT_EQ(found, expected);

    // Chances: compressed data is 20 whatever its clusters; intact files of types without a
    // signature, resident or not, are 99.
    for (std::size_t i = 0; i < scan.data.RowCount(); ++i) {
        const std::string& name = scan.data.m_names[i];
        if (name == "big.log") {
            EXPECT_EQ(scan.data.m_chances[i], 20);
        } else if (name == "small.txt" || name == "frag.bin" || name == "readme.txt") {
            EXPECT_EQ(scan.data.m_chances[i], 99) << name;
        }
    }
}

TEST(NtfsFixtureTest, OptionsNarrowTheRows) {
    const std::string image = test::FixturePath("ntfs.img");
    struct Case {
        std::string filter;
        bool zeroSize;
        std::set<std::string> names;
    };
    // "DOC" has to find names ending in ".doc", so the filter ignores case. The two "dat" cases
    // differ only in the zero-size option, which alone decides whether empty.dat is listed.
    const std::vector<Case> cases = {
        {"DOC", false, {"report.doc", "Quarterly Report 2009.doc"}},
        {"dat", false, {}},
        {"dat", true, {"empty.dat"}},
        {"log", false, {"big.log"}},
    };
    for (const Case& c : cases) {
        ScanOptions options;
        options.extensionFilter = c.filter;
        options.scanZeroSizeFiles = c.zeroSize;
        FixtureScan scan(image, options);
        // Compared as a set of names, so several rows with the same name count once here.
        EXPECT_EQ(std::set<std::string>(scan.data.m_names.begin(), scan.data.m_names.end()),
                  c.names)
            << c.filter;
    }
    FixtureScan all(image);
    EXPECT_EQ(all.data.RowCount(), 12u);  // every deleted file's data, empty.dat left out
}

// fls lists deleted entries as "-/r * 81-128-4:\tstreamed.txt:secret"; files without any name
// left appear as $OrphanFiles/OrphanFile-N and carry no data, so no row.
std::multiset<std::string> FlsDeletedFiles(const std::string& image, std::uint64_t sector) {
    // The switches ask for a recursive listing (-r) of deleted entries only (-d) with full paths
    // (-p), in the file system that starts at the given sector (-o). The quotes let the image path
    // contain blanks.
    const std::string listing =
        Shell("fls -r -d -p -o " + std::to_string(sector) + " '" + image + "' 2>/dev/null");
    std::multiset<std::string> out;
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = listing.find('\n', at);
        if (end == std::string::npos) {
            end = listing.size();
        }
        const std::string line = listing.substr(at, end - at);
        at = end + 1;
        // Both accepted prefixes are six characters long, which is why the address is cut from
        // position 6 below. Lines for folders fail this test.
        if (line.rfind("-/r * ", 0) != 0 && line.rfind("r/r * ", 0) != 0) {
            continue;
        }
        const auto tab = line.find('\t');
        // In "-/r * 81-128-4:" the first colon is at 14, so 14 - 6 = 8 characters give "81-128-4".
        const std::string address = line.substr(6, line.find(':') - 6);
        std::string path = line.substr(tab + 1);
        if (path.rfind("$OrphanFiles/OrphanFile-", 0) == 0) {
            continue;
        }
        if (path.rfind("$OrphanFiles/", 0) == 0) {
            // 13 is the length of "$OrphanFiles/"; the rest of the path is kept under the name the
            // scan gives to an unknown parent.
            path = "$UNKNOWN/" + path.substr(13);
        }
        // A named stream's row carries its file's name.
        const auto colon = path.rfind(':');
        // Only a colon inside the last path component, and not as its first character, starts a
        // stream name. Without a slash, rfind gives npos and npos + 1 wraps to 0, so
        // "streamed.txt:secret" is still cut to "streamed.txt".
        if (colon != std::string::npos && colon > path.rfind('/') + 1) {
            path.resize(colon);
        }
        out.insert(address.substr(0, address.find('-')) + " " + path);
    }
    return out;
}

TEST(NtfsFixtureTest, AgreesWithFlsAndIcat) {
    if (!HaveTool("fls") || !HaveTool("icat")) {
        GTEST_SKIP() << "The Sleuth Kit is not installed";
    }
    // `image` and `sector` tell the Sleuth Kit where the volume is, while `name` tells RawVolume;
    // both must mean the same volume.
    struct Volume {
        std::string image;
        std::string name;
        std::uint64_t sector;
    };
    const std::vector<Volume> volumes = {
        {test::FixturePath("ntfs.img"), test::FixturePath("ntfs.img"), 0},
        {test::FixturePath("disk.img"), test::FixturePath("disk.img") + "@1", 2048},
    };
    for (const Volume& v : volumes) {
        ScanOptions options;
        // The fls side drops no entry for its size, so empty files must be listed here too.
        options.scanZeroSizeFiles = true;
        FixtureScan scan(v.name, options);
        ASSERT_EQ(scan.result, ScanResult::Completed) << v.name;
        std::multiset<std::string> ours;
        for (std::size_t i = 0; i < scan.data.RowCount(); ++i) {
            ours.insert(std::to_string(scan.data.m_recordNumbers[i]) + " " + scan.PathOf(i));
        }
        EXPECT_EQ(ours, FlsDeletedFiles(v.image, v.sector)) << v.name;

        // The shared reader gives the bytes icat reads, compressed data decompressed.
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(v.name));
        std::map<std::uint32_t, int> streamOfRecord;
        std::size_t compared = 0;
        for (std::size_t i = 0; i < scan.data.RowCount(); ++i) {
            const std::uint32_t record = scan.data.m_recordNumbers[i];
            // Numbers the rows of one record 0, 1 and so on, to pick the matching fls address
            // below. This relies on the scan and fls giving a record's streams in the same order.
            const int stream = streamOfRecord[record]++;
            const NtfsFileData file = ReadNtfsFileData(volume, scan.data, i);
            ASSERT_TRUE(file.error.empty()) << file.error;
            std::string bytes;
            if (file.resident) {
                bytes.assign(reinterpret_cast<const char*>(file.value.data()), file.value.size());
            } else {
                NtfsDataReader reader(volume, file.layout);
                bytes.resize(scan.data.m_sizes[i]);
                const auto r = reader.Read(0, std::as_writable_bytes(std::span(bytes)));
                EXPECT_TRUE(r.error.empty()) << r.error;
                // Shortened to what was really read, so a short read shows up as a difference from
                // icat.
                bytes.resize(r.count);
            }
            // icat names a named stream by its attribute identifier; take it from fls.
            const std::string listing =
                Shell("fls -r -d -p -o " + std::to_string(v.sector) + " '" + v.image +
                      "' | grep -- ' " + std::to_string(record) + "-128-'");
            std::vector<std::string> addresses;
            // The leading blank in the pattern keeps record 81 from matching "181-128-". Each pass
            // moves `at` on to the colon after the address, so the next search finds a later
            // entry.
            for (std::size_t at = 0; (at = listing.find(' ' + std::to_string(record) + "-128-",
                                                        at)) != std::string::npos;) {
                const std::size_t start = at + 1;
                at = listing.find(':', start);
                addresses.push_back(listing.substr(start, at - start));
            }
            ASSERT_LT(static_cast<std::size_t>(stream), addresses.size()) << scan.PathOf(i);
            const std::string icat = Shell("icat -o " + std::to_string(v.sector) + " '" + v.image +
                                           "' " + addresses[stream]);
            // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the file
            // contents.
            EXPECT_TRUE(bytes == icat)
                << scan.PathOf(i) << " " << bytes.size() << " vs " << icat.size();
            ++compared;
        }
        EXPECT_EQ(compared, scan.data.RowCount()) << v.name;
    }
}

TEST(NtfsFixtureTest, RandomlyDamagedMftEndsCleanly) {
    // Bytes of the MFT's first records and of the root's index are overwritten at random; every
    // scan must end (under the sanitizers: without reading out of bounds), and the shared reader
    // must cope with whatever rows it finds.
    std::ifstream in(test::FixturePath("ntfs.img"), std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string pristine = whole.str();
    ASSERT_GT(pristine.size(), 1u << 20);
    // The MFT's cluster number is stored low byte first at offset 48; bytes 04 00 00 give 4, hence
    // a start at 4 * 4096 = 16384. Only three bytes are read, and 4096 must be this fixture's
    // cluster size. The casts stop bytes above 127 from being sign-extended.
    const std::uint64_t mftLcn = static_cast<unsigned char>(pristine[48]) |
                                 static_cast<unsigned char>(pristine[49]) << 8 |
                                 static_cast<unsigned char>(pristine[50]) << 16;
    const std::uint64_t mftStart = mftLcn * 4096;
    const std::string path = test::ScratchDir("ntfs-damaged") + "/volume.img";
    // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    std::mt19937 random(2009);
    for (int round = 0; round < 60; ++round) {
        // Each round starts from the undamaged image, so damage does not pile up: a round has 1 to
        // 64 overwrites of its own.
        std::string damaged = pristine;
        const int changes = 1 + static_cast<int>(random() % 64);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = mftStart + random() % (100 * 1024);
            damaged[at] = static_cast<char>(random());
        }
        test::WriteFile(path, damaged);
        ScanOptions options;
        options.scanZeroSizeFiles = true;
        FixtureScan scan(path, options);
        // Nothing requests a stop, so that result would be wrong; a failed scan is acceptable for
        // a damaged volume. Errors from the reader below are likewise allowed, and only the
        // ratio's upper bound is checked.
        EXPECT_NE(scan.result, ScanResult::Stopped);
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(path));
        for (std::size_t row = 0; row < scan.data.RowCount(); ++row) {
            const NtfsFileData data = ReadNtfsFileData(volume, scan.data, row);
            EXPECT_LE(data.runRatio, 1.0);
        }
    }
}

TEST(NtfsFixtureTest, TwoMebibyteClusters) {
    // Made by tools/fixtures/make_ntfs_big_cluster.sh; fls cannot read this volume.
    const std::string image = test::FixturePath("ntfs-2m.img");
    FixtureScan scan(image);
    ASSERT_EQ(scan.result, ScanResult::Completed);
    EXPECT_EQ(scan.data.m_clusterSize, 2097152u);
    ASSERT_EQ(scan.data.RowCount(), 2u);
    EXPECT_EQ(scan.PathOf(0), "d/big.bin");
    EXPECT_EQ(scan.PathOf(1), "d/small.txt");
    EXPECT_EQ(ModifiedTimeText(scan.data.m_modified[0]), "03/05/2009 14:07:09");
    EXPECT_EQ(scan.data.m_chances[0], 99);

    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(image));
    const NtfsFileData big = ReadNtfsFileData(volume, scan.data, 0);
    ASSERT_TRUE(big.error.empty()) << big.error;
    // 3000000 bytes need two clusters of 2097152.
    ASSERT_EQ(big.runList.total, 2u);
    std::vector<std::uint8_t> bytes;
    // Follows the runs by hand with raw volume reads, without NtfsDataReader, so the run list
    // itself is tested. Runs are joined in list order, which is the file's order.
    for (const DataRun& run : big.runList.runs) {
        std::vector<std::uint8_t> part(run.length * scan.data.m_clusterSize);
        ASSERT_EQ(volume.ReadAt(run.lcn * scan.data.m_clusterSize, part.data(), part.size()).count,
                  part.size());
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    // Drops the unused tail of the last cluster: 4194304 bytes read, 3000000 kept.
    bytes.resize(scan.data.m_sizes[0]);
    ASSERT_EQ(bytes.size(), 3000000u);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The pattern's period does not divide the cluster size: the second cluster starts with
        // 2097152 % 251 = 47, not 0, so swapped or repeated clusters are noticed.
        ASSERT_EQ(bytes[i], i % 251) << i;
    }
    const NtfsFileData small = ReadNtfsFileData(volume, scan.data, 1);
    ASSERT_TRUE(small.resident);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(small.value.data()), small.value.size()),
              "hello\n");
}

}  // namespace
}  // namespace vellora
