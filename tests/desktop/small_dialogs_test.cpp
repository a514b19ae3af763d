// The small input dialogs driven as a user would: typing into the text entry, picking
// influences in order, entering an extent; each result against the order or value the user
// gave.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTimer>

#include "core/errors.h"
#include "nodedef/ui/small_dialogs.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// Drives each modal input dialog from inside its own event loop: a test queues an action with
// WhenShown, calls exec(), and reads the dialog's result once exec() returns. The action types,
// selects or sets text and then calls accept(), which either closes the dialog or leaves it open
// for another try. Message boxes go to the host's box hook, which stores their texts in boxes_ and
// answers 1, so a refusal can be checked without a real box. Tests that compare boxes_ twice clear
// it in between, because the comparison is with the whole list.
class SmallDialogs : public ::testing::Test {
protected:
    SmallDialogs() {
        host_.box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return 1;
        };
    }
    // Runs `act` on the shown modal dialog.
    template <class F>
    static void WhenShown(F act) {
        // The zero timer fires only once an event loop runs, so this must be called before exec().
        // The action is copied into the timer, but what it captures by reference must live until
        // exec() returns.
        QTimer::singleShot(0, [act] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) act(dialog);
        });
    }
    fixture::TestHost host_;
    std::vector<std::string> boxes_;
};

