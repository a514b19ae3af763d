// Probability tables estimated from observations and the choice of tests, compared with a
// hand-worked table and with a plain reference in this file that groups the observations by
// their tests' states (no table layout, no strides).
#include "nodedef/estimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace jov {
namespace {

OutcomeData make_data(const std::vector<int>& state_counts, const std::vector<std::vector<int>>& rows) {
    OutcomeData d;
    d.format = kFlatDataFile;
    d.event_count = static_cast<int>(state_counts.size());
    d.observation_count = static_cast<int>(rows.size());
    d.state_counts = state_counts;
    for (const auto& row : rows) d.observations.insert(d.observations.end(), row.begin(), row.end());
    const int k = state_counts.back();
    d.target_marginal.assign(static_cast<std::size_t>(k), 0.0);
    for (const auto& row : rows) d.target_marginal[static_cast<std::size_t>(row.back())] += 1.0 / rows.size();
    double sum = 0;
    for (double p : d.target_marginal) sum += p * p;
    d.baseline_impurity = 1.0 - sum;
    return d;
}

struct Reference {
    double information = 0;
    double predicted = 0;
};

// Groups the observations by the states of the tests: the weight of a group is its share, its
// target distribution the target's frequencies inside it.
Reference reference(const OutcomeData& d, const std::vector<int>& tests) {
    const int t = d.event_count - 1;
    const int k = d.state_counts.back();
    std::map<std::vector<int>, std::vector<double>> groups;
    for (int r = 0; r < d.observation_count; ++r) {
        std::vector<int> key;
        for (int e : tests) key.push_back(d.State(r, e));
        auto& counts = groups[key];
        counts.resize(static_cast<std::size_t>(k));
        counts[static_cast<std::size_t>(d.State(r, t))] += 1;
    }
    double marginal_sq = 0;
    for (double m : d.target_marginal) marginal_sq += m * m;
    Reference out;
    double residual = 0;
    for (const auto& [key, counts] : groups) {
        double n = 0;
        for (double c : counts) n += c;
        const double w = n / d.observation_count;
        double largest = 0, squares = 0;
        for (int s = 0; s < k; ++s) {
            const double q = counts[static_cast<std::size_t>(s)] / n;
            largest = std::max(largest, q);
            squares += (q - d.target_marginal[static_cast<std::size_t>(s)]) *
                       (q - d.target_marginal[static_cast<std::size_t>(s)]);
        }
        out.predicted += w * largest;
        residual += w * squares;
    }
    out.information = tests.empty() ? 0.0 : residual / (1.0 - marginal_sq);
    if (tests.empty()) out.predicted = *std::max_element(d.target_marginal.begin(), d.target_marginal.end());
    return out;
}

// A pseudo-random table of observations (a linear congruential sequence), whose target leans
// on the events by the given pattern so that the information grows with each test.
OutcomeData lcg_data(int events, int rows, std::uint32_t seed) {
    std::vector<int> counts(static_cast<std::size_t>(events), 2);
    counts.back() = 3;
    std::vector<std::vector<int>> table;
    std::uint32_t x = seed;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x >> 16;
    };
    for (int r = 0; r < rows; ++r) {
        std::vector<int> row;
        int score = 0;
        for (int e = 0; e + 1 < events; ++e) {
            const int s = static_cast<int>(next() % 2);
            row.push_back(s);
            score += s * (e + 1);
        }
        row.push_back(static_cast<int>((score + next() % 3) % 3));
        table.push_back(row);
    }
    return make_data(counts, table);
}

// A: a a a a b b; T: x x x y y y (A = a three times with x, once with y; b twice with y).
TEST(Estimation, OneTestMatchesTheHandWorkedTable) {
    OutcomeData d = make_data({2, 2}, {{0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1}});
    std::vector<double> p;
    const double information = estimate_node_tables(d, chain_parents(2, {0}), p);
    // A: 4/6, 2/6. T given a: 3/4, 1/4; given b: 0, 1.
    ASSERT_EQ(p.size(), 6u);
    EXPECT_DOUBLE_EQ(p[0], 4.0 / 6);
    EXPECT_DOUBLE_EQ(p[1], 2.0 / 6);
    EXPECT_DOUBLE_EQ(p[2], 0.75);
    EXPECT_DOUBLE_EQ(p[3], 0.25);
    EXPECT_DOUBLE_EQ(p[4], 0.0);
    EXPECT_DOUBLE_EQ(p[5], 1.0);
    // Impurity of (1/2, 1/2) is 1/2; residual 4/6 * 0.125 + 2/6 * 0.5 = 1/4; information 1/2.
    EXPECT_NEAR(information, 0.5, 1e-12);
    EXPECT_NEAR(d.predicted, 4.0 / 6 * 0.75 + 2.0 / 6, 1e-12);
    EXPECT_EQ(d.table_offsets, (std::vector<int>{0, 2, 6}));
}

TEST(Estimation, NoTestsGiveMarginalsAndZeroInformation) {
    OutcomeData d = make_data({2, 3}, {{0, 0}, {1, 2}, {1, 2}, {0, 1}});
    std::vector<double> p;
    EXPECT_EQ(estimate_node_tables(d, chain_parents(2, {}), p), 0.0);
    EXPECT_EQ(d.table_sizes, (std::vector<int>{2, 3}));
    EXPECT_DOUBLE_EQ(p[2], 0.25);
    EXPECT_DOUBLE_EQ(p[3], 0.25);
    EXPECT_DOUBLE_EQ(p[4], 0.5);
    EXPECT_DOUBLE_EQ(d.predicted, 0.5);
}

