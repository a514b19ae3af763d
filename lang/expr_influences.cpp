// Influencing events of an expression and value caches: the influence list
// gathered while an expression is compiled, its transitive collection
// through referenced values, the InfluenceRecord with its cache that a
// finished cell receives, and the deferred case of array elements whose
// own expressions are not compiled yet.
#include <cstring>

#include "core/errors.h"
#include "core/stack_guard.h"
#include "lang/compiled_model.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

namespace {

constexpr int kInternalBadValueDependency = 100;
// Ceiling at which the product of state counts stops growing. Even at this many doubles the byte
// count in build_record fits easily in 64 bits.
constexpr std::uint64_t kStateProductCap = 0xFFFFFFFFull;

bool is_value_kind(std::int32_t kind) {
    return kind == kKwValue || kind == kKwSeries || kind == kKwArray || kind == kSymbolArrayFormula;
}

// The sign of segment_count is dropped, and n segments take 2n - 1 cells: a count of -3 gives 5
// cells. A count of 0 gives 0 rather than -1.
int series_cell_count(const Symbol* s) {
    int n = s->segment_count < 0 ? -s->segment_count : s->segment_count;
    return n > 0 ? 2 * n - 1 : 0;
}

// The two flags change together because a volatile result must not be kept in a value cache:
// build_record reads cacheable, mark_finished_cell reads is_volatile.
void not_cacheable_volatile() {
    expression_globals.expression_context.is_volatile = 1;
    expression_globals.expression_context.cacheable = 0;
}

// Takes over the influences a compiled cell carries.
void take_cell(CompiledModel& model, ValueCell* cell) {
    ExpressionContext& ctx = expression_globals.expression_context;
    // cells_carry uses the same tests to decide whether a walk is worth making. A further kind of
    // influence handled here has to be reported there as well, or collect_symbol_influences will
    // pass over it.
    if (!cell || (cell->flags & kCellValid)) return;
    // take_cell reaches itself again through add_value_dependency, collect_symbol_influences and
    // visit_symbol, so its depth follows the chain of referenced values.
    check_native_stack();
    if (cell->flags & kCellInfluenceRecord) {
        auto* record = static_cast<InfluenceRecord*>(cell->code);
        InfluenceRecordEntry* entries = influence_entries(record);
        for (std::uint32_t i = 0; i < record->count; ++i) {
            // A stride of -1 is how build_record writes a value dependency, and it tells that
            // target is a Symbol and not an Event. If the value has been defined since,
            // add_value_dependency takes over its influences in place of the bare dependency.
            if (entries[i].stride == -1)
                add_value_dependency(model, static_cast<Symbol*>(entries[i].target));
            else
                add_influencing_event(model, entries[i].target, 0);
        }
        // The series position is looked at just for cells that are not volatile. In boundary mode
        // it is an error, and in series mode it is not passed on.
        if (cell->flags & kCellVolatile) {
            not_cacheable_volatile();
        } else if (cell->flags & kCellSeriesPosition) {
            if (ctx.modes.boundary_mode) raise_engine_error(kErrDollarInBoundary);
            if (!ctx.modes.series_mode) {
                ctx.series_position = 1;
                ctx.cacheable = 0;
            }
        }
        return;
    }
    if (cell->flags & kCellNamedDistribution) {
        // An element of a named distribution: the distribution's parameter
        // cells and, when given, its x-value cells.
        CodeLeaf* first = static_cast<CodeLeaf*>(cell->code);
        auto* use = first ? static_cast<DistributionUse*>(first->owner) : nullptr;
        if (!use) return;
        int n = use->parameter_count;
        // The parameter cells come first and one x-value cell per state follows: 2 parameters and
        // an event with 3 states make 5 cells.
        if (use->x_values && use->event) n += use->event->state_count;
        for (int i = 0; i < n; ++i) take_cell(model, &use->cells()[i]);
        return;
    }
    if (value_tag(cell->value) == kTagDeferred) {
        auto* record = value_pointer<DeferredInfluence>(cell->value);
        if (!record) return;
        for (InfluenceEntry* e = record->list; e; e = e->next) {
            // Such an entry holds a row and a column instead of a target, so there is nothing to
            // add until resolve_deferred_influences replaces it.
            if (e->flags & kInfluenceArrayElement) continue;
            if (e->flags & kInfluenceValueDependency)
                add_value_dependency(model, static_cast<Symbol*>(e->target));
            else
                add_influencing_event(model, e->target, 0);
        }
        if (record->is_volatile) {
            not_cacheable_volatile();
        } else if (record->series_position) {
            ctx.series_position = 1;
            ctx.cacheable = 0;
        }
    }
}

void visit_symbol(CompiledModel& model, Symbol* symbol, int n) {
    if (!symbol || (symbol->state_word & kSymbolMarked) ||
        symbol == expression_globals.expression_context.owner)
        return;
    // Marked before its cells are read, so that values referring to each other in a circle end the
    // walk on the second arrival. The chain through next_marked lets clear_marks find the marked
    // symbols again.
    symbol->state_word |= kSymbolMarked;
    symbol->next_marked = model.marked_symbols;
    model.marked_symbols = symbol;
    for (int i = 0; i < n; ++i) take_cell(model, symbol_cell(symbol, i));
}

void clear_marks(CompiledModel& model) {
    for (Symbol* s = model.marked_symbols; s;) {
        Symbol* next = s->next_marked;
        s->state_word &= ~kSymbolMarked;
        s->next_marked = nullptr;
        s = next;
    }
    model.marked_symbols = nullptr;
}

// The marks of a finished cell: "~" at its end, volatile, or dependent on the series position.
void mark_finished_cell(CompiledModel& model, ValueCell* cell, int token) {
    ExpressionContext& ctx = expression_globals.expression_context;
    if (token == kOpTilde) cell->flags |= kCellTilde;
    // A volatile cell does not also get kCellSeriesPosition from here, which matches take_cell,
    // where the volatile flag is tested first.
    if (ctx.is_volatile) {
        cell->flags |= kCellVolatile;
        if (expression_globals.compiling_sequence_section &&
            expression_services.record_open_node_influences)
            expression_services.record_open_node_influences(model, cell);
    } else if (ctx.series_position) {
        cell->flags |= kCellSeriesPosition;
    }
}

// The influence record of a cell, built from the list, and the cell's marks; `token` is the
// token that ended the expression.
[[gnu::noinline]] void build_record(CompiledModel& model, ValueCell* cell, int keep, int token) {
    ExpressionContext& ctx = expression_globals.expression_context;
    if (ctx.influences) {
        const std::uint64_t n = static_cast<std::uint64_t>(ctx.entry_count);
        const std::uint64_t counted_record =
            kInfluenceRecordCountedHeader + kInfluenceEntryCountedBytes * n;
        // One double for each combination of event states: events with 3 and 4 states need 12,
        // counted as 96 bytes. Outside the compiling of a program, or when "~" ended the
        // expression, no cache is wanted.
        const std::uint64_t cache_doubles =
            (expression_globals.compiling_program && token != kOpTilde) ? ctx.state_product : 0;
        const std::uint64_t counted_cache = cache_doubles * 8;
        const std::size_t record_bytes = sizeof(InfluenceRecord) + n * sizeof(InfluenceRecordEntry);

        InfluenceRecord* record = nullptr;
        // Record and cache share one block. The limit is tested before the total is narrowed to 32
        // bits for the pool.
        if (ctx.cacheable && counted_record + counted_cache <= kMaxInfluenceCacheBytes) {
            const std::size_t total = record_bytes + cache_doubles * sizeof(double);
            record = static_cast<InfluenceRecord*>(
                pool_alloc(model.compile_pool, static_cast<std::uint32_t>(total)));
            if (record) {
                std::memset(record, 0, record_bytes);
                record->cache = nullptr;
                if (cache_doubles) {
                    record->cache =
                        reinterpret_cast<double*>(reinterpret_cast<char*>(record) + record_bytes);
                    // A double with all bits set is a NaN, so no slot starts out as an ordinary
                    // number that could pass for a computed value.
                    std::memset(record->cache, 0xFF, cache_doubles * sizeof(double));
                    cell->flags |= kCellValueCache;
                    expression_globals.expression_model_marks.memo_bytes +=
                        static_cast<std::int64_t>(counted_cache);
                }
            }
        }
        // Reached when the expression is not cacheable, the cache would be too large or the pool
        // gave nothing. The expression then does without a cache; it is an error only if the
        // record by itself is too large.
        if (!record) {
            if (counted_record > kMaxInfluenceRecordBytes)
                raise_error_text("Too many influencing events for expression");
            record = static_cast<InfluenceRecord*>(expr_alloc(model, record_bytes));
            record->cache = nullptr;
        }
        record->count = static_cast<std::uint32_t>(n);
        // The old code pointer has to move into chain before cell->code is replaced by the record,
        // or the way to the compiled code would be lost.
        record->chain = static_cast<CodeLeaf*>(cell->code);
        record->index = 0;
        cell->flags |= kCellInfluenceRecord;
        cell->code = record;

        InfluenceRecordEntry* entries = influence_entries(record);
        // Strides number the state combinations: events with 3, 4 and 2 states, in list order, get
        // 1, 3 and 12, so the sums of state times stride run from 0 to 23. Value dependencies get
        // -1 and do not advance the stride.
        std::int64_t stride = 1;
        int i = 0;
        // Array element entries are linked without being counted in entry_count, so the bound on i
        // keeps the writes inside the space reserved for n entries.
        for (InfluenceEntry* e = ctx.influences; e && i < static_cast<int>(n); e = e->next, ++i) {
            entries[i].target = e->target;
            entries[i].last_state = 0;
            entries[i].contribution = 0;
            if (e->flags & kInfluenceValueDependency) {
                entries[i].stride = -1;
            } else {
                entries[i].stride =
                    static_cast<std::int32_t>(stride > 0x7FFFFFFF ? 0x7FFFFFFF : stride);
                auto* event = static_cast<Event*>(e->target);
                stride *= event->state_count > 0 ? event->state_count : 1;
                if (stride > 0x7FFFFFFF) stride = 0x7FFFFFFF;
            }
        }

        const bool check_due = !(expression_globals.compiling_program &&
                                 !expression_globals.compiling_sequence_section) &&
                               token != kOpTilde;
        bool checked = false;
        for (InfluenceEntry* e = ctx.influences; e; e = e->next) {
            if (e->flags & (kInfluenceValueDependency | kInfluenceArrayElement)) continue;
            auto* event = static_cast<Event*>(e->target);
            // The first inactive event triggers the check, and once is enough because the call is
            // given the whole cell, which by now holds its record.
            if (!(event->flags & kEventActive) && check_due && !checked) {
                check_expression_states(model, cell, kCheckCompile);
                checked = true;
            }
            if (expression_globals.compiling_sequence_section &&
                expression_services.record_influence_links && event->current_group)
                expression_services.record_influence_links(model, event->current_group);
        }
        // With keep set the list stays in the context for the caller to use and release.
        if (!keep) {
            release_influence_list(model, ctx.influences);
            ctx.influences = nullptr;
            ctx.entry_count = 0;
        }
    }
    mark_finished_cell(model, cell, token);
}

}  // namespace

