// Evaluation on demand: the demand entry with its recursion budget, invalidation of
// dependants, consumption of dirty marks, event states, series evaluation with deferral and
// retry, and multiple loads from external data.
#include "engine/evaluate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/pool.h"
#include "core/stack_guard.h"
#include "engine/builtins.h"
#include "engine/compiler_engine.h"
#include "engine/eval_hooks.h"
#include "engine/interpreter.h"
#include "engine/run_context.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

// Computes cell and symbol values when they are asked for, and undoes them when something they
// read changes. A demand enters through evaluate_value, evaluate_value_symbol or
// evaluate_series_elements and reaches interpret_expression, whose zero result means the value
// cannot be had yet. Series then retry, or throw DeferredSeriesRestart back to the evaluate_series
// call that set series_unwind_mark. Changes run the other way: set_event_state and
// invalidate_dependents walk the referrers, clear valid flags and set dirty marks, which
// consume_dirty_marks takes off again after a read. All of this shares one per-thread state, so
// bind_evaluator_state comes first on a thread, and generation tells guards that the state was
// reset beneath them.
thread_local EvaluatorState evaluator;
// Starts as null on each thread. Being constinit it needs no initialisation check on access, and
// the initial-exec model reads it at a fixed offset from the thread pointer.
thread_local constinit EvaluatorState* evaluator_of_thread [[gnu::tls_model("initial-exec")]] =
    nullptr;

// Naming the thread_local object here constructs it for the calling thread. The stored address is
// valid for that thread alone, so each thread has to make its own call.
EvaluatorState& bind_evaluator_state() {
    evaluator_of_thread = &evaluator;
    return evaluator;
}
EvaluatorServices evaluator_services;

