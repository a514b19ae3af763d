// The event values of a cut-set or derivative run read from a compiled model: directly, or as
// expected values over an analysis run when they depend on a chance event. The expectations are
// worked by hand from the chance event's odds; the cut sets, top-event probabilities and
// derivatives of the fixtures then match the values with certain inputs. The run leaves the
// evaluation method, the policy-tree level count and the collection flag as it found them,
// also when it fails.
#include "faulttree/analysis/event_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/collector.h"
#include "engine/policy_store.h"
#include "engine/run_context.h"
#include "faulttree/analysis/cut_set_command.h"
#include "faulttree/analysis/model_formula.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"
#include "tests/support/test_host.h"

namespace jov::ft {
namespace {

// E is l with probability 0.25, else h. Expected values: Q = 0.25·0.04 + 0.75·0.12 = 0.1,
// K = 0.25·4 + 0.75·0 = 1, R = 0.25·0.08 + 0.75·0.0266666... = 0.04.
constexpr char kChance[] =
    "chance E.{l, h} = {0.25};\n"
    "value Q given E = 0.04, 0.12;\n"
    "value K given E = 4, 0;\n"
    "value R given E = 0.08, 0.08/3;\n";

// T1: TOP = AND(OR(A,B), OR(A,C)) with A's probability Q.
constexpr char kFixtureOne[] =
    "binary A = Q;\n"
    "binary B = 0.2;\n"
    "binary C = 0.3;\n"
    "binary G1 = or(A,B);\n"
    "binary G2 = or(A,C);\n"
    "binary TOP = and(G1,G2);\n";

// T2: TOP = OR(AND(A,B), AND(C, OR(B,D))) with true costs 5, K, 2, 4 and D's probability R.
constexpr char kFixtureTwo[] =
    "binary A = 0.01\n\t= 5;\n"
    "binary B = 0.02\n\t= K;\n"
    "binary C = 0.03\n\t= 2;\n"
    "binary D = R\n\t= 4;\n"
    "binary G1 = and(A,B);\n"
    "binary G3 = or(B,D);\n"
    "binary G2 = and(C,G3);\n"
    "binary TOP = or(G1,G2);\n";

constexpr char kSequence[] = "sequence:\ngamble on E then get 0\n";

class EventValues : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    static void SetUpTestSuite() {
        install_collector_hooks();
        install_policy_store_hooks();
    }

    void compile(const std::string& text) {
        try {
            fixture::compile_program_text(model, text, "fault tree", 0);
        } catch (const JovError& error) {
            FAIL() << "compile: " << error.text() << "\n" << log;
        }
        set_collect_mode(context.distribution_collector, 0, 0, 0);
        context.ResetEvents();
    }

    FaultTreeFormula structure(CostUse costs) {
        return formula_from_model(context, find_binary(context, "TOP"), costs, kNoPeriod, false);
    }
    struct Values {
        std::vector<std::string> names;
        std::vector<double> probabilities, costs;
    };
    static Values values(const FaultTreeFormula& f) {
        Values v;
        for (std::int32_t i : participating_events(f)) {
            const BasicEvent& e = f.events[static_cast<std::size_t>(i)];
            v.names.push_back(e.name);
            v.probabilities.push_back(e.probability);
            v.costs.push_back(e.true_cost);
        }
        return v;
    }
    // The settings the event-value run changes, set to values no run would choose.
    void set_marked_settings() {
        options.evaluation_method = 3;
        options.policy_levels = 6;
        intervals_ = context.distribution_intervals;
    }
    void expect_marked_settings() {
        EXPECT_EQ(options.evaluation_method, 3);
        EXPECT_EQ(options.policy_levels, 6);
        EXPECT_FALSE(collector_globals.derivatives_mode);
        EXPECT_EQ(expected_derivative_services.accumulate, nullptr);
        EXPECT_EQ(context.distribution_intervals, intervals_);
        EXPECT_EQ(context.rollback_state.flags.run_in_progress, 0);
        for (const Event* e = model.event_list; e; e = e->next)
            EXPECT_EQ(e->current_state, e->default_state < 0 ? 0 : e->default_state) << e->name;
    }

