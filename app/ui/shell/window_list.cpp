/*
 * Builds the dialog from a button table and a list over the area's windows, and does the geometry
 * in free functions that need only an area. Each arranging button reads the choice afresh through
 * Chosen() and hands it to such a function, which first leaves the tabbed view. Rows hold guarded
 * pointers, so a window destroyed while the dialog is open turns null and is skipped by the
 * readers. After closing windows the list is read again from the area.
 */
#include "app/ui/shell/window_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace jov {

namespace {

struct ButtonRow {
    int id;
    const char* text;
};
// The table's order is the order of the buttons from top to bottom.
constexpr ButtonRow kButtons[] = {
    {kWindowListActivate, "&Activate"},
    {1, "&OK"},
    {kWindowListSave, "&Save"},
    {kWindowListCloseWindow, "&Close Window"},
    {kWindowListCascade, "Casca&de"},
    {kWindowListTileHorizontally, "Tile &Horizontally"},
    {kWindowListTileVertically, "Tile &Vertically"},
    {kWindowListMinimize, "Minimi&ze"},
};

// Button() finds a button by this name, so 101 must give "Control101" both when it is made and
// when it is looked up.
QString control_name(int id) { return QStringLiteral("Control%1").arg(id); }

}  // namespace

CJovWindowList::CJovWindowList(QMdiArea* area, QWidget* parent)
    : fw::Dialog(parent),
      area_(area),
      windows_(new fw::RowModel<QPointer<QMdiSubWindow>>(
          {}, {[](const QPointer<QMdiSubWindow>& window, int role) {
              return role == Qt::DisplayRole && window ? QVariant(window->windowTitle())
                                                       : QVariant();
          }},
          this)),
      list_(new QListView(this)) {
    // The model goes in before the connections below, because setModel gives the view a new
    // selection model and a connection to the old one would be lost.
    list_->setModel(windows_);
    setObjectName("WindowList");
    setWindowTitle(QStringLiteral("Arrange Windows"));
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* label = new QLabel(QStringLiteral("Select &Window:"), this);
    label->setBuddy(list_);
    left->addWidget(label);
    list_->setObjectName(control_name(kWindowListBox));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    left->addWidget(list_, 1);
    layout->addLayout(left, 1);
    auto* buttons = new QVBoxLayout;
    for (const ButtonRow& row : kButtons) {
        auto* button = new QPushButton(QString::fromLatin1(row.text), this);
        button->setObjectName(control_name(row.id));
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // The lookups by name work only once the loop above has made and named the buttons.
    connect(Button(kWindowListActivate), &QPushButton::clicked, this, &CJovWindowList::OnActivate);
    connect(Button(1), &QPushButton::clicked, this, &CJovWindowList::accept);
    connect(Button(kWindowListCloseWindow), &QPushButton::clicked, this,
            &CJovWindowList::OnCloseWindow);
    connect(Button(kWindowListCascade), &QPushButton::clicked, this, &CJovWindowList::OnCascade);
    connect(Button(kWindowListTileHorizontally), &QPushButton::clicked, this,
            &CJovWindowList::OnTileHorizontally);
    connect(Button(kWindowListTileVertically), &QPushButton::clicked, this,
            &CJovWindowList::OnTileVertically);
    connect(Button(kWindowListMinimize), &QPushButton::clicked, this, &CJovWindowList::OnMinimize);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CJovWindowList::UpdateButtons);
    connect(list_, &QListView::doubleClicked, this, &CJovWindowList::OnActivate);
    FillList();
    UpdateButtons();
}

QPushButton* CJovWindowList::Button(int id) const {
    return findChild<QPushButton*>(control_name(id));
}

// Qt's stacking order ends with the topmost window, hence the reversed copy. Without an area the
// list is empty and nothing is selected.
void CJovWindowList::FillList() {
    const QList<QMdiSubWindow*> stacked =
        area_ ? area_->subWindowList(QMdiArea::StackingOrder) : QList<QMdiSubWindow*>();
    // The front window first, as it is the likeliest choice.
    std::vector<QPointer<QMdiSubWindow>> rows(stacked.rbegin(), stacked.rend());
    windows_->Assign(std::move(rows));
    if (windows_->Count() > 0)
        list_->selectionModel()->select(windows_->index(0, 0), QItemSelectionModel::Select);
}

QList<QMdiSubWindow*> CJovWindowList::Windows() const {
    QList<QMdiSubWindow*> out;
    for (const QPointer<QMdiSubWindow>& window : windows_->Rows())
        if (window) out.push_back(window);
    return out;
}

// Walks the rows rather than the selection, so the result follows the list's order and not the
// order of clicking.
QList<QMdiSubWindow*> CJovWindowList::Chosen() const {
    QList<QMdiSubWindow*> chosen;
    for (int row = 0; row < windows_->Count(); ++row)
        if (list_->selectionModel()->isRowSelected(row) && windows_->At(row))
            chosen.push_back(windows_->At(row));
    return chosen;
}