TEST_F(SmallDialogs, DigitsOnlyEntryDropsATypedNonDigit) {
    CGetStringDlg dialog;
    dialog.m_bDigitsOnly = true;
    dialog.m_strCaption = "Enter number of freeze columns";
    WhenShown([&dialog](QDialog*) {
        // Keys are sent one at a time, so the digits stay and only the x is dropped: "12x" leaves
        // "12".
        QTest::keyClicks(dialog.Edit(), "12x");
        EXPECT_EQ(dialog.Edit()->text(), "12");
        dialog.accept();
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_strText, "12");
    EXPECT_EQ(dialog.windowTitle(), "Enter number of freeze columns");

    CGetStringDlg empty;
    empty.m_bDigitsOnly = true;
    WhenShown([&empty](QDialog*) {
        // The only key is dropped, and OK still closes the dialog, so an empty entry is a valid
        // result in this mode.
        QTest::keyClicks(empty.Edit(), "x");
        empty.accept();
    });
    ASSERT_EQ(empty.exec(), QDialog::Accepted);
    EXPECT_EQ(empty.m_strText, "");
    // Without the mode the text is taken as typed, starting from the caller's text selected.
    CGetStringDlg plain;
    // Typing replaces the selected start text; were it not selected, the result would also contain
    // "old".
    plain.m_strText = "old";
    WhenShown([&plain](QDialog*) {
        QTest::keyClicks(plain.Edit(), "Name 2");
        plain.accept();
    });
    ASSERT_EQ(plain.exec(), QDialog::Accepted);
    EXPECT_EQ(plain.m_strText, "Name 2");
}

TEST_F(SmallDialogs, ReorderPicksInfluencesOneByOne) {
    CReorderDlg dialog({"A", "B", "C"}, 0);
    WhenShown([this, &dialog](QDialog*) {
        // OK without a selection gives one message and leaves the dialog open, so the picks below
        // can go on in the same exec().
        dialog.accept();  // nothing chosen yet
        EXPECT_EQ(boxes_, (std::vector<std::string>{kPleaseMakeSelection}));
        auto pick = [&dialog](const char* name) {
            QAbstractItemModel* m = dialog.List()->model();
            // The row is searched by its text, so a pick does not depend on where the entry stands
            // after earlier picks.
            for (int r = 0; r < m->rowCount(); ++r)
                if (m->index(r, 0).data().toString() == name) {
                    dialog.List()->setCurrentIndex(m->index(r, 0));
                    break;
                }
            dialog.accept();
        };
        pick("C");
        EXPECT_TRUE(dialog.isVisible());
        pick("A");  // B is left and picked at once
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    // The order holds positions in the list given to the constructor: C is 2, A is 0, and the
    // remaining B is 1.
    EXPECT_EQ(dialog.Order(), (std::vector<int>{2, 0, 1}));

    // The node's own dimension stays last; one offered entry is picked with one OK.
    CReorderDlg kept({"X", "Own"}, kReorderKeepLast);
    WhenShown([&kept](QDialog*) {
        // Of the two names only "X" is offered, yet the resulting order still includes "Own" as
        // index 1 at the end.
        EXPECT_EQ(kept.List()->model()->rowCount(), 1);
        kept.List()->setCurrentIndex(kept.List()->model()->index(0, 0));
        kept.accept();
    });
    ASSERT_EQ(kept.exec(), QDialog::Accepted);
    EXPECT_EQ(kept.Order(), (std::vector<int>{0, 1}));

    std::vector<std::string> many;
    for (int i = 0; i < 17; ++i) many.push_back("N" + std::to_string(i));
    boxes_.clear();
    // No action is queued for this dialog: with 17 names exec() has to return Rejected by itself,
    // after its message.
    CReorderDlg too_many(many, 0);
    EXPECT_EQ(too_many.exec(), QDialog::Rejected);
    EXPECT_EQ(boxes_, (std::vector<std::string>{kTooManyPredecessors}));
}

TEST_F(SmallDialogs, ExtentShowsTheValueAndRefusesNonPositive) {
    CExtentDlg labels;
    labels.m_bLabels = true;
    labels.m_dValue = 0.5;
    WhenShown([this, &labels](QDialog*) {
        EXPECT_EQ(labels.Edit()->text(), "0.5");
        EXPECT_EQ(labels.windowTitle(), "Label Height");
        EXPECT_FALSE(labels.ApplyToAll()->isVisible());
        // Zero, a negative number and text that is no number are refused alike, each with its own
        // message, which makes the three equal entries expected in boxes_ below.
        for (const char* bad : {"0", "-3", "abc"}) {
            labels.Edit()->setText(bad);
            labels.accept();
            EXPECT_TRUE(labels.isVisible()) << bad;
        }
        labels.Edit()->setText("2.25");
        labels.accept();
    });
    ASSERT_EQ(labels.exec(), QDialog::Accepted);
    EXPECT_EQ(labels.m_dValue, 2.25);
    EXPECT_EQ(boxes_, std::vector<std::string>(3, "Row heading height must be greater than zero."));

    boxes_.clear();
    CExtentDlg columns;
    // Turning the rows flag off selects the column wording, both for the label and for the refusal
    // message.
    columns.m_bRows = false;
    columns.m_dValue = 12;
    WhenShown([&columns](QDialog*) {
        EXPECT_EQ(columns.Edit()->text(), "12");
        EXPECT_EQ(columns.Label()->text(), "&Column Width");
        // The refused 0 leaves the dialog open, so the 30 entered next is taken in the same run
        // and only one message is recorded.
        columns.Edit()->setText("0");
        columns.accept();
        columns.Edit()->setText("30");
        columns.ApplyToAll()->setChecked(true);
        columns.accept();
    });
    ASSERT_EQ(columns.exec(), QDialog::Accepted);
    EXPECT_EQ(columns.m_dValue, 30.0);
    EXPECT_TRUE(columns.m_bApplyToAll);
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Column width must be greater than zero. Use Grid | Format | Columns | "
                                                "Hide if you wish to hide a column."}));
}

TEST_F(SmallDialogs, WaitBoxShowsItsMessage) {
    // There is no exec() here: the constructor itself shows the box, so it is visible at once.
    CWaitDlg wait("Filtering.");
    EXPECT_TRUE(wait.isVisible());
    EXPECT_EQ(wait.Message()->text(), "Filtering.");
    EXPECT_EQ(wait.windowTitle(), "Processing");
}

}  // namespace
}  // namespace jov
