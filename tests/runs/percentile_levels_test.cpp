// Percentiles of profiles whose probabilities are decimal fractions, at every place that finds
// one: the statistics of a stored profile, the percentiles a run logs, the event tornado's and
// the portfolio's percentile series. Each answer is worked out with whole numbers: a profile is
// given by integer weights over a common denominator, and a level of a percent reaches the first
// point whose cumulative weight times 100 is at least the percent times the denominator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/log.h"
#include "core/number_display.h"
#include "engine/collector.h"
#include "results/risk_profile_statistics.h"
#include "runs/portfolio_run.h"
#include "runs/prepare.h"
#include "runs/risk_profile.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// A profile of whole-number values in ascending order with integer weights over a denominator.
// The probabilities are the doubles weight / denominator, except that with `remainder_first`
// the first point's is what is left of 1 after the others are taken away in order (as a chance
// event's last state gets it).
struct WeightedProfile {
    const char* name;
    std::vector<std::int64_t> values;
    std::vector<std::int64_t> weights;
    bool remainder_first = false;

    std::int64_t Denominator() const {
        return std::accumulate(weights.begin(), weights.end(), std::int64_t{0});
    }
    std::vector<double> Probabilities() const {
        const double d = static_cast<double>(Denominator());
        std::vector<double> p;
        for (std::int64_t w : weights) p.push_back(static_cast<double>(w) / d);
        if (remainder_first) {
            double rest = 1.0;
            for (std::size_t i = 1; i < p.size(); ++i) rest -= p[i];
            p[0] = rest;
        }
        return p;
    }
    std::vector<ProfilePoint> Points() const {
        const std::vector<double> p = Probabilities();
        std::vector<ProfilePoint> points;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double v = static_cast<double>(values[i]);
            points.push_back({v, p[i], v});
        }
        return points;
    }
    // The value at `percent` in exact arithmetic.
    double ExactPercentile(int percent) const {
        const std::int64_t d = Denominator();
        std::int64_t cumulative = 0;
        for (std::size_t i = 0; i < weights.size(); ++i) {
            cumulative += weights[i];
            if (cumulative * 100 >= percent * d) return static_cast<double>(values[i]);
        }
        return static_cast<double>(values.back());
    }
};

WeightedProfile equal_weights(const char* name, int count) {
    WeightedProfile p{name, {}, {}};
    for (int i = 1; i <= count; ++i) {
        p.values.push_back(i);
        p.weights.push_back(1);
    }
    return p;
}

