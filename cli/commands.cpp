#include "cli/commands.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>

#include "cli/authorization_agent.h"
#include "cli/mount_fs.h"
#include "cli/nearest_command.h"
#include "cli/terminal_host.h"
#include "core/catalogue/found_list_output.h"
#include "core/catalogue/saved_scan.h"
#include "core/common/text.h"
#include "core/ntfs/ntfs_file_data.h"
#include "core/recovery/destination.h"
#include "core/recovery/entries_thread.h"
#include "core/recovery/manifest_text.h"
#include "core/recovery/ntfs_layout.h"
#include "core/recovery/output_files.h"
#include "core/recovery/recovery_manifest.h"
#include "core/recovery/safe_path.h"
#include "core/scan/saved_scan_file.h"
#include "core/scan/scan_entries_thread.h"
#include "core/scan/volume_identity.h"
#include "core/volume/raw_volume.h"
#include "core/volume/volume_diagnosis.h"
#include "core/volume/volume_enumeration.h"

namespace vellora::cli {
namespace {

std::atomic<WorkerControl*> s_interruptTarget{nullptr};

extern "C" void OnInterrupt(int) {
    if (WorkerControl* control = s_interruptTarget.load()) {
        // Only the flag's store: a signal may come while a thread holds the control's lock, and
        // the terminal never pauses a worker, so nothing waits at its gate.
        control->MarkStopped();
    }
}

// Ctrl-C, SIGTERM (a shutdown, `kill`) and SIGHUP (the terminal closed) ask the running worker
// to stop; the worker then ends the way a stop ends it, and its summary and manifest are still
// written. A signal that was ignored when the program started (`nohup`) stays ignored. Scopes
// nest: the inner one's worker gets the signals while it runs.
class InterruptScope {
  public:
    explicit InterruptScope(WorkerControl& control)
        : m_previousTarget(s_interruptTarget.exchange(&control)) {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            m_installed[i] = ::sigaction(kSignals[i], nullptr, &m_previous[i]) == 0 &&
                             m_previous[i].sa_handler != SIG_IGN &&
                             ::sigaction(kSignals[i], &action, nullptr) == 0;
        }
    }
    ~InterruptScope() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            if (m_installed[i]) {
                ::sigaction(kSignals[i], &m_previous[i], nullptr);
            }
        }
        s_interruptTarget = m_previousTarget;
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

  private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
    WorkerControl* m_previousTarget;
    std::array<struct sigaction, 3> m_previous{};
    std::array<bool, 3> m_installed{};
};

struct ResolvedVolume {
    std::string name;
    std::string fileSystem;
};

struct ScanArgs {
    std::string volume;
    ScanOptions options;
    bool zeroSize = false;
    bool quiet = false;
    std::string format = "table";
    std::string save;  // scan: where to keep the catalogue
    std::string from;  // recover, mount: the catalogue kept by scan --save, used for the scan
};

// A volume cut short (an image copied in part, a partition smaller than its file system) is
// still scanned; what lies past its end cannot be read, and the user should know why.
void WarnIfCutShort(const std::string& volumeName, std::FILE* err) {
    const std::string text = ShortVolumeText(volumeName);
    if (!text.empty()) {
        std::fprintf(err, "vellora-cli: %s: %s\n", volumeName.c_str(), text.c_str());
    }
}

// Says why a volume could not be opened, and how to get the right to read it when nobody could
// be asked for it.
void ReportOpenFailure(const std::string& name, const RawVolume& volume, std::FILE* err) {
    std::fprintf(err, "vellora-cli: cannot open %s: %s\n", name.c_str(),
                 volume.LastError().c_str());
    if (volume.LastRefusal() == AccessRefusal::NoAgent) {
        std::fprintf(err,
                     "vellora-cli: no authorization prompt could ask for the right to read %s "
                     "here; run the same command with sudo\n",
                     name.c_str());
    }
}

// A file or device of 0 bytes (a copy that never started, a card reader without its card) holds
// no volume; saying only that it is no NTFS or FAT volume would hide why.
bool ReportIfEmpty(const std::string& name, const RawVolume& volume, std::FILE* err) {
    if (volume.Size() != 0) {
        return false;
    }
    std::fprintf(err, "vellora-cli: %s is empty (0 bytes): it holds no volume\n", name.c_str());
    return true;
}

