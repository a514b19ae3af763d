// The list chooser driven as a user would: its sorted single choice with the letter search,
// multiple choice with preselection and byte-order sorting, edit mode with Delete and Close,
// node markers and the clipboard copy; each result against the order worked out by hand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/ui/hosts/link_text_picker.h"
#include "model/draw_doc.h"

namespace jov {
namespace {

// Drives the list chooser through its modal loop and checks what it shows and what it hands back.
// A test sets the dialog's public fields, then run opens it and performs the user's actions from
// inside the loop, and the result fields are read after it closes. The entries are mostly given
// out of order, so the checks also prove that data and indexes follow their text through sorting.
std::vector<std::string> shown(const CSelectFromListDlg& dialog) {
    std::vector<std::string> out;
    const QAbstractItemModel* m = dialog.List()->model();
    for (int r = 0; r < m->rowCount(); ++r) out.push_back(m->index(r, 0).data().toString().toStdString());
    return out;
}

// Runs the dialog with `act` applied once it is shown; returns its end code.
template <class F>
int run(CSelectFromListDlg& dialog, F act) {
    // The zero timer fires only once exec is processing events, so act sees the dialog filled and
    // visible. Each act must end the dialog itself, by accept, reject or a button, or exec would
    // never return.
    QTimer::singleShot(0, [&dialog, act] { act(); });
    return dialog.exec();
}

// Gives the row count when the text is absent, which is not a valid row. Look the row up again
// after a deletion, since later rows move up.
int row_of(const CSelectFromListDlg& dialog, const std::string& text) {
    const auto rows = shown(dialog);
    return static_cast<int>(std::find(rows.begin(), rows.end(), text) - rows.begin());
}

TEST(SelectFromList, SingleChoiceIsSortedAndStartsAtTheInitialEntry) {
    CSelectFromListDlg dialog({"C", "A", "B"});
    // Lower case on purpose: it must still find the entry "B", which sorting puts in row 1.
    dialog.m_strInitial = "b";
    // Given in the caller's order, C 30, A 10, B 20, so choosing B must return 20 although it has
    // moved from index 2 to row 1.
    dialog.m_pItemData = {30, 10, 20};
    const int code = run(dialog, [&dialog] {
        EXPECT_EQ(shown(dialog), (std::vector<std::string>{"A", "B", "C"}));
        EXPECT_EQ(dialog.List()->currentIndex().row(), 1);
        EXPECT_FALSE(dialog.SelectAllButton()->isVisible());
        EXPECT_FALSE(dialog.CloseButton()->isVisible());
        dialog.accept();
    });
    EXPECT_EQ(code, QDialog::Accepted);
    EXPECT_EQ(dialog.m_nSelected, 1);
    EXPECT_EQ(dialog.m_strSelected, "B");
    EXPECT_EQ(dialog.m_dwSelectedData, 20u);
    EXPECT_EQ(dialog.windowTitle(), "Select Function");
}

TEST(SelectFromList, ObjectivesShowInTextOrderAndReturnTheirOwnIndex) {
    // Ten lines are needed to tell text order from numeric order: "10" sorts between "1" and "2",
    // which puts the second line in row 2.
    QStringList lines;
    for (int i = 1; i <= 10; ++i) lines << QStringLiteral("Objective Function %1").arg(i);
    CSelectFromListDlg dialog("Event Tornado", "Objective function:", lines);
    run(dialog, [&dialog] {
        const auto rows = shown(dialog);
        EXPECT_EQ(rows[0], "Objective Function 1");
        EXPECT_EQ(rows[1], "Objective Function 10");
        EXPECT_EQ(rows[2], "Objective Function 2");
        dialog.List()->setCurrentIndex(dialog.List()->model()->index(2, 0));
        dialog.accept();
    });
    // m_nSelected is the row in the sorted list, while Chosen is the index in the caller's lines;
    // here they are 2 and 1.
    EXPECT_EQ(dialog.m_nSelected, 2);
    EXPECT_EQ(dialog.m_strSelected, "Objective Function 2");
    EXPECT_EQ(dialog.Chosen(), 1);  // the second line the caller gave
    EXPECT_EQ(dialog.windowTitle(), "Event Tornado");
}

TEST(SelectFromList, LetterSearchWrapsAndIgnoresOtherLetters) {
    CSelectFromListDlg dialog({"Mode", "Mean", "Median"});
    dialog.m_strInitial = "Mean";
    run(dialog, [&dialog] {
        auto current = [&dialog] { return dialog.List()->currentIndex().data().toString().toStdString(); };
        EXPECT_EQ(current(), "Mean");
        // The sorted rows are Mean, Median, Mode, all starting with M, so each press moves one row
        // down and the third wraps from Mode to Mean.
        QTest::keyClick(dialog.List(), Qt::Key_M);
        EXPECT_EQ(current(), "Median");
        QTest::keyClick(dialog.List(), Qt::Key_M);
        EXPECT_EQ(current(), "Mode");
        QTest::keyClick(dialog.List(), Qt::Key_M);
        EXPECT_EQ(current(), "Mean");
        // No entry starts with Z, so the current row stays put.
        QTest::keyClick(dialog.List(), Qt::Key_Z);
        EXPECT_EQ(current(), "Mean");
        dialog.reject();
    });
}

TEST(SelectFromList, MultipleChoiceSortsByBytesPreselectsAndGuardsOk) {
    CSelectFromListDlg dialog({"b", "a", "B"});
    dialog.m_bMultiple = true;
    dialog.m_bSortMultiple = true;
    dialog.m_pItemData = {1, 2, 3};
    dialog.m_pPreselect = {"a"};
    run(dialog, [&dialog] {
        // By bytes, upper case comes before lower case: "B" is 0x42, "a" 0x61 and "b" 0x62.
        EXPECT_EQ(shown(dialog), (std::vector<std::string>{"B", "a", "b"}));
        // OK is enabled from the start because the preselected "a" already counts as a choice.
        EXPECT_TRUE(dialog.OkButton()->isEnabled());
        dialog.List()->selectionModel()->clearSelection();
        EXPECT_FALSE(dialog.OkButton()->isEnabled());
        QTest::mouseClick(dialog.SelectAllButton(), Qt::LeftButton);
        EXPECT_TRUE(dialog.OkButton()->isEnabled());
        // Row 1 is "a", so "B" and "b" remain, and their data come back in list order as 3 and 1.
        dialog.List()->selectionModel()->select(dialog.List()->model()->index(1, 0), QItemSelectionModel::Deselect);
        dialog.accept();
    });
    EXPECT_EQ(dialog.m_arrSelectedText, (std::vector<std::string>{"B", "b"}));
    EXPECT_EQ(dialog.m_arrSelectedData, (std::vector<std::uintptr_t>{3, 1}));

    // Without sorting the caller's order stays; data of the wrong size are ignored.
    CSelectFromListDlg plain({"z", "y"});
    plain.m_bMultiple = true;
    // One datum for two entries does not match in size, so the chosen row returns 0 rather than 7.
    plain.m_pItemData = {7};
    run(plain, [&plain] {
        EXPECT_EQ(shown(plain), (std::vector<std::string>{"z", "y"}));
        EXPECT_FALSE(plain.OkButton()->isEnabled());
        plain.List()->selectionModel()->select(plain.List()->model()->index(1, 0), QItemSelectionModel::Select);
        plain.accept();
    });
    EXPECT_EQ(plain.m_arrSelectedData, (std::vector<std::uintptr_t>{0}));
}

TEST(SelectFromList, EditModeDeletesAndCloses) {
    CSelectFromListDlg dialog({"one", "two", "three"});
    dialog.m_bEditMode = true;
    dialog.m_pItemData = {1, 2, 3};
    const int code = run(dialog, [&dialog] {
        EXPECT_EQ(dialog.OkButton()->text(), "Edit");
        EXPECT_TRUE(dialog.DeleteButton()->isVisible());
        // The sorted rows are one, three, two; finding each by its text keeps the test independent
        // of that order.
        dialog.List()->setCurrentIndex(dialog.List()->model()->index(row_of(dialog, "two"), 0));
        QTest::mouseClick(dialog.DeleteButton(), Qt::LeftButton);
        dialog.List()->setCurrentIndex(dialog.List()->model()->index(row_of(dialog, "one"), 0));
        QTest::mouseClick(dialog.DeleteButton(), Qt::LeftButton);
        EXPECT_EQ(shown(dialog), (std::vector<std::string>{"three"}));
        QTest::mouseClick(dialog.CloseButton(), Qt::LeftButton);
    });
    EXPECT_EQ(code, CSelectFromListDlg::kClosed);
    // In edit mode the data returned are those of the deleted entries, in the order of deletion:
    // "two" first, then "one".
    EXPECT_EQ(dialog.m_arrSelectedData, (std::vector<std::uintptr_t>{2, 1}));
}

TEST(SelectFromList, NodeMarkersAndClipboardCopy) {
    CDrawDoc doc;
    ModelNode* group = doc.AddNode(kValueNode, "Group");
    // Inside is hidden but belongs to this collapsed group, which earns it one star; Hidden has no
    // such group and gets two.
    group->flags |= kNodeCollection | kNodeCollapsed;
    ModelNode* inside = doc.AddNode(kValueNode, "Inside");
    inside->flags |= kNodeHidden;
    doc.NewArc(kArcMembership, group, inside);
    ModelNode* hidden = doc.AddNode(kValueNode, "Hidden");
    hidden->flags |= kNodeHidden;
    ModelNode* plain = doc.AddNode(kValueNode, "Plain");
    CSelectFromListDlg dialog({"Inside", "Hidden", "Plain"});
    dialog.m_nMarkNodes = 1;
    dialog.m_bShowCopy = true;
    // Marking works from the nodes, so each entry's datum is its node's pointer, in the same order
    // as the texts.
    dialog.m_pItemData = {reinterpret_cast<std::uintptr_t>(inside), reinterpret_cast<std::uintptr_t>(hidden),
                          reinterpret_cast<std::uintptr_t>(plain)};
    run(dialog, [&dialog] {
        EXPECT_EQ(shown(dialog), (std::vector<std::string>{"Hidden **", "Inside *", "Plain"}));
        QTest::mouseClick(dialog.CopyButton(), Qt::LeftButton);
        dialog.reject();
    });
    // The copy holds the texts as shown, markers included, with a CR LF after each line, the last
    // one too. Cancelling the dialog does not undo it.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Hidden **\r\nInside *\r\nPlain\r\n");
}

}  // namespace
}  // namespace jov
