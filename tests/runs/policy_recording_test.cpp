// Policy data recorded by the run commands: the outputs that ask for it make the run record
// into the run context's store, to the tree levels of the decisions asked for, and the store
// notes those levels so that its saved form reads back. The policies are worked out by hand
// from the model's numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "engine/policy_store.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "runs/policy_data.h"
#include "runs/prepare.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "workspace/workspace.h"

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

// By hand: P(pos) = 0.6 x 0.8 + 0.4 x 0.3 = 0.6. Given pos investing is worth
// (48 - 9.6) / 0.6 = 64, given neg (12 - 22.4) / 0.4 = -26; testing is worth
// -5 + 0.6 x 64 = 33.4 against 28 blind. The policy tests and invests on a positive signal.
constexpr double kSignalPositive = 0.6;

class PolicyRecordingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }
    void SetUp() override {
        workspace = &open_new_workspace();
        init_numeric_settings(number_display);
    }
    void TearDown() override {
        if (program) {
            RunContext& c = program->run_contexts[0];
            policy_store_release(c.own_policy_store, false, 0);
        }
        close_workspace();
    }

    CEditTextDoc& add_program(const std::string& text) {
        CEditTextDoc& p = workspace->AddProgram("program for batch run");
        p.SetText(text);
        p.run_options.evaluation_method = 1;
        p.run_options.policy_tree = 0;
        p.run_options.policy_summary = 0;
        p.run_options.value_of_information = 0;
        p.run_options.policy_levels = 0;
        workspace->SetMainModel(&p);
        program = &p;
        return p;
    }
    RunContext& context() { return program->run_contexts[0]; }
    Event& event(const char* name) {
        Event* e = context().compiled_model->FindEvent(name);
        EXPECT_NE(e, nullptr) << name;
        return *e;
    }
    std::vector<double> policy_of(RunContext& c, const char* name) {
        return policy_state_probabilities(c, *c.compiled_model->FindEvent(name),
                                          PolicyValueSet::kExpectedValue, false);
    }

    std::string log;
    CJovDoc* workspace = nullptr;
    CEditTextDoc* program = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

void expect_survey_policy(const std::vector<double>& test, const std::vector<double>& invest) {
    ASSERT_EQ(test.size(), 2u);
    ASSERT_EQ(invest.size(), 2u);
    EXPECT_EQ(test[0], 1.0);
    EXPECT_EQ(test[1], 0.0);
    EXPECT_NEAR(invest[0], kSignalPositive, 1e-12);
    EXPECT_NEAR(invest[1], 1 - kSignalPositive, 1e-12);
}

// Each policy output makes the decision analysis record the policy of every decision, down to
// the decision nested below a gamble (Invest after Test and Signal: the fourth tree level).
TEST_F(PolicyRecordingTest, PolicyOutputsRecordEveryDecisionLevel) {
    struct Case {
        const char* name;
        int RunOptions::*output;
    };
    const Case cases[] = {
        {"policy tree", &RunOptions::policy_tree},
        {"policy summary", &RunOptions::policy_summary},
        {"value of information", &RunOptions::value_of_information},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workspace = &open_new_workspace();
        CEditTextDoc& p = add_program(kSurvey);
        p.run_options.*c.output = 1;
        ASSERT_TRUE(run_analysis_command(kCommandFullTree, true)) << log;
        RunContext& run = context();
        ASSERT_EQ(run.policy_store_in_use, &run.own_policy_store);
        EXPECT_GT(run.own_policy_store.used_size, 0u);
        EXPECT_EQ(run.own_policy_store.recorded_depth, 4);
        EXPECT_EQ(run.own_policy_store.attached_result, &p);
        expect_survey_policy(policy_of(run, "Test"), policy_of(run, "Invest"));

        // A second run of the unchanged model gives the same policy.
        ASSERT_TRUE(run_analysis_command(kCommandFullTree, true)) << log;
        expect_survey_policy(policy_of(run, "Test"), policy_of(run, "Invest"));
        policy_store_release(run.own_policy_store, false, 0);
    }
}

TEST_F(PolicyRecordingTest, WithoutAPolicyOutputNothingIsRecorded) {
    add_program(kSurvey);
    ASSERT_TRUE(run_analysis_command(kCommandFullTree, true)) << log;
    const PolicyDataStore* store = context().policy_store_in_use;
    EXPECT_TRUE(store == nullptr || store->used_size == 0);
}

// One chosen decision level records the first decision only: the nested one lies below the
// recorded levels.
TEST_F(PolicyRecordingTest, ChosenDecisionLevelsLimitTheRecordedTreeLevels) {
    CEditTextDoc& p = add_program(kSurvey);
    p.run_options.policy_tree = 1;
    p.run_options.policy_levels = 1;
    ASSERT_TRUE(run_analysis_command(kCommandFullTree, true)) << log;
    RunContext& run = context();
    EXPECT_EQ(run.own_policy_store.recorded_depth, 2);
    EXPECT_EQ(policy_of(run, "Test"), (std::vector<double>{1.0, 0.0}));
    fixture::ErrorHooksCleared hooks(fixture::kRunErrorHooks);
    try {
        policy_of(run, "Invest");
        ADD_FAILURE() << "no error";
    } catch (const JovError& e) {
        EXPECT_EQ(e.code(), kErrEndpointLacksEvent);
    }
}

// The saved policy-data block of a run reads back into another store with the same policy.
TEST_F(PolicyRecordingTest, SavedPolicyDataReadsBackWithTheSamePolicy) {
    CEditTextDoc& p = add_program(kSurvey);
    p.run_options.policy_summary = 1;
    ASSERT_TRUE(run_analysis_command(kCommandFullTree, true)) << log;
    RunContext& run = context();
    std::vector<std::uint8_t> block;
    ASSERT_EQ(policy_store_write(run.own_policy_store,
                                 [&block](const void* data, std::size_t n) {
                                     const auto* b = static_cast<const std::uint8_t*>(data);
                                     block.insert(block.end(), b, b + n);
                                     return 0;
                                 },
                                 true),
              1);
    // The data in memory still reads as before.
    expect_survey_policy(policy_of(run, "Test"), policy_of(run, "Invest"));

    RunContext other;
    other.compiled_model = run.compiled_model;
    other.run_options = run.run_options;
    other.policy_store_in_use = &other.own_policy_store;
    std::size_t at = 0;
    const auto read = [&block, &at](void* data, std::size_t n) {
        const std::size_t take = std::min(n, block.size() - at);
        std::memcpy(data, block.data() + at, take);
        at += take;
        return take;
    };
    ASSERT_GT(policy_store_read_header(other.own_policy_store, read), 0);
    ASSERT_EQ(policy_store_read_data(other.own_policy_store, read), 1) << log;
    EXPECT_EQ(other.own_policy_store.recorded_depth, 4);
    expect_survey_policy(policy_of(other, "Test"), policy_of(other, "Invest"));
    policy_store_release(other.own_policy_store, false, 0);
}

}  // namespace
}  // namespace jov
