// Deleting diagram nodes with Delete: the strategy table frees or deletes its decisions as the
// analyst answers, a decision inside the table is never deleted alone, and a node that stands
// in a tree the analyst has shaped leaves that tree after the question about its references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "tests/model/model_fixture.h"
#include "tests/support/test_host.h"
#include "views/diagram_edit.h"
#include "views/diagram_geometry.h"
#include "views/strategy_table.h"

namespace jov {
namespace {

using fixture::add_node;

// Compared whole with the text that reaches the message box, so the wording and the full stop both
// have to match.
constexpr char kReferences[] = "References to this node in the decision tree will be removed.";

// Runs deletions against scripted answers: a test fills answers_, deletes through DeleteOnly, then
// checks asked_ for the questions put, in order, and the document for what is left.
class DiagramDelete : public ::testing::Test {
protected:
    DiagramDelete() {
        // Every question is recorded, then answered from the front of answers_. When the answers
        // run out the reply is IDCANCEL, so a question a test did not plan for stops the deletion
        // and still shows in asked_.
        host_.box = [this](const std::string& text, unsigned) {
            asked_.push_back(text);
            if (answers_.empty()) return IDCANCEL;
            const int a = answers_.front();
            answers_.erase(answers_.begin());
            return a;
        };
        // error_state outlives the fixture, so the value found is kept here and put back in the
        // destructor; tests run afterwards would otherwise inherit the 0.
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
        make_drawing_undo(doc_, 8);
    }
    // The body runs before the members are destroyed, so the undo store is released while doc_
    // still exists.
    ~DiagramDelete() override {
        free_drawing_undo(doc_);
        error_state.batch_mode = saved_batch_;
    }

    // Looks for the address in the node lists of all kinds and never reads through the pointer
    // given, so it may be asked about a node that has already been deleted.
    bool Alive(const ModelNode* node) const {
        for (int k = 0; k < kNodeKindCount; ++k)
            for (const ModelNode* n = doc_.node_first[k]; n; n = n->next)
                if (n == node) return true;
        return false;
    }
    // Clears the selection first, so nodes left selected by an earlier step are not deleted along
    // with this one. The result is false when the deletion was refused or cancelled.
    bool DeleteOnly(ModelNode* node) {
        doc_.ClearSelection();
        doc_.Select(kSelNode, node, false);
        return delete_selected_items(doc_);
    }
    // Compared before and after a call to show that a refused deletion leaves no undo step.
    std::size_t UndoDepth() const { return drawing_undo_captions(doc_).size(); }

