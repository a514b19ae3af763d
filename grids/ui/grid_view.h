// The window of a grid document (`CGridView`): the report grid over one sheet at a time, a tab
// per sheet along the bottom, and the GRID tab's commands: sorting, the row filter, hiding and
// unhiding rows and columns, column widths, frozen columns, the percent and probability
// formats, charts from the selected cells, reconnecting endpoints and clearing the model's
// memory. Every change is written into the document at once and stamps its change time.
// GUI thread only.
#pragma once

#include <set>
#include <utility>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/doc_template.h"
#include "framework/document.h"
#include "framework/report_ctrl.h"
#include "grids/ui/grid_host.h"

class QTabBar;

namespace jov {

class CGridDoc;
class CJovInputDoc;
class DesktopSession;
class GridTableModel;
namespace fw {
class Shell;
}

// The templates of grid documents: 549 endpoint databases, 613 data grids. The views they
// make ask `shell`, `host` and `session` (the row filter's run), which outlive them.
struct GridTemplate {
    fw::DocTemplate::Matcher matches;
    fw::DocTemplate::ViewFactory make_view;
};
GridTemplate grid_template(int resource_id, fw::Shell& shell, GridHost& host,
                           DesktopSession& session);

class CGridView : public fw::View {
    Q_OBJECT
public:
    CGridView(fw::Document* document, fw::Shell& shell, GridHost& host, DesktopSession& session,
              QWidget* parent = nullptr);
    ~CGridView() override;

    CGridDoc* GetGridDoc() const;
    fw::ReportCtrl* Grid() const { return grid_; }
    GridTableModel* Model() const { return model_; }
    QTabBar* Tabs() const { return tabs_; }
    int CurrentSheet() const { return current_sheet_; }

    void OnUpdate(fw::View* sender, int hint) override;
    void OnActivateView(bool active) override;
    const fw::CommandTable& Commands() const override;

    // Shows sheet `sheet` in the grid.
    void FillSheet(int sheet);
    // Shows every data row again that is not excluded (after a filter is removed).
    void UnhideAllRows();
    // The help topic of the document's kind.
    std::string HelpTopic() const;

    void OnSortAscending();
    void OnSortDescending();
    void OnSortDialog();
    void OnFilter();
    void OnClearFilter();
    void OnHideRows();
    void OnUnhideRows();
    void OnHideColumns();
    void OnUnhideColumns();
    void OnColumnWidth();
    void OnFreezeColumns();
    void OnReportOptions();
    void OnPercent();
    void OnProbability();
    void OnChart(int id);
    // A bubble, X-Y or ratio chart of the sheet's rows, formatted before it opens.
    void OnRatioChart(std::uint32_t kind);
    void OnReconnect();
    void OnClearMemory();
    void OnCopy();
    void OnSelectAll();
    void OnLogEdit(int id);
    void OnExport();
    // Find (Ctrl+F), Find Next (F3) and Replace (Ctrl+H) over the sheet's cells.
    void OnFindReplace(int id);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void SortBy(const std::vector<std::pair<int, int>>& keys, bool store);
    void OnHeaderClicked(int section);
    void OnColumnResized(int section, int old_size, int new_size);
    void ToggleCellBit(std::uint32_t bit);
    void OnUpdateCellBit(fw::CommandState& state, std::uint32_t bit);
    void OnUpdatePercent(fw::CommandState& state);
    void OnUpdateProbability(fw::CommandState& state);
    void OnUpdateFilter(fw::CommandState& state);
    void OnUpdateReconnect(fw::CommandState& state);
    void OnUpdateClearMemory(fw::CommandState& state);
    void OnUpdateDisabled(fw::CommandState& state);
    void OnUpdateExport(fw::CommandState& state);
    void OnUpdateLogEdit(fw::CommandState& state);
    void OnUpdateCharts(fw::CommandState& state);
    // The data rows (as model rows) the row commands act on: the block's when it spans rows,
    // else the focused row's.
    std::pair<int, int> RowRange() const;
    std::pair<int, int> ColumnRange() const;
    void ApplyColumnLayout();

    fw::Shell& shell_;
    GridHost& host_;
    DesktopSession& session_;
    fw::ReportCtrl* grid_;
    GridTableModel* model_;
    QTabBar* tabs_;
    int current_sheet_ = 0;
    bool filled_ = false;
    bool filling_ = false;
    int sort_column_ = -1;
    bool sort_descending_ = false;
    // The columns (sheet, document column) the Width command has sized: unhiding one of them
    // gives it its stored width back, any other keeps the width the grid holds for it.
    std::set<std::pair<int, int>> sized_columns_;
};

}  // namespace jov
