// The roll-up of independent projects: the program it writes for a column, checked as text
// worked out by hand; and its totals, run through the compiler and the engine, against the
// distribution of the projects' sum worked out directly (projects with outcomes on a
// whole-number grid, the sum's probabilities computed by adding one project at a time into a
// map indexed by the total, and the expected value, certain equivalent and percentiles read
// from that map).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/run_context.h"
#include "portfolio/portfolio.h"
#include "runs/portfolio_run.h"
#include "runs/risk_profile.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

struct Project {
    std::vector<int> values;
    std::vector<double> probabilities;
};

// Projects with 3 to 6 outcomes between -1 and 3 (100 of them stay within 500 distinct totals), probabilities from a fixed seed.
std::vector<Project> make_projects(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Project> out;
    for (int i = 0; i < n; ++i) {
        Project p;
        const int k = 3 + static_cast<int>(rng() % 4);
        double sum = 0.0;
        for (int j = 0; j < k; ++j) {
            p.values.push_back(-1 + static_cast<int>(rng() % 5));
            p.probabilities.push_back(1.0 + static_cast<double>(rng() % 9));
            sum += p.probabilities.back();
        }
        for (double& q : p.probabilities) q /= sum;
        out.push_back(p);
    }
    return out;
}

std::vector<std::uint8_t> block_of(const Project& p, double header) {
    std::map<double, double> merged;
    for (std::size_t j = 0; j < p.values.size(); ++j) merged[p.values[j]] += p.probabilities[j];
    std::vector<ProfilePoint> points;
    for (const auto& [v, q] : merged) points.push_back({v, q, v});
    return header == 0.0 ? write_risk_profile_data(points, 0.0, true) : write_risk_profile_data(points, header, false);
}

// The sum's distribution over the whole-number totals, project by project.
std::map<long, double> direct_sum(const std::vector<Project>& projects) {
    std::map<long, double> total{{0, 1.0}};
    for (const Project& p : projects) {
        std::map<long, double> next;
        for (const auto& [t, q] : total)
            for (std::size_t j = 0; j < p.values.size(); ++j) next[t + p.values[j]] += q * p.probabilities[j];
        total = next;
    }
    return total;
}

double mean_of(const std::map<long, double>& d) {
    double ev = 0.0;
    for (const auto& [v, q] : d) ev += static_cast<double>(v) * q;
    return ev;
}

double percentile(const std::map<long, double>& d, double level) {
    double cum = 0.0;
    double last = 0.0;
    for (const auto& [v, q] : d) {
        cum += q;
        last = static_cast<double>(v);
        if (cum >= level - 1e-9) return last;
    }
    return last;
}

double block_header(const std::vector<std::uint8_t>& b) {
    double v;
    std::memcpy(&v, b.data() + 10, 8);
    return v;
}

std::vector<ProfilePoint> read_points(const std::vector<std::uint8_t>& b) {
    std::uint32_t n;
    std::memcpy(&n, b.data() + 42, 4);
    std::vector<ProfilePoint> out(n);
    for (std::uint32_t i = 0; i < n; ++i) std::memcpy(&out[i], b.data() + 46 + 24 * i, 24);
    return out;
}

double point_percentile(const std::vector<ProfilePoint>& pts, double level) {
    double cum = 0.0, last = 0.0;
    for (const ProfilePoint& p : pts) {
        cum += p.probability;
        last = (p.low + p.high) / 2;
        if (cum >= level - 1e-9) return last;
    }
    return last;
}

double point_mean(const std::vector<ProfilePoint>& pts) {
    double m = 0.0;
    for (const ProfilePoint& p : pts) m += (p.low + p.high) / 2 * p.probability;
    return m;
}

const double kLevels[] = {0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99};
constexpr double kRiskTolerance = 40.0;

// Exponential-utility certain equivalent of a distribution.
double certain_equivalent(const std::map<long, double>& d) {
    double u = 0.0;
    for (const auto& [v, q] : d) u += q * std::exp(-static_cast<double>(v) / kRiskTolerance);
    return -kRiskTolerance * std::log(u);
}

