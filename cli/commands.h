#pragma once
// The commands of vellora-cli, callable from tests with their own streams.

#include <cstdio>
#include <string>
#include <vector>

namespace vellora::cli {

enum ExitStatus : int {
    kExitOk = 0,
    kExitUsage = 1,
    kExitOpenFailed = 2,
    kExitUnsupported = 3,
    kExitSeekFailed = 4,
    kExitSomeNotRecovered = 5,
    kExitOutputFailed = 6,
    kExitUnreadable = 7,  // done, but sectors of the volume could not be read
    kExitInterrupted = 130,
};

// Runs vellora-cli with its arguments (argv[0] included); returns the exit status.
int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace vellora::cli
