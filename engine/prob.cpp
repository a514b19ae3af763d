// The prob evaluator: ordering of the relevant events into the evaluation chain, the chain's
// value with its optional formula trace, probability rows completed on demand, saving around
// nested use, and the probability query statement of command programs.
#include "engine/prob.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "core/pool.h"
#include "core/stack_guard.h"
#include "engine/builtins.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/interpreter.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/events.h"
#include "lang/scanner.h"
#include "lang/sequence.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

// Computes the probability of event states by linking the relevant chance events into a chain and
// walking it recursively: a known event contributes one factor, an unknown one a sum over its
// states. Callers first flag known and target events and link the seeds from the chain head;
// ordering then marks their ancestors and rebuilds the chain, and the first evaluation completes
// it. Dividing by the evidence, or by the total over the free targets, turns the values into
// conditional probabilities. The working state is one thread-local record plus flags and links in
// the events themselves, so a nested calculation has to push and pop it.
thread_local constinit ProbState prob_state [[gnu::tls_model("initial-exec")]];

namespace {

constexpr int kInternalUnknownConditioning = 50;
constexpr std::uint64_t kMaxDistributionBytes = 0x3FFFFFEC;

bool known(const Event* e) { return (e->flags & kProbKnown) != 0; }
bool is_chance(const Event* e) { return e->kind == kEventChance; }

CompiledModel& model_of(RunContext& context) {
    // Each entry that walks the event list comes through here, so a context without a compiled
    // model ends in a fatal internal error instead of a null dereference.
    if (!context.compiled_model) fatal_internal_error(kInternalUnknownConditioning);
    return *context.compiled_model;
}

bool formulas_traced(RunContext& context) { return context.rollback_state.flags.prob_mode != 0; }
bool analysis_running(RunContext& context) { return context.rollback_state.flags.run_in_progress != 0; }

// Keeps the in-progress flag set for one chain evaluation, restoring the old value on every exit.
struct InProgress {
    // The member initialiser runs before the constructor body, so the old value is taken before
    // the flag is set. Nested chain evaluations therefore each put back the 1 they found, and only
    // the outermost restores the value from before.
    int saved = prob_state.in_progress;
    InProgress() { prob_state.in_progress = 1; }
    ~InProgress() { prob_state.in_progress = saved; }
};

// ---- Probability cells
// ---------------------------------------------------------------------------

std::int64_t table_cell_count(const Event& e) {
    // One cell per state for each combination of conditioning states: a 2-state event conditioned
    // by a 3-state one has 2 * 3 = 6 cells. A state count of zero or less counts as 1, so it
    // cannot wipe out the product.
    std::int64_t n = e.state_count > 0 ? e.state_count : 1;
    for (const InfluenceLink* l = e.influence_list; l; l = l->next_of_symbol)
        if (l->event) n *= l->event->state_count > 0 ? l->event->state_count : 1;
    return n;
}

// Hides the two table layouts, an array of cell pointers and an array of cells. An index outside
// the table yields null, which callers have to test.
ValueCell* table_cell(const Event& e, std::int64_t i) {
    if (!e.probability_cells || i < 0 || i >= table_cell_count(e)) return nullptr;
    if (e.table_flags & kTableCellPointers) return static_cast<ValueCell**>(e.probability_cells)[i];
    return static_cast<ValueCell*>(e.probability_cells) + i;
}

// The cells whose references decide the event's conditioning through values: the first row
// without its last cell, or every cell of a named distribution's record.
template <typename Visit>
void visit_scanned_cells(Event& e, Visit visit) {
    ValueCell* first = table_cell(e, 0);
    if (!first) return;
    // A named distribution does not spell out its row, so the references are found in its
    // parameter cells, reached through the owner of the first cell's leaf chain.
    if (first->flags & kCellNamedDistribution) {
        CodeLeaf* leaf = cell_leaf_chain_of(first);
        auto* use = leaf ? static_cast<DistributionUse*>(leaf->owner) : nullptr;
        if (!use) return;
        int count = use->parameter_count;
        // When the record has x values for an event, one further cell per state of that event
        // follows the parameters and is scanned as well.
        if (use->x_values && use->event) count += use->event->state_count;
        for (int i = 0; i < count; ++i) visit(&use->cells()[i]);
        return;
    }
    // The last cell of a row is computed as one minus the others (see prob_state_cell), so it has
    // no references of its own to scan. An event with a single state has nothing to scan.
    for (int i = 0; i + 1 < e.state_count; ++i)
        if (ValueCell* c = table_cell(e, i)) visit(c);
}

// Every value a cell's code refers to that has conditioning events.
template <typename Visit>
void visit_referenced_values(ValueCell* cell, Visit visit) {
    for (CodeLeaf* leaf = cell_leaf_chain_of(cell); leaf; leaf = leaf->next_leaf) {
        if (leaf->flags & kLeafBranch) continue;
        Symbol* s = leaf->symbol;
        if (s && s->kind == kKindValue && s->influence_list) visit(s);
    }
}

// ---- Ordering
// ------------------------------------------------------------------------------------

void mark_relevant(Event& e, int mode) {
    // Marks the ancestors of an event that the caller has already marked. The flag is set before
    // the recursion, so an ancestor reached along several paths is expanded once.
    check_native_stack();
    for (InfluenceLink* l = e.influence_list; l; l = l->next_of_symbol) {
        Event* c = l->event;
        if (!c || !is_chance(c) || (c->flags & kProbRelevant)) continue;
        c->flags |= kProbRelevant;
        mark_relevant(*c, mode);
    }
    // In mode 1 an event can also be conditioned indirectly, through values named in its
    // probability cells. The conditioning events of those values are then ancestors too.
    if (mode != 1 || !is_chance(&e)) return;
    visit_scanned_cells(e, [&](ValueCell* cell) {
        visit_referenced_values(cell, [&](Symbol* s) {
            for (InfluenceLink* l = s->influence_list; l; l = l->next_of_symbol) {
                Event* c = l->event;
                if (!c || !is_chance(c) || (c->flags & kProbRelevant)) continue;
                c->flags |= kProbRelevant;
                mark_relevant(*c, mode);
            }
        });
    });
}

// Inserts E into the chain after `after` (null: at the head), starting the search at `start`:
// a known event goes right there; an unknown one passes known events and unknown events with
// fewer states, so unknown events stand in ascending order of state count.
void chain_insert(Event* after, Event* start, Event& e) {
    Event* previous = after;
    Event* next = start;
    if (!known(&e)) {
        // With unknown events of 2 and 4 states in the chain, a 3-state event passes the first and
        // stops before the second. On a tie the new event goes in front. Known events are stepped
        // over whatever their state count.
        while (next && (known(next) || next->state_count < e.state_count)) {
            previous = next;
            next = prob_chain_link(*next);
        }
    }
    prob_chain_link(e) = next;
    if (previous)
        prob_chain_link(*previous) = &e;
    else
        prob_state.chain_head = &e;
}

void place_event(RunContext& context, Event& e, int mode);

// While the sequence is compiled, the node being conditioned depends on every known event the
// ordering reaches: a parent of a placed event, or evidence below the target whose state revises
// the target's probabilities. Each branch of that event must then recompute them.
void record_known_influence(RunContext& context, Event& known_event) {
    // Outside sequence compilation there is no node to charge with the dependency, so nothing is
    // recorded.
    if (!sequence_globals.influence_tracking || !context.compiled_model) return;
    if (prob_state.prob_scope_recording)
        record_influence_links(*context.compiled_model, known_event.current_group);
    else
        record_event_influence(*context.compiled_model, known_event.current_group);
}

// Handles the conditioning events of a placed event by kind. An unknown chance event is counted as
// pending and placed itself, an unset decision or controlled event is an error or becomes a
// further query condition, and a known one has its influence recorded.
void place_conditioning(RunContext& context, Event& e, InfluenceLink* list, int mode) {
    for (InfluenceLink* l = list; l; l = l->next_of_symbol) {
        Event* c = l->event;
        if (!c) continue;
        if (!known(c) && is_chance(c)) {
            // Counted whether or not the conditioning event was placed before: this event may
            // enter the chain only after each of its unknown conditioning events has been released
            // by sum_states.
            ++prob_pending_count(e);
            place_event(context, *c, mode);
        } else if (!known(c)) {
            // A running analysis or a sequence being compiled needs the state to be set already. A
            // query instead adds the event to its conditions and lists the answer for each of its
            // states.
            if (analysis_running(context) || expression_globals.compiling_sequence_section) {
                std::snprintf(error_state.message_buffer, kMessageBufferSize,
                              "State not set for controlled or decision conditioning event \"%s\"",
                              c->name);
                raise_error_text(error_state.message_buffer);
            }
            // Marked known so that a second encounter does not add it again, and target so that
            // the encounter is not recorded as a known influence.
            c->flags |= kProbKnown | kProbTarget;
            prob_query_link(*c) = prob_state.condition_head;
            prob_state.condition_head = c;
            if (!prob_state.condition_tail) prob_state.condition_tail = c;
        } else if (!(c->flags & kProbTarget)) {
            record_known_influence(context, *c);
        }
    }
}

// Places an event at most once: the relevant flag admits it and is cleared at once, which also
// ends the recursion between conditioning and dependent events. An event with no unknown
// conditioning events joins the chain now, the others when sum_states releases them.
void place_event(RunContext& context, Event& e, int mode) {
    if (!(e.flags & kProbRelevant)) return;
    check_native_stack();
    ++context.prob_work_count;
    e.flags = (e.flags & ~kProbRelevant) | kProbPlaced | kProbHolding;
    prob_pending_count(e) = 0;
    // A known event that is not a target has been reached from something unknown or from a target,
    // so its probability enters the product. The result is then a joint probability that still has
    // to be divided by the evidence.
    if (known(&e) && !(e.flags & kProbTarget)) {
        prob_state.evidence = 1;
        record_known_influence(context, e);
    }
    place_conditioning(context, e, e.influence_list, mode);
    if (mode == 1 && is_chance(&e)) {
        visit_scanned_cells(e, [&](ValueCell* cell) {
            // A cell whose value is already valid needs no evaluation under the current
            // conditions, so its references bring in no further events.
            if (cell->flags & kCellValid) return;
            visit_referenced_values(
                cell, [&](Symbol* s) { place_conditioning(context, e, s->influence_list, mode); });
        });
    }
    if (prob_pending_count(e) == 0) chain_insert(nullptr, prob_state.chain_head, e);
    // Dependents are followed from unknown events and from targets, because evidence below them
    // changes the answer. A known event that is no target has a fixed state and cuts off this
    // downward path. Dependents not marked relevant return at once from place_event.
    if (!known(&e) || (e.flags & kProbTarget)) {
        for (InfluenceLink* l = e.dependent_chance; l; l = l->next_of_event)
            if (Event* d = dependent_event(*l)) place_event(context, *d, mode);
    }
}

// Rebuilds the chain from the target list. The old chain serves only as the seed list for marking
// and shares its link field with the new one, so marking must be finished before this runs.
int place_targets(RunContext& context, int mode) {
    prob_state.chain_head = nullptr;
    for (Event* t = prob_state.target_head; t; t = prob_target_link(*t))
        place_event(context, *t, mode);
    return check_chance_event_states(model_of(context), mode == 1 ? kCheckProb : kCheckCompile);
}

// ---- Chain value
// ---------------------------------------------------------------------------------

// Writes "name.state" for the event's current state.
void write_state(const Event& e) {
    std::string text(e.name, e.name_length);
    text += '.';
    const int s = e.current_state;
    if (e.state_names && s >= 0 && s < e.state_count && e.state_names[s]) {
        text.append(e.state_names[s]->text, e.state_names[s]->length);
    } else {
        // Unnamed states are numbered from 1: state 0 is written as "s1" and state 2 as "s3".
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "s%u", static_cast<unsigned>(s + 1));
        text += buffer;
    }
    session_log_write(text);
}

