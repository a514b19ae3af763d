// The risk-profile outputs of a run command: profiles per alternative of the initial decision,
// profiles of every attribute with their names, the chart style, and the summary of a
// fault-tree calculation. The profiles are worked out by hand from the models' numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/number_display.h"
#include "engine/collector.h"
#include "engine/run_context.h"
#include "portfolio/portfolio.h"
#include "results/distribution_document.h"
#include "results/results_lifecycle.h"
#include "results/risk_profile_statistics.h"
#include "runs/prepare.h"
#include "runs/risk_profile.h"
#include "runs/run_driver.h"
#include "tests/support/model_fixture.h"
#include "tests/support/output_views.h"
#include "tests/support/run_fixture.h"
#include "tests/support/workspace_holder.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// D.a pays 10 (C.x, 0.25) or 20 (C.y, 0.75): 17.5 on average; D.b pays 0 or 40: 30.
constexpr char kTwoAlternatives[] =
    "decision D.{a, b};\n"
    "chance C.{x, y} = {0.25};\n"
    "value V given D, C = 10, 20, 0, 40;\n"
    "sequence:\n"
    "decide on D then gamble on C then get V\n";

class RiskProfileOutputsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }
    void SetUp() override {
        workspace = &open_new_workspace();
        init_numeric_settings(number_display);
    }
    void TearDown() override { close_workspace(); }

    CEditTextDoc& add_program(const std::string& text) {
        CEditTextDoc& p = workspace->AddProgram("program for batch run");
        p.SetText(text);
        p.run_options.evaluation_method = 1;
        p.run_options.policy_tree = 0;
        p.run_options.risk_profile = 1;
        workspace->SetMainModel(&p);
        set_collect_mode(p.run_contexts[0].distribution_collector, 0, 0, 0);
        return p;
    }

    struct Stored {
        std::string name;
        int kind, sub1, sub2;
        const std::uint8_t* data;
    };
    std::vector<Stored> stored() const {
        std::vector<Stored> out;
        const DistribList& list = workspace->distribList;
        for (int i = 0; i < static_cast<int>(list.entries().size()); ++i)
            out.push_back({list.GetName(i), list.GetKind(i), list.GetSubIndex(i, 1),
                           list.GetSubIndex(i, 2), list.GetData(i)});
        return out;
    }
    std::vector<const CDistribDoc*> charts() const {
        std::vector<const CDistribDoc*> out;
        for (const auto& d : workspace->documents())
            if (const auto* c = dynamic_cast<const CDistribDoc*>(d.get())) out.push_back(c);
        return out;
    }

    std::string log;
    CJovDoc* workspace = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

void expect_profile(const std::uint8_t* block, double mean, double p10, double p50, double p90) {
    ASSERT_NE(block, nullptr);
    EXPECT_DOUBLE_EQ(risk_profile_mean(block), mean);
    std::vector<double> values;
    ASSERT_EQ(risk_profile_percentiles(block, {0.1, 0.5, 0.9}, values), 1);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_DOUBLE_EQ(values[0], p10);
    EXPECT_DOUBLE_EQ(values[1], p50);
    EXPECT_DOUBLE_EQ(values[2], p90);
}

