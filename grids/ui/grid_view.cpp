/*
 * Shows one sheet of a grid document at a time, with a tab per sheet below the grid, and carries
 * out the grid commands. FillSheet loads a sheet into the table model and lays out its columns.
 * The command handlers take their target from the focused cell or the selected block, change the
 * sheet's stored states, widths, flags or sort keys, and then bring the grid into line and touch
 * the document. Grid column 0 holds row numbers, so grid column c stands for document column c - 1
 * throughout. While filling_ is set, the tab and header signals that the view itself causes are
 * ignored.
 */
#include "grids/ui/grid_view.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "charts/format_display_bub.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "framework/application.h"
#include "framework/dialogs.h"
#include "framework/shell.h"
#include "framework/text.h"
#include "grids/grid_charts.h"
#include "grids/grid_doc.h"
#include "grids/grid_export.h"
#include "grids/grid_filter.h"
#include "grids/grid_ratio_chart.h"
#include "grids/reconnect.h"
#include "grids/ui/grid_dialogs.h"
#include "grids/ui/grid_table_model.h"
#include "nodedef/ui/replace_dialog.h"
#include "nodedef/ui/small_dialogs.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Given to columns whose stored width is 0, which stands for a width not set yet.
constexpr int kDefaultWidth = 60;
constexpr int kRowNumberWidth = 30;
// The two ids grid_template answers to; another id gets an empty template.
constexpr int kEndpointTemplate = 549;
constexpr int kDataGridTemplate = 613;

constexpr char kExportSheetsQuestion[] =
    "This report has multiple sheets. What would you like to export? If you export all sheets to "
    ".csv, separate files using each sheet name will be created in the directory you select. "
    "Existing files of the same names will be overwritten without prompt.";

// A text box outside the grid (the session log) that has the focus, or null.
QWidget* log_focus(const QWidget* view) {
    QWidget* f = QApplication::focusWidget();
    // A widget inside the view does not count, so the edit commands go to the log just when the
    // focus is really outside the grid.
    if (!f || view->isAncestorOf(f)) return nullptr;
    if (qobject_cast<QPlainTextEdit*>(f) || qobject_cast<QTextEdit*>(f)) return f;
    return nullptr;
}

// A null widget gives false, since qobject_cast passes null through.
bool log_has_selection(QWidget* w) {
    if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->textCursor().hasSelection();
    if (auto* t = qobject_cast<QTextEdit*>(w)) return t->textCursor().hasSelection();
    return false;
}

// A reconnection shows a model's recorded endpoints through the desktop program and brings
// the grid it keeps them in to the front.
class ReconnectWindows : public ReconnectObserver {
public:
    // Holds references alone, so the shell and the host must outlive it; OnReconnect keeps one on
    // the stack for a single call.
    ReconnectWindows(fw::Shell& shell, GridHost& host) : shell_(shell), host_(host) {}
    void ShowEndpointGrid(CJovInputDoc& model) override { host_.ShowEndpointGrid(model); }
    void OpenWindow(CGridDoc& grid) override { shell_.ActivateDocument(&grid); }

private:
    fw::Shell& shell_;
    GridHost& host_;
};

}  // namespace

// Pairs a test for the documents the template takes with a function that makes their view. The
// view function captures the shell, the host and the session by reference, so they must live as
// long as the template is in use.
GridTemplate grid_template(int id, fw::Shell& shell, GridHost& host, DesktopSession& session) {
    if (id != kEndpointTemplate && id != kDataGridTemplate) return {};
    const bool endpoints = id == kEndpointTemplate;
    return {[endpoints](const CJovSubDoc& d) {
                const auto* g = dynamic_cast<const CGridDoc*>(&d);
                // The flag has to equal the kind of template, so a grid document matches exactly
                // one of the two: endpoint databases go to the first id and other grids to the
                // second.
                return g && ((g->doc_flags & kGridEndpointDatabase) != 0) == endpoints;
            },
            [&shell, &host, &session](fw::Document& d) -> fw::View* {
                return new CGridView(&d, shell, host, session);
            }};
}

CGridView::CGridView(fw::Document* document, fw::Shell& shell, GridHost& host,
                     DesktopSession& session, QWidget* parent)
    : fw::View(document, parent), shell_(shell), host_(host), session_(session) {
    setObjectName("GridView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    grid_ = new fw::ReportCtrl(this);
    grid_->setObjectName("ResultsGrid");
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->SetExtraMenuEntries({{0, {}, false},
                                {kCommandBarChart, "&Bar Chart", false},
                                {kCommandAddChart, "&Column Chart", false},
                                {0, {}, false},
                                {kCommandStackedBarChart, "&Stacked Bar Chart...", false},
                                {kCommandStackedColumnChart, "Stac&ked Column Chart...", false},
                                {0, {}, false},
                                {kCommandTreeFirstChart, "B&ubble Chart...", false},
                                {0, {}, false},
                                {kCommandXYChart, "&X-Y Chart...", false}});
    model_ = new GridTableModel(this);
    grid_->setModel(model_);
    // Qt's built-in sorting stays off because sorting goes through OnHeaderClicked, which also
    // records the keys in the document. The sections must still be clickable, or sectionClicked
    // would not be sent.
    grid_->setSortingEnabled(false);
    grid_->header()->setSectionsClickable(true);
    grid_->header()->setSortIndicatorShown(true);
    tabs_ = new QTabBar(this);
    tabs_->setObjectName("SheetTabs");
    tabs_->setShape(QTabBar::RoundedSouth);
    layout->addWidget(grid_, 1);
    layout->addWidget(tabs_);
    connect(grid_, &fw::ReportCtrl::FindRequested, this, [this](int command) { OnFindReplace(command); });
    connect(grid_->header(), &QHeaderView::sectionClicked, this, [this](int s) { OnHeaderClicked(s); });
    connect(grid_->header(), &QHeaderView::sectionResized, this,
            [this](int s, int o, int n) { OnColumnResized(s, o, n); });
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        // FillSheet moves the current tab itself; without this test that would start a second fill
        // from inside the first.
        if (filling_) return;
        // The tab bar reports -1 when no tab is current; the tab of the sheet on display is then
        // chosen again.
        if (index < 0) {
            tabs_->setCurrentIndex(current_sheet_);
            return;
        }
        FillSheet(index);
    });
    if (CGridDoc* doc = GetGridDoc()) {
        for (const GridSheet& sh : doc->sheets) tabs_->addTab(fw::to_qstring(sh.name));
        // A document without sheets passes -1, which FillSheet turns away, so the grid stays
        // empty.
        FillSheet(doc->GetSheetCount() > 0 ? 0 : -1);
    }
    setFocusProxy(grid_);
}