TEST(Estimation, UnseenConfigurationGetsUniformRow) {
    // A has three states; state 2 is never observed.
    OutcomeData d = make_data({3, 2}, {{0, 0}, {1, 1}, {0, 0}, {1, 0}});
    std::vector<double> p;
    estimate_node_tables(d, chain_parents(2, {0}), p);
    const int row = d.table_offsets[1] + 2 * 2;
    EXPECT_DOUBLE_EQ(p[static_cast<std::size_t>(row)], 0.5);
    EXPECT_DOUBLE_EQ(p[static_cast<std::size_t>(row) + 1], 0.5);
}

TEST(Estimation, ChainLayoutPutsTheLastAddedParentNextToTheOwnState) {
    // Tests B (event 1) then A (event 0): A is conditioned on B, the target on B and A, with A,
    // added last, varying next fastest after the target's own state.
    OutcomeData d = lcg_data(3, 200, 7);
    std::vector<double> p;
    estimate_node_tables(d, chain_parents(3, {1, 0}), p);
    EXPECT_EQ(d.strides[0 * 3 + 1], 2);  // A's table: own state, then B
    EXPECT_EQ(d.strides[2 * 3 + 0], 3);  // target: own (3 states), then A
    EXPECT_EQ(d.strides[2 * 3 + 1], 6);  // then B
    EXPECT_EQ(d.strides[1 * 3 + 0], 0);  // B stands alone
    // Every target entry equals the frequency counted directly.
    for (int b = 0; b < 2; ++b)
        for (int a = 0; a < 2; ++a) {
            std::vector<double> counts(3, 0.0);
            double n = 0;
            for (int r = 0; r < d.observation_count; ++r)
                if (d.State(r, 0) == a && d.State(r, 1) == b) {
                    counts[static_cast<std::size_t>(d.State(r, 2))] += 1;
                    n += 1;
                }
            for (int s = 0; s < 3; ++s)
                EXPECT_NEAR(p[static_cast<std::size_t>(d.table_offsets[2] + s + 3 * a + 6 * b)],
                            counts[static_cast<std::size_t>(s)] / n, 1e-12);
        }
    const Reference ref = reference(d, {1, 0});
    EXPECT_NEAR(d.information, ref.information, 1e-12);
    EXPECT_NEAR(d.predicted, ref.predicted, 1e-12);
}

TEST(Estimation, SteepestAscentAddsTheMostInformativeEventEachStep) {
    OutcomeData d = lcg_data(5, 400, 11);
    const auto added = choose_tests_steepest(d, 3);
    ASSERT_EQ(added.size(), 3u);
    std::vector<int> tests;
    for (const AddedTest& step : added) {
        double best = -1;
        int best_event = -1;
        for (int e = 0; e < 4; ++e) {
            if (std::find(tests.begin(), tests.end(), e) != tests.end()) continue;
            std::vector<int> trial = tests;
            trial.push_back(e);
            const double info = reference(d, trial).information;
            if (info > best) {
                best = info;
                best_event = e;
            }
        }
        EXPECT_EQ(step.event, best_event);
        EXPECT_NEAR(step.information, best, 1e-12);
        tests.push_back(step.event);
    }
}

TEST(Estimation, AutomaticModeStopsAfterHalfTheEventsPlusOne) {
    // Five events: (5 - 1) / 2 = 2, so at most three tests; the information stays low here.
    OutcomeData d = lcg_data(5, 400, 3);
    const auto added = choose_tests_steepest(d, -2);
    ASSERT_FALSE(added.empty());
    EXPECT_LE(added.size(), 3u);
    if (added[0].information < 0.75 && added.size() > 1 && added[1].information < 0.75) {
        EXPECT_EQ(added.size(), 3u);
    }
}

TEST(Estimation, AutomaticModeStopsOnceTheTargetIsExplained) {
    // T copies C exactly: the first test is C with information 1.
    std::vector<std::vector<int>> rows;
    for (int r = 0; r < 40; ++r) rows.push_back({r % 2, (r / 2) % 2, (r / 3) % 2, (r / 3) % 2});
    OutcomeData d = make_data({2, 2, 2, 2}, rows);
    const auto added = choose_tests_steepest(d, -2);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].event, 2);
    EXPECT_NEAR(added[0].information, 1.0, 1e-12);
}

TEST(Estimation, ExhaustiveSearchFindsTheBestPair) {
    OutcomeData d = lcg_data(6, 300, 5);
    double best = 0;
    const auto chosen = search_tests_exhaustive(d, 2, best);
    double expected = -1;
    std::vector<int> expected_pair;
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b) {
            const double info = reference(d, {a, b}).information;
            if (info > expected) {
                expected = info;
                expected_pair = {a, b};
            }
        }
    EXPECT_EQ(chosen, expected_pair);
    EXPECT_NEAR(best, expected, 1e-12);
    // Every event but the target, and no tests at all.
    EXPECT_EQ(search_tests_exhaustive(d, 5, best), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(search_tests_exhaustive(d, 0, best).empty());
}

TEST(Estimation, ConfigurationWeightIsTheObservedShareForChains) {
    OutcomeData d = lcg_data(4, 250, 9);
    std::vector<double> p;
    estimate_node_tables(d, chain_parents(4, {2, 0}), p);
    for (int a = 0; a < 2; ++a)
        for (int c = 0; c < 2; ++c) {
            int n = 0;
            for (int r = 0; r < d.observation_count; ++r) n += d.State(r, 0) == a && d.State(r, 2) == c;
            EXPECT_NEAR(configuration_weight(d, p, {a, -1, c, -1}), static_cast<double>(n) / d.observation_count,
                        1e-12);
        }
}

}  // namespace
}  // namespace jov