// value_dependency decides what target is: a Symbol when set, an Event when not. Leaving out
// targets already listed also keeps the state product from counting an event twice.
void add_influencing_event(CompiledModel& model, void* target, int value_dependency) {
    ExpressionContext& ctx = expression_globals.expression_context;
    if (!target || target == ctx.owner) return;
    for (InfluenceEntry* e = ctx.influences; e; e = e->next)
        if (!(e->flags & kInfluenceArrayElement) && e->target == target) return;
    if (value_dependency) {
        auto* s = static_cast<Symbol*>(target);
        if (!is_value_kind(s->kind)) fatal_internal_error(kInternalBadValueDependency);
    }
    auto* entry = static_cast<InfluenceEntry*>(expr_alloc(model, sizeof(InfluenceEntry)));
    entry->target = target;
    entry->flags = 0;
    entry->next = ctx.influences;
    // New entries go to the front, so the event added last is the one that gets stride 1 in
    // build_record.
    ctx.influences = entry;
    ++ctx.entry_count;
    if (value_dependency) {
        entry->flags = kInfluenceValueDependency;
        not_cacheable_volatile();
    } else {
        auto* event = static_cast<Event*>(target);
        std::uint64_t states =
            event->state_count > 0 ? static_cast<std::uint64_t>(event->state_count) : 1;
        // Dividing the cap first avoids overflow: with a product of 65536 and 65536 more states,
        // cap / states is 65535, the test holds and the product becomes the cap.
        ctx.state_product = ctx.state_product > kStateProductCap / states
                                ? kStateProductCap
                                : ctx.state_product * states;
    }
}

