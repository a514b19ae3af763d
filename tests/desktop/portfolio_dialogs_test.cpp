// The portfolio's four dialogs driven as a user would: the review-index lists (labels and codes
// of new rows, the code dialog's checks, the OK check), the mapping of labels to options, the
// IDs to extract per database group, and the roll-up run settings with their interval range.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "portfolio/ui/portfolio_dialogs.h"
#include "nodedef/ui/small_dialogs.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// Message boxes never open here: the host's box handler stores each text in boxes_ and answers 1
// at once, so a refused accept() returns to the test instead of waiting for a click. GoogleTest
// builds a fresh fixture per test, so boxes_ starts empty, but within one test it keeps growing.
class PortfolioDialogsTest : public ::testing::Test {
protected:
    PortfolioDialogsTest() {
        host_.box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return 1;
        };
    }
    fixture::TestHost host_;
    std::vector<std::string> boxes_;
};

// The label and code of each row the list shows.
std::vector<std::pair<std::string, std::string>> rows(const QTreeView* list) {
    const QAbstractItemModel& m = *list->model();
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < m.rowCount(); ++i)
        out.push_back({m.index(i, 0).data().toString().toStdString(), m.index(i, 1).data().toString().toStdString()});
    return out;
}

// Types `code` into the code dialog when it opens and presses OK.
void answer_code(const std::string& code) {
    // The answer has to be armed before the call that opens the dialog, because that call does not
    // return until the dialog is closed. The edit is cleared first so that a code already shown
    // does not run together with the typed one.
    fixture::when_modal<CGetStringDlg>([code](CGetStringDlg* d) {
        d->Edit()->clear();
        QTest::keyClicks(d->Edit(), QString::fromStdString(code));
        d->accept();
    });
}

