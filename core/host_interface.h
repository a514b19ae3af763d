// The host: what the program that runs the compiler and the engine supplies to them.
//
// The lower layers never show a window, pump events or look at a document themselves; they ask
// the one installed host. A host is installed once at start-up (install_host): batch mode
// installs a headless host, the desktop program one that shows boxes and windows, the
// automation server one that answers for its clients. With none installed, host() is the
// built-in HeadlessHost, which does what a program without windows does: boxes go to standard
// error and answer with their default button, nothing is pumped or painted, the session log
// goes to the log file only, nothing asks for input and no document is known.
//
// The types of the higher layers appear here only by name. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jov {

struct LogCharFormat;
struct PromptRequest;
class TaskbarProgress;
struct RunContext;
struct BranchGroup;
class CJovSubDoc;
class CJovInputDoc;
class CEditTextDoc;

// The answer "Yes to all" of HostInterface::ask_yes_all.
inline constexpr int kPromptYesAll = 62740;

class HostInterface {
public:
    virtual ~HostInterface() = default;

    // ---- Boxes and questions
    // Shows the text with the style's buttons and icon (MB_ constants of core/errors.h) and
    // returns the answer (an ID constant), or 0 when no box could be shown.
    virtual int show_message_box(const std::string& text, unsigned style) = 0;
    // The warning sound of an error whose box could not be shown.
    virtual void warning_beep() = 0;
    // The question with the buttons Yes, `extra_button` ("Yes &All") and Cancel, titled
    // `title`: returns IDYES, kPromptYesAll or IDCANCEL.
    virtual int ask_yes_all(const std::string& text, const std::string& title,
                            const std::string& extra_button) = 0;
    // Whether the host can ask the missing-linked-event question; when it cannot, the text
    // goes to the session log, as for an automated caller.
    virtual bool can_ask_missing_linked_event() = 0;
    // Asks the missing-linked-event question. Returns 0 for "No" (or the dialog closed), 1 for
    // "Yes", 2 for "Yes, ignore all"; sets `dont_check_again` from the dialog's check box.
    virtual int ask_missing_linked_event(const std::string& text, bool& dont_check_again) = 0;
    // Asks a question of core/prompt.h (ask_prompt has already answered batch and automation
    // mode); returns the answer and leaves the check box's state in the request.
    virtual int ask_prompt(PromptRequest& request) = 0;

    // ---- Pump and paint
    // Dispatches every pending event.
    virtual void pump_messages() = 0;
    // Dispatches only pending paint events.
    virtual void paint_messages() = 0;
    // Shows or removes the wait cursor.
    virtual void wait_cursor(bool on) = 0;

    // ---- Run status
    // Tells the open run-status or cancel dialog that theRunStatus changed (kRunStatus...
    // commands of core/pump.h).
    virtual void run_status_command(int command) = 0;
    // The progress of the main window's taskbar button, or null.
    virtual TaskbarProgress* taskbar_progress() = 0;

    // ---- Session log
    // Appends text to the session-log pane with the format (null: the pane's default); a
    // non-zero pane flag puts the caret at the start of the pane afterwards. Called under
    // session_log_lock.
    virtual void append_to_log_pane(std::string_view text, const LogCharFormat* format,
                                    int pane_flag) = 0;

    // ---- Program documents and error locations
    // The title logged after "Compiling: " for a compile of the program document `program`
    // (never null).
    virtual std::string editor_title(const CEditTextDoc* program) = 0;
    // Brings the program editor to the front with the caret at the error: the editor of
    // `program`, or (null program, or an error in an included program) the editor of the
    // workspace program titled `source`. Does nothing when none is found.
    virtual void show_error_location(CEditTextDoc* program, const std::string& source,
                                     int in_include, int line, int column) = 0;
    // "#include TITLE" while a text capture is the source: writes the text of the workspace
    // program titled `title` into a new text capture (text_capture_begin) and returns true, or
    // returns false when the workspace holds no such program.
    virtual bool capture_workspace_program(const std::string& title) = 0;
    // Whether `document` is a model document (a tree, not a program).
    virtual bool is_model_document(const CJovSubDoc* document) = 0;
    // The check of overrides and definitions begins on `document`: its error node and count
    // are cleared.
    virtual void begin_override_check(CJovSubDoc* document) = 0;
    // A problem of that check concerns the value or event `name`: the document's node of that
    // name becomes its error location when found.
    virtual void locate_override_problem(CJovSubDoc* document, const char* name, int is_event) = 0;

    // ---- Runs
    // Whether the host can ask for the get/pay expression of a model without a main sequence;
    // when it cannot, such a run fails with "The program has no sequence to analyze.".
    virtual bool can_edit_get_pay() = 0;
    // Asks for that expression and compiles it. Returns false when the user cancels.
    virtual bool edit_get_pay(RunContext& context) = 0;
    // Closes what the model document `attached_model` shows of released policy data (close
    // mode 1 closes the documents, 0 hides them) and discards its cut-set report.
    virtual void close_policy_windows(CJovInputDoc* attached_model, int close_mode) = 0;
    // Shows the branch being rolled back (tree display levels above 0) and returns true, or
    // returns false when the host has no tree display: the rollback then writes the branch to
    // the session log itself.
    virtual bool show_branch(RunContext& context, BranchGroup& group, int depth) = 0;

