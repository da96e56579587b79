// scan --save, then recover --from and mount --from: the same files as a recovery that scans,
// and a saved scan that does not fit the volume refused before anything is written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalogue/saved_scan.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_cli.h"

namespace vellora::cli {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::RunCli;

// Opened in binary so that no byte is translated. A file that cannot be opened gives an empty
// string, because the iterator of a failed stream is at its end at once.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every file below a folder, by its path below it, with its bytes.
std::map<std::string, std::string> Tree(const std::string& dir) {
    std::map<std::string, std::string> files;
    // A run that wrote nothing has no folder at all, and the iterator below would throw on it; an
    // empty map stands for that case.
    if (!fs::exists(dir)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            // Keys are relative to the folder given, so trees written under two different folders
            // compare equal when names and bytes agree. Empty folders leave no trace in the map.
            files[fs::relative(entry.path(), dir).string()] = ReadAll(entry.path().string());
        }
    }
    return files;
}

// The search starts again from the front after each replacement, so `to` must not contain `from`
// and `from` must not be empty, or the loop would not end.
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
            // The skip returns from the whole test, so the first missing picture of a volume also
            // ends the check of those after it.
            GTEST_SKIP() << "fixtures not built";
        }
        const std::string dir = test::ScratchDir("saved-same-" + image);
        // Nothing in this test creates the folder "kept", so --save has to make the missing parent
        // for the scan to end with status 0.
        const std::string saved = dir + "/kept/scan.vscan";
        const CliResult scan = RunCli({"scan", "-q", "--zero-size", volume, "--save", saved});
        // An assertion that stops the test, because everything below reads the saved file.
        ASSERT_EQ(scan.status, 0) << image << ": " << scan.err;
        // Saving changes nothing of what the scan prints.
        EXPECT_EQ(scan.out, RunCli({"scan", "-q", "--zero-size", volume}).out) << image;

        // The scanning run is given --zero-size and the --from run below is not: that choice
        // belongs to the scan, and the saved scan has to carry it. Were it lost, the two lists of
        // files could differ.
        const CliResult scanned = RunCli({"recover", "-q", "--zero-size", volume, "--all",
                                          "--original-path", "--to", dir + "/scanned"});
        const CliResult loaded = RunCli({"recover", "-q", volume, "--from", saved, "--all",
                                         "--original-path", "--to", dir + "/loaded"});
        // Compared with the scanning run's status and not with 0, so that a recovery that reports
        // trouble must report the same trouble either way.
        EXPECT_EQ(loaded.status, scanned.status) << image << ": " << loaded.err;
        EXPECT_EQ(loaded.err, scanned.err) << image;
        std::string report = scanned.out;
        // The report names the output paths, which differ between the runs by their folder alone;
        // with that folder swapped, the two texts must match to the byte.
        ReplaceAll(report, dir + "/scanned/", dir + "/loaded/");
        EXPECT_EQ(loaded.out, report) << image;
        const auto files = Tree(dir + "/scanned");
        // Two runs that both wrote nothing would compare equal below, so the reference tree must
        // hold something first.
        EXPECT_FALSE(files.empty()) << image;
        // Compared inside EXPECT_TRUE and not with EXPECT_EQ, so that a failure does not print the
        // bytes of whole files.
        EXPECT_TRUE(files == Tree(dir + "/loaded")) << image;
        // Some rows only: row numbers mean what they meant in the saved scan's list.
        const CliResult some = RunCli({"recover", "-q", volume, "--from", saved, "--rows", "1-2",
                                       "--to", dir + "/some"});
        // Here --zero-size is needed for the row numbers: the saved list was made with it, and
        // rows 1-2 name the same files only if both lists hold the same rows.
        const CliResult someScanned = RunCli({"recover", "-q", "--zero-size", volume, "--rows",
                                              "1-2", "--to", dir + "/some-scanned"});
        EXPECT_TRUE(Tree(dir + "/some") == Tree(dir + "/some-scanned")) << image;
        EXPECT_EQ(some.status, someScanned.status) << image;
    }
}