TEST_F(PortfolioDialogsTest, ReviewIndexRowsGetNumberedLabelsAndTheNextCode) {
    CRevIndexCatsDlg dialog;
    // The lists are filled before show(), as the dialog takes its starting rows from info. Only
    // the tag list gets a row, so the period list below starts from nothing.
    dialog.info.reviewTagLabels = {"Q1"};
    dialog.info.reviewTagCodes = {"7"};
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Review Index Information"));
    EXPECT_EQ(dialog.Periods()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Label"));
    EXPECT_EQ(dialog.Periods()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Code"));

    dialog.Add(0);
    dialog.Add(0);
    // "Period " then a blank and the number: two blanks before it.
    EXPECT_EQ(rows(dialog.Periods()), (std::vector<std::pair<std::string, std::string>>{{"Period  1", "1"}, {"Period  2", "2"}}));
    // Codes 5 and 2: the next row gets 6.
    dialog.Periods()->setCurrentIndex(dialog.PeriodRows()->index(0, 0));
    // Changing the first code from 1 to 5 separates two possible rules: a row count plus one would
    // give 3, while the highest code plus one gives 6.
    EXPECT_EQ(dialog.TakeCode(0, 0, "5"), "");
    dialog.Add(0);
    EXPECT_EQ(rows(dialog.Periods()).back(), (std::pair<std::string, std::string>{"Period  3", "6"}));
    // Insert goes before the selected row; the tag list continues from its own codes.
    dialog.Periods()->setCurrentIndex(dialog.PeriodRows()->index(1, 0));
    // The codes are now 5, 2 and 6, so the inserted row gets 7. Its label number is the row count
    // plus one, 4, and not its position, which is second.
    dialog.Insert(0);
    EXPECT_EQ(rows(dialog.Periods())[1], (std::pair<std::string, std::string>{"Period  4", "7"}));
    // The tag list holds one row, Q1 with code 7, so its new row is number 2 with code 8. The four
    // period rows do not enter into the label's number.
    dialog.Add(1);
    EXPECT_EQ(rows(dialog.Tags()).back(), (std::pair<std::string, std::string>{"Tag  2", "8"}));
    dialog.close();
}

TEST_F(PortfolioDialogsTest, ReviewIndexCodesArePositiveAndUniqueInTheirList) {
    CRevIndexCatsDlg dialog;
    dialog.info.reviewPeriodLabels = {"P1", "P2"};
    dialog.info.reviewPeriodCodes = {"1", "2"};
    dialog.info.reviewTagLabels = {"T1"};
    dialog.info.reviewTagCodes = {"3"};
    dialog.show();
    QApplication::processEvents();
    // TakeCode hands its refusal back as text and shows no box; an empty string means the code was
    // stored. That is why boxes_ holds just one message at the end of this test, although two
    // codes are refused here.
    EXPECT_EQ(dialog.TakeCode(0, 1, "0"), "Codes must be positive integers. Please re-enter.");
    EXPECT_EQ(dialog.TakeCode(0, 1, "1"), "Codes must be unique. Please re-enter.");
    EXPECT_EQ(dialog.TakeCode(0, 1, "3"), "");  // the tag list's 3 does not count
    EXPECT_EQ(rows(dialog.Periods())[1].second, "3");

    // Through the code dialog: only digits can be typed; a refused code asks again.
    dialog.Periods()->setCurrentIndex(dialog.PeriodRows()->index(0, 0));
    // Row 1 took code 3 above, so typing "x3" into row 0's dialog leaves 3, a duplicate. The
    // second answer is armed inside this handler, after accept(), so that it meets the dialog when
    // EditCode opens it again.
    fixture::when_modal<CGetStringDlg>([](CGetStringDlg* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Enter Code:"));
        d->Edit()->clear();
        QTest::keyClicks(d->Edit(), QStringLiteral("x3"));
        EXPECT_EQ(d->Edit()->text(), QStringLiteral("3"));
        d->accept();
        answer_code("9");
    });
    // The argument picks the period list; the row is the current one, set to row 0 above. The call
    // returns after the second answer, 9, has been taken.
    dialog.EditCode(0);
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Codes must be unique. Please re-enter."}));
    EXPECT_EQ(rows(dialog.Periods())[0].second, "9");
    dialog.close();
}

TEST_F(PortfolioDialogsTest, ReviewIndexOkChecksRowsAndWritesTheLists) {
    CRevIndexCatsDlg dialog;
    dialog.info.reviewPeriodLabels = {"P1", "P2"};
    dialog.info.reviewPeriodCodes = {"1", ""};  // a row stored without a code
    dialog.show();
    QApplication::processEvents();
    // The refused OK leaves the dialog open and moves the selection to row 1, the row without a
    // code. The Delete further down relies on that selection.
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "Both a label and code must be specified for each Review Index Period.");
    EXPECT_EQ(dialog.Periods()->currentIndex(), dialog.PeriodRows()->index(1, 0));

    EXPECT_EQ(dialog.TakeCode(0, 1, "4"), "");
    // A label edited to nothing keeps its old label.
    dialog.PeriodRows()->item(0, 0)->setText(QString());
    EXPECT_EQ(dialog.PeriodRows()->item(0, 0)->text(), QStringLiteral("P1"));
    // Row 1, P2 with code 4, is still selected from the refused OK, so it is the one removed and
    // P1 with code 1 remains.
    dialog.Delete(0);  // the selected period row
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.info.reviewPeriodLabels, (std::vector<std::string>{"P1"}));
    EXPECT_EQ(dialog.info.reviewPeriodCodes, (std::vector<std::string>{"1"}));
    // The tag list is empty here, so rows in one of the two lists are enough for the categories to
    // count as defined.
    EXPECT_EQ(dialog.info.reviewCategoriesDefined, 1);
}

TEST_F(PortfolioDialogsTest, ReviewIndexWithNoRowsIsNotDefined) {
    CRevIndexCatsDlg dialog;
    // Starting from 1 makes the 0 below proof that accept() wrote the flag.
    dialog.info.reviewCategoriesDefined = 1;
    dialog.show();
    QApplication::processEvents();
    dialog.accept();
    EXPECT_EQ(dialog.info.reviewCategoriesDefined, 0);
}

