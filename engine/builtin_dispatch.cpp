// The dispatch of built-in nodes to their routines, the compiler's folding hooks, and the
// built-ins that gather table values for the numeric kernels: the aggregates, xlmedian, the
// order statistics, @sumproduct, @npv and @irr.
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "core/errors.h"
#include "core/number_display.h"
#include "engine/builtin_internal.h"
#include "engine/builtin_math.h"
#include "engine/builtins.h"
#include "engine/compiler_engine.h"
#include "engine/eval_hooks.h"
#include "engine/host.h"
#include "engine/run_context.h"
#include "lang/driver.h"
#include "lang/expr.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

using namespace builtin_detail;

namespace {

constexpr char kEmptyText[] = "";

// Tells only whether the pool has some block left, not whether a given buffer is still in it.
// ScratchBuffer and the catch blocks below take an empty pool as the sign that an error's clean-up
// has already released everything.
bool pool_holds_blocks(const RunContext& context) {
    return context.engine_pool.first_block != nullptr;
}

// A result of arithmetic; the "@na" element a kernel returns inside an array formula stays.
TaggedValue arithmetic_result(double value) {
    return is_na_element(value) ? value : plain_number(value);
}

// The first n arguments of a built-in that computes with them: a string read at run time is
// refused as arithmetic on it is, since its bits are a quiet NaN the routine would carry into
// its result without a flag. (A string constant of the program text arrives as 0: the compiler
// stores constant arguments in numeric form.)
void numeric_arguments(const TaggedValue* s, int n) {
    for (int i = 0; i < n; ++i)
        if (is_string_value(s[i])) [[unlikely]]
            raise_string_arithmetic();
}

double language_floor(double x) {
    // trunc rounds towards zero, so a negative value with a fraction needs one more step down:
    // -2.5 truncates to -2, the difference -0.5 is below zero, and the result is -3. For 2.5 and
    // for whole numbers the truncated value is already the floor.
    const double whole = std::trunc(x);
    return (x - whole < 0) ? whole - 1.0 : whole;
}

// The accumulator of a list built-in, by the function's token code.
AccumulateFn accumulator_for(std::int64_t code) {
    switch (code) {
    case kFnSum:
        return accumulate_sum;
    case kFnAvg:
        return accumulate_avg;
    case kFnMin:
        return accumulate_min;
    case kFnMax:
        return accumulate_max;
    case kFnStd:
        return accumulate_std;
    case kFnVar:
        return accumulate_var;
    case kFnCount:
        return accumulate_count;
    case kFnProduct:
        return accumulate_product;
    case kKwXland:
        return accumulate_and;
    case kKwXlor:
        return accumulate_or;
    default:
        // builtin_aggregate turns this null into a fatal internal error, so a new aggregate code
        // needs a case here before a list node may carry it. xlmedian is absent because
        // builtin_list_function handles it without an accumulator.
        return nullptr;
    }
}

// The head cell of a list node: the function's code in the payload, the count in the top bits.
void read_list_head(TaggedValue head, std::int64_t& code, int& count) {
    const std::uint64_t bits = value_bits(head);
    code = static_cast<std::int64_t>(bits & kPayloadMask);
    // The shift works on an unsigned value, so no sign bits are drawn in and the count lies
    // between 0 and 65535. A list of three arguments has 3 << 48 in its head cell.
    count = static_cast<int>(bits >> 48);
}

std::int64_t element_count(const TableRange& range) {
    // One factor is widened before the multiplication. A range of 100000 rows and 50000 columns
    // has 5000000000 elements, which a 32-bit product could not hold.
    return static_cast<std::int64_t>(range.rows) * range.columns;
}

// Reads the values of a table argument row by row into a flat list: null pointer cells become
// empty elements, cells are evaluated, values are taken as they stand.
void gather_range(RunContext& context, const TableRange& range, std::vector<double>& out) {
    // Values are appended, so the caller passes an empty vector. The element at row r and column c
    // lands at r * columns + c: in a range of 2 rows and 3 columns, the first cell of the second
    // row becomes element 3. The cash-flow built-ins rely on this order as the order of periods.
    for (std::int32_t r = 0; r < range.rows; ++r)
        for (std::int32_t c = 0; c < range.columns; ++c)
            out.push_back(table_element(context, range, r, c));
}

// A scratch buffer from the engine pool, given back by every exit.
class ScratchBuffer {
public:
    ScratchBuffer(RunContext& context, std::int64_t n) : context_(context) {
        // The check must come before the cast to 32 bits below: a count of 4294967296 would be cut
        // to 0 and the callers would write past the buffer.
        if (n < 0 || n > 0xFFFFFFFFll) raise_engine_error(kErrArrayTooLarge);
        alloc_filled_buffer(context, &data_, static_cast<std::uint32_t>(n), 0.0);
    }
    ~ScratchBuffer() { release(); }
    // A copy would hold the same pointer, and both destructors would give the block back.
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    double* data() const { return data_; }
    // Gives the buffer back while the engine pool still holds it (an error's clean-up may
    // have released the whole pool already).
    void release() {
        // Clearing the pointer makes a second call harmless. That case is normal: the catch blocks
        // release the buffer themselves, and the destructor calls this again while the rethrown
        // error unwinds the function.
        if (data_ && pool_holds_blocks(context_)) free_buffer(context_, data_);
        data_ = nullptr;
    }

private:
    // Kept for the release, so the context has to outlive the buffer.
    RunContext& context_;
    double* data_ = nullptr;
};

}  // namespace

