// Risk-profile blocks, percentiles, the probability-sum check and the summary lines.
#include "runs/risk_profile.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "workspace/workspace.h"

namespace jov {
namespace {

// Compares the risk-profile routines with results worked out by hand. Blocks are checked byte for
// byte: le_double turns a double into eight bytes, low byte first, by shifting, so the expected
// bytes do not depend on the host's byte order. The statistics and the probability-sum check are
// compared case by case without shared state. The result-line test instead writes to the shared
// number_display, so it initializes those settings before its cases and again afterwards.
std::vector<std::uint8_t> le_double(double v) {
    std::vector<std::uint8_t> out;
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return out;
}

TEST(RiskProfileTest, BlockBytesFollowTheStoredLayout) {
    const std::vector<ProfilePoint> points = {{-2.0, 0.25, -1.0}, {4.0, 0.75, 4.0}};
    for (bool compute : {false, true}) {
        SCOPED_TRACE(compute);
        const std::vector<std::uint8_t> block = write_risk_profile_data(points, 9.0, compute);
        std::vector<std::uint8_t> expected = {0xF1, 0xE2, 0xD3, 0xC4, 0xB5,
                                              0xA6, 0x97, 0x88, 0x00, 0xF0};
        auto append = [&](const std::vector<std::uint8_t>& b) {
            expected.insert(expected.end(), b.begin(), b.end());
        };
        // A computed expected value weights each interval's midpoint: (-2 + -1) / 2 = -1.5, so
        // -1.5 x 0.25 + 4 x 0.75 = 2.625. Otherwise the passed 9.0 is stored as it is.
        append(le_double(compute ? (-1.5 * 0.25 + 4.0 * 0.75) : 9.0));  // expected value
        append(le_double(0.75));                                        // largest probability
        // The extremes come from the interval ends, not the midpoints: the lowest is -2, although
        // the first midpoint is -1.5.
        append(le_double(4.0));                                         // highest value
        append(le_double(-2.0));                                        // lowest value
        append({2, 0, 0, 0});                                           // point count
        for (const ProfilePoint& p : points) {
            append(le_double(p.low));
            append(le_double(p.probability));
            append(le_double(p.high));
        }
        EXPECT_EQ(block, expected);
    }

    // Without points: the given value (0 when computed) and a zero header.
    for (bool compute : {false, true}) {
        const std::vector<std::uint8_t> block = write_risk_profile_data({}, 9.0, compute);
        // Must stop the test on a mismatch, since the fixed offsets below would run past the end
        // of a shorter block.
        ASSERT_EQ(block.size(), kRiskProfileHeaderBytes);
        // The expected value fills bytes 10 to 17, right after the ten leading bytes.
        std::vector<std::uint8_t> tail(block.begin() + 10, block.begin() + 18);
        EXPECT_EQ(tail, le_double(compute ? 0.0 : 9.0));
        for (std::size_t i = 18; i < block.size(); ++i) EXPECT_EQ(block[i], 0) << i;
    }
}

TEST(RiskProfileTest, PercentilesTakeTheFirstPointThatReachesEachLevel) {
    struct Case {
        const char* name;
        std::vector<ProfilePoint> points;
        double p10, p50, p90, ev;
    };
    // In the midpoint case the running probability goes 0.05, 0.55, 1.0: the second point is the
    // first to reach both 10 % and 50 %, giving 3, and the third reaches 90 %, giving 15. Equality
    // counts as reached, so a first point of 0.5 already settles the 50 % level.
    const Case cases[] = {
        {"one point", {{5, 1.0, 5}}, 5, 5, 5, 5},
        {"exact level reached",
         {{-70, 0.5, -70}, {50, 0.3, 50}, {200, 0.2, 200}},
         -70,
         -70,
         200,
         20},
        {"midpoints of intervals",
         {{0, 0.05, 2}, {2, 0.5, 4}, {10, 0.45, 20}},
         3,
         3,
         15,
         0.05 + 1.5 + 6.75},
        {"levels never reached take the last point",
         {{1, 0.05, 1}, {3, 0.3, 3}},
         3,
         3,
         3,
         0.05 + 0.9},
    };
    for (const Case& c : cases) {
        const ProfileStatistics s = profile_statistics(c.points);
        EXPECT_DOUBLE_EQ(s.percentiles[0], c.p10) << c.name;
        EXPECT_DOUBLE_EQ(s.percentiles[1], c.p50) << c.name;
        EXPECT_DOUBLE_EQ(s.percentiles[2], c.p90) << c.name;
        EXPECT_NEAR(s.expected_value, c.ev, 1e-12) << c.name;
    }
}

TEST(RiskProfileTest, ProbabilitySumsWithinTwoToTheMinus23AreAccepted) {
    EXPECT_TRUE(probability_sum_acceptable(1.0));
    // 2 to the minus 23 is about 1.19e-7: this sum is off by 5e-8 and the next by 1e-7, while the
    // refused 0.9999998 and 1.0000002 are off by 2e-7.
    EXPECT_TRUE(probability_sum_acceptable(0.99999995));
    EXPECT_TRUE(probability_sum_acceptable(1.0000001));
    EXPECT_FALSE(probability_sum_acceptable(0.9999998));
    EXPECT_FALSE(probability_sum_acceptable(1.0000002));
    EXPECT_FALSE(probability_sum_acceptable(0.0));
}

TEST(RiskProfileTest, ResultLinesFollowTheNumberDisplay) {
    init_numeric_settings(number_display);
    struct Case {
        const char* name;
        double value;
        const char* prefix;
        int places;
        int scaling;
        double factor;
        const char* expected;
    };
    // The exponent bits are all ones and the fraction is not zero, so this is a NaN pattern; it
    // has to print as 0.0.
    const double tagged =
        std::bit_cast<double>(0xFFFF000000001234ull);  // a reference, not a number
    // A factor of 0.0 with exponent 0 leaves the value unscaled, while 2500 with factor 0.001
    // shows 2.5. A value rounded to zero keeps its minus sign, and a null prefix adds nothing.
    const Case cases[] = {
        {"Expected value", 13.7236, "\r\n", 1, 0, 0.0, "\r\nExpected value = 13.7\r\n"},
        {"Expected value", 13.7236, nullptr, 3, 0, 0.0, "Expected value = 13.724\r\n"},
        {"Certain equivalent", -0.04, nullptr, 1, 0, 0.0, "Certain equivalent = -0.0\r\n"},
        {"Expected value", 1e-13, nullptr, 2, 0, 0.0, "Expected value = 0.00\r\n"},
        {"Expected value", tagged, nullptr, 1, 0, 0.0, "Expected value = 0.0\r\n"},
        {"Expected value", 2500.0, nullptr, 1, 3, 0.001, "Expected value = 2.5\r\n"},
    };
    for (const Case& c : cases) {
        number_display.decimal_places = c.places;
        number_display.scaling_exponent = c.scaling;
        number_display.scale_factor = c.factor;
        EXPECT_EQ(format_result_line(c.name, c.value, c.prefix), c.expected);
    }
    // Failed EXPECT checks do not leave the test, so this still runs and later tests do not
    // inherit the last case's scaling.
    init_numeric_settings(number_display);
}

}  // namespace
}  // namespace jov
