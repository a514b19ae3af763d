// The built-in functions of the modelling language at run time: the dispatch of a built-in
// node to its routine, the reading of table arguments (arrays, series, ranges and ArrayValues),
// array formulas and array copies, the lookups and index built-ins, and the fault-tree
// operators with their derivatives.
//
// A built-in routine receives the address of its node's first argument cell (the "block") and
// reads the cells in order: plain numbers, strings (tags -2, -3), whole references to a Symbol
// (tag -1), references to part of a Symbol followed by their bound cells (tag -4: two bounds for
// a series, four for an array or array formula), ArrayValues (tag -5) and left-out arguments
// (tag -6). The numeric work of the financial, rounding, aggregate and statistical built-ins is
// done by the kernels of engine/builtin_math.h; this layer gathers their operands.
//
// Failures raise text errors through core/errors.h. While an array formula computes its
// elements (`array_formula_active`), a built-in that meets one of its own error conditions
// returns the "@na" element (tag -5) instead.
//
// Node results that are ArrayValues live in the compile pool of the model that owns the node
// (the compiler releases them with the node); scratch buffers come from the run context's
// engine pool. All of this runs on the GUI thread only.
#pragma once

#include <cstdint>
#include <type_traits>

#include "lang/code.h"

namespace jov {

struct BuiltinContext;
struct CompiledModel;
struct RunContext;
struct Symbol;

// ---- State shared with the evaluator and the interpreter -----------------------------------
// The built-ins' process-wide state, owned by engine/builtin_operands.cpp.
struct BuiltinGlobals {
    // The Symbol whose elements a built-in is reading at the moment.
    Symbol* evaluating_symbol = nullptr;
    // The named Symbol that the built-ins' messages quote after "evaluating".
    Symbol* error_context_symbol = nullptr;
    // Set while an array formula computes its elements.
    int array_formula_active = 0;
    // The lookup searches follow the spreadsheet-style rules while set (setting "ExcelLookup").
    int excel_lookup = 1;
    // Match mode of the lookup searches: 1 largest not above, 0 exact, -1 smallest not below.
    int lookup_match_mode = 1;
    // The running total of the fault-tree recursions and of the derivatives.
    double probability_accumulator = 0.0;
    // The model whose built-in nodes are folded while it compiles; null otherwise.
    CompiledModel* folding_model = nullptr;
};
// Constant-initialised and trivially destroyed, so that a use in another unit reads it
// directly instead of calling a thread-local initialisation first, at its fixed offset from the
// thread pointer (no module links these libraries in for loading at run time).
static_assert(std::is_trivially_destructible_v<BuiltinGlobals>);
extern thread_local constinit BuiltinGlobals builtin_globals [[gnu::tls_model("initial-exec")]];

// The convergence limit of @irr and the threshold below which the prob queries print 0 is the
// application's zero threshold, number_display.zero_threshold (10 to the power minus the
// "ZeroEquivalent" setting); this is its default.
inline constexpr double kDefaultZeroEquivalentTolerance = 1e-12;

// The run-context reset's part: clears the error context, the array-formula flag and the match
// mode, and sets `excel_lookup` to the given setting.
void reset_builtin_globals(int excel_lookup_setting);
// Adds the built-ins' part to the run-context reset (chained with the steps installed before):
// reset_builtin_globals with the "ExcelLookup" setting read at start-up
// (engine_host_settings.excel_lookup_setting).
void install_builtin_reset();

// The error context the numeric kernels receive: the names of error_context_symbol and
// evaluating_symbol (when named) and the array-formula flag.
BuiltinContext current_builtin_context();

// ---- Dispatch -------------------------------------------------------------------------------
// True for the opcodes dispatch_builtin computes.
bool is_builtin_opcode(std::int32_t opcode);

// Computes a built-in node from its slots and returns its value. Nodes that make an array
// (array formulas, array copies, transposition) leave the ArrayValue in slot 0 and return it
// with tag -5. Any other opcode is internal error 32.
TaggedValue dispatch_builtin(RunContext& context, CodeNode* node);

// The compiler's constant folding: computes a node through dispatch_builtin in the model's run
// context (the current one, else a context of its own); ArrayValues made while folding come
// from the model's compile pool.
TaggedValue fold_builtin_node(CompiledModel& model, CodeNode* node);
// Sizes an array node the compiler builds through evaluate_operands.
void size_builtin_node(CompiledModel& model, CodeNode* node, int count, int first_slot, int fold);

// Lets the compiler fold built-ins (fold_builtin_node, size_builtin_node) and gives its
// "#options X" its effect on `excel_lookup`. Called once at start-up.
void install_builtin_fold_hooks();

// ---- Errors ---------------------------------------------------------------------------------
// "\"@na\" encountered evaluating <name>" (error_context_symbol, else evaluating_symbol), or
// engine error 81 without a name.
[[noreturn]] void na_encountered_error();
// "Error executing <text> for <name>", or "Error executing <text>" without a name.
[[noreturn]] void error_executing(const char* text);

// ---- Scratch buffers --------------------------------------------------------------------------
// n doubles from the engine pool, every one set to fill; more than 0x3FFFFFEF bytes raise engine
// error 79, no memory engine error 4.
void alloc_filled_buffer(RunContext& context, double** out, std::uint32_t n, double fill);
void free_buffer(RunContext& context, double* buffer);

// ---- Table arguments ---------------------------------------------------------------------------
enum class TableKind : std::int32_t {
    scalar,         // a number or string cell: 1 x 1, the cell itself
    pointer_cells,  // array whose elements are ValueCell pointers (null: empty element)
    stored_cells,   // array whose ValueCells are stored one after another
    array_values,   // an ArrayValue, held directly or as an array formula's value
    series,         // series elements (one row)
};

// A cursor over the range an argument names.
struct TableRange {
    TableKind kind = TableKind::scalar;
    Symbol* symbol = nullptr;        // the referenced Symbol; null for a direct ArrayValue
    ArrayValue* block = nullptr;     // array_values: the block read
    ValueCell** pointers = nullptr;  // pointer_cells: the range's first element
    ValueCell* cells = nullptr;      // stored_cells: the range's first element
    TaggedValue* values = nullptr;   // array_values, series: the range's first element
    TaggedValue scalar = 0.0;        // scalar: the cell
    std::int32_t rows = 1;
    std::int32_t columns = 1;
    std::int32_t stride = 1;  // elements per row of the underlying storage
    std::int32_t first = 0;   // series: first and last index of the range
    std::int32_t last = 0;
    bool ranged = false;  // bound cells followed the reference
};

// Bound cells that follow an argument cell: 2 after a series range, 4 after another range.
int bound_cell_count(TaggedValue cell);

// The range readers advance the cursor past the reference and its bound cells. Without bounds
// they give the whole series or array; bounds outside it, or a last bound before the first,
// raise "Invalid range for series \"%s\"." or "Invalid range for array \"%s\"." with the name.
void read_series_range(RunContext& context, Symbol* series, TaggedValue*& cursor,
                       std::int32_t& first, std::int32_t& last);
void read_pointer_array_range(RunContext& context, Symbol* array, TaggedValue*& cursor,
                              ValueCell**& first, std::int32_t& rows, std::int32_t& columns);
void read_stored_array_range(RunContext& context, Symbol* array, TaggedValue*& cursor,
                             ValueCell*& first, std::int32_t& rows, std::int32_t& columns);
// `symbol` names the ArrayValue in messages (null for a direct one, which has no bounds).
void read_array_value_range(RunContext& context, Symbol* symbol, ArrayValue* block,
                            TaggedValue*& cursor, TaggedValue*& first, std::int32_t& rows,
                            std::int32_t& columns);

// Reads one argument at the cursor and advances past it. A reference makes its Symbol
// evaluating_symbol and, when named, error_context_symbol; a direct ArrayValue clears
// evaluating_symbol. With `evaluate` an array formula's value is evaluated and a series range
// made evaluated; without, both are read as they stand.
TableRange read_table(RunContext& context, TaggedValue*& cursor, bool evaluate);

// The element at (row, column) of the range: pointer and stored cells are evaluated (a null
// pointer gives the empty element, tag -4), values are returned as they stand.
TaggedValue table_element(RunContext& context, const TableRange& range, std::int32_t row,
                          std::int32_t column);

// One operand of an array formula: read_table with evaluation.
TableRange read_array_operand(RunContext& context, TaggedValue*& cursor);

// The first element of the array, series or ArrayValue a cell names (opcode 15): a null first
// pointer and an empty element give 0, "@na" raises na_encountered_error.
TaggedValue first_element_value(RunContext& context, TaggedValue* cell);

// Measures `count` operands from `first_slot` of an array node and makes or resizes the node's
// result ArrayValue (slot 0, and the slot of the node that consumes it). An OP_INDEX_OMITTED
// node is one row or column where its index is given and, with `fold` and both given, becomes
// a plain xlindex node with a scalar result. Operand shapes not known yet leave the node
// unsized unless some shape can vary. Engine error 79 above the array limit.
void evaluate_operands(RunContext& context, CodeNode* node, int count, int first_slot, int fold);

// ---- Aggregates, order statistics, financial tables --------------------------------------
// slot 0: the function's token code in the low 48 bits, the argument count in the top 16 bits.
TaggedValue builtin_aggregate(RunContext& context, TaggedValue* block);
TaggedValue builtin_list_function(RunContext& context, TaggedValue* block);
// block: table, k. (largest, spreadsheet): @small (0, 0), @large (1, 0), xlsmall (0, 1),
// xllarge (1, 1).
TaggedValue builtin_large_small(RunContext& context, TaggedValue* block, int largest,
                                int spreadsheet);
// block: count cell (low 32 bits), then the arguments.
TaggedValue builtin_sumproduct(RunContext& context, TaggedValue* block);
// block: rate or guess, then the cash-flow table (@npv also takes a plain number).
TaggedValue builtin_npv(RunContext& context, TaggedValue* block);
TaggedValue builtin_irr(RunContext& context, TaggedValue* block);

// The cash-flow polynomial of @irr over the last n flows of a range (row-major order):
// f = sum c_k d^k and slope = sum k c_k d^(k-1), c_0 the first of the n flows, computed from
// the last flow backwards; null and empty cells are zero flows. Returns 1, or 0 (f and slope
// untouched) when d = 0 or the derivative sum is 0, or 2 when an "@na" element is met inside an
// array formula (outside one it raises na_encountered_error).
int irr_polynomial(RunContext& context, const TableRange& flows, std::int32_t n, double d,
                   double& f, double& slope);

// ---- Lookups and index --------------------------------------------------------------------
// block: number of choices minus one, the index, the choices.
TaggedValue builtin_choose(RunContext& context, TaggedValue* block);
// block: argument count, x, table, offset or match type [, match type]. match: 1 for xlmatch.
TaggedValue builtin_hlookup(RunContext& context, TaggedValue* block, int match);
TaggedValue builtin_vlookup(RunContext& context, TaggedValue* block, int match);
// block: table, then column and row (@index, spreadsheet 0) or row and column (xlindex, 1).
TaggedValue builtin_index(RunContext& context, TaggedValue* block, int spreadsheet);
// block: the code cell (128 @cols, 129 @rows), then the table.
TaggedValue builtin_cols_rows(RunContext& context, TaggedValue* block);

// 1 when 0 <= offset < count (offset truncated); otherwise 0 inside an array formula, else
// "@-lookup, offset out of range evaluating %s" or engine error 35.
int check_lookup_offset(double offset, std::int32_t count);
// A type outside -1..1 gives 0 inside an array formula, else "\"xlmatch\" invalid match type."
// Without `match`, lookup_match_mode becomes |type| and the result is 1. With it,
// lookup_match_mode becomes the type and the result is 1 (search the row) when rows < 2, 2
// (search the column) when columns < 2, otherwise 0 inside an array formula or the error
// "\"xlmatch\" lookup array must have a single row or column".
int check_match_type(double type, std::int32_t rows, std::int32_t columns, int match);

// The searches visit `count` cells `distance` apart for x under lookup_match_mode and
// excel_lookup, and return the offset of the match in cells (a multiple of the distance), or
// -1 when nothing matches inside an array formula; outside one no match raises the lookup's
// message.
std::int64_t lookup_search_pointer_cells(RunContext& context, TaggedValue x, ValueCell** first,
                                         std::int32_t count, std::int32_t distance);
std::int64_t lookup_search_stored_cells(RunContext& context, TaggedValue x, ValueCell* first,
                                        std::int32_t count, std::int32_t distance);
std::int64_t lookup_search_values(RunContext& context, TaggedValue x, const TaggedValue* first,
                                  std::int32_t count, std::int32_t distance);

// @hlookup, @vlookup and xlmatch over a series: `table` addresses the series reference (and
// its bound cells); the cells after it are the offset or match type and, for the lookups, the
// optional match type.
TaggedValue series_lookup(RunContext& context, TaggedValue x, Symbol* series, TaggedValue* table,
                          int argument_count, int match);

// ---- Array formulas and array copies ----------------------------------------------------------
// Opcode 14: the result ArrayValue element by element.
void evaluate_array_formula(RunContext& context, CodeNode* node);
// Opcodes 16 and 17: slot 0 the result of fixed shape, slot 1 the source.
void assign_array_broadcast(RunContext& context, CodeNode* node);
// Opcodes 18 and 19: slot 0 the result, slot 1 the source and its bounds; for 19 a row and a
// column index cell follow, either left out (tag -6).
void copy_array_range(RunContext& context, CodeNode* node);
// xltranspose: slot 0 the result, slot 1 the source.
void transpose_array(RunContext& context, CodeNode* node);

// The scalar result of one element of an array formula: operation `code` over n operand values
// (taken as they stand; "@na" operands are the caller's business), with the table cells for the
// operations that take a table. Domain failures and the built-ins' own errors give "@na".
TaggedValue array_element_operation(RunContext& context, std::int32_t code, int n,
                                    const TaggedValue* operands, TaggedValue* table);

// ---- Fault-tree operators and derivatives ----------------------------------------------------
// The count cell's low 32 bits give the number n of arguments that follow it.
double fault_tree_or(TaggedValue* count_cell);
double fault_tree_and(TaggedValue* count_cell);
// The first argument is k (truncated), the others probabilities; k outside 1..n-1 raises
// "\"atleast\": invalid argument" or "\"exactly\": invalid argument".
double fault_tree_atleast(TaggedValue* count_cell);
double fault_tree_exactly(TaggedValue* count_cell);

// The occurrence-count recursions, adding into probability_accumulator.
void atleast_recursion(double x, int occurred, int k, int remaining, const TaggedValue* next);
void exactly_recursion(double x, int occurred, int k, int remaining, const TaggedValue* next);

// Adds factor times the partial derivative of top's probability with respect to event's
// probability, following the fault-tree operators that use the event up to top.
void add_partial_derivative(RunContext& context, Symbol* top, Symbol* event, double factor);

// `derivative`: slot 0 the top value's Symbol, slot 1 the event's Symbol or null. With an event
// the partial derivative; without, the report of all basic binary events in the session log,
// and 0.
double builtin_derivative(RunContext& context, TaggedValue* slots);

}  // namespace jov
