// Reduction of distributions to discrete points by moment matching, fed with moments from
// the built distribution-moment library where a named distribution is meant.
#include "engine/moments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/run_context.h"
#include "tests/distlib/closed_forms.h"
#include "tests/distlib/nadis_library.h"
#include "tests/support/raised_error.h"

namespace jov {
namespace {

using testing::NadisLibrary;

// Ordinals count from 1; NadisLibrary reads entry ordinal - 1 of its table, so kNormal selects
// entry 0.
constexpr int kNormal = 1;
constexpr int kUniform = 9;
constexpr int kExponential = 10;
constexpr int kTriangular = 21;

const char kUnable[] = "Unable to generate distribution.";

// Errors are raised without boxes.
class Reduction : public ::testing::Test {
protected:
    // batch_mode is global state, so the old value is kept here and put back in TearDown;
    // otherwise the setting would leak into tests that run later in the same process.
    void SetUp() override {
        saved_batch_mode_ = error_state.batch_mode;
        error_state.batch_mode = 1;
    }
    void TearDown() override { error_state.batch_mode = saved_batch_mode_; }

    static std::vector<double> nadis(int ordinal, int n, const std::vector<double>& p) {
        return NadisLibrary::get().moments(ordinal, n, p);
    }

private:
    int saved_batch_mode_ = 0;
};

// Probabilists' Gauss-Hermite rule of six points: the standard normal reduced.
const double kHermite6Points[] = {-3.3242574335521193, -1.8891758777537109, -0.61670659019259422,
                                  0.61670659019259422, 1.8891758777537109,  3.3242574335521193};
// Entry i belongs to point i, and the six weights sum to 1. Shifting the normal to mean 10 moves
// the points by 10 and leaves these weights as they are.
const double kHermite6Weights[] = {0.0025557844020562465, 0.088615746041914530,
                                   0.40882846955602923,   0.40882846955602923,
                                   0.088615746041914530,  0.0025557844020562465};

// The number of points sets n, and moments must then hold the 2n raw moments m[0] to m[2n-1], m[0]
// being the total probability. Points are listed in ascending order, with probabilities[i]
// belonging to points[i]. For example {1, 0, 1, 0} gives -1 and 1 with 0.5 each: mean 0, second
// moment 1, third 0.
struct RuleCase {
    std::string name;
    std::vector<double> moments;
    std::vector<double> points;
    std::vector<double> probabilities;
    double tolerance;  // relative, on points and probabilities
};

// Built on call, so the library is opened while a test runs and not during static initialisation.
std::vector<RuleCase> rule_cases() {
    const double r3 = std::sqrt(3.0);
    const double r2 = std::sqrt(2.0);
    // Half-width 5 of the interval times the outer Legendre node sqrt(0.6), about 3.873, which
    // puts the outer points of uniform(0,10) near 1.127 and 8.873.
    const double legendre = 5 * std::sqrt(0.6);
    std::vector<double> normal10_points;
    for (double t : kHermite6Points) normal10_points.push_back(10 + t);
    return {
        {"normal(100,15) on four states",
         NadisLibrary::get().moments(kNormal, 4, {100, 15}),
         {64.983786724915341, 88.870543235459112, 111.12945676454089, 135.01621327508466},
         {0.045875854768068492, 0.45412414523193151, 0.45412414523193151, 0.045875854768068492},
         1e-8},
        {"triangular(0,10,3) on three states",
         NadisLibrary::get().moments(kTriangular, 3, {0, 10, 3}),
         {1.6952604556, 4.6060361177, 8.0546846028},
         {0.2919212078, 0.5407627074, 0.1673160848},
         1e-9},
        {"moments 1, 0, 1, 0", {1, 0, 1, 0}, {-1, 1}, {0.5, 0.5}, 1e-14},
        {"standard normal on three states",
         {1, 0, 1, 0, 3, 0},
         {-r3, 0, r3},
         {1.0 / 6, 2.0 / 3, 1.0 / 6},
         1e-14},
        {"total probability 0.5 is kept", {0.5, 0, 0.5, 0}, {-1, 1}, {0.25, 0.25}, 1e-14},
        {"normal(1000,1) on two states: far from zero",
         NadisLibrary::get().moments(kNormal, 2, {1000, 1}),
         {999, 1001},
         {0.5, 0.5},
         1e-12},
        {"normal(10,1) on six states", NadisLibrary::get().moments(kNormal, 6, {10, 1}),
         normal10_points,
         std::vector<double>(std::begin(kHermite6Weights), std::end(kHermite6Weights)), 1e-9},
        {"uniform(0,10) on three states: Gauss-Legendre",
         NadisLibrary::get().moments(kUniform, 3, {0, 10}),
         {5 - legendre, 5, 5 + legendre},
         {5.0 / 18, 8.0 / 18, 5.0 / 18},
         1e-12},
        {"exponential(1) on two states: Gauss-Laguerre",
         NadisLibrary::get().moments(kExponential, 2, {1}),
         {2 - r2, 2 + r2},
         {(2 + r2) / 4, (2 - r2) / 4},
         1e-12},
    };
}

TEST_F(Reduction, GivesTheGaussRuleOfTheMoments) {
    for (const RuleCase& c : rule_cases()) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.points.size());
        double p[kMaxReducedStates];
        double x[kMaxReducedStates];
        // A null fourth-from-last argument's place, the one after the moments, means that the
        // points are to be found too. The assertion is fatal because p and x are uninitialised and
        // must not be read after a throw.
        ASSERT_NO_THROW(reduce_by_moments(n, c.moments.data(), nullptr, p, x));
        for (int i = 0; i < n; ++i) {
            // The added 1e-15 matters where the expected point is 0, as in the middle of the
            // standard normal on three states: a purely relative tolerance would be zero there.
            EXPECT_NEAR(x[i], c.points[i], c.tolerance * std::fabs(c.points[i]) + 1e-15)
                << "point " << i;
            EXPECT_NEAR(p[i], c.probabilities[i], c.tolerance * c.probabilities[i])
                << "probability " << i;
        }
    }
}

