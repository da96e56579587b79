#include "core/scan/scan_entries_thread.h"

#include "core/catalogue/worker_end.h"
#include "core/fat/fat_scan.h"
#include "core/ntfs/ntfs_scan.h"

namespace vellora {
namespace {

// MBR types of the FAT volumes the engine reads: FAT16 below 32 MiB, FAT16, FAT32, FAT32 with
// LBA, FAT16 with LBA.
bool IsSupportedFatType(std::uint8_t type) {
    return type == 4 || type == 6 || type == 11 || type == 12 || type == 14;
}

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

ScanEngines ScanEngines::Default() {
    return {&ScanNtfs, &ScanFat};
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

CScanEntriesThread::CScanEntriesThread(AppData& appData, WorkerHost& host, ScanOptions options,
                                       ScanEngines engines)
    : m_appData(appData),
      m_host(host),
      m_options(std::move(options)),
      m_engines(std::move(engines)) {}

void CScanEntriesThread::Warn(const std::string& text) {
    m_control.Gate();
    m_host.ShowMessageBox("Warning", "", text, MessageIcon::Exclamation);
}

void CScanEntriesThread::InitInstance() {
    m_control.ResetStop();
    m_ntfsResult.reset();
    m_fatResult.reset();
    if (m_appData.m_fileSystemName == "NTFS") {
        RunNtfs();
    } else if (m_appData.m_fileSystemName == "FAT32" || m_appData.m_fileSystemName == "FAT") {
        RunFat();
    } else {
        m_outcome = ScanOutcome::Unsupported;
    }
    const bool completed =
        m_ntfsResult == ScanResult::Completed || m_fatResult == ScanResult::Completed;
    // A stop that arrives after the engine has finished still silences the completion message.
    if (completed && !m_control.StopRequested()) {
        Warn(scan_text::CompletionMessage(m_appData.m_diskRoot, m_appData.m_names.empty()));
    }
    EndWork();
}

void CScanEntriesThread::RunNtfs() {
    if (!m_volume.Open(m_appData.m_diskRoot)) {
        m_outcome = ScanOutcome::OpenFailed;
        m_openError = m_volume.LastError();
        return;
    }
    m_control.Gate();
    m_host.ShowBar(Visibility::Shown);
    m_host.ShowFrame(Visibility::Shown);
    ScanContext context{m_volume, m_appData, m_host, m_control, m_progress, m_options};
    const ScanResult result = m_engines.ntfs ? m_engines.ntfs(context) : ScanResult::ScanFailed;
    m_volume.Close();
    m_ntfsResult = result;
    m_outcome = OutcomeOf(result);
    switch (result) {
        case ScanResult::Stopped:
        case ScanResult::Completed:
            break;
        case ScanResult::ScanFailed:
            Warn(scan_text::kBadMft);
            break;
        case ScanResult::SeekFailed:
            Warn(scan_text::kSeekFailed);
            break;
        case ScanResult::LimitReached:
            Warn(scan_text::LimitMessage(context.RowLimit()));
            break;
    }
}

void CScanEntriesThread::RunFat() {
    m_control.Gate();
    m_host.ShowBar(Visibility::Hidden);
    m_host.ShowFrame(Visibility::Hidden);
    if (!m_volume.Open(m_appData.m_diskRoot)) {
        m_outcome = ScanOutcome::OpenFailed;
        m_openError = m_volume.LastError();
        return;
    }
    if (!IsSupportedFatType(m_volume.FirstPartitionType())) {
        Warn(scan_text::kUnsupportedFat);
        m_volume.Close();
        m_outcome = ScanOutcome::Unsupported;
        return;
    }
    ScanContext context{m_volume, m_appData, m_host, m_control, m_progress, m_options};
    const ScanResult result = m_engines.fat ? m_engines.fat(context) : ScanResult::ScanFailed;
    m_volume.Close();
    m_fatResult = result;
    m_outcome = OutcomeOf(result);
    if (result == ScanResult::Stopped) {
        return;
    }
    if (result == ScanResult::ScanFailed) {
        Warn(scan_text::kBadMft);
    }
    if (context.m_fatSeekFailed) {
        Warn(scan_text::kSeekFailed);
        m_outcome = ScanOutcome::SeekFailed;
        return;
    }
    if (result == ScanResult::LimitReached) {
        Warn(scan_text::LimitMessage(context.RowLimit()));
    }
}

void CScanEntriesThread::EndWork() {
    EndWorkerRun(m_appData, m_host, m_control, PageRefresh::ReloadResults);
}

}  // namespace vellora
