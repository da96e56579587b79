#include <unistd.h>

#include <memory>
#include <variant>

#include "cli/commands.h"
#include "cli/interrupt_scope.h"
#include "cli/subcommands.h"
#include "cli/terminal_host.h"
#include "core/catalogue/saved_scan.h"
#include "core/imaging/rescue_map_file.h"
#include "core/scan/saved_scan_file.h"
#include "core/scan/scan_diagnosis.h"
#include "core/scan/scan_entries_thread.h"
#include "core/volume/raw_volume.h"
#include "core/volume/volume_resolution.h"

namespace vellora::cli {
namespace {

// A volume cut short is still scanned; what lies past its end cannot be read, and the user
// should know why.
void WarnIfCutShort(const std::string& volumeName, const std::optional<VolumeShortfall>& shortfall,
                    std::FILE* err) {
    if (shortfall) {
        std::fprintf(err, "vellora-cli: %s: %s\n", volumeName.c_str(),
                     ShortVolumeText(*shortfall).c_str());
    }
}

// A deep scan of what holds no file system this program reads: the whole of it is carved for
// files by their contents. Nothing when it cannot be opened.
std::optional<ResolvedVolume> CarveWhole(const VolumeRefusal& refusal, bool note, std::FILE* err) {
    ResolvedVolume whole;
    whole.name = refusal.name;
    whole.fileSystem = FileSystem::Unknown;
    whole.shortfall = refusal.shortfall;
    whole.volume = std::make_unique<RawVolume>();
    if (!whole.volume->OpenName(refusal.name)) {
        return std::nullopt;
    }
    if (note) {
        std::fprintf(err,
                     "vellora-cli: %s: not an NTFS, FAT32, FAT16 or exFAT volume; the deep scan "
                     "reads the whole of it for files by their contents\n",
                     refusal.name.c_str());
    }
    return whole;
}

// Turns what the user typed into one scannable volume, opened, or says why not; the summary gets
// the volume's name, or the result of the refusal.
std::optional<ResolvedVolume> Resolve(const std::string& typed, ScanSummary& summary, int& status,
                                      std::FILE* err, bool carveUnknown = false,
                                      bool fromSaved = false) {
    summary.volume = typed;
    auto resolution = ResolveVolume(typed);
    if (auto* resolved = std::get_if<ResolvedVolume>(&resolution)) {
        WarnIfCutShort(resolved->name, resolved->shortfall, err);
        summary.volume = resolved->name;
        summary.fileSystem = resolved->fileSystem;
        return std::move(*resolved);
    }
    const VolumeRefusal& refusal = std::get<VolumeRefusal>(resolution);
    const char* name = refusal.name.c_str();
    status = kExitUnsupported;
    switch (refusal.kind) {
        case VolumeRefusal::Kind::OpenFailed:
            ReportOpenFailure(refusal.name, refusal.reason, refusal.access, err);
            status = kExitOpenFailed;
            break;
        case VolumeRefusal::Kind::Empty:
            ReportEmpty(refusal.name, err);
            break;
        case VolumeRefusal::Kind::NotAVolume:
            WarnIfCutShort(refusal.name, refusal.shortfall, err);
            if (carveUnknown) {
                if (auto whole = CarveWhole(refusal, !fromSaved, err)) {
                    summary.volume = whole->name;
                    return whole;
                }
            }
            std::fprintf(err, "vellora-cli: %s: not an NTFS, FAT32, FAT16 or exFAT volume\n", name);
            break;
        case VolumeRefusal::Kind::NoPartition:
            // A disk whose table names no volume this program reads may hold files still.
            if (carveUnknown) {
                if (auto whole = CarveWhole(refusal, !fromSaved, err)) {
                    summary.volume = whole->name;
                    return whole;
                }
            }
            [[fallthrough]];
        case VolumeRefusal::Kind::SeveralPartitions:
            std::fprintf(
                err,
                "vellora-cli: %s holds a partition table with %zu NTFS, FAT or exFAT volumes; "
                "name one as %s@N:\n",
                name, refusal.candidates.size(), name);
            for (const VolumeCandidate& c : refusal.candidates) {
                std::fprintf(err, "  %s  (%s)\n", c.name.c_str(),
                             FileSystemText(c.fileSystem).c_str());
            }
            if (refusal.kind == VolumeRefusal::Kind::SeveralPartitions) {
                status = kExitUsage;
            }
            break;
    }
    summary.result = status == kExitOpenFailed ? "OpenFailed" : "Unsupported";
    return std::nullopt;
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

// Scans the resolved volume; fills `data` and `summary`; returns the exit status of the scan.
int Scan(const ScanArgs& args, const ResolvedVolume& volume, AppData& data, ScanSummary& summary,
         std::FILE* err) {
    data.m_diskRoot = volume.name + "/";
    data.m_fileSystem = volume.fileSystem;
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
        std::fprintf(err, "vellora-cli: cannot open %s: %s\n", volume.name.c_str(),
                     worker.OpenError().c_str());
    }
    if (const std::string note = worker.Progress().ReadNote(); !note.empty() && !args.quiet) {
        std::fprintf(err, "vellora-cli: %s: %s\n", volume.name.c_str(), note.c_str());
    }
    const std::string cause = FailureText(volume.name, volume.fileSystem, worker.Failure());
    if (!cause.empty()) {
        std::fprintf(err, "vellora-cli: %s: %s\n", volume.name.c_str(), cause.c_str());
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
    const int status = ExitStatusOf(worker.Outcome());
    return status == kExitOk && worker.UnreadableSectors() > 0 ? kExitUnreadable : status;
}

// Fills `data` from the catalogue that scan --save kept, in place of a scan, once the volume is
// seen to be the one it was made of. Returns the exit status.
int LoadSavedScan(const ScanArgs& args, ResolvedVolume& volume, AppData& data, ScanSummary& summary,
                  std::FILE* err) {
    SavedScan saved;
    const auto refusal =
        LoadSavedScanFile(args.from, *volume.volume, volume.fileSystem, data, saved);
    if (!refusal) {
        summary.result = "Completed";
        return kExitOk;
    }
    std::fprintf(err, "vellora-cli: cannot use the saved scan %s: %s\n", args.from.c_str(),
                 refusal->reason.c_str());
    summary.result = "ScanFailed";
    return kExitUsage;
}

// Keeps a finished scan's catalogue with the volume's identity, written in one step.
int SaveScan(const ScanArgs& args, RawVolume& volume, AppData& data, const ScanSummary& summary,
             std::FILE* err) {
    ScanOptions options = args.options;
    options.scanZeroSizeFiles = args.zeroSize;
    if (const auto problem = WriteSavedScanFile(args.save, data, options, volume, summary.volume)) {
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

}  // namespace

bool TakeRescueMap(const ScanArgs& args, std::FILE* err) {
    if (args.map.empty()) {
        return true;
    }
    if (const auto problem = UseRescueMap(args.map, args.volume)) {
        std::fprintf(err, "vellora-cli: %s\n", problem->text.c_str());
        return false;
    }
    return true;
}

bool ProgressWanted(bool quiet, std::FILE* err) {
    return !quiet && isatty(fileno(err));
}

// The scan a recovery or a mount works from: a saved one when --from names it, else a new one.
int ScanOrLoad(const ScanArgs& args, AppData& data, ScanSummary& summary, std::FILE* err) {
    if (!TakeRescueMap(args, err)) {
        summary.volume = args.volume;
        summary.result = "Unsupported";
        return kExitUsage;
    }
    int status = kExitOk;
    // A saved scan of a volume carved whole is read back for that volume.
    auto volume = Resolve(args.volume, summary, status, err,
                          args.options.deepScan || !args.from.empty(), !args.from.empty());
    if (!volume) {
        return status;
    }
    return args.from.empty() ? Scan(args, *volume, data, summary, err)
                             : LoadSavedScan(args, *volume, data, summary, err);
}

int ScanCommand(const ScanArgs& args, std::FILE* out, std::FILE* err) {
    AppData data;
    ScanSummary summary;
    if (!args.save.empty() && !OutputFileUsable(args.save, args.volume, "saved scan", err)) {
        return kExitOutputFailed;
    }
    int status = kExitOk;
    if (!TakeRescueMap(args, err)) {
        return kExitUsage;
    }
    auto volume = Resolve(args.volume, summary, status, err, args.options.deepScan);
    if (volume) {
        status = Scan(args, *volume, data, summary, err);
    }
    const OutputFormat format = FormatOf(args.format).value_or(OutputFormat::Table);
    // A volume carved whole has no file system, and rows all the same.
    if (format == OutputFormat::Json || summary.fileSystem != FileSystem::Unknown || volume) {
        PrintRows(data, format, summary, out);
    }
    if (!args.save.empty()) {
        // Only a whole scan is kept: one cut short would pass for all there is. One that met
        // unreadable sectors is whole, and saves reading a failing disk again.
        if (status != kExitOk && status != kExitUnreadable) {
            std::fprintf(err, "vellora-cli: the scan did not end; %s is not written\n",
                         args.save.c_str());
            return status;
        }
        const int saved = SaveScan(args, *volume->volume, data, summary, err);
        return saved == kExitOk ? status : saved;
    }
    return status;
}

}  // namespace vellora::cli