// Every reduction of a family on two to six states reproduces the moments it was given,
// taken about the mean in units of the standard deviation.
TEST_F(Reduction, ReproducesTheMomentsOfEveryFamily) {
    for (const testing::FamilyCase& c : testing::family_cases()) {
        for (int n = kMinReducedStates; n <= kMaxReducedStates; ++n) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(n) + " states");
            // n points and n probabilities are 2n unknowns, matched by the 2n moments m[0] to
            // m[2n-1].
            const std::vector<double> m = nadis(c.ordinal, n, c.parameters);
            double p[kMaxReducedStates];
            double x[kMaxReducedStates];
            ASSERT_NO_THROW(reduce_by_moments(n, m.data(), nullptr, p, x));
            const double mean = m[1];
            // Variance as m2 - m1 squared, which holds because m[0] is 1 for these families.
            const double sd = std::sqrt(m[2] - m[1] * m[1]);
            double total = 0;
            for (int i = 0; i < n; ++i) {
                EXPECT_GT(p[i], 0.0);
                // Points must come out strictly ascending, so no two of them coincide.
                if (i > 0) {
                    EXPECT_LT(x[i - 1], x[i]);
                }
                total += p[i];
            }
            // This covers moment 0; the loop below starts at 1.
            EXPECT_NEAR(total, 1.0, 1e-13);
            // Central moments of the reduction against those of the raw moments (long double).
            for (int k = 1; k < 2 * n; ++k) {
                long double reduced = 0;
                // Sum of the absolute terms, used to scale the tolerance. Odd moments of a
                // symmetric distribution cancel to about 0, so a tolerance relative to the result
                // itself would be impossible to meet.
                long double magnitude = 0;
                for (int i = 0; i < n; ++i) {
                    const long double term = p[i] * std::pow((x[i] - (long double)mean) / sd, k);
                    reduced += term;
                    magnitude += std::fabs(term);
                }
                long double original = 0;
                // Binomial expansion of the central moment: the sum over j of C(k,j) * m[j] *
                // (-mean)^(k-j). For k = 1 this is -mean + m[1], which is 0.
                for (int j = 0; j <= k; ++j) {
                    long double c = 1;
                    // Builds C(k,j) factor by factor; for k = 3, j = 2 it goes 1, 2, 3. This c
                    // hides the family case of the outer loop.
                    for (int i = 1; i <= j; ++i) c = c * (k - j + i) / i;
                    original += c * m[j] * std::pow(-(long double)mean, k - j);
                }
                // Brings the original to units of the standard deviation, as the reduced terms
                // already are.
                original /= std::pow((long double)sd, k);
                EXPECT_NEAR(double(reduced), double(original), 1e-7 * double(magnitude))
                    << "moment " << k;
            }
        }
    }
}