CGridView::~CGridView() = default;

// Null when there is no document or when it is of another kind, so handlers test the result before
// they use it.
CGridDoc* CGridView::GetGridDoc() const {
    return GetDocument() ? dynamic_cast<CGridDoc*>(GetDocument()->SubDoc()) : nullptr;
}

// The flags are tested in a fixed order, so a document that carries several of them gets the topic
// of the first match.
std::string CGridView::HelpTopic() const {
    const CGridDoc* d = GetGridDoc();
    if (!d) return "IDD_GRID_VIEW";
    if (d->doc_flags & kGridInputSummary) return "ID_PORTFOLIO_INPUTSUMMARY";
    if (d->doc_flags & kGridResultsGrid) return "IDC_RESULTS_GRID";
    if (d->doc_flags & kGridEndpointDatabase) return "IDR_ENDTYPE";
    return "IDD_GRID_VIEW";
}

// Loads a sheet from scratch. The order matters: the model is filled before the heading rows and
// the column layout are set, because both apply to rows and columns that must already be there. An
// index out of range leaves the present sheet on display.
void CGridView::FillSheet(int sheet) {
    CGridDoc* doc = GetGridDoc();
    if (!doc || sheet < 0 || sheet >= doc->GetSheetCount()) return;
    // Set before the tab and the header are touched, so that their signals do not come back in
    // here or write widths to the document.
    filling_ = true;
    current_sheet_ = sheet;
    doc->current_sheet = sheet;
    if (tabs_->currentIndex() != sheet) tabs_->setCurrentIndex(sheet);
    // Fill drops the model's sort keys, so the remembered column and the arrow go too. The next
    // header click then sorts ascending.
    sort_column_ = -1;
    grid_->header()->setSortIndicator(-1, Qt::AscendingOrder);
    model_->Fill(doc, sheet);
    grid_->SetHeaderRows(doc->GetFixedRows(sheet));
    grid_->SetRowHeaderColumns(1);
    grid_->CollapseSelection();
    ApplyColumnLayout();
    filling_ = false;
    filled_ = true;
}

// Puts the stored widths into the grid. A positive number is the width, a negative one marks a
// hidden column and keeps its width for later, and 0 is replaced by the default. So 80 shows at
// 80, and -80 is hidden but still sized to 80.
void CGridView::ApplyColumnLayout() {
    CGridDoc* doc = GetGridDoc();
    GridSheet& sh = doc->Sheet(current_sheet_);
    filling_ = true;
    grid_->SetColumnWidthEverywhere(0, kRowNumberWidth);
    // Starts at 1 for the row number column and grows by one for each visible fixed column: two
    // fixed columns with widths 80 and -60 give 2.
    int frozen = 1;
    bool stamped = false;
    for (int u = 0; u < sh.Cols(); ++u) {
        std::int32_t& w = sh.col_widths[static_cast<std::size_t>(u)];
        if (w == 0) {
            w = kDefaultWidth;
            stamped = true;
        }
        grid_->SetColumnHiddenEverywhere(u + 1, w < 0);
        grid_->SetColumnWidthEverywhere(u + 1, w < 0 ? -w : w);
        if (u < sh.fixed_cols && w > 0) ++frozen;
    }
    // The document is touched here only if a default width was written into it, so merely showing
    // a sheet whose widths are set does not do so.
    if (stamped) doc->Touch();
    grid_->SetFrozenColumns(frozen);
    filling_ = false;
}

void CGridView::OnUpdate(fw::View* sender, int hint) {
    fw::View::OnUpdate(sender, hint);
    // The document may have fewer sheets than before, so the index is capped at the last one; with
    // no sheets it becomes -1 and FillSheet returns. The refill also drops a sort made in the
    // grid.
    if (CGridDoc* doc = GetGridDoc(); doc && tabs_->count() > 0) FillSheet(std::min(current_sheet_, doc->GetSheetCount() - 1));
}

void CGridView::OnActivateView(bool active) {
    shell_.ShowContextTab(kTabGrid, active, true);
    if (active) grid_->setFocus();
}

void CGridView::focusInEvent(QFocusEvent* event) {
    fw::View::focusInEvent(event);
    grid_->setFocus();
}

void CGridView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        fw::ShowHelpTopic(HelpTopic());
        return;
    }
    fw::View::keyPressEvent(event);
}

// ---- Commands ----

const fw::CommandTable& CGridView::Commands() const {
    // Built at the first call and then shared by the views of this class, which works because it
    // holds member function pointers and nothing of a single view.
    static const fw::CommandTable table = [] {
        fw::CommandTable t;
        t.On(kCommandSortAscending, &CGridView::OnSortAscending)
            .On(kCommandSortDescending, &CGridView::OnSortDescending)
            .On(kCommandSortGrid, &CGridView::OnSortDialog)
            .On(kCommandFilterGrid, &CGridView::OnFilter)
            .OnUpdate(kCommandFilterGrid, &CGridView::OnUpdateFilter)
            .On(kCommandClearGridFilter, &CGridView::OnClearFilter)
            .On(kCommandHideRows, &CGridView::OnHideRows)
            .On(kCommandUnhideRows, &CGridView::OnUnhideRows)
            .On(kCommandHideColumns, &CGridView::OnHideColumns)
            .On(kCommandUnhideColumns, &CGridView::OnUnhideColumns)
            .On(kCommandColumnWidth, &CGridView::OnColumnWidth)
            .On(kCommandFreezeColumns, &CGridView::OnFreezeColumns)
            .On(kCommandDataReportOptions, &CGridView::OnReportOptions)
            .On(kCommandAxisPercent, &CGridView::OnPercent)
            .OnUpdate(kCommandAxisPercent, &CGridView::OnUpdatePercent)
            .On(kCommandColumnProbability, &CGridView::OnProbability)
            .OnUpdate(kCommandColumnProbability, &CGridView::OnUpdateProbability)
            .On(kCommandReconnect, &CGridView::OnReconnect)
            .OnUpdate(kCommandReconnect, &CGridView::OnUpdateReconnect)
            .On(kClearMemory, &CGridView::OnClearMemory)
            .OnUpdate(kClearMemory, &CGridView::OnUpdateClearMemory)
            .OnUpdate(kCommandUpdatable, &CGridView::OnUpdateDisabled)
            .OnUpdate(kCommandZoomFull, &CGridView::OnUpdateDisabled)
            .OnUpdate(kCommandZoomPrevious, &CGridView::OnUpdateDisabled)
            .On(kEditCopy, &CGridView::OnCopy)
            .On(kEditSelectAll, &CGridView::OnSelectAll)
            .OnRange(kEditClear, kEditClear, &CGridView::OnLogEdit)
            .OnRange(kEditCut, kEditCut, &CGridView::OnLogEdit)
            .OnRange(kEditPaste, kEditPaste, &CGridView::OnLogEdit)
            .OnUpdate(kEditClear, &CGridView::OnUpdateLogEdit)
            .OnUpdate(kEditCut, &CGridView::OnUpdateLogEdit)
            .OnUpdate(kEditPaste, &CGridView::OnUpdateLogEdit)
            .On(kCommandExportData, &CGridView::OnExport)
            .OnUpdate(kCommandExportData, &CGridView::OnUpdateExport)
            .OnRange(kTextFind, kTextReplace, &CGridView::OnFindReplace);
        // OnRange with the same id at both ends is used because OnChart needs to know which
        // command was chosen. The last id in the list is there for its update handler, which keeps
        // it disabled.
        for (int id : {kCommandBarChart, kCommandAddChart, kCommandStackedBarChart, kCommandStackedColumnChart,
                       kCommandTreeFirstChart, kCommandXYChart, kCommandRatioChart, kCommandTreeLastChart}) {
            t.OnRange(id, id, &CGridView::OnChart);
            t.OnUpdate(id, &CGridView::OnUpdateCharts);
        }
        return t;
    }();
    return table;
}

