// The endpoint grid from the real main window: the endpoints a recording run of the shipped
// drill example made show in a grid window, which sorts, filters, hides and freezes columns,
// exports the endpoint file, and makes charts; the GRID tab's commands follow their rules.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "charts/bar_data_page.h"
#include "charts/bar_graph_view.h"
#include "charts/format_display_bub.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "framework/chart_model.h"
#include "framework/dialogs.h"
#include "framework/file_dialog.h"
#include "framework/frame.h"
#include "framework/ribbon_bar.h"
#include "grids/grid_doc.h"
#include "grids/reconnect.h"
#include "grids/ui/grid_dialogs.h"
#include "grids/ui/grid_table_model.h"
#include "grids/ui/grid_view.h"
#include "nodedef/ui/replace_dialog.h"
#include "nodedef/ui/small_dialogs.h"
#include "platform/archive.h"
#include "platform/files.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

// The drill example: Drill.{drill, skip}, Oil.{dry, wet, soaking} at 0.5, 0.3, 0.2; drilling
// pays 70 and gets 0, 120 or 270.
class GridViewTest : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-grid-"};
    std::vector<std::string> boxes_;
    int answer_ = IDYES;

    void SetUp() override {
        ASSERT_EQ(write_file_atomic((desktop_.folder() / "Jov.ini").string(), "[Jov]\nHideNavigator=1\n"), 0);
        desktop_.Start({std::string(JOV_BINARY_DIR) + "/app/Examples/drill.da"});
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return answer_;
        };
        Settle();
        ASSERT_NE(desktop_workspace()->mainModel, nullptr);
        Model().run_options.record_endpoints = 1;
        App().RouteCommand(kCommandFullTree);
        Settle();
        ASSERT_NE(Db().flags & kEndpointsComplete, 0u);
        // The recording run showed the endpoints in their grid window, and then its risk
        // profile in front of it; the grid's tab brings the grid back.
        ASSERT_NE(Model().endpoint_view_doc, nullptr);
        Frame().ActivateDocument(Model().endpoint_view_doc);
        Settle();
        ASSERT_NE(View(), nullptr);
        ASSERT_EQ(View()->GetGridDoc(), Model().endpoint_view_doc);
    }
    static QModelIndex Find(const QAbstractItemModel& rows, const char* label, const QModelIndex& parent = {}) {
        for (int i = 0; i < rows.rowCount(parent); ++i) {
            const QModelIndex at = rows.index(i, 0, parent);
            if (at.data().toString() == QLatin1String(label)) return at;
            if (const QModelIndex inner = Find(rows, label, at); inner.isValid()) return inner;
        }
        return {};
    }
    void TearDown() override {
        if (runner_replaced_) fw::set_file_dialog_runner(saved_runner_);
        desktop_.Stop();
    }
    // The file dialogs answer through `runner` until the test ends.
    void AnswerFileDialogs(fw::FileDialogRunner runner) {
        fw::FileDialogRunner before = fw::set_file_dialog_runner(std::move(runner));
        if (runner_replaced_) return;
        saved_runner_ = std::move(before);
        runner_replaced_ = true;
    }
    fw::FileDialogRunner saved_runner_;
    bool runner_replaced_ = false;

    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { fixture::settle(App()); }
    CJovInputDoc& Model() { return *desktop_workspace()->mainModel; }
    EndpointDatabase& Db() { return Model().run_contexts[0].endpoint_database; }
    CGridView* View() { return dynamic_cast<CGridView*>(Frame().ActiveView()); }
    CGridDoc& Doc() { return *View()->GetGridDoc(); }
    GridTableModel& Rows() { return *View()->Model(); }
    bool Enabled(int id) {
        Settle();
        return App().QueryCommandState(id).enabled;
    }
    // The column of the grid whose heading is `name`.
    int Column(const char* name) {
        for (int c = 1; c < Rows().columnCount(); ++c)
            if (Rows().index(0, c).data().toString() == QLatin1String(name)) return c;
        ADD_FAILURE() << "no column " << name;
        return -1;
    }
    // The texts of a grid column over the data rows shown.
    std::vector<std::string> Shown(int column) {
        std::vector<std::string> out;
        for (int r = Rows().HeadingRows(); r < Rows().rowCount(); ++r)
            out.push_back(Rows().index(r, column).data().toString().toStdString());
        return out;
    }
    // The recorded values of every endpoint, read from the database.
    std::vector<double> RecordedValues() {
        std::vector<double> v;
        for (const EndpointRecord* r = Db().first_record; r; r = r->next) v.push_back(r->value);
        return v;
    }
    // Runs `act` on the dialog of type D the next command opens, once it is shown.
    template <class D>
    static void OnDialog(std::function<void(D&)> act, int tries = 200) {
        QTimer::singleShot(10, [act = std::move(act), tries]() mutable {
            auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            if (dialog == nullptr && tries > 0) return OnDialog<D>(std::move(act), tries - 1);
            if (dialog == nullptr) {
                ADD_FAILURE() << "no dialog";
                if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
                return;
            }
            act(*dialog);
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the dialog stayed open";
                dialog->reject();
            }
        });
    }
};

TEST_F(GridViewTest, RecordingShowsTheEndpointsInAGridWindow) {
    ASSERT_NE(View(), nullptr);
    const CGridDoc& doc = Doc();
    EXPECT_EQ(doc.doc_flags, kGridEndpointDatabase | kGridCurrentEndpoints);
    EXPECT_EQ(Model().endpoint_view_doc, &doc);
    // Endpoint, the two events, Probability and Objective_Function; one row per endpoint.
    ASSERT_EQ(doc.GetSheetCount(), 1);
    EXPECT_EQ(doc.Sheet(0).name, "Endpoints");
    EXPECT_EQ(doc.GetDataRows(0), static_cast<int>(Db().endpoint_count));
    EXPECT_EQ(Db().endpoint_count, 4u);
    std::vector<std::string> headings;
    for (int c = 1; c < Rows().columnCount(); ++c) headings.push_back(Rows().index(0, c).data().toString().toStdString());
    EXPECT_EQ(headings, (std::vector<std::string>{"Endpoint", "Drill", "Oil", "Probability", "Objective_Function"}));
    // As drawn in columns 60 pixels wide: a heading that fits whole, one that does not keeps
    // its start and ends in an ellipsis ("Probab…", never "robability"); wider, it shows whole.
    fw::ReportCtrl& grid = *View()->Grid();
    const QFontMetrics metrics = grid.header()->fontMetrics();
    for (int c = 1; c < Rows().columnCount(); ++c) {
        const QString text = Rows().index(0, c).data().toString();
        const QString shown = grid.HeadingShownText(0, c);
        SCOPED_TRACE(text.toStdString() + " shown as " + shown.toStdString());
        if (metrics.horizontalAdvance(text) + 6 <= grid.columnWidth(c)) {
            EXPECT_EQ(shown, text);
        } else {
            ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
            EXPECT_TRUE(text.startsWith(shown.chopped(1)));
            EXPECT_LE(metrics.horizontalAdvance(shown), grid.columnWidth(c) - 6);
        }
    }
    const int probability = Column("Probability");
    ASSERT_NE(grid.HeadingShownText(0, probability), QStringLiteral("Probability"));  // 60 is too narrow
    grid.setColumnWidth(probability, metrics.horizontalAdvance(QStringLiteral("Probability")) + 12);
    EXPECT_EQ(grid.HeadingShownText(0, probability), QStringLiteral("Probability"));
    // Events show their state names; the skip branch has no Oil state.
    std::vector<std::string> oil = Shown(Column("Oil"));
    std::sort(oil.begin(), oil.end());
    EXPECT_EQ(oil, (std::vector<std::string>{"", "dry", "soaking", "wet"}));
    // The GRID tab is shown while the grid is active.
    EXPECT_EQ(Frame().Ribbon()->SelectedTab(), kTabGrid);
    // The project tree names the grid, not endpoints without one.
    Frame().RebuildProjectTree();
    EXPECT_TRUE(Find(*Frame().ProjectTreeView()->model(), "Endpoint Database").isValid());
    EXPECT_FALSE(Find(*Frame().ProjectTreeView()->model(), "{Endpoint Database}").isValid());
}

