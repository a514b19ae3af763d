// The application object: the workspace open and saved, the session log, the switches every
// object consults, and LastError.
#include "automation/object_support.h"

#include <chrono>
#include <thread>

#include "automation/dispids.h"
#include "core/consent.h"
#include "core/log.h"
#include "engine/command.h"
#include "engine/run_context.h"
#include "runs/prepare.h"
#include "workspace/workspace.h"

namespace jov::automation {

namespace member = dispid::application;

namespace {

// The most bytes of a client's text (Warning, WriteToLog, WriteLnToLog) that go into the
// session log; a longer text is cut, never inside a character, and a marker says how long it
// was. A text of megabytes would otherwise hold the server up while its log window lays it out.
constexpr std::size_t kMaxClientLogText = 65536;

std::string client_log_text(std::string text) {
    if (text.size() <= kMaxClientLogText) return text;
    std::size_t n = kMaxClientLogText;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    const std::size_t all = text.size();
    text.resize(n);
    text += "\xE2\x80\xA6 [cut: " + std::to_string(all) + " bytes in all]";
    return text;
}

// The longest poke: "let ", the item, "=" and the value make one statement line of the
// modelling language, which holds at most this many characters.
constexpr std::size_t kMaxPokeLine = 32768;

// The assignment as a command program's statement: a refused value leaves the compiled model
// as it was (the error path unwinds the evaluation instead of dropping the compile).
void assign_to(RunContext& context, const std::string& item, const std::string& literal) {
    struct Running {
        RunContext& c;
        explicit Running(RunContext& r) : c(r) { c.command_program_running = 1; }
        ~Running() { c.command_program_running = 0; }
    } running(context);
    assign_outside_value(context, item, literal);
}

// Another program's poke of `literal` into the value `item` of the main model, as the
// statement "let item = literal" would give it: the model is compiled when it is not current,
// and the value holds until the model is compiled again. Only a number or a string in double
// quotes is taken; nothing of the texts runs as program text. While a run is in progress the
// poke is refused.
void poke_value(CJovDoc* workspace, const std::string& item, const std::string& literal) {
    if (error_state.batch_mode != 0) fail("Jov is busy running an analysis; the value was not assigned.");
    if (workspace == nullptr) fail(kNoWorkspace);
    if (item.size() + literal.size() + 5 > kMaxPokeLine) fail(engine_error_text(kErrLineTooLong));
    // A compile made in the second of the main model's last change does not count as current,
    // so the next run would compile again and lose the value: such a compile waits for the
    // next second.
    if (const CJovInputDoc* main = workspace->mainModel) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while ((!time_before(main->change_time, stored_now()) ||
                !time_before(main->definition_time, stored_now())) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    BatchGuard batch;
    std::string error;
    error_state.last_error_text.clear();
    try {
        RunContext* prepared =
            prepare_analysis_run(*workspace, kFirstRunContext, false, false, kReplayNone, false);
        if (prepared == nullptr || prepared->compiled_model == nullptr) {
            error = "The main model could not be compiled; the value was not assigned.";
        } else {
            RunBinding binding(*prepared);
            assign_to(*prepared, item, literal);
        }
    } catch (const JovError& e) {
        // In batch fashion the error went to the session log and may come without its text.
        error = !e.text().empty() ? e.text() : error_state.last_error_text;
        if (error.empty()) error = "The value was not assigned.";
    }
    if (!error.empty()) fail(error);
}

}  // namespace

// ---- Application object ---------------------------------------------------------------------
Json ApplicationObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args,
                               const Json& value) {
    const bool put = access == Access::kPut;
    std::string logged;
    if (m.dispid == member::kOpenWorkspace || m.dispid == member::kSaveWorkspaceAs || m.dispid == member::kOptions) logged = as_text(args.at(0));
    // Exit logs itself after the CloseWorkspace it performs.
    if (m.dispid != 8) Log(log_name(m, access, true), logged);
    ServerState& server = server_state();
    switch (m.dispid) {
        case member::kWarning: {  // Warning: no one to show a box to; the text goes to the session log.
            show_warning(client_log_text(as_text(args.at(0))));
            return nullptr;
        }
        case member::kReleaseNumber: return kReleaseNumber;
        case member::kOpenWorkspace: {
            BatchGuard batch;
            const std::string path = as_text(args.at(0));
            ++server.workspace_serial;
            if (workspaces_.OpenFile(path) == nullptr) {
                // The client sees no box: the reason the open gave comes with the failure.
                const CJovDoc* left = Workspace();
                const std::string why = left ? left->openFailure : std::string();
                fail("Invalid file name or unable to open file" + (why.empty() ? std::string() : ": " + why));
            }
            return nullptr;
        }
        case member::kCloseWorkspace: {
            BatchGuard batch;
            if (Workspace() != nullptr) {
                ++server.workspace_serial;
                workspaces_.Close();
            }
            return nullptr;
        }
        case member::kNewWorkspace: {
            ++server.workspace_serial;
            workspaces_.OpenNew();
            return nullptr;
        }
        case member::kSaveWorkspace: {
            CJovDoc* const w = Workspace();
            if (w == nullptr) fail(kNoWorkspace);
            if (w->pathName.empty()) fail("File unnamed or unable to save file");
            BatchGuard batch;
            bool saved = false;
            try {
                saved = w->OnSaveDocument(w->pathName);
            } catch (const JovError&) {
                saved = false;
            }
            if (!saved) fail("File unnamed or unable to save file");
            return nullptr;
        }
        case member::kSaveWorkspaceAs: {
            CJovDoc* const w = Workspace();
            if (w == nullptr) fail(kNoWorkspace);
            BatchGuard batch;
            const std::string path = as_text(args.at(0));
            bool saved = false;
            try {
                saved = w->OnSaveDocument(path);
            } catch (const JovError&) {
                saved = false;
            }
            if (!saved) fail("File unnamed or unable to save file");
            w->pathName = path;
            return nullptr;
        }
        case member::kExit: {
            const int code = as_long(args.at(0));
            {
                BatchGuard batch;
                const MemberInfo* close = find_member(kApplication, "CloseWorkspace");
                Invoke(c, *close, Access::kCall, Json::array(), nullptr);
            }
            Log("Exit");
            if (server.host) server.host->Quit(code);
            return nullptr;
        }
        case member::kLastError: return last_error;
        case member::kLogFile: {
            if (!put) return log_file_name;
            const std::string path = as_text(value);
            if (path.empty()) {
                close_session_log_file();
                log_file_name.clear();
                return nullptr;
            }
            if (path == log_file_name) return nullptr;
            close_session_log_file();
            log_file_name.clear();
            if (open_session_log_file(path) != 0) fail("Could not open log file");
            log_file_name = path;
            return nullptr;
        }
        case member::kWriteToLog: case member::kWriteLnToLog: {
            std::string text = client_log_text(as_text(args.at(0)));
            if (m.dispid == member::kWriteLnToLog) text += "\r\n";
            session_log_write(text);
            return nullptr;
        }
        case member::kErrorsToLog: {
            if (!put) return error_state.log_mode;
            const int v = as_long(value);
            if (v < 0 || v > 2) fail("ErrorsToLog needs to be 0, 1 or 2.");
            error_state.log_mode = v;
            return nullptr;
        }
        case member::kShow: {  // Show: the server's main window, by a show command.
            if (!put) return server.host != nullptr ? server.host->ShowState() : 0;
            if (server.host != nullptr) server.host->Show(as_long(value));
            return nullptr;
        }
        case member::kOptions: {
            if (as_text(args.at(0)) != "LogAPICalls") fail(kInvalidOption);
            if (!put) return log_api_calls;
            log_api_calls = as_long(value) != 0 ? 1 : 0;
            return nullptr;
        }
        case member::kWorkspace: {
            if (Workspace() == nullptr) fail(kNoWorkspace);
            return c.Hand(make_workspace_object(c.Application()));
        }
        case member::kDisplayRunStatus:
            if (!put) return display_run_status;
            display_run_status = as_long(value);
            return nullptr;
        case member::kRunAsynchronous:
            if (!put) return run_asynchronous;
            run_asynchronous = as_long(value) != 0 ? 1 : 0;
            return nullptr;
        case member::kPostRunExcelMacro:
            if (!put) return post_run_macro;
            post_run_macro = as_text(value);
            return nullptr;
        case member::kAllowWorkspaceQueries:  // AllowWorkspaceQueries: what a workspace file asks for runs without a person's yes.
            if (!put) return consent_state.workspace_queries_allowed ? 1 : 0;
            consent_state.workspace_queries_allowed = as_long(value) != 0;
            return nullptr;
        case member::kPoke:  // Poke: a value of the main model from another program.
            poke_value(Workspace(), as_text(args.at(0)), as_text(args.at(1)));
            return nullptr;
        case member::kAllowExcelMacros:
            if (!put) return allow_excel_macros;
            allow_excel_macros = as_long(value) != 0 ? 1 : 0;
            return nullptr;
        case member::kRegisterROT: rot_cookie = static_cast<std::uint32_t>(c.Id()); return nullptr;
        case member::kRevokeROT: rot_cookie = 0; return nullptr;
        default: break;
    }
    fail("Not implemented.");
}

}  // namespace jov::automation
