// The policy data of a run read back: the probabilities with which the optimal policy takes each
// alternative, and the certain equivalents that replace the recorded expected utilities. The
// answers are worked out in this file from the models' numbers.
#include "runs/policy_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "engine/policy_store.h"
#include "engine/run_context.h"
#include "engine/subtree_reuse.h"
#include "lang/compiled_model.h"
#include "runs/prepare.h"
#include "runs/sensitivity_run.h"
#include "tests/support/model_fixture.h"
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

// Invest blind under an exponential utility of risk tolerance 100.
constexpr char kRiskyInvest[] =
    "decision Invest.{yes, no};\n"
    "chance Market.{good, bad} = {0.6};\n"
    "value Payoff given Invest, Market = 100, -80, 0, 0;\n"
    "sequence:\n"
    "use tolerance 100 then decide on Invest then gamble on Market then get Payoff\n";
constexpr double kTolerance = 100.0;

double utility(double x) { return -std::exp(-x / kTolerance); }
double certain_equivalent(double u) { return -kTolerance * std::log(-u); }

class PolicyDataTest : public ::testing::Test {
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
    Event& event(const char* name) {
        Event* e = context().compiled_model->FindEvent(name);
        EXPECT_NE(e, nullptr) << name;
        return *e;
    }
    // One run recording its policy data to `depth` levels.
    RunValue run(AnalysisMethod method, int depth) {
        return run_quiet(context(), method, 0, depth);
    }

