/*
 * Lets the user choose which clusters, bars and segments a bar chart shows, in what order, and
 * which of them are marked as points. Initialise copies the chart into layout_, the handlers edit
 * the lists there, FillView mirrors them into the views, and OnOK rebuilds the chart from them
 * when something changed. ControlsToState and StateToControls carry the radios and check boxes
 * across, so a handler reads the controls before it uses the state and writes them back
 * afterwards. While filling_ is set, the selection and tab signals are ignored. Initialise must
 * succeed before the page is shown.
 */
#include "charts/bar_data_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "charts/chart_host.h"
#include "core/errors.h"
#include "results/bar_graph_doc.h"

namespace jov {

namespace {

// Each list item carries the id of its entry under this role, since its row changes when entries
// are moved or deleted.
constexpr int kIdRole = Qt::UserRole + 1;
constexpr std::uint32_t kRestrictedKinds = kBarKindProjectValueRange | kBarKindExpectedPotential;
constexpr std::uint32_t kStackTotalsFlag = 0x4;
// Indexed by List, so the order must stay clusters, bars, segments; the words go into the captions
// and messages of AddFromTable.
const char* const kNouns[3] = {"Series", "Bar(s)", "Segment(s)"};

// The parent must not be null: its style supplies the arrow icon.
QPushButton* arrow(QWidget* parent, const QString& name, QStyle::StandardPixmap icon, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(name);
    b->setIcon(parent->style()->standardIcon(icon));
    return b;
}

}  // namespace

bool bar_chart_has_table(const CBarGraphDoc& chart) { return chart.results != nullptr && !chart.IsTornado(); }

// Builds and connects the controls with empty lists; the texts that depend on the chart and the
// tabs come from Initialise.
CFormatSeriesBar::CFormatSeriesBar(CBarGraphDoc& chart, ChartHost& host, QWidget* parent)
    : fw::PropertyPage(QStringLiteral("Data"), parent), chart_(chart), host_(host) {
    setObjectName(QStringLiteral("IDD_FORMAT_SERIES_BAR"));
    auto* layout = new QVBoxLayout(this);
    data_layout_ = new QLabel(QStringLiteral("Data Layout"), this);
    layout->addWidget(data_layout_);
    layout0_ = new QRadioButton(QStringLiteral("Groups of &project bars for each attribute"), this);
    layout1_ = new QRadioButton(QStringLiteral("Groups of &attribute bars for each project"), this);
    layout0_->setObjectName(QStringLiteral("LayoutColumns"));
    layout1_->setObjectName(QStringLiteral("LayoutRows"));
    layout->addWidget(layout0_);
    layout->addWidget(layout1_);
    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("DataTabs"));
    layout->addWidget(tabs_);

