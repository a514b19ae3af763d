#include "runs/fixed_places_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace jov {
namespace {

// What the log lines were made with before: printf's "%.*lf" into a buffer of 512 bytes.
std::string printf_fixed(double v, int places) {
    char text[512];
    std::snprintf(text, sizeof text, "%.*lf", places, v);
    return text;
}

// Every kind of double (signed zeros, halfway cases, subnormals, the largest, infinities, NaNs
// of either sign, random bit patterns) at every count of places a user can set and beyond.
TEST(FixedPlacesText, WritesTheBytesPrintfWrites) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.5,
                                  1.5,
                                  2.5,
                                  -2.5,
                                  0.125,
                                  0.1,
                                  1.0 / 3.0,
                                  -2.0 / 3.0,
                                  0.045,
                                  1.005,
                                  999999.9999995,
                                  123456789012345678.0,
                                  1e22,
                                  1e-7,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 bits(20261217);
    for (int i = 0; i < 4000; ++i) values.push_back(std::bit_cast<double>(bits()));
    std::uniform_real_distribution<double> plain(-1e6, 1e6);
    for (int i = 0; i < 4000; ++i) values.push_back(plain(bits));
    for (const double v : values) {
        for (const int places : {-1, 0, 1, 2, 3, 4, 6, 9, 15, 17, 20, 40}) {
            const std::string expected = printf_fixed(v, places);
            ASSERT_EQ(fixed_places_text(v, places), expected) << "bits " << std::bit_cast<std::uint64_t>(v) << ", places " << places;
        }
    }
}

// A text longer than printf's buffer is cut where printf cut it.
TEST(FixedPlacesText, LongTextsAreCutAsBefore) {
    for (const double v : {std::numeric_limits<double>::max(), 1e200, 5e-324}) {
        for (const int places : {200, 480, 600}) {
            const std::string expected = printf_fixed(v, places);
            EXPECT_EQ(fixed_places_text(v, places), expected);
            EXPECT_LE(expected.size(), 511u);
        }
    }
}

}  // namespace
}  // namespace jov
