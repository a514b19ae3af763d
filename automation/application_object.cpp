// The application object: the workspace open and saved, the session log, the switches every
// object consults, and LastError.
#include "automation/object_support.h"

#include "core/consent.h"
#include "core/log.h"
#include "workspace/workspace.h"

namespace jov::automation {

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

}  // namespace

// ---- Application object ---------------------------------------------------------------------
Json ApplicationObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args,
                               const Json& value) {
    const bool put = access == Access::kPut;
    std::string logged;
    if (m.dispid == 3 || m.dispid == 7 || m.dispid == 15) logged = as_text(args.at(0));
    // Exit logs itself after the CloseWorkspace it performs.
    if (m.dispid != 8) Log(log_name(m, access, true), logged);
    ServerState& server = server_state();
    switch (m.dispid) {
        case 1: {  // Warning: no one to show a box to; the text goes to the session log.
            show_warning(client_log_text(as_text(args.at(0))));
            return nullptr;
        }
        case 2: return kReleaseNumber;
        case 3: {  // OpenWorkspace
            BatchGuard batch;
            const std::string path = as_text(args.at(0));
            ++server.workspace_serial;
            if (open_workspace_file(path) == nullptr) {
                // The client sees no box: the reason the open gave comes with the failure.
                const std::string why = theWorkspaceDoc ? theWorkspaceDoc->openFailure : std::string();
                fail("Invalid file name or unable to open file" + (why.empty() ? std::string() : ": " + why));
            }
            return nullptr;
        }
        case 4: {  // CloseWorkspace
            BatchGuard batch;
            if (theWorkspaceDoc != nullptr) {
                ++server.workspace_serial;
                close_workspace();
            }
            return nullptr;
        }
        case 5: {  // NewWorkspace
            ++server.workspace_serial;
            open_new_workspace();
            return nullptr;
        }
        case 6: {  // SaveWorkspace
            if (theWorkspaceDoc == nullptr) fail(kNoWorkspace);
            if (theWorkspaceDoc->pathName.empty()) fail("File unnamed or unable to save file");
            BatchGuard batch;
            bool saved = false;
            try {
                saved = theWorkspaceDoc->OnSaveDocument(theWorkspaceDoc->pathName);
            } catch (const JovError&) {
                saved = false;
            }
            if (!saved) fail("File unnamed or unable to save file");
            return nullptr;
        }
        case 7: {  // SaveWorkspaceAs
            if (theWorkspaceDoc == nullptr) fail(kNoWorkspace);
            BatchGuard batch;
            const std::string path = as_text(args.at(0));
            bool saved = false;
            try {
                saved = theWorkspaceDoc->OnSaveDocument(path);
            } catch (const JovError&) {
                saved = false;
            }
            if (!saved) fail("File unnamed or unable to save file");
            theWorkspaceDoc->pathName = path;
            return nullptr;
        }
        case 8: {  // Exit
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
        case 9: return last_error;
        case 10: {  // LogFile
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
        case 11: case 12: {
            std::string text = client_log_text(as_text(args.at(0)));
            if (m.dispid == 12) text += "\r\n";
            session_log_write(text);
            return nullptr;
        }
        case 13: {  // ErrorsToLog
            if (!put) return error_state.log_mode;
            const int v = as_long(value);
            if (v < 0 || v > 2) fail("ErrorsToLog needs to be 0, 1 or 2.");
            error_state.log_mode = v;
            return nullptr;
        }
        case 14: {  // Show: the server's main window, by a show command.
            if (!put) return server.host != nullptr ? server.host->ShowState() : 0;
            if (server.host != nullptr) server.host->Show(as_long(value));
            return nullptr;
        }
        case 15: {  // Options
            if (as_text(args.at(0)) != "LogAPICalls") fail(kInvalidOption);
            if (!put) return log_api_calls;
            log_api_calls = as_long(value) != 0 ? 1 : 0;
            return nullptr;
        }
        case 16: {  // Workspace
            if (theWorkspaceDoc == nullptr) fail(kNoWorkspace);
            return c.Hand(make_workspace_object(c.Application()));
        }
        case 17:
            if (!put) return display_run_status;
            display_run_status = as_long(value);
            return nullptr;
        case 18:
            if (!put) return run_asynchronous;
            run_asynchronous = as_long(value) != 0 ? 1 : 0;
            return nullptr;
        case 19:
            if (!put) return post_run_macro;
            post_run_macro = as_text(value);
            return nullptr;
        case 40:  // AllowWorkspaceQueries: what a workspace file asks for runs without a person's yes.
            if (!put) return consent_state.workspace_queries_allowed ? 1 : 0;
            consent_state.workspace_queries_allowed = as_long(value) != 0;
            return nullptr;
        case 21:
            if (!put) return allow_excel_macros;
            allow_excel_macros = as_long(value) != 0 ? 1 : 0;
            return nullptr;
        case 26: rot_cookie = static_cast<std::uint32_t>(c.Id()); return nullptr;
        case 27: rot_cookie = 0; return nullptr;
        default: break;
    }
    fail("Not implemented.");
}

}  // namespace jov::automation
