// Arcs from the nodes' formulas: the arcs every formula needs are made or kept, calls and
// members name no node, and arcs no formula uses are offered for removal one by one, with
// "Yes &All" and "No A&ll" ending the questions. Every expected arc list is worked out by hand
// from the formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/prompt.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/string_table.h"
#include "tests/support/test_host.h"
#include "views/formula_arcs.h"

namespace jov {
namespace {

using Arc = std::pair<std::string, std::string>;

std::vector<Arc> arcs_of(const CDrawDoc& doc) {
    std::vector<Arc> out;
    for (const ModelArc* a = doc.arc_first; a; a = a->next) out.emplace_back(a->from->GetName(true), a->to->GetName(true));
    std::sort(out.begin(), out.end());
    return out;
}

ModelNode* value_node(CDrawDoc& doc, const std::string& name, const std::string& formula) {
    ModelNode* n = doc.AddNode(kValueNode, name);
    if (!formula.empty()) {
        EXPECT_TRUE(store_string_table(doc.pool, *n, 1, {formula}, 1));
    }
    return n;
}

// Price = 10; Units = Price * 2; Cost(x) is called, not named, in Profit; Other reads a member
// ".Price" after Units; Unit Cost (a blank in its name) is read as Unit_Cost. A leftover
// dependence arc Cost -> Units and a values arc Invest -> Profit are there before.
struct PricingModel {
    CDrawDoc doc;
    ModelNode* invest = doc.AddNode(kDecisionNode, "Invest");
    ModelNode* price = value_node(doc, "Price", "10");
    ModelNode* units = value_node(doc, "Units", "Price * 2");
    ModelNode* cost = value_node(doc, "Cost", "5");
    ModelNode* unit_cost = value_node(doc, "Unit Cost", "3");
    ModelNode* profit = value_node(doc, "Profit", "Units * Price - Cost(Price) - Unit_Cost");
    ModelNode* other = value_node(doc, "Other", "Units.Price /* Cost */ + \"Invest\"");
    PricingModel() {
        invest->SetStateNames({"Yes", "No"}, doc.pool);
        doc.NewArc(kArcInformation, cost, units);
        doc.NewArc(kArcValues, invest, profit);
    }
};

class FormulaArcs : public ::testing::Test {
protected:
    FormulaArcs() {
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
        host_.prompt = [this](PromptRequest& request) {
            questions_.push_back(request.question);
            EXPECT_EQ(request.caption, "Delete Arc");
            EXPECT_EQ(request.button_count, 4);
            EXPECT_EQ(request.first_option, "Yes &All");
            EXPECT_EQ(request.second_option, "&No");
            EXPECT_EQ(request.cancel_text, "No A&ll");
            const int answer = answers_.empty() ? kPromptCancel : answers_.front();
            if (!answers_.empty()) answers_.erase(answers_.begin());
            return answer;
        };
    }
    ~FormulaArcs() override { error_state.batch_mode = saved_batch_; }

    int saved_batch_ = 0;
    fixture::TestHost host_;
    std::vector<int> answers_;
    std::vector<std::string> questions_;
};

const std::vector<Arc> kNeeded = {
    {"Invest", "Profit"},  // kept: it carries values
    {"Price", "Profit"},   {"Price", "Units"}, {"Unit Cost", "Profit"},
    {"Units", "Other"},    {"Units", "Profit"},
};

TEST_F(FormulaArcs, NamedNodesGetArcsAndAnUnusedArcGoesWhenTheAnswerIsYes) {
    PricingModel m;
    answers_ = {kPromptYes};
    int added = 0, removed = 0;
    delete_superfluous_arcs(m.doc, false, &added, &removed);
    EXPECT_EQ(arcs_of(m.doc), kNeeded);
    EXPECT_EQ(added, 5);
    EXPECT_EQ(removed, 1);
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0], "Delete superfluous arc from \"Cost\" to \"Units\"?");
    // The arcs made carry only the dependence bit.
    for (const ModelArc* a = m.doc.arc_first; a; a = a->next) {
        if (a->from != m.invest) {
            EXPECT_EQ(a->flags, kArcInformation);
        }
    }

    // A second pass finds everything in place: nothing made, nothing asked.
    questions_.clear();
    delete_superfluous_arcs(m.doc, false, &added, &removed);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(questions_.empty());
}

