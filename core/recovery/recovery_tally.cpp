/*
 * Sorts a run's reports into counters by outcome, adding up bytes only for outcomes that leave a
 * file written by the run.
 */
#include "core/recovery/recovery_tally.h"

namespace vellora {

RecoveryTally TallyReports(const std::vector<FileReport>& reports, std::size_t chosen) {
    RecoveryTally tally;
    for (const FileReport& r : reports) {
        switch (r.outcome) {
            case FileOutcome::Recovered:
                ++tally.recovered;
                tally.bytes += r.bytes;
                // Counted within the recovered files, not beside them.
                if (!r.conflictName.empty()) {
                    ++tally.renamed;
                }
                break;
            case FileOutcome::Skipped:
                ++tally.skipped;
                break;
            case FileOutcome::Failed:
                ++tally.failed;
                break;
            case FileOutcome::Incomplete:
                ++tally.partial;
                tally.bytes += r.bytes;
                break;
            case FileOutcome::Unnamed:
                ++tally.unnamed;
                tally.bytes += r.bytes;
                break;
        }
    }
    // The test keeps the unsigned subtraction from wrapping: 10 chosen with 7 reports gives 3.
    tally.notReached = chosen > reports.size() ? chosen - reports.size() : 0;
    return tally;
}

}  // namespace vellora
