// The policy tree read back from a run's policy data: every node's expected value, its branch and
// joint probabilities, the optimal alternatives and the get/pays are compared with a plain
// enumeration of the same decision tree written in this file, on hand-worked models and on
// random small ones.
#include "runs/policy_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/number_display.h"
#include "engine/policy_store.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "runs/policy_data.h"
#include "runs/prepare.h"
#include "runs/sensitivity_run.h"
#include "tests/support/model_fixture.h"
#include "tests/support/random_decision_model.h"
#include "tests/support/run_fixture.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

// Test (at a cost of 5) for a signal on the market before investing, or invest blind.
constexpr char kSurvey[] =
    "decision Test.{test, skip};\n"
    "decision Invest.{yes, no};\n"
    "chance Market.{good, bad} = {0.6};\n"
    "chance Signal.{pos, neg} given Market = {0.8}, {0.3};\n"
    "value Payoff given Invest, Market = 100, -80, 0, 0;\n"
    "sequence:\n"
    "decide to Test.test then pay 5 then gamble on Signal then decide on Invest then gamble "
    "on Market then get Payoff\n"
    "       to Test.skip then decide on Invest then gamble on Market then get Payoff\n";

class PolicyTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }
    void SetUp() override {
        workspace = &open_new_workspace();
        init_numeric_settings(number_display);
    }
    void TearDown() override {
        if (program) policy_store_release(context().own_policy_store, false, 0);
        init_numeric_settings(number_display);
        close_workspace();
    }

    RunContext& compile(const std::string& text) {
        if (program) policy_store_release(context().own_policy_store, false, 0);
        CEditTextDoc& p = workspace->AddProgram("program for batch run");
        p.SetText(text);
        p.run_options.evaluation_method = 1;
        workspace->SetMainModel(&p);
        program = &p;
        RunContext& c = p.run_contexts[0];
        EXPECT_TRUE(prepare_program_compile(p, true, c)) << log;
        c.policy_store_in_use = &c.own_policy_store;
        return c;
    }
    RunContext& context() { return program->run_contexts[0]; }
    RunValue run_all_levels(AnalysisMethod method = AnalysisMethod::kFullEnumeration) {
        return run_quiet(context(), method, 0,
                         policy_depth_for_decisions(*context().compiled_model) + 8);
    }

    std::string log;
    CJovDoc* workspace = nullptr;
    CEditTextDoc* program = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

// The entry reached from the root by the branches of the given states, or -1.
int entry_at(PolicyTree& tree, const std::vector<int>& states) {
    int at = 0;
    for (int s : states) {
        if (tree.Collapsed(at)) tree.Toggle(at);
        int next = -1;
        for (int c : tree.Entry(at).children)
            if (tree.Entry(c).state == s) next = c;
        if (next < 0) return -1;
        at = next;
    }
    return at;
}

