// The images of the ribbon's commands and of the project tree's items, taken from the installed
// freedesktop icon theme by name.
#pragma once

#include <QIcon>
#include <vector>

namespace jov {

// The icon theme the names below are chosen from (Debian package tango-icon-theme).
inline constexpr char kIconTheme[] = "Tango";

struct CommandIconRow {
    int id;            // a command, or the image id of a control without one
    const char* name;  // the theme's image name
};

// The one table of command images.
const std::vector<CommandIconRow>& CommandIconTable();
// The theme name of command `id`'s image, null when it has none.
const char* CommandIconName(int id);
// Command `id`'s image, null when it has none.
QIcon CommandIcon(int id);

// The theme name and image of a project tree icon number (workspace/project_tree.h).
const char* TreeIconName(int icon);
QIcon TreeIcon(int icon);

// Points Qt at the icon theme; called once at start-up.
void UseCommandIcons();

}  // namespace jov
