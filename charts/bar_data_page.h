// The "Data" page of a bar or column chart built from a table of values, shown alone in the
// "Modify Data" sheet: the user chooses which table rows or columns form the clusters, bars
// and segments, orders them, draws some as points and, stacked, makes the segments subtotals
// over a category type. OK (or Apply) rebuilds the chart's series from its table.
#pragma once

#include <QPointer>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "charts/bar_layout.h"
#include "framework/dialogs.h"

class QCheckBox;
class QLabel;
class QListView;
class QPushButton;
class QRadioButton;
class QStandardItemModel;
class QTabBar;

namespace jov {

class CBarGraphDoc;
class ChartHost;

class CFormatSeriesBar : public fw::PropertyPage {
    Q_OBJECT
public:
    enum List { kClusters = 0, kBars = 1, kSegments = 2 };

    // The page asks `host` for its list choices.
    CFormatSeriesBar(CBarGraphDoc& chart, ChartHost& host, QWidget* parent = nullptr);

    // Loads the page from the chart; false when the lists could not be filled.
    bool Initialise();
    bool OnKillActive() override;
    void OnOK() override;
    // Apply: rebuilds the chart when an edit asks for it and reloads the page.
    void Apply();

    void OnLayoutChanged();
    void AddFromTable(List list);
    void OnEditSegments();
    void OnDelete(List list);
    void MoveItem(List list, bool up);
    void OnListSelChange(List list);
    void ShowTabControls();
    void OnSubtotalsByCategory();
    void OnChooseCategoryType();

    const BarDataLayout& Layout() const { return layout_; }
    QListView* ListView(List list) const { return views_[list]; }
    QTabBar* Tabs() const { return tabs_; }
    QRadioButton* LayoutRadio(int which) const { return which == 0 ? layout0_ : layout1_; }
    QCheckBox* PointBox() const { return point_; }
    QCheckBox* SubtotalsBox() const { return subtotals_; }
    QPushButton* CategoryTypeButton() const { return category_type_; }
    QPushButton* EditSegmentsButton() const { return edit_segments_; }
    QPushButton* AddButton(List list) const { return add_[list]; }
    QPushButton* DeleteButton(List list) const { return delete_[list]; }
    QPushButton* MoveButton(List list, bool up) const { return up ? up_[list] : down_[list]; }
    // Whether an edit has marked the sheet modified.
    bool Modified() const { return modified_; }

Q_SIGNALS:
    void SheetModified();

private:
    std::vector<BarLayoutEntry>& Entries(List list);
    void FillViews();
    void FillView(List list);
    void StateToControls();
    void ControlsToState();
    int Selected(List list) const;
    void Select(List list, int row);
    void AfterListEdit();
    void EnableLayoutRadios(bool extra_condition);
    bool Restricted() const;
    void MarkModified();

    CBarGraphDoc& chart_;
    ChartHost& host_;
    BarDataLayout layout_;
    int point_value_ = 0;
    int current_tab_ = 0;
    std::array<int, 3> current_ = {-1, -1, -1};
    bool modified_ = false;
    bool filling_ = false;

    QLabel* data_layout_ = nullptr;
    QRadioButton* layout0_ = nullptr;
    QRadioButton* layout1_ = nullptr;
    QTabBar* tabs_ = nullptr;
    std::array<QListView*, 3> views_{};
    std::array<QStandardItemModel*, 3> models_{};
    std::array<QPushButton*, 3> add_{};
    std::array<QPushButton*, 3> delete_{};
    std::array<QPushButton*, 3> up_{};
    std::array<QPushButton*, 3> down_{};
    QCheckBox* point_ = nullptr;
    QCheckBox* subtotals_ = nullptr;
    QPushButton* category_type_ = nullptr;
    QPushButton* edit_segments_ = nullptr;
};

// Whether the "Modify Data" sheet serves the chart: a bar chart holding its data table.
bool bar_chart_has_table(const CBarGraphDoc& chart);
// Runs the "Modify Data" sheet on the chart; true when it ended with OK.
bool run_modify_bar_data(CBarGraphDoc& chart, ChartHost& host, QWidget* parent);

}  // namespace jov
