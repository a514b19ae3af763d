// The policy summary read from a run's policy data: the probability of each state of each event
// under the optimal policy, compared with hand-worked answers on the survey model and the shipped
// examples, and with a plain enumeration of random decision trees; the filters; the summary
// document kept in the workspace file.
#include "runs/policy_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/number_display.h"
#include "engine/policy_store.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "platform/files.h"
#include "runs/policy_data.h"
#include "runs/prepare.h"
#include "runs/sensitivity_run.h"
#include "tests/support/model_fixture.h"
#include "tests/support/random_decision_model.h"
#include "tests/support/run_fixture.h"
#include "results/distribution_document.h"
#include "tests/results/profile_builder.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

constexpr const char* kSurvey = kSurveyModel;

class PolicySummaryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture::install_run_parts();
        register_policy_summary_documents();
    }
    void SetUp() override {
        workspace = &open_new_workspace();
        init_numeric_settings(number_display);
    }
    void TearDown() override {
        if (program) policy_store_release(program->run_contexts[0].own_policy_store, false, 0);
        init_numeric_settings(number_display);
        close_workspace();
    }

    // Runs the model recording its policy data `extra_levels` levels below its last decision.
    RunContext& run(const std::string& text, int extra_levels = 8) {
        if (program) policy_store_release(program->run_contexts[0].own_policy_store, false, 0);
        CEditTextDoc& p = workspace->AddProgram("program for batch run");
        p.SetText(text);
        p.run_options.evaluation_method = 1;
        workspace->SetMainModel(&p);
        program = &p;
        RunContext& c = p.run_contexts[0];
        EXPECT_TRUE(prepare_program_compile(p, true, c)) << log;
        c.policy_store_in_use = &c.own_policy_store;
        run_quiet(c, AnalysisMethod::kFullEnumeration, 0, policy_depth_for_decisions(*c.compiled_model) + extra_levels);
        return c;
    }

    // Stores the workspace at version 5 and opens the stored bytes in a fresh one; the bytes.
    std::vector<std::uint8_t> Reopen() {
        workspace->fileVersion = 5;
        const std::vector<std::uint8_t> bytes = store_workspace(*workspace);
        close_workspace();
        program = nullptr;
        workspace = &open_new_workspace();
        load_workspace(*workspace, bytes);
        return bytes;
    }

    static const PolicySummaryEvent& event(const PolicySummary& s, const std::string& name) {
        for (const PolicySummaryEvent& e : s.events)
            if (e.name == name) return e;
        ADD_FAILURE() << "no event " << name;
        static PolicySummaryEvent none;
        return none;
    }

    std::string log;
    CJovDoc* workspace = nullptr;
    CEditTextDoc* program = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

void expect_probs(const PolicySummaryEvent& e, const std::vector<double>& expected, bool ce = false) {
    const std::vector<double>& got = ce ? e.ce : e.ev;
    ASSERT_EQ(got.size(), expected.size()) << e.name;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << e.name << " " << i;
}

TEST_F(PolicySummaryTest, SurveyModelFollowsTheHandWorkedPolicy) {
    // By hand: testing is worth 33.4 against 28 blind; after a positive signal (P 0.6) invest,
    // after a negative one (P 0.4) do not. P(good) = 0.6 on every path, so the market states
    // are 0.6 and 0.4 under the policy.
    RunContext& c = run(kSurvey);
    const PolicySummary s = compute_policy_summary(c);
    ASSERT_EQ(s.events.size(), 4u);
    EXPECT_EQ(s.events[0].name, "Test");
    EXPECT_EQ(s.events[3].name, "Signal");
    EXPECT_FALSE(s.has_ce);
    EXPECT_NEAR(s.root_ev, 33.4, 1e-9);
    expect_probs(event(s, "Test"), {1.0, 0.0});
    expect_probs(event(s, "Signal"), {0.6, 0.4});
    expect_probs(event(s, "Invest"), {0.6, 0.4});
    expect_probs(event(s, "Market"), {0.6, 0.4});
    EXPECT_EQ(event(s, "Invest").states, (std::vector<std::string>{"yes", "no"}));
    EXPECT_TRUE(event(s, "Invest").decision);
    EXPECT_FALSE(event(s, "Market").decision);
}

