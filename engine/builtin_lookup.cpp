// The built-ins that pick values out of tables: @choose, @hlookup, @vlookup, xlmatch, @index,
// xlindex, @cols and @rows, with the lookup searches and their checks.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "engine/builtin_internal.h"
#include "engine/builtins.h"
#include "engine/eval_hooks.h"
#include "lang/expr.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

using namespace builtin_detail;

namespace {

constexpr const char* kInvalidMatchType = "\"xlmatch\" invalid match type.";
constexpr const char* kInvalidMatchTypeNamed = "\"xlmatch\" invalid match type. evaluating %s";
constexpr const char* kSingleRowOrColumn =
    "\"xlmatch\" lookup array must have a single row or column";
constexpr const char* kSingleRowOrColumnNamed =
    "\"xlmatch\" lookup array must have a single row or column, evaluating %s";
constexpr const char* kOffsetOutOfRangeNamed = "@-lookup, offset out of range evaluating %s";
constexpr const char* kStringNotFound = "Lookup string not found.";
constexpr const char* kValueNotFound = "@-lookup, test value not found,";
constexpr const char* kNotFoundFormat = "%s evaluating: \"%s\". %s: %s.";

// The lookups leave lookup_match_mode as they found it.
class MatchModeKeeper {
public:
    MatchModeKeeper() : saved_(builtin_globals.lookup_match_mode) {}
    ~MatchModeKeeper() { builtin_globals.lookup_match_mode = saved_; }
    MatchModeKeeper(const MatchModeKeeper&) = delete;
    MatchModeKeeper& operator=(const MatchModeKeeper&) = delete;

private:
    int saved_;
};

// Case-insensitive order of two texts.
int compare_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const int x = std::tolower(static_cast<unsigned char>(*a));
        const int y = std::tolower(static_cast<unsigned char>(*b));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

// No match outside an array formula: the message names the value being evaluated.
[[noreturn]] void raise_not_found(TaggedValue x) {
    const char* name = symbol_name(builtin_globals.error_context_symbol);
    if (!name) name = symbol_name(builtin_globals.evaluating_symbol);
    const bool text = is_string_value(x);
    if (!name) {
        if (text) raise_error_text(kStringNotFound);
        raise_engine_error(kErrLookupValueNotInTable);
    }
    std::string shown;
    if (text) {
        shown = "\"";
        shown += string_text(x);
        shown += "\"";
    } else {
        char number[64];
        std::snprintf(number, sizeof number, "%lg", x);
        shown = number;
    }
    std::snprintf(error_state.message_buffer, kMessageBufferSize, kNotFoundFormat,
                  text ? kStringNotFound : kValueNotFound, name, text ? "String" : "Test value",
                  shown.c_str());
    raise_error_text(error_state.message_buffer);
}

// An element met by a search: absent (a null pointer cell), or its value.
struct Visited {
    bool present;
    TaggedValue value;
};

// The search over `count` elements read by `visit`; the index of the match, or -1 when
// nothing matches inside an array formula.
template <typename Visit>
std::int64_t search(TaggedValue x, std::int32_t count, Visit visit) {
    const int mode = builtin_globals.lookup_match_mode;
    std::int64_t found = -1;
    bool done = false;
    auto element = [&](std::int32_t k, TaggedValue& v) {
        const Visited e = visit(k);
        if (e.present && is_na_element(e.value)) {
            if (builtin_globals.array_formula_active) return -1;
            na_encountered_error();
        }
        v = e.value;
        return e.present ? 1 : 0;
    };

    // What an element does to the scan: passed over, passed, or the end of the scan, being the
    // match itself or leaving the match to the element passed before it.
    enum Step { kSkip, kPass, kMatch, kBefore };
    // Without an end the last element passed is the match, except in exact mode. False when
    // an element cannot be read.
    auto scan = [&](auto step) {
        std::int64_t remembered = -1;
        for (std::int32_t k = 0; k < count && !done; ++k) {
            TaggedValue v;
            const int state = element(k, v);
            if (state < 0) return false;
            switch (step(state, v)) {
            case kSkip:
                break;
            case kPass:
                remembered = k;
                break;
            case kMatch:
                found = k;
                done = true;
                break;
            case kBefore:
                found = remembered;
                done = true;
                break;
            }
        }
        if (!done && mode != 0) found = remembered;
        return true;
    };

    bool read = true;
    if (is_string_value(x)) {
        const char* text = string_text(x);
        if (!builtin_globals.excel_lookup) {
            // Exact, byte for byte.
            builtin_globals.lookup_match_mode = 0;
            read = scan([&](int state, TaggedValue v) {
                return state && is_string_value(v) && std::strcmp(text, string_text(v)) == 0
                           ? kMatch
                           : kSkip;
            });
        } else {
            read = scan([&](int state, TaggedValue v) {
                if (!state || !is_string_value(v)) return kSkip;
                const int order = compare_ignoring_case(text, string_text(v));
                const bool stop = mode == 1 ? order < 0 : mode == -1 ? order > 0 : order == 0;
                return !stop ? kPass : mode == 0 ? kMatch : kBefore;
            });
        }
    } else if (!builtin_globals.excel_lookup) {
        // Null cells read 0; an element equal to x stops the scan and is the match, otherwise
        // the number passed before the stopping element is.
        read = scan([&](int state, TaggedValue v) {
            if (state && is_string_value(v)) return kSkip;
            const double d = (!state || is_empty_element(v)) ? 0.0 : v;
            const bool stop = mode == 1 ? x <= d : mode == -1 ? x >= d : x == d;
            return !stop ? kPass : (mode == 0 || d == x) ? kMatch : kBefore;
        });
    } else {
        read = scan([&](int state, TaggedValue v) {
            if (!state || is_empty_element(v) || is_string_value(v)) return kSkip;
            const double d = v;
            const bool stop = mode == 1 ? x < d : mode == -1 ? x > d : x == d;
            return !stop ? kPass : mode == 0 ? kMatch : kBefore;
        });
    }
    if (!read) return -1;

    if (found >= 0) return found;
    if (builtin_globals.array_formula_active) return -1;
    raise_not_found(x);
}

// Searches the first row (along the columns) or the first column (down the rows) of a range;
// the index of the match or -1.
std::int64_t search_range(RunContext& context, TaggedValue x, const TableRange& range,
                          bool along_row) {
    const std::int32_t count = along_row ? range.columns : range.rows;
    const std::int32_t distance = along_row ? 1 : range.stride;
    std::int64_t offset = -1;
    switch (range.kind) {
    case TableKind::pointer_cells:
        offset = lookup_search_pointer_cells(context, x, range.pointers, count, distance);
        break;
    case TableKind::stored_cells:
        offset = lookup_search_stored_cells(context, x, range.cells, count, distance);
        break;
    case TableKind::array_values:
    case TableKind::series:
        offset = lookup_search_values(context, x, range.values, count, distance);
        break;
    case TableKind::scalar:
        offset = lookup_search_values(context, x, &range.scalar, 1, 1);
        break;
    }
    return offset < 0 ? -1 : offset / distance;
}

// The element a lookup or index returns: empty elements and null cells read 0; "@na" gives
// "@na" inside an array formula and raises otherwise.
TaggedValue result_element(TaggedValue v) {
    if (is_empty_element(v)) return 0.0;
    if (is_na_element(v)) {
        if (builtin_globals.array_formula_active) return na_value();
        na_encountered_error();
    }
    return v;
}

bool is_series_reference(TaggedValue cell) {
    const int tag = value_tag(cell);
    return (tag == kTagSymbol || tag == kTagEmpty) && value_payload(cell) &&
           value_pointer<Symbol>(cell)->kind == kKwSeries;
}

// The parsed arguments of a lookup over an array or ArrayValue.
struct LookupCall {
    int argument_count;
    TaggedValue x;
    TableRange table;
    TaggedValue next;    // the offset, or xlmatch's match type
    TaggedValue fourth;  // the lookups' match type, when given
};

// The offset of a lookup (below `count`) and its optional match type, which sets the match
// mode (1 without it). False inside an array formula when one is bad; otherwise that raises.
bool check_lookup_arguments(const LookupCall& call, std::int32_t count) {
    const TableRange& t = call.table;
    if (!check_lookup_offset(call.next, count)) return false;
    if (call.argument_count != 4) {
        builtin_globals.lookup_match_mode = 1;
        return true;
    }
    return check_match_type(call.fourth, t.rows, t.columns, 0) != 0;
}

// Searches along the first column (@vlookup, and xlmatch over a single column).
TaggedValue lookup_down(RunContext& context, const LookupCall& call, int match) {
    const TableRange& t = call.table;
    if (!match && !check_lookup_arguments(call, t.columns)) return na_value();
    const std::int64_t row = search_range(context, call.x, t, false);
    if (row < 0) return na_value();
    if (match) return static_cast<double>(row + 1);
    std::int64_t column = 0;
    truncate_index(call.next, column);
    return result_element(table_element(context, t, static_cast<std::int32_t>(row),
                                        static_cast<std::int32_t>(column)));
}

LookupCall parse_lookup(RunContext& context, TaggedValue* block) {
    LookupCall call;
    call.argument_count = count_cell_value(block[0]);
    call.x = block[1];
    TaggedValue* cursor = block + 2;
    call.table = read_table(context, cursor, !folding());
    call.next = cursor[0];
    call.fourth = call.argument_count == 4 ? cursor[1] : 0.0;
    return call;
}

}  // namespace

