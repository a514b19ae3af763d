// Passes over a parsed program that leave in the CompiledModel what the
// engine needs to run it quickly: the dependent-node lists of the sequence,
// the tree statistics (path count and depths) and the fast-sequence verdict.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "core/stack_guard.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/declarations.h"
#include "lang/engine_interface.h"
#include "lang/events.h"
#include "lang/sequence.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

namespace {

// The symbols optimize_series marked while it worked on the previous series
// (sequence_globals.series_marks_model is their model).
std::vector<Symbol*>& series_marked() {
    thread_local std::vector<Symbol*> marked;
    return marked;
}

constexpr int kInternalFlushVerb = 143;
constexpr int kInternalTallyVerb = 23;

// Pushes every element of the set onto the front of the list (so the list
// ends in reverse set order) and destroys the set.
void flush_set(CompiledModel& model, DependentSet*& set, NodeListEntry*& list) {
    if (!set) return;
    for (EventNode* node : *set) push_dependent_node(model, list, node);
    delete set;
    set = nullptr;
}

void flush_branch(CompiledModel& model, SequenceNode* node) {
    for (; node; node = node->next) {
        switch (node->verb) {
        case kVerbPay:
        case kVerbReceive:
        case kVerbUtility:
        case kVerbTolerance:
        case kVerbSet:
        case kVerbStop:
            continue;
        case kVerbMaxDecision:
        case kVerbMinDecision:
        case kVerbChance: {
            auto* en = reinterpret_cast<EventNode*>(node);
            if (en->event)
                flush_set(model, event_dependent_set(*en->event), event_dependent_list(*en->event));
            for (BranchGroup* g = en->first_group; g; g = g->next_group) {
                auto*& set = reinterpret_cast<DependentSet*&>(g->dependent_set);
                flush_set(model, set, reinterpret_cast<NodeListEntry*&>(g->dependents));
                flush_branch(model, g->next);
            }
            return;
        }
        default:
            fatal_internal_error(kInternalFlushVerb);
        }
    }
}

std::int32_t& node_depth(CompiledModel& model) { return compiler_engine().node_depth(model); }

}  // namespace

void flush_dependent_sets(CompiledModel& model) {
    flush_branch(model, model.main_sequence);
    for (Event* e = model.event_list; e; e = e->next)
        flush_set(model, event_dependent_set(*e), event_dependent_list(*e));
}

void reset_sequence_statistics(CompiledModel& model) {
    SequenceFields& f = sequence_fields(model);
    f.path_count = 0.0;
    f.tree_levels = 1;
    f.max_decision_depth = 0;
    f.decision_node_depth_before = 0;
    f.decision_node_depth_after = 0;
    f.decision_depth = 0;
    node_depth(model) = 1;
}

void tally_sequence(CompiledModel& model, SequenceNode* node, double weight) {
    SequenceFields& f = sequence_fields(model);
    int& depth = node_depth(model);
    for (;;) {
        switch (node->verb) {
        case kVerbPay:
        case kVerbReceive:
        case kVerbUtility:
        case kVerbTolerance:
        case kVerbSet:
            if (!node->next) {
                f.path_count += weight;
                return;
            }
            node = node->next;
            continue;
        case kVerbStop:
            f.path_count += weight;
            return;
        case kVerbMaxDecision:
        case kVerbMinDecision:
        case kVerbChance: {
            auto* en = reinterpret_cast<EventNode*>(node);
            const bool decision = node->verb != kVerbChance;
            if (decision) {
                if (++f.decision_depth > f.max_decision_depth)
                    f.max_decision_depth = f.decision_depth;
                if (depth > f.decision_node_depth_before) f.decision_node_depth_before = depth;
            }
            if (++depth > f.tree_levels) f.tree_levels = depth;
            if (decision && depth > f.decision_node_depth_after)
                f.decision_node_depth_after = depth;
            for (BranchGroup* g = en->first_group; g; g = g->next_group) {
                const double w = weight * ((en->flags & kNodeDont) ? 1 : g->state_count);
                if (g->next)
                    tally_sequence(model, g->next, w);
                else
                    f.path_count += w;
            }
            --depth;
            if (decision) --f.decision_depth;
            return;
        }
        default:
            fatal_internal_error(kInternalTallyVerb);
        }
    }
}