    auto* body = new QHBoxLayout;
    auto* lists = new QGridLayout;
    const char* names[3] = {"Clusters", "Bars", "Segments"};
    for (int i = 0; i < 3; ++i) {
        models_[static_cast<std::size_t>(i)] = new QStandardItemModel(this);
        auto* view = new QListView(this);
        view->setObjectName(QString::fromUtf8(names[i]));
        view->setModel(models_[static_cast<std::size_t>(i)]);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        views_[static_cast<std::size_t>(i)] = view;
        // All three views share this one grid cell, and their arrows take columns 1 to 3.
        // ShowTabControls keeps one view visible at a time.
        lists->addWidget(view, 0, 0);
        up_[static_cast<std::size_t>(i)] = arrow(this, QString::fromUtf8(names[i]) + QStringLiteral("Up"), QStyle::SP_ArrowUp, "&U");
        down_[static_cast<std::size_t>(i)] =
            arrow(this, QString::fromUtf8(names[i]) + QStringLiteral("Down"), QStyle::SP_ArrowDown, "&D");
        auto* arrows = new QVBoxLayout;
        arrows->addWidget(up_[static_cast<std::size_t>(i)]);
        arrows->addWidget(down_[static_cast<std::size_t>(i)]);
        arrows->addStretch(1);
        lists->addLayout(arrows, 0, 1 + i);
        const List list = static_cast<List>(i);
        // The view also changes its current row when code refills or reselects it. The guard keeps
        // OnListSelChange for changes made by the user, or the point flag would be stored against
        // a half-built list.
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this, list] {
            if (!filling_) OnListSelChange(list);
        });
        connect(up_[static_cast<std::size_t>(i)], &QPushButton::clicked, this, [this, list] { MoveItem(list, true); });
        connect(down_[static_cast<std::size_t>(i)], &QPushButton::clicked, this, [this, list] { MoveItem(list, false); });
    }
    body->addLayout(lists, 1);
    auto* buttons = new QVBoxLayout;
    add_[kClusters] = new QPushButton(QStringLiteral("Add Clust&er"), this);
    delete_[kClusters] = new QPushButton(QStringLiteral("De&lete Cluster"), this);
    add_[kBars] = new QPushButton(QStringLiteral("Add Ba&r"), this);
    delete_[kBars] = new QPushButton(QStringLiteral("Dele&te Bar"), this);
    edit_segments_ = new QPushButton(QStringLiteral("Edit Se&gments"), this);
    // The same button also stands in the add_ array, so segments have an entry there like the
    // other two lists.
    add_[kSegments] = edit_segments_;
    point_ = new QCheckBox(QStringLiteral("P&oint"), this);
    subtotals_ = new QCheckBox(QStringLiteral("Display su&btotals by project categories"), this);
    category_type_ = new QPushButton(QStringLiteral("Category T&ype"), this);
    for (QWidget* w : {static_cast<QWidget*>(add_[kClusters]), static_cast<QWidget*>(delete_[kClusters]),
                       static_cast<QWidget*>(add_[kBars]), static_cast<QWidget*>(delete_[kBars]),
                       static_cast<QWidget*>(edit_segments_), static_cast<QWidget*>(point_)})
        buttons->addWidget(w);
    buttons->addStretch(1);
    body->addLayout(buttons);
    layout->addLayout(body, 1);
    layout->addWidget(subtotals_);
    layout->addWidget(category_type_);

    // The clicked signal is not emitted by setChecked, so StateToControls can set the radios and
    // boxes without running these handlers.
    connect(layout0_, &QRadioButton::clicked, this, &CFormatSeriesBar::OnLayoutChanged);
    connect(layout1_, &QRadioButton::clicked, this, &CFormatSeriesBar::OnLayoutChanged);
    connect(add_[kClusters], &QPushButton::clicked, this, [this] { AddFromTable(kClusters); });
    connect(add_[kBars], &QPushButton::clicked, this, [this] { AddFromTable(kBars); });
    connect(edit_segments_, &QPushButton::clicked, this, &CFormatSeriesBar::OnEditSegments);
    connect(delete_[kClusters], &QPushButton::clicked, this, [this] { OnDelete(kClusters); });
    connect(delete_[kBars], &QPushButton::clicked, this, [this] { OnDelete(kBars); });
    // The click just enables Apply; the value goes from the box into the flags of layout_ in
    // OnListSelChange.
    connect(point_, &QCheckBox::clicked, this, &CFormatSeriesBar::MarkModified);
    connect(tabs_, &QTabBar::currentChanged, this, [this] {
        if (!filling_) ShowTabControls();
    });
    connect(subtotals_, &QCheckBox::clicked, this, &CFormatSeriesBar::OnSubtotalsByCategory);
    connect(category_type_, &QPushButton::clicked, this, &CFormatSeriesBar::OnChooseCategoryType);
}

std::vector<BarLayoutEntry>& CFormatSeriesBar::Entries(List list) {
    // Returns a reference into layout_, so edits through it change the page's state directly. Any
    // value other than clusters or bars means segments.
    return list == kClusters ? layout_.clusters : list == kBars ? layout_.bars : layout_.segments;
}

void CFormatSeriesBar::MarkModified() {
    modified_ = true;
    Q_EMIT SheetModified();
}

bool CFormatSeriesBar::Restricted() const {
    // Only the two kinds in the mask can be restricted, and then one point with an id of 0 or more
    // is enough to lift it. A chart of such a kind without points counts as restricted.
    // ShowTabControls hides the add and arrow buttons of clusters and bars in that case.
    if ((chart_.kind & kRestrictedKinds) == 0) return false;
    for (const BarSeries& s : chart_.series)
        for (const BarItem& b : s.bars)
            for (const BarPoint& p : b.points)
                if (p.id >= 0) return false;
    return true;
}

