// The host of the desktop program: the framework's Qt boxes and pump, with the session log
// going to the main frame's pane, the run status to the open run-status or cancel dialog, and
// the questions of core/prompt.h to the prompt dialogs.
#pragma once

#include <memory>

#include "framework/gui_host.h"
#include "runs/document_host.h"

namespace jov {

class CWaitDlg;
class DesktopSession;

class DesktopHost : public fw::GuiHost<DocumentHost> {
public:
    int ask_yes_all(const std::string& text, const std::string& title,
                    const std::string& extra_button) override;
    int ask_prompt(PromptRequest& request) override;
    // "Missing Linked Event": Yes, "Yes, ignore all" and No, with the box that stops the check.
    bool can_ask_missing_linked_event() override { return true; }
    int ask_missing_linked_event(const std::string& text, bool& dont_check_again) override;
    void run_status_command(int command) override;
    // A program without a sequence: the model get/pay dialog asks for its final output.
    bool can_edit_get_pay() override { return true; }
    bool edit_get_pay(RunContext& context) override;
    void append_to_log_pane(std::string_view text, const LogCharFormat* format,
                            int pane_flag) override;
    // Puts the caret at the error and brings the program's editor to the front.
    void show_error_location(CEditTextDoc* program, const std::string& source, int in_include,
                             int line, int column) override;
    // The main model's window comes to the front.
    void activate_main_model() override;
    // Asks whether the newer workbook takes the workspace, unless the workspace embeds into a
    // newer one without asking; 2 embed there, 3 keep the old one, 1 cancel.
    int ask_reembed_newer_workbook(const std::string& workbook, std::string& replacement_path) override;
    // A warning box with Yes and No, No the default: a person sees the statement, file or login
    // a workspace file asks for before it goes ahead.
    int ask_workspace_consent(const std::string& text) override;
    // A missing library file: the open dialog, its name proposed. One outside the workspace's
    // folder: a Yes/No question whether to open it.
    std::string choose_library_file(const std::string& path, bool missing) override;
    bool can_choose_library_file() override { return true; }
    // The list chooser over the main frame.
    bool can_choose_from_list() override { return true; }
    int choose_from_list(const std::string& caption, const std::vector<std::string>& lines) override;
    void show_status_text(const std::string& text) override;
    void open_wait_box(const std::string& text) override;
    void close_wait_box() override;

    // The questions and windows concern the session's workspace.
    explicit DesktopHost(const DesktopSession& session);
    ~DesktopHost() override;

private:
    const DesktopSession& session_;
    std::unique_ptr<CWaitDlg> wait_box_;
};

}  // namespace jov