TEST_F(PolicySummaryTest, FiltersKeepOnlyTheEndpointsThatPass) {
    RunContext& c = run(kSurvey);
    // Endpoints of the policy: pos-yes-good -5+100 (0.48), pos-yes-bad -85 (0.12), neg-no-* -5
    // (0.12 and 0.28).
    PolicySummaryFilter invest{PolicySummaryFilter::Kind::kDecisionAlternative, false, false, 0, 0, "Invest", 0};
    PolicySummary s = compute_policy_summary(c, invest);
    EXPECT_NEAR(s.passed_ev, 0.6, 1e-12);
    expect_probs(event(s, "Signal"), {1.0, 0.0});
    expect_probs(event(s, "Market"), {0.8, 0.2});

    PolicySummaryFilter good{PolicySummaryFilter::Kind::kChanceOutcome, false, false, 0, 0, "Market", 0};
    s = compute_policy_summary(c, good);
    EXPECT_NEAR(s.passed_ev, 0.6, 1e-12);
    // P(pos | good) = 0.8, P(neg | good) = 0.2.
    expect_probs(event(s, "Signal"), {0.8, 0.2});
    expect_probs(event(s, "Invest"), {0.8, 0.2});

    PolicySummaryFilter range{PolicySummaryFilter::Kind::kObjective, true, true, -10, 200, {}, -1};
    s = compute_policy_summary(c, range);
    EXPECT_NEAR(s.passed_ev, 0.88, 1e-12);
    expect_probs(event(s, "Invest"), {0.48 / 0.88, 0.40 / 0.88});

    PolicySummaryFilter nothing{PolicySummaryFilter::Kind::kObjective, true, false, 1000, 0, {}, -1};
    s = compute_policy_summary(c, nothing);
    EXPECT_EQ(s.passed_ev, 0.0);
    expect_probs(event(s, "Invest"), {0.0, 0.0});

    EXPECT_EQ(policy_summary_filter_title(invest, &s), "Decision Alternative Filter; Invest: yes");
    EXPECT_EQ(policy_summary_filter_title(good, &s), "Chance Outcome Filter; Market: good");
    // Only a low bound: the endpoints of -5 and 95 (0.88 in all) pass.
    PolicySummaryFilter above{PolicySummaryFilter::Kind::kObjective, true, false, -10, 0, {}, -1};
    EXPECT_NEAR(compute_policy_summary(c, above).passed_ev, 0.88, 1e-12);
    PolicySummaryFilter below{PolicySummaryFilter::Kind::kObjective, false, true, 0, -10, {}, -1};
    s = compute_policy_summary(c, below);
    EXPECT_NEAR(s.passed_ev, 0.12, 1e-12);
    expect_probs(event(s, "Market"), {0.0, 1.0});
    EXPECT_EQ(policy_summary_filter_title(range), "Objective Function Filter; Range: -10.000000 <= value <= 200.000000");
    EXPECT_EQ(policy_summary_filter_title(above), "Objective Function Filter; Range: value >= -10.000000");
    EXPECT_EQ(policy_summary_filter_title(below), "Objective Function Filter; Range: value <= -10.000000");
    PolicySummaryFilter full;
    full.kind = PolicySummaryFilter::Kind::kObjective;
    EXPECT_EQ(policy_summary_filter_title(full), "Objective Function Filter; Range: Full");
    EXPECT_EQ(policy_summary_filter_title({}), "");
}