// ---- Checks ----------------------------------------------------------------------------------

int check_lookup_offset(double offset, std::int32_t count) {
    std::int64_t k = 0;
    if (truncate_index(offset, k) && k >= 0 && k < count) return 1;
    if (builtin_globals.array_formula_active) return 0;
    const char* name = symbol_name(builtin_globals.error_context_symbol);
    if (!name) raise_engine_error(kErrLookupOffsetOutOfRange);
    std::snprintf(error_state.message_buffer, kMessageBufferSize, kOffsetOutOfRangeNamed, name);
    raise_error_text(error_state.message_buffer);
}

int check_match_type(double type, std::int32_t rows, std::int32_t columns, int match) {
    std::int64_t k = 0;
    if (!truncate_index(type, k) || k < -1 || k > 1) {
        if (builtin_globals.array_formula_active) return 0;
        raise_with_context(kInvalidMatchType, kInvalidMatchTypeNamed);
    }
    if (!match) {
        builtin_globals.lookup_match_mode = static_cast<int>(k < 0 ? -k : k);
        return 1;
    }
    builtin_globals.lookup_match_mode = static_cast<int>(k);
    if (rows < 2) return 1;
    if (columns < 2) return 2;
    if (builtin_globals.array_formula_active) return 0;
    raise_with_context(kSingleRowOrColumn, kSingleRowOrColumnNamed);
}

