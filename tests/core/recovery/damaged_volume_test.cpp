// Damaged copies of the fixture volumes: random bytes in their metadata, cut-off images, zeroed
// boot sectors, impossible geometry and loops in folder and cluster chains, on NTFS, FAT and
// exFAT. Each must be scanned and recovered to an end of its own, write nothing beside its
// destination folder, and leave the image as it was.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "core/recovery/entries_thread.h"
#include "core/recovery/safe_path.h"
#include "core/scan/scan_entries_thread.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Generous: a damaged volume scans and recovers in well under a second, even under the
// sanitizers; only a hang comes near this.
constexpr auto kRunLimit = std::chrono::seconds(20);
// Rows recovered per volume and bytes per row: damaged sizes reach the whole volume.
constexpr std::size_t kMaxRows = 24;
constexpr std::uint64_t kMaxRowBytes = 256 * 1024;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::uint32_t Get(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(b.at(at + i));
    }
    return v;
}

void Put(std::string& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        b.at(at + i) = static_cast<char>(v >> (8 * i));
    }
}

// Where the metadata of a fixture lies, read from its boot sector.
struct NtfsPlaces {
    std::uint64_t cluster = 0;
    std::uint64_t mft = 0;  // byte offset of record 0
};
NtfsPlaces NtfsPlacesOf(const std::string& image) {
    NtfsPlaces p;
    p.cluster = std::uint64_t{Get(image, 11, 2)} * Get(image, 13, 1);
    p.mft = Get(image, 48, 4) * p.cluster;
    return p;
}

struct FatPlaces {
    std::uint64_t sector = 0, cluster = 0;
    std::uint64_t fat = 0, fatBytes = 0;    // first table
    std::uint64_t root = 0, rootBytes = 0;  // FAT16 root folder; FAT32: its first cluster
    std::uint64_t data = 0;                 // cluster 2
    bool fat32 = false;
    std::uint32_t rootCluster = 0;
    std::uint64_t ClusterOffset(std::uint32_t c) const { return data + (c - 2) * cluster; }
};
FatPlaces FatPlacesOf(const std::string& image) {
    FatPlaces p;
    p.sector = Get(image, 11, 2);
    p.cluster = p.sector * Get(image, 13, 1);
    const std::uint32_t reserved = Get(image, 14, 2);
    const std::uint32_t fats = Get(image, 16, 1);
    const std::uint32_t rootEntries = Get(image, 17, 2);
    std::uint32_t fatSectors = Get(image, 22, 2);
    p.fat32 = fatSectors == 0;
    if (p.fat32) {
        fatSectors = Get(image, 36, 4);
        p.rootCluster = Get(image, 44, 4);
    }
    p.fat = reserved * p.sector;
    p.fatBytes = std::uint64_t{fatSectors} * p.sector;
    p.root = p.fat + fats * p.fatBytes;
    p.rootBytes = rootEntries * 32;
    p.data = p.root + (p.rootBytes + p.sector - 1) / p.sector * p.sector;
    if (p.fat32) {
        p.root = p.ClusterOffset(p.rootCluster);
        p.rootBytes = p.cluster;
    }
    return p;
}

struct ExfatPlaces {
    std::uint64_t sector = 0, cluster = 0;
    std::uint64_t fat = 0, heap = 0, root = 0;
};
ExfatPlaces ExfatPlacesOf(const std::string& image) {
    ExfatPlaces p;
    p.sector = std::uint64_t{1} << Get(image, 108, 1);
    p.cluster = p.sector << Get(image, 109, 1);
    p.fat = Get(image, 80, 4) * p.sector;
    p.heap = Get(image, 88, 4) * p.sector;
    p.root = p.heap + (Get(image, 96, 4) - 2) * p.cluster;
    return p;
}