namespace {

// The leaf chain of a cell, wherever it is kept.
CodeLeaf* leaf_chain(const ValueCell* cell) {
    if (!cell || !cell->code) return nullptr;
    // With this flag set, code points to an InfluenceRecord that holds the chain one step further
    // in. Casting it straight to a leaf would read the record's fields as leaf fields.
    if (cell->flags & kCellInfluenceRecord) return static_cast<InfluenceRecord*>(cell->code)->chain;
    return static_cast<CodeLeaf*>(cell->code);
}

constexpr int kInternalPlanOpcode = 33;

// Formats into the shared message buffer, where snprintf cuts a long text at kMessageBufferSize.
// The format must take exactly one string argument, the name.
[[noreturn]] void raise_formatted(const char* format, const char* name) {
    std::snprintf(error_state.message_buffer, kMessageBufferSize, format, name);
    raise_error_text(error_state.message_buffer);
}

// Names the symbol in the message when an error context symbol is set, and otherwise raises the
// plain text, which needs no name.
[[noreturn]] void raise_with_context_or(const char* format, const char* plain) {
    if (builtin_globals.error_context_symbol)
        raise_formatted(format, builtin_globals.error_context_symbol->name);
    raise_error_text(plain);
}

[[noreturn]] void raise_with_context_or(const char* format, EngineError code) {
    if (builtin_globals.error_context_symbol)
        raise_formatted(format, builtin_globals.error_context_symbol->name);
    raise_engine_error(code);
}

bool is_series(const Symbol* s) { return s->kind == kKindSeries; }

// Element arrays start at the low bound: for a series running 5..9, index 7 lives in slot 2. No
// range check is made here, so callers must stay within the bounds.
std::int64_t element_slot(const Symbol* s, std::int64_t index) { return index - s->low_bound(); }

// Whether an element has been computed is read from the tag of its value. The separate
// element_flags array records something else, namely changes not yet consumed by a reader.
bool element_missing(const Symbol* s, std::int64_t index) {
    return value_tag(s->element_values[element_slot(s, index)]) == kTagSymbol;
}

// The range is clamped to the bounds first, so callers may pass one that sticks out. If nothing
// remains, first ends up above last and the loop does not run.
void mark_not_computed(Symbol* s, std::int64_t first, std::int64_t last) {
    first = std::max<std::int64_t>(first, s->low_bound());
    last = std::min<std::int64_t>(last, s->high_bound());
    for (std::int64_t i = first; i <= last; ++i)
        s->element_values[element_slot(s, i)] = not_available_value();
}

// Number of entries of a value cache: the product of the state counts of its events.
std::int64_t cache_size(InfluenceRecord* record) {
    // Starting from 1 gives a record without counted events one cache entry. Events of 2 and 3
    // states plus an entry with stride -1 give 6.
    std::int64_t n = 1;
    InfluenceRecordEntry* entries = influence_entries(record);
    for (std::uint32_t i = 0; i < record->count; ++i) {
        if (entries[i].stride == -1) continue;
        const int states = static_cast<Event*>(entries[i].target)->state_count;
        // An event without states counts as one, since a zero factor would make the whole cache
        // look empty.
        n *= states > 0 ? states : 1;
    }
    return n;
}

// Entries that clear_cache_entries does not fan out over: those with stride -1 take no part in the
// index, and the state of an active event is already counted in the base index.
bool entry_fixed(const InfluenceRecordEntry& e) {
    return e.stride == -1 || (static_cast<Event*>(e.target)->flags & kEventActive);
}

// The probability cells of an event: its state count times the state counts of its
// conditioning events.
std::int64_t probability_cell_count(const Event* e) {
    // An event of 3 states conditioned by two events of 2 states each has 3 * 2 * 2 = 12 cells.
    // Links without an event are skipped, and an event without states counts as one.
    std::int64_t n = e->state_count > 0 ? e->state_count : 1;
    for (InfluenceLink* l = e->influence_list; l; l = l->next_of_symbol)
        if (l->event) n *= l->event->state_count > 0 ? l->event->state_count : 1;
    return n;
}

// The table comes in two layouts, an array of cell pointers or the cells themselves in a row, and
// kTableCellPointers tells which. The index is not checked: it must be below
// probability_cell_count.
ValueCell* probability_cell(const Event* e, std::int64_t i) {
    if (!e->probability_cells) return nullptr;
    if (e->table_flags & kTableCellPointers)
        return static_cast<ValueCell**>(e->probability_cells)[i];
    return static_cast<ValueCell*>(e->probability_cells) + i;
}

// Marks a whole probability group of an event stale, starting from one of its cells.
void mark_probability_group(Event* e, ValueCell* cell) {
    // The cell's position is found by comparing addresses through probability_cell, because in the
    // pointer layout it cannot be worked out by pointer subtraction.
    const std::int64_t n = probability_cell_count(e);
    std::int64_t at = -1;
    for (std::int64_t i = 0; i < n; ++i) {
        if (probability_cell(e, i) == cell) {
            at = i;
            break;
        }
    }
    // A cell that is not in the event's table has no neighbours to mark, so it alone becomes
    // stale.
    if (at < 0) {
        cell->flags |= kCellProbStale;
        return;
    }
    while (at > 0 && !(probability_cell(e, at)->flags & kCellGroupFirst)) --at;
    // The position has just been moved back to the group's first cell. From there cells are marked
    // up to and including the one flagged as last, or to the end of the table if no such flag is
    // met.
    for (; at < n; ++at) {
        ValueCell* c = probability_cell(e, at);
        c->flags |= kCellProbStale;
        if (c->flags & kCellGroupLast) break;
    }
}

void queue_invalidation(Symbol* s, std::int32_t low, std::int32_t high) {
    // A symbol has at most one waiting item, and a new range widens it. Waiting 2..4 joined with
    // 8..9 becomes 2..9, so the gap is also invalidated, which costs work but misses nothing.
    for (InvalidationItem& item : evaluator_state().invalidation_list) {
        if (item.symbol == s) {
            item.low = std::min(item.low, low);
            item.high = std::max(item.high, high);
            return;
        }
    }
    evaluator_state().invalidation_list.push_back({s, low, high});
}

// Clears the evaluation state of a cell reached by invalidation.
void invalidate_cell(RunContext& context, ValueCell* cell) {
    cell->flags &= ~(kCellValid | kCellCacheOffsetCurrent);
    // Without selective invalidation the cached values of the cell are left alone, and dropping
    // the valid flag is the whole job.
    if (!evaluator_state().selective_cache_invalidation) return;
    // Both flags are needed before code may be treated as a record with a filled cache. A cell
    // lacking either has no entries to clear.
    if ((cell->flags & (kCellValueCache | kCellCacheHasEntries)) !=
        (kCellValueCache | kCellCacheHasEntries))
        return;
    auto* record = static_cast<InfluenceRecord*>(cell->code);
    InfluenceRecordEntry* entries = influence_entries(record);
    std::int64_t base = 0;
    bool any_active = false;
    for (std::uint32_t i = 0; i < record->count; ++i) {
        if (entries[i].stride == -1) continue;
        auto* e = static_cast<Event*>(entries[i].target);
        if (!(e->flags & kEventActive)) continue;
        any_active = true;
        // Adds up the part of the cache index fixed by the active events: state 2 with stride 3
        // contributes 6. An unknown, negative state counts as state 0, which keeps the index from
        // going negative.
        base += static_cast<std::int64_t>(std::max(e->current_state, 0)) * entries[i].stride;
    }
    // With no active event nothing narrows the entries down, so the whole cache is emptied and the
    // flag saying it has entries goes too. The partial clearing below leaves that flag set, as
    // other entries may still hold values.
    if (!any_active) {
        const std::int64_t n = cache_size(record);
        for (std::int64_t i = 0; i < n; ++i) record->cache[i] = not_available_value();
        cell->flags &= ~kCellCacheHasEntries;
        return;
    }
    clear_cache_entries(context, cell, entries, static_cast<int>(record->count), base);
}

// The named distribution of `owner` whose parameter or x-value cells include `cell`, or null
// when the cell is one of the owner's own cells.
DistributionUse* distribution_holding(Symbol* owner, const ValueCell* cell) {
    for (auto* use = static_cast<DistributionUse*>(owner->distribution_chain); use;
         use = use->next_use) {
        // The x values are stored directly after the parameters, one per state of the event. They
        // are counted only when the distribution has both x values and an event.
        const int states = use->x_values && use->event ? use->event->state_count : 0;
        const ValueCell* first = use->cells();
        // Ownership is decided by address: 2 parameters and 3 states make a block of 5 cells, and
        // a cell belongs if it lies inside that block.
        if (cell >= first && cell < first + use->parameter_count + states) return use;
    }
    return nullptr;
}

// A parameter or an x value of a named distribution changed: its event's probabilities and
// the value's cells it fills are recomputed on their next read.
void invalidate_distribution(RunContext& context, DistributionUse* use) {
    Event* event = use->event;
    if (!event) return;
    const std::int64_t cells = probability_cell_count(event);
    for (int i = 0; i < event->state_count; ++i) {
        // The distribution fills one run of cells, one per state, starting at first_cell. With
        // first_cell 6 and 3 states these are cells 6, 7 and 8.
        const std::int64_t at = static_cast<std::int64_t>(use->first_cell) + i;
        if (at >= cells) break;
        // The cell is marked stale and loses its valid flag in one step, so that the old
        // probability is not returned as a finished value.
        if (ValueCell* c = probability_cell(event, at))
            c->flags = (c->flags | kCellProbStale) & ~kCellValid;
        // The value symbol uses the same index as the probability table but may have fewer cells,
        // hence its own limit.
        if (use->symbol && at < use->symbol->cell_count) {
            if (ValueCell* v = symbol_cell(use->symbol, static_cast<int>(at)))
                v->flags &= ~kCellValid;
        }
    }
    invalidate_event_definition(context, event);
}

// The pass over the referrers of `symbol` with the changed range low..high. True when it passed
// over a leaf because its cell is under evaluation: that leaf keeps what it read before.
bool walk_referrers(RunContext& context, Symbol* symbol, std::int64_t low, std::int64_t high) {
    // Survives the restart below on purpose: one busy reader passed over in any round means the
    // symbol's readers are not all marked, and mark_dependents must hear of it.
    bool passed_busy = false;
restart:
    // Becomes true when a leaf was left out, wholly or partly, because of the range. If the range
    // grows later, such leaves have to be looked at again.
    bool clipped = false;
    for (CodeLeaf* leaf = symbol->referrer_list; leaf; leaf = leaf->next_referrer) {
        ValueCell* cell = leaf->cell;
        if (!cell) continue;
        if (cell->flags & kCellEvaluating) {
            passed_busy = true;
            continue;
        }
        // The flag doubles as a guard, so a leaf already set to fetch is not scheduled a second
        // time.
        if (!(leaf->flags & kLeafFetch)) {
            leaf->flags |= kLeafFetch;
            schedule_leaf_path(leaf);
        }
        invalidate_cell(context, cell);

        // A cell without an owner has no symbol whose readers could be told, so the walk stops at
        // the cell itself.
        if (!leaf->owner) {
            if (evaluator_state().selective_cache_invalidation) cell->flags |= kCellCompiled;
            continue;
        }
        // For a probability cell the owner pointer is an Event. This test must come before the
        // cast to Symbol further down.
        if (cell->flags & kCellEventProbability) {
            auto* event = static_cast<Event*>(leaf->owner);
            mark_probability_group(event, cell);
            invalidate_event_definition(context, event);
            continue;
        }
        auto* owner = static_cast<Symbol*>(leaf->owner);
        if (is_series(owner)) {
            if (owner->state_word & kSymbolEvaluating) return passed_busy;
            // The cast relies on the cell lying at the very start of its SeriesInterval.
            auto* interval = reinterpret_cast<SeriesInterval*>(cell);
            if (interval->boundary & kBoundaryCell) {
                // While bounds are evaluated, element_count holds the progress. Once they are open
                // again last_evaluated takes that over and element_count goes to just below the
                // low bound. evaluate_series_bounds swaps them back, so the two steps must stay in
                // agreement.
                if (owner->value_flags & kValueBoundsEvaluated) {
                    owner->value_flags &= ~kValueBoundsEvaluated;
                    owner->last_evaluated = owner->element_count;
                    owner->element_count = owner->low_bound() - 1;
                }
                const std::int64_t count =
                    static_cast<std::int64_t>(owner->high_bound()) - owner->low_bound() + 1;
                // A moved boundary can change which expression an element belongs to, so the whole
                // series is dropped and flagged, not just one interval.
                for (std::int64_t i = 0; i < count; ++i) {
                    owner->element_values[i] = not_available_value();
                    owner->element_flags[i] = 1;
                }
                mark_dependents(context, owner, kAllLow, kAllHigh);
                continue;
            }
            std::int64_t g = interval->from, h = interval->to;
            // An interval may be empty, with its end one below its start. It has no elements to
            // invalidate.
            if (h < g) continue;
            // Only a fixed or relative subscript into a series tells which elements were read. For
            // a whole or computed subscript the full interval g..h stays affected.
            if (is_series(symbol) && !(leaf->flags & (kLeafWhole | kLeafComputedSubscript))) {
                // Elements g..h read elements g+t..h+t. Take interval 1..100 with t = -1 and a
                // change at 10: read by another series, the range 0..99 is cut to 10..10, so
                // element 11 alone is affected.
                if (leaf->flags & kLeafRelative) {
                    const std::int64_t t = leaf->index;
                    std::int64_t rg = g + t, rh = h + t;
                    // A series reading itself passes a change along. With t = -1 and a change at
                    // 10 the upper end stays unclipped, giving elements 11..100, since 11 feeds 12
                    // and so on. For t at or above 0 the upper end is the one clipped.
                    const bool other = owner != symbol;
                    const bool clip_low = other || rh < low || t < 0;
                    const bool clip_high = other || rg > high || t >= 0;
                    if (clip_low && rg < low) {
                        rg = low;
                        clipped = true;
                    }
                    if (clip_high && rh > high) {
                        rh = high;
                        clipped = true;
                    }
                    if (rg > rh) continue;
                    // Turns the clipped range of elements read back into the range of elements
                    // that do the reading.
                    g = rg - t;
                    h = rh - t;
                } else if (leaf->index < low || leaf->index > high) {
                    // A fixed subscript outside the changed range is unaffected for now, but is
                    // noted as clipped because a wider range might still reach it.
                    clipped = true;
                    continue;
                }
            }
            // Pulls the progress back to just before g, so that evaluate_series resumes there.
            // Which field holds the progress depends on whether the bounds are evaluated.
            if (owner->value_flags & kValueBoundsEvaluated) {
                if (owner->element_count > g - 1)
                    owner->element_count = static_cast<std::int32_t>(g - 1);
            } else if (owner->last_evaluated > g - 1) {
                owner->last_evaluated = static_cast<std::int32_t>(g - 1);
            }
            g = std::max<std::int64_t>(g, owner->low_bound());
            h = std::min<std::int64_t>(h, owner->high_bound());
            mark_not_computed(owner, g, h);
            std::int64_t first = -1, last = -1;
            // Looks for elements not yet flagged as changed. Those already flagged have passed
            // their change on to their readers.
            for (std::int64_t i = g; i <= h; ++i) {
                if (owner->element_flags[element_slot(owner, i)] == 0) {
                    if (first < 0) first = i;
                    last = i;
                }
            }
            // Nothing newly flagged means nothing new to pass on. This is what brings series that
            // read each other to a stop.
            if (first < 0) continue;
            for (std::int64_t i = first; i <= last; ++i)
                owner->element_flags[element_slot(owner, i)] = 1;
            // Another series is queued instead of being walked at once, which avoids nested walks
            // and lets several ranges for it merge into one item.
            if (owner != symbol) {
                queue_invalidation(owner, static_cast<std::int32_t>(first),
                                   static_cast<std::int32_t>(last));
            } else {
                // For the series itself the current walk is widened in place. Leaves clipped
                // against the old range are then revisited, and since each restart needs newly
                // flagged elements, the restarts come to an end.
                low = std::min(low, first);
                high = std::max(high, last);
                if (clipped) goto restart;
            }
            continue;
        }
        // For an owner that is not a series the question is just whether the leaf may have read a
        // changed element. A relative subscript counts as yes here, while a fixed one must lie
        // within low..high.
        const bool whole = !is_series(symbol) ||
                           (leaf->flags & (kLeafWhole | kLeafComputedSubscript | kLeafRelative)) ||
                           (leaf->index >= low && leaf->index <= high);
        if (!whole) {
            clipped = true;
            continue;
        }
        // The cell may be a parameter of a distribution and not a cell of the owner's own. The
        // probabilities computed from it then have to go stale as well.
        if (DistributionUse* use = distribution_holding(owner, cell))
            invalidate_distribution(context, use);
        // A reader already marked changed has had its own readers marked: mark_dependents would
        // return at once.
        if (owner->state_word & kSymbolDirty) continue;
        mark_dependents(context, owner, kAllLow, kAllHigh);
    }
    return passed_busy;
}

// Restores the series words of the evaluator on every exit.
struct SeriesWords {
    std::uint64_t generation = evaluator_state().generation;
    SeriesInterval* current_cell = evaluator_state().current_cell;
    std::int32_t current_series_index = evaluator_state().current_series_index;
    int computing_series = evaluator_state().computing_series;
    PendingEntry* series_unwind_mark = evaluator_state().series_unwind_mark;
    ~SeriesWords() {
        // A reset has already cleared the state, and the words saved here may point at things from
        // before it. Putting them back would undo the reset.
        if (generation != evaluator_state().generation) return;
        evaluator_state().current_cell = current_cell;
        evaluator_state().current_series_index = current_series_index;
        evaluator_state().computing_series = computing_series;
        evaluator_state().series_unwind_mark = series_unwind_mark;
    }
};

// Operations listed here must not appear in a series plan. run_series_plan treats one as an
// internal error and does not attempt it.
bool plan_opcode_allowed(std::int32_t op) {
    switch (op) {
    case OP_SERIES_ELEMENT:
    case OP_ARRAY_CALL:
    case OP_ARRAY_VALUE:
    case OP_SUBRANGE:
    case OP_INDEX_OMITTED:
    case OP_TRANSPOSE:
    case OP_LOAD_MULTIPLE:
    case OP_REQUEST_MULTIPLE:
    case OP_TO_STRING:
    case OP_ROWS_COLS:
    case OP_COND:
    case OP_AND:
    case OP_OR:
        return false;
    default:
        return true;
    }
}

// Replays an interval's series plan for the current element; false when a copy step met an
// element not computed yet.
bool run_series_plan(RunContext& context, SeriesInterval* interval) {
    // A plan is a packed run of steps: a 4-byte kind, an 8-byte target pointer, then operands that
    // depend on the kind. The pointers fall at offsets 4 and 12 and may be unaligned, which is why
    // every field is read with memcpy.
    const auto* p = static_cast<const unsigned char*>(interval->plan);
    const std::int64_t index = evaluator_state().current_series_index;
    for (;;) {
        std::int32_t kind = 0;
        TaggedValue* target = nullptr;
        std::memcpy(&kind, p, sizeof kind);
        std::memcpy(&target, p + 4, sizeof target);
        // The low two bits choose the step, while the last-step mark is tested separately after
        // the step has run.
        switch (kind & 0x3) {
        case kPlanCopy: {
            const TaggedValue* base = nullptr;
            std::int32_t offset = 0;
            std::memcpy(&base, p + 12, sizeof base);
            std::memcpy(&offset, p + 20, sizeof offset);
            const TaggedValue v = base[offset + index];
            // Gives up on the whole replay. Targets written by earlier steps keep their values,
            // and evaluate_series then has the cell interpreted instead.
            if (value_tag(v) == kTagSymbol) return false;
            *target = v;
            p += 24;
            break;
        }
        case kPlanOperation: {
            CodeNode* node = nullptr;
            std::memcpy(&node, p + 12, sizeof node);
            if (!plan_opcode_allowed(node->opcode)) fatal_internal_error(kInternalPlanOpcode);
            *target = compute_operation(context, &interval->cell, node, true);
            p += 20;
            break;
        }
        // Stores a number derived from the position: offset -1 at element 5 gives 4.0.
        default: {
            std::int32_t offset = 0;
            std::memcpy(&offset, p + 12, sizeof offset);
            *target = static_cast<double>(offset + index);
            p += 16;
            break;
        }
        }
        // This mark is the one normal way out of the loop. A plan without it would be read past
        // its end.
        if (kind & kPlanLastStep) return true;
    }
}

CodeLeaf* first_leaf(ValueCell* cell) {
    // Branch leaves are passed over, so the result may be a later leaf of the chain, or null when
    // there are none but branches.
    for (CodeLeaf* l = leaf_chain(cell); l; l = l->next_leaf)
        if (!(l->flags & kLeafBranch)) return l;
    return nullptr;
}

// Evaluates the boundary cells of a series whose bounds are not evaluated.
void evaluate_series_bounds(RunContext& context, Symbol* s) {
    const int n = series_interval_count(s);
    auto check = [&](SeriesInterval* interval) {
        // An interval ending one below its start is merely empty and allowed: 5..4 gives -1. With
        // 5..3 the result is -2 and an error is raised.
        if (static_cast<std::int64_t>(interval->to) - interval->from < -1)
            raise_with_context_or("Series high bound lower than low bound, evaluating %s",
                                  kErrSeriesHighBelowLow);
    };
    // Expression cells sit at even positions and the boundaries between them at odd ones. For k =
    // 1 that is expression 0, boundary 1 and expression 2.
    for (int k = 1; k < n; ++k) {
        SeriesInterval* prev = series_cell(s, 2 * k - 2);
        SeriesInterval* boundary = series_cell(s, 2 * k - 1);
        SeriesInterval* next = series_cell(s, 2 * k);
        if (!(boundary->cell.flags & kCellValid)) {
            if (!interpret_expression(context, &boundary->cell))
                raise_with_context_or("Series boundary is recursively defined, evaluating %s",
                                      "Series boundary is recursively defined");
            // The boundary is cut towards zero to a whole index: 7.9 becomes 7, so the previous
            // interval ends at 6 and the next one starts at 7.
            const std::int32_t d = static_cast<std::int32_t>(std::trunc(boundary->cell.value));
            const std::int32_t old_high = prev->to;
            const std::int32_t old_low = next->from;
            // Results count as kept only as far as both the old and the new end of the previous
            // interval, because beyond that an element may now fall under a different expression.
            s->last_evaluated = std::min({s->last_evaluated, old_high, d - 1});
            prev->to = d - 1;
            next->from = d;
            // Only elements that changed sides are dropped. A boundary moving from 10 down to 7
            // drops 7..9, and one moving from 10 up to 12 drops 10..11.
            if (d < old_low)
                mark_not_computed(s, d, old_high);
            else if (d > old_low)
                mark_not_computed(s, old_low, d - 1);
        }
        check(prev);
    }
    // The loop checks the interval before each boundary, which leaves the last one to be checked
    // here. It is also the sole check for a series with a single interval.
    if (n > 0) check(series_cell(s, 2 * n - 2));
    // Hands the progress back from last_evaluated to element_count, the reverse of what
    // walk_referrers does when a boundary changes. Evaluation resumes after the elements that
    // survived.
    s->element_count = std::max(s->last_evaluated, s->low_bound() - 1);
    s->last_evaluated = s->low_bound() - 1;
    s->value_flags |= kValueBoundsEvaluated;
}

}  // namespace