// ---- Searches --------------------------------------------------------------------------------

std::int64_t lookup_search_pointer_cells(RunContext& context, TaggedValue x, ValueCell** first,
                                         std::int32_t count, std::int32_t distance) {
    const std::int64_t k = search(x, count, [&](std::int32_t i) {
        ValueCell* cell = first[static_cast<std::int64_t>(i) * distance];
        if (!cell) return Visited{false, 0.0};
        return Visited{true, demand_cell_value(context, cell)};
    });
    return k < 0 ? -1 : k * distance;
}

std::int64_t lookup_search_stored_cells(RunContext& context, TaggedValue x, ValueCell* first,
                                        std::int32_t count, std::int32_t distance) {
    const std::int64_t k = search(x, count, [&](std::int32_t i) {
        return Visited{true,
                       demand_cell_value(context, &first[static_cast<std::int64_t>(i) * distance])};
    });
    return k < 0 ? -1 : k * distance;
}

std::int64_t lookup_search_values(RunContext&, TaggedValue x, const TaggedValue* first,
                                  std::int32_t count, std::int32_t distance) {
    const std::int64_t k = search(x, count, [&](std::int32_t i) {
        return Visited{true, first[static_cast<std::int64_t>(i) * distance]};
    });
    return k < 0 ? -1 : k * distance;
}

// ---- Lookups ---------------------------------------------------------------------------------

TaggedValue series_lookup(RunContext& context, TaggedValue x, Symbol* series, TaggedValue* table,
                          int argument_count, int match) {
    MatchModeKeeper keeper;
    builtin_globals.evaluating_symbol = series;
    if (symbol_name(series)) builtin_globals.error_context_symbol = series;
    const bool ranged = value_tag(*table) == kTagEmpty;
    TaggedValue* cursor = table;
    std::int32_t first = 0, last = 0;
    read_series_range(context, series, cursor, first, last);
    if (!folding()) demand_series_elements(context, series, first, last);
    const std::int32_t count = last - first + 1;

    if (match) {
        if (!check_match_type(cursor[0], 1, count, 1)) return na_value();
    } else {
        // A series has one row: the offset must be 0.
        if (!check_lookup_offset(cursor[0], 1)) return na_value();
        if (argument_count == 4) {
            if (!check_match_type(cursor[1], 1, count, 0)) return na_value();
        } else {
            builtin_globals.lookup_match_mode = 1;
        }
    }
    const TaggedValue* values = series->element_values + (first - series->low_bound());
    const std::int64_t offset = lookup_search_values(context, x, values, count, 1);
    if (offset < 0) return na_value();
    if (match) {
        return static_cast<double>(ranged ? offset + 1 : offset + series->low_bound() + 1);
    }
    return result_element(values[offset]);
}

