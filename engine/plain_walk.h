// The inner steps of the plain walk (see roll_back_plain_node in engine/rollback.h), inline so
// that a decision or chance node runs the payoffs and the endpoint of each branch without a call
// per node: a table of constants read by the path's states, the payoff added, the endpoint hook
// and the endpoint's utility. Same steps and arithmetic as the general walk's payoff and
// endpoint. Internal to the rollback's units.
#pragma once

#include <bit>
#include <cfenv>
#include <cstdint>
#include <tuple>

#include "core/stack_guard.h"
#include "engine/builtins.h"
#include "engine/collector.h"
#include "engine/evaluate.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/utility.h"
#include "lang/code.h"
#include "lang/sequence.h"
#include "lang/symbols.h"

namespace jov {

// The table of constants a payoff cell names, or null (found once per walk).
[[gnu::always_inline]] inline Symbol* constant_table_named(const ValueCell* cell) {
    RollbackWalk::TableRead& known =
        walk_globals()
            .rollback_walk
            .table_reads[(reinterpret_cast<std::uintptr_t>(cell) / sizeof(ValueCell)) % 64];
    if (known.cell != cell) [[unlikely]]
        return remember_constant_table(known, cell);
    return known.table;
}

// A payoff that only names a value of constants given some events: the constant of the events'
// current states is read directly, without evaluating the payoff's cell (which nothing else
// reads). The value then stays marked as changed and the cell as stale, so setting the events
// finds nothing more to invalidate; another reader of the value still evaluates it on demand
// and takes the mark. False when the payoff is anything else, or a state or cell is not one a
// direct read can take (the caller evaluates the cell then).
[[gnu::always_inline]] inline bool read_table_constant(const ValueCell* cell, double& out) {
    Symbol* s = constant_table_named(cell);
    if (!s) return false;
    std::int64_t index = 0;
    for (const InfluenceLink* l = s->influence_list; l; l = l->next_of_symbol) {
        const int state = l->event->current_state;
        if (state < 0) return false;
        index += static_cast<std::int64_t>(state) * l->stride;
    }
    if (index >= s->cell_count || !s->cells) return false;
    const ValueCell* c = (s->value_flags & kValueCellPointers)
                             ? static_cast<ValueCell**>(s->cells)[index]
                             : static_cast<ValueCell*>(s->cells) + index;
    if (!c || c->code || (c->flags & kCellValid) == 0 || is_tagged(c->value)) return false;
    // What reading the value through the interpreter leaves behind for a later error message.
    builtin_globals.error_context_symbol = s->name_length ? s : nullptr;
    out = c->value;
    return true;
}

// The plain number in cell `index` of a table read directly in `out`; false past the table's
// end or when the cell is not a plain number (not looked at when every cell of the table was
// found to be one as the read was resolved).
[[gnu::always_inline]] inline bool read_direct_cell(const DirectRead& read, std::int64_t index, double& out) {
    if (index >= read.cell_count) return false;
    const ValueCell* c = read.pointers ? static_cast<ValueCell* const*>(read.cells)[index]
                                       : static_cast<const ValueCell*>(read.cells) + index;
    if (!read.all_plain && !cell_holds_plain_number(c)) return false;
    out = c->value;
    return true;
}

// The value `count` steps of an arithmetic payoff (CompactPayoff, or a CompactSplit's parts)
// leave at the events' current states, the state word `varying` read as `s` and kVisit steps
// reading `visit_values`, as the interpreter computes them: the same operations in the same
// order. False, leaving the floating-point flags as it found them, when floating-point work is
// due already, a key event has no state, a table's cell is not a plain number or a step's result
// is not finite: the interpreter then takes the cell, with its checks and errors. (Steps whose
// results are all finite raise none of the checked flags.) Out of line, as the evaluations
// below, so that the walk's inner loops keep their code small.
bool evaluate_compact_steps(const CompactPayoff& form, const CompactPayoff::Step* steps,
                            int count, const double* visit_values, const std::int32_t* varying,
                            std::int32_t s, double& out);
// A CompactSplit's chain: its read, then each link, with the hoisted values of this visit.
bool evaluate_compact_chain(const CompactPayoff& form, const CompactSplit& split,
                            const double* hoisted, std::int32_t s, double& out);
// The whole form, the state word `varying` read as `s` (null: none read so; the value is then
// the form's memo when its events have the states it holds).
bool evaluate_compact_payoff(const CompactPayoff& form, const std::int32_t* varying,
                             std::int32_t s, double& out);

// The arithmetic form of a payoff cell met in this walk, or null (found once per walk).
[[gnu::always_inline]] inline const CompactPayoff* compact_payoff_named(const ValueCell* cell) {
    RollbackWalk::TableRead& known =
        walk_globals()
            .rollback_walk
            .table_reads[(reinterpret_cast<std::uintptr_t>(cell) / sizeof(ValueCell)) % 64];
    if (known.cell != cell) [[unlikely]]
        remember_constant_table(known, cell);
    return known.compact;
}

// A payoff of plain arithmetic computed by evaluate_compact_payoff without evaluating its cell,
// which stays stale as read_table_constant leaves it; false when the payoff is anything else or
// the form cannot take it (the caller evaluates the cell then).
[[gnu::always_inline]] inline bool read_compact_payoff(const ValueCell* cell, double& out) {
    const CompactPayoff* form = compact_payoff_named(cell);
    if (!form || !evaluate_compact_payoff(*form, nullptr, 0, out)) return false;
    builtin_globals.error_context_symbol = form->context_symbol;
    return true;
}

// The constant of a table of constants for its key events' current states in `out`, as
// read_table_constant reads it; false when `read` names no table, a key event has no state or
// the cell is not a plain number.
[[gnu::always_inline]] inline bool read_table(const DirectRead& read, double& out) {
    if (!read.table) return false;
    std::int64_t index = 0;
    if (read.keys >= 0) {
        for (int k = 0; k < read.keys; ++k) {
            const int state = *read.states[k];
            if (state < 0) return false;
            index += static_cast<std::int64_t>(state) * read.strides[k];
        }
    } else {
        for (const InfluenceLink* l = read.table->influence_list; l; l = l->next_of_symbol) {
            const int state = l->event->current_state;
            if (state < 0) return false;
            index += static_cast<std::int64_t>(state) * l->stride;
        }
    }
    return read_direct_cell(read, index, out);
}

// The expected value and certain equivalent an endpoint leaves in the run context's registers,
// handed back as well so that a caller adding them up need not read them again (a read right
// after the writes that spans both would wait for them).
struct EndpointResult {
    double expected_value;
    double certain_equivalent;
};

// The endpoint registers (set_endpoint_registers) in a plain run, which has no objective
// values to convert: within a tolerance scope whose tolerance is known, the exponential utility
// is taken here as apply_utility takes it; any other scope goes to apply_utility.
[[gnu::always_inline]] inline EndpointResult plain_endpoint_registers(RunContext& context,
                                                                      double x) {
    if (!walk_globals().rollback_walk.utility) {
        // Without a risk attitude the certain equivalent is the expected value.
        context.expected_value = x;
        context.certain_equivalent = x;
        return {x, x};
    }
    const auto* scope = static_cast<const PayoffNode*>(context.current_utility_node);
    if (scope && scope->verb == kVerbTolerance && (scope->cells[0].flags & kCellValid)) {
        context.expected_value = x;
        context.rollback_state.buffers.path_value = x;
        builtin_globals.error_context_symbol = nullptr;
        const double u = exponential_utility(x, scope->cells[0].value);
        context.certain_equivalent = u;
        return {x, u};
    }
    apply_utility(context, x, 0);
    return {context.expected_value, context.certain_equivalent};
}

// The endpoint work of a plain run: the endpoint hook (the risk-profile collector) and the
// registers; no endpoint records, objectives or samples. `plain` leaves out the utility
// transform (the end of a utility scope that ends the path).
[[gnu::always_inline]] inline EndpointResult plain_endpoint(RunContext& context, double p,
                                                            double x, bool plain) {
    ++walk_globals().rollback_node_count;
    if (context.endpoint_hook_on) {
        // A library's own endpoint hook, and the expected-derivatives mode, run code the walk
        // does not follow.
        if (collector_globals.endpoint_hook != &expected_derivatives_callback ||
            collector_globals.derivatives_mode)
            note_fp_work();
        if (collector_globals.endpoint_hook) collector_globals.endpoint_hook(p, x);
    }
    if (context.rollback_state.profile.correlations && collector_globals.correlation_hook) {
        note_fp_work();
        collector_globals.correlation_hook(collector_globals.correlation_sink, context, p, x);
    }
    EndpointResult r{x, x};
    if (plain) {
        context.expected_value = x;
        context.certain_equivalent = x;
    } else {
        r = plain_endpoint_registers(context, x);
    }
    check_fp_status(context);
    walk_globals().policy_endpoint_flag = walk_globals().utility_endpoint_flag = 1;
    return r;
}

// The path from `node` on: its payoffs of the run's single attribute in a loop, then the
// endpoint, or the first node that is neither through roll_back_plain_node (`error_code` is the
// internal error of an unknown verb at `node` itself; after a payoff it is the payoff's).
[[gnu::always_inline]] inline void plain_path(RollbackState& state, SequenceNode* node, double p,
                                              double x, int error_code) {
    RunContext& context = *state.run_context;
    for (;;) {
        const std::int32_t verb = node->verb;
        if (verb == kVerbPay || verb == kVerbReceive) {
            auto* payoff = reinterpret_cast<PayoffNode*>(node);
            walk_globals().current_payoff_cell = &payoff->cells;
            const double sign = verb == kVerbReceive ? 1.0 : -1.0;
            double v;
            if (!read_table_constant(&payoff->cells[0], v) &&
                !read_compact_payoff(&payoff->cells[0], v))
                v = evaluate_payoff(context, &payoff->cells[0]);
            x += sign * v;
            note_fp_result(x);
            check_fp_status(context);
            node = payoff->next;
            if (!node) break;
            error_code = kInternalVerbAfterPayoff;
        } else if (verb == kVerbStop) {
            break;
        } else {
            roll_back_plain_node(state, node, p, x, error_code);
            return;
        }
    }
    plain_endpoint(context, p, x, false);
}

// Finds the tail of `group`, a branch group of event `e`, for this walk.
void find_plain_tail(PlainTail& tail, const BranchGroup* group, const Event* e);

// The slot of a table of `kSlots` (a power of two) that keeps something by its address. Records
// often lie a power of two apart, so the address is mixed before its slot is taken.
template <std::size_t kSlots>
[[gnu::always_inline]] inline std::size_t address_slot(const void* address) {
    static_assert((kSlots & (kSlots - 1)) == 0);
    constexpr int kShift = 64 - std::countr_zero(kSlots);
    return static_cast<std::size_t>(
        (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address)) *
         0x9E3779B97F4A7C15ull) >>
        kShift);
}

