/*
 * Checks the exact bytes PrintRows writes for small catalogues as JSON and as a table, looks for
 * one location in the CSV form, and bounds the heap that JSON output holds while it runs. The
 * first two tests fill an AppData and a ScanSummary by hand and compare the text that
 * PrintToString reads back. The last one prints to a stream of its own instead, whose write
 * function throws the text away and samples the heap, with a HeapWatch carrying the figures
 * between the test and that function.
 */
#include "core/catalogue/found_list_output.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/support/folder_text.h"
#include "tests/support/local_time.h"

namespace vellora {
namespace {

// PrintRows writes to a stdio stream, so the text goes through a temporary file and is read back
// from its start.
std::string PrintToString(const AppData& data, OutputFormat format, const ScanSummary& summary) {
    std::FILE* out = std::tmpfile();
    PrintRows(data, format, summary, out);
    // A stream that was just written must be repositioned before it is read; this also flushes the
    // text still buffered and goes back to the first byte.
    std::rewind(out);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) {
        // Appending by count keeps a NUL byte and takes only the filled part of the last, shorter
        // piece.
        text.append(buf, n);
    }
    std::fclose(out);
    return text;
}

TEST(JsonOutputTest, EdgeCasesKeepTheirExactBytes) {
    // Two messages come out as one JSON string joined by an escaped newline.
    ScanSummary summary{"t.img", FileSystem::Fat32, "ScanFailed", {"BAD MFT!!!!", "second"}, 7};
    AppData empty;
    empty.m_diskRoot = "t.img/";
    empty.m_fileSystem = FileSystem::Fat32;
    EXPECT_EQ(
        PrintToString(empty, OutputFormat::Json, summary),
        "{\n  \"volume\": \"t.img\",\n  \"diskRoot\": \"t.img/\",\n  \"fileSystem\": "
        "\"FAT32\",\n  \"result\": \"ScanFailed\",\n  \"message\": \"BAD MFT!!!!\\nsecond\",\n"
        "  \"scannedRecords\": 7,\n  \"foundCount\": 0,\n  \"rows\": []\n}\n");

    // Invalid UTF-8 from a damaged volume is replaced, control characters escaped, and a row
    // without a data cluster has a null start offset.
    AppData& fat = empty;
    fat.AppendFatRow({"bad\xFF\x01name", "txt", {}, kVolumeRoot, 99, 0, kNoFatStartOffset, 0, 0});
    fat.m_foundCount = 1;
    // Without messages the "message" key is left out altogether, not written as an empty string.
    summary.messages.clear();
    EXPECT_EQ(PrintToString(fat, OutputFormat::Json, summary),
              "{\n  \"volume\": \"t.img\",\n  \"diskRoot\": \"t.img/\",\n  \"fileSystem\": "
              "\"FAT32\",\n  \"result\": \"ScanFailed\",\n  \"scannedRecords\": 7,\n  "
              "\"foundCount\": 1,\n  \"rows\": [\n    {\n      \"number\": 1,\n      \"name\": "
              "\"bad\xEF\xBF\xBD\\u0001name\",\n      \"type\": \"txt\",\n      \"location\": "
              "\"t.img\",\n      \"size\": 0,\n      \"modified\": \"\",\n      \"chance\": 99,\n "
              "     \"startOffset\": null\n    }\n  ]\n}\n");
}

// The table names the volume once and each row's folder below it, in one form for NTFS (whose
// locations end in "/") and FAT (whose root is the volume's name alone); a header wider than its
// column's cells takes two lines, so a list of plain names fits 80 columns.
TEST(TableOutputTest, FoldersBelowTheVolumeNamedOnce) {
    struct Case {
        FileSystem fileSystem;
        std::vector<std::string> locations;
        std::string table;
    };
    const std::string root = "/media/me/Backup of my camera card/card.img";
    // The last column starts after 71 characters, so "Chance of" ends at exactly 80; the whole
    // heading on one line would reach 89.
    const std::string head =
        "                                                                       Chance of\n"
        "Number  File Name     Type  File Location   Size  Modified             Recovery\n";
    // A location below the volume loses the volume's name and any closing "/", and the root itself
    // shows as "/". One that does not begin with the volume, "elsewhere/", is printed unchanged.
    const std::vector<Case> cases = {
        {FileSystem::Ntfs,
         {root + "/", root + "/DCIM/100CANON/", root + "/$UNKNOWN/", "elsewhere/"},
         "Volume: " + root + " (NTFS)\n" + head +
             "1       IMG_0001.jpg  jpg   /               10    03/05/2009 14:07:08  99%\n"
             "2       IMG_0002.jpg  jpg   /DCIM/100CANON  20    03/05/2009 14:07:08  99%\n"
             "3       IMG_0003.jpg  jpg   /$UNKNOWN       30    03/05/2009 14:07:08  99%\n"
             "4       IMG_0004.jpg  jpg   elsewhere/      40    03/05/2009 14:07:08  99%\n"},
        {FileSystem::Fat32,
         {root, root + "/DCIM/100CANON", root + "/DCIM", root + "/DCIM/100CANON"},
         "Volume: " + root + " (FAT32)\n" + head +
             "1       IMG_0001.jpg  jpg   /               10    03/05/2009 14:07:08  99%\n"
             "2       IMG_0002.jpg  jpg   /DCIM/100CANON  20    03/05/2009 14:07:08  99%\n"
             "3       IMG_0003.jpg  jpg   /DCIM           30    03/05/2009 14:07:08  99%\n"
             "4       IMG_0004.jpg  jpg   /DCIM/100CANON  40    03/05/2009 14:07:08  99%\n"},
    };
    for (const Case& c : cases) {
        AppData data;
        // The disk root ends in "/" for both file systems, though a FAT root's location does not.
        data.m_diskRoot = root + "/";
        data.m_fileSystem = c.fileSystem;
        for (std::size_t i = 0; i < c.locations.size(); ++i) {
            const std::string name = "IMG_000" + std::to_string(i + 1);
            const std::uint64_t size = 10 * (i + 1);
            if (data.IsNtfs()) {
                // An NTFS row is found by its record number and attribute offset (70 and 56), so
                // its start offset stays 0; the FAT row below has a start offset of 4096 and no
                // record.
                data.AppendNtfsRow({name + ".jpg", "jpg", test::LocalTime("03/05/2009 14:07:08"),
                                    test::FolderOfText(data, c.locations[i]), 99, size, 0, 70, 56});
            } else {
                data.AppendFatRow({name + ".jpg", "jpg", test::LocalTime("03/05/2009 14:07:08"),
                                   test::FolderOfText(data, c.locations[i]), 99, size, 4096, 0, 0});
            }
        }
        const ScanSummary summary{root, c.fileSystem, "Completed", {}, 4};
        const std::string table = PrintToString(data, OutputFormat::Table, summary);
        EXPECT_EQ(table, c.table) << FileSystemText(c.fileSystem);
        // Starts after the first newline, because the volume line is as long as the volume's name
        // makes it; the limit is for the headings and rows.
        for (std::size_t from = table.find('\n') + 1, end;
             (end = table.find('\n', from)) != std::string::npos; from = end + 1) {
            EXPECT_LE(end - from, 80u) << table.substr(from, end - from);
        }
        // The other forms keep the locations as the catalogue holds them.
        EXPECT_NE(PrintToString(data, OutputFormat::Csv, summary).find("," + c.locations[1] + ","),
                  std::string::npos);
    }
}

// Counts the heap in use each time the list reaches its stream.
struct HeapWatch {
    std::size_t baseline = 0;
    std::size_t peak = 0;
};

// Large blocks that malloc maps on their own are counted in hblkhd, not in uordblks, so a big
// document buffer could be missed without the sum.
std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

ssize_t WatchWrite(void* cookie, const char*, std::size_t size) {
    auto* watch = static_cast<HeapWatch*>(cookie);
    const std::size_t used = HeapInUse();
    // The sizes are unsigned, so a heap that shrank below the baseline is taken as 0 instead of
    // wrapping to a huge peak.
    watch->peak = std::max(watch->peak, used > watch->baseline ? used - watch->baseline : 0);
    // Claiming the full size tells stdio the write succeeded; a smaller count would put the stream
    // in error.
    return static_cast<ssize_t>(size);
}

TEST(JsonOutputTest, RowsAreWrittenAsTheyAreFormatted) {
    AppData data;
    data.m_diskRoot = "/dev/sdb1/";
    data.m_fileSystem = FileSystem::Ntfs;
    const std::size_t rows = 50000;
    const FolderId pictures = data.m_folderTree.Path(kVolumeRoot, {"Pictures", "2009"});
    for (std::size_t i = 0; i < rows; ++i) {
        data.AppendNtfsRow({"holiday photo " + std::to_string(i) + ".jpg", "jpg",
                            test::LocalTime("03/05/2009 14:07:08"), pictures, 99, 123456, 0,
                            static_cast<std::uint32_t>(i), 344});
    }
    data.m_foundCount = rows;
    const ScanSummary summary{"/dev/sdb1", FileSystem::Ntfs, "Completed", {}, rows};

    HeapWatch watch;
    cookie_io_functions_t io{};
    io.write = WatchWrite;
    std::FILE* out = fopencookie(&watch, "w", io);
    ASSERT_NE(out, nullptr);
    // Taken once the rows and the stream exist, so that only what printing itself allocates counts
    // towards the peak.
    watch.baseline = HeapInUse();
    PrintRows(data, OutputFormat::Json, summary, out);
    // Closing flushes the last buffered text through WatchWrite, so the peak is complete only
    // after this.
    std::fclose(out);
    // The whole document for these rows takes tens of MiB; one row at a time a few KiB.
    EXPECT_LT(watch.peak, 1u << 20) << "bytes in use beyond the catalogue while writing";
}

}  // namespace
}  // namespace vellora
