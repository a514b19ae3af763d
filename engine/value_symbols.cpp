// Averages of values over events that are unknown at averaging nodes, reads of prob symbols,
// and the compiler's scopes of prob references.
#include "engine/value_symbols.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/interpreter.h"
#include "engine/prob.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/declarations.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/sequence.h"
#include "lang/symbols.h"

namespace jov {

namespace {

constexpr int kInternalNoProbScope = 30;
// Node flag of a chance node whose branches the rollback averages into one.
constexpr std::uint16_t kNodeAverageBranch = 0x80;

[[noreturn]] void raise_named(const char* format, const char* name) {
    std::snprintf(error_state.message_buffer, kMessageBufferSize, format, name);
    raise_error_text(error_state.message_buffer);
}

bool averaging_group(const BranchGroup* g) {
    return g && g->owner && (g->owner->flags & (kNodeDont | kNodeAverageBranch));
}

// The event has no known state because its node takes all its branches as one.
bool unknown_at_averaging_node(const Event* e) {
    return e->current_state < 0 && averaging_group(e->current_group);
}

// Saves the prob evaluator when asked and restores it, with the evaluator's mode words, on every
// exit; an error only drops the saved block (the run-context reset follows).
struct ProbNesting {
    RunContext& context;
    bool saved = false;
    bool restore_mode = false;
    int mode = 0;
    ~ProbNesting() {
        if (saved) {
            if (std::uncaught_exceptions() > 0)
                drop_prob_state(context);
            else
                pop_prob_state(context);
        }
        if (restore_mode) {
            evaluator_state().prob_eval_mode = mode;
            evaluator_state().prob_target = nullptr;
        }
    }
    void save() {
        push_prob_state(context);
        saved = true;
    }
    void restore() {
        if (!saved) return;
        saved = false;
        pop_prob_state(context);
    }
};

struct Averaging {
    RunContext& context;
    Symbol* symbol;
    CodeLeaf* leaf;
    int* volatile_out;
    std::vector<Event*> unknown;
    ConditioningEntry* snapshot = nullptr;
    double total = 0.0;
    double weighted = 0.0;

    // Enumerates the allowed states of unknown event i and the ones after it; false when a cell
    // had to be deferred.
    bool enumerate(std::size_t i) {
        if (i == unknown.size()) return combination();
        Event* e = unknown[i];
        const BranchGroup* g = e->current_group;
        const bool continuous = (e->table_flags & kTableContinuous) != 0;
        const int count = continuous ? 1 : g->state_count;
        bool done = true;
        for (int k = 0; k < count && done; ++k) {
            set_event_state(context, e, continuous ? 0 : (g->states ? g->states[k] : k));
            done = enumerate(i + 1);
        }
        // Unknown again, also when a deferred cell ends the enumeration: a retry must average.
        set_event_state(context, e, -1);
        return done;
    }

