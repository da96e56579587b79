#include "core/carving/carved_rows.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vellora::carving
