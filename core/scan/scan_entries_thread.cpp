/*
 * Runs one scan from start to end and reports it to the host. The catalogue's file system picks a
 * run function, which opens the volume, builds a context and a carving run around it, calls the
 * engine and lets the carving run add its finds. The unreadable sectors are tallied while the
 * volume is still open, then it is closed and the result becomes an outcome. Failures and limits
 * are shown by the run functions, while a completed scan is announced by the entry method, after a
 * last look at the stop request. The end-of-work step follows on every path.
 */
#include "core/scan/scan_entries_thread.h"

#include "core/carving/carving_pass.h"
#include "core/catalogue/worker_end.h"
#include "core/exfat/exfat_scan.h"
#include "core/fat/fat_geometry.h"
#include "core/fat/fat_scan.h"
#include "core/ntfs/ntfs_scan.h"
#include "core/scan/carving_run.h"
#include "core/scan/unreadable_rows.h"

namespace vellora {
namespace {

// MBR types of the FAT volumes the engine reads: FAT16 below 32 MiB, FAT16, FAT32, FAT32 with
// LBA, FAT16 with LBA.
bool IsSupportedFatType(std::uint8_t type) {
    return type == 4 || type == 6 || type == 11 || type == 12 || type == 14;
}

// ScanFailed leaves the switch and shares the final return, so a value outside the enumeration
// also reads as a failed scan.
ScanOutcome OutcomeOf(ScanResult result) {
    switch (result) {
        case ScanResult::Completed:
            return ScanOutcome::Completed;
        case ScanResult::Stopped:
            return ScanOutcome::Stopped;
        case ScanResult::LimitReached:
            return ScanOutcome::LimitReached;
        case ScanResult::SeekFailed:
            return ScanOutcome::SeekFailed;
        case ScanResult::ScanFailed:
            break;
    }
    return ScanOutcome::ScanFailed;
}

}  // namespace

// An engine pointer may be null in a set built by hand: the run functions then take the result as
// ScanFailed without calling it.
ScanEngines ScanEngines::Default() {
    return {&ScanNtfs, &ScanFat, &ScanExfat, carving::DefaultCarveTypes()};
}

const char* ScanOutcomeName(ScanOutcome outcome) {
    switch (outcome) {
        case ScanOutcome::Completed:
            return "Completed";
        case ScanOutcome::Stopped:
            return "Stopped";
        case ScanOutcome::LimitReached:
            return "LimitReached";
        case ScanOutcome::SeekFailed:
            return "SeekFailed";
        case ScanOutcome::ScanFailed:
            return "ScanFailed";
        case ScanOutcome::Unsupported:
            return "Unsupported";
        case ScanOutcome::OpenFailed:
            return "OpenFailed";
    }
    return "Unsupported";
}

std::string scan_text::LimitMessage(std::uint64_t limit) {
    return "The number of found files exceeds the " + std::to_string(limit) +
           " limit.\nTo ensure normal viewing, the results will be truncated.\nIf necessary, "
           "please specify files' types, exclude files with zero size and start a new Scan.";
}

std::string scan_text::CompletionMessage(const std::string& diskRoot, bool noRows) {
    return "Disk " + diskRoot + "  scanning has been completed." + (noRows ? kNoFilesFound : "");
}

// Builds the tail of the completion message. Three sectors with one MFT record and two root folder
// clusters give "3 sectors could not be read: 1 MFT record, 2 folder clusters of the root folder."
// after a line break.
std::string scan_text::UnreadableNote(std::uint64_t sectors,
                                      const std::vector<UnreadableTally::Item>& items) {
    // The sector count alone decides: with zero, the items are not mentioned even if there are
    // some.
    if (sectors == 0) {
        return {};
    }
    const auto counted = [](std::uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string text = "\n" + counted(sectors, "sector", "sectors") + " could not be read";
    std::string held;
    for (const UnreadableTally::Item& item : items) {
        // The first item follows a colon and later ones a comma, so with no items the sentence
        // ends right after "could not be read".
        held += held.empty() ? ": " : ", ";
        switch (item.held) {
            case UnreadableTally::Held::MftRecord:
                held += counted(item.count, "MFT record", "MFT records");
                break;
            case UnreadableTally::Held::FolderCluster:
                held += counted(item.count, "folder cluster of ", "folder clusters of ") +
                        (item.folder == "\\" ? std::string("the root folder") : item.folder);
                break;
            case UnreadableTally::Held::AllocationTable:
                held += counted(item.count, "sector of the allocation table",
                                "sectors of the allocation table");
                break;
            case UnreadableTally::Held::DeepScanSector:
                held += counted(item.count, "sector read by the deep scan",
                                "sectors read by the deep scan");
                break;
        }
    }
    return text + held + ".";
}

CScanEntriesThread::CScanEntriesThread(AppData& appData, WorkerHost& host, ScanOptions options,
                                       ScanEngines engines)
    : m_appData(appData),
      m_host(host),
      m_options(std::move(options)),
      m_engines(std::move(engines)) {}

// The gate is passed before the box is shown, as the run functions do before they touch the bar
// and frame.
void CScanEntriesThread::Warn(const std::string& text) {
    m_control.Gate();
    m_host.ShowMessageBox("Warning", "", text, MessageIcon::Exclamation);
}

// Keeps the first cause of a run but shows a message for each call. A FAT scan that fails and also
// met a bad seek shows both messages and keeps Unreadable as its cause.
void CScanEntriesThread::Fail(ScanFailure cause) {
    if (m_failure == ScanFailure::None) {
        m_failure = cause;
    }
    switch (cause) {
        case ScanFailure::UnsupportedFat:
            Warn(scan_text::kUnsupportedFat);
            break;
        case ScanFailure::Unreadable:
            Warn(scan_text::kBadMft);
            break;
        case ScanFailure::SeekFailed:
            Warn(scan_text::kSeekFailed);
            break;
        case ScanFailure::None:
            break;
    }
}

void CScanEntriesThread::InitInstance() {
    // A stop request, cause or tally left from an earlier run must go before the engine starts, or
    // it would end or colour this one.
    m_control.ResetStop();
    m_failure = ScanFailure::None;
    m_unreadableSectors = 0;
    m_unreadableItems.clear();
    Report report = Report::Ended;
    switch (m_appData.m_fileSystem) {
        case FileSystem::Ntfs:
            report = RunNtfs();
            break;
        case FileSystem::Fat32:
        case FileSystem::Fat16:
            report = RunFat();
            break;
        case FileSystem::Exfat:
            report = RunExfat();
            break;
        case FileSystem::Unknown:
            // With no file system there is no engine to call, so only a deep scan has work to do
            // here.
            if (m_options.deepScan) {
                report = RunCarveWhole();
            } else {
                m_outcome = ScanOutcome::Unsupported;
            }
            break;
    }
    // A stop that arrives after the engine has finished still silences the completion message.
    if (report == Report::Completion && !m_control.StopRequested()) {
        // The unreadable note is shown only with this message, so a run that was stopped, failed
        // or hit the limit does not show it.
        Warn(scan_text::CompletionMessage(m_appData.m_diskRoot, m_appData.m_names.empty()) +
             scan_text::UnreadableNote(m_unreadableSectors, m_unreadableItems));
    }
    // Reached after a failed open or a refused type too, so the host hears of the end of each run.
    EndWork();
}

CScanEntriesThread::Report CScanEntriesThread::RunNtfs() {
    // Opened before the bar and frame are shown, so a failed open leaves them as they were.
    if (!m_volume.Open(m_appData.m_diskRoot)) {
        m_outcome = ScanOutcome::OpenFailed;
        m_openError = m_volume.LastError();
        return Report::Ended;
    }
    m_control.Gate();
    m_host.ShowBar(Visibility::Shown);
    m_host.ShowFrame(Visibility::Shown);
    ScanContext context{m_volume, m_appData, m_host, m_control, m_progress, m_options};
    // Must exist before the engine runs, since its constructor hooks the carving pass into the
    // context as the sweep watcher. The engine call below is the argument of Finish, so the engine
    // is done before carved rows are added.
    CarvingRun carving(context, m_engines.carveTypes);
    const ScanResult result =
        carving.Finish(m_engines.ntfs ? m_engines.ntfs(context) : ScanResult::ScanFailed);
    // Comes after Finish, so carved rows are in the catalogue when chances are lowered, and before
    // Close, since it works on the open volume.
    KeepUnreadable(context);
    m_volume.Close();
    m_outcome = OutcomeOf(result);
    return ReportResult(result, context.RowLimit());
}

// One message for an NTFS or exFAT engine's result; a completed scan is reported at the end.
CScanEntriesThread::Report CScanEntriesThread::ReportResult(ScanResult result,
                                                            std::uint64_t rowLimit) {
    switch (result) {
        // The user asked for the stop, so no message is shown.
        case ScanResult::Stopped:
            break;
        case ScanResult::Completed:
            return Report::Completion;
        case ScanResult::ScanFailed:
            Fail(ScanFailure::Unreadable);
            break;
        case ScanResult::SeekFailed:
            Fail(ScanFailure::SeekFailed);
            break;
        case ScanResult::LimitReached:
            Warn(scan_text::LimitMessage(rowLimit));
            break;
    }
    return Report::Ended;
}

CScanEntriesThread::Report CScanEntriesThread::RunFat() {
    m_control.Gate();
    m_host.ShowBar(Visibility::Hidden);
    m_host.ShowFrame(Visibility::Hidden);
    if (!m_volume.Open(m_appData.m_diskRoot)) {
        m_outcome = ScanOutcome::OpenFailed;
        m_openError = m_volume.LastError();
        return Report::Ended;
    }
    // The volume's own boot sector is asked before its partition entry: sizes that make no
    // volume are damage, and FAT12 is a FAT this engine does not read, whatever type the entry
    // claims (a FAT16 type can hold a FAT12 volume; a bare image has no entry at all).
    switch (ProbeFatGeometry(m_volume)) {
        case FatGeometryStatus::Unreadable:
        case FatGeometryStatus::Invalid:
            // The outcome is set by hand on this path because no engine ran to give a result.
            m_volume.Close();
            m_outcome = ScanOutcome::ScanFailed;
            Fail(ScanFailure::Unreadable);
            return Report::Ended;
        case FatGeometryStatus::Fat12:
            return RefuseFatType();
        case FatGeometryStatus::Ok:
            break;
    }
    // A sound geometry is not enough: a partition type outside the list, such as 7, is still
    // refused.
    if (!IsSupportedFatType(m_volume.FirstPartitionType())) {
        return RefuseFatType();
    }
    ScanContext context{m_volume, m_appData, m_host, m_control, m_progress, m_options};
    CarvingRun carving(context, m_engines.carveTypes);
    const ScanResult result =
        carving.Finish(m_engines.fat ? m_engines.fat(context) : ScanResult::ScanFailed);
    KeepUnreadable(context);
    m_volume.Close();
    m_outcome = OutcomeOf(result);
    // Returns before the seek test below, so a stopped scan stays Stopped and silent even if a
    // seek failed on the way.
    if (result == ScanResult::Stopped) {
        return Report::Ended;
    }
    // Does not return: a failed scan may also have met a bad seek, which then adds its own message
    // and turns the outcome into SeekFailed.
    if (result == ScanResult::ScanFailed) {
        Fail(ScanFailure::Unreadable);
    }
    // The seek message is the last word: neither the limit nor the completion message follows.
    if (context.m_fatSeekFailed) {
        Fail(ScanFailure::SeekFailed);
        m_outcome = ScanOutcome::SeekFailed;
        return Report::Ended;
    }
    if (result == ScanResult::LimitReached) {
        Warn(scan_text::LimitMessage(context.RowLimit()));
    }
    return result == ScanResult::Completed ? Report::Completion : Report::Ended;
}

// exFAT stands behind MBR type 0x07, as NTFS does: no partition type is asked; the engine's own
// checks of the boot sector decide.
CScanEntriesThread::Report CScanEntriesThread::RunExfat() {
    m_control.Gate();
    m_host.ShowBar(Visibility::Hidden);
    m_host.ShowFrame(Visibility::Hidden);
    if (!m_volume.Open(m_appData.m_diskRoot)) {
        m_outcome = ScanOutcome::OpenFailed;
        m_openError = m_volume.LastError();
        return Report::Ended;
    }
    ScanContext context{m_volume, m_appData, m_host, m_control, m_progress, m_options};
    CarvingRun carving(context, m_engines.carveTypes);
    const ScanResult result =
        carving.Finish(m_engines.exfat ? m_engines.exfat(context) : ScanResult::ScanFailed);
    KeepUnreadable(context);
    m_volume.Close();
    m_outcome = OutcomeOf(result);
    // Shown before the message for the result, and also when the scan was stopped. A failed scan
    // leaves it out, as its own message follows.
    if (context.m_bootChecksumBad && result != ScanResult::ScanFailed) {
        Warn(scan_text::kBadBootChecksum);
    }
    return ReportResult(result, context.RowLimit());
}

CScanEntriesThread::Report CScanEntriesThread::RunCarveWhole() {
    m_control.Gate();
    m_host.ShowBar(Visibility::Shown);
    m_host.ShowFrame(Visibility::Shown);
    if (!m_volume.Open(m_appData.m_diskRoot)) {
        m_outcome = ScanOutcome::OpenFailed;
        m_openError = m_volume.LastError();
        return Report::Ended;
    }
    ScanContext context{m_volume, m_appData, m_host, m_control, m_progress, m_options};
    // No file system gives a cluster size here, so one is set before carving starts.
    m_appData.m_clusterSize = 512;
    CarvingRun carving(context, m_engines.carveTypes);
    // CarveWhole passes its result through Finish itself, so it must not be wrapped in Finish
    // again as the engines' results are.
    const ScanResult result = carving.CarveWhole();
    KeepUnreadable(context);
    m_volume.Close();
    m_outcome = OutcomeOf(result);
    return ReportResult(result, context.RowLimit());
}

// Leaves the volume closed and the outcome set, so the caller only has to return its report.
CScanEntriesThread::Report CScanEntriesThread::RefuseFatType() {
    Fail(ScanFailure::UnsupportedFat);
    m_volume.Close();
    m_outcome = ScanOutcome::Unsupported;
    return Report::Ended;
}

void CScanEntriesThread::KeepUnreadable(const ScanContext& context) {
    LowerChancesOfUnreadableRows(m_volume, m_appData);
    // Rounds up to whole sectors: 513 bytes count as 2, and 0 bytes stay 0, which keeps the note
    // empty.
    m_unreadableSectors = (m_volume.UnreadableMet().TotalBytes() + 511) / 512;
    // Copied out because the context ends with the run function, while the completion message is
    // built after it returns.
    m_unreadableItems = context.unreadable.Items();
}

// The host is asked to reload the results even when the scan added no rows.
void CScanEntriesThread::EndWork() {
    EndWorkerRun(m_appData, m_host, m_control, PageRefresh::ReloadResults);
}

}  // namespace vellora
