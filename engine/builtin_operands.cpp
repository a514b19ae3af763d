// Operands of the built-ins: the shared state, the error routines, scratch buffers, the range
// readers that turn an argument cell into a cursor, the first-element read and the sizing of
// array results.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/errors.h"
#include "core/number_display.h"
#include "engine/builtin_internal.h"
#include "engine/builtin_math.h"
#include "engine/builtins.h"
#include "engine/eval_hooks.h"
#include "engine/run_context.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

// Argument cells are decoded here into a TableRange, a typed cursor holding pointer, shape and
// stride, which table_element then indexes. The readers advance a shared cell cursor past a
// reference and its bounds, so operands must be read in order. On the way they record the current
// Symbol in builtin_globals, from which the error routines take the name they quote. Shape
// measurement walks the same cells without evaluating formulas or series, and evaluate_operands
// turns the combined shape into a result block stored in the node and its consumer. Reading a
// series without evaluation must be followed by demand_range before its values are used.
thread_local constinit BuiltinGlobals builtin_globals [[gnu::tls_model("initial-exec")]];

// Leaves folding_model and probability_accumulator alone, so a reset does not end a fold in
// progress.
void reset_builtin_globals(int excel_lookup_setting) {
    builtin_globals.evaluating_symbol = nullptr;
    builtin_globals.error_context_symbol = nullptr;
    builtin_globals.array_formula_active = 0;
    builtin_globals.lookup_match_mode = 1;
    builtin_globals.excel_lookup = excel_lookup_setting;
}

namespace builtin_detail {

// Truncates toward zero, so 2.9 gives 2 and -0.5 gives 0. The limits lie inside the 64-bit range,
// which keeps the cast defined, and the negated test also rejects NaN, for which both comparisons
// are false. On failure out is not written.
bool truncate_index(double value, std::int64_t& out) {
    if (!(value > -9.0e18 && value < 9.0e18)) return false;
    out = static_cast<std::int64_t>(value);
    return true;
}

std::int32_t count_cell_value(TaggedValue cell) {
    const std::uint64_t bits = value_bits(cell);
    // A cell whose upper 32 bits are zero holds the count as a raw integer: bits 0x3 give 3. The
    // double 3.0 has nonzero upper bits and goes through truncation below to the same 3. Negative,
    // oversized and non-numeric cells count as 0.
    if ((bits >> 32) == 0) return static_cast<std::int32_t>(bits);
    std::int64_t n = 0;
    if (!truncate_index(cell, n) || n < 0 || n > std::numeric_limits<std::int32_t>::max()) return 0;
    return static_cast<std::int32_t>(n);
}

// Gives null both for a missing Symbol and for one with an empty name, so callers need a single
// test to choose the unnamed message.
const char* symbol_name(const Symbol* symbol) {
    return (symbol && symbol->name_length > 0) ? symbol->name : nullptr;
}

// named_format must hold exactly one %s, which receives the name of error_context_symbol; plain is
// used as it stands when there is no name. evaluating_symbol is not consulted.
void raise_with_context(const char* plain, const char* named_format) {
    const char* name = symbol_name(builtin_globals.error_context_symbol);
    if (!name) raise_error_text(plain);
    std::snprintf(error_state.message_buffer, kMessageBufferSize, named_format, name);
    raise_error_text(error_state.message_buffer);
}

TaggedValue na_value() { return na_element(); }

// Replaces a NaN of whatever sign and payload with the one standard quiet NaN; other values,
// infinities included, pass unchanged.
double plain_number(double value) {
    return std::isnan(value) ? std::numeric_limits<double>::quiet_NaN() : value;
}

MemoryPool& node_array_pool(RunContext& context) {
    // The folding model is asked first, because a block made during a fold belongs to the model
    // being compiled even if the context has another model loaded.
    if (builtin_globals.folding_model) return builtin_globals.folding_model->compile_pool;
    if (context.compiled_model) return context.compiled_model->compile_pool;
    return context.engine_pool;
}

// Saves the three pointers before replacing them, so scopes can nest: leaving an inner one brings
// back the outer model and its symbols. Both symbols start out null, so a message raised during
// the fold does not quote a Symbol from the work it interrupted.
FoldScope::FoldScope(CompiledModel& model)
    : saved_model_(builtin_globals.folding_model),
      saved_evaluating_(builtin_globals.evaluating_symbol),
      saved_context_(builtin_globals.error_context_symbol) {
    builtin_globals.folding_model = &model;
    builtin_globals.evaluating_symbol = nullptr;
    builtin_globals.error_context_symbol = nullptr;
}

FoldScope::~FoldScope() {
    builtin_globals.folding_model = saved_model_;
    builtin_globals.evaluating_symbol = saved_evaluating_;
    builtin_globals.error_context_symbol = saved_context_;
}

bool folding() { return builtin_globals.folding_model != nullptr; }

// The cells field is either a table of ValueCell pointers or the ValueCells themselves, as the
// flag tells. In the pointer form the first entry may itself be null, so callers test the result
// in both cases.
ValueCell* first_symbol_cell(Symbol* symbol) {
    if (!symbol->cells) return nullptr;
    if (symbol->value_flags & kValueCellPointers) return static_cast<ValueCell**>(symbol->cells)[0];
    return static_cast<ValueCell*>(symbol->cells);
}

// Returns null when the formula has no cell or its value is not an array. Without evaluate it only
// looks at the stored value and leaves evaluating_symbol untouched, which is what the shape
// measurement relies on.
ArrayValue* array_formula_block(RunContext& context, Symbol* symbol, bool evaluate) {
    ValueCell* cell = first_symbol_cell(symbol);
    if (!cell) return nullptr;
    TaggedValue v = cell->value;
    if (evaluate) {
        builtin_globals.evaluating_symbol = symbol;
        const TaggedValue result = demand_cell_value(context, cell);
        // An evaluation that does not return the array itself may still have stored it in the
        // cell, so the cell is read again rather than reusing the value fetched before the demand.
        v = value_tag(result) == kTagArray ? result : cell->value;
    }
    return value_tag(v) == kTagArray ? value_pointer<ArrayValue>(v) : nullptr;
}

}  // namespace builtin_detail

