// Expert aggregation: number formats, the moments of the fractiles and the weights, checked
// against values worked by hand, and the stored assessment text byte by byte.
#include "nodedef/expert_assessment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jov {
namespace {

// Blanks are accepted around the number and between the minus sign and the digits, but not between
// digits, and a plus sign is refused. Nine digits pass and ten do not, so an accepted number fits
// a 32-bit int. The value column counts only for accepted texts.
TEST(ExpertNumbers, IntegerForms) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {"3", true, 3},          {"  12  ", true, 12}, {"- 4", true, -4},       {"+3", false, 0},
        {"1.0", false, 0},       {"1 2", false, 0},    {"", false, 0},          {"123456789", true, 123456789},
        {"1234567890", false, 0}, {"-", false, 0},     {"7x", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects -99, so a parser that reports success without storing a result fails the
        // comparison.
        int v = -99;
        EXPECT_EQ(parse_expert_integer(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// A probability is a decimal that also lies in 0 to 1 with both ends included: 1.5 and -0.1 pass
// the first parser and fail the second.
TEST(ExpertNumbers, DecimalAndProbabilityForms) {
    struct Case {
        const char* text;
        bool decimal;
        bool probability;
        double value;
    };
    const Case cases[] = {
        {"0.5", true, true, 0.5},
        {"5e-1", true, true, 0.5},
        {"5E -1", true, true, 0.5},
        {" .25 ", true, true, 0.25},
        {"1.5", true, false, 1.5},
        {"-0.1", true, false, -0.1},
        {"+0.1", false, false, 0},
        {".", false, false, 0},
        {"0.1.2", false, false, 0},
        {"1e", false, false, 0},
        {"0.000000000000001234", true, true, 0.000000000000001234},  // leading zeros do not count
        {"0.1234567890123456", false, false, 0},                     // 16 significant digits
        {"1", true, true, 1},
        {"0", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double v = -99;
        EXPECT_EQ(parse_expert_decimal(c.text, v), c.decimal);
        if (c.decimal) {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
        // Only the verdict of the probability parser is compared; the number it stores in p is
        // not.
        double p = -99;
        EXPECT_EQ(parse_expert_probability(c.text, p), c.probability);
    }
}

TEST(ExpertMoments, FractilesGiveMeanVarianceAndExperience) {
    ExpertMoments m;
    ASSERT_TRUE(expert_moments(0.2, 0.3, 0.5, m));
    // 0.25 * 0.7 + 0.15 = 0.325; 0.25 * (0.04 + 0.25) + 0.5 * 0.09 = 0.1175;
    // 0.1175 - 0.105625 = 0.011875; (0.325 - 0.1175) / 0.011875 = 17.4737.
    EXPECT_NEAR(m.mean, 0.325, 1e-15);
    EXPECT_NEAR(m.second, 0.1175, 1e-15);
    EXPECT_NEAR(m.variance, 0.011875, 1e-15);
    EXPECT_NEAR(m.experience, 17.47368421, 1e-7);
    // Equal fractiles give mean 0.3 and second moment 0.09, so the variance is 0 and the
    // experience would have no divisor.
    EXPECT_FALSE(expert_moments(0.3, 0.3, 0.3, m));
    // 0, 0 and 1: mean 0.25, second 0.25, experience 0.
    ASSERT_TRUE(expert_moments(0, 0, 1, m));
    // Exact comparison works because 0.25 has an exact binary form, so the numerator, mean minus
    // second moment, is exactly 0.
    EXPECT_EQ(m.experience, 0.0);
}

// Each expert is given as overlap, experience, probability. An expert after the first counts with
// experience * (1 - overlap), and the weights are these shares of their total.
TEST(ExpertCombination, WeightsFollowExperienceNotOverlapped) {
    std::vector<double> w;
    double combined = 0;
    // Experiences 10 and 20, the second half overlapped: 10 and 10 of 20, weights 1/2 each.
    ASSERT_TRUE(combine_experts({{0.7, 10, 0.2}, {0.5, 20, 0.6}}, w, combined));
    EXPECT_DOUBLE_EQ(w[0], 0.5);
    EXPECT_DOUBLE_EQ(w[1], 0.5);
    EXPECT_DOUBLE_EQ(combined, 0.4);
    // The first expert's overlap never counts; three experts 4, 6 (o 0.5), 2 (o 0): total 9.
    ASSERT_TRUE(combine_experts({{0.9, 4, 0.1}, {0.5, 6, 0.4}, {0, 2, 0.7}}, w, combined));
    EXPECT_DOUBLE_EQ(w[0], 4.0 / 9);
    EXPECT_DOUBLE_EQ(w[1], 3.0 / 9);
    EXPECT_DOUBLE_EQ(w[2], 2.0 / 9);
    EXPECT_NEAR(combined, (4 * 0.1 + 3 * 0.4 + 2 * 0.7) / 9, 1e-15);
    // A lone expert without experience leaves a total of 0 to divide by, so there are no weights;
    // an empty list ends the same way.
    EXPECT_FALSE(combine_experts({{0, 0, 0.25}}, w, combined));
    EXPECT_FALSE(combine_experts({}, w, combined));
}

TEST(ExpertText, EncodesAndDecodesTheMarkerLayout) {
    const std::vector<ExpertRecord> experts = {{"Ann", "0.2", "0.3", "0.5", "0"}, {"Bo", "0.1", "0.4", "0.6", "0.5"}};
    const std::string text = encode_expert_assessment("0.35", experts);
    // The literals are split after a marker where a hex digit follows, since a \x escape takes in
    // every hex digit after it: the A of Ann or the 0 of 0.2 would become part of the marker.
    const std::string expected = std::string("\x01") + "0.35\x01" + "Ann\x02" + "0.2\x02" + "0.3\x02" + "0.5\x02" +
                                 "0\x02\x01" + "Bo\x02" + "0.1\x02" + "0.4\x02" + "0.6\x02" + "0.5\x02\x01";
    EXPECT_EQ(text, expected);
    const auto back = decode_expert_assessment(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].name, "Bo");
    EXPECT_EQ(back[1].overlap, "0.5");
    EXPECT_EQ(back[0].p90, "0.5");
    // A combined value with no records after it, and a text without markers, both decode to no
    // experts.
    EXPECT_TRUE(decode_expert_assessment(std::string("\x01") + "0.3\x01").empty());
    EXPECT_TRUE(decode_expert_assessment("0.3").empty());
    // A damaged text (cut in the middle of a record) gives what it holds and stops.
    const auto cut = decode_expert_assessment(expected.substr(0, 13));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].name, "Ann");
    EXPECT_EQ(cut[0].p10, "0.2");
    // A text that would not fit its buffer is refused.
    EXPECT_TRUE(encode_expert_assessment("0.5", std::vector<ExpertRecord>(40, {std::string(900, 'n'), "0", "0", "0", "0"}))
                    .empty());
}

}  // namespace
}  // namespace jov