// Scans saved by version 1.1.0 (format version 4, each row's location kept as its text, the
// volume named as it was typed: "ntfs.img") still open for the volume named another way, and
// give the files, folders and locations a scan gives now.
TEST(SavedScanTest, ScansSavedInFormatVersion4StillOpen) {
    struct Case {
        const char* image;
        const char* saved;
        bool deep;
    };
    for (const Case c : {Case{"ntfs.img", "ntfs.img-deep.vscan", true},
                         Case{"reformatted-fat16.img", "reformatted-fat16.img-deep.vscan", true},
                         Case{"exfat.img", "exfat.img-deep.vscan", true},
                         Case{"names-fat.img", "names-fat.img.vscan", false}}) {
        const std::string volume = test::FixturePath(c.image);
        if (!fs::exists(volume)) {
            GTEST_SKIP() << "fixtures not built";
        }
        const std::string saved =
            std::string(VELLORA_FIXTURE_SOURCE_DIR) + "/saved-v4/" + c.saved;
        const std::string dir = test::ScratchDir(std::string("saved-v4-") + c.image);
        std::vector<std::string> scanning = {"recover", "-q", volume, "--all", "--original-path",
                                             "--to", dir + "/scanned", "--manifest",
                                             dir + "/scanned.csv"};
        if (c.deep) {
            scanning.push_back("--deep");
        }
        const CliResult scanned = RunCli(scanning);
        const CliResult loaded =
            RunCli({"recover", "-q", volume, "--from", saved, "--all", "--original-path", "--to",
                    dir + "/loaded", "--manifest", dir + "/loaded.csv"});
        ASSERT_EQ(loaded.status, scanned.status) << c.image << ": " << loaded.err;
        // Those scans were saved before a deep scan carved files by their contents: they hold
        // every row a scan finds now but the carved ones.
        auto files = Tree(dir + "/scanned");
        std::erase_if(files,
                      [](const auto& file) { return file.first.starts_with("Carved files/"); });
        EXPECT_FALSE(files.empty()) << c.image;
        EXPECT_TRUE(files == Tree(dir + "/loaded")) << c.image;
        // The manifest names each file's location as the list shows it.
        std::string manifest;
        {
            std::istringstream lines(ReadAll(dir + "/scanned.csv"));
            for (std::string line; std::getline(lines, line);) {
                if (line.find("/Carved files/") == std::string::npos) {
                    manifest += line + "\n";
                }
            }
        }
        ReplaceAll(manifest, dir + "/scanned/", dir + "/loaded/");
        EXPECT_NE(manifest.find(volume + "/"), std::string::npos) << c.image;
        EXPECT_EQ(ReadAll(dir + "/loaded.csv"), manifest) << c.image;
    }
}

