// The portfolio's outputs from a profile table: measure names, percentile series names, the
// EV/CE data sets and their chart, the percentile charts, the risk/reward, X-Y and
// productivity-ratio charts, the value range and expected/potential value bars and the results
// table. Values are checked against sums and percentiles computed here from the intervals.
#include "results/portfolio_charts.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/number_display.h"
#include "results/bar_graph_doc.h"
#include "results/bar_portfolio_results.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/graph_registry.h"
#include "results/risk_profile_charts.h"
#include "tests/results/profile_builder.h"
#include "tests/support/output_views.h"
#include "tests/support/test_host.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using testing_profiles::Interval;
using testing_profiles::make_profile;

// The run key shared by the whole fixture: the key service returns it, the chart settings carry
// it, and the tests expect it back as the charts' main model key and on the filed portfolio data
// set. The project keys 11 to 13 used later differ from it on purpose, so a mix-up shows.
constexpr std::int32_t kKey = 4711;

// Σ p·midpoint, as the program's statistics define the mean.
double mean_of(const std::vector<Interval>& v) {
    double s = 0.0;
    // Probabilities are not normalised, so they must add up to 1 for the sum to be a mean. For
    // {-50, 0.2} and {10, 0.8} it gives -10 + 8 = -2.
    for (const Interval& i : v) s += i.probability * (i.low + i.high) / 2.0;
    return s;
}

// The midpoint of the first interval at which the running probability reaches the level.
double percentile_of(const std::vector<Interval>& v, double level) {
    // The intervals must stand in ascending order of value, because the running sum follows the
    // order of the list. For probabilities 0.1, 0.1, 0.3, 0.5 on the values 1 to 4 the sums are
    // 0.1, 0.2, 0.5 and 1, so level 0.5 gives 3 and level 0.9 gives 4.
    double cumulative = 0.0;
    for (const Interval& i : v) {
        cumulative += i.probability;
        // The small tolerance lets a sum that rounding left just under the level still count as
        // reaching it; without it the result would jump to the next interval.
        if (cumulative >= level - 1e-12) return (i.low + i.high) / 2.0;
    }
    // Reached when the probabilities add up to less than the level: the last interval then stands
    // for the top. The list must not be empty.
    return (v.back().low + v.back().high) / 2.0;
}

std::vector<Interval> points(std::vector<std::pair<double, double>> xp) {
    std::vector<Interval> v;
    // Both ends of the interval are x, so its midpoint is x itself and means and percentiles come
    // out at the listed values.
    for (auto [x, p] : xp) v.push_back({x, p, x});
    return v;
}

class PortfolioChartsTest : public ::testing::Test {
protected:
    // The number display settings and the workspace services are global. What is changed here has
    // to be put back in TearDown, or it would leak into later tests.
    void SetUp() override {
        register_graph_documents();
        install_risk_profile_chart_services();
        // The copy must be taken before the two assignments below, since TearDown restores from
        // it.
        saved_ = number_display;
        number_display.scaling_exponent = 0;
        number_display.probabilities_as_percents = 0;
        workspace = &open_new_workspace(nullptr, &views);
        workspace_services.portfolio.key = [](const CJovDoc&) { return kKey; };
        settings.portfolio_key = kKey;
        settings.run_time = 1000;
    }
    void TearDown() override {
        // The workspace was opened with a pointer to the views member, so it is closed here while
        // the fixture's members still exist. The raw workspace pointer must not be used after this
        // call.
        close_workspace();
        workspace_services.portfolio.key = nullptr;
        number_display = saved_;
    }
    template <class Doc>
    std::vector<Doc*> Documents() {
        std::vector<Doc*> out;
        for (const auto& d : workspace->documents())
            if (auto* doc = dynamic_cast<Doc*>(d.get())) out.push_back(doc);
        return out;
    }

    fixture::TestHost host;
    fixture::TestOutputViews views;
    CJovDoc* workspace = nullptr;
    NumberDisplaySettings saved_{};
    PortfolioChartSettings settings;
};