const std::vector<WeightedProfile>& profiles() {
    static const std::vector<WeightedProfile> table = {
        equal_weights("ten equal tenths", 10),
        equal_weights("a hundred hundredths", 100),
        equal_weights("a hundred thousand equal sample weights", 100000),
        {"0.75 and 0.15 with the rest below them", {-13, 58, 100}, {10, 15, 75}, true},
        {"tenths rising", {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"tenths falling", {1, 2, 3, 4}, {4, 3, 2, 1}},
        {"tenths falling with the rest first", {1, 2, 3, 4}, {4, 3, 2, 1}, true},
        {"sevenths", {-3, -1, 0, 2, 5, 8, 13}, {1, 1, 1, 1, 1, 1, 1}},
        {"nineteen states with a remainder",
         {-40, -2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {10, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
         true},
    };
    return table;
}

const std::vector<int> kPercents = {10, 20, 25, 30, 40, 50, 60, 70, 75, 80, 90};
const std::vector<int> kRunPercents = {10, 50, 90};

std::vector<double> levels_of(const std::vector<int>& percents) {
    std::vector<double> levels;
    for (int p : percents) levels.push_back(p / 100.0);
    return levels;
}

TEST(PercentileLevels, StoredProfileStatisticsMatchExactArithmetic) {
    const std::vector<double> levels = levels_of(kPercents);
    for (const WeightedProfile& profile : profiles()) {
        SCOPED_TRACE(profile.name);
        const std::vector<ProfilePoint> points = profile.Points();
        const std::vector<std::uint8_t> block = write_risk_profile_data(points, 0.0, true);
        std::vector<ProfileInterval> intervals;
        for (const ProfilePoint& p : points) intervals.push_back({p.low, p.probability, p.high});

        std::vector<double> from_block, from_intervals;
        EXPECT_EQ(risk_profile_percentiles(block.data(), levels, from_block), 1);
        EXPECT_EQ(risk_profile_percentiles(intervals, levels, from_intervals), 1);
        ASSERT_EQ(from_block.size(), kPercents.size());
        ASSERT_EQ(from_intervals.size(), kPercents.size());
        for (std::size_t i = 0; i < kPercents.size(); ++i) {
            const double exact = profile.ExactPercentile(kPercents[i]);
            EXPECT_EQ(from_block[i], exact) << kPercents[i] << "th";
            EXPECT_EQ(from_intervals[i], exact) << kPercents[i] << "th";
        }
        EXPECT_EQ(risk_profile_median(block.data()), profile.ExactPercentile(50));
    }
}

// The summary of a run's accumulated profile and the event tornado's bars (10th, 50th, 90th).
TEST(PercentileLevels, RunSummaryPercentilesMatchExactArithmetic) {
    for (const WeightedProfile& profile : profiles()) {
        SCOPED_TRACE(profile.name);
        const ProfileStatistics s = profile_statistics(profile.Points());
        for (std::size_t i = 0; i < kRunPercents.size(); ++i)
            EXPECT_EQ(s.percentiles[i], profile.ExactPercentile(kRunPercents[i]))
                << kRunPercents[i] << "th";
    }
}

// The portfolio's series: one project per profile, highest level first.
TEST(PercentileLevels, PortfolioFractilesMatchExactArithmetic) {
    const std::vector<double> levels = levels_of(kPercents);
    std::vector<std::vector<std::uint8_t>> blocks;
    for (const WeightedProfile& profile : profiles())
        blocks.push_back(write_risk_profile_data(profile.Points(), 0.0, true));
    std::vector<const std::vector<std::uint8_t>*> projects;
    for (const auto& b : blocks) projects.push_back(&b);
    const auto series = compute_fractiles(projects, levels, 1);
    ASSERT_EQ(series.size(), levels.size() + 1);
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const std::vector<std::uint8_t>& s = series[levels.size() - 1 - k];
        ASSERT_EQ(s.size(), kRiskProfileHeaderBytes + kRiskProfilePointBytes * projects.size());
        for (std::size_t p = 0; p < projects.size(); ++p) {
            const std::uint8_t* point =
                s.data() + kRiskProfileHeaderBytes + p * kRiskProfilePointBytes;
            EXPECT_EQ(get_le_double(point + 8), profiles()[p].ExactPercentile(kPercents[k]))
                << profiles()[p].name << ", " << kPercents[k] << "th";
        }
    }
}

// ---- The lines a run logs ----------------------------------------------------------------------

class PercentileLogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }
    void SetUp() override {
        workspace = &open_new_workspace();
        init_numeric_settings(number_display);
    }
    void TearDown() override { close_workspace(); }

    // Runs the program of a one-event tree over the profile's values: the event's last state
    // (the lowest value with `remainder_first`) gets what the others leave.
    void run(const WeightedProfile& profile) {
        const std::vector<double> p = profile.Probabilities();
        const std::size_t n = profile.values.size();
        std::string text = "chance C.{" + std::to_string(n) + "} = {";
        // States in descending value, so that the remainder falls to the lowest value.
        for (std::size_t s = 0; s + 1 < n; ++s) {
            char number[32];
            std::snprintf(number, sizeof number, "%.17g", p[n - 1 - s]);
            text += (s ? ", " : "") + std::string(number);
        }
        text += "};\nvalue V given C = ";
        for (std::size_t s = 0; s < n; ++s)
            text += (s ? ", " : "") + std::to_string(profile.values[n - 1 - s]);
        text += ";\nsequence: gamble on C then get V\n";
        CEditTextDoc& program = workspace->AddProgram("program for batch run");
        program.SetText(text);
        program.run_options.evaluation_method = 1;
        program.run_options.policy_tree = 0;
        program.run_options.risk_profile = 1;
        workspace->SetMainModel(&program);
        set_collect_mode(program.run_contexts[0].distribution_collector, 0, 0, 0);
        log.clear();
        ASSERT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
    }

    // The three numbers of the "10th,\t50th,\t90th" line of the log.
    std::vector<double> logged_percentiles() const {
        const std::string heading = "10th,\t50th,\t90th\r\n";
        const std::size_t at = log.find(heading);
        if (at == std::string::npos) return {};
        double a = 0, b = 0, c = 0;
        if (std::sscanf(log.c_str() + at + heading.size(), "%lf,\t%lf,\t%lf", &a, &b, &c) != 3)
            return {};
        return {a, b, c};
    }

    std::string log;
    CJovDoc* workspace = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

TEST_F(PercentileLogTest, LoggedPercentilesMatchExactArithmetic) {
    for (const WeightedProfile& profile : profiles()) {
        if (profile.values.size() > 100) continue;  // a tree of that many branches says no more
        SCOPED_TRACE(profile.name);
        workspace = &open_new_workspace();
        run(profile);
        const std::vector<double> logged = logged_percentiles();
        ASSERT_EQ(logged.size(), 3u) << log;
        for (std::size_t i = 0; i < kRunPercents.size(); ++i)
            EXPECT_EQ(logged[i], profile.ExactPercentile(kRunPercents[i]))
                << kRunPercents[i] << "th\n"
                << log;
    }
}

}  // namespace
}  // namespace jov