// The folders a recovery from a saved scan rebuilds do not depend on how the volume is named:
// a link, a path with "./" or "//" in it, the name with its final '/', or the partition of a disk
// image named through a link to the image.
TEST(SavedScanTest, TheFoldersRecoveredDoNotDependOnTheVolumesName) {
    for (const std::string image : {"fat32.img", "ntfs.img", "disk.img"}) {
        if (!fs::exists(test::FixturePath(image))) {
            GTEST_SKIP() << "fixtures not built";
        }
        const std::string dir = test::ScratchDir("saved-spelling-" + image);
        const std::string volume = dir + "/n.img";
        fs::copy_file(test::FixturePath(image), volume);
        fs::create_symlink(volume, dir + "/link.img");
        const std::string partition = image == "disk.img" ? "@1" : "";
        const CliResult scan =
            RunCli({"scan", "-q", "--zero-size", volume + partition, "--save", dir + "/scan"});
        ASSERT_EQ(scan.status, 0) << image << ": " << scan.err;
        const CliResult scanned = RunCli({"recover", "-q", "--zero-size", volume + partition,
                                          "--all", "--original-path", "--to", dir + "/scanned"});
        ASSERT_EQ(scanned.status, 0) << image << ": " << scanned.err;
        const auto expected = Tree(dir + "/scanned");
        ASSERT_FALSE(expected.empty()) << image;
        for (const std::string& name :
             {dir + "/link.img", dir + "/./n.img", dir + "//n.img", volume + partition + "/"}) {
            const std::string named =
                name.back() == '/' || partition.empty() ? name : name + partition;
            fs::remove_all(dir + "/loaded");
            const CliResult loaded = RunCli({"recover", "-q", named, "--from", dir + "/scan",
                                             "--all", "--original-path", "--to", dir + "/loaded"});
            EXPECT_EQ(loaded.status, 0) << named << ": " << loaded.err;
            EXPECT_TRUE(Tree(dir + "/loaded") == expected) << image << " as " << named;
        }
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
        // The test overwrites part of the volume, so it works on a copy; the fixture is shared
        // with the other tests.
        fs::copy_file(volume, copy);
        const std::string saved = dir + "/scan.vscan";
        ASSERT_EQ(RunCli({"scan", "-q", copy, "--save", saved}).status, 0) << image;
        // The reference recovery scans, so it needs the MFT records and has to run before they are
        // wiped.
        const CliResult scanned =
            RunCli({"recover", "-q", copy, "--all", "--original-path", "--to", dir + "/scanned"});
        ASSERT_EQ(scanned.status, 0) << image << ": " << scanned.err;

        // The place of the MFT is taken from the saved scan itself, which spares the test from
        // reading NTFS structures.
        const nlohmann::json doc = Decode(ReadAll(saved));
        const std::uint64_t clusterSize = doc["geometry"]["clusterSize"];
        const std::uint64_t recordSize = doc["geometry"]["recordSize"];
        {
            // Opening for both reading and writing keeps the rest of the image, where writing
            // alone would truncate it. The enclosing block closes the stream, so the zeros are in
            // the file before the next run reads it.
            std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
            // Bytes of the first 16 records still to be spared, carried from one extent to the
            // next. With records of 1024 bytes it starts at 16384; a first extent of two 4096-byte
            // clusters is spared whole and leaves 8192 for the next. This relies on the extents
            // being listed in the order of the MFT.
            std::uint64_t kept = 16 * recordSize;
            for (const auto& extent : doc["geometry"]["mftExtents"]) {
                std::uint64_t at = extent["lcn"].get<std::uint64_t>() * clusterSize;
                const std::uint64_t end = at + extent["length"].get<std::uint64_t>() * clusterSize;
                // Capped at the extent's length, so `at` never passes `end` and `end - at` cannot
                // wrap around. An extent spared whole then gets a write of zero bytes.
                const std::uint64_t skip = std::min(kept, end - at);
                at += skip;
                kept -= skip;
                f.seekp(static_cast<std::streamoff>(at));
                const std::string zeros(end - at, '\0');
                f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
            }
        }
        // Runs on the wiped copy: a file whose runs, name or bytes were still looked up in its MFT
        // record would be missing or different here.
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
            // Contents alone would not show a lost time, since a file without one would simply
            // keep the moment it was written.
            EXPECT_EQ(fs::last_write_time(dir + "/scanned/" + path),
                      fs::last_write_time(dir + "/loaded/" + path))
                << image << ": " << path;
        }
    }
}