// The default attributes: NPV (given success), Development Costs, Development Success (the
// success probability).
// The tables here hold the attribute's own profile in the given-success column, so values
// are divided by the success probability.
PortfolioMeasures default_measures(std::vector<std::string> status = {}) {
    // The second list holds one flag word per attribute, in the same order as the names. Flag 8
    // gives NPV its extra given-success measure, and flag 4 marks the success probability.
    PortfolioMeasures m =
        PortfolioMeasures::Of({"NPV", "Development Costs", "Development Success"}, {9, 2, 4}, std::move(status));
    // With this off, the builders divide the mean of the given-success column by the mean of the
    // success probability. The results table test switches it on to check the other path.
    m.given_success_conditioned = false;
    return m;
}

TEST(PortfolioMeasuresTest, NamesTheColumnsOfTheTable) {
    const PortfolioMeasures m = default_measures();
    // A counts the attributes, B the given-success measures and C the per-status measures.
    // Measures are numbered in that order: 0 to A-1, then B of them, then C.
    EXPECT_EQ(m.A, 3);
    EXPECT_EQ(m.B, 1);
    EXPECT_EQ(m.C, 0);
    // One column more than there are measures: 1 + 3 + 1 + 0. Column 0 holds the objective's
    // profile, so measure i is found in column i + 1.
    EXPECT_EQ(m.Columns(), 5);
    EXPECT_EQ(m.Name(0), "NPV");
    EXPECT_EQ(m.Name(2), "Development Success");
    EXPECT_EQ(m.Name(3), "NPV given success");
    // A table column, not a measure number: Development Success is measure 2 and so stands in
    // column 3.
    EXPECT_EQ(m.SuccessColumn(), 3);

    // Per-status measures: two status rows of the two attributes flagged 16, in list order.
    const PortfolioMeasures s =
        PortfolioMeasures::Of({"NPV", "Cost", "Success", "Capex"}, {8 | 16, 2, 4, 16}, {"Launched", "Canceled"});
    // Two attributes flagged 16 times two status names. These measures start at A + B = 5, with
    // the status as the outer loop and the attribute as the inner one.
    EXPECT_EQ(s.C, 4);
    EXPECT_EQ(s.Name(5), "NPV Launched");
    EXPECT_EQ(s.Name(6), "Capex Launched");
    EXPECT_EQ(s.Name(7), "NPV Canceled");
    EXPECT_EQ(s.Name(8), "Capex Canceled");

    // The success probability is the attribute flagged 4, wherever it stands.
    EXPECT_EQ(PortfolioMeasures::Of({"P", "NPV"}, {4, 8}, {}).SuccessColumn(), 1);
    // Without an attribute flagged 4 there is no success column, and -1 says so. Column 0 could
    // not serve as that mark, as it is a real column.
    EXPECT_EQ(PortfolioMeasures::Of({"NPV"}, {8}, {}).SuccessColumn(), -1);
}

TEST(PortfolioPercentileNameTest, CutsTheLevelAndNamesItsOrdinal) {
    // 0.999 must give 99, so the level is cut and not rounded. Yet 0.57 * 100 is slightly below 57
    // in doubles, so a bare cut would give 56. The levels 0.11 to 0.13 check that 11, 12 and 13
    // take "th", while 21 and 22 go back to "st" and "nd".
    const struct {
        double level;
        const char* name;
    } cases[] = {{0.999, "99th"}, {0.01, "1st"}, {0.02, "2nd"}, {0.03, "3rd"}, {0.11, "11th"}, {0.12, "12th"},
                 {0.13, "13th"},  {0.21, "21st"}, {0.22, "22nd"}, {0.57, "57th"}, {1.0, "100th"}, {0.5, "50th"}};
    for (const auto& c : cases)
        EXPECT_EQ(portfolio_percentile_name("", c.level, ""), std::string(c.name) + " Percentile") << c.level;
    // Prefix and suffix are joined as they are, so the caller supplies the spaces around them.
    EXPECT_EQ(portfolio_percentile_name("EV Portfolio ", 0.9, " (Drill)"), "EV Portfolio 90th Percentile (Drill)");
}