// Sorts the rows on display by (document column, 1 descending / 0 ascending) pairs. The document's
// row data and its stored sort columns are left alone; callers write those columns themselves, and
// store merely marks the document as sorted.
void CGridView::SortBy(const std::vector<std::pair<int, int>>& keys, bool store) {
    CGridDoc* doc = GetGridDoc();
    std::vector<GridSortKey> sort_keys;
    for (auto [column, direction] : keys) sort_keys.push_back({column, direction == 1});
    // The focus stays on its row, wherever the sort puts it.
    const QPoint focus = grid_->FocusedCell();
    // Read before the sort, because model rows mean something else afterwards. If data row 7 has
    // the focus at model row 3 and the sort moves it to row 10, the focus goes to row 10. In a
    // heading row the focus stays where it is.
    const int data_row = model_->DataRowAt(focus.y());
    model_->Sort(sort_keys);
    grid_->CollapseSelection();
    if (focus.x() >= 0)
        grid_->FocusCell(data_row >= 0 ? model_->ModelRowOf(data_row) : focus.y(), focus.x());
    if (!store) return;
    doc->has_sort = true;
    doc->Touch();
}

void CGridView::OnSortAscending() {
    const int c = grid_->FocusedCell().x();
    // The row number column and a missing focus have no document column to sort by.
    if (c < 1) return;
    SortBy({{c - 1, 0}}, false);
    CGridDoc* doc = GetGridDoc();
    doc->has_sort = true;
    doc->Sheet(current_sheet_).sort_cols[0] = c - 1;
    doc->Sheet(current_sheet_).sort_dirs[0] = 0;
    doc->Touch();
    // Remembered so that a header click on the same column turns the direction instead of starting
    // again at ascending.
    sort_column_ = c;
    sort_descending_ = false;
    grid_->header()->setSortIndicator(c, Qt::AscendingOrder);
}

void CGridView::OnSortDescending() {
    const int c = grid_->FocusedCell().x();
    if (c < 1) return;
    SortBy({{c - 1, 1}}, false);
    CGridDoc* doc = GetGridDoc();
    doc->has_sort = true;
    doc->Sheet(current_sheet_).sort_cols[0] = c - 1;
    doc->Sheet(current_sheet_).sort_dirs[0] = 1;
    doc->Touch();
    sort_column_ = c;
    // With this set, the next header click on the same column goes back to ascending.
    sort_descending_ = true;
    grid_->header()->setSortIndicator(c, Qt::DescendingOrder);
}

