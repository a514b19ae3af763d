// The report grid's block selection, keys and clipboard over a small table: what Copy puts on
// the clipboard, how Paste spreads a value or a table, and how Shift and the mouse build blocks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>

#include "framework/report_ctrl.h"

namespace jov {
namespace {

// A table model whose reset the tests can ask for, as a sort or a refill of a grid does.
class TableModel : public QStandardItemModel {
public:
    void Reset() {
        beginResetModel();
        endResetModel();
    }
};

// One heading row and four body rows; column 0 numbers the rows and is not editable.
class ReportCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        model_.setRowCount(5);
        model_.setColumnCount(4);
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 4; ++c) {
                auto* item = new QStandardItem(c == 0 ? QString::number(r) : QString("r%1c%2").arg(r).arg(c));
                item->setEditable(c != 0);
                model_.setItem(r, c, item);
            }
        grid_.setModel(&model_);
        grid_.SetHeaderRows(1);
        grid_.SetRowHeaderColumns(1);
        grid_.resize(400, 300);
        grid_.show();
        QApplication::clipboard()->setText("untouched");
    }
    QString Cell(int r, int c) const { return model_.item(r, c)->text(); }
    void Block(int left, int top, int right, int bottom) {
        grid_.CollapseSelection();
        grid_.FocusCell(top, left);
        for (int c = left; c < right; ++c) QTest::keyClick(&grid_, Qt::Key_Right, Qt::ShiftModifier);
        for (int r = top; r < bottom; ++r) QTest::keyClick(&grid_, Qt::Key_Down, Qt::ShiftModifier);
    }

    TableModel model_;
    fw::ReportCtrl grid_;
};

TEST_F(ReportCtrlTest, CopyWritesTabsBetweenCellsAndCrAfterRows) {
    grid_.FocusCell(2, 1);
    grid_.Copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "r2c1\r");
    Block(1, 1, 2, 2);
    ASSERT_TRUE(grid_.HasBlockSelection());
    EXPECT_EQ(grid_.Block(), (fw::ReportBlock{1, 1, 2, 2}));
    grid_.Copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "r1c1\tr1c2\rr2c1\tr2c2\r");
    // A hidden right column still leaves its TAB.
    grid_.setColumnHidden(2, true);
    grid_.Copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "r1c1\t\rr2c1\t\r");
}

TEST_F(ReportCtrlTest, EmptyCellsLeaveTheClipboardAndCutEmptiesNothing) {
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) model_.item(r, c)->setText("");
    model_.item(3, 3)->setText("keep");
    Block(1, 1, 2, 2);
    grid_.Copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "untouched");
    Block(1, 1, 3, 3);
    grid_.Cut();
    EXPECT_EQ(QApplication::clipboard()->text().count('\r'), 3);
    EXPECT_EQ(Cell(3, 3), "");
    EXPECT_EQ(Cell(1, 3), "");
}

TEST_F(ReportCtrlTest, PasteSpreadsAValueOverTheBlockAndATableFromTheFocus) {
    QApplication::clipboard()->setText("x\r");
    Block(1, 2, 2, 3);
    grid_.Paste();
    EXPECT_EQ(Cell(2, 1), "x");
    EXPECT_EQ(Cell(3, 2), "x");
    EXPECT_EQ(Cell(1, 1), "r1c1");
    // A table on one cell runs right and down as far as it goes, stopping at the grid's end.
    grid_.CollapseSelection();
    grid_.FocusCell(3, 2);
    QApplication::clipboard()->setText("a\tb\tc\r\nd\te\tf\rg\th\ti\r");
    grid_.Paste();
    EXPECT_EQ(Cell(3, 2), "a");
    EXPECT_EQ(Cell(3, 3), "b");
    EXPECT_EQ(Cell(4, 2), "d");
    EXPECT_EQ(Cell(4, 3), "e");
    EXPECT_EQ(model_.rowCount(), 5);
    // Lines ended by LF alone are one line: the cells are a, b LF c, d.
    grid_.FocusCell(1, 1);
    QApplication::clipboard()->setText("a\tb\nc\td");
    grid_.Paste();
    EXPECT_EQ(Cell(1, 1), "a");
    EXPECT_EQ(Cell(1, 2), "b\nc");
    EXPECT_EQ(Cell(1, 3), "d");
    // A block that starts in the heading row is pasted from the first body row on.
    QApplication::clipboard()->setText("p\tq\rs\tt\r");
    Block(1, 0, 2, 1);
    grid_.Paste();
    EXPECT_EQ(Cell(0, 1), "r0c1");
    EXPECT_EQ(Cell(1, 1), "p");
    EXPECT_EQ(Cell(1, 2), "q");
    EXPECT_EQ(Cell(2, 1), "x");  // the block is one body row tall
}