// The grid that a run opens while its status dialog is up fills the tabbed area like every
// other window, and its heading row stands in the header, under the column numbers: the data
// area starts with endpoint row 1, and the heading stays put when the rows scroll.
TEST_F(GridViewTest, TheRunsGridFillsTheAreaWithItsHeadingInTheHeader) {
    ASSERT_NE(View(), nullptr);
    QWidget* frame = View()->parentWidget();
    while (frame != nullptr && !qobject_cast<QMdiSubWindow*>(frame)) frame = frame->parentWidget();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isMaximized());
    fw::ReportCtrl& grid = *View()->Grid();
    const int h = Rows().HeadingRows();
    ASSERT_EQ(h, 1);
    EXPECT_TRUE(grid.isRowHidden(0, QModelIndex()));
    for (int r = h; r < Rows().rowCount(); ++r) EXPECT_FALSE(grid.isRowHidden(r, QModelIndex())) << r;
    // The first row of the data area is endpoint row 1, at the top of the data area.
    const QModelIndex first = grid.indexAt(QPoint(5, 2));
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(first.row(), h);
    EXPECT_EQ(first.siblingAtColumn(0).data().toString(), QStringLiteral("1"));
    // The header is one caption line and one heading line tall: taller than a plain header.
    QHeaderView plain(Qt::Horizontal);
    plain.setModel(grid.model());
    EXPECT_GE(grid.header()->height(), plain.sizeHint().height() + grid.fontMetrics().height());
}

