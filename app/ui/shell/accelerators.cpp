#include "app/ui/shell/accelerators.h"
#include "core/command_ids.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <map>

#include "framework/application.h"

namespace jov {

const std::vector<Accelerator>& accelerator_table() {
    constexpr auto kCtrl = Qt::CTRL;
    constexpr auto kShift = Qt::SHIFT;
    constexpr auto kAlt = Qt::ALT;
    static const std::vector<Accelerator> table = {
        {QKeySequence(Qt::Key_F9), kClearMemory},  // Clear Memory
        {QKeySequence(kCtrl | Qt::Key_T), kCommandChangeNodeType},
        {QKeySequence(kCtrl | Qt::Key_C), kEditCopy},  // Copy
        {QKeySequence(kCtrl | Qt::Key_Insert), kEditCopy},
        {QKeySequence(kShift | Qt::Key_Delete), kEditCut},  // Cut
        {QKeySequence(kCtrl | Qt::Key_X), kEditCut},
        {QKeySequence(kCtrl | Qt::Key_V), kEditPaste},  // Paste
        {QKeySequence(kShift | Qt::Key_Insert), kEditPaste},
        {QKeySequence(kCtrl | kAlt | kShift | Qt::Key_F9), kClearOutputSilently},
        {QKeySequence(kCtrl | Qt::Key_A), kEditSelectAll},  // Select All
        {QKeySequence(kCtrl | Qt::Key_N), kCommandFileNew},
        {QKeySequence(kCtrl | Qt::Key_O), kCommandFileOpen},
        {QKeySequence(kCtrl | Qt::Key_P), kFilePrint},
        {QKeySequence(kCtrl | Qt::Key_S), kCommandFileSave},
        {QKeySequence(kCtrl | Qt::Key_G), kCommandSnapToGrid},
        {QKeySequence(kCtrl | Qt::Key_F5), kCommandSelectParameters},
        {QKeySequence(Qt::Key_F5), kCommandSelectParameter},
        {QKeySequence(kCtrl | Qt::Key_F12), kCommandActivateMainModel},
        {QKeySequence(kCtrl | kShift | Qt::Key_F5), kCommandAlwaysDisabled},
        {QKeySequence(kAlt | Qt::Key_F12), kCommandShowWorkspaceManager},
        {QKeySequence(kCtrl | kShift | Qt::Key_F9), kClearOutput},  // Clear Output
        {QKeySequence(kShift | Qt::Key_F9), kCommandRunFromShift},
        {QKeySequence(kShift | Qt::Key_F10), kCommandAnalyzeNow},
        {QKeySequence(Qt::Key_F7), kCommandCompile},  // Compile
        {QKeySequence(Qt::Key_F10), 120},
        {QKeySequence(Qt::Key_F8), 122},
        {QKeySequence(kAlt | Qt::Key_F10), kCommandReplayEndpoints},
        {QKeySequence(kCtrl | kShift | Qt::Key_F11), kCommandRecordEndpointsParallel},
        {QKeySequence(kCtrl | kAlt | kShift | Qt::Key_O), kCommandOpenFromStart},
        {QKeySequence(kCtrl | Qt::Key_H), 322},
        {QKeySequence(kCtrl | Qt::Key_F), 320},
        {QKeySequence(Qt::Key_F3), 321},
        {QKeySequence(kShift | Qt::Key_F12), kCommandShowSessionLog},
        {QKeySequence(kAlt | Qt::Key_Backspace), kCommandFrameUndo},  // undo one action
        {QKeySequence(kCtrl | Qt::Key_Z), kCommandFrameUndo},
        {QKeySequence(kAlt | Qt::Key_Return), kCommandTreeProperties},  // Properties
        {QKeySequence(kCtrl | Qt::Key_1), kCommandZoomActual},
        {QKeySequence(kCtrl | Qt::Key_L), kCommandZoomFull},  // Zoom Full
        {QKeySequence(kCtrl | kShift | Qt::Key_L), kCommandZoomFull},
        {QKeySequence(kCtrl | kShift | Qt::Key_R), kCommandZoomFull},
        {QKeySequence(kCtrl | Qt::Key_Period), kCommandZoomIn},
        {QKeySequence(kCtrl | kShift | Qt::Key_Period), kCommandZoomIn},
        {QKeySequence(kCtrl | Qt::Key_Comma), kCommandZoomOut},
        {QKeySequence(kCtrl | kShift | Qt::Key_Comma), kCommandZoomOut},
        {QKeySequence(kCtrl | Qt::Key_E), kCommandZoomPrevious},  // Zoom Previous
        {QKeySequence(kCtrl | kShift | Qt::Key_E), kCommandZoomPrevious},
        {QKeySequence(kCtrl | Qt::Key_Slash), kCommandZoomPrevious},
        {QKeySequence(kCtrl | kShift | Qt::Key_Slash), kCommandZoomPrevious},
        {QKeySequence(kCtrl | kAlt | kShift | Qt::Key_F11), kCommandWaitForCommand},
    };
    return table;
}

namespace {

// Qt matches the program's keys only while one of its windows is the active window. Where no
// window manager hands the focus back after a dialog closes (or the focus follows the pointer),
// the window under the pointer still receives the keys but none is active, so a command's key
// (Ctrl+N, Ctrl+S, F7 ...) would reach only the focus widget, which ignores it. Such a key starts
// its command as the active window's would, unless the focus widget claims it for itself, and
// the window is made active for the keys that follow.
class InactiveWindowKeys : public QObject {
public:
    explicit InactiveWindowKeys(fw::Application& app) : QObject(&app), app_(app) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || QApplication::activeWindow() != nullptr ||
            QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || !widget->isVisible()) return false;
        // The key as it first arrives, at the widget that has the window's focus (an ignored key
        // goes on to the parents with the same event).
        QWidget* focus = widget->window()->focusWidget();
        if (widget != (focus != nullptr ? focus : widget->window())) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence keys(key->keyCombination());
        QAction* command = nullptr;
        for (const auto& [id, action] : app_.Actions())
            if (action->isEnabled() && action->shortcuts().contains(keys)) command = action;
        if (command == nullptr) return false;
        // A widget that takes the key itself (a text box its Ctrl+C) keeps it, as with an active window.
        QKeyEvent claim(QEvent::ShortcutOverride, key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                        static_cast<quint16>(key->count()));
        claim.ignore();
        QCoreApplication::sendEvent(widget, &claim);
        if (claim.isAccepted()) return false;
        widget->window()->activateWindow();
        command->trigger();
        return true;
    }

private:
    fw::Application& app_;
};

}  // namespace

void install_accelerators(fw::Application& app) {
    std::map<int, QList<QKeySequence>> keys;
    for (const Accelerator& a : accelerator_table()) keys[a.command].append(a.keys);
    for (const auto& [command, sequences] : keys) {
        QAction* action = app.RegisterCommand(command, QString());
        action->setShortcuts(sequences);
    }
    qApp->installEventFilter(new InactiveWindowKeys(app));
}

}  // namespace jov
