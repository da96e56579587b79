// The exFAT deep scan on formatted volumes with crafted folder clusters, and on a card formatted
// again with other clusters.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "tests/core/exfat/exfat_test_support.h"
#include "tests/support/fixtures.h"

namespace vellora {
namespace {

using namespace test;

// The quick-formatted exFAT volume with folder clusters written where the heap is free: two
// folders that list each other, one that lists itself, or thousands of clusters of file sets.
TEST(ExfatDeepScanTest, CraftedFolderClustersEndCleanly) {
    const std::string source = test::FixturePath("formatted-exfat.img");
    std::ifstream in(source, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 512u);
    const auto le32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) {
            v = v << 8 | static_cast<std::uint8_t>(image[at + i]);
        }
        return v;
    };
    const std::uint32_t sectorShift = static_cast<std::uint8_t>(image[108]);
    const std::uint64_t clusterSize = 1ull << (sectorShift + static_cast<std::uint8_t>(image[109]));
    const std::uint64_t heap = std::uint64_t{le32(88)} << sectorShift;
    const std::uint32_t count = le32(92);
    const auto write = [&](std::vector<char>& to, std::uint32_t cluster,
                           std::initializer_list<std::vector<std::byte>> sets) {
        std::uint64_t at = heap + (cluster - 2) * clusterSize;
        std::fill(to.begin() + at, to.begin() + at + clusterSize, 0);
        for (const auto& set : sets) {
            std::copy(reinterpret_cast<const char*>(set.data()),
                      reinterpret_cast<const char*>(set.data()) + set.size(), to.begin() + at);
            at += set.size();
        }
    };
    const std::uint32_t a = count - 40, b = count - 36, self = count - 32;
    std::vector<char> loops = image;
    write(loops, a, {EntrySet(u"B", false, true, 0, b), EntrySet(u"inA.txt", false, false, 10, 3)});
    write(loops, b, {EntrySet(u"A", false, true, 0, a), EntrySet(u"inB.txt", false, false, 10, 3)});
    write(loops, self,
          {EntrySet(u"S", false, true, 0, self), EntrySet(u"inS.txt", false, false, 10, 3)});
    std::vector<char> many = image;
    std::vector<std::byte> full;
    while (full.size() + 96 <= clusterSize) {
        const auto set = EntrySet(u"f.txt", false, false, 10, 3);
        full.insert(full.end(), set.begin(), set.end());
    }
    for (std::uint32_t c = count - 400; c < count - 50; ++c) {
        write(many, c, {full});
    }

    const std::string dir = test::ScratchDir("exfat-deep");
    struct Case {
        const char* name;
        const std::vector<char>* bytes;
        std::uint64_t limit;
        ScanOutcome outcome;
    };
    for (const Case& c : {Case{"loops.img", &loops, kDefaultRowLimit, ScanOutcome::Completed},
                          Case{"many.img", &many, 1000, ScanOutcome::LimitReached}}) {
        const std::string path = dir + "/" + c.name;
        std::ofstream(path, std::ios::binary).write(c.bytes->data(), c.bytes->size());
        AppData data;
        data.m_diskRoot = path + "/";
        data.m_fileSystem = FileSystem::Exfat;
        test::RecordingHost host;
        ScanOptions options;
        options.deepScan = true;
        options.rowLimit = c.limit;
        CScanEntriesThread scan(data, host, options);
        scan.InitInstance();
        EXPECT_EQ(scan.Outcome(), c.outcome) << c.name;
        EXPECT_LE(data.RowCount(), c.limit) << c.name;
        if (c.bytes != &loops) {
            continue;
        }
        std::map<std::string, std::string> where;  // name -> location below the volume
        for (std::size_t i = 0; i < data.RowCount(); ++i) {
            where[data.m_names[i]] = LocationText(data, i).substr(path.size());
        }
        const std::string lostA = "/Lost folder " + std::to_string(a);
        const std::string lostB = "/Lost folder " + std::to_string(b);
        EXPECT_TRUE((where["inA.txt"] == lostA && where["inB.txt"] == lostA + "/B") ||
                    (where["inB.txt"] == lostB && where["inA.txt"] == lostB + "/A"))
            << where["inA.txt"] << " " << where["inB.txt"];
        EXPECT_EQ(where["inS.txt"], "/Lost folder " + std::to_string(self));
        // The old files the format left are listed as well.
        EXPECT_EQ(where["lyrics.txt"], "/Lost folder 91");
    }
}