void reset_evaluator_state() {
    // The step in generation makes guards still on the stack skip their restore, so they do not
    // write old pointers over the cleared state.
    ++evaluator_state().generation;
    evaluator_state().pending_stack = nullptr;
    evaluator_state().series_unwind_mark = nullptr;
    evaluator_state().computing_series = 0;
    evaluator_state().current_series_index = 0;
    evaluator_state().current_cell = nullptr;
    evaluator_state().retry_requested = 0;
    evaluator_state().in_retry_pass = 0;
    evaluator_state().deferred_symbol = nullptr;
    evaluator_state().invalidation_list.clear();
    evaluator_state().selective_cache_invalidation = 0;
    evaluator_state().value_cache_disabled = 0;
    evaluator_state().halted = 0;
    evaluator_state().prob_eval_mode = 0;
    evaluator_state().prob_target = nullptr;
    evaluator_state().display_pending = 0;
    evaluator_state().value_register = 0.0;
    evaluator_state().initializer_lists.numbers.clear();
    evaluator_state().initializer_lists.strings.clear();
    evaluator_state().chain_work.clear();
    evaluator_state().chain_request = false;
    evaluator_state().chain_handoff = false;
    evaluator_state().chain_restartable = false;
}

// The count is the magnitude of segment_count, whose sign may be negative. Loops should go through
// this function and not use the field as a limit.
int series_interval_count(const Symbol* s) {
    return s->segment_count < 0 ? -s->segment_count : s->segment_count;
}

