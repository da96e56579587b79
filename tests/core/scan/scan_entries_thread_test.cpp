/*
 * Drives the scan worker through whole runs and checks what reaches the host (boxes, posted
 * messages, the final reload), what outcome and failure it reports, and which rows stay in the
 * shared AppData. File system and disk root go into AppData before InitInstance runs, and results
 * are read once it returns. The earlier tests mostly pass small lambda engines over tiny images,
 * to pin down how the driver turns an engine's result into messages. The later ones run the real
 * engines on fixture images with read faults set for the image path, and clear those faults before
 * checking results.
 */
#include "core/scan/scan_entries_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "core/volume/boot_sector.h"
#include "tests/support/fixture_places.h"
#include "tests/support/fixtures.h"
#include "tests/support/images.h"
#include "tests/support/recording_host.h"

namespace vellora {
namespace {

using namespace std::chrono_literals;

// Records the work fields as the reload sees them.
class DriverHost : public test::RecordingHost {
  public:
    explicit DriverHost(AppData& data) : m_data(data) {}
    // The base call keeps "reload" in the recorded calls. The two fields are copied at this very
    // moment, since a look at them after the worker has ended could not tell whether they were
    // cleared before or after the reload.
    void ReloadResults() override {
        RecordingHost::ReloadResults();
        workAtReload = {m_data.m_activeWorker.load(), m_data.m_requestedWork.load()};
    }
    // Active worker first, requested work second. Both start as Scan, so a first run that never
    // reloaded would not match the expected pair of None.
    std::pair<RequestedWork, RequestedWork> workAtReload{RequestedWork::Scan, RequestedWork::Scan};

  private:
    AppData& m_data;
};

// GoogleTest builds a new fixture object for each test, so state carries over just between the
// runs inside one test. Such tests clear the host's lists themselves, because the host appends to
// them.
class ScanDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = test::ScratchDir("scan-driver");
        // Both fields must say Scan before the worker starts, as they do while a scan is under
        // way. The worker sets them to None at its end, so a test that runs several scans and
        // checks the fields sets them again.
        data.m_requestedWork = RequestedWork::Scan;
        data.m_activeWorker = RequestedWork::Scan;
    }
    // A disk image whose only partition has the given MBR type and holds a FAT16 boot sector,
    // or `boot` when given.
    std::string DiskWithType(std::uint8_t type, const std::string& boot = "") {
        const std::string path = dir + "/type" + std::to_string(type) + ".img";
        std::string bytes = test::MakeMbrImage(256, {{type, 8, 240}});
        // The partition starts at sector 8, so the boot sector lands at byte 8 * 512 = 4096. It
        // should be exactly 512 bytes long: a longer or shorter one would change the image size
        // and shift what follows. The entry covers sectors 8 to 247 of the 256.
        bytes.replace(8 * 512, 512, boot.empty() ? test::MakeFatBootSector(5000) : boot);
        test::WriteFile(path, bytes);
        // "@1" picks the first partition of the image. The file name holds just the type, so a
        // second call with the same type overwrites the earlier image; build it right before the
        // run that uses it.
        return path + "@1/";
    }
    // An image of one bare volume that begins with `boot`.
    std::string BareVolume(const std::string& boot) {
        std::string bytes = boot;
        // Zero fill brings the image to 131072 bytes. With no partition table there is no "@1" in
        // the root, and no partition type for the driver to judge.
        bytes.resize(256 * 512, '\0');
        const std::string path = dir + "/bare.img";
        test::WriteFile(path, bytes);
        return path + "/";
    }
    // Runs the worker on the calling thread, so everything it did is visible on return. Outcome
    // and failure are copied out because the worker is destroyed here. The host's lists and the
    // work fields are left as they are.
    void Run(FileSystem fileSystem, const std::string& root, ScanEngines engines,
             ScanOptions options = {}) {
        data.m_fileSystem = fileSystem;
        data.m_diskRoot = root;
        CScanEntriesThread worker(data, host, options, std::move(engines));
        worker.InitInstance();
        outcome = worker.Outcome();
        failure = worker.Failure();
    }
    static ScanEngine Returning(ScanResult r, int rows = 0, bool* called = nullptr) {
        // The lambda copies its captures, so the engine may outlive this call, but `called` is
        // copied as a pointer and the flag must live until the scan is over.
        return [=](ScanContext& c) {
            if (called != nullptr) {
                *called = true;
            }
            // Without this, rows of an earlier run in the same test would be counted again. With
            // rows = 2 the catalogue ends up holding exactly f0 and f1.
            c.appData.ClearCatalogue();
            for (int i = 0; i < rows; ++i) {
                FoundRow row;
                row.name = "f" + std::to_string(i);
                c.appData.AppendNtfsRow(row);
            }
            return r;
        };
    }