nlohmann::json Decode(const std::string& bytes) {
    return nlohmann::json::from_cbor(bytes);
}
// The document as a file, without its checksum or, as the program writes it, sealed with one.
std::string Unsealed(nlohmann::json doc) {
    doc.erase("sha256");
    const auto bytes = nlohmann::json::to_cbor(doc);
    return {bytes.begin(), bytes.end()};
}
std::string Encode(const nlohmann::json& doc) {
    return SealSavedScan(Unsealed(doc));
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
    // A file of the format before checksums, which named a FAT volume by its boot sector only.
    const std::string unchecked = changed("unchecked.vscan", [](auto& d) {
        d["version"] = 2;
        for (const char* key : {"tableSha256", "bitmapSha256", "rootSha256"}) {
            d["volume"].erase(key);
        }
    });
    // A file of the format before FAT short names were kept apart from the long ones and the
    // modified times were kept as values rather than as their listed texts.
    const std::string version3 = changed("version-3.vscan", [](auto& d) {
        d["version"] = 3;
        d["rows"].erase("shortNames");
        for (auto& t : d["rows"]["modified"]) {
            t = "10/27/2020 04:01:00";
        }
    });
    const std::string unsealed = write("unsealed.vscan", Unsealed(Decode(bytes)));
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
    const std::string badTime = changed("bad-time.vscan", [](auto& d) {
        d["rows"]["modified"][0] = {1, 2020, 13, 27, 4, 1, 0, 0};  // a 13th month
    });
    // An offset of 2^64 - 1 seconds, which read as a signed number would be -1.
    const std::string wrappedOffset = changed("wrapped-offset.vscan", [](auto& d) {
        d["rows"]["modified"][0] = {2, 1, ~std::uint64_t{0}};
    });
    const std::string noCluster =
        changed("no-cluster.vscan", [](auto& d) { d["geometry"]["clusterSize"] = 0; });
    const std::string farMft = changed("far-mft.vscan", [](auto& d) {
        d["geometry"]["mftExtents"][0]["lcn"] = ~std::uint64_t{0} / 2;
    });
    const std::string notAScan = write("text.vscan", "{\"format\": \"vellora-saved-scan\"}\n");
    // The first row's size one off, as a bad sector or a broken copy would leave it: its last
    // byte after the key "sizes" and the list's head.
    std::string damagedBytes = bytes;
    const auto size = damagedBytes.find("sizes") + 6;
    ASSERT_LT(size, damagedBytes.size());
    const unsigned head = static_cast<unsigned char>(damagedBytes[size]) & 0x1F;
    const std::size_t last = size + (head < 24 ? 0 : 1u << (head - 24));
    damagedBytes[last] = static_cast<char>(damagedBytes[last] ^ 1);
    const std::string damaged = write("damaged.vscan", damagedBytes);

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
         "it was written in format version 1, and this program reads versions 4 to 5 only; scan "
         "the volume again with --save"},
        {ntfs, unchecked,
         "it was written in format version 2, and this program reads versions 4 to 5 only; scan "
         "the volume again with --save"},
        {ntfs, version3,
         "it was written in format version 3, and this program reads versions 4 to 5 only; scan "
         "the volume again with --save"},
        {ntfs, unsealed, "it is damaged (it does not end with the checksum of its contents)"},
        {ntfs, newer, "format version 7"},
        {ntfs, shortColumn, "the column 'sizes' has"},
        {ntfs, farRecord, "row 1's 'recordNumbers' is out of range"},
        {ntfs, badAttribute, "row 1's 'attributeOffsets' is out of range"},
        {ntfs, farRun, "row 1's 'ntfsData' is out of range"},
        {ntfs, overlappingRuns, "row 1's 'ntfsData' is out of range"},
        {ntfs, badTime, "row 1's 'modified' is out of range"},
        {ntfs, wrappedOffset, "row 1's 'modified' is out of range"},
        {ntfs, noCluster, "its cluster size 0 is not possible"},
        {ntfs, farMft, "a piece of the MFT's 'lcn' is not a number"},
        {ntfs, notAScan, "it is not a saved scan of vellora-cli"},
        {ntfs, damaged, "it is damaged (its contents do not match their checksum)"},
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

// A little-endian field of an image's bytes, read or written in place.
std::uint64_t Le(const std::string& bytes, std::uint64_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    }
    return value;
}
void PutLe(std::string& bytes, std::uint64_t at, int width, std::uint64_t value) {
    for (int i = 0; i < width; ++i) {
        bytes.at(at + i) = static_cast<char>(value >> (8 * i));
    }
}