// Holds expression cells at even and boundary cells at odd positions, so n intervals take 2n - 1
// places. The index is not checked.
SeriesInterval* series_cell(const Symbol* s, int i) {
    return static_cast<SeriesInterval**>(s->cells)[i];
}

// ---- Demand evaluation ----------------------------------------------------------------------

TaggedValue evaluate_value(RunContext& context, ValueCell* cell) {
    if (cell->flags & kCellValid) return cell->value;
    // Restores the caller's words on return and on throw alike, unless the evaluator was reset in
    // between.
    struct Saved {
        int computing_series = evaluator_state().computing_series;
        Symbol* deferred_symbol = evaluator_state().deferred_symbol;
        std::uint64_t generation = evaluator_state().generation;
        bool done = false;
        ~Saved() {
            if (generation != evaluator_state().generation) return;
            evaluator_state().computing_series = computing_series;
            // The deferred symbol is put back after success only. On failure it stays, so that
            // whoever reports the error can still name the symbol that was stuck.
            if (done) evaluator_state().deferred_symbol = deferred_symbol;
        }
    } saved;
    // A series reached from this expression now counts as outermost. It therefore drops a retry
    // request and carries on, where a nested one would stop as interrupted.
    evaluator_state().computing_series = 0;
    // The budget is the number of attempts and is at least 1. With 3, the third failure brings it
    // to 0 and the recursion error is raised.
    int budget = context.compiled_model ? context.compiled_model->recursion_budget : 1;
    if (budget < 1) budget = 1;
    for (;;) {
        if (interpret_expression(context, cell)) {
            saved.done = true;
            return cell->value;
        }
        // Somewhere above, a series has set a mark and can start over. The work begun since then
        // is undone and control goes to its catch block, without using up the budget.
        if (evaluator_state().series_unwind_mark) {
            unwind_evaluation(context, evaluator_state().series_unwind_mark);
            throw DeferredSeriesRestart{};
        }
        if (--budget > 0) continue;
        if (Symbol* s = evaluator_state().deferred_symbol) {
            std::string text = engine_error_text(kErrSeriesRecursive);
            if (s->kind == kKindArray || s->kind == kKindArrayFormula) text.replace(0, 6, "Array ");
            raise_formatted(text.c_str(), s->name);
        }
        raise_error_text("Recursive expression sequence encountered");
    }
}

void unwind_evaluation(RunContext& context, PendingEntry* mark) {
    // The entry used as mark stays on the stack. A null mark, as passed by hook_unwind, empties
    // the stack completely.
    while (evaluator_state().pending_stack && evaluator_state().pending_stack != mark) {
        PendingEntry* top = evaluator_state().pending_stack;
        evaluator_state().pending_stack = top->next;
        reset_cell_evaluation(context, top->cell);
    }
}