TEST_F(GridViewTest, SortOrdersTheRowsByTheFocusedColumn) {
    ASSERT_NE(View(), nullptr);
    const int objective = Column("Objective_Function");
    View()->Grid()->FocusCell(Rows().HeadingRows(), objective);
    App().RouteCommand(kCommandSortDescending);
    std::vector<double> expected = RecordedValues();
    std::sort(expected.begin(), expected.end(), std::greater<>());
    std::vector<double> shown;
    for (const std::string& t : Shown(objective)) shown.push_back(std::stod(t));
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(Doc().Sheet(0).sort_cols[0], objective - 1);
    EXPECT_EQ(Doc().Sheet(0).sort_dirs[0], 1);
    App().RouteCommand(kCommandSortAscending);
    std::sort(expected.begin(), expected.end());
    shown.clear();
    for (const std::string& t : Shown(objective)) shown.push_back(std::stod(t));
    EXPECT_EQ(shown, expected);
    // The row numbers travel with their rows: sorting by them gives the first order back.
    View()->Grid()->header()->sectionClicked(0);
    std::vector<std::string> numbers = Shown(0);
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(GridViewTest, FilterShowsTheRowsAPlainFilterKeeps) {
    ASSERT_NE(View(), nullptr);
    const int objective = Column("Objective_Function");
    OnDialog<CFilterDlg>([objective](CFilterDlg& d) {
        d.ColumnList(0)->setCurrentIndex(d.ColumnList(0)->findData(-(objective - 1)));
        d.Minimum(0)->setText("0");
        d.Inclusive(0)->setChecked(true);
        d.accept();
    });
    App().RouteCommand(kCommandFilterGrid);
    Settle();
    EXPECT_EQ(Doc().Sheet(0).filter, "(Col_" + std::to_string(objective - 1) + " >= 0)");
    std::size_t kept = 0;
    for (double v : RecordedValues()) kept += v >= 0 ? 1 : 0;
    EXPECT_EQ(kept, 3u);
    EXPECT_EQ(static_cast<std::size_t>(Rows().rowCount() - Rows().HeadingRows()), kept);
    EXPECT_TRUE(App().QueryCommandState(kCommandFilterGrid).checked.value_or(false));

    // A custom filter over two columns, against the same rows filtered by hand.
    OnDialog<CFilterDlg>([](CFilterDlg& d) {
        d.CustomCheck()->click();
        d.CustomEdit()->setText("Col_2 == 1 || Col_4 < 0");
        d.accept();
    });
    App().RouteCommand(kCommandFilterGrid);
    Settle();
    std::size_t custom = 0;
    for (const EndpointRecord* r = Db().first_record; r; r = r->next) {
        const int oil = Db().states(*r)[Db().FindEventIndex("Oil")];
        custom += (oil == 1 || r->value < 0) ? 1 : 0;
    }
    EXPECT_EQ(custom, 2u);
    EXPECT_EQ(static_cast<std::size_t>(Rows().rowCount() - Rows().HeadingRows()), custom);

    App().RouteCommand(kCommandClearGridFilter);
    Settle();
    EXPECT_EQ(Doc().Sheet(0).filter, "");
    EXPECT_EQ(Rows().rowCount() - Rows().HeadingRows(), 4);
}

TEST_F(GridViewTest, HideUnhideAndFreezeColumns) {
    ASSERT_NE(View(), nullptr);
    fw::ReportCtrl& grid = *View()->Grid();
    const int oil = Column("Oil");
    grid.FocusCell(Rows().HeadingRows(), oil);
    App().RouteCommand(kCommandHideColumns);
    EXPECT_TRUE(grid.isColumnHidden(oil));
    EXPECT_LT(Doc().Sheet(0).col_widths[static_cast<std::size_t>(oil - 1)], 0);
    grid.FocusCell(Rows().HeadingRows(), oil - 1);
    App().RouteCommand(kCommandUnhideColumns);
    EXPECT_FALSE(grid.isColumnHidden(oil));
    EXPECT_GT(Doc().Sheet(0).col_widths[static_cast<std::size_t>(oil - 1)], 0);

    // Rows: hiding the focused row, then unhiding from its neighbour.
    grid.FocusCell(Rows().HeadingRows() + 1, oil);
    App().RouteCommand(kCommandHideRows);
    EXPECT_EQ(Rows().rowCount() - Rows().HeadingRows(), 3);
    EXPECT_EQ(Doc().Sheet(0).row_states[2], kRowHidden);
    App().RouteCommand(kCommandUnhideRows);
    EXPECT_EQ(Rows().rowCount() - Rows().HeadingRows(), 4);

    // Unhiding gives the stored width back only to a column sized with Width...; any other
    // column keeps the width the grid holds for it. The stored width is changed behind the
    // grid's back (as a second window of the grid would store its own) to tell them apart.
    const int kept_width = grid.columnWidth(oil);
    const auto hide_store_unhide = [&](std::int32_t stored) {
        grid.FocusCell(Rows().HeadingRows(), oil);
        App().RouteCommand(kCommandHideColumns);
        Doc().Sheet(0).col_widths[static_cast<std::size_t>(oil - 1)] = -stored;
        grid.FocusCell(Rows().HeadingRows(), oil - 1);
        App().RouteCommand(kCommandUnhideColumns);
        EXPECT_FALSE(grid.isColumnHidden(oil));
        EXPECT_EQ(Doc().Sheet(0).col_widths[static_cast<std::size_t>(oil - 1)], stored);
    };
    hide_store_unhide(150);
    EXPECT_EQ(grid.columnWidth(oil), kept_width);
    grid.FocusCell(Rows().HeadingRows(), oil);
    OnDialog<CExtentDlg>([](CExtentDlg& d) {
        d.Edit()->setText("90");
        d.accept();
    });
    App().RouteCommand(kCommandColumnWidth);
    Settle();
    EXPECT_EQ(grid.columnWidth(oil), 90);
    hide_store_unhide(140);
    EXPECT_EQ(grid.columnWidth(oil), 140);

    // Freezing two columns makes them the sheet's fixed columns: the program's text entry asks
    // for the count and takes the digits 0 to 9 only (another script's digit is dropped).
    EXPECT_EQ(grid.FrozenColumns(), 2);
    OnDialog<CGetStringDlg>([](CGetStringDlg& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Enter number of freeze columns"));
        EXPECT_EQ(d.Edit()->text(), "1");
        d.Edit()->setText(QString::fromUtf8("\u0662"));  // ARABIC-INDIC DIGIT TWO
        EXPECT_EQ(d.Edit()->text(), "");
        d.Edit()->setText("2");
        d.accept();
    });
    App().RouteCommand(kCommandFreezeColumns);
    Settle();
    EXPECT_EQ(View()->Grid()->FrozenColumns(), 3);
    EXPECT_EQ(Doc().Sheet(0).fixed_cols, 2);
    EXPECT_EQ(Doc().Sheet(0).data_cols, 3);
}

// GRID | Format | Report Options... edits the report's options in "Data Report Options": each
// check box shows and sets its flag, the series grouping goes with scalar grouping, the first year
// with year columns, the row choices with several rows per project. OK stores the choice in the
// grid, whose stored block (worked out by hand) and reloaded copy carry it; Cancel changes nothing.
TEST_F(GridViewTest, ReportOptionsDialogSetsTheStoredOptions) {
    ASSERT_NE(View(), nullptr);
    EXPECT_TRUE(Enabled(kCommandDataReportOptions));
    Doc().options.names = {"Oil"};
    Doc().options.Flag(kGridProjectIds) = 1;  // 0x80, shown checked
    Doc().options.Flag(11) = 1;               // 0x400, no control: kept
    const struct {
        int flag;
        const char* caption;
    } captions[] = {
        {kGridGroupProbabilities, "Group &probabilities for unconditioned chance nodes"},
        {kGridGroupEventValues, "Group values for unconditioned &decision/chance nodes"},
        {kGridGroupScalarValues, "Group values for unconditioned scalar &value nodes"},
        {kGridDefaultStatesOnly, "Display data for de&fault states only"},
        {kGridProjectCategories, "Display project &categories"},
        {kGridProjectIds, "Display project &IDs"},
        {kGridColumnTotals, "Display column &totals"},
        {kGridColumnsAreYears, "Columns are &years"},
        {kGridCombineGroups, "Co&mbine all Portfolio Groups into a single report"},
        {kGridAggregateTotals, "Display total for a&ggregate project sets"},
        {kGridGroupArrays, "Group s&eries/arrays with scalar value nodes"},
    };
    OnDialog<CDataReportOptionsDlg>([&](CDataReportOptionsDlg& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Data Report Options"));
        for (const auto& c : captions) {
            EXPECT_EQ(d.FlagCheck(c.flag)->text(), QString::fromUtf8(c.caption));
            EXPECT_EQ(d.FlagCheck(c.flag)->isChecked(), c.flag == kGridProjectIds) << c.caption;
        }
        EXPECT_EQ(d.MultipleRows()->text(), QStringLiteral("Multiple &rows per project:"));
        EXPECT_EQ(d.DataInRows()->text(), QStringLiteral("Data in rows"));
        EXPECT_EQ(d.DataInColumns()->text(), QStringLiteral("Data in columns"));
        EXPECT_EQ(d.Pairs()->text(), QStringLiteral("Descripti&on/data pairs"));
        EXPECT_EQ(d.NonZeroOnly()->text(), QStringLiteral("Only show non-&zero rows"));
        EXPECT_EQ(d.FirstYearLabel()->text(), QStringLiteral("First year: "));
        // One row per project: the row choices wait for the check box.
        EXPECT_FALSE(d.MultipleRows()->isChecked());
        EXPECT_FALSE(d.DataInColumns()->isEnabled());
        EXPECT_FALSE(d.NonZeroOnly()->isEnabled());
        EXPECT_FALSE(d.FlagCheck(kGridGroupArrays)->isEnabled());
        EXPECT_FALSE(d.FirstYear()->isEnabled());
        d.FlagCheck(kGridGroupScalarValues)->setChecked(true);
        EXPECT_TRUE(d.FlagCheck(kGridGroupArrays)->isEnabled());
        d.FlagCheck(kGridGroupArrays)->setChecked(true);
        d.FlagCheck(kGridGroupProbabilities)->setChecked(true);
        d.FlagCheck(kGridColumnTotals)->setChecked(true);
        d.FlagCheck(kGridProjectIds)->setChecked(false);
        d.FlagCheck(kGridColumnsAreYears)->setChecked(true);
        EXPECT_TRUE(d.FirstYear()->isEnabled());
        d.FirstYear()->setValue(2025);
        d.MultipleRows()->setChecked(true);
        EXPECT_TRUE(d.DataInColumns()->isEnabled());
        d.DataInColumns()->setChecked(true);
        d.NonZeroOnly()->setChecked(true);
        d.accept();
    });
    App().RouteCommand(kCommandDataReportOptions);
    Settle();
    // Flags 3, 5, 9, 10, 11 and 14: 0x4 + 0x10 + 0x100 + 0x200 + 0x400 + 0x2000; data in columns
    // without zero rows: 0x2 + 0x8.
    const std::vector<std::uint8_t> block = {0x14, 0x27, 0, 0, 2, 0, 0, 0, 0xE9, 0x07, 0, 0, 0x0A, 0, 0, 0,
                                             1,    0,    0, 0, 3, 0, 0, 0, 'O',  'i',  'l'};
    Archive stored;
    Doc().options.Store(stored);
    EXPECT_EQ(stored.bytes(), block);
    // The grid's stored form carries the options back.
    Archive whole;
    Doc().Serialize(whole);
    CGridDoc copy;
    Archive reading(whole.bytes());
    copy.Serialize(reading);
    Archive again;
    copy.options.Store(again);
    EXPECT_EQ(again.bytes(), block);

    // Reopened, the dialog shows the choice; description/data pairs take 0x4, so that several
    // rows per project stay chosen.
    OnDialog<CDataReportOptionsDlg>([](CDataReportOptionsDlg& d) {
        EXPECT_TRUE(d.FlagCheck(kGridGroupArrays)->isChecked());
        EXPECT_FALSE(d.FlagCheck(kGridProjectIds)->isChecked());
        EXPECT_EQ(d.FirstYear()->value(), 2025);
        EXPECT_TRUE(d.MultipleRows()->isChecked());
        EXPECT_TRUE(d.DataInColumns()->isChecked());
        EXPECT_TRUE(d.NonZeroOnly()->isChecked());
        d.Pairs()->setChecked(true);
        d.NonZeroOnly()->setChecked(false);
        d.accept();
    });
    App().RouteCommand(kCommandDataReportOptions);
    Settle();
    EXPECT_EQ(Doc().options.row_layout, 0x4);
    OnDialog<CDataReportOptionsDlg>([](CDataReportOptionsDlg& d) {
        EXPECT_TRUE(d.MultipleRows()->isChecked());
        EXPECT_TRUE(d.Pairs()->isChecked());
        d.MultipleRows()->setChecked(false);
        d.FlagCheck(kGridGroupProbabilities)->setChecked(false);
        d.reject();
    });
    App().RouteCommand(kCommandDataReportOptions);
    Settle();
    EXPECT_EQ(Doc().options.row_layout, 0x4);
    EXPECT_EQ(Doc().options.FlagWord(), 0x2714u);
    EXPECT_EQ(Doc().options.names, std::vector<std::string>{"Oil"});
}

// Width... asks through the extent dialog: its caption and label name the column width, it
// starts with the focused column's width, refuses zero with the warning naming the Hide command,
// and an entered 57.9 sets 57 in the grid and the width table; with Apply to All every column
// after the row numbers takes the width.
TEST_F(GridViewTest, ColumnWidthAsksThroughTheExtentDialog) {
    ASSERT_NE(View(), nullptr);
    fw::ReportCtrl& grid = *View()->Grid();
    const int oil = Column("Oil");
    grid.FocusCell(Rows().HeadingRows(), oil);
    const int before = grid.columnWidth(oil);
    ASSERT_GT(before, 0);
    OnDialog<CExtentDlg>([this, before](CExtentDlg& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Column Width"));
        EXPECT_EQ(d.Label()->text(), QStringLiteral("&Column Width"));
        EXPECT_EQ(d.Edit()->text(), QString::number(before));
        EXPECT_TRUE(d.ApplyToAll()->isVisible());
        d.Edit()->setText("0");
        d.accept();
        EXPECT_TRUE(d.isVisible());
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0], "Column width must be greater than zero. Use Grid | Format | Columns | Hide if you "
                             "wish to hide a column.");
        d.Edit()->setText("57.9");
        d.accept();
    });
    App().RouteCommand(kCommandColumnWidth);
    Settle();
    EXPECT_EQ(grid.columnWidth(oil), 57);
    EXPECT_EQ(Doc().Sheet(0).col_widths[static_cast<std::size_t>(oil - 1)], 57);

    OnDialog<CExtentDlg>([](CExtentDlg& d) {
        EXPECT_EQ(d.Edit()->text(), QStringLiteral("57"));
        d.Edit()->setText("80");
        d.ApplyToAll()->setChecked(true);
        d.accept();
    });
    App().RouteCommand(kCommandColumnWidth);
    Settle();
    for (int c = 1; c < Rows().columnCount(); ++c) {
        EXPECT_EQ(grid.columnWidth(c), 80) << c;
        EXPECT_EQ(Doc().Sheet(0).col_widths[static_cast<std::size_t>(c - 1)], 80) << c;
    }
}

// The time a saved endpoint grid is named with: two-digit month, day and hour without a
// leading zero.
TEST(ReconnectTimeTest, SuffixFormsMonthDayYearAndTime) {
    struct Case {
        int month, day, hour, minute, second;
        const char* suffix;
    };
    const Case cases[] = {{2, 5, 9, 5, 7, " - 03/5/2026; 9:05:07"}, {11, 31, 23, 59, 0, " - 12/31/2026; 23:59:00"}};
    for (const Case& c : cases) {
        std::tm t{};
        t.tm_year = 126;
        t.tm_mon = c.month;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(reconnect_time_suffix(t), c.suffix);
    }
}