TEST_F(ReportCtrlTest, ShiftKeysExtendWithinTheGrid) {
    grid_.FocusCell(0, 1);
    QTest::keyClick(&grid_, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(grid_.MovingCell(), QPoint(1, 1));  // from the heading row into the body
    grid_.CollapseSelection();
    grid_.FocusCell(0, 1);
    QTest::keyClick(&grid_, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(grid_.MovingCell(), QPoint(1, 0));
    EXPECT_FALSE(grid_.HasBlockSelection());
    // Ctrl+Shift+End reaches the last body row and the last visible column.
    grid_.FocusCell(1, 1);
    QTest::keyClick(&grid_, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(grid_.Block(), (fw::ReportBlock{1, 1, 3, 4}));
    // Escape collapses it and still reaches the owner.
    int previewed = 0;
    QObject::connect(&grid_, &fw::ReportCtrl::KeyPreview, [&](int key) { previewed = key; });
    QTest::keyClick(&grid_, Qt::Key_Escape);
    EXPECT_FALSE(grid_.HasBlockSelection());
    EXPECT_EQ(previewed, Qt::Key_Escape);
    // Select all covers every body row and data column.
    QTest::keyClick(&grid_, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(grid_.Block(), (fw::ReportBlock{1, 0, 3, 4}));
}

TEST_F(ReportCtrlTest, DeleteEmptiesABlockAndTheMenuFollowsEditing) {
    Block(1, 1, 2, 2);
    QTest::keyClick(&grid_, Qt::Key_Delete);
    EXPECT_EQ(Cell(1, 1), "");
    EXPECT_EQ(Cell(2, 2), "");
    EXPECT_EQ(Cell(3, 1), "r3c1");
    auto entries = grid_.ContextMenuEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[1].enabled);
    grid_.setEditTriggers(QAbstractItemView::NoEditTriggers);
    entries = grid_.ContextMenuEntries();
    EXPECT_TRUE(entries[0].enabled);
    EXPECT_FALSE(entries[1].enabled);
    EXPECT_FALSE(entries[2].enabled);
    // Without editing, Delete changes nothing and Ctrl+H opens no replace.
    int asked = 0;
    QObject::connect(&grid_, &fw::ReportCtrl::FindRequested, [&](int) { ++asked; });
    grid_.FocusCell(3, 1);
    QTest::keyClick(&grid_, Qt::Key_Delete);
    EXPECT_EQ(Cell(3, 1), "r3c1");
    QTest::keyClick(&grid_, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(asked, 0);
    QTest::keyClick(&grid_, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
}

TEST_F(ReportCtrlTest, FrozenColumnsStayBesideTheScrollingOnes) {
    grid_.SetFrozenColumns(2);
    EXPECT_EQ(grid_.FrozenColumns(), 2);
    auto* frozen = grid_.findChild<QTreeView*>("FrozenColumns");
    ASSERT_NE(frozen, nullptr);
    EXPECT_TRUE(frozen->isVisible());
    EXPECT_FALSE(frozen->isColumnHidden(1));
    EXPECT_TRUE(frozen->isColumnHidden(2));
    EXPECT_EQ(frozen->width(), grid_.columnWidth(0) + grid_.columnWidth(1));
}

// The heading row is drawn in the header of both views, also after the model resets (as a
// sort does): the frozen columns must not show it as a data row beside the scrolling ones.
TEST_F(ReportCtrlTest, FrozenColumnsKeepTheHeadingRowHiddenAfterAReset) {
    grid_.SetFrozenColumns(2);
    auto* frozen = grid_.findChild<QTreeView*>("FrozenColumns");
    ASSERT_NE(frozen, nullptr);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(grid_.isRowHidden(0, QModelIndex()));
        EXPECT_TRUE(frozen->isRowHidden(0, QModelIndex()));
        EXPECT_FALSE(frozen->isRowHidden(1, QModelIndex()));
        // Both views put the same row at the top of the data area.
        EXPECT_EQ(frozen->indexAt(QPoint(2, 2)).row(), grid_.indexAt(QPoint(frozen->width() + 2, 2)).row());
        model_.Reset();
    }
}

// F2 opens the edit box with the arrows on its caret: Left moves the caret and the box stays
// open, and EndEdit refuses unless forced; a second F2 gives the arrows back, so Left applies
// the text and moves the focus left. Typing straight into a cell opens the box with the typed
// character; Left then applies it and moves the focus.
TEST_F(ReportCtrlTest, F2KeepsTheArrowsInTheEditBoxTypingDoesNot) {
    grid_.setFocus();
    grid_.FocusCell(2, 2);
    QTest::keyClick(&grid_, Qt::Key_F2);
    ASSERT_TRUE(grid_.Editing());
    EXPECT_TRUE(grid_.EditMode());
    auto* box = qobject_cast<QLineEdit*>(grid_.indexWidget(grid_.currentIndex()));
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, Qt::Key_End);
    QTest::keyClick(box, Qt::Key_Left);
    EXPECT_TRUE(grid_.Editing());
    EXPECT_EQ(box->cursorPosition(), 3);
    EXPECT_FALSE(grid_.EndEdit(false));
    QTest::keyClicks(box, "X");
    QTest::keyClick(box, Qt::Key_F2);
    EXPECT_FALSE(grid_.EditMode());
    QTest::keyClick(box, Qt::Key_Left);
    EXPECT_FALSE(grid_.Editing());
    EXPECT_EQ(Cell(2, 2), "r2cX2");
    EXPECT_EQ(grid_.FocusedCell(), QPoint(1, 2));

    grid_.FocusCell(3, 2);
    QTest::keyClicks(&grid_, "7");
    ASSERT_TRUE(grid_.Editing());
    EXPECT_FALSE(grid_.EditMode());
    auto* typed = qobject_cast<QLineEdit*>(grid_.indexWidget(grid_.currentIndex()));
    ASSERT_NE(typed, nullptr);
    QTest::keyClick(typed, Qt::Key_Left);
    EXPECT_FALSE(grid_.Editing());
    EXPECT_EQ(Cell(3, 2), "7");
    EXPECT_EQ(grid_.FocusedCell(), QPoint(1, 3));

    // Forced, EndEdit ends an F2 edit and keeps its text.
    grid_.FocusCell(4, 3);
    QTest::keyClick(&grid_, Qt::Key_F2);
    ASSERT_TRUE(grid_.EditMode());
    auto* forced = qobject_cast<QLineEdit*>(grid_.indexWidget(grid_.currentIndex()));
    ASSERT_NE(forced, nullptr);
    forced->setText("done");
    EXPECT_TRUE(grid_.EndEdit(true));
    EXPECT_FALSE(grid_.Editing());
    EXPECT_FALSE(grid_.EditMode());
    EXPECT_EQ(Cell(4, 3), "done");
}

}  // namespace
}  // namespace jov