// ---- Aggregates -----------------------------------------------------------------------------

TaggedValue builtin_aggregate(RunContext& context, TaggedValue* block) {
    std::int64_t code = 0;
    int count = 0;
    read_list_head(block[0], code, count);
    const AccumulateFn accumulate = accumulator_for(code);
    if (!accumulate) fatal_internal_error(kInternalUnknownOpcode);

    // The walk gets the address of this variable, so the assignment after each read_table updates
    // what it points to. Reading an argument may evaluate other code and change the current
    // context, hence the refresh before the values are added.
    BuiltinContext names = current_builtin_context();
    AggregateWalk walk(accumulate, &names);
    // read_table moves the cursor past the argument it has read, so the arguments must be read in
    // order and once each.
    TaggedValue* cursor = block + 1;
    for (int i = 0; i < count; ++i) {
        const bool last_argument = i == count - 1;
        const TableRange range = read_table(context, cursor, !folding());
        names = current_builtin_context();
        if (range.kind == TableKind::scalar) {
            walk.add(range.scalar, last_argument);
            continue;
        }
        for (std::int32_t r = 0; r < range.rows; ++r) {
            for (std::int32_t c = 0; c < range.columns; ++c) {
                // Marks the final cell of the final argument. If that argument has 2 rows and 3
                // columns, the flag is set at r = 1, c = 2 and at no other cell.
                const bool last = last_argument && r == range.rows - 1 && c == range.columns - 1;
                walk.add(table_element(context, range, r, c), last);
            }
        }
    }
    return walk.finish();
}

