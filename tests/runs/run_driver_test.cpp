// A decision analysis from a program document of the workspace: preparation compiles it, the
// driver rolls it back, logs the method and the summary, and files the risk profiles with
// their percentiles; a failed run leaves nothing running.
#include "runs/run_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "engine/builtins.h"
#include "engine/collector.h"
#include "engine/evaluate.h"
#include "engine/policy_store.h"
#include "engine/prob.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/value_symbols.h"
#include "lang/driver.h"
#include "runs/prepare.h"
#include "runs/risk_profile.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// The doubles sit at offsets such as 10 and 18, which are not multiples of eight, so the bytes are
// copied out with memcpy instead of being read through a cast pointer. There is no bounds check:
// the block must hold at least offset + 8 bytes.
double header_double(const std::vector<std::uint8_t>& block, std::size_t offset) {
    double v;
    std::memcpy(&v, block.data() + offset, sizeof v);
    return v;
}

// GoogleTest builds a new fixture object for each test, so neither the workspace pointer nor the
// log text carries over between tests. Tests that loop over cases have to do the same by hand:
// clear the log, open a new workspace and store its address in the pointer again.
class RunDriverTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so whatever it installs is shared by all the
    // tests here.
    static void SetUpTestSuite() { fixture::install_run_parts(); }

    void SetUp() override { workspace = &open_new_workspace(); }
    void TearDown() override { close_workspace(); }

    // Adds a program under a fixed title, makes it the main model and returns it, so a test can
    // still change its options before the run. After a new workspace is opened it must be called
    // again, because the program belongs to the workspace it was added to. The title matters to
    // the tests that look for it in the log or include it by name.
    CEditTextDoc& add_program(const std::string& text, int method) {
        CEditTextDoc& p = workspace->AddProgram("program for batch run");
        p.SetText(text);
        p.run_options.evaluation_method = method;
        workspace->SetMainModel(&p);
        set_collect_mode(p.run_contexts[0].distribution_collector, 0, 0, 0);
        return p;
    }

    // Must stay declared above the capture, which is constructed from a reference to it. Members
    // are destroyed in reverse order, so the capture goes first and does not outlive the string.
    std::string log;
    CJovDoc* workspace = nullptr;

