// Value correlations of a decision analysis: the bars of the chart against correlations
// computed here from the endpoints of the tree, listed by hand.
#include "runs/value_correlations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "engine/collector.h"
#include "engine/run_context.h"
#include "results/bar_graph_doc.h"
#include "runs/prepare.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// One endpoint: its probability and the values of the variables there.
struct Endpoint {
    double p;
    std::map<std::string, double> x;
};

// The probability-weighted correlation of two variables over the endpoints, by the two-pass
// form: means first, then the centred sums.
double weighted_correlation(const std::vector<Endpoint>& endpoints, const std::string& a,
                            const std::string& b) {
    double ma = 0.0, mb = 0.0;
    for (const Endpoint& e : endpoints) {
        ma += e.p * e.x.at(a);
        mb += e.p * e.x.at(b);
    }
    double cov = 0.0, va = 0.0, vb = 0.0;
    for (const Endpoint& e : endpoints) {
        const double da = e.x.at(a) - ma, db = e.x.at(b) - mb;
        cov += e.p * da * db;
        va += e.p * da * da;
        vb += e.p * db * db;
    }
    if (va * vb <= 0.0) return 0.0;
    return cov / std::sqrt(va * vb);
}

// C (x, y, z: 0.2, 0.3, 0.5) then E (u, v: 0.6, 0.4), payoff Prize + Bonus.
constexpr char kTwoGambles[] =
    "chance C.{x, y, z} = {0.2, 0.3};\n"
    "chance E.{u, v} = {0.6};\n"
    "value Prize given C = 10, 4, 7;\n"
    "value Bonus given E = 5, -2;\n"
    "value Fixed = 3;\n"
    "sequence:\n"
    "%sgamble on C then gamble on E then get Prize + Bonus\n";

std::vector<Endpoint> two_gamble_endpoints(double tolerance) {
    const double pc[3] = {0.2, 0.3, 0.5}, prize[3] = {10, 4, 7};
    const double pe[2] = {0.6, 0.4}, bonus[2] = {5, -2};
    std::vector<Endpoint> out;
    for (int c = 0; c < 3; ++c)
        for (int e = 0; e < 2; ++e) {
            const double v = prize[c] + bonus[e];
            // Any exponential utility: the correlation does not change under a linear map of it.
            const double u = tolerance > 0.0 ? -std::exp(-v / tolerance) : v;
            out.push_back({pc[c] * pe[e],
                           {{"Objective", v},
                            {"Utility", u},
                            {"Prize", prize[c]},
                            {"Bonus", bonus[e]},
                            {"Fixed", 3.0},
                            {"C", double(c)},
                            {"E", double(e)}}});
        }
    return out;
}

class ValueCorrelationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }
    void SetUp() override { workspace = &open_new_workspace(); }
    void TearDown() override { close_workspace(); }

    CEditTextDoc& add_program(const std::string& text) {
        CEditTextDoc& p = workspace->AddProgram("program for batch run");
        p.SetText(text);
        p.run_options.evaluation_method = 1;
        p.run_options.value_correlations = 1;
        p.run_options.policy_tree = 0;
        workspace->SetMainModel(&p);
        set_collect_mode(p.run_contexts[0].distribution_collector, 0, 0, 0);
        return p;
    }

    std::vector<CBarGraphDoc*> correlation_charts() {
        std::vector<CBarGraphDoc*> out;
        for (const auto& d : workspace->documents())
            if (auto* bar = dynamic_cast<CBarGraphDoc*>(d.get()))
                if (bar->kind & kBarKindValueCorrelations) out.push_back(bar);
        return out;
    }

    std::string log;
    CJovDoc* workspace = nullptr;
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

std::string program_with(const char* prefix) {
    char text[512];
    std::snprintf(text, sizeof text, kTwoGambles, prefix);
    return text;
}