using namespace builtin_detail;

BuiltinContext current_builtin_context() {
    BuiltinContext c;
    c.context_name = symbol_name(builtin_globals.error_context_symbol);
    c.evaluating_name = symbol_name(builtin_globals.evaluating_symbol);
    c.array_formula = builtin_globals.array_formula_active != 0;
    return c;
}

// ---- Errors ----------------------------------------------------------------------------------

void na_encountered_error() { raise_na_encountered(current_builtin_context()); }

void error_executing(const char* text) { raise_error_executing(text, current_builtin_context()); }

// ---- Scratch buffers -------------------------------------------------------------------------

namespace {

// In doubles this allows at most 134217725 elements, which take 1073741800 bytes.
constexpr std::uint64_t kMaxBufferBytes = 0x3FFFFFEF;

}  // namespace

void alloc_filled_buffer(RunContext& context, double** out, std::uint32_t n, double fill) {
    // The product is formed in 64 bits: 536870912 doubles need 2^32 bytes, which would wrap to 0
    // in 32 bits and pass the limit test.
    const std::uint64_t bytes = static_cast<std::uint64_t>(n) * sizeof(double);
    if (bytes > kMaxBufferBytes) raise_engine_error(kErrArrayTooLarge);
    // A request for no elements still allocates one double, so the caller gets a real pointer to
    // hand to free_buffer. out is written only once the buffer has been filled.
    void* p = pool_alloc(context.engine_pool,
                         static_cast<std::uint32_t>(bytes == 0 ? sizeof(double) : bytes));
    if (!p) raise_engine_error(kErrInsufficientMemory);
    auto* buffer = static_cast<double*>(p);
    for (std::uint32_t i = 0; i < n; ++i) buffer[i] = fill;
    *out = buffer;
}

void free_buffer(RunContext& context, double* buffer) {
    // Null is accepted, so cleanup code can free a buffer that was never allocated.
    if (buffer) pool_free(context.engine_pool, buffer);
}