// Works in two passes, because the scratch buffer needs its size before the first value is stored:
// the shapes are read and counted, then each range is demanded and its values copied. The median
// is taken from the copy, so the kernel works on the buffer and not on the model's tables.
TaggedValue builtin_list_function(RunContext& context, TaggedValue* block) {
    std::int64_t code = 0;
    int count = 0;
    read_list_head(block[0], code, count);
    if (code != kKwXlmedian) fatal_internal_error(kInternalUnknownOpcode);

    // First pass: the shapes, and so the number of values.
    std::vector<TableRange> ranges;
    std::int64_t total = 0;
    TaggedValue* cursor = block + 1;
    for (int i = 0; i < count; ++i) {
        ranges.push_back(read_table_shape(context, cursor));
        total += element_count(ranges.back());
    }
    // Reached with no arguments, or when the tables hold no cells at all. Inside an array formula
    // the result is an "@na" element, so the other elements can still be computed; elsewhere it is
    // an error.
    if (total == 0) {
        if (builtin_globals.array_formula_active) return na_value();
        na_encountered_error();
    }

    // Built outside the try block, so a failure to get the buffer is not reported as an error in
    // reading an operand.
    ScratchBuffer buffer(context, total);
    std::int64_t n = 0;
    try {
        for (const TableRange& range : ranges) {
            // The first pass took only the shape, so the range has to be demanded before its
            // elements are read.
            demand_range(context, range);
            for (std::int32_t r = 0; r < range.rows; ++r) {
                for (std::int32_t c = 0; c < range.columns; ++c) {
                    const TaggedValue v = table_element(context, range, r, c);
                    // n advances only for a kept value, which packs the values at the front. The
                    // cells 3, empty, 5 leave 3, 5, 0 in the buffer, and since the span below
                    // covers all three places the median is 3.
                    if (!is_empty_element(v)) buffer.data()[n++] = v;
                }
            }
        }
    } catch (...) {
        // Read before release(), so that it records the state the error left behind and not the
        // state after this function has freed its own buffer.
        const bool held = pool_holds_blocks(context);
        buffer.release();
        rethrow_operand_read_error(kRoutineListFunction, held, current_builtin_context());
    }
    // Skipped cells leave zeros at the end of the buffer; they count as values.
    return median_of_values(std::span<double>(buffer.data(), static_cast<std::size_t>(total)),
                            current_builtin_context());
}

// Serves four opcodes, told apart by the two flags. The block holds the table argument and, right
// after it, k.
TaggedValue builtin_large_small(RunContext& context, TaggedValue* block, int largest,
                                int spreadsheet) {
    TaggedValue* cursor = block;
    const TableRange range = read_table_shape(context, cursor);
    // read_table_shape has moved the cursor past the table, so it now stands on k. The value is
    // handed to the kernel as it is, without rounding.
    const double k = *cursor;

    // Sized for every cell, which is the upper limit. Only the first m places are passed on, so
    // unlike in builtin_list_function the skipped cells do not count as values.
    ScratchBuffer buffer(context, element_count(range));
    std::size_t m = 0;
    try {
        demand_range(context, range);
        for (std::int32_t r = 0; r < range.rows; ++r) {
            for (std::int32_t c = 0; c < range.columns; ++c) {
                const TaggedValue v = table_element(context, range, r, c);
                if (!is_empty_element(v)) buffer.data()[m++] = v;
            }
        }
    } catch (...) {
        // A series restart passes on; other errors name the routine when the pool still
        // holds the buffer.
        const bool held = pool_holds_blocks(context);
        buffer.release();
        rethrow_operand_read_error(largest ? kRoutineLarge : kRoutineSmall, held,
                                   current_builtin_context());
    }
    return large_small_of_values(std::span<double>(buffer.data(), m), k, largest != 0,
                                 spreadsheet != 0, current_builtin_context());
}