// What a copy onto the volume does when its new file takes the cluster the saved scan's first
// deleted file starts at: the file's bytes go there, and the cluster is marked taken where the
// file system keeps that (both FATs; exFAT's and NTFS's cluster bitmap). The boot sector stays.
void TakeFirstDeletedCluster(std::string& image, const nlohmann::json& doc) {
    const std::string fileSystem = doc["geometry"]["fileSystem"];
    const std::uint64_t clusterSize = doc["geometry"]["clusterSize"];
    std::uint64_t offset = 0;
    if (fileSystem == "NTFS") {
        // The first row with data runs: [error, stream, modified, resident, bytes, initialized,
        // unit clusters, vcn, lcn, ...].
        for (const auto& d : doc["rows"]["ntfsData"]) {
            if (d.size() > 8) {
                offset = d[8].get<std::uint64_t>() * clusterSize;
                break;
            }
        }
    } else {
        offset = doc["rows"]["fatStartOffsets"][0];
    }
    ASSERT_GT(offset, 0u);
    ASSERT_LT(offset + clusterSize, image.size());
    image.replace(offset, clusterSize, std::string(clusterSize, 'N'));

    std::uint64_t bitmap = 0;
    std::uint64_t bit = 0;
    if (fileSystem == "FAT" || fileSystem == "FAT32") {
        const std::uint64_t sector = Le(image, 11, 2);
        const std::uint64_t reserved = Le(image, 14, 2);
        const std::uint64_t fats = Le(image, 16, 1);
        const std::uint64_t rootSectors = (Le(image, 17, 2) * 32 + sector - 1) / sector;
        const std::uint64_t fatSectors =
            Le(image, 22, 2) != 0 ? Le(image, 22, 2) : Le(image, 36, 4);
        const std::uint64_t data = (reserved + fats * fatSectors + rootSectors) * sector;
        const std::uint64_t cluster = (offset - data) / clusterSize + 2;
        const int width = fileSystem == "FAT32" ? 4 : 2;
        for (std::uint64_t k = 0; k < fats; ++k) {
            PutLe(image, (reserved + k * fatSectors) * sector + cluster * width, width,
                  width == 4 ? 0x0FFFFFFF : 0xFFFF);
        }
        return;
    }
    if (fileSystem == "exFAT") {
        const std::uint64_t heap = Le(image, 88, 4) << Le(image, 108, 1);
        const std::uint64_t root = heap + (Le(image, 96, 4) - 2) * clusterSize;
        std::uint64_t at = root;
        while (Le(image, at, 1) != 0x81) {
            at += 32;
        }
        bitmap = heap + (Le(image, at + 20, 4) - 2) * clusterSize;
        bit = (offset - heap) / clusterSize;
    } else {
        // $Bitmap is record 6: its data attribute's first run.
        const std::uint64_t mft = Le(image, 0x30, 8) * clusterSize;
        const auto perRecord = static_cast<std::int8_t>(Le(image, 0x40, 1));
        const std::uint64_t recordSize =
            perRecord < 0 ? std::uint64_t{1} << -perRecord : perRecord * clusterSize;
        const std::uint64_t record = mft + 6 * recordSize;
        std::uint64_t at = record + Le(image, record + 0x14, 2);
        while (Le(image, at, 4) != 0x80) {
            at += Le(image, at + 4, 4);
        }
        const std::uint64_t runs = at + Le(image, at + 0x20, 2);
        const int lengthBytes = static_cast<int>(Le(image, runs, 1) & 15);
        const int lcnBytes = static_cast<int>(Le(image, runs, 1) >> 4);
        bitmap = Le(image, runs + 1 + lengthBytes, lcnBytes) * clusterSize;
        bit = offset / clusterSize;
    }
    const std::uint64_t byte = bitmap + bit / 8;
    ASSERT_EQ(Le(image, byte, 1) >> (bit % 8) & 1, 0u) << "the cluster is free";
    PutLe(image, byte, 1, Le(image, byte, 1) | 1u << (bit % 8));
}

