/*
 * Launches a program through two forks and learns over a pipe whether it really started. The
 * middle process writes the new pid and exits, which lets the caller's waitpid return quickly. The
 * grandchild redirects its standard streams and calls execv, and writes to the pipe only if that
 * call fails.
 */
#include "platform/child_process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace jov {

int start_detached_process(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& log_path, std::string* error)
{
    if (program.empty() || program.front() != '/') {
        if (error) *error = "not an absolute path: " + program;
        return -1;
    }
    if (::access(program.c_str(), X_OK) != 0) {
        if (error) *error = program + ": " + std::strerror(errno);
        return -1;
    }
    // These pointers borrow the caller's strings. The array is built before the fork, so the child
    // processes need no allocation, and execv requires the closing null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The grandchild reports a failed exec, and its pid, through a pipe.
    int fds[2];
    // O_CLOEXEC makes a successful exec close the write end; without it the second read below
    // would block while the program runs.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        if (error) *error = std::strerror(errno);
        return -1;
    }
    pid_t child = ::fork();
    if (child < 0) {
        if (error) *error = std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (child == 0) {
        ::close(fds[0]);
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
            int pid = static_cast<int>(grandchild);
            if (grandchild > 0) (void)!::write(fds[1], &pid, sizeof pid);
            ::_exit(grandchild > 0 ? 0 : 1);
        }
        int in = ::open("/dev/null", O_RDONLY);
        int out = log_path.empty() ? ::open("/dev/null", O_WRONLY)
                                   : ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in >= 0) ::dup2(in, 0);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execv(program.c_str(), argv.data());
        int err = errno;
        // The negative sign tells an error from a pid: ENOENT, 2, travels as -2 and is turned back
        // by strerror(-second).
        int marker = -err;
        (void)!::write(fds[1], &marker, sizeof marker);
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    int first = 0;
    int second = 0;
    ssize_t n1 = ::read(fds[0], &first, sizeof first);
    // Returns 0 bytes once exec has succeeded, so the pid is handed back only when the outcome is
    // known.
    ssize_t n2 = ::read(fds[0], &second, sizeof second);
    ::close(fds[0]);
    if (n1 != static_cast<ssize_t>(sizeof first) || first <= 0) {
        if (error) *error = program + ": cannot start";
        return -1;
    }
    if (n2 == static_cast<ssize_t>(sizeof second) && second < 0) {
        if (error) *error = program + ": " + std::strerror(-second);
        return -1;
    }
    return first;
}

}  // namespace jov