// ---- Invalidation -----------------------------------------------------------------------------

void invalidate_dependents(RunContext& context, Symbol* symbol, std::int32_t low,
                           std::int32_t high) {
    std::vector<InvalidationItem>& queued = evaluator_state().invalidation_list;
    queued.clear();
    mark_dependents(context, symbol, low, high);
    while (!queued.empty()) {
        const InvalidationItem item = queued.front();
        // The item was copied before this, since erasing ends the life of the front element and
        // the marking below may push onto the same vector.
        queued.erase(queued.begin());
        mark_dependents(context, item.symbol, item.low, item.high);
    }
}

void mark_dependents(RunContext& context, Symbol* symbol, std::int32_t low, std::int32_t high) {
    // Marking recurses from symbol to reader, so a long chain of dependent values uses native
    // stack at each link.
    check_native_stack();
    // A dirty symbol that is not a series has already told its readers, and stopping here also
    // ends circular references. A series is walked again, because its earlier walk may have
    // covered another range.
    if ((symbol->state_word & kSymbolDirty) && !is_series(symbol)) return;
    symbol->state_word |= kSymbolDirty;
    // Without this, readers such as hook_evaluate_value_symbol would go on taking the old value
    // from the symbol's cache.
    symbol->state_word &= ~kSymbolCached;
    // A dirty symbol stops later invalidations on the promise that every reader is marked. A
    // reader passed over while its cell was being evaluated (an event set and put back while a
    // probability or an average is computed) is not, so the next change must walk again.
    if (walk_referrers(context, symbol, low, high) && !is_series(symbol))
        symbol->state_word &= ~kSymbolDirty;
}

void clear_cache_entries(RunContext& context, ValueCell* cell, InfluenceRecordEntry* entries,
                         int count, std::int64_t index) {
    // Fixed entries add no further positions, as their share is already in index or they have
    // none.
    while (count > 0 && entry_fixed(entries[0])) {
        ++entries;
        --count;
    }
    auto* record = static_cast<InfluenceRecord*>(cell->code);
    // Each entry is settled at this point, so index names exactly one cache slot.
    if (count == 0) {
        record->cache[index] = not_available_value();
        return;
    }
    const auto* event = static_cast<Event*>(entries[0].target);
    // Fans out over the states of a free event. With base 3 from an active event and a free event
    // of 3 states and stride 1, slots 3, 4 and 5 are cleared. An event without states still gets
    // one round, matching cache_size.
    for (int s = 0; s < std::max(event->state_count, 1); ++s)
        clear_cache_entries(context, cell, entries + 1, count - 1,
                            index + static_cast<std::int64_t>(s) * entries[0].stride);
}

namespace {

void consume_cell_reads(RunContext& context, ValueCell* cell);

void consume_leaf_reads(RunContext& context, ValueCell* cell) {
    for (CodeLeaf* l = leaf_chain(cell); l; l = l->next_leaf) {
        Symbol* s = l->symbol;
        if (!s) continue;
        // For a series the call is made without testing the dirty mark, because its changes are
        // recorded per element and are looked up in consume_dirty_marks.
        if (is_series(s)) {
            if (series_interval_count(s) > 0)
                consume_dirty_marks(context, s, s->low_bound(), s->high_bound());
        } else if (s->state_word & kSymbolDirty) {
            // The range matters for series alone, so zeros will do here.
            consume_dirty_marks(context, s, 0, 0);
        }
    }
}

void consume_cell_reads(RunContext& context, ValueCell* cell) {
    if (!cell) return;
    consume_leaf_reads(context, cell);
}

}  // namespace

void consume_dirty_marks(RunContext& context, Symbol* symbol, std::int32_t low, std::int32_t high) {
    check_native_stack();
    // Readers are told of a change only while the mark is off, so it must be cleared once the new
    // value is read, through all the symbol itself reads. Clearing before descending also stops
    // circular reads.
    symbol->state_word &= ~kSymbolDirty;
    if (symbol->value_flags & kValueAllConstant) return;
    // Consumes the reads of each of the symbol's cells in order, a cell repeated next to itself
    // (and a named distribution's cells) once.
    struct Cells {
        RunContext& context;
        ValueCell* previous = nullptr;
        const DistributionUse* previous_use = nullptr;
        void operator()(ValueCell* cell) {
            if (!cell || cell == previous) return;
            previous = cell;
            if (cell->flags & kCellNamedDistribution) {
                CodeLeaf* l = first_leaf(cell);
                // In a cell of a named distribution the first leaf's owner is a DistributionUse
                // and not a Symbol. Its parameters and x values are what the cell really depends
                // on.
                auto* use = l ? static_cast<DistributionUse*>(l->owner) : nullptr;
                // Several neighbouring cells can share one distribution, so its inputs are gone
                // through once per run of such cells.
                if (!use || use == previous_use) return;
                previous_use = use;
                int count = use->parameter_count;
                if (use->x_values && use->event) count += use->event->state_count;
                for (int i = 0; i < count; ++i) consume_cell_reads(context, &use->cells()[i]);
                return;
            }
            consume_cell_reads(context, cell);
        }
    } consume{context};
    switch (symbol->kind) {
    case kKindArrayFormula:
        consume(static_cast<ValueCell*>(symbol->cells));
        break;
    case kKindProb: {
        Event* e = symbol->owning_event;
        if (!e) return;
        // The cells of a probability value belong to its event, so they are counted and fetched
        // through that event.
        const std::int64_t n = probability_cell_count(e);
        for (std::int64_t i = 0; i < n; ++i) consume(probability_cell(e, i));
        break;
    }
    case kKindValue:
        for (int i = 0; i < symbol->cell_count; ++i) consume(symbol_cell(symbol, i));
        break;
    case kKindArray:
        for (int i = 0; i < symbol->element_count; ++i) consume(symbol_cell(symbol, i));
        break;
    case kKindSeries: {
        const int n = series_interval_count(symbol);
        if (n == 0) return;
        if (low < symbol->low_bound() || high > symbol->high_bound())
            raise_with_context_or("Invalid index evaluating %s", "Invalid index");
        // Finds the first changed element in the range. If there is none, the series and what it
        // reads were consumed earlier and the descent ends.
        std::int64_t first = -1;
        for (std::int64_t i = low; i <= high; ++i) {
            if (symbol->element_flags[element_slot(symbol, i)]) {
                first = i;
                break;
            }
        }
        if (first < 0) return;
        // Flags above high stay set, so a later read of those elements still finds them changed.
        for (std::int64_t i = first; i <= high; ++i)
            symbol->element_flags[element_slot(symbol, i)] = 0;
        // n expression cells and the n - 1 boundaries between them: 3 intervals give 5 cells.
        for (int i = 0; i < 2 * n - 1; ++i) consume(&series_cell(symbol, i)->cell);
        break;
    }
    default:
        return;
    }
}

// ---- Events -------------------------------------------------------------------------------------

void set_event_state(RunContext& context, Event* event, int state) {
    // The state is stored before the walk because invalidate_cell reads current_state to pick the
    // cache entries to clear.
    event->current_state = state;
    for (InfluenceLink* l = event->dependants; l; l = l->next_of_event) {
        Symbol* s = l->symbol;
        // A value already marked changed has had its readers marked: nothing more to do.
        if (s && (!(s->state_word & kSymbolDirty) || is_series(s)))
            invalidate_dependents(context, s, kAllLow, kAllHigh);
    }
}