TEST_F(PolicyTreeTest, SurveyTreeShowsTheHandWorkedValues) {
    // By hand: P(pos) = 0.6 x 0.8 + 0.4 x 0.3 = 0.6. Investing given pos is worth
    // (0.48 x 100 - 0.12 x 80) / 0.6 = 64, given neg (0.12 x 100 - 0.28 x 80) / 0.4 = -26, so not
    // investing (0) is optimal there. Testing: -5 + 0.6 x 64 + 0.4 x 0 = 33.4 against
    // 0.6 x 100 - 0.4 x 80 = 28 blind.
    compile(kSurvey);
    const RunValue v = run_all_levels();
    EXPECT_NEAR(v.ev, 33.4, 1e-9);
    PolicyTree tree;
    tree.Build(context());
    ASSERT_FALSE(tree.Empty());
    EXPECT_NEAR(tree.Entry(0).ev, 33.4, 1e-9);
    EXPECT_EQ(tree.NodeName(0), "Test");
    EXPECT_EQ(tree.ValueText(0), "[33.4]");

    const int test = entry_at(tree, {0});
    const int skip = entry_at(tree, {1});
    ASSERT_GE(test, 0);
    ASSERT_GE(skip, 0);
    EXPECT_TRUE(tree.Entry(test).optimal_ev);
    EXPECT_FALSE(tree.Entry(skip).optimal_ev);
    EXPECT_NEAR(tree.Entry(test).ev, 33.4, 1e-9);
    EXPECT_NEAR(tree.Entry(skip).ev, 28.0, 1e-9);
    EXPECT_EQ(tree.StateLabel(test), "test");
    EXPECT_EQ(tree.NodeName(test), "Signal");
    EXPECT_EQ(tree.GetPayText(test), " -5.0");
    EXPECT_EQ(tree.GetPayText(skip), "");

    const int pos = entry_at(tree, {0, 0});
    const int neg = entry_at(tree, {0, 1});
    ASSERT_GE(pos, 0);
    ASSERT_GE(neg, 0);
    EXPECT_NEAR(tree.Entry(pos).probability, 0.6, 1e-12);
    EXPECT_NEAR(tree.Entry(neg).probability, 0.4, 1e-12);
    EXPECT_NEAR(tree.Entry(pos).ev, -5 + 64.0, 1e-9);
    EXPECT_NEAR(tree.Entry(neg).ev, -5 + 0.0, 1e-9);
    const int neg_yes = entry_at(tree, {0, 1, 0});
    const int neg_no = entry_at(tree, {0, 1, 1});
    EXPECT_FALSE(tree.Entry(neg_yes).optimal_ev);
    EXPECT_TRUE(tree.Entry(neg_no).optimal_ev);
    EXPECT_NEAR(tree.Entry(neg_yes).ev, -5 - 26.0, 1e-9);
    // Market given pos: P(good | pos) = 0.48 / 0.6 = 0.8; its joint probability 0.48.
    const int pos_yes_good = entry_at(tree, {0, 0, 0, 0});
    ASSERT_GE(pos_yes_good, 0);
    EXPECT_NEAR(tree.Entry(pos_yes_good).probability, 0.8, 1e-12);
    EXPECT_NEAR(tree.Entry(pos_yes_good).joint, 0.48, 1e-12);
    EXPECT_NEAR(tree.Entry(pos_yes_good).ev, 95.0, 1e-9);
    EXPECT_FALSE(tree.Entry(pos_yes_good).has_children);
    EXPECT_EQ(tree.GetPayText(pos_yes_good), " 100.0");

    // Probabilities as percentages with no places (the default), then as decimals.
    EXPECT_EQ(tree.ProbabilityText(pos_yes_good, 0), "80% (\u00bb 48%)");
    EXPECT_EQ(tree.ProbabilityText(pos_yes_good, kPolicyHideJointProbs), "80%");
    EXPECT_EQ(tree.ProbabilityText(pos_yes_good, kPolicyHideBranchProbs), "\u00bb 48%");
    EXPECT_EQ(tree.ProbabilityText(pos_yes_good, kPolicyHideBranchProbs | kPolicyHideJointProbs), "");
    EXPECT_EQ(tree.ProbabilityText(test, 0), "");  // a decision branch has none
    number_display.probabilities_as_percents = 0;
    number_display.probability_decimal_places = 2;
    EXPECT_EQ(tree.ProbabilityText(pos_yes_good, 0), ".80 (\u00bb .48)");
}

// The node boxes and tooltips of the survey tree, by hand: testing pays 5 and is worth 33.4;
// after a positive signal (0.6) and investing, a good market (0.8, joint 0.48) gets 100, the path
// worth 95.
TEST_F(PolicyTreeTest, NodeBoxesAndTooltipsOfTheSurveyTree) {
    compile(kSurvey);
    run_all_levels();
    PolicyTree tree;
    tree.Build(context());
    const int test = entry_at(tree, {0});
    const int good = entry_at(tree, {0, 0, 0, 0});
    ASSERT_GE(test, 0);
    ASSERT_GE(good, 0);
    EXPECT_EQ(tree.NodeBoxLabel(0), "Decision: Test");
    EXPECT_EQ(tree.NodeBoxLabel(test), "Chance: Signal");
    EXPECT_EQ(tree.NodeBoxLabel(good), "");
    // With one objective function the drawn name is the event's alone.
    EXPECT_EQ(tree.NodeLabel(0), "Test");
    EXPECT_EQ(tree.NodeLabel(test), "Signal");
    EXPECT_EQ(tree.TooltipText(0), "Decision: Test\nLevel: 1\nEV of Objective Function: [33.4]");
    EXPECT_EQ(tree.TooltipText(test),
              "Decision: Test\nState: test\nLevel: 2\nEV of Objective Function: [33.4]\nGet/pay:  -5.0\n"
              "Joint probability: 100%");
    EXPECT_EQ(tree.TooltipText(good),
              "Chance: Market\nState: good\nLevel: 5\nEV of Objective Function: [95.0]\nGet/pay:  100.0\n"
              "Branch probability: 80%\nJoint probability: 48%");
}