TEST(PortfolioSegmentsTest, OrdersTheExpectedAndPotentialValueSegments) {
    // In each row the bounds are 0, EV and EV given success in ascending order, and gs_first is
    // true where the given-success value is below EV. For EV 5 and given success 2 the bar runs 0
    // to 2 for given success, then 2 to 5 for EV.
    const struct {
        double ev, gs;
        double b0, b1, b2;
        bool gs_first;
    } cases[] = {
        {2, 5, 0, 2, 5, false},     // EV >= 0, EVgs >= EV
        {5, 2, 0, 2, 5, true},      // EV >= 0, EVgs < EV
        {-5, -2, -5, -2, 0, false}, // EV < 0, EVgs >= EV
        {-2, -5, -5, -2, 0, true},  // EV < 0, EVgs < EV
        {-2, 5, -2, 0, 5, false},   // EV <= 0, EVgs > 0
        {0, 5, 0, 0, 5, false},     // EV = 0 falls into the first row
        {2, -5, -5, 0, 2, true},    // EV > 0, EVgs < 0: the last row
    };
    for (const auto& c : cases) {
        const ValueSegments v = expected_potential_segments(c.ev, c.gs);
        EXPECT_EQ(v.bounds[0], c.b0) << c.ev << " " << c.gs;
        EXPECT_EQ(v.bounds[1], c.b1) << c.ev << " " << c.gs;
        EXPECT_EQ(v.bounds[2], c.b2) << c.ev << " " << c.gs;
        EXPECT_EQ(v.given_success_first, c.gs_first) << c.ev << " " << c.gs;
    }
}

// Three projects over the default attributes, and the total row. Column 4 (NPV given success)
// repeats column 1, as the analysis fills it.
struct Table {
    // Kept beside the profiles built from them, so a test can compute its expected values from the
    // same numbers that the builders receive.
    std::vector<std::vector<std::vector<Interval>>> intervals;  // [row][column]
    std::vector<PortfolioProfileRow> rows;
    std::vector<PortfolioChartProject> projects;
};

Table three_projects() {
    Table t;
    // Columns: objective, NPV, costs, success probability, NPV given success. The NPV means are
    // 200, -2 and 3.2. Divided by success probabilities 0.5 and 0.25, the first two give 400 and
    // -8 given success. Gamma's probability of 0 is there to exercise the guard against division
    // by zero.
    t.intervals = {
        {points({{100, 0.5}, {300, 0.5}}), points({{100, 0.5}, {300, 0.5}}), points({{-40, 1}}),
         points({{0.5, 1}}), points({{100, 0.5}, {300, 0.5}})},
        {points({{-50, 0.2}, {10, 0.8}}), points({{-50, 0.2}, {10, 0.8}}), points({{-10, 1}}),
         points({{0.25, 1}}), points({{-50, 0.2}, {10, 0.8}})},
        {points({{1, 0.1}, {2, 0.1}, {3, 0.3}, {4, 0.5}}), points({{1, 0.1}, {2, 0.1}, {3, 0.3}, {4, 0.5}}),
         points({{-2, 1}}), points({{0, 1}}), points({{1, 0.1}, {2, 0.1}, {3, 0.3}, {4, 0.5}})},
        {points({{0, 1}}), points({{0, 1}}), points({{0, 1}}), points({{0, 1}}), points({{0, 1}})},
    };
    for (const auto& r : t.intervals) {
        PortfolioProfileRow row;
        // The first member is the expected-value profile; the second is left empty, so tests on
        // this table have expected values to work with and nothing else.
        for (const auto& c : r) row.push_back({make_profile(c), {}});
        t.rows.push_back(row);
    }
    // Three projects for four rows: the total row at index 3 has no project entry, and the charts
    // built from this table show no point or bar for it.
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
        PortfolioChartProject p;
        p.name = name;
        t.projects.push_back(p);
    }
    return t;
}

