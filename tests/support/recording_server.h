// A parallel-recording server for a test: the built jov program started as a user starts one
// ("jov /WAIT_FOR_COMMAND") without a display, with the test's profile, its session log going
// to a file; and its end as a user ends it (SIGTERM). Beside it, what the client's side of a
// test sets up: the profile naming the folder, the session log and boxes kept as text, and the
// client run on the workspace's main model.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/errors.h"
#include "core/pump.h"
#include "engine/run_context.h"
#include "platform/files.h"
#include "runs/parallel_recording.h"
#include "runs/prepare.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov::fixture {

// Starts the server in `folder` with the profile file `profile`; returns its process id. The
// server is killed after `seconds` (two minutes unless told), so that one left waiting cannot
// hang the tests.
inline pid_t start_recording_server(const std::string& folder, const std::string& profile,
                                    const std::string& log_file, unsigned seconds = 120) {
    const std::string jov = std::string(JOV_BINARY_DIR) + "/app/jov";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || chdir(folder.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setenv("JOV_PROFILE", profile.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        alarm(seconds);
        execl(jov.c_str(), jov.c_str(), "/WAIT_FOR_COMMAND", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits up to `ms` until a server holds the PID file (it serves); returns whether it does.
inline bool wait_until_serving(const std::string& pid_file, int ms = 30000) {
    for (int waited = 0; waited < ms && file_lock_state(pid_file) != FileLockState::held; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return file_lock_state(pid_file) == FileLockState::held;
}

// A profile file that names the working folder, named by JOV_PROFILE while the object lives
// (the variable is put back afterwards).
class RecordingProfile {
public:
    RecordingProfile(std::string path, const std::string& folder) : path_(std::move(path)) {
        const char* before = std::getenv("JOV_PROFILE");
        had_ = before != nullptr;
        if (before) saved_ = before;
        SetFolder(folder);
        setenv("JOV_PROFILE", path_.c_str(), 1);
    }
    ~RecordingProfile() {
        if (had_)
            setenv("JOV_PROFILE", saved_.c_str(), 1);
        else
            unsetenv("JOV_PROFILE");
    }
    RecordingProfile(const RecordingProfile&) = delete;
    RecordingProfile& operator=(const RecordingProfile&) = delete;

    // Names another working folder (empty: none).
    bool SetFolder(const std::string& folder) {
        return write_file_atomic(path_, "[Jov]\nPathParallelEndptRecdr=" + folder + "\n") == 0;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool had_ = false;
    std::string saved_;
};

// Batch mode, with the session log and the boxes (each answered 1) appended to `log`.
inline void capture_session_log(TestHost& host, std::string& log) {
    error_state.batch_mode = 1;
    error_state.log_mode = 1;
    host.log_pane = [&log](std::string_view text, const LogCharFormat*, int) { log += text; };
    host.box = [&log](const std::string& text, unsigned) {
        log += text + "\n";
        return 1;
    };
}

// The client on the workspace's main model, prepared as the command prepares it; false when
// the preparation or the recording raised (the log says why).
inline bool record_main_model_with_servers() {
    bool ok = false;
    // As the cancel dialog does before the work it runs.
    pump_state.cancel_requested = 0;
    try {
        if (RunContext* prepared = prepare_analysis_run(*test_workspace(), kFirstRunContext, false,
                                                        false, kReplayNone, false)) {
            RunBinding binding(*prepared);
            record_endpoints_with_servers(*test_workspace(), *prepared);
            ok = true;
        }
    } catch (const JovError&) {
        // Logged.
    }
    return ok;
}

// Ends the server with SIGTERM (SIGKILL when it has not ended after ten seconds) and returns
// its exit status, or -1 when it did not exit by itself.
inline int stop_recording_server(pid_t pid) {
    if (pid <= 0) return -1;
    ::kill(pid, SIGTERM);
    int raw = 0;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = waitpid(pid, &raw, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
    }
    return ended && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace jov::fixture
