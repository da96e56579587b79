#pragma once
// The scan driver: opens the chosen volume, runs the engine its file-system name asks for,
// reports the result to the user and ends the work in a fixed order.

#include <functional>
#include <string>
#include <vector>

#include "core/carving/carve_type.h"
#include "core/catalogue/scan_context.h"

namespace vellora {

using ScanEngine = std::function<ScanResult(ScanContext&)>;

struct ScanEngines {
    ScanEngine ntfs;
    ScanEngine fat;
    ScanEngine exfat;
    // The kinds of file a deep scan carves.
    std::vector<carving::CarveType> carveTypes;
    // The real NTFS, FAT and exFAT engines, and every kind of file carved.
    static ScanEngines Default();
};

// How a scan ended, for front ends that report it (the command line's result field).
enum class ScanOutcome {
    Completed,
    Stopped,
    LimitReached,
    SeekFailed,
    ScanFailed,
    Unsupported,  // a FAT type the engine does not read, or an unknown file-system name
    OpenFailed,
};

const char* ScanOutcomeName(ScanOutcome outcome);

// What kept a scan from reading its volume, or all of it, as the driver learnt it from the
// engine's result or its own checks; each has its message in scan_text. The first one met is
// the scan's: a FAT scan that failed and then met a failed seek failed.
enum class ScanFailure {
    None,
    UnsupportedFat,  // kUnsupportedFat: a FAT type the engine does not read
    Unreadable,      // kBadMft: the file system's own structures could not be read
    SeekFailed,      // kSeekFailed: a folder or file points past the end of the volume
};

// The texts the driver shows.
namespace scan_text {
inline constexpr const char* kBadMft = "BAD MFT!!!!";
inline constexpr const char* kSeekFailed = "INVALID_SET_FILE_POINTER!!!!";
inline constexpr const char* kUnsupportedFat = "Unfortunately this type of FAT is not supported.";
inline constexpr const char* kNoFilesFound = "\nNo files have been found.";
inline constexpr const char* kBadBootChecksum =
    "The boot region checksum of this exFAT volume does not match its contents: the volume may "
    "be damaged. The files found are listed, but check what you recover.";
std::string LimitMessage(std::uint64_t limit);
std::string CompletionMessage(const std::string& diskRoot, bool noRows);
// What the completion message adds when sectors could not be read: "\n3 sectors could not be
// read: 2 MFT records, 1 folder cluster of \DCIM."
std::string UnreadableNote(std::uint64_t sectors, const std::vector<UnreadableTally::Item>& items);
}  // namespace scan_text

class CScanEntriesThread {
  public:
    CScanEntriesThread(AppData& appData, WorkerHost& host, ScanOptions options,
                       ScanEngines engines = ScanEngines::Default());

    // Runs the whole scan on the calling thread (the front end's worker thread).
    void InitInstance();

    WorkerControl& Control() { return m_control; }
    WorkerProgress& Progress() { return m_progress; }

    ScanOutcome Outcome() const { return m_outcome; }
    ScanFailure Failure() const { return m_failure; }
    // Why the volume could not be opened.
    const std::string& OpenError() const { return m_openError; }
    // The volume's 512-byte sectors that could not be read (or that a rescue map left unread),
    // and what the engine knew they held.
    std::uint64_t UnreadableSectors() const { return m_unreadableSectors; }
    const std::vector<UnreadableTally::Item>& UnreadableItems() const { return m_unreadableItems; }

  private:
    // Whether the completion message may follow an engine's own messages.
    enum class Report { Completion, Ended };

    void Warn(const std::string& text);
    // Shows the message of `cause` and keeps it as the scan's failure unless one came first.
    void Fail(ScanFailure cause);
    Report RunNtfs();
    Report RunFat();
    Report RunExfat();
    // A deep scan of a volume that holds no file system this program reads: carved whole.
    Report RunCarveWhole();
    Report RefuseFatType();
    Report ReportResult(ScanResult result, std::uint64_t rowLimit);
    // Takes what the engine of `context` could not read, and lowers the chance of the rows whose
    // bytes lie there, before the volume closes.
    void KeepUnreadable(const ScanContext& context);
    void EndWork();

    AppData& m_appData;
    WorkerHost& m_host;
    ScanOptions m_options;
    ScanEngines m_engines;
    WorkerControl m_control;
    WorkerProgress m_progress;
    RawVolume m_volume;
    ScanOutcome m_outcome = ScanOutcome::Unsupported;
    ScanFailure m_failure = ScanFailure::None;
    std::string m_openError;
    std::uint64_t m_unreadableSectors = 0;
    std::vector<UnreadableTally::Item> m_unreadableItems;
};

}  // namespace vellora
