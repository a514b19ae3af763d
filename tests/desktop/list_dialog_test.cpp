// The generic list dialog on small tables of its own: the column widths worked out by hand, what
// OK writes back and when it says the data changed, how Delete moves the focus, how a drop-down
// column is stored in a text table and in an integer table, which buttons are shown, and the
// limit of 25 columns. The two dialogs made with it are driven through their commands in
// ft_run_commands_test.cpp and database_setup_test.cpp.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "core/errors.h"
#include "framework/cell_table.h"
#include "framework/dialogs.h"
#include "framework/report_ctrl.h"
#include "links/ui/list_dialog.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using Texts = std::vector<std::string>;

TEST(ListColumnWidths, FollowTheWeightsOfTheClientWidthLessTwenty) {
    struct Case {
        int client;
        std::vector<int> weights;
        std::vector<int> widths;
    };
    const Case cases[] = {
        {200, {1, 4, 4}, {20, 80, 80}},          // T 180: 180/9, 720/9, 720/9
        {110, {1, 10}, {9, 81}},                 // T 90: 8.18 is below T/10, 81.8 cut to 81
        {220, {0, 0, 0, 0}, {50, 50, 50, 50}},   // no weights: T / 4
        {330, {2, 2, 1, 1}, {103, 103, 51, 51}}, // T 310: 103.3 and 51.7 cut
        {127, {1, 2}, {35, 71}},                 // T 107: 35.67 and 71.33 cut
        {10, {1}, {0}},                          // T -10: never below nothing
        {520, std::vector<int>(25, 0), std::vector<int>(25, 50)},  // 500/25 = 20 is below T/10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(list_column_widths(c.client, c.weights), c.widths);
    }
}

class ListDialogTest : public ::testing::Test {
protected:
    ListDialogTest() {
        host_.box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        };
    }
    // Shows the dialog as DoModal would, without its own event loop.
    static void Open(CReportCtrlDlg& d) {
        d.OnInitDialog();
        d.show();
        QApplication::processEvents();
    }
    static QString Cell(CReportCtrlDlg& d, int row, int column) { return d.Report()->CellText(row, column); }
    static int Rows(CReportCtrlDlg& d) { return d.Report()->model()->rowCount(); }
    static QPoint Focus(CReportCtrlDlg& d) { return d.Report()->FocusedCell(); }
    static bool Editable(CReportCtrlDlg& d, int row, int column) {
        QAbstractItemModel* m = d.Report()->model();
        return m->flags(m->index(row, column)) & Qt::ItemIsEditable;
    }
    static bool Shaded(CReportCtrlDlg& d, int row, int column) {
        QAbstractItemModel* m = d.Report()->model();
        return m->index(row, column).data(Qt::BackgroundRole).isValid();
    }
    static Qt::Alignment Alignment(CReportCtrlDlg& d, int row, int column) {
        QAbstractItemModel* m = d.Report()->model();
        return m->index(row, column).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
    }
    // Picks an entry of a drop-down cell the way the user does: a click opens the drop-down,
    // the entry is chosen, and leaving the cell keeps it.
    static void Choose(CReportCtrlDlg& d, int row, int column, const QString& entry) {
        fw::ReportCtrl* grid = d.Report();
        const QModelIndex at = grid->model()->index(row, column);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(at).center());
        auto* box = qobject_cast<QComboBox*>(grid->indexWidget(at));
        ASSERT_NE(box, nullptr);
        const int index = box->findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        box->setCurrentIndex(index);
        grid->EndEdit(true);
    }
    // Types a text into a cell: a click opens the edit box, Enter keeps the text.
    static void Type(CReportCtrlDlg& d, int row, int column, const char* text) {
        fw::ReportCtrl* grid = d.Report();
        const QModelIndex at = grid->model()->index(row, column);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(at).center());
        auto* edit = qobject_cast<QLineEdit*>(grid->indexWidget(at));
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromUtf8(text));
        QTest::keyClick(edit, Qt::Key_Return);
        QApplication::processEvents();  // Enter keeps the text once the edit box has had the key
    }

    fixture::TestHost host_;
    std::vector<std::string> boxes_;
};

// A three-column name table with Add and Delete of the focused row.
void describe_names(CReportCtrlDlg& d) {
    d.caption = "Names";
    d.helpTopic = "IDD_NAMES";
    d.canAdd = 1;
    d.deleteMode = LIST_DELETE_FOCUSED;
    d.AddColumn("Name", 2, LIST_COLUMN_EDITABLE, {"alpha", "beta", "gamma"});
    d.AddColumn("Kind", 1, LIST_COLUMN_READ_ONLY, {"k1", "k2", "k3"});
    d.AddColumn("Note", 1, LIST_COLUMN_EDITABLE, {"n1", "n2", "n3"});
}