// The first cluster of the first live subfolder of the root, or 0.
std::uint32_t FirstSubfolder(const std::string& image, const FatPlaces& p) {
    for (std::uint64_t at = p.root; at + 32 <= p.root + p.rootBytes; at += 32) {
        const auto first = static_cast<unsigned char>(image[at]);
        if (first == 0) {
            break;
        }
        if (first != 0xE5 && first != '.' && (Get(image, at + 11, 1) & 0x1F) == 0x10) {
            return Get(image, at + 26, 2) | Get(image, at + 20, 2) << 16;
        }
    }
    return 0;
}

// Writes a folder entry into the first free slot of a folder cluster.
void AddFolderEntry(std::string& image, std::uint64_t folder, std::uint64_t bytes, const char* name,
                    std::uint32_t cluster) {
    for (std::uint64_t at = folder; at + 32 <= folder + bytes; at += 32) {
        if (image[at] == 0) {
            std::memcpy(&image[at], name, 11);
            Put(image, at + 11, 0x10, 1);
            Put(image, at + 20, cluster >> 16, 2);
            Put(image, at + 26, cluster & 0xFFFF, 2);
            return;
        }
    }
}

void Scribble(std::string& image, std::uint64_t from, std::uint64_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    const int changes = 1 + static_cast<int>(random() % 96);
    for (int i = 0; i < changes; ++i) {
        image.at(from + random() % bytes) = static_cast<char>(random());
    }
}

struct DamageCase {
    std::string name;
    const char* fixture;
    FileSystem fileSystem;
    std::function<void(std::string&)> damage;
};

