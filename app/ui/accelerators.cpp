/*
 * Ties keyboard shortcuts to numeric command ids and puts them on the application's actions. A
 * static table holds one key sequence and one command per row. The installer first gathers the
 * rows by command, then registers each command and gives its action the whole list of keys in one
 * call.
 */
#include "app/ui/accelerators.h"

#include <map>

#include "framework/application.h"

namespace jov {

// The table is built on the first call and shared by reference afterwards. A command may fill
// several rows, but a key sequence may stand in only one: Qt treats a sequence shared by two
// active actions as ambiguous and triggers neither.
const std::vector<Accelerator>& accelerator_table() {
    constexpr auto kCtrl = Qt::CTRL;
    constexpr auto kShift = Qt::SHIFT;
    constexpr auto kAlt = Qt::ALT;
    // Row order matters within a command, because Qt takes the first shortcut of an action as its
    // primary one. Command 57635, for instance, has Shift+Delete as primary and Ctrl+X as second.
    static const std::vector<Accelerator> table = {
        {QKeySequence(Qt::Key_F9), 6151},  // Clear Memory
        {QKeySequence(kCtrl | Qt::Key_T), 10032},
        {QKeySequence(kCtrl | Qt::Key_C), 57634},  // Copy
        {QKeySequence(kCtrl | Qt::Key_Insert), 57634},
        {QKeySequence(kShift | Qt::Key_Delete), 57635},  // Cut
        {QKeySequence(kCtrl | Qt::Key_X), 57635},
        {QKeySequence(kCtrl | Qt::Key_V), 57637},  // Paste
        {QKeySequence(kShift | Qt::Key_Insert), 57637},
        {QKeySequence(kCtrl | kAlt | kShift | Qt::Key_F9), 61197},
        {QKeySequence(kCtrl | Qt::Key_A), 57642},  // Select All
        {QKeySequence(kCtrl | Qt::Key_N), 57600},
        {QKeySequence(kCtrl | Qt::Key_O), 57601},
        {QKeySequence(kCtrl | Qt::Key_P), 57607},
        {QKeySequence(kCtrl | Qt::Key_S), 57603},
        {QKeySequence(kCtrl | Qt::Key_G), 6183},
        {QKeySequence(kCtrl | Qt::Key_F5), 10020},
        {QKeySequence(Qt::Key_F5), 10011},
        {QKeySequence(kCtrl | Qt::Key_F12), 61068},
        {QKeySequence(kCtrl | kShift | Qt::Key_F5), 61096},
        {QKeySequence(kAlt | Qt::Key_F12), 61066},
        {QKeySequence(kCtrl | kShift | Qt::Key_F9), 6315},  // Clear Output
        {QKeySequence(kShift | Qt::Key_F9), 6257},
        {QKeySequence(kShift | Qt::Key_F10), 6236},
        {QKeySequence(Qt::Key_F7), 6275},  // Compile
        {QKeySequence(Qt::Key_F10), 120},
        {QKeySequence(Qt::Key_F8), 122},
        {QKeySequence(kAlt | Qt::Key_F10), 61168},
        {QKeySequence(kCtrl | kShift | Qt::Key_F11), 61169},
        {QKeySequence(kCtrl | kAlt | kShift | Qt::Key_O), 61165},
        {QKeySequence(kCtrl | Qt::Key_H), 322},
        {QKeySequence(kCtrl | Qt::Key_F), 320},
        {QKeySequence(Qt::Key_F3), 321},
        {QKeySequence(kShift | Qt::Key_F12), 61067},
        {QKeySequence(kAlt | Qt::Key_Backspace), 61244},  // undo one action
        {QKeySequence(kCtrl | Qt::Key_Z), 61244},
        {QKeySequence(kAlt | Qt::Key_Return), 61102},  // Properties
        {QKeySequence(kCtrl | Qt::Key_1), 32825},
        {QKeySequence(kCtrl | Qt::Key_L), 32822},  // Zoom Full
        {QKeySequence(kCtrl | kShift | Qt::Key_L), 32822},
        {QKeySequence(kCtrl | kShift | Qt::Key_R), 32822},
        {QKeySequence(kCtrl | Qt::Key_Period), 32820},
        {QKeySequence(kCtrl | kShift | Qt::Key_Period), 32820},
        {QKeySequence(kCtrl | Qt::Key_Comma), 32821},
        {QKeySequence(kCtrl | kShift | Qt::Key_Comma), 32821},
        {QKeySequence(kCtrl | Qt::Key_E), 32823},  // Zoom Previous
        {QKeySequence(kCtrl | kShift | Qt::Key_E), 32823},
        {QKeySequence(kCtrl | Qt::Key_Slash), 32823},
        {QKeySequence(kCtrl | kShift | Qt::Key_Slash), 32823},
        {QKeySequence(kCtrl | kAlt | kShift | Qt::Key_F11), 13104},
    };
    return table;
}

void install_accelerators(fw::Application& app) {
    std::map<int, QList<QKeySequence>> keys;
    for (const Accelerator& a : accelerator_table()) keys[a.command].append(a.keys);
    for (const auto& [command, sequences] : keys) {
        QAction* action = app.RegisterCommand(command, QString());
        // setShortcuts replaces the action's whole list, so calling it once per table row would
        // keep just the last key. Grouped, command 32823 gets its four sequences together.
        action->setShortcuts(sequences);
    }
}

}  // namespace jov