TEST_F(PolicySummaryTest, ShippedExamplesGiveTheirHandWorkedPolicies) {
    auto example = [](const char* name) {
        std::string text;
        EXPECT_EQ(read_whole_file(std::string(JOV_SOURCE_DIR) + "/examples/" + name, text), 0);
        return text;
    };
    {
        // go: 0.4 (pv(60) - 100) + 0.6 (pv(10) - 100) = pv(30) - 100 > 0.
        const PolicySummary s = compute_policy_summary(run(example("launch.jov")));
        expect_probs(event(s, "Launch"), {1.0, 0.0});
        expect_probs(event(s, "Demand"), {0.4, 0.6});
    }
    {
        // drill: -70 + 0.3 x 120 + 0.2 x 270 = 20 > 0.
        const PolicySummary s = compute_policy_summary(run(example("drill.jov")));
        expect_probs(event(s, "Drill"), {1.0, 0.0});
        expect_probs(event(s, "Oil"), {0.5, 0.3, 0.2});
    }
    {
        // EV: high 0.3 x 500 = 150 beats low 0.7 x 150 = 105. CE under an exponential utility of
        // tolerance 400: high -400 ln(0.3 e^-1.25 + 0.7), low -400 ln(0.7 e^-0.375 + 0.3).
        const double ce_high = -400 * std::log(0.3 * std::exp(-500.0 / 400) + 0.7);
        const double ce_low = -400 * std::log(0.7 * std::exp(-150.0 / 400) + 0.3);
        ASSERT_LT(ce_high, ce_low);
        const PolicySummary s = compute_policy_summary(run(example("bid.jov")));
        ASSERT_TRUE(s.has_ce);
        EXPECT_NEAR(s.root_ce, ce_low, 1e-6);
        expect_probs(event(s, "Bid"), {1.0, 0.0});
        expect_probs(event(s, "Win"), {0.3, 0.7});
        expect_probs(event(s, "Bid"), {0.0, 1.0}, true);
        expect_probs(event(s, "Win"), {0.7, 0.3}, true);
    }
}

// The probability of each state of each event under the optimal policy of the plain rollback
// (the first best alternative of each decision).
void enumerate(const RandomModel& m, std::vector<int>& path, double p, std::vector<std::vector<double>>& out) {
    if (path.size() == m.events.size()) {
        for (std::size_t i = 0; i < path.size(); ++i) out[i][static_cast<std::size_t>(path[i])] += p;
        return;
    }
    const RandomModel::Ev& e = m.events[path.size()];
    if (e.decision) {
        int best = 0;
        double best_value = 0.0;
        for (std::size_t s = 0; s < e.states.size(); ++s) {
            path.push_back(static_cast<int>(s));
            const double v = m.Value(path);
            path.pop_back();
            if (s == 0 || v > best_value) {
                best = static_cast<int>(s);
                best_value = v;
            }
        }
        path.push_back(best);
        enumerate(m, path, p, out);
        path.pop_back();
        return;
    }
    for (std::size_t s = 0; s < e.states.size(); ++s) {
        if (e.p[s] == 0.0) continue;
        path.push_back(static_cast<int>(s));
        enumerate(m, path, p * e.p[s], out);
        path.pop_back();
    }
}

TEST_F(PolicySummaryTest, RandomModelsMatchAPlainEnumeration) {
    std::mt19937 rng(4711);
    for (int trial = 0; trial < 20; ++trial) {
        const RandomModel m = random_model(rng);
        SCOPED_TRACE(m.Text());
        std::vector<std::vector<double>> expected;
        for (const auto& e : m.events) expected.emplace_back(e.states.size(), 0.0);
        std::vector<int> path;
        enumerate(m, path, 1.0, expected);
        const PolicySummary s = compute_policy_summary(run(m.Text()));
        for (std::size_t i = 0; i < m.events.size(); ++i) {
            const PolicySummaryEvent& e = event(s, m.events[i].name);
            ASSERT_EQ(e.ev.size(), expected[i].size());
            for (std::size_t k = 0; k < expected[i].size(); ++k)
                EXPECT_NEAR(e.ev[k], expected[i][k], 1e-9) << m.events[i].name << " state " << k;
        }
    }
}