TEST_F(PortfolioDialogsTest, MappingGivesEachLabelItsOptionOrNone) {
    CMappingDlg dialog;
    dialog.ItemLabels = {"Alpha", "Beta", "Gamma"};
    dialog.OptionTexts = {"Oil", "Gas"};
    // Each entry is a zero-based index into OptionTexts, or -1 for none, so 1 means Gas.
    dialog.Mapping = {1, 7, -1};  // 7 is no option: shown empty
    dialog.AllowNone = 1;
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Specify Mapping"));
    EXPECT_EQ(dialog.Rows()->horizontalHeaderItem(0)->text(), QStringLiteral("Labels"));
    EXPECT_EQ(dialog.Rows()->horizontalHeaderItem(1)->text(), QStringLiteral("Options"));
    EXPECT_EQ(dialog.OptionOf(0), "Gas");
    EXPECT_EQ(dialog.OptionOf(1), "");
    auto* box = qobject_cast<QComboBox*>(dialog.Table()->indexWidget(dialog.Rows()->index(0, 1)));
    ASSERT_NE(box, nullptr);
    // With AllowNone set, "(none)" stands at position 1 of the box, while option 1 is Gas. Box
    // positions and Mapping values therefore must not be mixed up.
    EXPECT_EQ(box->itemText(1), QStringLiteral("(none)"));
    EXPECT_EQ(dialog.Rows()->item(0, 0)->flags() & Qt::ItemIsEditable, 0);
    dialog.ChooseOption(1, "Oil");
    dialog.ChooseOption(2, "(none)");
    dialog.accept();
    // Row 0 was not touched and keeps 1, row 1 goes from the invalid 7 to 0 for Oil, and "(none)"
    // is stored as -1.
    EXPECT_EQ(dialog.Mapping, (std::vector<int>{1, 0, -1}));
}

TEST_F(PortfolioDialogsTest, ExtractIdsPairsEachIdWithItsGroupsModelId) {
    std::vector<std::string> parsed;
    ProjectIdServices services;
    // A typed list of IDs and ranges, as the portfolio reads it.
    services.parse = [&parsed](const std::string& spec, std::vector<std::int32_t>& ids, int, bool append) {
        parsed.push_back(spec);
        if (!append) ids.clear();
        std::size_t at = 0;
        while (at < spec.size()) {
            // find gives npos when no comma is left, and min turns that into the end of the text.
            // For "1-2," the item is "1-2" and the next start equals the size, so a trailing comma
            // adds no empty item.
            const std::size_t comma = std::min(spec.find(',', at), spec.size());
            const std::string item = spec.substr(at, comma - at);
            at = comma + 1;
            if (item.empty()) continue;
            const std::size_t dash = item.find('-');
            const int lo = std::atoi(item.substr(0, dash).c_str());
            const int hi = dash == std::string::npos ? lo : std::atoi(item.substr(dash + 1).c_str());
            // atoi gives 0 for text that is not a number, so such an item is refused along with
            // zero. A leading dash is refused too, as the part before it is empty. IDs read before
            // the bad item stay in the list.
            if (lo <= 0 || hi <= 0) return 0;
            // A range may be written backwards: "5-3" gives 3, 4 and 5.
            for (int i = std::min(lo, hi); i <= std::max(lo, hi); ++i) ids.push_back(i);
        }
        return 1;
    };
    services.expand = [](const std::string& spec) { return spec + ","; };
    CExtractIDsDlg dialog({{"Wells", 3, {"1-2", "5"}}, {"Plants", 8, {"4"}}}, services);
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Specify IDs for Extraction"));
    ASSERT_EQ(dialog.Rows()->rowCount(), 2);
    EXPECT_EQ(dialog.Rows()->item(0, 0)->text(), QStringLiteral("ALL"));
    EXPECT_EQ(dialog.Rows()->item(1, 1)->text(), QStringLiteral("Plants"));

    // Every row left at "ALL": every ID of every element, and the all-projects flag stays set.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Each entry is the group's model ID, a bar and one project ID. Wells has model ID 3, and its
    // elements "1-2" and "5" give 1, 2 and 5.
    EXPECT_EQ(dialog.Result, (std::vector<std::string>{"3|1", "3|2", "3|5", "8|4"}));
    EXPECT_EQ(dialog.AllProjects, 1);
}

