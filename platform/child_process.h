// Starting another program as a child process that goes on by itself.
#pragma once

#include <string>
#include <vector>

namespace jov {

// Starts `program` (an absolute path, never looked up in PATH) with the
// arguments, its standard input from /dev/null and its output to `log_path`
// (empty: /dev/null). Returns the process id, or -1 with `error` set when
// the program is missing, not executable or cannot be started. The child is
// reaped by a second fork, so no zombie stays behind.
int start_detached_process(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& log_path, std::string* error);

}  // namespace jov