// The Reconnect button's tooltip names the command and says what it does, also after the
// update pass has set its state.
TEST_F(GridViewTest, TheReconnectButtonSaysWhatItDoes) {
    ASSERT_NE(View(), nullptr);
    App().UpdateCommands();
    auto* button = Frame().Ribbon()->findChild<QToolButton*>(QStringLiteral("RibbonControl%1").arg(kCommandReconnect));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip().toStdString(),
              "Reconnect Endpoints.\nReconnect the endpoints in this grid to the model that produced them so "
              "that they may be re-played.");
}

// Reconnect of a saved copy of the endpoint grid: Cancel on the question changes nothing; Yes
// keeps the model's current endpoints as a new grid titled like the model's grid followed by
// the time, no longer tied to the model, and puts the copy's endpoints back (the model's grid
// closes with the endpoints it showed): the database then
// holds the four endpoints worked by hand (-70, 50, 200 and 0), the copy is marked reconnected
// and refers to the database, and Reconnect is disabled for it.
TEST_F(GridViewTest, ReconnectPutsASavedGridsEndpointsBack) {
    ASSERT_NE(View(), nullptr);
    CJovDoc& w = *desktop_workspace();
    CGridDoc& current = Doc();
    const std::string current_title = current.title;
    const std::int32_t current_key = current.key;
    auto made = make_document<CGridDoc>(test_workspace());
    made->CopyFrom(current);
    made->doc_flags &= ~kGridCurrentEndpoints;
    made->endpoint_database = nullptr;
    made->key = w.NewSubDocKey();
    made->title = "Saved Endpoints";
    auto& saved = static_cast<CGridDoc&>(w.AddDocument(std::move(made)));
    Frame().ActivateDocument(&saved);
    Settle();
    ASSERT_EQ(View()->GetGridDoc(), &saved);
    const auto grids = [&w] {
        std::vector<CGridDoc*> out;
        for (const auto& d : w.documents())
            if (auto* g = dynamic_cast<CGridDoc*>(d.get())) out.push_back(g);
        return out;
    };
    ASSERT_EQ(grids().size(), 2u);
    ASSERT_TRUE(Enabled(kCommandReconnect));

    answer_ = IDCANCEL;
    App().RouteCommand(kCommandReconnect);
    Settle();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "This will clear the current endpoint database. Would you like to save it first?");
    EXPECT_EQ(grids().size(), 2u);
    EXPECT_FALSE(saved.doc_flags & kGridReconnected);

    boxes_.clear();
    answer_ = IDYES;
    App().RouteCommand(kCommandReconnect);
    Settle();
    ASSERT_EQ(boxes_.size(), 1u);
    // The endpoints put back replace those the model's grid showed: that grid closed with
    // them, and the kept copy and the reconnected grid are left.
    const std::vector<CGridDoc*> now = grids();
    ASSERT_EQ(now.size(), 2u);
    for (const CGridDoc* g : now) EXPECT_NE(g->key, current_key) << g->title;
    EXPECT_EQ(Model().endpoint_view_doc, nullptr);
    CGridDoc* kept = nullptr;
    for (CGridDoc* g : now)
        if (g != &saved) kept = g;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->title.rfind(current_title + " - ", 0), 0u) << kept->title;
    EXPECT_FALSE(kept->doc_flags & kGridCurrentEndpoints);
    EXPECT_EQ(kept->endpoint_database, nullptr);
    EXPECT_EQ(kept->GetDataRows(0), 4);
    EXPECT_TRUE(saved.doc_flags & kGridReconnected);
    EXPECT_EQ(saved.endpoint_database, &Db());
    EXPECT_EQ(w.mainModel, &Model());
    std::vector<double> values = RecordedValues();
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<double>{-70, 0, 50, 200}));
    Frame().ActivateDocument(&saved);
    Settle();
    EXPECT_FALSE(Enabled(kCommandReconnect));
}

TEST_F(GridViewTest, CommandsFollowTheirRules) {
    ASSERT_NE(View(), nullptr);
    fw::ReportCtrl& grid = *View()->Grid();
    // The model's current grid is tied to its endpoints already.
    EXPECT_FALSE(Enabled(kCommandReconnect));
    EXPECT_FALSE(Enabled(kCommandUpdatable));
    // Percent and Probability need a column of plain numbers.
    grid.FocusCell(Rows().HeadingRows(), Column("Oil"));
    EXPECT_FALSE(Enabled(kCommandAxisPercent));
    grid.FocusCell(Rows().HeadingRows(), Column("Probability"));
    EXPECT_TRUE(Enabled(kCommandColumnProbability));
    EXPECT_TRUE(App().QueryCommandState(kCommandColumnProbability).checked.value_or(false));
    // Percent turns the column's percent format over: the "%" comes or goes in every row.
    const std::vector<std::string> before = Shown(Column("Probability"));
    App().RouteCommand(kCommandAxisPercent);
    const std::vector<std::string> after = Shown(Column("Probability"));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_NE(before[i].find('%') == std::string::npos, after[i].find('%') == std::string::npos) << i;
    // Every chart of the sheet's rows is offered; waterfall charts come from a portfolio.
    EXPECT_TRUE(Enabled(kCommandTreeFirstChart));
    EXPECT_TRUE(Enabled(kCommandXYChart));
    EXPECT_TRUE(Enabled(kCommandRatioChart));
    EXPECT_FALSE(Enabled(kCommandTreeLastChart));
    EXPECT_TRUE(Enabled(kCommandBarChart));
    // The context menu names the chart entries, disabled.
    bool listed = false;
    for (const auto& e : grid.ContextMenuEntries())
        if (e.command == kCommandBarChart) listed = !e.enabled;
    EXPECT_TRUE(listed);
}

// Clear Mem from the grid window clears the model's results after the question: the recorded
// endpoints go, and the grid that showed them closes with its window; the model's window is
// the active one then.
TEST_F(GridViewTest, ClearMemClosesTheGridWithTheEndpoints) {
    ASSERT_NE(View(), nullptr);
    CGridDoc* shown = &Doc();
    std::vector<std::string> questions;
    desktop_.host->check_box_question = [&](const std::string& text, const std::string&, const std::string&,
                                            unsigned, bool&) {
        questions.push_back(text);
        return IDOK;
    };
    ASSERT_TRUE(Enabled(kClearMemory));
    App().RouteCommand(kClearMemory);
    Settle();
    desktop_.host->check_box_question = nullptr;
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(Model().title), std::string::npos) << questions[0];
    EXPECT_EQ(Db().flags & kEndpointsComplete, 0u);
    EXPECT_EQ(Db().endpoint_count, 0u);
    EXPECT_EQ(Model().endpoint_view_doc, nullptr);
    for (const auto& d : desktop_workspace()->documents()) EXPECT_NE(d.get(), shown);
    EXPECT_EQ(View(), nullptr);
    ASSERT_NE(Frame().ActiveView(), nullptr);
    EXPECT_EQ(Frame().ActiveView()->GetDocument()->SubDoc(), &Model());
    EXPECT_TRUE(boxes_.empty());
}

// The golden file's numbers, by hand: drilling pays 70, so dry (0.5) ends at -70, wet (0.3) at
// -70 + 120 = 50 and soaking (0.2) at -70 + 270 = 200; skipping (probability 1) gets 0 and has
// no Oil state, an empty field.
TEST_F(GridViewTest, ExportWritesTheEndpointImportFile) {
    ASSERT_NE(View(), nullptr);
    const fs::path out = desktop_.folder() / "drill endpoints.csv";
    AnswerFileDialogs(
        [&](const fw::FileDialogRequest&) -> std::optional<std::string> { return out.string(); });
    answer_ = IDNO;  // state numbers
    App().RouteCommand(kCommandExportData);
    std::string written, golden;
    ASSERT_EQ(read_whole_file(out.string(), written), 0);
    ASSERT_EQ(read_whole_file(std::string(JOV_TEST_DATA) + "/grids/drill_endpoints.csv", golden), 0);
    EXPECT_EQ(written, golden);
}

