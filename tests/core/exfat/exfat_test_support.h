#pragma once
// What the exFAT tests share: entry sets built byte by byte, reading and patching image bytes,
// and a scan of the fixture volume (or of a patched copy of it) as the engine runs it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/catalogue/app_data.h"
#include "core/scan/scan_entries_thread.h"
#include "tests/support/recording_host.h"

namespace vellora::test {

std::vector<std::byte> Bytes(std::size_t n);

// Writes `width` bytes of `v`, little-endian, at `at`.
void Put(std::vector<std::byte>& b, std::size_t at, std::uint64_t v, int width);

// A file's entry set as a volume holds it: file entry, stream, name entries, with its checksum;
// `deleted` clears every in-use bit afterwards, as deleting does.
std::vector<std::byte> EntrySet(const std::u16string& name, bool deleted, bool directory = false,
                                std::uint64_t size = 5000, std::uint32_t first = 9);

std::string ReadAll(const std::string& path);
std::uint64_t Get(const std::string& b, std::size_t at, int width);
void PutAt(std::string& b, std::size_t at, std::uint64_t v, int width);

struct Scan {
    AppData data;
    RecordingHost host;
    ScanOutcome outcome = ScanOutcome::Unsupported;
};

// The quick scan of the exFAT volume at `volume`, zero-size files included.
void RunScan(const std::string& volume, Scan& s);

// Tests of the fixture volume exfat.img, skipped where it was not built.
class ExfatFixtureTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // The path of a row below the volume's root.
    std::string PathOf(const AppData& d, std::size_t i) const;
    std::string image;
};

}  // namespace vellora::test
