// Numeric kernels of the financial, rounding, aggregate and statistical built-ins.
//
// The fixed-form functions (@fv, @pv, @pmt, @rate, @term, @cterm, @sln, @syd, @ddb, @round and
// its two siblings) take their argument values in order. The functions over tables, series and
// argument lists (@npv, @irr, the aggregates, xlmedian, the order statistics, @sumproduct) are
// kernels over a flat sequence of 64-bit tagged values that the dispatch has already read, row
// by row: an empty element (a null pointer cell or an empty array element) is a value with tag
// -4, "@na" has tag -5, strings have tags -2 and -3, anything else is a number (the tags of
// lang/code.h).
//
// The kernels never catch anything: an error or a series restart thrown while the dispatch
// reads operands between accumulator calls passes straight through them.
#pragma once

#include <cstdint>
#include <span>

namespace jov {

// ---- Values the kernels read and return ----------------------------------------------------

enum class ElementKind { number, string, empty, not_available };

// The kind of a 64-bit value by the tag in its top 16 bits.
ElementKind element_kind(double value);

// The "@na" element (tag -5 with no payload): what a failing kernel returns inside an array
// formula.
double na_element();

// ---- Error context --------------------------------------------------------------------------

// What the failing kernels need to know about their caller.
struct BuiltinContext {
    const char* context_name = nullptr;     // name quoted after "evaluating"; null when none
    const char* evaluating_name = nullptr;  // name of the value being read, used by the "@na" and
                                            // "Error executing" messages when context_name is null
    bool array_formula = false;             // an array formula computes its elements: the
                                            // kernels' own errors give "@na" instead
};

// "\"@na\" encountered evaluating <name>", or engine error 81 without any name.
[[noreturn]] void raise_na_encountered(const BuiltinContext& context);
// "Error executing <routine> for <name>", or "Error executing <routine>" without any name.
[[noreturn]] void raise_error_executing(const char* routine, const BuiltinContext& context);

// Routine names that "Error executing" quotes for the built-ins holding a scratch buffer.
inline constexpr const char* kRoutineLarge = "@large";
inline constexpr const char* kRoutineSmall = "@small";
inline constexpr const char* kRoutineListFunction = "list function (xlmedian, etc.)";
inline constexpr const char* kRoutineSumproduct = "@sumproduct";

// What a built-in holding a scratch buffer does, inside its handler, with what it caught while
// reading its operands, once it has given its buffer back: a JovError becomes "Error executing
// <routine> ..." while the engine pool still holds blocks, and otherwise passes on as caught;
// anything else (a series restart) passes on unchanged.
[[noreturn]] void rethrow_operand_read_error(const char* routine, bool pool_holds_blocks,
                                             const BuiltinContext& context);

// ---- Financial and rounding functions -------------------------------------------------------

double builtin_fv(const double* values);     // pmt, int, term
double builtin_pv(const double* values);     // pmt, int, term
double builtin_pmt(const double* values);    // prin, int, term
double builtin_rate(const double* values);   // fv, pv, term
double builtin_term(const double* values);   // pmt, int, fv
double builtin_cterm(const double* values);  // int, fv, pv
double builtin_sln(const double* values);    // cost, salvage, life
double builtin_syd(const double* values);    // cost, salvage, life, period
// cost, salvage, life, period; raises "@ddb, invalid ..." (or gives "@na" in an array formula).
double builtin_ddb(const double* values, const BuiltinContext& context = {});

inline constexpr int kRoundNearest = 0;  // @round: half away from zero
inline constexpr int kRoundUp = 1;       // @roundup: away from zero
inline constexpr int kRoundDown = -1;    // @rounddown: toward zero
// x, places.
double builtin_round(const double* values, int mode);

// Net present value of flows at the periodic rate: the first flow is discounted by one period.
// A plain-number table is a sequence of one flow.
double npv_of_flows(double rate, std::span<const double> flows, const BuiltinContext& context);

// Internal rate of return of the flows (row-major order) from the guess, with the fallback
// guesses 0 and 1; `tolerance` is the zero-equivalent tolerance. Raises "@irr, no solution".
double irr_of_flows(double guess, std::span<const double> flows, double tolerance,
                    const BuiltinContext& context);

// ---- Aggregates -------------------------------------------------------------------------------

inline constexpr int kAggregateFirst = 1;    // first call of the list
inline constexpr int kAggregateLast = 2;     // the value is the last of the whole list
inline constexpr int kAggregateClosing = 4;  // closing call without a value

// The record handed to each accumulator call.
struct AggregateAccumulator {
    double result = 0.0;  // running result, returned at the end
    double second = 0.0;  // running sums or counts, as each accumulator needs
    double third = 0.0;
    int flags = 0;
    const BuiltinContext* context = nullptr;  // names for the "@na" message; may change between
                                              // arguments
};

using AccumulateFn = void (*)(AggregateAccumulator& record, double value);

void accumulate_sum(AggregateAccumulator& record, double value);      // @sum
void accumulate_avg(AggregateAccumulator& record, double value);      // @avg
void accumulate_min(AggregateAccumulator& record, double value);      // @min
void accumulate_max(AggregateAccumulator& record, double value);      // @max
void accumulate_std(AggregateAccumulator& record, double value);      // @std (population)
void accumulate_var(AggregateAccumulator& record, double value);      // @var (population)
void accumulate_count(AggregateAccumulator& record, double value);    // @count
void accumulate_product(AggregateAccumulator& record, double value);  // @product
void accumulate_and(AggregateAccumulator& record, double value);      // xland
void accumulate_or(AggregateAccumulator& record, double value);       // xlor

// Drives one accumulator over a list that the caller walks element by element, so that the
// caller may evaluate each element just before handing it over.
class AggregateWalk {
public:
    AggregateWalk(AccumulateFn accumulate, const BuiltinContext* context);
    // Names used from now on by the "@na" message (the argument being walked).
    void set_context(const BuiltinContext* context) { record_.context = context; }
    // One element; `last` when it is the last element of the last argument. Empty elements are
    // skipped, every other value (strings and "@na" included) goes to the accumulator.
    void add(double value, bool last);
    // Ends the list (a closing call when the last element was skipped or nothing was passed)
    // and returns the result.
    double finish();

private:
    AccumulateFn accumulate_;
    AggregateAccumulator record_;
};

// The aggregate over a whole flat list of values.
double aggregate_of_values(AccumulateFn accumulate, std::span<const double> values,
                           const BuiltinContext& context);

// ---- Order statistics and median ------------------------------------------------------------

// xlmedian over every value of its arguments, empty elements included. Empty elements and
// strings count as 0; "@na" raises (or gives "@na" in an array formula), as does an empty list.
// The values are rearranged in place.
double median_of_values(std::span<double> values, const BuiltinContext& context);

// @large (largest, not spreadsheet), @small, xllarge (largest, spreadsheet) and xlsmall over the
// gathered table values; empty elements are left out, strings count as 0. @large and @small
// truncate k, the spreadsheet forms round a fractional k up. The values are rearranged in place.
double large_small_of_values(std::span<double> values, double k, bool largest, bool spreadsheet,
                             const BuiltinContext& context);

// ---- @sumproduct ------------------------------------------------------------------------------

// One argument of @sumproduct: rows x columns tagged values, row by row (a number or a string
// is 1 x 1, a series range 1 x its length).
struct ValueBlock {
    std::int32_t rows = 1;
    std::int32_t columns = 1;
    std::span<const double> values;  // rows x columns of them
};

// Sum of the element-wise products; empty elements count as 0.
double sumproduct_of_blocks(std::span<const ValueBlock> arguments, const BuiltinContext& context);

}  // namespace jov
