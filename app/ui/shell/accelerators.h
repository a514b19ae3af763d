// The desktop program's keyboard shortcuts: which keys start which command.
#pragma once

#include <QKeySequence>
#include <vector>

namespace jov {

namespace fw {
class Application;
}

struct Accelerator {
    QKeySequence keys;
    int command;
};

// The program's shortcut table, in its own order.
const std::vector<Accelerator>& accelerator_table();

// Gives every command of the table its keys (making the command's action when the program
// has none yet, so that the keys route it like any other command).
void install_accelerators(fw::Application& app);

}  // namespace jov