void reset_event_states(RunContext& context) {
    if (!context.compiled_model) return;
    for (Event* e = context.compiled_model->event_list; e; e = e->next) {
        int state = e->default_state;
        // A default outside the event's range falls back to state 0: default 4 with 3 states
        // becomes 0.
        if (state < 0 || state >= e->state_count) state = 0;
        set_event_state(context, e, state);
    }
}

void invalidate_event_definition(RunContext& context, Event* event) {
    // Of the values depending on the event, just the probability values are invalidated here.
    // Other values depend on the event's state, which has not changed.
    for (InfluenceLink* l = event->dependants; l; l = l->next_of_event)
        if (l->symbol && l->symbol->kind == kKindProb)
            invalidate_dependents(context, l->symbol, kAllLow, kAllHigh);
    // The sequence nodes that use the event recompute their probabilities.
    if (auto hook = run_context_reset_hooks().mark_event_nodes_stale) hook(*event);
}

// ---- Series
// ---------------------------------------------------------------------------------------

void evaluate_series(RunContext& context, Symbol* s) {
    SeriesWords saved;
    // Taken from the saved words before the flag is overwritten. It tells whether this call is
    // nested in another series, which decides below how a retry request is handled.
    const int outer_computing = saved.computing_series;
    evaluator_state().computing_series = 1;
    s->state_word |= kSymbolEvaluating;
    s->state_word &= ~kSymbolSeriesInterrupted;
    struct ClearBusy {
        Symbol* s;
        std::uint64_t generation = evaluator_state().generation;
        ~ClearBusy() {
            // After a reset the symbol is not touched, since it may no longer be there to write
            // to.
            if (generation == evaluator_state().generation) s->state_word &= ~kSymbolEvaluating;
        }
    } clear_busy{s};

    if (!(s->value_flags & kValueBoundsEvaluated)) evaluate_series_bounds(context, s);

    const int n = series_interval_count(s);
    bool mark_set = false;
    int saved_retry_pass = 0;
    SeriesInterval* interval = nullptr;
    int k = -1;
    try {
        // Evaluation resumes after the last finished element, so a call after an interruption or a
        // partial invalidation does not begin again at the low bound.
        for (std::int64_t index = static_cast<std::int64_t>(s->element_count) + 1;
             index <= s->high_bound(); ++index) {
            evaluator_state().current_series_index = static_cast<std::int32_t>(index);
            // An element computed out of order by evaluate_series_element already has its value
            // and is simply counted as done.
            if (element_missing(s, index)) {
                bool fresh = false;
                // Indexes rise, so the search for the interval goes forward only. Empty intervals
                // are passed over because they end before index.
                if (k < 0 || interval->to < index) {
                    do {
                        ++k;
                    } while (k < n - 1 && series_cell(s, 2 * k)->to < index);
                    interval = series_cell(s, 2 * k);
                    evaluator_state().current_cell = interval;
                    fresh = true;
                }
                ValueCell* cell = &interval->cell;
                if (!(cell->flags & kCellValid)) {
                    // The interval's expression is already being computed further up the stack.
                    // The loop ends without an error and the element stays missing, which
                    // evaluate_series_elements then deals with.
                    if (interval->boundary & kIntervalBusy) break;
                    interval->boundary |= kIntervalBusy;
                    bool planned = false;
                    // The first element met in an interval goes through the interpreter. Later
                    // ones may replay the plan, and fall back to the interpreter when the replay
                    // returns false.
                    if (interval->plan && !fresh) planned = run_series_plan(context, interval);
                    if (planned) {
                        if (s->value_flags & kValueInteger)
                            cell->value = round_half_away(cell->value);
                        // Both comparisons are false for a NaN, so such a value passes this test.
                        if ((s->value_flags & kValueProb) &&
                            (std::isless(cell->value, 0.0) || std::isgreater(cell->value, 1.0)))
                            raise_formatted("prob value \"%s\": invalid probability value",
                                            s->name);
                    } else {
                        if (!mark_set) {
                            saved_retry_pass = evaluator_state().in_retry_pass;
                            // Remembers how deep the pending stack was before the first
                            // interpreted element. A restart undoes the work above this point and
                            // leaves the callers' entries in place.
                            evaluator_state().series_unwind_mark = evaluator_state().pending_stack;
                            mark_set = true;
                        }
                        CodeLeaf* first = first_leaf(cell);
                        // For these series the position is passed in through the first leaf: the
                        // low bound gives 0, the next element 1. It is put back to 0 once the
                        // element is stored.
                        if ((s->value_flags & kValueSeriesByIndex) && first)
                            first->index = static_cast<std::int32_t>(index - s->low_bound());
                        if (!interpret_expression(context, cell)) {
                            interval->boundary &= ~kIntervalBusy;
                            // A first failure asks for another pass, while a failure during that
                            // pass does not, which keeps the retries from going on without end.
                            // Elements finished so far are kept.
                            evaluator_state().retry_requested =
                                evaluator_state().in_retry_pass ? 0 : 1;
                            return;
                        }
                    }
                    interval->boundary &= ~kIntervalBusy;
                }
                s->element_values[element_slot(s, index)] = cell->value;
                // The cell's result was made for this one position, so it is reset and loses its
                // valid flag. Otherwise the next element would take over the same value.
                if (s->value_flags & kValueSeriesByIndex) {
                    reset_cell_evaluation(context, cell);
                    cell->flags &= ~kCellValid;
                    if (CodeLeaf* first = first_leaf(cell)) first->index = 0;
                }
            }
            // Moved on only after the element has its value, so this is a correct place to resume
            // from whenever the loop stops.
            s->element_count = static_cast<std::int32_t>(index);
            if (evaluator_state().retry_requested) {
                // The request came from something evaluated inside this series. A nested series
                // stops and marks itself so that it can be run again, while the outermost one
                // drops the request and goes on.
                if (outer_computing) {
                    s->state_word |= kSymbolSeriesInterrupted;
                    break;
                }
                evaluator_state().retry_requested = 0;
            }
        }
    } catch (const DeferredSeriesRestart&) {
        // With its own mark set, this call is the one the restart was aimed at, so it ends quietly
        // with a retry request. Without it the exception goes on to a series further out.
        if (mark_set) {
            // The throw may have passed through evaluate_series_elements, which resets
            // in_retry_pass only on a normal return. The value saved with the mark puts that
            // right.
            evaluator_state().in_retry_pass = saved_retry_pass;
            if (interval) interval->boundary &= ~kIntervalBusy;
            evaluator_state().retry_requested = evaluator_state().in_retry_pass ? 0 : 1;
            return;
        }
        evaluator_state().series_unwind_mark = nullptr;
        throw;
    } catch (const JovError&) {
        evaluator_state().series_unwind_mark = nullptr;
        throw;
    }
}