// Row -1 stands for the whole array, as resolve_deferred_influences reads it. The entry changes
// neither entry_count nor state_product; the events that later replace it do.
void add_array_element_entry(CompiledModel& model, int row, int column) {
    ExpressionContext& ctx = expression_globals.expression_context;
    auto* entry = static_cast<InfluenceEntry*>(expr_alloc(model, sizeof(InfluenceEntry)));
    entry->element.row = row;
    entry->element.column = column;
    entry->flags = kInfluenceArrayElement;
    entry->next = ctx.influences;
    ctx.influences = entry;
    ctx.deferred = 1;
}

void release_influence_list(CompiledModel& model, InfluenceEntry* list) {
    while (list) {
        InfluenceEntry* next = list->next;
        expr_free(model, list);
        list = next;
    }
}

namespace {

// What the first n cells of a symbol carry for take_cell to take over.
enum class CellsCarry {
    kNothing,         // every cell is missing or valid
    kNothingButCode,  // the cells that are not valid are plain code
    kInfluences,      // a cell holds an influence record, a named distribution or deferred
};

CellsCarry cells_carry(const Symbol* symbol, int n) {
    CellsCarry carry = CellsCarry::kNothing;
    if (!symbol->cells) return carry;
    for (int i = 0; i < n; ++i) {
        const ValueCell* cell = symbol_cell(symbol, i);
        if (!cell || (cell->flags & kCellValid)) continue;
        if ((cell->flags & (kCellInfluenceRecord | kCellNamedDistribution)) ||
            value_tag(cell->value) == kTagDeferred)
            return CellsCarry::kInfluences;
        carry = CellsCarry::kNothingButCode;
    }
    return carry;
}

// The native stack check take_cell makes for a cell that is not valid.
[[gnu::noinline]] void check_stack_for_cells() { check_native_stack(); }

// Visits the symbol with its cells, the marks cleared again by the outermost walk.
[[gnu::noinline]] void walk_symbol(CompiledModel& model, Symbol* symbol, int n) {
    // Nested walks reached through take_cell find the chain in use and leave the marks alone, so a
    // symbol reached by two paths is visited once per outermost walk.
    const bool outermost = model.marked_symbols == nullptr;
    visit_symbol(model, symbol, n);
    if (outermost) clear_marks(model);
}

}  // namespace