// Turns what the user typed into one scannable volume, or says why not.
std::optional<ResolvedVolume> ResolveVolume(const std::string& typedName, std::FILE* err,
                                            int& status) {
    // The names a volume list prints are disk roots, with a final '/'.
    const std::string typed = TrimVolumeName(typedName);
    RawVolume volume;
    if (!volume.OpenName(typed)) {
        ReportOpenFailure(typed, volume, err);
        status = kExitOpenFailed;
        return std::nullopt;
    }
    if (ReportIfEmpty(typed, volume, err)) {
        status = kExitUnsupported;
        return std::nullopt;
    }
    if (ParseVolumeName(typed).partition == 0) {
        if (const auto parts = ReadPartitions(volume)) {
            std::vector<ResolvedVolume> usable;
            for (const Partition& p : *parts) {
                const std::string candidate = typed + "@" + std::to_string(p.number);
                if (auto fsName = ProbeFileSystem(candidate)) {
                    usable.push_back({candidate, *fsName});
                }
            }
            if (usable.size() == 1) {
                WarnIfCutShort(usable[0].name, err);
                return usable[0];
            }
            std::fprintf(
                err,
                "vellora-cli: %s holds a partition table with %zu NTFS, FAT or exFAT volumes; "
                "name one as %s@N:\n",
                typed.c_str(), usable.size(), typed.c_str());
            for (const ResolvedVolume& u : usable) {
                std::fprintf(err, "  %s  (%s)\n", u.name.c_str(), u.fileSystem.c_str());
            }
            status = usable.empty() ? kExitUnsupported : kExitUsage;
            return std::nullopt;
        }
    }
    WarnIfCutShort(typed, err);
    const auto fsName = ProbeFileSystem(typed);
    if (!fsName) {
        std::fprintf(err, "vellora-cli: %s: not an NTFS, FAT32, FAT16 or exFAT volume\n",
                     typed.c_str());
        status = kExitUnsupported;
        return std::nullopt;
    }
    return ResolvedVolume{typed, *fsName};
}

int ExitStatusOf(ScanOutcome outcome) {
    switch (outcome) {
        case ScanOutcome::Completed:
        case ScanOutcome::LimitReached:
            return kExitOk;
        case ScanOutcome::Stopped:
            return kExitInterrupted;
        case ScanOutcome::SeekFailed:
            return kExitSeekFailed;
        case ScanOutcome::OpenFailed:
            return kExitOpenFailed;
        case ScanOutcome::ScanFailed:
        case ScanOutcome::Unsupported:
            return kExitUnsupported;
    }
    return kExitUnsupported;
}

bool ProgressWanted(bool quiet, std::FILE* err) {
    return !quiet && isatty(fileno(err));
}

// Scans; fills `data` and `summary`; returns the exit status of the scan.
int Scan(const ScanArgs& args, AppData& data, ScanSummary& summary, std::FILE* err) {
    summary.volume = args.volume;
    int status = kExitOk;
    const auto volume = ResolveVolume(args.volume, err, status);
    if (!volume) {
        summary.result = status == kExitOpenFailed ? "OpenFailed" : "Unsupported";
        return status;
    }
    summary.volume = volume->name;
    summary.fileSystem = volume->fileSystem;
    data.m_diskRoot = volume->name + "/";
    data.m_fileSystemName = volume->fileSystem;
    data.m_requestedWork = RequestedWork::Scan;
    ScanOptions options = args.options;
    options.scanZeroSizeFiles = args.zeroSize;
    options.fatLimitTest = FatLimitTest::AtLimit;  // --limit N: N rows, on FAT too
    TerminalHost host(err, ProgressWanted(args.quiet, err) ? ProgressLine::On : ProgressLine::Off);
    if (args.quiet) {
        // Quiet keeps the errors and warnings, and drops the note that all went well.
        for (const bool noRows : {false, true}) {
            host.HideOnTerminal(scan_text::CompletionMessage(data.m_diskRoot, noRows));
        }
    }
    CScanEntriesThread worker(data, host, options);
    host.Attach(&worker.Progress());
    data.m_activeWorker = RequestedWork::Scan;
    {
        InterruptScope interrupts(worker.Control());
        worker.InitInstance();
    }
    if (worker.Outcome() == ScanOutcome::OpenFailed) {
        std::fprintf(err, "vellora-cli: cannot open %s: %s\n", volume->name.c_str(),
                     worker.OpenError().c_str());
    }
    const std::string cause = FailureText(volume->name, volume->fileSystem, host.Messages());
    if (!cause.empty()) {
        std::fprintf(err, "vellora-cli: %s: %s\n", volume->name.c_str(), cause.c_str());
    }
    // Nothing found often means a file system younger than the files sought (a quick format
    // leaves the old folders in the free clusters); only a deep scan reads those.
    if (worker.Outcome() == ScanOutcome::Completed && data.RowCount() == 0 && !options.deepScan &&
        !args.quiet) {
        std::fprintf(err,
                     "vellora-cli: if the volume was formatted after the files were deleted, the "
                     "same command with --deep reads the whole volume for the files of the "
                     "earlier format (it takes as long as reading the volume)\n");
    }
    if (worker.Outcome() == ScanOutcome::LimitReached) {
        std::fprintf(err,
                     "vellora-cli: the scan stopped at its limit of %llu files; --limit 0 lists "
                     "every file, --type EXT the files of one type\n",
                     static_cast<unsigned long long>(options.rowLimit));
    }
    summary.result = ScanOutcomeName(worker.Outcome());
    summary.messages = host.Messages();
    summary.scannedRecords = worker.Progress().m_scannedCount.load();
    return ExitStatusOf(worker.Outcome());
}

