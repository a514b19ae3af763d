#include "app/batch.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "app/document_kinds.h"
#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/pump.h"
#include "engine/analysis.h"
#include "engine/collector.h"
#include "engine/host.h"
#include "engine/run_context.h"
#include "lang/model_get_pay.h"
#include "nodedef/get_pay_candidates.h"
#include "platform/files.h"
#include "runs/document_host.h"
#include "runs/prepare.h"
#include "runs/run_driver.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "workspace/document_settings.h"
#include "workspace/program_text.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr std::size_t kMinProgramNameLength = 5;
constexpr std::uint32_t kLogWaitSleepMs = 100;  // between attempts to take a busy log's lock

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

bool ends_with_ci(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && iequals(text.substr(text.size() - tail.size()), tail);
}

void report_to_stderr(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

constexpr std::string_view kErrorLead = "\r\n*** ERROR *** ";

// The errors the session log received during the batch, for standard error.
std::vector<std::string> logged_errors;

// Reports a batch failure: the errors that caused it (already in the log), then `text` in the
// session log and on standard error. A compile error is placed as "file:line:column: text",
// standing in for the editor that shows the error line in the desktop program.
void report_failure(const std::string& text, const CEditTextDoc* program = nullptr) {
    session_log_line(nullptr, text.c_str(), nullptr);
    std::string place;
    if (program && program->error_line > 0) {
        place = program->source_path + ":" + std::to_string(program->error_line) + ":" +
                std::to_string(program->error_column) + ": ";
    }
    for (const std::string& e : logged_errors) report_to_stderr(place + e);
    logged_errors.clear();
    report_to_stderr(text);
}

// The error number of the first write to standard output that failed, or 0.
int standard_output_error = 0;

// The host of batch mode: the headless host with the workspace's documents, whose session-log
// pane is standard output; it keeps the errors the log receives for standard error.
class BatchHost : public DocumentHost {
public:
    explicit BatchHost(const WorkspaceHolder& workspaces) : DocumentHost(&workspaces) {}
    void append_to_log_pane(std::string_view text, const LogCharFormat*, int) override {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() &&
            standard_output_error == 0)
            standard_output_error = errno != 0 ? errno : EIO;
        if (text.substr(0, kErrorLead.size()) == kErrorLead) {
            std::string_view error = text.substr(kErrorLead.size());
            while (!error.empty() && (error.back() == '\n' || error.back() == '\r'))
                error.remove_suffix(1);
            logged_errors.emplace_back(error);
        }
    }
    // Batch mode asks nothing: a program without a sequence runs when its values offer exactly
    // one final output (the one the get/pay dialog takes without showing itself, such as the top
    // event of a fault tree's program); otherwise it has nothing to analyze.
    bool can_edit_get_pay() override { return true; }
    bool edit_get_pay(RunContext& context) override {
        if (!context.compiled_model) raise_error_text(kNoSequenceText);
        const std::vector<std::string> offered = get_pay_candidates(*context.compiled_model);
        if (offered.size() != 1) raise_error_text(kNoSequenceText);
        return compile_get_pay_expression(*context.compiled_model, offered.front());
    }
};

// Installs the batch host for the batch's lifetime, and closes the log file at the end, whatever
// way the batch ends. It keeps the batch's open workspace.
class BatchSession {
public:
    BatchSession() {
        logged_errors.clear();
        standard_output_error = 0;
        saved_host_ = install_host(&host_);
    }
    ~BatchSession() {
        if (finished_) return;
        install_host(saved_host_);
        close_session_log_file();
    }

    // Ends the batch with `status`: closes the log file and flushes standard output, and turns
    // a log or an output that was not written whole into a failure on standard error.
    int finish(int status, const std::string& log_name) {
        finished_ = true;
        install_host(saved_host_);
        if (const int error = close_session_log_file(); error != 0) {
            report_to_stderr("Unable to write the log file " + log_name + ": " +
                             std::strerror(error) + ".");
            status = kExitFailed;
        }
        if (std::fflush(stdout) != 0 && standard_output_error == 0)
            standard_output_error = errno != 0 ? errno : EIO;
        if (standard_output_error != 0) {
            report_to_stderr(std::string("Unable to write the log to standard output: ") +
                             std::strerror(standard_output_error) + ".");
            status = kExitFailed;
        }
        return status;
    }
    BatchSession(const BatchSession&) = delete;
    BatchSession& operator=(const BatchSession&) = delete;

