/*
 * Turns a distribution written by name into probabilities and values for an event's branches.
 * While a model is compiled, the parser looks the name up in the table and builds one record
 * holding the distribution code and the compiled parameters. At evaluation those parameters are
 * computed and checked, the family's standard member is reduced by moment matching where it has
 * one, and the points are mapped back. The results then go into the event's probability cells and
 * the cells of the value declared over it. The row position links the table, the code list, the
 * parameter rules and the library function, so these must stay in step.
 */
#include "engine/named_distributions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "core/errors.h"
#include "core/pool.h"
#include "engine/distribution_library.h"
#include "engine/evaluate.h"
#include "engine/moments.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

// A new row goes before the end row and needs a larger count, a matching enumerator at the same
// position and a case among the parameter rules, whose default refuses the code. The end row's
// empty name is what stops the search by name.
const NamedDistribution named_distribution_table[kNamedDistributionCount + 1] = {
    {"normal", "(y,sig)", 2, 1, {"mean:", "stddev:", ""}},
    {"gaussian", "(y,sig)", 2, 1, {"mean:", "stddev:", ""}},
    {"lognormal", "(y,sig)", 2, 1, {"mu:", "sigma:", ""}},
    {"beta", "(a,b)", 2, 0, {"a:", "b:", ""}},
    {"geometric", "(p)", 1, 1, {"p:", "", ""}},
    {"binomial", "(n,p)", 2, 1, {"n:", "p:", ""}},
    {"poisson", "(y)", 1, 1, {"mean:", "", ""}},
    {"pascal", "(k,p)", 2, 1, {"k:", "p:", ""}},
    {"negativeBinomial", "(k,p)", 2, 1, {"k:", "p:", ""}},
    {"uniform", "(a,b)", 2, 1, {"min:", "max:", ""}},
    {"exponential", "(y)", 1, 1, {"lamda:", "", ""}},
    {"hyperexponential", "(p,y)", 2, 0, {"p:", "lamda:", ""}},
    {"gamma", "(a,b)", 2, 0, {"a:", "b:", ""}},
    {"erlang", "(k,y)", 2, 0, {"k:", "lamda:", ""}},
    {"chiSquare", "(n,sig)", 2, 0, {"n:", "sigma:", ""}},
    {"weibull", "(k,y)", 2, 1, {"k:", "lamda:", ""}},
    {"laplace", "(a,b)", 2, 0, {"a:", "b:", ""}},
    {"logistic", "(a,b)", 2, 0, {"a:", "b:", ""}},
    {"chi", "(n,sig)", 2, 0, {"n:", "sigma:", ""}},
    {"rayleigh", "(a)", 1, 0, {"a:", "", ""}},
    {"maxwell", "(a)", 1, 0, {"a:", "", ""}},
    {"triangular", "(a,b,c)", 3, 1, {"min:", "max:", "mode:"}},
    {"", "", 0, 0, {"", "", ""}},
};