// Fills `data` from the catalogue that scan --save kept, in place of a scan, once the volume is
// seen to be the one it was made of. Returns the exit status.
int LoadSavedScan(const ScanArgs& args, AppData& data, ScanSummary& summary, std::FILE* err) {
    summary.volume = args.volume;
    int status = kExitOk;
    const auto volume = ResolveVolume(args.volume, err, status);
    if (!volume) {
        summary.result = status == kExitOpenFailed ? "OpenFailed" : "Unsupported";
        return status;
    }
    summary.volume = volume->name;
    summary.fileSystem = volume->fileSystem;
    SavedScan saved;
    const auto refusal =
        LoadSavedScanFile(args.from, volume->name, volume->fileSystem, data, saved);
    if (!refusal) {
        summary.result = "Completed";
        return kExitOk;
    }
    if (refusal->kind == SavedScanRefusal::Kind::OpenFailed) {
        std::fprintf(err, "vellora-cli: %s\n", refusal->reason.c_str());
        if (refusal->access == AccessRefusal::NoAgent) {
            std::fprintf(err,
                         "vellora-cli: no authorization prompt could ask for the right to read %s "
                         "here; run the same command with sudo\n",
                         volume->name.c_str());
        }
        summary.result = "OpenFailed";
        return kExitOpenFailed;
    }
    std::fprintf(err, "vellora-cli: cannot use the saved scan %s: %s\n", args.from.c_str(),
                 refusal->reason.c_str());
    summary.result = "ScanFailed";
    return kExitUsage;
}

// The scan a recovery or a mount works from: a saved one when --from names it, else a new one.
int ScanOrLoad(const ScanArgs& args, AppData& data, ScanSummary& summary, std::FILE* err) {
    return args.from.empty() ? Scan(args, data, summary, err)
                             : LoadSavedScan(args, data, summary, err);
}

// Keeps a finished scan's catalogue with the volume's identity, written in one step.
int SaveScan(const ScanArgs& args, AppData& data, const ScanSummary& summary, std::FILE* err) {
    ScanOptions options = args.options;
    options.scanZeroSizeFiles = args.zeroSize;
    if (const auto problem = WriteSavedScanFile(args.save, data, options, summary.volume)) {
        std::fprintf(err, "vellora-cli: cannot write the saved scan %s: %s\n", args.save.c_str(),
                     problem->c_str());
        return kExitOutputFailed;
    }
    return kExitOk;
}

std::optional<OutputFormat> FormatOf(const std::string& name) {
    if (name == "table")
        return OutputFormat::Table;
    if (name == "csv")
        return OutputFormat::Csv;
    if (name == "json")
        return OutputFormat::Json;
    return std::nullopt;
}

// One item of a --rows list: a row number or a range, numbered from 1 as the list shows them.
struct RowRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// A row number of digits only, blanks around it allowed ("1, 4-9"); one too large for any list
// stays as the largest number, which no list reaches.
std::optional<std::uint64_t> RowNumberOf(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    text = first == std::string_view::npos
               ? std::string_view()
               : text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (problem == std::errc::result_out_of_range) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return end == text.data() + text.size() ? std::optional(value) : std::nullopt;
}

// "1,4-9" -> {1, 1}, {4, 9}. Checks the form alone, so a mistake is told before the scan.
std::optional<std::vector<RowRange>> ParseRowList(const std::string& text, std::string& error) {
    if (text.find_first_not_of(" \t") == std::string::npos) {
        error = "the list is empty; give row numbers of the scan's list, such as 1,4-9";
        return std::nullopt;
    }
    std::vector<RowRange> ranges;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = std::string_view(text).substr(start, comma - start);
        const std::size_t dash = item.find('-');
        const auto first = RowNumberOf(item.substr(0, dash));
        const auto last =
            dash == std::string_view::npos ? first : RowNumberOf(item.substr(dash + 1));
        if (!first || !last) {
            error = "'" + std::string(item) + "' is not a row number or a range such as 4-9";
            return std::nullopt;
        }
        if (*first == 0 || *last == 0) {
            error = "'" + std::string(item) + "': rows are numbered from 1";
            return std::nullopt;
        }
        if (*last < *first) {
            error = "the range " + std::string(item) + " is reversed; write it as " +
                    std::to_string(*last) + "-" + std::to_string(*first);
            return std::nullopt;
        }
        ranges.push_back({*first, *last});
        start = comma + 1;
    }
    return ranges;
}

// The catalogue rows of the ranges (row n is index n - 1), in the order given, each once.
std::optional<std::vector<std::size_t>> RowsOf(const std::vector<RowRange>& ranges,
                                               std::size_t rowCount, std::string& error) {
    std::vector<std::size_t> rows;
    std::set<std::size_t> seen;
    for (const RowRange& r : ranges) {
        if (r.last > rowCount) {
            const std::string item = r.first == r.last
                                         ? std::to_string(r.first)
                                         : std::to_string(r.first) + "-" + std::to_string(r.last);
            error = "row " + item + " is not in the list of " + std::to_string(rowCount) +
                    " found files";
            return std::nullopt;
        }
        for (std::uint64_t n = r.first; n <= r.last; ++n) {
            if (seen.insert(n - 1).second) {
                rows.push_back(n - 1);
            }
        }
    }
    return rows;
}

struct RecoverArgs {
    std::string to;
    bool all = false;
    std::string rows;
    bool originalPath = false;
    std::string onConflict;
    std::string manifest;
};