TEST_F(PolicySummaryTest, SummaryDocumentIsKeptInTheWorkspaceFile) {
    run(kSurvey);
    CPolicySummaryDoc* doc = make_policy_summary_document(*workspace, *program);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->linked);
    // A second run refreshes the same document.
    EXPECT_EQ(make_policy_summary_document(*workspace, *program), doc);
    PolicySummaryFilter good{PolicySummaryFilter::Kind::kChanceOutcome, false, false, 0, 0, "Market", 0};
    CPolicySummaryDoc* filtered = make_filtered_policy_summary(*workspace, *program, good);
    ASSERT_NE(filtered, nullptr);
    EXPECT_FALSE(filtered->linked);
    EXPECT_EQ(filtered->title, "Chance Outcome Filter; Market: good");
    const std::string title = doc->title;

    const std::vector<std::uint8_t> bytes = Reopen();
    std::vector<const CPolicySummaryDoc*> loaded;
    for (const auto& d : workspace->documents())
        if (auto* s = dynamic_cast<const CPolicySummaryDoc*>(d.get())) loaded.push_back(s);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0]->title, title);
    EXPECT_TRUE(loaded[0]->linked);
    expect_probs(event(loaded[0]->summary, "Invest"), {0.6, 0.4});
    EXPECT_FALSE(loaded[1]->linked);
    EXPECT_EQ(loaded[1]->filter.event, "Market");
    expect_probs(event(loaded[1]->summary, "Signal"), {0.8, 0.2});
    // Written again, the file is the same bytes.
    EXPECT_EQ(store_workspace(*workspace), bytes);
}

TEST_F(PolicySummaryTest, OlderFormatsLeaveSummariesOutAndWarnOnlyForUnlinkedOnes) {
    const std::string warning = "You are saving to a previous file format. Policy Summaries will not be saved.";
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        run(kSurvey);
        ASSERT_NE(make_policy_summary_document(*workspace, *program), nullptr);
        workspace->fileVersion = version;
        log.clear();
        std::vector<std::uint8_t> bytes = store_workspace(*workspace);
        EXPECT_EQ(log.find(warning), std::string::npos);
        PolicySummaryFilter yes{PolicySummaryFilter::Kind::kDecisionAlternative, false, false, 0, 0, "Invest", 0};
        ASSERT_NE(make_filtered_policy_summary(*workspace, *program, yes), nullptr);
        bytes = store_workspace(*workspace);
        EXPECT_NE(log.find(warning), std::string::npos);
        policy_store_release(program->run_contexts[0].own_policy_store, false, 0);
        close_workspace();
        program = nullptr;
        workspace = &open_new_workspace();
        load_workspace(*workspace, bytes);
        for (const auto& d : workspace->documents())
            EXPECT_EQ(dynamic_cast<const CPolicySummaryDoc*>(d.get()), nullptr);
        close_workspace();
        workspace = &open_new_workspace();
    }
}

// A state line of the report: the name right-aligned in 32 columns after a blank, then the
// columns.
std::string report_line(const std::string& name, const std::string& columns) {
    return "\r\n " + std::string(32 - name.size(), ' ') + name + ": " + columns;
}
// A value column of 22 characters, left-aligned.
std::string left22(const std::string& v) { return v + std::string(22 - v.size(), ' '); }

TEST_F(PolicySummaryTest, ReportListsDecisionsThenChancesAsDeclared) {
    const PolicySummary s = compute_policy_summary(run(kSurvey));
    const std::string dno = "\r\n                 (does not occur): ";
    const std::string expected =
        "-------- Decision Nodes --------"
        "\r\n\r\nTest" + report_line("test", "1.0") + report_line("skip", "0.0") + dno + "0.0" +
        "\r\n\r\nInvest" + report_line("yes", "0.6") + report_line("no", "0.4") + dno + "0.0" +
        "\r\n\r\n\r\n--------- Chance Nodes ---------"
        "\r\n\r\nMarket" + report_line("good", "0.6") + report_line("bad", "0.4") + dno + "0.0" +
        "\r\n\r\nSignal" + report_line("pos", "0.6") + report_line("neg", "0.4") + dno + "0.0" + "\r\n";
    EXPECT_EQ(policy_summary_text(s), expected);
}