// Writes a term: "E.s", or "(E.s|C1.s,C2.s)" with the conditioning events in declaration order.
void write_term(const Event& e) {
    if (!e.influence_list) {
        write_state(e);
        return;
    }
    session_log_write("(");
    write_state(e);
    session_log_write("|");
    // The influence list runs from the last declared conditioning event to the first.
    std::vector<const Event*> order;
    for (const InfluenceLink* l = e.influence_list; l; l = l->next_of_symbol)
        order.push_back(l->event);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (it != order.rbegin()) session_log_write(",");
        write_state(**it);
    }
    session_log_write(")");
}

double chain_value(RunContext& context, Event& e, bool trace);

// The event's conditional probability under the current states, times the rest of the chain.
// The row offset is recomputed from the conditioning states, which costs no more than following
// their changes and cannot drift.
double term(RunContext& context, Event& e, bool trace) {
    // Strides are counted in cells. For a 2-state event whose 3-state conditioning event has
    // stride 2, conditioning state 2 gives row offset 4, and own state 1 then selects cell 5.
    std::int64_t row = 0;
    for (InfluenceLink* l = e.influence_list; l; l = l->next_of_symbol) {
        const int b = l->event ? l->event->current_state : -1;
        // A conditioning event without a state here would mean that the chain order is broken,
        // since unknown conditioning events have to stand earlier and have their state set by
        // sum_states.
        if (b < 0) fatal_internal_error(kInternalUnknownConditioning);
        row += static_cast<std::int64_t>(b) * l->stride;
    }
    const int state = e.current_state < 0 ? 0 : e.current_state;
    if (trace) write_term(e);
    ValueCell* cell = prob_state_cell(context, e, row + state);
    double p = cell->value;
    // The link is read only now because sum_states may have inserted released dependents behind
    // this event just before calling.
    if (Event* next = prob_chain_link(e)) {
        // A known event adds a single factor, an unknown one a sum, so only the latter needs
        // brackets in the formula.
        if (known(next)) {
            if (trace) session_log_write("*");
            p *= chain_value(context, *next, trace);
        } else {
            if (trace) session_log_write("*(");
            p *= chain_value(context, *next, trace);
            if (trace) session_log_write(")");
        }
    }
    return p;
}