TaggedValue builtin_hlookup(RunContext& context, TaggedValue* block, int match) {
    MatchModeKeeper keeper;
    const int argument_count = count_cell_value(block[0]);
    if (is_series_reference(block[2])) {
        return series_lookup(context, block[1], value_pointer<Symbol>(block[2]), &block[2],
                             argument_count, match);
    }
    const LookupCall call = parse_lookup(context, block);
    const TableRange& t = call.table;
    if (match) {
        const int direction = check_match_type(call.next, t.rows, t.columns, 1);
        if (direction == 0) return na_value();
        if (direction == 2) return lookup_down(context, call, 1);
    } else if (!check_lookup_arguments(call, t.rows)) {
        return na_value();
    }
    const std::int64_t column = search_range(context, call.x, t, true);
    if (column < 0) return na_value();
    if (match) return static_cast<double>(column + 1);
    std::int64_t row = 0;
    truncate_index(call.next, row);
    return result_element(table_element(context, t, static_cast<std::int32_t>(row),
                                        static_cast<std::int32_t>(column)));
}

TaggedValue builtin_vlookup(RunContext& context, TaggedValue* block, int match) {
    // xlmatch decides its direction from the table's shape.
    if (match) return builtin_hlookup(context, block, 1);
    MatchModeKeeper keeper;
    const int argument_count = count_cell_value(block[0]);
    if (is_series_reference(block[2])) {
        return series_lookup(context, block[1], value_pointer<Symbol>(block[2]), &block[2],
                             argument_count, 0);
    }
    return lookup_down(context, parse_lookup(context, block), 0);
}

// ---- @choose, @index, @cols, @rows
// ---------------------------------------------------------------

TaggedValue builtin_choose(RunContext&, TaggedValue* block) {
    const std::int64_t choices = static_cast<std::int64_t>(count_cell_value(block[0])) + 1;
    std::int64_t i = 0;
    // An index that is no number (a string, "@na") selects nothing.
    if (truncate_index(block[1], i) && i >= 0 && i < choices) return block[2 + i];
    if (builtin_globals.array_formula_active) return na_value();
    raise_with_context("@choose, index out of range", "@choose, index out of range evaluating %s");
}

TaggedValue builtin_index(RunContext& context, TaggedValue* block, int spreadsheet) {
    TaggedValue* cursor = block;
    const TableRange t = read_table_shape(context, cursor);
    std::int64_t row = 0, column = 0;
    const bool row_ok = truncate_index(spreadsheet ? cursor[0] : cursor[1], row);
    const bool column_ok = truncate_index(spreadsheet ? cursor[1] : cursor[0], column);

    const char* row_error = spreadsheet ? "Row out of range (xlindex)"
                                        : "Row out of range (@index or series/array subscript)";
    const char* column_error = spreadsheet
                                   ? "Column out of range (xlindex)"
                                   : "Column out of range (@index or series/array subscript)";
    auto out_of_range = [&](const char* text) {
        if (builtin_globals.array_formula_active) return na_value();
        const std::string named = std::string(text) + ", evaluating %s.";
        raise_with_context(text, named.c_str());
    };

    if (t.kind == TableKind::series) {
        if (!row_ok || row != 0) return out_of_range(row_error);
        const Symbol* series = t.symbol;
        // With a range written, the column counts from the range's first index; otherwise it
        // is the series' own index.
        const std::int64_t index = t.ranged ? t.first + column : column;
        if (!column_ok || index < t.first || index > t.last) return out_of_range(column_error);
        const auto at = static_cast<std::int32_t>(index);
        if (!folding()) demand_series_elements(context, t.symbol, at, at);
        return result_element(series->element_values[at - series->low_bound()]);
    }
    if (!column_ok || column < 0 || column >= t.columns) return out_of_range(column_error);
    if (!row_ok || row < 0 || row >= t.rows) return out_of_range(row_error);
    return result_element(table_element(context, t, static_cast<std::int32_t>(row),
                                        static_cast<std::int32_t>(column)));
}

TaggedValue builtin_cols_rows(RunContext& context, TaggedValue* block) {
    const std::int32_t code = count_cell_value(block[0]);
    TaggedValue* cursor = block + 1;
    const TableRange t = read_table_shape(context, cursor);
    return static_cast<double>(code == kFnRows ? t.rows : t.columns);
}

}  // namespace jov