// Asked for (1), each alternative of the first decision gets its profile; switched off (0) the
// run has the one profile of the objective under the best alternative.
TEST_F(RiskProfileOutputsTest, InitialDecisionAlternativesGetAProfileEach) {
    for (const int option : {0, 1}) {
        SCOPED_TRACE(option);
        workspace = &open_new_workspace();
        log.clear();
        CEditTextDoc& p = add_program(kTwoAlternatives);
        p.run_options.initial_alternatives_profile = option;
        ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
        const std::vector<Stored> profiles = stored();
        if (option == 0) {
            ASSERT_EQ(profiles.size(), 1u);
            EXPECT_EQ(profiles[0].name, "Expected Value");
            EXPECT_EQ(profiles[0].kind, 1);
            // The best alternative, b: 0 with 0.25, 40 with 0.75.
            expect_profile(profiles[0].data, 30.0, 0.0, 40.0, 40.0);
            EXPECT_EQ(log.find("Initial alternative"), std::string::npos) << log;
            continue;
        }
        ASSERT_EQ(profiles.size(), 2u);
        EXPECT_EQ(profiles[0].name, "a");
        EXPECT_EQ(profiles[1].name, "b");
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(profiles[static_cast<std::size_t>(k)].kind, 3);
            EXPECT_EQ(profiles[static_cast<std::size_t>(k)].sub1, k);
            EXPECT_EQ(profiles[static_cast<std::size_t>(k)].sub2, 0);
        }
        // a: 10 reaches 10 %, 20 reaches 50 % and 90 %; b: 0, then 40.
        expect_profile(profiles[0].data, 17.5, 10.0, 20.0, 20.0);
        expect_profile(profiles[1].data, 30.0, 0.0, 40.0, 40.0);
        EXPECT_NE(log.find("Initial alternative: a\r\nEV: 17.5\r\nPercentiles:\r\n10th,\t50th,"
                           "\t90th\r\n10.0,\t20.0,\t20.0\r\n\r\n"
                           "Initial alternative: b\r\nEV: 30.0\r\nPercentiles:\r\n10th,\t50th,"
                           "\t90th\r\n0.0,\t40.0,\t40.0\r\n\r\n"),
                  std::string::npos)
            << log;
        // One chart shows the alternatives side by side.
        const auto shown = charts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->slots[0].data, profiles[0].data);
        EXPECT_EQ(shown[0]->slots[1].data, profiles[1].data);
        // The initial decision is the run's only: nothing of it stays for the next run.
        EXPECT_EQ(p.run_contexts[0].rollback_state.profile.node_of_interest, nullptr);
    }
}

// A run deletes the model's old profiles; a chart left without any is closed, the chart of
// the new profile stays.
// Values that round to zero at the log's decimal places are written "0.0", never "-0.0": the
// objective pays -0.02 or 0.01 with even odds, an expected value of -0.005, percentiles -0.02,
// -0.02 and 0.01 (one decimal place).
TEST_F(RiskProfileOutputsTest, AValueThatRoundsToZeroIsLoggedWithoutASign) {
    number_display.decimal_places = 1;
    add_program("chance C.{x, y} = {0.5};\n"
                "value V given C = -0.02, 0.01;\n"
                "sequence:\n"
                "gamble on C then get V\n");
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    EXPECT_NE(log.find("EV: 0.0\r\nPercentiles:\r\n10th,\t50th,\t90th\r\n0.0,\t0.0,\t0.0\r\n"),
              std::string::npos)
        << log;
}

TEST_F(RiskProfileOutputsTest, ChartsLeftWithoutProfilesCloseAfterTheRun) {
    CEditTextDoc& p = add_program(kTwoAlternatives);
    p.run_options.initial_alternatives_profile = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    ASSERT_EQ(charts().size(), 1u);
    p.run_options.initial_alternatives_profile = 0;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    const std::vector<Stored> profiles = stored();
    ASSERT_EQ(profiles.size(), 1u);
    const auto shown = charts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->slots[0].data, profiles[0].data);
}

// A second run of the model gives its new profile to the chart that showed the first: the
// same document, re-pointed at the new profile, which the hand-worked numbers of the changed
// model describe; it comes to the front.
TEST_F(RiskProfileOutputsTest, ASecondRunReusesTheOpenChart) {
    fixture::TestOutputViews views;
    workspace->outputViews = &views;
    struct Forget {
        CJovDoc* workspace;
        ~Forget() { workspace->outputViews = nullptr; }
    } forget{workspace};
    std::vector<const CJovSubDoc*> activated;
    views.activate_document = [&](CJovSubDoc& d) { activated.push_back(&d); };
    CEditTextDoc& p = add_program(kTwoAlternatives);
    p.run_options.initial_alternatives_profile = 0;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    auto shown = charts();
    ASSERT_EQ(shown.size(), 1u);
    const CDistribDoc* chart = shown[0];
    const std::int32_t key = chart->key;
    const std::string title = chart->title;
    EXPECT_TRUE(activated.empty());

    // C.x now has 0.5: b gives 0 or 40, 20 on average, and a 15; b stays best.
    p.SetText(
        "decision D.{a, b};\n"
        "chance C.{x, y} = {0.5};\n"
        "value V given D, C = 10, 20, 0, 40;\n"
        "sequence:\n"
        "decide on D then gamble on C then get V\n");
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    const std::vector<Stored> profiles = stored();
    ASSERT_EQ(profiles.size(), 1u);
    shown = charts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], chart);
    EXPECT_EQ(shown[0]->key, key);
    EXPECT_EQ(chart->title, title);
    EXPECT_EQ(chart->slots[0].kind, 2);
    EXPECT_EQ(chart->slots[0].data, profiles[0].data);
    expect_profile(chart->slots[0].data, 20.0, 0.0, 0.0, 40.0);
    // The chart is the new profile's only user.
    EXPECT_EQ(workspace->distribList.GetUseCount(0), 1);
    EXPECT_EQ(activated, std::vector<const CJovSubDoc*>{chart});
}