// Sums an unknown event out: sets each state in turn and adds up the value of the chain from here
// on.
double sum_states(RunContext& context, Event& e, bool trace) {
    // The first visit completes the chain. Dependents that were waiting only for this event are
    // inserted behind it, so they are evaluated after its state is set. The holding flag is
    // cleared so that later visits, one for each state combination further up, do not release them
    // again.
    if (e.flags & kProbHolding) {
        e.flags &= ~kProbHolding;
        for (InfluenceLink* l = e.dependent_chance; l; l = l->next_of_event) {
            Event* d = dependent_event(*l);
            if (!d || !(d->flags & kProbPlaced) || prob_pending_count(*d) == 0) continue;
            if (--prob_pending_count(*d) == 0) chain_insert(&e, prob_chain_link(e), *d);
        }
    }
    double sum = 0.0;
    bool first = true;
    auto add = [&](int state) {
        set_event_state(context, &e, state);
        if (trace && !first) session_log_write("+");
        first = false;
        sum += term(context, e, trace);
    };
    BranchGroup* group = e.current_group;
    // During an analysis a branch group may hold only part of the event's states, and the sum is
    // then limited to those. Setting the state to -1 afterwards leaves the event without a state
    // again.
    if (analysis_running(context) && group && group->states && group->state_count > 0) {
        for (int i = 0; i < group->state_count; ++i) add(group->states[i]);
        set_event_state(context, &e, -1);
    } else {
        for (int s = 0; s < e.state_count; ++s) add(s);
    }
    return sum;
}

