/*
 * Builds exFAT directory entry sets in memory, reads and patches little-endian values in image
 * bytes, and runs a scan whose results land in one caller-owned struct. Entry sets start as zeroed
 * buffers, so only non-zero fields need writing. The fixture's setup supplies the image path that
 * tests scan directly or load, patch and save as a copy.
 */
#include "tests/core/exfat/exfat_test_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/exfat/exfat_layout.h"
#include "tests/support/fixtures.h"

namespace vellora::test {

std::vector<std::byte> Bytes(std::size_t n) {
    return std::vector<std::byte>(n, std::byte{0});
}

void Put(std::vector<std::byte>& b, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
        b[at + i] = static_cast<std::byte>(v >> (8 * i));
    }
}

std::vector<std::byte> EntrySet(const std::u16string& name, bool deleted, bool directory,
                                std::uint64_t size, std::uint32_t first) {
    // Each name entry holds 15 UTF-16 units, rounded up: 15 units need one entry, 16 need two, an
    // empty name none.
    const std::size_t nameEntries = (name.size() + 14) / 15;
    std::vector<std::byte> b = Bytes((2 + nameEntries) * 32);
    Put(b, 0, 0x85, 1);
    Put(b, 1, 1 + nameEntries, 1);
    Put(b, 4, directory ? 0x10 : 0x20, 2);
    Put(b, 12, 0x590E8417, 4);  // 2024-08-14 16:32:46
    Put(b, 23, 0x80, 1);        // UTC
    Put(b, 32, 0xC0, 1);
    Put(b, 33, 0x03, 1);
    Put(b, 35, name.size(), 1);
    Put(b, 40, size, 8);
    Put(b, 52, first, 4);
    Put(b, 56, size, 8);
    for (std::size_t i = 0; i < nameEntries; ++i) {
        Put(b, 64 + 32 * i, 0xC1, 1);
        for (std::size_t k = 0; k < 15 && 15 * i + k < name.size(); ++k) {
            Put(b, 64 + 32 * i + 2 + 2 * k, name[15 * i + k], 2);
        }
    }
    // The checksum goes in once all other fields are set and before the in-use bits are cleared,
    // so a deleted set keeps the value it had while live.
    Put(b, 2, EntrySetChecksum(b, static_cast<std::uint32_t>(2 + nameEntries)), 2);
    if (deleted) {
        for (std::size_t at = 0; at < b.size(); at += 32) {
            // Clears the top bit of each entry's type byte: 0x85 becomes 0x05, 0xC1 becomes 0x41.
            b[at] &= std::byte{0x7F};
        }
    }
    return b;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::uint64_t Get(const std::string& b, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        // Starts at the highest byte, so bytes 34 12 give 0x1234; at() throws when the range
        // passes the end.
        v = v << 8 | static_cast<unsigned char>(b.at(at + i));
    }
    return v;
}

void PutAt(std::string& b, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
        b.at(at + i) = static_cast<char>(v >> (8 * i));
    }
}

void RunScan(const std::string& volume, Scan& s) {
    s.data.m_diskRoot = volume + "/";
    s.data.m_fileSystem = FileSystem::Exfat;
    ScanOptions options;
    options.scanZeroSizeFiles = true;
    CScanEntriesThread scan(s.data, s.host, options);
    scan.InitInstance();
    s.outcome = scan.Outcome();
}

void ExfatFixtureTest::SetUp() {
    image = FixturePath("exfat.img");
    if (!std::filesystem::exists(image)) {
        GTEST_SKIP() << "fixture exfat.img not built";
    }
}

std::string ExfatFixtureTest::PathOf(const AppData& d, std::size_t i) const {
    // Drops the slash RunScan appended: with root "v.img/", location "v.img/docs" leaves "/docs",
    // giving "docs/" plus the name.
    const std::string root = d.m_diskRoot.substr(0, d.m_diskRoot.size() - 1);
    const std::string below = LocationText(d, i).substr(root.size());
    return (below.empty() ? "" : below.substr(1) + "/") + d.m_names[i];
}

}  // namespace vellora::test
