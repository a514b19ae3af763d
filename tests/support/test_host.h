// A host for tests, installed for the object's lifetime. Each behaviour a test sets replaces
// that of the host installed before it; whatever the test leaves unset is passed on to that
// host, so a test can change one behaviour inside a fixture that installed others.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_interface.h"

namespace jov::fixture {

// Puts itself in front of the current host and decides call by call who answers. Where a
// std::function member is set, the matching override returns its result and the earlier host is
// not called; where it is empty, the call goes on to that host with the same arguments. Calls that
// have no such member are passed on directly. Members are looked at on each call, so a test may
// set or clear them at any time while the object lives. Objects can be nested, each passing on to
// the one before, and must then be destroyed in reverse order.
class TestHost : public HostInterface {
public:
    // The current host is noted before this one is installed; the other way round, previous_ would
    // point at this object and a call passed on would recurse without end.
    TestHost() : previous_(&jov::host()), saved_(install_host(this)) {}
    // Gives back what install_host returned at construction. An inner object that outlived an
    // outer one would pass calls to a destroyed host.
    ~TestHost() override { install_host(saved_); }
    // A copy would never have been installed, yet its destructor would still put a host back.
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    std::function<int(const std::string& text, unsigned style)> box;
    std::function<void()> beep;
    std::function<int(const std::string& text, const std::string& title,
                      const std::string& extra_button)>
        yes_all;
    std::function<int(const std::string& text, bool& dont_check_again)> linked_event_question;
    std::function<int(PromptRequest& request)> prompt;
    std::function<void()> pump;
    std::function<void()> paint;
    std::function<void(int command)> run_status;
    // Not owned; it must stay valid while it is set here.
    TaskbarProgress* taskbar = nullptr;
    // The text is only a view, so a handler that keeps it must copy it, as by appending it to a
    // string.
    std::function<void(std::string_view text, const LogCharFormat* format, int pane_flag)> log_pane;
    std::function<void(CEditTextDoc* program, const std::string& source, int in_include, int line,
                       int column)>
        error_location;
    std::function<bool(const std::string& title)> workspace_program;
    std::function<int(const std::string& text, const std::string& check_text,
                      const std::string& help_topic, unsigned style, bool& checked)>
        check_box_question;
    // Without check_box_question, a question with a check box goes to `box` (the box left
    // clear) while one is set, as the boxes of the test do; false shows the host's own box.
    bool check_box_questions_to_box = true;
    std::function<int(const std::string& workbook, std::string& replacement_path)>
        reembed_question;
    std::function<std::string()> library_folder;
    std::function<std::string()> distribution_library;
    std::function<std::string(const std::string& path, bool missing)> library_file;
    std::function<int(const std::string& text)> consent;
    std::function<void(const std::string& text)> status_text;
    std::function<void(const std::string& text)> wait_box_opened;
    std::function<void()> wait_box_closed;
    // The list chooser: the chosen index, or -1.
    std::function<int(const std::string& caption, const std::vector<std::string>& lines)> choose;