void collect_symbol_influences(CompiledModel& model, Symbol* symbol, int n) {
    // A symbol already visited or the owner adds nothing, and so does one whose cells carry
    // nothing: that one need not be marked for the walk.
    if (!symbol || (symbol->state_word & kSymbolMarked) ||
        symbol == expression_globals.expression_context.owner)
        return;
    switch (cells_carry(symbol, n)) {
    case CellsCarry::kNothing:
        return;
    case CellsCarry::kNothingButCode:
        check_stack_for_cells();
        return;
    case CellsCarry::kInfluences:
        walk_symbol(model, symbol, n);
        return;
    }
}

void collect_cell_influences(CompiledModel& model, ValueCell* cell) { take_cell(model, cell); }

void collect_value_influences(CompiledModel& model, Symbol* value) {
    for (InfluenceLink* l = value->influence_list; l; l = l->next_of_symbol)
        add_influencing_event(model, l->event, 0);
    collect_symbol_influences(model, value, value->cell_count);
}

void add_value_dependency(CompiledModel& model, Symbol* s) {
    // A value that is merely declared is listed itself, which makes the expression volatile. For
    // the other symbols the influences behind them are taken over now.
    if (s->state_word & kLinkDeclaredOnly) {
        add_influencing_event(model, s, 1);
        return;
    }
    switch (s->kind) {
    case kKwArray:
        collect_symbol_influences(model, s, s->element_count);
        break;
    case kSymbolArrayFormula:
        collect_symbol_influences(model, s, 1);
        break;
    case kKwSeries:
        collect_symbol_influences(model, s, series_cell_count(s));
        break;
    default:
        collect_value_influences(model, s);
        break;
    }
}