// With two objective functions a decision's box names the one it optimises, from 1.
TEST_F(PolicyTreeTest, DecisionBoxesNameTheirObjectiveFunction) {
    compile(
        "decision D.{a, b};\n"
        "sequence(attributes = 2, objective = {$1, $2}):\n"
        "decide[1] to D.a then get 1, 5\n"
        "          to D.b then get 2, 3\n");
    run_all_levels();
    PolicyTree tree;
    tree.Build(context());
    ASSERT_FALSE(tree.Empty());
    EXPECT_EQ(tree.NodeBoxLabel(0), "Decision[2]: D");
    // The drawing names the node with the objective function's number after it.
    EXPECT_EQ(tree.NodeLabel(0), "D[2]");
}

// Two objective functions over two attributes; D optimises the second one ($2). By hand:
// D.a is worth $1 = 0.25 x 8 + 0.75 x 4 = 5 and $2 = 10, so its first objective is 5 + 10 = 15;
// D.b gets 2, 3 (objectives 5 and 3). D.a is optimal (10 > 3).
constexpr char kTwoObjectives[] =
    "decision D.{a, b};\n"
    "chance C.{x, y} = {0.25};\n"
    "value G given C = 8, 4;\n"
    "sequence(attributes = 2, objective = {$1 + $2, $2}):\n"
    "decide[1] to D.a then gamble on C then get G, 10\n"
    "          to D.b then get 2, 3\n";

TEST_F(PolicyTreeTest, SeveralObjectiveFunctionsListTheirValues) {
    compile(kTwoObjectives);
    run_all_levels();
    PolicyTree tree;
    tree.Build(context());
    ASSERT_FALSE(tree.Empty());
    const int a = entry_at(tree, {0});
    const int b = entry_at(tree, {1});
    const int ax = entry_at(tree, {0, 0});
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(ax, 0);
    EXPECT_TRUE(tree.Entry(a).optimal_ev);
    EXPECT_FALSE(tree.Entry(b).optimal_ev);
    // Without attribute values recorded only the objective functions are listed.
    EXPECT_EQ(tree.TooltipText(0), "Decision[2]: D\nLevel: 1\nEV of Obj. Fns.: [15.0,10.0]");
    EXPECT_EQ(tree.TooltipText(b),
              "Decision[2]: D\nState: b\nLevel: 2\nEV of Obj. Fns.: [5.0,3.0]\nGet/pay:  2.0,3.0\n"
              "Joint probability: 100%");
    EXPECT_EQ(tree.TooltipText(ax),
              "Chance: C\nState: x\nLevel: 3\nEV of Obj. Fns.: [18.0,10.0]\nGet/pay:  8.0,10.0\n"
              "Branch probability: 25%\nJoint probability: 25%");
    // The drawing marks the objective function the decision optimises.
    EXPECT_EQ(tree.ValuesList(0, tree.DecisionIndex(0), false, true, true), "[15.0,|10.0]");
    EXPECT_EQ(tree.ValuesList(b, tree.DecisionIndex(b), false, true, true), "[5.0,3.0]");
    // The text view's line of a branch lists its objective functions after the sequence.
    EXPECT_EQ(tree.TextLine(b), "   D.b then get 2.0,3.0 [5.0,3.0]");
    EXPECT_EQ(tree.TextLine(0), "decide to [15.0,10.0]");
    // The certain-equivalent policy of a model without a risk attitude shows the same values.
    tree.SetShowCertainEquivalents(true);
    EXPECT_EQ(tree.TooltipText(0), "Decision[2]: D\nLevel: 1\nCE of Obj. Fns.: [15.0,10.0]");
}