TEST_F(PortfolioChartsTest, TheRiskRewardChartPlotsGivenSuccessAcrossAndSuccessUp) {
    Table t = three_projects();
    t.projects[2].skipped = true;  // counted in the row numbering, never charted
    CBubbleDoc* chart = build_portfolio_ratio_chart(*workspace, t.rows, default_measures(), t.projects,
                                                    kPortfolioBubbleChart, settings);
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->title, "Risk/Reward Chart");
    EXPECT_EQ(chart->main_model_key, kKey);
    // Attribute numbers on the chart are measure numbers. The first given-success measure follows
    // the three attributes, which makes it number 3, held in table column 4.
    EXPECT_EQ(chart->x_attribute, 3);  // the first given-success measure
    EXPECT_EQ(chart->y_attribute, 2);
    EXPECT_EQ(chart->size_attribute, 1);
    EXPECT_EQ(chart->GetTitle(kXTitle), "NPV given success");
    EXPECT_EQ(chart->GetTitle(kYTitle), "Development Success");
    EXPECT_EQ(chart->attribute_names, (std::vector<std::string>{"NPV", "Development Costs", "Development Success",
                                                                "NPV given success"}));
    ASSERT_EQ(chart->series.size(), 1u);
    ASSERT_EQ(chart->series[0].size(), 2u);
    EXPECT_EQ(chart->series_names[0], "Bubble Data");
    for (const BubblePoint& p : chart->series[0]) {
        // The third code is the project's row in the table. The test uses it to find the source
        // intervals, so it does not depend on the order of the points.
        const int row = p.codes.at(2);
        const auto& iv = t.intervals[static_cast<std::size_t>(row)];
        // The values are indexed by measure while the intervals are indexed by column, hence the
        // shift by one between the two sides.
        EXPECT_NEAR(p.values.at(0), mean_of(iv[1]), 1e-9) << p.label;
        EXPECT_NEAR(p.values.at(1), mean_of(iv[2]), 1e-9) << p.label;
        // Given success: the NPV mean over the success probability's mean.
        EXPECT_NEAR(p.values.at(3), mean_of(iv[4]) / mean_of(iv[3]), 1e-9) << p.label;
        EXPECT_EQ(p.codes.at(0), -1);
        EXPECT_EQ(p.codes.size(), 15u);
        // Beta has a negative NPV mean and negative costs and is still visible here; hiding such
        // points belongs to the productivity ratio chart.
        EXPECT_EQ(p.flags & kPointHidden, 0u);
    }
    // The Y measure is the success probability, so the chart is marked as having a probability
    // axis and that scale value is set to 1.
    EXPECT_EQ(chart->display_flags & kGraphYProbability, kGraphYProbability);
    EXPECT_EQ(chart->y_scale[1], 1.0);
}

TEST_F(PortfolioChartsTest, TheProductivityRatioHidesProjectsWithANegativeMean) {
    Table t = three_projects();
    CBubbleDoc* chart = build_portfolio_ratio_chart(*workspace, t.rows, default_measures(), t.projects,
                                                    kPortfolioRatioChart, settings);
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->title, "Productivity Ratio");
    EXPECT_EQ(chart->series_names[0], "Ratio Data");
    EXPECT_EQ(chart->x_attribute, 1);
    EXPECT_EQ(chart->y_attribute, 0);
    // This chart compares two measures, costs across and NPV up, and -1 means that no measure sets
    // the bubble size.
    EXPECT_EQ(chart->size_attribute, -1);
    // Hidden projects stay in the series and carry a flag, so the count is still three.
    ASSERT_EQ(chart->series[0].size(), 3u);
    for (const BubblePoint& p : chart->series[0]) {
        const auto& iv = t.intervals[static_cast<std::size_t>(p.codes.at(2))];
        // Every project's costs are negative, so each is hidden.
        const bool negative = mean_of(iv[1]) < 0 || mean_of(iv[2]) < 0;
        EXPECT_EQ((p.flags & kPointHidden) != 0, negative) << p.label;
    }
}

TEST_F(PortfolioChartsTest, AZeroSuccessProbabilityGivesZeroNotADivision) {
    Table t = three_projects();
    CBubbleDoc* chart = build_portfolio_ratio_chart(*workspace, t.rows, default_measures(), t.projects,
                                                    kPortfolioXYChart, settings);
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->title, "X-Y Chart");
    for (const BubblePoint& p : chart->series[0])
        if (p.label == "Gamma") {
            // Gamma has a mean of 3.2 over a success probability of 0. An unguarded division would
            // store infinity in the point.
            EXPECT_EQ(p.values.at(3), 0.0);
        }
}