    // ---- Workspace questions
    // The question box with a check box under the text (`check_text`, initially clear, set
    // from the box when it closes) and the buttons of `style` (MB_OKCANCEL, MB_YESNO or
    // MB_YESNOCANCEL);
    // `help_topic` names the box's help. Returns the answer (an ID constant).
    virtual int ask_with_check_box(const std::string& text, const std::string& check_text,
                                   const std::string& help_topic, unsigned style,
                                   bool& checked) = 0;
    // Saving an embedded workspace found the workbook open in the spreadsheet newer than the
    // embedded copy: asks whether to embed into a newer workbook. Returns 0 (failure), 1 (do
    // not save) or 2 (save into the workbook whose path it wrote into `replacement_path`).
    virtual int ask_reembed_newer_workbook(const std::string& workbook,
                                           std::string& replacement_path) = 0;

    // ---- Library paths
    // The program's own library folder (absolute; empty when unknown): the libraries the
    // program ships and the first folder searched for user-function libraries.
    virtual std::string program_library_folder() = 0;
    // The distribution-moment library start-up must load (an absolute path), or empty to look
    // for it in the program's library folder.
    virtual std::string named_distribution_library_path() = 0;

    // ---- Fault-tree module libraries
    // Asks for a workspace file that the fault trees embed modules from. With `missing`, the
    // file at `path` was not found (the warning has been shown): the user may choose the file,
    // its name proposed. Without it, the file lies outside the workspace's folder: the user may
    // allow it to be opened. Returns the path to open, or "" to cancel the load. Called only
    // when can_choose_library_file.
    virtual std::string choose_library_file(const std::string& /*path*/, bool /*missing*/) {
        return {};
    }
    // Whether the host can ask: without a user to ask, a missing library fails the load with
    // "Library file "%s" not found." and a library outside the workspace's folder is read
    // where the workspace names it (the user who opened the workspace named its file).
    virtual bool can_choose_library_file() { return false; }

    // ---- List chooser
    // Whether a person can choose one entry of a list; without one, a caller that would offer
    // the list takes its course without a person.
    virtual bool can_choose_from_list() { return false; }
    // One entry of `lines` chosen in the list chooser titled `caption`: its index, or -1 when
    // nothing was chosen. Called only when can_choose_from_list.
    virtual int choose_from_list(const std::string& /*caption*/, const std::vector<std::string>& /*lines*/) {
        return -1;
    }

    // ---- Consent to what a workspace file asks for (core/consent.h)
    // Asks a person whether what a workspace file asks for may go ahead; `text` is the question,
    // showing the statement, file or login. Returns IDYES or IDNO, with No the default answer, or
    // 0 when the host has no person to ask (workspace_consent then applies the mode's rule).
    virtual int ask_workspace_consent(const std::string& /*text*/) { return 0; }

    // ---- Status bar and wait box
    // Shows `text` in the first pane of the main frame's status bar and repaints the frame at
    // once. A host without a frame shows nothing.
    virtual void show_status_text(const std::string& /*text*/) {}
    // Opens the modeless "Processing" box with `text` over the main frame, until
    // close_wait_box. A host without windows shows nothing.
    virtual void open_wait_box(const std::string& /*text*/) {}
    virtual void close_wait_box() {}

    // ---- Runs
    // A run has compiled the workspace's main model: its window comes to the front. A host
    // without windows does nothing.
    virtual void activate_main_model() {}
};

// The host of a program without windows: boxes write their text to standard error and answer
// with their default button, the Yes-to-all question is a Yes/No/Cancel box whose No counts as
// Cancel, the questions of core/prompt.h get their default answer, the linked-event question and the get/pay editor are not available, nothing
// is pumped, painted or shown, the session log has no pane, no document is known, and the
// library folders are the program's own and the profile's "LibraryPath".
class HeadlessHost : public HostInterface {
public:
    int show_message_box(const std::string& text, unsigned style) override;
    void warning_beep() override {}
    int ask_yes_all(const std::string& text, const std::string& title,
                    const std::string& extra_button) override;
    bool can_ask_missing_linked_event() override { return false; }
    int ask_missing_linked_event(const std::string& text, bool& dont_check_again) override;
    int ask_prompt(PromptRequest& request) override;
    void pump_messages() override {}
    void paint_messages() override {}
    void wait_cursor(bool) override {}
    void run_status_command(int) override {}
    TaskbarProgress* taskbar_progress() override { return nullptr; }
    void append_to_log_pane(std::string_view, const LogCharFormat*, int) override {}
    std::string editor_title(const CEditTextDoc*) override { return {}; }
    void show_error_location(CEditTextDoc*, const std::string&, int, int, int) override {}
    bool capture_workspace_program(const std::string&) override { return false; }
    bool is_model_document(const CJovSubDoc*) override { return false; }
    void begin_override_check(CJovSubDoc*) override {}
    void locate_override_problem(CJovSubDoc*, const char*, int) override {}
    bool can_edit_get_pay() override { return false; }
    bool edit_get_pay(RunContext&) override { return false; }
    void close_policy_windows(CJovInputDoc*, int) override {}
    bool show_branch(RunContext&, BranchGroup&, int) override { return false; }
    // The question without its check box (which stays clear), as ask_yes_no or
    // ask_yes_no_cancel asks it.
    int ask_with_check_box(const std::string& text, const std::string&, const std::string&,
                           unsigned style, bool&) override;
    // Nothing can be chosen: the save is not made.
    int ask_reembed_newer_workbook(const std::string&, std::string&) override { return 1; }
    std::string program_library_folder() override;
    std::string named_distribution_library_path() override { return {}; }
};

// The installed host (the built-in HeadlessHost when none is).
HostInterface& host();
// Installs `host` (not owned; null: the built-in HeadlessHost) and returns the one installed
// before (null when it was the built-in one).
HostInterface* install_host(HostInterface* host);

}  // namespace jov
