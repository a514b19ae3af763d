// Strategy table edits on a model document: making the table with new or existing decisions,
// the limits and minimums with their messages, alternatives deleted with the choices that
// pointed at them, decisions reordered and renamed, names refused as blank.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"
#include "tests/support/test_host.h"
#include "views/strategy_table.h"

namespace jov {
namespace {

using fixture::add_node;

// Runs each test on an empty document with batch mode off, so refusals reach the message box. The
// handler keeps text and style and answers Yes; the texts pile up, so a test that checks them
// clears boxes_ first if earlier calls may have added some.
class StrategyTableEdits : public ::testing::Test {
protected:
    StrategyTableEdits() {
        host_.box = [this](const std::string& text, unsigned style) {
            boxes_.push_back(text);
            styles_.push_back(style);
            return IDYES;
        };
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
    }
    ~StrategyTableEdits() override { error_state.batch_mode = saved_batch_; }

    // A table made with two new decisions.
    ModelNode* NewTable() {
        // Both callbacks may be null because the tests call this on a document without decisions:
        // there is nothing to choose from, so nothing is asked.
        return create_strategy_table(doc_, 100, 100, nullptr, nullptr);
    }
    std::vector<std::string> Names(const ModelNode* n) { return state_list(n); }

    fixture::TestHost host_;
    CDrawDoc doc_;
    std::vector<std::string> boxes_;
    std::vector<unsigned> styles_;
    int saved_batch_ = 0;
};

TEST_F(StrategyTableEdits, AModelWithOneDecisionGetsTwoNewYesNoDecisionsWithoutAQuestion) {
    add_node(doc_, kDecisionNode, "Only", {"a", "b"});
    bool asked = false;
    // The lambda records the call and also returns true. One existing decision is fewer than the
    // two a table needs, so neither it nor the null chooser should be reached.
    ModelNode* t = create_strategy_table(doc_, 0, 0, [&asked] { return asked = true; }, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(asked);
    EXPECT_EQ(t->GetName(true), kStrategyTableName);
    EXPECT_EQ(Names(t), (std::vector<std::string>{"Strategy1", "Strategy2"}));
    EXPECT_EQ(doc_.strategy.node, t);
    ASSERT_EQ(doc_.strategy.column_count, 2);
    for (int d = 0; d < 2; ++d) {
        EXPECT_EQ(Names(doc_.strategy.columns[d]), (std::vector<std::string>{"Yes", "No"}));
        EXPECT_TRUE(doc_.strategy.columns[d]->role_flags & kRoleStrategyColumn);
        // Cells are indexed by strategy, then by decision column, and hold the index of the chosen
        // alternative; 0 is "Yes" here.
        EXPECT_EQ(doc_.strategy.cells[0][d], 0);
        EXPECT_EQ(doc_.strategy.cells[1][d], 0);
    }
    // Both decisions are made in one call, so their names have to be kept apart.
    EXPECT_NE(doc_.strategy.columns[0]->GetName(true), doc_.strategy.columns[1]->GetName(true));
    // The title font is twice the others' height.
    EXPECT_EQ(doc_.strategy.fonts[0].height, 2 * doc_.strategy.fonts[2].height);
}

TEST_F(StrategyTableEdits, DecisionsOfThirteenAlternativesAreNotOfferedOrCounted) {
    std::vector<std::string> many;
    // Thirteen is one more than the limit of twelve. Two smaller decisions would be enough to
    // bring up the question, so its absence shows that these are not counted.
    for (int i = 0; i < 13; ++i) many.push_back("s" + std::to_string(i));
    add_node(doc_, kDecisionNode, "Big1", many);
    add_node(doc_, kDecisionNode, "Big2", many);
    bool asked = false;
    ASSERT_NE(create_strategy_table(doc_, 0, 0, [&asked] { return asked = true; }, nullptr), nullptr);
    EXPECT_FALSE(asked);
    EXPECT_EQ(doc_.strategy.column_count, 2);
}

TEST_F(StrategyTableEdits, ChosenDecisionsMoveToTheEndOfTheDecisionListAndCancelWithdrawsTheTable) {
    ModelNode* a = add_node(doc_, kDecisionNode, "A", {"a1", "a2"});
    ModelNode* b = add_node(doc_, kDecisionNode, "B", {"b1", "b2", "b3"});
    ModelNode* c = add_node(doc_, kDecisionNode, "C", {"c1", "c2"});
    // Cancelled: nothing stays.
    const int before = doc_.NodeCount();
    // The first callback agrees to use existing decisions, the second returns an empty optional,
    // which means cancel. The node count and the strategy record must then be as before, with no
    // table node left behind.
    EXPECT_EQ(create_strategy_table(doc_, 0, 0, [] { return true; },
                                    [](const std::vector<ModelNode*>&) { return std::optional<std::vector<ModelNode*>>(); }),
              nullptr);
    EXPECT_EQ(doc_.NodeCount(), before);
    EXPECT_EQ(doc_.strategy.node, nullptr);
    EXPECT_EQ(doc_.strategy.column_count, 0);

    std::vector<ModelNode*> offered;
    ModelNode* t = create_strategy_table(doc_, 0, 0, [] { return true; },
                                         [&](const std::vector<ModelNode*>& candidates) {
                                             // Keeps the list offered and picks two of the three,
                                             // so that C can be checked as left out.
                                             offered = candidates;
                                             return std::optional<std::vector<ModelNode*>>({a, b});
                                         });
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(offered, (std::vector<ModelNode*>{a, b, c}));
    ASSERT_EQ(doc_.strategy.column_count, 2);
    EXPECT_EQ(doc_.strategy.columns[0], a);
    EXPECT_EQ(doc_.strategy.columns[1], b);
    std::vector<ModelNode*> order;
    for (ModelNode* n = doc_.node_first[kDecisionNode]; n; n = n->next) order.push_back(n);
    // The table is itself a decision node. From A, B, C it is appended as the fourth, then A and B
    // move behind it, leaving C, table, A, B with the columns in the order chosen.
    EXPECT_EQ(order, (std::vector<ModelNode*>{c, t, a, b}));
    EXPECT_FALSE(c->role_flags & kRoleStrategyColumn);
}

TEST_F(StrategyTableEdits, LimitsAndMinimumsRefuseWithTheirMessagesAndChangeNothing) {
    ASSERT_NE(NewTable(), nullptr);
    struct Case {
        const char* what;
        std::function<bool()> act;
        const char* message;
    };
    // A new table has two strategies, two decisions and two alternatives in each, so the first
    // removal of any kind already meets the minimum.
    const Case minimums[] = {
        {"strategy", [this] { return delete_strategy(doc_, 0); }, kTooFewStrategies},
        {"alternative", [this] { return delete_alternative(doc_, 0, 1); }, kTooFewAlternatives},
        {"decision", [this] { return remove_decision(doc_, 0, true); }, kTooFewTableDecisions},
    };
    for (const Case& c : minimums) {
        boxes_.clear();
        const int nodes = doc_.NodeCount();
        EXPECT_FALSE(c.act()) << c.what;
        // Stops the test here if no box came up, since boxes_[0] is read next.
        ASSERT_EQ(boxes_.size(), 1u) << c.what;
        EXPECT_EQ(boxes_[0], c.message);
        // The style also carries button bits; the mask leaves only the icon to compare.
        EXPECT_EQ(styles_.back() & MB_ICONMASK, MB_ICONINFORMATION);
        EXPECT_EQ(doc_.NodeCount(), nodes);
        EXPECT_EQ(strategy_count(doc_), 2);
        EXPECT_EQ(doc_.strategy.column_count, 2);
        EXPECT_EQ(doc_.strategy.columns[0]->state_count, 2);
    }
    // Up to twelve of each, then the refusal.
    for (int i = 2; i < kStrategyLimit; ++i) {
        ASSERT_TRUE(add_strategy(doc_));
        ASSERT_TRUE(add_alternative(doc_, 0));
    }
    EXPECT_EQ(Names(doc_.strategy.node).back(), "Strategy12");
    // New names take the new count as their number: after Yes and No come Alt3 up to Alt12.
    EXPECT_EQ(Names(doc_.strategy.columns[0]).back(), "Alt12");
    for (int i = 2; i < kStrategyLimit; ++i) ASSERT_NE(add_new_decision(doc_, 0, 0), nullptr);
    boxes_.clear();
    EXPECT_FALSE(add_strategy(doc_));
    EXPECT_FALSE(add_alternative(doc_, 0));
    EXPECT_EQ(add_new_decision(doc_, 0, 0), nullptr);
    // One message for each refused call, in the order of the calls.
    EXPECT_EQ(boxes_, (std::vector<std::string>{kTooManyStrategies, kTooManyAlternatives, kTooManyTableDecisions}));
    EXPECT_EQ(strategy_count(doc_), 12);
    EXPECT_EQ(doc_.strategy.column_count, 12);
    // A new strategy chooses the first alternative everywhere.
    for (int d = 0; d < 12; ++d) EXPECT_EQ(doc_.strategy.cells[11][d], 0);
}

TEST_F(StrategyTableEdits, DeletingAnAlternativeMovesTheChoicesThatFollowIt) {
    ASSERT_NE(NewTable(), nullptr);
    ASSERT_TRUE(add_alternative(doc_, 0));  // Yes, No, Alt3
    ASSERT_TRUE(add_strategy(doc_));
    // The arguments are strategy, decision, alternative. The three strategies choose alternatives
    // 0, 1 and 2 of the first decision, one before, one at and one after the index deleted next.
    set_choice(doc_, 0, 0, 0);
    set_choice(doc_, 1, 0, 1);
    set_choice(doc_, 2, 0, 2);
    ASSERT_TRUE(delete_alternative(doc_, 0, 1));
    EXPECT_EQ(Names(doc_.strategy.columns[0]), (std::vector<std::string>{"Yes", "Alt3"}));
    // With alternative 1 deleted, a choice below it stays, a choice of it falls back to 0, and a
    // choice above it drops by one, from 2 to 1, to keep naming the same alternative.
    EXPECT_EQ(doc_.strategy.cells[0][0], 0);
    EXPECT_EQ(doc_.strategy.cells[1][0], 0);  // chose the deleted one
    EXPECT_EQ(doc_.strategy.cells[2][0], 1);  // still "Alt3"
    // Deleting a strategy moves the later rows up.
    set_choice(doc_, 2, 1, 1);
    ASSERT_TRUE(delete_strategy(doc_, 1));
    EXPECT_EQ(Names(doc_.strategy.node), (std::vector<std::string>{"Strategy1", "Strategy3"}));
    // Row 2 held 1 and 1 and is now row 1; the deleted row held 0 in its first cell.
    EXPECT_EQ(doc_.strategy.cells[1][0], 1);
    EXPECT_EQ(doc_.strategy.cells[1][1], 1);
}

TEST_F(StrategyTableEdits, DecisionsMoveBeforeAColumnWithTheirChoices) {
    ASSERT_NE(NewTable(), nullptr);
    ModelNode* d0 = doc_.strategy.columns[0];
    ModelNode* d1 = doc_.strategy.columns[1];
    ModelNode* d2 = add_new_decision(doc_, 0, 0);
    ASSERT_NE(d2, nullptr);
    // One mark for d0 in the first strategy and one for d2 in the second, so each can be followed
    // as its column moves.
    set_choice(doc_, 0, 0, 1);
    set_choice(doc_, 1, 2, 1);
    // Onto itself or the next column: no change.
    move_decision(doc_, 0, 0);
    move_decision(doc_, 0, 1);
    EXPECT_EQ(doc_.strategy.columns[0], d0);
    // The first to the end, then the last to the front.
    move_decision(doc_, 0, 3);
    EXPECT_EQ((std::vector<ModelNode*>{doc_.strategy.columns[0], doc_.strategy.columns[1], doc_.strategy.columns[2]}),
              (std::vector<ModelNode*>{d1, d2, d0}));
    // d0 went from column 0 to 2 and d2 from 2 to 1, each taking its mark along within the same
    // strategy row.
    EXPECT_EQ(doc_.strategy.cells[0][2], 1);
    EXPECT_EQ(doc_.strategy.cells[1][1], 1);
    // Moving d0 back to the front restores the first order, and both marks return to their cells.
    move_decision(doc_, 2, 0);
    EXPECT_EQ((std::vector<ModelNode*>{doc_.strategy.columns[0], doc_.strategy.columns[1], doc_.strategy.columns[2]}),
              (std::vector<ModelNode*>{d0, d1, d2}));
    EXPECT_EQ(doc_.strategy.cells[0][0], 1);
    EXPECT_EQ(doc_.strategy.cells[1][2], 1);
}

TEST_F(StrategyTableEdits, BlankNamesAreRefusedAndOthersStored) {
    ASSERT_NE(NewTable(), nullptr);
    // A leading blank is refused just like an empty name, although letters follow it; a blank
    // inside, as in "Go big", is accepted.
    EXPECT_FALSE(rename_strategy(doc_, 0, " lead"));
    EXPECT_FALSE(rename_decision(doc_, 0, ""));
    EXPECT_FALSE(rename_alternative(doc_, 0, 0, " x"));
    EXPECT_EQ(boxes_, (std::vector<std::string>{kBlankStrategyName, kBlankDecisionName, kBlankAlternativeName}));
    EXPECT_TRUE(rename_strategy(doc_, 0, "Go big"));
    EXPECT_TRUE(rename_decision(doc_, 1, "Build plant"));
    EXPECT_TRUE(rename_alternative(doc_, 1, 1, "Later"));
    EXPECT_EQ(Names(doc_.strategy.node)[0], "Go big");
    EXPECT_EQ(doc_.strategy.columns[1]->GetName(true), "Build plant");
    // Only the second alternative was renamed; "Yes" before it keeps its name.
    EXPECT_EQ(Names(doc_.strategy.columns[1]), (std::vector<std::string>{"Yes", "Later"}));
}

TEST_F(StrategyTableEdits, ADecisionThatInfluencesOthersIsBrokenOutInsteadOfDeleted) {
    ASSERT_NE(NewTable(), nullptr);
    ModelNode* d2 = add_new_decision(doc_, 0, 0);
    ModelNode* v = add_node(doc_, kValueNode, "V", {});
    // The arc leaves the decision, which makes it an influence on V and keeps the node from being
    // deleted.
    ASSERT_NE(doc_.NewArc(kArcValues, d2, v), nullptr);
    const int nodes = doc_.NodeCount();
    // Succeeds in both cases: true means the column has left the table, not that the node is gone.
    ASSERT_TRUE(delete_decision(doc_, 2));
    EXPECT_EQ(doc_.NodeCount(), nodes);
    EXPECT_EQ(doc_.strategy.column_count, 2);
    EXPECT_FALSE(d2->role_flags & kRoleStrategyColumn);
    // Without influences the node leaves the model.
    ASSERT_NE(add_new_decision(doc_, 0, 0), nullptr);
    // The new decision took the third column, freed by d2, so the index is 2 again. The count
    // returns to the earlier number, which includes d2, still in the model.
    ASSERT_TRUE(delete_decision(doc_, 2));
    EXPECT_EQ(doc_.NodeCount(), nodes);
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// The grid shows each strategy name and alternative trimmed of blanks, with a first character
// that is no letter (digit, punctuation, tab or '_') as "N" and every other character kept.
TEST(StrategyLabels, FirstCharacterThatIsNoLetterShowsAsN) {
    // Leading blanks go before the first character is judged, so "  Go big " keeps its G. A
    // leading tab is not trimmed but turns into N, while a trailing carriage return is dropped.
    // Later characters are not replaced, as the bracket in "Na)" shows, and an empty name stays
    // empty without an N.
    const std::pair<const char*, const char*> cases[] = {
        {"Yes", "Yes"}, {"2nd", "Nnd"},   {"(a)", "Na)"},       {"_x", "Nx"},   {"  Go big ", "Go big"},
        {"\tx", "Nx"},  {"9 up", "N up"}, {"a-b (c)", "a-b (c)"}, {"", ""},     {"Low\r", "Low"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(strategy_label(name), shown) << name;
}

}  // namespace
}  // namespace jov
