/*
 * Shows message boxes, delivers events and switches the wait cursor through Qt for callers that
 * use Windows style bits and answer codes. The plain box is the check-box form with an empty check
 * text, so both take one path: the style picks buttons, icon and default, the box runs modally,
 * and the clicked button is mapped back to its answer code. The two pump functions differ only in
 * which events they deliver, and each restores the floating-point flags on return.
 */
#include "framework/gui_host.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <cfenv>
#include <vector>

#include "core/errors.h"
#include "framework/text.h"

namespace jov::fw {

namespace {

struct BoxButton {
    QMessageBox::StandardButton button;
    int answer;
};

// The order of each list matters: the default button of the style is an index into it. An unknown
// type gets a lone OK button, so the list is never empty.
std::vector<BoxButton> box_buttons(unsigned style) {
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, IDABORT},
                {QMessageBox::Retry, IDRETRY},
                {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
        return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
        return {{QMessageBox::Ok, IDOK}};
    }
}

QMessageBox::Icon box_icon(unsigned style) {
    switch (style & MB_ICONMASK) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

}  // namespace

int gui_message_box(const std::string& text, unsigned style) {
    bool unused = false;
    return gui_message_box_with_check(text, std::string(), style, unused);
}

int gui_message_box_with_check(const std::string& text, const std::string& check_text, unsigned style,
                               bool& checked) {
    const std::vector<BoxButton> buttons = box_buttons(style);
    QMessageBox box(box_icon(style), QString::fromLatin1(kBoxTitle), to_qstring(text),
                    QMessageBox::NoButton, QApplication::activeWindow());
    if (!check_text.empty()) {
        // The box owns the check box; its state is read back whatever button closes the box.
        auto* check = new QCheckBox(to_qstring(check_text), &box);
        check->setChecked(checked);
        box.setCheckBox(check);
        // Connected after the initial setChecked, so only later toggles are written back. The
        // captured reference stays valid because the box is destroyed before this function
        // returns.
        QObject::connect(check, &QCheckBox::toggled, [&checked](bool on) { checked = on; });
    }
    for (const BoxButton& b : buttons) box.addButton(b.button);
    // The default button is a zero-based index held from bit 8 up. Index 1 with MB_YESNO makes No
    // the default; index 3 would lie past the two buttons, so the first one is taken.
    const std::size_t default_index = (style & MB_DEFMASK) >> 8;
    box.setDefaultButton(buttons[default_index < buttons.size() ? default_index : 0].button);
    // Escape and the close box answer Cancel where there is one, else the only button.
    for (const BoxButton& b : buttons)
        if (b.answer == IDCANCEL || buttons.size() == 1) box.setEscapeButton(b.button);
    box.exec();
    const auto clicked = box.standardButton(box.clickedButton());
    for (const BoxButton& b : buttons)
        if (b.button == clicked) return b.answer;
    // Reached when no listed button was reported as clicked: a single-button box gives its own
    // answer, a larger one counts as cancelled.
    return buttons.size() == 1 ? buttons.front().answer : IDCANCEL;
}

void gui_warning_beep() { QApplication::beep(); }

namespace {

// Keeps the floating-point status flags of the work that pumps: the engine reads them after
// its evaluation steps, and Qt's own arithmetic (layout, painting) must not leave flags there.
class KeepFpFlags {
public:
    KeepFpFlags() { std::fegetexceptflag(&saved_, FE_ALL_EXCEPT); }
    ~KeepFpFlags() { std::fesetexceptflag(&saved_, FE_ALL_EXCEPT); }
    KeepFpFlags(const KeepFpFlags&) = delete;
    KeepFpFlags& operator=(const KeepFpFlags&) = delete;

private:
    std::fexcept_t saved_{};
};

}  // namespace

void gui_pump_messages() {
    const KeepFpFlags keep;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void gui_paint_messages() {
    const KeepFpFlags keep;
    // Only what repaints windows: posted update requests, never input.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
}

void GuiWaitCursor::Set(bool on) {
    if (on) {
        // Only the step from 0 to 1 sets the cursor and only the step back to 0 restores it, since
        // Qt stacks override cursors. A surplus "off" at depth 0 is ignored.
        if (depth_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (depth_ > 0) {
        if (--depth_ == 0) QApplication::restoreOverrideCursor();
    }
}

}  // namespace jov::fw