    bool combination() {
        if (!evaluate_value_symbol(context, symbol, leaf, volatile_out)) return false;
        prob_restore_marks(context, snapshot);
        const double p = prob_of_current_state(context, prob_state.chain_head);
        // A string cannot be averaged: it ends the run here, as a string payoff does. Other
        // tagged values (an empty element) count as 0.
        const TaggedValue v = checked_number(context, value_symbol_cache(context, symbol));
        total += p;
        weighted += p * (is_tagged(v) ? 0.0 : v);
        if (symbol->state_word & kSymbolDirty) consume_dirty_marks(context, symbol, 0, 0);
        return true;
    }
};

// After the ordering of an average: whether the unknown events' probabilities are conditioned
// on an event known on the path, as evidence or as a conditioning event of a placed one.
bool conditioned_on_path(const CompiledModel& model) {
    auto given = [](const Event* e) {
        return e && (e->flags & kProbKnown) && !(e->flags & kProbTarget);
    };
    for (Event* e = model.event_list; e; e = e->next) {
        if (!(e->flags & kProbPlaced)) continue;
        if (given(e)) return true;
        for (const InfluenceLink* l = e->influence_list; l; l = l->next_of_symbol)
            if (given(l->event)) return true;
    }
    return false;
}

}  // namespace

ProbScope*& prob_symbol_scopes(Symbol& symbol) {
    return reinterpret_cast<ProbScope*&>(symbol.cells);
}

int average_over_unknown_events(RunContext& context, Symbol* symbol, CodeLeaf* leaf,
                                int* volatile_out) {
    if (!context.rollback_state.flags.run_in_progress) return 0;
    CompiledModel& model = *context.compiled_model;

    // An unknown state that no averaging node explains cannot be averaged, and retrying the
    // read would only come back here.
    for (InfluenceLink* l = symbol->influence_list; l; l = l->next_of_symbol) {
        Event* e = l->event;
        if (e && e->current_state < 0 && !averaging_group(e->current_group))
            raise_named(engine_error_text(kErrInfluencingEventUnknown), e->name);
    }

    ProbNesting nesting{context};
    evaluator_state().prob_target = nullptr;
    nesting.mode = evaluator_state().prob_eval_mode;
    nesting.restore_mode = true;
    evaluator_state().prob_eval_mode = 1;
    if (nesting.mode || prob_state.in_progress) nesting.save();
    prob_state.chain_head = nullptr;
    prob_state.target_head = nullptr;
    context.prob_work_count = 0;

    for (Event* e = model.event_list; e; e = e->next) {
        if (!e->current_group || unknown_at_averaging_node(e)) {
            e->flags = 0;
            continue;
        }
        e->flags = kProbKnown;
        if (e->kind == kEventChance) {
            e->flags = kProbKnown | kProbRelevant;
            prob_chain_link(*e) = prob_state.chain_head;
            prob_state.chain_head = e;
        }
    }
    Averaging run{context, symbol, leaf, volatile_out, {}};
    for (InfluenceLink* l = symbol->influence_list; l; l = l->next_of_symbol) {
        Event* e = l->event;
        if (!e || !unknown_at_averaging_node(e) ||
            e->flags == (kProbKnown | kProbTarget | kProbRelevant))
            continue;
        e->flags = kProbKnown | kProbTarget | kProbRelevant;
        prob_chain_link(*e) = prob_state.chain_head;
        prob_state.chain_head = e;
        prob_target_link(*e) = prob_state.target_head;
        prob_state.target_head = e;
        run.unknown.push_back(e);
        if (e->table_flags & kTableContinuous) evaluator_state().prob_target = symbol;
    }

    prob_prepare(context, 0);
    const bool follows_path = conditioned_on_path(model);
    run.snapshot = prob_snapshot_marks(context, context.engine_pool);
    // An error met while averaging has reset the run context, and its pool with the block,
    // before it leaves here.
    struct Release {
        RunContext& context;
        void* block;
        std::uint64_t generation = evaluator_state().generation;
        ~Release() {
            if (generation == evaluator_state().generation) pool_free(context.engine_pool, block);
        }
    } release{context, run.snapshot};

    if (!run.enumerate(0)) return 0;

    double v = run.total != 0.0 ? run.weighted / run.total : 0.0;
    if (symbol->value_flags & kValueInteger) v = round_half_away(v);
    if ((symbol->value_flags & kValueProb) && (v < 0.0 || v > 1.0))
        raise_named("prob value \"%s\": invalid probability value", symbol->name);
    value_symbol_cache(context, symbol) = v;
    if (follows_path) {
        // The average changes with events its own influences do not name, which invalidate
        // nothing: it is read afresh every time, like a volatile value.
        if (leaf) leaf->flags |= kLeafVolatileRead;
        if (volatile_out) *volatile_out = 1;
    } else if (!(symbol->value_flags & kValueVolatileCells)) {
        symbol->state_word |= kSymbolCached;
    }
    nesting.restore();
    return 1;
}

double evaluate_prob_symbol(RunContext& context, Symbol* symbol) {
    // The rollback names the payoff step it evaluates; a compile-time read names the one compiled.
    ValueCell** key = context.rollback_state.flags.running && rollback_globals().current_payoff_cell
                          ? rollback_globals().current_payoff_cell
                          : sequence_globals.current_payoff_cells;
    ProbScope* scope = prob_symbol_scopes(*symbol);
    while (scope && scope->key != key) scope = scope->next;
    if (!scope) fatal_internal_error(kInternalNoProbScope);
    Event* event = symbol->owning_event;
    const int target = symbol->element_count;

    ProbNesting nesting{context};
    if (prob_state.in_progress) nesting.save();
    prob_restore_marks(context, scope->entries);

    double sum = 0.0;
    double p_target = 0.0;
    for (int s = event->state_count - 1; s >= 0; --s) {
        set_event_state(context, event, s);
        const double p = prob_of_current_state(context, prob_state.chain_head);
        sum += p;
        if (s == target) p_target = p;
    }
    nesting.restore();
    if (sum == 0.0) raise_named(engine_error_text(kErrEventProbabilityDivisionByZero), event->name);
    if (symbol->state_word & kSymbolDirty) consume_dirty_marks(context, symbol, 0, 0);
    return p_target / sum;
}

void add_prob_scope(CompiledModel& model, Symbol* prob, Event* event) {
    if (event->flags & kEventActive)
        raise_engine_error(event->current_group ? kErrEventAlreadyActive : kErrEventAlreadySet);
    RunContext& context = sequence_context(model);
    const std::uint32_t saved_flags = event->flags;
    struct Recording {
        int saved = prob_state.prob_scope_recording;
        Recording() { prob_state.prob_scope_recording = 1; }
        ~Recording() { prob_state.prob_scope_recording = saved; }
    } recording;
    prob_condition_begin(context, *event, 0);
    ConditioningEntry* entries = prob_snapshot_marks(context, model.compile_pool);
    event->flags = saved_flags;
    for (ConditioningEntry* e = entries; e->event; ++e) {
        if (e->event == event) continue;
        const BranchGroup* g = e->event->current_group;
        if (g && g->owner && (g->owner->flags & kNodeDont))
            raise_engine_error(kErrDontLotteryScope);
        add_influence(model, e->event, prob);
    }
    auto* scope =
        static_cast<ProbScope*>(pool_alloc_checked(model.compile_pool, sizeof(ProbScope)));
    scope->key = sequence_globals.current_payoff_cells;
    scope->entries = entries;
    scope->next = prob_symbol_scopes(*prob);
    prob_symbol_scopes(*prob) = scope;
}

void install_value_symbols() {
    install_prob_evaluator();
    evaluator_services.average_over_unknown_events = average_over_unknown_events;
    evaluator_services.evaluate_prob_symbol = evaluate_prob_symbol;
    engine_for_compiler().parts.value_symbols = true;
    install_engine_for_compiler();
}

}  // namespace jov