// The alternatives' chart of one run takes the alternatives' profiles of the next.
TEST_F(RiskProfileOutputsTest, AnAlternativesChartTakesTheNextRunsAlternatives) {
    CEditTextDoc& p = add_program(kTwoAlternatives);
    p.run_options.initial_alternatives_profile = 1;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    ASSERT_EQ(charts().size(), 1u);
    const CDistribDoc* chart = charts()[0];
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    const std::vector<Stored> profiles = stored();
    ASSERT_EQ(profiles.size(), 2u);
    ASSERT_EQ(charts().size(), 1u);
    EXPECT_EQ(charts()[0], chart);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(chart->slots[static_cast<std::size_t>(k)].kind, -1);
        EXPECT_EQ(chart->slots[static_cast<std::size_t>(k)].data,
                  profiles[static_cast<std::size_t>(k)].data);
    }
    expect_profile(chart->slots[0].data, 17.5, 10.0, 20.0, 20.0);
    expect_profile(chart->slots[1].data, 30.0, 0.0, 40.0, 40.0);
}

// A subtree run names its profile "Subtree Expected Value", and the chart it re-uses gains the
// prefix in its title (and its project-tree label); the next normal run takes it away again.
TEST_F(RiskProfileOutputsTest, ASubtreeRunAddsThePrefixAndANormalRunRemovesIt) {
    fixture::TestOutputViews views;
    workspace->outputViews = &views;
    struct Forget {
        CJovDoc* workspace;
        ~Forget() { workspace->outputViews = nullptr; }
    } forget{workspace};
    std::vector<std::string> relabelled;
    views.retitle_tree_item = [&](CGraphDoc& d) { relabelled.push_back(d.title); };
    CEditTextDoc& p = add_program(kTwoAlternatives);
    p.run_options.initial_alternatives_profile = 0;
    RollbackState& rb = p.run_contexts[0].rollback_state;
    struct Case {
        bool subtree;
        const char* profile;
        const char* title;
    };
    const CDistribDoc* chart = nullptr;
    for (const Case c : {Case{false, "Expected Value", "Profile of D"},
                         Case{true, "Subtree Expected Value", "Subtree Profile of D"},
                         Case{true, "Subtree Expected Value", "Subtree Profile of D"},
                         Case{false, "Expected Value", "Profile of D"}}) {
        SCOPED_TRACE(c.profile);
        relabelled.clear();
        rb.flags.subtree_run = c.subtree ? 1 : 0;
        const bool ran = run_analysis_command(*test_workspace(), kCommandFullTree, true);
        rb.flags.subtree_run = 0;
        ASSERT_TRUE(ran) << log;
        const std::vector<Stored> profiles = stored();
        ASSERT_EQ(profiles.size(), 1u);
        EXPECT_EQ(profiles[0].name, c.profile);
        EXPECT_EQ(profiles[0].kind, 1);
        expect_profile(profiles[0].data, 30.0, 0.0, 40.0, 40.0);
        ASSERT_EQ(charts().size(), 1u);
        if (!chart) {
            // The user's own title for the chart.
            chart = charts()[0];
            const_cast<CDistribDoc*>(chart)->title = "Profile of D";
            EXPECT_TRUE(relabelled.empty());
        } else {
            EXPECT_EQ(charts()[0], chart);
            EXPECT_EQ(relabelled, std::vector<std::string>{c.title});
        }
        EXPECT_EQ(chart->title, c.title);
        EXPECT_EQ(chart->slots[0].data, profiles[0].data);
    }
}

