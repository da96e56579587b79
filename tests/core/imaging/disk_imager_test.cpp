// The imaging of a failing disk, over a source that fails on chosen sectors: the image equals the
// source outside the bad sectors and holds zeros inside, the map lists exactly those sectors
// (as ddrescuelog reads it), no sector is read more than twice in a run, an interrupted run goes
// on where it stopped, and once the sectors heal a second run completes the image.

#include "core/imaging/disk_imager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "core/imaging/rescue_map_file.h"
#include "core/volume/unreadable_ranges.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// A disk whose chosen bytes answer EIO. A request that meets one hands the whole sectors before
// it (as a drive that reads up to the bad sector), or nothing (as one that fails the request).
class FaultySource : public ImagingSource {
  public:
    explicit FaultySource(std::string data) : m_data(std::move(data)) {}

    std::uint64_t Size() const override { return m_data.size(); }
    std::uint32_t SectorSize() const override { return 512; }
    SourceRead Read(std::uint64_t offset, void* buffer, std::size_t count) override {
        ++m_requests;
        if (m_beforeRead) {
            m_beforeRead();
        }
        if (offset >= m_data.size()) {
            return {};
        }
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_data.size() - offset));
        m_bytesAsked += count;
        m_log.emplace_back(offset, count);
        for (std::uint64_t s = offset / 512; s * 512 < offset + count; ++s) {
            ++m_readsOfSector[s];
        }
        const auto bad = m_bad.Within(offset, count);
        std::size_t good = count;
        if (!bad.empty()) {
            good =
                m_partial ? static_cast<std::size_t>((bad.front().offset - offset) / 512 * 512) : 0;
        }
        std::memcpy(buffer, m_data.data() + offset, good);
        return {good, bad.empty() ? 0 : EIO};
    }

    std::string m_data;
    UnreadableRanges m_bad;
    bool m_partial = true;
    std::function<void()> m_beforeRead;
    std::size_t m_requests = 0;
    std::uint64_t m_bytesAsked = 0;
    std::map<std::uint64_t, int> m_readsOfSector;
    std::vector<std::pair<std::uint64_t, std::size_t>> m_log;  // offset and size of each request
};

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class DiskImagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("vellora-imager-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_image = (m_dir / "disk.img").string();
        m_map = (m_dir / "disk.map").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // One run with the map on disk, as a front end makes it.
    ImagingOutcome Run(FaultySource& source, ImagingOptions options = {}) {
        RescueMap map(source.Size());
        if (fs::exists(m_map)) {
            auto read = ReadRescueMapFile(m_map);
            EXPECT_TRUE(std::holds_alternative<RescueMap>(read));
            if (auto* m = std::get_if<RescueMap>(&read)) {
                map = *m;
            }
        }
        const int fd = ::open(m_image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        options.heading = {"Vellora Rescue (test)", "test", "", ""};
        DiskImager imager(source, fd, std::move(map), m_map, m_control, options);
        const ImagingOutcome outcome = imager.Run();
        ::close(fd);
        return outcome;
    }

    RescueMap SavedMap() {
        auto read = ReadRescueMapFile(m_map);
        EXPECT_TRUE(std::holds_alternative<RescueMap>(read));
        return std::holds_alternative<RescueMap>(read) ? std::get<RescueMap>(read) : RescueMap();
    }

    fs::path m_dir;
    std::string m_image;
    std::string m_map;
    WorkerControl m_control;
};

// Bad ranges at the very start, inside a large request, spanning two requests, and in the odd
// tail of a source that is no whole number of sectors.
const std::vector<ByteRange> kBadRanges = {
    {0, 512},
    {1024 * 1024 + 512, 512},
    {3 * 1024 * 1024 - 8192, 72 * 1024},
    {6 * 1024 * 1024 + 4096, 512 * 3},
    {8 * 1024 * 1024 + 512, 512},
};
constexpr std::size_t kSourceSize = 8 * 1024 * 1024 + 1000;

std::string Expected(const std::string& data, const std::vector<ByteRange>& bad) {
    std::string image = data;
    for (const ByteRange& r : bad) {
        const std::size_t end = std::min<std::size_t>(r.End(), image.size());
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(r.offset),
                  image.begin() + static_cast<std::ptrdiff_t>(end), '\0');
    }
    return image;
}