// The tail of `group` (a branch group of event `e`), found on the first visit of the walk; its
// `usable` is false when the group's path is not a tail.
[[gnu::always_inline]] inline const PlainTail& plain_tail_of(const BranchGroup* group,
                                                              const Event* e) {
    PlainTail& tail =
        walk_globals()
            .plain_tails[address_slot<std::tuple_size_v<decltype(walk_globals().plain_tails)>>(
                group)];
    if (tail.group != group || tail.walk != walk_globals().form_serial) [[unlikely]]
        find_plain_tail(tail, group, e);
    return tail;
}

// What a visit of a node prepares of a tail for its branches: the values of the payoffs that do
// not vary with the node's event, and for each one that does, the part of its table index that
// the other key events give.
struct TailVisit {
    std::array<double, PlainTail::kMaxPayoffs> values;
    std::array<std::int64_t, PlainTail::kMaxPayoffs> base;
    // For an arithmetic payoff that varies: the values of its split's hoisted parts, and for a
    // chain with read bases, each read's index part (-1 when a key event has no state).
    std::array<std::array<double, CompactSplit::kMaxHoisted>, PlainTail::kMaxPayoffs> hoisted;
    std::array<std::array<std::int64_t, CompactSplit::kMaxChainReads>, PlainTail::kMaxPayoffs>
        read_base;
};

