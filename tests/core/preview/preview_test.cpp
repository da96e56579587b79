// The preview's byte assembly on volumes made by mkfs.fat + mtools and mkntfs + ntfs-3g that hold
// deleted pictures (tools/fixtures/make_preview_images.sh), and the preview's size arithmetic.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/codec/codec_image.h"
#include "core/preview/preview_bytes.h"
#include "core/preview/preview_size.h"
#include "core/scan/scan_entries_thread.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

std::vector<std::byte> SourcePicture(const std::string& name) {
    std::ifstream in(std::string(VELLORA_FIXTURE_SOURCE_DIR) + "/images/" + name, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::byte> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// The catalogue row of the deleted file `name`, ignoring its first letter (FAT shows it as
// "å") and ASCII case (the FAT volume holds 8.3 names only).
std::size_t RowOf(const AppData& data, const std::string& name) {
    auto lower = [](std::string s) {
        for (char& ch : s) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        return s;
    };
    const std::string tail = lower(name.substr(1));
    for (std::size_t i = 0; i < data.RowCount(); ++i) {
        const std::string shown = lower(data.m_names[i].substr(0, data.m_names[i].find(", ")));
        if (shown.size() >= tail.size() &&
            shown.compare(shown.size() - tail.size(), tail.size(), tail) == 0) {
            return i;
        }
    }
    ADD_FAILURE() << name << " is not in the catalogue";
    return 0;
}

struct VolumeCase {
    const char* image;
    FileSystem fileSystem;
};

void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << c.image;
}

class PreviewBytesTest : public ::testing::TestWithParam<VolumeCase> {
  protected:
    void SetUp() override {
        const std::string image = test::FixturePath(GetParam().image);
        if (!std::filesystem::exists(image)) {
            GTEST_SKIP() << "fixture not built";
        }
        data.m_diskRoot = image + "/";
        data.m_fileSystem = GetParam().fileSystem;
        test::RecordingHost host;
        CScanEntriesThread scan(data, host, ScanOptions{});
        scan.InitInstance();
        ASSERT_EQ(scan.Outcome(), ScanOutcome::Completed);
    }
    AppData data;
};

// The deleted pictures come back byte for byte, whatever their size or residence, and decode.
TEST_P(PreviewBytesTest, DeletedPicturesComeBackWholeAndDecode) {
    struct Case {
        const char* name;
        const char* source;
        ImageFormat format;
        std::uint32_t width, height;
    };
    for (const Case& c : {Case{"photo.jpg", "photo-1024x768.jpg", ImageFormat::Jpeg, 1024, 768},
                          Case{"anim.gif", "plain-30x20.gif", ImageFormat::Gif, 30, 20},
                          Case{"tiny.bmp", "os2-5x3.bmp", ImageFormat::Bmp, 5, 3}}) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto bytes = AssemblePreviewBytes(data, RowOf(data, c.name), error);
        ASSERT_TRUE(bytes) << error;
        EXPECT_EQ(bytes->problem, "");
        EXPECT_TRUE(bytes->data == SourcePicture(c.source));
        const CodecImage image(bytes->data.data(), bytes->data.size(), c.format);
        EXPECT_EQ(image.Width(), c.width);
        EXPECT_EQ(image.Height(), c.height);
    }
    // A file whose bytes hold no picture is read whole, and does not decode.
    std::string error;
    const auto broken = AssemblePreviewBytes(data, RowOf(data, "broken.jpg"), error);
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->data.size(), 6004u);
    EXPECT_FALSE(
        CodecImage(broken->data.data(), broken->data.size(), ImageFormat::Jpeg).HasPixels());
}

// Data that cannot be read leaves zeros, exactly the row's size of them, and says why; a size
// too large to hold in memory is not read at all.
TEST_P(PreviewBytesTest, UnreadableDataBecomesZerosOfTheRowsSize) {
    const std::size_t row = RowOf(data, "photo.jpg");
    const std::uint64_t size = data.m_sizes[row];
    std::string error;
    if (data.IsFat()) {
        data.m_startOffsets[row] = 1ull << 40;
    } else {
        data.m_recordNumbers[row] = 1u << 30;  // no MFT record of that number
    }
    const auto lost = AssemblePreviewBytes(data, row, error);
    ASSERT_TRUE(lost);
    EXPECT_NE(lost->problem, "");
    EXPECT_EQ(lost->data, std::vector<std::byte>(size));

    data.m_sizes[row] = (5ull << 30) + 100;  // above the cap, and not cut to its low 32 bits
    const auto tooLarge = AssemblePreviewBytes(data, row, error);
    ASSERT_TRUE(tooLarge);
    EXPECT_TRUE(tooLarge->data.empty());
    EXPECT_EQ(tooLarge->problem, "the file is too large to preview");

    EXPECT_FALSE(AssemblePreviewBytes(data, data.RowCount(), error));
    data.m_diskRoot = "/no/such/volume.img/";
    EXPECT_FALSE(AssemblePreviewBytes(data, row, error));
    EXPECT_NE(error, "");
}