TEST_F(PortfolioDialogsTest, ExtractIdsNamesSomeAndRefusesNone) {
    ProjectIdServices services;
    // This simpler parser reads one ID from the whole text and returns 0, its failure answer, for
    // any text with an x.
    services.parse = [](const std::string& spec, std::vector<std::int32_t>& ids, int, bool append) {
        if (!append) ids.clear();
        if (spec.find('x') != std::string::npos) return 0;
        ids.push_back(std::atoi(spec.c_str()));
        return 1;
    };
    services.expand = [](const std::string& spec) { return spec + ","; };
    CExtractIDsDlg dialog({{"Wells", 3, {"1"}}, {"Plants", 8, {"4"}}}, services);
    dialog.show();
    QApplication::processEvents();
    // An emptied row stands for no IDs from that group, unlike "ALL". With both rows empty there
    // is nothing to extract and OK is refused.
    dialog.Rows()->item(0, 0)->setText(QString());
    dialog.Rows()->item(1, 0)->setText(QString());
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(boxes_, (std::vector<std::string>{"No IDs specified to extract."}));

    dialog.Rows()->item(1, 0)->setText(QStringLiteral("x 9"));
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());  // the parser has reported it
    dialog.Rows()->item(1, 0)->setText(QStringLiteral(" 9 "));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Wells is still empty and adds nothing. The blanks around 9 do no harm, and naming IDs clears
    // the all-projects flag.
    EXPECT_EQ(dialog.Result, (std::vector<std::string>{"8|9"}));
    EXPECT_EQ(dialog.AllProjects, 0);
}

TEST_F(PortfolioDialogsTest, ExtractIdsTypingOpensTheRowForEditing) {
    // The services stay without functions because this test closes the dialog without pressing OK,
    // so no IDs have to be read.
    ProjectIdServices services;
    CExtractIDsDlg dialog({{"Wells", 3, {"1"}}}, services);
    dialog.show();
    QApplication::processEvents();
    QTest::keyClick(dialog.List(), Qt::Key_7);
    QApplication::processEvents();
    // Qt creates the in-place editor as a descendant of the view, so finding a line edit there
    // shows that the key started an edit. Its text is "7" alone: the key replaces the cell's text.
    auto* editor = dialog.List()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("7"));
    dialog.close();
}

TEST_F(PortfolioDialogsTest, RollupSettingsKeepIntervalsWithinRange) {
    CPortfolioRollupDlg dialog;
    dialog.samples = 250;
    dialog.intervals = 40;
    dialog.method = 1;
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Portfolio Roll-up Run Settings"));
    EXPECT_EQ(dialog.SamplesEdit()->text(), QStringLiteral("250"));
    EXPECT_TRUE(dialog.Methods()->button(1)->isChecked());
    EXPECT_EQ(dialog.Methods()->button(0)->text(), QStringLiteral("&Fast sequence evaluation (exact EV)"));

    // 10001 is one past the upper limit. The refusal must leave the interval field at 40, so
    // nothing is written back before the check passes.
    dialog.IntervalsEdit()->setText(QStringLiteral("10001"));
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Please enter an integer between 0 and 10000."}));
    EXPECT_EQ(dialog.intervals, 40);

    // 10000 itself is accepted, so the upper limit is inclusive.
    dialog.IntervalsEdit()->setText(QStringLiteral("10000"));
    dialog.SamplesEdit()->setText(QStringLiteral("-5"));  // samples have no range
    // The button IDs in the group are the method values, so checking button 0 makes accept() store
    // method 0 in place of 1.
    dialog.Methods()->button(0)->setChecked(true);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.intervals, 10000);
    EXPECT_EQ(dialog.samples, -5);
    EXPECT_EQ(dialog.method, 0);
}

}  // namespace
}  // namespace jov
