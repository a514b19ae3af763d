// The jov program: command-line entry. A "/DA" start runs batch mode, which never starts the
// windowing system; any other start opens the desktop program's main window (with the
// workspace file the command line names, if any).
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/ui/desktop_app.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const jov::CommandLine line = jov::parse_command_line(std::move(arguments));
    if (line.batch) return jov::run_batch(line);
    return jov::run_desktop(line, argc, argv);
}
