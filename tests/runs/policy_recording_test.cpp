// Policy data recorded by the run commands: the outputs that ask for it make the run record
// into the run context's store, to the tree levels of the decisions asked for, and the store
// notes those levels so that its saved form reads back. The policies are worked out by hand
// from the model's numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "engine/policy_store.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/sequence.h"
#include "results/bar_graph_doc.h"
#include "results/results_lifecycle.h"
#include "runs/policy_data.h"
#include "runs/prepare.h"
#include "runs/voi_run.h"
#include "tests/support/model_fixture.h"
#include "tests/support/output_views.h"
#include "tests/support/run_fixture.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"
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
        ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
        RunContext& run = context();
        ASSERT_EQ(run.policy_store_in_use, &run.own_policy_store);
        EXPECT_GT(run.own_policy_store.used_size, 0u);
        EXPECT_EQ(run.own_policy_store.recorded_depth, 4);
        // Data recorded for the value of information alone is shown in no policy window.
        EXPECT_EQ(run.own_policy_store.attached_result,
                  c.output == &RunOptions::value_of_information ? nullptr : &p);
        expect_survey_policy(policy_of(run, "Test"), policy_of(run, "Invest"));

        // A second run of the unchanged model gives the same policy.
        ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
        expect_survey_policy(policy_of(run, "Test"), policy_of(run, "Invest"));
        policy_store_release(run.own_policy_store, false, 0);
    }
}

TEST_F(PolicyRecordingTest, WithoutAPolicyOutputNothingIsRecorded) {
    add_program(kSurvey);
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    const PolicyDataStore* store = context().policy_store_in_use;
    EXPECT_TRUE(store == nullptr || store->used_size == 0);
}