// For an arithmetic payoff i of a tail that varies with the node's event: its split's hoisted
// values for this visit in `visit`; false when one cannot be computed.
bool prepare_compact_tail_payoff(const PlainTail::Payoff& t, TailVisit& visit, int i);
// Its value at the event's state `s` from the hoisted values of the visit.
bool read_compact_tail_payoff(const PlainTail::Payoff& t, const TailVisit& visit, int i,
                              std::int32_t s, double& out);

// Fills `visit` at the current states; false when a fixed payoff cannot be read directly or a
// key event other than the node's own has no state (the branches take plain_path then).
[[gnu::always_inline]] inline bool prepare_tail_visit(const PlainTail& tail, TailVisit& visit) {
    for (int i = 0; i < tail.count; ++i) {
        const PlainTail::Payoff& t = tail.payoffs[i];
        if (!t.varies) {
            if (t.compact) [[unlikely]] {
                if (!evaluate_compact_payoff(*t.compact, nullptr, 0, visit.values[i]))
                    return false;
            } else if (!read_table(t.read, visit.values[i])) {
                return false;
            }
            continue;
        }
        if (t.compact) [[unlikely]] {
            if (!prepare_compact_tail_payoff(t, visit, i)) return false;
            continue;
        }
        std::int64_t base = 0;
        for (int k = 0; k < t.read.keys; ++k) {
            if (t.read.states[k] == tail.event_state) continue;
            const int state = *t.read.states[k];
            if (state < 0) return false;
            base += static_cast<std::int64_t>(state) * t.read.strides[k];
        }
        visit.base[i] = base;
    }
    return true;
}

