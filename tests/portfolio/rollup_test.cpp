// The roll-up of independent projects against the distribution of their sum worked out
// directly: projects with outcomes on a whole-number grid, their sum's probabilities computed by
// adding one project at a time into an array indexed by the total, and the expected value,
// certain equivalent and percentiles read from that array.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "portfolio/portfolio.h"
#include "runs/portfolio_run.h"
#include "runs/risk_profile.h"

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

std::vector<std::uint8_t> block_of(const Project& p, double scale, double header) {
    std::map<double, double> merged;
    for (std::size_t j = 0; j < p.values.size(); ++j) merged[p.values[j] * scale] += p.probabilities[j];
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

TEST(PortfolioRollup, EvCeAndEveryPercentileMatchTheDirectSum) {
    for (int n : {1, 2, 10, 100}) {
        for (bool given_success : {false, true}) {
            SCOPED_TRACE(::testing::Message() << n << " projects, given success " << given_success);
            const std::vector<Project> projects = make_projects(n, 17u + static_cast<unsigned>(n));
            ProfileTable table;
            table.projects = n;
            table.A = 1;
            table.B = given_success ? 1 : 0;
            table.rows.assign(static_cast<std::size_t>(n), std::vector<ProfileCell>(static_cast<std::size_t>(table.Columns())));
            // Given success: every project succeeds with probability 1/2, so its values double.
            std::vector<Project> conditional = projects;
            for (Project& p : conditional)
                for (int& v : p.values) v *= 2;
            for (int i = 0; i < n; ++i) {
                const Project& p = projects[static_cast<std::size_t>(i)];
                auto& row = table.rows[static_cast<std::size_t>(i)];
                row[0].ev = block_of(p, 1.0, 0.0);
                row[0].ce = block_of(p, 1.0, certain_equivalent(one(p)));
                row[1] = row[0];
                if (given_success) {
                    row[2].ev = given_success_profile(row[1].ev, 0.5);
                    row[2].ce = given_success_profile(row[1].ce, 0.5);
                }
            }
            run_portfolio(table, true, 500);
            const std::map<long, double> direct = direct_sum(projects);
            double ev = 0.0;
            for (const auto& [v, q] : direct) ev += static_cast<double>(v) * q;
            for (int c = 0; c < 2; ++c) {
                const ProfileCell& total = table.Total(c);
                EXPECT_NEAR(block_header(total.ev), ev, 1e-9 * (1 + std::fabs(ev)));
                EXPECT_NEAR(block_header(total.ce), certain_equivalent(direct), 1e-6 * (1 + std::fabs(ev)));
                const auto pts = read_points(total.ev);
                for (double level : kLevels) EXPECT_NEAR(point_percentile(pts, level), percentile(direct, level), 1e-9) << level;
            }
            if (given_success) {
                const std::map<long, double> cond = direct_sum(conditional);
                const auto pts = read_points(table.Total(2).ev);
                double cev = 0.0;
                for (const auto& [v, q] : cond) cev += static_cast<double>(v) * q;
                EXPECT_NEAR(block_header(table.Total(2).ev), cev, 1e-9 * (1 + std::fabs(cev)));
                for (double level : kLevels) EXPECT_NEAR(point_percentile(pts, level), percentile(cond, level), 1e-9) << level;
            }
        }
    }
}

// More totals than intervals: the merged profile keeps the expected value and puts every
// percentile within one interval width of the direct sum's.
TEST(PortfolioRollup, MergingKeepsTheMeanAndPercentilesWithinOneInterval) {
    std::vector<Project> projects = make_projects(60, 5);
    for (Project& p : projects)
        for (int& v : p.values) v *= 7;
    std::vector<std::vector<std::uint8_t>> blocks;
    for (const Project& p : projects) blocks.push_back(block_of(p, 1.0, 0.0));
    std::vector<const std::vector<std::uint8_t>*> ptrs;
    for (const auto& b : blocks) ptrs.push_back(&b);
    const std::vector<ProfilePoint> pts = rollup_profiles(ptrs, 50);
    EXPECT_LE(pts.size(), 50u);
    const std::map<long, double> direct = direct_sum(projects);
    double ev = 0.0, mean = 0.0;
    for (const auto& [v, q] : direct) ev += static_cast<double>(v) * q;
    for (const ProfilePoint& p : pts) mean += p.low * p.probability;
    EXPECT_NEAR(mean, ev, 1e-9 * (1 + std::fabs(ev)));
    const double width = static_cast<double>(direct.rbegin()->first - direct.begin()->first) / 50.0;
    for (double level : kLevels) EXPECT_NEAR(point_percentile(pts, level), percentile(direct, level), width) << level;
}

TEST(PortfolioRollup, AProjectWithoutAProfileCountsAsZeroAndOneWithoutOutcomesIsAnError) {
    const Project p{{2, 5}, {0.5, 0.5}};
    const auto b = block_of(p, 1.0, 0.0);
    const auto pts = rollup_profiles({&b, nullptr}, 500);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0].low, 2.0);
    EXPECT_EQ(pts[1].low, 5.0);
    const auto empty = write_risk_profile_data({{1, 1e-13, 1}, {3, 0.0, 3}}, 0.0, true);
    EXPECT_ANY_THROW(rollup_profiles({&empty}, 500));
    // No success probability: no given-success profile.
    EXPECT_TRUE(given_success_profile(b, 0.0).empty());
}

}  // namespace
}  // namespace jov