// One project's distribution as a map, for its certain equivalent.
std::map<long, double> one(const Project& p) { return direct_sum({p}); }

// A table of the projects in columns 0 and 1 (the objective and NPV), with their certain-
// equivalent profiles; with `given_success` column 2 holds their profiles given a success
// probability of 1/2.
ProfileTable table_of(const std::vector<Project>& projects, bool given_success) {
    ProfileTable table;
    table.projects = static_cast<int>(projects.size());
    table.A = 1;
    table.B = given_success ? 1 : 0;
    table.rows.assign(projects.size(), std::vector<ProfileCell>(static_cast<std::size_t>(table.Columns())));
    for (std::size_t i = 0; i < projects.size(); ++i) {
        const Project& p = projects[i];
        auto& row = table.rows[i];
        row[0].ev = block_of(p, 0.0);
        row[0].ce = block_of(p, certain_equivalent(one(p)));
        row[1] = row[0];
        if (given_success) {
            row[2].ev = given_success_profile(row[1].ev, 0.5);
            row[2].ce = given_success_profile(row[1].ce, 0.5);
        }
        table.row_names.push_back("Project " + std::to_string(i + 1));
    }
    table.row_names.push_back("Portfolio");
    return table;
}

// ---- The program of a column -------------------------------------------------------------------

// Three projects: one of three outcomes (a fourth of probability 1e-13 is left out), one whose
// name makes no identifier and whose profile has one interval (its midpoint is its value), one
// without a profile. Worked out by hand from the declaration and sequence forms.
TEST(PortfolioRollupProgram, DeclaresEachProjectAndGetsThemInTurn) {
    ProfileTable table;
    table.projects = 3;
    table.A = 1;
    table.row_names = {"North Sea", "", "Gulf", "Portfolio"};
    table.rows.assign(3, std::vector<ProfileCell>(2));
    table.rows[0][1].ev = write_risk_profile_data({{10, 0.25, 10}, {20, 0.5, 20}, {30, 1e-13, 30}, {40, 0.25, 40}}, 0, true);
    table.rows[0][1].ce = write_risk_profile_data({{12, 0.5, 12}, {18, 0.5, 18}}, 14, false);
    table.rows[1][1].ev = write_risk_profile_data({{5, 1.0, 7}}, 0, true);
    std::vector<int> counts;
    EXPECT_EQ(portfolio_rollup_program(table, 1, 0, &counts),
              "chance North_Sea.{3} = {\r\n"
              "0.250000000000,\r\n"
              "0.500000000000\r\n"
              "} =\r\n"
              "10.000000000000,\r\n"
              "20.000000000000,\r\n"
              "40.000000000000;\r\n"
              "\r\n"
              "value Project1 = 6.000000000000;\r\n"
              "value Gulf = 0;\r\n"
              "\r\n"
              "sequence:\r\n"
              "\r\n"
              "gamble on North_Sea and get North_Sea then \r\n"
              "get Project1 then \r\n"
              "get Gulf then stop");
    EXPECT_EQ(counts, (std::vector<int>{3, 1, 1}));
    // The second pass declares the certain-equivalent profiles; a project without one gets 0.
    EXPECT_EQ(portfolio_rollup_program(table, 1, 1),
              "chance North_Sea.{2} = {\r\n"
              "0.500000000000\r\n"
              "} =\r\n"
              "12.000000000000,\r\n"
              "18.000000000000;\r\n"
              "\r\n"
              "value Project1 = 0;\r\n"
              "value Gulf = 0;\r\n"
              "\r\n"
              "sequence:\r\n"
              "\r\n"
              "gamble on North_Sea and get North_Sea then \r\n"
              "get Project1 then \r\n"
              "get Gulf then stop");
    // Column 0 holds no profile at all.
    EXPECT_EQ(portfolio_rollup_program(table, 0, 0),
              "value North_Sea = 0;\r\nvalue Project1 = 0;\r\nvalue Gulf = 0;\r\n\r\nsequence:\r\n"
              "\r\nget North_Sea then \r\nget Project1 then \r\nget Gulf then stop");
}

