#pragma once
// What became of each file a recovery was asked for, and why a run ended early.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/volume/unreadable_ranges.h"

namespace vellora {

enum class FileOutcome { Recovered, Skipped, Failed, Incomplete, Unnamed };

// Incomplete: what could be read is kept as `path` (the file's name followed by ".partial"), so
// that the file's own name stays free for another try. Unnamed: every byte was written, but the
// file could not be given its name and stays as `path`.
struct FileReport {
    std::size_t element = 0;
    std::string path;
    FileOutcome outcome = FileOutcome::Failed;
    std::string reason;
    std::uint64_t bytes = 0;
    std::string conflictName;  // set when the file's name was taken and it got a numbered one
    // The file's bytes the device could not read: zeros (holes) in the kept copy.
    std::vector<ByteRange> unreadable;
};

// Why a run ended before its last file because the destination took no more.
enum class DestinationEnd { None, Full, ReadOnly };

}  // namespace vellora