private:
    // Constructed before the log capture and destroyed after it, so the capture lives entirely
    // within the batch session.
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
    // Both methods must give the same numbers, the same log layout and the same filed profile;
    // only the method's name in the log differs.
    for (const Case c : {Case{1, "Full tree enumeration"}, Case{0, "Fast sequence evaluation"}}) {
        SCOPED_TRACE(c.name);
        log.clear();
        // A fresh workspace for each method keeps the count of one filed profile meaningful: an
        // entry left by the first case could otherwise stand in for one the second failed to file.
        workspace = &open_new_workspace();
        CEditTextDoc& program = add_program(kThreeOutcomes, c.method);
        ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;

        EXPECT_NE(log.find("Compiling: program for batch run\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find(std::string("Analyzing ... ") + c.name + "\r\n"), std::string::npos)
            << log;
        // The elapsed time is matched literally, so this holds only while the run reports a time
        // of zero to three decimals.
        EXPECT_NE(log.find("Complete\r\nElapsed time: 0.000s\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("\r\nExpected value = 28.0\r\n"), std::string::npos) << log;
        // The cumulative probabilities are 0.2, 0.5 and 1.0 at 10, 20 and 40. The 10th percentile
        // falls within the first step, the 50th is reached exactly at 20 and the 90th needs the
        // last step. The median thus also pins down what happens when a percentile lands right on
        // a boundary.
        EXPECT_NE(
            log.find(
                "EV: 28.0\r\nPercentiles:\r\n10th,\t50th,\t90th\r\n10.0,\t20.0,\t40.0\r\n\r\n"),
            std::string::npos)
            << log;
        // The program sets no risk tolerance, so neither the summary nor the profiles may mention
        // a certain equivalent.
        EXPECT_EQ(log.find("Certain equivalent"), std::string::npos);

        ASSERT_EQ(workspace->distribList.entries().size(), 1u);
        const DistribListEntry& e = workspace->distribList.entries()[0];
        EXPECT_EQ(e.name, "Expected Value");
        EXPECT_EQ(e.kind, 1);
        EXPECT_EQ(e.model_key, program.key);
        // One point for each of the three outcomes. This is an assertion that stops the test
        // because the header reads below do no bounds check of their own and reach up to byte 42.
        ASSERT_EQ(e.block.size(), kRiskProfileHeaderBytes + 3 * kRiskProfilePointBytes);
        // The expected value comes first of four doubles that lie back to back, eight bytes apart,
        // from offset 10.
        EXPECT_DOUBLE_EQ(header_double(e.block, 10), 28.0);
        EXPECT_DOUBLE_EQ(header_double(e.block, 18), 0.5);   // largest probability
        EXPECT_DOUBLE_EQ(header_double(e.block, 26), 40.0);  // highest value
        EXPECT_DOUBLE_EQ(header_double(e.block, 34), 10.0);  // lowest value

        const RollbackState& rb = program.run_contexts[0].rollback_state;
        EXPECT_EQ(rb.flags.run_in_progress, 0);
        // The command binds a run context for its own duration only; once it returns, no context
        // may still be bound to the thread of later work.
        EXPECT_EQ(bound_run_context(), nullptr);
    }
}

TEST_F(RunDriverTest, IncludeReadsAnotherProgramOfTheWorkspaceByItsTitle) {
    // This program holds just the value declaration and is not the main model. It refers to C,
    // which the including program declares above its include line, so the included text has to be
    // compiled at the place where it is named.
    CEditTextDoc& values = workspace->AddProgram("Payoffs");
    values.SetText("value V given C = 10, 20, 40;\n");
    add_program(
        "chance C.{a, b, c} = {0.2, 0.3};\n"
        "#include Payoffs\n"
        "sequence:\n"
        "gamble on C then get V\n",
        1);
    ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
    EXPECT_NE(log.find("\r\nExpected value = 28.0\r\n"), std::string::npos) << log;

    // Titles match exactly; a program including itself is recursive.
    struct Case {
        const char* include;
        const char* message;
    };
    // The second case names the very title that add_program gives its program, so the text
    // includes itself.
    for (const Case c :
         {Case{"payoffs", "Included program \"payoffs\" not found"},
          Case{"program for batch run", "#include of \"program for batch run\" is recursive"}}) {
        log.clear();
        workspace = &open_new_workspace();
        add_program(std::string("#include ") + c.include +
                        "\nchance C.{a, b} = {0.5};\nsequence:\ngamble on C\n",
                    1);
        // The include error must make the command return false, as well as leave its message in
        // the log.
        EXPECT_FALSE(run_decision_analysis_command(*test_workspace()));
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

// Both runs use the same program in the same workspace, so the second has to take the place of the
// entry filed by the first; appending would leave two.
TEST_F(RunDriverTest, SecondRunReplacesTheModelsProfile) {
    add_program(kThreeOutcomes, 1);
    ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
    ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
    EXPECT_EQ(workspace->distribList.entries().size(), 1u);
}

// Each braced group gives the chance of "yes" for one bid, and "no" takes the rest. By expected
// value "high" wins, 0.3 x 500 = 150 against 0.7 x 150 = 105. By certain equivalent "low" wins,
// about 98.82 against 96.34. The two measures therefore prefer different alternatives, and a
// mix-up between them would show.
TEST_F(RunDriverTest, RiskAttitudeAddsTheCertainEquivalentProfile) {
    add_program(
        "decision Bid.{high, low};\n"
        "chance Win.{yes, no} given Bid = {0.3}, {0.7};\n"
        "value Gain given Bid, Win = 500, 0, 150, 0;\n"
        "sequence:\n"
        "use tolerance 400 then decide on Bid then gamble on Win then get Gain\n",
        1);
    ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
    EXPECT_NE(log.find("Certain equivalent = 98.8\r\n"), std::string::npos) << log;
    // The order is fixed as well as the count: the expected value profile is filed first, as kind
    // 1, and the certain equivalent second, as kind 2. The same header offset, 10, holds the
    // certain equivalent in the second one.
    ASSERT_EQ(workspace->distribList.entries().size(), 2u);
    EXPECT_EQ(workspace->distribList.entries()[0].kind, 1);
    EXPECT_EQ(workspace->distribList.entries()[1].name, "Certain Equivalent");
    EXPECT_EQ(workspace->distribList.entries()[1].kind, 2);
    // The expected figure is written to four decimals, so the tolerance is half a unit of the last
    // one.
    EXPECT_NEAR(header_double(workspace->distribList.entries()[1].block, 10), 98.8196, 5e-5);
}

// A bid under exponential utility, worked by hand: "high" wins 500 with probability 0.3, "low"
// wins 150 with probability 0.7, nothing otherwise; risk tolerance 400.
constexpr char kBid[] =
    "decision Bid.{high, low};\n"
    "chance Win.{yes, no} given Bid = {0.3}, {0.7};\n"
    "value Gain given Bid, Win = 500, 0, 150, 0;\n"
    "sequence:\n"
    "use tolerance 400 then decide on Bid then gamble on Win then get Gain\n";

// The first two fields can come from different alternatives. For this bid 150 belongs to "high"
// and about 98.82 to "low", while the prize and probability describe "high", the choice by
// expected value.
struct BidAnswer {
    double expected_value;      // of the alternative with the larger expected value
    double certain_equivalent;  // of the alternative with the larger certain equivalent
    double win;                 // the prize of the first
    double p;                   // and its probability
};

// A number as the summary shows it with one decimal place.
std::string one_place(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// The expected value and the certain equivalent -r ln E[exp(-x/r)] are each the larger of the
// two alternatives'; the profile of the objective follows the choice by expected value.
BidAnswer worked_bid() {
    // Must equal the tolerance written in the program text of kBid; a change to one needs the same
    // change to the other.
    constexpr double r = 400.0;
    // The losing outcome pays 0 and exp(0) is 1, which is why it adds a plain 1 - p. For "low",
    // 0.7 x exp(-0.375) + 0.3 is about 0.7811, and -400 times its logarithm is about 98.82.
    const auto ce = [](double p, double x) { return -r * std::log(p * std::exp(-x / r) + 1.0 - p); };
    const bool high = 0.3 * 500.0 > 0.7 * 150.0;
    return {std::max(0.3 * 500.0, 0.7 * 150.0), std::max(ce(0.3, 500.0), ce(0.7, 150.0)),
            high ? 500.0 : 150.0, high ? 0.3 : 0.7};
}

TEST_F(RunDriverTest, AnalysisEntryReturnsTheResultAndItsCallerReportsIt) {
    const BidAnswer want = worked_bid();
    // The log strings below spell out 150.0, so the worked answer is checked against that figure
    // before anything relies on it.
    ASSERT_DOUBLE_EQ(want.expected_value, 150.0);
    CEditTextDoc& program = add_program(kBid, 1);
    program.run_options.initial_alternatives_profile = 0;
    RunContext* const prepared = prepare_analysis_run(*test_workspace(), kFirstRunContext, false, false, kReplayNone, false);
    // Preparation returns null when it refuses a run, so the pointer has to be checked before the
    // binding dereferences it. The binding then lasts to the end of the test and covers both the
    // analysis and the reporting.
    ASSERT_NE(prepared, nullptr) << log;
    RunBinding binding(*prepared);
    RunContext& context = *prepared;
    // The analysis entry is called directly here, so the test sets the interval count for the
    // requested risk profile itself.
    context.distribution_intervals = kDefaultDistributionIntervals;

    // The entry with no steps of the caller's writes nothing to the log and files nothing.
    AnalysisRequest request;
    request.method = AnalysisMethod::kFullEnumeration;
    request.outputs.risk_profile = true;
    // Cleared after preparation, so that the empty-log check below speaks for the analysis call
    // alone.
    log.clear();
    const AnalysisResult r = run_analysis_request(context, request);
    ASSERT_EQ(r.status, AnalysisStatus::kComplete) << log;
    EXPECT_EQ(log, "");
    EXPECT_TRUE(workspace->distribList.entries().empty());
    EXPECT_NEAR(r.expected_value, want.expected_value, 1e-9);
    EXPECT_NEAR(r.certain_equivalent, want.certain_equivalent, 1e-9);
    EXPECT_EQ(context.rollback_state.flags.run_in_progress, 0);

    // The profile the result points at: nothing with the remaining probability, then the prize.
    ASSERT_NE(r.profile, nullptr);
    const DistributionCollector& c = *r.profile;
    // Row 0 of the base record is the profile of the whole model. Its points are expected in
    // ascending order of value, which the arrays below rely on: 0 with probability 0.7, then 500
    // with 0.3.
    const std::vector<ProfilePoint> points = record_points(collector_row(c, c.base_record, 0));
    ASSERT_EQ(points.size(), 2u);
    const double values[2] = {0.0, want.win};
    const double probabilities[2] = {1.0 - want.p, want.p};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // A point covers a range from low to high, so its midpoint is compared with the exact
        // payoff.
        EXPECT_NEAR((points[i].low + points[i].high) / 2.0, values[i], 1e-9);
        EXPECT_NEAR(points[i].probability, probabilities[i], 1e-12);
    }

    // The caller reports from the result: the summary, then the profiles with their lines.
    const std::string summary =
        write_summary(workspace, context, r.expected_value, r.certain_equivalent, "\r\n", nullptr);
    // The returned text opens with a completion line that ends in a bare newline; the lines after
    // it end in a carriage return and newline.
    EXPECT_EQ(summary, "Analysis Complete.\n\r\nExpected value = 150.0\r\nCertain equivalent = " +
                           one_place(want.certain_equivalent) + "\r\n");
    create_risk_profiles(workspace, context, r);
    // Dropping everything up to the first newline removes the completion line, which is returned
    // but not logged. Searching backwards from position 0 can match only at the start, so this
    // checks that the log begins with the rest of the summary.
    EXPECT_EQ(log.rfind(summary.substr(summary.find('\n') + 1), 0), 0u) << log;
    // Winning nothing has probability 0.7, which covers both the 10th and the 50th percentile;
    // only the 90th reaches the prize of 500.
    EXPECT_NE(log.find("EV: 150.0\r\nPercentiles:\r\n10th,\t50th,\t90th\r\n0.0,\t0.0,\t500.0"),
              std::string::npos)
        << log;
    ASSERT_EQ(workspace->distribList.entries().size(), 2u);
    EXPECT_DOUBLE_EQ(header_double(workspace->distribList.entries()[0].block, 10),
                     want.expected_value);
    EXPECT_DOUBLE_EQ(header_double(workspace->distribList.entries()[1].block, 10),
                     r.certain_equivalent);
}

// Here one call does both the analysis and the reporting that the previous test drives separately,
// and the result it returns must agree with the figures it logged.
TEST_F(RunDriverTest, DriverReturnsTheResultItReported) {
    const BidAnswer want = worked_bid();
    add_program(kBid, 1);
    RunContext* const prepared = prepare_analysis_run(*test_workspace(), kFirstRunContext, false, false, kReplayNone, false);
    ASSERT_NE(prepared, nullptr) << log;
    RunBinding binding(*prepared);
    RunContext& context = *prepared;
    AnalysisRequest request;
    request.method = AnalysisMethod::kFullEnumeration;
    log.clear();
    const AnalysisResult r = run_decision_analysis(test_workspace(), context, request);
    ASSERT_EQ(r.status, AnalysisStatus::kComplete) << log;
    EXPECT_NEAR(r.expected_value, want.expected_value, 1e-9);
    EXPECT_NEAR(r.certain_equivalent, want.certain_equivalent, 1e-9);
    EXPECT_NE(log.find("\r\nExpected value = 150.0\r\nCertain equivalent = " +
                       one_place(want.certain_equivalent) + "\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(context.rollback_state.flags.run_in_progress, 0);
}

TEST_F(RunDriverTest, FailuresAreRefusedOrLoggedAndLeaveNothingRunning) {
    struct Case {
        const char* name;
        const char* program;
        const char* logged;
    };
    // The three cases fail at different stages. The first lacks a closing brace and does not
    // compile. The second has valid declarations but no sequence to evaluate. The third compiles,
    // then takes the logarithm of D, which is 0 when C is a, so the error arises only during
    // evaluation.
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
        EXPECT_FALSE(run_decision_analysis_command(*test_workspace()));
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // A run that breaks off part way must not report a summary or file a profile, and this
        // applies to the run-time error as much as to the two that never start evaluating.
        EXPECT_EQ(log.find("Expected value ="), std::string::npos) << log;
        EXPECT_TRUE(workspace->distribList.entries().empty());
        EXPECT_EQ(program.run_contexts[0].rollback_state.flags.run_in_progress, 0);
        EXPECT_EQ(bound_run_context(), nullptr);
    }
}

// The fixture has opened a workspace but added nothing to it. The refusal shows as a null result
// with a message, and no context may be left bound.
TEST_F(RunDriverTest, EmptyWorkspaceRefusesTheRun) {
    EXPECT_EQ(prepare_analysis_run(*test_workspace(), kFirstRunContext, false, false, kReplayNone, false), nullptr);
    EXPECT_NE(
        log.find("Cannot run an analysis because there are no fault trees, models or programs "
                 "in the workspace."),
        std::string::npos)
        << log;
    EXPECT_EQ(bound_run_context(), nullptr);
}

// A decision, its cost above a gamble, the gamble's prize below it.
constexpr char kCostThenPrize[] =
    "decision D.{a, b};\n"
    "chance C.{x, y} = {0.5};\n"
    "value Cost given D = 3, 1;\n"
    "value Prize given C = 10, 4;\n"
    "sequence:\n"
    "decide on D then pay Cost then gamble on C then get Prize\n";

// These pointers lead into the compiled model and own nothing; they are good only as long as that
// model exists.
struct CostPrizeSteps {
    EventNode* decision;
    PayoffNode* cost;
    EventNode* gamble;
    PayoffNode* prize;
};

// Follows the shape of kCostThenPrize: the decision heads the sequence, its first group leads to
// the cost, the cost to the gamble, and the gamble's first group to the prize. The casts check
// nothing, so this must not be used on a model with another layout.
CostPrizeSteps cost_prize_steps(CompiledModel& model) {
    CostPrizeSteps s{};
    s.decision = reinterpret_cast<EventNode*>(model.main_sequence);
    s.cost = reinterpret_cast<PayoffNode*>(s.decision->first_group->next);
    s.gamble = reinterpret_cast<EventNode*>(s.cost->next);
    s.prize = reinterpret_cast<PayoffNode*>(s.gamble->first_group->next);
    return s;
}

TEST_F(RunDriverTest, MarkingChangedStepsReachesEveryEnclosingStepOnly) {
    CEditTextDoc& program = add_program(kCostThenPrize, 0);
    program.run_options.risk_profile = 0;
    ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
    RunContext& context = program.run_contexts[0];
    CompiledModel& model = *context.compiled_model;
    const CostPrizeSteps s = cost_prize_steps(model);
    // Checking the verbs confirms that the casts above landed on the expected kinds of step before
    // any of their fields are used.
    ASSERT_EQ(s.decision->verb, kVerbMaxDecision);
    ASSERT_EQ(s.cost->verb, kVerbPay);
    ASSERT_EQ(s.gamble->verb, kVerbChance);
    ASSERT_EQ(s.prize->verb, kVerbReceive);
    // The run took the compiled marks and the not-rolled-back marks.
    EXPECT_EQ(s.cost->cells[0].flags & kCellCompiled, 0u);
    EXPECT_EQ(s.prize->cells[0].flags & kCellCompiled, 0u);
    EXPECT_EQ(s.gamble->flags & kNodeNotRolledBack, 0);

    // What changed, and which steps must be evaluated again: a change reaches the steps
    // enclosing it, not those below it.
    struct Case {
        // The first four flags set up what changed before the call; the last two say which steps
        // must come out stale.
        const char* name;
        bool cost_compiled, prize_compiled, gamble_not_rolled_back, force;
        bool decision_stale, gamble_stale;
    };
    const Case cases[] = {
        {"nothing", false, false, false, false, false, false},
        {"the prize below the gamble", false, true, false, false, true, true},
        {"the cost above the gamble", true, false, false, false, true, false},
        {"the gamble not rolled back", false, false, true, false, true, true},
        {"forced", false, false, false, true, true, true},
    };
    // Staleness must come out the same for both methods, while only the fast one marks steps as
    // cacheable. The fast passes run first, and the reset below does not touch that mark, so the
    // full passes also prove that marking takes it away again.
    for (const bool fast : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fast ? " fast" : " full"));
            context.rollback_state.flags.fast_sequence = fast ? 1 : 0;
            // Clears what the previous case left behind; otherwise a stale mark from it could pass
            // for one set by this case.
            for (EventNode* n : {s.decision, s.gamble})
                n->flags &= ~(kNodeValueStale | kNodeProbabilitiesStale | kNodeNotRolledBack);
            if (c.cost_compiled) s.cost->cells[0].flags |= kCellCompiled;
            if (c.prize_compiled) s.prize->cells[0].flags |= kCellCompiled;
            if (c.gamble_not_rolled_back) s.gamble->flags |= kNodeNotRolledBack;
            mark_changed_steps(context, c.force);
            EXPECT_EQ((s.decision->flags & kNodeValueStale) != 0, c.decision_stale);
            EXPECT_EQ((s.gamble->flags & kNodeValueStale) != 0, c.gamble_stale);
            for (EventNode* n : {s.decision, s.gamble}) {
                EXPECT_EQ((n->flags & kNodeCacheable) != 0, fast);
                // Marking uses up the change marks as it reads them. If they survived, the next
                // analysis would treat the same change as new and evaluate those steps again.
                EXPECT_EQ(n->flags & kNodeNotRolledBack, 0);
            }
            EXPECT_EQ(s.cost->cells[0].flags & kCellCompiled, 0u);
            EXPECT_EQ(s.prize->cells[0].flags & kCellCompiled, 0u);
        }
    }
}

// The gamble's kept result (relative to the path, so the prize's expected value) is replaced by
// 99: a run that reuses it reports 99 - 1 = 98 (D = b), one that evaluates the tree again
// reports the model's own.
TEST_F(RunDriverTest, SecondRunReusesResultsOfUnchangedStepsOnly) {
    // Expected value by hand: D = a gives 0.5 x 10 + 0.5 x 4 - 3 = 4, D = b gives 6.
    struct Case {
        const char* name;
        bool risk_profile;
        bool change_prize;
        bool force;
        const char* second_run;
    };
    const Case cases[] = {
        {"unchanged", false, false, false, "Expected value = 98.0\r\n"},
        {"prize changed", false, true, false, "Expected value = 6.0\r\n"},
        {"forced", false, false, true, "Expected value = 6.0\r\n"},
        {"risk profile needs every endpoint", true, false, false, "Expected value = 6.0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        workspace = &open_new_workspace();
        CEditTextDoc& program = add_program(kCostThenPrize, 0);
        program.run_options.risk_profile = c.risk_profile ? 1 : 0;
        ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
        EXPECT_NE(log.find("Expected value = 6.0\r\n"), std::string::npos) << log;

        RunContext& context = program.run_contexts[0];
        const CostPrizeSteps s = cost_prize_steps(*context.compiled_model);
        // Planted after a normal run, while the gamble's result still counts as current, so the
        // reported figure reveals whether that result was reused.
        set_node_expected_value(*s.gamble, 99.0);
        if (c.change_prize) s.prize->cells[0].flags |= kCellCompiled;
        // The first run has already logged 6.0, which would satisfy three of the four cases
        // without the second run doing anything.
        log.clear();
        RunBinding binding(context);
        AnalysisRequest request;
        request.method = AnalysisMethod::kFastSequence;
        request.outputs.risk_profile = c.risk_profile;
        if (c.risk_profile) context.distribution_intervals = kDefaultDistributionIntervals;
        else context.distribution_intervals = 0;
        // Works on the context left by the first run, with no new preparation in between, so it
        // meets the same nodes that were altered above.
        run_analysis(test_workspace(), context, request, c.force);
        EXPECT_NE(log.find(c.second_run), std::string::npos) << log;
    }
}

// If the next analysis trusted the gamble's planted 99, it would report 98; evaluating the tree
// again gives 6.
TEST_F(RunDriverTest, AnotherDriversRunLeavesNoResultsToReuse) {
    CEditTextDoc& program = add_program(kCostThenPrize, 0);
    program.run_options.risk_profile = 0;
    ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
    RunContext& context = program.run_contexts[0];
    const CostPrizeSteps s = cost_prize_steps(*context.compiled_model);

    // A run that marks every step itself (as the tornado and sensitivity drivers do, between
    // changes of their inputs) leaves its steps to be evaluated again by the next analysis.
    RunBinding binding(context);
    AnalysisRequest driver;
    driver.method = AnalysisMethod::kFastSequence;
    driver.quiet = true;
    // Calls the analysis entry itself and not run_analysis, and so bypasses the step that decides
    // which kept results may be reused.
    ASSERT_EQ(run_analysis_request(context, driver).status, AnalysisStatus::kComplete);
    rollback_free_arrays(context.rollback_state);
    set_node_expected_value(*s.gamble, 99.0);
    log.clear();
    AnalysisRequest request;
    request.method = AnalysisMethod::kFastSequence;
    run_analysis(test_workspace(), context, request);
    EXPECT_NE(log.find("Expected value = 6.0\r\n"), std::string::npos) << log;
}

TEST_F(RunDriverTest, EvaluationMethodChoosesTheAnalysisMethod) {
    struct Case {
        int method;
        AnalysisMethod analysis;
        int chosen;
    };
    // A method of -1 is treated as 0, and the method actually chosen is written back to the
    // options.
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
        // Both settings start from values the call is expected to replace: the sample flag must be
        // cleared, and the interval count must be taken from the options.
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
        // The switch to full enumeration is also stored in the options, so they name the method
        // that will really run.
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
