// The jov program: command-line entry. A "/DA" start runs batch mode here, in a program that
// links no part of the windowing system, and so does a "/WAIT_FOR_COMMAND" start, which serves
// parallel endpoint recording without a display; any other start runs the desktop program
// ("jov-desktop" beside this one, with the same arguments), which opens the main window with
// the workspace file the command line names, if any; with "/Automation" or "/Embedding" it serves
// the automation object model without a window instead. "/Regserver" and "/Unregserver" install
// and remove, here, what a client needs to start that server on demand.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/automation_server.h"
#include "app/batch.h"
#include "app/endpoint_server.h"
#include "platform/dynlib.h"
#include "platform/paths.h"

namespace {

constexpr char kDesktopProgram[] = "jov-desktop";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const jov::CommandLine line = jov::parse_command_line(std::move(arguments));
    if (line.batch) return jov::run_batch(line);
    if (line.wait_for_command) return jov::run_endpoint_server(line);
    for (const std::string& a : line.arguments) {
        if (jov::is_switch(a, "Regserver")) {
            std::error_code error;
            const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
            return jov::register_automation_server(error ? std::string(argv[0]) : self.string());
        }
        if (jov::is_switch(a, "Unregserver")) return jov::unregister_automation_server();
    }

    // The desktop program lies in the folder of this program's real path.
    const std::string library_folder = jov::program_library_folder();
    const std::string desktop =
        library_folder.empty()
            ? std::string()
            : jov::path_join(jov::path_directory(library_folder), kDesktopProgram);
    if (!desktop.empty()) {
        std::vector<char*> desktop_argv(argv, argv + argc + 1);
        desktop_argv[0] = const_cast<char*>(desktop.c_str());
        ::execv(desktop.c_str(), desktop_argv.data());
    }
    std::fprintf(stderr, "Unable to start the desktop program %s: %s.\n%s\n",
                 desktop.empty() ? kDesktopProgram : desktop.c_str(), std::strerror(errno),
                 jov::kBatchUsage);
    return jov::kExitFailed;
}