TEST_F(ValueCorrelationsTest, BarsAreTheWeightedCorrelationsOverTheEndpoints) {
    struct Case {
        const char* name;
        const char* prefix;
        double tolerance;  // 0: no risk attitude
    };
    for (const Case c : {Case{"expected value", "", 0.0},
                         Case{"with a risk attitude", "use tolerance 6 then ", 6.0}}) {
        SCOPED_TRACE(c.name);
        workspace = &open_new_workspace();
        add_program(program_with(c.prefix));
        ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
        const std::vector<CBarGraphDoc*> charts = correlation_charts();
        ASSERT_EQ(charts.size(), 1u) << log;
        const CBarGraphDoc& chart = *charts[0];
        const std::vector<Endpoint> endpoints = two_gamble_endpoints(c.tolerance);
        ASSERT_EQ(chart.series.size(), c.tolerance > 0.0 ? 2u : 1u);
        for (const BarSeries& s : chart.series) {
            const bool ce = s.title == "Certain Equivalent";
            SCOPED_TRACE(s.title);
            const std::string y = ce ? "Utility" : "Objective";
            std::map<std::string, double> seen;
            std::vector<std::int32_t> ids;
            for (const BarItem& bar : s.bars) {
                ASSERT_EQ(bar.points.size(), 1u);
                const BarPoint& point = bar.points[0];
                seen[bar.title] = point.result;
                ids.push_back(bar.id);
                EXPECT_EQ(point.high, point.result > 0.0 ? point.result : 0.0);
                EXPECT_EQ(point.low, point.result <= 0.0 ? point.result : 0.0);
                EXPECT_EQ((bar.flags & kBarCe) != 0, ce);
            }
            // The objective against itself, then every value and event without a value of its
            // name; ids count the bars.
            ASSERT_EQ(seen.size(), 6u);
            for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], std::int32_t(i));
            EXPECT_NEAR(seen.at("Objective Function"), 1.0, 1e-12);
            for (const char* v : {"Prize", "Bonus", "Fixed", "C", "E"})
                EXPECT_NEAR(seen.at(v), weighted_correlation(endpoints, v, y), 1e-12) << v;
            EXPECT_EQ(seen.at("Fixed"), 0.0);  // no spread: no correlation
        }
        EXPECT_EQ(chart.GetTitle(3), "Correlation Coefficient");
        EXPECT_EQ(chart.y_scale[0], -1.0);
        EXPECT_EQ(chart.y_scale[1], 1.0);
        // The run's flag and the hook are gone with the run.
        EXPECT_EQ(workspace->mainModel->run_contexts[0].rollback_state.profile.correlations, 0);
        EXPECT_EQ(collector_globals.correlation_hook, nullptr);
    }
}

TEST_F(ValueCorrelationsTest, ASecondRunRefillsTheChartAndKeepsItsTitle) {
    add_program(program_with(""));
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    ASSERT_EQ(correlation_charts().size(), 1u);
    correlation_charts()[0]->title = "My correlations";
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    const std::vector<CBarGraphDoc*> charts = correlation_charts();
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_EQ(charts[0]->title, "My correlations");
    ASSERT_EQ(charts[0]->series.size(), 1u);
    EXPECT_EQ(charts[0]->series.front().bars.size(), 6u);
}

TEST_F(ValueCorrelationsTest, CoefficientOfSumsMatchesTheTwoPassForm) {
    // Three endpoints (p, x, y) by hand.
    const double p[3] = {0.25, 0.25, 0.5}, x[3] = {1, 2, 4}, y[3] = {3, 1, -2};
    CorrelationSums sx, so;
    std::vector<Endpoint> endpoints;
    for (int i = 0; i < 3; ++i) {
        sx.s1 += p[i] * x[i];
        sx.s2 += p[i] * x[i] * x[i];
        sx.s3 += p[i] * x[i] * y[i];
        sx.s4 += p[i];
        so.s1 += p[i] * y[i];
        so.s2 += p[i] * y[i] * y[i];
        so.s3 += p[i] * y[i] * y[i];
        so.s4 += p[i];
        endpoints.push_back({p[i], {{"x", x[i]}, {"y", y[i]}}});
    }
    EXPECT_NEAR(correlation_coefficient(sx, so, 1e-12), weighted_correlation(endpoints, "x", "y"),
                1e-12);
    EXPECT_NEAR(correlation_coefficient(so, so, 1e-12), 1.0, 1e-12);
    // No spread, or a covariance within the threshold, gives 0; so does a value that is no
    // number.
    CorrelationSums flat{3 * 1.0, 9 * 1.0, 3 * so.s1, 1.0};
    EXPECT_EQ(correlation_coefficient(flat, so, 1e-12), 0.0);
    EXPECT_EQ(correlation_coefficient(sx, so, 10.0), 0.0);
    CorrelationSums not_a_number = sx;
    not_a_number.s1 = std::nan("");
    EXPECT_EQ(correlation_coefficient(not_a_number, so, 1e-12), 0.0);
}

// A decision D (low, high) and a chance event C (x, y, z: 0.2, 0.5, 0.3), in either order; the
// payoff Stake + Prize + Bonus.
constexpr char kDecisionProgram[] =
    "decision D.{low, high};\n"
    "chance C.{x, y, z} = {0.2, 0.5};\n"
    "value Stake given D = 2, 5;\n"
    "value Prize given C = 10, -4, 3;\n"
    "value Bonus given D, C = 1, 0, 2, 15, -9, 4;\n"
    "sequence:\n"
    "%s%s then get Stake + Prize + Bonus\n";

