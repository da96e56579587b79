// Scans every fixture volume and recovers every deleted file it lists, with original paths;
// the copies must match the contents the manifest recorded before deletion, stand under their
// own names (named streams as "name:stream") with their modification times, and the scanned
// image must be left byte for byte as it was.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "core/codec/codec_image.h"
#include "core/preview/preview_bytes.h"
#include "core/recovery/entries_thread.h"
#include "core/recovery/safe_path.h"
#include "core/scan/scan_entries_thread.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

std::string Sha256OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

struct VolumeCase {
    const char* image;
    int partition;  // 0: the whole image
    FileSystem fileSystem;
};

void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << c.image << "@" << c.partition;
}

// Files whose contents the volume no longer holds as they were written: compressed data is
// copied as stored, a few entries sit where only an orphan search finds them, and a fragmented
// exFAT file's freed chain no longer tells where its later clusters lie.
bool Recoverable(const nlohmann::json& e, FileSystem fileSystem) {
    const std::string note = e.value("note", "");
    return e.value("deleted", false) && e.value("kind", "") == "file" &&
           !e.value("overwritten", false) && note != "reused-parent" &&
           note.find("entry-in-second-cluster-of-deleted-folder") == std::string::npos &&
           !(fileSystem == FileSystem::Exfat && note == "fragmented");
}

// "2009-03-05T14:07:09Z" as seconds since 1970.
std::int64_t UtcSeconds(const std::string& iso) {
    std::tm t{};
    std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                &t.tm_min, &t.tm_sec);
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&t));
}