    std::string dir;
    AppData data;
    // Declared after data because it keeps a reference to it: members are built in this order and
    // destroyed in reverse, so data outlives the host.
    DriverHost host{data};
    ScanOutcome outcome = ScanOutcome::Unsupported;
    ScanFailure failure = ScanFailure::None;
};

TEST_F(ScanDriverTest, EachNtfsResultShowsItsMessage) {
    const std::string root = DiskWithType(7);
    struct Case {
        ScanResult result;
        int rows;
        std::vector<std::string> boxes;
        ScanOutcome outcome;
        ScanFailure failure = ScanFailure::None;
    };
    // Row counts differ from case to case to show what the text depends on. LimitReached with 2
    // rows still gives the limit message, so the result decides and not the count; Completed adds
    // "No files have been found." at 0 rows and drops it at 2. Stopped shows no box.
    const std::vector<Case> cases = {
        {ScanResult::ScanFailed,
         0,
         {"BAD MFT!!!!"},
         ScanOutcome::ScanFailed,
         ScanFailure::Unreadable},
        {ScanResult::SeekFailed,
         3,
         {"INVALID_SET_FILE_POINTER!!!!"},
         ScanOutcome::SeekFailed,
         ScanFailure::SeekFailed},
        {ScanResult::LimitReached,
         2,
         {"The number of found files exceeds the 100000 limit.\nTo ensure normal viewing, the "
          "results will be truncated.\nIf necessary, please specify files' types, exclude files "
          "with zero size and start a new Scan."},
         ScanOutcome::LimitReached},
        {ScanResult::Stopped, 1, {}, ScanOutcome::Stopped},
        {ScanResult::Completed,
         0,
         {"Disk " + root + "  scanning has been completed.\nNo files have been found."},
         ScanOutcome::Completed},
        {ScanResult::Completed,
         2,
         {"Disk " + root + "  scanning has been completed."},
         ScanOutcome::Completed},
    };
    for (const Case& c : cases) {
        host.boxes.clear();
        host.calls.clear();
        // The previous case left both fields at None, so they are set back before each run.
        data.m_requestedWork = RequestedWork::Scan;
        data.m_activeWorker = RequestedWork::Scan;
        Run(FileSystem::Ntfs, root, {Returning(c.result, c.rows), nullptr, nullptr});
        EXPECT_EQ(host.boxes, c.boxes) << static_cast<int>(c.result);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(failure, c.failure) << static_cast<int>(c.result);
        EXPECT_EQ(data.RowCount(), static_cast<std::size_t>(c.rows));
        // Stops the test before the indexing below: on a list shorter than two, the unsigned
        // size() - 2 would wrap round to a huge index.
        ASSERT_GE(host.calls.size(), 2u);
        EXPECT_EQ(host.calls[0], "bar shown");
        EXPECT_EQ(host.calls[1], "frame shown");
        // The end: done is posted, the work fields are cleared, then the page reloads.
        EXPECT_EQ(host.calls[host.calls.size() - 2], "post 10070");
        EXPECT_EQ(host.calls.back(), "reload");
        EXPECT_EQ(host.workAtReload, std::make_pair(RequestedWork::None, RequestedWork::None));
    }
}