    std::string log;
    CJovDoc* workspace = nullptr;
    CEditTextDoc* program = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

TEST_F(PolicyDataTest, DecisionsAfterASignalTakeTheSignalsProbability) {
    // By hand: P(pos) = 0.6 x 0.8 + 0.4 x 0.3. Given pos investing is worth
    // (0.48 x 100 - 0.12 x 80) / P(pos) > 0, given neg (0.12 x 100 - 0.28 x 80) / P(neg) < 0.
    // Testing: -5 + P(pos) x that; blind: 0.6 x 100 - 0.4 x 80. The policy tests, then invests
    // exactly when the signal is positive.
    const double p_pos = 0.6 * 0.8 + 0.4 * 0.3;
    const double if_pos = (0.6 * 0.8 * 100 - 0.4 * 0.3 * 80) / p_pos;
    const double if_neg = (0.6 * 0.2 * 100 - 0.4 * 0.7 * 80) / (1 - p_pos);
    ASSERT_GT(if_pos, 0.0);
    ASSERT_LT(if_neg, 0.0);
    ASSERT_GT(-5 + p_pos * if_pos, 0.6 * 100 - 0.4 * 80);

    for (const AnalysisMethod method :
         {AnalysisMethod::kFullEnumeration, AnalysisMethod::kFastSequence}) {
        SCOPED_TRACE(analysis_method_name(method));
        compile(kSurvey);
        const int depth = policy_depth_for_decisions(*context().compiled_model);
        // Invest is decided at the fourth level below the start (Test, Signal, Invest).
        EXPECT_EQ(depth, 4);
        run(method, depth);
        log.clear();
        const std::vector<double> test = policy_state_probabilities(
            context(), event("Test"), PolicyValueSet::kExpectedValue, false);
        const std::vector<double> invest = policy_state_probabilities(
            context(), event("Invest"), PolicyValueSet::kExpectedValue, false);
        ASSERT_EQ(test.size(), 2u);
        ASSERT_EQ(invest.size(), 2u);
        EXPECT_EQ(test[0], 1.0);
        EXPECT_EQ(test[1], 0.0);
        EXPECT_NEAR(invest[0], p_pos, 1e-12);
        EXPECT_NEAR(invest[1], 1 - p_pos, 1e-12);
        EXPECT_EQ(log,
                  "   Test: test: 100%   skip: 0%   (does not occur): 0%\r\n"
                  "   Invest: yes: 60%   no: 40%   (does not occur): 0%\r\n");
        close_workspace();
        workspace = &open_new_workspace();
        program = nullptr;
    }
}

TEST_F(PolicyDataTest, ProbabilityLinesFollowTheNumberDisplay) {
    compile(kSurvey);
    run(AnalysisMethod::kFullEnumeration, policy_depth_for_decisions(*context().compiled_model));
    number_display.probabilities_as_percents = 0;
    number_display.probability_decimal_places = 3;
    log.clear();
    policy_state_probabilities(context(), event("Invest"), PolicyValueSet::kExpectedValue, false);
    EXPECT_EQ(log, "   Invest: yes: 0.600   no: 0.400   (does not occur): 0.000\r\n");
}

TEST_F(PolicyDataTest, CertainEquivalentPolicyAvoidsTheRiskTheExpectedValueTakes) {
    // By hand: investing is worth 28 on average but its certain equivalent under tolerance 100
    // is negative; not investing is worth 0 both ways.
    ASSERT_LT(certain_equivalent(0.6 * utility(100) + 0.4 * utility(-80)), 0.0);
    compile(kRiskyInvest);
    run(AnalysisMethod::kFullEnumeration, policy_depth_for_decisions(*context().compiled_model));
    log.clear();
    const RunPolicy policy = report_run_policy(context(), true, false);
    ASSERT_EQ(policy.ev.size(), 1u);
    ASSERT_EQ(policy.ce.size(), 1u);
    EXPECT_EQ(policy.ev[0], (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(policy.ce[0], (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(log,
              "EV:\r\n   Invest: yes: 100%   no: 0%   (does not occur): 0%\r\n"
              "CE:\r\n   Invest: yes: 0%   no: 100%   (does not occur): 0%\r\n");
}

TEST_F(PolicyDataTest, EventsSetOnThePathAreCreditedAtItsEnd) {
    compile(
        "decision Plan.{a, b, c};\n"
        "chance Market.{good, bad} = {0.7};\n"
        "sequence:\n"
        "gamble on Market.good then set Plan.a then get 1\n"
        "       on Market.bad then set Plan.c then get 2\n");
    run(AnalysisMethod::kFullEnumeration, policy_depth_for_decisions(*context().compiled_model));
    const std::vector<double> plan = policy_state_probabilities(
        context(), event("Plan"), PolicyValueSet::kExpectedValue, false);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_NEAR(plan[0], 0.7, 1e-12);
    EXPECT_EQ(plan[1], 0.0);
    EXPECT_NEAR(plan[2], 0.3, 1e-12);
}

TEST_F(PolicyDataTest, ATargetBelowTheRecordedLevelsIsRefused) {
    compile(kSurvey);
    // Only the test decision's level is recorded.
    run(AnalysisMethod::kFullEnumeration, 2);
    EXPECT_EQ(policy_state_probabilities(context(), event("Test"),
                                         PolicyValueSet::kExpectedValue, false),
              (std::vector<double>{1.0, 0.0}));
    fixture::ErrorHooksCleared hooks(fixture::kRunErrorHooks);
    try {
        policy_state_probabilities(context(), event("Invest"), PolicyValueSet::kExpectedValue,
                                   false);
        ADD_FAILURE() << "no error";
    } catch (const JovError& e) {
        EXPECT_EQ(e.code(), kErrEndpointLacksEvent);
    }
    // A sensitivity run gives up quietly with what it has.
    log.clear();
    const std::vector<double> quiet = policy_state_probabilities(
        context(), event("Invest"), PolicyValueSet::kExpectedValue, true);
    EXPECT_EQ(quiet.size(), 2u);
    EXPECT_EQ(log, "");
}

// ---- Certain equivalents ----------------------------------------------------------------------

// The records of kRiskyInvest recorded to every level: the decision's node record, then per
// alternative its record followed by the market's node record, probability table and the two
// branch records with their payoffs.
struct RiskyRecords {
    std::uint8_t* root;
    std::uint8_t* alternative[2];
    std::uint8_t* market[2];
    std::uint8_t* outcome[2][2];
};

RiskyRecords locate(const PolicyDataStore& store) {
    constexpr std::uint32_t kAlternative = kAlternativeRecordSizeUtility;
    RiskyRecords r{};
    r.root = store.base + store.start_offset;
    std::uint8_t* at = r.root + kNodeRecordSize;
    for (int a = 0; a < 2; ++a) {
        r.alternative[a] = at;
        r.market[a] = at + kAlternative;
        std::uint8_t* branch = r.market[a] + kNodeRecordSize + 2 * sizeof(double);
        for (int m = 0; m < 2; ++m) {
            r.outcome[a][m] = branch;
            branch += kAlternative + sizeof(double);
        }
        at = position_from_bits(read_alternative_record(r.alternative[a], true).end);
    }
    return r;
}
double node_utility(const std::uint8_t* at) { return get_le_double(at + 8); }
double branch_utility(const std::uint8_t* at) { return get_le_double(at + 20); }
double node_value(const std::uint8_t* at) { return get_le_double(at); }

TEST_F(PolicyDataTest, CertainEquivalentsReplaceTheRecordedUtilities) {
    compile(kRiskyInvest);
    run(AnalysisMethod::kFullEnumeration, 100);
    PolicyDataStore& store = context().own_policy_store;
    ASSERT_NE(store.base, nullptr);
    const RiskyRecords r = locate(store);
    const double payoff[2][2] = {{100, -80}, {0, 0}};
    double u[2];
    for (int a = 0; a < 2; ++a) u[a] = 0.6 * utility(payoff[a][0]) + 0.4 * utility(payoff[a][1]);
    // Recorded: expected utilities.
    EXPECT_NEAR(branch_utility(r.outcome[0][1]), utility(-80), 1e-12);
    EXPECT_NEAR(node_utility(r.market[0]), u[0], 1e-12);

    EXPECT_TRUE(convert_policy_data_once(context()));
    EXPECT_NEAR(node_utility(r.root), certain_equivalent(std::max(u[0], u[1])), 1e-9);
    for (int a = 0; a < 2; ++a) {
        SCOPED_TRACE(a);
        EXPECT_NEAR(branch_utility(r.alternative[a]), certain_equivalent(u[a]), 1e-9);
        EXPECT_NEAR(node_utility(r.market[a]), certain_equivalent(u[a]), 1e-9);
        for (int m = 0; m < 2; ++m)
            EXPECT_NEAR(branch_utility(r.outcome[a][m]), payoff[a][m], 1e-9);
    }
    // The expected values stay: the root keeps the best average, 0.6 x 100 - 0.4 x 80.
    EXPECT_NEAR(node_value(r.root), 28.0, 1e-12);
    // Converted once per run.
    const double root = node_utility(r.root);
    const double yes = branch_utility(r.alternative[0]);
    EXPECT_FALSE(convert_policy_data_once(context()));
    EXPECT_EQ(node_utility(r.root), root);
    EXPECT_EQ(branch_utility(r.alternative[0]), yes);
}

TEST_F(PolicyDataTest, DataWithoutAUtilityIsNeverConverted) {
    compile(
        "decision Invest.{yes, no};\n"
        "chance Market.{good, bad} = {0.6};\n"
        "value Payoff given Invest, Market = 100, -80, 0, 0;\n"
        "sequence:\n"
        "decide on Invest then gamble on Market then get Payoff\n");
    run(AnalysisMethod::kFullEnumeration, 100);
    PolicyDataStore& store = context().own_policy_store;
    ASSERT_NE(store.base, nullptr);
    const std::vector<std::uint8_t> before(store.base, store.base + store.used_size);
    EXPECT_FALSE(convert_policy_data_once(context()));
    EXPECT_EQ(std::vector<std::uint8_t>(store.base, store.base + store.used_size), before);
}

}  // namespace
}  // namespace jov
