// Named distributions: a chance event of two to six states whose probabilities come from a
// distribution written by name, such as normal(100, 15). The distribution is reduced to as many
// points as the event has states by moment matching; the event's branches take the points'
// probabilities and the value declared over the event takes the points themselves.
//
// The moments come from the distribution-moment library (engine/distribution_library.h). For
// families with a location or a scale parameter the standard member of the family is reduced
// and its points are mapped back (x = location + scale z), so that a narrow distribution far
// from zero, such as normal(1000, 1), is reduced as accurately as a standard one. Other families
// are reduced from their raw moments, which moment matching centres and scales itself.
//
// GUI thread only, inside a compile (parsing) or an evaluation.
#pragma once

#include <string_view>

#include "lang/program.h"

namespace jov {

struct RunContext;

// One row of the table of named distributions.
struct NamedDistribution {
    const char* name;       // as written in a model; matched case-sensitively
    const char* signature;  // the argument list for display, such as "(y,sig)"
    int parameter_count;    // 1 to 3
    int monte_carlo;        // 1 when the sampler library has the distribution
    const char* labels[3];  // captions of the parameter fields; "" where there is none
};

inline constexpr int kNamedDistributionCount = 22;
inline constexpr int kNamedDistributionMaxStates = 6;

// The 22 rows in code order (a row's position is its distribution code), then an end row
// whose name is "".
extern const NamedDistribution named_distribution_table[kNamedDistributionCount + 1];

// The code of the first row named exactly `name`, or -1.
int find_named_distribution(std::string_view name);

// The library function (ordinal) of a row: 1 for rows 0 and 1, else the code.
int named_distribution_ordinal(int code);

// Checks the parameters p[0 .. count-1] of row `code` for an event of `states` states; raises
// "Argument error -- " followed by the row's name and the values when a rule is broken or a
// parameter is not a finite number.
void check_named_distribution_parameters(int code, int states, const double* p);

// The reduction of row `code` with parameters p for `states` states (2 to 6): checks the
// parameters, asks the library for the moments and matches them. With x_values (`states`
// numbers) those are the points and only their probabilities are found; otherwise the points
// come out ascending. Raises the argument error, "Named distributions are not available" while
// the library is not loaded, and "Unable to generate distribution." when the reduction fails
// (also when the spread of the distribution cannot be represented).
void reduce_named_distribution(int code, int states, const double* p, const double* x_values,
                               double* probabilities, double* points);

// The parser the event parser calls (lang/events.h set_named_distribution_parser): the
// distribution's name is the current token and "(" follows. Makes the DistributionUse in the
// compile pool of the current run context's compiled model (keep non-zero: a chunk that can be
// freed singly), compiles the parameters into its cells and leaves the token after ")" current.
DistributionUse* compile_named_distribution(int state_count, int keep);

// Computes the probabilities of the distribution's event and the x values of the value
// declared over it; `cell` is any element of the distribution (the owner of its first leaf is
// the DistributionUse). The run context's reduction request is left as it was found.
void evaluate_named_distribution(RunContext& context, ValueCell* cell);

// Installs the parser into the event parser and the evaluation into the evaluator's services.
void install_named_distributions();

}  // namespace jov
