/*
 * Runs the recording server as a loop of steps over one open workspace. A signal only sets a flag,
 * which the host's message pump and the loop turn into the cancel request that ends a wait or a
 * run. The host is installed and a new workspace opened before the engine starts; at the end the
 * workspace and the log are closed before the former host is put back.
 */
#include "app/endpoint_server.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "app/batch.h"
#include "app/document_kinds.h"
#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/pump.h"
#include "engine/host.h"
#include "runs/document_host.h"
#include "runs/parallel_recording.h"
#include "runs/prepare.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Of the type a signal handler may write portably. Nothing sets it back to 0, so a stop holds for
// the rest of the process.
volatile sig_atomic_t stop_signalled = 0;

void on_stop_signal(int) { stop_signalled = 1; }

// The server's host: the session log goes to standard output, and a stop signal becomes the
// cancel of whatever the server waits for or runs.
class ServerHost : public DocumentHost {
public:
    explicit ServerHost(const WorkspaceHolder& workspaces) : DocumentHost(&workspaces) {}
    void append_to_log_pane(std::string_view text, const LogCharFormat*, int) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    void pump_messages() override {
        if (stop_signalled != 0) pump_state.cancel_requested = 1;
    }
};

}  // namespace

int run_endpoint_server(const CommandLine& line) {
    error_state.batch_mode = 1;
    error_state.log_mode = 1;
    engine_host.mac_compatibility_mode = line.mac ? 1 : 0;
    // Zeroed, so SA_RESTART is not set and a blocking call that a signal interrupts can return
    // with EINTR instead of resuming.
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);

    install_default_settings_context();
    // The server's open workspace: the one its requests record in, open and close.
    WorkspacePlace open_workspace;
    WorkspaceHolder workspaces(open_workspace);
    ServerHost host(workspaces);
    HostInterface* saved = install_host(&host);
    if (line.log) {
        log_state.plain_log_mode = 1;
        open_session_log_file(kPlainLogFile);
    }
    workspaces.OpenNew();
    int status = kExitFailed;
    if (initialize_engine_host()) {
        apply_batch_settings(engine_host.profile_settings);
        register_program_documents();
        ServerHooks hooks;
        hooks.workspace = [&workspaces] { return workspaces.Workspace(); };
        hooks.close_workspace = [&workspaces] {
            workspaces.Close();
            return true;
        };
        hooks.open_workspace = [&workspaces](const std::string& path) {
            return workspaces.OpenFile(path) != nullptr;
        };
        EndpointServer server(std::move(hooks));
        bool serving = true;
        while (serving) {
            // As the cancel dialog of the desktop program does before each step.
            start_long_work();
            // Raised again after start_long_work, so that a signal caught between two steps still
            // cancels the next one.
            if (stop_signalled != 0) pump_state.cancel_requested = 1;
            serving = server.RunStep();
        }
        // Both must hold for exit code 0: a cancel without a signal gives 1, and so does a signal
        // that arrives after a step failed and before the flag became a cancel.
        status = pump_state.cancel_requested != 0 && stop_signalled != 0 ? kExitSuccess : kExitFailed;
        shutdown_engine_host();
    } else {
        std::fprintf(stderr, "%s\n", kBatchInternalError);
    }
    workspaces.Close();
    close_session_log_file();
    install_host(saved);
    return status;
}

}  // namespace jov