namespace {

// The order must be that of the table rows, because these values index the table and are also
// passed on to choose the library function.
enum Code {
    kNormal = 0,
    kGaussian,
    kLognormal,
    kBeta,
    kGeometric,
    kBinomial,
    kPoisson,
    kPascal,
    kNegativeBinomial,
    kUniform,
    kExponential,
    kHyperexponential,
    kGamma,
    kErlang,
    kChiSquare,
    kWeibull,
    kLaplace,
    kLogistic,
    kChi,
    kRayleigh,
    kMaxwell,
    kTriangular,
};

// An element of a distribution whose record is missing: the compiler built it wrongly.
constexpr int kInternalDistributionRecord = 901;

const char kUnableText[] = "Unable to generate distribution.";

// Formats as many values as the row has parameters, with up to 15 significant digits, so normal
// with a deviation of -15 reads "Argument error -- normal(100,-15)".
[[noreturn]] void raise_argument_error(int code, const double* p) {
    const NamedDistribution& row = named_distribution_table[code];
    char text[512];
    switch (row.parameter_count) {
    case 1:
        std::snprintf(text, sizeof text, "%s(%.15lg)", row.name, p[0]);
        break;
    case 2:
        std::snprintf(text, sizeof text, "%s(%.15lg,%.15lg)", row.name, p[0], p[1]);
        break;
    default:
        std::snprintf(text, sizeof text, "%s(%.15lg,%.15lg,%.15lg)", row.name, p[0], p[1], p[2]);
        break;
    }
    raise_error_text(std::string("Argument error -- ") + text);
}

// An infinity would pass this test too; the caller has already refused parameters that are not
// finite.
bool whole(double v) { return std::floor(v) == v; }
bool probability_inside(double v) { return v > 0.0 && v < 1.0; }

// The rule of each row; false when it is broken.
bool parameters_hold(int code, int states, const double* p) {
    switch (code) {
    case kNormal:
    case kGaussian:
    case kLognormal:
    case kLaplace:
        return p[1] > 0.0;
    case kBeta:
        // The first parameter must lie strictly between 0 and the second: beta(2,5) passes,
        // beta(3,2) is refused.
        return p[0] > 0.0 && p[0] < p[1];
    case kGeometric:
        return probability_inside(p[0]);
    case kBinomial:
        // The number of trials must exceed the number of states: an event of 4 states takes
        // binomial(5,0.5) but not binomial(4,0.5).
        return p[0] > 0.0 && whole(p[0]) && p[0] > states && probability_inside(p[1]);
    case kPoisson:
    case kExponential:
    case kLogistic:
    case kRayleigh:
    case kMaxwell:
        return p[0] > 0.0;
    case kPascal:
    case kNegativeBinomial:
        return p[0] > 0.0 && whole(p[0]) && probability_inside(p[1]);
    case kUniform:
        return p[0] < p[1];
    case kHyperexponential:
        return probability_inside(p[0]) && p[1] > 0.0;
    case kGamma:
        return p[0] > 0.0 && p[1] > 0.0;
    case kErlang:
    case kChiSquare:
    case kWeibull:
    case kChi:
        return p[0] > 0.0 && whole(p[0]) && p[1] > 0.0;
    case kTriangular:
        // The arguments come as min, max, mode, so the third must lie strictly between the first
        // two; a mode at either end is refused.
        return p[0] < p[2] && p[2] < p[1];
    default:
        return false;
    }
}

// How a row is reduced: the parameters of the standard member of its family and the map
// x = location + scale z back to the row's own distribution. Rows without such a form are
// reduced from their own moments (standard = false).
struct Standardised {
    bool standard = false;
    // What the moment library is given in place of the parameters written in the model.
    double parameters[3] = {};
    // With location 0 and scale 1 the map back changes nothing, which is what rows without a
    // standard form rely on.
    double location = 0.0;
    double scale = 1.0;
};

// Expects parameters that have passed their rule, since it divides by some of them and by the
// width of a range. It does not test its own results: a location or scale that overflows, or a
// scale that vanishes, is left to the caller to refuse.
Standardised standardise(int code, const double* p) {
    Standardised s;
    s.standard = true;
    double* q = s.parameters;
    switch (code) {
    case kNormal:
    case kGaussian:
    case kLaplace:
        q[0] = 0.0;
        q[1] = 1.0;
        s.location = p[0];
        s.scale = p[1];
        break;
    case kLognormal:  // exp(mu) times the lognormal of mu = 0
        q[0] = 0.0;
        q[1] = p[1];
        // The exponential overflows for mu above about 709.8 and becomes 0 below about -745; the
        // caller refuses both.
        s.scale = std::exp(p[0]);
        break;
    case kUniform:
        q[0] = 0.0;
        q[1] = 1.0;
        s.location = p[0];
        s.scale = p[1] - p[0];
        break;
    case kTriangular:
        q[0] = 0.0;
        q[1] = 1.0;
        // The mode keeps its relative place in the unit range: triangular(10,30,15) gives (15 -
        // 10) / 20 = 0.25, with location 10 and scale 20.
        q[2] = (p[2] - p[0]) / (p[1] - p[0]);
        s.location = p[0];
        s.scale = p[1] - p[0];
        break;
    case kLogistic:  // a X + b is the standard logistic
        q[0] = 1.0;
        q[1] = 0.0;
        // Solving a X + b = Z for X gives X = -b/a + Z/a: for a = 2 and b = 6 the location is -3
        // and the scale 0.5.
        s.location = -p[1] / p[0];
        s.scale = 1.0 / p[0];
        break;
    case kExponential:
        q[0] = 1.0;
        s.scale = 1.0 / p[0];
        break;
    case kHyperexponential:
    case kGamma:
    case kErlang:  // second parameter: a rate
        // The first parameter does not depend on the unit of x and is kept. Dividing by the rate
        // does the rest: for gamma(3,2) a standard point of 4 becomes 2.
        q[0] = p[0];
        q[1] = 1.0;
        s.scale = 1.0 / p[1];
        break;
    case kChiSquare:  // sigma^2 times a chi-square variable
        q[0] = p[0];
        q[1] = 1.0;
        // The variable is a sum of squares, so sigma enters squared: sigma = 3 gives a scale of 9,
        // whereas chi, a root of such a sum, takes 3 itself.
        s.scale = p[1] * p[1];
        break;
    case kWeibull:
    case kChi:  // second parameter: a scale
        q[0] = p[0];
        q[1] = 1.0;
        s.scale = p[1];
        break;
    case kRayleigh:
    case kMaxwell:
        q[0] = 1.0;
        s.scale = p[0];
        break;
    default:
        s.standard = false;
        // Beta, geometric, binomial, Poisson, Pascal and negative binomial end here, with their
        // parameters passed on unchanged.
        for (int i = 0; i < named_distribution_table[code].parameter_count; ++i) q[i] = p[i];
        break;
    }
    return s;
}

// The standardised points must give back the moments they were matched to; this guards the
// mapping against a reduction that went wrong without raising.
void check_reproduced_moments(int n, const double* moments, const double* probabilities,
                              const double* z, bool fixed_points) {
    // Prescribed points leave n unknown probabilities and so n moments to match; free points add n
    // more unknowns, so three states are checked against six moments.
    const int count = fixed_points ? n : 2 * n;
    constexpr long double kTolerance = 1e-9L;
    for (int k = 0; k < count; ++k) {
        long double sum = 0.0L;
        long double magnitude = 0.0L;
        for (int i = 0; i < n; ++i) {
            // For k = 0 the power is 1 even at z = 0, so the first pass checks the sum of the
            // probabilities.
            const long double term = probabilities[i] * std::pow(static_cast<long double>(z[i]), k);
            sum += term;
            magnitude += std::fabs(term);
        }
        // The allowance grows with the terms, not just their sum, because odd moments of a
        // symmetric distribution cancel. For the standard normal with three points, the fifth
        // moment is 0 but its terms are about 2.6 and -2.6, so about 5.2e-9 is allowed.
        const long double allowed =
            kTolerance *
            std::fmax(1.0L, std::fmax(magnitude, std::fabs(static_cast<long double>(moments[k]))));
        // Written as a negated comparison so that a NaN in the sum also counts as a failure.
        if (!(std::fabs(sum - moments[k]) <= allowed)) raise_error_text(kUnableText);
    }
}

}  // namespace

