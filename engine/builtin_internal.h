// Helpers shared by the units of the built-in library (not for use outside engine/builtin_*).
#pragma once

#include <cstdint>

#include "core/pool.h"
#include "engine/builtins.h"
#include "lang/code.h"

namespace jov {

struct CompiledModel;
struct RunContext;
struct Symbol;

namespace builtin_detail {

inline constexpr int kInternalUnknownOpcode = 32;
inline constexpr int kInternalArrayShape = 43;

// A value truncated toward zero; false for a not-a-number or a value beyond 64 bits.
bool truncate_index(double value, std::int64_t& out);

// A count kept in a cell: an integer in the low 32 bits (the upper 32 bits clear), or a
// number.
std::int32_t count_cell_value(TaggedValue cell);

// The name of a Symbol, or null when it has none.
const char* symbol_name(const Symbol* symbol);

// Raises `plain` without error_context_symbol, else `named_format` filled with its name.
[[noreturn]] void raise_with_context(const char* plain, const char* named_format);

// The "@na" element, and whether an element is one.
TaggedValue na_value();
inline bool is_na_element(TaggedValue v) { return value_tag(v) == kTagArray; }
inline bool is_empty_element(TaggedValue v) { return value_tag(v) == kTagEmpty; }
inline TaggedValue empty_element() { return make_tagged(kTagEmpty, nullptr); }

// A number computed by arithmetic: a not-a-number that carries a tag (a string or "@na" used
// as a number) leaves as the plain not-a-number.
double plain_number(double value);

// The pool that holds node results: the compile pool of the model being folded or of the
// context's compiled model (the compiler releases node results into it), else the engine pool.
MemoryPool& node_array_pool(RunContext& context);

// While alive, node results come from the model's compile pool and the error context is clear
// (a fold runs outside any evaluation).
class FoldScope {
public:
    explicit FoldScope(CompiledModel& model);
    ~FoldScope();
    FoldScope(const FoldScope&) = delete;
    FoldScope& operator=(const FoldScope&) = delete;

private:
    CompiledModel* saved_model_;
    Symbol* saved_evaluating_;
    Symbol* saved_context_;
};
bool folding();

// The ValueCell of a value or array formula Symbol (the first one of a pointer table).
ValueCell* first_symbol_cell(Symbol* symbol);

// The ArrayValue of an array formula Symbol, evaluating its cell first when `evaluate`; null
// when the cell holds none.
ArrayValue* array_formula_block(RunContext& context, Symbol* symbol, bool evaluate);

// read_table with its two evaluations chosen apart: an array formula's value (needed for its
// shape) and the elements of a series range.
TableRange read_table_parts(RunContext& context, TaggedValue*& cursor, bool evaluate_formula,
                            bool evaluate_series);
// A table read for its shape: an array formula's value is evaluated (unless folding), series
// elements are not.
TableRange read_table_shape(RunContext& context, TaggedValue*& cursor);

// The elements of a range made evaluated where they are series elements.
void demand_range(RunContext& context, const TableRange& range);

}  // namespace builtin_detail
}  // namespace jov