int evaluate_series_element(RunContext& context, Symbol* s, std::int32_t index, int defer_next) {
    // With defer_next set, the element directly after the finished ones is refused, leaving it to
    // the loop in evaluate_series, which would compute it next.
    if (defer_next && index == static_cast<std::int64_t>(s->element_count) + 1) return 0;
    const int n = series_interval_count(s);
    if (n == 0) return 0;
    // The last interval is the fallback for an index beyond the end of all of them.
    SeriesInterval* interval = series_cell(s, 2 * n - 2);
    for (int k = 0; k < n; ++k) {
        if (series_cell(s, 2 * k)->to >= index) {
            interval = series_cell(s, 2 * k);
            break;
        }
    }
    SeriesWords saved;
    evaluator_state().current_cell = interval;
    ValueCell* cell = &interval->cell;
    if (!(cell->flags & kCellValid)) {
        // Zero means the element cannot be had now. Here its expression is already running, so
        // interpreting it again would recurse into itself.
        if (interval->boundary & kIntervalBusy) return 0;
        interval->boundary |= kIntervalBusy;
        evaluator_state().current_series_index = index;
        evaluator_state().computing_series = 1;
        const int done = interpret_expression(context, cell);
        interval->boundary &= ~kIntervalBusy;
        if (!done) return 0;
    }
    // Only the value is stored. element_count stays as it is because elements before this one may
    // still be missing.
    s->element_values[element_slot(s, index)] = cell->value;
    return 1;
}

void evaluate_series_elements(RunContext& context, Symbol* s, std::int32_t first,
                              std::int32_t last) {
    if (series_interval_count(s) == 0) return;
    if (first < s->low_bound() || last > s->high_bound())
        raise_formatted("Series \"%s\" subscript is out of bounds", s->name);
    auto any_missing = [&]() {
        for (std::int64_t i = first; i <= last; ++i)
            if (element_missing(s, i)) return true;
        return false;
    };
    if (any_missing()) {
        // If the series is already being evaluated, this demand comes from inside it. The loop
        // must not be entered twice, so the missing elements are tried singly below.
        if (!(s->state_word & kSymbolEvaluating)) evaluate_series(context, s);
        // Another pass makes sense only if the series stopped early on a request that came from
        // within.
        while (any_missing() && evaluator_state().retry_requested &&
               (s->state_word & kSymbolSeriesInterrupted) && !(s->state_word & kSymbolEvaluating)) {
            evaluator_state().retry_requested = 0;
            // Tells evaluate_series that this is the second try, so a further failure leaves
            // retry_requested at 0 and this loop ends.
            evaluator_state().in_retry_pass = 1;
            evaluate_series(context, s);
            evaluator_state().in_retry_pass = 0;
        }
        for (std::int64_t i = first; i <= last; ++i) {
            if (!element_missing(s, i)) continue;
            if (evaluate_series_element(context, s, static_cast<std::int32_t>(i), 0)) continue;
            // Recorded before unwinding so that a final error message can name this series.
            evaluator_state().deferred_symbol = s;
            if (evaluator_state().series_unwind_mark) {
                unwind_evaluation(context, evaluator_state().series_unwind_mark);
                throw DeferredSeriesRestart{};
            }
            raise_formatted(engine_error_text(kErrSeriesRecursive), s->name);
        }
    }
    // Reached only when the whole range has values. Taking the marks off now allows a later change
    // to be passed on to the readers again.
    consume_dirty_marks(context, s, first, last);
}

// ---- Value symbols
// ---------------------------------------------------------------------------------

TaggedValue& make_value_symbol_cache(RunContext& context, Symbol* symbol) {
    // The slot comes from the compiled model's pool when there is a model and from the engine's
    // otherwise, so it lasts no longer than that pool's memory.
    MemoryPool& pool =
        context.compiled_model ? context.compiled_model->compile_pool : context.engine_pool;
    symbol->element_values =
        static_cast<TaggedValue*>(pool_alloc_checked(pool, sizeof(TaggedValue)));
    *symbol->element_values = 0.0;
    return *symbol->element_values;
}

int evaluate_value_symbol(RunContext& context, Symbol* symbol, CodeLeaf* leaf, int* volatile_out) {
    const bool chain = evaluator_state().chain_request;
    // The request is meant for this call alone. It is cleared before anything nested can run and
    // passed on as chain_handoff just before the interpreter starts.
    evaluator_state().chain_request = false;
    std::int64_t index = 0;
    for (InfluenceLink* l = symbol->influence_list; l; l = l->next_of_symbol) {
        const int state = l->event->current_state;
        if (state < 0) {
            // Outside a run an unknown state can never become known by retrying: say which event.
            if (!context.rollback_state.flags.run_in_progress)
                raise_formatted(engine_error_text(kErrInfluencingEventUnknown), l->event->name);
            // Averaging is an optional service. Without it, or when an event is still unknown, the
            // value counts as not available yet.
            if (!evaluator_services.average_over_unknown_events) return 0;
            return evaluator_services.average_over_unknown_events(context, symbol, leaf,
                                                                  volatile_out);
        }
        // The event states choose the cell: state 1 with stride 3 and state 2 with stride 1 give 1
        // * 3 + 2 * 1 = 5. A value without influences uses cell 0.
        index += static_cast<std::int64_t>(state) * l->stride;
    }
    if (index >= std::max(symbol->cell_count, 1)) raise_engine_error(kErrSubscriptOutOfRange);
    ValueCell* cell = symbol_cell(symbol, static_cast<int>(index));
    if (!cell) raise_engine_error(kErrSubscriptOutOfRange);
    if (!(cell->flags & kCellValid)) {
        symbol->state_word |= kSymbolEvaluating;
        const std::uint64_t generation = evaluator_state().generation;
        int done = 0;
        try {
            evaluator_state().chain_handoff = chain;
            done = interpret_expression(context, cell);
        } catch (...) {
            // The busy mark is removed on failure too, or the symbol would look permanently under
            // evaluation. After a reset it is left alone.
            if (generation == evaluator_state().generation)
                symbol->state_word &= ~kSymbolEvaluating;
            throw;
        }
        symbol->state_word &= ~kSymbolEvaluating;
        if (!done) return 0;
        // The interpreter succeeded but did not leave the cell valid, so the result holds for this
        // read only. The leaf is marked so that its reader does not rely on a cached value.
        if (!(cell->flags & kCellValid) && leaf) {
            leaf->flags |= kLeafVolatileRead;
            if (volatile_out) *volatile_out = 1;
        }
    }
    // The result is written to the slot in any case, since callers fetch it from there. Whether
    // later readers may reuse it is decided by kSymbolCached below.
    value_symbol_cache(context, symbol) = cell->value;
    // Without a leaf, as in the call from the built-ins' hook, the symbol is not marked cached
    // unless kValueAlwaysCached is set.
    if ((!(symbol->value_flags & kValueVolatileCells) && leaf &&
         !(leaf->flags & kLeafVolatileRead)) ||
        (symbol->value_flags & kValueAlwaysCached))
        symbol->state_word |= kSymbolCached;
    return 1;
}

// ---- Loading several cells
// ----------------------------------------------------------------------------

namespace {

// Numbers of a text table: separated by blanks, tabs, line ends or commas.
std::vector<double> parse_text_table(const char* text) {
    std::vector<double> out;
    const char* p = text;
    while (*p) {
        while (*p && std::strchr(" \t\r\n,;", *p)) ++p;
        if (!*p) break;
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        // A word that is not a number is skipped up to the next separator: "x 1.5 y 2" gives 1.5
        // and 2, and "3abc" gives 3 with the rest dropped.
        if (end == p) {
            while (*p && !std::strchr(" \t\r\n,;", *p)) ++p;
            continue;
        }
        out.push_back(v);
        p = end;
    }
    return out;
}

}  // namespace