// A report of several sheets asks what to export. All sheets: the file dialog, titled "Select
// Directory" with no name proposed, gives the folder, and each sheet is written to a file of
// its own name there ('/' made '_'). Current sheet: the shown sheet under its name. Cancel:
// nothing.
TEST_F(GridViewTest, ExportOfAReportOfSeveralSheetsAsksWhichToWrite) {
    auto& report = static_cast<CGridDoc&>(desktop_workspace()->AddDocument(make_document<CGridDoc>(test_workspace())));
    report.key = desktop_workspace()->NewSubDocKey();
    report.title = "Report";
    for (const char* name : {"North", "South/East", "West"}) {
        report.AddSheet(name, 1, 1, 1, 0);
        const int s = report.GetSheetCount() - 1;
        report.SetCellText(s, 0, 0, "Sales");
        report.SetCellNumber(s, 1, 0, s + 1, kCellInteger);
    }
    Frame().ActivateDocument(&report);
    Settle();
    ASSERT_NE(View(), nullptr);
    ASSERT_EQ(View()->GetGridDoc(), &report);

    const fs::path folder = desktop_.folder() / "sheets";
    fs::create_directories(folder);
    std::vector<std::string> asked;
    std::string proposed, title;
    int answer = kPromptFirstOption;
    desktop_.host->prompt = [&](PromptRequest& r) {
        asked.push_back(r.question);
        EXPECT_EQ(r.caption, "Export");
        EXPECT_EQ(r.yes_text, "Current &sheet");
        EXPECT_EQ(r.first_option, "&All sheets");
        return answer;
    };
    AnswerFileDialogs([&](const fw::FileDialogRequest& request) -> std::optional<std::string> {
        proposed = request.proposed_name;
        title = request.title;
        return (folder / "chosen.csv").string();
    });
    App().RouteCommand(kCommandExportData);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("This report has multiple sheets. What would you like to export?", 0), 0u);
    EXPECT_EQ(title, "Select Directory");
    EXPECT_EQ(proposed, "");
    for (const auto& [file, value] : {std::pair{"North.csv", 1}, std::pair{"South_East.csv", 2}, std::pair{"West.csv", 3}}) {
        std::string text;
        ASSERT_EQ(read_whole_file((folder / file).string(), text), 0) << file;
        EXPECT_EQ(text, "Sales,\r\n" + std::to_string(value) + ",\r\n") << file;
    }
    EXPECT_FALSE(fs::exists(folder / "chosen.csv"));

    answer = kPromptYes;
    App().RouteCommand(kCommandExportData);
    EXPECT_EQ(title, "Export");
    EXPECT_EQ(proposed, "North");
    std::string one;
    ASSERT_EQ(read_whole_file((folder / "chosen.csv").string(), one), 0);
    EXPECT_EQ(one, "Sales,\r\n1,\r\n");

    fs::remove(folder / "chosen.csv");
    answer = kPromptCancel;
    title.clear();
    App().RouteCommand(kCommandExportData);
    EXPECT_EQ(title, "");
    EXPECT_FALSE(fs::exists(folder / "chosen.csv"));
    desktop_.host->prompt = nullptr;
}

// A stacked chart of a report of several sheets offers the sheets' totals: one bar per charted
// column, one segment per chosen sheet. Without a totals row a sheet's total sums the rows its
// row states show; with one, the sheet's totals row is taken. A sheet without the column leaves
// its segment unset.
TEST_F(GridViewTest, AStackedChartOfSheetTotalsStacksEachChosenSheetsColumnTotal) {
    auto& report = static_cast<CGridDoc&>(desktop_workspace()->AddDocument(make_document<CGridDoc>(test_workspace())));
    report.key = desktop_workspace()->NewSubDocKey();
    report.title = "Data Report: Regions";
    struct Row {
        const char* name;
        std::vector<double> values;
    };
    const auto add = [&](const char* sheet, std::vector<const char*> headings, std::vector<Row> rows) {
        report.AddSheet(sheet, static_cast<int>(rows.size()), 1, static_cast<int>(headings.size()), 0);
        const int s = report.GetSheetCount() - 1;
        for (std::size_t c = 0; c < headings.size(); ++c) report.SetCellText(s, 0, static_cast<int>(c), headings[c]);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const int row = static_cast<int>(r) + 1;
            report.SetCellText(s, row, 0, rows[r].name);
            for (std::size_t c = 0; c < rows[r].values.size(); ++c)
                report.SetCellNumber(s, row, static_cast<int>(c) + 1, rows[r].values[c], 0);
        }
    };
    add("North", {"Name", "Cost", "Revenue"}, {{"A", {10, 5}}, {"B", {20, -8}}, {"C", {100, 100}}});
    add("South", {"Name", "Cost", "Revenue"}, {{"A", {1, 2}}, {"B", {3, 4}}, {"C", {-30, 6}}});
    add("West", {"Name", "Cost"}, {{"A", {7}}, {"B", {8}}});
    // North's row C is hidden by its row state.
    report.Sheet(0).row_states[3] = kRowHidden;
    Frame().ActivateDocument(&report);
    Settle();
    ASSERT_NE(View(), nullptr);
    ASSERT_EQ(View()->GetGridDoc(), &report);

    std::vector<PromptRequest> asked;
    int answer = kPromptYes;
    desktop_.host->prompt = [&](PromptRequest& r) {
        asked.push_back(r);
        return answer;
    };
    // The name column and both data columns of the first row: a wide selection.
    const auto select_block = [&] {
        fw::ReportCtrl& grid = *View()->Grid();
        grid.setFocus();
        grid.FocusCell(Rows().HeadingRows(), 1);
        QTest::keyClick(&grid, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&grid, Qt::Key_Right, Qt::ShiftModifier);
        ASSERT_TRUE(grid.HasBlockSelection());
    };
    struct Segment {
        double low, high, value;
        const char* label;
    };
    // Each case: with or without the totals row, then the bars' expected segments (none where
    // the sheet lacks the column).
    struct Case {
        bool totals_row;
        std::vector<std::vector<std::optional<Segment>>> bars;
    };
    const Case cases[] = {
        // Cost: North 10 + 20 = 30, South 1 + 3 - 30 = -26, West 7 + 8 = 15;
        // Revenue: North 5 - 8 = -3, South 2 + 4 + 6 = 12, West has none.
        {false,
         {{Segment{0, 30, 30, "North"}, Segment{-26, 0, -26, "South"}, Segment{30, 45, 15, "West"}},
          {Segment{-3, 0, -3, "North"}, Segment{0, 12, 12, "South"}, std::nullopt}}},
        // The last data row of each sheet: Cost 100, -30, 8; Revenue 100, 6.
        {true,
         {{Segment{0, 100, 100, "North"}, Segment{-30, 0, -30, "South"}, Segment{100, 108, 8, "West"}},
          {Segment{0, 100, 100, "North"}, Segment{100, 106, 6, "South"}, std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.totals_row);
        if (c.totals_row) report.doc_flags |= kGridTotalsRow;
        Frame().ActivateDocument(&report);
        Settle();
        select_block();
        asked.clear();
        const std::size_t documents = desktop_workspace()->documents().size();
        OnDialog<CSelectFromListDlg>([](CSelectFromListDlg& list) {
            EXPECT_EQ(list.windowTitle().toStdString(), "Select Sheets to Include");
            QTest::mouseClick(list.SelectAllButton(), Qt::LeftButton);
            list.accept();
        });
        App().RouteCommand(kCommandStackedBarChart);
        Settle();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].caption, "Stacked Chart");
        EXPECT_EQ(asked[0].question, "By what would you like the data stacked in the bar chart?");
        EXPECT_EQ(asked[0].button_count, 4);
        EXPECT_EQ(asked[0].yes_text, "Sheet &total");
        EXPECT_EQ(asked[0].first_option, "&Project");
        EXPECT_EQ(asked[0].second_option, "Co&lumn");
        ASSERT_EQ(desktop_workspace()->documents().size(), documents + 1);
        auto* chart = dynamic_cast<CBarGraphDoc*>(desktop_workspace()->documents().back().get());
        ASSERT_NE(chart, nullptr);
        EXPECT_EQ(chart->title.rfind("Chart: Regions", 0), 0u);
        EXPECT_EQ(chart->sheets, (std::vector<std::int32_t>{0, 1, 2}));
        EXPECT_EQ(chart->report_options, 0x16);
        EXPECT_EQ(chart->first_column, 1);
        EXPECT_EQ(chart->last_column, 2);
        ASSERT_EQ(chart->series.size(), 1u);
        const BarSeries& series = chart->series.front();
        EXPECT_EQ(series.title, "Stacked bar by sheet totals");
        ASSERT_EQ(series.bars.size(), 2u);
        const char* titles[] = {"Cost", "Revenue"};
        std::size_t b = 0;
        for (const BarItem& bar : series.bars) {
            SCOPED_TRACE(b);
            EXPECT_EQ(bar.title, titles[b]);
            ASSERT_EQ(bar.points.size(), 3u);
            for (std::size_t k = 0; k < 3; ++k) {
                SCOPED_TRACE(k);
                const std::optional<Segment>& want = c.bars[b][k];
                if (!want) continue;
                EXPECT_DOUBLE_EQ(bar.points[k].low, want->low);
                EXPECT_DOUBLE_EQ(bar.points[k].high, want->high);
                EXPECT_DOUBLE_EQ(bar.points[k].result, want->value);
                EXPECT_EQ(bar.points[k].label, want->label);
                EXPECT_DOUBLE_EQ(chart->results->rows[k][b], want->value);
                EXPECT_EQ(chart->results->project_names[k], want->label);
            }
            ++b;
        }
    }

    // Cancelling the list of sheets makes nothing; with one sheet chosen only it is stacked.
    Frame().ActivateDocument(&report);
    Settle();
    select_block();
    std::size_t documents = desktop_workspace()->documents().size();
    OnDialog<CSelectFromListDlg>([](CSelectFromListDlg& list) { list.reject(); });
    App().RouteCommand(kCommandStackedColumnChart);
    Settle();
    EXPECT_EQ(desktop_workspace()->documents().size(), documents);
    OnDialog<CSelectFromListDlg>([](CSelectFromListDlg& list) {
        list.List()->selectionModel()->clearSelection();
        list.List()->selectionModel()->select(list.List()->model()->index(1, 0), QItemSelectionModel::Select);
        list.accept();
    });
    App().RouteCommand(kCommandStackedColumnChart);
    Settle();
    ASSERT_EQ(desktop_workspace()->documents().size(), documents + 1);
    auto* south = dynamic_cast<CBarGraphDoc*>(desktop_workspace()->documents().back().get());
    ASSERT_NE(south, nullptr);
    EXPECT_EQ(south->sheets, (std::vector<std::int32_t>{1}));
    ASSERT_EQ(south->series.front().bars.size(), 2u);
    EXPECT_DOUBLE_EQ(south->series.front().bars.front().points[0].result, -30);

    // Without a wide selection the question offers the sheets' totals and the projects only.
    Frame().ActivateDocument(&report);
    Settle();
    View()->Grid()->FocusCell(Rows().HeadingRows(), 2);
    asked.clear();
    answer = kPromptFirstOption;
    documents = desktop_workspace()->documents().size();
    App().RouteCommand(kCommandStackedBarChart);
    Settle();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].button_count, 3);
    EXPECT_EQ(asked[0].yes_text, "Sheet &total");
    EXPECT_EQ(asked[0].first_option, "&Project");
    ASSERT_EQ(desktop_workspace()->documents().size(), documents + 1);
    auto* projects = dynamic_cast<CBarGraphDoc*>(desktop_workspace()->documents().back().get());
    ASSERT_NE(projects, nullptr);
    EXPECT_EQ(projects->series.front().title, "Stacked Data");
    desktop_.host->prompt = nullptr;
}