    fixture::TestHost host_;
    CDrawDoc doc_;
    std::vector<std::string> asked_;
    std::vector<int> answers_;
    int saved_batch_ = 0;
};

TEST_F(DiagramDelete, TheStrategyTableFreesItsDecisionsSpreadToTheRight) {
    ModelNode* table = create_strategy_table(doc_, 100, 100, nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    // Taken before the deletion, because the table's column list is emptied by it and the
    // decisions could not be found there afterwards.
    ModelNode* d0 = doc_.strategy.columns[0];
    ModelNode* d1 = doc_.strategy.columns[1];
    const std::int32_t x0 = d0->x, x1 = d1->x;
    // The shift for one place in the table. With a node_half_width of 80 it is 40: d0, at place 0,
    // stays where it is and d1 moves 40 to the right.
    const std::int32_t half = diagram_metrics(doc_).node_half_width / 2;
    answers_ = {IDNO};
    const int nodes = doc_.NodeCount();
    ASSERT_TRUE(DeleteOnly(table));
    ASSERT_EQ(asked_, (std::vector<std::string>{kDeleteTableDecisions}));
    EXPECT_EQ(doc_.strategy.node, nullptr);
    EXPECT_EQ(doc_.strategy.column_count, 0);
    // Only the table's own node goes; both decisions stay in the count.
    EXPECT_EQ(doc_.NodeCount(), nodes - 1);
    EXPECT_FALSE(Alive(table));
    ASSERT_TRUE(Alive(d0));
    ASSERT_TRUE(Alive(d1));
    // A freed decision must lose its column flag too, or it would still be marked as part of a
    // table that no longer exists.
    EXPECT_FALSE(d0->role_flags & kRoleStrategyColumn);
    EXPECT_FALSE(d1->role_flags & kRoleStrategyColumn);
    // Decision j moves right by j halves of half a node width.
    EXPECT_EQ(d0->x, x0);
    EXPECT_EQ(d1->x, x1 + half);
    EXPECT_DOUBLE_EQ(d1->cx, x1 + half);
    EXPECT_STREQ(drawing_undo_captions(doc_).front(), "Delete Strategy Table");
    // Undo brings the table back whole.
    undo_drawing(doc_, 1);
    ASSERT_NE(doc_.strategy.node, nullptr);
    EXPECT_EQ(doc_.strategy.column_count, 2);
}

TEST_F(DiagramDelete, YesDeletesTheTableDecisionsAndCancelChangesNothing) {
    ModelNode* table = create_strategy_table(doc_, 100, 100, nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    const int nodes = doc_.NodeCount();
    const std::size_t depth = UndoDepth();
    answers_ = {IDCANCEL};
    // Cancel has to leave the table, its columns, the node count and the undo depth all as they
    // were.
    EXPECT_FALSE(DeleteOnly(table));
    EXPECT_EQ(doc_.strategy.node, table);
    EXPECT_EQ(doc_.strategy.column_count, 2);
    EXPECT_EQ(doc_.NodeCount(), nodes);
    EXPECT_EQ(UndoDepth(), depth);

    // asked_ grows from one deletion to the next, so it is emptied to check the second run's
    // questions alone.
    asked_.clear();
    answers_ = {IDYES};
    ASSERT_TRUE(DeleteOnly(table));
    EXPECT_EQ(asked_, (std::vector<std::string>{kDeleteTableDecisions}));
    EXPECT_EQ(doc_.strategy.node, nullptr);
    // Three nodes go: the table and its two decisions. No other decision was added, so the
    // decision list ends up empty.
    EXPECT_EQ(doc_.NodeCount(), nodes - 3);
    EXPECT_EQ(doc_.node_first[kDecisionNode], nullptr);
}

TEST_F(DiagramDelete, ConditionedNodesAskOnceBeforeTheirDataGoes) {
    ModelNode* table = create_strategy_table(doc_, 100, 100, nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    ModelNode* v = add_node(doc_, kValueNode, "V", {});
    ModelNode* d0 = doc_.strategy.columns[0];
    ModelNode* d1 = doc_.strategy.columns[1];
    // Both decisions get an arc into V, so a question put once per decision would show up twice in
    // asked_.
    ASSERT_NE(doc_.NewArc(kArcInformation, d0, v), nullptr);
    ASSERT_NE(doc_.NewArc(kArcInformation, d1, v), nullptr);
    // The decisions condition V: asked once when they are to go, and OK deletes them.
    answers_ = {IDYES, IDCANCEL};
    EXPECT_FALSE(DeleteOnly(table));
    EXPECT_EQ(asked_, (std::vector<std::string>{kDeleteTableDecisions, kTableDecisionsConditionNodes}));
    EXPECT_EQ(doc_.strategy.node, table);
    ASSERT_TRUE(Alive(d0));
    // Keeping the decisions asks nothing about them.
    asked_.clear();
    answers_ = {IDNO};
    ASSERT_TRUE(DeleteOnly(table));
    EXPECT_EQ(asked_, (std::vector<std::string>{kDeleteTableDecisions}));
    EXPECT_TRUE(Alive(d0));
    EXPECT_TRUE(Alive(d1));
    // The freed decisions keep their arcs, so V is still conditioned by d0.
    EXPECT_EQ(v->first_in_arc->from, d0);

    // A table that itself conditions a node asks about the strategies.
    asked_.clear();
    // The first table is gone by now, so doc_.strategy can hold this one. The arc into V starts at
    // the table node itself, not at one of its decisions.
    ModelNode* table2 = create_strategy_table(doc_, 500, 100, nullptr, nullptr);
    ASSERT_NE(table2, nullptr);
    ASSERT_NE(doc_.NewArc(kArcInformation, table2, v), nullptr);
    // No keeps the decisions, so the question about them conditioning nodes is not put; the second
    // answer goes to the one about the table's own arc.
    answers_ = {IDNO, IDCANCEL};
    EXPECT_FALSE(DeleteOnly(table2));
    EXPECT_EQ(asked_, (std::vector<std::string>{kDeleteTableDecisions, kTableConditionsNodes}));
    EXPECT_EQ(doc_.strategy.node, table2);
    answers_ = {IDNO, IDOK};
    ASSERT_TRUE(DeleteOnly(table2));
    EXPECT_EQ(doc_.strategy.node, nullptr);
}

TEST_F(DiagramDelete, ADecisionInsideTheTableIsNotDeletedAlone) {
    ModelNode* table = create_strategy_table(doc_, 100, 100, nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    ModelNode* d0 = doc_.strategy.columns[0];
    const int nodes = doc_.NodeCount();
    const std::size_t depth = UndoDepth();
    // Refused without a question: asked_ stays empty and no undo step is taken.
    EXPECT_FALSE(DeleteOnly(d0));
    EXPECT_TRUE(asked_.empty());
    EXPECT_TRUE(Alive(d0));
    EXPECT_EQ(doc_.strategy.columns[0], d0);
    EXPECT_EQ(doc_.NodeCount(), nodes);
    EXPECT_EQ(UndoDepth(), depth);
    // With its table selected too it goes the table's way.
    doc_.ClearSelection();
    // The decision is selected ahead of its table, so the refusal above must not depend on which
    // comes first. The No then keeps d0 although it was itself selected.
    doc_.Select(kSelNode, d0, false);
    doc_.Select(kSelNode, table, false);
    answers_ = {IDNO};
    ASSERT_TRUE(delete_selected_items(doc_));
    EXPECT_TRUE(Alive(d0));
    EXPECT_EQ(doc_.strategy.node, nullptr);
}

TEST_F(DiagramDelete, ANodeInAShapedTreeAsksAboutItsReferencesAndLeavesTheTree) {
    ModelNode* d = add_node(doc_, kDecisionNode, "D", {"a", "b"});
    add_node(doc_, kValueNode, "V", {});
    doc_.GenerateDefaultTree(false);
    ASSERT_NE(d->first_tree_node, nullptr);
    // A generated tree is built again: nothing asked.
    {
        // A separate document, so doc_ keeps its tree for the steps below. No answers are set, so
        // any question would be cancelled and the deletion would fail.
        CDrawDoc other;
        ModelNode* x = add_node(other, kDecisionNode, "X", {"a", "b"});
        other.GenerateDefaultTree(false);
        other.Select(kSelNode, x, false);
        ASSERT_TRUE(delete_selected_items(other));
        EXPECT_TRUE(asked_.empty());
    }
    // From here the tree counts as shaped by the analyst, and the same kind of deletion that went
    // through silently above now has to ask.
    doc_.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
    answers_ = {IDCANCEL};
    EXPECT_FALSE(DeleteOnly(d));
    EXPECT_EQ(asked_, (std::vector<std::string>{kReferences}));
    EXPECT_TRUE(Alive(d));
    // Walks the list afresh on each call, so it can be used both before and after the deletion.
    auto tree_nodes = [this] {
        int n = 0;
        for (TreeNode* t = doc_.tree_first; t; t = t->next) ++n;
        return n;
    };
    // Counted after the cancelled attempt and before the accepted one, so the drop checked below
    // comes from the accepted deletion alone.
    const int before = tree_nodes();
    answers_ = {IDOK};
    ASSERT_TRUE(DeleteOnly(d));
    EXPECT_FALSE(Alive(d));
    // The decision's tree node went with its subtree; none is left standing for nothing.
    EXPECT_LT(tree_nodes(), before);
    // Each remaining tree node must still stand for a model node. Endpoints are exempt, since they
    // may have none.
    for (TreeNode* t = doc_.tree_first; t; t = t->next)
        EXPECT_TRUE(t->model_node != nullptr || t->tree_kind == kTreeEndpoint);
}

}  // namespace
}  // namespace jov
