/*
 * Checks how PrintRows writes the list as JSON, once for exact bytes and once for memory use. The
 * first test prints through a temporary file and compares the text with a literal. The second
 * prints 50000 rows to a stream whose write callback throws the bytes away and notes the heap in
 * use at that moment. Its baseline is taken after the rows and the stream exist, so the peak holds
 * only what writing adds.
 */
#include "cli/output.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace vellora::cli {
namespace {

std::string PrintToString(const AppData& data, OutputFormat format, const ScanSummary& summary) {
    std::FILE* out = std::tmpfile();
    PrintRows(data, format, summary, out);
    // Needed between writing and reading the same stream; it also flushes what is still buffered.
    std::rewind(out);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) {
        text.append(buf, n);
    }
    std::fclose(out);
    return text;
}

TEST(JsonOutputTest, EdgeCasesKeepTheirExactBytes) {
    // The two messages come out as one string, joined by an escaped line break.
    ScanSummary summary{"t.img", "FAT32", "ScanFailed", {"BAD MFT!!!!", "second"}, 7};
    AppData empty;
    empty.m_diskRoot = "t.img/";
    empty.m_fileSystemName = "FAT32";
    EXPECT_EQ(
        PrintToString(empty, OutputFormat::Json, summary),
        "{\n  \"volume\": \"t.img\",\n  \"diskRoot\": \"t.img/\",\n  \"fileSystem\": "
        "\"FAT32\",\n  \"result\": \"ScanFailed\",\n  \"message\": \"BAD MFT!!!!\\nsecond\",\n"
        "  \"scannedRecords\": 7,\n  \"foundCount\": 0,\n  \"rows\": []\n}\n");

    // Invalid UTF-8 from a damaged volume is replaced, control characters escaped, and a row
    // without a data cluster has a null start offset.
    AppData& fat = empty;
    // 0xFF never occurs in UTF-8 and becomes EF BF BD, the replacement character. A hex escape
    // takes in all hex digits after it, so the text behind \x01 must not start with one.
    fat.AppendFatRow({"bad\xFF\x01name", "txt", "", "t.img", 99, 0, kNoFatStartOffset, 0, 0});
    fat.m_foundCount = 1;
    // Without messages the key is left out altogether, not written as an empty string.
    summary.messages.clear();
    EXPECT_EQ(PrintToString(fat, OutputFormat::Json, summary),
              "{\n  \"volume\": \"t.img\",\n  \"diskRoot\": \"t.img/\",\n  \"fileSystem\": "
              "\"FAT32\",\n  \"result\": \"ScanFailed\",\n  \"scannedRecords\": 7,\n  "
              "\"foundCount\": 1,\n  \"rows\": [\n    {\n      \"number\": 1,\n      \"name\": "
              "\"bad\xEF\xBF\xBD\\u0001name\",\n      \"type\": \"txt\",\n      \"location\": "
              "\"t.img\",\n      \"size\": 0,\n      \"modified\": \"\",\n      \"chance\": 99,\n "
              "     \"startOffset\": null\n    }\n  ]\n}\n");
}

// Counts the heap in use each time the list reaches its stream.
struct HeapWatch {
    std::size_t baseline = 0;
    std::size_t peak = 0;
};

std::size_t HeapInUse() {
    // glibc counts large blocks, which it maps separately, only in hblkhd; without it a big buffer
    // would go unseen.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

ssize_t WatchWrite(void* cookie, const char*, std::size_t size) {
    auto* watch = static_cast<HeapWatch*>(cookie);
    const std::size_t used = HeapInUse();
    // The sizes are unsigned, so a heap smaller than the baseline would wrap to a huge peak
    // without this test.
    watch->peak = std::max(watch->peak, used > watch->baseline ? used - watch->baseline : 0);
    // Claims that all bytes were written; a smaller count would put the stream into an error
    // state.
    return static_cast<ssize_t>(size);
}

TEST(JsonOutputTest, RowsAreWrittenAsTheyAreFormatted) {
    AppData data;
    data.m_diskRoot = "/dev/sdb1/";
    data.m_fileSystemName = "NTFS";
    const std::size_t rows = 50000;
    for (std::size_t i = 0; i < rows; ++i) {
        data.AppendNtfsRow({"holiday photo " + std::to_string(i) + ".jpg", "jpg",
                            "03/05/2009 14:07:08", "/dev/sdb1/Pictures/2009/", 99, 123456, 0,
                            static_cast<std::uint32_t>(i), 344});
    }
    data.m_foundCount = rows;
    const ScanSummary summary{"/dev/sdb1", "NTFS", "Completed", {}, rows};

    HeapWatch watch;
    cookie_io_functions_t io{};
    io.write = WatchWrite;
    std::FILE* out = fopencookie(&watch, "w", io);
    ASSERT_NE(out, nullptr);
    watch.baseline = HeapInUse();
    PrintRows(data, OutputFormat::Json, summary, out);
    // Closing flushes the last bytes through WatchWrite, so the peak is final only after this.
    std::fclose(out);
    // The whole document for these rows takes tens of MiB; one row at a time a few KiB.
    EXPECT_LT(watch.peak, 1u << 20) << "bytes in use beyond the catalogue while writing";
}

}  // namespace
}  // namespace vellora::cli