TEST_F(ScanDriverTest, RowLimitFromOptionsIsTheOneInTheMessage) {
    ScanOptions options;
    // The engine does not look at this limit; it returns LimitReached by itself. The 25 in the
    // message can therefore only come from the options handed to the driver.
    options.rowLimit = 25;
    Run(FileSystem::Ntfs, DiskWithType(7),
        {Returning(ScanResult::LimitReached, 25), nullptr, nullptr}, options);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].find("exceeds the 25 limit."), std::string::npos);
}

TEST_F(ScanDriverTest, FatGateAcceptsOnlyFatPartitionTypes) {
    for (std::uint8_t type : {4, 6, 11, 12, 14, 1, 7}) {
        // Every image holds the same FAT16 boot sector and the same file system is asked for, so
        // the partition type alone makes the difference. Type 6 passes although Fat32 was
        // requested: the gate asks for a FAT type, not for a match with the requested one.
        const bool supported = type != 1 && type != 7;
        bool called = false;
        host.boxes.clear();
        host.calls.clear();
        Run(FileSystem::Fat32, DiskWithType(type),
            {nullptr, Returning(ScanResult::Completed, 1, &called), nullptr});
        // The cast matters for the failure text: a std::uint8_t would be streamed as a character,
        // not as a number.
        EXPECT_EQ(called, supported) << int(type);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0], supported
                                     ? "Disk " + data.m_diskRoot + "  scanning has been completed."
                                     : "Unfortunately this type of FAT is not supported.");
        EXPECT_EQ(outcome, supported ? ScanOutcome::Completed : ScanOutcome::Unsupported);
        EXPECT_EQ(failure, supported ? ScanFailure::None : ScanFailure::UnsupportedFat);
        // FAT scans hide the bar and frame that NTFS scans show, and do so even for a type that is
        // then refused.
        EXPECT_EQ(host.calls[0], "bar hidden");
        EXPECT_EQ(host.calls[1], "frame hidden");
        EXPECT_EQ(host.calls.back(), "reload");
    }
}

TEST_F(ScanDriverTest, FatSeekFailureIsTheLastMessage) {
    // After the seek message the report ends: a scan that failed shows both messages, one that
    // completed or reached the limit shows neither the completion nor the limit message.
    struct Case {
        ScanResult result;
        std::vector<std::string> boxes;
    };
    const std::vector<Case> cases = {
        {ScanResult::ScanFailed, {"BAD MFT!!!!", "INVALID_SET_FILE_POINTER!!!!"}},
        {ScanResult::Completed, {"INVALID_SET_FILE_POINTER!!!!"}},
        {ScanResult::LimitReached, {"INVALID_SET_FILE_POINTER!!!!"}},
    };
    for (const Case& c : cases) {
        host.boxes.clear();
        ScanEngine fat = [&c](ScanContext& context) {
            context.appData.ClearFatColumns();
            context.appData.AppendFatRow(FoundRow{});
            // The seek failure travels in this flag beside the returned result, so the driver has
            // to combine the two. With ScanFailed it shows both boxes and the outcome becomes
            // SeekFailed, while the failure stays Unreadable.
            context.m_fatSeekFailed = true;
            return c.result;
        };
        Run(FileSystem::Fat16, DiskWithType(6), {nullptr, fat, nullptr});
        EXPECT_EQ(host.boxes, c.boxes) << static_cast<int>(c.result);
        EXPECT_EQ(outcome, ScanOutcome::SeekFailed);
        // The failure the scan met first is its cause.
        EXPECT_EQ(failure, c.result == ScanResult::ScanFailed ? ScanFailure::Unreadable
                                                              : ScanFailure::SeekFailed);
        EXPECT_EQ(data.RowCount(), 1u);
    }
}

