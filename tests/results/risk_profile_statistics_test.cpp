/*
 * Checks the statistics read from a risk profile block against a slower second calculation and
 * against hand-worked figures, then the chart bins and the program text made from such blocks.
 * Interval lists are packed by make_profile or make_points, and the functions get a pointer into
 * the resulting bytes, so the vector has to outlive the call. Moments are taken around the
 * expected value stored in the block, which is why the reference is given that value and does not
 * work out its own. The bins keep state between calls: slot and range are set first, then the
 * values are allocated, and Rewind comes before reading with Next.
 */
#include "results/risk_profile_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "core/errors.h"
#include "core/log.h"
#include "results/distribution_document.h"
#include "tests/results/profile_builder.h"

namespace jov {
namespace {

using testing_profiles::Interval;
using testing_profiles::make_points;
using testing_profiles::make_profile;

// The statistics worked out another way: the midpoints with their probabilities sorted by
// value, sums in long double, each percentile by its own scan from the start.
struct Reference {
    double ev;
    std::vector<std::pair<double, double>> points;  // midpoint, probability; sorted

    Reference(const std::vector<Interval>& intervals, double stored_ev) : ev(stored_ev) {
        for (const Interval& v : intervals) points.push_back({(v.low + v.high) / 2, v.probability});
        // Equal midpoints keep their given order, so their probabilities are added in that order.
        // Rounding of the running sum depends on it, and percentiles are compared exactly.
        std::stable_sort(points.begin(), points.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // The sum of p·(m − ev)^power, not divided by the total probability. If the stored value is
    // not the weighted mean, the offset is part of the result.
    long double moment(int power) const {
        long double sum = 0;
        for (const auto& [m, p] : points) {
            long double d = static_cast<long double>(m) - ev, term = p;
            for (int i = 0; i < power; ++i) term *= d;
            sum += term;
        }
        return sum;
    }
    // Value at level q, or NaN when the profile never reaches it.
    double percentile(double q) const {
        // The sum is kept in double, unlike the moments, because a level may tie with it: 0.1 +
        // 0.4 against level 0.5 is decided by the last bit.
        double cumulative = 0;
        for (const auto& [m, p] : points) {
            cumulative += p;
            // A tie counts as reached. Level 0 therefore gives the first point even if its
            // probability is 0, such as -3 in the case with all mass at 7.
            if (q <= cumulative) return m;
        }
        return std::nan("");
    }
};

struct ProfileCase {
    const char* name;
    std::vector<Interval> intervals;
};

// Each interval is listed as low, probability, high, with equal ends for a point. The cases run
// from zero spread through levels that tie with the running sum to a size at which rounding errors
// add up.
std::vector<ProfileCase> profile_table() {
    std::vector<ProfileCase> cases;
    cases.push_back({"one point", {{42, 1.0, 42}}});
    cases.push_back({"all mass at one value", {{-3, 0.0, -3}, {7, 1.0, 7}, {9, 0.0, 9}}});
    cases.push_back({"ties at the levels", {{0, 0.1, 0}, {1, 0.4, 1}, {2, 0.4, 2}, {3, 0.1, 3}}});
    cases.push_back({"three points", {{0, 0.2, 0}, {10, 0.5, 10}, {20, 0.3, 20}}});
    cases.push_back({"intervals", {{-5, 0.25, -1}, {-1, 0.25, 3}, {3, 0.5, 11}}});
    std::vector<Interval> many;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> step(0.0, 2.0);
    double x = -1000.0, total = 0.0;
    for (int i = 0; i < 1000000; ++i) {
        // Weights lie between 0.5 and 2.5, so none of the million points is without probability.
        const double w = 0.5 + step(random);
        many.push_back({x, w, x});
        total += w;
        // The step is never negative, so the list stays in rising order. The checks of minimum and
        // maximum rely on that when they take the front and back intervals.
        x += step(random);
    }
    for (Interval& v : many) v.probability /= total;
    cases.push_back({"a million points", std::move(many)});
    return cases;
}

TEST(RiskProfileStatisticsTest, MomentsAndPercentilesMatchASortAndSum) {
    const std::vector<double> levels = {0.0, 0.1, 0.25, 0.5, 0.5, 0.9, 0.999};
    for (const ProfileCase& c : profile_table()) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> block = make_profile(c.intervals);
        const double ev = risk_profile_mean(block.data());
        const Reference ref(c.intervals, ev);
        long double sum = 0;
        for (const Interval& v : c.intervals) sum += v.probability * (v.low + v.high) / 2;
        // The 1 added to the scale keeps the tolerance from vanishing when the expected value is
        // near 0.
        EXPECT_NEAR(ev, static_cast<double>(sum), 1e-9 * (1 + std::fabs(ev)));

        const double variance = static_cast<double>(ref.moment(2));
        const double tol = 1e-9 * (1 + variance);
        EXPECT_NEAR(risk_profile_variance(block.data()), variance, tol);
        EXPECT_NEAR(risk_profile_std_dev(block.data()), std::sqrt(variance), 1e-9 * (1 + variance));
        if (variance > 0) {
            EXPECT_NEAR(risk_profile_skewness(block.data()),
                        static_cast<double>(ref.moment(3)) / std::pow(std::sqrt(variance), 3), 1e-6);
            // This is the plain fourth moment over the squared variance, with no 3 subtracted.
            EXPECT_NEAR(risk_profile_kurtosis(block.data()),
                        static_cast<double>(ref.moment(4)) / (variance * variance), 1e-6);
        } else {
            // Zero spread: 0 / 0.
            EXPECT_TRUE(std::isnan(risk_profile_skewness(block.data())));
            EXPECT_TRUE(std::isnan(risk_profile_kurtosis(block.data())));
        }
        // The ends count even when they carry no probability: with all mass at 7 the range is
        // still -3 to 9.
        EXPECT_EQ(risk_profile_min(block.data()), c.intervals.front().low);
        EXPECT_EQ(risk_profile_max(block.data()), c.intervals.back().high);

        std::vector<double> values;
        const int all = risk_profile_percentiles(block.data(), levels, values);
        ASSERT_EQ(values.size(), levels.size());
        bool reached = true;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const double expected = ref.percentile(levels[i]);
            if (std::isnan(expected)) {
                reached = false;
                // An unreached level leaves 0.0 in its place, which looks like a real value. The
                // return value, 0 in that case, is what tells them apart.
                EXPECT_EQ(values[i], 0.0) << levels[i];
            } else {
                EXPECT_EQ(values[i], expected) << levels[i];
            }
        }
        EXPECT_EQ(all, reached ? 1 : 0);
        const double median = ref.percentile(0.5);
        EXPECT_EQ(risk_profile_median(block.data()), std::isnan(median) ? 0.0 : median);
    }
}

TEST(RiskProfileStatisticsTest, HandWorkedThreePointProfile) {
    const auto block = make_points({{0, 0.2}, {10, 0.5}, {20, 0.3}});
    std::vector<double> values;
    // The running sums are 0.2, 0.7 and 1.0. Level 0.7 ties with the second and so gives 10, while
    // 0.9 needs the third.
    EXPECT_EQ(risk_profile_percentiles(block.data(), {0.1, 0.5, 0.7, 0.9}, values), 1);
    EXPECT_EQ(values, (std::vector<double>{0, 10, 10, 20}));
    EXPECT_EQ(risk_profile_median(block.data()), 10);
    // EV 11: 0.2·121 + 0.5·1 + 0.3·81 = 49.
    EXPECT_DOUBLE_EQ(risk_profile_variance(block.data()), 49.0);
    EXPECT_DOUBLE_EQ(risk_profile_std_dev(block.data()), 7.0);
}

TEST(RiskProfileStatisticsTest, StatisticsSpreadAroundTheStoredExpectedValue) {
    const double stored = 5.0;  // a rollback value, not the weighted midpoints (15)
    const auto block = make_profile({{10, 0.5, 10}, {20, 0.5, 20}}, &stored);
    EXPECT_EQ(risk_profile_mean(block.data()), 5.0);
    // Around the stored 5 the distances are 5 and 15, giving 125. Around the midpoints' own mean
    // of 15 the result would be 25.
    EXPECT_DOUBLE_EQ(risk_profile_variance(block.data()), 0.5 * 25 + 0.5 * 225);
    EXPECT_EQ(risk_profile_mean(nullptr), 0.0);
}

TEST(RiskProfileStatisticsTest, PercentileLevelsOutOfOrderOrUnreached) {
    const auto block = make_points({{1, 0.49}, {2, 0.49}});  // adds up to 0.98
    // The leftover 7 shows that refused levels empty the output vector and do not leave old values
    // in it.
    std::vector<double> values = {7};
    EXPECT_EQ(risk_profile_percentiles(block.data(), {0.5, 0.4}, values), 0);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(risk_profile_percentiles(block.data(), {0.5, std::nan("")}, values), 0);
    EXPECT_TRUE(values.empty());
    // The first point stops at 0.49, so both levels of 0.5 give 2. The total of 0.98 never reaches
    // 0.99, so the call returns 0 though the first two values are good.
    EXPECT_EQ(risk_profile_percentiles(block.data(), {0.5, 0.5, 0.99}, values), 0);
    EXPECT_EQ(values, (std::vector<double>{2, 2, 0}));
    // A null block counts as reaching no level: one 0 per level comes back, unlike the empty
    // vector for levels out of order.
    EXPECT_EQ(risk_profile_percentiles(nullptr, {0.1, 0.2}, values), 0);
    EXPECT_EQ(values, (std::vector<double>{0, 0}));
    EXPECT_EQ(risk_profile_median(make_points({{3, 0.4}}).data()), 0.0);
}

// This overload takes the intervals as a vector, without a packed block, and follows the same tie
// rule: 0.7 gives 10.
TEST(RiskProfileStatisticsTest, PercentilesOfAccumulatedIntervals) {
    std::vector<ProfileInterval> chain = {{0, 0.2, 0}, {10, 0.5, 10}, {20, 0.3, 20}};
    std::vector<double> values;
    EXPECT_EQ(risk_profile_percentiles(chain, {0.1, 0.7, 0.9}, values), 1);
    EXPECT_EQ(values, (std::vector<double>{0, 10, 20}));
}

TEST(RiskProfileStatisticsTest, RoundStepPicksOneTwoThreeOrFiveTimesAPowerOfTen) {
    struct Case {
        double range, length, step;
    };
    // A length of zero or less and a range of zero still give a step of 1, so callers can divide
    // by it. For 41 over 1000 the step is 3, for 3000 over 100 it is 2000.
    for (const Case c : {Case{1000, 500, 100}, Case{7, 1000, 0.5}, Case{1, 0, 1},
                         Case{1, -5, 1}, Case{41, 1000, 3}, Case{0, 100, 1},
                         Case{3000, 100, 2000}, Case{0.0012, 50, 0.002}}) {
        SCOPED_TRACE(c.range);
        EXPECT_NEAR(round_step(c.range, c.length), c.step, 1e-12 * c.step);
    }
}

TEST(RiskProfileStatisticsTest, BinsCoverTheRangeFromAMultipleOfTheWidth) {
    IntervalBins bins;
    // The start is -3.7 taken down to a multiple of the width, and the count is 15.7 rounded up
    // plus one: 17 bins from -4 to 13, which cover 12.
    EXPECT_EQ(bins.SetRange(-3.7, 12, 4, 0, false, 5), 17);
    EXPECT_EQ(bins.width, 1.0);
    EXPECT_EQ(bins.start, -4.0);
    EXPECT_EQ(bins.SetRange(2.5, 7, 1, 0, false, 2), 6);  // width 1, start 2, ceil(4.5)+1
    EXPECT_EQ(bins.start, 2.0);
}

TEST(RiskProfileStatisticsTest, BinsSpreadIntervalsEvenlyAndPointsWhole) {
    CDistribDoc owner;  // slot storage
    ProfileSlot& slot = owner.slots[0];
    const auto block = make_profile({{-9, 0.1, -9}, {1, 0.2, 1}, {2, 0.4, 6}, {7, 0.3, 7}});
    // The slot borrows the block's bytes, so block has to stay alive while the bins read from it.
    // The header is copied separately.
    slot.data = block.data();
    std::copy(block.begin(), block.begin() + 46, slot.header.begin());
    IntervalBins bins;
    bins.SetSlot(&slot);
    bins.SetRange(0, 6, 0, 0, false, 1);  // width 1 from 0, 7 bins: the point at 7 falls off
    bins.AllocValues();
    // -9 lies left of the bins: bin 0. 1 sits on an edge: bin 1. [2, 6]: 0.1 in bins 2 to 5.
    const std::vector<double> expected = {0.1, 0.2, 0.1, 0.1, 0.1, 0.1, 0.0};
    ASSERT_EQ(bins.values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(bins.values[i], expected[i], 1e-15);
    bins.Rewind();
    double low, high, value;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(bins.Next(low, high, value));
        EXPECT_EQ(low, i);
        EXPECT_EQ(high, i + 1);
    }
    EXPECT_FALSE(bins.Next(low, high, value));
    // Past the end Next returns false and also gives an empty interval with value 0, so leftover
    // figures of the last bin are not seen.
    EXPECT_EQ(high, low);
    EXPECT_EQ(value, 0.0);
}

TEST(RiskProfileStatisticsTest, RawResultsWriteTheKeptOutcomesAsProgramText) {
    std::string text;
    const auto two = make_profile({{1, 0.25, 3}, {5, 1e-13, 5}, {10, 0.75, 10}});
    // The interval 1 to 3 is written as its midpoint 2. The outcome of 1e-13 is dropped, so two
    // outcomes are counted and written.
    EXPECT_EQ(write_raw_results(two.data(), "X", nullptr, false, &text), 2);
    EXPECT_EQ(text,
              "chance X.{2} = {\r\n0.250000000000\r\n} =\r\n2.000000000000,\r\n"
              "10.000000000000;\r\n\r\n");
    text.clear();
    const auto three = make_points({{1, 0.2}, {2, 0.3}, {3, 0.5}});
    EXPECT_EQ(write_raw_results(three.data(), "Y", nullptr, false, &text), 3);
    // The last probability is left out and follows from the others: 0.2 and 0.3 leave 0.5 for the
    // third value.
    EXPECT_EQ(text,
              "chance Y.{3} = {\r\n0.200000000000,\r\n0.300000000000\r\n} =\r\n"
              "1.000000000000,\r\n2.000000000000,\r\n3.000000000000;\r\n\r\n");
    text.clear();
    EXPECT_EQ(write_raw_results(make_points({{4, 1.0}}).data(), "Z", nullptr, false, &text), 1);
    EXPECT_EQ(text, "value Z = 4.000000000000;\r\n");
    text.clear();
    // A null block is written as the constant 0 and counted as one outcome, whereas a profile
    // whose outcomes are all dropped raises a silent error.
    EXPECT_EQ(write_raw_results(nullptr, "N", nullptr, false, &text), 1);
    EXPECT_EQ(text, "value N = 0;\r\n");
    try {
        write_raw_results(make_points({{4, 1e-13}}).data(), "E", nullptr, false, &text);
        ADD_FAILURE() << "nothing raised";
    } catch (const JovError& e) {
        EXPECT_EQ(static_cast<int>(e.code()), 3);
        EXPECT_TRUE(e.silent());
    }
}

}  // namespace
}  // namespace jov
