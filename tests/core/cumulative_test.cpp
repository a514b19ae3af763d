// The one rule for "the cumulative probability reaches a level": a sum short of its level by
// rounding reaches it, a sum short by a real probability does not, however many terms came
// before.
#include "core/cumulative.h"

#include <gtest/gtest.h>

#include <cmath>

namespace jov {
namespace {

TEST(CumulativeProbability, ReachesALevelOnlyUpToRounding) {
    CumulativeProbability tenths;
    for (int i = 0; i < 9; ++i) tenths.Add(0.1);
    EXPECT_TRUE(tenths.Reaches(0.9));
    EXPECT_FALSE(tenths.Reaches(0.9 + 1e-12));

    CumulativeProbability millionths;
    for (int i = 0; i < 1000000; ++i) millionths.Add(1e-6);
    EXPECT_TRUE(millionths.Reaches(1.0));
    EXPECT_FALSE(millionths.Reaches(1.0 + 1e-7));

    CumulativeProbability empty;
    EXPECT_TRUE(empty.Reaches(0.0));
    EXPECT_FALSE(empty.Reaches(1e-9));
    EXPECT_FALSE(empty.Reaches(std::nan("")));
}

}  // namespace
}  // namespace jov
