// The event chooser on a model built in the test: which nodes it offers, its caption, when OK
// is enabled and what it returns.
#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>

#include "model/draw_doc.h"
#include "nodedef/ui/select_event_dialog.h"

namespace jov {
namespace {

// Checks which nodes the chooser offers, how it words its caption and when OK is enabled, on a
// small document built afresh for each test. Each case constructs a dialog over that document,
// sets its public fields and then calls Fill, after which list, caption and buttons are read
// directly. The dialogs are never shown, so the tests select rows through the model and call
// accept themselves.
class SelectEventTest : public ::testing::Test {
protected:
    SelectEventTest() {
        for (const char* name : {"Build", "Price", "Launch", "Hire", "Size"}) {
            ModelNode* n = doc_.AddNode(kDecisionNode, name);
            n->SetStateNames({"a", "b"}, doc_.pool);
            decisions_.push_back(n);
        }
        // One state above the limit of 12 set below, so Hire drops out there while the two-state
        // decisions stay.
        std::vector<std::string> many;
        for (int i = 0; i < 13; ++i) many.push_back("s" + std::to_string(i));
        decisions_[3]->SetStateNames(many, doc_.pool);          // Hire: 13 states
        decisions_[0]->role_flags |= kRoleStrategyTable;        // Build: the strategy table's node
        decisions_[1]->role_flags |= kRoleStrategyColumn;       // Price: one of its columns
        doc_.AddNode(kChanceNode, "Market");
    }
    static std::vector<std::string> Shown(CSelectEventDlg& dialog) {
        std::vector<std::string> out;
        QAbstractItemModel* m = dialog.List()->model();
        for (int r = 0; r < m->rowCount(); ++r) out.push_back(m->index(r, 0).data().toString().toStdString());
        return out;
    }
    // Clearing first means exactly the first count rows are selected, whatever an earlier call
    // left behind.
    static void SelectRows(CSelectEventDlg& dialog, int count) {
        QItemSelectionModel* s = dialog.List()->selectionModel();
        s->clearSelection();
        for (int r = 0; r < count; ++r)
            s->select(dialog.List()->model()->index(r, 0), QItemSelectionModel::Select);
    }
    CDrawDoc doc_;
    // Kept in creation order, not list order: Hire is decisions_[3] but sits in row 1 of the
    // sorted list.
    std::vector<ModelNode*> decisions_;
};

TEST_F(SelectEventTest, OffersNodesByKindFlagsAndStates) {
    CSelectEventDlg all(doc_);
    all.Fill();
    EXPECT_EQ(Shown(all), (std::vector<std::string>{"Build", "Hire", "Launch", "Price", "Size"}));
    EXPECT_EQ(all.windowTitle(), "Select Decision(s)");
    // The dialog is not on screen, so isVisible would be false for any button; isVisibleTo tells
    // whether it would appear with the dialog.
    EXPECT_FALSE(all.CreateNewButton()->isVisibleTo(&all));

    CSelectEventDlg columns(doc_);
    columns.m_wExcludeFlags = 0x200;
    columns.Fill();
    EXPECT_EQ(Shown(columns), (std::vector<std::string>{"Build", "Hire", "Launch", "Size"}));
    CSelectEventDlg neither(doc_);
    // The mask now matches the role flags of both Build and Price, and the state limit removes
    // Hire, leaving two of five.
    neither.m_wExcludeFlags = 0x300;
    neither.m_nMaxStates = 12;
    neither.Fill();
    EXPECT_EQ(Shown(neither), (std::vector<std::string>{"Launch", "Size"}));

    CSelectEventDlg chance(doc_);
    chance.m_nKind = kChanceNode;
    chance.m_bCreateNew = true;
    chance.Fill();
    EXPECT_EQ(Shown(chance), (std::vector<std::string>{"Market"}));
    EXPECT_EQ(chance.windowTitle(), "Select Chance(s)");
    EXPECT_TRUE(chance.CreateNewButton()->isVisibleTo(&chance));
    // Starts from a node already set, so the null below shows that OnCreateNew clears it; accepted
    // with no node is how the caller sees the request.
    chance.m_pSelectedNode = decisions_[0];
    chance.OnCreateNew();
    EXPECT_EQ(chance.result(), QDialog::Accepted);
    EXPECT_EQ(chance.m_pSelectedNode, nullptr);
}

TEST_F(SelectEventTest, CaptionsAndBoundsOfMultipleChoice) {
    CSelectEventDlg wide(doc_);
    wide.m_bMultiple = true;
    // With only five decisions listed, a maximum of 12 goes unmentioned in the caption, unlike the
    // 3 further down.
    wide.m_nMaxSelect = 12;
    wide.m_nMinSelect = 2;
    wide.Fill();
    EXPECT_EQ(wide.windowTitle(), "Select 2 or more Decisions");
    EXPECT_FALSE(wide.OkButton()->isEnabled());
    SelectRows(wide, 1);
    EXPECT_FALSE(wide.OkButton()->isEnabled());
    SelectRows(wide, 2);
    EXPECT_TRUE(wide.OkButton()->isEnabled());
    wide.accept();
    // List order: Build, Hire.
    EXPECT_EQ(wide.m_arrSelectedNodes, (std::vector<ModelNode*>{decisions_[0], decisions_[3]}));

    CSelectEventDlg up_to(doc_);
    up_to.m_bMultiple = true;
    up_to.m_nMaxSelect = 3;
    up_to.Fill();
    EXPECT_EQ(up_to.windowTitle(), "Select up to 3 Decisions");
    // Four rows exceed the maximum of 3, so OK is disabled until the selection shrinks.
    SelectRows(up_to, 4);
    EXPECT_FALSE(up_to.OkButton()->isEnabled());
    SelectRows(up_to, 3);
    EXPECT_TRUE(up_to.OkButton()->isEnabled());

    CSelectEventDlg range(doc_);
    range.m_bMultiple = true;
    range.m_nMaxSelect = 3;
    range.m_nMinSelect = 2;
    range.Fill();
    EXPECT_EQ(range.windowTitle(), "Select 2 to 3 Decisions");

    CSelectEventDlg single(doc_);
    single.Fill();
    EXPECT_FALSE(single.OkButton()->isEnabled());
    single.List()->setCurrentIndex(single.List()->model()->index(2, 0));
    EXPECT_TRUE(single.OkButton()->isEnabled());
    single.accept();
    EXPECT_EQ(single.m_pSelectedNode, decisions_[2]);  // Launch
}

}  // namespace
}  // namespace jov