// A subtree run's chart carries the events it held fixed as its sub title: every event active
// with a state, in event-list order, "event.state" (an unnamed state "s" and its number from 1),
// joined by ", ". Events left with a state by the walk but not active are not named.
TEST_F(RiskProfileOutputsTest, ASubtreeRunsChartNamesTheFixedEventsInItsSubTitle) {
    CEditTextDoc& p = add_program(
        "decision D.{a, b};\n"
        "chance E.{lo, hi} = {0.5};\n"
        "chance C.{x, y} = {0.25};\n"
        "chance F = ;\n"
        "value V given D, C = 10, 20, 0, 40;\n"
        "sequence:\n"
        "decide on D then gamble on C then get V\n");
    p.run_options.initial_alternatives_profile = 0;
    RunContext& context = p.run_contexts[0];
    RollbackState& rb = context.rollback_state;
    // A subtree run with nothing fixed: its new chart has no sub title, like a normal run's.
    for (const bool subtree : {false, true}) {
        SCOPED_TRACE(subtree);
        for (const CDistribDoc* chart : charts())
            workspace->CloseDocument(const_cast<CDistribDoc*>(chart));
        rb.flags.subtree_run = subtree ? 1 : 0;
        const bool ran = run_analysis_command(*test_workspace(), kCommandFullTree, true);
        rb.flags.subtree_run = 0;
        ASSERT_TRUE(ran) << log;
        ASSERT_EQ(charts().size(), 1u);
        EXPECT_EQ(charts()[0]->GetTitle(kSubTitle), "");
    }
    ASSERT_NE(context.compiled_model, nullptr);
    std::vector<std::string> order;  // the event list's order
    for (const Event* e = context.compiled_model->event_list; e; e = e->next)
        order.emplace_back(e->name, e->name_length);
    ASSERT_EQ(order.size(), 4u);
    BranchGroup fixed_group{};
    struct Case {
        std::vector<std::pair<std::string, int>> fixed;  // event name, state index
        bool subtree;
    };
    for (const Case& c : {Case{{{"F", 1}, {"E", 1}}, true}, Case{{{"E", 0}}, true},
                          Case{{{"D", 1}, {"C", 0}, {"E", 1}, {"F", 0}}, true},
                          Case{{{"E", 1}}, false}, Case{{}, true}}) {
        std::string expected;  // the same text put together by hand, in the list's order
        if (c.subtree)
            for (const std::string& name : order)
                for (const auto& [fixed, state] : c.fixed) {
                    if (fixed != name) continue;
                    static const std::map<std::string, std::vector<std::string>> states{
                        {"D", {"a", "b"}}, {"E", {"lo", "hi"}}, {"C", {"x", "y"}},
                        {"F", {"s1", "s2"}}};
                    if (!expected.empty()) expected += ", ";
                    expected += name + "." + states.at(name)[static_cast<std::size_t>(state)];
                }
        SCOPED_TRACE(expected);
        std::vector<std::pair<Event*, std::pair<BranchGroup*, int>>> saved;
        for (Event* e = context.compiled_model->event_list; e; e = e->next) {
            saved.push_back({e, {e->current_group, e->current_state}});
            e->current_group = nullptr;
            for (const auto& [name, state] : c.fixed)
                if (std::string(e->name, e->name_length) == name) {
                    e->current_group = &fixed_group;
                    e->current_state = state;
                }
        }
        rb.flags.subtree_run = c.subtree ? 1 : 0;
        EXPECT_EQ(subtree_condition_text(workspace, context), expected);
        rb.flags.subtree_run = 0;
        for (auto& [e, was] : saved) {
            e->current_group = was.first;
            e->current_state = was.second;
        }
    }
}

