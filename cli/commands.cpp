/*
 * Turns the argument list into one call of a subcommand and an exit status. RunCommand declares
 * the subcommands and binds their options to its own local structs, lets CLI11 fill these, adds
 * the checks between options that the declarations do not cover, and then branches on the command
 * that was parsed. Run passes the resulting status through CheckOutput, which can replace it when
 * standard output failed. The order matters: the command names are collected after the last
 * subcommand is declared, and an unknown first word is dealt with before the parser sees it.
 */
#include "cli/commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/authorization_agent.h"
#include "cli/nearest_command.h"
#include "cli/subcommands.h"
#include "core/common/text.h"
#include "core/recovery/manifest_text.h"
#include "core/volume/raw_volume.h"

namespace vellora::cli {
namespace {

// Shared by scan, recover and mount, each with its own ScanArgs. CLI11 keeps references to the
// fields of `args` and writes them during the parse, so the struct has to outlive the parse and
// must not be moved.
void AddScanOptions(CLI::App* command, ScanArgs& args) {
    command->add_option("VOLUME", args.volume, "Device, disk image, or IMAGE@N for partition N")
        ->required();
    // The desktop program's own form "*.doc", and ".doc", name the same extension as "doc".
    const CLI::Validator extensionOnly(
        [](std::string& text) {
            // "*.doc" loses two characters and ".doc" one, so both end as "doc"; "*.*" becomes
            // "*", the form for all types. "doc" and "*" match no branch and stay as typed.
            if (text == "*.*") {
                text = "*";
            } else if (text.rfind("*.", 0) == 0) {
                text.erase(0, 2);
            } else if (text.rfind('.', 0) == 0) {
                text.erase(0, 1);
            }
            // An empty string tells CLI11 that the value is accepted; any other text would be its
            // error message.
            return std::string();
        },
        "");
    // transform keeps the text as the validator changed it. With check the edit would be thrown
    // away and the filter would hold "*.doc".
    command
        ->add_option("--type", args.options.extensionFilter,
                     "Only files of this extension, e.g. doc (* for all)")
        ->transform(extensionOnly);
    command->add_flag("--zero-size", args.zeroSize, "Scan files with zero size");
    command->add_flag("--deep", args.options.deepScan,
                      "Also read the whole volume for folders and records the file system no "
                      "longer reaches (after a quick format), and for files whose entries are "
                      "gone, found by their contents; takes as long as reading the volume");
    command
        ->add_option("--min-size", args.options.minCarvedSize,
                     "With --deep: leave out files found by their contents that are smaller "
                     "than BYTES (thumbnails, icons)")
        ->type_name("BYTES")
        ->check(CLI::Validator(
            [](std::string& text) {
                // from_chars takes no sign, blank or suffix for an unsigned number, and reports a
                // value beyond 64 bits as an error. "10k" stops at the "k", so `end` falls short
                // of the end of the text and the value is refused.
                std::uint64_t bytes = 0;
                const auto [end, error] =
                    std::from_chars(text.data(), text.data() + text.size(), bytes);
                return error == std::errc() && end == text.data() + text.size() && !text.empty()
                           ? std::string()
                           : text + " is not a size in bytes (a whole number, 0 or more)";
            },
            "N >= 0"));
    // The unsigned conversion would take -1 as the largest count, that is as no limit.
    const CLI::Validator notNegative(
        [](std::string& text) {
            // Leading blanks are skipped so that " -1" is caught like "-1". Text of blanks alone
            // gives npos, which is tested before the index is used; it passes here and is left to
            // the number conversion.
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
            // Two conditions in one: the whole text is a number, and OemCodePageOf knows that
            // number. "850x" fails the first, a number without a built-in table the second.
            unsigned number = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), number);
            return error == std::errc() && end == text.data() + text.size() && OemCodePageOf(number)
                       ? std::string()
                       : "code page " + text + " is not built in; known are " +
                             KnownOemCodePagesText();
        },
        "N");
    // A function instead of a plain binding, because the field holds what OemCodePageOf returns
    // and not the number typed. It is not called when the option is absent, so the field then
    // keeps its initial value.
    command
        ->add_option_function<unsigned>(
            "--code-page",
            [&args](const unsigned& number) {
                // The check below runs before this function, so an unknown number has already
                // ended the parse and the fallback only satisfies the optional.
                args.options.codePage = OemCodePageOf(number).value_or(kDefaultOemCodePage);
            },
            "DOS code page of FAT 8.3 names: 437 (the default), 850, 852 or 866")
        ->check(knownCodePage);
    command->add_flag("-q,--quiet", args.quiet, "No progress line");
    command->add_option("--map", args.map,
                        "The GNU ddrescue map of the image: what it says was not copied is taken "
                        "as unreadable");
}

