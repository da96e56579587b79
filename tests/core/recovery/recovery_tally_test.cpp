#include "core/recovery/recovery_tally.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

FileReport Report(FileOutcome outcome, std::uint64_t bytes, std::string conflictName = {}) {
    FileReport r;
    r.outcome = outcome;
    r.bytes = bytes;
    r.conflictName = std::move(conflictName);
    return r;
}

// Every outcome counts once, in its own place; the bytes are those written, whole or not; the
// files never reached are the chosen ones without a report.
TEST(RecoveryTallyTest, CountsEachOutcomeAndTheBytesWritten) {
    struct Case {
        const char* what;
        std::vector<FileReport> reports;
        std::size_t chosen;
        RecoveryTally tally;
    };
    const std::vector<Case> cases = {
        {"nothing chosen", {}, 0, {}},
        {"none reached", {}, 3, {.notReached = 3}},
        {"one whole, one renamed",
         {Report(FileOutcome::Recovered, 100), Report(FileOutcome::Recovered, 50, "a (2).txt")},
         2,
         {.recovered = 2, .renamed = 1, .bytes = 150}},
        {"every outcome",
         {Report(FileOutcome::Recovered, 10), Report(FileOutcome::Skipped, 0),
          // A failed file may report bytes read before the failure; none of them were kept.
          Report(FileOutcome::Failed, 7), Report(FileOutcome::Incomplete, 20),
          Report(FileOutcome::Unnamed, 30)},
         6,
         {.recovered = 1,
          .skipped = 1,
          .failed = 1,
          .partial = 1,
          .unnamed = 1,
          .notReached = 1,
          .bytes = 60}},
        // A worker never reports more files than were chosen; if one did, none is "not reached".
        {"more reports than chosen", {Report(FileOutcome::Skipped, 0)}, 0, {.skipped = 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TallyReports(c.reports, c.chosen), c.tally);
    }
    const RecoveryTally mixed = TallyReports(cases[3].reports, cases[3].chosen);
    EXPECT_EQ(mixed.NotRecovered(), 3u);
}

}  // namespace
}  // namespace vellora
