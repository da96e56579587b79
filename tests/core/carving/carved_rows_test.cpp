#include "core/carving/carved_rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "tests/support/recording_host.h"

namespace vellora::carving {
namespace {

ModifiedTime Local(std::uint16_t y, std::uint8_t mo, std::uint8_t d, std::uint8_t h,
                   std::uint8_t mi, std::uint8_t s) {
    ModifiedTime t;
    t.kind = TimeKind::Local;
    t.fields = {y, mo, d, h, mi, s};
    return t;
}

CarvedFile File(const char* extension, ModifiedTime taken, std::string camera,
                std::string title = {}, std::string artist = {}) {
    CarvedFile f;
    f.length = 1;
    f.check = CarveCheck::Whole;
    f.extension = extension;
    f.meta.taken = taken;
    f.meta.camera = std::move(camera);
    f.meta.title = std::move(title);
    f.meta.artist = std::move(artist);
    return f;
}

TEST(CarvedRowsTest, NamesAFileByWhatItHolds) {
    struct Case {
        const char* what;
        CarvedFile file;
        std::uint64_t offset;
        const char* folder;
        const char* name;
    };
    CarvedFile photo = File("jpg", Local(2020, 8, 27, 23, 16, 12), "Canon EOS 80D");
    CarvedFile clip = File("mp4", Local(2021, 1, 2, 3, 4, 5), "");
    CarvedFile undated = File("png", {}, "");
    CarvedFile badDate = File("jpg", Local(2020, 13, 1, 0, 0, 0), "X");
    CarvedFile document = File("pdf", {}, "", "Holiday plans 2020", "");
    CarvedFile song = File("mp3", {}, "", "Yesterday", "The Beatles");
    CarvedFile titleOnly = File("flac", {}, "", "Intro", "");
    CarvedFile unsafe = File("docx", {}, "", " ../a/b\\c\x01\ttitle.. ", "");
    CarvedFile other = File("sqlite", {}, "");
    const std::vector<Case> cases = {
        {"photo", photo, 0, "Pictures/2020-08-27", "2020-08-27 23.16.12 Canon EOS 80D"},
        {"clip", clip, 0, "Videos/2021-01-02", "2021-01-02 03.04.05"},
        {"undated photo", undated, 12224 * 512, "Pictures", "png 0012224"},
        {"impossible date", badDate, 512, "Pictures", "jpg 0000001"},
        {"document", document, 0, "Documents", "Holiday plans 2020"},
        {"song", song, 0, "Music", "The Beatles - Yesterday"},
        {"title alone", titleOnly, 0, "Music", "Intro"},
        {"unsafe title", unsafe, 0, "Documents", "a b c title"},
        {"other", other, 1024, "Other", "sqlite 0000002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CarvedName name = CarvedNameOf(c.file, c.offset);
        EXPECT_EQ(name.folder, c.folder);
        EXPECT_EQ(name.name, c.name);
    }
}

TEST(CarvedRowsTest, BoundsANameAtAWholeCharacter) {
    std::string title;
    for (int i = 0; i < 100; ++i) {
        title += "\xC3\xA9";  // é
    }
    const std::string safe = SafeNamePiece(title, 121);
    EXPECT_EQ(safe.size(), 120u);
    EXPECT_EQ(SafeNamePiece(std::string("a\0b", 3)), "a b");
    EXPECT_EQ(SafeNamePiece("..."), "");
}

// A time zone set for one test and put back after it.
class ZoneForTest {
  public:
    explicit ZoneForTest(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            m_old = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneForTest() {
        if (m_old) {
            ::setenv("TZ", m_old->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ZoneForTest(const ZoneForTest&) = delete;
    ZoneForTest& operator=(const ZoneForTest&) = delete;

  private:
    std::optional<std::string> m_old;
};

// Rows in the order found: a clip's instant named in the zone the list shows it in, clashing
// names numbered, a find that is a listed row left out, the chance from the walk's check.
TEST(CarvedRowsTest, AppendsFindsAsRows) {
    // A zone away from UTC, so that the clip's name shows whether it is in the list's zone.
    const ZoneForTest zone("JST-9");
    RawVolume volume;
    AppData data;
    data.m_diskRoot = "card.img/";
    data.m_fileSystem = FileSystem::Fat32;
    test::RecordingHost host;
    WorkerControl control;
    WorkerProgress progress;
    ScanOptions options;
    ScanContext context{volume, data, host, control, progress, options};
    ModifiedTime instant;
    instant.kind = TimeKind::FileTime;
    instant.fileTime = (1598609472ULL + 11644473600ULL) * 10000000ULL;  // 2020-08-28 10:11:12 UTC
    const auto find = [](std::uint64_t at, std::uint64_t length, CarvedFile file) {
        file.length = length;
        CarveFind f;
        f.place.pieces[0] = {at, length};
        f.file = std::move(file);
        return f;
    };
    CarvedFile broken = File("jpg", {}, "");
    broken.check = CarveCheck::Broken;
    CarvedFile plain = File("txt", {}, "", "Notes", "");
    plain.check = CarveCheck::Unchecked;
    const std::vector<CarveFind> finds = {
        find(1024, 5000, File("mp4", instant, "")),
        find(8192, 700, File("pdf", {}, "", "Plan", "")),
        find(16384, 800, File("pdf", {}, "", "Plan", "")),
        find(32768, 900, broken),
        find(65536, 300, plain),
        find(131072, 400, File("pdf", {}, "", "Listed", "")),
    };
    ASSERT_EQ(AppendCarvedRows(context, finds, {{131072, 400}}), ScanResult::Completed);
    ASSERT_EQ(data.RowCount(), 5u);
    const std::string shown = ModifiedTimeText(data.m_modified[0]);  // MM/DD/YYYY hh:mm:ss
    const std::string day =
        shown.substr(6, 4) + "-" + shown.substr(0, 2) + "-" + shown.substr(3, 2);
    const std::string time =
        shown.substr(11, 2) + "." + shown.substr(14, 2) + "." + shown.substr(17, 2);
    EXPECT_EQ(data.m_names[0], day + " " + time + ".mp4");
    EXPECT_EQ(LocationText(data, 0), "card.img/Carved files/Videos/" + day);
    EXPECT_EQ(data.m_names[1], "Plan.pdf");
    EXPECT_EQ(data.m_names[2], "Plan (2).pdf");
    EXPECT_EQ(LocationText(data, 2), "card.img/Carved files/Documents");
    EXPECT_EQ(data.m_names[3], "jpg 0000064.jpg");
    EXPECT_EQ(data.m_names[4], "Notes.txt");
    EXPECT_EQ(LocationText(data, 4), "card.img/Carved files/Other");
    EXPECT_EQ(data.m_chances, (std::vector<std::int32_t>{99, 99, 99, 10, 50}));
    EXPECT_EQ(data.m_foundCount, 5u);
    EXPECT_EQ(data.m_startOffsets[1], 8192u);
    EXPECT_EQ(data.m_names[0].substr(0, 13), "2020-08-28 19");
}

// A find that begins inside the bytes of a listed row at least as sure as itself is a piece of
// that row (its head walked as a broken file, a picture inside it) and is left out; a whole
// file inside a row that is only a guess is kept.
TEST(CarvedRowsTest, LeavesOutPiecesOfListedRows) {
    RawVolume volume;
    AppData data;
    data.m_diskRoot = "card.img/";
    data.m_fileSystem = FileSystem::Fat32;
    test::RecordingHost host;
    WorkerControl control;
    WorkerProgress progress;
    ScanOptions options;
    ScanContext context{volume, data, host, control, progress, options};
    const auto find = [](std::uint64_t at, std::uint64_t length, CarveCheck check) {
        CarveFind f;
        f.file = File("jpg", {}, "");
        f.file.length = length;
        f.file.check = check;
        f.place.pieces[0] = {at, length};
        return f;
    };
    const std::vector<CarveFind> finds = {
        find(4096, 76, CarveCheck::Broken),     // the head of the sure row at 4096
        find(12288, 900, CarveCheck::Whole),    // inside its second piece
        find(16384, 76, CarveCheck::Broken),    // just past that piece
        find(65536, 5000, CarveCheck::Whole),   // inside a guessed row
        find(66048, 80, CarveCheck::Broken),    // inside the guessed row too, but no surer
        find(131072, 600, CarveCheck::Broken),  // inside a row of chance 10
    };
    const std::vector<ListedBytes> listed = {
        {4096, 4096, 99}, {12288, 4096, 99}, {65536, 8192, 1}, {131072, 4096, 10}};
    ASSERT_EQ(AppendCarvedRows(context, finds, {}, listed), ScanResult::Completed);
    ASSERT_EQ(data.RowCount(), 3u);
    EXPECT_EQ(data.m_startOffsets[0], 16384u);
    EXPECT_EQ(data.m_startOffsets[1], 65536u);
    EXPECT_EQ(data.m_startOffsets[2], 66048u);
}

}  // namespace
}  // namespace vellora::carving