int find_named_distribution(std::string_view name) {
    for (int i = 0; named_distribution_table[i].name[0] != '\0'; ++i)
        if (name == named_distribution_table[i].name) return i;
    return -1;
}

// Both spellings of the normal distribution share function 1, so code 0 never reaches the library
// as an ordinal.
int named_distribution_ordinal(int code) { return code == kNormal || code == kGaussian ? 1 : code; }

void check_named_distribution_parameters(int code, int states, const double* p) {
    const int count = named_distribution_table[code].parameter_count;
    // Finiteness comes first because the rules alone would let some infinities through, such as an
    // infinite mean.
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(p[i])) raise_argument_error(code, p);
    if (!parameters_hold(code, states, p)) raise_argument_error(code, p);
}

void reduce_named_distribution(int code, int states, const double* p, const double* x_values,
                               double* probabilities, double* points) {
    // The code must be tested before it indexes the table, and the state count before it bounds
    // loops over the fixed arrays below.
    if (code < 0 || code >= kNamedDistributionCount || states < kMinReducedStates ||
        states > kMaxReducedStates)
        raise_error_text(kUnableText);
    check_named_distribution_parameters(code, states, p);
    const int n = states;
    const Standardised s = standardise(code, p);
    // A spread that is zero or beyond the doubles cannot be mapped.
    if (!std::isfinite(s.location) || !std::isfinite(s.scale) || !(s.scale > 0.0))
        raise_error_text(kUnableText);

    double moments[2 * kMaxReducedStates] = {};
    call_moment_function(named_distribution_ordinal(code), n, moments, s.parameters,
                         named_distribution_table[code].parameter_count);

    double z_fixed[kMaxReducedStates];
    const double* fixed = nullptr;
    if (x_values) {
        for (int i = 0; i < n; ++i) {
            // Prescribed values go through the inverse map: for normal(100,15) the value 115
            // becomes z = 1. Probabilities are unaffected by a shift or a positive scale, so they
            // need no map back.
            z_fixed[i] = (x_values[i] - s.location) / s.scale;
            if (!std::isfinite(z_fixed[i])) raise_error_text(kUnableText);
        }
        fixed = z_fixed;
    }
    double z[kMaxReducedStates];
    reduce_by_moments(n, moments, fixed, probabilities, z);
    if (s.standard) check_reproduced_moments(n, moments, probabilities, z, fixed != nullptr);
    for (int i = 0; i < n; ++i) {
        // Prescribed values are returned as given, free of the rounding of a trip through z. Free
        // points are mapped: normal(100,15) with two states has z = -1 and 1, hence 85 and 115.
        points[i] = x_values ? x_values[i] : s.location + s.scale * z[i];
        if (!std::isfinite(points[i])) raise_error_text(kUnableText);
    }
}