// The value of payoff i of a tail, which varies with the node's event, for the event's state
// `s`, as read_table reads it (or evaluate_compact_payoff computes it) with the event at `s`.
[[gnu::always_inline]] inline bool read_tail_payoff(const PlainTail::Payoff& t,
                                                    const TailVisit& visit, int i,
                                                    std::int32_t s, double& out) {
    if (s < 0) return false;
    if (t.compact) [[unlikely]]
        return read_compact_tail_payoff(t, visit, i, s, out);
    const DirectRead& read = t.read;
    const std::int64_t index = visit.base[i] + static_cast<std::int64_t>(s) * t.event_stride;
    return read_direct_cell(read, index, out);
}

// The most states read_tail_payoff_block takes at once.
constexpr int kMaxTailBlock = 16;

// The values of an arithmetic payoff i of a tail, which varies with the node's event, at the
// states states[0..n) (n at most kMaxTailBlock) in out[0..n), each as read_compact_tail_payoff
// reads it; returns how many from the first were read. A state whose value cannot be read ends
// them, leaving no floating-point flag raised (reading it again raises the same ones).
int read_compact_tail_block(const PlainTail::Payoff& t, const TailVisit& visit, int i,
                            const std::int32_t* states, int n, double* out);

// read_tail_payoff for the states states[0..n) (n at most kMaxTailBlock): their values in
// out[0..n), the branches of a block read together so that each operation of an arithmetic
// payoff's chain is taken once for the block. Returns how many from the first were read, as
// read_compact_tail_block.
[[gnu::always_inline]] inline int read_tail_payoff_block(const PlainTail::Payoff& t,
                                                         const TailVisit& visit, int i,
                                                         const std::int32_t* states, int n,
                                                         double* out) {
    if (t.compact) return read_compact_tail_block(t, visit, i, states, n, out);
    for (int j = 0; j < n; ++j)
        if (!read_tail_payoff(t, visit, i, states[j], out[j])) return j;
    return n;
}