// With one sheet, a wide selection asks whether the projects or the columns are stacked, with
// both buttons shown; stacking by column makes one bar per row.
TEST_F(GridViewTest, AStackedChartOfOneSheetAsksProjectOrColumn) {
    ASSERT_NE(View(), nullptr);
    fw::ReportCtrl& grid = *View()->Grid();
    const int p = Column("Probability");
    const int h = Rows().HeadingRows();
    grid.setFocus();
    grid.FocusCell(h, p);
    QTest::keyClick(&grid, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
    ASSERT_TRUE(grid.HasBlockSelection());
    std::vector<PromptRequest> asked;
    desktop_.host->prompt = [&](PromptRequest& r) {
        asked.push_back(r);
        return kPromptFirstOption;
    };
    const std::size_t documents = desktop_workspace()->documents().size();
    const std::size_t shown_rows = static_cast<std::size_t>(Rows().rowCount() - h);
    App().RouteCommand(kCommandStackedColumnChart);
    Settle();
    desktop_.host->prompt = nullptr;
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, "Stacked Chart");
    EXPECT_EQ(asked[0].question, "By what would you like the data stacked in the column chart?");
    EXPECT_EQ(asked[0].button_count, 3);
    EXPECT_EQ(asked[0].yes_text, "&Project");
    EXPECT_EQ(asked[0].first_option, "Co&lumn");
    ASSERT_EQ(desktop_workspace()->documents().size(), documents + 1);
    auto* chart = dynamic_cast<CBarGraphDoc*>(desktop_workspace()->documents().back().get());
    ASSERT_NE(chart, nullptr);
    // One bar per shown row (all of them: stacked charts take every shown row), two segments.
    ASSERT_EQ(chart->series.front().bars.size(), shown_rows);
    EXPECT_EQ(chart->series.front().bars.front().points.size(), 2u);
    EXPECT_NE(chart->kind & kBarKindReportByColumn, 0u);
}

// The grid's X-Y chart: the "Format Chart" sheet comes first, where the axes are chosen; the
// chart then opens with one point per complete endpoint at (probability, objective) as
// recorded.
// Cancelling the sheet leaves no chart behind.
TEST_F(GridViewTest, AnXYChartOfTheRowsAfterItsFormatSheet) {
    ASSERT_NE(View(), nullptr);
    const std::size_t documents = desktop_workspace()->documents().size();
    OnDialog<fw::PropertySheet>([](fw::PropertySheet& sheet) {
        EXPECT_EQ(sheet.windowTitle().toStdString(), "Format Chart");
        sheet.reject();
    });
    App().RouteCommand(kCommandXYChart);
    Settle();
    EXPECT_EQ(desktop_workspace()->documents().size(), documents);

    OnDialog<fw::PropertySheet>([](fw::PropertySheet& sheet) {
        auto* page = dynamic_cast<CFormatDisplayBub*>(sheet.Page(0));
        ASSERT_NE(page, nullptr);
        // An X-Y chart has no size and no colouring by size.
        EXPECT_FALSE(page->SizeCombo()->isVisible());
        EXPECT_FALSE(page->ColourButton(CFormatDisplayBub::kBySize)->isVisible());
        page->XCombo()->setCurrentText(QStringLiteral("Probability"));
        page->YCombo()->setCurrentText(QStringLiteral("Objective_Function"));
        page->LegendBox()->click();
        EXPECT_TRUE(page->LegendButton(CFormatDisplayBub::kLegendRight)->isChecked());
        sheet.accept();
    });
    App().RouteCommand(kCommandXYChart);
    Settle();
    ASSERT_EQ(desktop_workspace()->documents().size(), documents + 1);
    auto* chart = dynamic_cast<CBubbleDoc*>(desktop_workspace()->documents().back().get());
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->title.rfind("X-Y Chart", 0), 0u);
    EXPECT_EQ(chart->GetTitle(kXTitle), "Probability");
    EXPECT_EQ(chart->GetTitle(kYTitle), "Objective_Function");
    EXPECT_EQ(chart->legend_position, 4);
    auto* view = dynamic_cast<CJovChartView*>(Frame().ActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetDocument()->SubDoc(), chart);
    // The recorded endpoints: drilling into dry (0.5, -70), wet (0.3, 50) and soaking
    // (0.2, 200) holes. Skipping has no Oil state, an empty cell: its row makes no point.
    std::vector<std::pair<double, double>> expected{{0.5, -70}, {0.3, 50}, {0.2, 200}};
    std::vector<std::pair<double, double>> drawn;
    for (const fw::ChartSeries& s : view->Chart().series)
        for (const fw::ChartDataPoint& p : s.points) drawn.emplace_back(p.x, p.y);
    std::sort(expected.begin(), expected.end());
    std::sort(drawn.begin(), drawn.end());
    ASSERT_EQ(drawn.size(), expected.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_NEAR(drawn[i].first, expected[i].first, 1e-9) << i;
        EXPECT_NEAR(drawn[i].second, expected[i].second, 1e-9) << i;
    }
}

TEST_F(GridViewTest, ABarChartOfTheSelectedCells) {
    ASSERT_NE(View(), nullptr);
    fw::ReportCtrl& grid = *View()->Grid();
    // The chart's window becomes the active one: the grid is kept at hand.
    GridTableModel& rows = Rows();
    const int p = Column("Probability");
    const int h = rows.HeadingRows();
    grid.setFocus();
    grid.FocusCell(h, p);
    QTest::keyClick(&grid, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
    ASSERT_TRUE(grid.HasBlockSelection());
    answer_ = IDYES;  // one series per row
    const std::size_t documents = desktop_workspace()->documents().size();
    App().RouteCommand(kCommandBarChart);
    Settle();
    ASSERT_EQ(desktop_workspace()->documents().size(), documents + 1);
    auto* chart = dynamic_cast<CBarGraphDoc*>(desktop_workspace()->documents().back().get());
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->title.rfind("Chart: ", 0), 0u);
    ASSERT_EQ(chart->series.size(), 2u);
    // Each series is a row; its bars are the probability and the objective of that row, the
    // probability read from the number the grid shows.
    int row = h;
    for (const BarSeries& s : chart->series) {
        ASSERT_EQ(s.bars.size(), 2u);
        const int data_row = rows.DataRowAt(row++);
        const EndpointRecord* r = Db().first_record;
        for (int i = 0; i < data_row; ++i) r = r->next;
        const double shown_p = rows.index(row - 1, p).data().toString().remove('%').toDouble();
        const bool percent = rows.index(row - 1, p).data().toString().contains('%');
        EXPECT_NEAR(s.bars.front().points[0].result, percent ? shown_p / 100 : shown_p, 1e-12);
        EXPECT_DOUBLE_EQ(s.bars.back().points[0].result, r->value);
    }
}

