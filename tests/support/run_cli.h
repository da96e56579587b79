#pragma once
// Runs the command line in-process with its standard output and error caught in files.

#include <cstdio>
#include <string>
#include <vector>

namespace vellora::test {

struct CliResult {
    int status;
    std::string out;
    std::string err;
};

// Everything written to `f` so far; closes it.
std::string Drain(std::FILE* f);

// `args` without the program name.
CliResult RunCli(std::vector<std::string> args);

}  // namespace vellora::test