bool CFormatSeriesBar::Initialise() {
    // Removing and adding tabs emits currentChanged, so the flag stays set until the lists are
    // loaded. The early return has to clear it too, or the page would stay deaf to its own
    // signals.
    filling_ = true;
    layout_.stacked = chart_.HasStackedBars() ? 1 : 0;
    if (layout_.stacked) layout_.stack_totals = (static_cast<std::uint32_t>(chart_.report_options) & kStackTotalsFlag) ? 1 : 0;
    // A stacked chart of the category column kind opens with subtotals on and its column as the
    // category type. This must be known before the captions below are chosen.
    if (layout_.stacked && (chart_.kind & kBarKindCategoryColumn)) {
        layout_.subtotals = 1;
        layout_.category_type = chart_.category_column;
    }
    if (layout_.stacked) {
        layout0_->setText(chart_.report_options != 0 ? QStringLiteral("Stack columns") : QStringLiteral("Stack Attributes"));
        layout1_->setText(layout_.stack_totals ? QStringLiteral("Stack totals")
                          : layout_.subtotals  ? QStringLiteral("Stack categories")
                                               : QStringLiteral("Stack projects"));
    } else {
        layout0_->setText(QStringLiteral("Columns/bars clustered by &attribute"));
        layout1_->setText(QStringLiteral("Columns/bars clustered by &project"));
    }
    while (tabs_->count() > 0) tabs_->removeTab(0);
    tabs_->addTab(layout_.stacked ? QStringLiteral("Bars") : QStringLiteral("Clusters"));
    tabs_->addTab(layout_.stacked ? QStringLiteral("Segments") : QStringLiteral("Bars"));
    tabs_->setMinimumHeight(tabs_->sizeHint().height());
    // Layout 0 is report by column and layout 1 is the other way round. It decides in AddFromTable
    // whether names come from the project rows or the columns.
    layout_.layout = (chart_.kind & kBarKindReportByColumn) ? 0 : 1;
    if (!layout_.ReloadFromChart(chart_, true)) {
        show_engine_warning(kErrInsufficientResources);
        filling_ = false;
        return false;
    }
    FillViews();
    // current_ remembers the row whose point flag the check box shows; -1 means there is none to
    // store back.
    for (List list : {kClusters, kBars, kSegments}) current_[list] = Entries(list).empty() ? -1 : 0;
    point_value_ = 0;
    // Loads the flag of the first entry, because FillViews has just selected row 0. Clustered
    // charts keep the flags on bars, stacked ones on segments.
    if (!layout_.stacked && !layout_.bars.empty())
        point_value_ = layout_.bar_point.empty() ? 0 : [&] {
            // The flags are indexed by entry id, not by row: if the first bar has id 5, its flag
            // is bar_point[5]. A negative id or one beyond the vector reads as 0.
            const int id = layout_.bars.front().id;
            return id >= 0 && static_cast<std::size_t>(id) < layout_.bar_point.size() ? layout_.bar_point[static_cast<std::size_t>(id)] : 0;
        }();
    if (layout_.stacked && !layout_.segments.empty()) {
        const int id = layout_.segments.front().id;
        point_value_ = id >= 0 && static_cast<std::size_t>(id) < layout_.segment_point.size()
                           ? layout_.segment_point[static_cast<std::size_t>(id)]
                           : 0;
    }
    filling_ = false;
    // The controls must be set before the loop below, as OnListSelChange begins by reading them
    // back. Otherwise old radio and box states would overwrite the values just loaded.
    StateToControls();
    for (List list : {kClusters, kBars, kSegments}) OnListSelChange(list);
    EnableLayoutRadios(true);
    const bool selected = (chart_.state & kBarStateSeriesSelected) != 0;
    add_[kClusters]->setEnabled(true);
    add_[kBars]->setEnabled(true);
    for (List list : {kClusters, kBars}) {
        up_[list]->setEnabled(!selected);
        down_[list]->setEnabled(!selected);
    }
    filling_ = true;
    tabs_->setCurrentIndex(0);
    filling_ = false;
    ShowTabControls();
    return true;
}

void CFormatSeriesBar::FillViews() {
    for (List list : {kClusters, kBars, kSegments}) FillView(list);
}

void CFormatSeriesBar::FillView(List list) {
    // The previous value is restored rather than cleared, so a call from Initialise, which already
    // holds the flag, does not switch the signals back on early.
    const bool was = filling_;
    filling_ = true;
    QStandardItemModel* m = models_[list];
    m->clear();
    for (const BarLayoutEntry& e : Entries(list)) {
        auto* item = new QStandardItem(QString::fromStdString(e.name));
        item->setData(e.id, kIdRole);
        m->appendRow(item);
    }
    // A refill puts the selection on row 0. Callers that want another row call Select afterwards.
    if (m->rowCount() > 0) views_[list]->setCurrentIndex(m->index(0, 0));
    filling_ = was;
}

