// A decision analysis from a program document of the workspace: preparation compiles it, the
// driver rolls it back, logs the method and the summary, and files the risk profiles with
// their percentiles; a failed run leaves nothing running.
#include "runs/run_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "engine/builtins.h"
#include "engine/collector.h"
#include "engine/evaluate.h"
#include "engine/policy_store.h"
#include "engine/prob.h"
#include "engine/run_context.h"
#include "engine/value_symbols.h"
#include "lang/driver.h"
#include "runs/prepare.h"
#include "runs/risk_profile.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

double header_double(const std::vector<std::uint8_t>& block, std::size_t offset) {
    double v;
    std::memcpy(&v, block.data() + offset, sizeof v);
    return v;
}

class RunDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }

    void SetUp() override { workspace = &open_new_workspace(); }
    void TearDown() override { close_workspace(); }

    CEditTextDoc& add_program(const std::string& text, int method) {
        CEditTextDoc& p = workspace->AddProgram("program for batch run");
        p.SetText(text);
        p.run_options.evaluation_method = method;
        workspace->SetMainModel(&p);
        set_collect_mode(p.run_contexts[0].distribution_collector, 0, 0, 0);
        return p;
    }

    std::string log;
    CJovDoc* workspace = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

constexpr char kThreeOutcomes[] =
    "chance C.{a, b, c} = {0.2, 0.3};\n"
    "value V given C = 10, 20, 40;\n"
    "sequence:\n"
    "gamble on C then get V\n";