// Nothing the program writes may be the scanned volume or the file behind it: saving over an
// image would replace the very volume being rescued. Says so, naming both, when `path` is one.
bool IsVolumeFile(const std::string& path, const std::string& typedVolume,
                  const std::string& refusal, const char* instead, std::FILE* err) {
    const std::string volume = TrimVolumeName(typedVolume);
    const auto match = VolumeFiles(volume + "/").Find(path);
    if (!match) {
        return false;
    }
    std::fprintf(err, "vellora-cli: %s: it is %s, %s; choose another %s\n", refusal.c_str(),
                 match->file.c_str(),
                 match->behind
                     ? ("the file behind " + volume + ", the volume being scanned").c_str()
                     : "the volume being scanned",
                 instead);
    return true;
}

// The destination is checked before a scan that may take long: it must be able to take the
// files, and must not lie on the volume being rescued.
bool DestinationUsable(const std::string& to, const std::string& volume, std::FILE* err) {
    if (IsVolumeFile(to, volume, "cannot recover into " + to, "folder", err)) {
        return false;
    }
    if (const auto problem = DestinationProblem(to)) {
        std::fprintf(err, "vellora-cli: cannot recover into %s: %s\n", to.c_str(),
                     problem->c_str());
        return false;
    }
    const VolumeOverlap overlap = DestinationOverlap(to, volume + "/");
    if (overlap != VolumeOverlap::None) {
        std::fprintf(err,
                     "vellora-cli: %s lies on %s itself (%s): writing there could overwrite the "
                     "deleted files; choose a folder on another disk\n",
                     to.c_str(), volume.c_str(),
                     overlap == VolumeOverlap::Image ? "a mount of the image"
                                                     : "a file system of the device");
        return false;
    }
    return true;
}

// A file written beside the work (the manifest, a saved scan) is checked as the destination is,
// before the scan: its folder must take a file, and must not lie on the volume being rescued.
bool OutputFileUsable(const std::string& path, const std::string& typedVolume, const char* what,
                      std::FILE* err) {
    const std::string volume = TrimVolumeName(typedVolume);
    const auto refusal = CheckOutputFile(path, volume + "/");
    if (!refusal) {
        return true;
    }
    switch (refusal->kind) {
        case OutputFileRefusal::Kind::VolumeFile:
            std::fprintf(err,
                         "vellora-cli: cannot write the %s %s: it is %s, %s; choose another file\n",
                         what, path.c_str(), refusal->match.file.c_str(),
                         refusal->match.behind
                             ? ("the file behind " + volume + ", the volume being scanned").c_str()
                             : "the volume being scanned");
            break;
        case OutputFileRefusal::Kind::IsFolder:
            std::fprintf(err, "vellora-cli: cannot write the %s %s: it is a folder\n", what,
                         path.c_str());
            break;
        case OutputFileRefusal::Kind::FolderUnusable:
            std::fprintf(err, "vellora-cli: cannot write the %s %s: %s\n", what, path.c_str(),
                         refusal->reason.c_str());
            break;
        case OutputFileRefusal::Kind::OnVolume:
            std::fprintf(err,
                         "vellora-cli: the %s %s lies on %s itself: writing there could "
                         "overwrite the deleted files; choose a folder on another disk\n",
                         what, path.c_str(), volume.c_str());
            break;
    }
    return false;
}

// Hashes what was written and writes the manifest in one step. Ctrl-C while hashing ends the
// hashing, not the program: the manifest is written with the hashes it has.
bool WriteManifest(const std::string& path, const AppData& data, const RecoverySelection& selection,
                   const std::vector<FileReport>& reports, const ManifestHeader& header,
                   std::FILE* err) {
    std::vector<ManifestRow> rows = RecoveryManifestRows(data, selection, reports);
    WorkerControl control;
    std::optional<std::string> problem;
    {
        InterruptScope interrupts(control);
        problem = WriteManifestFile(path, std::move(rows), header, control);
    }
    if (problem) {
        std::fprintf(err, "vellora-cli: cannot write the manifest %s: %s\n", path.c_str(),
                     problem->c_str());
        return false;
    }
    return true;
}