int CFormatSeriesBar::Selected(List list) const {
    const QModelIndex i = views_[list]->currentIndex();
    return i.isValid() ? i.row() : -1;
}

void CFormatSeriesBar::Select(List list, int row) {
    const bool was = filling_;
    filling_ = true;
    QStandardItemModel* m = models_[list];
    // A row outside the model, such as -1 for an emptied list, clears the current row, after which
    // Selected returns -1.
    if (row >= 0 && row < m->rowCount())
        views_[list]->setCurrentIndex(m->index(row, 0));
    else
        views_[list]->setCurrentIndex({});
    filling_ = was;
}

void CFormatSeriesBar::StateToControls() {
    const bool was = filling_;
    filling_ = true;
    layout0_->setChecked(layout_.layout == 0);
    layout1_->setChecked(layout_.layout == 1);
    point_->setChecked(point_value_ != 0);
    subtotals_->setChecked(layout_.subtotals != 0);
    filling_ = was;
}

void CFormatSeriesBar::ControlsToState() {
    // With neither radio checked the layout keeps its value. The point box is read as it stands,
    // so point_value_ belongs to the entry at current_ until OnListSelChange loads another.
    if (layout0_->isChecked()) layout_.layout = 0;
    if (layout1_->isChecked()) layout_.layout = 1;
    point_value_ = point_->isChecked() ? 1 : 0;
    layout_.subtotals = subtotals_->isChecked() ? 1 : 0;
}

void CFormatSeriesBar::EnableLayoutRadios(bool extra_condition) {
    // The layout can be switched only while no clusters and no bars are listed. Entry ids are
    // positions in the row or column names, and switching the layout swaps which of the two a list
    // refers to.
    const bool on = extra_condition && layout_.clusters.empty() && layout_.bars.empty();
    data_layout_->setEnabled(on);
    layout0_->setEnabled(on);
    layout1_->setEnabled(on);
}

void CFormatSeriesBar::ShowTabControls() {
    // An empty tab bar reports -1, which is taken as the first tab.
    current_tab_ = std::max(0, tabs_->currentIndex());
    const bool stacked = layout_.stacked != 0;
    const bool first = current_tab_ == 0;
    const bool second = current_tab_ == 1;
    // The tabs mean different lists by chart type: clustered charts have clusters then bars,
    // stacked ones bars then segments. With a stacked chart on tab 1, bars_tab and clusters_tab
    // are false and segments_tab is true.
    const bool bars_tab = stacked ? first : second;
    const bool restricted = Restricted();
    const bool selected = (chart_.state & kBarStateSeriesSelected) != 0;
    const bool clusters_tab = !stacked && first;
    views_[kClusters]->setVisible(clusters_tab);
    delete_[kClusters]->setVisible(clusters_tab);
    add_[kClusters]->setVisible(clusters_tab && !restricted);
    add_[kClusters]->setEnabled(clusters_tab);
    for (QPushButton* b : {up_[kClusters], down_[kClusters]}) {
        b->setVisible(clusters_tab && !restricted);
        // The arrows are also disabled while the chart has a selected series, even when they are
        // visible.
        b->setEnabled(clusters_tab && !selected);
    }
    views_[kBars]->setVisible(bars_tab);
    delete_[kBars]->setVisible(bars_tab);
    add_[kBars]->setVisible(bars_tab && !restricted);
    add_[kBars]->setEnabled(bars_tab);
    for (QPushButton* b : {up_[kBars], down_[kBars]}) {
        b->setVisible(bars_tab && !restricted);
        b->setEnabled(bars_tab && !selected);
    }
    // The second tab holds bars for a clustered chart and segments for a stacked one, the same
    // lists for which OnListSelChange keeps point flags.
    point_->setVisible(second);
    const bool segments_tab = stacked && second;
    views_[kSegments]->setVisible(segments_tab);
    up_[kSegments]->setVisible(segments_tab);
    down_[kSegments]->setVisible(segments_tab);
    edit_segments_->setVisible(segments_tab);
    // With subtotals on, the segments are labels of a category type, so there is nothing to offer
    // until a type has been chosen.
    edit_segments_->setEnabled(segments_tab && !(layout_.subtotals && layout_.category_type < 0));
    const bool has_types = chart_.results && chart_.results->sets > 0;
    // Subtotals need a stacked chart that does not stack totals, and results with at least one
    // category set. The box can be switched only in layout 1, where the bars' segments come from
    // the projects.
    const bool subtotal_shown = stacked && !layout_.stack_totals && has_types && second;
    subtotals_->setVisible(subtotal_shown);
    subtotals_->setEnabled(stacked && !layout_.stack_totals && layout_.layout == 1 && has_types);
    category_type_->setVisible(subtotal_shown);
    category_type_->setEnabled(layout_.subtotals != 0);
    StateToControls();
}