TEST_F(PortfolioChartsTest, TheValueRangeBarsHoldP10P50P90AndTheMean) {
    Table t = three_projects();
    CBarGraphDoc* chart =
        build_portfolio_value_chart(*workspace, t.rows, default_measures(), t.projects, false, 0, settings);
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->title, "Project Value Range");
    EXPECT_EQ(chart->GetTitle(kXTitle), "Projects");
    EXPECT_EQ(chart->GetTitle(kYTitle), "NPV");
    ASSERT_EQ(chart->series.size(), 1u);
    EXPECT_EQ(chart->series.front().title, "Value Range");
    ASSERT_EQ(chart->series.front().bars.size(), 3u);
    for (const BarItem& bar : chart->series.front().bars) {
        const int row = bar.second_id;
        // The range is taken from column 0, the objective's own profile, and not from the NPV
        // attribute in column 1. In this table the two hold the same values.
        const auto& objective = t.intervals[static_cast<std::size_t>(row)][0];
        const double p10 = percentile_of(objective, 0.1), p50 = percentile_of(objective, 0.5),
                     p90 = percentile_of(objective, 0.9);
        ASSERT_EQ(bar.points.size(), 3u) << bar.title;
        EXPECT_EQ(bar.points[0].low, p10) << bar.title;
        EXPECT_EQ(bar.points[0].high, p50) << bar.title;
        EXPECT_EQ(bar.points[1].low, p50) << bar.title;
        EXPECT_EQ(bar.points[1].high, p90) << bar.title;
        EXPECT_EQ(bar.points[0].label, "P10 to P50");
        EXPECT_EQ(bar.points[1].label, "P50 to P90");
        // A segment of no length takes the empty-segment colour.
        EXPECT_EQ(bar.points[0].colour, p10 == p50 ? 34 : 39) << bar.title;
        EXPECT_EQ(bar.points[1].colour, p50 == p90 ? 34 : 40) << bar.title;
        // The third point marks the mean and carries it in its result field, where the two
        // segments use low and high. The means are 200, -2 and 3.2.
        EXPECT_NEAR(bar.points[2].result, mean_of(objective), 1e-9);
        EXPECT_EQ(bar.points[2].colour, 43);
        EXPECT_EQ(bar.points[2].flags, 0x40009u);
    }
}

TEST_F(PortfolioChartsTest, TheExpectedPotentialBarsDivideByTheSuccessProbability) {
    Table t = three_projects();
    CBarGraphDoc* chart =
        build_portfolio_value_chart(*workspace, t.rows, default_measures(), t.projects, true, 0, settings);
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->title, "Expected/Potential Value");
    EXPECT_EQ(chart->GetTitle(kYTitle), "NPV and NPV given success");
    EXPECT_EQ(chart->series.front().title, "EV and EV given success");
    for (const BarItem& bar : chart->series.front().bars) {
        const auto& iv = t.intervals[static_cast<std::size_t>(bar.second_id)];
        const double ev = mean_of(iv[0]);
        // Repeats the builder's rule that a success probability of 0 gives 0. Alpha becomes 200 /
        // 0.5 = 400, Beta -2 / 0.25 = -8 and Gamma 0.
        const double gs = mean_of(iv[3]) == 0 ? 0 : mean_of(iv[4]) / mean_of(iv[3]);
        const ValueSegments v = expected_potential_segments(ev, gs);
        ASSERT_EQ(bar.points.size(), 2u);
        EXPECT_NEAR(bar.points[0].low, v.bounds[0], 1e-9) << bar.title;
        EXPECT_NEAR(bar.points[1].high, v.bounds[2], 1e-9) << bar.title;
        // The EV segment is the second point when the given-success value is the lower one. Alpha
        // (200, 400) has EV first; Beta (-2, -8) and Gamma (3.2, 0) have it second.
        const BarPoint& ev_segment = bar.points[v.given_success_first ? 1 : 0];
        EXPECT_EQ(ev_segment.label, "NPV");
        EXPECT_EQ(ev_segment.id, 0);
    }
}