// The state count is given explicitly because a refused case has no expected points to count;
// moments holds at least 2 * states entries.
struct RefusalCase {
    std::string name;
    int states;
    std::vector<double> moments;
};

// Covers moments with too little spread, impossible moments, non-finite input and state counts
// outside the range. {1, 5, 25, 125} has variance 25 - 25 = 0, so one point explains it and a
// second is undetermined. {1, 0, 1, 0, 1, 0} is likewise fully met by -1 and 1, leaving nothing to
// fix a third.
TEST_F(Reduction, RefusesMomentsThatDoNotPinDownTheirPoints) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // For normal(1000,1) on six states m[10] is near 1e30, where neighbouring doubles lie about
    // 1.4e14 apart, while the tenth central moment is only 945.
    const std::vector<RefusalCase> cases = {
        // Rounded to doubles, these raw moments no longer carry the spread: refusing them beats
        // returning points far off.
        {"normal(1000,1) on six states", 6, nadis(kNormal, 6, {1000, 1})},
        {"normal(300,1) on four states", 4, nadis(kNormal, 4, {300, 1})},
        {"m2 below m1 squared", 2, {1, 0.5, 0.2, 0.1}},
        {"negative second moment", 2, {1, 0, -1, 0}},
        {"all mass at 5, two states", 2, {1, 5, 25, 125}},
        {"all mass at 5, six states",
         6,
         {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125, 9765625, 48828125}},
        {"all mass at 0.1",
         3,
         {1, 0.1, 0.1 * 0.1, 0.1 * 0.1 * 0.1, 0.1 * 0.1 * 0.1 * 0.1, 0.1 * 0.1 * 0.1 * 0.1 * 0.1}},
        {"all mass at 0", 2, {1, 0, 0, 0}},
        {"two points asked for three", 3, {1, 0, 1, 0, 1, 0}},
        {"no total probability", 2, {0, 0, 0, 0}},
        {"negative total probability", 2, {-1, 0, -1, 0}},
        {"total probability above one", 2, {3, 0, 3, 0}},
        {"not a number", 2, {1, nan, 1, 0}},
        {"infinite moment", 2, {1, 0, inf, 0}},
        {"one state", 1, {1, 0, 1, 0}},
        {"seven states", 7, std::vector<double>(14, 1.0)},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Larger than kMaxReducedStates, so that the seven-state case stays within bounds even if
        // it were wrongly accepted.
        double p[16];
        double x[16];
        try {
            reduce_by_moments(c.states, c.moments.data(), nullptr, p, x);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "reduced to " << x[0] << " .. " << x[c.states - 1];
        } catch (const JovError& error) {
            EXPECT_EQ(error.text(), kUnable);
        }
    }
}

struct FixedCase {
    std::string name;
    std::vector<double> moments;
    std::vector<double> points;
    std::vector<double> probabilities;  // empty: refused
};

