// Runs the built jov program the way a user does ("jov /DA <program> out.log") in a folder of
// the test's, as a child process with the limits a test asks for, and collects how it ended
// with its log and what it wrote to standard error.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/files.h"
#include "platform/paths.h"

namespace jov::fixture {

// A child that hangs is stopped after this long; the sanitizer build runs the program several
// times slower, so it gets more time before that counts as a hang.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr unsigned kBatchChildSeconds = 240;
#else
inline constexpr unsigned kBatchChildSeconds = 60;
#endif

struct BatchOutcome {
    bool exited = false;
    int status = -1;
    int signal = 0;
    std::string log;
    std::string err;
};

struct BatchLimits {
    std::string program = "model.jov";
    std::string profile;                      // JOV_PROFILE; the caller's own when empty
    rlim_t stack = RLIM_INFINITY;             // left as it is when infinite
    rlim_t address_space = RLIM_INFINITY;
};

// The child is killed after a minute, so that a program that waits for ever ends the test
// with SIGALRM rather than hanging it.
inline BatchOutcome run_jov_batch(const std::string& folder, const BatchLimits& limits = {}) {
    const std::string jov = std::string(JOV_BINARY_DIR) + "/app/jov";
    const std::string err_file = path_join(folder, ".stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_RDWR);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null < 0 || err < 0) _exit(126);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        if (!limits.profile.empty()) setenv("JOV_PROFILE", limits.profile.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (limits.stack != RLIM_INFINITY) {
            const rlimit stack{limits.stack, limits.stack};
            if (setrlimit(RLIMIT_STACK, &stack) != 0) _exit(126);
        }
        const rlimit memory{limits.address_space, limits.address_space};
        if (setrlimit(RLIMIT_AS, &memory) != 0) _exit(126);
        alarm(kBatchChildSeconds);
        execl(jov.c_str(), jov.c_str(), "/DA", limits.program.c_str(), "out.log",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    BatchOutcome o;
    int raw = 0;
    if (pid > 0 && waitpid(pid, &raw, 0) == pid) {
        o.exited = WIFEXITED(raw);
        if (o.exited) o.status = WEXITSTATUS(raw);
        if (WIFSIGNALED(raw)) o.signal = WTERMSIG(raw);
    }
    read_whole_file(path_join(folder, "out.log"), o.log);
    read_whole_file(err_file, o.err);
    return o;
}

}  // namespace jov::fixture
