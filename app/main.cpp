// The jov program: command-line entry. A "/DA" start runs batch mode; the desktop program is
// not part of this build, so any other start shows the usage text.
#include <cstdio>
#include <string>
#include <vector>

#include "app/batch.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const jov::CommandLine line = jov::parse_command_line(std::move(arguments));
    if (line.batch) return jov::run_batch(line);
    if (line.arguments.empty()) {
        std::printf("%s\n", jov::kBatchUsage);
        // Output that cannot be written (a full disk, a closed pipe) is a failure.
        return std::fflush(stdout) == 0 ? jov::kExitSuccess : jov::kExitFailed;
    }
    std::fprintf(stderr, "%s\n", jov::kBatchUsage);
    return jov::kExitUsage;
}
