#include "core/carving/carving_pass.h"

#include <gtest/gtest.h>

#include "tests/support/carve_test_type.h"
#include "tests/support/fixtures.h"

namespace vellora::carving {
namespace {

using test::CarveTestBytes;
using test::CarveTestFile;

constexpr std::uint64_t kMiB = 1024 * 1024;

// An image of zeros with files put at byte offsets, carved as one deep pass reads it: in pieces
// of 64 KiB that overlap, as a record sweep's do.
struct Carving {
    std::string image = std::string(kMiB, '\0');
    std::vector<std::pair<std::uint64_t, std::uint64_t>> live;  // [begin, end)
    std::vector<std::pair<std::uint64_t, std::uint64_t>> claims;
    std::uint64_t minSize = 0;
    // The pass reads up to here, then is told no more pieces come.
    std::uint64_t sweepEnd = kMiB;
    std::size_t piece = 64 * 1024;
    std::uint64_t readAhead = 0;  // bytes the walks read past the pieces they were shown

    void Put(std::uint64_t offset, const std::string& bytes) {
        image.replace(offset, bytes.size(), bytes);
    }
    std::vector<CarveFind> Run() {
        const std::string path = test::ScratchDir("carving-pass") + "/v.img";
        test::WriteFile(path, image);
        RawVolume volume;
        EXPECT_TRUE(volume.OpenName(path));
        CarvingPass pass(volume, {test::CarveTestType()}, {minSize, 1000});
        for (const auto& [begin, end] : claims) {
            pass.Claim(begin, end - begin);
        }
        pass.SetLiveTest([this](std::uint64_t offset) -> std::uint64_t {
            for (const auto& [begin, end] : live) {
                if (begin <= offset && offset < end) {
                    return end - offset;
                }
            }
            return 0;
        });
        for (std::uint64_t at = 0; at < sweepEnd; at += piece - 4096) {
            const std::size_t n = std::min<std::size_t>(piece, sweepEnd - at);
            pass.Look(at, ByteSpan(reinterpret_cast<const std::byte*>(image.data()) + at, n));
            if (at + n == sweepEnd) {
                break;
            }
        }
        pass.Flush();
        readAhead = pass.BytesReadAhead();
        return pass.Finds();
    }
    // The bytes a find's place holds, in file order.
    std::string BytesOf(const CarveFind& find) const {
        std::string bytes;
        for (const CarvedPiece& p : find.place.pieces) {
            bytes += image.substr(p.offset, p.length);
        }
        return bytes;
    }
};

CarvedPlace One(std::uint64_t offset, std::uint64_t length) {
    CarvedPlace place;
    place.pieces[0] = {offset, length};
    return place;
}

TEST(CarvingPassTest, FindsFilesAtSectorsAndSkipsWhatIsClaimed) {
    const std::string a = CarveTestBytes(test::CarveFile(5000, 1));
    const std::string b = CarveTestBytes(test::CarveFile(3000, 2));
    const std::string thumb = CarveTestBytes(test::CarveFile(1024, 3));
    const std::string small = CarveTestBytes(test::CarveFile(512, 4));
    Carving c;
    c.minSize = 1000;
    // A file three sectors into a 4 KiB cluster; one straddling two pieces of the pass.
    c.Put(3 * 512, a);
    c.Put(61 * 1024 + 512, b);
    // A thumbnail inside a photo: part of the photo, never a file of its own.
    CarveTestFile photoFile = test::CarveFile(8192, 5);
    photoFile.opaqueFrom = 2048;
    photoFile.opaqueTo = 3072;
    std::string photo = CarveTestBytes(photoFile);
    photo.replace(2048, thumb.size(), thumb);
    c.Put(200 * 1024, photo);
    // A copy of `a`: the same bytes are one file.
    c.Put(300 * 1024 + 1024, a);
    // Below the least size.
    c.Put(400 * 1024, small);
    // In a live file's clusters, and in a listed row's bytes.
    c.Put(500 * 1024, CarveTestBytes(test::CarveFile(2048, 6)));
    c.live.push_back({500 * 1024, 504 * 1024});
    c.Put(600 * 1024 + 512, CarveTestBytes(test::CarveFile(2048, 7)));
    c.claims.push_back({600 * 1024, 604 * 1024});
    const auto finds = c.Run();
    ASSERT_EQ(finds.size(), 3u);
    EXPECT_EQ(finds[0].place, One(3 * 512, 5000));
    EXPECT_EQ(finds[1].place, One(61 * 1024 + 512, 3000));
    EXPECT_EQ(finds[2].place, One(200 * 1024, 8192));
    for (const CarveFind& f : finds) {
        EXPECT_EQ(f.file.check, CarveCheck::Whole);
    }
    EXPECT_EQ(c.BytesOf(finds[1]), b);
}

TEST(CarvingPassTest, JoinsAFileWrittenAroundOneOther) {
    struct Case {
        const char* what;
        bool liveGap;  // the blocks between are a live file's, else another carved file's
        std::uint64_t gapSectors;
    };
    for (const Case& k :
         {Case{"around a carved file", false, 3}, Case{"around a live file", true, 4}}) {
        SCOPED_TRACE(k.what);
        const std::string a = CarveTestBytes(test::CarveFile(8 * 512, 1));
        const std::string b = CarveTestBytes(test::CarveFile(3 * 512, 2));
        Carving c;
        const std::uint64_t at = 100 * 512;
        const std::uint64_t gap = at + 3 * 512;
        const std::uint64_t gapEnd = gap + k.gapSectors * 512;
        c.Put(at, a.substr(0, 3 * 512));
        if (k.liveGap) {
            c.Put(gap, std::string(k.gapSectors * 512, 'L'));
            c.live.push_back({gap, gapEnd});
        } else {
            c.Put(gap, b);
        }
        c.Put(gapEnd, a.substr(3 * 512));
        const auto finds = c.Run();
        ASSERT_EQ(finds.size(), k.liveGap ? 1u : 2u);
        EXPECT_EQ(finds[0].file.check, CarveCheck::Whole);
        EXPECT_EQ(finds[0].place.pieces[0], (CarvedPiece{at, 3 * 512}));
        EXPECT_EQ(finds[0].place.pieces[1], (CarvedPiece{gapEnd, 5 * 512}));
        EXPECT_EQ(c.BytesOf(finds[0]), a);
        if (!k.liveGap) {
            EXPECT_EQ(finds[1].place, One(gap, b.size()));
        }
    }
}

// A file that goes on past the piece it begins in waits for the next pieces, however many it
// spans and across the batches whose walks run at once, so no byte is read twice; one the last
// piece cuts off is walked when the pass is told no more come, reading what it needs.
TEST(CarvingPassTest, WalksAFileAcrossPiecesWithoutReadingAhead) {
    {
        const std::string a = CarveTestBytes(test::CarveFile(3000, 1));
        const std::string b = CarveTestBytes(test::CarveFile(200 * 1024, 2));
        const std::string last = CarveTestBytes(test::CarveFile(40 * 1024, 3));
        Carving c;
        c.sweepEnd = 900 * 1024;
        c.Put(59 * 1024 + 512, a);
        c.Put(100 * 1024 + 512, b);
        c.Put(880 * 1024, last);
        const auto finds = c.Run();
        ASSERT_EQ(finds.size(), 3u);
        EXPECT_EQ(finds[0].place, One(59 * 1024 + 512, a.size()));
        EXPECT_EQ(finds[1].place, One(100 * 1024 + 512, b.size()));
        EXPECT_EQ(finds[2].place, One(880 * 1024, last.size()));
        for (const CarveFind& f : finds) {
            EXPECT_EQ(f.file.check, CarveCheck::Whole);
        }
        // Only the part of the last file past the last piece.
        EXPECT_GE(c.readAhead, last.size() - 20 * 1024);
        EXPECT_LT(c.readAhead, last.size());
    }
    {
        // Pieces of 4 MiB, as the deep passes read, over several batches.
        Carving c;
        c.image = std::string(40 * kMiB, '\0');
        c.sweepEnd = c.image.size();
        c.piece = 4 * kMiB;
        std::vector<CarvedPlace> places;
        for (std::uint32_t i = 0; i < 13; ++i) {
            const std::uint64_t at = i * 3 * kMiB + 512 * (i + 1);
            const std::string file = CarveTestBytes(test::CarveFile(2560 * 1024 + 512 * i, i + 1));
            c.Put(at, file);
            places.push_back(One(at, file.size()));
        }
        const auto finds = c.Run();
        ASSERT_EQ(finds.size(), places.size());
        for (std::size_t i = 0; i < finds.size(); ++i) {
            EXPECT_EQ(finds[i].place, places[i]) << i;
            EXPECT_EQ(finds[i].file.check, CarveCheck::Whole) << i;
        }
        EXPECT_EQ(c.readAhead, 0u);
    }
}

TEST(CarvingPassTest, KeepsAFileCutShortAsBroken) {
    const std::string a = CarveTestBytes(test::CarveFile(8 * 512, 1));
    Carving c;
    c.Put(10 * 512, a.substr(0, 3 * 512));
    const auto finds = c.Run();
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].file.check, CarveCheck::Broken);
    EXPECT_EQ(finds[0].place, One(10 * 512, 3 * 512));
}

TEST(CarvingPassTest, HoldsNoMoreFindsThanItsBudget) {
    Carving c;
    for (std::uint32_t i = 0; i < 1100; ++i) {
        c.Put(i * 512, CarveTestBytes(test::CarveFile(512, i + 1)));
    }
    const auto finds = c.Run();
    EXPECT_EQ(finds.size(), 1000u);
}

}  // namespace
}  // namespace vellora::carving