// ---- Range readers ---------------------------------------------------------------------------

namespace {

[[noreturn]] void raise_named(const char* format, const Symbol* symbol) {
    const char* name = symbol_name(symbol);
    // An unnamed Symbol is quoted as an empty name here, while raise_with_context switches to
    // another text.
    std::snprintf(error_state.message_buffer, kMessageBufferSize, format, name ? name : "");
    raise_error_text(error_state.message_buffer);
}

constexpr const char* kInvalidSeriesRange = "Invalid range for series \"%s\".";
constexpr const char* kInvalidArrayRange = "Invalid range for array \"%s\".";

// Four bound cells (first row, last row, first column, last column) checked against an array of
// rows x columns; the range's first element offset and shape come back.
void read_array_bounds(TaggedValue*& cursor, const Symbol* symbol, std::int32_t& rows,
                       std::int32_t& columns, std::int64_t& offset) {
    // Rows and columns come in as the full shape and go out as the range's shape, so the full
    // width is kept for the offset. In a 5 x 10 array, bounds 1, 3, 2, 4 give offset 1 * 10 + 2 =
    // 12 and a shape of 3 x 3.
    const std::int32_t total_columns = columns;
    const TaggedValue cell = *cursor++;
    // A reference with another tag has no bound cells: one cell is consumed and the caller's full
    // shape stands.
    if (value_tag(cell) != kTagEmpty) {
        offset = 0;
        return;
    }
    std::int64_t b[4];
    bool ok = true;
    // The call stands before "&& ok" so that each bound is read and the cursor passes all four
    // cells even after one has failed.
    for (std::int64_t& bound : b) ok = truncate_index(*cursor++, bound) && ok;
    // Bounds count from 0 and both ends are included. Testing the last bound against the size is
    // enough, since the first may not exceed it.
    if (!ok || b[0] < 0 || b[0] > b[1] || b[1] >= rows || b[2] < 0 || b[2] > b[3] ||
        b[3] >= columns) {
        raise_named(kInvalidArrayRange, symbol);
    }
    offset = b[0] * total_columns + b[2];
    rows = static_cast<std::int32_t>(b[1] - b[0] + 1);
    columns = static_cast<std::int32_t>(b[3] - b[2] + 1);
}

}  // namespace

// The result must agree with what the range readers consume after the reference, or a caller
// stepping over arguments would lose its place.
int bound_cell_count(TaggedValue cell) {
    if (value_tag(cell) != kTagEmpty) return 0;
    const auto* symbol = value_pointer<Symbol>(cell);
    return (symbol && symbol->kind == kKwSeries) ? 2 : 4;
}

void read_series_range(RunContext&, Symbol* series, TaggedValue*& cursor, std::int32_t& first,
                       std::int32_t& last) {
    const TaggedValue cell = *cursor++;
    if (value_tag(cell) != kTagEmpty) {
        // Without bounds the range is the whole series, in the series' own index numbers rather
        // than counted from 0.
        first = series->low_bound();
        last = series->high_bound();
        return;
    }
    std::int64_t lo = 0, hi = 0;
    // Both bounds are read, whether or not the first is valid.
    const bool lo_ok = truncate_index(cursor[0], lo);
    const bool hi_ok = truncate_index(cursor[1], hi);
    const bool ok = lo_ok && hi_ok;
    cursor += 2;
    // The comparison is made on the 64-bit values, before narrowing, so a huge bound cannot wrap
    // into the valid span. For a series from -2 to 5, bounds 0 and 3 are accepted and 0 and 6 are
    // refused.
    if (!ok || lo < series->low_bound() || hi > series->high_bound() || hi < lo) {
        raise_named(kInvalidSeriesRange, series);
    }
    first = static_cast<std::int32_t>(lo);
    last = static_cast<std::int32_t>(hi);
}