// Each unknown event in the chain adds a level of nested summing, so the work multiplies: three
// unknown events of 2, 3 and 4 states reach the end of the chain 24 times.
double chain_value(RunContext& context, Event& e, bool trace) {
    check_native_stack();
    InProgress guard;
    return known(&e) ? term(context, e, trace) : sum_states(context, e, trace);
}

// ---- Evidence
// ------------------------------------------------------------------------------------

double evidence_probability(RunContext& context) {
    // Evaluates the conditions alone by summing the targets out. Flags of the previous ordering
    // are stripped down and the placed events marked relevant again, which lets place_event take
    // them a second time.
    for (Event* e = model_of(context).event_list; e; e = e->next) {
        if (!is_chance(e) || !(e->flags & kProbPlaced)) continue;
        // A target given with a state counted as known for the numerator. Without the known flag
        // its states are summed over, which turns P(target, evidence) into P(evidence).
        if ((e->flags & (kProbTarget | kProbGiven)) == (kProbTarget | kProbGiven))
            e->flags &= ~kProbKnown;
        e->flags = (e->flags & (kProbKnown | kProbTarget | kProbGiven)) | kProbRelevant;
    }
    place_targets(context, 0);
    // An empty chain is an empty product, so the divisor is 1.
    if (!prob_state.chain_head) return 1.0;
    const bool trace = formulas_traced(context);
    if (trace) session_log_write("\r\n--------------------\r\n");
    const double v = prob_chain_value_traced(context);
    if (v == 0.0) show_warning(engine_error_text(kErrProbabilityDivisionByZero));
    if (trace) session_log_write("\r\n");
    return v;
}

// ---- Query output
// --------------------------------------------------------------------------------

void write_number(const char* format, double v) {
    // Rounds values near zero to exactly 0, so that a tiny negative number is not shown with a
    // minus sign. The format must take the number of decimals first and then the value.
    if (std::fabs(v) < number_display.zero_threshold) v = 0.0;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, number_display.decimal_places, v);
    session_log_write(buffer);
}

// The first pass over the targets only collects numerators, so its state lines appear only when
// formulas are traced. The second pass, and the conditions, print theirs regardless.
void trace_state_line(RunContext& context, const Event& e, int indent, char marker) {
    if (prob_state.first_pass && !formulas_traced(context)) return;
    session_log_write("\r\n");
    session_log_write(std::string(static_cast<std::size_t>(indent), marker));
    write_state(e);
}

// The chain-related fields of every chance event, saved around an evidence calculation that must
// leave the ordering as it was.
struct OrderingRecord {
    Event* link;
    std::uint32_t flags;
    std::uint16_t pending;
    std::int32_t state;
};