    // Being set is what counts, not the answer: a box that returns 0 has still answered, and the
    // earlier host is not asked.
    int show_message_box(const std::string& text, unsigned style) override {
        return box ? box(text, style) : previous_->show_message_box(text, style);
    }
    void warning_beep() override { beep ? beep() : previous_->warning_beep(); }
    int ask_yes_all(const std::string& text, const std::string& title,
                    const std::string& extra_button) override {
        return yes_all ? yes_all(text, title, extra_button)
                       : previous_->ask_yes_all(text, title, extra_button);
    }
    // Setting the question's handler also makes this true, so that code which checks first will
    // reach the handler even when the earlier host cannot ask.
    bool can_ask_missing_linked_event() override {
        return linked_event_question ? true : previous_->can_ask_missing_linked_event();
    }
    int ask_missing_linked_event(const std::string& text, bool& dont_check_again) override {
        return linked_event_question ? linked_event_question(text, dont_check_again)
                                     : previous_->ask_missing_linked_event(text, dont_check_again);
    }
    // The request is passed by reference, so a handler can write its answers into it as well as
    // return a result.
    int ask_prompt(PromptRequest& request) override {
        return prompt ? prompt(request) : previous_->ask_prompt(request);
    }
    // A handler replaces the earlier host's pumping and does not add to it.
    void pump_messages() override { pump ? pump() : previous_->pump_messages(); }
    void paint_messages() override { paint ? paint() : previous_->paint_messages(); }
    void wait_cursor(bool on) override { previous_->wait_cursor(on); }
    void run_status_command(int command) override {
        run_status ? run_status(command) : previous_->run_status_command(command);
    }
    // Null means unset here, so a test cannot use it to hide the earlier host's progress object.
    TaskbarProgress* taskbar_progress() override {
        return taskbar ? taskbar : previous_->taskbar_progress();
    }
    void append_to_log_pane(std::string_view text, const LogCharFormat* format,
                            int pane_flag) override {
        log_pane ? log_pane(text, format, pane_flag)
                 : previous_->append_to_log_pane(text, format, pane_flag);
    }
    // Cannot be replaced by a member; a test that needs another title has to install a host of its
    // own.
    std::string editor_title(const CEditTextDoc* program) override {
        return previous_->editor_title(program);
    }
    void show_error_location(CEditTextDoc* program, const std::string& source, int in_include,
                             int line, int column) override {
        error_location ? error_location(program, source, in_include, line, column)
                       : previous_->show_error_location(program, source, in_include, line, column);
    }
    bool capture_workspace_program(const std::string& title) override {
        return workspace_program ? workspace_program(title)
                                 : previous_->capture_workspace_program(title);
    }
    bool is_model_document(const CJovSubDoc* document) override {
        return previous_->is_model_document(document);
    }
    void begin_override_check(CJovSubDoc* document) override {
        previous_->begin_override_check(document);
    }
    void locate_override_problem(CJovSubDoc* document, const char* name, int is_event) override {
        previous_->locate_override_problem(document, name, is_event);
    }
    bool can_edit_get_pay() override { return previous_->can_edit_get_pay(); }
    bool edit_get_pay(RunContext& context) override { return previous_->edit_get_pay(context); }
    void close_policy_windows(CJovInputDoc* attached_model, int close_mode) override {
        previous_->close_policy_windows(attached_model, close_mode);
    }
    bool show_branch(RunContext& context, BranchGroup& group, int depth) override {
        return previous_->show_branch(context, group, depth);
    }
    // Three steps in order: the handler made for this question, then the plain box if the switch
    // allows it, then the earlier host. With only box set and returning 1, the result is 1 and the
    // check box text and help topic are dropped.
    int ask_with_check_box(const std::string& text, const std::string& check_text,
                           const std::string& help_topic, unsigned style, bool& checked) override {
        if (check_box_question) return check_box_question(text, check_text, help_topic, style, checked);
        // checked is not written on this path, so it keeps the value the caller gave it.
        if (box && check_box_questions_to_box) return box(text, style);
        return previous_->ask_with_check_box(text, check_text, help_topic, style, checked);
    }
    // The handler's second result travels through replacement_path, which it may fill before it
    // returns.
    int ask_reembed_newer_workbook(const std::string& workbook,
                                   std::string& replacement_path) override {
        return reembed_question ? reembed_question(workbook, replacement_path)
                                : previous_->ask_reembed_newer_workbook(workbook, replacement_path);
    }
    // An empty string from the handler is still its answer and is not passed on to the earlier
    // host.
    std::string program_library_folder() override {
        return library_folder ? library_folder() : previous_->program_library_folder();
    }
    std::string named_distribution_library_path() override {
        return distribution_library ? distribution_library()
                                    : previous_->named_distribution_library_path();
    }
    void activate_main_model() override { previous_->activate_main_model(); }
    std::string choose_library_file(const std::string& path, bool missing) override {
        return library_file ? library_file(path, missing)
                            : previous_->choose_library_file(path, missing);
    }
    // As with the linked event question, the ability to ask follows from choose being set, so the
    // two overrides agree.
    bool can_choose_from_list() override { return choose ? true : previous_->can_choose_from_list(); }
    int choose_from_list(const std::string& caption, const std::vector<std::string>& lines) override {
        return choose ? choose(caption, lines) : previous_->choose_from_list(caption, lines);
    }
    int ask_workspace_consent(const std::string& text) override {
        return consent ? consent(text) : previous_->ask_workspace_consent(text);
    }
    // Tied to library_file in the same way, the handler that choose_library_file uses.
    bool can_choose_library_file() override {
        return library_file ? true : previous_->can_choose_library_file();
    }
    void show_status_text(const std::string& text) override {
        status_text ? status_text(text) : previous_->show_status_text(text);
    }
    // Opening and closing are replaced separately. A test that sets only wait_box_opened still
    // sends the closing call to the earlier host, which never saw the box open; set both to keep
    // the pair together.
    void open_wait_box(const std::string& text) override {
        wait_box_opened ? wait_box_opened(text) : previous_->open_wait_box(text);
    }
    void close_wait_box() override {
        wait_box_closed ? wait_box_closed() : previous_->close_wait_box();
    }

private:
    // Declared before saved_ because members are initialised in declaration order, and this one
    // must be read before install_host runs. It comes from a reference, so the overrides use it
    // without a null check.
    HostInterface* previous_;
    // Used only by the destructor; calls are passed on through previous_.
    HostInterface* saved_;
};

}  // namespace jov::fixture