    WorkspaceHolder& Workspaces() { return workspaces_; }

private:
    WorkspacePlace open_workspace_;
    WorkspaceHolder workspaces_{open_workspace_};
    BatchHost host_{workspaces_};
    HostInterface* saved_host_ = nullptr;
    bool finished_ = false;
};

std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments) {
        if (!text.empty()) text += ' ';
        text += a;
    }
    return text;
}

// An allocation failure outside the compile and the runs (which raise it themselves) is raised
// here, so that it is logged and reported as every error is.
void raise_out_of_memory_caught() {
    try {
        raise_engine_error(kErrInsufficientMemory);
    } catch (const JovError&) {
        // Logged by the error path.
    }
}

// Loads the program file into a new driver program of the workspace and makes it the main
// model, set up for a batch decision analysis. Errors are raised.
void load_batch_program(CJovDoc& workspace, const BatchArguments& batch, const CommandLine& line) {
    std::string text;
    if (const int error = read_whole_file(batch.program, text, kMaxProgramFileSize); error != 0)
        raise_read_error(batch.program, error);
    CEditTextDoc& program = workspace.AddProgram(kBatchProgramTitle);
    program.source_path = batch.program;
    program.SetText(text);
    program.status |= kProgramDriver;
    session_log_line(nullptr,
                     "Beginning batch run, command line: ", joined(line.arguments).c_str());

    workspace.SetMainModel(&program);
    RunOptions& options = program.run_options;
    options.risk_profile = 1;
    options.value_correlations = 0;
    options.policy_tree = 0;
    options.policy_summary = 0;
    options.value_of_information = 0;
    // The objective's single risk profile: without a collect mode no profile would be made.
    set_collect_mode(program.run_contexts[0].distribution_collector, 0, 0, 0);
}

// A batch run keeps no policy data, prints no tree and shows no progress.
AnalysisRequest batch_request() {
    AnalysisRequest request;
    request.outputs.record_policy = false;
    request.outputs.policy_depth = 0;
    request.outputs.tree_display_levels = 0;
    request.outputs.show_progress = false;
    return request;
}

// Opens the session's log file under its lock. A log that another run holds is waited for,
// up to the overall limit of waits, so that two runs never write into one file together.
// Returns 0 or the error number (EAGAIN when the wait ran out).
int open_log_file(const std::string& name) {
    const std::uint32_t start = pump_tick_count();
    bool told = false;
    for (;;) {
        const int error = open_session_log_file(name);
        if (error != EAGAIN) return error;
        if (!told) {
            report_to_stderr("Waiting for the log file " + name + ": another run is writing it.");
            told = true;
        }
        if (pump_tick_count() - start >= kFileWaitLimitMs) return EAGAIN;
        pump_sleep(kLogWaitSleepMs);
    }
}

// Loads and runs the batch's program in a new workspace; returns the exit code. The engine
// host is shut down before this returns, so that everything it logs reaches the log file.
int run_batch_program(const BatchArguments& batch, const CommandLine& line, WorkspaceHolder& workspaces) {
    // The batch's workspace exists before the engine starts: its start-up may reach for it.
    CJovDoc& workspace = workspaces.OpenNew();
    struct WorkspaceCloser {
        explicit WorkspaceCloser(WorkspaceHolder& held) : held_(held) {}
        WorkspaceCloser(const WorkspaceCloser&) = delete;
        WorkspaceCloser& operator=(const WorkspaceCloser&) = delete;
        ~WorkspaceCloser() {
            shutdown_engine_host();
            held_.Close();
        }
        WorkspaceHolder& held_;
    } closer(workspaces);
    if (!initialize_engine_host()) {
        report_failure(kBatchInternalError);
        return kExitFailed;
    }
    // The documents, the program and the runs take their settings from the profile start-up read.
    apply_batch_settings(engine_host.profile_settings);
    // Linked models reach the spreadsheet through the relay; the link goes before the engine.
    install_sheet_link(sheet_link_options_from_profile(), workspaces);
    struct SheetLinkRemover {
        SheetLinkRemover() = default;
        SheetLinkRemover(const SheetLinkRemover&) = delete;
        SheetLinkRemover& operator=(const SheetLinkRemover&) = delete;
        ~SheetLinkRemover() { uninstall_sheet_link(); }
    } link_remover;
    // Every kind of document the program has can be read from and stored in a workspace file.
    register_program_documents();

    bool loaded = false;
    try {
        raising_memory_errors([&] { load_batch_program(workspace, batch, line); });
        loaded = true;
    } catch (const JovError&) {
        // Reported below.
    }
    if (!loaded) {
        const auto& documents = workspace.documents();
        report_failure("Unable to load " + batch.program + " for batch run.",
                       documents.empty()
                           ? nullptr
                           : dynamic_cast<const CEditTextDoc*>(documents.back().get()));
        return kExitFailed;
    }

    bool ran = false;
    try {
        ran = run_decision_analysis_command(workspace, batch_request());
    } catch (const std::bad_alloc&) {
        raise_out_of_memory_caught();
    }
    // The cells the run wrote, and the spreadsheet's modes, are put back.
    restore_spreadsheet_after_run();
    if (!ran) {
        report_failure(kBatchRunError, workspace.mainModel && workspace.mainModel->IsProgram()
                                           ? static_cast<const CEditTextDoc*>(workspace.mainModel)
                                           : nullptr);
        return kExitFailed;
    }
    return kExitSuccess;
}

}  // namespace

