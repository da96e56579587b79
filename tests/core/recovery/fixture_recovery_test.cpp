// Scans every fixture volume and recovers every deleted file it lists, with original paths;
// the copies must match the contents the manifest recorded before deletion, and the scanned
// image must be left byte for byte as it was.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/recovery/entries_thread.h"
#include "core/recovery/ntfs_layout.h"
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
    const char* fileSystem;
};

void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << c.image << "@" << c.partition;
}

// Files whose contents the volume no longer holds as they were written: compressed data is
// copied as stored, and a few entries sit where only an orphan search finds them.
bool Recoverable(const nlohmann::json& e) {
    const std::string note = e.value("note", "");
    return e.value("deleted", false) && e.value("kind", "") == "file" &&
           !e.value("overwritten", false) && note != "compressed" && note != "reused-parent" &&
           note.find("entry-in-second-cluster-of-deleted-folder") == std::string::npos;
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

    AppData data;
    data.m_diskRoot = name + "/";
    data.m_fileSystemName = c.fileSystem;
    test::RecordingHost host;
    ScanOptions options;
    options.scanZeroSizeFiles = true;
    CScanEntriesThread scan(data, host, options);
    scan.InitInstance();
    ASSERT_EQ(scan.Outcome(), ScanOutcome::Completed);

    const std::string dest =
        test::ScratchDir(std::string("fixture-recovery-") + c.image + std::to_string(c.partition)) +
        "/";
    data.m_destinationFolder = dest;
    const RecoverySelection selection =
        SelectRows(data, LeadingRows(data), FolderLayout::OriginalPath);
    // Two streams of one file share a name: the second asks, and is written over the first
    // only when told to.
    host.conflictAnswers = {ConflictAnswer::SkipAll};
    CEntriesThread recovery(data, host, selection, &NtfsFileLayout);
    recovery.InitInstance();

    std::set<std::string> recovered;
    for (const FileReport& r : recovery.Reports()) {
        if (r.outcome == FileOutcome::Recovered) {
            recovered.insert(Sha256OfFile(r.path));
        }
    }
    int checked = 0;
    for (const auto& e : test::FixtureManifest(c.image)["entries"]) {
        if (e.value("partition", 0) != c.partition || !Recoverable(e) || e.contains("stream")) {
            continue;
        }
        ++checked;
        EXPECT_TRUE(recovered.count(e["sha256"].get<std::string>()) == 1)
            << e["path"] << " was not recovered intact";
        const std::string path = e["path"];
        if (e.value("note", "") == "long-name" || c.fileSystem == std::string("NTFS")) {
            EXPECT_TRUE(fs::exists(dest + path)) << path << " is not below its former folder";
        }
    }
    EXPECT_GE(checked, 2);
    if (std::string(c.image) == "ntfs.img") {
        EXPECT_EQ(host.questions.size(), 1u);  // the named stream of streamed.txt
    }
    EXPECT_EQ(Sha256OfFile(image), before) << "the scanned image changed";
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FixtureRecoveryTest,
    ::testing::Values(VolumeCase{"ntfs.img", 0, "NTFS"}, VolumeCase{"fat16.img", 0, "FAT"},
                      VolumeCase{"fat32.img", 0, "FAT32"}, VolumeCase{"disk.img", 1, "NTFS"},
                      VolumeCase{"disk.img", 2, "FAT"}),
    [](const auto& info) {
        std::string n = info.param.image;
        n = n.substr(0, n.find('.'));
        return n + (info.param.partition ? "_" + std::to_string(info.param.partition) : "");
    });

}  // namespace
}  // namespace vellora
