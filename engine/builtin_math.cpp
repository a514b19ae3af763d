// Numeric kernels of the financial, rounding, aggregate and statistical built-ins.
#include "engine/builtin_math.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "core/errors.h"
#include "core/sort.h"
#include "lang/code.h"
#include "lang/expr.h"

namespace jov {

namespace {

// Most iterations of one Newton attempt of @irr.
constexpr int kIrrIterations = 1000;

// A result computed by arithmetic over unexamined operands: a not-a-number that carries a tag
// (a string or "@na" used as a number) must not leave as a tagged value.
double plain_result(double value) {
    return std::isnan(value) ? std::numeric_limits<double>::quiet_NaN() : value;
}

// Truncation toward zero to 32 bits; a value without a 32-bit integer part (too large or not
// a number) gives the smallest integer, as the processor's conversion does.
std::int32_t truncate_to_int32(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

// Raises the short text without a context name, else the named form filled with the name.
[[noreturn]] void raise_named(const BuiltinContext& context, const char* short_text,
                              const char* named_format) {
    if (context.context_name == nullptr) {
        raise_error_text(short_text);
    }
    std::snprintf(error_state.message_buffer, kMessageBufferSize, named_format,
                  context.context_name);
    raise_error_text(error_state.message_buffer);
}

// A number read where a number is needed: empty is 0, "@na" raises, and a string is refused as
// arithmetic on it is (its bits are a quiet NaN that would end in the result without a flag),
// except while a branch the run never takes is folded, where it counts as 0.
// Returns false on "@na" inside an array formula.
bool read_flow(double cell, const BuiltinContext& context, double& flow) {
    switch (element_kind(cell)) {
    case ElementKind::empty:
        flow = 0.0;
        return true;
    case ElementKind::not_available:
        if (context.array_formula) {
            return false;
        }
        raise_na_encountered(context);
    case ElementKind::string:
        if (!in_dead_branch()) raise_string_arithmetic();
        flow = 0.0;
        return true;
    case ElementKind::number:
        break;
    }
    flow = cell;
    return true;
}

// A value of an order statistic or the median: empty elements and strings count as 0.
// Returns false on "@na" inside an array formula.
bool read_order_value(double cell, const BuiltinContext& context, double& value) {
    switch (element_kind(cell)) {
    case ElementKind::empty:
    case ElementKind::string:
        value = 0.0;
        return true;
    case ElementKind::not_available:
        if (context.array_formula) {
            return false;
        }
        raise_na_encountered(context);
    case ElementKind::number:
        break;
    }
    value = cell;
    return true;
}

// Moves the k-th smallest value into place k through the shared sort area; values at lower
// indexes are not greater, values at higher ones not smaller.
double select_kth(std::span<double> values, std::size_t k) {
    if (values.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        raise_engine_error(kErrArrayTooLarge);
    }
    sort_state.sort_values = values.data();
    sort_state.sort_records = nullptr;
    sort_state.sort_count = static_cast<int>(values.size());
    select_kth_value(static_cast<int>(k));
    return values[k];
}

}  // namespace

// ---- Values and errors ---------------------------------------------------------------------

ElementKind element_kind(double value) {
    switch (value_tag(value)) {
    case kTagPoolString:
    case kTagString:
        return ElementKind::string;
    case kTagEmpty:
        return ElementKind::empty;
    case kTagArray:
        return ElementKind::not_available;
    default:
        return ElementKind::number;
    }
}

double na_element() { return make_tagged(kTagArray, nullptr); }

void raise_na_encountered(const BuiltinContext& context) {
    const char* name =
        context.context_name != nullptr ? context.context_name : context.evaluating_name;
    if (name == nullptr) {
        raise_engine_error(kErrNaEncountered);
    }
    std::snprintf(error_state.message_buffer, kMessageBufferSize,
                  "\"@na\" encountered evaluating %s", name);
    raise_error_text(error_state.message_buffer);
}

void raise_error_executing(const char* routine, const BuiltinContext& context) {
    const char* name =
        context.context_name != nullptr ? context.context_name : context.evaluating_name;
    if (name == nullptr) {
        std::snprintf(error_state.message_buffer, kMessageBufferSize, "Error executing %s",
                      routine);
    } else {
        std::snprintf(error_state.message_buffer, kMessageBufferSize, "Error executing %s for %s",
                      routine, name);
    }
    raise_error_text(error_state.message_buffer);
}

void rethrow_operand_read_error(const char* routine, bool pool_holds_blocks,
                                const BuiltinContext& context) {
    try {
        throw;
    } catch (const JovError&) {
        if (pool_holds_blocks) raise_error_executing(routine, context);
        throw;
    }
}

// ---- Financial and rounding functions -------------------------------------------------------

// At a rate of 0 the annuity formulas are 0/0; their limit is taken instead, as spreadsheets
// do: the payments summed without interest.
double builtin_fv(const double* values) {
    const double pmt = values[0], rate = values[1], term = values[2];
    if (rate == 0.0) return pmt * term;
    return pmt / rate * (std::pow(1.0 + rate, term) - 1.0);
}

double builtin_pv(const double* values) {
    const double pmt = values[0], rate = values[1], term = values[2];
    if (rate == 0.0) return pmt * term;
    return pmt / rate * (1.0 - std::pow(1.0 + rate, -term));
}

double builtin_pmt(const double* values) {
    const double principal = values[0], rate = values[1], term = values[2];
    if (rate == 0.0) return principal / term;
    return principal * rate / (1.0 - std::pow(1.0 + rate, -term));
}

double builtin_rate(const double* values) {
    const double fv = values[0], pv = values[1], term = values[2];
    return std::pow(fv / pv, 1.0 / term) - 1.0;
}

double builtin_term(const double* values) {
    const double pmt = values[0], rate = values[1], fv = values[2];
    if (rate == 0.0) return fv / pmt;
    return std::log(1.0 + fv * rate / pmt) / std::log(1.0 + rate);
}

double builtin_cterm(const double* values) {
    const double rate = values[0], fv = values[1], pv = values[2];
    return std::log(fv / pv) / std::log(1.0 + rate);
}

double builtin_sln(const double* values) {
    const double cost = values[0], salvage = values[1], life = values[2];
    return (cost - salvage) / life;
}

double builtin_syd(const double* values) {
    const double cost = values[0], salvage = values[1], life = values[2], period = values[3];
    return (cost - salvage) * (life - period + 1.0) / (life * (life + 1.0) * 0.5);
}

double builtin_ddb(const double* values, const BuiltinContext& context) {
    const double cost = values[0], salvage = values[1];
    const double depreciable = cost - salvage;
    if (cost < 0.0 || salvage < 0.0 || depreciable < 0.0) {
        if (context.array_formula) {
            return na_element();
        }
        raise_named(context, "@ddb, invalid cost or salvage",
                    "@ddb, invalid cost or salvage, evaluating %s.");
    }
    const std::int32_t life = truncate_to_int32(values[2]);
    if (life < 1) {
        if (context.array_formula) {
            return na_element();
        }
        raise_named(context, "@ddb, invalid life", "@ddb, invalid life, evaluating %s.");
    }
    const std::int32_t period = truncate_to_int32(values[3]);
    if (period < 1 || period > life) {
        if (context.array_formula) {
            return na_element();
        }
        raise_named(context, "@ddb, invalid period", "@ddb, invalid period, evaluating %s.");
    }

    const double rate = 2.0 / life;
    double accumulated = 0.0;
    double last = 0.0;
    for (std::int32_t p = 1; p <= period; ++p) {
        if (!(depreciable > accumulated)) {
            return 0.0;  // fully depreciated before the asked period
        }
        last = (cost - accumulated) * rate;
        accumulated += last;
    }
    if (period == life || accumulated > depreciable) {
        return depreciable - (accumulated - last);
    }
    return last;
}

double builtin_round(const double* values, int mode) {
    const double x = values[0];
    const int places = static_cast<std::int16_t>(truncate_to_int32(values[1]));
    double scale = 1.0;
    double y = x;
    if (places != 0) {
        scale = 10.0;
        for (int i = 1; i < std::abs(places); ++i) {
            scale *= 10.0;
        }
        y = places > 0 ? x * scale : x / scale;
    }

    double rounded;
    if (mode == kRoundNearest) {
        rounded = std::trunc(y < 0.0 ? y - 0.5 : y + 0.5);
    } else if (mode == kRoundUp) {
        rounded = std::trunc(y);
        if (rounded != y) {
            rounded += y < 0.0 ? -1.0 : 1.0;
        }
    } else {
        rounded = std::trunc(y);
    }

    if (places > 0) {
        return rounded / scale;
    }
    if (places < 0) {
        return rounded * scale;
    }
    return rounded;
}

double npv_of_flows(double rate, std::span<const double> flows, const BuiltinContext& context) {
    const double d = 1.0 / (1.0 + rate);
    double result = 0.0;
    for (auto it = flows.rbegin(); it != flows.rend(); ++it) {
        double flow;
        if (!read_flow(*it, context, flow)) {
            return na_element();
        }
        result = (result + flow) * d;
    }
    return plain_result(result);
}

namespace {

enum class Polynomial { not_usable, usable, na_met };

// f(d) = sum c_k d^k and f'(d) = sum k c_k d^(k-1) over the flows, c_0 being the first, by
// Horner's rule from the last flow backwards.
Polynomial irr_polynomial(std::span<const double> flows, double d, const BuiltinContext& context,
                          double& f, double& slope) {
    double total = 0.0;
    double weighted = 0.0;
    for (std::size_t i = flows.size() - 1; i >= 1; --i) {
        double c;
        if (!read_flow(flows[i], context, c)) {
            return Polynomial::na_met;
        }
        total = (total + c) * d;
        weighted = (weighted + c * static_cast<double>(i)) * d;
    }
    double c0;
    if (!read_flow(flows[0], context, c0)) {
        return Polynomial::na_met;
    }
    if (d == 0.0 || weighted == 0.0) {
        return Polynomial::not_usable;
    }
    f = total + c0;
    slope = weighted / d;
    return Polynomial::usable;
}

}  // namespace

double irr_of_flows(double guess, std::span<const double> all_flows, double tolerance,
                    const BuiltinContext& context) {
    // The search runs over the discount factor d = 1 / (1 + r): d = 0 is an infinite rate and
    // f(0) is the first non-zero flow; d = 1 is the rate 0 and f(1) the sum of the flows.
    int fallback = -1;
    bool bracketed = false;
    double xl = 0.0, xh = 0.0;  // ends of the bracket: f(xl) < 0 < f(xh)
    double f = 0.0, slope = 0.0;

    bool try_guess = guess != -1.0;
    for (;;) {
        if (try_guess) {
            std::size_t first = 0;
            for (; first < all_flows.size(); ++first) {
                double flow;
                if (!read_flow(all_flows[first], context, flow)) {
                    return na_element();
                }
                if (flow != 0.0) {
                    break;
                }
            }
            const std::span<const double> flows = all_flows.subspan(first);
            if (flows.empty()) {
                break;
            }
            const double f0 = flows[0];
            double sum = 0.0;
            std::size_t positive = 0;
            for (double cell : flows) {
                const double flow = element_kind(cell) == ElementKind::empty ? 0.0 : cell;
                sum += flow;
                if (flow > 0.0) {
                    ++positive;
                }
            }
            if (guess >= 0.0 && f0 * sum < 0.0) {
                bracketed = true;
                xl = f0 < 0.0 ? 0.0 : 1.0;
                xh = f0 < 0.0 ? 1.0 : 0.0;
            } else if (sum == 0.0) {
                return 0.0;
            }
            if (positive == 0 || positive == flows.size()) {
                break;
            }

            double d = 1.0 / (1.0 + guess);
            double step = 1.0, step_before = 1.0;
            Polynomial state = irr_polynomial(flows, d, context, f, slope);
            bool attempt_failed =
                state == Polynomial::na_met || (state == Polynomial::not_usable && !bracketed);
            for (int iteration = 0; !attempt_failed && iteration < kIrrIterations; ++iteration) {
                const double d_old = d;
                if (bracketed && ((((d - xh) * slope - f) * ((d - xl) * slope - f) >= 0.0) ||
                                  std::fabs(2.0 * f) > std::fabs(step_before * slope))) {
                    step_before = step;
                    step = 0.5 * (xh - xl);
                    d = xl + step;
                } else {
                    step_before = step;
                    step = f / slope;
                    d -= step;
                }
                if (d_old != 0.0 && std::fabs(d / d_old - 1.0) < tolerance) {
                    return 1.0 / d - 1.0;
                }
                state = irr_polynomial(flows, d, context, f, slope);
                if (state == Polynomial::na_met ||
                    (state == Polynomial::not_usable && !bracketed)) {
                    attempt_failed = true;
                    break;
                }
                if (bracketed) {
                    if (f < 0.0) {
                        xl = d;
                    } else {
                        xh = d;
                    }
                } else if (f * f0 < 0.0) {
                    bracketed = true;
                    iteration = -1;  // a fresh count of iterations inside the bracket
                    xl = f0 < 0.0 ? 0.0 : d;
                    xh = f0 < 0.0 ? d : 0.0;
                }
            }
        }
        // Fallback guesses 0 and 1, unless a bracket was already searched.
        if (bracketed) {
            break;
        }
        ++fallback;
        if (fallback > 1) {
            break;
        }
        guess = fallback;
        try_guess = true;
    }

    if (context.array_formula) {
        return na_element();
    }
    raise_named(context, "@irr, no solution", "@irr, no solution %s");
}

// ---- Aggregates -------------------------------------------------------------------------------

namespace {

const BuiltinContext& context_of(const AggregateAccumulator& record) {
    static const BuiltinContext none;
    return record.context != nullptr ? *record.context : none;
}

// The number an accumulator adds: false for a value it passes over. Strings give 0 when they
// count as 0, else are passed over; "@na" raises.
bool aggregate_number(const AggregateAccumulator& record, double value, bool string_is_zero,
                      double& x) {
    switch (element_kind(value)) {
    case ElementKind::number:
        x = value;
        return true;
    case ElementKind::string:
        x = 0.0;
        return string_is_zero;
    case ElementKind::not_available:
        raise_na_encountered(context_of(record));
    case ElementKind::empty:
        break;
    }
    return false;
}

bool is_first(const AggregateAccumulator& record) { return (record.flags & kAggregateFirst) != 0; }
bool is_closing(const AggregateAccumulator& record) {
    return (record.flags & kAggregateClosing) != 0;
}
bool ends_list(const AggregateAccumulator& record) {
    return (record.flags & (kAggregateLast | kAggregateClosing)) != 0;
}

// Population variance from the running sums: (sum of squares x n - sum squared) / n squared.
// Rounding can push the numerator of equal values just below 0; it is taken as 0 then.
double population_variance(const AggregateAccumulator& record) {
    const double sum_squares = record.result, sum = record.second, n = record.third;
    const double numerator = std::max(sum_squares * n - sum * sum, 0.0);
    return numerator / (n * n);
}

void accumulate_moments(AggregateAccumulator& record, double value) {
    if (is_first(record)) {
        record.result = record.second = record.third = 0.0;
    }
    double x;
    if (!is_closing(record) && aggregate_number(record, value, true, x)) {
        record.result += x * x;
        record.second += x;
        record.third += 1.0;
    }
}

}  // namespace

void accumulate_sum(AggregateAccumulator& record, double value) {
    if (is_first(record)) {
        record.result = 0.0;
    }
    double x;
    if (!is_closing(record) && aggregate_number(record, value, false, x)) {
        record.result += x;
    }
}

void accumulate_product(AggregateAccumulator& record, double value) {
    if (is_first(record)) {
        record.result = 1.0;
    }
    double x;
    if (!is_closing(record) && aggregate_number(record, value, false, x)) {
        record.result *= x;
    }
}

void accumulate_count(AggregateAccumulator& record, double value) {
    if (is_first(record)) {
        record.result = 0.0;
    }
    if (is_closing(record)) {
        return;
    }
    const ElementKind kind = element_kind(value);
    if (kind == ElementKind::number || kind == ElementKind::string) {
        record.result += 1.0;
    }
}

void accumulate_avg(AggregateAccumulator& record, double value) {
    if (is_first(record)) {
        record.second = record.third = 0.0;
    }
    if (!is_closing(record)) {
        double x;
        if (aggregate_number(record, value, true, x)) {
            record.second += x;
            record.third += 1.0;
        }
    } else if (is_first(record)) {
        raise_engine_error(kErrEmptyAvgMinMax);
    }
    if (ends_list(record)) {
        record.result = record.second / record.third;
    }
}

namespace {

void accumulate_extreme(AggregateAccumulator& record, double value, bool maximum) {
    if (is_closing(record)) {
        if (is_first(record)) {
            raise_engine_error(kErrEmptyAvgMinMax);
        }
        return;
    }
    double x;
    if (!aggregate_number(record, value, true, x)) {
        return;
    }
    if (is_first(record) || (maximum ? x > record.result : x < record.result)) {
        record.result = x;
    }
}

}  // namespace

void accumulate_min(AggregateAccumulator& record, double value) {
    accumulate_extreme(record, value, false);
}

void accumulate_max(AggregateAccumulator& record, double value) {
    accumulate_extreme(record, value, true);
}

void accumulate_var(AggregateAccumulator& record, double value) {
    accumulate_moments(record, value);
    if (ends_list(record)) {
        record.result = population_variance(record);
    }
}

void accumulate_std(AggregateAccumulator& record, double value) {
    accumulate_moments(record, value);
    if (ends_list(record)) {
        record.result = std::sqrt(population_variance(record));
    }
}

namespace {

void accumulate_logic(AggregateAccumulator& record, double value, bool conjunction) {
    if (is_first(record)) {
        record.second = conjunction ? 1.0 : 0.0;
    }
    double x;
    if (!is_closing(record) && aggregate_number(record, value, false, x)) {
        const bool truth = x != 0.0;  // a not-a-number counts as true
        const bool so_far = record.second != 0.0;
        record.second = (conjunction ? so_far && truth : so_far || truth) ? 1.0 : 0.0;
    }
    record.result = record.second;
}

}  // namespace

void accumulate_and(AggregateAccumulator& record, double value) {
    accumulate_logic(record, value, true);
}

void accumulate_or(AggregateAccumulator& record, double value) {
    accumulate_logic(record, value, false);
}

AggregateWalk::AggregateWalk(AccumulateFn accumulate, const BuiltinContext* context)
    : accumulate_(accumulate) {
    record_.flags = kAggregateFirst;
    record_.context = context;
}

void AggregateWalk::add(double value, bool last) {
    if (last) {
        record_.flags |= kAggregateLast;
    }
    if (element_kind(value) == ElementKind::empty) {
        return;
    }
    accumulate_(record_, value);
    record_.flags = 0;
}

double AggregateWalk::finish() {
    // The closing call lets the accumulators that finish on the last value finish anyway, and
    // reports an empty list; flags still hold "first" when nothing was passed.
    const bool last_skipped = (record_.flags & kAggregateLast) != 0;
    const bool nothing_passed = (record_.flags & kAggregateFirst) != 0;
    if (last_skipped || nothing_passed) {
        record_.flags |= kAggregateLast | kAggregateClosing;
        accumulate_(record_, 0.0);
        record_.flags = 0;
    }
    return record_.result;
}

double aggregate_of_values(AccumulateFn accumulate, std::span<const double> values,
                           const BuiltinContext& context) {
    AggregateWalk walk(accumulate, &context);
    for (std::size_t i = 0; i < values.size(); ++i) {
        walk.add(values[i], i + 1 == values.size());
    }
    return walk.finish();
}

// ---- Order statistics and median ------------------------------------------------------------

double median_of_values(std::span<double> values, const BuiltinContext& context) {
    if (values.empty()) {
        if (context.array_formula) {
            return na_element();
        }
        raise_na_encountered(context);
    }
    for (double& value : values) {
        if (!read_order_value(value, context, value)) {
            return na_element();
        }
    }
    const std::size_t n = values.size();
    const std::size_t k = n / 2;
    const double upper = select_kth(values, k);
    if (n % 2 == 1) {
        return upper;
    }
    const double lower = select_kth(values, k - 1);
    return (upper + lower) / 2.0;
}

double large_small_of_values(std::span<double> values, double k, bool largest, bool spreadsheet,
                             const BuiltinContext& context) {
    std::size_t m = 0;
    for (double cell : values) {
        if (element_kind(cell) == ElementKind::empty) {
            continue;
        }
        double value;
        if (!read_order_value(cell, context, value)) {
            return na_element();
        }
        values[m++] = value;
    }

    // Position from 1; a k without a 32-bit integer part is out of range.
    const double whole = std::trunc(k);
    bool in_range;
    std::int64_t p = 0;
    if (spreadsheet) {
        in_range = k > 0.0 && k <= static_cast<double>(m);
        if (in_range) {
            p = static_cast<std::int64_t>(whole) + (k > whole ? 1 : 0);
        }
    } else {
        p = truncate_to_int32(k);
        in_range = p > 0 && static_cast<std::uint64_t>(p) <= m;
    }
    if (!in_range) {
        if (context.array_formula) {
            return na_element();
        }
        const char* name = largest ? kRoutineLarge : kRoutineSmall;
        if (context.context_name != nullptr) {
            std::snprintf(error_state.message_buffer, kMessageBufferSize,
                          "%s, position out of range, evaluating %s", name, context.context_name);
        } else {
            std::snprintf(error_state.message_buffer, kMessageBufferSize,
                          "%s, position out of range", name);
        }
        raise_error_text(error_state.message_buffer);
    }
    if (largest) {
        p = static_cast<std::int64_t>(m) - p + 1;
    }
    return select_kth(values.first(m), static_cast<std::size_t>(p - 1));
}

// ---- @sumproduct ------------------------------------------------------------------------------

double sumproduct_of_blocks(std::span<const ValueBlock> arguments, const BuiltinContext& context) {
    if (arguments.size() <= 1) {
        raise_named(context, "Too few arguments to @sumproduct",
                    "Too few arguments to @sumproduct evaluating %s");
    }
    const ValueBlock& shape = arguments[0];
    for (const ValueBlock& argument : arguments) {
        if (argument.rows != shape.rows || argument.columns != shape.columns ||
            argument.values.size() != shape.values.size()) {
            raise_error_executing(kRoutineSumproduct, context);
        }
    }
    std::vector<double> products(shape.values.size(), 1.0);
    for (const ValueBlock& argument : arguments) {
        for (std::size_t i = 0; i < products.size(); ++i) {
            const double cell = argument.values[i];
            if (element_kind(cell) == ElementKind::empty) {
                products[i] = 0.0;
            } else {
                products[i] *= cell;
            }
        }
    }
    double sum = 0.0;
    for (double product : products) {
        sum += product;
    }
    return plain_result(sum);
}

}  // namespace jov