int Recover(const ScanArgs& scanArgs, const RecoverArgs& args, std::FILE* out, std::FILE* err) {
    // A mistyped list is told at once, not after a scan that may take long.
    std::vector<RowRange> ranges;
    if (!args.all) {
        std::string error;
        auto parsed = ParseRowList(args.rows, error);
        if (!parsed) {
            std::fprintf(err, "vellora-cli: --rows: %s\n", error.c_str());
            return kExitUsage;
        }
        ranges = std::move(*parsed);
    }
    if (!DestinationUsable(args.to, scanArgs.volume, err)) {
        return kExitSomeNotRecovered;
    }
    if (!args.manifest.empty() &&
        !OutputFileUsable(args.manifest, scanArgs.volume, "manifest", err)) {
        return kExitSomeNotRecovered;
    }
    AppData data;
    ScanSummary summary;
    const int scanStatus = ScanOrLoad(scanArgs, data, summary, err);
    // The rows found before a failed seek stay; what they point to may well be readable.
    const bool seekFailed = scanStatus == kExitSeekFailed && data.RowCount() > 0;
    if (scanStatus != kExitOk && !seekFailed) {
        return scanStatus;
    }
    std::vector<std::size_t> rows;
    if (args.all) {
        for (std::size_t i = 0; i < data.RowCount(); ++i) {
            rows.push_back(i);
        }
    } else {
        std::string error;
        auto parsed = RowsOf(ranges, data.RowCount(), error);
        if (!parsed) {
            std::fprintf(err, "vellora-cli: --rows: %s\n", error.c_str());
            return kExitUsage;
        }
        rows = std::move(*parsed);
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(args.to, ec);
    if (ec || !fs::is_directory(args.to)) {
        std::fprintf(err, "vellora-cli: cannot create the folder %s: %s\n", args.to.c_str(),
                     ec ? ec.message().c_str() : "a file of that name exists");
        return kExitSomeNotRecovered;
    }
    std::string destination = fs::absolute(args.to).lexically_normal().string();
    if (destination.back() != '/') {
        destination += '/';
    }
    data.m_destinationFolder = destination;

    const RecoverySelection selection =
        SelectRows(data, rows, args.originalPath ? FolderLayout::OriginalPath : FolderLayout::Flat);
    ConflictPolicy policy = isatty(fileno(stdin)) ? ConflictPolicy::Ask : ConflictPolicy::Rename;
    if (args.onConflict == "rename")
        policy = ConflictPolicy::Rename;
    if (args.onConflict == "ask")
        policy = ConflictPolicy::Ask;
    if (args.onConflict == "overwrite")
        policy = ConflictPolicy::Overwrite;
    if (args.onConflict == "skip")
        policy = ConflictPolicy::Skip;
    if (args.onConflict == "cancel")
        policy = ConflictPolicy::Cancel;

    TerminalHost host(err,
                      ProgressWanted(scanArgs.quiet, err) ? ProgressLine::On : ProgressLine::Off,
                      ProgressKind::Recovery, policy);
    data.m_requestedWork = RequestedWork::Recovery;
    CEntriesThread worker(data, host, selection, &NtfsFileLayout);
    host.Attach(&worker.Progress(), rows.size(), data.m_clusterSize);
    data.m_activeWorker = RequestedWork::Recovery;
    // In force until the manifest is written: a signal after the last file must not end the
    // program before its summary and manifest.
    InterruptScope interrupts(worker.Control());
    worker.InitInstance();
    if (!worker.OpenError().empty()) {
        std::fprintf(err, "vellora-cli: cannot open %s: %s\n", summary.volume.c_str(),
                     worker.OpenError().c_str());
        return kExitOpenFailed;
    }
    std::size_t recovered = 0, renamed = 0, skipped = 0, failed = 0;
    std::uint64_t bytes = 0;
    for (const FileReport& r : worker.Reports()) {
        // Names from the volume may hold line breaks and tabs: one line per file, as the table.
        const std::string path = PrintableText(r.path);
        switch (r.outcome) {
            case FileOutcome::Recovered:
                ++recovered;
                bytes += r.bytes;
                if (r.conflictName.empty()) {
                    std::fprintf(out, "recovered  %s  (%llu bytes)\n", path.c_str(),
                                 static_cast<unsigned long long>(r.bytes));
                } else {
                    ++renamed;
                    std::fprintf(out, "recovered  %s  (%llu bytes; %s exists)\n", path.c_str(),
                                 static_cast<unsigned long long>(r.bytes),
                                 PrintableText(r.conflictName).c_str());
                }
                break;
            case FileOutcome::Skipped:
                ++skipped;
                std::fprintf(out, "skipped    %s  (it exists)\n", path.c_str());
                break;
            case FileOutcome::Failed:
                ++failed;
                std::fprintf(out, "failed     %s: %s\n", path.c_str(),
                             PrintableText(r.reason).c_str());
                break;
            case FileOutcome::Incomplete:
                ++failed;
                bytes += r.bytes;
                std::fprintf(out, "partial    %s: %s\n", path.c_str(),
                             PrintableText(r.reason).c_str());
                break;
            case FileOutcome::Unnamed:
                ++failed;
                bytes += r.bytes;
                std::fprintf(out, "unnamed    %s  (%llu bytes, complete): %s\n", r.path.c_str(),
                             static_cast<unsigned long long>(r.bytes), r.reason.c_str());
                break;
        }
    }
    const std::size_t notReached = rows.size() - worker.Reports().size();
    std::fprintf(out, "%zu recovered", recovered);
    if (renamed > 0) {
        std::fprintf(out, " (%zu renamed)", renamed);
    }
    std::fprintf(out, ", %zu skipped, %zu failed", skipped, failed);
    if (notReached > 0) {
        const DestinationEnd full = worker.DestinationStop();
        std::fprintf(out, ", %zu not reached (%s)", notReached,
                     worker.Cancelled()                 ? "cancelled"
                     : full == DestinationEnd::Full     ? "the destination is full"
                     : full == DestinationEnd::ReadOnly ? "the destination is read-only"
                                                        : "stopped");
    }
    std::fprintf(out, "; %llu bytes written below %s\n", static_cast<unsigned long long>(bytes),
                 destination.c_str());
    const bool manifestWritten =
        args.manifest.empty() ||
        WriteManifest(args.manifest, data, selection, worker.Reports(),
                      {summary.volume, summary.fileSystem, destination}, err);
    if (worker.Stopped()) {
        return kExitInterrupted;
    }
    if (failed > 0 || notReached > 0 || !manifestWritten) {
        return kExitSomeNotRecovered;
    }
    return seekFailed ? kExitSeekFailed : kExitOk;
}

// Scans, then serves what was found as a read-only folder tree until it is unmounted. The mount
// point is checked first, so a wrong one costs no scan.
int Mount(const ScanArgs& scanArgs, const std::string& mountPoint, bool background, std::FILE* out,
          std::FILE* err) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (IsVolumeFile(mountPoint, scanArgs.volume, "cannot mount at " + mountPoint, "folder", err)) {
        return kExitUsage;
    }
    const std::string folder = fs::absolute(mountPoint, ec).lexically_normal().string();
    const std::string problem = MountPointProblem(folder, scanArgs.volume + "/");
    if (!problem.empty()) {
        std::fprintf(err, "vellora-cli: cannot mount at %s: %s\n", mountPoint.c_str(),
                     problem.c_str());
        return kExitUsage;
    }
    AppData data;
    ScanSummary summary;
    const int scanStatus = ScanOrLoad(scanArgs, data, summary, err);
    if (scanStatus != kExitOk && !(scanStatus == kExitSeekFailed && data.RowCount() > 0)) {
        return scanStatus;
    }
    return ServeFoundFiles(data, folder, background ? MountMode::Background : MountMode::Foreground,
                           out, err);
}

