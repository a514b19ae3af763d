// Utilities, objective values and random numbers of the rollback.
//
// At every endpoint and node the rollback works with a value, its utility under the current
// utility scope and the certain equivalent a utility converts back to. The utility scope is the
// run context's `current_utility_node`: null (utility = value), a "use tolerance" PayoffNode
// (one cell: the risk tolerance R, exponential utility -exp(-x/R), or exp(-x/R) for a negative
// R, see exponential_utility) or a "use utility" PayoffNode
// (two cells: the utility U and its inverse V, expressions of the path value).
//
// The run-wide attribute block of the RollbackState holds, in order: the n objective values
// when n >= 2 (`objective_count`), the recorded attributes (`recorded_attribute_count`), and with
// a utility the same two parts again for the utility side.
//
// The uniform generator is a combined linear congruential generator with a shuffle table on
// 35 int32 words (kRandomStateWords): word 0 and 1 the two generator states, word 2 the last
// shuffle output, words 3..34 the table. A state whose word 0 is <= 0 seeds itself from -word 0
// (1 when that is 0 or 1) on its next draw. The generator keeps nothing outside the state it is
// given: threads may draw side by side from states of their own (the Monte Carlo blocks' streams).
// The rest is for the run's thread only.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "lang/program.h"

namespace jov {

struct RunContext;

// The range test of the exponential utility: |x / R| above -ln(smallest normal double).
inline constexpr double kMaxUtilityExponent = 708.396418532264;
// The largest number the generator returns (the float nearest 1 - 1.2e-7).
inline constexpr float kMaxUniform = 0.99999988f;

// Raises "Exponential utility function range error".
[[noreturn]] void raise_utility_range_error();

// The exponential utility of x for risk tolerance r: -exp(-x / r) for a positive tolerance
// (risk averse) and exp(-x / r) for a negative one (risk seeking), so that more is preferred to
// less either way; the certain equivalent is -r ln(E[exp(-x / r)]) for both. The range error
// when |x / r| > kMaxUtilityExponent (or is not a number). Inline: every endpoint of a tree
// under a tolerance takes it.
inline double exponential_utility(double x, double r) {
    const double t = -x / r;
    if (!(std::fabs(t) <= kMaxUtilityExponent)) raise_utility_range_error();
    return r > 0.0 ? -std::exp(t) : std::exp(t);
}

// The certain equivalent of expected exponential utility u for risk tolerance r (the inverse of
// exponential_utility).
inline double exponential_certain_equivalent(double u, double r) {
    return -r * std::log(r > 0.0 ? -u : u);
}

// Expected value := x, path value := x, clears error_context_symbol, and sets the
// certain-equivalent register to the utility of x. With n >= 2 objective functions it also
// fills the utility half of the run-wide attribute block, from the utility half itself when
// from_utility_half is 1, else from the value half. Raises "Exponential utility function range
// error" for a tolerance of 0 at its first evaluation and for |x / R| > kMaxUtilityExponent.
void apply_utility(RunContext& context, double x, int from_utility_half);

// The certain equivalent of expected utility u (u itself without a utility); path value := u.
// `index` only matters to callers.
double inverse_utility(RunContext& context, double u, int index);

// Objective evaluation at an endpoint or node: x is the path's value in, the objective value
// out; m receives the profile measure; p is the path probability the objectives see. With
// record_attributes 1 (and a recorded level and fat policy data) the path value and attribute
// vector are copied into the run-wide attribute block. The objective values go to the
// RollbackState's objective_values when to_objective_values is 1, else to the block.
void evaluate_objectives(RunContext& context, double& x, double& m, double p, int record_attributes,
                         int to_objective_values);

// The next uniform number in (0, kMaxUniform] of a 35-word generator state.
float engine_uniform_random(std::int32_t* state);

// The next n numbers of the same generator, as doubles, into out (a sampling library's block).
void engine_uniform_block(std::int32_t* state, double* out, int n);

// The next n numbers of each of `count` states, as engine_uniform_block gives them (as floats),
// state k's into out + k n. One generator's step waits on its last, so the generators of up to
// kStreamsSideBySide states step side by side.
inline constexpr std::size_t kStreamsSideBySide = 4;
void engine_uniform_blocks(std::int32_t* const* states, std::size_t count, float* out, int n);

// A branch index drawn with the engine state of `context`: the first state whose running sum of
// probabilities exceeds the draw, or the last state when none does. Count must be >= 1.
std::int32_t draw_branch(RunContext& context, const double* probabilities, std::int32_t count);

// Seeds a state: word 0 (and word 1) := -seed, so the next draw initialises the table.
void seed_random_state(std::int32_t* state, std::int32_t seed);

// Takes two steps of a state (seeding it first when it asks to be) and returns their raw 31-bit
// outputs as one 62-bit key: what a run derives streams of its own from.
std::uint64_t engine_random_key(std::int32_t* state);

// Seeds a state as a stream of its own for `key`: the shuffle table and the first generator
// from the key's low 32 bits, the second generator from its high 32 bits, so that keys that
// differ in any bit give different streams.
void seed_random_stream(std::int32_t* state, std::uint64_t key);

}  // namespace jov