// Everything the commands print on standard output has to arrive: a full disk or a closed
// pipe must not end as success with the list lost.
int CheckOutput(int status, std::FILE* out, std::FILE* err) {
    // Cleared so that an error number left by earlier, unrelated calls is not reported as the
    // reason for a failed write.
    errno = 0;
    // fflush pushes out what is still buffered, while ferror remembers a write that failed earlier
    // in the command. Either one alone would miss the other case.
    if (std::fflush(out) == 0 && !std::ferror(out)) {
        return status;
    }
    // When only the stream's error flag is set, the flush itself succeeded and errno is still 0;
    // the original reason is gone, so a general input/output error is named.
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(err, "vellora-cli: cannot write the output: %s\n", std::strerror(error));
    // Replaces whatever the command returned, a failure status included.
    return kExitOutputFailed;
}

// Declared ahead because Run stands outside the unnamed namespace and the definition follows it.
// Both unnamed blocks are the same namespace within this source file.
int RunCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The filter accepts every subcommand, which gives all that are declared, in that order. Called
// without a filter, as after the parse below, get_subcommands gives only those found on the
// command line.
std::vector<std::string> CommandNames(CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        names.push_back(command->get_name());
    }
    return names;
}

// "volumes, scan, recover or mount".
std::string NamesText(const std::vector<std::string>& names, const char* last) {
    // The separator goes in front of a name: nothing before the first, `last` before the final
    // one, a comma between the others. Three names with " or " give "a, b or c". A single name
    // gets no separator, since the test for the first comes first. `last` brings its own blanks.
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
    }
    return text;
}

// A disk image or a device: what a user who left out the command most likely typed.
bool LooksLikeAVolume(const std::string& typed) {
    // The error_code form does not throw, so a word that names nothing simply gives false. status
    // follows symbolic links, so a link to a block device counts as one.
    std::error_code ec;
    const auto status = std::filesystem::status(ParseVolumeName(typed).path, ec);
    return !ec &&
           (std::filesystem::is_regular_file(status) || std::filesystem::is_block_file(status));
}

// A word where the command should stand: the command it most likely meant, or, for the name of
// a volume, the command that scans it.
void ReportUnknownCommand(const std::string& typed, const std::vector<std::string>& names,
                          std::FILE* err) {
    // Only the messages use this converted text; the look-ups work on the word as typed. A near
    // command name is tried first, so a mistyped command is reported as such even if a file of
    // that name exists.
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

// All returns of RunCommand, those for help and usage errors too, pass through the output check
// here.
int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    return CheckOutput(RunCommand(args, out, err), out, err);
}

namespace {

int RunCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    CLI::App app{
        "Vellora Rescue Tool Suite: finds and recovers deleted files on NTFS, FAT32, FAT16 "
        "and exFAT volumes",
        "vellora-cli"};
    // Zero subcommands are allowed so that --version can stand alone. A missing command is
    // therefore caught by hand after the parse.
    app.require_subcommand(0, 1);
    bool versionWanted = false;
    app.add_flag("--version", versionWanted, "Print the program's version");
    auto* version = app.add_subcommand("version", "Print the program's version");

    std::vector<std::string> images;
    bool volumesJson = false;
    auto* volumes = app.add_subcommand("volumes", "List the volumes that can be scanned");
    volumes->add_option("--image", images, "Also list the volumes of this disk image");
    volumes->add_flag("--json", volumesJson, "Print JSON");
    bool volumesSearch = false;
    volumes->add_flag("--search", volumesSearch,
                      "Also look for lost volumes that no partition table names, and list "
                      "every volume as DISK@s<first sector>");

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
    // VOLUME stays required with --from, because AddScanOptions declares it so: the saved scan
    // replaces the scanning, not the name of the volume.
    recover->add_option("--from", recoverScan.from,
                        "Use the scan saved in FILE instead of scanning");
    recover->add_option("--to", recoverArgs.to, "Destination folder")->required();
    auto* all = recover->add_flag("--all", recoverArgs.all, "Recover every file found");
    auto* rowsOption = recover->add_option("--rows", recoverArgs.rows,
                                           "Row numbers of the scan's list, e.g. 1,4-9");
    // The exclusion works in both directions, so --all together with --rows ends the parse with an
    // error. That at least one of them is given is checked after the parse.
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
                // The format is chosen by the ending of the name, so a wrong ending is refused
                // here, before a scan is started.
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
    // CLI11 fills positional arguments in the order they were added. VOLUME comes from
    // AddScanOptions above, which makes the command line "mount VOLUME MOUNTPOINT"; swapping the
    // two calls would swap the arguments.
    mount->add_option("MOUNTPOINT", mountPoint, "An empty folder of yours")->required();
    mount->add_flag("--background", mountBackground,
                    "Serve in the background (leave with fusermount3 -u MOUNTPOINT)");