TaggedValue builtin_sumproduct(RunContext& context, TaggedValue* block) {
    const std::int32_t count = count_cell_value(block[0]);
    // With fewer than two arguments none of them is read; the kernel gets an empty list and
    // settles the outcome.
    if (count <= 1) return sumproduct_of_blocks({}, current_builtin_context());

    std::vector<TableRange> ranges;
    TaggedValue* cursor = block + 1;
    for (std::int32_t i = 0; i < count; ++i) {
        // An array value with a null payload has no table behind it, so it is refused before its
        // shape is asked for.
        if (value_tag(*cursor) == kTagArray && !value_payload(*cursor))
            error_executing(kRoutineSumproduct);
        ranges.push_back(read_table_shape(context, cursor));
        const TableRange& range = ranges.back();
        // Rows and columns must both agree with the first argument. A table of 2 rows and 3
        // columns does not pair with one of 3 rows and 2 columns, although both hold six values.
        if (range.rows != ranges.front().rows || range.columns != ranges.front().columns)
            error_executing(kRoutineSumproduct);
    }

    const std::int64_t per_argument = element_count(ranges.front());
    // All shapes are equal by now, so the arguments can lie end to end in one buffer. Two tables
    // of 2 by 3 need 12 places, the second starting at offset 6.
    ScratchBuffer buffer(context, per_argument * count);
    std::vector<ValueBlock> blocks;
    try {
        double* out = buffer.data();
        for (const TableRange& range : ranges) {
            demand_range(context, range);
            ValueBlock b;
            b.rows = range.rows;
            b.columns = range.columns;
            // Taken while out still points at the start of this argument's block; the loops below
            // then move it on by exactly per_argument. The spans refer to the scratch buffer and
            // own nothing, so the buffer must live until the kernel has returned.
            b.values = std::span<const double>(out, static_cast<std::size_t>(per_argument));
            for (std::int32_t r = 0; r < range.rows; ++r)
                for (std::int32_t c = 0; c < range.columns; ++c)
                    *out++ = table_element(context, range, r, c);
            blocks.push_back(b);
        }
    } catch (...) {
        const bool held = pool_holds_blocks(context);
        buffer.release();
        rethrow_operand_read_error(kRoutineSumproduct, held, current_builtin_context());
    }
    return sumproduct_of_blocks(blocks, current_builtin_context());
}

// ---- Cash flows ----------------------------------------------------------------------------

TaggedValue builtin_npv(RunContext& context, TaggedValue* block) {
    // dispatch_builtin has already refused a string in this slot. The table begins in the next
    // one.
    const double rate = block[0];
    TaggedValue* cursor = block + 1;
    const TableRange range = read_table(context, cursor, !folding());
    std::vector<double> flows;
    gather_range(context, range, flows);
    return npv_of_flows(rate, flows, current_builtin_context());
}

// Laid out like builtin_npv, with the starting guess in the place of the rate. The solver also
// receives the zero threshold of the number display, so that setting reaches beyond formatting.
TaggedValue builtin_irr(RunContext& context, TaggedValue* block) {
    const double guess = block[0];
    TaggedValue* cursor = block + 1;
    const TableRange range = read_table(context, cursor, !folding());
    std::vector<double> flows;
    gather_range(context, range, flows);
    return irr_of_flows(guess, flows, number_display.zero_threshold, current_builtin_context());
}

// Evaluates c0 + c1*d + c2*d^2 + ... over the last n flows, and its slope in d. Returns 1 when f
// and slope are set, 0 when there is no usable result, and 2 when an "@na" flow is met inside an
// array formula; f and slope are untouched unless it returns 1. With flows -100, 60, 60, n = 3 and
// d = 0.5, sum goes 30, 45 and weighted 60, 60, so f = -55 and slope = 120.
int irr_polynomial(RunContext& context, const TableRange& flows, std::int32_t n, double d,
                   double& f, double& slope) {
    const std::int64_t total = element_count(flows);
    // Also turns away an empty table, so the division by flows.columns below cannot meet a zero.
    if (n <= 0 || n > total) return 0;
    // Turns a flat index into row and column, in the same row-by-row order as gather_range: with 3
    // columns, index 4 is row 1, column 1. It returns false only for an "@na" flow inside an array
    // formula.
    auto flow_at = [&](std::int64_t i, double& c) {
        const TaggedValue v =
            table_element(context, flows, static_cast<std::int32_t>(i / flows.columns),
                          static_cast<std::int32_t>(i % flows.columns));
        if (is_na_element(v)) {
            if (builtin_globals.array_formula_active) return false;
            na_encountered_error();
        }
        // An empty cell still takes up its period with a flow of 0, so the later flows keep their
        // exponents.
        c = is_empty_element(v) ? 0.0 : v;
        return true;
    };
    double sum = 0.0, weighted = 0.0;
    // When n is smaller than the table, the leading flows are left out: with 5 flows and n = 3,
    // element 2 becomes c0.
    const std::int64_t first = total - n;
    // Runs from the last flow backwards, as in Horner's scheme, multiplying by d once per step so
    // that no powers are computed. It stops before the first flow, whose exponent is 0 and which
    // adds nothing to the slope.
    for (std::int64_t i = total - 1, k = n - 1; i > first; --i, --k) {
        double c = 0.0;
        if (!flow_at(i, c)) return 2;
        sum = (sum + c) * d;
        weighted = (weighted + c * static_cast<double>(k)) * d;
    }
    double c0 = 0.0;
    if (!flow_at(first, c0)) return 2;
    // Without this test the slope would be zero or a division by zero. A single flow ends here as
    // well, since the loop does not run and weighted stays 0.
    if (d == 0.0 || weighted == 0.0) return 0;
    f = sum + c0;
    slope = weighted / d;
    return 1;
}