// After a fill sort_column_ is -1, so the first click on a column sorts ascending, the second
// descending and the third ascending again. A click on another column starts at ascending.
void CGridView::OnHeaderClicked(int section) {
    CGridDoc* doc = GetGridDoc();
    if (!doc || filling_) return;
    // A click sorts by the column alone; a second click turns the direction.
    const bool descending = section == sort_column_ && !sort_descending_;
    sort_column_ = section;
    sort_descending_ = descending;
    GridSheet& sh = doc->Sheet(current_sheet_);
    // -1 marks an unused key. The three are cleared together so that the second and third keys of
    // an earlier dialog sort do not linger beside the clicked column.
    sh.sort_cols = {-1, -1, -1};
    sh.sort_dirs = {-1, -1, -1};
    // The row number column has no document column behind it. Sorting without keys puts the rows
    // back in the sheet's own order, and the stored keys stay cleared.
    if (section == 0) {
        SortBy({}, false);
    } else {
        SortBy({{section - 1, descending ? 1 : 0}}, false);
        sh.sort_cols[0] = section - 1;
        sh.sort_dirs[0] = descending ? 1 : 0;
    }
    doc->has_sort = true;
    grid_->header()->setSortIndicator(section, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    doc->Touch();
}

void CGridView::OnSortDialog() {
    CGridDoc* doc = GetGridDoc();
    if (!doc) return;
    CSortDlg dialog(*doc, current_sheet_, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // Override cursors stack up in Qt, so each one set needs one restore; nothing between here and
    // the restore may return early.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::vector<std::pair<int, int>> keys = dialog.Keys();
    GridSheet& sh = doc->Sheet(current_sheet_);
    // Cleared first, since the dialog may give fewer than three keys and the old ones must not
    // remain behind them.
    sh.sort_cols = {-1, -1, -1};
    sh.sort_dirs = {-1, -1, -1};
    for (std::size_t n = 0; n < keys.size() && n < 3; ++n) {
        sh.sort_cols[n] = keys[n].first;
        sh.sort_dirs[n] = keys[n].second;
    }
    // Without keys, a sheet that was sorted still goes through SortBy to get its own order back.
    // One that was not sorted has nothing to undo.
    if (!keys.empty() || dialog.WasSorted()) {
        // The control sorts by each column once, with the direction of its last list.
        std::vector<std::pair<int, int>> control;
        // Keys (4, 0), (2, 1), (4, 1) become (4, 1), (2, 1): a repeated column keeps its first
        // place and takes its last direction. The sheet still stores the keys as they were chosen.
        for (auto key : keys) {
            auto same = std::find_if(control.begin(), control.end(), [&](auto& k) { return k.first == key.first; });
            if (same == control.end()) control.push_back(key);
            else same->second = key.second;
        }
        SortBy(control, true);
        grid_->header()->setSortIndicator(keys.empty() ? -1 : keys[0].first + 1,
                                          !keys.empty() && keys[0].second == 1 ? Qt::DescendingOrder
                                                                               : Qt::AscendingOrder);
    }
    QApplication::restoreOverrideCursor();
}

// Turns the hidden rows of the sheet back to shown and leaves other states, such as excluded,
// alone. The model is refreshed rather than refilled, so a sort in the grid survives.
void CGridView::UnhideAllRows() {
    CGridDoc* doc = GetGridDoc();
    GridSheet& sh = doc->Sheet(current_sheet_);
    for (int i = 0; i < sh.data_rows; ++i) {
        std::int32_t& state = sh.row_states[static_cast<std::size_t>(sh.fixed_rows + i)];
        if (state == kRowHidden) state = kRowShown;
    }
    doc->Touch();
    model_->RefreshRows();
    grid_->CollapseSelection();
    if (model_->rowCount() > 0) grid_->FocusCell(0, grid_->FirstDataColumn());
}

void CGridView::OnFilter() {
    CGridDoc* doc = GetGridDoc();
    if (!doc) return;
    GridSheet& sh = doc->Sheet(current_sheet_);
    CFilterDlg dialog(*doc, current_sheet_, sh.filter, session_, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // Stored before it is applied, because apply_grid_filter is given the document and the sheet
    // but not the text.
    sh.filter = dialog.FilterText();
    doc->Touch();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A small window tells what is going on while the rows are decided.
    CWaitDlg wait(sh.filter.empty() ? "Clearing." : "Filtering.", this);
    wait.show();
    // FillSheet is used here because it builds the row order anew from the row states, whereas
    // RefreshRows would keep the old order.
    if (!sh.filter.empty() && apply_grid_filter(*doc, current_sheet_, false, session_)) {
        FillSheet(current_sheet_);
    } else {
        // Reached with an empty text or when the filter call gave zero. In the second case the
        // text is removed again, so the sheet does not claim a filter while its hidden rows are
        // shown.
        if (!sh.filter.empty()) {
            sh.filter.clear();
            doc->Touch();
        }
        UnhideAllRows();
    }
    QApplication::restoreOverrideCursor();
    GetDocument()->UpdateAllViews(this);
}

void CGridView::OnClearFilter() {
    CGridDoc* doc = GetGridDoc();
    if (!doc) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CWaitDlg wait("Clearing.", this);
    wait.show();
    // Only a non-zero result leads to the rows being shown again; on zero the grid and the other
    // views stay as they are.
    const bool cleared = apply_grid_filter(*doc, current_sheet_, true, session_) != 0;
    wait.hide();
    QApplication::restoreOverrideCursor();
    if (cleared) {
        UnhideAllRows();
        GetDocument()->UpdateAllViews(this);
    }
}

void CGridView::OnUpdateFilter(fw::CommandState& state) {
    const CGridDoc* doc = GetGridDoc();
    // The sheet count is tested first because a document without sheets has no current sheet to
    // ask.
    state.SetCheck(doc && doc->GetSheetCount() > current_sheet_ && !doc->Sheet(current_sheet_).filter.empty());
}

// The model rows a command works on: the block if it spans more than one row, otherwise the
// focused row. Heading rows may be among them and the row may be negative, so callers sort that
// out.
std::pair<int, int> CGridView::RowRange() const {
    const fw::ReportBlock& b = grid_->Block();
    if (grid_->HasBlockSelection() && b.bottom > b.top) return {b.top, b.bottom};
    const int r = grid_->FocusedCell().y();
    return {r, r};
}

// Does the same for columns, in grid numbering. The range may start at the row number column,
// which callers that change columns raise to 1.
std::pair<int, int> CGridView::ColumnRange() const {
    const fw::ReportBlock& b = grid_->Block();
    if (grid_->HasBlockSelection() && b.right > b.left) return {b.left, b.right};
    const int c = grid_->FocusedCell().x();
    return {c, c};
}

void CGridView::OnHideRows() {
    CGridDoc* doc = GetGridDoc();
    if (!doc) return;
    auto [top, bottom] = RowRange();
    const int h = model_->HeadingRows();
    // Heading rows cannot be hidden: with one heading, a block over rows 0 to 3 becomes 1 to 3.
    // With the focus in the heading itself, bottom falls below top and nothing happens.
    top = std::max(top, h);
    if (bottom < top || top < 0) return;
    const int shown = model_->rowCount() - h;
    // At least one data row has to stay visible. The rows are compared with those on display now,
    // so rows hidden earlier do not count.
    if (bottom - top + 1 >= shown) {
        show_warning("You may not hide all rows.");
        return;
    }
    GridSheet& sh = doc->Sheet(current_sheet_);
    // The model is not refreshed until the loop is done. Refreshing inside it would shift the
    // model rows and hide the wrong ones.
    for (int r = top; r <= bottom; ++r) {
        const int i = model_->DataRowAt(r);
        if (i >= 0) sh.row_states[static_cast<std::size_t>(sh.fixed_rows + i)] = kRowHidden;
    }
    // Rows below the block move up, so the focus goes to its top. With 11 model rows and one
    // heading, hiding 4 to 6 focuses row 4; hiding 8 to 10 leaves nothing below and focuses row 7.
    const int focus_row = bottom + 1 < model_->rowCount() ? top : std::max(h, top - 1);
    const int column = grid_->FocusedCell().x();
    model_->RefreshRows();
    grid_->FocusCell(std::min(focus_row, model_->rowCount() - 1), column);
    doc->Touch();
    grid_->CollapseSelection();
}

void CGridView::OnUnhideRows() {
    CGridDoc* doc = GetGridDoc();
    if (!doc) return;
    GridSheet& sh = doc->Sheet(current_sheet_);
    // The order includes hidden rows, which the model rows do not, so hidden neighbours can be
    // found here. The reference stays good because RefreshRows does not change the order.
    const std::vector<int>& order = model_->Order();
    auto state_of = [&](std::size_t k) -> std::int32_t& {
        return sh.row_states[static_cast<std::size_t>(sh.fixed_rows + order[k])];
    };
    // Finds where a model row stands in the full order; -1 for a heading row or one outside the
    // grid.
    auto position = [&](int model_row) -> long {
        const int i = model_->DataRowAt(model_row);
        for (std::size_t k = 0; k < order.size(); ++k)
            if (order[k] == i) return static_cast<long>(k);
        return -1;
    };
    auto [top, bottom] = RowRange();
    const int column = grid_->FocusedCell().x();
    // A single row opens the gaps next to it. In the order shown, hidden, hidden, shown with the
    // focus on the last, both hidden rows come back and the walk stops at the first.
    if (top == bottom) {
        const long at = position(top);
        if (at < 0) return;
        // Outward from the focused row, every hidden neighbour up to the first shown one.
        for (long k = at + 1; k < static_cast<long>(order.size()) && state_of(static_cast<std::size_t>(k)) < 0; ++k)
            state_of(static_cast<std::size_t>(k)) = kRowShown;
        for (long k = at - 1; k >= 0 && state_of(static_cast<std::size_t>(k)) < 0; --k)
            state_of(static_cast<std::size_t>(k)) = kRowShown;
    } else {
        // With a block, the hidden rows between its first and last data row come back. A block
        // that lies wholly in the headings ends before the first data row, so the loop below
        // changes nothing or the command returns.
        const long first = position(std::max(top, model_->HeadingRows()));
        const long last = position(bottom);
        if (first < 0 || last < 0) return;
        for (long k = first; k <= last; ++k)
            if (state_of(static_cast<std::size_t>(k)) == kRowHidden) state_of(static_cast<std::size_t>(k)) = kRowShown;
    }
    // Taken before the refresh, as rows that reappear above push the focused one down; its new
    // place is looked up afterwards.
    const int focused_data = model_->DataRowAt(grid_->FocusedCell().y());
    model_->RefreshRows();
    const int again = focused_data >= 0 ? model_->ModelRowOf(focused_data) : grid_->FocusedCell().y();
    grid_->FocusCell(std::max(0, again), column);
    doc->Touch();
}

void CGridView::OnHideColumns() {
    CGridDoc* doc = GetGridDoc();
    if (!doc) return;
    auto [left, right] = ColumnRange();
    // The row number column cannot be hidden.
    left = std::max(left, 1);
    if (right < left) return;
    GridSheet& sh = doc->Sheet(current_sheet_);
    int visible = 0;
    for (int c = 1; c <= sh.Cols(); ++c)
        if (!grid_->isColumnHidden(c)) ++visible;
    int in_range = 0;
    for (int c = left; c <= right; ++c)
        if (!grid_->isColumnHidden(c)) ++in_range;
    // Columns already hidden count on neither side. With 5 visible columns, a block that holds all
    // 5 is refused and one that holds 4 is accepted.
    if (in_range >= visible) {
        show_warning("You may not hide all columns.");
        return;
    }
    // The frozen count covers visible columns, so each fixed column hidden below takes one off.
    int frozen = grid_->FrozenColumns();
    for (int c = left; c <= right; ++c) {
        if (grid_->isColumnHidden(c)) continue;
        std::int32_t& w = sh.col_widths[static_cast<std::size_t>(c - 1)];
        // The sign marks the column as hidden and the amount keeps its width: 80 becomes -80, and
        // OnUnhideColumns turns it back.
        if (w > 0) w = -w;
        if (c - 1 < sh.fixed_cols) --frozen;
        grid_->SetColumnHiddenEverywhere(c, true);
    }
    grid_->SetFrozenColumns(frozen);
    // The focus needs a visible column: the nearest one to the right of the range, or else the
    // nearest to the left. One exists because the check above left at least one.
    int next = right + 1;
    while (next <= sh.Cols() && grid_->isColumnHidden(next)) ++next;
    if (next > sh.Cols()) {
        next = left - 1;
        while (next > 0 && grid_->isColumnHidden(next)) --next;
    }
    grid_->FocusCell(std::max(0, grid_->FocusedCell().y()), next);
    doc->Touch();
    grid_->CollapseSelection();
}

void CGridView::OnUnhideColumns() {
    CGridDoc* doc = GetGridDoc();
    if (!doc) return;
    GridSheet& sh = doc->Sheet(current_sheet_);
    auto [left, right] = ColumnRange();
    if (left < 0) return;
    std::vector<int> unhide;
    // From a single column the walk runs both ways through adjoining hidden columns up to the
    // first visible one. With 3 and 4 hidden and the focus on 5, it collects 4 and then 3. The row
    // number column is a valid start, so hidden columns at the left edge can be reached.
    if (left == right) {
        for (int c = left + 1; c <= sh.Cols() && grid_->isColumnHidden(c); ++c) unhide.push_back(c);
        for (int c = left - 1; c >= 1 && grid_->isColumnHidden(c); --c) unhide.push_back(c);
    } else {
        for (int c = std::max(1, left); c <= right; ++c)
            if (grid_->isColumnHidden(c)) unhide.push_back(c);
    }
    int frozen = grid_->FrozenColumns();
    for (int c : unhide) {
        std::int32_t& w = sh.col_widths[static_cast<std::size_t>(c - 1)];
        if (w < 0) w = -w;
        if (w == 0) w = kDefaultWidth;
        // Showing a section can make the header report a new size, which OnColumnResized must not
        // store as if the user had dragged it.
        filling_ = true;
        grid_->SetColumnHiddenEverywhere(c, false);
        // Columns sized through OnColumnWidth get their stored width set again; for others the
        // grid is just told to show them.
        if (sized_columns_.count({current_sheet_, c - 1}) != 0) grid_->SetColumnWidthEverywhere(c, w);
        filling_ = false;
        if (c - 1 < sh.fixed_cols) ++frozen;
    }
    grid_->SetFrozenColumns(frozen);
    doc->Touch();
}

void CGridView::OnColumnResized(int section, int, int size) {
    CGridDoc* doc = GetGridDoc();
    // Takes in sizes dragged by the user. Changes made by the view, the row number column and
    // hidden columns are passed over; storing a positive size for a hidden column would lose its
    // mark.
    if (filling_ || !doc || section < 1 || grid_->isColumnHidden(section)) return;
    GridSheet& sh = doc->Sheet(current_sheet_);
    if (section - 1 >= sh.Cols() || size <= 0) return;
    // An unchanged size does not touch the document.
    if (sh.col_widths[static_cast<std::size_t>(section - 1)] == size) return;
    sh.col_widths[static_cast<std::size_t>(section - 1)] = size;
    doc->Touch();
}

void CGridView::OnColumnWidth() {
    CGridDoc* doc = GetGridDoc();
    if (!doc) return;
    auto [left, right] = ColumnRange();
    if (left < 0) return;
    CExtentDlg dialog(this);
    dialog.m_bRows = false;
    // The dialog opens with the width of the leftmost column of the range, whatever the others
    // have.
    dialog.m_dValue = grid_->columnWidth(std::max(left, 0));
    if (dialog.exec() != QDialog::Accepted) return;
    // The width in whole pixels, the fraction dropped.
    const int width = static_cast<int>(std::min(dialog.m_dValue, 1e6));
    GridSheet& sh = doc->Sheet(current_sheet_);
    if (dialog.m_bApplyToAll) {
        left = 1;
        right = sh.Cols();
    }
    bool changed = false;
    for (int c = std::max(1, left); c <= right; ++c) {
        // A hidden column keeps its negative width. Writing a positive one would make it appear at
        // the next layout.
        if (grid_->isColumnHidden(c)) continue;
        filling_ = true;
        grid_->SetColumnWidthEverywhere(c, width);
        filling_ = false;
        sh.col_widths[static_cast<std::size_t>(c - 1)] = width;
        // Remembered per sheet and document column for OnUnhideColumns.
        sized_columns_.insert({current_sheet_, c - 1});
        changed = true;
    }
    if (changed) doc->Touch();
}

void CGridView::OnReportOptions() {
    CGridDoc* doc = GetGridDoc();
    if (!doc) return;
    CDataReportOptionsDlg dialog(doc->options, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const GridDocOptions& chosen = dialog.Options();
    // These are the values the dialog's controls can change. Pressing OK without a change leaves
    // the document untouched.
    if (chosen.flags == doc->options.flags && chosen.row_layout == doc->options.row_layout &&
        chosen.first_year == doc->options.first_year)
        return;
    doc->options = chosen;
    doc->Touch();
}

void CGridView::OnFreezeColumns() {
    CGridDoc* doc = GetGridDoc();
    if (!doc) return;
    // The grid's count includes the row number column, so the dialog shows one less and the answer
    // gets one more.
    const int c = grid_->FrozenColumns();
    CGetStringDlg dialog(this);
    dialog.m_strCaption = "Enter number of freeze columns";
    dialog.m_strText = std::to_string(c - 1);
    dialog.m_bDigitsOnly = true;
    if (dialog.exec() != QDialog::Accepted || dialog.m_strText.empty()) return;
    bool ok = false;
    const int n = QString::fromStdString(dialog.m_strText).toInt(&ok);
    if (!ok) return;
    const int k = n + 1;
    GridSheet& sh = doc->Sheet(current_sheet_);
    // An unchanged number is ignored, and so is one that would leave no column of the sheet
    // unfrozen.
    if (k == c || k > sh.Cols()) return;
    // With one fixed and nine data columns the count is 2. Entering 3 gives k = 4 and a change of
    // 2, so the sheet gets three fixed and seven data columns. Working with the difference keeps
    // hidden fixed columns, which the grid does not count, among the fixed ones.
    const int change = k - c;
    if (sh.fixed_cols + change < 0 || sh.data_cols - change < 0) return;
    sh.fixed_cols += change;
    sh.data_cols -= change;
    // The column order covers the data columns, whose number changed.
    if (doc->kind & kGridKindColumnOrder) {
        // The old order no longer fits the new number of data columns, so it starts again as 0, 1,
        // 2 and so on.
        sh.order.resize(static_cast<std::size_t>(sh.data_cols));
        for (int j = 0; j < sh.data_cols; ++j) sh.order[static_cast<std::size_t>(j)] = j;
    }
    doc->Touch();
    FillSheet(current_sheet_);
}

// Sets the state of a command that toggles a format bit on columns. The flags of the first data
// row speak for the whole column, which keeps the check quick on long sheets.
void CGridView::OnUpdateCellBit(fw::CommandState& state, std::uint32_t bit) {
    const CGridDoc* doc = GetGridDoc();
    if (!doc || doc->GetSheetCount() == 0) {
        state.Enable(false);
        return;
    }
    const GridSheet& sh = doc->Sheet(current_sheet_);
    // Whole numbers, column labels and text cannot take the format, and neither can a hidden
    // column or a sheet without data rows.
    auto qualifies = [&](int c) {
        if (c < 1 || c > sh.Cols() || sh.data_rows == 0 || grid_->isColumnHidden(c)) return false;
        return (doc->CellFlags(current_sheet_, sh.fixed_rows, c - 1) & (kCellInteger | kCellColumnLabel | kCellText)) == 0;
    };
    auto has_bit = [&](int c) { return (doc->CellFlags(current_sheet_, sh.fixed_rows, c - 1) & bit) != 0; };
    auto [left, right] = ColumnRange();
    if (right > left) {
        int with = 0;
        int visible = 0;
        for (int c = left; c <= right; ++c) {
            if (c < 1 || grid_->isColumnHidden(c)) continue;
            ++visible;
            if (has_bit(c)) ++with;
        }
        // A range is enabled without looking at its columns; ToggleCellBit passes over those that
        // do not qualify.
        state.Enable(true);
        // Mixed columns show as unchecked: the ribbon has no third state.
        state.SetCheck(visible > 0 && with == visible);
        return;
    }
    state.Enable(qualifies(left));
    // The test for a valid column comes first, so flags are not read for the row number column or
    // without data rows.
    state.SetCheck(qualifies(left) && has_bit(left));
}

void CGridView::OnUpdatePercent(fw::CommandState& state) { OnUpdateCellBit(state, kCellPercent); }
void CGridView::OnUpdateProbability(fw::CommandState& state) { OnUpdateCellBit(state, kCellProbability); }

void CGridView::ToggleCellBit(std::uint32_t bit) {
    CGridDoc* doc = GetGridDoc();
    if (!doc) return;
    GridSheet& sh = doc->Sheet(current_sheet_);
    auto qualifies = [&](int c) {
        if (c < 1 || c > sh.Cols() || sh.data_rows == 0 || grid_->isColumnHidden(c)) return false;
        return (doc->CellFlags(current_sheet_, sh.fixed_rows, c - 1) & (kCellInteger | kCellColumnLabel | kCellText)) == 0;
    };
    auto [left, right] = ColumnRange();
    const QPoint focus = grid_->FocusedCell();
    const fw::ReportBlock block = grid_->Block();
    if (right > left) {
        // The whole range is read before anything is written, so one decision holds for it: if a
        // single cell lacks the bit, the qualifying columns all get it, and otherwise all lose it.
        // A mixed range thus becomes uniform at the first use.
        bool any_lacking = false;
        for (int c = left; c <= right; ++c)
            if (qualifies(c))
                for (int i = 0; i < sh.data_rows; ++i)
                    any_lacking = any_lacking || !(sh.flags[sh.At(sh.fixed_rows + i, c - 1)] & bit);
        for (int c = left; c <= right; ++c)
            if (qualifies(c))
                for (int i = 0; i < sh.data_rows; ++i) {
                    std::uint32_t& f = sh.flags[sh.At(sh.fixed_rows + i, c - 1)];
                    f = any_lacking ? (f | bit) : (f & ~bit);
                }
    } else if (left >= 1 && left <= sh.Cols()) {
        // For one column the bit is flipped cell by cell, without regard to what the other rows
        // hold.
        for (int i = 0; i < sh.data_rows; ++i) sh.flags[sh.At(sh.fixed_rows + i, left - 1)] ^= bit;
    } else {
        return;
    }
    doc->Touch();
    // A copy, not a reference: FillSheet clears the model's keys, and the sort has to be applied
    // again afterwards. The focus and the block were saved above for the same reason.
    const std::vector<GridSortKey> keys = model_->SortKeys();
    FillSheet(current_sheet_);
    if (!keys.empty()) model_->Sort(keys);
    grid_->FocusCell(focus.y(), focus.x());
    grid_->SetBlock(block);
}

void CGridView::OnPercent() { ToggleCellBit(kCellPercent); }
void CGridView::OnProbability() { ToggleCellBit(kCellProbability); }

void CGridView::OnUpdateCharts(fw::CommandState& state) {
    const CGridDoc* doc = GetGridDoc();
    // Waterfall charts come from a portfolio's chart builder.
    state.Enable(doc && state.id != kCommandTreeLastChart && doc->GetSheetCount() > 0);
}

void CGridView::OnRatioChart(std::uint32_t kind) {
    CGridDoc* doc = GetGridDoc();
    CBubbleDoc* chart = build_grid_ratio_chart(*doc, current_sheet_, kind);
    if (!chart) return;
    // The chart is formatted before it is first shown; cancelling the sheet discards it.
    if (!run_bubble_format_chart(*chart, this)) {
        doc->workspace->CloseDocument(chart);
        return;
    }
    shell_.ActivateDocument(chart);
}

void CGridView::OnChart(int id) {
    CGridDoc* doc = GetGridDoc();
    if (!doc) return;
    // Bubble, X-Y and ratio charts share one path and are handed on with their kind. The rest of
    // the method serves bar and column charts, plain or stacked.
    if (id == kCommandTreeFirstChart || id == kCommandXYChart || id == kCommandRatioChart) {
        OnRatioChart(id == kCommandXYChart ? kGridXYChart : id == kCommandRatioChart ? kGridRatioChart : kGridBubbleChart);
        return;
    }
    const bool stacked = id == kCommandStackedBarChart || id == kCommandStackedColumnChart;
    const bool bar = id == kCommandBarChart || id == kCommandStackedBarChart;
    if (!(stacked || id == kCommandBarChart || id == kCommandAddChart)) return;
    const GridSheet& sh = doc->Sheet(current_sheet_);
    const int h = model_->HeadingRows();
    const fw::ReportBlock b = grid_->Block();
    const bool has_block = grid_->HasBlockSelection();
    ReportChartRequest q;
    q.bar = bar;
    q.stacked = stacked;
    q.sheet = current_sheet_;
    const bool totals = (doc->doc_flags & kGridTotalsRow) != 0;
    if (!stacked) {
        if (!has_block) {
            show_warning("Please select the data you wish to chart first.");
            return;
        }
        const int answer = ask_yes_no_cancel(
            "Create chart with report columns clustered by project? (No creates chart with projects clustered by report column.)");
        if (answer == IDCANCEL) return;
        // No means projects clustered by report column.
        q.by_columns = answer != IDYES;
        q.first_column = b.left - 1;
        q.last_column = b.right - 1;
        // Collected in display order, so the chart follows a sort made in the grid and leaves out
        // hidden rows. Heading rows in the block are skipped.
        for (int r = std::max(b.top, h); r <= b.bottom; ++r)
            if (model_->DataRowAt(r) >= 0) q.rows.push_back(model_->DataRowAt(r));
        // Positions among the shown data rows. With 2 headings, a block over rows 1 to 6 gives 0
        // to 4.
        q.first_row = std::max(0, b.top - h);
        q.last_row = std::max(0, b.bottom - h);
        const int n = static_cast<int>(q.rows.size());
        const int s = doc->CountShownRows(current_sheet_);
        // With 10 shown rows of which one holds totals, a block of 9 sets 0x10, a block of 10 sets
        // both bits and a smaller one sets neither. Without a totals row, 0x10 needs all 10.
        if (n == s || (totals && n == s - 1)) q.grid_flags |= 0x10;
        if (totals && n == s) q.grid_flags |= 0x20;
    } else {
        const bool wide = has_block && b.right > b.left;
        const std::string question = std::string("By what would you like the data stacked in the ") +
                                     (bar ? "bar" : "column") + " chart?";
        PromptRequest request;
        request.style = PromptStyle::Buttons;
        request.caption = "Stacked Chart";
        request.question = question;
        if (doc->GetSheetCount() < 2) {
            // One sheet and one column: the projects are stacked without a question.
            if (wide) {
                request.button_count = 3;
                request.yes_text = "&Project";
                request.first_option = "Co&lumn";
                const int answer = ask_prompt(request);
                if (answer == kPromptCancel) return;
                q.by_columns = answer == kPromptFirstOption;
            }
        } else {
            // Stacking by column makes sense with several columns selected, so its button is added
            // just for a wide block.
            request.button_count = wide ? 4 : 3;
            request.yes_text = "Sheet &total";
            request.first_option = "&Project";
            request.second_option = "Co&lumn";
            const int answer = ask_prompt(request);
            if (answer == kPromptCancel) return;
            q.sheet_totals = answer == kPromptYes;
            q.by_columns = answer == kPromptSecondOption;
        }
        if (q.sheet_totals) {
            std::vector<std::string> names;
            for (int s = 0; s < doc->GetSheetCount(); ++s) names.push_back(doc->Sheet(s).name);
            std::vector<std::string> chosen;
            // Cancelling the choice of sheets gives up the whole chart.
            if (!host_.ChooseSeveral("Select Sheets to Include", names, chosen)) return;
            // Each chosen name stands for the first sheet of that name.
            for (const std::string& name : chosen) {
                const auto at = std::find(names.begin(), names.end(), name);
                if (at != names.end()) q.sheets.push_back(static_cast<int>(at - names.begin()));
            }
        }
        q.grid_flags = 0x10;
        q.first_column = (wide ? b.left : grid_->FocusedCell().x()) - 1;
        q.last_column = (wide ? b.right : grid_->FocusedCell().x()) - 1;
        // A stacked chart takes the shown data rows of the whole grid, whatever rows the block
        // covers. In a grid with totals the last one is then dropped.
        for (int r = h; r < model_->rowCount(); ++r) q.rows.push_back(model_->DataRowAt(r));
        if (totals && !q.rows.empty()) q.rows.pop_back();
        q.first_row = 0;
        q.last_row = static_cast<int>(q.rows.size()) - 1;
    }
    // The name column (and a project-ID column) is never charted.
    q.first_column = std::max(q.first_column, (doc->doc_flags & kGridProjectIdColumn) ? 2 : 1);
    q.last_column = std::min(q.last_column, sh.Cols() - 1);
    // Happens when nothing but the name column was selected: first becomes 1 while last stays 0.
    if (q.last_column < q.first_column) return;
    CBarGraphDoc* chart = create_report_chart(*doc, q);
    if (!chart) return;
    shell_.WorkspaceChanged();
    shell_.ActivateDocument(chart);
}

void CGridView::OnUpdateReconnect(fw::CommandState& state) {
    const CGridDoc* doc = GetGridDoc();
    // Applies to endpoint databases that are neither a model's current endpoints nor reconnected
    // already.
    state.Enable(doc && (doc->doc_flags & kGridEndpointDatabase) &&
                 !(doc->doc_flags & (kGridCurrentEndpoints | kGridReconnected)));
}

void CGridView::OnReconnect() {
    CGridDoc* doc = GetGridDoc();
    if (!doc) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The endpoints put back close the model's own grid window; the frame is told afterwards
    // without going through the view.
    fw::Shell& shell = shell_;
    ReconnectWindows windows(shell, host_);
    reconnect_endpoints(*doc, nullptr, false, true, windows);
    QApplication::restoreOverrideCursor();
    shell.WorkspaceChanged();
}

void CGridView::OnUpdateClearMemory(fw::CommandState& state) {
    const CGridDoc* doc = GetGridDoc();
    // The model is looked up by its key each time rather than kept as a pointer, so one that has
    // gone is simply not found.
    CJovInputDoc* model = doc && doc->workspace ? doc->workspace->FindRunnableByKey(doc->main_model_key) : nullptr;
    state.Enable(doc && (doc->doc_flags & kGridCurrentEndpoints) && model && model->HasMemoryToClear());
}

void CGridView::OnClearMemory() {
    CGridDoc* doc = GetGridDoc();
    CJovInputDoc* model = doc && doc->workspace ? doc->workspace->FindRunnableByKey(doc->main_model_key) : nullptr;
    if (!model) return;
    // Clearing the memory may close this window: nothing of it is used afterwards.
    fw::Shell& shell = shell_;
    // The model's window comes to the front only if something was cleared; otherwise the view
    // stays active.
    if (host_.ClearModelMemory(*model)) shell.ActivateDocument(model);
}

void CGridView::OnUpdateDisabled(fw::CommandState& state) { state.Enable(false); }

void CGridView::OnUpdateExport(fw::CommandState& state) {
    // Export > Data writes the sheet shown (a report) or the endpoints (an endpoint grid).
    const CGridDoc* doc = GetGridDoc();
    state.Enable(doc != nullptr && doc->GetSheetCount() > 0);
}

void CGridView::OnCopy() {
    // The command reaches the view even when the log has the focus, so the log is served first.
    // Calling by name covers both kinds of text box, which share no base class with a copy slot.
    if (QWidget* log = log_focus(this)) {
        QMetaObject::invokeMethod(log, "copy");
        return;
    }
    grid_->Copy();
}

void CGridView::OnSelectAll() {
    if (QWidget* log = log_focus(this)) {
        QMetaObject::invokeMethod(log, "selectAll");
        return;
    }
    grid_->SelectAllCells();
}

void CGridView::OnUpdateLogEdit(fw::CommandState& state) {
    QWidget* log = log_focus(this);
    if (!log) {
        state.Enable(false);
        return;
    }
    // Paste depends on text in the clipboard, while cut and clear need a selection in the log.
    // With the focus elsewhere the three are disabled, as the grid is read-only.
    if (state.id == kEditPaste) {
        state.Enable(!QApplication::clipboard()->text().isEmpty());
        return;
    }
    state.Enable(log_has_selection(log));
}

void CGridView::OnLogEdit(int id) {
    QWidget* log = log_focus(this);
    if (!log) return;
    const char* method = id == kEditCut ? "cut" : id == kEditPaste ? "paste" : "clear";
    QMetaObject::invokeMethod(log, method);
}

void CGridView::OnExport() {
    CGridDoc* doc = GetGridDoc();
    if (!doc || doc->GetSheetCount() == 0) return;
    const bool endpoints = (doc->doc_flags & kGridEndpointDatabase) != 0;
    // A report of several sheets writes the sheet shown or all of them, as the user says.
    bool all_sheets = false;
    // Endpoint grids skip this question, and so do reports with a single sheet.
    if (!endpoints && doc->GetSheetCount() > 1) {
        PromptRequest request;
        request.button_count = 3;
        request.caption = "Export";
        request.question = kExportSheetsQuestion;
        request.yes_text = "Current &sheet";
        request.first_option = "&All sheets";
        const int answer = ask_prompt(request);
        if (answer == kPromptCancel) return;
        all_sheets = answer == kPromptFirstOption;
    }
    std::string proposed;
    // A report of several sheets proposes the name of the sheet on display, a single one the
    // document's title. For all sheets nothing is proposed, as a directory is asked for.
    if (!all_sheets)
        proposed = proposed_export_name(doc->GetSheetCount() > 1 ? doc->Sheet(current_sheet_).name : doc->title);
    const std::string path = host_.AskExportPath(endpoints ? std::string() : proposed,
                                                 all_sheets ? "Select Directory" : "Export");
    // Cancelling ends here, before the wait cursor is set.
    if (path.empty()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (endpoints) {
        // The question about state names is put for files that are not XML; an XML path skips it
        // and names stays false.
        const bool names = !is_xml_path(path) &&
                           ask_yes_no("Endpoints can be exported with state names (as displayed in the grid) or with "
                                      "state numbers for each endpoint.\r\n\r\n(Note: when IMPORTING endpoints, state "
                                      "numbers must be used. If you intend to re-import this file or are using it as "
                                      "an example for the import format, export with state numbers.)\r\n\r\nExport "
                                      "endpoints with state names?");
        export_endpoint_database(*doc, path, names);
    } else {
        export_report(*doc, current_sheet_, all_sheets, path);
    }
    QApplication::restoreOverrideCursor();
}

void CGridView::OnFindReplace(int id) {
    if (GetGridDoc()) find_replace_in_grid(*grid_, id, this);
}

}  // namespace jov