TEST_F(ListDialogTest, OkWithoutChangesLeavesTheDataAndAnEditOrADeleteMarksItModified) {
    {
        CReportCtrlDlg d;
        describe_names(d);
        Open(d);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Names"));
        // The first row is focused on its first editable column; the grid has the keyboard.
        EXPECT_EQ(Focus(d), QPoint(0, 0));
        EXPECT_EQ(d.focusWidget(), d.Report());
        EXPECT_FALSE(Editable(d, 1, 1));
        EXPECT_TRUE(Shaded(d, 1, 1));
        d.OkButton()->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.modified, 0);
        EXPECT_EQ(d.ColumnData(0), (Texts{"alpha", "beta", "gamma"}));
        EXPECT_EQ(d.ColumnData(1), (Texts{"k1", "k2", "k3"}));
    }
    {
        CReportCtrlDlg d;
        describe_names(d);
        Open(d);
        Type(d, 1, 2, "second");
        EXPECT_EQ(Cell(d, 1, 2), QStringLiteral("second"));
        d.OkButton()->click();
        EXPECT_EQ(d.modified, 1);
        EXPECT_EQ(d.ColumnData(2), (Texts{"n1", "second", "n3"}));
        EXPECT_EQ(d.ColumnData(0), (Texts{"alpha", "beta", "gamma"}));
    }
    {
        // Delete takes the focused row; the row that takes its place gets the focus.
        CReportCtrlDlg d;
        describe_names(d);
        Open(d);
        d.Report()->FocusCell(1, 2);
        d.DeleteButton()->click();
        EXPECT_EQ(Rows(d), 2);
        EXPECT_EQ(Cell(d, 1, 0), QStringLiteral("gamma"));
        EXPECT_EQ(Focus(d), QPoint(0, 1));
        EXPECT_EQ(d.focusWidget(), d.Report());
        // The last row deleted: the new last row is focused.
        d.Report()->FocusCell(1, 0);
        d.DeleteButton()->click();
        EXPECT_EQ(Focus(d), QPoint(0, 0));
        d.OkButton()->click();
        EXPECT_EQ(d.modified, 1);
        EXPECT_EQ(d.ColumnData(0), Texts{"alpha"});
        EXPECT_EQ(d.ColumnData(1), Texts{"k1"});
        EXPECT_EQ(d.ColumnData(2), Texts{"n1"});
    }
    {
        // Cancel keeps the data as it was, whatever was done in the grid.
        CReportCtrlDlg d;
        describe_names(d);
        Open(d);
        d.AddButton()->click();
        d.Report()->FocusCell(0, 0);
        d.DeleteButton()->click();
        d.CancelButton()->click();
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_EQ(d.modified, 0);
        EXPECT_EQ(d.ColumnData(0), (Texts{"alpha", "beta", "gamma"}));
    }
}

TEST_F(ListDialogTest, AddedRowsAreAppendedToEveryColumn) {
    CReportCtrlDlg d;
    describe_names(d);
    Open(d);
    d.AddButton()->click();
    // The new row is focused on its first editable column, empty.
    EXPECT_EQ(Rows(d), 4);
    EXPECT_EQ(Focus(d), QPoint(0, 3));
    EXPECT_EQ(Cell(d, 3, 0), QString());
    EXPECT_TRUE(d.DeleteButton()->isEnabled());
    Type(d, 3, 0, "delta");
    d.OkButton()->click();
    EXPECT_EQ(d.modified, 1);
    EXPECT_EQ(d.ColumnData(0), (Texts{"alpha", "beta", "gamma", "delta"}));
    EXPECT_EQ(d.ColumnData(1), (Texts{"k1", "k2", "k3", ""}));
    EXPECT_EQ(d.ColumnData(2), (Texts{"n1", "n2", "n3", ""}));
}

// A click on a heading sorts the rows by that column, a second click turns the order; OK then
// writes the rows in the order shown.
TEST_F(ListDialogTest, AHeadingClickSortsTheRowsAndOkKeepsTheShownOrder) {
    CReportCtrlDlg d;
    d.AddColumn("Name", 1, LIST_COLUMN_EDITABLE, {"beta", "Alpha", "gamma"});
    d.AddColumn("Note", 1, LIST_COLUMN_EDITABLE, {"n1", "n2", "n3"});
    Open(d);
    QHeaderView* header = d.Report()->header();
    const QPoint name(header->sectionViewportPosition(0) + header->sectionSize(0) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, name);
    EXPECT_EQ(Cell(d, 0, 0), QStringLiteral("Alpha"));
    EXPECT_EQ(Cell(d, 2, 0), QStringLiteral("gamma"));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, name);
    EXPECT_EQ(Cell(d, 0, 0), QStringLiteral("gamma"));
    EXPECT_EQ(Cell(d, 0, 1), QStringLiteral("n3"));
    d.OkButton()->click();
    EXPECT_EQ(d.modified, 1);
    EXPECT_EQ(d.ColumnData(0), (Texts{"gamma", "beta", "Alpha"}));
    EXPECT_EQ(d.ColumnData(1), (Texts{"n3", "n1", "n2"}));
}