std::int64_t ModifiedSeconds(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// Scans a fixture volume and recovers every file it lists below `dest`, with original paths.
std::vector<FileReport> ScanAndRecover(const std::string& volume, FileSystem fileSystem,
                                       const std::string& dest, test::RecordingHost& host) {
    AppData data;
    data.m_diskRoot = volume + "/";
    data.m_fileSystem = fileSystem;
    ScanOptions options;
    options.scanZeroSizeFiles = true;
    CScanEntriesThread scan(data, host, options);
    scan.InitInstance();
    EXPECT_EQ(scan.Outcome(), ScanOutcome::Completed);
    data.m_destinationFolder = dest;
    CEntriesThread recovery(data, host,
                            SelectRows(data, LeadingRows(data), FolderLayout::OriginalPath));
    recovery.InitInstance();
    return recovery.Reports();
}

class FixtureRecoveryTest : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(FixtureRecoveryTest, CopiesMatchTheManifestAndTheImageIsUntouched) {
    const VolumeCase c = GetParam();
    const std::string image = test::FixturePath(c.image);
    if (!fs::exists(image)) {
        GTEST_SKIP() << "fixture " << c.image << " not built";
    }
    const std::string before = Sha256OfFile(image);
    const std::string name = c.partition == 0 ? image : image + "@" + std::to_string(c.partition);

    const std::string dest =
        test::ScratchDir(std::string("fixture-recovery-") + c.image + std::to_string(c.partition)) +
        "/";
    test::RecordingHost host;
    const std::vector<FileReport> reports = ScanAndRecover(name, c.fileSystem, dest, host);

    std::set<std::string> recovered;
    for (const FileReport& r : reports) {
        if (r.outcome == FileOutcome::Recovered) {
            recovered.insert(Sha256OfFile(r.path));
        }
    }
    int checked = 0;
    for (const auto& e : test::FixtureManifest(c.image)["entries"]) {
        if (e.value("partition", 0) != c.partition || !Recoverable(e, c.fileSystem)) {
            continue;
        }
        ++checked;
        EXPECT_TRUE(recovered.count(e["sha256"].get<std::string>()) == 1)
            << e["path"] << " was not recovered intact";
        // FAT 8.3 names of deleted files have lost their first character.
        if (e.value("note", "") != "long-name" && IsFatFamily(c.fileSystem)) {
            continue;
        }
        std::string path = dest + e["path"].get<std::string>();
        if (e.contains("stream")) {
            path += ":" + e["stream"].get<std::string>();
        }
        if (!fs::exists(path)) {
            ADD_FAILURE() << path << " is not below its former folder under its own name";
            continue;
        }
        EXPECT_EQ(Sha256OfFile(path), e["sha256"]) << path;
        // The fixtures' FAT times were written in UTC, and the tests run in UTC.
        EXPECT_EQ(ModifiedSeconds(path), UtcSeconds(e["modified"])) << path;
    }
    EXPECT_GE(checked, 2);
    // Nothing conflicts: a named stream comes back beside its file.
    EXPECT_TRUE(host.questions.empty());
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        EXPECT_EQ(entry.path().string().find(".recovering"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(Sha256OfFile(image), before) << "the scanned image changed";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureRecoveryTest,
                         ::testing::Values(VolumeCase{"ntfs.img", 0, FileSystem::Ntfs},
                                           VolumeCase{"fat16.img", 0, FileSystem::Fat16},
                                           VolumeCase{"fat32.img", 0, FileSystem::Fat32},
                                           VolumeCase{"disk.img", 1, FileSystem::Ntfs},
                                           VolumeCase{"disk.img", 2, FileSystem::Fat16},
                                           VolumeCase{"names-ntfs.img", 0, FileSystem::Ntfs},
                                           VolumeCase{"names-fat.img", 0, FileSystem::Fat16},
                                           VolumeCase{"exfat.img", 0, FileSystem::Exfat}),
                         [](const auto& info) {
                             std::string n = info.param.image;
                             n = n.substr(0, n.find('.'));
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n + (info.param.partition
                                             ? "_" + std::to_string(info.param.partition)
                                             : "");
                         });

// Compressed, sparse and fragmented files (tools/fixtures/make_ntfs_pieces.sh), whose runs
// continue in extension records, some of them in a later fragment of $MFT: each comes back
// whole under its own name, as icat gives it, and is listed with its size.
TEST(FixturePiecesTest, EveryDeletedFileComesBackWhole) {
    const std::string image = test::FixturePath("ntfs-pieces.img");
    std::ifstream sums(std::string(VELLORA_FIXTURE_SOURCE_DIR) + "/ntfs-pieces.sha256");
    ASSERT_TRUE(fs::exists(image) && sums);
    const std::string dest = test::ScratchDir("fixture-recovery-pieces") + "/";
    test::RecordingHost host;
    AppData data;
    data.m_diskRoot = image + "/";
    data.m_fileSystem = FileSystem::Ntfs;
    ScanOptions options;
    options.scanZeroSizeFiles = true;
    CScanEntriesThread scan(data, host, options);
    scan.InitInstance();
    ASSERT_EQ(scan.Outcome(), ScanOutcome::Completed);
    struct Expected {
        std::string sha;
        std::uint64_t size = 0;
    };
    std::map<std::string, Expected> expected;
    std::string sha, path;
    std::uint64_t size = 0;
    while (sums >> sha >> size >> path) {
        expected[path] = {sha, size};
    }
    ASSERT_EQ(expected.size(), 10u);
    // The volume's other deleted files are the small ones freed to make holes.
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < data.RowCount(); ++i) {
        const std::string& location = LocationText(data, i);
        if (location.rfind(data.m_diskRoot, 0) != 0) {
            continue;
        }
        const std::string listed = location.substr(data.m_diskRoot.size()) + data.m_names[i];
        if (const auto it = expected.find(listed); it != expected.end()) {
            EXPECT_EQ(data.m_sizes[i], it->second.size) << listed;
            rows.push_back(i);
        }
    }
    ASSERT_EQ(rows.size(), expected.size()) << "not every file is listed";
    data.m_destinationFolder = dest;
    CEntriesThread recovery(data, host, SelectRows(data, rows, FolderLayout::OriginalPath));
    recovery.InitInstance();
    for (const FileReport& r : recovery.Reports()) {
        EXPECT_EQ(r.outcome, FileOutcome::Recovered) << r.path << ": " << r.reason;
    }
    int checked = 0;
    for (const auto& [file, e] : expected) {
        EXPECT_EQ(Sha256OfFile(dest + file), e.sha) << file;
        ++checked;
    }
    // The wholly sparse file is left a hole (where the destination can hold one).
    struct stat st {};
    ASSERT_EQ(::stat((dest + "allhole.bin").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, st.st_size / 2);

    // The compressed JPEG previews: the preview's bytes are the picture's.
    std::ifstream jpeg(std::string(VELLORA_FIXTURE_SOURCE_DIR) + "/images/photo-1024x768.jpg",
                       std::ios::binary);
    const std::string picture{std::istreambuf_iterator<char>(jpeg), {}};
    for (std::size_t i = 0; i < data.RowCount(); ++i) {
        if (data.m_names[i] != "photo.jpg") {
            continue;
        }
        std::string error;
        const auto bytes = AssemblePreviewBytes(data, i, error);
        ASSERT_TRUE(bytes) << error;
        EXPECT_TRUE(bytes->problem.empty()) << bytes->problem;
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(bytes->data.data()),
                                bytes->data.size()) == picture);
        Bitmap decoded;
        EXPECT_TRUE(
            DecodeJpeg(bytes->data.data(), bytes->data.size(), CodecLimits{}, decoded, error))
            << error;
        EXPECT_EQ(decoded.width, 1024u);
        ++checked;
    }
    EXPECT_EQ(checked, 11);
}

// FAT keeps local time, NTFS UTC: in New York a FAT file written at 10:20:30 on a June day was
// written at 14:20:30 UTC, while the NTFS time does not move.
// Sizes of 2^62, as a saved scan may hold them: each file is copied as far as its data goes and
// reported incomplete, never extended with zeros to a size no volume holds.
TEST(FixtureRecoveryDamagedSizes, SizesBeyondTheDataAreMissingNotZeros) {
    constexpr std::uint64_t kClaimed = std::uint64_t{1} << 62;
    for (const auto& [image, fileSystem] :
         {std::pair{"ntfs.img", FileSystem::Ntfs}, {"exfat.img", FileSystem::Exfat}}) {
        SCOPED_TRACE(image);
        const std::string volume = test::FixturePath(image);
        if (!fs::exists(volume)) {
            GTEST_SKIP() << "fixtures not built";
        }
        AppData data;
        data.m_diskRoot = volume + "/";
        data.m_fileSystem = fileSystem;
        test::RecordingHost host;
        CScanEntriesThread scan(data, host, ScanOptions{});
        scan.InitInstance();
        ASSERT_GT(data.RowCount(), 3u);
        for (std::size_t row = 0; row < 3; ++row) {
            data.m_sizes[row] = kClaimed;
        }
        data.m_destinationFolder = test::ScratchDir("claimed-" + FileSystemText(fileSystem)) + "/";
        CEntriesThread recovery(data, host,
                                SelectRows(data, LeadingRows(data, 3), FolderLayout::Flat));
        recovery.InitInstance();
        ASSERT_EQ(recovery.Reports().size(), 3u);
        for (const FileReport& r : recovery.Reports()) {
            EXPECT_EQ(r.outcome, FileOutcome::Incomplete) << r.path;
            EXPECT_EQ(r.reason.rfind("its size of 4611686018427387904 bytes is more than its data "
                                     "holds (",
                                     0),
                      0u)
                << r.reason;
            EXPECT_LT(r.bytes, fs::file_size(volume)) << r.path;
            EXPECT_EQ(fs::file_size(r.path), r.bytes) << r.path;
        }
    }
}

TEST(FixtureRecoveryTimes, FatTimesAreLocalAndNtfsTimesAreUtc) {
    if (!fs::exists(test::FixturePath("names-fat.img"))) {
        GTEST_SKIP() << "fixtures not built";
    }
    const char* previous = std::getenv("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    ::tzset();
    const std::string dest = test::ScratchDir("fixture-times") + "/";
    fs::create_directories(dest + "fat");
    fs::create_directories(dest + "ntfs");
    test::RecordingHost host;
    ScanAndRecover(test::FixturePath("names-fat.img"), FileSystem::Fat16, dest + "fat/", host);
    ScanAndRecover(test::FixturePath("names-ntfs.img"), FileSystem::Ntfs, dest + "ntfs/", host);
    if (previous != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    EXPECT_EQ(ModifiedSeconds(dest + "fat/Invoice, March.pdf"), UtcSeconds("2010-06-15T14:20:30Z"));
    EXPECT_EQ(ModifiedSeconds(dest + "ntfs/Letters/Dear John, hello.txt"),
              UtcSeconds("2011-07-04T18:45:12Z"));
}

// One old file of the quick-formatted volume (tools/fixtures/make_ntfs_formatted.sh), or one
// old folder, and what of it survived the format.
struct FormattedEntry {
    std::string sha;
    std::uint64_t size = 0;
    std::uint64_t record = 0;
    bool recordKept = false;
    bool dataKept = false;
    std::string path;
};

std::vector<FormattedEntry> FormattedEntries(bool folders) {
    std::ifstream in(std::string(VELLORA_FIXTURE_SOURCE_DIR) + "/ntfs-formatted.expected");
    std::vector<FormattedEntry> entries;
    std::string sha, size, record, recordKept, dataKept, path;
    while (in >> sha >> size >> record >> recordKept >> dataKept &&
           std::getline(in >> std::ws, path)) {
        if ((sha == "folder") != folders) {
            continue;
        }
        entries.push_back({sha, size == "-" ? 0 : std::stoull(size), std::stoull(record),
                           recordKept == "kept", dataKept == "kept", path});
    }
    return entries;
}

// Where the deep scan must show an old file: below the disk root, its folders' names up from
// the deepest whose record survived; above a folder whose record is gone, "Lost folder N".
std::string FormerLocation(const std::string& path, const std::vector<FormattedEntry>& folders) {
    std::string location;
    for (std::string folder = fs::path(path).parent_path().string(); !folder.empty();
         folder = fs::path(folder).parent_path().string()) {
        const auto it = std::find_if(folders.begin(), folders.end(),
                                     [&](const FormattedEntry& f) { return f.path == folder; });
        if (it == folders.end()) {
            return "?";
        }
        if (!it->recordKept) {
            return "Lost folder " + std::to_string(it->record) + "/" + location;
        }
        location = fs::path(folder).filename().string() + "/" + location;
    }
    return location;
}

// A card a camera quick-formatted and wrote three new photos to: the normal scan lists nothing,
// the deep scan every old file whose record survived, at its former place, and recovers byte
// for byte every one whose data survived too; one whose data was overwritten has a low chance.
TEST(FixtureDeepScanTest, QuickFormattedNtfsVolume) {
    const std::string image = test::FixturePath("ntfs-formatted.img");
    const std::vector<FormattedEntry> files = FormattedEntries(false);
    const std::vector<FormattedEntry> folders = FormattedEntries(true);
    ASSERT_EQ(files.size(), 17u);
    ASSERT_EQ(folders.size(), 7u);
    test::RecordingHost host;
    const auto scan = [&](bool deep, AppData& data) {
        data.m_diskRoot = image + "/";
        data.m_fileSystem = FileSystem::Ntfs;
        ScanOptions options;
        options.deepScan = deep;
        CScanEntriesThread worker(data, host, options);
        worker.InitInstance();
        EXPECT_EQ(worker.Outcome(), ScanOutcome::Completed);
    };
    AppData normal;
    scan(false, normal);
    EXPECT_EQ(normal.RowCount(), 0u);
    AppData data;
    scan(true, data);

    std::map<std::string, std::size_t> rowOf;
    for (std::size_t i = 0; i < data.RowCount(); ++i) {
        ASSERT_EQ(LocationText(data, i).rfind(data.m_diskRoot, 0), 0u) << LocationText(data, i);
        const std::string path =
            LocationText(data, i).substr(data.m_diskRoot.size()) + data.m_names[i];
        EXPECT_TRUE(rowOf.emplace(path, i).second) << path << " is listed twice";
        EXPECT_NE(data.m_recordOffsets[i], 0u) << path;
    }
    std::vector<std::size_t> rows;
    std::vector<const FormattedEntry*> whole;
    for (const FormattedEntry& f : files) {
        const std::string listed =
            FormerLocation(f.path, folders) + fs::path(f.path).filename().string();
        const auto it = rowOf.find(listed);
        if (!f.recordKept) {
            EXPECT_EQ(it, rowOf.end()) << listed;
            continue;
        }
        ASSERT_NE(it, rowOf.end()) << listed << " is not listed";
        EXPECT_EQ(data.m_sizes[it->second], f.size) << listed;
        EXPECT_EQ(ModifiedTimeText(data.m_modified[it->second]), "03/05/2009 14:07:09") << listed;
        if (f.dataKept) {
            rows.push_back(it->second);
            whole.push_back(&f);
        } else {
            EXPECT_LE(data.m_chances[it->second], 10) << listed;
        }
    }
    EXPECT_EQ(data.RowCount(), 13u);
    ASSERT_EQ(rows.size(), 9u);

    const std::string dest = test::ScratchDir("fixture-recovery-formatted") + "/";
    data.m_destinationFolder = dest;
    CEntriesThread recovery(data, host, SelectRows(data, rows, FolderLayout::OriginalPath));
    recovery.InitInstance();
    for (const FileReport& r : recovery.Reports()) {
        EXPECT_EQ(r.outcome, FileOutcome::Recovered) << r.path << ": " << r.reason;
    }
    for (const FormattedEntry* f : whole) {
        const std::string at =
            dest + FormerLocation(f->path, folders) + fs::path(f->path).filename().string();
        EXPECT_EQ(Sha256OfFile(at), f->sha) << at;
    }
}

}  // namespace
}  // namespace vellora
