/*
 * Hands the process's arguments and standard streams to Run, whose result becomes the exit status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return vellora::cli::Run(args, stdout, stderr);
}