TEST(ExfatDeepScanTest, FoldersOfAnUnknownEarlierGeometryGiveChanceOne) {
    // The card formatted with 32 KiB clusters and then 64 KiB keeps three old folders: Pictures
    // (at 0x290000, at the start of today's cluster 11), whose one entry links Holiday (0x298000,
    // inside that cluster, three jpg files), and Music (at the start of today's cluster 14, two
    // text files). With either of the first two gone nothing fixes the old geometry, while sets
    // inside a cluster, or a folder entry that misses its folder, show there was one. Every old
    // file is then listed at chance 1, those whose folder begins inside one of today's clusters
    // without a place for their bytes. The carving finds the heads of those jpg files (the
    // fixture's JPEGs are a header and filler) and lists them as files of their own, at a low
    // chance.
    struct Case {
        const char* what;
        std::size_t at;
        std::size_t bytes;
        std::size_t rows;
        std::size_t carved;
    };
    for (const Case& c : {Case{"without the link", 0x290000, 96, 5, 3},
                          Case{"without Holiday", 0x298000, 384, 2, 3}}) {
        std::string image = ReadAll(test::FixturePath("reformatted-exfat.img"));
        ASSERT_GT(image.size(), c.at + c.bytes);
        ASSERT_EQ(static_cast<unsigned char>(image[c.at]), 0x85) << c.what;
        std::fill(image.begin() + c.at, image.begin() + c.at + c.bytes, '\0');
        const std::string path = test::ScratchDir("exfat-earlier") + "/unlinked.img";
        std::ofstream(path, std::ios::binary)
            .write(image.data(), static_cast<std::streamsize>(image.size()));
        AppData data;
        data.m_diskRoot = path + "/";
        data.m_fileSystem = FileSystem::Exfat;
        test::RecordingHost host;
        ScanOptions options;
        options.deepScan = true;
        CScanEntriesThread scan(data, host, options);
        scan.InitInstance();
        ASSERT_EQ(scan.Outcome(), ScanOutcome::Completed) << c.what;
        std::size_t rows = 0;
        std::vector<std::string> heads;
        for (std::size_t i = 0; i < data.RowCount(); ++i) {
            if (data.IsCarved(i)) {
                EXPECT_LE(data.m_chances[i], 10) << c.what << " " << data.m_names[i];
                const CarvedPiece& piece = data.m_carved[i].pieces[0];
                ASSERT_LE(piece.offset + piece.length, image.size());
                const std::string bytes = image.substr(piece.offset, piece.length);
                const std::size_t name = bytes.find("Pictures/Holiday/");
                EXPECT_NE(name, std::string::npos) << c.what << " " << data.m_names[i];
                if (name != std::string::npos) {
                    heads.push_back(bytes.substr(name + 17));
                }
                continue;
            }
            ++rows;
            EXPECT_EQ(data.m_chances[i], 1) << c.what << " " << data.m_names[i];
            if (data.m_types[i] == "jpg") {
                EXPECT_EQ(data.m_startOffsets[i], kNoFatStartOffset) << data.m_names[i];
            }
        }
        EXPECT_EQ(rows, c.rows) << c.what << ::testing::PrintToString(data.m_names);
        std::sort(heads.begin(), heads.end());
        EXPECT_EQ(heads, (std::vector<std::string>{"beach at sunset.jpg", "family dinner.jpg",
                                                   "harbour view.jpg"}))
            << c.what;
    }
}

}  // namespace
}  // namespace vellora
