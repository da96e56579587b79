#pragma once
// The commands of vellora-cli, one file each beside the parser in commands.cpp, and the checks
// they share. Internal to the program: tests go through Run.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/catalogue/found_list_output.h"
#include "core/catalogue/scan_context.h"
#include "core/volume/raw_volume.h"

namespace vellora::cli {

// What the parser gathers for a command that scans (scan, recover, mount).
struct ScanArgs {
    std::string volume;
    ScanOptions options;
    bool zeroSize = false;
    bool quiet = false;
    std::string format = "table";
    std::string save;  // scan: where to keep the catalogue
    std::string from;  // recover, mount: the catalogue kept by scan --save, used for the scan
    std::string map;   // a rescue map of the image: its unfinished ranges are unreadable
};

// What the parser gathers for image.
struct ImageArgs {
    std::string source;
    std::string image;
    std::string map;
    bool quiet = false;
};

// What the parser gathers for recover besides its scan.
struct RecoverArgs {
    std::string to;
    bool all = false;
    std::string rows;
    bool originalPath = false;
    std::string onConflict;
    std::string manifest;
};

// Whether the progress line is drawn: not when asked to be quiet, nor when nobody watches.
bool ProgressWanted(bool quiet, std::FILE* err);

// scan: scans, prints the rows, and keeps the scan when --save names a file.
int ScanCommand(const ScanArgs& args, std::FILE* out, std::FILE* err);

// The scan a recovery or a mount works from: a saved one when --from names it, else a new one.
// Fills `data` and `summary`; returns the exit status of the scan.
int ScanOrLoad(const ScanArgs& args, AppData& data, ScanSummary& summary, std::FILE* err);

// recover: checks the row list, the destination and the manifest's place, scans, copies the
// rows out, prints one line per file and the summary, and writes the manifest.
int Recover(const ScanArgs& scanArgs, const RecoverArgs& args, std::FILE* out, std::FILE* err);

// mount: scans, then serves what was found as a read-only folder tree until it is unmounted.
int Mount(const ScanArgs& scanArgs, const std::string& mountPoint, bool background, std::FILE* out,
          std::FILE* err);

// image: copies a disk to an image file as GNU ddrescue does, with its map; `commandLine` goes
// into the map's comments.
int Image(const ImageArgs& args, const std::string& commandLine, std::FILE* out, std::FILE* err);

// Has every volume opened from now on take the unfinished ranges of the map given with --map as
// unreadable; says why not and returns false when the map does not fit.
bool TakeRescueMap(const ScanArgs& args, std::FILE* err);

// volumes: the devices' volumes, then each image's; JSON when asked.
int ListVolumes(const std::vector<std::string>& images, bool asJson, std::FILE* out,
                std::FILE* err);

// volumes --search: the volumes of each whole disk (the readable block devices when no image is
// named) and the lost ones found on it, by their first sector; JSON when asked.
int SearchVolumes(const std::vector<std::string>& images, bool asJson, std::FILE* out,
                  std::FILE* err);

// Says why a volume could not be opened, and how to get the right to read it when nobody could
// be asked for it.
void ReportOpenFailure(const std::string& name, const std::string& reason, AccessRefusal access,
                       std::FILE* err);

// Says that a volume of 0 bytes holds none.
void ReportEmpty(const std::string& name, std::FILE* err);

// Nothing the program writes may be the scanned volume or the file behind it. Says so, naming
// both, when `path` is one.
bool IsVolumeFile(const std::string& path, const std::string& typedVolume,
                  const std::string& refusal, const char* instead, std::FILE* err);

// A file written beside the work (the manifest, a saved scan) must be writable and must not lie
// on the volume being rescued; says why not when it is not.
bool OutputFileUsable(const std::string& path, const std::string& typedVolume, const char* what,
                      std::FILE* err);

}  // namespace vellora::cli
