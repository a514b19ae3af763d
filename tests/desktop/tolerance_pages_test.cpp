// The risk tolerance and utility pages hosted in a property sheet over a model with a decision
// tree: what OK stores is what the generated program reads, the checks on leaving the page keep
// the sheet open with their messages, and the branch page takes one undo snapshot per showing.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <cstring>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/generate.h"
#include "model/string_table.h"
#include "nodedef/ui/tolerance_pages.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

class TolerancePages : public ::testing::Test {
protected:
    TolerancePages() {
        host_.box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return 1;
        };
        doc_.title = "Invest";
        ModelNode* invest = doc_.AddNode(kDecisionNode, "Invest");
        invest->SetStateNames({"Yes", "No"}, doc_.pool);
        ModelNode* market = doc_.AddNode(kChanceNode, "Market");
        market->SetStateNames({"Good", "Bad"}, doc_.pool);
        ModelNode* profit = doc_.AddNode(kValueNode, "Profit");
        store_string_table(doc_.pool, *market, 0, {"0.6", "0.4"}, 2);
        doc_.NewArc(kArcValues, invest, profit);
        doc_.NewArc(kArcValues, market, profit);
        store_string_table(doc_.pool, *profit, 1, {"100", "-50", "0", "0"}, 2);
        doc_.GenerateDefaultTree(false);
    }
    // Runs the sheet, doing `act` once it is shown; true when it closed with OK.
    template <class F>
    bool Run(fw::PropertySheet& sheet, F act) {
        QTimer::singleShot(0, [act] { act(); });
        return sheet.exec() == QDialog::Accepted;
    }
    fixture::TestHost host_;
    std::vector<std::string> boxes_;
    CDrawDoc doc_;
};

TEST_F(TolerancePages, ToleranceOnTheRootReachesTheProgram) {
    TreeNode* root = doc_.GetTreeRoot();
    ASSERT_NE(root, nullptr);
    fw::PropertySheet sheet(QStringLiteral("Objective & Utility - Invest"));
    auto* page = new CTolerance(doc_);
    sheet.AddPage(page);
    const bool ok = Run(sheet, [&] {
        page->Tolerance()->setText("100");
        page->ToUtiles()->setText("exp(x)");
        sheet.accept();  // both a coefficient and a function: refused
        EXPECT_TRUE(sheet.isVisible());
        page->Tolerance()->clear();
        sheet.accept();  // a function without its inverse: refused
        EXPECT_TRUE(sheet.isVisible());
        page->ToUtiles()->clear();
        page->Tolerance()->setText("100");
        sheet.accept();
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(boxes_, (std::vector<std::string>{kToleranceAndUtility, kUtilityPairNeeded}));
    ASSERT_NE(root->risk_tolerance, nullptr);
    EXPECT_STREQ(root->risk_tolerance, "100");
    EXPECT_EQ(root->utility, nullptr);
    EXPECT_FALSE(doc_.doc_flags & kDocDefaultTree);
    const GeneratedProgram program = generate_program(doc_);
    EXPECT_NE(program.text.find("use tolerance 100"), std::string::npos) << program.text;
}

TEST_F(TolerancePages, UtilityPairIsStoredAsTwoTextsAndReadBack) {
    TreeNode* root = doc_.GetTreeRoot();
    ASSERT_NE(root, nullptr);
    {
        fw::PropertySheet sheet(QStringLiteral("Objective & Utility"));
        auto* page = new CTolerance(doc_);
        sheet.AddPage(page);
        ASSERT_TRUE(Run(sheet, [&] {
            page->ToUtiles()->setText("1-exp(-x/50)");
            page->FromUtiles()->setText("-50*log(1 - u)");
            sheet.accept();
        }));
    }
    ASSERT_NE(root->utility, nullptr);
    EXPECT_STREQ(root->utility, "1-exp(-x/50)");
    EXPECT_STREQ(root->utility + std::strlen(root->utility) + 1, "-50*log(1 - u)");
    const GeneratedProgram program = generate_program(doc_);
    EXPECT_NE(program.text.find("use utility 1-exp(-x/50),-50*log(1 - u)"), std::string::npos) << program.text;
    // Opened again, the page shows both parts; emptied, the node holds nothing.
    fw::PropertySheet again(QStringLiteral("Objective & Utility"));
    auto* page = new CTolerance(doc_);
    again.AddPage(page);
    EXPECT_EQ(page->ToUtiles()->text(), "1-exp(-x/50)");
    EXPECT_EQ(page->FromUtiles()->text(), "-50*log(1 - u)");
    ASSERT_TRUE(Run(again, [&] {
        page->ToUtiles()->clear();
        page->FromUtiles()->clear();
        again.accept();
    }));
    EXPECT_EQ(root->utility, nullptr);
    EXPECT_EQ(root->risk_tolerance, nullptr);
}

TEST_F(TolerancePages, BranchPageTakesOneSnapshotPerShowing) {
    TreeNode* node = doc_.GetTreeRoot();
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(make_drawing_undo(doc_, 0));
    bool undo_taken = false;
    fw::PropertySheet sheet(QStringLiteral("Branch Definition"));
    auto* first = new CBranchUtility(doc_, *node, undo_taken);
    auto* second = new CBranchUtility(doc_, *node, undo_taken);
    sheet.AddPage(first);
    sheet.AddPage(second);
    std::vector<std::string> topics;
    fw::SetHelpTopicHandler([&topics](const std::string& t) { topics.push_back(t); });
    ASSERT_TRUE(Run(sheet, [&] {
        QTest::keyClick(&sheet, Qt::Key_F1);  // the branch page's help
        first->Tolerance()->setText("250");
        second->Tolerance()->setText("250");
        sheet.accept();
    }));
    fw::SetHelpTopicHandler(nullptr);
    EXPECT_EQ(topics, (std::vector<std::string>{"IDD_BRANCH_UTILITY"}));
    EXPECT_TRUE(undo_taken);
    const std::vector<const char*> captions = drawing_undo_captions(doc_);
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_STREQ(captions[0], "Branch Definition");
    EXPECT_STREQ(node->risk_tolerance, "250");
}

TEST_F(TolerancePages, NoTreeRootEndsTheSheet) {
    CDrawDoc empty;
    fw::PropertySheet sheet(QStringLiteral("Objective & Utility"));
    sheet.AddPage(new CTolerance(empty));
    // Shown, the page says why and the sheet ends as cancelled.
    EXPECT_FALSE(Run(sheet, [] {}));
    EXPECT_EQ(boxes_, (std::vector<std::string>{kNoTreeForTolerance}));
}

}  // namespace
}  // namespace jov