    ImageArgs imageArgs;
    auto* image = app.add_subcommand(
        "image", "Copy a failing disk to an image file as GNU ddrescue does, with its map");
    image->add_option("SOURCE", imageArgs.source, "Device, disk image, or IMAGE@N for partition N")
        ->required();
    image->add_option("DEST", imageArgs.image, "The image file to write")->required();
    image
        ->add_option("--map", imageArgs.map,
                     "The map file (GNU ddrescue's format): saved as it goes; given again, the "
                     "copy goes on from it")
        ->required();
    image->add_flag("-q,--quiet", imageArgs.quiet, "No progress line");

    std::string helpTopic;
    auto* helpCommand = app.add_subcommand("help", "Print the commands, or the options of COMMAND");
    helpCommand->add_option("COMMAND", helpTopic, "A command");

    // Has to follow the last add_subcommand: a command declared after this point would be missing
    // from the list and turned away below as unknown.
    const std::vector<std::string> commands = CommandNames(app);
    // Covers an empty list as well as one holding just the program's name, so that args[1] exists
    // from here on.
    if (args.size() <= 1) {
        std::fprintf(err,
                     "vellora-cli: no command given (%s)\nRun 'vellora-cli --help' for what each "
                     "does, 'vellora-cli help COMMAND' for its options.\n",
                     NamesText(commands, " or ").c_str());
        return kExitUsage;
    }
    // Words that begin with "-" are options such as --version or --help and go on to the parser.
    if (args[1].rfind('-', 0) != 0 &&
        std::find(commands.begin(), commands.end(), args[1]) == commands.end()) {
        ReportUnknownCommand(args[1], commands, err);
        return kExitUsage;
    }
    // This overload of parse expects the arguments last to first. {"vellora-cli", "scan", "x"}
    // becomes {"x", "scan", "vellora-cli"}, and dropping the last element leaves {"x", "scan"}.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    reversed.pop_back();  // the program's own name
    try {
        app.parse(reversed);
        // Thrown inside the try block so that the handler below reports it like the parser's own
        // errors; the same holds for the throws that follow.
        if (!versionWanted && app.get_subcommands().empty()) {
            throw CLI::RequiredError::Subcommand(1);
        }
        if (recover->parsed() && !recoverArgs.all && rowsOption->count() == 0) {
            throw CLI::RequiredError("--all or --rows");
        }
        // A saved scan was made with its own options; others given here would be silently
        // ignored.
        for (CLI::App* command : {recover, mount}) {
            // Limited to the two commands that declare --from, since count throws for an option
            // the command does not have.
            if (command->parsed() && command->count("--from") > 0) {
                for (const char* option :
                     {"--type", "--zero-size", "--limit", "--deep", "--min-size", "--code-page"}) {
                    // count tells whether the option was typed, not whether its value differs from
                    // the default, so giving --limit with its default value is refused too. --map
                    // and --quiet are not in the list and may go with --from.
                    if (command->count(option) > 0) {
                        throw CLI::ValidationError(
                            option, "the saved scan's options hold; it cannot go with --from");
                    }
                }
            }
        }
    } catch (const CLI::ParseError& e) {
        // A request for help also arrives as a ParseError, with exit code 0. app.help() hands over
        // to a parsed subcommand, so "scan --help" prints the options of scan.
        if (e.get_exit_code() == 0) {
            std::fputs(app.help().c_str(), out);
            return kExitOk;
        }
        // Empty when the parse failed before it reached a command. In that case, and for the help
        // command itself, the hint points to the general help.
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
        // get_subcommand throws for an unknown name, and this code is outside the try block, so
        // the name has to be looked up first.
        if (std::find(commands.begin(), commands.end(), helpTopic) == commands.end()) {
            ReportUnknownCommand(helpTopic, commands, err);
            return kExitUsage;
        }
        std::fputs(app.get_subcommand(helpTopic)->help("vellora-cli").c_str(), out);
        return kExitOk;
    }

    // Tested before the other commands: with --version in front of a complete scan command, the
    // version is printed and no scan runs.
    if (versionWanted || version->parsed()) {
        std::fprintf(out, "vellora-cli %s\n", VELLORA_VERSION);
        return kExitOk;
    }
    if (volumes->parsed()) {
        if (volumesSearch) {
            return SearchVolumes(images, volumesJson, out, err);
        }
        return ListVolumes(images, volumesJson, out, err);
    }
    if (image->parsed()) {
        const auto agent =
            AuthorizationAgent::StartWhenNeeded(ParseVolumeName(imageArgs.source).path);
        // args[0] may be a path, so the plain program name stands in for it. Image puts this text
        // into the heading options of the job.
        std::string commandLine = "vellora-cli";
        for (std::size_t i = 1; i < args.size(); ++i) {
            commandLine += " " + args[i];
        }
        return Image(imageArgs, commandLine, out, err);
    }
    // Version, volumes, image and help have returned by now, so a command that is neither scan nor
    // mount is recover. The last return of this function relies on the same reasoning.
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
        return ScanCommand(scanArgs, out, err);
    }
    return Recover(recoverScan, recoverArgs, out, err);
}

}  // namespace
}  // namespace vellora::cli
