// The expert aggregation dialog driven by typing into its edits and pressing its buttons: the
// experts' rows, the weights and the combined probability against values worked by hand, the
// refusals with their messages, and the assessment text it gives back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "core/errors.h"
#include "core/number_display.h"
#include "nodedef/expert_assessment.h"
#include "nodedef/ui/expert_agg_dialog.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using Dlg = CExpertAggDlg;

// Each test drives a dialog by typing and calling its handlers. Message boxes go to host_, which
// records the text and replies at once, so nothing waits for a user.
class ExpertAggTest : public ::testing::Test {
protected:
    ExpertAggTest() {
        // Cells are compared as text, so the number of decimals has to be fixed. The setting is
        // global, and the destructor puts it back for later tests.
        number_display.decimal_places = 4;
        // answer_ is read when a box comes up, so a test can change the reply between two steps.
        host_.box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return answer_;
        };
    }
    ~ExpertAggTest() override { number_display = saved_; }
    void Enter(Dlg& d, const char* rank, const char* name, const char* p10, const char* p50, const char* p90,
               const char* overlap) {
        const char* texts[] = {rank, name, p10, p50, p90, overlap};
        // The column value indexes texts, so the arguments must stay in the order of the Column
        // values, starting at kRank as 0. An empty text leaves its edit blank.
        for (int c = Dlg::kRank; c <= Dlg::kOverlap; ++c) {
            QLineEdit* edit = d.Edit(static_cast<Dlg::Column>(c));
            edit->clear();
            QTest::keyClicks(edit, QString::fromLatin1(texts[c]));
        }
    }
    static std::string Cell(const Dlg& d, int row, int column) {
        return d.Rows().At(row).cells[column].toStdString();
    }

    // Initialised before the constructor body runs, so it holds the setting from before the change
    // to four decimals.
    NumberDisplaySettings saved_ = number_display;
    fixture::TestHost host_;
    std::vector<std::string> boxes_;
    int answer_ = IDYES;
};

TEST_F(ExpertAggTest, TwoExpertsWeighByExperienceNotOverlapped) {
    Dlg d(std::nullopt);
    EXPECT_EQ(d.ExpertCount(), 0);
    EXPECT_EQ(d.RankEdit()->text(), "1");
    // Fractiles 0.2, 0.3, 0.5: mean 0.325, experience 17.4737 (worked by hand).
    Enter(d, "1", "Ann", "0.2", "0.3", "0.5", "0.9");
    // Weighting the fractiles 1/4, 1/2, 1/4 gives mean 0.325 and second moment 0.1175. The
    // variance is 0.1175 - 0.105625 = 0.011875, and the experience (0.325 - 0.1175) / 0.011875 =
    // 17.4737.
    ASSERT_TRUE(d.OnAdd());
    EXPECT_EQ(Cell(d, 0, Dlg::kProbability), "0.3250");
    EXPECT_EQ(Cell(d, 0, Dlg::kExperience), "17.4737");
    EXPECT_EQ(Cell(d, 0, Dlg::kOverlap), "0.0000");  // rank 1 never overlaps
    EXPECT_EQ(Cell(d, 0, Dlg::kWeight), "1.0000");
    EXPECT_EQ(d.Combined(), "0.3250");
    EXPECT_EQ(d.RankEdit()->text(), "2");
    // Fractiles 0.1, 0.2, 0.4: mean 0.225, second 0.0625, variance 0.011875, experience
    // 0.1625 / 0.011875 = 13.6842; with overlap 0.5 it counts 6.8421 against 17.4737:
    // weights 0.7186 and 0.2814; combined 0.7186 * 0.325 + 0.2814 * 0.225 = 0.2969.
    Enter(d, "2", "Bo", "0.1", "0.2", "0.4", "0.5");
    ASSERT_TRUE(d.OnAdd());
    EXPECT_EQ(Cell(d, 1, Dlg::kExperience), "13.6842");
    const double w1 = 17.4737 / (17.4737 + 0.5 * 13.6842);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.4f", w1);
    EXPECT_EQ(Cell(d, 0, Dlg::kWeight), expected);
    // The buffer is reused and from here on holds the combined probability, which the last check
    // of the test compares with the assessment text.
    std::snprintf(expected, sizeof expected, "%.4f", w1 * 0.325 + (1 - w1) * 0.225);
    EXPECT_EQ(d.Combined().toStdString(), expected);

    // exec() blocks, so the accept is queued first and runs inside the dialog's own event loop.
    QTimer::singleShot(0, [&d] { d.accept(); });
    d.exec();
    ASSERT_TRUE(d.Assessment().has_value());
    const auto records = decode_expert_assessment(*d.Assessment());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "Ann");
    EXPECT_EQ(records[1].p90, "0.4000");
    // The combined probability starts at the second character of the text, so the comparison skips
    // one.
    EXPECT_EQ(d.Assessment()->substr(1, std::string(expected).size()), expected);
}