void AddScanOptions(CLI::App* command, ScanArgs& args) {
    command->add_option("VOLUME", args.volume, "Device, disk image, or IMAGE@N for partition N")
        ->required();
    // The desktop program's own form "*.doc", and ".doc", name the same extension as "doc".
    const CLI::Validator extensionOnly(
        [](std::string& text) {
            if (text == "*.*") {
                text = "*";
            } else if (text.rfind("*.", 0) == 0) {
                text.erase(0, 2);
            } else if (text.rfind('.', 0) == 0) {
                text.erase(0, 1);
            }
            return std::string();
        },
        "");
    command
        ->add_option("--type", args.options.extensionFilter,
                     "Only files of this extension, e.g. doc (* for all)")
        ->transform(extensionOnly);
    command->add_flag("--zero-size", args.zeroSize, "Scan files with zero size");
    command->add_flag("--deep", args.options.deepScan,
                      "Also read the whole volume for folders and records the file system no "
                      "longer reaches (after a quick format); takes as long as reading the volume");
    // The unsigned conversion would take -1 as the largest count, that is as no limit.
    const CLI::Validator notNegative(
        [](std::string& text) {
            const std::size_t first = text.find_first_not_of(" \t");
            return first != std::string::npos && text[first] == '-'
                       ? std::string("a row limit cannot be negative (0 means none)")
                       : std::string();
        },
        "N >= 0");
    command->add_option("--limit", args.options.rowLimit, "Row limit (0 for none)")
        ->default_val(kDefaultRowLimit)
        ->check(notNegative);
    // A FAT volume does not say which DOS code page wrote its 8.3 names.
    const CLI::Validator knownCodePage(
        [](std::string& text) {
            unsigned number = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), number);
            return error == std::errc() && end == text.data() + text.size() && OemCodePageOf(number)
                       ? std::string()
                       : "code page " + text + " is not built in; known are " +
                             KnownOemCodePagesText();
        },
        "N");
    command
        ->add_option_function<unsigned>(
            "--code-page",
            [&args](const unsigned& number) {
                args.options.codePage = OemCodePageOf(number).value_or(kDefaultOemCodePage);
            },
            "DOS code page of FAT 8.3 names: 437 (the default), 850, 852 or 866")
        ->check(knownCodePage);
    command->add_flag("-q,--quiet", args.quiet, "No progress line");
}

// Lists the devices' volumes (as udisks knows them, else the readable ones), then each image's;
// says why an image adds none, and why no device is listed when the devices cannot be read.
int ListVolumes(const std::vector<std::string>& images, bool asJson, std::FILE* out,
                std::FILE* err) {
    int status = kExitOk;
    std::size_t unreadable = 0;
    std::vector<VolumeEntry> entries = EnumerateBlockDevices(&unreadable);
    const bool noDevice = entries.empty();
    for (const std::string& typed : images) {
        const std::string image = TrimVolumeName(typed);
        RawVolume volume;
        if (!volume.OpenName(image)) {
            ReportOpenFailure(image, volume, err);
            status = status == kExitOk ? kExitOpenFailed : status;
            continue;
        }
        if (ReportIfEmpty(image, volume, err)) {
            status = status == kExitOk ? kExitUnsupported : status;
            continue;
        }
        auto more = EnumerateImage(image);
        if (more.empty()) {
            std::fprintf(err, "vellora-cli: %s: not an NTFS, FAT32, FAT16 or exFAT volume\n",
                         image.c_str());
            status = status == kExitOk ? kExitUnsupported : status;
        }
        entries.insert(entries.end(), more.begin(), more.end());
    }
    if (asJson) {
        nlohmann::json list = nlohmann::json::array();
        for (const VolumeEntry& e : entries) {
            list.push_back({{"root", e.m_root},
                            {"fileSystem", e.m_fsName},
                            {"kind", e.m_kindText},
                            {"freeBytes", e.m_freeBytes},
                            {"totalBytes", e.m_totalBytes},
                            {"text", DisplayText(e)}});
        }
        std::fprintf(out, "%s\n", list.dump(2).c_str());
    } else {
        for (const VolumeEntry& e : entries) {
            std::fprintf(out, "%s\n", DisplayText(e).c_str());
        }
    }
    if (noDevice && unreadable > 0) {
        std::fprintf(err,
                     "vellora-cli: no device is listed: %zu block device%s cannot be read by "
                     "this user; reading devices needs root or membership of the disk group "
                     "(sudo usermod -aG disk $USER, then log in again)\n",
                     unreadable, unreadable == 1 ? "" : "s");
    } else if (entries.empty() && status == kExitOk) {
        // An empty list alone would look like a failure to look.
        std::fprintf(err,
                     "vellora-cli: no volume to list: no block device holds an NTFS, FAT32, "
                     "FAT16 or exFAT volume (name a disk image with --image)\n");
    }
    return status;
}