// Writes " : p" for the chain under the current conditions, dividing by the evidence.
void answer_without_free_targets(RunContext& context, bool keep_ordering) {
    const bool trace = formulas_traced(context);
    if (trace) session_log_write("\r\n");
    // The numerator has to be computed first, because the evidence calculation reorders the chain
    // and changes the targets' known flags.
    double v = prob_chain_value_traced(context);
    if (prob_state.evidence) {
        double d = 0.0;
        // With enumerated conditions the same ordering serves the next combination of states, so
        // it is saved and put back. The single answer of a query without conditions is followed by
        // a full reset and can let it go.
        if (keep_ordering) {
            CompiledModel& model = model_of(context);
            std::uint32_t n = 0;
            for (Event* e = model.event_list; e; e = e->next) ++n;
            // At least one record is requested, so that a model without events does not ask the
            // pool for zero bytes.
            auto* saved = static_cast<OrderingRecord*>(
                pool_alloc(context.engine_pool,
                           static_cast<std::uint32_t>(sizeof(OrderingRecord) * (n ? n : 1))));
            if (!saved) raise_engine_error(kErrInsufficientMemory);
            struct Release {
                RunContext& context;
                // Frees the saved records on the way out, also when an evaluation error is thrown.
                void* block;
                ~Release() { pool_free(context.engine_pool, block); }
            } release{context, saved};
            // Taken after the numerator was evaluated, so the saved chain already contains the
            // released dependents and the cleared holding flags. Restoring it cannot make an event
            // enter the chain twice.
            Event* head = prob_state.chain_head;
            std::uint32_t i = 0;
            for (Event* e = model.event_list; e; e = e->next, ++i)
                saved[i] = {prob_chain_link(*e), e->flags, prob_pending_count(*e),
                            e->current_state};
            d = evidence_probability(context);
            i = 0;
            // The index counts every event, although only chance events are restored, so that it
            // stays in step with the list as it was saved.
            for (Event* e = model.event_list; e; e = e->next, ++i) {
                if (!is_chance(e)) continue;
                prob_chain_link(*e) = saved[i].link;
                e->flags = saved[i].flags;
                prob_pending_count(*e) = saved[i].pending;
                if (e->current_state != saved[i].state) set_event_state(context, e, saved[i].state);
            }
            prob_state.chain_head = head;
        } else {
            d = evidence_probability(context);
        }
        if (d == 0.0) {
            session_log_write("\r\n : ?");
            return;
        }
        // With a joint probability of 0.12 and evidence of 0.4 the answer is 0.3.
        v /= d;
    }
    write_number("\r\n : %.*lf", v);
}

// Runs through the state combinations of the free targets, one list element per recursion level.
// It is called twice in the same order: the first pass stores each value through the cursor, the
// second reads them back and divides by their total. Numerators 0.06 and 0.14 total 0.2 and are
// shown as 0.3 and 0.7.
void enumerate_targets(RunContext& context, Event* list, int indent) {
    check_native_stack();
    Event& e = *list;
    for (int s = 0; s < e.state_count; ++s) {
        set_event_state(context, &e, s);
        trace_state_line(context, e, indent, '-');
        if (Event* rest = prob_query_link(e)) {
            enumerate_targets(context, rest, indent + 3);
        } else if (prob_state.first_pass) {
            if (formulas_traced(context)) session_log_write("\r\n");
            const double v = prob_chain_value_traced(context);
            *prob_state.cursor++ = v;
            prob_state.total += v;
        } else {
            const double v = *prob_state.cursor++;
            if (prob_state.total == 0.0)
                session_log_write(": ?");
            else
                write_number(": %.*lf", v / prob_state.total);
        }
    }
}

// Sets the conditions listed without a state to each of their states in turn, and answers the
// query once per combination at the end of the list.
void enumerate_conditions(RunContext& context, Event* list, int indent) {
    check_native_stack();
    if (list) {
        Event& e = *list;
        for (int s = 0; s < e.state_count; ++s) {
            set_event_state(context, &e, s);
            trace_state_line(context, e, indent, '~');
            enumerate_conditions(context, prob_query_link(e), indent + 3);
        }
        return;
    }
    const bool trace = formulas_traced(context);
    if (prob_state.free_head) {
        // The total and the cursor start afresh for each combination of conditions, and the
        // numerator buffer is reused.
        prob_state.total = 0.0;
        prob_state.cursor = prob_state.numerators;
        prob_state.first_pass = 1;
        if (trace)
            session_log_write(prob_state.evidence
                                  ? "\r\n\r\n>>>>>>>>>>>>> FORMULAS  (numerators)\r\n"
                                  : "\r\n\r\n>>>>>>>>>>>>> FORMULAS\r\n");
        enumerate_targets(context, prob_state.free_head, indent);
        if (prob_state.total == 0.0) show_warning(engine_error_text(kErrProbabilityDivisionByZero));
        // The cursor returns to the start, so that the second pass meets the numerators in the
        // order they were written.
        prob_state.cursor = prob_state.numerators;
        prob_state.first_pass = 0;
        if (trace) session_log_write("\r\n\r\n>>>>>>>>>>>>> PROBABILITIES\r\n");
        enumerate_targets(context, prob_state.free_head, indent);
        if (trace) session_log_write("\r\n");
        return;
    }
    // With no free targets there is no total to divide by, so the evidence is calculated
    // separately. The ordering has to survive for the next combination.
    answer_without_free_targets(context, true);
}