// With the points given, only the n probabilities are unknown, and m[0] to m[n-1] determine them.
// Points 0 and 1 with mean 0.3 need 0.3 on 1 and 0.7 on 0. Points 1 and 2 with mean 0 would need 2
// and -1, hence the refusal; equal points leave the split between them open.
TEST_F(Reduction, PrescribedPointsGetTheirProbabilities) {
    const double r3 = std::sqrt(3.0);
    const std::vector<FixedCase> cases = {
        {"points 0 and 1; m2 only sets the scale, m3 is unused",
         {1, 0.3, 0.3, 0.3},
         {0, 1},
         {0.7, 0.3}},
        {"m2 and m3 play no part", {1, 0.3, 7, -2}, {0, 1}, {0.7, 0.3}},
        {"the standard normal on its own Gauss points",
         {1, 0, 1, 0, 3, 0},
         {-r3, 0, r3},
         {1.0 / 6, 2.0 / 3, 1.0 / 6}},
        {"points kept in the order given",
         {1, 0, 1, 0, 3, 0},
         {r3, -r3, 0},
         {1.0 / 6, 1.0 / 6, 2.0 / 3}},
        {"far from zero",
         nadis(kNormal, 3, {1000, 1}),
         {999, 1000, 1002},
         {1.0 / 3, 1.0 / 2, 1.0 / 6}},
        {"all mass on one prescribed point", {1, 0, 0, 0}, {0, 1}, {1, 0}},
        {"a negative probability is refused", {1, 0, 1, 0}, {1, 2}, {}},
        {"equal points are refused", {1, 0, 1, 0}, {1, 1}, {}},
        {"repeated points are refused", {1, 0, 1, 0, 3, 0}, {-1, 1, 1}, {}},
    };
    for (const FixedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.points.size());
        double p[kMaxReducedStates];
        double x[kMaxReducedStates];
        if (c.probabilities.empty()) {
            EXPECT_EQ(
                raised_text([&] { reduce_by_moments(n, c.moments.data(), c.points.data(), p, x); }),
                kUnable);
            continue;
        }
        ASSERT_NO_THROW(reduce_by_moments(n, c.moments.data(), c.points.data(), p, x));
        for (int i = 0; i < n; ++i) {
            // Exact comparison: prescribed points must come back unchanged and in the caller's
            // order, unsorted.
            EXPECT_EQ(x[i], c.points[i]);
            EXPECT_NEAR(p[i], c.probabilities[i], 1e-12) << "probability " << i;
            // Zero is allowed here, unlike for points that are found: mass entirely on 0 gives the
            // prescribed point 1 probability 0.
            EXPECT_GE(p[i], 0.0);
        }
    }
}

// The 2n moments are replaced in place by n probabilities followed by n points, so {1, 0, 1, 0}
// becomes {0.5, 0.5, -1, 1}.
TEST_F(Reduction, MatchMomentsOverwritesTheRequestsMoments) {
    struct Case {
        const char* name;
        std::vector<double> moments;
        std::vector<double> fixed;
        std::vector<double> result;
    };
    const std::vector<Case> cases = {
        {"points found", {1, 0, 1, 0}, {}, {0.5, 0.5, -1, 1}},
        {"points prescribed", {1, 0.3, 0.3, 0.3}, {0, 1}, {0.7, 0.3, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the call writes its result into this block and the cases are const.
        std::vector<double> block = c.moments;
        ReductionRequest request{};
        // Initialise first, then set the fields, so that the values below are not reset.
        reduction_init(request);
        request.reduced_states = 2;
        // Goes with a block of four entries, m[0] to m[3].
        request.moment_count = 3;
        request.moments = block.data();
        // An empty list is turned into an explicit null, because data() of an empty vector need
        // not be null.
        match_moments(request, c.fixed.empty() ? nullptr : c.fixed.data());
        for (size_t i = 0; i < block.size(); ++i)
            EXPECT_NEAR(block[i], c.result[i], 1e-14) << "entry " << i;
    }

    // No moments block is attached after initialisation, and that must raise the same error.
    ReductionRequest empty{};
    reduction_init(empty);
    empty.reduced_states = 2;
    EXPECT_EQ(raised_text([&] { match_moments(empty, nullptr); }), kUnable);
}

}  // namespace
}  // namespace jov
