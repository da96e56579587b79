#include "core/recovery/file_layout.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vellora