void CFormatSeriesBar::OnListSelChange(List list) {
    // At this point the box still shows the flag of the previous entry, so reading it first gives
    // the value to store below.
    ControlsToState();
    const int row = Selected(list);
    if (row >= 0) {
        const bool point_list = (list == kBars && !layout_.stacked) || list == kSegments;
        if (point_list) {
            std::vector<int>& flags = list == kBars ? layout_.bar_point : layout_.segment_point;
            const std::vector<BarLayoutEntry>& entries = Entries(list);
            const int before = current_[list];
            // Stores the box into the previous entry, then loads the new one. With bars of ids 4
            // and 7, ticking the box on row 0 and choosing row 1 sets bar_point[4] to 1, marks the
            // layout changed and loads bar_point[7]. When the row has not changed, the call simply
            // stores its flag, which MoveItem and OnOK rely on. A current_ of -1 skips the
            // storing.
            if (before >= 0 && static_cast<std::size_t>(before) < entries.size()) {
                const int id = entries[static_cast<std::size_t>(before)].id;
                if (id >= 0 && static_cast<std::size_t>(id) < flags.size()) {
                    if (flags[static_cast<std::size_t>(id)] != point_value_) layout_.changed = 1;
                    flags[static_cast<std::size_t>(id)] = point_value_;
                }
            }
            // The row comes from the view and is not checked against the entries, so FillView must
            // have run after any change to the list.
            const int id = entries[static_cast<std::size_t>(row)].id;
            point_value_ = id >= 0 && static_cast<std::size_t>(id) < flags.size() ? flags[static_cast<std::size_t>(id)] : 0;
        }
        current_[list] = row;
        if (layout_.changed) MarkModified();
    }
    StateToControls();
}

void CFormatSeriesBar::AfterListEdit() {
    if (!layout_.stacked) EnableLayoutRadios(true);
    // OnOK rebuilds the chart when this is set.
    layout_.changed = 1;
    for (List list : {kClusters, kBars, kSegments})
        if (Entries(list).empty()) current_[list] = -1;
    MarkModified();
}

void CFormatSeriesBar::OnEditSegments() {
    ControlsToState();
    AddFromTable(kSegments);
}

void CFormatSeriesBar::AddFromTable(List list) {
    ControlsToState();
    std::vector<BarLayoutEntry>& entries = Entries(list);
    // With subtotals on, segments work as a choice of the whole set: every label is offered, those
    // already listed are preselected, and the answer replaces the list. In the other cases only
    // names not yet listed are offered, and the answer is appended.
    const bool labels = list == kSegments && layout_.subtotals;
    std::vector<BarLayoutEntry> candidates;
    std::vector<std::string> preselected;
    if (chart_.results) {
        const PortfolioResults& t = *chart_.results;
        const auto in_list = [&](int id) {
            return std::any_of(entries.begin(), entries.end(), [id](const BarLayoutEntry& e) { return e.id == id; });
        };
        if (labels) {
            const int type = layout_.category_type;
            if (type >= 0 && type < t.sets) {
                const auto& names = t.set_labels[static_cast<std::size_t>(type)];
                for (std::size_t i = 0; i < names.size(); ++i) {
                    candidates.push_back({names[i], static_cast<int>(i)});
                    if (in_list(static_cast<int>(i))) preselected.push_back(names[i]);
                }
            }
        } else {
            // Clusters and segments come from the columns under layout 0, bars from the rows.
            const bool rows = (list == kBars) == (layout_.layout == 0);
            // Bars in layout 0 give true == true and clusters in layout 1 false == false, so both
            // take project names; bars in layout 1 take column names. The index in the chosen
            // vector becomes the entry's id.
            const std::vector<std::string>& names = rows ? t.project_names : t.column_names;
            for (std::size_t i = 0; i < names.size(); ++i)
                if (!in_list(static_cast<int>(i))) candidates.push_back({names[i], static_cast<int>(i)});
        }
    }
    if (!candidates.empty()) {
        char caption[128];
        std::snprintf(caption, sizeof caption, "Select %s to %s", kNouns[list], labels ? "Include" : "Add");
        std::vector<std::string> names;
        for (const BarLayoutEntry& c : candidates) names.push_back(c.name);
        std::vector<int> chosen;
        if (host_.ChooseItems(this, caption, names, preselected, true, chosen)) {
            // Clearing waits until the choice is accepted, so cancelling leaves the labels as they
            // were.
            if (labels) entries.clear();
            // Taken after the clearing, so it is 0 for labels and the old length otherwise, which
            // is the row of the first new entry.
            const int first_added = static_cast<int>(entries.size());
            // The answers are positions among the candidates, not ids. With columns A, B and C and
            // B already listed, the candidates are A and C, and answer 1 adds C with id 2.
            for (int at : chosen)
                if (at >= 0 && static_cast<std::size_t>(at) < candidates.size())
                    entries.push_back(candidates[static_cast<std::size_t>(at)]);
            FillView(list);
            Select(list, first_added);
            OnListSelChange(list);
        }
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "No more %s to Add", kNouns[list]);
        show_warning(text);
    }
    AfterListEdit();
}