TEST_F(ScanDriverTest, Fat12IsUnsupportedAndImpossibleGeometryIsDamage) {
    // The volume's own boot sector decides, whatever its partition entry claims: FAT12 is a FAT
    // this program does not read, and sizes that make no volume are damage.
    std::string zeroSector = test::MakeFatBootSector(5000);
    // Writes a two-byte 0 at offset 11, the bytes-per-sector field of a FAT boot sector. No volume
    // size can be worked out from it.
    test::PutLe(zeroSector, 11, 0, 2);
    // The argument decides the kind of FAT: 4000 gives FAT12 and 5000 gives FAT16, on either side
    // of the 4085 clusters at which FAT16 begins.
    const std::string fat12 = test::MakeFatBootSector(4000);
    const std::string unsupported = "Unfortunately this type of FAT is not supported.";
    struct Case {
        const char* what;
        std::uint8_t type;  // 0: a bare volume
        std::string boot;
        std::string box;
        ScanOutcome outcome;
    };
    // Damage is judged before the partition type: type 1 with 0 bytes per sector ends as "BAD
    // MFT!!!!", though type 1 alone would be refused as unsupported. Type 7 is refused even around
    // a sound FAT16 boot sector.
    const std::vector<Case> cases = {
        {"FAT12 in a FAT16 partition", 6, fat12, unsupported, ScanOutcome::Unsupported},
        {"FAT12 in a FAT32 partition", 12, fat12, unsupported, ScanOutcome::Unsupported},
        {"bare FAT12", 0, fat12, unsupported, ScanOutcome::Unsupported},
        {"bare, 0 bytes per sector", 0, zeroSector, "BAD MFT!!!!", ScanOutcome::ScanFailed},
        {"FAT16 partition, 0 bytes per sector", 6, zeroSector, "BAD MFT!!!!",
         ScanOutcome::ScanFailed},
        {"FAT12 partition, 0 bytes per sector", 1, zeroSector, "BAD MFT!!!!",
         ScanOutcome::ScanFailed},
        {"FAT16 in an NTFS partition", 7, test::MakeFatBootSector(5000), unsupported,
         ScanOutcome::Unsupported},
    };
    for (const Case& c : cases) {
        host.boxes.clear();
        const std::string root = c.type == 0 ? BareVolume(c.boot) : DiskWithType(c.type, c.boot);
        Run(FileSystem::Fat16, root, ScanEngines::Default());
        EXPECT_EQ(host.boxes, std::vector<std::string>{c.box}) << c.what;
        EXPECT_EQ(outcome, c.outcome) << c.what;
        EXPECT_EQ(failure, c.outcome == ScanOutcome::Unsupported ? ScanFailure::UnsupportedFat
                                                                 : ScanFailure::Unreadable)
            << c.what;
    }
}

TEST_F(ScanDriverTest, UnknownNameOrUnopenableVolumeEndsSilently) {
    bool called = false;
    // All three engines share one flag, so it stays false only if neither run below reaches any
    // engine. Both runs still post the end message and reload, but show no bar, frame or box.
    const ScanEngines engines{Returning(ScanResult::Completed, 0, &called),
                              Returning(ScanResult::Completed, 0, &called),
                              Returning(ScanResult::Completed, 0, &called)};
    Run(FileSystem::Unknown, DiskWithType(7), engines);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"post 10070", "reload"}));
    EXPECT_EQ(outcome, ScanOutcome::Unsupported);
    EXPECT_EQ(failure, ScanFailure::None);
    host.calls.clear();
    Run(FileSystem::Ntfs, dir + "/missing.img/", engines);
    EXPECT_EQ(outcome, ScanOutcome::OpenFailed);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"post 10070", "reload"}));
    EXPECT_FALSE(called);
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(ScanDriverTest, StopAfterCompletedSilencesTheCompletionMessage) {
    ScanEngine ntfs = [](ScanContext& c) {
        // The engine asks for the stop itself, so the request is surely in place when the driver
        // receives Completed, with no second thread to time.
        c.control.RequestStop();
        return ScanResult::Completed;
    };
    Run(FileSystem::Ntfs, DiskWithType(7), {ntfs, nullptr, nullptr});
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(host.calls.back(), "reload");
}