// A decision branch followed by a decision: the text line marks the objective function the
// following decision optimises. D2 optimises $2 and takes c (2 > 1): objectives 1 + 2 = 3 and 2.
TEST_F(PolicyTreeTest, TextLineMarksTheObjectiveOfTheNextDecision) {
    compile(
        "decision D1.{a, b};\n"
        "decision D2.{c, d};\n"
        "value P given D2 = 1, 3;\n"
        "value Q given D2 = 2, 1;\n"
        "sequence(attributes = 2, objective = {$1 + $2, $2}):\n"
        "decide on D1 then decide[1] on D2 then get P, Q\n");
    run_all_levels();
    PolicyTree tree;
    tree.Build(context());
    const int a = entry_at(tree, {0});
    const int ad = entry_at(tree, {0, 1});
    ASSERT_GE(a, 0);
    ASSERT_GE(ad, 0);
    EXPECT_EQ(tree.DecisionIndex(a), 1);
    EXPECT_EQ(tree.TextLine(0), "decide on [3.0,2.0]");
    EXPECT_EQ(tree.TextLine(a), "-->D1.a then decide on [3.0,<2.0>]");
    EXPECT_EQ(tree.TextLine(ad), "      D2.d then get 3.0,1.0 [4.0,1.0]");
    EXPECT_EQ(tree.ValuesList(a, tree.DecisionIndex(a), false, true, true), "[3.0,|2.0]");
}

// Fast sequence evaluation records the lottery on E below C.y as a reference to the one below
// C.x: the reference's values are those of the shared subtree moved by what K adds on each
// path. By hand, under C.x E.u has objectives 10 + 1 + 4 = 15 and 4, E.v 10 + 3 + 2 = 15 and 2,
// the lottery 15 and 0.25 x 4 + 0.75 x 2 = 2.5; under C.y each first objective is 10 more.
TEST_F(PolicyTreeTest, ASharedSubtreeShowsItsValuesMovedByThePath) {
    compile(
        "chance C.{x, y} = {0.5};\n"
        "chance E.{u, v} = {0.25};\n"
        "value K given C = 10, 20;\n"
        "value P given E = 1, 3;\n"
        "value Q given E = 4, 2;\n"
        "sequence(attributes = 2, objective = {$1 + $2, $2}):\n"
        "gamble on C then get K, 0 then gamble on E then get P, Q\n");
    run_all_levels(AnalysisMethod::kFastSequence);
    PolicyTree tree;
    tree.Build(context());
    ASSERT_FALSE(tree.Empty());
    const int y = entry_at(tree, {1});
    const int yu = entry_at(tree, {1, 0});
    const int yv = entry_at(tree, {1, 1});
    const int xv = entry_at(tree, {0, 1});
    ASSERT_GE(yu, 0);
    ASSERT_GE(yv, 0);
    ASSERT_GE(xv, 0);
    EXPECT_EQ(tree.ValuesList(xv, -1, true, true, false), "[15.0,2.0]");
    EXPECT_EQ(tree.ValuesList(y, -1, true, true, false), "[25.0,2.5]");
    EXPECT_EQ(tree.ValuesList(yu, -1, true, true, false), "[25.0,4.0]");
    EXPECT_EQ(tree.ValuesList(yv, -1, true, true, false), "[25.0,2.0]");
    EXPECT_EQ(tree.ValuesList(0, -1, true, true, false), "[20.0,2.5]");
    // The lottery below C.y was read through a reference.
    ASSERT_EQ(tree.Entry(yu).vector_shift.size(), 2u);
    EXPECT_NEAR(tree.Entry(yu).vector_shift[0], 10.0, 1e-12);
    EXPECT_NEAR(tree.Entry(yu).vector_shift[1], 0.0, 1e-12);
}

TEST_F(PolicyTreeTest, RecordedAttributesAreListedAfterTheObjectiveFunctions) {
    compile(kTwoObjectives);
    context().own_policy_store.records_attributes = 1;  // the run records attribute values
    run_all_levels();
    PolicyTree tree;
    tree.Build(context());
    ASSERT_FALSE(tree.Empty());
    ASSERT_EQ(tree.VectorObjectives(), 2);
    ASSERT_EQ(tree.VectorAttributes(), 2);
    const int ax = entry_at(tree, {0, 0});
    ASSERT_GE(ax, 0);
    EXPECT_EQ(tree.TooltipText(0),
              "Decision[2]: D\nLevel: 1\nEV of Obj. Fns.: [15.0,10.0]\nEV of attributes: [5.0,10.0]");
    EXPECT_EQ(tree.TooltipText(ax),
              "Chance: C\nState: x\nLevel: 3\nEV of Obj. Fns.: [18.0,10.0]\nEV of attributes: [8.0,10.0]\n"
              "Get/pay:  8.0,10.0\nBranch probability: 25%\nJoint probability: 25%");
    // The drawing: objective functions, then attributes, each group hidden by its option.
    const int mark = tree.DecisionIndex(0);
    EXPECT_EQ(tree.ValuesList(0, mark, false, true, true, 0), "[15.0,|10.0][5.0,10.0]");
    EXPECT_EQ(tree.ValuesList(0, mark, false, true, true, kPolicyHideAttributeEvs), "[15.0,|10.0]");
    EXPECT_EQ(tree.ValuesList(0, mark, false, true, true, kPolicyHideObjectiveEvs), "[5.0,10.0]");
    EXPECT_EQ(tree.TextLine(0), "decide to [15.0,10.0][5.0,10.0]");
    // An item whose display flag is off is left out of the lists and the get/pays.
    tree.ItemFlags()[1] = 0;  // the second objective function
    tree.ItemFlags()[2] = 0;  // the first attribute
    EXPECT_EQ(tree.ValuesList(0, mark, false, true, true, 0), "[15.0][10.0]");
    EXPECT_EQ(tree.GetPayText(ax), " 10.0");
}