DistributionUse* compile_named_distribution(int state_count, int keep) {
    if (!named_distribution_library_loaded())
        raise_error_text("Named distributions are not available");
    if (state_count > kNamedDistributionMaxStates)
        raise_error_text("Named distributions may have a maximum of six states");
    const int code = find_named_distribution(scanner_globals.the_scanner.current.view());
    if (code < 0) raise_error_text("Unknown distribution");
    RunContext* context = bound_run_context();
    if (!context || !context->compiled_model) fatal_internal_error(kInternalDistributionRecord);
    CompiledModel& model = *context->compiled_model;

    const int parameters = named_distribution_table[code].parameter_count;
    // The parameter cells come first, then one cell per state for prescribed x values: normal with
    // three states takes 2 + 3 = 5. The evaluation relies on this layout.
    const int cells = parameters + (state_count > 0 ? state_count : 0);
    const std::size_t bytes =
        sizeof(DistributionUse) + static_cast<std::size_t>(cells) * sizeof(ValueCell);
    void* block = keep ? pool_alloc(model.compile_pool, static_cast<std::uint32_t>(bytes))
                       : pool_alloc_raw(model.compile_pool, static_cast<std::uint32_t>(bytes));
    if (!block) raise_engine_error(kErrInsufficientMemory);
    // Clearing the block leaves the event, the symbol and the x values unset; this parser compiles
    // only the parameters, and evaluation stops with an internal error while no event is attached.
    std::memset(block, 0, bytes);
    auto* use = static_cast<DistributionUse*>(block);
    use->parameter_count = parameters;
    use->distribution_code = code;
    context->reduction_request.reduced_states = state_count;

    next_token();  // "("
    int read = 0;
    for (int i = 0; i < parameters; ++i) {
        next_token();
        ExpressionModes modes;
        compile_expression(model, &use->cells()[i], modes, nullptr);
        ++read;
        // The loop ends on the token after the last expression read, so normal(5) leaves one
        // parameter read and is refused below as having too few.
        if (i == parameters - 1 || current_token() != kOpComma) break;
    }
    if (read < parameters) raise_engine_error(kErrTooFewInitializers);
    if (current_token() == kOpComma) next_token();
    if (current_token() != kOpRParen) raise_engine_error(kErrExpectedRightParen);
    next_token();
    return use;
}

