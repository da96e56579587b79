/*
 * Runs a recovery from the command line: it checks the row list and the output places, gets a
 * catalogue through ScanOrLoad, copies the chosen rows out and reports on them. Row numbers pass
 * through two stages, ParseRowList for their form before the scan and RowsOf for their bounds once
 * the catalogue's size is known. AppData carries the catalogue and the destination folder from the
 * scan to the copying worker and the manifest. The checks print their own reason to `err`, so the
 * caller has just an exit status to choose; file lines and the summary go to `out`.
 */
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <set>
#include <string_view>

#include "cli/commands.h"
#include "cli/interrupt_scope.h"
#include "cli/subcommands.h"
#include "cli/terminal_host.h"
#include "core/common/text.h"
#include "core/recovery/destination.h"
#include "core/recovery/entries_thread.h"
#include "core/recovery/manifest_text.h"
#include "core/recovery/output_files.h"
#include "core/recovery/recovery_manifest.h"
#include "core/recovery/recovery_tally.h"
#include "core/scan/volume_identity.h"

namespace vellora::cli {
namespace {

// One item of a --rows list: a row number or a range, numbered from 1 as the list shows them.
struct RowRange {
    // Both ends belong to the range, and a single number n is held as first = last = n. After
    // ParseRowList, 1 <= first <= last holds, and RowsOf relies on it.
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// A row number of digits only, blanks around it allowed ("1, 4-9"); one too large for any list
// stays as the largest number, which no list reaches.
std::optional<std::uint64_t> RowNumberOf(std::string_view text) {
    // Once a character that is no blank is found, find_last_not_of must find one too, so the
    // length is at least 1.
    const std::size_t first = text.find_first_not_of(" \t");
    text = first == std::string_view::npos
               ? std::string_view()
               : text.substr(first, text.find_last_not_of(" \t") - first + 1);
    // Refuses signs, inner blanks ("1 2") and empty text, so the missing end of "4-" makes the
    // whole item malformed.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars leaves `value` untouched on overflow, so it would still read 0 and be told as a
    // row numbered 0. The largest number makes RowsOf answer that the row is not in the list.
    if (problem == std::errc::result_out_of_range) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return end == text.data() + text.size() ? std::optional(value) : std::nullopt;
}

// "1,4-9" -> {1, 1}, {4, 9}. Checks the form alone, so a mistake is told before the scan.
std::optional<std::vector<RowRange>> ParseRowList(const std::string& text, std::string& error) {
    // Without this test a blank list would reach the loop and be reported as the item '' or ' ',
    // which tells the user little.
    if (text.find_first_not_of(" \t") == std::string::npos) {
        error = "the list is empty; give row numbers of the scan's list, such as 1,4-9";
        return std::nullopt;
    }
    std::vector<RowRange> ranges;
    std::size_t start = 0;
    // The test is <= so that a trailing comma counts: "1," leaves start = 2 = size, and the empty
    // item there is refused. For "1,4-9" (size 5) the items start at 0 and 2, then start becomes 6
    // and the loop ends.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = std::string_view(text).substr(start, comma - start);
        const std::size_t dash = item.find('-');
        // Without a dash, `dash` is npos and substr takes the whole item. In "1-2-3" the second
        // part is "2-3", which is not all digits, so the item is refused.
        const auto first = RowNumberOf(item.substr(0, dash));
        const auto last =
            dash == std::string_view::npos ? first : RowNumberOf(item.substr(dash + 1));
        if (!first || !last) {
            error = "'" + std::string(item) + "' is not a row number or a range such as 4-9";
            return std::nullopt;
        }
        // Row 0 has to be stopped here: RowsOf subtracts 1 from an unsigned number, and 0 would
        // wrap to the largest index.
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
    // The set drops duplicates while `rows` keeps the order typed: "3,1-3" gives the indexes 2, 0,
    // 1.
    std::set<std::size_t> seen;
    for (const RowRange& r : ranges) {
        // Testing `last` covers `first` as well, since first <= last. It also bounds the loop
        // below, which an overlong number kept as the maximum would otherwise run without end.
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

// One line per file. Names from the volume may hold line breaks and tabs: one line per file, as
// the table.
void PrintReport(const FileReport& r, std::FILE* out) {
    const std::string path = PrintableText(r.path);
    switch (r.outcome) {
        case FileOutcome::Recovered:
            // A filled conflictName is the name found taken in the destination; it is shown so
            // that the user sees why the file may bear another name.
            if (r.conflictName.empty()) {
                std::fprintf(out, "recovered  %s  (%llu bytes)\n", path.c_str(),
                             static_cast<unsigned long long>(r.bytes));
            } else {
                std::fprintf(out, "recovered  %s  (%llu bytes; %s exists)\n", path.c_str(),
                             static_cast<unsigned long long>(r.bytes),
                             PrintableText(r.conflictName).c_str());
            }
            break;
        case FileOutcome::Skipped:
            std::fprintf(out, "skipped    %s  (it exists)\n", path.c_str());
            break;
        case FileOutcome::Failed:
            std::fprintf(out, "failed     %s: %s\n", path.c_str(), PrintableText(r.reason).c_str());
            break;
        case FileOutcome::Incomplete:
            std::fprintf(out, "partial    %s: %s\n", path.c_str(), PrintableText(r.reason).c_str());
            break;
        case FileOutcome::Unnamed:
            std::fprintf(out, "unnamed    %s  (%llu bytes, complete): %s\n", r.path.c_str(),
                         static_cast<unsigned long long>(r.bytes), r.reason.c_str());
            break;
    }
}

}  // namespace

// The order matters: what can be refused without the catalogue is refused before the scan, and the
// destination folder is created after the rows are known, so a failed scan or a row out of bounds
// leaves no new folder behind.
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
    // ScanOrLoad may return a saved catalogue as well as a new one, and it fills summary.volume
    // with the resolved name, which the messages and the manifest below use.
    const int scanStatus = ScanOrLoad(scanArgs, data, summary, err);
    // The rows found before a failed seek stay; what they point to may well be readable.
    const bool seekFailed = scanStatus == kExitSeekFailed && data.RowCount() > 0;
    // Sectors the scan could not read leave the rows it found as good as any.
    if (scanStatus != kExitOk && scanStatus != kExitUnreadable && !seekFailed) {
        return scanStatus;
    }
    std::vector<std::size_t> rows;
    if (args.all) {
        // With --all an empty catalogue is no error: the run goes on and reports 0 recovered.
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
    // The return value of create_directories is not used, as it is false for a folder that already
    // exists. is_directory catches a file of that name when no error code was set.
    if (ec || !fs::is_directory(args.to)) {
        std::fprintf(err, "vellora-cli: cannot create the folder %s: %s\n", args.to.c_str(),
                     ec ? ec.message().c_str() : "a file of that name exists");
        return kExitSomeNotRecovered;
    }
    // The path is made absolute and its "." and ".." parts are resolved by text alone. A trailing
    // slash survives this, so one is added just when it is missing: "/tmp/out" and "/tmp/out/"
    // both end as "/tmp/out/".
    std::string destination = fs::absolute(args.to).lexically_normal().string();
    if (destination.back() != '/') {
        destination += '/';
    }
    data.m_destinationFolder = destination;

    const RecoverySelection selection =
        SelectRows(data, rows, args.originalPath ? FolderLayout::OriginalPath : FolderLayout::Flat);
    // Without --on-conflict, questions are asked only when stdin is a terminal; a script gets
    // renamed files instead of waiting for an answer. An explicit "ask" holds even without a
    // terminal.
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
    CEntriesThread worker(data, host, selection);
    // Worker and host need each other: the worker takes the host when built, so the host gets the
    // worker's progress afterwards, and before the work starts.
    host.Attach(&worker.Progress(), rows.size(), data.m_clusterSize);
    data.m_activeWorker = RequestedWork::Recovery;
    // In force until the manifest is written: a signal after the last file must not end the
    // program before its summary and manifest.
    InterruptScope interrupts(worker.Control());
    // The copying is over when this returns; the reports, the tally and the stop reasons below are
    // read without any wait.
    worker.InitInstance();
    if (!worker.OpenError().empty()) {
        std::fprintf(err, "vellora-cli: cannot open %s: %s\n", summary.volume.c_str(),
                     worker.OpenError().c_str());
        return kExitOpenFailed;
    }
    for (const FileReport& r : worker.Reports()) {
        PrintReport(r, out);
    }
    const RecoveryTally tally = TallyReports(worker.Reports(), rows.size());
    std::fprintf(out, "%zu recovered", tally.recovered);
    if (tally.renamed > 0) {
        std::fprintf(out, " (%zu renamed)", tally.renamed);
    }
    // The "failed" figure is NotRecovered(), the same count that decides the exit status below.
    std::fprintf(out, ", %zu skipped, %zu failed", tally.skipped, tally.NotRecovered());
    if (tally.notReached > 0) {
        // Cancellation is looked at first, so a run that was cancelled is told as such even if the
        // destination had also filled up.
        const DestinationEnd full = worker.DestinationStop();
        std::fprintf(out, ", %zu not reached (%s)", tally.notReached,
                     worker.Cancelled()                 ? "cancelled"
                     : full == DestinationEnd::Full     ? "the destination is full"
                     : full == DestinationEnd::ReadOnly ? "the destination is read-only"
                                                        : "stopped");
    }
    std::fprintf(out, "; %llu bytes written below %s\n",
                 static_cast<unsigned long long>(tally.bytes), destination.c_str());
    // Having no manifest to write counts as written. Otherwise it is written here, before the exit
    // status is chosen, so an interrupted or partly failed run gets its manifest too.
    const bool manifestWritten =
        args.manifest.empty() ||
        WriteManifest(args.manifest, data, selection, worker.Reports(),
                      {summary.volume, summary.fileSystem, destination}, err);
    // The statuses have a rank: an interruption hides failed files, and failed files hide what the
    // scan reported. If every file came out but the scan met unreadable sectors, the result is
    // kExitUnreadable; with one failed file it is kExitSomeNotRecovered.
    if (worker.Stopped()) {
        return kExitInterrupted;
    }
    if (tally.NotRecovered() > 0 || tally.notReached > 0 || !manifestWritten) {
        return kExitSomeNotRecovered;
    }
    return seekFailed ? kExitSeekFailed : scanStatus;
}

}  // namespace vellora::cli