TEST_F(PortfolioChartsTest, TheResultsTableHoldsTheMeansAndMarksRowsWithoutProfiles) {
    Table t = three_projects();
    // Column 1, from which the NPV cell is otherwise filled, keeps its profile. The missing mark
    // expected below therefore comes from the empty objective profile alone.
    t.rows[1][0].expected_value.clear();  // Beta has no objective profile
    // The 3 is the index of the total row. It is named "Portfolio" in the result although the
    // project list has no entry for it.
    const PortfolioResults r = portfolio_results_table(t.rows, 3, default_measures(), t.projects, {}, {});
    ASSERT_EQ(r.projects, 4);
    ASSERT_EQ(r.columns, 5);
    EXPECT_EQ(r.column_names, (std::vector<std::string>{"NPV", "Development Costs", "Development Success",
                                                        "NPV given success", "Productivity Ratio"}));
    EXPECT_EQ(r.project_names[0], "Alpha");
    EXPECT_EQ(r.project_names[3], "Portfolio");
    const auto& a = t.intervals[0];
    EXPECT_NEAR(r.rows[0][0], mean_of(a[1]), 1e-9);
    EXPECT_NEAR(r.rows[0][1], mean_of(a[2]), 1e-9);
    EXPECT_NEAR(r.rows[0][3], mean_of(a[4]) / mean_of(a[3]), 1e-9);
    // The added last column is NPV over costs: 200 / -40 = -5 for Alpha. A negative ratio is kept
    // in the table, whereas the chart hides such a project.
    EXPECT_NEAR(r.rows[0][4], mean_of(a[1]) / mean_of(a[2]), 1e-9);
    EXPECT_TRUE(is_missing_value(r.rows[1][0]));
    EXPECT_EQ(r.rows[2][3], 0.0);  // success probability 0

    // A table whose given-success column already holds the profile given success (as the
    // analysis makes it) is not divided again.
    PortfolioMeasures conditioned = default_measures();
    conditioned.given_success_conditioned = true;
    const PortfolioResults c = portfolio_results_table(t.rows, 3, conditioned, t.projects, {}, {});
    // The column's mean of 200 is taken as it stands; dividing again would give 400.
    EXPECT_NEAR(c.rows[0][3], mean_of(a[4]), 1e-9);
}

TEST_F(PortfolioChartsTest, TheEvCeReportFilesDataSetsAndChartsThePortfolioRow) {
    Table t = three_projects();
    const std::vector<std::string> names = {"Alpha", "Beta", "Gamma", "Portfolio"};
    const std::vector<std::int32_t> keys = {11, 12, 13};
    // Projects: selection 2 (columns 2 .. A+B+C); the portfolio: selection 0 (column 1).
    const std::vector<CDistribDoc*> charts = report_ev_ce(*workspace, t.rows, names, keys, 3, default_measures(),
                                                          false, 2, true, 0, false, settings);
    // A reference to the workspace's own list, so the count after the second report below is read
    // from the live data.
    const DistribList& list = workspace->distribList;
    EXPECT_GE(list.IndexOfName("Development Costs (EV): Alpha"), 0);
    EXPECT_GE(list.IndexOfName("NPV given success (EV): Gamma"), 0);
    EXPECT_LT(list.IndexOfName("NPV (EV): Alpha"), 0);  // selection 2 skips column 1
    const int total = list.IndexOfName("NPV (EV): Portfolio");
    ASSERT_GE(total, 0);
    EXPECT_EQ(list.entries()[static_cast<std::size_t>(total)].model_key, kKey);
    EXPECT_GE(list.Find(kKey, 13, 0, kPortfolioRowKey), 0);
    EXPECT_EQ(list.GetCount(), 3 * 3 + 1);  // columns 2 to 4 of each project, column 1 of the total
    // Only the portfolio row gets a chart of its own.
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_EQ(charts[0]->main_model_key, kKey);
    // A second report replaces the data sets of the same run keys.
    report_ev_ce(*workspace, t.rows, names, keys, 3, default_measures(), false, 2, true, 0, false, settings);
    // Still 10. Data sets that were added and not replaced would make it 20.
    EXPECT_EQ(list.GetCount(), 3 * 3 + 1);  // columns 2 to 4 of each project, column 1 of the total
}