TEST_F(ScanDriverTest, SuspendedWorkerPostsNothingUntilResumed) {
    data.m_fileSystem = FileSystem::Ntfs;
    data.m_diskRoot = DiskWithType(7);
    ScanEngine ntfs = [](ScanContext& c) {
        c.Post(WorkerMessage::ProgressItem);
        return ScanResult::Stopped;
    };
    CScanEntriesThread worker(data, host, {}, {ntfs, nullptr, nullptr});
    // Suspended before the thread exists, so the worker cannot slip past its first call. Run()
    // would not do here, as it offers no way to reach Control() before the scan starts.
    worker.Control().Suspend();
    std::thread thread([&] { worker.InitInstance(); });
    // Gives a worker that ignored the suspension time to show itself. A suspended one makes no
    // call however long this takes, so a slow machine cannot fail the test.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(host.calls.empty());
    worker.Control().Resume();
    thread.join();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"bar shown", "frame shown", "post 10096",
                                                    "post 10070", "reload"}));
}

// UTF-16LE, as exFAT and NTFS keep names.
std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        // Low byte first, then a zero high byte: "AB" becomes 41 00 42 00. This holds for ASCII
        // characters only.
        out += c;
        out += '\0';
    }
    return out;
}

// A scan goes on past the volume's structures that cannot be read, and its closing message
// says how many sectors failed and what they held.
TEST_F(ScanDriverTest, TheClosingMessageNamesWhatCouldNotBeRead) {
    using test::ClusterPosition;
    using test::ManifestNumber;
    struct Case {
        const char* image;
        FileSystem fileSystem;
        bool deep;
        // A function, so that positions are looked up in the image only after the loop has found
        // that the fixture exists.
        std::function<std::vector<ReadFault>()> faults;
        const char* lostRow;  // a row the failure takes away; empty when none
        std::string note;
    };
    const auto sector = [](std::uint64_t at) { return std::vector<ReadFault>{{at, 512}}; };
    const auto folderOf = [](const char* image, const std::string& entryName) {
        const std::uint64_t at = test::FindInImage(image, entryName);
        const std::uint64_t cluster = test::ClusterBytes(image);
        // Rounds down to the start of the cluster holding the entry: with 4096-byte clusters,
        // position 10000 gives 10000 / 4096 * 4096 = 8192. The whole cluster is made unreadable,
        // hence 8 sectors in the note.
        return std::vector<ReadFault>{{at / cluster * cluster, cluster}};
    };
    const std::vector<Case> cases = {
        {"fat32.img", FileSystem::Fat32, false,
         [&] {
             return sector(
                 ClusterPosition("fat32.img", ManifestNumber("fat32.img", "Temp", "firstCluster")));
         },
         "B.TXT", "\n1 sector could not be read: 1 folder cluster of \\Temp."},
        {"exfat.img", FileSystem::Exfat, false,
         [&] { return folderOf("exfat.img", Utf16("IMG_0002")); }, "IMG_0002.JPG",
         "\n8 sectors could not be read: 1 folder cluster of \\DCIM\\100CANON."},
        {"ntfs.img", FileSystem::Ntfs, false,
         [&] {
             std::vector<ReadFault> two;
             for (const char* path : {"Docs/Old/report.doc", "Pictures/2009/photo.jpg"}) {
                 const std::uint64_t record = ManifestNumber("ntfs.img", path, "mftRecord");
                 // Each record takes 1024 bytes, or two sectors, so two records give the 4 sectors
                 // of the note.
                 two.push_back({test::MftRecordPosition("ntfs.img", record), 1024});
             }
             return two;
         },
         "photo.jpg", "\n4 sectors could not be read: 2 MFT records."},
        // The second table holds what the first lost: nothing is missing but the sector.
        {"fat16.img", FileSystem::Fat16, false, [&] { return sector(2 * 512); }, "",
         "\n1 sector could not be read."},
        {"fat32.img", FileSystem::Fat32, true,
         [&] {
             // 35 MiB into the image, byte 36700160; 4096 bytes are 8 sectors. The note files them
             // under the deep scan, and no listed row is lost.
             return std::vector<ReadFault>{{35ull << 20, 4096}};
         },
         "", "\n8 sectors could not be read: 8 sectors read by the deep scan."},
        // Taken as a volume of no file system known: carved whole.
        {"carving-fat.img", FileSystem::Unknown, true,
         [&] {
             return std::vector<ReadFault>{{11ull << 20, 4096}};
         },
         "", "\n8 sectors could not be read: 8 sectors read by the deep scan."},
    };
    for (const Case& c : cases) {
        const std::string image = test::FixturePath(c.image);
        if (!std::filesystem::exists(image)) {
            GTEST_SKIP() << "fixture " << c.image << " not built";
        }
        host.boxes.clear();
        data.ClearCatalogue();
        data.m_requestedWork = RequestedWork::Scan;
        data.m_activeWorker = RequestedWork::Scan;
        SetReadFaultsForTests(image, c.faults());
        ScanOptions options;
        options.deepScan = c.deep;
        options.scanZeroSizeFiles = true;
        data.m_fileSystem = c.fileSystem;
        data.m_diskRoot = image + "/";
        CScanEntriesThread worker(data, host, options);
        worker.InitInstance();
        // Faults belong to the image path, not to the worker, so they would outlast it. They are
        // cleared before the assertions, since a failing ASSERT leaves the test at once.
        SetReadFaultsForTests(image, {});
        EXPECT_EQ(worker.Outcome(), ScanOutcome::Completed) << c.image;
        ASSERT_FALSE(host.boxes.empty()) << c.image;
        EXPECT_EQ(host.boxes.back(), scan_text::CompletionMessage(data.m_diskRoot, false) + c.note)
            << c.image;
        EXPECT_GT(data.RowCount(), 3u) << c.image;  // the rest of the volume was scanned
        bool lostRowListed = false;
        for (const std::string& name : data.m_names) {
            // An empty lostRow is found in every name, so the flag turns true and equals the
            // expected true. For a real name such as "B.TXT" the expected value is false: no
            // listed name may contain it.
            lostRowListed = lostRowListed || name.find(c.lostRow) != std::string::npos;
        }
        EXPECT_EQ(lostRowListed, std::string(c.lostRow).empty()) << c.image;
    }
}