// Reads a list of query items; targets when `targets`, else conditions.
void parse_event_list(RunContext& context, bool targets) {
    CompiledModel& model = model_of(context);
    for (;;) {
        Event* e = lookup_event(model, kMustExist);
        if (targets && !is_chance(e)) raise_error_text("Not a probability event");
        // Each accepted item is flagged known below, so a second mention is caught here, also when
        // it stands on the other side of the bar.
        if (known(e)) raise_error_text("Event specified twice");
        if (scan_next_token(scanner_globals.the_scanner) == kOpDot) {
            scan_next_token(scanner_globals.the_scanner);
            parse_state_name(model, *e, true);
            // Marks a state fixed by the query text. evidence_probability uses this to tell which
            // targets it has to sum out.
            e->flags |= kProbGiven;
        } else {
            // Items without a state are appended at the tail, so the output nests them in the
            // order they were written.
            prob_query_link(*e) = nullptr;
            Event*& head = targets ? prob_state.free_head : prob_state.condition_head;
            Event*& tail = targets ? prob_state.free_tail : prob_state.condition_tail;
            if (tail)
                prob_query_link(*tail) = e;
            else
                head = e;
            tail = e;
        }
        // Chance events become seeds for the marking in prob_order_events. A condition of another
        // kind has no probability to multiply in, so it is only flagged known.
        if (targets || is_chance(e)) {
            e->flags |=
                targets ? (kProbKnown | kProbTarget | kProbRelevant) : (kProbKnown | kProbRelevant);
            prob_chain_link(*e) = prob_state.chain_head;
            prob_state.chain_head = e;
            if (targets) {
                prob_target_link(*e) = prob_state.target_head;
                prob_state.target_head = e;
            }
        } else {
            e->flags |= kProbKnown;
        }
        // Both branches above must have moved the scanner past the item, since the token tested
        // here is the separator behind it.
        if (scanner_globals.the_scanner.current_kind != kOpComma) return;
        scan_next_token(scanner_globals.the_scanner);
    }
}

}  // namespace

// ---- Public entries
// ---------------------------------------------------------------------------------

int prob_condition_begin(RunContext& context, Event& target, int mode) {
    CompiledModel& model = model_of(context);
    // Clearing the known flag first keeps the loop below from linking the target into the seed
    // list a second time if it was already known.
    target.flags &= kProbKeptBit;
    prob_chain_link(target) = nullptr;
    prob_target_link(target) = nullptr;
    prob_state.chain_head = &target;
    prob_state.target_head = &target;
    prob_state.free_head = prob_state.free_tail = nullptr;
    prob_state.condition_head = prob_state.condition_tail = nullptr;
    for (Event* e = model.event_list; e; e = e->next) {
        if (!known(e)) {
            e->flags &= kProbKeptBit;
        } else if (is_chance(e)) {
            // Known chance events are seeds besides the target, since each of them may be evidence
            // that bears on it.
            e->flags = (e->flags & kProbKeptBit) | kProbKnown | kProbRelevant;
            prob_chain_link(*e) = prob_state.chain_head;
            prob_state.chain_head = e;
        }
    }
    // Set only after the loop, which would otherwise strip the flags again or treat the target as
    // evidence.
    target.flags |= kProbKnown | kProbTarget | kProbRelevant;
    return prob_order_events(context, mode);
}

// Expects the chain head to link the seeds, each already flagged relevant. It marks their
// ancestors, then replaces the seed list with the evaluation chain and returns the result of the
// event state check.
int prob_order_events(RunContext& context, int mode) {
    prob_state.evidence = 0;
    context.prob_work_count = 0;
    for (Event* e = prob_state.chain_head; e; e = prob_chain_link(*e)) mark_relevant(*e, mode);
    return place_targets(context, mode);
}

int prob_prepare(RunContext& context, int mode) {
    context.prob_work_count = 0;
    return prob_order_events(context, mode);
}

// An empty chain yields 1, the value of an empty product. This entry writes no formula even when
// tracing is on.
double prob_chain_value(RunContext& context, Event* event) {
    if (!event) return 1.0;
    return chain_value(context, *event, false);
}

double prob_chain_value_traced(RunContext& context) {
    Event* head = prob_state.chain_head;
    if (!head) return 1.0;
    return chain_value(context, *head, formulas_traced(context));
}

double prob_of_current_state(RunContext& context, Event* chain) {
    return prob_chain_value(context, chain);
}

// Returns a cell of the probability table with its value up to date. Unless the cell is valid
// already or belongs to a named distribution, the whole row is evaluated, because the last cell
// depends on all the others.
ValueCell* prob_state_cell(RunContext& context, Event& event, std::int64_t index) {
    ValueCell* cell = table_cell(event, index);
    if (!cell) fatal_internal_error(kInternalUnknownConditioning);
    // A cell marked as part of a failed row does not count as finished even if its own value is
    // valid, so asking for it evaluates the row again.
    if ((cell->flags & kCellValid) && !(cell->flags & kCellGroupTogether)) return cell;
    if (cell->flags & kCellNamedDistribution) {
        evaluate_value(context, cell);
        return cell;
    }
    // Row offsets are multiples of the state count, and the cells of a row lie next to each
    // other in both layouts.
    const std::int64_t k = event.state_count > 0 ? event.state_count : 1;
    // For 3 states and index 7 the remainder is 1, so the row runs from cell 6 to cell 8.
    ValueCell* first = cell - index % k;
    ValueCell* last = first + (k - 1);
    double sum = 0.0;
    bool negative = false;
    for (ValueCell* c = first; c != last; ++c) {
        c->flags &= ~kCellGroupTogether;
        const double v = evaluate_value(context, c);
        sum += v;
        if (v < 0.0) negative = true;
    }
    // The whole row is marked, not just the offending cell, so that a later request for any of its
    // cells repeats the check instead of returning one value of an inconsistent row.
    if (negative || sum > 1.0) {
        last->flags &= ~kCellValid;
        for (ValueCell* c = first; c != last + 1; ++c) c->flags |= kCellGroupTogether;
        std::snprintf(error_state.message_buffer, kMessageBufferSize,
                      "Invalid probabilities for event \"%s\"", event.name);
        raise_error_text(error_state.message_buffer);
    }
    // The last cell is the remainder: 0.2 and 0.5 leave 0.3. An event with one state skips the
    // loop and gets 1.
    last->value = 1.0 - sum;
    last->flags = (last->flags | kCellValid) & ~kCellGroupTogether;
    return cell;
}