DesktopSettings batch_desktop_settings;

void apply_batch_settings(const ProfileSettings& profile) {
    document_settings = document_settings_from(profile);
    batch_desktop_settings = desktop_settings_from(profile);
    // The runs show recorded endpoints up to the limit kept for this computer.
    run_command_settings.max_endpoint_display = batch_desktop_settings.max_endpt_display;
}

bool is_switch(const std::string& argument, const char* name) {
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) return false;
    return iequals(std::string_view(argument).substr(1), name);
}

CommandLine parse_command_line(std::vector<std::string> arguments) {
    CommandLine line;
    line.arguments = std::move(arguments);
    for (const std::string& a : line.arguments) {
        line.batch = line.batch || is_switch(a, "DA");
        line.log = line.log || is_switch(a, "LOG");
        line.mac = line.mac || is_switch(a, "MAC");
        line.wait_for_command = line.wait_for_command || is_switch(a, "WAIT_FOR_COMMAND");
    }
    return line;
}

bool parse_batch_arguments(const CommandLine& line, BatchArguments& out) {
    const std::vector<std::string>& a = line.arguments;
    if (a.size() < 2 || a.size() > 3) return false;
    if (!is_switch(a[0], "DA")) return false;
    if (a[1].size() < kMinProgramNameLength) return false;
    if (!ends_with_ci(a[1], ".JOV") && !ends_with_ci(a[1], ".TMP")) return false;
    out.program = a[1];
    const bool log_named = a.size() == 3 && !is_switch(a[2], "LOG") && !is_switch(a[2], "MAC");
    out.log_file = log_named ? a[2] : std::string();
    return true;
}

int run_batch(const CommandLine& line) {
    // Batch mode comes first: from here on no box is shown and nothing waits for a user.
    error_state.batch_mode = 1;
    error_state.log_mode = 1;
    engine_host.mac_compatibility_mode = line.mac ? 1 : 0;
    install_default_settings_context();
    BatchSession session;
    if (line.log) log_state.plain_log_mode = 1;

    BatchArguments batch;
    if (!parse_batch_arguments(line, batch)) {
        report_to_stderr(kBatchSyntaxError);
        return kExitUsage;
    }
    // Creating the log empties its file: it must not be the program that is to be run.
    std::error_code same_error;
    if (!batch.log_file.empty() &&
        std::filesystem::equivalent(batch.log_file, batch.program, same_error)) {
        report_to_stderr("The log file " + batch.log_file + " is the program file.");
        return kExitUsage;
    }
    const std::string log_name = !batch.log_file.empty() ? batch.log_file
                                 : line.log              ? std::string(kPlainLogFile)
                                                         : std::string();
    if (!log_name.empty()) {
        if (const int error = open_log_file(log_name); error != 0) {
            report_to_stderr(error == EAGAIN
                                 ? "The log file " + log_name + " is in use by another run."
                                 : "Unable to create the log file " + log_name + ".");
            return kExitFailed;
        }
    }
    return session.finish(run_batch_program(batch, line, session.Workspaces()), log_name);
}

}  // namespace jov