// One chosen decision level records the first decision only: the nested one lies below the
// recorded levels.
TEST_F(PolicyRecordingTest, ChosenDecisionLevelsLimitTheRecordedTreeLevels) {
    CEditTextDoc& p = add_program(kSurvey);
    p.run_options.policy_tree = 1;
    p.run_options.policy_levels = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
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

// A host that notes which models' policy windows a released store closes.
class PolicyWindowHost : public fixture::TestHost {
public:
    void close_policy_windows(CJovInputDoc* attached_model, int) override {
        closed.push_back(attached_model);
    }
    std::vector<const CJovInputDoc*> closed;
};

// Before a decision analysis, the policy data of the last run stays only when the run records
// it the same way, over the same steps, from the same kind of endpoints; released, its model's
// policy windows close. Kept, the open policy-tree window is told to drop what it shows.
TEST_F(PolicyRecordingTest, PolicyDataStaysOnlyForARunThatRecordsItTheSameWay) {
    struct Case {
        const char* name;
        std::function<void(CEditTextDoc&)> change;
        int command;
        bool kept;
    };
    const Case cases[] = {
        {"nothing changed", [](CEditTextDoc&) {}, kCommandFullTree, true},
        {"fewer decision levels", [](CEditTextDoc& p) { p.run_options.policy_levels = 1; },
         kCommandFullTree, false},
        {"a simulation", [](CEditTextDoc&) {}, kCommandDiscreteSimulation, false},
        {"no policy output", [](CEditTextDoc& p) { p.run_options.policy_tree = 0; },
         kCommandFullTree, false},
    };
    fixture::TestOutputViews views;
    struct Forget {
        CJovDoc*& workspace;
        ~Forget() {
            if (workspace) workspace->outputViews = nullptr;
        }
    } forget{workspace};
    CEditTextDoc window_stand_in;
    std::vector<int> commands;
    views.has_frame = [&](const CJovSubDoc& d) { return &d == &window_stand_in; };
    views.send_command = [&](CJovSubDoc& d, int command) {
        if (&d == &window_stand_in) commands.push_back(command);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workspace = &open_new_workspace();
        workspace->outputViews = &views;
        CEditTextDoc& p = add_program(kSurvey);
        p.run_options.policy_tree = 1;
        ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
        ASSERT_GT(context().own_policy_store.used_size, 0u);
        p.policy_tree_doc = &window_stand_in;
        c.change(p);
        PolicyWindowHost host;
        commands.clear();
        ASSERT_TRUE(run_analysis_command(*test_workspace(), c.command, true)) << log;
        p.policy_tree_doc = nullptr;
        if (c.kept) {
            EXPECT_TRUE(host.closed.empty());
            EXPECT_EQ(commands, std::vector<int>{kPolicyWindowClosing});
        } else {
            // Released (a run that records nothing lets it go once more after the first time).
            ASSERT_FALSE(host.closed.empty());
            for (const CJovInputDoc* model : host.closed) EXPECT_EQ(model, &p);
            EXPECT_TRUE(commands.empty());
        }
        // Whatever went before, a run that records every level leaves the survey's policy.
        if (p.run_options.policy_tree && p.run_options.policy_levels == 0 &&
            c.command == kCommandFullTree)
            expect_survey_policy(policy_of(context(), "Test"), policy_of(context(), "Invest"));
        policy_store_release(context().own_policy_store, false, 0);
    }
}

// Policy data recorded from replayed endpoints is not kept for a run that evaluates the model,
// nor the other way round; between two runs of the same kind it stays. The store remembers
// where its data came from.
TEST_F(PolicyRecordingTest, ReplayingEndpointsOrNotDecidesWhetherPolicyDataStays) {
    CEditTextDoc& p = add_program(kSurvey);
    p.run_options.policy_tree = 1;
    p.run_options.record_endpoints = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    ASSERT_TRUE(context().endpoint_database.flags & kEndpointsComplete);
    EXPECT_EQ(context().own_policy_store.flags & kPolicyFlagFromReplay, 0u);
    p.run_options.record_endpoints = 0;
    struct Step {
        const char* name;
        bool replay;
        bool kept;
    };
    for (const Step step : {Step{"replayed after evaluated", true, false},
                            Step{"replayed again", true, true},
                            Step{"evaluated after replayed", false, false}}) {
        SCOPED_TRACE(step.name);
        PolicyWindowHost host;
        const bool ran = step.replay ? run_from_recorded_endpoints(*test_workspace())
                                     : run_analysis_command(*test_workspace(), kCommandFullTree, true);
        ASSERT_TRUE(ran) << log;
        EXPECT_EQ(host.closed.empty(), step.kept);
        EXPECT_EQ((context().own_policy_store.flags & kPolicyFlagFromReplay) != 0, step.replay);
        expect_survey_policy(policy_of(context(), "Test"), policy_of(context(), "Invest"));
    }
}

// The decision analysis computes the value of information and control itself: the chart it
// leaves holds what a direct calculation on the same results gives, the worked figure of the
// market among them, and the analysis's policy data is still there afterwards.
TEST_F(PolicyRecordingTest, TheAnalysisComputesTheValueOfInformation) {
    CEditTextDoc& p = add_program(kSurvey);
    p.run_options.value_of_information = 1;
    p.run_options.policy_tree = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    RunContext& run = context();
    // By hand (above): the base is 33.4. Knowing the market first, either branch invests only in
    // a good market: 0.6 x 100 = 60.
    EXPECT_NEAR(run.expected_value, 33.4, 1e-9);
    CBarGraphDoc* chart = nullptr;
    for (const auto& d : workspace->documents())
        if (auto* bar = dynamic_cast<CBarGraphDoc*>(d.get()); bar && (bar->kind & kBarKindVoic))
            chart = bar;
    ASSERT_NE(chart, nullptr) << log;
    const VoicResults direct = compute_value_of_information(run, {.control_direction = kVerbMaxDecision});
    ASSERT_EQ(chart->series.size(), direct.labels.size());
    for (std::size_t i = 0; i < direct.labels.size(); ++i) {
        SCOPED_TRACE(direct.labels[i]);
        const BarSeries* series = nullptr;
        for (const BarSeries& s : chart->series)
            if (s.title == direct.labels[i]) series = &s;
        ASSERT_NE(series, nullptr);
        const double figures[2] = {direct.ev_information[i], direct.ev_control[i]};
        for (int bar = 0; bar < 2; ++bar) {
            const BarItem* item =
                CBarGraphDoc::FindBarById(const_cast<BarSeries*>(series), bar, false);
            ASSERT_NE(item, nullptr);
            EXPECT_DOUBLE_EQ(item->points[0].result, figures[bar]);
        }
        if (direct.labels[i] == "Market") {
            EXPECT_NEAR(direct.ev_information[i], 60.0, 1e-9);
        }
    }
    EXPECT_NE(log.find("Forming value of perfect information for event \"Market\""),
              std::string::npos)
        << log;
    // The policy tree's data survived the re-runs, still shown by the model's windows.
    EXPECT_GT(run.own_policy_store.used_size, 0u);
    EXPECT_EQ(run.own_policy_store.attached_result, &p);
    expect_survey_policy(policy_of(run, "Test"), policy_of(run, "Invest"));
}

// Asked of a model without chance nodes, the value of information is not computed: a warning
// says why.
TEST_F(PolicyRecordingTest, ValueOfInformationNeedsChanceNodes) {
    CEditTextDoc& p = add_program(
        "decision D.{a, b};\n"
        "value V given D = 1, 2;\n"
        "sequence:\n"
        "decide on D then get V\n");
    p.run_options.value_of_information = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    // The batch session logs the warning it would show.
    EXPECT_NE(log.find("Chance nodes are required for VOIC analysis.\r\n\r\nVOIC output will not "
                       "be generated.\r\n"),
              std::string::npos)
        << log;
    for (const auto& d : workspace->documents())
        EXPECT_EQ(dynamic_cast<CBarGraphDoc*>(d.get()), nullptr);
    EXPECT_EQ(log.find("Forming value"), std::string::npos) << log;
}

// Policy data recorded afresh is in expected values again: a store kept from a run whose data
// was converted to certain equivalents converts the new data too, to the same bytes.
TEST_F(PolicyRecordingTest, NewlyRecordedDataIsConvertedToCertainEquivalentsAgain) {
    CEditTextDoc& p = add_program(
        "decision Test.{test, skip};\n"
        "decision Invest.{yes, no};\n"
        "chance Market.{good, bad} = {0.6};\n"
        "chance Signal.{pos, neg} given Market = {0.8}, {0.3};\n"
        "value Payoff given Invest, Market = 100, -80, 0, 0;\n"
        "sequence:\n"
        "decide to Test.test then use tolerance 100 then pay 5 then gamble on Signal then "
        "decide on Invest then gamble on Market then get Payoff\n"
        "       to Test.skip then use tolerance 100 then decide on Invest then gamble on Market "
        "then get Payoff\n");
    p.run_options.policy_tree = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    PolicyDataStore& store = context().own_policy_store;
    ASSERT_GT(store.used_size, 0u);
    EXPECT_TRUE(convert_policy_data_once(context()));
    EXPECT_FALSE(convert_policy_data_once(context()));
    const std::vector<std::uint8_t> converted(store.base, store.base + store.used_size);

    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    ASSERT_EQ(store.used_size, converted.size());
    const std::vector<std::uint8_t> recorded(store.base, store.base + store.used_size);
    EXPECT_NE(recorded, converted);
    EXPECT_TRUE(convert_policy_data_once(context()));
    EXPECT_EQ(std::vector<std::uint8_t>(store.base, store.base + store.used_size), converted);
}

// The saved policy-data block of a run reads back into another store with the same policy.
TEST_F(PolicyRecordingTest, SavedPolicyDataReadsBackWithTheSamePolicy) {
    CEditTextDoc& p = add_program(kSurvey);
    p.run_options.policy_summary = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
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
