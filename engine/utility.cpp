// Utilities, objective values and the engine's uniform random numbers.
#include "engine/utility.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "engine/builtins.h"
#include "engine/evaluate.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "lang/sequence.h"

namespace jov {

namespace {

constexpr char kRangeError[] = "Exponential utility function range error";

// The current utility scope, or null.
const PayoffNode* utility_scope(const RunContext& context) {
    // A node with any other verb counts as no scope, so the callers fall back to utility = value.
    auto* node = static_cast<const PayoffNode*>(context.current_utility_node);
    if (node && node->verb != kVerbTolerance && node->verb != kVerbUtility) return nullptr;
    return node;
}

// The risk tolerance of a tolerance scope; a tolerance of exactly 0 at its first evaluation
// raises the range error.
double risk_tolerance(RunContext& context, const PayoffNode& node) {
    ValueCell* cell = node.cells;
    // Only a fresh evaluation is tested for 0. In exponential_utility a tolerance of 0 fails
    // anyway, as x / 0 is infinite or not a number.
    if (!(cell->flags & kCellValid)) {
        note_fp_work();
        double r = evaluate_value(context, cell);
        if (r == 0.0) raise_utility_range_error();
        return r;
    }
    return cell->value;
}

// The count includes attribute 0, the path value itself, so the attribute vector holds one entry
// less and attribute k is found at index k - 1.
int attribute_count(CompiledModel* model) {
    return model ? sequence_fields(*model).attribute_count : 1;
}

bool store_records_attributes(const RunContext& context) {
    const PolicyDataStore* store = context.policy_store_in_use;
    return store && store->records_attributes;
}

}  // namespace

void raise_utility_range_error() { raise_error_text(kRangeError); }

// The seed must not be negative: word 0 would then be positive and pass for a running state, and
// the table would never be filled.
void seed_random_state(std::int32_t* state, std::int32_t seed) {
    state[0] = -seed;
    state[1] = -seed;
}

namespace {

// For each generator Q = M / A and R = M % A. As R is smaller than Q, a step can form A * s mod M
// without a product that overflows 32 bits.
constexpr std::int32_t kM1 = 2147483563, kA1 = 40014, kQ1 = 53668, kR1 = 12211;
constexpr std::int32_t kM2 = 2147483399, kA2 = 40692, kQ2 = 52774, kR2 = 3791;
constexpr std::int32_t kTableSize = 32;
// Maps an output in 1..kM1 - 1 to a table index: 2147483562 / 67108862 gives 31, the last slot.
constexpr std::int32_t kDivisor = 1 + (kM1 - 1) / kTableSize;  // 67108862

// One step of a seeded generator: the two states, the last output and the shuffle table. The
// quotients are taken in `Quotient`: signed in general; unsigned once the generator has taken a
// step, as both states then lie in [0, modulus) and the output is positive (the table holds
// states of the first generator), which gives the same quotients in fewer instructions (the
// output's quotient is on the chain from one number to the next).
template <typename Quotient = std::int32_t>
inline float uniform_step(std::int32_t& s0, std::int32_t& s1, std::int32_t& y,
                          std::int32_t* table) {
    auto quotient = [](std::int32_t v, std::int32_t d) {
        return static_cast<std::int32_t>(static_cast<Quotient>(v) / static_cast<Quotient>(d));
    };
    std::int32_t k = quotient(s0, kQ1);
    // Gives kA1 * s0 mod kM1, or that less kM1, which the next line corrects. With s0 = 53668, k
    // is 1 and the result -12211 becomes 2147471352, which is 40014 * 53668.
    s0 = kA1 * (s0 - k * kQ1) - k * kR1;
    if (s0 < 0) s0 += kM1;
    k = quotient(s1, kQ2);
    s1 = kA2 * (s1 - k * kQ2) - k * kR2;
    if (s1 < 0) s1 += kM2;
    // The previous output picks the slot, so j must be taken before y changes, and the slot must
    // be read before the new state replaces it.
    const std::int32_t j = quotient(y, kDivisor);
    y = table[j] - s1;
    table[j] = s0;
    // Brings the difference back into 1..kM1 - 1, which keeps the next table index within 0..31.
    if (y < 1) y += kM1 - 1;
    // The largest outputs round up to 1.0 as a float; the cap below keeps the result under 1.
    const float r = static_cast<float>(y * (1.0 / kM1));
    return r > kMaxUniform ? kMaxUniform : r;
}

}  // namespace

namespace {

// Seeds a state whose word 0 asks for it: both generators from -word 0 (1 when that is 0 or 1),
// the table filled by the first after eight warm-up steps.
void initialise_state(std::int32_t* s) {
    std::int32_t* table = s + 3;
    // A start of 0 would stay 0 under multiplication, hence the minimum of 1.
    s[0] = (-s[0] <= 1) ? 1 : -s[0];
    s[1] = s[0];
    // Steps 39 to 32 are discarded, then the table fills from slot 31 down to slot 0.
    for (int j = kTableSize + 7; j >= 0; --j) {
        std::int32_t k = s[0] / kQ1;
        s[0] = kA1 * (s[0] - k * kQ1) - k * kR1;
        if (s[0] < 0) s[0] += kM1;
        if (j < kTableSize) table[j] = s[0];
    }
    s[2] = table[0];
}

}  // namespace

float engine_uniform_random(std::int32_t* s) {
    if (s[0] <= 0) initialise_state(s);
    return uniform_step(s[0], s[1], s[2], s + 3);
}

// Reads word 2 rather than the returned float, which would lose the low bits. Both outputs are
// positive and below 2^31, so the shifted halves do not overlap.
std::uint64_t engine_random_key(std::int32_t* s) {
    engine_uniform_random(s);
    const auto high = static_cast<std::uint64_t>(static_cast<std::uint32_t>(s[2]));
    engine_uniform_random(s);
    return high << 31 | static_cast<std::uint32_t>(s[2]);
}

void seed_random_stream(std::int32_t* s, std::uint64_t key) {
    // The remainder keeps the start within 1..kM1 - 1, and the minus sign is the form
    // initialise_state expects.
    s[0] = -static_cast<std::int32_t>(1 + (key & 0xFFFFFFFFu) % (kM1 - 1));
    initialise_state(s);
    // Must follow initialise_state, which sets word 1 to the same start as word 0.
    s[1] = static_cast<std::int32_t>(1 + (key >> 32) % (kM2 - 1));
}

void engine_uniform_block(std::int32_t* state, double* out, int n) {
    if (n <= 0) return;
    out[0] = static_cast<double>(engine_uniform_random(state));  // seeds a new state
    // The states in registers over the block, after the first step.
    std::int32_t s0 = state[0], s1 = state[1], y = state[2];
    for (int i = 1; i < n; ++i)
        out[i] = static_cast<double>(uniform_step<std::uint32_t>(s0, s1, y, state + 3));
    // The table was updated in place; without these three words the next draw would continue from
    // old states over a changed table.
    state[0] = s0;
    state[1] = s1;
    state[2] = y;
}

namespace {

// engine_uniform_blocks for N states, their generators in registers.
template <int N>
void uniform_blocks_side_by_side(std::int32_t* const* states, float* out, int n) {
    // The states must be distinct: one listed twice would be stepped from two separate copies over
    // a single table.
    std::int32_t s0[N], s1[N], y[N];
    for (int k = 0; k < N; ++k) {
        // Writes the first number of each row, so n must be at least 1; engine_uniform_blocks
        // returns early otherwise.
        out[k * n] = engine_uniform_random(states[k]);  // seeds a new state
        s0[k] = states[k][0];
        s1[k] = states[k][1];
        y[k] = states[k][2];
    }
    for (int i = 1; i < n; ++i) {
        // Unrolled, so that the states stay in registers.
#pragma GCC unroll 4
        for (int k = 0; k < N; ++k)
            out[k * n + i] = uniform_step<std::uint32_t>(s0[k], s1[k], y[k], states[k] + 3);
    }
    for (int k = 0; k < N; ++k) {
        states[k][0] = s0[k];
        states[k][1] = s1[k];
        states[k][2] = y[k];
    }
}

}  // namespace

void engine_uniform_blocks(std::int32_t* const* states, std::size_t count, float* out, int n) {
    if (n <= 0) return;
    // The switch below spells out the group sizes, so it must change together with the constant. A
    // count of 10 runs as groups of 4, 4 and 2.
    static_assert(kStreamsSideBySide == 4);
    for (std::size_t k = 0; k < count; k += kStreamsSideBySide) {
        float* at = out + k * static_cast<std::size_t>(n);
        switch (std::min(count - k, kStreamsSideBySide)) {
        case 1: uniform_blocks_side_by_side<1>(states + k, at, n); break;
        case 2: uniform_blocks_side_by_side<2>(states + k, at, n); break;
        case 3: uniform_blocks_side_by_side<3>(states + k, at, n); break;
        default: uniform_blocks_side_by_side<4>(states + k, at, n); break;
        }
    }
}

std::int32_t draw_branch(RunContext& context, const double* probabilities, std::int32_t count) {
    double u = engine_uniform_random(context.engine_random_state);
    double sum = 0.0;
    // With probabilities 0.2, 0.5, 0.3 and a draw of 0.6, the sums 0.2 and 0.7 select index 1. A
    // branch of probability 0 cannot be picked here, as it leaves the sum unchanged.
    for (std::int32_t i = 0; i < count; ++i) {
        sum += probabilities[i];
        if (sum > u) return i;
    }
    // Reached when rounding leaves the total at or below the draw.
    return count - 1;
}

void apply_utility(RunContext& context, double x, int from_utility_half) {
    RollbackState& rb = context.rollback_state;
    context.expected_value = x;
    rb.buffers.path_value = x;
    builtin_globals.error_context_symbol = nullptr;
    const PayoffNode* scope = utility_scope(context);
    if (!scope) {
        context.certain_equivalent = x;
        return;
    }
    const int n = rb.buffers.objective_count;
    // Start of the utility half: with 2 objectives and 3 recorded attributes the value half fills
    // 0..4 and the utilities go to 5 and 6.
    const int b = rb.buffers.objective_count + rb.buffers.recorded_attribute_count;
    double* block = rb.buffers.attribute_block;
    if (scope->verb == kVerbTolerance) {
        double r = risk_tolerance(context, *scope);
        context.certain_equivalent = exponential_utility(x, r);
        if (n >= 2 && block) {
            // Reading from the utility half converts in place; each slot is read before its own
            // result overwrites it.
            const int a = from_utility_half == 1 ? b : 0;
            block[b] = context.certain_equivalent;
            for (int i = 1; i < n; ++i) block[b + i] = exponential_utility(block[a + i], r);
        }
        return;
    }
    ValueCell* u_cell = &scope->cells[0];
    note_fp_work();
    context.certain_equivalent = checked_number(context, evaluate_value(context, u_cell));
    if (n >= 2 && block) {
        const int a = from_utility_half == 1 ? b : 0;
        block[b] = context.certain_equivalent;
        for (int i = 1; i < n; ++i) {
            // The utility expression reads its argument from the path value, so each objective is
            // placed there in turn and x is put back after the loop.
            rb.buffers.path_value = block[a + i];
            block[b + i] = checked_number(context, evaluate_value(context, u_cell));
        }
        rb.buffers.path_value = x;
    }
}

double inverse_utility(RunContext& context, double u, int index) {
    (void)index;
    // The inverse expression in cell 1 takes u from the path value, so this must come before its
    // evaluation.
    context.rollback_state.buffers.path_value = u;
    builtin_globals.error_context_symbol = nullptr;
    const PayoffNode* scope = utility_scope(context);
    if (!scope) return u;
    if (scope->verb == kVerbTolerance) {
        double r = risk_tolerance(context, *scope);
        // For r = 100, the utility of 50 is -exp(-0.5), about -0.6065, and -100 * ln(0.6065) leads
        // back to 50.
        const double x = exponential_certain_equivalent(u, r);
        note_fp_result(x);
        return x;
    }
    note_fp_work();
    return checked_number(context, evaluate_value(context, &scope->cells[1]));
}

void evaluate_objectives(RunContext& context, double& x, double& m, double p, int record_attributes,
                         int to_objective_values) {
    RollbackState& rb = context.rollback_state;
    CompiledModel* model = context.compiled_model;
    const int attributes = attribute_count(model);
    rb.buffers.path_value = x;

    // Copied before the objective is evaluated, because x is overwritten with the objective value
    // further down.
    if (record_attributes == 1 && rb.policy.policy_depth != 0 && store_records_attributes(context) &&
        rb.buffers.attribute_block) {
        const int n = rb.buffers.objective_count;
        auto fill = [&](int from) {
            rb.buffers.attribute_block[from] = x;
            for (int k = 1; k < attributes; ++k)
                rb.buffers.attribute_block[from + k] =
                    rb.buffers.attribute_vector ? rb.buffers.attribute_vector[k - 1] : 0.0;
        };
        fill(n);
        // The utility side's attributes follow both value parts and the utility objectives: with n
        // = 2 and 3 attributes the copies start at 2 and 7.
        if (utility_scope(context)) fill(attributes + 2 * n);
    }

    auto* objective = model ? static_cast<ObjectiveCell*>(model->objective_function) : nullptr;
    if (objective) {
        note_fp_work();
        builtin_globals.error_context_symbol = nullptr;
        rb.buffers.path_probability = p;
        x = checked_number(context, evaluate_value(context, &objective->cell));
        if (rb.buffers.objective_count >= 2) {
            // The first objective is both returned in x and stored; the others exist only in the
            // target, and are not evaluated when it is null.
            double* target = to_objective_values == 1 ? rb.buffers.objective_values : rb.buffers.attribute_block;
            if (target) {
                target[0] = x;
                ObjectiveCell* next = objective->next;
                for (int i = 1; i < rb.buffers.objective_count && next; ++i, next = next->next)
                    target[i] = checked_number(context, evaluate_value(context, &next->cell));
            }
        }
    } else {
        // Without an objective function the value is the sum of all attributes, x already being
        // the first.
        for (int k = 1; k < attributes; ++k)
            x += rb.buffers.attribute_vector ? rb.buffers.attribute_vector[k - 1] : 0.0;
    }

    // The measure index runs through the objectives, then the path value, then the attribute
    // vector. With 3 objectives, 0..2 are objectives, 3 is the path value and 4 is vector entry 0;
    // with none, 0 is the path value.
    const int k = rb.profile.profile_measure;
    int n = 0;
    for (ObjectiveCell* o = objective; o; o = o->next) ++n;
    auto attribute = [&](int i) { return rb.buffers.attribute_vector ? rb.buffers.attribute_vector[i] : 0.0; };
    if (n == 1) {
        // A single objective is taken from x, since the block receives objective values only from
        // two upwards.
        m = k == 0 ? x : k == 1 ? rb.buffers.path_value : attribute(k - 2);
    } else if (k < n) {
        m = rb.buffers.attribute_block ? rb.buffers.attribute_block[k] : 0.0;
    } else if (k == n) {
        m = rb.buffers.path_value;
    } else {
        m = attribute(k - n - 1);
    }
}

}  // namespace jov