// Rebuilds flags, pending counts and chain from a snapshot. Entries are matched in a single
// parallel walk, so they must stand in event-list order, as prob_snapshot_marks writes them.
// Events without an entry lose all their flags.
void prob_restore_marks(RunContext& context, const ConditioningEntry* entries) {
    prob_state.chain_head = nullptr;
    const ConditioningEntry* entry = entries;
    for (Event* e = model_of(context).event_list; e; e = e->next) {
        if (entry && entry->event == e) {
            e->flags = static_cast<std::uint32_t>(entry->flags);
            prob_pending_count(*e) = entry->count;
            // Events with nothing pending form the chain, in reverse list order. The others are
            // inserted by sum_states once their conditioning events are released.
            if (entry->count == 0) {
                prob_chain_link(*e) = prob_state.chain_head;
                prob_state.chain_head = e;
            }
            ++entry;
            if (!entry->event) entry = nullptr;
        } else {
            e->flags = 0;
        }
    }
}

// Records the placed events in an array ended by an entry with a null event. The target flag is
// left out, so a restored target counts as an ordinary known event. The array lives in the
// caller's pool and is not freed here.
ConditioningEntry* prob_snapshot_marks(RunContext& context, MemoryPool& pool) {
    CompiledModel& model = model_of(context);
    std::uint32_t n = 0;
    for (Event* e = model.event_list; e; e = e->next)
        if (e->flags & kProbPlaced) ++n;
    auto* entries =
        static_cast<ConditioningEntry*>(pool_alloc(pool, sizeof(ConditioningEntry) * (n + 1)));
    if (!entries) raise_engine_error(kErrInsufficientMemory);
    ConditioningEntry* out = entries;
    for (Event* e = model.event_list; e; e = e->next) {
        if (!(e->flags & kProbPlaced)) continue;
        *out++ = {e, static_cast<std::int32_t>(e->flags & ~kProbTarget), prob_pending_count(*e)};
    }
    *out = {nullptr, 0, 0};
    return entries;
}

// ---- Nesting
// ---------------------------------------------------------------------------------------

namespace {

struct SavedEvent {
    Event* link;
    std::uint32_t flags;
    std::uint16_t pending;
    std::int32_t state;
};

// Header of one level of the save stack. The per-event records follow it directly in the same
// allocation, so a single free releases both.
struct SaveBlock {
    SaveBlock* previous;  // first word: the run-context reset walks the stack by it
    Event* chain_head;
    std::uint32_t count;
    SavedEvent* events() { return reinterpret_cast<SavedEvent*>(this + 1); }
};

}  // namespace

// Saves links, flags, pending counts, states and the chain head on a stack in the run context.
// Target and query lists, numerators and the evidence flag are not saved.
void push_prob_state(RunContext& context) {
    CompiledModel& model = model_of(context);
    std::uint32_t n = 0;
    for (Event* e = model.event_list; e; e = e->next) ++n;
    // The size is computed in 64 bits and checked against the pool's limit before it is narrowed
    // for the allocation.
    const std::uint64_t bytes =
        sizeof(SaveBlock) + static_cast<std::uint64_t>(n) * sizeof(SavedEvent);
    if (bytes > kPoolMaxChunk) raise_engine_error(kErrInsufficientMemory);
    auto* block =
        static_cast<SaveBlock*>(pool_alloc(context.engine_pool, static_cast<std::uint32_t>(bytes)));
    if (!block) raise_engine_error(kErrInsufficientMemory);
    block->previous = static_cast<SaveBlock*>(context.saved_probability_states);
    block->chain_head = prob_state.chain_head;
    block->count = n;
    SavedEvent* out = block->events();
    for (Event* e = model.event_list; e; e = e->next)
        *out++ = {prob_chain_link(*e), e->flags, prob_pending_count(*e), e->current_state};
    context.saved_probability_states = block;
}