// Each attribute's chart takes that attribute's profile of the next run, matched by its index.
TEST_F(RiskProfileOutputsTest, AttributeChartsTakeTheirOwnAttributesProfile) {
    CEditTextDoc& p = add_program(
        "chance C.{x, y} = {0.25};\n"
        "value V given C = 1, 3;\n"
        "value W given C = 10, 30;\n"
        "sequence(2, $1 + $2):\n"
        "gamble on C then get V, W\n");
    p.run_options.initial_alternatives_profile = 0;
    set_collect_mode(p.run_contexts[0].distribution_collector, 2, 0, 0);
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    const auto first = charts();
    ASSERT_EQ(first.size(), 2u);
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(first[static_cast<std::size_t>(j)]->slots[0].kind, 4);
        EXPECT_EQ(first[static_cast<std::size_t>(j)]->slots[0].sub_index1, j);
    }
    // C.x now has 0.5: 0.5 x 1 + 0.5 x 3 = 2 and 0.5 x 10 + 0.5 x 30 = 20.
    p.SetText(
        "chance C.{x, y} = {0.5};\n"
        "value V given C = 1, 3;\n"
        "value W given C = 10, 30;\n"
        "sequence(2, $1 + $2):\n"
        "gamble on C then get V, W\n");
    set_collect_mode(p.run_contexts[0].distribution_collector, 2, 0, 0);
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    const std::vector<Stored> profiles = stored();
    ASSERT_EQ(profiles.size(), 2u) << log;
    EXPECT_EQ(charts(), first);
    for (int j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        const CDistribDoc* chart = first[static_cast<std::size_t>(j)];
        const Stored& mine = profiles[static_cast<std::size_t>(j)];
        EXPECT_EQ(mine.sub1, j);
        EXPECT_EQ(chart->slots[0].data, mine.data);
    }
    expect_profile(first[0]->slots[0].data, 2.0, 1.0, 1.0, 3.0);
    expect_profile(first[1]->slots[0].data, 20.0, 10.0, 10.0, 30.0);
}

// A profile the user detached from its run survives the next run's deletion of the model's
// results, and so does the chart that shows it.
TEST_F(RiskProfileOutputsTest, ADetachedProfileOutlivesTheNextRun) {
    CEditTextDoc& p = add_program(kTwoAlternatives);
    p.run_options.initial_alternatives_profile = 0;
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    ASSERT_EQ(charts().size(), 1u);
    CDistribDoc* kept = const_cast<CDistribDoc*>(charts()[0]);
    ASSERT_EQ(kept->DetachRunProfiles("Expected Value", "Mine"), 1);
    const std::uint8_t* block = workspace->distribList.GetData(0);
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    const std::vector<Stored> profiles = stored();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].name, "Mine");
    EXPECT_EQ(profiles[0].kind, 0);
    EXPECT_EQ(profiles[0].data, block);
    EXPECT_EQ(profiles[1].name, "Expected Value");
    EXPECT_EQ(kept->slots[0].data, block);
    expect_profile(kept->slots[0].data, 30.0, 0.0, 40.0, 40.0);
}