TEST_F(PortfolioChartsTest, PercentileChartsNameTheirSeriesAndGroups) {
    Table t = three_projects();
    std::vector<PortfolioPercentileRow> rows(4);
    const std::vector<double> levels = {0.1, 0.5, 0.9};
    for (PortfolioPercentileRow& r : rows) {
        // Each row needs one profile per level plus one for the expected value, here 3 + 1.
        for (int s = 0; s < 4; ++s) r.ev.push_back(make_profile(points({{1.0 + s, 1}})));
        r.ce = r.ev;
    }
    const std::vector<CDistribDoc*> made = build_portfolio_percentile_charts(
        *workspace, rows, {"Alpha", "Beta", "Gamma", "Total"}, 3, false, true, true, levels, {0, 0, 0}, false, {},
        settings);
    ASSERT_EQ(made.size(), 2u);  // the total row's EV and CE charts
    EXPECT_EQ(made[0]->title, "Total (EV)");
    EXPECT_EQ(made[1]->title, "Total (CE)");
    // The series run from the highest level down, the reverse of the levels passed in, and the
    // expected value comes last.
    EXPECT_EQ(made[0]->private_list.GetName(0), "EV Portfolio 90th Percentile");
    EXPECT_EQ(made[0]->private_list.GetName(2), "EV Portfolio 10th Percentile");
    EXPECT_EQ(made[0]->private_list.GetName(3), "EV Portfolio Expected Value");
    EXPECT_EQ(made[1]->private_list.GetName(3), "CE Portfolio Certain Equivalent");
    EXPECT_TRUE(made[0]->IsPercentileChart());

    // Time-series mode with two alternatives: every series ends in its alternative.
    PortfolioPercentileRow two;
    // Eight profiles are two alternatives of four series each: 0 to 3 belong to Build and 4 to 7
    // to Wait. Series 5 therefore falls into group 1.
    for (int s = 0; s < 8; ++s) two.ev.push_back(make_profile(points({{1.0 + s, 1}})));
    const std::vector<CDistribDoc*> ts = build_portfolio_percentile_charts(
        *workspace, {two}, {"Plant"}, 0, false, false, false, levels, {}, false, {"Build", "Wait"}, settings);
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(ts[0]->private_list.GetName(0), "90th Percentile (Build)");
    EXPECT_EQ(ts[0]->private_list.GetName(7), "Expected Value (Wait)");
    EXPECT_EQ(ts[0]->styles[5].group, 1);
}

