// Context menu items that run a command through the program's routing, enabled as the command
// is at the moment the menu opens.
#pragma once

class QAction;
class QMenu;

namespace jov {

QAction* add_routed_item(QMenu* menu, int id, const char* text);

}  // namespace jov