// The objective column of every endpoint as a bar chart, one series per row, exported as
// comma-separated text and as XML: each bar's value is the recorded one, the -70 of drilling
// into a dry hole included (its bar runs from -70 up to 0, and 0 is not its value).
TEST_F(GridViewTest, ABarChartOfTheGridExportsEachBarsOwnValue) {
    ASSERT_NE(View(), nullptr);
    fw::ReportCtrl& grid = *View()->Grid();
    GridTableModel& rows = Rows();
    const int objective = Column("Objective_Function");
    const int h = rows.HeadingRows();
    grid.setFocus();
    grid.FocusCell(h, objective);
    for (int r = h + 1; r < rows.rowCount(); ++r) QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
    ASSERT_TRUE(grid.HasBlockSelection());
    // The values by hand, row by row as shown, from the database.
    std::vector<double> by_hand;
    for (int r = h; r < rows.rowCount(); ++r) {
        const EndpointRecord* rec = Db().first_record;
        for (int i = 0; i < rows.DataRowAt(r); ++i) rec = rec->next;
        by_hand.push_back(rec->value);
    }
    ASSERT_NE(std::find(by_hand.begin(), by_hand.end(), -70.0), by_hand.end());
    answer_ = IDYES;  // one series per row
    App().RouteCommand(kCommandBarChart);
    Settle();
    auto* chart = dynamic_cast<CBarGraphDoc*>(desktop_workspace()->documents().back().get());
    ASSERT_NE(chart, nullptr);
    std::size_t bars = 0;
    for (const BarSeries& series : chart->series) bars += series.bars.size();
    ASSERT_EQ(bars, by_hand.size());
    ASSERT_NE(dynamic_cast<CJovBarGraphView*>(Frame().ActiveView()), nullptr);

    std::string target;
    const fw::FileDialogRunner saved = fw::set_file_dialog_runner(
        [&](const fw::FileDialogRequest&) -> std::optional<std::string> { return target; });
    const auto exported = [&](const char* name) {
        target = (desktop_.folder() / name).string();
        EXPECT_TRUE(Enabled(kCommandExportData));
        App().RouteCommand(kCommandExportData);
        std::string text;
        EXPECT_EQ(read_whole_file(target, text), 0) << name;
        return text;
    };
    const std::string csv = exported("bars.csv");
    const std::string xml = exported("bars.xml");
    fw::set_file_dialog_runner(saved);
    const auto fixed = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.12f", v);
        return std::string(text);
    };
    // One line per series: its title, then each of its bars' values in the rows' order.
    std::size_t at = 0;
    std::size_t next = 0;
    for (const BarSeries& series : chart->series) {
        ASSERT_EQ(series.title.find_first_of(",\"\r\n"), std::string::npos) << series.title;
        std::string line = "\r\n" + series.title + ",";
        for (std::size_t b = 0; b < series.bars.size(); ++b) line += fixed(by_hand[next++]) + ",";
        line += "\r\n";
        const std::size_t found = csv.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << csv;
        if (found != std::string::npos) at = found + 1;
    }
    for (double v : by_hand) EXPECT_NE(xml.find("<value>" + fixed(v) + "</value>"), std::string::npos) << v << xml;
    EXPECT_EQ(xml.find("<value>" + fixed(0.0) + "</value>") == std::string::npos,
              std::find(by_hand.begin(), by_hand.end(), 0.0) == by_hand.end());
}

TEST_F(GridViewTest, ModifyDataRearrangesTheChartOfTheSelectedCells) {
    ASSERT_NE(View(), nullptr);
    fw::ReportCtrl& grid = *View()->Grid();
    GridTableModel& rows = Rows();
    const int p = Column("Probability");
    const int h = rows.HeadingRows();
    grid.setFocus();
    grid.FocusCell(h, p);
    QTest::keyClick(&grid, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
    answer_ = IDYES;  // one series per row
    App().RouteCommand(kCommandBarChart);
    Settle();
    auto* chart = dynamic_cast<CBarGraphDoc*>(desktop_workspace()->documents().back().get());
    ASSERT_NE(chart, nullptr);
    auto* view = dynamic_cast<CJovBarGraphView*>(Frame().ActiveView());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetBarDoc(), chart);
    ASSERT_TRUE(Enabled(kCommandModify));
    // The recorded objective values of the two selected rows, from the database.
    std::vector<double> objective;
    for (int r = h; r < h + 2; ++r) {
        const EndpointRecord* rec = Db().first_record;
        for (int i = 0; i < rows.DataRowAt(r); ++i) rec = rec->next;
        objective.push_back(rec->value);
    }
    const std::string first_row = chart->series.front().title;

    // On the page: clusters are the two rows, bars the two columns. Deleting down to one
    // bar is refused; the objective bar moves up and the second row's cluster goes.
    std::vector<std::string> clusters;
    std::vector<std::string> bars;
    OnDialog<fw::PropertySheet>([&](fw::PropertySheet& sheet) {
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Modify Data"));
        auto* page = qobject_cast<CFormatSeriesBar*>(sheet.Page(0));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Title(), QStringLiteral("Data"));
        EXPECT_EQ(page->Tabs()->tabText(0), QStringLiteral("Clusters"));
        EXPECT_EQ(page->Tabs()->tabText(1), QStringLiteral("Bars"));
        for (const BarLayoutEntry& e : page->Layout().clusters) clusters.push_back(e.name);
        for (const BarLayoutEntry& e : page->Layout().bars) bars.push_back(e.name);
        // The layout of a chart holding data is fixed.
        EXPECT_FALSE(page->LayoutRadio(0)->isEnabled());
        QListView* cluster_list = page->ListView(CFormatSeriesBar::kClusters);
        cluster_list->setCurrentIndex(cluster_list->model()->index(1, 0));
        page->DeleteButton(CFormatSeriesBar::kClusters)->click();
        // The one cluster left cannot go.
        page->DeleteButton(CFormatSeriesBar::kClusters)->click();
        EXPECT_EQ(page->Layout().clusters.size(), 1u);
        page->Tabs()->setCurrentIndex(1);
        QListView* bar_list = page->ListView(CFormatSeriesBar::kBars);
        EXPECT_TRUE(bar_list->isVisibleTo(page));
        EXPECT_FALSE(cluster_list->isVisibleTo(page));
        bar_list->setCurrentIndex(bar_list->model()->index(1, 0));
        page->MoveButton(CFormatSeriesBar::kBars, true)->click();
        page->MoveButton(CFormatSeriesBar::kBars, true)->click();  // already first: nothing
        EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
        sheet.accept();
    });
    App().RouteCommand(kCommandModify);
    Settle();
    ASSERT_EQ(clusters.size(), 2u);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0], "Probability");
    EXPECT_EQ(std::count(boxes_.begin(), boxes_.end(),
                         "You may not delete all series from a bar/column chart. If you no longer require the "
                         "chart, delete it from the workspace."),
              1);
    ASSERT_EQ(chart->series.size(), 1u);
    const BarSeries& s = chart->series.front();
    EXPECT_EQ(s.title, first_row);
    ASSERT_EQ(s.bars.size(), 2u);
    EXPECT_EQ(s.bars.front().title, bars[1]);
    EXPECT_DOUBLE_EQ(s.bars.front().points[0].result, objective[0]);

    // The redrawn chart: one series of two bars, each from the zero line to its value, in
    // proportion along the value axis of the plot.
    const fw::ChartModel& model = view->Chart();
    ASSERT_EQ(model.series.size(), 1u);
    ASSERT_EQ(model.x.categories.size(), 2);
    EXPECT_EQ(model.x.categories[0].toStdString(), bars[1]);
    // A bar chart: categories run down the plot, values left to right.
    ASSERT_TRUE(model.rotated);
    ASSERT_FALSE(model.x.reversed);
    ASSERT_FALSE(model.y.reversed);
    fw::RecordingChartPainter painter;
    const fw::ChartLayout layout(model, QRectF(0, 0, 600, 400), painter);
    const QRectF plot = layout.Plot();
    // The value axis's first and last ticks fix where values land: in proportion between them.
    const std::vector<fw::AxisTick> ticks = layout.Ticks(false);
    ASSERT_GE(ticks.size(), 2u);
    const fw::AxisTick& t0 = ticks.front();
    const fw::AxisTick& t1 = ticks.back();
    ASSERT_NE(t0.value, t1.value);
    const auto along = [&](double v) {
        return t0.position + (v - t0.value) / (t1.value - t0.value) * (t1.position - t0.position);
    };
    const double probability = s.bars.back().points[0].result;
    const double values[2] = {objective[0], probability};
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const QRectF r = layout.BarRect(0, c);
        EXPECT_NEAR(r.center().y(), plot.top() + (c + 0.5) * plot.height() / 2.0, 1e-6);
        EXPECT_NEAR(r.left(), along(std::min(values[c], 0.0)), 1e-6);
        EXPECT_NEAR(r.right(), along(std::max(values[c], 0.0)), 1e-6);
    }
}