void CFormatSeriesBar::OnDelete(List list) {
    std::vector<BarLayoutEntry>& entries = Entries(list);
    // The last entry cannot be deleted, so a list that has entries never becomes empty through
    // this button.
    if (entries.size() == 1) {
        show_warning(list == kClusters ? "You may not delete all series from a bar/column chart. If you no longer "
                                         "require the chart, delete it from the workspace."
                                       : "You may not delete all bars from a series.");
        return;
    }
    const int row = Selected(list);
    if (row >= 0 && static_cast<std::size_t>(row) < entries.size()) entries.erase(entries.begin() + row);
    FillView(list);
    AfterListEdit();
    const int n = static_cast<int>(entries.size());
    // The selection stays at the same row, or moves to the new last one: deleting row 2 of three
    // selects row 1, deleting row 0 selects the entry that moved up.
    Select(list, row >= n ? n - 1 : row);
    // The box still shows the deleted entry's flag. Without -1 here, OnListSelChange would store
    // it into the entry that took its place.
    current_[list] = -1;
    OnListSelChange(list);
}

void CFormatSeriesBar::MoveItem(List list, bool up) {
    std::vector<BarLayoutEntry>& entries = Entries(list);
    const int row = Selected(list);
    const int n = static_cast<int>(entries.size());
    if (row < 0 || row >= n || (up && row == 0) || (!up && row == n - 1)) return;
    // Stores the pending point flag while row and entry still match. The flags go by id, so the
    // swap below need not move them.
    OnListSelChange(list);
    current_[list] = -1;
    const int to = up ? row - 1 : row + 1;
    std::swap(entries[static_cast<std::size_t>(row)], entries[static_cast<std::size_t>(to)]);
    FillView(list);
    Select(list, to);
    // The same entry stays selected at its new row and the box already shows its flag, so no
    // further OnListSelChange is needed.
    current_[list] = to;
    layout_.changed = 1;
    MarkModified();
}

void CFormatSeriesBar::OnLayoutChanged() {
    // Puts the radio just clicked into layout_ before the reload.
    ControlsToState();
    layout_.ReloadFromChart(chart_, false);
    // Whether the subtotals box is enabled depends on the layout, and the box appears on the
    // second tab alone.
    if (current_tab_ == 1) ShowTabControls();
}

void CFormatSeriesBar::OnSubtotalsByCategory() {
    // The box has already changed when this runs, but layout_.subtotals has not. On a refusal,
    // StateToControls therefore restores the old tick; calling ControlsToState before the question
    // would lose it.
    if (!layout_.segments.empty() && !ask_yes_no("This will remove all existing segments. Continue?")) {
        StateToControls();
        return;
    }
    layout_.segments.clear();
    layout_.ClearSegmentCandidates();
    // A type chosen earlier is dropped with its segments, so turning subtotals on again needs a
    // new choice.
    layout_.category_type = -1;
    FillView(kSegments);
    ControlsToState();
    const bool empty = layout_.segments.empty() && layout_.bars.empty();
    const bool on = layout_.subtotals != 0;
    data_layout_->setEnabled(!on && empty);
    layout0_->setEnabled(!on && empty);
    layout1_->setEnabled(!on && empty);
    category_type_->setEnabled(on);
    layout1_->setText(on ? QStringLiteral("Stack categories") : QStringLiteral("Stack projects"));
    if (on) {
        // Subtotals force layout 1. The radios must show it before OnChooseCategoryType, whose
        // ControlsToState would otherwise read the old layout 0 back. The segments are empty by
        // now, so the user is not asked a second time about removing them.
        layout_.layout = 1;
        StateToControls();
        OnChooseCategoryType();
    }
    ShowTabControls();
    MarkModified();
}