// ---- Dispatch -------------------------------------------------------------------------------

bool is_builtin_opcode(std::int32_t opcode) {
    // These are the same opcodes that dispatch_builtin has cases for, and the two switches must be
    // changed together: an opcode listed only here would end in the fatal error there.
    switch (opcode) {
    case OP_AGGREGATE:
    case OP_MEDIAN:
    case OP_ARRAY_CALL:
    case OP_FIRST_ELEMENT:
    case OP_ARRAY_VALUE:
    case OP_ARRAY_ASSIGN_GLOBAL:
    case OP_SUBRANGE:
    case OP_INDEX_OMITTED:
    case OP_MAX:
    case OP_MIN:
    case OP_LOG:
    case OP_EXP:
    case OP_ABS:
    case OP_MOD:
    case OP_POW:
    case OP_SQRT:
    case OP_LOG10:
    case OP_FLOOR:
    case OP_XLMOD:
    case OP_XLMATCH:
    case OP_XLINDEX:
    case OP_XLSMALL:
    case OP_XLLARGE:
    case OP_DERIVATIVE:
    case OP_TRANSPOSE:
    case OP_TO_STRING:
    case OP_FV:
    case OP_PV:
    case OP_TRUNC:
    case OP_MOD_AT:
    case OP_IRR:
    case OP_NPV:
    case OP_PMT:
    case OP_DDB:
    case OP_SLN:
    case OP_SYD:
    case OP_RATE:
    case OP_TERM:
    case OP_COLS:
    case OP_ROWS_COLS:
    case OP_ROUND:
    case OP_CTERM:
    case OP_INDEX:
    case OP_SMALL:
    case OP_LARGE:
    case OP_CHOOSE:
    case OP_HLOOKUP:
    case OP_VLOOKUP:
    case OP_ROUNDUP:
    case OP_ROUNDDOWN:
    case OP_SUMPRODUCT:
    case OP_FT_OR:
    case OP_FT_AND:
    case OP_FT_NOT:
    case OP_FT_ATLEAST:
    case OP_FT_EXACTLY:
        return true;
    default:
        return false;
    }
}