void finish_tree_flags(CompiledModel& m) {
    const ExpressionModelMarks& marks = expression_globals.expression_model_marks;
    m.fast_sequence_evaluation = (!marks.volatile_library && !marks.poke_used) ? 1 : 0;

    std::int32_t& linearity = m.linearity_question_asked;
    if (linearity == 1)
        linearity = 1;
    else if (linearity == 2)
        linearity = 0;
    else
        linearity = (!m.objective_nonlinear && !m.objective_function) ? 1 : 0;

    std::int32_t& halt = m.halt_question_asked;
    if (halt == 1)
        halt = 1;
    else if (halt == 2)
        halt = 0;
    else
        halt = marks.halt_used ? 0 : 1;

    CompilerEngine& engine = compiler_engine();
    engine.set_setting(&m, RunSetting::FastSequence,
                       (m.fast_sequence_evaluation && linearity && halt) ? 1 : 0);
    engine.set_setting(&m, RunSetting::SimulationMode, 0);
}

// ---- Series optimization ---------------------------------------------------------------------

namespace {

constexpr std::uint32_t kMarkVisited = 0x1;
constexpr std::uint32_t kMarkDependent = 0x2;

// Operators whose result does not follow element by element.
bool blocks_plan(std::int32_t opcode) {
    return opcode == OP_ARRAY_CALL || opcode == OP_ARRAY_VALUE || opcode == OP_SUBRANGE ||
           opcode == OP_INDEX_OMITTED || opcode == OP_TRANSPOSE || opcode == OP_COND;
}

CodeLeaf* cell_chain(const ValueCell* cell) {
    if (!cell || !cell->code) return nullptr;
    if (cell->flags & kCellInfluenceRecord) return static_cast<InfluenceRecord*>(cell->code)->chain;
    return static_cast<CodeLeaf*>(cell->code);
}

using SeenUses = std::set<const DistributionUse*>;

bool symbol_dependent(CompiledModel& model, Symbol* s) {
    if (s->state_word & kMarkDependent) return true;
    if (s->state_word & kMarkVisited) return false;
    return series_symbol_is_invariant(model, s) == 0;
}

bool cell_dependent(CompiledModel& model, const ValueCell* cell, bool relative_allowed,
                    SeenUses& seen);

bool distribution_dependent(CompiledModel& model, DistributionUse* use, SeenUses& seen) {
    if (!use || !seen.insert(use).second) return false;
    int count = use->parameter_count;
    if (use->x_values && use->event) count += use->event->state_count;
    for (int i = 0; i < count; ++i)
        if (cell_dependent(model, &use->cells()[i], false, seen)) return true;
    return false;
}

bool cell_dependent(CompiledModel& model, const ValueCell* cell, bool relative_allowed,
                    SeenUses& seen) {
    if (!cell) return false;
    for (CodeLeaf* leaf = cell_chain(cell); leaf; leaf = leaf->next_leaf) {
        if ((cell->flags & kCellNamedDistribution) && !leaf->symbol && leaf->owner) {
            if (distribution_dependent(model, static_cast<DistributionUse*>(leaf->owner), seen))
                return true;
            continue;
        }
        if (leaf->symbol == sequence_globals.optimized_series) return true;
        if ((leaf->flags & kLeafRelative) && !relative_allowed) return true;
        if (leaf->symbol && symbol_dependent(model, leaf->symbol)) return true;
    }
    return false;
}

ValueCell* cell_of(Symbol* s, std::int32_t i) {
    if (s->value_flags & kValueCellPointers) return static_cast<ValueCell**>(s->cells)[i];
    return &static_cast<ValueCell*>(s->cells)[i];
}

// Whether every leaf of the interval's expression allows a plan over the
// elements a..b of the series S.
bool interval_allows_plan(CompiledModel& model, const ValueCell* cell, std::int32_t a,
                          std::int32_t b) {
    Symbol* series = sequence_globals.optimized_series;
    for (CodeLeaf* leaf = cell_chain(cell); leaf; leaf = leaf->next_leaf) {
        Symbol* r = leaf->symbol;
        if (!r) {
            if (leaf->flags & kLeafBranch) return false;
            continue;
        }
        if (r->kind == kKindSeries) {
            if (leaf->flags & (kLeafComputedSubscript | kLeafWhole)) return false;
            const bool relative = leaf->flags & kLeafRelative;
            const std::int64_t index = leaf->index;
            if (r == series) {
                if (!relative && index >= a) return false;
                if (relative && index >= 0) return false;
            } else if (r->segment_count != 0) {
                if (!relative && (index < r->low_bound() || index > r->high_bound())) return false;
                if (relative && (a + index < r->low_bound() || b + index > r->high_bound()))
                    return false;
            }
        }
        if (r != series && symbol_dependent(model, r)) return false;
        for (CodeNode* n = parent_node(leaf); n; n = parent_node(n))
            if (blocks_plan(n->opcode)) return false;
    }
    return true;
}

// Where the result of a leaf or node goes: its parent's slot, or the cell's value.
TaggedValue* result_address(void* parent, std::int32_t slot, SeriesInterval* interval) {
    if (slot >= 0 && parent) return &static_cast<CodeNode*>(parent)->slots[slot];
    return &interval->cell.value;
}

void put_bytes(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

void put_step_head(std::vector<std::uint8_t>& out, std::vector<std::size_t>& starts,
                   std::int32_t kind, TaggedValue* operand) {
    starts.push_back(out.size());
    const auto address = reinterpret_cast<std::uintptr_t>(operand);
    put_bytes(out, &kind, sizeof kind);
    put_bytes(out, &address, sizeof address);
}

}  // namespace

int series_symbol_is_invariant(CompiledModel& model, Symbol* s) {
    check_native_stack();
    if (!(s->state_word & (kMarkVisited | kMarkDependent))) series_marked().push_back(s);
    s->state_word |= kMarkVisited;
    SeenUses seen;
    bool dependent = false;
    if (s->kind == kKindSeries) {
        if (s->segment_count != 0 && s->cells) {
            auto** cells = static_cast<SeriesInterval**>(s->cells);
            for (std::int32_t i = 0; i < s->cell_count && !dependent; ++i)
                dependent = cells[i] && cell_dependent(model, &cells[i]->cell, true, seen);
        }
    } else if (s->kind == kKindValue || s->kind == kKindArray || s->kind == kSymbolArrayFormula) {
        std::int32_t count = s->cell_count;
        if (count <= 0 && s->kind == kKindArray) count = s->rows * s->columns;
        for (std::int32_t i = 0; s->cells && i < count && !dependent; ++i)
            dependent = cell_dependent(model, cell_of(s, i), false, seen);
    }
    if (!dependent) return 1;
    s->state_word |= kMarkDependent;
    return 0;
}

void optimize_series(CompiledModel& model) {
    Symbol* s = sequence_globals.current_series;
    if (!s || s->kind != kKindSeries || s->segment_count <= 0 || !s->cells) return;
    // The marks are per series: clear those left by the previous series of this pass, or every
    // symbol's when the pass starts (or optimize_series is called on its own).
    std::vector<Symbol*>& marked = series_marked();
    if (sequence_globals.series_marks_model == &model) {
        for (Symbol* x : marked) x->state_word &= ~(kMarkVisited | kMarkDependent);
    } else {
        for (Symbol* x : model.symbols) x->state_word &= ~(kMarkVisited | kMarkDependent);
    }
    marked.clear();
    sequence_globals.optimized_series = s;
    marked.push_back(s);
    s->state_word |= kMarkVisited;
    auto** cells = static_cast<SeriesInterval**>(s->cells);
    for (std::int32_t i = 0; i < s->cell_count; i += 2) {
        SeriesInterval* interval = cells[i];
        if (!interval || interval->to - interval->from < 1 || !cell_chain(&interval->cell))
            continue;
        if (interval_allows_plan(model, &interval->cell, interval->from, interval->to))
            build_series_plan(model, interval);
    }
    sequence_globals.optimized_series = nullptr;
}

namespace {

// optimize_series for each of `series` (the model's series in the order made) in name order, the
// order of the symbol list, on a model whose symbols carry no marks. Distinct names sort as the
// list has them; two series of one name would need the list's own order, and are then found by
// walking it. The marks the last series leaves stay unless `clear_marks` is set.
void optimize_series_in_name_order(CompiledModel& model, std::vector<Symbol*>& series,
                                   bool clear_marks) {
    auto by_name = [](const Symbol* a, const Symbol* b) { return a->name_view() < b->name_view(); };
    std::sort(series.begin(), series.end(), by_name);
    const bool distinct =
        std::adjacent_find(series.begin(), series.end(), [](const Symbol* a, const Symbol* b) {
            return a->name_view() == b->name_view();
        }) == series.end();
    if (!distinct) {
        series.clear();
        for (Symbol* x = model.symbol_list; x; x = x->next)
            if (x->kind == kKwSeries) series.push_back(x);
    }
    // Every mark is clear: each series starts from the marks of the one before it.
    series_marked().clear();
    sequence_globals.series_marks_model = &model;
    for (Symbol* x : series) {
        sequence_globals.current_series = x;
        optimize_series(model);
    }
    if (clear_marks)
        for (Symbol* x : series_marked()) x->state_word &= ~(kMarkVisited | kMarkDependent);
    sequence_globals.current_series = nullptr;
    sequence_globals.series_marks_model = nullptr;
    series_marked().clear();
}

}  // namespace

void optimize_all_series(CompiledModel& model) {
    std::vector<Symbol*> series;
    for (Symbol* x : model.symbols) {
        x->state_word &= ~(kMarkVisited | kMarkDependent);
        if (x->kind == kKwSeries) series.push_back(x);
    }
    optimize_series_in_name_order(model, series, false);
}

void optimize_listed_series(CompiledModel& model, std::vector<Symbol*>& series) {
    optimize_series_in_name_order(model, series, true);
}

void build_series_plan(CompiledModel& model, SeriesInterval* interval) {
    CodeLeaf* chain = cell_chain(&interval->cell);
    // Subtrees fed only by absolute leaves never change along the series.
    for (CodeLeaf* leaf = chain; leaf; leaf = leaf->next_leaf) {
        if (leaf->flags & kLeafRelative) continue;
        for (CodeNode* n = parent_node(leaf); n;) {
            if (--n->countdown != 0) break;
            n = parent_node(n);
        }
    }
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> starts;
    for (CodeLeaf* leaf = chain; leaf; leaf = leaf->next_leaf) {
        if (!(leaf->flags & kLeafRelative)) continue;
        Symbol* r = leaf->symbol;
        const std::int32_t offset = leaf->index;
        TaggedValue* operand = result_address(leaf->parent, leaf->slot, interval);
        if (r && r->kind == kKindSeries && r->segment_count != 0) {
            put_step_head(bytes, starts, kSeriesStepElement, operand);
            const std::uintptr_t base =
                reinterpret_cast<std::uintptr_t>(r->element_values) -
                static_cast<std::uintptr_t>(static_cast<std::intptr_t>(r->low_bound())) *
                    sizeof(TaggedValue);
            put_bytes(bytes, &base, sizeof base);
        } else {
            put_step_head(bytes, starts, kSeriesStepPosition, operand);
        }
        put_bytes(bytes, &offset, sizeof offset);
        for (CodeNode* n = parent_node(leaf); n;) {
            if (--n->countdown != 0) break;
            put_step_head(bytes, starts, kSeriesStepNode,
                          result_address(n->parent, n->slot, interval));
            const auto address = reinterpret_cast<std::uintptr_t>(n);
            put_bytes(bytes, &address, sizeof address);
            n = parent_node(n);
        }
    }
    // Every countdown back to its compiled value.
    for (CodeLeaf* leaf = chain; leaf; leaf = leaf->next_leaf) {
        for (CodeNode* n = parent_node(leaf); n;) {
            const bool was_zero = n->countdown == 0;
            ++n->countdown;
            if (!was_zero) break;
            n = parent_node(n);
        }
    }
    if (starts.empty()) return;
    std::int32_t last_kind;
    std::memcpy(&last_kind, &bytes[starts.back()], sizeof last_kind);
    last_kind |= kSeriesStepLast;
    std::memcpy(&bytes[starts.back()], &last_kind, sizeof last_kind);
    if (bytes.size() > kMaxSeriesPlanBytes) raise_error_text("Series optimization not posible");
    void* plan = pool_alloc_raw(model.compile_pool, static_cast<std::uint32_t>(bytes.size()));
    if (!plan) raise_engine_error(kErrInsufficientMemory);
    std::memcpy(plan, bytes.data(), bytes.size());
    interval->plan = plan;
    expression_globals.expression_model_marks.memo_bytes += static_cast<std::int64_t>(bytes.size());
}

std::size_t read_series_plan_step(const void* p, SeriesPlanStep& step) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    std::int32_t word;
    std::uintptr_t address;
    std::memcpy(&word, b, sizeof word);
    std::memcpy(&address, b + 4, sizeof address);
    step = SeriesPlanStep{};
    step.kind = word & ~kSeriesStepLast;
    step.last = (word & kSeriesStepLast) != 0;
    step.operand = reinterpret_cast<TaggedValue*>(address);
    std::size_t size = 12;
    if (step.kind == kSeriesStepElement) {
        std::memcpy(&step.element_base, b + size, sizeof step.element_base);
        std::memcpy(&step.offset, b + size + 8, sizeof step.offset);
        size += 12;
    } else if (step.kind == kSeriesStepNode) {
        std::memcpy(&address, b + size, sizeof address);
        step.node = reinterpret_cast<CodeNode*>(address);
        size += 8;
    } else {
        std::memcpy(&step.offset, b + size, sizeof step.offset);
        size += 4;
    }
    return size;
}

}  // namespace jov