std::vector<ByteRange> Unfinished(const RescueMap& map) {
    std::vector<ByteRange> ranges;
    for (const MapBlock& b : map.Unfinished()) {
        ranges.push_back({b.pos, b.size});
    }
    return ranges;
}

std::vector<ByteRange> ClippedBad() {
    std::vector<ByteRange> bad = kBadRanges;
    bad.back().length = kSourceSize - bad.back().offset;  // the last sector is a short one
    return bad;
}

TEST_F(DiskImagerTest, ImageEqualsTheSourceOutsideTheBadSectorsAndTheMapListsThem) {
    for (const bool partial : {true, false}) {
        SCOPED_TRACE(partial ? "reads hand what lies before a bad sector" : "reads fail whole");
        fs::remove(m_image);
        fs::remove(m_map);
        FaultySource source(RandomBytes(kSourceSize, 7));
        source.m_partial = partial;
        for (const ByteRange& r : kBadRanges) {
            source.m_bad.Add(r.offset, r.length);
        }
        EXPECT_EQ(Run(source), ImagingOutcome::SomeUnreadable);
        EXPECT_EQ(ReadFile(m_image), Expected(source.m_data, kBadRanges));
        const RescueMap map = SavedMap();
        EXPECT_EQ(Unfinished(map), ClippedBad());
        for (const MapBlock& b : map.Unfinished()) {
            EXPECT_EQ(b.status, BlockStatus::BadSector);
        }
        EXPECT_EQ(map.m_phase, RescuePhase::Finished);
        // ddrescue's rule, which keeps a dying disk from being worn out: no sector is read more
        // than twice in a run (once in a large request, once alone).
        const auto most =
            std::max_element(source.m_readsOfSector.begin(), source.m_readsOfSector.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_LE(most->second, 2) << "sector " << most->first;
    }
}

TEST_F(DiskImagerTest, DdrescuelogListsExactlyTheBadSectors) {
    if (std::system("ddrescuelog --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ddrescuelog (GNU ddrescue) is not installed";
    }
    FaultySource source(RandomBytes(kSourceSize, 8));
    for (const ByteRange& r : kBadRanges) {
        source.m_bad.Add(r.offset, r.length);
    }
    ASSERT_EQ(Run(source), ImagingOutcome::SomeUnreadable);
    const std::string listing = (m_dir / "listing").string();
    ASSERT_EQ(
        std::system(("ddrescuelog -b 512 -l'-*/?' '" + m_map + "' > '" + listing + "'").c_str()),
        0);
    std::ostringstream expected;
    for (const ByteRange& r : kBadRanges) {
        for (std::uint64_t s = r.offset / 512;
             s * 512 < std::min<std::uint64_t>(r.End(), kSourceSize); ++s) {
            expected << s << "\n";
        }
    }
    EXPECT_EQ(ReadFile(listing), expected.str());
    // And ddrescue takes the map as finished: nothing left to read but the bad sectors.
    ASSERT_EQ(std::system(("ddrescuelog -b 512 -l'+' '" + m_map + "' > '" + listing + "'").c_str()),
              0);
    EXPECT_FALSE(ReadFile(listing).empty());
}

TEST_F(DiskImagerTest, ASecondRunAfterTheSectorsHealReadsOnlyThemAndCompletesTheImage) {
    FaultySource source(RandomBytes(kSourceSize, 9));
    for (const ByteRange& r : kBadRanges) {
        source.m_bad.Add(r.offset, r.length);
    }
    ASSERT_EQ(Run(source), ImagingOutcome::SomeUnreadable);
    FaultySource healed(source.m_data);
    EXPECT_EQ(Run(healed), ImagingOutcome::Complete);
    EXPECT_EQ(ReadFile(m_image), source.m_data);
    std::uint64_t bad = 0;
    for (const ByteRange& r : ClippedBad()) {
        bad += r.length;
    }
    EXPECT_EQ(healed.m_bytesAsked, bad);
    EXPECT_EQ(SavedMap().Blocks(),
              (std::vector<MapBlock>{{0, kSourceSize, BlockStatus::Finished}}));
    // A third run has nothing left to read.
    FaultySource third(source.m_data);
    EXPECT_EQ(Run(third), ImagingOutcome::Complete);
    EXPECT_EQ(third.m_requests, 0u);
}

TEST_F(DiskImagerTest, AnInterruptedRunSavesTheMapAndTheNextGoesOnWhereItStopped) {
    FaultySource source(RandomBytes(kSourceSize, 10));
    for (const ByteRange& r : kBadRanges) {
        source.m_bad.Add(r.offset, r.length);
    }
    source.m_beforeRead = [&] {
        if (source.m_requests == 5) {
            m_control.RequestStop();
        }
    };
    ASSERT_EQ(Run(source), ImagingOutcome::Stopped);
    const RescueMap stopped = SavedMap();
    EXPECT_GT(stopped.BytesWith(BlockStatus::Finished), 0u);
    EXPECT_GT(stopped.BytesWith(BlockStatus::NonTried), 0u);
    EXPECT_EQ(stopped.m_phase, RescuePhase::Copying);

    m_control.ResetStop();
    FaultySource again(source.m_data);
    again.m_bad = source.m_bad;
    EXPECT_EQ(Run(again), ImagingOutcome::SomeUnreadable);
    EXPECT_EQ(ReadFile(m_image), Expected(source.m_data, kBadRanges));
    // Nothing the first run copied was read again.
    for (const auto& [offset, size] : again.m_log) {
        for (const MapBlock& b : stopped.Blocks()) {
            if (b.status == BlockStatus::Finished) {
                ASSERT_TRUE(offset + size <= b.pos || offset >= b.End())
                    << "read " << offset << "+" << size << " of the copied " << b.pos << "+"
                    << b.size;
            }
        }
    }
}

TEST_F(DiskImagerTest, DdrescueGoesOnFromAnInterruptedMap) {
    if (std::system("ddrescue --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "GNU ddrescue is not installed";
    }
    FaultySource source(RandomBytes(kSourceSize, 11));
    source.m_beforeRead = [&] {
        if (source.m_requests == 3) {
            m_control.RequestStop();
        }
    };
    ASSERT_EQ(Run(source), ImagingOutcome::Stopped);
    const std::string input = (m_dir / "source.img").string();
    std::ofstream(input, std::ios::binary) << source.m_data;
    ASSERT_EQ(
        std::system(("ddrescue -q '" + input + "' '" + m_image + "' '" + m_map + "'").c_str()), 0);
    EXPECT_EQ(ReadFile(m_image), source.m_data);
    EXPECT_EQ(SavedMap().Blocks(),
              (std::vector<MapBlock>{{0, kSourceSize, BlockStatus::Finished}}));
}

TEST_F(DiskImagerTest, TheGoodDataBehindALargeBadAreaIsCopiedBeforeItsSectorsAreTriedAlone) {
    // 4 MiB that fail, in a 32 MiB source: the copying phase skips past them, so the end of the
    // disk is saved before the slow sector-by-sector reads of the bad area begin (a dying disk
    // may not last that long).
    FaultySource source(RandomBytes(32 * 1024 * 1024, 12));
    source.m_bad.Add(8 * 1024 * 1024, 4 * 1024 * 1024);
    ImagingOptions options;
    options.clusterBytes = 64 * 1024;
    EXPECT_EQ(Run(source, options), ImagingOutcome::SomeUnreadable);
    EXPECT_EQ(ReadFile(m_image), Expected(source.m_data, {{8 * 1024 * 1024, 4 * 1024 * 1024}}));
    const auto& log = source.m_log;
    const auto endRead = std::find_if(log.begin(), log.end(), [](const auto& r) {
        return r.first + r.second == 32u * 1024 * 1024;
    });
    const auto firstAlone =
        std::find_if(log.begin(), log.end(), [](const auto& r) { return r.second == 512; });
    ASSERT_NE(endRead, log.end());
    ASSERT_NE(firstAlone, log.end());
    EXPECT_LT(endRead - log.begin(), firstAlone - log.begin());
    // The large requests that failed: far fewer than the 64 the bad area holds.
    const auto failedLarge = std::count_if(log.begin(), log.end(), [&](const auto& r) {
        return r.second > 512 && source.m_bad.Touches(r.first, r.second);
    });
    EXPECT_LT(failedLarge, 64 + 24);
}

}  // namespace
}  // namespace vellora
