#include "engine/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace jov {
namespace {

std::string quick(double v) {
    char text[kNumberTextMax];
    return std::string(text, format_number(text, v));
}

std::string general(double v) {
    char text[kNumberTextMax];
    return std::string(text, format_number_general(text, v));
}

// printf's "%.17g", the text both forms must give.
std::string printf_text(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Both forms against printf for one value; false (with the three texts) when any differs.
testing::AssertionResult same_text(double v) {
    const std::string p = printf_text(v), q = quick(v), g = general(v);
    if (q == p && g == p) return testing::AssertionSuccess();
    return testing::AssertionFailure() << std::hexfloat << v << ": printf " << p << ", quick " << q
                                       << ", general " << g;
}

TEST(NumberText, AwkwardValuesGiveThePrintfText) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;  // "%.17g", worked out by hand
    } cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {-12.0, "-12"},
        {0.5, "0.5"},
        {0.25, "0.25"},
        {0.1, "0.10000000000000001"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.33333333333333331"},
        {100.0, "100"},
        {123456789.125, "123456789.125"},
        {1e16, "10000000000000000"},
        {1e17, "1e+17"},
        {1e-5, "1.0000000000000001e-05"},
        {1e-4, "0.0001"},
        {0.001, "0.001"},
        {1e-7, "9.9999999999999995e-08"},
        {1e-300, "1e-300"},
        {1e300, "1.0000000000000001e+300"},
        {4.9e-324, "4.9406564584124654e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {9007199254740993.0, "9007199254740992"},
        {0.99999999999999989, "0.99999999999999989"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printf_text(c.value), c.text);
        EXPECT_TRUE(same_text(c.value));
    }
    EXPECT_TRUE(same_text(std::numeric_limits<double>::quiet_NaN()));
}

// Around every power of ten the quick form covers and its edges (the two guesses of the decimal
// exponent, and a rounding that carries into one more digit), a few neighbours each way.
TEST(NumberText, NeighboursOfPowersOfTenGiveThePrintfText) {
    for (int k = -14; k <= 19; ++k) {
        const double power = std::pow(10.0, k);
        for (const double toward : {0.0, 1e308}) {
            double v = power;
            for (int step = 0; step < 40; ++step, v = std::nextafter(v, toward)) {
                ASSERT_TRUE(same_text(v));
                ASSERT_TRUE(same_text(-v));
            }
        }
        // 17 nines rounding up to the next power.
        ASSERT_TRUE(same_text(power * 0.99999999999999999));
    }
}

// Values of every magnitude, random bit patterns and numbers of few digits, such as a model's
// payoffs and probabilities are.
TEST(NumberText, RandomValuesGiveThePrintfText) {
    std::mt19937_64 random(20261215);
    std::uniform_real_distribution<double> exponent(-13.0, 18.0);
    for (int i = 0; i < 200000; ++i) {
        ASSERT_TRUE(same_text(std::bit_cast<double>(random())));
        const double v = std::pow(10.0, exponent(random));
        ASSERT_TRUE(same_text(v));
        ASSERT_TRUE(same_text(-v));
        ASSERT_TRUE(same_text(static_cast<double>(i) / 1024.0));
        ASSERT_TRUE(same_text(static_cast<double>(i) * 1e-7));
        ASSERT_TRUE(same_text(static_cast<double>(random() % 100000) / 100.0));
    }
}

}  // namespace
}  // namespace jov