// With one objective function the recorded attributes follow the value; beyond the first three
// an attribute is not shown until it is asked for.
TEST_F(PolicyTreeTest, OneObjectiveShowsTheFirstThreeAttributes) {
    compile(
        "decision D.{a, b};\n"
        "sequence(attributes = 4, objective = $1 + $2 + $3 + $4):\n"
        "decide to D.a then get 1, 2, 3, 4\n"
        "       to D.b then get 0, 0, 0, 1\n");
    context().own_policy_store.records_attributes = 1;  // the run records attribute values
    run_all_levels();
    PolicyTree tree;
    tree.Build(context());
    ASSERT_FALSE(tree.Empty());
    const int a = entry_at(tree, {0});
    ASSERT_GE(a, 0);
    EXPECT_EQ(tree.GetPayText(a), " 1.0,2.0,3.0");
    EXPECT_EQ(tree.ValuesList(a, -1, false, true, true), "[10.0][1.0,2.0,3.0]");
    EXPECT_EQ(tree.TooltipText(a),
              "Decision: D\nState: a\nLevel: 2\nEV of Objective Function: [10.0]\n"
              "EV of attributes: [1.0,2.0,3.0]\nGet/pay:  1.0,2.0,3.0\nJoint probability: 100%");
    // The text view lists every attribute.
    EXPECT_EQ(tree.TextLine(a), "-->D.a then get 1.0,2.0,3.0,4.0 [10.0][1.0,2.0,3.0,4.0]");
    tree.ItemFlags()[3] = kPolicyItemShown;
    EXPECT_EQ(tree.GetPayText(a), " 1.0,2.0,3.0,4.0");
}

TEST_F(PolicyTreeTest, PathNamesEveryEventAboveTheNode) {
    compile(kSurvey);
    run_all_levels();
    PolicyTree tree;
    tree.Build(context());
    const int node = entry_at(tree, {0, 1, 0});
    const std::vector<PolicyTree::PathStep> path = tree.PathTo(node);
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[0].event, "Test");
    EXPECT_EQ(path[0].state, 0);
    EXPECT_EQ(path[1].event, "Signal");
    EXPECT_EQ(path[1].state, 1);
    EXPECT_EQ(path[2].event, "Invest");
    EXPECT_EQ(path[2].state, 0);
    EXPECT_TRUE(tree.PathTo(0).empty());
}

TEST_F(PolicyTreeTest, CollapseAndExpandKeepTheChildren) {
    compile(kSurvey);
    run_all_levels();
    PolicyTree tree;
    tree.Build(context());
    EXPECT_FALSE(tree.Collapsed(0));
    EXPECT_EQ(tree.VisibleChildren(0).size(), 2u);
    EXPECT_TRUE(tree.Toggle(0));
    EXPECT_TRUE(tree.Collapsed(0));
    EXPECT_TRUE(tree.VisibleChildren(0).empty());
    const std::size_t read = tree.Entries().size();
    EXPECT_TRUE(tree.Toggle(0));
    EXPECT_EQ(tree.VisibleChildren(0).size(), 2u);
    EXPECT_EQ(tree.Entries().size(), read);  // read once
    // An endpoint has nothing to expand or collapse.
    const int leaf = entry_at(tree, {1, 1, 1});
    ASSERT_GE(leaf, 0);
    EXPECT_FALSE(tree.Toggle(leaf));
    // The certain-equivalent policy keeps its own marks.
    tree.SetShowCertainEquivalents(true);
    EXPECT_FALSE(tree.Collapsed(0));
    tree.Toggle(0);
    tree.SetShowCertainEquivalents(false);
    EXPECT_FALSE(tree.Collapsed(0));
}