void evaluate_named_distribution(RunContext& context, ValueCell* cell) {
    CodeLeaf* leaf = cell_leaf_chain_of(cell);
    auto* use = leaf ? static_cast<DistributionUse*>(leaf->owner) : nullptr;
    if (!use || !use->event) fatal_internal_error(kInternalDistributionRecord);
    Event& event = *use->event;
    const int n = event.state_count;

    // The request carries the moments while the reduction runs and is put back on every exit.
    struct RequestGuard {
        ReductionRequest& request;
        // Copied from the reference declared just above it; members are initialised in declaration
        // order, so the two must not be swapped.
        ReductionRequest saved = request;
        ~RequestGuard() {
            request.reduced_states = saved.reduced_states;
            request.moment_count = saved.moment_count;
            request.moments = saved.moments;
        }
    } guard{context.reduction_request};
    context.reduction_request.moments = nullptr;
    context.reduction_request.reduced_states = n;

    const int code = use->distribution_code;
    const int count = use->parameter_count;
    double p[3] = {};
    for (int i = 0; i < count && i < 3; ++i) {
        const TaggedValue v = evaluate_value(context, &use->cells()[i]);
        // A result that is not a plain number becomes a NaN, which the parameter check then
        // reports as an argument error.
        p[i] = is_tagged(v) ? std::numeric_limits<double>::quiet_NaN() : v;
    }
    double x[kMaxReducedStates] = {};
    if (use->x_values) {
        // The bound by the array size matters here because the state count is not checked until
        // the reduction runs.
        for (int i = 0; i < n && i < kMaxReducedStates; ++i) {
            const TaggedValue v = evaluate_value(context, &use->cells()[count + i]);
            if (is_tagged(v)) raise_error_text(kUnableText);
            x[i] = v;
        }
    }
    context.reduction_request.moment_count = 2 * n - 1;
    double probabilities[kMaxReducedStates];
    double points[kMaxReducedStates];
    // Results go to local arrays first, so a reduction that raises leaves the event's
    // probabilities and the declared values as they were.
    reduce_named_distribution(code, n, p, use->x_values ? x : nullptr, probabilities, points);

    const bool pointers = (event.table_flags & kTableCellPointers) != 0;
    for (int i = 0; i < n && event.probability_cells; ++i) {
        // The event's cells for this distribution start at an offset in a larger table: with a
        // first cell of 6, three states fill 6, 7 and 8, and the declared value uses the same
        // positions.
        const std::int64_t at = static_cast<std::int64_t>(use->first_cell) + i;
        // The table holds either pointers to cells or the cells themselves, as its flag says; a
        // null pointer is skipped, though the point for that state is still stored.
        ValueCell* pc = pointers ? static_cast<ValueCell**>(event.probability_cells)[at]
                                 : static_cast<ValueCell*>(event.probability_cells) + at;
        if (pc) {
            pc->value = probabilities[i];
            pc->flags = (pc->flags | kCellValid) & ~kCellGroupTogether;
        }
        if (use->symbol && at < use->symbol->cell_count) {
            if (ValueCell* vc = symbol_cell(use->symbol, static_cast<int>(at))) {
                vc->value = points[i];
                vc->flags |= kCellValid;
            }
        }
    }
}

void install_named_distributions() {
    set_named_distribution_parser(&compile_named_distribution);
    evaluator_services.evaluate_named_distribution = &evaluate_named_distribution;
}

}  // namespace jov