std::vector<DamageCase> DamageCases() {
    std::vector<DamageCase> cases;
    // Random bytes over the MFT's first hundred records, and over the FAT volumes' boot
    // sector, table and root folder.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        cases.push_back({"ntfs-random-" + std::to_string(seed), "ntfs.img", FileSystem::Ntfs,
                         [seed](std::string& b) {
                             const NtfsPlaces p = NtfsPlacesOf(b);
                             Scribble(b, p.mft, 100 * 1024, seed);
                         }});
        for (const char* fixture : {"fat16.img", "fat32.img"}) {
            const bool fat32 = std::string(fixture) == "fat32.img";
            if (fat32 && seed > 3) {
                continue;  // three cover its boot sector, table and root; it is 36 MiB
            }
            cases.push_back(
                {std::string(fat32 ? "fat32" : "fat16") + "-random-" + std::to_string(seed),
                 fixture, fat32 ? FileSystem::Fat32 : FileSystem::Fat16, [seed](std::string& b) {
                     const FatPlaces p = FatPlacesOf(b);
                     if (seed % 3 == 0) {
                         Scribble(b, 0, 512, seed);
                     } else if (seed % 3 == 1) {
                         Scribble(b, p.fat, std::min<std::uint64_t>(p.fatBytes, 8192), seed);
                     } else {
                         Scribble(b, p.root, p.rootBytes, seed);
                     }
                 }});
        }
    }
    // exFAT: its boot region, FAT and root folder.
    for (unsigned seed = 1; seed <= 3; ++seed) {
        cases.push_back({"exfat-random-" + std::to_string(seed), "exfat.img", FileSystem::Exfat,
                         [seed](std::string& b) {
                             const ExfatPlaces p = ExfatPlacesOf(b);
                             if (seed % 3 == 0) {
                                 Scribble(b, 0, 12 * p.sector, seed);
                             } else if (seed % 3 == 1) {
                                 Scribble(b, p.fat, 8192, seed);
                             } else {
                                 Scribble(b, p.root, p.cluster, seed);
                             }
                         }});
    }
    cases.push_back({"exfat-cut-in-fat", "exfat.img", FileSystem::Exfat,
                     [](std::string& b) { b.resize(ExfatPlacesOf(b).fat + 1000); }});
    cases.push_back({"exfat-cut-in-heap", "exfat.img", FileSystem::Exfat, [](std::string& b) {
                         const ExfatPlaces p = ExfatPlacesOf(b);
                         b.resize(p.root + 3 * p.cluster + 7);
                     }});
    // Every stream of the root folder names the root itself: every folder holds the root, and
    // every file's clusters are the root's.
    cases.push_back(
        {"exfat-streams-name-the-root", "exfat.img", FileSystem::Exfat, [](std::string& b) {
             const ExfatPlaces p = ExfatPlacesOf(b);
             for (std::uint64_t at = p.root; at < p.root + p.cluster; at += 32) {
                 const auto type = static_cast<unsigned char>(b[at]);
                 if (type == 0xC0 || type == 0x40) {
                     Put(b, at + 20, Get(b, 96, 4), 4);
                     Put(b, at + 1, 0x01, 1);  // through the FAT chain
                 }
             }
         }});
    cases.push_back({"exfat-chain-loops", "exfat.img", FileSystem::Exfat, [](std::string& b) {
                         const ExfatPlaces p = ExfatPlacesOf(b);
                         for (std::uint32_t c = 2; c < 400; ++c) {
                             Put(b, p.fat + c * 4, c % 2 == 0 ? c : c - 1, 4);
                         }
                     }});
    cases.push_back({"exfat-zero-boot", "exfat.img", FileSystem::Exfat,
                     [](std::string& b) { std::fill_n(b.begin(), 512, '\0'); }});
    // Cut-off images: inside the MFT or table, and just past the metadata.
    cases.push_back({"ntfs-cut-in-mft", "ntfs.img", FileSystem::Ntfs,
                     [](std::string& b) { b.resize(NtfsPlacesOf(b).mft + 20 * 1024 + 100); }});
    cases.push_back({"ntfs-cut-half", "ntfs.img", FileSystem::Ntfs,
                     [](std::string& b) { b.resize(b.size() / 2); }});
    cases.push_back(
        {"ntfs-cut-boot", "ntfs.img", FileSystem::Ntfs, [](std::string& b) { b.resize(300); }});
    cases.push_back({"fat16-cut-in-table", "fat16.img", FileSystem::Fat16,
                     [](std::string& b) { b.resize(FatPlacesOf(b).fat + 1000); }});
    cases.push_back({"fat32-cut-in-data", "fat32.img", FileSystem::Fat32,
                     [](std::string& b) { b.resize(FatPlacesOf(b).data + 3 * 4096 + 7); }});
    // Zeroed boot sectors.
    for (auto [name, fixture, fsName] : {std::tuple{"ntfs", "ntfs.img", FileSystem::Ntfs},
                                         std::tuple{"fat16", "fat16.img", FileSystem::Fat16},
                                         std::tuple{"fat32", "fat32.img", FileSystem::Fat32}}) {
        cases.push_back({std::string(name) + "-zero-boot", fixture, fsName,
                         [](std::string& b) { std::fill_n(b.begin(), 512, '\0'); }});
    }
    // Impossible geometry.
    const auto field = [](int at, std::uint64_t value, int bytes) {
        return [=](std::string& b) { Put(b, at, value, bytes); };
    };
    cases.push_back({"ntfs-no-sectors-per-cluster", "ntfs.img", FileSystem::Ntfs, field(13, 0, 1)});
    cases.push_back({"ntfs-sector-size-1", "ntfs.img", FileSystem::Ntfs, field(11, 1, 2)});
    cases.push_back(
        {"ntfs-mft-past-end", "ntfs.img", FileSystem::Ntfs, field(48, 0xFFFFFFFFull, 8)});
    cases.push_back({"ntfs-huge-records", "ntfs.img", FileSystem::Ntfs, field(64, 0x7F, 1)});
    cases.push_back({"ntfs-tiny-records", "ntfs.img", FileSystem::Ntfs, field(64, 0xF6, 1)});
    cases.push_back(
        {"fat16-no-sectors-per-cluster", "fat16.img", FileSystem::Fat16, field(13, 0, 1)});
    cases.push_back({"fat16-no-tables", "fat16.img", FileSystem::Fat16, field(16, 0, 1)});
    cases.push_back(
        {"fat16-reserved-past-end", "fat16.img", FileSystem::Fat16, field(14, 0xFFFF, 2)});
    cases.push_back(
        {"fat32-table-past-end", "fat32.img", FileSystem::Fat32, field(36, 0xFFFFFFF, 4)});
    cases.push_back({"fat32-root-cluster-0", "fat32.img", FileSystem::Fat32, field(44, 0, 4)});
    cases.push_back(
        {"fat32-root-cluster-past-end", "fat32.img", FileSystem::Fat32, field(44, 0x0FFFFFF0, 4)});
    cases.push_back({"exfat-huge-clusters", "exfat.img", FileSystem::Exfat, field(109, 30, 1)});
    cases.push_back({"exfat-root-cluster-0", "exfat.img", FileSystem::Exfat, field(96, 0, 4)});
    cases.push_back(
        {"exfat-heap-past-end", "exfat.img", FileSystem::Exfat, field(88, 0xFFFFFFFF, 4)});
    // Loops: every MFT record from 16 on names the next as its parent, the last the first; a
    // FAT subfolder holds itself, live and deleted; cluster chains that point to themselves.
    cases.push_back({"ntfs-parent-loop", "ntfs.img", FileSystem::Ntfs, [](std::string& b) {
                         const NtfsPlaces p = NtfsPlacesOf(b);
                         std::vector<std::uint64_t> names;  // offsets of parent references
                         std::vector<std::uint64_t> numbers;
                         for (std::uint64_t r = 16; r < 100; ++r) {
                             const std::uint64_t rec = p.mft + r * 1024;
                             if (b.compare(rec, 4, "FILE") != 0) {
                                 continue;
                             }
                             std::uint64_t at = rec + Get(b, rec + 20, 2);
                             while (at + 24 <= rec + 1024 && Get(b, at, 4) != 0xFFFFFFFF &&
                                    Get(b, at + 4, 4) != 0) {
                                 const std::uint64_t value = at + Get(b, at + 20, 2);
                                 // Bytes the update sequence guards stay as they are.
                                 if (Get(b, at, 4) == 0x30 && (value + 6 - rec) % 512 < 504) {
                                     names.push_back(value);
                                     numbers.push_back(r);
                                 }
                                 at += Get(b, at + 4, 4);
                             }
                         }
                         for (std::size_t i = 0; i < names.size(); ++i) {
                             Put(b, names[i], numbers[(i + 1) % numbers.size()], 6);
                         }
                     }});
    for (auto [name, fixture, fsName] : {std::tuple{"fat16", "fat16.img", FileSystem::Fat16},
                                         std::tuple{"fat32", "fat32.img", FileSystem::Fat32}}) {
        cases.push_back(
            {std::string(name) + "-folder-holds-itself", fixture, fsName, [](std::string& b) {
                 const FatPlaces p = FatPlacesOf(b);
                 const std::uint32_t sub = FirstSubfolder(b, p);
                 ASSERT_GE(sub, 2u);
                 AddFolderEntry(b, p.ClusterOffset(sub), p.cluster, "SELF       ", sub);
                 AddFolderEntry(b, p.ClusterOffset(sub), p.cluster,
                                "\xE5"
                                "ELFGONE   ",
                                sub);
                 // And the root holds a deleted folder that is the root.
                 AddFolderEntry(b, p.root, p.rootBytes, "\xE5OOTAGAIN  ",
                                p.fat32 ? p.rootCluster : 0);
             }});
        cases.push_back({std::string(name) + "-chain-loops", fixture, fsName, [](std::string& b) {
                             const FatPlaces p = FatPlacesOf(b);
                             const int width = p.fat32 ? 4 : 2;
                             // Every cluster of the first few hundred points to itself or to
                             // the one before.
                             for (std::uint32_t c = 2; c < 400; ++c) {
                                 Put(b, p.fat + c * width, c % 2 == 0 ? c : c - 1, width);
                             }
                         }});
    }
    return cases;
}