TEST_F(PolicyTreeTest, NodesBelowTheRecordedDepthAreNotAvailable) {
    compile(kSurvey);
    // Two levels: the Test decision and the Signal lottery.
    run_quiet(context(), AnalysisMethod::kFullEnumeration, 0, 2);
    PolicyTree tree;
    tree.Build(context());
    ASSERT_FALSE(tree.Empty());
    EXPECT_EQ(tree.RecordedDepth(), 2);
    const int test = 1;
    ASSERT_EQ(tree.Entry(test).state, 0);
    EXPECT_TRUE(tree.Entry(test).beyond_data);
    EXPECT_TRUE(tree.Collapsed(test));
    EXPECT_THROW(tree.Toggle(test), JovError);
    EXPECT_NE(log.find(kPolicyDataNotAvailable), std::string::npos);
    // Its value is still the rolled-back one.
    EXPECT_NEAR(tree.Entry(test).ev, 33.4, 1e-9);
}

// The printed value agrees with the enumerated one unless the two lie astride a rounding edge.
void expect_same_print(const std::string& shown, double expected, int places) {
    const double unit = std::pow(10.0, places);
    const double frac = std::fabs(expected * unit - std::floor(expected * unit)) - 0.5;
    if (std::fabs(frac) < 1e-6) return;
    EXPECT_EQ(shown, "[" + fixed(expected, places) + "]");
}

TEST_F(PolicyTreeTest, RandomModelsAgreeWithAnEnumeration) {
    std::mt19937 rng(20261215);
    for (int round = 0; round < 20; ++round) {
        const RandomModel m = random_model(rng);
        const std::string text = m.Text();
        SCOPED_TRACE(text);
        compile(text);
        // Fast sequence evaluation reuses the results of equal subtrees through references.
        const RunValue v = run_all_levels(round % 2 ? AnalysisMethod::kFastSequence
                                                    : AnalysisMethod::kFullEnumeration);
        std::vector<int> path;
        const double root = m.Value(path);
        EXPECT_NEAR(v.ev, root, 1e-9);
        PolicyTree tree;
        tree.Build(context());
        ASSERT_FALSE(tree.Empty());
        EXPECT_NEAR(tree.Entry(0).ev, root, 1e-9);
        expect_same_print(tree.ValueText(0), root, number_display.decimal_places);
        // Every node: its value, its joint probability, its optimal mark.
        std::function<void(int, std::vector<int>&, double)> visit = [&](int at, std::vector<int>& states,
                                                                         double joint) {
            const PolicyTreeEntry& e = tree.Entry(at);
            const double expected = m.Value(states);
            EXPECT_NEAR(e.ev, expected, 1e-9);
            expect_same_print(tree.ValueText(at), expected, number_display.decimal_places);
            EXPECT_NEAR(e.joint, joint, 1e-12);
            if (states.size() == m.events.size()) {
                EXPECT_FALSE(e.has_children);
                return;
            }
            const RandomModel::Ev& next = m.events[states.size()];
            EXPECT_EQ(tree.NodeName(at), next.name);
            // Reading the children may move the entries: `e` is not used after this.
            if (tree.Collapsed(at)) tree.Toggle(at);
            ASSERT_EQ(tree.Entry(at).children.size(), next.states.size());
            double best = 0.0;
            for (std::size_t s = 0; s < next.states.size(); ++s) {
                states.push_back(static_cast<int>(s));
                const double v2 = m.Value(states);
                states.pop_back();
                if (s == 0 || v2 > best) best = v2;
            }
            for (int c : std::vector<int>(tree.Entry(at).children)) {
                const PolicyTreeEntry& child = tree.Entry(c);
                const int s = child.state;
                ASSERT_GE(s, 0);
                EXPECT_EQ(tree.StateLabel(c), next.states[static_cast<std::size_t>(s)]);
                states.push_back(s);
                if (next.decision) {
                    EXPECT_EQ(child.optimal_ev, std::fabs(m.Value(states) - best) < 1e-9);
                    visit(c, states, joint);
                } else {
                    EXPECT_NEAR(child.probability, next.p[static_cast<std::size_t>(s)], 1e-12);
                    visit(c, states, joint * next.p[static_cast<std::size_t>(s)]);
                }
                states.pop_back();
            }
        };
        visit(0, path, 1.0);
    }
}

}  // namespace
}  // namespace jov