    std::int32_t intervals_ = 0;
    std::string log;
    fixture::BatchSession batch_{{.batch = 1, .log = 1, .plain_log = 1}};
    fixture::SessionLogCapture capture_{log};
    fixture::TestHost host_;
    fixture::EngineInstalled engine_{{.prob_evaluator = true, .value_symbols = true}};
    fixture::CompilerStateReset compiler_state_;
    fixture::DisplayPlaces places_{10};
};

TEST_F(EventValues, CertainValuesAreEvaluatedDirectlyWithoutARun) {
    compile(std::string("binary A = 0.1;\n") + (kFixtureOne + 14));
    set_marked_settings();
    FaultTreeFormula f = structure(CostUse::kNone);
    const ft::EventValues v = collect_event_values(context, find_binary(context, "TOP"), f, CostUse::kNone, kNoPeriod);
    EXPECT_FALSE(v.uncertain);
    EXPECT_EQ(v.event_uncertain, (std::vector<bool>{false, false, false}));
    const Values got = values(f);
    EXPECT_EQ(got.names, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(got.probabilities, (std::vector<double>{0.1, 0.2, 0.3}));
    expect_marked_settings();
}

// T1 with A's probability depending on E: its expected value 0.1 gives the fixture's answers.
TEST_F(EventValues, UncertainProbabilityIsItsExpectationOverTheRun) {
    compile(std::string(kChance) + kFixtureOne + kSequence);
    ASSERT_TRUE(value_is_uncertain(find_binary(context, "A")));
    set_marked_settings();
    FaultTreeFormula f = structure(CostUse::kNone);
    const ft::EventValues v = collect_event_values(context, find_binary(context, "TOP"), f, CostUse::kNone, kNoPeriod);
    EXPECT_TRUE(v.uncertain);
    EXPECT_EQ(v.event_uncertain, (std::vector<bool>{true, false, false}));
    const Values got = values(f);
    ASSERT_EQ(got.probabilities.size(), 3u);
    EXPECT_NEAR(got.probabilities[0], 0.1, 1e-15);
    EXPECT_NEAR(got.probabilities[1], 0.2, 1e-15);
    EXPECT_NEAR(got.probabilities[2], 0.3, 1e-15);
    expect_marked_settings();

    // The cut sets of the fixture: {A} 0.1, {B,C} 0.06, P(top) 0.154; dP/dp 0.94, 0.27, 0.18.
    CutSetRun run;
    run.bounds.probability_enabled = false;
    const CutSetOutcome o = generate_cut_sets(f, "TOP", run, 4);
    ASSERT_EQ(o.texts.size(), 2u);
    EXPECT_EQ(o.texts[0].text, "A");
    EXPECT_NEAR(o.texts[0].probability, 0.1, 1e-15);
    EXPECT_EQ(o.texts[1].text, "B,C");
    EXPECT_NEAR(o.texts[1].probability, 0.06, 1e-15);
    EXPECT_NEAR(o.top_probability, 0.154, 1e-15);
    const DerivativeOutcome d = generate_derivatives(f, "TOP", -1, false, 4);
    ASSERT_EQ(d.derivatives.size(), 3u);
    EXPECT_NEAR(d.derivatives[0], 0.94, 1e-12);
    EXPECT_NEAR(d.derivatives[1], 0.27, 1e-12);
    EXPECT_NEAR(d.derivatives[2], 0.18, 1e-12);

    // A second collection on the same context gives the same values.
    FaultTreeFormula again = structure(CostUse::kNone);
    collect_event_values(context, find_binary(context, "TOP"), again, CostUse::kNone, kNoPeriod);
    EXPECT_EQ(values(again).probabilities, got.probabilities);
}

// T2 with B's cost and D's probability depending on E: expectations 1 and 0.04; the cost bound 5
// keeps {B,C} (cost 1 + 2) only, and the derivatives are the fixture's.
TEST_F(EventValues, UncertainCostsAndProbabilitiesInTheSecondFixture) {
    compile(std::string(kChance) + kFixtureTwo + kSequence);
    set_marked_settings();
    FaultTreeFormula f = structure(CostUse::kTrueCosts);
    const ft::EventValues v =
        collect_event_values(context, find_binary(context, "TOP"), f, CostUse::kTrueCosts, kNoPeriod);
    EXPECT_TRUE(v.uncertain);
    EXPECT_EQ(v.event_uncertain, (std::vector<bool>{false, true, false, true}));
    const Values got = values(f);
    ASSERT_EQ(got.names, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_NEAR(got.probabilities[3], 0.04, 1e-15);
    EXPECT_NEAR(got.costs[1], 1.0, 1e-15);
    EXPECT_EQ(got.costs[0], 5.0);
    EXPECT_EQ(got.costs[2], 2.0);
    EXPECT_EQ(got.costs[3], 4.0);
    expect_marked_settings();

    CutSetRun run;
    run.bounds.probability_enabled = false;
    run.bounds.cost_enabled = true;
    run.bounds.cost = 5;
    const CutSetOutcome o = generate_cut_sets(f, "TOP", run, 4);
    ASSERT_EQ(o.texts.size(), 1u);
    EXPECT_EQ(o.texts[0].text, "B,C");
    EXPECT_NEAR(o.texts[0].cost, 3.0, 1e-12);
    EXPECT_NEAR(o.top_probability, 0.00197, 1e-15);
    const DerivativeOutcome d = generate_derivatives(f, "TOP", -1, false, 4);
    ASSERT_EQ(d.derivatives.size(), 4u);
    EXPECT_NEAR(d.derivatives[0], 0.0194, 1e-12);
    EXPECT_NEAR(d.derivatives[1], 0.0385, 1e-12);
    EXPECT_NEAR(d.derivatives[2], 0.059, 1e-12);
    EXPECT_NEAR(d.derivatives[3], 0.0294, 1e-12);
}

// A probability that cannot be computed on one path ends the run; its error (shown and logged by
// the run) passes on, the settings are back and the events at their defaults.
TEST_F(EventValues, AFailedRunPutsTheSettingsBack) {
    compile(
        "chance E.{l, h} = {0.25};\n"
        "value Q given E = 0.04, @na;\n" +
        std::string(kFixtureOne) + kSequence);
    set_marked_settings();
    FaultTreeFormula f = structure(CostUse::kNone);
    bool raised = false;
    try {
        collect_event_values(context, find_binary(context, "TOP"), f, CostUse::kNone, kNoPeriod);
    } catch (const JovError&) {
        raised = true;
    }
    EXPECT_TRUE(raised);
    EXPECT_NE(log.find("\"@na\" encountered evaluating Q"), std::string::npos) << log;
    EXPECT_EQ(values(f).probabilities[0], 0.0);  // nothing half-collected is kept
    expect_marked_settings();
}

}  // namespace
}  // namespace jov::ft