// Most cases return the routine's value directly. The array operations instead work on the node
// and leave their result in slot 0, which is read only after the call.
TaggedValue dispatch_builtin(RunContext& context, CodeNode* node) {
    TaggedValue* s = node->slots;
    switch (node->opcode) {
    case OP_AGGREGATE:
        return builtin_aggregate(context, s);
    case OP_MEDIAN:
        return builtin_list_function(context, s);
    case OP_ARRAY_CALL:
        evaluate_array_formula(context, node);
        return s[0];
    case OP_FIRST_ELEMENT:
        return first_element_value(context, &s[1]);
    case OP_ARRAY_VALUE:
    case OP_ARRAY_ASSIGN_GLOBAL:
        assign_array_broadcast(context, node);
        return s[0];
    case OP_SUBRANGE:
    case OP_INDEX_OMITTED:
        copy_array_range(context, node);
        return s[0];
    case OP_TRANSPOSE:
        transpose_array(context, node);
        return s[0];

    // The simple functions the interpreter also computes inline.
    case OP_MAX:
        // Any comparison with a NaN is false, so s[1] is the result whenever either operand is
        // one. The same holds for OP_MIN.
        return s[0] > s[1] ? s[0] : s[1];
    case OP_MIN:
        return s[0] < s[1] ? s[0] : s[1];
    case OP_LOG:
        return plain_number(std::log(s[0]));
    case OP_EXP:
        return plain_number(std::exp(s[0]));
    case OP_ABS:
        return plain_number(std::fabs(s[0]));
    case OP_MOD:
    case OP_MOD_AT:
        // fmod gives the result the sign of the dividend: -7 and 3 yield -1. OP_XLMOD below
        // differs here.
        return plain_number(std::fmod(s[0], s[1]));
    case OP_POW:
        return plain_number(std::pow(s[0], s[1]));
    case OP_SQRT:
        return plain_number(std::sqrt(s[0]));
    case OP_LOG10:
        return plain_number(std::log10(s[0]));
    case OP_FLOOR:
        return plain_number(language_floor(s[0]));
    case OP_XLMOD:
        // Rounding the quotient down gives the result the sign of the divisor: for -7 and 3 the
        // quotient rounds to -3, and -7 + 9 is 2.
        return plain_number(s[0] - s[1] * language_floor(s[0] / s[1]));
    case OP_TRUNC:
        return plain_number(std::trunc(s[0]));
    case OP_TO_STRING:
        return is_string_value(s[0]) ? s[0] : make_tagged(kTagString, kEmptyText);

    case OP_FV:
        // The number passed must cover the slots the routine computes with: three here, four for
        // OP_SYD and OP_DDB, two for the rounding functions.
        numeric_arguments(s, 3);
        return arithmetic_result(builtin_fv(s));
    case OP_PV:
        numeric_arguments(s, 3);
        return arithmetic_result(builtin_pv(s));
    case OP_PMT:
        numeric_arguments(s, 3);
        return arithmetic_result(builtin_pmt(s));
    case OP_RATE:
        numeric_arguments(s, 3);
        return arithmetic_result(builtin_rate(s));
    case OP_TERM:
        numeric_arguments(s, 3);
        return arithmetic_result(builtin_term(s));
    case OP_CTERM:
        numeric_arguments(s, 3);
        return arithmetic_result(builtin_cterm(s));
    case OP_SLN:
        numeric_arguments(s, 3);
        return arithmetic_result(builtin_sln(s));
    case OP_SYD:
        numeric_arguments(s, 4);
        return arithmetic_result(builtin_syd(s));
    case OP_DDB:
        numeric_arguments(s, 4);
        return arithmetic_result(builtin_ddb(s, current_builtin_context()));
    case OP_ROUND:
        numeric_arguments(s, 2);
        return arithmetic_result(builtin_round(s, kRoundNearest));
    case OP_ROUNDUP:
        numeric_arguments(s, 2);
        return arithmetic_result(builtin_round(s, kRoundUp));
    case OP_ROUNDDOWN:
        numeric_arguments(s, 2);
        return arithmetic_result(builtin_round(s, kRoundDown));
    case OP_NPV:
        // Only the rate is checked here, because slot 1 starts the table argument and does not
        // hold a plain number. OP_IRR does the same with its guess.
        numeric_arguments(s, 1);
        return builtin_npv(context, s);
    case OP_IRR:
        numeric_arguments(s, 1);
        return builtin_irr(context, s);

    case OP_SMALL:
        return builtin_large_small(context, s, 0, 0);
    case OP_LARGE:
        return builtin_large_small(context, s, 1, 0);
    case OP_XLSMALL:
        return builtin_large_small(context, s, 0, 1);
    case OP_XLLARGE:
        return builtin_large_small(context, s, 1, 1);
    case OP_SUMPRODUCT:
        return builtin_sumproduct(context, s);

    case OP_CHOOSE:
        return builtin_choose(context, s);
    case OP_XLMATCH:
        return builtin_hlookup(context, s, 1);
    case OP_HLOOKUP:
        return builtin_hlookup(context, s, 0);
    case OP_VLOOKUP:
        return builtin_vlookup(context, s, 0);
    case OP_INDEX:
        return builtin_index(context, s, 0);
    case OP_XLINDEX:
        // An index node whose omitted arguments selected one element keeps its table at
        // slot 1, slot 0 being marked with tag -6.
        return builtin_index(context, value_tag(s[0]) == kTagDeferred ? s + 1 : s, 1);
    case OP_COLS:
    case OP_ROWS_COLS:
        return builtin_cols_rows(context, s);

    case OP_FT_OR:
        // Slot 1 holds the argument count and the arguments follow from slot 2, so the operators
        // get the address of the count cell. For atleast and exactly the first argument is k,
        // which the count includes.
        return fault_tree_or(&s[1]);
    case OP_FT_AND:
        return fault_tree_and(&s[1]);
    case OP_FT_NOT:
        return 1.0 - s[2];
    case OP_FT_ATLEAST:
        return fault_tree_atleast(&s[1]);
    case OP_FT_EXACTLY:
        return fault_tree_exactly(&s[1]);
    case OP_DERIVATIVE:
        // Slots 0 and 1 hold symbol pointers. With a null second one, the derivatives for the
        // basic binary events go to the session log and the value is 0.
        return builtin_derivative(context, s);
    default:
        fatal_internal_error(kInternalUnknownOpcode);
    }
}