int parse_initializer_list(RunContext& context, TaggedValue data, TaggedValue target, void* owner,
                           int counted_block) {
    // The target word packs three things: the cell pointer, the least number of values in bits 48
    // to 55 and the full number in the top byte. At most 255 cells can therefore be loaded at
    // once.
    const std::uint64_t bits = value_bits(target);
    auto* cells = value_pointer<ValueCell>(target);
    const int minimum = static_cast<int>((bits >> 48) & 0xFF);
    const int count = static_cast<int>(bits >> 56);
    if (!cells || count <= 0) return 0;
    // The first cell speaks for them all. It also settles whether owner is an Event or a Symbol,
    // so the casts below depend on it.
    const bool event_cells = (cells[0].flags & kCellEventProbability) != 0;
    const bool strings =
        !event_cells && owner && (static_cast<Symbol*>(owner)->value_flags & kValueString);

    std::size_t loaded = 0;
    if (strings && !evaluator_state().initializer_lists.strings.empty()) {
        loaded = evaluator_state().initializer_lists.strings.size();
        // Writing stops at count, but loaded keeps the true number of values, so a surplus is
        // still noticed and reported below.
        for (std::size_t i = 0; i < loaded && i < static_cast<std::size_t>(count); ++i) {
            const std::string& text = evaluator_state().initializer_lists.strings[i];
            // The text is copied into the engine pool because the list holding it is cleared right
            // after the loop.
            auto* copy = static_cast<char*>(
                pool_alloc(context.engine_pool, static_cast<std::uint32_t>(text.size() + 1)));
            if (!copy) raise_engine_error(kErrInsufficientMemory);
            std::memcpy(copy, text.c_str(), text.size() + 1);
            cells[i].value = make_tagged(kTagString, copy);
            cells[i].flags |= kCellValid;
        }
        evaluator_state().initializer_lists.strings.clear();
    } else if (!strings && !evaluator_state().initializer_lists.numbers.empty()) {
        loaded = evaluator_state().initializer_lists.numbers.size();
        for (std::size_t i = 0; i < loaded && i < static_cast<std::size_t>(count); ++i) {
            cells[i].value = evaluator_state().initializer_lists.numbers[i];
            cells[i].flags |= kCellValid;
        }
        evaluator_state().initializer_lists.numbers.clear();
    } else if (is_tagged(data) && value_payload(data)) {
        // A heap block handed over by the link layer; it is ours to free.
        void* block = value_payload(data);
        std::vector<double> values;
        if (counted_block) {
            std::int32_t n = 0;
            // A counted block is a 32-bit count directly followed by the doubles. They start at
            // offset 4, so they are copied with memcpy. A negative count is taken as 0.
            std::memcpy(&n, block, sizeof n);
            values.resize(static_cast<std::size_t>(std::max(n, 0)));
            if (n > 0)
                std::memcpy(values.data(), static_cast<char*>(block) + sizeof n,
                            values.size() * sizeof(double));
        } else {
            values = parse_text_table(static_cast<const char*>(block));
        }
        // All values are in the vector by now. The block has to come from malloc or a relative of
        // it, since it is released with free.
        std::free(block);
        loaded = values.size();
        for (std::size_t i = 0; i < loaded && i < static_cast<std::size_t>(count); ++i) {
            cells[i].value = values[i];
            cells[i].flags |= kCellValid;
        }
    }

    // One missing value is tolerated when minimum is exactly one below count: with count 5 and
    // minimum 4, both 4 and 5 values pass. With minimum 2, all 5 are required. A value left out
    // leaves its cell untouched.
    const int accepted = (count - minimum == 1) ? minimum : count;
    if (loaded < static_cast<std::size_t>(accepted) || loaded > static_cast<std::size_t>(count)) {
        // Some cells may have been filled before the number proved wrong, so all are made invalid
        // and a partial load is not used.
        for (int i = 0; i < count; ++i) cells[i].flags &= ~kCellValid;
        std::string text = loaded > static_cast<std::size_t>(count) ? "Too many" : "Too few";
        text += " initializers for ";
        if (event_cells) {
            for (int i = 0; i < count; ++i) cells[i].flags |= kCellProbStale;
            text += "event ";
            text += owner ? static_cast<Event*>(owner)->name : "?";
        } else {
            text += "value ";
            text += owner ? static_cast<Symbol*>(owner)->name : "?";
        }
        raise_error_text(text);
    }
    return count;
}

// ---- Start-up
// ---------------------------------------------------------------------------------------

namespace {

void hook_evaluate_series_elements(RunContext& context, Symbol* s, std::int32_t first,
                                   std::int32_t last) {
    evaluate_series_elements(context, s, first, last);
}

// A value a built-in needs that cannot be computed now: restart the deferred series
// evaluation when one is under way, else it is a recursion.
TaggedValue hook_evaluate_value_symbol(RunContext& context, Symbol* s) {
    if (!(s->state_word & kSymbolCached) && !evaluate_value_symbol(context, s, nullptr, nullptr)) {
        // A zero result means that the value depends on something still being computed, so the
        // same choice applies as for series elements: restart if a mark is set, otherwise report.
        evaluator_state().deferred_symbol = s;
        if (evaluator_state().series_unwind_mark) {
            unwind_evaluation(context, evaluator_state().series_unwind_mark);
            throw DeferredSeriesRestart{};
        }
        raise_formatted("Value \"%s\" is recursively defined", s->name);
    }
    return value_symbol_cache(context, s);
}

void hook_unwind(RunContext& context) { unwind_evaluation(context, nullptr); }

void clear_run_globals() { reset_evaluator_state(); }

}  // namespace

double evaluate_expression_now(RunContext& context, int const_required) {
    CompiledModel& model = *context.compiled_model;
    // The cell lives on the native stack but its expression belongs to the model, so every way out
    // after reading must free it.
    ValueCell cell{};
    double value;
    // A true result means the value is already known and there is nothing left to evaluate.
    if (read_expression_now(model, const_required, cell, value)) return value;
    if (const_required) {
        free_expression(model, &cell);
        raise_engine_error(kErrConstantRequired);
    }
    try {
        value = evaluate_value(context, &cell);
    } catch (...) {
        // After an error the expression is freed only if the engine pool is still in use, because
        // the error may have been handled by tearing the run down.
        if (pool_in_use(context.engine_pool)) free_expression(model, &cell);
        throw;
    }
    free_expression(model, &cell);
    return value;
}

void install_evaluator() {
    EvaluationHooks hooks;
    hooks.evaluate_value = evaluate_value;
    hooks.evaluate_series_elements = hook_evaluate_series_elements;
    hooks.evaluate_value_symbol = hook_evaluate_value_symbol;
    install_evaluation_hooks(hooks);
    engine_for_compiler().parts.evaluator = true;
    install_engine_for_compiler();
    // With a bound context the change also invalidates the event's dependants. Without one just
    // the state is stored.
    set_event_state_setter([](Event& event, int state) {
        if (RunContext* context = bound_run_context())
            set_event_state(*context, &event, state);
        else
            event.current_state = state;
    });
    RunContextResetHooks& reset = run_context_reset_hooks();
    // The unwinding is registered apart from the clearing of globals, because it needs a run
    // context to reset the cells while the other step does not.
    reset.unwind_evaluation = hook_unwind;
    add_run_globals_reset_step(clear_run_globals);
    install_run_context_error_hooks();
}

}  // namespace jov