TEST_F(RunDriverTest, DecisionAnalysisLogsSummaryAndFilesTheProfile) {
    struct Case {
        int method;
        const char* name;
    };
    for (const Case c : {Case{1, "Full tree enumeration"}, Case{0, "Fast sequence evaluation"}}) {
        SCOPED_TRACE(c.name);
        log.clear();
        workspace = &open_new_workspace();
        CEditTextDoc& program = add_program(kThreeOutcomes, c.method);
        ASSERT_TRUE(run_decision_analysis_command()) << log;

        EXPECT_NE(log.find("Compiling: program for batch run\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find(std::string("Analyzing ... ") + c.name + "\r\n"), std::string::npos)
            << log;
        EXPECT_NE(log.find("Complete\r\nElapsed time: 0.000s\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("\r\nExpected value = 28.0\r\n"), std::string::npos) << log;
        EXPECT_NE(
            log.find(
                "EV: 28.0\r\nPercentiles:\r\n10th,\t50th,\t90th\r\n10.0,\t20.0,\t40.0\r\n\r\n"),
            std::string::npos)
            << log;
        EXPECT_EQ(log.find("Certain equivalent"), std::string::npos);

        ASSERT_EQ(workspace->distribList.entries().size(), 1u);
        const DistribListEntry& e = workspace->distribList.entries()[0];
        EXPECT_EQ(e.name, "Expected Value");
        EXPECT_EQ(e.kind, 1);
        EXPECT_EQ(e.model_key, program.key);
        ASSERT_EQ(e.block.size(), kRiskProfileHeaderBytes + 3 * kRiskProfilePointBytes);
        EXPECT_DOUBLE_EQ(header_double(e.block, 10), 28.0);
        EXPECT_DOUBLE_EQ(header_double(e.block, 18), 0.5);   // largest probability
        EXPECT_DOUBLE_EQ(header_double(e.block, 26), 40.0);  // highest value
        EXPECT_DOUBLE_EQ(header_double(e.block, 34), 10.0);  // lowest value

        const RollbackState& rb = program.run_contexts[0].rollback_state;
        EXPECT_EQ(rb.run_in_progress, 0);
        EXPECT_EQ(current_run_context, nullptr);
    }
}

TEST_F(RunDriverTest, IncludeReadsAnotherProgramOfTheWorkspaceByItsTitle) {
    CEditTextDoc& values = workspace->AddProgram("Payoffs");
    values.SetText("value V given C = 10, 20, 40;\n");
    add_program(
        "chance C.{a, b, c} = {0.2, 0.3};\n"
        "#include Payoffs\n"
        "sequence:\n"
        "gamble on C then get V\n",
        1);
    ASSERT_TRUE(run_decision_analysis_command()) << log;
    EXPECT_NE(log.find("\r\nExpected value = 28.0\r\n"), std::string::npos) << log;

    // Titles match exactly; a program including itself is recursive.
    struct Case {
        const char* include;
        const char* message;
    };
    for (const Case c :
         {Case{"payoffs", "Included program \"payoffs\" not found"},
          Case{"program for batch run", "#include of \"program for batch run\" is recursive"}}) {
        log.clear();
        workspace = &open_new_workspace();
        add_program(std::string("#include ") + c.include +
                        "\nchance C.{a, b} = {0.5};\nsequence:\ngamble on C\n",
                    1);
        EXPECT_FALSE(run_decision_analysis_command());
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

TEST_F(RunDriverTest, SecondRunReplacesTheModelsProfile) {
    add_program(kThreeOutcomes, 1);
    ASSERT_TRUE(run_decision_analysis_command()) << log;
    ASSERT_TRUE(run_decision_analysis_command()) << log;
    EXPECT_EQ(workspace->distribList.entries().size(), 1u);
}

TEST_F(RunDriverTest, RiskAttitudeAddsTheCertainEquivalentProfile) {
    add_program(
        "decision Bid.{high, low};\n"
        "chance Win.{yes, no} given Bid = {0.3}, {0.7};\n"
        "value Gain given Bid, Win = 500, 0, 150, 0;\n"
        "sequence:\n"
        "use tolerance 400 then decide on Bid then gamble on Win then get Gain\n",
        1);
    ASSERT_TRUE(run_decision_analysis_command()) << log;
    EXPECT_NE(log.find("Certain equivalent = 98.8\r\n"), std::string::npos) << log;
    ASSERT_EQ(workspace->distribList.entries().size(), 2u);
    EXPECT_EQ(workspace->distribList.entries()[0].kind, 1);
    EXPECT_EQ(workspace->distribList.entries()[1].name, "Certain Equivalent");
    EXPECT_EQ(workspace->distribList.entries()[1].kind, 2);
    EXPECT_NEAR(header_double(workspace->distribList.entries()[1].block, 10), 98.8196, 5e-5);
}

TEST_F(RunDriverTest, FailuresAreRefusedOrLoggedAndLeaveNothingRunning) {
    struct Case {
        const char* name;
        const char* program;
        const char* logged;
    };
    const Case cases[] = {
        {"compile error", "chance C.{a, b} = {0.5;\nsequence: gamble on C then get 1\n",
         "*** ERROR *** "},
        {"no sequence", "chance C.{a, b} = {0.5};\n", kNoSequenceText},
        {"run-time error",
         "chance C.{a, b} = {0.5};\nvalue D given C = 0, 1;\nvalue V = @ln(D);\n"
         "sequence:\ngamble on C then get V\n",
         "*** ERROR *** "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        workspace = &open_new_workspace();
        CEditTextDoc& program = add_program(c.program, 1);
        EXPECT_FALSE(run_decision_analysis_command());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("Expected value ="), std::string::npos) << log;
        EXPECT_TRUE(workspace->distribList.entries().empty());
        EXPECT_EQ(program.run_contexts[0].rollback_state.run_in_progress, 0);
        EXPECT_EQ(current_run_context, nullptr);
    }
}

TEST_F(RunDriverTest, EmptyWorkspaceRefusesTheRun) {
    EXPECT_EQ(prepare_analysis_run(kFirstRunContext, false, false, kReplayNone, false), 0);
    EXPECT_NE(
        log.find("Cannot run an analysis because there are no fault trees, models or programs "
                 "in the workspace."),
        std::string::npos)
        << log;
    EXPECT_EQ(current_run_context, nullptr);
}

TEST_F(RunDriverTest, EvaluationMethodChoosesTheAnalysisMethod) {
    struct Case {
        int method;
        AnalysisMethod analysis;
        int chosen;
    };
    const Case cases[] = {{-1, AnalysisMethod::kFastSequence, 0},
                          {0, AnalysisMethod::kFastSequence, 0},
                          {1, AnalysisMethod::kFullEnumeration, 1},
                          {2, AnalysisMethod::kDiscreteSimulation, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        CompiledModel model;
        RunOptions options;
        RunContext context;
        context.compiled_model = &model;
        context.run_options = &options;
        options.evaluation_method = c.method;
        options.all_samples = 1;
        context.distribution_intervals = 0;
        EXPECT_EQ(apply_evaluation_method(context), c.analysis);
        EXPECT_EQ(options.evaluation_method, c.chosen);
        EXPECT_EQ(options.all_samples, 0);  // kept only for a Monte Carlo model
        EXPECT_EQ(context.distribution_intervals, options.distribution_intervals);
    }
    // A model that uses pathprob is not evaluated by fast sequence.
    {
        CompiledModel model;
        RunOptions options;
        RunContext context;
        context.compiled_model = &model;
        context.run_options = &options;
        model.pathprob_used = 1;
        EXPECT_EQ(apply_evaluation_method(context), AnalysisMethod::kFullEnumeration);
        EXPECT_EQ(options.evaluation_method, 1);
    }
    // A model that needs Monte Carlo is simulated whatever method its options name.
    for (int method : {0, 1, 2}) {
        CompiledModel model;
        RunOptions options;
        RunContext context;
        context.compiled_model = &model;
        context.run_options = &options;
        model.settings.requires_monte_carlo = 1;
        options.evaluation_method = method;
        EXPECT_EQ(apply_evaluation_method(context), AnalysisMethod::kMonteCarlo);
    }
}

}  // namespace
}  // namespace jov