// ---- Folding hooks ---------------------------------------------------------------------------

namespace {

// The run context a fold works in: the model's own, else the bound one, else a context of
// its own (a compile without any run context still folds constants).
RunContext& fold_context(CompiledModel& model) {
    if (model.owning_run_context) return *model.owning_run_context;
    if (RunContext* bound = bound_run_context()) return *bound;
    // Built at the first fold that needs it and shared by later ones; the returned reference stays
    // valid after this function ends.
    static RunContext standalone;
    return standalone;
}

}  // namespace

TaggedValue fold_builtin_node(CompiledModel& model, CodeNode* node) {
    RunContext& context = fold_context(model);
    // The scope must stay alive through the dispatch, because the routines consult folding() when
    // they read their tables. The return value is computed before the scope is closed.
    FoldScope scope(model);
    return dispatch_builtin(context, node);
}

// Evaluates the node's operands under the same scope as a fold, but does not run the built-in
// itself.
void size_builtin_node(CompiledModel& model, CodeNode* node, int count, int first_slot, int fold) {
    RunContext& context = fold_context(model);
    FoldScope scope(model);
    evaluate_operands(context, node, count, first_slot, fold);
}

namespace {

// The host setting is read anew at each reset, so a change takes effect from the next one. Any
// non-zero setting is passed on as 1.
void clear_builtin_run_globals() {
    reset_builtin_globals(engine_host.engine_host_settings.excel_lookup_setting != 0 ? 1 : 0);
}

}  // namespace

// Only registers the step; the globals are not reset by this call.
void install_builtin_reset() { add_run_globals_reset_step(clear_builtin_run_globals); }

void install_builtin_fold_hooks() {
    // Set before the install call, so that the engine interface already announces the folds when
    // it is installed.
    engine_for_compiler().parts.builtin_folds = true;
    install_engine_for_compiler();
}

}  // namespace jov