// A formula calling "@" built-ins names the nodes in its arguments; the built-ins name none, and
// a keyword spelled in a formula is read as a name.
TEST_F(FormulaArcs, FormulasCallingBuiltInsGetTheirArcs) {
    CDrawDoc doc;
    value_node(doc, "Price", "10");
    value_node(doc, "Units", "4");
    value_node(doc, "Best", "@max(Units, Price * @pi) + @if(Units > 2, Price, 0)");
    int added = 0, removed = 0;
    delete_superfluous_arcs(doc, false, &added, &removed);
    EXPECT_EQ(arcs_of(doc), (std::vector<Arc>{{"Price", "Best"}, {"Units", "Best"}}));
    EXPECT_EQ(added, 2);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(questions_.empty());
}

TEST_F(FormulaArcs, AnswersNoYesAllAndNoAllDecideWhichUnusedArcsGo) {
    // Three leftover arcs in document order: Cost -> Units, Cost -> Price, Cost -> Other.
    struct Case {
        std::vector<int> answers;
        std::vector<Arc> kept;  // of the three leftovers
        std::size_t asked;
    };
    const Case cases[] = {
        {{kPromptSecondOption, kPromptYes, kPromptYes}, {{"Cost", "Units"}}, 3},
        {{kPromptSecondOption, kPromptFirstOption}, {{"Cost", "Units"}}, 2},
        {{kPromptYes, kPromptCancel}, {{"Cost", "Other"}, {"Cost", "Price"}}, 2},
        {{kPromptCancel}, {{"Cost", "Other"}, {"Cost", "Price"}, {"Cost", "Units"}}, 1},
    };
    for (const Case& c : cases) {
        PricingModel m;
        m.doc.NewArc(kArcInformation, m.cost, m.price);
        m.doc.NewArc(kArcInformation, m.cost, m.other);
        answers_ = c.answers;
        questions_.clear();
        delete_superfluous_arcs(m.doc, false);
        std::vector<Arc> expected = kNeeded;
        expected.insert(expected.end(), c.kept.begin(), c.kept.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(arcs_of(m.doc), expected) << c.answers.size();
        EXPECT_EQ(questions_.size(), c.asked);
    }
    // Without asking every unused arc goes.
    PricingModel m;
    m.doc.NewArc(kArcInformation, m.cost, m.price);
    questions_.clear();
    delete_superfluous_arcs(m.doc, true);
    EXPECT_EQ(arcs_of(m.doc), kNeeded);
    EXPECT_TRUE(questions_.empty());
}

TEST_F(FormulaArcs, UnusedArcsBetweenEventsOrIntoADummyStayAndACommandStepUndoes) {
    PricingModel m;
    // An arc between two decisions carries no values yet touches no value node: not offered.
    ModelNode* test = m.doc.AddNode(kDecisionNode, "Test");
    m.doc.NewArc(kArcInformation, test, m.invest);
    // Nor is one into a dummy node.
    ModelNode* dummy = value_node(m.doc, "Dummy", "");
    dummy->flags |= kNodeDummy;
    m.doc.NewArc(kArcInformation, m.price, dummy);
    answers_ = {kPromptYes};

    make_drawing_undo(m.doc, 5);
    EXPECT_TRUE(construct_arcs_from_formulas(m.doc));
    std::vector<Arc> expected = kNeeded;
    expected.push_back({"Price", "Dummy"});
    expected.push_back({"Test", "Invest"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(arcs_of(m.doc), expected);
    const std::vector<const char*> captions = drawing_undo_captions(m.doc);
    ASSERT_FALSE(captions.empty());
    EXPECT_STREQ(captions.front(), kConstructArcsCaption);
    undo_drawing(m.doc, 1);
    EXPECT_EQ(arcs_of(m.doc), (std::vector<Arc>{{"Cost", "Units"}, {"Invest", "Profit"}, {"Price", "Dummy"},
                                                {"Test", "Invest"}}));
    // Nothing to do: no undo step is kept.
    answers_ = {kPromptYes};
    EXPECT_TRUE(construct_arcs_from_formulas(m.doc));
    answers_ = {};
    EXPECT_FALSE(construct_arcs_from_formulas(m.doc));
    EXPECT_STREQ(drawing_undo_captions(m.doc).front(), kConstructArcsCaption);
    free_drawing_undo(m.doc);
}

}  // namespace
}  // namespace jov
