// The media and document types over real small files: each starts where its file does and no
// other type claims it, ends exactly at the file's end (also with another file's bytes after
// it), keeps what the file says about itself, and ends cleanly, within its limit and not as
// whole, when the file is cut short or damaged.

#include <gtest/gtest.h>

#include "tests/core/carving/media_carve_test_util.h"

namespace vellora::carving {
namespace {

using media_test::CarvingFixture;
using media_test::Head;
using media_test::Walk;

struct Expected {
    const char* file;
    const char* type;
    const char* extension;
    CarveCheck check;
    const char* title = "";
    const char* artist = "";
    const char* camera = "";
    TimeKind time = TimeKind::None;
};

constexpr Expected kFiles[] = {
    {"archive.zip", "zip", "zip", CarveCheck::Whole},
    {"streamed.zip", "zip", "zip", CarveCheck::Whole},
    {"report.docx", "zip", "docx", CarveCheck::Whole, "Quarterly report & Ümläut", "", "",
     TimeKind::WithOffset},
    {"sheet.xlsx", "zip", "xlsx", CarveCheck::Whole},
    {"notes.odt", "zip", "odt", CarveCheck::Whole, "Trip notes", "", "", TimeKind::Local},
    {"book.epub", "zip", "epub", CarveCheck::Whole, "A 书 of stories"},
    {"letter.pdf", "pdf", "pdf", CarveCheck::Whole, "Letter (draft) to émile", "", "",
     TimeKind::WithOffset},
    {"updated.pdf", "pdf", "pdf", CarveCheck::Whole, "Updated – ÷", "", "", TimeKind::Local},
    {"linearized.pdf", "pdf", "pdf", CarveCheck::Whole, "Letter (draft) to émile", "", "",
     TimeKind::WithOffset},
    // Cross-references in a stream are not checked; the Info object is in an object stream.
    {"compressed.pdf", "pdf", "pdf", CarveCheck::Unchecked, "Updated – ÷", "", "", TimeKind::Local},
    {"minutes.doc", "ole2", "doc", CarveCheck::Whole, "Minutes of the meeting", "", "",
     TimeKind::FileTime},
    {"birds.wav", "riff", "wav", CarveCheck::Unchecked, "Bird songs", "Jane"},
    {"contacts.sqlite", "sqlite", "sqlite", CarveCheck::Unchecked},
    {"memo.rtf", "rtf", "rtf", CarveCheck::Unchecked, "Memo to François", "", "", TimeKind::Local},
    {"clip.mp4", "iso-media", "mp4", CarveCheck::Whole, "", "", "", TimeKind::FileTime},
    {"clip.mov", "iso-media", "mov", CarveCheck::Whole, "", "", "Canon EOS 80D",
     TimeKind::FileTime},
    {"phone.mov", "iso-media", "mov", CarveCheck::Whole, "", "", "Apple iPhone 12",
     TimeKind::FileTime},
    {"tune.m4a", "iso-media", "m4a", CarveCheck::Whole},
    {"photo.heic", "iso-media", "heic", CarveCheck::Unchecked, "", "", "Apple iPhone 12",
     TimeKind::WithOffset},
    {"photo.avif", "iso-media", "avif", CarveCheck::Unchecked, "", "", "Canon EOS R5",
     TimeKind::Local},
    {"clip.mkv", "matroska", "mkv", CarveCheck::Unchecked, "Garden party"},
    {"clip.webm", "matroska", "webm", CarveCheck::Unchecked},
    {"clip.avi", "riff", "avi", CarveCheck::Unchecked},
    {"song.mp3", "mp3", "mp3", CarveCheck::Unchecked, "Hoppípolla", "Sigur Rós"},
    {"song.flac", "flac", "flac", CarveCheck::Whole},
    {"song.ogg", "ogg", "ogg", CarveCheck::Whole, "Hoppípolla", "Sigur Rós"},
    {"song.opus", "ogg", "opus", CarveCheck::Whole, "Hoppípolla", "Sigur Rós"},
};

TEST(MediaDocumentTypesTest, EachFileStartsOnlyAsItsTypeAndEndsAtItsEnd) {
    const auto other = CarvingFixture("letter.pdf");
    for (const Expected& e : kFiles) {
        SCOPED_TRACE(e.file);
        const auto bytes = CarvingFixture(e.file);
        ASSERT_FALSE(bytes.empty());
        for (const CarveType& type : MediaAndDocumentCarveTypes()) {
            EXPECT_EQ(type.starts(Head(bytes)), type.name == e.type) << type.name;
        }
        const auto file = Walk(e.type, bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->length, bytes.size());
        EXPECT_EQ(file->extension, e.extension);
        EXPECT_EQ(file->check, e.check);
        EXPECT_EQ(file->meta.title, e.title);
        EXPECT_EQ(file->meta.artist, e.artist);
        EXPECT_EQ(file->meta.camera, e.camera);
        EXPECT_EQ(file->meta.taken.kind, e.time);

        // Somewhere in a volume, with another file's bytes right after it.
        std::vector<std::byte> volume(4096, std::byte{0});
        volume.insert(volume.end(), bytes.begin(), bytes.end());
        volume.insert(volume.end(), other.begin(), other.end());
        const auto placed = Walk(e.type, volume, 4096);
        ASSERT_TRUE(placed.has_value());
        EXPECT_EQ(placed->length, bytes.size());
        EXPECT_EQ(placed->check, e.check);
    }
}

// The times as the files give them.
TEST(MediaDocumentTypesTest, TimesAreTheOnesTheFilesGive) {
    const auto time = [](const char* name, const char* type) {
        return Walk(type, CarvingFixture(name))->meta.taken;
    };
    // 2020-08-27 23:16:12 UTC in 100-nanosecond units since 1601.
    const std::uint64_t clip = (1598570172ull + 11644473600ull) * 10000000ull;
    EXPECT_EQ(time("clip.mp4", "iso-media").fileTime, clip);
    EXPECT_EQ(time("clip.mov", "iso-media").fileTime, clip);
    EXPECT_EQ(time("minutes.doc", "ole2").fileTime, (1525590489ull + 11644473600ull) * 10000000ull);
    const ModifiedTime pdf = time("letter.pdf", "pdf");
    EXPECT_EQ(pdf.fields, (CalendarFields{2019, 1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(pdf.offsetMinutes, 60);
    EXPECT_EQ(time("report.docx", "zip").fields, (CalendarFields{2021, 3, 4, 5, 6, 7, 0}));
    EXPECT_EQ(time("report.docx", "zip").offsetMinutes, 0);
    EXPECT_EQ(time("notes.odt", "zip").fields, (CalendarFields{2020, 2, 3, 4, 5, 6, 0}));
    EXPECT_EQ(time("memo.rtf", "rtf").fields, (CalendarFields{2017, 6, 5, 4, 3, 0, 0}));
    EXPECT_EQ(time("photo.heic", "iso-media").fields, (CalendarFields{2019, 7, 14, 12, 34, 56, 0}));
    EXPECT_EQ(time("photo.heic", "iso-media").offsetMinutes, 120);
    EXPECT_EQ(time("photo.avif", "iso-media").fields, (CalendarFields{2019, 7, 14, 12, 34, 56, 0}));
}

// Every file cut short at many places, and read with a limit short of its end: the walk ends
// within what it may read, never calls the bytes whole, and keeps something where it still
// knows its type.
TEST(MediaDocumentTypesTest, CutShortEndsWithinTheLimitAndNotWhole) {
    for (const Expected& e : kFiles) {
        SCOPED_TRACE(e.file);
        const auto bytes = CarvingFixture(e.file);
        const std::size_t step = std::max<std::size_t>(1, bytes.size() / 61);
        for (std::size_t cut = 1; cut < bytes.size(); cut += step) {
            SCOPED_TRACE(cut);
            const std::vector<std::byte> shorter(bytes.begin(), bytes.begin() + cut);
            for (const auto& file : {Walk(e.type, shorter), Walk(e.type, bytes, 0, cut)}) {
                if (!file) {
                    continue;
                }
                EXPECT_GT(file->length, 0u);
                EXPECT_LE(file->length, cut);
                EXPECT_NE(file->check, CarveCheck::Whole);
            }
        }
    }
}

// Damaged bytes anywhere: the walk stays within the bytes and ends.
TEST(MediaDocumentTypesTest, DamagedBytesEndCleanly) {
    for (const Expected& e : kFiles) {
        SCOPED_TRACE(e.file);
        const auto bytes = CarvingFixture(e.file);
        const std::size_t step = std::max<std::size_t>(1, bytes.size() / 97);
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            for (const std::byte value :
                 {std::byte{0}, std::byte{0xFF}, bytes[at] ^ std::byte{0x10}}) {
                auto damaged = bytes;
                damaged[at] = value;
                const auto file = Walk(e.type, damaged);
                if (file) {
                    EXPECT_GT(file->length, 0u);
                    EXPECT_LE(file->length, damaged.size());
                }
            }
        }
    }
}

}  // namespace
}  // namespace vellora::carving