TEST(PortfolioRollupProgram, AProfileWithoutAnOutcomeIsErrorThree) {
    ProfileTable table;
    table.projects = 1;
    table.row_names = {"Dry", "Portfolio"};
    table.rows.assign(1, std::vector<ProfileCell>(1));
    table.rows[0][0].ev = write_risk_profile_data({{1, 1e-13, 1}, {3, 0.0, 3}}, 0, true);
    try {
        portfolio_rollup_program(table, 0, 0);
        ADD_FAILURE() << "no error";
    } catch (const JovError& e) {
        EXPECT_EQ(static_cast<int>(e.code()), 3);
    }
}

// ---- Totals through the engine -----------------------------------------------------------------

class PortfolioRollup : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }
    void SetUp() override { open_new_workspace(); }
    void TearDown() override { close_workspace(); }

    // The session log: in batch mode the warnings go there.
    std::string log;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

TEST_F(PortfolioRollup, EvCeAndEveryPercentileMatchTheDirectSum) {
    for (int n : {1, 2, 10, 100}) {
        for (bool given_success : {false, true}) {
            SCOPED_TRACE(::testing::Message() << n << " projects, given success " << given_success);
            const std::vector<Project> projects = make_projects(n, 17u + static_cast<unsigned>(n));
            ProfileTable table = table_of(projects, given_success);
            const Portfolio settings;  // fast sequence evaluation, 500 intervals
            ASSERT_TRUE(run_portfolio(table, true, settings)) << log;
            const std::map<long, double> direct = direct_sum(projects);
            const double ev = mean_of(direct);
            for (int c = 0; c < 2; ++c) {
                const ProfileCell& total = table.Total(c);
                ASSERT_FALSE(total.ev.empty());
                EXPECT_NEAR(block_header(total.ev), ev, 1e-9 * (1 + std::fabs(ev)));
                EXPECT_NEAR(block_header(total.ce), certain_equivalent(direct), 1e-6 * (1 + std::fabs(ev)));
                const auto pts = read_points(total.ev);
                EXPECT_NEAR(point_mean(pts), ev, 1e-9 * (1 + std::fabs(ev)));
                for (double level : kLevels) EXPECT_NEAR(point_percentile(pts, level), percentile(direct, level), 1e-9) << level;
            }
            if (given_success) {
                // Every project succeeds with probability 1/2, so its values double.
                std::vector<Project> conditional = projects;
                for (Project& p : conditional)
                    for (int& v : p.values) v *= 2;
                const std::map<long, double> cond = direct_sum(conditional);
                const auto pts = read_points(table.Total(2).ev);
                EXPECT_NEAR(block_header(table.Total(2).ev), mean_of(cond), 1e-9 * (1 + std::fabs(mean_of(cond))));
                for (double level : kLevels) EXPECT_NEAR(point_percentile(pts, level), percentile(cond, level), 1e-9) << level;
            }
        }
    }
    EXPECT_EQ(log.find("*** ERROR ***"), std::string::npos) << log;
}

// Without certain equivalents only the expected-value profiles of the total row are made.
TEST_F(PortfolioRollup, WithoutCertainEquivalentsTheTotalHasNoCertainEquivalentProfiles) {
    ProfileTable table = table_of(make_projects(3, 4), false);
    ASSERT_TRUE(run_portfolio(table, false, Portfolio()));
    for (int c = 0; c < table.Columns(); ++c) {
        EXPECT_FALSE(table.Total(c).ev.empty()) << c;
        EXPECT_TRUE(table.Total(c).ce.empty()) << c;
    }
}