TEST_F(ExpertAggTest, RefusalsNameTheirEdit) {
    Dlg d(std::nullopt);
    struct Case {
        const char* rank;
        const char* name;
        const char* p10;
        const char* p50;
        const char* p90;
        const char* message;
    };
    // Each row breaks one rule. With no expert listed only rank 1 is accepted, so 2 is refused.
    // Three equal fractiles of 0.3 give variance 0.09 - 0.09 = 0, which leaves nothing to divide
    // by for the experience.
    const Case cases[] = {
        {"2", "X", "0.1", "0.2", "0.3", kExpertInvalidRank},
        {"+1", "X", "0.1", "0.2", "0.3", kExpertInvalidRank},
        {"1", "", "0.1", "0.2", "0.3", kExpertNameRequired},
        {"1", "X", "1.5", "0.2", "0.3", kExpertInvalidProbability},
        {"1", "X", "0.4", "0.3", "0.5", kExpertFractilesOverlap},
        {"1", "X", "0.3", "0.3", "0.3", kExpertNoExperience},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the comparison also proves that a refusal shows exactly one
        // message.
        boxes_.clear();
        Enter(d, c.rank, c.name, c.p10, c.p50, c.p90, "");
        EXPECT_FALSE(d.OnAdd()) << c.message;
        EXPECT_EQ(boxes_, (std::vector<std::string>{c.message}));
    }
    EXPECT_EQ(d.ExpertCount(), 0);
    // 5e-1 reads as 0.5; 0.3, 0.3, 0.5 do not overlap.
    Enter(d, " 1 ", "X", "0.3", "0.3", "5e-1", "");
    // Blanks around the rank are accepted, unlike the plus sign above.
    EXPECT_TRUE(d.OnAdd());
    EXPECT_EQ(Cell(d, 0, Dlg::kP90), "0.5000");
}

TEST_F(ExpertAggTest, ZeroExperienceCannotCombineAndRemovingAllGivesNoText) {
    // Fractiles 0, 0, 1 give mean 0.25 and second moment 0.25, so the experience is 0 / 0.1875 =
    // 0. With no weight to share out, the combined probability stays empty despite the 0.25 passed
    // in.
    const std::string given = encode_expert_assessment("0.25", {{"Cy", "0", "0", "1", "0"}});
    Dlg d(given);
    ASSERT_EQ(d.ExpertCount(), 1);
    EXPECT_EQ(Cell(d, 0, Dlg::kExperience), "0.0000");
    EXPECT_EQ(d.Combined(), "");
    boxes_.clear();
    d.accept();
    EXPECT_EQ(boxes_, (std::vector<std::string>{kExpertNoCombination}));
    // The dialog was never run, so a result still at 0 shows that accept() refused.
    EXPECT_EQ(d.result(), 0);
    // Delete the expert (answered Yes) and OK: no assessment text.
    d.SelectRow(0);
    QTest::mouseClick(d.DeleteButton(), Qt::LeftButton);
    EXPECT_EQ(d.ExpertCount(), 0);
    EXPECT_EQ(boxes_.back(), "Delete expert 1?");
    QTimer::singleShot(0, [&d] { d.accept(); });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    EXPECT_FALSE(d.Assessment().has_value());
}

TEST_F(ExpertAggTest, RankingAgainstExperienceIsQuestioned) {
    Dlg d(std::nullopt);
    // Mean 0.35 and variance 0.0475 give experience 3.79. The second expert's 0.3 and 0.0002 give
    // 1049, so the lower-ranked expert has far more.
    Enter(d, "1", "Low", "0.1", "0.3", "0.7", "");  // wide: little experience
    ASSERT_TRUE(d.OnAdd());
    Enter(d, "2", "High", "0.28", "0.3", "0.32", "0");  // narrow: much experience
    ASSERT_TRUE(d.OnAdd());
    boxes_.clear();
    answer_ = IDYES;  // correct the data: the dialog stays
    d.accept();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("ranking of the experts"), std::string::npos);
    EXPECT_EQ(d.result(), 0);
    // Moving the second expert to rank 1 with Update puts the rows in experience order.
    d.SelectRow(1);
    d.RankEdit()->setText("1");
    // Only the rank is retyped; the other edits must already hold the selected expert's values.
    // Taking rank 1 pushes the other expert down to 2.
    ASSERT_TRUE(d.OnUpdate());
    EXPECT_EQ(Cell(d, 0, Dlg::kName), "High");
    EXPECT_EQ(Cell(d, 1, Dlg::kName), "Low");
    EXPECT_EQ(Cell(d, 0, Dlg::kRank), "1");
    EXPECT_EQ(Cell(d, 1, Dlg::kRank), "2");
}

}  // namespace
}  // namespace jov