// An empty file made in the FAT16 root: an entry in its region, the first free or deleted one,
// and no cluster.
void AddEmptyFileToTheRoot(std::string& image) {
    const std::uint64_t sector = Le(image, 11, 2);
    const std::uint64_t root = (Le(image, 14, 2) + Le(image, 16, 1) * Le(image, 22, 2)) * sector;
    for (std::uint64_t at = root; at < root + Le(image, 17, 2) * 32; at += 32) {
        if (image.at(at) == '\0' || image.at(at) == '\xE5') {
            image.replace(at, 12, "NEW     TXT\x20");
            return;
        }
    }
    FAIL() << "the root is full";
}

// The files the saved scan lists may be overwritten once the volume was written to, though its
// boot sector stays as it was: such a saved scan is refused, naming what changed, before anything
// is written.
TEST(SavedScanTest, ASavedScanOfAVolumeWrittenToSinceIsRefused) {
    struct Case {
        std::string image;
        bool emptyFileInRoot;
        std::string errText;
    };
    const std::vector<Case> cases = {
        {"fat16.img", false, "its allocation table differs (files were written or deleted since)"},
        {"fat32.img", false, "its allocation table differs (files were written or deleted since)"},
        {"exfat.img", false, "its cluster bitmap differs (files were written or deleted since)"},
        {"ntfs.img", false, "its cluster bitmap differs (files were written or deleted since)"},
        {"fat16.img", true, "its root folder differs (files were written or deleted since)"},
    };
    const std::string dir = test::ScratchDir("saved-written");
    int n = 0;
    for (const Case& c : cases) {
        const std::string volume = test::FixturePath(c.image);
        if (!fs::exists(volume)) {
            GTEST_SKIP() << "fixtures not built";
        }
        const std::string copy = dir + "/" + std::to_string(++n) + "-" + c.image;
        const std::string saved = copy + ".vscan";
        fs::copy_file(volume, copy);
        ASSERT_EQ(RunCli({"scan", "-q", copy, "--save", saved}).status, 0) << c.image;
        std::string image = ReadAll(copy);
        if (c.emptyFileInRoot) {
            AddEmptyFileToTheRoot(image);
        } else {
            TakeFirstDeletedCluster(image, Decode(ReadAll(saved)));
        }
        test::WriteFile(copy, image);
        const std::string to = dir + "/out";
        const CliResult r = RunCli({"recover", "-q", copy, "--from", saved, "--all", "--to", to});
        EXPECT_EQ(r.status, 1) << copy << ": " << r.err;
        EXPECT_EQ(r.err, "vellora-cli: cannot use the saved scan " + saved + ": " + copy +
                             " is not the volume it was saved of (" + copy + "): " + c.errText +
                             "\n")
            << copy;
        EXPECT_FALSE(fs::exists(to)) << copy;
    }
}

TEST(SavedScanTest, OptionsOfAScanCannotGoWithFrom) {
    const std::string dir = test::ScratchDir("saved-options");
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--type", "doc"},
                                                  {"--zero-size"},
                                                  {"--limit", "5"},
                                                  {"--deep"},
                                                  {"--min-size", "4096"},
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
    // 1 MiB of zeros has no boot sector to recognise, so the scan fails with a status of its own,
    // 3, where a refused saved scan gives 1.
    test::WriteFile(dir + "/zeros.img", std::string(1 << 20, '\0'));
    const CliResult r = RunCli({"scan", "-q", dir + "/zeros.img", "--save", dir + "/s.vscan"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/s.vscan"));
    // The target is an existing folder. The message about it must appear even though a scan of
    // this volume would fail anyway.
    const CliResult folder = RunCli({"scan", "-q", dir + "/zeros.img", "--save", dir});
    EXPECT_NE(folder.status, 0);
    EXPECT_NE(folder.err.find("cannot write the saved scan " + dir + ": it is a folder"),
              std::string::npos)
        << folder.err;
}

}  // namespace
}  // namespace vellora::cli