void CJovWindowList::UpdateButtons() {
    if (QPushButton* save = Button(kWindowListSave)) {
        save->setEnabled(false);
        save->setVisible(false);
    }
}

// Only the topmost chosen row is activated, however many are chosen. With nothing chosen the
// dialog stays open.
void CJovWindowList::OnActivate() {
    const QList<QMdiSubWindow*> chosen = Chosen();
    if (chosen.isEmpty() || !area_) return;
    QMdiSubWindow* window = chosen.front();
    if (window->isMinimized()) window->showNormal();
    area_->setActiveSubWindow(window);
    accept();
}

// A window that refuses to close is still in the area and so returns to the list.
void CJovWindowList::OnCloseWindow() {
    for (QMdiSubWindow* window : Chosen()) window->close();
    // The windows left, in their new stacking order.
    FillList();
    UpdateButtons();
}

void CJovWindowList::OnCascade() { cascade_windows(area_, Chosen()); }

void CJovWindowList::OnTileHorizontally() { tile_windows(area_, Chosen(), true); }

void CJovWindowList::OnTileVertically() { tile_windows(area_, Chosen(), false); }

void CJovWindowList::OnMinimize() {
    if (!area_) return;
    show_as_windows(area_);
    for (QMdiSubWindow* window : Chosen()) window->showMinimized();
}

void show_as_windows(QMdiArea* area) {
    if (area && area->viewMode() != QMdiArea::SubWindowView) area->setViewMode(QMdiArea::SubWindowView);
}

// All windows get one size, reduced so that the last one still ends at the area's lower right
// corner. In 800 by 600 with a step of 20, three windows are 760 by 560 at offsets 0, 20 and 40.
// The last in the list ends on top.
void cascade_windows(QMdiArea* area, const QList<QMdiSubWindow*>& windows) {
    if (!area) return;
    show_as_windows(area);
    const QRect space = area->viewport()->rect();
    const int step = area->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const int n = static_cast<int>(windows.size());
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow* window = windows[i];
        // Restoring comes before setGeometry, as it brings back the window's earlier geometry.
        window->showNormal();
        const int offset = i * step;
        // The lower bound of 1 keeps the size positive when the steps use up the area.
        window->setGeometry(space.left() + offset, space.top() + offset, std::max(1, space.width() - (n - 1) * step),
                            std::max(1, space.height() - (n - 1) * step));
        window->raise();
    }
}

// Neighbours compute their shared edge by the same formula, so rounding leaves no gap or overlap:
// a height of 100 for three rows gives edges 0, 33, 66 and 100. An empty list never reaches the
// division.
void tile_windows(QMdiArea* area, const QList<QMdiSubWindow*>& windows, bool rows) {
    if (!area) return;
    show_as_windows(area);
    const QRect space = area->viewport()->rect();
    const int n = static_cast<int>(windows.size());
    for (int i = 0; i < n; ++i) {
        windows[i]->showNormal();
        if (rows) {
            const int top = space.top() + space.height() * i / n;
            const int bottom = space.top() + space.height() * (i + 1) / n;
            windows[i]->setGeometry(space.left(), top, space.width(), bottom - top);
        } else {
            const int left = space.left() + space.width() * i / n;
            const int right = space.left() + space.width() * (i + 1) / n;
            windows[i]->setGeometry(left, space.top(), right - left, space.height());
        }
    }
}

QList<QMdiSubWindow*> open_windows(QMdiArea* area) {
    QList<QMdiSubWindow*> out;
    if (!area) return out;
    const QList<QMdiSubWindow*> stacked = area->subWindowList(QMdiArea::StackingOrder);
    for (auto it = stacked.rbegin(); it != stacked.rend(); ++it)
        if (!(*it)->isHidden() && !(*it)->isMinimized()) out.push_back(*it);
    return out;
}

// Unlike cascading and tiling, this leaves a tabbed area as it is and returns 0.
int arrange_minimized_windows(QMdiArea* area) {
    if (!area || area->viewMode() != QMdiArea::SubWindowView) return 0;
    const QRect space = area->viewport()->rect();
    int x = space.left();
    // QRect's bottom() is the last pixel inside, so one more gives the edge; right() is treated
    // alike below.
    int bottom = space.bottom() + 1;
    int row_height = 0;
    int count = 0;
    // Creation order keeps each window's place steady when another is activated.
    for (QMdiSubWindow* window : area->subWindowList(QMdiArea::CreationOrder)) {
        if (window->isHidden() || !window->isMinimized()) continue;
        const QSize size = window->size();
        // In a width of 500, a third window 200 wide would end at 600 and starts a new row, above
        // the tallest of the row just filled. One wider than the area stays at the row's start,
        // without leaving an empty row.
        if (x > space.left() && x + size.width() > space.right() + 1) {
            x = space.left();
            bottom -= row_height;
            row_height = 0;
        }
        window->move(x, bottom - size.height());
        x += size.width();
        row_height = std::max(row_height, size.height());
        ++count;
    }
    return count;
}

}  // namespace jov
