#include "core/volume/device_reads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/volume/read_ring.h"
#include "tests/support/fixtures.h"
#include "tests/support/images.h"

namespace vellora {
namespace {

// Every byte of the test disk tells its own position, so a read from the wrong place shows.
std::string NumberedDisk(std::size_t sectors) {
    std::string bytes(sectors * 512, '\0');
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const auto v = static_cast<std::uint32_t>(i);
        std::memcpy(&bytes[i], &v, 4);
    }
    return bytes;
}

void ExpectExactReads(const std::string& name, const std::string& disk, std::uint64_t start) {
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(name)) << volume.LastError();
    ExactReader reader(volume);
    // Unaligned starts and ends, a range crossing the volume's end, and one past it.
    const struct {
        std::uint64_t offset;
        std::size_t count;
    } cases[] = {{0, 4},
                 {3, 1},
                 {510, 7},
                 {1000, 3000},
                 {4096, 512},
                 {volume.Size() - 5, 16},
                 {volume.Size(), 8}};
    for (const auto& c : cases) {
        std::vector<char> got(c.count, '\x55');
        const ReadResult r = reader.ReadAt(c.offset, got.data(), c.count);
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(c.count, volume.Size() - c.offset));
        EXPECT_EQ(r.count, want) << name << " at " << c.offset;
        EXPECT_EQ(std::string(got.data(), r.count), disk.substr(start + c.offset, want))
            << name << " at " << c.offset;
    }
    EXPECT_FALSE(reader.ReadAt(volume.Size() + 1, nullptr, 1).ok);

    // The ring hands the same bytes, all cases under way at once.
    ReadRing ring(reader, 4);
    if (ring.Ready()) {
        std::vector<std::uint64_t> slotCase(ring.Depth());
        std::size_t started = 0;
        std::size_t ended = 0;
        const std::size_t total = std::size(cases);
        while (ended < total) {
            while (started < total && !ring.Full()) {
                slotCase[ring.Start(cases[started].offset, cases[started].count)] = started;
                ++started;
            }
            ring.Reap([&](unsigned slot, ReadResult r, const std::byte* bytes) {
                const auto& c = cases[slotCase[slot]];
                const std::size_t want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(c.count, volume.Size() - c.offset));
                EXPECT_EQ(r.count, want) << name << " ring at " << c.offset;
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), r.count),
                          disk.substr(start + c.offset, want))
                    << name << " ring at " << c.offset;
                ++ended;
            });
        }
        EXPECT_TRUE(ring.Idle());
    }

    // A sweep hands every byte once, in order, each piece beginning with the previous one's last
    // `overlap` bytes.
    const std::size_t chunk = 8192;
    const std::size_t overlap = 1024;
    std::string seen;
    std::uint64_t expectedOffset = 0;
    VolumeSweep sweep(volume, 0, volume.Size(), chunk, overlap);
    EXPECT_TRUE(sweep.Run([&](std::uint64_t offset, ByteSpan bytes, bool ok) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(offset, expectedOffset);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                  disk.substr(start + offset, bytes.size()));
        expectedOffset = offset + chunk - overlap;
        seen.resize(offset);
        seen.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }));
    EXPECT_EQ(seen, disk.substr(start, volume.Size()));
    int pieces = 0;
    EXPECT_FALSE(VolumeSweep(volume, 0, volume.Size(), chunk).Run([&](auto, auto, auto) {
        return ++pieces < 2;
    }));
    EXPECT_EQ(pieces, 2);
}