// The roll-up's interval count: more totals than intervals are merged into at most that many,
// the total's expected value stays exact.
TEST_F(PortfolioRollup, TheIntervalSettingBoundsTheTotalsIntervals) {
    std::vector<Project> projects = make_projects(60, 5);
    for (Project& p : projects)
        for (int& v : p.values) v *= 7;
    const std::map<long, double> direct = direct_sum(projects);
    ASSERT_GT(direct.size(), 50u);
    for (int intervals : {50, 0}) {
        SCOPED_TRACE(intervals);
        ProfileTable table = table_of(projects, false);
        Portfolio settings;
        settings.RollupIntervals = intervals;
        ASSERT_TRUE(run_portfolio(table, false, settings)) << log;
        const auto pts = read_points(table.Total(1).ev);
        // 0 stands for 500, more than the totals: every total keeps its own point.
        EXPECT_EQ(pts.size(), intervals == 0 ? direct.size() : 50u);
        EXPECT_NEAR(block_header(table.Total(1).ev), mean_of(direct), 1e-9 * (1 + std::fabs(mean_of(direct))));
    }
}

// Discrete tree simulation: the settings' sample count is what the sequence samples. One sample
// (also what a count below 1 stands for) is one total, a sum of one outcome of each project;
// many samples come near the exact mean; fast sequence evaluation gives every outcome of the sum.
TEST_F(PortfolioRollup, DiscreteTreeSimulationSamplesAsManyAsTheSettingsSay) {
    const std::vector<Project> projects = make_projects(8, 9);
    const std::map<long, double> direct = direct_sum(projects);
    const double ev = mean_of(direct);
    for (int samples : {1, 0, 20000}) {
        SCOPED_TRACE(samples);
        ProfileTable table = table_of(projects, false);
        Portfolio settings;
        settings.RollupFlags = 1;
        settings.RollupSamples = samples;
        ASSERT_TRUE(run_portfolio(table, false, settings)) << log;
        const auto pts = read_points(table.Total(1).ev);
        double probability = 0.0;
        for (const ProfilePoint& p : pts) {
            probability += p.probability;
            EXPECT_TRUE(direct.count(std::lround(p.low))) << p.low;  // every sample is a possible total
        }
        EXPECT_NEAR(probability, 1.0, 1e-9);
        if (samples <= 1) {
            EXPECT_EQ(pts.size(), 1u);
        } else {
            EXPECT_GT(pts.size(), 10u);
            EXPECT_NEAR(point_mean(pts), ev, 0.1);
        }
    }
    ProfileTable exact = table_of(projects, false);
    ASSERT_TRUE(run_portfolio(exact, false, Portfolio()));
    EXPECT_EQ(read_points(exact.Total(1).ev).size(), direct.size());
}

// A temporary file that cannot be made stops the roll-up with its warning; an error of a column
// leaves the current run context as it was.
TEST_F(PortfolioRollup, FailuresStopTheRollUpAndPutItsContextBack) {
    ProfileTable table = table_of(make_projects(2, 3), false);
    const char* before = std::getenv("TMPDIR");
    const std::string kept = before ? before : "";
    setenv("TMPDIR", "/nonexistent/jov-rollup", 1);
    const bool ran = run_portfolio(table, false, Portfolio());
    if (before)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_FALSE(ran);
    EXPECT_NE(log.find("Unable to generate required temporary file."), std::string::npos) << log;
    EXPECT_TRUE(table.Total(0).ev.empty());

    RunContext* current = bound_run_context();
    table.rows[1][1].ev = write_risk_profile_data({{1, 1e-13, 1}}, 0, true);
    EXPECT_THROW(run_portfolio(table, false, Portfolio()), JovError);
    EXPECT_EQ(bound_run_context(), current);
    // The next roll-up runs as before.
    table.rows[1][1] = table.rows[1][0];
    ASSERT_TRUE(run_portfolio(table, false, Portfolio()));
    EXPECT_FALSE(table.Total(1).ev.empty());
}

TEST(PortfolioGivenSuccess, NoSuccessProbabilityOrNoProfileMakesNoProfile) {
    const auto b = block_of(Project{{2, 5}, {0.5, 0.5}}, 0.0);
    EXPECT_TRUE(given_success_profile(b, 0.0).empty());
    EXPECT_TRUE(given_success_profile({}, 0.5).empty());
    const auto pts = read_points(given_success_profile(b, 0.5));
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0].low, 4.0);
    EXPECT_EQ(pts[1].low, 10.0);
}

}  // namespace
}  // namespace jov