TEST_F(PolicySummaryTest, ReportWithCertainEquivalentsHasTwoPolicyColumns) {
    std::string text;
    ASSERT_EQ(read_whole_file(std::string(JOV_SOURCE_DIR) + "/examples/bid.jov", text), 0);
    const PolicySummary s = compute_policy_summary(run(text));
    number_display.decimal_places = 2;
    const std::string dno = "\r\n                 (does not occur): ";
    const std::string columns = "-------- EV --------   -------- CE --------";
    const std::string expected =
        std::string(62 - 11, ' ') + "Policy Type\r\n" + std::string(78 - columns.size(), ' ') + columns +
        "\r\n\r\n"
        "-------- Decision Nodes --------"
        "\r\n\r\nBid" + report_line("high", left22("1.00") + " 0.00") + report_line("low", left22("0.00") + " 1.00") +
        dno + left22("0.00") + " 0.00" +
        "\r\n\r\n\r\n--------- Chance Nodes ---------"
        "\r\n\r\nWin" + report_line("yes", left22("0.30") + " 0.70") + report_line("no", left22("0.70") + " 0.30") +
        dno + left22("0.00") + " 0.00" + "\r\n";
    EXPECT_EQ(policy_summary_text(s), expected);
}


// A controlled event takes its states from the set steps on the policy's paths. By hand: going
// is worth 0.7 x 10 + 0.3 x (-5) = 5.5 against 0, so the policy goes; Plan is then a on the
// good market (0.7) and c on the bad one (0.3), never b (set only where the policy does not go).
// Kept to the good market, Plan is a on every passing path. The report lists it in a third
// section after the chances.
TEST_F(PolicySummaryTest, ControlledEventsFollowTheSetStepsOfThePolicy) {
    const std::string model =
        "controlled Plan.{a, b, c};\n"
        "decision Go.{yes, no};\n"
        "chance Market.{good, bad} = {0.7};\n"
        "value V given Go, Market = 10, -5, 0, 0;\n"
        "sequence:\n"
        "decide to Go.yes then gamble on Market.good then set Plan.a then get V\n"
        "                             on Market.bad then set Plan.c then get V\n"
        "       to Go.no then set Plan.b then get 0\n";
    RunContext& c = run(model);
    const PolicySummary s = compute_policy_summary(c);
    ASSERT_EQ(s.events.size(), 3u);
    const PolicySummaryEvent& plan = event(s, "Plan");
    EXPECT_TRUE(plan.controlled);
    EXPECT_FALSE(plan.decision);
    expect_probs(plan, {0.7, 0.0, 0.3});
    expect_probs(event(s, "Go"), {1.0, 0.0});
    expect_probs(event(s, "Market"), {0.7, 0.3});

    PolicySummaryFilter good{PolicySummaryFilter::Kind::kChanceOutcome, false, false, 0, 0, "Market", 0};
    const PolicySummary kept = compute_policy_summary(c, good);
    EXPECT_NEAR(kept.passed_ev, 0.7, 1e-12);
    expect_probs(event(kept, "Plan"), {1.0, 0.0, 0.0});

    const std::string dno = "\r\n                 (does not occur): ";
    const std::string text = policy_summary_text(s);
    const std::string controlled = "\r\n\r\n\r\n------- Controlled Nodes -------"
                                   "\r\n\r\nPlan" + report_line("a", "0.7") + report_line("b", "0.0") +
                                   report_line("c", "0.3") + dno + "0.0" + "\r\n";
    ASSERT_GE(text.size(), controlled.size());
    EXPECT_EQ(text.substr(text.size() - controlled.size()), controlled) << text;
    EXPECT_LT(text.find("--------- Chance Nodes ---------"), text.find("------- Controlled Nodes -------"));

    // Kept in the workspace file as a controlled event.
    CPolicySummaryDoc* doc = make_policy_summary_document(*workspace, *program);
    ASSERT_NE(doc, nullptr);
    Reopen();
    const CPolicySummaryDoc* loaded = nullptr;
    for (const auto& d : workspace->documents())
        if (auto* sd = dynamic_cast<const CPolicySummaryDoc*>(d.get())) loaded = sd;
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(event(loaded->summary, "Plan").controlled);
    EXPECT_TRUE(event(loaded->summary, "Go").decision);
    EXPECT_FALSE(event(loaded->summary, "Market").controlled);
}


