// Utilities and their inverses under each utility scope, objective values and the profile
// measure at endpoints, and the engine's uniform random generator with the branch draw.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "engine/builtins.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "engine/utility.h"
#include "lang/code.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/sequence.h"
#include "tests/support/engine_fixture.h"

namespace jov {
namespace {

// ---- Random numbers ---------------------------------------------------------------------------

// The same generator computed another way: plain 64-bit modular products instead of the
// overflow-free decomposition.
class ReferenceGenerator {
public:
    // Takes the seed negated, so -12345 starts the stream of seed 12345, and zero or a positive
    // argument starts at 1. Of the forty steps the first eight are discarded; the rest fill the
    // table from slot 31 down to 0, and s1_ stays at the seed until the first draw.
    explicit ReferenceGenerator(std::int64_t seed) {
        s0_ = (-seed <= 1) ? 1 : -seed;
        s1_ = s0_;
        for (int j = 39; j >= 0; --j) {
            // The product stays below about 8.6e13, which fits 64 bits but would overflow 32.
            s0_ = (40014 * s0_) % 2147483563;
            if (j < 32) table_[j] = s0_;
        }
        iy_ = table_[0];
    }
    float next() {
        s0_ = (40014 * s0_) % 2147483563;
        s1_ = (40692 * s1_) % 2147483399;
        // The slot comes from the previous result, so it must be worked out before iy_ is
        // overwritten. As iy_ lies in 1 to 2147483562, the quotient is at most 31 and stays inside
        // the table.
        const std::int64_t j = iy_ / 67108862;
        // The slot is read before the new s0_ replaces it; swapping these two lines would return
        // the fresh number instead of the shuffled one.
        iy_ = table_[j] - s1_;
        table_[j] = s0_;
        // Brings the difference back into 1 to 2147483562; a difference of 0 becomes 2147483562,
        // so the result cannot be 0.
        if (iy_ < 1) iy_ += 2147483562;
        // The largest iy_ gives a quotient just under 1 that rounds to 1.0 as a float, so the cap
        // has to come after the narrowing.
        float r = static_cast<float>(static_cast<double>(iy_) * (1.0 / 2147483563));
        return r > kMaxUniform ? kMaxUniform : r;
    }

private:
    std::int64_t s0_, s1_, iy_;
    std::int64_t table_[32];
};

// Pins the stream to fixed numbers, which would catch a mistake shared by the engine and
// ReferenceGenerator.
TEST(EngineRandom, GoldenSequences) {
    struct Case {
        std::int32_t seed;
        float expected[6];
    };
    const Case cases[] = {
        {1, {0.2853809f, 0.253358185f, 0.093468532f, 0.608496904f, 0.903420269f, 0.195873186f}},
        {12345,
         {0.0271993242f, 0.0589527749f, 0.239167869f, 0.0243494306f, 0.114989609f, 0.701181889f}},
    };
    for (const Case& c : cases) {
        std::int32_t state[kRandomStateWords] = {};
        seed_random_state(state, c.seed);
        for (float expected : c.expected)
            EXPECT_FLOAT_EQ(engine_uniform_random(state), expected) << c.seed;
    }
}

TEST(EngineRandom, AgreesWithReferenceOverLongRuns) {
    // The last seed is larger than both moduli, so it also covers seeds that the first modular
    // step has to reduce: 2147483647 leaves 84 modulo 2147483563.
    for (std::int32_t seed : {1, 2, 12345, 987654321, 2147483647}) {
        std::int32_t state[kRandomStateWords] = {};
        seed_random_state(state, seed);
        ReferenceGenerator reference(-static_cast<std::int64_t>(seed));
        for (int i = 0; i < 20000; ++i) {
            const float u = engine_uniform_random(state);
            // Exact equality, because both sides must round to the same float. The assertion stops
            // at the first difference, since later draws depend on the state that led to it.
            ASSERT_EQ(u, reference.next()) << "seed " << seed << " draw " << i;
            ASSERT_GT(u, 0.0f);
            ASSERT_LE(u, kMaxUniform);
        }
    }
}

TEST(EngineRandom, ZeroStateSeedsWithOneAndSavedStatesRepeat) {
    std::int32_t zeros[kRandomStateWords] = {};
    std::int32_t seeded[kRandomStateWords] = {};
    seed_random_state(seeded, 1);
    // A state of zeros has to seed itself on its first draw and then follow the stream of seed 1.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(engine_uniform_random(zeros), engine_uniform_random(seeded));

    std::int32_t saved[kRandomStateWords];
    // The state is plain words, so a byte copy taken after 50 draws is a complete resume point.
    std::memcpy(saved, zeros, sizeof saved);
    std::vector<float> first, second;
    for (int i = 0; i < 100; ++i) first.push_back(engine_uniform_random(zeros));
    // The copy is drawn after the original has moved on by 100 numbers, so a result that depended
    // on anything outside the array could show here.
    for (int i = 0; i < 100; ++i) second.push_back(engine_uniform_random(saved));
    EXPECT_EQ(first, second);
}

// A block of numbers, and blocks of several states side by side, are the numbers one draw at a
// time gives, and leave each state where those draws leave it: states seeded as block streams
// and one seeded to seed itself on its first draw, one to six of them at once (past the four
// that step side by side), blocks longer and shorter than a sample block.
TEST(EngineRandom, BlocksAreTheNumbersOfOneDrawAtATime) {
    std::vector<std::array<std::int32_t, kRandomStateWords>> seeded(6);
    for (std::size_t k = 0; k < seeded.size(); ++k)
        seed_random_stream(seeded[k].data(), 0x9E3779B97F4A7C15ull * (k + 1));
    // Replaces the third stream seed, so self-seeding is mixed in with running streams from a
    // count of three upwards.
    seed_random_state(seeded[2].data(), 12345);
    for (const int n : {1, 700}) {
        for (std::size_t count = 1; count <= seeded.size(); ++count) {
            SCOPED_TRACE(std::to_string(n) + " numbers of " + std::to_string(count));
            // Three independent copies of the same starting states, one for each way of drawing.
            auto one_at_a_time = seeded, block = seeded, side_by_side = seeded;
            std::vector<std::int32_t*> states;
            // The reference matters: the pointers must lead to the elements of side_by_side, whose
            // final states are compared below.
            for (auto& s : side_by_side) states.push_back(s.data());
            std::vector<float> together(count * static_cast<std::size_t>(n));
            // The output is laid out state after state: with n = 700 the numbers of state 2 fill
            // places 1400 to 2099.
            engine_uniform_blocks(states.data(), count, together.data(), n);
            for (std::size_t k = 0; k < count; ++k) {
                std::vector<double> expected(static_cast<std::size_t>(n));
                // Widening a float to double is exact, so the comparisons below can ask for
                // equality.
                for (double& u : expected) u = engine_uniform_random(one_at_a_time[k].data());
                std::vector<double> drawn(static_cast<std::size_t>(n));
                engine_uniform_block(block[k].data(), drawn.data(), n);
                EXPECT_EQ(drawn, expected);
                const std::vector<double> apart(together.begin() + static_cast<std::ptrdiff_t>(k) * n,
                                                together.begin() + static_cast<std::ptrdiff_t>(k + 1) * n);
                EXPECT_EQ(apart, expected);
                // Equal numbers are not enough: a block that drew ahead would leave a different
                // state and shift the next draw.
                EXPECT_EQ(block[k], one_at_a_time[k]);
                EXPECT_EQ(side_by_side[k], one_at_a_time[k]);
            }
        }
    }
}

// ---- Utility fixture ---------------------------------------------------------------------------

class UtilityTest : public fixture::ExpressionEngineTest {
protected:
    // Held by the fixture so that the pointer put in the context stays good for the whole test
    // body.
    PolicyDataStore store{};