TEST_F(ListDialogTest, RowNumbersStartAtZeroAndAreNotRenumberedByADelete) {
    CReportCtrlDlg d;
    d.rowNumbers = 1;
    d.deleteMode = LIST_DELETE_FOCUSED;
    d.canAdd = 1;
    d.AddColumn("#", 1, LIST_COLUMN_READ_ONLY, {"", "", ""});
    d.AddColumn("Value", 3, LIST_COLUMN_EDITABLE, {"a", "b", "c"});
    Open(d);
    EXPECT_EQ(Cell(d, 0, 0), QStringLiteral("0"));
    EXPECT_EQ(Cell(d, 2, 0), QStringLiteral("2"));
    // A text table: the number column is centred, the others left.
    EXPECT_EQ(Alignment(d, 0, 0) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(Alignment(d, 0, 1) & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    d.Report()->FocusCell(0, 1);
    d.DeleteButton()->click();
    EXPECT_EQ(Cell(d, 0, 0), QStringLiteral("1"));
    EXPECT_EQ(Cell(d, 1, 0), QStringLiteral("2"));
    // A new row shows its position among the rows.
    d.AddButton()->click();
    EXPECT_EQ(Cell(d, 2, 0), QStringLiteral("2"));
}

TEST_F(ListDialogTest, AChosenValueIsStoredAsTextOrInAnIntegerTableAsItsPositionLessOne) {
    {
        CReportCtrlDlg d;
        d.AddColumn("Table", 2, LIST_COLUMN_EDITABLE, {"T1", "T2"});
        d.AddColumn("Append", 1, LIST_COLUMN_EDITABLE, {"No", "No"}, {"No", "Yes"});
        Open(d);
        Choose(d, 1, 1, QStringLiteral("Yes"));
        EXPECT_EQ(Cell(d, 1, 1), QStringLiteral("Yes"));
        d.OkButton()->click();
        EXPECT_EQ(d.modified, 1);
        EXPECT_EQ(d.ColumnData(1), (Texts{"No", "Yes"}));
    }
    {
        // "(none)" heads the list: it and an empty cell store -1, the real values 0, 1, ...
        CReportCtrlDlg d;
        d.integersOnly = 1;
        d.AddColumn("Count", 1, LIST_COLUMN_EDITABLE, {"3", "4", "5", "6"});
        d.AddColumn("Colour", 2, LIST_COLUMN_EDITABLE, {"Red", "Red", "Green", "Blue"},
                    {"(none)", "Red", "Green", "Blue"});
        Open(d);
        // Free-text columns of an integer table are right-aligned; drop-down columns are not.
        EXPECT_EQ(Alignment(d, 0, 0) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        EXPECT_EQ(Alignment(d, 0, 1) & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
        Choose(d, 1, 1, QStringLiteral("Blue"));
        Choose(d, 2, 1, QStringLiteral("(none)"));
        d.Report()->FocusCell(3, 1);
        QTest::keyClick(d.Report(), Qt::Key_Delete);  // empties the cell
        d.Report()->EndEdit(true);
        EXPECT_EQ(Cell(d, 3, 1), QString());
        d.OkButton()->click();
        EXPECT_EQ(d.modified, 1);
        // Row 0 was left as it was and is written in the same form as the others.
        EXPECT_EQ(d.ColumnData(1), (Texts{"0", "2", "-1", "-1"}));
        EXPECT_EQ(d.ColumnData(0), (Texts{"3", "4", "5", "6"}));
    }
    {
        // Unchanged: nothing is reported modified, though the values are written as positions.
        CReportCtrlDlg d;
        d.integersOnly = 1;
        d.AddColumn("Colour", 1, LIST_COLUMN_EDITABLE, {"Green", "", "Mauve"}, {"(none)", "Red", "Green"});
        Open(d);
        d.OkButton()->click();
        EXPECT_EQ(d.modified, 0);
        // A text that is not among the values (only the caller can give one) stays as it is.
        EXPECT_EQ(d.ColumnData(0), (Texts{"1", "-1", "Mauve"}));
    }
}

TEST_F(ListDialogTest, AnIntegerTableRefusesAnythingButDigitsAndTakesAnEmptyCell) {
    const char* const refused[] = {"-5", "2.5", "1e3", " 7", "x"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        boxes_.clear();
        CReportCtrlDlg d;
        d.integersOnly = 1;
        d.AddColumn("From", 1, LIST_COLUMN_EDITABLE, {"1", "2"});
        Open(d);
        Type(d, 1, 0, text);
        EXPECT_EQ(Cell(d, 1, 0), QString::fromUtf8(text));
        d.OkButton()->click();
        EXPECT_EQ(boxes_, Texts{"Only integer input is allowed."});
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.ColumnData(0), (Texts{"1", "2"}));  // nothing written
        EXPECT_EQ(d.modified, 0);
    }
    boxes_.clear();
    CReportCtrlDlg d;
    d.integersOnly = 1;
    d.AddColumn("From", 1, LIST_COLUMN_EDITABLE, {"1", "2"});
    Open(d);
    d.Report()->SetCellText(1, 0, QString());
    d.Report()->SetCellText(0, 0, QStringLiteral("0042"));
    d.OkButton()->click();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.ColumnData(0), (Texts{"0042", ""}));
}

TEST_F(ListDialogTest, ButtonsFollowTheOptionsAndF1OpensTheHelpTopic) {
    struct Case {
        int can_add;
        int delete_mode;
        bool add_shown;
        bool delete_shown;
        const char* delete_text;
    };
    const Case cases[] = {
        {0, LIST_DELETE_NONE, false, false, "&Delete"},
        {1, LIST_DELETE_FOCUSED, true, true, "&Delete"},
        {1, LIST_DELETE_LAST, true, true, "&Delete Last"},
        {0, LIST_DELETE_LAST, false, true, "&Delete Last"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delete_mode);
        CReportCtrlDlg d;
        d.canAdd = c.can_add;
        d.deleteMode = c.delete_mode;
        d.helpTopic = "IDD_SOME_LIST";
        d.AddColumn("A", 1, LIST_COLUMN_EDITABLE, {"x"});
        Open(d);
        EXPECT_EQ(d.AddButton()->isVisible(), c.add_shown);
        EXPECT_EQ(d.AddButton()->isEnabled(), c.add_shown);
        EXPECT_EQ(d.DeleteButton()->isVisible(), c.delete_shown);
        EXPECT_EQ(d.DeleteButton()->isEnabled(), c.delete_shown);
        EXPECT_EQ(d.DeleteButton()->text().toStdString(), c.delete_text);
        EXPECT_EQ(d.OkButton()->text(), QStringLiteral("OK"));
        EXPECT_EQ(d.CancelButton()->text(), QStringLiteral("Cancel"));
        std::vector<std::string> topics;
        fw::SetHelpTopicHandler([&topics](const std::string& t) { topics.push_back(t); });
        QTest::keyClick(&d, Qt::Key_F1);
        fw::SetHelpTopicHandler(&CJovApp::ShowHelpTopic);
        EXPECT_EQ(topics, Texts{"IDD_SOME_LIST"});
    }
}

TEST_F(ListDialogTest, TheColumnsShareTheGridByTheirWeights) {
    CReportCtrlDlg d;
    d.AddColumn("A", 1, LIST_COLUMN_EDITABLE, {"x"});
    d.AddColumn("B", 4, LIST_COLUMN_EDITABLE, {"y"});
    d.AddColumn("C", 4, LIST_COLUMN_EDITABLE, {"z"});
    Open(d);
    auto expect_shares = [&] {
        const int t = d.Report()->maximumViewportSize().width() - 20;
        ASSERT_GT(t, 100);
        EXPECT_EQ(d.Report()->columnWidth(0), std::max(t / 9, t / 10));
        EXPECT_EQ(d.Report()->columnWidth(1), t * 4 / 9);
        EXPECT_EQ(d.Report()->columnWidth(2), t * 4 / 9);
    };
    expect_shares();
    // Resized, the columns keep their shares.
    d.resize(d.width() + 150, d.height());
    QApplication::processEvents();
    expect_shares();
}

TEST_F(ListDialogTest, A26thColumnCannotBeDescribedAndATableNeedsOne) {
    CReportCtrlDlg d;
    for (int j = 0; j < kListMaxColumns; ++j)
        EXPECT_TRUE(d.AddColumn("C" + std::to_string(j), 1, LIST_COLUMN_EDITABLE, {"v"}));
    EXPECT_FALSE(d.AddColumn("C25", 1, LIST_COLUMN_EDITABLE, {"v"}));
    EXPECT_EQ(d.ColumnCount(), kListMaxColumns);
    EXPECT_TRUE(d.ColumnData(kListMaxColumns).empty());
    Open(d);
    EXPECT_EQ(d.Report()->model()->columnCount(), kListMaxColumns);
    d.reject();

    CReportCtrlDlg empty;
    EXPECT_EQ(empty.DoModal(), IDCANCEL);
    EXPECT_FALSE(empty.isVisible());
}

}  // namespace
}  // namespace jov