// Everything the commands print on standard output has to arrive: a full disk or a closed
// pipe must not end as success with the list lost.
int CheckOutput(int status, std::FILE* out, std::FILE* err) {
    errno = 0;
    if (std::fflush(out) == 0 && !std::ferror(out)) {
        return status;
    }
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(err, "vellora-cli: cannot write the output: %s\n", std::strerror(error));
    return kExitOutputFailed;
}

int RunCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

std::vector<std::string> CommandNames(CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        names.push_back(command->get_name());
    }
    return names;
}

// "volumes, scan, recover or mount".
std::string NamesText(const std::vector<std::string>& names, const char* last) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
    }
    return text;
}

// A disk image or a device: what a user who left out the command most likely typed.
bool LooksLikeAVolume(const std::string& typed) {
    std::error_code ec;
    const auto status = std::filesystem::status(ParseVolumeName(typed).path, ec);
    return !ec &&
           (std::filesystem::is_regular_file(status) || std::filesystem::is_block_file(status));
}

// A word where the command should stand: the command it most likely meant, or, for the name of
// a volume, the command that scans it.
void ReportUnknownCommand(const std::string& typed, const std::vector<std::string>& names,
                          std::FILE* err) {
    const std::string shown = PrintableText(typed);
    if (const auto nearest = NearestCommand(typed, names)) {
        std::fprintf(err, "vellora-cli: '%s' is not a command; did you mean '%s'?\n", shown.c_str(),
                     nearest->c_str());
    } else if (LooksLikeAVolume(typed)) {
        std::fprintf(err,
                     "vellora-cli: '%s' is not a command; to list its deleted files: vellora-cli "
                     "scan %s\n",
                     shown.c_str(), shown.c_str());
    } else {
        std::fprintf(err, "vellora-cli: '%s' is not a command; the commands are %s\n",
                     shown.c_str(), NamesText(names, " and ").c_str());
    }
    std::fputs("Run 'vellora-cli --help' for what each command does.\n", err);
}

}  // namespace

int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    return CheckOutput(RunCommand(args, out, err), out, err);
}

namespace {

int RunCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    CLI::App app{
        "Vellora Rescue Tool Suite: finds and recovers deleted files on NTFS, FAT32, FAT16 "
        "and exFAT volumes",
        "vellora-cli"};
    app.require_subcommand(0, 1);
    bool versionWanted = false;
    app.add_flag("--version", versionWanted, "Print the program's version");
    auto* version = app.add_subcommand("version", "Print the program's version");

    std::vector<std::string> images;
    bool volumesJson = false;
    auto* volumes = app.add_subcommand("volumes", "List the volumes that can be scanned");
    volumes->add_option("--image", images, "Also list the volumes of this disk image");
    volumes->add_flag("--json", volumesJson, "Print JSON");

    ScanArgs scanArgs;
    auto* scan = app.add_subcommand("scan", "List the deleted files of a volume");
    AddScanOptions(scan, scanArgs);
    scan->add_option("--format", scanArgs.format, "table, csv or json")
        ->check(CLI::IsMember({"table", "csv", "json"}));
    scan->add_option("--save", scanArgs.save,
                     "Also keep the scan in FILE, for a later recover or mount to use");

    ScanArgs recoverScan;
    RecoverArgs recoverArgs;
    auto* recover = app.add_subcommand("recover", "Copy deleted files out of a volume");
    AddScanOptions(recover, recoverScan);
    recover->add_option("--from", recoverScan.from,
                        "Use the scan saved in FILE instead of scanning");
    recover->add_option("--to", recoverArgs.to, "Destination folder")->required();
    auto* all = recover->add_flag("--all", recoverArgs.all, "Recover every file found");
    auto* rowsOption = recover->add_option("--rows", recoverArgs.rows,
                                           "Row numbers of the scan's list, e.g. 1,4-9");
    all->excludes(rowsOption);
    recover->add_flag("--original-path", recoverArgs.originalPath, "Restore with original path");
    recover
        ->add_option("--on-conflict", recoverArgs.onConflict,
                     "When a file exists: ask, rename, overwrite, skip or cancel (default: ask "
                     "on a terminal, else rename)")
        ->check(CLI::IsMember({"ask", "rename", "overwrite", "skip", "cancel"}));
    recover
        ->add_option("--manifest", recoverArgs.manifest,
                     "Write what became of each file to FILE: .csv, .json, or .sha256 for "
                     "sha256sum -c")
        ->check(CLI::Validator(
            [](std::string& text) {
                return ManifestFormatOf(text) ? std::string()
                                              : std::string(
                                                    "the manifest's name must end in "
                                                    ".csv, .json or .sha256");
            },
            "FILE"));

