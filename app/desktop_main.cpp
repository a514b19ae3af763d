// The desktop program: the main window of jov (started by jov for every start without /DA).
// A "/DA" start given to it directly still runs batch mode, without windows; an "/Automation" or
// "/Embedding" start serves the automation object model, without windows or a display.
#include <string>
#include <vector>

#include "app/automation_server.h"
#include "app/batch.h"
#include "app/ui/shell/desktop_app.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const jov::CommandLine line = jov::parse_command_line(std::move(arguments));
    if (line.batch) return jov::run_batch(line);
    for (const std::string& a : line.arguments)
        if (jov::is_switch(a, "Automation") || jov::is_switch(a, "Embedding"))
            return jov::run_automation_server(line, argc, argv);
    return jov::run_desktop(line, argc, argv);
}