// Recorded only down to the last decision, the survey's data does not reach the market. A
// filter on the market's outcome then gives the unfiltered summary under the default title
// (by hand: invest 0.6, not 0.4); a filter on the signal, which the data holds, still keeps
// only the positive signal's paths (P 0.6), on all of which the policy invests.
TEST_F(PolicySummaryTest, AFilterOnAnEventBelowTheRecordedDataGivesTheWholeSummary) {
    run(kSurvey, 0);
    ASSERT_TRUE(event(compute_policy_summary(program->run_contexts[0]), "Market").flags & kSummaryNotRecordedEv);
    PolicySummaryFilter good{PolicySummaryFilter::Kind::kChanceOutcome, false, false, 0, 0, "Market", 0};
    CPolicySummaryDoc* whole = make_filtered_policy_summary(*workspace, *program, good);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->filter.kind, PolicySummaryFilter::Kind::kNone);
    EXPECT_FALSE(whole->summary.filtered);
    EXPECT_EQ(whole->title.find("Filter"), std::string::npos) << whole->title;
    expect_probs(event(whole->summary, "Invest"), {0.6, 0.4});

    PolicySummaryFilter positive{PolicySummaryFilter::Kind::kChanceOutcome, false, false, 0, 0, "Signal", 0};
    CPolicySummaryDoc* kept = make_filtered_policy_summary(*workspace, *program, positive);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->title, "Chance Outcome Filter; Signal: pos");
    EXPECT_NEAR(kept->summary.passed_ev, 0.6, 1e-12);
    expect_probs(event(kept->summary, "Invest"), {1.0, 0.0});
}

// Recorded one level short of the survey's last decision (Invest lies below the data), the
// policy data is not at full depth: a filter asked for then makes the unfiltered summary under
// the default title, whatever the filter. By hand: the policy tests (1, 0) and the signal is
// positive with 0.6; Invest is not in the data. Recorded to the last decision, the same filter
// applies.
TEST_F(PolicySummaryTest, DataShortOfTheLastDecisionIsSummarisedUnfiltered) {
    run(kSurvey, -1);
    RunContext& c = program->run_contexts[0];
    EXPECT_FALSE(policy_data_at_full_depth(c));
    PolicySummaryFilter positive{PolicySummaryFilter::Kind::kChanceOutcome, false, false, 0, 0, "Signal", 0};
    PolicySummaryFilter range{PolicySummaryFilter::Kind::kObjective, true, true, 50.0, 100.0, "", -1};
    for (const PolicySummaryFilter& asked : {positive, range}) {
        SCOPED_TRACE(static_cast<int>(asked.kind));
        CPolicySummaryDoc* doc = make_filtered_policy_summary(*workspace, *program, asked);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->filter.kind, PolicySummaryFilter::Kind::kNone);
        EXPECT_FALSE(doc->summary.filtered);
        EXPECT_EQ(doc->title.find("Filter"), std::string::npos) << doc->title;
        EXPECT_NEAR(doc->summary.passed_ev, 1.0, 1e-12);
        expect_probs(event(doc->summary, "Test"), {1.0, 0.0});
        expect_probs(event(doc->summary, "Signal"), {0.6, 0.4});
        EXPECT_TRUE(event(doc->summary, "Invest").flags & kSummaryNotRecordedEv);
    }

    run(kSurvey, 0);
    EXPECT_TRUE(policy_data_at_full_depth(program->run_contexts[0]));
    CPolicySummaryDoc* kept = make_filtered_policy_summary(*workspace, *program, positive);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->title, "Chance Outcome Filter; Signal: pos");
    EXPECT_NEAR(kept->summary.passed_ev, 0.6, 1e-12);
}