    ScanArgs mountScan;
    std::string mountPoint;
    bool mountBackground = false;
    auto* mount = app.add_subcommand(
        "mount", "Show the deleted files of a volume as a read-only folder tree (FUSE)");
    AddScanOptions(mount, mountScan);
    mount->add_option("--from", mountScan.from, "Use the scan saved in FILE instead of scanning");
    mount->add_option("MOUNTPOINT", mountPoint, "An empty folder of yours")->required();
    mount->add_flag("--background", mountBackground,
                    "Serve in the background (leave with fusermount3 -u MOUNTPOINT)");

    std::string helpTopic;
    auto* helpCommand = app.add_subcommand("help", "Print the commands, or the options of COMMAND");
    helpCommand->add_option("COMMAND", helpTopic, "A command");

    const std::vector<std::string> commands = CommandNames(app);
    if (args.size() <= 1) {
        std::fprintf(err,
                     "vellora-cli: no command given (%s)\nRun 'vellora-cli --help' for what each "
                     "does, 'vellora-cli help COMMAND' for its options.\n",
                     NamesText(commands, " or ").c_str());
        return kExitUsage;
    }
    if (args[1].rfind('-', 0) != 0 &&
        std::find(commands.begin(), commands.end(), args[1]) == commands.end()) {
        ReportUnknownCommand(args[1], commands, err);
        return kExitUsage;
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    reversed.pop_back();  // the program's own name
    try {
        app.parse(reversed);
        if (!versionWanted && app.get_subcommands().empty()) {
            throw CLI::RequiredError::Subcommand(1);
        }
        if (recover->parsed() && !recoverArgs.all && rowsOption->count() == 0) {
            throw CLI::RequiredError("--all or --rows");
        }
        // A saved scan was made with its own options; others given here would be silently
        // ignored.
        for (CLI::App* command : {recover, mount}) {
            if (command->parsed() && command->count("--from") > 0) {
                for (const char* option :
                     {"--type", "--zero-size", "--limit", "--deep", "--code-page"}) {
                    if (command->count(option) > 0) {
                        throw CLI::ValidationError(
                            option, "the saved scan's options hold; it cannot go with --from");
                    }
                }
            }
        }
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            std::fputs(app.help().c_str(), out);
            return kExitOk;
        }
        const auto parsed = app.get_subcommands();
        const std::string where =
            parsed.empty() || parsed[0] == helpCommand ? "" : parsed[0]->get_name();
        const std::string hint = where.empty()
                                     ? "Run 'vellora-cli --help' for the commands."
                                     : "Run 'vellora-cli help " + where + "' for its options.";
        std::fprintf(err, "%s\n%s\n", e.what(), hint.c_str());
        return kExitUsage;
    }

    if (helpCommand->parsed()) {
        if (helpTopic.empty()) {
            // The program's own help, not that of the help command parsed here.
            std::fputs(app.get_formatter()
                           ->make_help(&app, "vellora-cli", CLI::AppFormatMode::Normal)
                           .c_str(),
                       out);
            return kExitOk;
        }
        if (std::find(commands.begin(), commands.end(), helpTopic) == commands.end()) {
            ReportUnknownCommand(helpTopic, commands, err);
            return kExitUsage;
        }
        std::fputs(app.get_subcommand(helpTopic)->help("vellora-cli").c_str(), out);
        return kExitOk;
    }

    if (versionWanted || version->parsed()) {
        std::fprintf(out, "vellora-cli %s\n", VELLORA_VERSION);
        return kExitOk;
    }
    if (volumes->parsed()) {
        return ListVolumes(images, volumesJson, out, err);
    }
    const std::string& volumeName = scan->parsed()    ? scanArgs.volume
                                    : mount->parsed() ? mountScan.volume
                                                      : recoverScan.volume;
    // Lives for the whole command: the recovery and the mount open the device again after
    // their scan.
    const auto agent = AuthorizationAgent::StartWhenNeeded(ParseVolumeName(volumeName).path);
    if (mount->parsed()) {
        return Mount(mountScan, mountPoint, mountBackground, out, err);
    }
    if (scan->parsed()) {
        AppData data;
        ScanSummary summary;
        if (!scanArgs.save.empty() &&
            !OutputFileUsable(scanArgs.save, scanArgs.volume, "saved scan", err)) {
            return kExitOutputFailed;
        }
        const int status = Scan(scanArgs, data, summary, err);
        const OutputFormat format = FormatOf(scanArgs.format).value_or(OutputFormat::Table);
        if (format == OutputFormat::Json || !summary.fileSystem.empty()) {
            PrintRows(data, format, summary, out);
        }
        if (!scanArgs.save.empty()) {
            // Only a whole scan is kept: one cut short would pass for all there is.
            if (status != kExitOk) {
                std::fprintf(err, "vellora-cli: the scan did not end; %s is not written\n",
                             scanArgs.save.c_str());
                return status;
            }
            return SaveScan(scanArgs, data, summary, err);
        }
        return status;
    }
    return Recover(recoverScan, recoverArgs, out, err);
}

}  // namespace
}  // namespace vellora::cli