// A profile of each attribute, named after its number in a program; values formed from the
// points.
TEST_F(RiskProfileOutputsTest, EveryAttributeGetsItsNamedProfile) {
    CEditTextDoc& p = add_program(
        "chance C.{x, y} = {0.25};\n"
        "value V given C = 1, 3;\n"
        "value W given C = 10, 30;\n"
        "sequence(2, $1 + $2):\n"
        "gamble on C then get V, W\n");
    p.run_options.initial_alternatives_profile = 0;
    set_collect_mode(p.run_contexts[0].distribution_collector, 2, 0, 0);
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    const std::vector<Stored> profiles = stored();
    ASSERT_EQ(profiles.size(), 2u) << log;
    EXPECT_EQ(profiles[0].name, "Attribute1");
    EXPECT_EQ(profiles[1].name, "Attribute2");
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(profiles[static_cast<std::size_t>(j)].kind, 15);
        EXPECT_EQ(profiles[static_cast<std::size_t>(j)].sub1, j);
    }
    // By hand: 0.25 x 1 + 0.75 x 3 = 2.5; 0.25 x 10 + 0.75 x 30 = 25.
    expect_profile(profiles[0].data, 2.5, 1.0, 3.0, 3.0);
    expect_profile(profiles[1].data, 25.0, 10.0, 30.0, 30.0);
    EXPECT_NE(log.find("EV (formed): 2.5\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("EV (formed): 25.0\r\n"), std::string::npos) << log;
}

// The chart shows probabilities (a histogram) when the run options say so, cumulative
// probabilities when they say so or say nothing for a model that is not simulated.
TEST_F(RiskProfileOutputsTest, ChartStyleFollowsTheGraphFormat) {
    struct Case {
        int format;
        bool histogram;
    };
    for (const Case c : {Case{-1, false}, Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.format);
        workspace = &open_new_workspace();
        CEditTextDoc& p = add_program(kTwoAlternatives);
        p.run_options.initial_alternatives_profile = 0;
        p.run_options.distribution_graph_format = c.format;
        ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
        const auto shown = charts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ((shown[0]->mode_flags & kModeHistogram) != 0, c.histogram);
        // The chart's y axis is titled by its style.
        EXPECT_EQ(shown[0]->GetTitle(kYTitle),
                  c.histogram ? "Probability" : "Cumulative Probability");
    }
}

// A portfolio run files its profiles under the portfolio's key, not the model's.
TEST_F(RiskProfileOutputsTest, APortfolioRunFilesItsProfilesUnderThePortfolioKey) {
    CEditTextDoc& p = add_program(kTwoAlternatives);
    p.run_options.initial_alternatives_profile = 0;
    RunContext* const prepared = prepare_analysis_run(*workspace, kFirstRunContext, false, false, kReplayNone, false);
    ASSERT_NE(prepared, nullptr) << log;
    RunBinding binding(*prepared);
    RunContext& context = *prepared;
    const std::int32_t saved_key = portfolio_of(*workspace).Key;
    portfolio_of(*workspace).Key = p.key + 17;
    context.rollback_state.flags.portfolio_run = 1;
    const auto saved_service = workspace_services.portfolio.key;
    workspace_services.portfolio.key = [](const CJovDoc& w) { return portfolio_of(w).Key; };
    AnalysisRequest request;
    request.method = AnalysisMethod::kFullEnumeration;
    request.outputs.risk_profile = true;
    run_decision_analysis(test_workspace(), context, request);
    context.rollback_state.flags.portfolio_run = 0;
    const DistribList& list = workspace->distribList;
    ASSERT_EQ(list.entries().size(), 1u) << log;
    EXPECT_EQ(list.GetModelKey(0), p.key + 17);
    // Its chart belongs to the portfolio as well.
    int charts = 0;
    for (const auto& d : workspace->documents())
        if (const auto* chart = dynamic_cast<const CDistribDoc*>(d.get())) {
            ++charts;
            EXPECT_EQ(chart->main_model_key, p.key + 17);
        }
    EXPECT_EQ(charts, 1);
    workspace_services.portfolio.key = saved_service;
    portfolio_of(*workspace).Key = saved_key;
}

// A main model that is a fault tree: the run computes a probability.
class FaultTreeStandIn : public CEditTextDoc {
public:
    bool IsFaultTree() const override { return true; }
};

TEST_F(RiskProfileOutputsTest, FaultTreeCalculationSummarisesAProbability) {
    CEditTextDoc& p = add_program(kTwoAlternatives);
    RunContext& context = p.run_contexts[0];
    log.clear();
    EXPECT_EQ(write_summary(workspace, context, 0.4, 0.0, "\r\n", nullptr),
              "Analysis Complete.\n\r\nExpected value = 0.4\r\n");

    auto& tree = static_cast<FaultTreeStandIn&>(
        workspace->AddDocument(make_document<FaultTreeStandIn>(test_workspace())));
    workspace->mainModel = &tree;
    log.clear();
    EXPECT_EQ(write_summary(workspace, context, 0.4, 0.0, "\r\n", nullptr),
              "Calculation Complete.\n\r\nProbability = 0.4\r\n");
    EXPECT_EQ(log, "\r\nProbability = 0.4\r\n");
    workspace->mainModel = &p;
}

}  // namespace
}  // namespace jov