void read_pointer_array_range(RunContext&, Symbol* array, TaggedValue*& cursor, ValueCell**& first,
                              std::int32_t& rows, std::int32_t& columns) {
    // The full shape is set first because read_array_bounds checks against it and then narrows it
    // in place.
    rows = array->rows;
    columns = array->columns;
    std::int64_t offset = 0;
    read_array_bounds(cursor, array, rows, columns, offset);
    // The offset counts pointers here; the stored-cell reader below counts whole ValueCells
    // instead.
    first = static_cast<ValueCell**>(array->cells) + offset;
}

void read_stored_array_range(RunContext&, Symbol* array, TaggedValue*& cursor, ValueCell*& first,
                             std::int32_t& rows, std::int32_t& columns) {
    rows = array->rows;
    columns = array->columns;
    std::int64_t offset = 0;
    read_array_bounds(cursor, array, rows, columns, offset);
    first = static_cast<ValueCell*>(array->cells) + offset;
}

void read_array_value_range(RunContext&, Symbol* symbol, ArrayValue* block, TaggedValue*& cursor,
                            TaggedValue*& first, std::int32_t& rows, std::int32_t& columns) {
    // The shape comes from the evaluated block, not from the Symbol, which serves only to name the
    // array in a message.
    rows = block->rows;
    columns = block->columns;
    std::int64_t offset = 0;
    read_array_bounds(cursor, symbol, rows, columns, offset);
    first = block->values + offset;
}

TableRange read_table(RunContext& context, TaggedValue*& cursor, bool evaluate) {
    return read_table_parts(context, cursor, evaluate, evaluate);
}

namespace builtin_detail {

// The two flags are separate because an array formula may need evaluation before its shape is
// known, while a series takes its extent from its bounds. In the Symbol branch the range readers
// move the cursor; a direct array or a scalar takes exactly one cell.
TableRange read_table_parts(RunContext& context, TaggedValue*& cursor, bool evaluate_formula,
                            bool evaluate_series) {
    TableRange range;
    const TaggedValue cell = *cursor;
    const int tag = value_tag(cell);
    // A reference tag with no Symbol behind it is the empty element and falls through to the
    // scalar case.
    if ((tag == kTagSymbol || tag == kTagEmpty) && value_payload(cell)) {
        Symbol* symbol = value_pointer<Symbol>(cell);
        range.symbol = symbol;
        range.ranged = tag == kTagEmpty;
        builtin_globals.evaluating_symbol = symbol;
        // An unnamed Symbol leaves the earlier error context in place, so messages still quote the
        // last named one.
        if (symbol_name(symbol)) builtin_globals.error_context_symbol = symbol;
        switch (symbol->kind) {
        case kKwArray:
            // The stride is the full width of the storage, whereas range.columns is narrowed to
            // the bounds by the reader.
            range.stride = symbol->columns;
            if (symbol->value_flags & kValueCellPointers) {
                range.kind = TableKind::pointer_cells;
                read_pointer_array_range(context, symbol, cursor, range.pointers, range.rows,
                                         range.columns);
            } else {
                range.kind = TableKind::stored_cells;
                read_stored_array_range(context, symbol, cursor, range.cells, range.rows,
                                        range.columns);
            }
            return range;
        case kKwSeries:
            range.kind = TableKind::series;
            read_series_range(context, symbol, cursor, range.first, range.last);
            range.rows = 1;
            range.columns = range.last - range.first + 1;
            range.stride = range.columns;
            if (evaluate_series) demand_series_elements(context, symbol, range.first, range.last);
            // The pointer is taken after the elements were demanded, so it reflects the storage as
            // evaluation leaves it. With low bound -2 and first 0 it points at element 2.
            range.values = symbol->element_values + (range.first - symbol->low_bound());
            return range;
        case kSymbolArrayFormula: {
            ArrayValue* block = array_formula_block(context, symbol, evaluate_formula);
            // The check comes before the bounds are read, since the reader takes the shape from
            // the block.
            if (!block) raise_engine_error(kErrArrayReferenceInvalid);
            range.kind = TableKind::array_values;
            range.block = block;
            range.stride = block->columns;
            read_array_value_range(context, symbol, block, cursor, range.values, range.rows,
                                   range.columns);
            return range;
        }
        default:
            raise_engine_error(kErrArrayReferenceInvalid);
        }
    }
    ++cursor;
    if (tag == kTagArray) {
        auto* block = value_pointer<ArrayValue>(cell);
        if (!block) raise_engine_error(kErrArrayReferenceInvalid);
        builtin_globals.evaluating_symbol = nullptr;
        range.kind = TableKind::array_values;
        range.block = block;
        range.values = block->values;
        range.rows = block->rows;
        range.columns = block->columns;
        range.stride = block->columns;
        return range;
    }
    range.kind = TableKind::scalar;
    range.scalar = cell;
    return range;
}

// Evaluates an array formula to learn its shape but leaves series elements undemanded;
// demand_range does that later, once the caller knows it needs them. While folding, neither is
// evaluated.
TableRange read_table_shape(RunContext& context, TaggedValue*& cursor) {
    return read_table_parts(context, cursor, !folding(), false);
}

void demand_range(RunContext& context, const TableRange& range) {
    // The other kinds need nothing here: pointer and stored cells are demanded one at a time by
    // table_element, and array values are already computed.
    if (range.kind == TableKind::series && !folding())
        demand_series_elements(context, range.symbol, range.first, range.last);
}

}  // namespace builtin_detail