// The survey tree has 12 paths (testing: 2 signals x 2 choices x 2 markets; skipping: 2 x 2);
// a model with a utility function walks them once for each policy. Past 1000 paths the summary
// is made under the run status.
TEST_F(PolicySummaryTest, PathCountOfTheSummaryAndItsStatusText) {
    RunContext& c = run(kSurvey);
    CompiledModel& model = *c.compiled_model;
    EXPECT_DOUBLE_EQ(policy_summary_path_count(model), 12.0);
    model.utility_defined = 1;
    EXPECT_DOUBLE_EQ(policy_summary_path_count(model), 24.0);
    model.utility_defined = 0;
    EXPECT_EQ(policy_summary_status_text(12.0), "Path count: 12");
    EXPECT_EQ(policy_summary_status_text(1001.0), "Path count: 1001");
    EXPECT_EQ(kPolicySummaryQuietPaths, 1000.0);
}

// The full range of the objective-function filter: from the first chart of the model's risk
// profiles, the lowest minimum and highest maximum of its EV profiles (and CE profiles when
// certain equivalents are computed), widened by 5% below, then 5% of the new range above.
TEST_F(PolicySummaryTest, FullRangeComesFromTheModelsRiskProfileChart) {
    using testing_profiles::make_points;
    DistribList& list = workspace->distribList;
    const int other = list.Add(make_points({{-1000, 1}}), "Other", 0, 8, 2, 0, 0, -1);
    const int ev = list.Add(make_points({{-10, 0.5}, {30, 0.5}}), "EV", 0, 7, 2, 0, 0, -1);
    const int ce = list.Add(make_points({{-20, 0.5}, {25, 0.5}}), "CE", 0, 7, 3, 0, 0, -1);
    auto& first = static_cast<CDistribDoc&>(workspace->AddDocument(make_document<CDistribDoc>(test_workspace())));
    first.slots[0].data = list.GetData(other);
    first.slots[0].kind = 2;
    auto& chart = static_cast<CDistribDoc&>(workspace->AddDocument(make_document<CDistribDoc>(test_workspace())));
    chart.slots[0].data = list.GetData(ev);
    chart.slots[0].kind = 2;
    chart.slots[5].data = list.GetData(ce);
    chart.slots[5].kind = 3;

    // EV only: -10 to 30, then -10 - 2 = -12 and 30 + 0.05 x 42 = 32.1.
    const std::optional<ObjectiveRange> plain = policy_summary_full_range(*workspace, 7, false);
    ASSERT_TRUE(plain.has_value());
    EXPECT_NEAR(plain->low, -12.0, 1e-12);
    EXPECT_NEAR(plain->high, 32.1, 1e-12);
    // With the CE profile: -20 to 30, then -22.5 and 30 + 0.05 x 52.5 = 32.625.
    const std::optional<ObjectiveRange> both = policy_summary_full_range(*workspace, 7, true);
    ASSERT_TRUE(both.has_value());
    EXPECT_NEAR(both->low, -22.5, 1e-12);
    EXPECT_NEAR(both->high, 32.625, 1e-12);
    // The other model's chart gives its own; a model without a chart none.
    const std::optional<ObjectiveRange> eight = policy_summary_full_range(*workspace, 8, false);
    ASSERT_TRUE(eight.has_value());
    EXPECT_NEAR(eight->low, -1000.0, 1e-12);
    EXPECT_FALSE(policy_summary_full_range(*workspace, 9, true).has_value());
}

}  // namespace
}  // namespace jov
