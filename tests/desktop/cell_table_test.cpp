// The framework's editable grid of cells: edits reach only editable cells (a restricted cell
// only its entries), check boxes only checkable rows, and each change tells the views of the
// one row or cell touched, so that a view's focus stays where it was. Qt's model tester watches.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <memory>

#include "framework/cell_table.h"

namespace jov::fw {
namespace {

// The tests build rows of a read-only, shaded name cell and an editable setting cell, then drive a
// CellTableModel the way a view would: through setData, flags, data roles and signals. The model's
// own calls, such as SetText, Insert and Remove, are checked beside them. The last test takes a
// value from the model into a delegate's editor and back again.
TableCell cell(const char* text, bool editable, QStringList choices = {}) {
    TableCell c;
    c.text = QString::fromUtf8(text);
    c.editable = editable;
    c.choices = std::move(choices);
    return c;
}

// The check state is left at its default, which the check box test reads as checked. The choices
// restrict the setting cell; without them it takes free text.
TableRow row(const char* name, bool checkable, const char* setting, QStringList choices = {}) {
    TableRow r;
    r.checkable = checkable;
    r.cells = {cell(name, false), cell(setting, true, std::move(choices))};
    r.cells[0].shaded = true;
    return r;
}

TEST(CellTableTest, EditsReachOnlyEditableCellsAndTheirEntries) {
    CellTableModel model({QStringLiteral("Name"), QStringLiteral("Setting")});
    // Attached before the first row so that it follows every insertion. In Fatal mode a broken
    // model rule ends the test program at once.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.Append(row("Market", true, "good", {QStringLiteral("good"), QStringLiteral("bad")}));
    model.Append(row("Gain", false, "100"));
    struct Case {
        int row, column;
        const char* text;
        bool taken;
        const char* after;
    };
    // The cases share one model and run in order: the refused "fair" leaves the "bad" written by
    // the case before it.
    const Case cases[] = {
        {0, 1, "bad", true, "bad"},   // one of the entries
        {0, 1, "fair", false, "bad"},  // not an entry
        {0, 1, "", true, ""},          // a restricted cell may be emptied
        {0, 0, "Other", false, "Market"},  // a name cell is read-only
        {1, 1, "7.5", true, "7.5"},    // free text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Without a role, setData uses Qt::EditRole, as an editor's commit does.
        EXPECT_EQ(model.setData(model.index(c.row, c.column), QString::fromUtf8(c.text)), c.taken);
        EXPECT_EQ(model.Text(c.row, c.column), QString::fromUtf8(c.after));
    }
    EXPECT_TRUE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    // Shaded cells cannot take the focus's selection.
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsSelectable);
    EXPECT_TRUE(model.flags(model.index(0, 1)) & Qt::ItemIsSelectable);
    EXPECT_EQ(model.index(0, 1).data(kCellChoicesRole).toStringList(),
              (QStringList{QStringLiteral("good"), QStringLiteral("bad")}));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Setting"));
    // The program's own writes reach any cell.
    model.SetText(0, 0, QStringLiteral("Renamed"));
    EXPECT_EQ(model.Text(0, 0), QStringLiteral("Renamed"));
    // A row out of range gives an empty text.
    EXPECT_EQ(model.Text(5, 0), QString());
}

TEST(CellTableTest, CheckBoxesBelongToCheckableRows) {
    CellTableModel model({QStringLiteral("Name"), QStringLiteral("Setting")});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.Append(row("A", true, "1"));
    model.Append(row("B", false, "2"));
    EXPECT_EQ(model.index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // An invalid value for this role makes a view draw no box at all, which differs from an
    // unchecked one.
    EXPECT_FALSE(model.index(1, 0).data(Qt::CheckStateRole).isValid());
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(model.index(1, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(model.setData(model.index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(model.Checked(0));
    // A row without a box always counts as chosen; its box cannot be set.
    EXPECT_FALSE(model.setData(model.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(model.Checked(1));
    // The row is checkable, but its box belongs to the name column, so the setting column refuses
    // the state.
    EXPECT_FALSE(model.setData(model.index(0, 1), Qt::Unchecked, Qt::CheckStateRole));
}

TEST(CellTableTest, ChangesTellTheViewsOfTheRowsTouched) {
    CellTableModel model({QStringLiteral("Name"), QStringLiteral("Setting")});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Added before the spies exist, so these insertions are not counted below.
    for (const char* name : {"A", "B", "C"}) model.Append(row(name, true, "1"));
    QTableView view;
    view.setModel(&model);
    // The current cell is in row C. A model reset would lose it, whereas a reported removal lets
    // the view move it along.
    view.setCurrentIndex(model.index(2, 1));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.Remove(0);
    ASSERT_EQ(removed.size(), 1);
    // The signal's arguments are parent, first and last, so index 1 is the first row touched.
    EXPECT_EQ(removed[0][1].toInt(), 0);
    EXPECT_EQ(view.currentIndex().row(), 1);  // the focus moved up with its row
    EXPECT_EQ(model.Text(view.currentIndex().row(), 0), QStringLiteral("C"));
    // The rows are now B, D, C.
    model.Insert(1, row("D", true, "4"));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(model.Text(1, 0), QStringLiteral("D"));
    model.SetText(0, 1, QStringLiteral("9"));
    ASSERT_EQ(changed.size(), 1);
    // Both corners are the same cell, so a view repaints only that one.
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), model.index(0, 1));
    EXPECT_EQ(changed[0][1].value<QModelIndex>(), model.index(0, 1));
    // Replaces C in place and is reported as one change, not as a removal and an insertion.
    model.Set(2, row("E", true, "5"));
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[1][0].value<QModelIndex>().row(), 2);
    EXPECT_EQ(model.Text(2, 0), QStringLiteral("E"));
    // Checked before Clear, so it covers only the single-row operations above.
    EXPECT_EQ(reset.size(), 0);
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
    // Out-of-range operations change nothing.
    model.Remove(3);
    model.Set(3, row("F", true, "6"));
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(CellTableTest, RestrictedCellsEditThroughADropDown) {
    CellTableModel model({QStringLiteral("Name"), QStringLiteral("Setting")});
    model.Append(row("Market", true, "good", {QStringLiteral("good"), QStringLiteral("bad")}));
    model.Append(row("Gain", true, "100"));
    CellChoiceDelegate delegate;
    // Declared before the editors, so it is destroyed after them. Each editor leaves its parent
    // when its unique_ptr deletes it, and the parent does not delete it a second time.
    QWidget parent;
    QStyleOptionViewItem option;
    std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, option, model.index(0, 1)));
    auto* box = qobject_cast<QComboBox*>(editor.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->count(), 2);
    // No view is involved, so the test itself makes the calls a view would make: fill the editor,
    // then write its choice back.
    delegate.setEditorData(box, model.index(0, 1));
    EXPECT_EQ(box->currentText(), QStringLiteral("good"));
    // Choosing an entry changes only the combo box; the model gets it through setModelData.
    box->setCurrentIndex(1);
    delegate.setModelData(box, &model, model.index(0, 1));
    EXPECT_EQ(model.Text(0, 1), QStringLiteral("bad"));
    // A cell without choices gets the ordinary line editor.
    std::unique_ptr<QWidget> line(delegate.createEditor(&parent, option, model.index(1, 1)));
    EXPECT_EQ(qobject_cast<QComboBox*>(line.get()), nullptr);
    EXPECT_NE(qobject_cast<QLineEdit*>(line.get()), nullptr);
}

}  // namespace
}  // namespace jov::fw