TEST(DeviceReadsTest, ReadExactlyTheBytesAskedOfAnImageAndOfALoopDevice) {
    const std::string dir = test::ScratchDir("device-reads");
    const std::string file = dir + "/disk.img";
    // Partition 1 starts at sector 8 and is 100 sectors long; the numbered bytes overwrite the
    // table's sectors, so the table is written back over them.
    std::string disk = test::MakeMbrImage(128, {{0x07, 8, 100}});
    const std::string numbered = NumberedDisk(128);
    const std::string table = disk.substr(0, 512);
    disk = table + numbered.substr(512);
    test::WriteFile(file, disk);
    ExpectExactReads(file + "@1", disk, 8 * 512);
    ExpectExactReads(file, disk, 0);

    const test::LoopDevice device(file);
    if (device.empty()) {
        GTEST_SKIP() << "no loop device can be attached here (needs root and the loop module)";
    }
    const std::string& loop = device.Path();
    {
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(loop));
        EXPECT_TRUE(ExactReader(volume).Direct()) << loop << " refused O_DIRECT";
    }
    ExpectExactReads(loop, disk, 0);
    ExpectExactReads(loop + "@1", disk, 8 * 512);
}

// A read the ring cannot finish whole (here: the image shrank under an open volume, as a device
// that goes away) is read again on the spot, so the ring answers as a plain read does.
TEST(DeviceReadsTest, TheRingAnswersACutReadAsAPlainReadDoes) {
    const std::string file = test::ScratchDir("ring-cut") + "/disk.img";
    const std::string disk = NumberedDisk(64);
    test::WriteFile(file, disk);
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(file)) << volume.LastError();
    const ExactReader reader(volume);
    ReadRing ring(reader, 2);
    if (!ring.Ready()) {
        GTEST_SKIP() << "the kernel offers no io_uring here";
    }
    ASSERT_EQ(::truncate(file.c_str(), 20 * 512 + 100), 0);
    const struct {
        std::uint64_t offset;
        std::size_t count;
    } cases[] = {{10 * 512, 512}, {20 * 512, 512}, {40 * 512, 1000}};
    for (const auto& c : cases) {
        std::vector<char> plain(c.count);
        const ReadResult want = reader.ReadAt(c.offset, plain.data(), c.count);
        const unsigned started = ring.Start(c.offset, c.count);
        bool seen = false;
        while (!seen) {
            ring.Reap([&](unsigned slot, ReadResult got, const std::byte* bytes) {
                ASSERT_EQ(slot, started);
                seen = true;
                EXPECT_EQ(got.ok, want.ok) << c.offset;
                ASSERT_EQ(got.count, want.count) << c.offset;
                EXPECT_EQ(std::memcmp(bytes, plain.data(), got.count), 0) << c.offset;
            });
        }
    }
}

// The exact reader, the ring and the sweep read failing sectors the way the volume does: the
// rest of the request comes, the failed blocks are remembered and handed on as zeros.
TEST(DeviceReadsTest, FailingSectorsAnswerTheSameThroughEveryReader) {
    const std::string file = test::ScratchDir("failing-reads") + "/disk.img";
    const std::string disk = NumberedDisk(256);
    test::WriteFile(file, disk);
    SetReadFaultsForTests(file, {{7 * 512, 512}, {100 * 512, 2048}});
    const std::vector<ByteRange> bad = {{7 * 512, 512}, {100 * 512, 2048}};
    const auto expectBytes = [&](const std::byte* bytes, std::uint64_t offset, std::size_t count,
                                 const char* how) {
        for (std::size_t i = 0; i < count; i += 512) {
            const bool lost =
                offset + i == 7 * 512 || (offset + i >= 100 * 512 && offset + i < 104 * 512);
            if (!lost) {
                EXPECT_EQ(std::memcmp(bytes + i, disk.data() + offset + i, 512), 0)
                    << how << " at " << offset + i;
            }
        }
    };
    {
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(file));
        const ExactReader reader(volume);
        std::vector<std::byte> got(200 * 512);
        const ReadResult r = reader.ReadAt(0, got.data(), got.size());
        EXPECT_EQ(r.count, 7u * 512);
        EXPECT_EQ(r.unreadable, 2560u);
        EXPECT_EQ(volume.Unreadable().All(), bad);
        expectBytes(got.data(), 0, got.size(), "exact reader");

        // Read through the ring, the known ranges answer without the device.
        ReadRing ring(reader, 2);
        if (ring.Ready()) {
            ring.Start(96 * 512, 16 * 512);
            bool seen = false;
            while (!seen) {
                ring.Reap([&](unsigned, ReadResult result, const std::byte* bytes) {
                    seen = true;
                    EXPECT_EQ(result.count, 4u * 512);
                    EXPECT_EQ(result.unreadable, 2048u);
                    expectBytes(bytes, 96 * 512, 16 * 512, "ring");
                });
            }
        }
    }
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(file));
    VolumeSweep sweep(volume, 0, volume.Size(), 64 * 512);
    std::vector<std::uint64_t> failedPieces;
    sweep.Run([&](std::uint64_t offset, ByteSpan bytes, bool readOk) {
        if (!readOk) {
            failedPieces.push_back(offset);
        }
        expectBytes(bytes.data(), offset, bytes.size(), "sweep");
        for (const ByteRange& lost : volume.Unreadable().Within(offset, bytes.size())) {
            for (std::uint64_t at = lost.offset; at < lost.End(); ++at) {
                EXPECT_EQ(bytes[at - offset], std::byte{0}) << "sweep at " << at;
            }
        }
        return true;
    });
    EXPECT_EQ(failedPieces, (std::vector<std::uint64_t>{0, 64 * 512}));
    EXPECT_EQ(volume.Unreadable().All(), bad);
    SetReadFaultsForTests(file, {});
}