// Runs `work` on a thread of its own and tells whether it ended in time. A run that hangs is
// left behind (its state is shared with it, so nothing it touches goes away) and the test fails.
bool EndsInTime(std::function<void()> work) {
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
    std::future<void> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    return done.wait_for(kRunLimit) == std::future_status::ready;
}

struct DamagedRun {
    AppData data;
    test::RecordingHost host;
    std::unique_ptr<CScanEntriesThread> scan;
    std::unique_ptr<CEntriesThread> recovery;
};

TEST(DamagedVolumeTest, EveryRunEndsByItselfAndWritesOnlyIntoItsDestination) {
    const std::string base = test::ScratchDir("damaged");
    // The damaged copies live in memory: dozens of them, some of 36 MiB, would otherwise keep
    // the disk busy for longer than the runs themselves.
    const int memory = memfd_create("damaged-volume", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    const std::string imagePath = "/proc/self/fd/" + std::to_string(memory);
    const fs::path work = fs::path(base) / "work";
    int cases = 0;
    std::map<std::string, std::string> pristine;
    for (const DamageCase& c : DamageCases()) {
        SCOPED_TRACE(c.name);
        const std::string fixture = test::FixturePath(c.fixture);
        if (!fs::exists(fixture)) {
            GTEST_SKIP() << "fixture " << c.fixture << " not built";
        }
        if (pristine.count(c.fixture) == 0) {
            pristine[c.fixture] = ReadAll(fixture);
        }
        std::string image = pristine[c.fixture];
        c.damage(image);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(ftruncate(memory, 0), 0);
        ASSERT_EQ(pwrite(memory, image.data(), image.size(), 0),
                  static_cast<ssize_t>(image.size()));
        fs::remove_all(work);
        fs::create_directories(work / "dest");
        ++cases;

        auto run = std::make_shared<DamagedRun>();
        run->data.m_diskRoot = imagePath + "/";
        run->data.m_fileSystem = c.fileSystem;
        ScanOptions options;
        options.scanZeroSizeFiles = true;
        run->scan = std::make_unique<CScanEntriesThread>(run->data, run->host, options);
        ASSERT_TRUE(EndsInTime([run] { run->scan->InitInstance(); })) << "the scan hangs";
        EXPECT_NE(run->scan->Outcome(), ScanOutcome::Stopped);
        EXPECT_NE(run->scan->Outcome(), ScanOutcome::OpenFailed) << run->scan->OpenError();

        run->data.m_destinationFolder = (work / "dest").string() + "/";
        const auto rows = LeadingRows(run->data, kMaxRows);
        for (std::size_t i : rows) {
            run->data.m_sizes[i] = std::min(run->data.m_sizes[i], kMaxRowBytes);
        }
        const RecoverySelection selection = SelectRows(
            run->data, rows, cases % 2 == 0 ? FolderLayout::OriginalPath : FolderLayout::Flat);
        run->host.conflictAnswers = {ConflictAnswer::OverwriteAll};
        run->recovery = std::make_unique<CEntriesThread>(run->data, run->host, selection);
        ASSERT_TRUE(EndsInTime([run] { run->recovery->InitInstance(); })) << "the recovery hangs";
        EXPECT_EQ(run->recovery->Reports().size(), rows.size());

        for (const auto& entry : fs::directory_iterator(work)) {
            EXPECT_EQ(entry.path().filename(), "dest") << "written beside the destination";
        }
        for (const auto& entry : fs::recursive_directory_iterator(work / "dest")) {
            EXPECT_FALSE(entry.is_symlink()) << entry.path();
        }
        std::string after(image.size() + 1, '\0');
        EXPECT_EQ(pread(memory, after.data(), after.size(), 0), static_cast<ssize_t>(image.size()));
        after.pop_back();
        EXPECT_TRUE(after == image) << "the damaged image changed";
    }
    close(memory);
    EXPECT_GE(cases, 35);
}

}  // namespace
}  // namespace vellora