// The payoffs of the branch's path through `tail` (or a lead) with the node's event at state
// `s` (its current state) added to `x`, as plain_path adds them (the same additions and checks,
// and the same payoff cell and error context left behind). False, having done nothing, when a
// payoff that varies cannot be read directly at this state (plain_path takes the branch then).
[[gnu::always_inline]] inline bool plain_tail_payoffs(RunContext& context, const PlainTail& tail,
                                                      TailVisit& visit, std::int32_t s,
                                                      double& x) {
    for (int v = 0; v < tail.varying_count; ++v) {
        const int i = tail.varying[v];
        if (!read_tail_payoff(tail.payoffs[i], visit, i, s, visit.values[i])) return false;
    }
    const int n = tail.count;
    for (int i = 0; i < n; ++i) {
        x += tail.payoffs[i].sign * visit.values[i];
        note_fp_result(x);
        if (walk_globals().fp_check_due) [[unlikely]] {
            walk_globals().current_payoff_cell =
                &const_cast<PayoffNode*>(tail.payoffs[i].node)->cells;
            builtin_globals.error_context_symbol = tail.payoffs[i].read.context_symbol;
            check_fp_status_now(context);
        }
    }
    if (n) {
        const PlainTail::Payoff& last = tail.payoffs[n - 1];
        walk_globals().current_payoff_cell = &const_cast<PayoffNode*>(last.node)->cells;
        builtin_globals.error_context_symbol = last.read.context_symbol;
    }
    return true;
}

// The branch's path through `tail` (a path that ends after its payoffs) with the node's event
// at state `s`: as plain_path, payoffs and endpoint; `result` receives the endpoint's
// registers. False, having done nothing, when plain_tail_payoffs is.
[[gnu::always_inline]] inline bool plain_tail_path(RunContext& context, const PlainTail& tail,
                                                   TailVisit& visit, std::int32_t s, double p,
                                                   double x, EndpointResult& result) {
    if (!plain_tail_payoffs(context, tail, visit, s, x)) return false;
    result = plain_endpoint(context, p, x, false);
    return true;
}

// The branch's path through `tail`, whose payoffs lead to the decision or chance node
// `tail.lead`: as plain_path, the payoffs read directly and the node rolled back as
// roll_back_plain_node rolls it back. False, having done nothing, when plain_tail_payoffs is.
[[gnu::always_inline]] inline bool plain_lead_path(RollbackState& state, const PlainTail& tail,
                                                   TailVisit& visit, std::int32_t s, double p,
                                                   double x) {
    if (!plain_tail_payoffs(*state.run_context, tail, visit, s, x)) return false;
    check_native_stack();
    if (!roll_back_plain_choice(state, tail.lead, p, x)) roll_back_choice(state, tail.lead, p, x);
    return true;
}

// set_event_state, without the call when every value that depends on the event is already
// marked changed (as reading tables of constants leaves them), when it has nothing to mark.
[[gnu::always_inline]] inline void plain_set_event_state(RunContext& context, Event* e,
                                                         std::int32_t state) {
    for (const InfluenceLink* l = e->dependants; l; l = l->next_of_event) {
        const Symbol* s = l->symbol;
        if (s && (!(s->state_word & kSymbolDirty) || s->kind == kKindSeries)) {
            set_event_state(context, e, state);
            return;
        }
    }
    e->current_state = state;
}

}  // namespace jov