// A volume whose first sector cannot be read is told and scanned from the copy of its boot
// sector, and an exFAT boot region that cannot be read is no checksum mismatch.
TEST_F(ScanDriverTest, ABootSectorThatCannotBeReadIsTakenFromItsCopy) {
    struct Case {
        const char* image;
        FileSystem fileSystem;
        // Counted from the start of the image, which is also the start of the volume. Sector 4 of
        // exFAT lies in the boot region that its checksum covers, but is not the boot sector
        // itself.
        std::uint64_t badSector;
    };
    for (const Case c :
         {Case{"fat32.img", FileSystem::Fat32, 0}, Case{"exfat.img", FileSystem::Exfat, 0},
          Case{"exfat.img", FileSystem::Exfat, 4}, Case{"ntfs.img", FileSystem::Ntfs, 0}}) {
        const std::string image = test::FixturePath(c.image);
        if (!std::filesystem::exists(image)) {
            GTEST_SKIP() << "fixture " << c.image << " not built";
        }
        SetReadFaultsForTests(image, {{c.badSector * 512, 512}});
        RawVolume volume;
        ASSERT_TRUE(volume.OpenName(image));
        // Probed while the fault is active, so with sector 0 gone the file system has to be
        // recognised from the copy.
        EXPECT_EQ(ProbeBootSectors(volume), std::optional(c.fileSystem)) << c.image;
        host.boxes.clear();
        data.ClearCatalogue();
        data.m_requestedWork = RequestedWork::Scan;
        data.m_activeWorker = RequestedWork::Scan;
        data.m_fileSystem = c.fileSystem;
        data.m_diskRoot = image + "/";
        CScanEntriesThread worker(data, host, ScanOptions{});
        worker.InitInstance();
        SetReadFaultsForTests(image, {});
        EXPECT_EQ(worker.Outcome(), ScanOutcome::Completed) << c.image << " " << c.badSector;
        EXPECT_GT(data.RowCount(), 3u) << c.image << " " << c.badSector;
        ASSERT_EQ(host.boxes.size(), 1u) << c.image << " " << c.badSector;  // no checksum warning
        EXPECT_EQ(host.boxes[0], scan_text::CompletionMessage(data.m_diskRoot, false) +
                                     "\n1 sector could not be read.")
            << c.image << " " << c.badSector;
    }
}

