// The window list, "Arrange Windows": the open document windows of the main frame, several of
// which may be chosen, and buttons that activate, close, cascade, tile or minimise the chosen
// ones. Its "&Save" button is never offered: windows are saved with their workspace. The list is
// a view over a row model of the windows.
#pragma once

#include <QList>
#include <QPointer>

#include "framework/dialogs.h"
#include "framework/row_model.h"

class QListView;
class QMdiArea;
class QMdiSubWindow;
class QPushButton;

namespace jov {

// Button ids; the buttons carry them in their object names ("Control<id>").
inline constexpr int kWindowListBox = 100;
inline constexpr int kWindowListActivate = 101;
inline constexpr int kWindowListCascade = 102;
inline constexpr int kWindowListMinimize = 103;
inline constexpr int kWindowListCloseWindow = 104;
inline constexpr int kWindowListSave = 105;
inline constexpr int kWindowListTileHorizontally = 106;
inline constexpr int kWindowListTileVertically = 107;

// Tabs cannot be arranged: the area leaves the tabbed view and shows its windows as windows.
void show_as_windows(QMdiArea* area);
// Arranging windows of the area; tabbed windows first become windows of their own. Cascade
// lays them over each other, each one title bar lower and to the right; tiling gives each an
// equal share of the area, one above the other (rows) or side by side.
void cascade_windows(QMdiArea* area, const QList<QMdiSubWindow*>& windows);
void tile_windows(QMdiArea* area, const QList<QMdiSubWindow*>& windows, bool rows);
// The area's windows that are shown and not minimised, front first.
QList<QMdiSubWindow*> open_windows(QMdiArea* area);
// Lines the minimised windows up along the bottom of the area, left to right, wrapping upwards;
// the number lined up.
int arrange_minimized_windows(QMdiArea* area);

class CJovWindowList : public fw::Dialog {
    Q_OBJECT
public:
    CJovWindowList(QMdiArea* area, QWidget* parent = nullptr);

    QListView* List() const { return list_; }
    QPushButton* Button(int id) const;
    // The windows the list shows, in its order, and the chosen ones.
    QList<QMdiSubWindow*> Windows() const;
    QList<QMdiSubWindow*> Chosen() const;

    // The buttons' actions on the chosen windows.
    void OnActivate();
    void OnCloseWindow();
    void OnCascade();
    void OnTileHorizontally();
    void OnTileVertically();
    void OnMinimize();

    // Runs when the dialog opens and when the choice changes: every button keeps the state it
    // was made with, except "&Save", which is disabled and hidden.
    void UpdateButtons();

private:
    // Lists the area's windows, front first, the front one chosen.
    void FillList();

    QMdiArea* area_;
    fw::RowModel<QPointer<QMdiSubWindow>>* windows_;
    QListView* list_;
};

}  // namespace jov
