#pragma once
// What became of each file a recovery was asked for, and why a run ended early.

#include <cstddef>
#include <cstdint>
#include <string>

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
};

// Why a run ended before its last file because the destination took no more.
enum class DestinationEnd { None, Full, ReadOnly };

}  // namespace vellora
