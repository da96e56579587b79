/*
 * Runs the command line against two temporary files, then reads each back into a string.
 */
#include "tests/support/run_cli.h"

#include "cli/commands.h"

namespace vellora::test {

std::string Drain(std::FILE* f) {
    std::fflush(f);
    // Writing left the position at the end; without going back, the loop would read nothing.
    std::rewind(f);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    std::fclose(f);
    return text;
}

CliResult RunCli(std::vector<std::string> args) {
    args.insert(args.begin(), "vellora-cli");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = cli::Run(args, out, err);
    return {status, Drain(out), Drain(err)};
}

}  // namespace vellora::test