TaggedValue table_element(RunContext& context, const TableRange& range, std::int32_t row,
                          std::int32_t column) {
    // Row and column count from the range's first element and are not checked, so the caller must
    // stay within range.rows and range.columns. With stride 10, row 1 and column 2 lie 12 elements
    // on, even if the range is only 3 columns wide.
    const std::int64_t at = static_cast<std::int64_t>(row) * range.stride + column;
    switch (range.kind) {
    case TableKind::scalar:
        return range.scalar;
    case TableKind::pointer_cells: {
        ValueCell* cell = range.pointers[at];
        if (!cell) return empty_element();
        // Set again for each element, because evaluating one cell can run other built-ins that
        // change it.
        builtin_globals.evaluating_symbol = range.symbol;
        return demand_cell_value(context, cell);
    }
    case TableKind::stored_cells:
        builtin_globals.evaluating_symbol = range.symbol;
        return demand_cell_value(context, &range.cells[at]);
    case TableKind::array_values:
    case TableKind::series:
        // Nothing is demanded here, so series elements must have been evaluated when the range was
        // read or by demand_range.
        return range.values[at];
    }
    return range.scalar;
}

TableRange read_array_operand(RunContext& context, TaggedValue*& cursor) {
    // Operands are evaluated only outside folding; during a fold they are read as they stand.
    return read_table(context, cursor, !folding());
}

// ---- First element ---------------------------------------------------------------------------

namespace {

TaggedValue first_of_block(const ArrayValue* block) {
    if (!block) raise_engine_error(kErrArrayReferenceInvalid);
    // An array without elements reads as 0, and this test must precede the access to values[0].
    if (block->rows <= 0 || block->columns <= 0) return 0.0;
    const TaggedValue v = block->values[0];
    if (is_empty_element(v)) return 0.0;
    if (is_na_element(v)) na_encountered_error();
    return v;
}

}  // namespace

// Sets evaluating_symbol but not error_context_symbol, so a message quotes the earlier context if
// there is one.
TaggedValue first_element_value(RunContext& context, TaggedValue* cell) {
    const TaggedValue v = *cell;
    const int tag = value_tag(v);
    if (tag == kTagArray) return first_of_block(value_pointer<ArrayValue>(v));
    // Numbers, strings and references without a Symbol are already single values and are returned
    // unchanged.
    if ((tag != kTagSymbol && tag != kTagEmpty) || !value_payload(v)) return v;

    Symbol* symbol = value_pointer<Symbol>(v);
    builtin_globals.evaluating_symbol = symbol;
    switch (symbol->kind) {
    case kKwArray: {
        if (!symbol->cells || symbol->rows <= 0 || symbol->columns <= 0) return 0.0;
        ValueCell* first = (symbol->value_flags & kValueCellPointers)
                               ? static_cast<ValueCell**>(symbol->cells)[0]
                               : static_cast<ValueCell*>(symbol->cells);
        if (!first) return 0.0;
        return demand_cell_value(context, first);
    }
    case kSymbolArrayFormula:
        return first_of_block(array_formula_block(context, symbol, !folding()));
    case kKwSeries:
        // Only the first element is demanded, by passing the low bound as both ends; it is stored
        // at index 0 whatever the low bound is.
        demand_series_elements(context, symbol, symbol->low_bound(), symbol->low_bound());
        return symbol->element_values[0];
    default:
        raise_engine_error(kErrArrayReferenceInvalid);
    }
}