    void SetUp() override {
        policy_store_init(store);
        context.policy_store_in_use = &store;
    }

    // Compiles text into a zeroed cell. Utility mode is for formulas written with $, the amount
    // being transformed; plain arithmetic such as 2-2 is compiled without it.
    ValueCell* cell(std::string_view text, bool utility_mode = true) {
        auto* c = zeroed<ValueCell>();
        ExpressionModes modes;
        modes.utility_mode = utility_mode ? 1 : 0;
        compile(c, text, nullptr, modes);
        return c;
    }

    // A cell already marked valid and without code, so its stored value stands as the result.
    ValueCell* constant(double v) {
        auto* c = zeroed<ValueCell>();
        c->flags = kCellValid;
        c->code = nullptr;
        c->value = v;
        return c;
    }

    // Makes a scope and puts it in force at once, in place of the previous one. A tolerance takes
    // one cell; a utility takes the function first and its inverse second.
    PayoffNode* scope(std::int32_t verb, std::vector<ValueCell*> cells) {
        auto* node = zeroed<PayoffNode>();
        node->verb = verb;
        auto* block = zeroed<ValueCell>(sizeof(ValueCell) * cells.size());
        // The node needs its cells in one contiguous array. The copies are shallow, so they share
        // compiled code with the cells passed in.
        for (std::size_t i = 0; i < cells.size(); ++i) block[i] = *cells[i];
        node->cells = block;
        context.current_utility_node = node;
        return node;
    }
};

TEST_F(UtilityTest, CertainEquivalentsRoundTripInEveryScope) {
    struct Scope {
        const char* name;
        // Installing is deferred because scope() changes the context; building all the scopes up
        // front would leave just the last in force.
        std::function<void()> install;
    };
    const Scope scopes[] = {
        {"none", [&] { context.current_utility_node = nullptr; }},
        {"tolerance", [&] { scope(kVerbTolerance, {constant(1000.0)}); }},
        {"utility",
         [&] {
             scope(kVerbUtility, {cell("-exp(-$/1000)"), cell("-1000*log(-$)")});
         }},
    };
    for (const Scope& s : scopes) {
        s.install();
        for (double x : {-2500.0, -1.0, 0.0, 0.5, 350.0, 4000.0}) {
            // The raw amount goes to expected_value and path_value, the utility to
            // certain_equivalent.
            apply_utility(context, x, 0);
            EXPECT_EQ(context.expected_value, x) << s.name;
            EXPECT_EQ(context.rollback_state.buffers.path_value, x) << s.name;
            const double u = context.certain_equivalent;
            // Both real scopes state the same function with R = 1000, so one formula serves: x =
            // 350 gives -exp(-0.35), about -0.705.
            const double expected_u = std::string(s.name) == "none" ? x : -std::exp(-x / 1000.0);
            EXPECT_NEAR(u, expected_u, 1e-12 * std::fabs(expected_u) + 1e-15)
                << s.name << " x=" << x;
            EXPECT_NEAR(inverse_utility(context, u, -1), x, 1e-9 * (1 + std::fabs(x))) << s.name;
            // The inverse overwrites path_value with the utility it was given, which is why
            // path_value was checked against x before this call.
            EXPECT_EQ(context.rollback_state.buffers.path_value, u) << s.name;
        }
    }
}

TEST_F(UtilityTest, ExponentialScopeKnownValuesAndRangeErrors) {
    scope(kVerbTolerance, {constant(1000.0)});
    apply_utility(context, 0.0, 0);
    EXPECT_EQ(context.certain_equivalent, -1.0);
    EXPECT_EQ(inverse_utility(context, -1.0, -1), 0.0);

    const std::string range = "Exponential utility function range error";
    // The exponent 708.4 is refused although exp(708.4) is still finite, while 708.396 below
    // passes. On the other side exp(-708.4) falls just under the smallest normal double.
    EXPECT_EQ(error_of([&] { apply_utility(context, -708400.0, 0); }), range);
    EXPECT_EQ(error_of([&] { apply_utility(context, 708400.0, 0); }), range);
    EXPECT_NO_THROW(apply_utility(context, -708396.0, 0));

    // A tolerance of 0 is refused whether it is a constant or computed at first use.
    scope(kVerbTolerance, {constant(0.0)});
    EXPECT_EQ(error_of([&] { apply_utility(context, 5.0, 0); }), range);
    scope(kVerbTolerance, {cell("2-2", false)});
    EXPECT_EQ(error_of([&] { apply_utility(context, 5.0, 0); }), range);
}

// Under a negative tolerance more is still preferred to less (the utility rises with x), and
// the certain equivalent of a lottery is -R ln(E[exp(-x / R)]), above its expected value.
TEST_F(UtilityTest, NegativeToleranceIsRiskSeeking) {
    for (double r : {-100.0, -2500.0}) {
        SCOPED_TRACE(r);
        scope(kVerbTolerance, {constant(r)});
        double previous = 0.0;
        // The amounts must stay in ascending order, as each utility is compared with the one
        // before; the first has nothing to compare with.
        for (double x : {-1000.0, -1.0, 0.0, 0.5, 350.0}) {
            apply_utility(context, x, 0);
            const double u = context.certain_equivalent;
            if (x != -1000.0) {
                EXPECT_GT(u, previous) << x;
            }
            previous = u;
            EXPECT_NEAR(inverse_utility(context, u, -1), x, 1e-9 * (1 + std::fabs(x))) << x;
        }
        // A fair lottery of 0 and -1000: its expected utility, turned back.
        apply_utility(context, 0.0, 0);
        const double u0 = context.certain_equivalent;
        apply_utility(context, -1000.0, 0);
        const double u1 = context.certain_equivalent;
        const double ce = inverse_utility(context, 0.5 * u0 + 0.5 * u1, -1);
        // For R = -100 this is 100 ln(0.5 + 0.5 exp(-10)), about -69.3; for R = -2500 it is about
        // -450.3. Both lie above the lottery's mean of -500.
        const double direct = -r * std::log(0.5 * std::exp(0.0 / -r) + 0.5 * std::exp(1000.0 / r));
        EXPECT_NEAR(ce, direct, 1e-9 * std::fabs(direct));
        EXPECT_GT(ce, -500.0);
    }
}

TEST_F(UtilityTest, UtilityHalfOfTheAttributeBlockWithSeveralObjectives) {
    RollbackState& rb = context.rollback_state;
    // With two objectives the block has two halves: elements 0 and 1 hold raw values, 2 and 3
    // their utilities.
    rb.buffers.objective_count = 2;
    rb.buffers.recorded_attribute_count = 0;
    // The run context outlives the test body: the block it points at must too.
    static double block[4];
    block[0] = 100.0;
    block[1] = 200.0;
    rb.buffers.attribute_block = block;

    for (bool general : {false, true}) {
        if (general)
            scope(kVerbUtility, {cell("-exp(-$/500)"), cell("-500*log(-$)")});
        else
            scope(kVerbTolerance, {constant(500.0)});
        // Cleared so that the second pass cannot succeed on utilities left by the first.
        block[2] = block[3] = 0.0;
        // A last argument of 0 reads the raw half, so 100 and 200 become -exp(-0.2) and
        // -exp(-0.4), about -0.819 and -0.670.
        apply_utility(context, 100.0, 0);
        EXPECT_NEAR(block[2], -std::exp(-100.0 / 500), 1e-15) << general;
        EXPECT_NEAR(block[3], -std::exp(-200.0 / 500), 1e-15) << general;
        EXPECT_EQ(rb.buffers.path_value, 100.0) << general;

        // From the utility half itself: element 3 is transformed again.
        const double before = block[3];
        apply_utility(context, 100.0, 1);
        EXPECT_NEAR(block[3], -std::exp(-before / 500), 1e-15) << general;
    }
}

TEST_F(UtilityTest, ObjectivesAndProfileMeasure) {
    RollbackState& rb = context.rollback_state;
    // The count includes the path value as attribute 1, so the vector holds just the other two.
    sequence_fields(model).attribute_count = 3;
    double attributes[2] = {20.0, 300.0};
    rb.buffers.attribute_vector = attributes;

    // No objective function: the value is the sum of the attributes; measure 0 is attribute 1.
    struct NoObjective {
        int measure;
        double m;
    };
    for (const NoObjective& c :
         {NoObjective{0, 1.0}, NoObjective{1, 20.0}, NoObjective{2, 300.0}}) {
        rb.profile.profile_measure = c.measure;
        // Both are overwritten by the call, so each case starts afresh; -1 shows up a measure that
        // was not written.
        double x = 1.0, m = -1.0;
        evaluate_objectives(context, x, m, 0.5, 0, 1);
        EXPECT_EQ(x, 321.0);
        EXPECT_EQ(m, c.m) << c.measure;
        // path_value keeps the 1.0 passed in, not the sum of 321 returned through x.
        EXPECT_EQ(rb.buffers.path_value, 1.0);
    }

    // One objective function: measure 0 the objective, 1 the path value, 2.. the attributes.
    auto* first =
        static_cast<ObjectiveCell*>(pool_alloc_checked(model.compile_pool, sizeof(ObjectiveCell)));
    first->cell = *constant(7.0);
    first->next = nullptr;
    // From here the objective's value, not the attribute sum, is returned in x.
    model.objective_function = first;
    for (const NoObjective& c :
         {NoObjective{0, 7.0}, NoObjective{1, 1.0}, NoObjective{2, 20.0}, NoObjective{3, 300.0}}) {
        rb.profile.profile_measure = c.measure;
        double x = 1.0, m = -1.0;
        evaluate_objectives(context, x, m, 0.25, 0, 1);
        EXPECT_EQ(x, 7.0);
        EXPECT_EQ(m, c.m) << c.measure;
        EXPECT_EQ(rb.buffers.path_probability, 0.25);
    }

    // Two objective functions fill the target; measures index the block, then the path value.
    auto* second =
        static_cast<ObjectiveCell*>(pool_alloc_checked(model.compile_pool, sizeof(ObjectiveCell)));
    second->cell = *constant(9.0);
    second->next = nullptr;
    first->next = second;
    // Must agree with the length of the linked list, and the two arrays below need room for that
    // many values.
    rb.buffers.objective_count = 2;
    double values[2] = {};
    double block[2] = {};
    rb.buffers.objective_values = values;
    rb.buffers.attribute_block = block;
    double x0 = 1.0, m0 = 0.0;
    // A last argument of 0 sends the objectives to the attribute block; the calls below pass 1 and
    // fill objective_values.
    evaluate_objectives(context, x0, m0, 1.0, 0, 0);
    EXPECT_EQ(block[0], 7.0);
    EXPECT_EQ(block[1], 9.0);
    // With two objectives, measure 2 is the path value and measure 3 the first entry of the
    // attribute vector.
    for (const NoObjective& c :
         {NoObjective{0, 7.0}, NoObjective{1, 9.0}, NoObjective{2, 1.0}, NoObjective{3, 20.0}}) {
        rb.profile.profile_measure = c.measure;
        double x = 1.0, m = -1.0;
        evaluate_objectives(context, x, m, 1.0, 0, 1);
        EXPECT_EQ(values[0], 7.0);
        EXPECT_EQ(values[1], 9.0);
        EXPECT_EQ(m, c.m) << c.measure;
    }
}

TEST_F(UtilityTest, FatPolicyDataRecordsTheAttributesInBothHalves) {
    RollbackState& rb = context.rollback_state;
    sequence_fields(model).attribute_count = 3;
    double attributes[2] = {20.0, 300.0};
    rb.buffers.attribute_vector = attributes;
    rb.buffers.objective_count = 0;
    // Three recorded attributes need a block of six, one half of three after the other.
    rb.buffers.recorded_attribute_count = 3;
    rb.policy.policy_depth = 2;
    store.records_attributes = 1;
    double block[6] = {};
    rb.buffers.attribute_block = block;
    scope(kVerbTolerance, {constant(100.0)});
    double x = 4.0, m = 0.0;
    evaluate_objectives(context, x, m, 1.0, 1, 1);
    // The second half holds the same raw amounts even though a tolerance is in force: recording
    // does not apply the utility.
    EXPECT_EQ(std::vector<double>(block, block + 6), (std::vector<double>{4, 20, 300, 4, 20, 300}));

    // Without attribute recording nothing is copied.
    std::memset(block, 0, sizeof block);
    // x is set again because the earlier call may have changed it; the assignment yields x itself,
    // so it can still be passed by reference.
    evaluate_objectives(context, x = 4.0, m, 1.0, 0, 1);
    EXPECT_EQ(std::vector<double>(block, block + 6), std::vector<double>(6, 0.0));
}

TEST_F(UtilityTest, DrawBranchFollowsTheRunningSum) {
    seed_random_state(context.engine_random_state, 77);
    const double two[] = {0.2, 0.8};
    int seen[2] = {};
    for (int i = 0; i < 400; ++i) {
        std::int32_t peek[kRandomStateWords];
        // Drawing from a copy reveals the number draw_branch is about to use without advancing the
        // engine's own state.
        std::memcpy(peek, context.engine_random_state, sizeof peek);
        const float u = engine_uniform_random(peek);
        const std::int32_t drawn = draw_branch(context, two, 2);
        // Branch 0 covers draws strictly below 0.2; a draw of exactly that value would go to
        // branch 1.
        EXPECT_EQ(drawn, u < 0.2 ? 0 : 1) << u;
        ++seen[drawn];
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], seen[0]);

    // Probabilities that never reach the draw give the last state.
    const double short_sum[] = {0.0, 0.0, 0.0};
    // The running sum stays at 0 and draws are above 0, so no state is reached and index 2, the
    // last of three, is returned.
    EXPECT_EQ(draw_branch(context, short_sum, 3), 2);
}

}  // namespace
}  // namespace jov