// The endpoints of the policy that a plain enumeration of the decision program chooses: the
// alternative of best expected value (utility false) or best expected utility (true), for every
// state of C when C comes first.
std::vector<Endpoint> decision_policy_endpoints(bool chance_first, double tolerance,
                                                bool utility) {
    const double pc[3] = {0.2, 0.5, 0.3}, stake[2] = {2, 5}, prize[3] = {10, -4, 3};
    const double bonus[2][3] = {{1, 0, 2}, {15, -9, 4}};
    auto endpoint = [&](int d, int c, double p) {
        const double v = stake[d] + prize[c] + bonus[d][c];
        const double u = tolerance > 0.0 ? -std::exp(-v / tolerance) : v;
        return Endpoint{p,
                        {{"Objective", v},
                         {"Utility", u},
                         {"Stake", stake[d]},
                         {"Prize", prize[c]},
                         {"Bonus", bonus[d][c]},
                         {"D", double(d)},
                         {"C", double(c)}}};
    };
    auto score = [&](const std::vector<Endpoint>& ends) {
        double sum = 0.0;
        for (const Endpoint& e : ends) sum += e.p * e.x.at(utility ? "Utility" : "Objective");
        return sum;
    };
    // The first alternative stays unless a later one is strictly better.
    auto best_of = [&](auto&& alternative) {
        std::vector<Endpoint> best = alternative(0);
        const std::vector<Endpoint> other = alternative(1);
        return score(other) > score(best) ? other : best;
    };
    std::vector<Endpoint> out;
    if (chance_first) {
        for (int c = 0; c < 3; ++c)
            for (const Endpoint& e : best_of([&](int d) {
                     return std::vector<Endpoint>{endpoint(d, c, pc[c])};
                 }))
                out.push_back(e);
    } else {
        out = best_of([&](int d) {
            std::vector<Endpoint> ends;
            for (int c = 0; c < 3; ++c) ends.push_back(endpoint(d, c, pc[c]));
            return ends;
        });
    }
    return out;
}

// With a decision the sums follow the chosen policy: each series holds the endpoints of the
// alternatives chosen on its side (expected value or expected utility), not those of every
// alternative. A run that records its endpoints takes the general walk, the others the plain
// one.
TEST_F(ValueCorrelationsTest, SumsFollowThePolicyChosenAtEveryDecision) {
    struct Case {
        const char* name;
        bool chance_first;
        double tolerance;  // 0: no risk attitude
        bool record_endpoints;
    };
    for (const Case c : {Case{"decision first", false, 0.0, false},
                         Case{"decision first, with a risk attitude", false, 6.0, false},
                         Case{"chance first", true, 0.0, false},
                         Case{"chance first, with a risk attitude", true, 6.0, false},
                         Case{"decision first, recorded", false, 6.0, true},
                         Case{"chance first, recorded", true, 6.0, true}}) {
        SCOPED_TRACE(c.name);
        workspace = &open_new_workspace();
        char text[1024];
        std::snprintf(text, sizeof text, kDecisionProgram,
                      c.tolerance > 0.0 ? "use tolerance 6 then " : "",
                      c.chance_first ? "gamble on C then decide on D"
                                     : "decide on D then gamble on C");
        add_program(text).run_options.record_endpoints = c.record_endpoints ? 1 : 0;
        ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
        const std::vector<CBarGraphDoc*> charts = correlation_charts();
        ASSERT_EQ(charts.size(), 1u) << log;
        ASSERT_EQ(charts[0]->series.size(), c.tolerance > 0.0 ? 2u : 1u);
        for (const BarSeries& s : charts[0]->series) {
            const bool ce = s.title == "Certain Equivalent";
            SCOPED_TRACE(s.title);
            const std::vector<Endpoint> endpoints =
                decision_policy_endpoints(c.chance_first, c.tolerance, ce);
            const std::string y = ce ? "Utility" : "Objective";
            std::map<std::string, double> seen;
            for (const BarItem& bar : s.bars) seen[bar.title] = bar.points.at(0).result;
            // Every variable is accumulated at every endpoint of the policy, so every one is
            // shown.
            ASSERT_EQ(seen.size(), 6u) << log;
            EXPECT_NEAR(seen.at("Objective Function"), 1.0, 1e-12);
            for (const char* v : {"Stake", "Prize", "Bonus", "D", "C"})
                EXPECT_NEAR(seen.at(v), weighted_correlation(endpoints, v, y), 1e-12) << v;
        }
    }
    // By hand, decision first without a risk attitude: low has the expected value
    // 0.2 x 13 + 0.5 x -2 + 0.3 x 7 = 3.7, high 0.2 x 30 + 0.5 x -8 + 0.3 x 12 = 5.6, so the
    // policy takes high. Over its endpoints Prize (10, -4, 3) has mean 0.9 and variance 29.89,
    // the objective variance 223.84, their covariance 81.76: r = 81.76 / sqrt(29.89 x 223.84).
    workspace = &open_new_workspace();
    char text[1024];
    std::snprintf(text, sizeof text, kDecisionProgram, "", "decide on D then gamble on C");
    add_program(text);
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    ASSERT_EQ(correlation_charts().size(), 1u) << log;
    std::map<std::string, double> seen;
    for (const BarItem& bar : correlation_charts()[0]->series.front().bars)
        seen[bar.title] = bar.points.at(0).result;
    EXPECT_NEAR(seen.at("Prize"), 81.76 / std::sqrt(29.89 * 223.84), 1e-12);
    EXPECT_NEAR(seen.at("Prize"), 0.99956, 1e-5);
    EXPECT_EQ(seen.at("Stake"), 0.0);  // one alternative: no spread
    EXPECT_EQ(seen.at("D"), 0.0);
}