void compile_influencing_events(CompiledModel& model, ValueCell* cell, int keep) {
    // Without influences there is no record to build: only the cell's marks.
    if (expression_globals.expression_context.influences)
        build_record(model, cell, keep, current_token());
    else
        mark_finished_cell(model, cell, current_token());
}

// Returns 1 when the cell is finished or was not deferred, and 0 when an element it needs is
// itself still deferred. The cell is then deferred again and can be tried later.
int resolve_deferred_influences(CompiledModel& model, Symbol* array, ValueCell* cell) {
    ExpressionContext& ctx = expression_globals.expression_context;
    auto* record = value_pointer<DeferredInfluence>(cell->value);
    if (value_tag(cell->value) != kTagDeferred || !record) return 1;
    ctx.influences = record->list;
    ctx.entry_count = record->entry_count;
    ctx.state_product =
        record->state_product > 0 ? static_cast<std::uint64_t>(record->state_product) : 1;
    ctx.cacheable = record->cacheable;
    ctx.is_volatile = record->is_volatile;
    ctx.series_position = record->series_position;
    // With the array as owner, collect_symbol_influences would return at once and its elements
    // would add nothing.
    ctx.owner = nullptr;
    // The tag comes off before the walk: an entry for the whole array also meets this cell, which
    // must not look deferred to take_cell while its own list is being changed.
    cell->value = value_from_bits(value_bits(cell->value) & kPayloadMask);

    InfluenceEntry** link = &ctx.influences;
    while (*link) {
        InfluenceEntry* e = *link;
        if (!(e->flags & kInfluenceArrayElement)) {
            link = &e->next;
            continue;
        }
        if (e->element.row == -1) {
            collect_symbol_influences(model, array, array->element_count);
        } else {
            // As unsigned numbers negative subscripts become very large, so one comparison for
            // each rejects both ends.
            const auto row = static_cast<std::uint32_t>(e->element.row);
            const auto column = static_cast<std::uint32_t>(e->element.column);
            if (row >= static_cast<std::uint32_t>(array->rows) ||
                column >= static_cast<std::uint32_t>(array->columns))
                raise_engine_error(kErrSubscriptOutOfRange);
            // Elements lie row by row: with 4 columns, row 2 and column 1 give position 9. The
            // product is formed in 64 bits, and a position at or past element_count counts as a
            // missing element.
            const std::int64_t position =
                std::int64_t{e->element.row} * array->columns + e->element.column;
            ValueCell* element = position < array->element_count
                                     ? symbol_cell(array, static_cast<int>(position))
                                     : nullptr;
            if (element && !(element->flags & kCellValid)) {
                if (!(element->flags & kCellInfluenceRecord) &&
                    value_tag(element->value) == kTagDeferred) {
                    // What was collected so far goes back into the record with e still in the
                    // list, so the next call meets this element again. The product is clamped
                    // because the record keeps it in a signed 32-bit field.
                    record->list = ctx.influences;
                    record->entry_count = ctx.entry_count;
                    record->state_product = static_cast<std::int32_t>(
                        ctx.state_product > 0x7FFFFFFF ? 0x7FFFFFFF : ctx.state_product);
                    record->cacheable = ctx.cacheable;
                    record->is_volatile = ctx.is_volatile;
                    record->series_position = ctx.series_position;
                    cell->value = make_tagged(kTagDeferred, record);
                    return 0;
                }
                collect_cell_influences(model, element);
            }
        }
        // New entries go to the front, so `link` still points at e.
        link = &ctx.influences;
        while (*link != e) link = &(*link)->next;
        *link = e->next;
        expr_free(model, e);
    }
    // Read before the record is freed. It is the token that ended this expression; current_token
    // would give the scanner's present position instead.
    const int token = record->token;
    expr_free(model, record);
    build_record(model, cell, 0, token);
    return 1;
}

}  // namespace jov
