// The panes of the main frame's status bar that the user may hide: a right click on the bar
// lists them by caption with a check mark on each shown one; choosing one hides or shows it.
// The hidden panes are kept in the profile value "StatusBarPanes" (their ids, separated by
// commas) and stay hidden in the next session.
#pragma once

#include <QString>
#include <vector>

class QStatusBar;
class QWidget;

namespace jov {

struct StatusPane {
    int id;           // the pane's id, as the profile keeps it
    QString caption;  // its name in the menu
    std::vector<QWidget*> widgets;  // what shows the pane
};

inline constexpr char kStatusBarPanesKey[] = "StatusBarPanes";

// Hides the panes that the profile lists and gives the bar its menu of panes.
void InstallStatusPaneMenu(QStatusBar* bar, std::vector<StatusPane> panes);

}  // namespace jov