// The sweep counts each unreadable sector once: one a failing read met, one a rescue map marked
// before any read (the image holds zeros there and reads fine), one in the overlap of two pieces;
// a sector that an earlier read met was counted by that read's reader, not again here.
TEST(DeviceReadsTest, TheSweepCountsEachUnreadableSectorOnce) {
    const std::string file = test::ScratchDir("sweep-count") + "/disk.img";
    test::WriteFile(file, NumberedDisk(256));
    SetReadFaultsForTests(file, {{200 * 512, 512}});
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(file));
    volume.MarkUnreadable(10 * 512, 512);  // met below, before the sweep
    volume.MarkUnreadable(63 * 512, 512);  // in both the first and the second piece
    volume.MarkUnreadable(150 * 512, 1024);
    std::byte sector[512];
    EXPECT_EQ(ExactReader(volume).ReadAt(10 * 512, sector, sizeof sector).unreadable, 512u);
    VolumeSweep sweep(volume, 0, volume.Size(), 64 * 512, 512);
    EXPECT_TRUE(sweep.Run([](auto, auto, auto) { return true; }));
    EXPECT_EQ(sweep.UnreadableBytes(), 4u * 512);
    SetReadFaultsForTests(file, {});
}

// Several threads reading one failing volume at once (as the recovery's sweep does) each get
// the same answer, and the volume remembers each bad block once.
TEST(DeviceReadsTest, ThreadsReadingAFailingVolumeAgree) {
    const std::string file = test::ScratchDir("failing-threads") + "/disk.img";
    const std::string disk = NumberedDisk(512);
    test::WriteFile(file, disk);
    const std::vector<ByteRange> bad = {{9 * 512, 512}, {200 * 512, 1536}, {401 * 512, 512}};
    std::vector<ReadFault> faults;
    for (const ByteRange& b : bad) {
        faults.push_back({b.offset, b.length});
    }
    SetReadFaultsForTests(file, faults);
    RawVolume volume;
    ASSERT_TRUE(volume.OpenName(file));
    const ExactReader reader(volume);
    std::vector<std::thread> threads;
    std::vector<std::size_t> lost(4, 0);
    for (std::size_t t = 0; t < lost.size(); ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::byte> chunk(32 * 512);
            for (std::uint64_t at = 0; at < volume.Size(); at += chunk.size()) {
                lost[t] += reader.ReadAt(at, chunk.data(), chunk.size()).unreadable;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    SetReadFaultsForTests(file, {});
    EXPECT_EQ(volume.Unreadable().All(), bad);
    for (const std::size_t n : lost) {
        EXPECT_EQ(n, 2560u);
    }
}

}  // namespace
}  // namespace vellora