// ---- Sizing array results ----------------------------------------------------------------------

namespace {

// Gathers the largest extent in each dimension, so a 3 x 1 and a 1 x 4 operand give 3 x 4. Scalars
// add nothing, and a dimension of 0 means that no operand has supplied a shape.
struct OperandShape {
    std::int64_t rows = 0;
    std::int64_t columns = 0;
    bool deferred = false;  // some operand's shape is not known yet
    bool variable = false;  // some operand's shape can change between evaluations

    void add(std::int64_t r, std::int64_t c) {
        if (r > rows) rows = r;
        if (c > columns) columns = c;
    }
};

// A bound cell that carries a symbol tag has no number to read yet, so the extent of its range
// cannot be worked out at this point.
bool any_code(const TaggedValue* cells, int n) {
    for (int i = 0; i < n; ++i)
        if (value_tag(cells[i]) == kTagSymbol) return true;
    return false;
}

// Four bounds read without an array to check against: each at least 0, last not before first.
void read_free_bounds(const TaggedValue* b, const Symbol* symbol, std::int64_t& rows,
                      std::int64_t& columns) {
    // Serves ranges over arrays whose own size is unknown, so there is no upper limit to test.
    // Bounds 2, 4, 0, 0 give 3 rows and 1 column.
    std::int64_t v[4];
    bool ok = true;
    for (int i = 0; i < 4; ++i) ok = truncate_index(b[i], v[i]) && ok;
    if (!ok || v[0] < 0 || v[1] < v[0] || v[2] < 0 || v[3] < v[2])
        raise_named(kInvalidArrayRange, symbol);
    rows = v[1] - v[0] + 1;
    columns = v[3] - v[2] + 1;
}

// Measures one operand and moves the cursor past it on each path that returns: one cell for a
// value or whole reference, three for a series range, five for another range. Array formulas are
// only looked at, never evaluated.
void add_operand_dimensions(RunContext& context, TaggedValue*& cursor, OperandShape& shape,
                            bool force_range) {
    const TaggedValue cell = *cursor;
    int tag = value_tag(cell);
    // Under force_range a whole reference is treated as a range, so the cells after it are taken
    // as its bounds.
    if (force_range && tag == kTagSymbol && value_payload(cell)) tag = kTagEmpty;

    if (tag == kTagArray) {
        ++cursor;
        const auto* block = value_pointer<ArrayValue>(cell);
        if (!block) {
            // An array tag without a block stands for a result that has not been sized yet.
            shape.deferred = true;
            return;
        }
        if (block->flags & kArrayVariableShape) shape.variable = true;
        shape.add(block->rows, block->columns);
        return;
    }
    if ((tag != kTagSymbol && tag != kTagEmpty) || !value_payload(cell)) {
        ++cursor;
        return;
    }

    Symbol* symbol = value_pointer<Symbol>(cell);
    if (tag == kTagSymbol) {
        ++cursor;
        switch (symbol->kind) {
        case kKwArray:
            if (symbol->rows > 0 && symbol->columns > 0)
                shape.add(symbol->rows, symbol->columns);
            else
                shape.deferred = true;
            return;
        case kSymbolArrayFormula:
            if (const ArrayValue* block = array_formula_block(context, symbol, false)) {
                if (block->flags & kArrayVariableShape) shape.variable = true;
                shape.add(block->rows, block->columns);
            } else {
                shape.deferred = true;
            }
            return;
        case kKwSeries:
            if (symbol->high_bound() >= symbol->low_bound())
                shape.add(
                    1, static_cast<std::int64_t>(symbol->high_bound()) - symbol->low_bound() + 1);
            else
                shape.deferred = true;
            return;
        default:
            // A Symbol of another kind adds no shape, just as a scalar does.
            return;
        }
    }

    // A range: the reference and its bound cells.
    TaggedValue* bounds = cursor + 1;
    if (symbol->kind == kKwSeries) {
        if (any_code(bounds, 2)) {
            // Both flags are set because the extent is unknown now and may differ at each
            // evaluation; evaluate_operands then starts from a provisional size.
            shape.variable = shape.deferred = true;
            cursor += 3;
            return;
        }
        // The cells are copied with a range tag because the original reference may still carry the
        // whole-reference tag under force_range, and the reader would then ignore the bounds. The
        // reader moves only the local pointer, so the real cursor is advanced separately.
        TaggedValue range_cell = make_tagged(kTagEmpty, symbol);
        TaggedValue cells[3] = {range_cell, bounds[0], bounds[1]};
        TaggedValue* p = cells;
        std::int32_t first = 0, last = 0;
        read_series_range(context, symbol, p, first, last);
        cursor += 3;
        shape.add(1, static_cast<std::int64_t>(last) - first + 1);
        return;
    }
    if (any_code(bounds, 4)) {
        shape.variable = shape.deferred = true;
        cursor += 5;
        return;
    }
    const ArrayValue* block = nullptr;
    // Zero means that the size is not known, which sends the bounds to read_free_bounds below
    // instead of the checked reader.
    std::int32_t rows = 0, columns = 0;
    if (symbol->kind == kSymbolArrayFormula) {
        block = array_formula_block(context, symbol, false);
        if (block) {
            if (block->flags & kArrayVariableShape) shape.variable = true;
            rows = block->rows;
            columns = block->columns;
        }
    } else if (symbol->kind == kKwArray) {
        rows = symbol->rows;
        columns = symbol->columns;
    }
    TaggedValue range_cell = make_tagged(kTagEmpty, symbol);
    TaggedValue cells[5] = {range_cell, bounds[0], bounds[1], bounds[2], bounds[3]};
    TaggedValue* p = cells;
    // Skips the reference and its four bounds; the checking below works on the copies or on the
    // saved bounds pointer.
    cursor += 5;
    if (rows > 0 && columns > 0) {
        std::int64_t offset = 0;
        read_array_bounds(p, symbol, rows, columns, offset);
        shape.add(rows, columns);
    } else {
        std::int64_t r = 0, c = 0;
        read_free_bounds(bounds, symbol, r, c);
        shape.add(r, c);
    }
}

// Makes, grows or keeps the node's result block for rows x columns.
ArrayValue* node_result_block(RunContext& context, CodeNode* node, std::int64_t rows,
                              std::int64_t columns) {
    ArrayValue* existing = value_tag(node->slots[0]) == kTagArray
                               ? value_pointer<ArrayValue>(node->slots[0])
                               : nullptr;
    // A block of the right shape is returned with its old elements intact; a new or resized one is
    // filled with zeros. The caller sets the rows, columns and flags.
    if (existing && existing->rows == rows && existing->columns == columns) return existing;

    const std::uint64_t elements = static_cast<std::uint64_t>(rows * columns);
    const std::size_t bytes = array_value_bytes(elements);
    // Every node result, the declaration compiler's assignment node (17) included, lives in
    // the pool the compiler releases node results into.
    MemoryPool& pool = node_array_pool(context);
    void* p = existing;
    bool ok;
    if (p) {
        // Resizing may move the block, so the old address must not be used afterwards;
        // evaluate_operands stores the new one in each slot that refers to it.
        ok = pool_realloc(pool, p, static_cast<std::uint32_t>(bytes));
    } else {
        p = pool_alloc(pool, static_cast<std::uint32_t>(bytes));
        ok = p != nullptr;
    }
    if (!ok) raise_engine_error(kErrInsufficientMemory);
    auto* block = static_cast<ArrayValue*>(p);
    // Only a new block needs its flags cleared, because the caller changes one bit and keeps the
    // others.
    if (!existing) block->flags = 0;
    for (std::uint64_t i = 0; i < elements; ++i) block->values[i] = 0.0;
    return block;
}

}  // namespace

