#include "core/recovery/file_layout.h"

#include <gtest/gtest.h>

#include "core/recovery/recovery_manifest.h"

namespace vellora {
namespace {

// A catalogue of one 100-byte row starting at byte 4096, of `fileSystem`; `fatColumn` false
// leaves the start-offset column empty, as a catalogue put together by hand may.
void OneRow(AppData& data, FileSystem fileSystem, bool fatColumn = true) {
    data.m_fileSystem = fileSystem;
    data.m_clusterSize = 512;
    data.m_names = {"a.txt"};
    data.m_modified = {ModifiedTime{}};
    data.m_sizes = {100};
    if (fatColumn) {
        data.m_startOffsets = {4096};
    }
}

// Every reader of a row (recovery, preview, mount) goes through LayoutOf: a row it cannot place
// gives an error and no bytes, never another file system's reading of its numbers.
TEST(LayoutOfTest, RefusesWhatItCannotPlace) {
    struct Case {
        const char* what;
        FileSystem fileSystem;
        bool fatColumn;
        std::size_t row;
        std::string error;
    };
    Case cases[] = {
        {"no file system", FileSystem::Unknown, true, 0, "the file system is not known"},
        {"a row past the catalogue", FileSystem::Fat32, true, 1, "it is not in the catalogue"},
        {"a FAT row without its start", FileSystem::Fat16, false, 0, "it is not in the catalogue"},
        {"an exFAT row without its start", FileSystem::Exfat, false, 0,
         "it is not in the catalogue"},
    };
    RawVolume volume;
    for (const Case& c : cases) {
        AppData data;
        OneRow(data, c.fileSystem, c.fatColumn);
        const FileLayout layout = LayoutOf(volume, data, c.row);
        EXPECT_EQ(layout.error, c.error) << c.what;
        EXPECT_TRUE(layout.pieces.empty()) << c.what;
        EXPECT_FALSE(layout.source) << c.what;
    }
}

TEST(LayoutOfTest, ReadsEachFatKindFromItsStart) {
    RawVolume volume;
    for (const FileSystem fileSystem : {FileSystem::Fat32, FileSystem::Fat16}) {
        AppData data;
        OneRow(data, fileSystem);
        const FileLayout layout = LayoutOf(volume, data, 0);
        EXPECT_EQ(layout.error, "") << FileSystemText(fileSystem);
        ASSERT_EQ(layout.pieces.size(), 1u) << FileSystemText(fileSystem);
        EXPECT_EQ(layout.pieces[0].offset, 4096u) << FileSystemText(fileSystem);
        EXPECT_EQ(layout.pieces[0].length, 512u)
            << FileSystemText(fileSystem);  // the row's one cluster
    }
}

// A carved row is read from its pieces whatever file system's catalogue holds it, never through
// the file system's columns; a size past its pieces is held short, and the manifest names the
// offset where it begins.
TEST(LayoutOfTest, ReadsACarvedRowFromItsPiecesInEveryCatalogue) {
    RawVolume volume;
    for (const FileSystem fileSystem :
         {FileSystem::Ntfs, FileSystem::Fat32, FileSystem::Exfat, FileSystem::Unknown}) {
        SCOPED_TRACE(FileSystemText(fileSystem));
        AppData data;
        data.m_fileSystem = fileSystem;
        data.m_clusterSize = 4096;
        FoundRow listed;
        listed.name = "entry.txt";
        listed.size = 10;
        listed.fatStartOffset = 8192;
        if (fileSystem == FileSystem::Ntfs) {
            data.AppendNtfsRow(listed);
        } else {
            data.AppendFatRow(listed);
        }
        FoundRow carved;
        carved.name = "jpg 0000003.jpg";
        carved.size = 3000;
        CarvedPlace place;
        place.pieces[0] = {1536, 1024};
        place.pieces[1] = {10240, 1976};
        data.AppendCarvedRow(carved, place);
        carved.size = 4000;
        data.AppendCarvedRow(carved, place);
        ASSERT_EQ(data.RowCount(), 3u);
        EXPECT_FALSE(data.IsCarved(0));
        const FileLayout whole = LayoutOf(volume, data, 1);
        EXPECT_EQ(whole.error, "");
        ASSERT_EQ(whole.pieces.size(), 2u);
        EXPECT_EQ(whole.pieces[0].offset, 1536u);
        EXPECT_EQ(whole.pieces[0].length, 1024u);
        EXPECT_EQ(whole.pieces[1].offset, 10240u);
        EXPECT_EQ(whole.pieces[1].length, 1976u);
        EXPECT_FALSE(whole.heldBytes);
        EXPECT_EQ(LayoutOf(volume, data, 2).heldBytes, std::optional<std::uint64_t>(3000));

        RecoverySelection selection;
        selection.m_selectedIndices = {0, 1};
        const auto rows = ManifestRows(data, selection, {}, std::nullopt);
        EXPECT_EQ(rows[1].source.kind, ManifestSource::Kind::VolumeOffset);
        EXPECT_EQ(rows[1].source.number, std::optional<std::uint64_t>(1536));
        EXPECT_NE(rows[0].source.kind, ManifestSource::Kind::VolumeOffset);
    }
}

}  // namespace
}  // namespace vellora