// The decision alternatives ratio chart, one project per case: alternatives by their means of
// measure 0 (column 1) and measure 1 (column 2); the points expected, worked out by hand from
// the rules: the best ratio above 0 at its own means, alternatives at least as large on both as
// differences, no best alternative: every alternative of non-negative means as it is.
TEST_F(PortfolioChartsTest, TheAlternativesRatioChartShowsTheBestAndThoseBeyondIt) {
    // v0 and v1 are the values plotted for measures 0 and 1, which are differences for an
    // alternative beyond the best one. x and y are then that alternative's own means, and both are
    // 0 for the best.
    struct Point {
        std::string label;
        double v0, v1, x, y;
        bool best;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> alternatives;  // mean of column 1, of column 2
        std::vector<Point> points;
    };
    // In the first case the ratios are 2, 4 and 2, so a2 is best. a1 is larger on both measures
    // and appears as 200 - 80 = 120 and 100 - 20 = 80, while a3 is below a2 in measure 0 and is
    // left out. In the third case the ratios are -2, 0 and -7, so none is best and a2 alone has no
    // negative mean. A single alternative is labelled with the project name only.
    const Case cases[] = {
        {"best and a larger one", {{200, 100}, {80, 20}, {60, 30}},
         {{"Well: a1", 120, 80, 200, 100, false}, {"Well: a2", 80, 20, 0, 0, true}}},
        {"a tie keeps the earlier", {{40, 20}, {80, 40}},
         {{"Well: a1", 40, 20, 0, 0, true}, {"Well: a2", 40, 20, 80, 40, false}}},
        {"no positive ratio", {{-10, 5}, {0, 3}, {7, -1}},
         {{"Well: a2", 0, 3, 0, 3, false}}},
        {"one alternative", {{30, 10}}, {{"Well", 30, 10, 0, 0, true}}},
    };
    const PortfolioMeasures m = default_measures();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortfolioAlternativeRows alternatives;
        for (std::size_t a = 0; a < c.alternatives.size(); ++a) {
            // The row has its full number of columns, but just columns 1 and 2 get profiles. The
            // chart is expected to work without the objective, success and given-success profiles.
            PortfolioProfileRow row(static_cast<std::size_t>(m.Columns()));
            row[1].expected_value = make_profile(points({{c.alternatives[a].first, 1}}));
            row[2].expected_value = make_profile(points({{c.alternatives[a].second, 1}}));
            alternatives.rows.push_back(row);
            alternatives.names.push_back("a" + std::to_string(a + 1));
        }
        PortfolioChartProject well;
        well.name = "Well";
        CBubbleDoc* chart =
            build_portfolio_alternatives_ratio_chart(*workspace, {alternatives}, m, {well}, settings);
        ASSERT_NE(chart, nullptr);
        // Tests for a prefix: a search from position 0 that must also match at 0. The title may go
        // on after these words.
        EXPECT_EQ(chart->title.rfind("Decision Alternatives Ratio", 0), 0u);
        EXPECT_EQ(chart->series_names[0], "Ratio Data");
        EXPECT_EQ(chart->x_attribute, 1);
        EXPECT_EQ(chart->y_attribute, 0);
        EXPECT_EQ(chart->size_attribute, -1);
        EXPECT_EQ(chart->GetTitle(kXTitle), "Development Costs");
        EXPECT_EQ(chart->GetTitle(kYTitle), "NPV");
        EXPECT_EQ(chart->main_model_key, kKey);
        // With the count fixed first, finding every wanted label below also shows that no further
        // alternative was plotted.
        ASSERT_EQ(chart->series[0].size(), c.points.size());
        for (const Point& want : c.points) {
            const BubblePoint* got = nullptr;
            for (const BubblePoint& p : chart->series[0])
                if (p.label == want.label) got = &p;
            ASSERT_NE(got, nullptr) << want.label;
            // The values are the four measures followed by the x and y pair, so n is 3 + 1 + 2 = 6
            // and the pair is read from the end.
            const std::size_t n = got->values.size();
            ASSERT_EQ(n, static_cast<std::size_t>(m.A + m.B + 2));
            EXPECT_DOUBLE_EQ(got->values[0], want.v0) << want.label;
            EXPECT_DOUBLE_EQ(got->values[1], want.v1) << want.label;
            EXPECT_DOUBLE_EQ(got->values[n - 2], want.x) << want.label;
            EXPECT_DOUBLE_EQ(got->values[n - 1], want.y) << want.label;
            EXPECT_EQ((got->flags & kPointNotIncremental) != 0, want.best) << want.label;
            EXPECT_EQ(got->codes.size(), 16u);
            // The third code is the row of the project, so it is 0 for every alternative of Well.
            EXPECT_EQ(got->codes.at(2), 0);
        }
    }
    // A project that no alternative shows makes no chart.
    PortfolioAlternativeRows none;
    PortfolioProfileRow row(static_cast<std::size_t>(m.Columns()));
    // Means of -5 and 5 give a ratio of -1, so there is no best alternative, and the negative mean
    // also rules out showing it as it is. The result is a null pointer and not an empty chart,
    // which callers have to check for.
    row[1].expected_value = make_profile(points({{-5, 1}}));
    row[2].expected_value = make_profile(points({{5, 1}}));
    none.rows.push_back(row);
    none.names.push_back("only");
    PortfolioChartProject dry;
    dry.name = "Dry";
    EXPECT_EQ(build_portfolio_alternatives_ratio_chart(*workspace, {none}, m, {dry}, settings), nullptr);
}

}  // namespace
}  // namespace jov
