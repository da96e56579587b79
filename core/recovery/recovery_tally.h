#pragma once
// What became of the files of one recovery, counted once from the worker's reports, for each
// front end's summary to word.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/recovery/entries_thread.h"

namespace vellora {

struct RecoveryTally {
    std::size_t recovered = 0;   // whole, under its own name or a numbered one
    std::size_t renamed = 0;     // of the recovered: given a numbered name, its own was taken
    std::size_t skipped = 0;     // its name was taken and the user kept the file there
    std::size_t failed = 0;      // nothing kept
    std::size_t partial = 0;     // what could be read is kept under the name and ".partial"
    std::size_t unnamed = 0;     // every byte written, but not under its own name
    std::size_t notReached = 0;  // chosen, but the run ended before it
    std::uint64_t bytes = 0;     // written for the recovered, partial and unnamed files

    // Not recovered as asked although reached: the summaries' "failed".
    std::size_t NotRecovered() const { return failed + partial + unnamed; }
    bool operator==(const RecoveryTally&) const = default;
};

// Counts the reports of a run over `chosen` files.
RecoveryTally TallyReports(const std::vector<FileReport>& reports, std::size_t chosen);

}  // namespace vellora