// A sector of a folder that cannot be read ends nothing: the entries after it are walked. (Read
// as zeros, it ended the folder: a FAT16 root with its first sector gone listed no file.)
TEST_F(ScanDriverTest, AnUnreadableFolderSectorEndsNothing) {
    const std::string image = test::FixturePath("fat16.img");
    if (!std::filesystem::exists(image)) {
        GTEST_SKIP() << "fixture fat16.img not built";
    }
    // The root's 32 slots fill the two sectors before the first data cluster.
    const std::uint64_t rootStart = test::ClusterPosition("fat16.img", 2) - 2 * 512;
    SetReadFaultsForTests(image, {{rootStart, 512}});
    data.m_fileSystem = FileSystem::Fat16;
    data.m_diskRoot = image + "/";
    CScanEntriesThread worker(data, host, ScanOptions{});
    worker.InitInstance();
    SetReadFaultsForTests(image, {});
    ASSERT_FALSE(host.boxes.empty());
    EXPECT_EQ(host.boxes.back(), scan_text::CompletionMessage(data.m_diskRoot, false) +
                                     "\n1 sector could not be read: 1 folder cluster of the root "
                                     "folder.");
    // LAST.TXT lies in the root's last slot, in its second sector.
    ASSERT_EQ(data.RowCount(), 1u);
    // Matching from the second letter accepts whatever stands first: FAT overwrites that byte of
    // the short name when a file is deleted.
    EXPECT_NE(data.m_names[0].find("AST.TXT"), std::string::npos);
}

// On exFAT too: the files whose entries follow the root folder's first sector, which cannot be
// read, are still found. (Read as zeros, that sector ended the root: nothing was listed.)
TEST_F(ScanDriverTest, AnUnreadableExfatFolderSectorEndsNothing) {
    const std::string image = test::FixturePath("exfat.img");
    if (!std::filesystem::exists(image)) {
        GTEST_SKIP() << "fixture exfat.img not built";
    }
    // The root's first sector holds the entries of DCIM, Docs, Temp and rootdel.txt.
    const std::uint64_t first = test::FindInImage("exfat.img", Utf16("rootdel")) / 512 * 512;
    // Checks the layout the test depends on: the name frag.bin must lie two sectors after the one
    // made unreadable, or finding it would prove nothing about walking on.
    ASSERT_EQ(test::FindInImage("exfat.img", Utf16("frag.bin")) / 512 * 512, first + 1024);
    SetReadFaultsForTests(image, {{first, 512}});
    data.m_fileSystem = FileSystem::Exfat;
    data.m_diskRoot = image + "/";
    CScanEntriesThread worker(data, host, ScanOptions{});
    worker.InitInstance();
    SetReadFaultsForTests(image, {});
    ASSERT_FALSE(host.boxes.empty());
    EXPECT_EQ(host.boxes.back(), scan_text::CompletionMessage(data.m_diskRoot, false) +
                                     "\n1 sector could not be read: 1 folder cluster of the root "
                                     "folder.");
    const std::set<std::string> names(data.m_names.begin(), data.m_names.end());
    EXPECT_TRUE(names.count("one.bin") == 1 && names.count("frag.bin") == 1);
    // Its entry was in the unreadable sector, so its absence shows that the fault really took
    // effect.
    EXPECT_EQ(names.count("rootdel.txt"), 0u);
}

}  // namespace
}  // namespace vellora
