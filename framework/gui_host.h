// The Qt forms of what a host does on the screen: boxes are Qt message boxes, the pump runs
// the Qt event loop, the wait cursor is Qt's. GuiHost lays them over any host class; the
// program derives from it for its windows (the session-log pane, the run-status dialog, the
// prompts).
#pragma once

#include <string>

#include "core/host_interface.h"

namespace jov::fw {

// A Qt message box of the box style `style`; the answer of the button clicked.
int gui_message_box(const std::string& text, unsigned style);
// The same box with a check box under the text (none when `check_text` is empty), which starts
// as `checked` and leaves its state there when the box closes.
int gui_message_box_with_check(const std::string& text, const std::string& check_text, unsigned style,
                               bool& checked);
void gui_warning_beep();
// Runs the Qt event loop once; the floating-point status flags stay as they were.
void gui_pump_messages();
// Delivers only the posted repaint requests, never input; the flags stay as they were.
void gui_paint_messages();

// The wait cursor, nested: on and off in pairs, shown while any pair is open.
class GuiWaitCursor {
public:
    void Set(bool on);

private:
    int depth_ = 0;
};

template <class Host>
class GuiHost : public Host {
public:
    using Host::Host;
    int show_message_box(const std::string& text, unsigned style) override {
        return gui_message_box(text, style);
    }
    int ask_with_check_box(const std::string& text, const std::string& check_text, const std::string&,
                           unsigned style, bool& checked) override {
        return gui_message_box_with_check(text, check_text, style, checked);
    }
    void warning_beep() override { gui_warning_beep(); }
    void pump_messages() override { gui_pump_messages(); }
    void paint_messages() override { gui_paint_messages(); }
    void wait_cursor(bool on) override { wait_cursor_.Set(on); }

private:
    GuiWaitCursor wait_cursor_;
};

// The title of the program's boxes.
inline constexpr char kBoxTitle[] = "Jov";

}  // namespace jov::fw