void CFormatSeriesBar::OnChooseCategoryType() {
    if (!layout_.segments.empty() && !ask_yes_no("This will remove all existing segments. Continue?")) return;
    ControlsToState();
    std::vector<int> chosen;
    if (chart_.results &&
        host_.ChooseItems(this, "Select Category Type", chart_.results->set_names, {}, false,
                          chosen) &&
        !chosen.empty()) {
        // The type is the position of the chosen name in set_names; AddFromTable uses it to find
        // that set's labels.
        layout_.category_type = chosen.front();
        layout_.segments.clear();
        layout_.SetCategoryCandidates(chart_, layout_.category_type);
        FillView(kSegments);
        StateToControls();
        // The old current row belonged to a segment just removed, so its flag must not be stored
        // into a new one.
        current_[kSegments] = -1;
        OnListSelChange(kSegments);
        MarkModified();
    }
    // Runs after a cancelled choice as well: the button stays enabled if an earlier type is still
    // set, and disabled at -1.
    edit_segments_->setEnabled(layout_.category_type >= 0);
}

bool CFormatSeriesBar::OnKillActive() {
    ControlsToState();
    // A clustered chart needs a cluster and a bar, a stacked one a bar and a segment; clusters are
    // not asked of a stacked chart.
    if ((!layout_.stacked && layout_.clusters.empty()) || layout_.bars.empty() ||
        (layout_.stacked && layout_.segments.empty())) {
        show_warning("You must select at least one series and at least one bar.");
        // The reject call is queued so that the sheet closes after this handler has returned, not
        // in the middle of it. A page that is its own window is left open.
        if (QWidget* sheet = window(); sheet && sheet != this)
            QMetaObject::invokeMethod(sheet, "reject", Qt::QueuedConnection);
        return false;
    }
    return true;
}

void CFormatSeriesBar::Apply() {
    if (!OnKillActive()) return;
    OnOK();
}

void CFormatSeriesBar::OnOK() {
    ControlsToState();
    // Selecting the current rows again stores the point flag still in the check box, which may set
    // changed. It has to come before the test below.
    for (List list : {kClusters, kBars, kSegments}) OnListSelChange(list);
    if (layout_.changed) layout_.RebuildFromTable(chart_);
    // Reads the lists back from the chart, so that after Apply the page goes on from what the
    // chart now holds. FillViews selects row 0, and current_ is set to match.
    layout_.ReloadFromChart(chart_, true);
    FillViews();
    for (List list : {kClusters, kBars, kSegments}) current_[list] = Entries(list).empty() ? -1 : 0;
    StateToControls();
}

bool run_modify_bar_data(CBarGraphDoc& chart, ChartHost& host, QWidget* parent) {
    fw::PropertySheet sheet(QStringLiteral("Modify Data"), parent, true);
    sheet.SetHelpTopic("IDD_FORMAT_SERIES_BAR");
    // The sheet is the page's parent and so deletes it; the page keeps references to the chart and
    // host, which must outlive the sheet.
    auto* page = new CFormatSeriesBar(chart, host, &sheet);
    sheet.AddPage(page);
    if (QPushButton* apply = sheet.ApplyButton()) {
        // Apply starts disabled and is enabled by the first SheetModified. It is connected before
        // Initialise so that no signal is missed.
        apply->setEnabled(false);
        QObject::connect(page, &CFormatSeriesBar::SheetModified, apply, [apply] { apply->setEnabled(true); });
        QObject::connect(apply, &QPushButton::clicked, page, [page] { page->Apply(); });
    }
    // When the chart cannot be read into the lists, the sheet is never shown and the caller gets
    // false, the same result as for a cancelled sheet.
    if (!page->Initialise()) return false;
    return sheet.exec() == QDialog::Accepted;
}

}  // namespace jov