// An asymmetric tree: D.a ends at once with Base, D.b gambles on C (x, y, z: 0.2, 0.5, 0.3) and
// gets Win + Bonus. Side takes Win under a, where C has no state, so that cell cannot be
// computed; under b it takes Bonus. a is rolled back first.
constexpr char kAsymmetricProgram[] =
    "decision D.{a, b};\n"
    "chance C.{x, y, z} = {0.2, 0.5};\n"
    "value Win given C = 20, 5, 11;\n"
    "value Bonus given C = 1, 9, -4;\n"
    "value Side given D = Win, Bonus;\n"
    "value Base = %s;\n"
    "sequence:\n"
    "decide on D.a then get Base\n"
    "       on D.b then gamble on C then get Win + Bonus\n";

// The endpoints of the asymmetric program's chosen policy, by plain enumeration; the variables
// that cannot be computed on a branch are absent from its endpoints.
std::vector<Endpoint> asymmetric_policy_endpoints(double base) {
    const double pc[3] = {0.2, 0.5, 0.3}, win[3] = {20, 5, 11}, bonus[3] = {1, 9, -4};
    std::vector<Endpoint> a = {{1.0,
                                {{"Objective", base},
                                 {"Base", base},
                                 {"D", 0.0}}}};
    std::vector<Endpoint> b;
    for (int c = 0; c < 3; ++c) {
        const double v = win[c] + bonus[c];
        b.push_back({pc[c],
                     {{"Objective", v},
                      {"Win", win[c]},
                      {"Bonus", bonus[c]},
                      {"Side", bonus[c]},
                      {"Base", base},
                      {"D", 1.0},
                      {"C", double(c)}}});
    }
    auto score = [&](const std::vector<Endpoint>& ends) {
        double sum = 0.0;
        for (const Endpoint& e : ends) sum += e.p * e.x.at("Objective");
        return sum;
    };
    return score(b) > score(a) ? b : a;
}

