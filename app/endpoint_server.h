// "jov /WAIT_FOR_COMMAND": a parallel endpoint-recording server that needs no display. It serves
// the working folder of the profile ("PathParallelEndptRecdr") until it is told to stop:
// SIGTERM, SIGINT or SIGHUP end its wait for a command (its PID file is then removed) or its
// run, and a step that fails stops it. The session log goes to standard output (and to
// "JOV.LOG" with /LOG). A server on any computer that sees the folder serves the same way.
#pragma once

namespace jov {

struct CommandLine;

// Runs the server and returns the process exit code: 0 when it was told to stop while it
// waited for a command, 1 when it stopped on a failure.
int run_endpoint_server(const CommandLine& line);

}  // namespace jov
