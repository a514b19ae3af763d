/*
 * Carries the host's requests to the desktop windows: prompts, run status commands, error
 * locations and log text. Prompts are handed the main frame as it is at that moment, while the
 * other calls do their window work only if the window concerned exists.
 */
#include "app/ui/desktop_host.h"

#include "app/ui/main_frame.h"
#include "app/ui/prompt_dialogs.h"
#include "app/ui/run_status_dialog.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "workspace/ui/program_view.h"
#include "workspace/workspace.h"

namespace jov {

// Translates the dialog's answers for the caller: yes becomes IDYES, the extra button becomes
// kPromptYesAll, and anything else counts as IDCANCEL.
int DesktopHost::ask_yes_all(const std::string& text, const std::string& title,
                             const std::string& extra_button) {
    PromptRequest request;
    request.button_count = 3;
    request.question = text;
    request.caption = title;
    request.first_option = extra_button;
    const int answer = run_prompt_dialog(request, theMainFrame.data());
    if (answer == kPromptYes) return IDYES;
    return answer == kPromptFirstOption ? kPromptYesAll : IDCANCEL;
}

int DesktopHost::ask_prompt(PromptRequest& request) {
    return run_prompt_dialog(request, theMainFrame.data());
}

void DesktopHost::run_status_command(int command) {
    if (RunStatusWindow* window = current_run_status_window()) window->OnRunStatusCommand(command);
}

void DesktopHost::show_error_location(CEditTextDoc* program, const std::string& source,
                                      int in_include, int line, int column) {
    // The base version runs first; the program's view is brought up after it.
    DocumentHost::show_error_location(program, source, in_include, line, column);
    // The document the error was shown in, found as the base finds it.
    CEditTextDoc* document = program;
    // A null program means the error is known only by its source name, which needs an open
    // workspace to look up.
    if (document == nullptr && theWorkspaceDoc != nullptr)
        document = theWorkspaceDoc->FindProgramByName(source);
    if (document != nullptr && theMainFrame) show_program_view(*theMainFrame, *document);
}

void DesktopHost::append_to_log_pane(std::string_view text, const LogCharFormat* format,
                                     int pane_flag) {
    if (CMainFrame* frame = theMainFrame.data()) frame->AppendSessionLog(text, format, pane_flag);
}

}  // namespace jov
