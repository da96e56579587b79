#include "cli/commands.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <optional>

#include "cli/terminal_host.h"
#include "core/scan/scan_entries_thread.h"
#include "core/volume/raw_volume.h"
#include "core/volume/volume_enumeration.h"

namespace vellora::cli {
namespace {

std::atomic<WorkerControl*> s_interruptTarget{nullptr};

extern "C" void OnInterrupt(int) {
    if (WorkerControl* control = s_interruptTarget.load()) {
        control->RequestStop();
    }
}

struct ResolvedVolume {
    std::string name;
    std::string fileSystem;
};

// Turns what the user typed into one scannable volume, or reports why not.
std::optional<ResolvedVolume> ResolveVolume(const std::string& typed, std::FILE* err, int& status) {
    RawVolume volume;
    if (!volume.OpenName(typed)) {
        std::fprintf(err, "vellora-cli: cannot open %s: %s\n", typed.c_str(),
                     volume.LastError().c_str());
        status = kExitOpenFailed;
        return std::nullopt;
    }
    std::string name = typed;
    if (ParseVolumeName(typed).partition == 0) {
        if (const auto parts = ReadPartitions(volume)) {
            std::vector<std::pair<std::string, std::string>> usable;
            for (const Partition& p : *parts) {
                const std::string candidate = typed + "@" + std::to_string(p.number);
                if (auto fsName = ProbeFileSystem(candidate)) {
                    usable.emplace_back(candidate, *fsName);
                }
            }
            if (usable.size() != 1) {
                std::fprintf(err,
                             "vellora-cli: %s holds a partition table with %zu NTFS or FAT "
                             "volumes; name one as %s@N:\n",
                             typed.c_str(), usable.size(), typed.c_str());
                for (const auto& [candidate, fsName] : usable) {
                    std::fprintf(err, "  %s  (%s)\n", candidate.c_str(), fsName.c_str());
                }
                status = usable.empty() ? kExitUnsupported : kExitUsage;
                return std::nullopt;
            }
            return ResolvedVolume{usable[0].first, usable[0].second};
        }
    }
    const auto fsName = ProbeFileSystem(name);
    if (!fsName) {
        std::fprintf(err, "vellora-cli: %s: not an NTFS, FAT32 or FAT16 volume\n", name.c_str());
        status = kExitUnsupported;
        return std::nullopt;
    }
    return ResolvedVolume{name, *fsName};
}

int ExitStatusOf(ScanOutcome outcome) {
    switch (outcome) {
        case ScanOutcome::Completed:
        case ScanOutcome::LimitReached: return kExitOk;
        case ScanOutcome::Stopped: return kExitInterrupted;
        case ScanOutcome::SeekFailed: return kExitSeekFailed;
        case ScanOutcome::OpenFailed: return kExitOpenFailed;
        case ScanOutcome::ScanFailed:
        case ScanOutcome::Unsupported: return kExitUnsupported;
    }
    return kExitUnsupported;
}

void PrintTable(const AppData& data, std::FILE* out) {
    std::fprintf(out, "Number\tFile Name\tType\tFile Location\tSize\tModified\tChance of Recovery\n");
    for (std::size_t i = 0; i < data.RowCount(); ++i) {
        std::fprintf(out, "%zu\t%s\t%s\t%s\t%llu\t%s\t%d%%\n", i + 1, data.m_names[i].c_str(),
                     data.m_types[i].c_str(), data.m_locations[i].c_str(),
                     static_cast<unsigned long long>(data.m_sizes[i]), data.m_modified[i].c_str(),
                     data.m_chances[i]);
    }
}

int RunScan(const std::string& typed, const ScanOptions& options, bool quiet, std::FILE* out,
            std::FILE* err) {
    int status = kExitOk;
    const auto volume = ResolveVolume(typed, err, status);
    if (!volume) {
        return status;
    }
    AppData data;
    data.m_diskRoot = volume->name + "/";
    data.m_fileSystemName = volume->fileSystem;
    data.m_requestedWork = static_cast<std::int32_t>(RequestedWork::Scan);
    const bool progress = !quiet && isatty(fileno(err));
    TerminalHost host(err, progress ? ProgressLine::On : ProgressLine::Off);
    CScanEntriesThread worker(data, host, options);
    host.Attach(&worker.Progress());
    data.m_activeWorker = static_cast<std::int32_t>(RequestedWork::Scan);
    s_interruptTarget = &worker.Control();
    auto previous = std::signal(SIGINT, OnInterrupt);
    worker.InitInstance();
    std::signal(SIGINT, previous);
    s_interruptTarget = nullptr;
    if (worker.Outcome() == ScanOutcome::OpenFailed) {
        std::fprintf(err, "vellora-cli: cannot open %s: %s\n", volume->name.c_str(),
                     worker.OpenError().c_str());
    }
    PrintTable(data, out);
    return ExitStatusOf(worker.Outcome());
}

int RunVolumes(const std::vector<std::string>& images, std::FILE* out) {
    for (const VolumeEntry& e : RefreshVolumes(images)) {
        std::fprintf(out, "%s\n", DisplayText(e).c_str());
    }
    return kExitOk;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    CLI::App app{"Vellora Rescue Tool Suite: finds and recovers deleted files on NTFS and FAT volumes",
                 "vellora-cli"};
    app.require_subcommand(1);

    std::vector<std::string> images;
    auto* volumes = app.add_subcommand("volumes", "List the volumes that can be scanned");
    volumes->add_option("--image", images, "Also list the volumes of this disk image");

    std::string volumeName;
    ScanOptions options;
    bool zeroSize = false;
    bool quiet = false;
    auto* scan = app.add_subcommand("scan", "List the deleted files of a volume");
    scan->add_option("VOLUME", volumeName, "Device, disk image, or IMAGE@N for partition N")
        ->required();
    scan->add_option("--type", options.extensionFilter, "Only files of this extension (* for all)");
    scan->add_flag("--zero-size", zeroSize, "Scan files with zero size");
    scan->add_option("--limit", options.rowLimit, "Row limit (0 for none)")
        ->default_val(kDefaultRowLimit);
    scan->add_flag("-q,--quiet", quiet, "No progress line");

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    if (!reversed.empty()) {
        reversed.pop_back();  // the program's own name
    }
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        std::string text = e.get_exit_code() == 0 ? app.help() : std::string(e.what()) + "\n";
        std::fputs(text.c_str(), e.get_exit_code() == 0 ? out : err);
        return e.get_exit_code() == 0 ? kExitOk : kExitUsage;
    }
    if (volumes->parsed()) {
        return RunVolumes(images, out);
    }
    options.scanZeroSizeFiles = zeroSize;
    return RunScan(volumeName, options, quiet, out, err);
}

}  // namespace vellora::cli