// A value's cell that cannot be computed on the alternative not chosen does not hide the value
// when the chosen alternative computes it at every endpoint; a cell that the chosen alternative
// cannot compute still does. Checked against a plain enumeration of the chosen policy.
TEST_F(ValueCorrelationsTest, OnlyTheCellThatCannotBeComputedIsLeftOut) {
    // Base 3: a has the expected value 3, b 0.2 x 21 + 0.5 x 14 + 0.3 x 7 = 13.3; b is chosen.
    {
        char text[1024];
        std::snprintf(text, sizeof text, kAsymmetricProgram, "3");
        add_program(text);
        ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
        const std::vector<CBarGraphDoc*> charts = correlation_charts();
        ASSERT_EQ(charts.size(), 1u) << log;
        ASSERT_EQ(charts[0]->series.size(), 1u);
        const std::vector<Endpoint> endpoints = asymmetric_policy_endpoints(3.0);
        ASSERT_EQ(endpoints.size(), 3u);  // the enumerator chose b
        // Shown: the variables present at every endpoint of the chosen policy.
        std::map<std::string, double> expected;
        for (const auto& [name, x] : endpoints.front().x) {
            if (name == "Objective") continue;
            bool everywhere = true;
            for (const Endpoint& e : endpoints) everywhere &= e.x.count(name) != 0;
            if (everywhere) expected[name] = weighted_correlation(endpoints, name, "Objective");
        }
        ASSERT_EQ(expected.count("Side"), 1u);
        std::map<std::string, double> seen;
        for (const BarItem& bar : charts[0]->series.front().bars)
            seen[bar.title] = bar.points.at(0).result;
        EXPECT_NEAR(seen.at("Objective Function"), 1.0, 1e-12);
        seen.erase("Objective Function");
        std::string shown;
        for (const auto& [name, r] : seen) shown += name + " ";
        ASSERT_EQ(seen.size(), expected.size()) << shown;
        for (const auto& [name, r] : expected) {
            ASSERT_EQ(seen.count(name), 1u) << name;
            EXPECT_NEAR(seen.at(name), r, 1e-12) << name;
        }
        // By hand: Side is Bonus on the endpoints of b (1, 9, -4 against 21, 14, 7; means 3.5
        // and 13.3), covariance 0.2 x -2.5 x 7.7 + 0.5 x 5.5 x 0.7 + 0.3 x -7.5 x -6.3 = 12.25.
        EXPECT_NEAR(seen.at("Side"), seen.at("Bonus"), 1e-12);
        EXPECT_GT(seen.at("Side"), 0.0);
    }
    // With a Base of 30 the policy takes a, where Side's cell cannot be computed: no Side bar.
    workspace = &open_new_workspace();
    char text[1024];
    std::snprintf(text, sizeof text, kAsymmetricProgram, "30");
    add_program(text);
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    ASSERT_EQ(correlation_charts().size(), 1u) << log;
    std::map<std::string, double> seen;
    for (const BarItem& bar : correlation_charts()[0]->series.front().bars)
        seen[bar.title] = bar.points.at(0).result;
    EXPECT_EQ(seen.count("Side"), 0u);
    EXPECT_EQ(seen.count("Base"), 1u);
    EXPECT_EQ(seen.count("D"), 1u);
}

// A run that fails at an endpoint takes its sums with it: no hook and no sums are left for the
// rollback, no chart is made, and the next run collects its own from the start.
TEST_F(ValueCorrelationsTest, AFailedRunLeavesNoSumsBehind) {
    CEditTextDoc& program = add_program(
        "chance C.{x, y} = {0.5};\n"
        "value Prize given C = 2, 0;\n"
        "sequence:\n"
        "gamble on C then get 8/Prize\n");
    EXPECT_FALSE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    EXPECT_EQ(collector_globals.correlation_hook, nullptr);
    EXPECT_EQ(collector_globals.correlation_sink, nullptr);
    EXPECT_EQ(collector_globals.correlation_sums[0], nullptr);
    EXPECT_TRUE(correlation_charts().empty());

    program.SetText(
        "chance C.{x, y} = {0.5};\n"
        "value Prize given C = 2, 4;\n"
        "sequence:\n"
        "gamble on C then get 8/Prize\n");
    ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    ASSERT_EQ(correlation_charts().size(), 1u) << log;
    std::map<std::string, double> seen;
    for (const BarItem& bar : correlation_charts()[0]->series.front().bars)
        seen[bar.title] = bar.points.at(0).result;
    // Two endpoints: Prize 2 and 4 against 4 and 2 are perfectly anticorrelated.
    EXPECT_NEAR(seen.at("Prize"), -1.0, 1e-12);
    EXPECT_NEAR(seen.at("Objective Function"), 1.0, 1e-12);
    EXPECT_EQ(collector_globals.correlation_hook, nullptr);
    EXPECT_EQ(collector_globals.correlation_sink, nullptr);
}

TEST_F(ValueCorrelationsTest, TheObjectiveAloneSwitchesTheOutputOffWithoutAWord) {
    add_program("sequence:\nget 1\n");
    RunContext& context = workspace->mainModel->run_contexts[0];
    RunContext* const prepared = prepare_analysis_run(*test_workspace(), kFirstRunContext, false, false, kReplayNone, false);
    ASSERT_NE(prepared, nullptr) << log;
    RunBinding binding(*prepared);
    context.rollback_state.profile.correlations = 1;
    CorrelationState correlations;
    begin_correlations(correlations, context);
    EXPECT_EQ(context.rollback_state.profile.correlations, 0);
    EXPECT_EQ(collector_globals.correlation_hook, nullptr);
    EXPECT_TRUE(correlation_charts().empty());
}

}  // namespace
}  // namespace jov