TEST_F(GridViewTest, ModifyDataDrawsAStackedSegmentAsAPointOutsideTheSums) {
    ASSERT_NE(View(), nullptr);
    fw::ReportCtrl& grid = *View()->Grid();
    GridTableModel& rows = Rows();
    const int h = rows.HeadingRows();
    grid.setFocus();
    grid.FocusCell(h, Column("Probability") + 1);
    App().RouteCommand(kCommandStackedColumnChart);
    Settle();
    auto* chart = dynamic_cast<CBarGraphDoc*>(desktop_workspace()->documents().back().get());
    ASSERT_NE(chart, nullptr);
    ASSERT_TRUE(chart->HasStackedBars());
    // The shown rows' objective values, in row order, from the database.
    std::vector<double> v;
    const std::vector<double> recorded = RecordedValues();
    for (int r = h; r < rows.rowCount(); ++r) v.push_back(recorded[static_cast<std::size_t>(rows.DataRowAt(r))]);
    ASSERT_GE(v.size(), 3u);

    // The first segment becomes a point; the last moves to the top of the list.
    OnDialog<fw::PropertySheet>([&](fw::PropertySheet& sheet) {
        auto* page = qobject_cast<CFormatSeriesBar*>(sheet.Page(0));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Tabs()->tabText(0), QStringLiteral("Bars"));
        EXPECT_EQ(page->Tabs()->tabText(1), QStringLiteral("Segments"));
        EXPECT_EQ(page->Layout().segments.size(), v.size());
        page->Tabs()->setCurrentIndex(1);
        QListView* segments = page->ListView(CFormatSeriesBar::kSegments);
        EXPECT_TRUE(segments->isVisibleTo(page));
        EXPECT_TRUE(page->PointBox()->isVisibleTo(page));
        page->PointBox()->click();
        const int last = segments->model()->rowCount() - 1;
        segments->setCurrentIndex(segments->model()->index(last, 0));
        page->MoveButton(CFormatSeriesBar::kSegments, true)->click();
        segments->setCurrentIndex(segments->model()->index(0, 0));
        page->MoveButton(CFormatSeriesBar::kSegments, true)->click();  // already first: nothing
        sheet.accept();
    });
    App().RouteCommand(kCommandModify);
    Settle();
    ASSERT_EQ(chart->series.size(), 1u);
    const BarItem& bar = chart->series.front().bars.front();
    ASSERT_EQ(bar.points.size(), v.size());
    // Segment order: 0, 1, ..., n-3, n-1, n-2. Segment 0 sits at its value; the rest stack
    // from zero, up for values of 0 or more and down below.
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k + 2 < v.size(); ++k) order.push_back(k);
    order.push_back(v.size() - 1);
    order.push_back(v.size() - 2);
    double up = 0.0;
    double down = 0.0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        SCOPED_TRACE(k);
        const BarPoint& point = bar.points[k];
        const double value = v[order[k]];
        EXPECT_EQ(point.id, static_cast<int>(order[k]));
        EXPECT_DOUBLE_EQ(point.result, value);
        if (order[k] == 0) {
            EXPECT_EQ(point.flags, 0x40008u);
            EXPECT_DOUBLE_EQ(point.low, value);
            EXPECT_DOUBLE_EQ(point.high, value);
        } else if (value >= 0) {
            EXPECT_DOUBLE_EQ(point.low, up);
            EXPECT_DOUBLE_EQ(point.high, up + value);
            up += value;
        } else {
            EXPECT_DOUBLE_EQ(point.high, down);
            EXPECT_DOUBLE_EQ(point.low, down + value);
            down += value;
        }
    }
}

// Find in the endpoint grid through the main window's keys. Ctrl+F opens the find form
// ("Find", no replacement); each Find Next moves the focus to the next occurrence walking the
// data rows down and the columns right from the focused cell (a cell with two occurrences is
// visited twice), then says "Text not found." and leaves the focus. After Close, F3 searches
// again at once without the dialog, passing over the focused cell. Ctrl+H opens nothing: the
// grid's cells cannot be edited.
TEST_F(GridViewTest, FindWalksTheCellsFromTheFocusedOne) {
    ASSERT_NE(View(), nullptr);
    fw::ReportCtrl& grid = *View()->Grid();
    find_settings() = FindSettings{};
    const int heading = Rows().HeadingRows();
    const int drill = Column("Drill");
    // The occurrences of "dr" in any case, one entry per occurrence, in the order of a plain
    // walk from (row, column): that row from the column on, then every later row from column 1.
    auto walk = [&](int row, int column, bool skip_first_cell) {
        std::vector<QPoint> hits;
        for (int r = row; r < Rows().rowCount(); ++r)
            for (int c = r == row ? column : 1; c < Rows().columnCount(); ++c) {
                if (skip_first_cell && r == row && c == column) continue;
                const QString text = Rows().index(r, c).data().toString().toLower();
                for (int at = text.indexOf(QLatin1String("dr")); at >= 0; at = text.indexOf(QLatin1String("dr"), at + 2))
                    hits.push_back(QPoint(c, r));
            }
        return hits;
    };
    // Start on the Drill cell of the first row that drills: it holds the first occurrence.
    int first = -1;
    for (int r = heading; r < Rows().rowCount() && first < 0; ++r)
        if (Rows().index(r, drill).data().toString() == QLatin1String("drill")) first = r;
    ASSERT_GE(first, 0);
    const std::vector<QPoint> expected = walk(first, drill, false);
    // Three drilling endpoints after the first one's row at most, and one "dry".
    ASSERT_GE(expected.size(), 2u);
    EXPECT_EQ(expected.front(), QPoint(drill, first));

    grid.setFocus();
    grid.FocusCell(first, drill);
    std::vector<QPoint> visited;
    QString caption;
    bool replace_shown = true;
    std::vector<std::string> said;
    fixture::when_modal<CReplaceDlg>([&](CReplaceDlg* dialog) {
        caption = dialog->windowTitle();
        replace_shown = dialog->ReplaceEdit()->isVisibleTo(dialog) || dialog->ReplaceAllButton()->isVisibleTo(dialog);
        EXPECT_FALSE(dialog->MatchCase()->isChecked());
        dialog->FindEdit()->setText(QStringLiteral("DR"));
        for (std::size_t i = 0; i <= expected.size(); ++i) {
            boxes_.clear();
            QTest::mouseClick(dialog->FindNextButton(), Qt::LeftButton);
            visited.push_back(grid.FocusedCell());
            said.insert(said.end(), boxes_.begin(), boxes_.end());
        }
        dialog->reject();
    });
    QTest::keyClick(&grid, Qt::Key_F, Qt::ControlModifier);
    Settle();
    EXPECT_EQ(caption, QStringLiteral("Find"));
    EXPECT_FALSE(replace_shown);
    std::vector<QPoint> with_miss = expected;
    with_miss.push_back(expected.back());  // the miss leaves the focus on the last hit
    EXPECT_EQ(visited, with_miss);
    EXPECT_EQ(said, (std::vector<std::string>{"Text not found."}));
    EXPECT_EQ(find_settings().search, "DR");

    // F3 from the first cell goes straight to the next cell with an occurrence.
    grid.FocusCell(first, drill);
    const std::vector<QPoint> after_first = walk(first, drill, true);
    ASSERT_FALSE(after_first.empty());
    boxes_.clear();
    QTest::keyClick(&grid, Qt::Key_F3);
    Settle();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(grid.FocusedCell(), after_first.front());
    EXPECT_TRUE(boxes_.empty());
    // From the last occurrence, F3 finds nothing more.
    grid.FocusCell(expected.back().y(), expected.back().x());
    QTest::keyClick(&grid, Qt::Key_F3);
    Settle();
    EXPECT_EQ(grid.FocusedCell(), expected.back());
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Text not found."}));

    // Replace is not offered on cells that cannot be edited.
    auto opened = std::make_shared<bool>(false);
    fixture::when_modal<CReplaceDlg>([opened](CReplaceDlg* dialog) {
        *opened = true;
        dialog->reject();
    }, 20);
    QTest::keyClick(&grid, Qt::Key_H, Qt::ControlModifier);
    QTest::qWait(400);
    Settle();
    EXPECT_FALSE(*opened);
}

}  // namespace
}  // namespace jov