// Combines the operand shapes, settles special cases, then makes the block and publishes it. The
// order matters: the omitted-index adjustment needs the cursor just past the operands, and the
// transposition swap must come before allocation.
void evaluate_operands(RunContext& context, CodeNode* node, int count, int first_slot, int fold) {
    OperandShape shape;
    TaggedValue* cursor = &node->slots[first_slot];
    const bool subrange = node->opcode == OP_SUBRANGE;
    for (int i = 0; i < count; ++i) add_operand_dimensions(context, cursor, shape, subrange);

    if (node->opcode == OP_INDEX_OMITTED && !shape.deferred) {
        TaggedValue& row = cursor[0];
        TaggedValue& column = cursor[1];
        // An index that is given selects one row or column, so that dimension shrinks to 1; a
        // left-out index keeps the table's extent. A 4 x 3 table with only its row given yields 1
        // x 3.
        if (value_tag(row) != kTagDeferred) shape.rows = 1;
        if (value_tag(column) != kTagDeferred) shape.columns = 1;
        // A variable shape is excluded because it may be larger than one element at a later
        // evaluation. The rewritten node gives a scalar, so the method returns without making a
        // block.
        if (shape.rows == 1 && shape.columns == 1 && fold && !shape.variable) {
            // One element: a plain xlindex whose table starts at slot 1.
            node->opcode = OP_XLINDEX;
            node->slots[0] = make_tagged(kTagDeferred, nullptr);
            // A left-out index can remain here when the table itself has just one row or column;
            // it becomes 0 so that no deferred cell is left in the index slots.
            if (value_tag(row) == kTagDeferred) row = 0.0;
            if (value_tag(column) == kTagDeferred) column = 0.0;
            return;
        }
    }

    if (!shape.variable) {
        // With a fixed but still unknown shape, slot 0 and the parent are left as they were. If
        // nothing is deferred, a zero dimension means that no operand gave a shape, which is an
        // internal error.
        if (shape.deferred) return;
        if (shape.rows == 0 || shape.columns == 0) fatal_internal_error(kInternalArrayShape);
    } else if (shape.deferred) {
        // The size is provisional and replaces even the dimensions that known operands supplied.
        shape.rows = shape.columns = 1;
    }
    if (node->opcode == OP_TRANSPOSE) std::swap(shape.rows, shape.columns);

    const std::uint64_t elements =
        static_cast<std::uint64_t>(shape.rows) * static_cast<std::uint64_t>(shape.columns);
    // The first test limits the element count by division, so that the byte count in the second is
    // computed only for counts within that limit.
    if (elements > (kMaxArrayBytes - 12) / 8 ||
        array_block_bytes_counted(elements) > kMaxArrayBytes) {
        raise_engine_error(kErrArrayTooLarge);
    }

    ArrayValue* block = node_result_block(context, node, shape.rows, shape.columns);
    block->rows = static_cast<std::int32_t>(shape.rows);
    block->columns = static_cast<std::int32_t>(shape.columns);
    // Only the variable-shape bit follows the current operands; other flags on a reused block
    // survive.
    block->flags = shape.variable ? (block->flags | kArrayVariableShape)
                                  : (block->flags & ~kArrayVariableShape);
    const TaggedValue result = make_tagged(kTagArray, block);
    node->slots[0] = result;
    if (node->parent) {
        // A slot of 0 or more means that the parent is a CodeNode holding the result in that slot;
        // a negative slot means that the parent is a ValueCell. The parent is updated each time,
        // since it would otherwise keep the address of a block that resizing has moved.
        if (node->slot >= 0)
            static_cast<CodeNode*>(node->parent)->slots[node->slot] = result;
        else
            static_cast<ValueCell*>(node->parent)->value = result;
    }
}

}  // namespace jov
