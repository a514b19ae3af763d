// The host of the desktop program's framework part: boxes are Qt message boxes, the pump runs
// the Qt event loop, the wait cursor is Qt's. The program derives from it for its windows (the
// session-log pane, the run-status dialog, the prompts).
#pragma once

#include "runs/document_host.h"

namespace jov::fw {

class GuiHost : public DocumentHost {
public:
    int show_message_box(const std::string& text, unsigned style) override;
    void warning_beep() override;
    void pump_messages() override;
    void paint_messages() override;
    void wait_cursor(bool on) override;

private:
    int wait_cursor_depth_ = 0;
};

// The title of the program's boxes.
inline constexpr char kBoxTitle[] = "Jov";

}  // namespace jov::fw