// A sector of the picture that the disk cannot read: the rest of the picture is there, that
// sector is zeros, and the problem says which bytes.
TEST_P(PreviewBytesTest, AFailingSectorLeavesZerosAndSaysWhere) {
    const std::string image = test::FixturePath(GetParam().image);
    const std::vector<std::byte> whole = SourcePicture("photo-1024x768.jpg");
    std::ifstream in(image, std::ios::binary);
    const std::string disk{std::istreambuf_iterator<char>(in), {}};
    const std::size_t at =
        disk.find(std::string(reinterpret_cast<const char*>(whole.data()) + 8192, 512));
    ASSERT_NE(at, std::string::npos);
    SetReadFaultsForTests(image, {{at, 512}});
    std::string error;
    const auto bytes = AssemblePreviewBytes(data, RowOf(data, "photo.jpg"), error);
    SetReadFaultsForTests(image, {});
    ASSERT_TRUE(bytes) << error;
    EXPECT_EQ(bytes->problem, "its bytes 8192 to 8703 could not be read (input/output error)");
    std::vector<std::byte> expected = whole;
    std::fill_n(expected.begin() + 8192, 512, std::byte{0});
    EXPECT_TRUE(bytes->data == expected);
}

INSTANTIATE_TEST_SUITE_P(Volumes, PreviewBytesTest,
                         ::testing::Values(VolumeCase{"preview-fat.img", FileSystem::Fat16},
                                           VolumeCase{"preview-ntfs.img", FileSystem::Ntfs}));

// An exFAT camera card: every deleted file's preview bytes are the file's own, whether its clusters
// follow a FAT chain or lie in one run.
TEST(ExfatPreviewBytesTest, DeletedFilesComeBackWhole) {
    const std::string image = test::FixturePath("exfat.img");
    if (!std::filesystem::exists(image)) {
        GTEST_SKIP() << "fixture not built";
    }
    AppData data;
    data.m_diskRoot = image + "/";
    data.m_fileSystem = FileSystem::Exfat;
    test::RecordingHost host;
    CScanEntriesThread scan(data, host, ScanOptions{});
    scan.InitInstance();
    ASSERT_EQ(scan.Outcome(), ScanOutcome::Completed);
    int checked = 0;
    for (const auto& entry : test::FixtureManifest("exfat.img")["entries"]) {
        const std::string path = entry["path"];
        if (!entry["deleted"].get<bool>() || entry["kind"] != "file" || entry["size"] == 0 ||
            path.find("frag.bin") != std::string::npos) {
            continue;  // empty files are not listed; frag.bin's freed chain cannot be followed
        }
        // A row's path below the root: its location without the root, then its name.
        const std::string root = data.m_diskRoot.substr(0, data.m_diskRoot.size() - 1);
        std::size_t row = data.RowCount();
        for (std::size_t i = 0; i < data.RowCount(); ++i) {
            const std::string below = LocationText(data, i).substr(root.size());
            if ((below.empty() ? "" : below.substr(1) + "/") + data.m_names[i] == path) {
                row = i;
            }
        }
        ASSERT_LT(row, data.RowCount()) << path;
        std::string error;
        const auto bytes = AssemblePreviewBytes(data, row, error);
        ASSERT_TRUE(bytes) << error;
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(bytes->data.data()), bytes->data.size(),
               digest);
        char hex[2 * SHA256_DIGEST_LENGTH + 1];
        for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
            std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        }
        EXPECT_EQ(std::string(hex), entry["sha256"].get<std::string>()) << path;
        ++checked;
    }
    EXPECT_GE(checked, 3);
}

TEST(PreviewSizeTest, ScalesDownToThreeHundredFiftyAndSizesTheWindow) {
    struct Case {
        std::uint32_t width, height;
        bool decoded;
        std::uint32_t drawWidth, drawHeight, windowWidth, windowHeight;
    };
    const Case cases[] = {
        {1024, 768, true, 350, 262, 390, 312},  // factor 350/1024
        {200, 600, true, 116, 350, 360, 400},  {351, 100, true, 350, 99, 390, 149},
        {300, 200, true, 300, 200, 360, 250},  // no enlargement
        {320, 100, true, 320, 100, 360, 150},  {350, 350, true, 350, 350, 390, 400},
        {1, 1, true, 1, 1, 360, 51},           {65000, 1, true, 350, 0, 390, 50},
        {0, 0, false, 320, 150, 360, 200},  // the corrupt-file window
        {0, 500, false, 320, 150, 360, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const PreviewSize size = PreviewSizeOf(c.width, c.height);
        EXPECT_EQ(size.decoded, c.decoded);
        EXPECT_EQ(size.drawWidth, c.drawWidth);
        EXPECT_EQ(size.drawHeight, c.drawHeight);
        EXPECT_EQ(size.windowWidth, c.windowWidth);
        EXPECT_EQ(size.windowHeight, c.windowHeight);
    }
    // The constant lies below 1/350, so the longer side never falls short of 350.
    for (std::uint32_t side = 351; side <= 70000; ++side) {
        ASSERT_EQ(PreviewSizeOf(side, 1).drawWidth, 350u) << side;
        ASSERT_EQ(PreviewSizeOf(1, side).drawHeight, 350u) << side;
    }
}

}  // namespace
}  // namespace vellora