// Undoes the latest push and does nothing on an empty stack. Records are matched by position, so
// the event list must keep its order between push and pop.
void pop_prob_state(RunContext& context) {
    auto* block = static_cast<SaveBlock*>(context.saved_probability_states);
    if (!block) return;
    SavedEvent* in = block->events();
    std::uint32_t i = 0;
    for (Event* e = model_of(context).event_list; e && i < block->count; e = e->next, ++i) {
        prob_chain_link(*e) = in[i].link;
        e->flags = in[i].flags;
        prob_pending_count(*e) = in[i].pending;
        set_event_state(context, e, in[i].state);
    }
    prob_state.chain_head = block->chain_head;
    context.saved_probability_states = block->previous;
    pool_free(context.engine_pool, block);
}

// Removes the latest level without restoring it, so the events and the chain stay as the nested
// work left them.
void drop_prob_state(RunContext& context) {
    auto* block = static_cast<SaveBlock*>(context.saved_probability_states);
    if (!block) return;
    context.saved_probability_states = block->previous;
    pool_free(context.engine_pool, block);
}

// ---- Query statement
// ----------------------------------------------------------------------------------

void clear_prob_work() {
    // Resets everything except the scope-recording switch. The numerator pointer is lost here, so
    // a buffer still held has to be freed beforehand.
    const int recording = prob_state.prob_scope_recording;
    prob_state = ProbState{};
    prob_state.prob_scope_recording = recording;
}

void reset_analysis_state(RunContext& context) {
    if (prob_state.numerators) pool_free(*prob_state.numerator_pool, prob_state.numerators);
    clear_prob_work();
    context.prob_work_count = 0;
    // While a sequence section is being compiled the events are left as they are.
    if (!expression_globals.compiling_sequence_section) context.ResetEvents();
}

// Runs one query: parse targets and optional conditions, order the events, then answer either once
// or for each combination of free states. Analysis state is reset before and after.
void run_probability_query(RunContext& context) {
    struct Cleanup {
        RunContext& context;
        ~Cleanup() {
            // Covers an error thrown between the allocation and the final reset. After a normal
            // run the reset has already cleared the pointer, so the buffer is not freed twice.
            if (prob_state.numerators) pool_free(*prob_state.numerator_pool, prob_state.numerators);
            prob_state.numerators = nullptr;
            prob_state.cursor = nullptr;
        }
    } cleanup{context};
    reset_analysis_state(context);
    parse_event_list(context, true);
    const int token = scanner_globals.the_scanner.current_kind;
    if (token == kKwGiven || token == kOpBar) {
        scan_next_token(scanner_globals.the_scanner);
        parse_event_list(context, false);
    }
    prob_order_events(context, 0);

    // Tested only after the ordering, because place_conditioning may have added unset decision or
    // controlled events to the conditions.
    if (!prob_state.free_head && !prob_state.condition_head) {
        answer_without_free_targets(context, false);
    } else {
        if (prob_state.free_head) {
            // One double per state combination of the free targets: three targets of 10 states
            // need 1000 of them, 8000 bytes. The limit is checked after each factor, so the
            // product is stopped at 134217725 combinations, well before it could overflow.
            std::uint64_t n = 1;
            for (Event* e = prob_state.free_head; e; e = prob_query_link(*e)) {
                n *= static_cast<std::uint64_t>(e->state_count > 0 ? e->state_count : 1);
                if (n * sizeof(double) > kMaxDistributionBytes)
                    raise_error_text("Distribution too large");
            }
            prob_state.numerators = static_cast<double*>(
                pool_alloc(context.engine_pool, static_cast<std::uint32_t>(n * sizeof(double))));
            if (!prob_state.numerators) raise_engine_error(kErrInsufficientMemory);
            // The pool is remembered along with the buffer, so that the reset hook, which gets no
            // run context, can free it.
            prob_state.numerator_pool = &context.engine_pool;
        }
        // Must be 0 before the conditions are listed, because trace_state_line suppresses its
        // lines during a first pass without formulas.
        prob_state.first_pass = 0;
        enumerate_conditions(context, prob_state.condition_head, 3);
    }
    reset_analysis_state(context);
    session_log_write("\r\n");
}

// ---- Start-up
// ----------------------------------------------------------------------------------------

namespace {

void (*chained_reset_analysis_state)() = nullptr;

// Does the work of reset_analysis_state for callers without a context argument, so a bound run
// context is optional and events are not reset. The hook that was installed before runs last.
void reset_analysis_hook() {
    if (prob_state.numerators) pool_free(*prob_state.numerator_pool, prob_state.numerators);
    if (RunContext* context = bound_run_context()) context->prob_work_count = 0;
    clear_prob_work();
    if (chained_reset_analysis_state) chained_reset_analysis_state();
}

}  // namespace

void install_prob_evaluator() {
    engine_for_compiler().parts.prob_evaluator = true;
    install_engine_for_compiler();
    RunContextResetHooks& hooks = run_context_reset_hooks();
    // Installing twice must not save this hook as its own predecessor, since calling it would then
    // recurse without end.
    if (hooks.reset_analysis_state != reset_analysis_hook) {
        chained_reset_analysis_state = hooks.reset_analysis_state;
        hooks.reset_analysis_state = reset_analysis_hook;
    }
}

}  // namespace jov
