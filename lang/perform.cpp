// "perform": the steps after a label are copied at compile time to the place
// of the perform, so the rollback sees an ordinary tree. The same copy serves
// the value-of-information and value-of-control runs, which reshape the tree
// around their event while copying it.
#include <cstring>
#include <string_view>

#include "core/errors.h"
#include "core/pool.h"
#include "core/stack_guard.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/engine_interface.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/sequence.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

namespace {

constexpr int kInternalBadVerb = 16;
constexpr std::int32_t kSymbolProb = kKwProb;
constexpr std::int32_t kSymbolState = kKwState;

// The run's state of a value-of-information or value-of-control copy.
std::int32_t information_flag(const CompiledModel& model) {
    // While this is nonzero, copied chance nodes get no branch slots and no lottery cache. The
    // copy functions read it on entry, may raise it to 1 for a subtree, and put the value they
    // read back afterwards.
    return compiler_engine().setting(&model, RunSetting::InformationFlag);
}

void set_information_flag(const CompiledModel& model, std::int32_t flag) {
    compiler_engine().set_setting(&model, RunSetting::InformationFlag, flag);
}

bool partial_copy(const CompiledModel& model) {
    return compiler_engine().setting(&model, RunSetting::PartialCopy) != 0;
}

Event* information_event(const CompiledModel& model) {
    return compiler_engine().information_event(model);
}

// parse_perform_statement sets first_copy_pending. The first copy that asks here takes the
// connective held in the parser state and clears the mark, so copies after it keep the connective
// of their originals.
void take_first_copy_connective(std::uint16_t& connective) {
    if (!sequence_globals.sequence_parser_state.first_copy_pending) return;
    sequence_globals.sequence_parser_state.first_copy_pending = 0;
    connective = sequence_globals.sequence_parser_state.connective;
}

// Appends a whole copy of `bytes` of `original` and returns it.
void* append_copy(CompiledModel& model, const void* original, std::size_t bytes) {
    // The copy is shallow: pointers in it still lead to what the original points to, so the
    // expression code of a payoff cell is shared. Connective and form are read before the append
    // and written back after it, because the append may change them.
    void* copy = sequence_alloc(model, bytes);
    std::memcpy(copy, original, bytes);
    auto* head = static_cast<SequenceNode*>(copy);
    const std::uint16_t connective = head->connective, form = head->form;
    append_sequence_node(model, copy);
    head->connective = connective;  // a copy keeps its own words
    head->form = form;
    take_first_copy_connective(head->connective);
    return copy;
}

// A cell's code pointer has two meanings. With kCellInfluenceRecord it is a record that holds the
// leaf chain, otherwise it is the first leaf itself. A cell without code gives null, so a loop
// over its leaves does not run.
CodeLeaf* leaf_chain(const ValueCell* cell) {
    if (!cell->code) return nullptr;
    if (cell->flags & kCellInfluenceRecord) return static_cast<InfluenceRecord*>(cell->code)->chain;
    return static_cast<CodeLeaf*>(cell->code);
}

// Checks a shared payoff cell again at the place of the copy.
void recheck_cell(CompiledModel& model, ValueCell* cell) {
    if (cell->flags & kCellInfluenceRecord) {
        auto* record = static_cast<InfluenceRecord*>(cell->code);
        InfluenceRecordEntry* entries = influence_entries(record);
        bool checked = false;
        for (std::uint32_t i = 0; i < record->count; ++i) {
            // Entries with stride -1 are passed over before their target is read as an event.
            if (entries[i].stride == -1) continue;
            auto* event = static_cast<Event*>(entries[i].target);
            // The event's present branch belongs to a node marked kNodeDont. Such an event does
            // not set off the state check below, even when it is not active.
            const bool held = event->current_group && event->current_group->owner &&
                              (event->current_group->owner->flags & kNodeDont);
            // The check covers the whole cell, so one inactive event is enough to start it and
            // `checked` stops a repeat. With three inactive events it runs once, while the
            // influence links below are recorded three times.
            if (!checked && !(cell->flags & kCellTilde) && !(event->flags & kEventActive) &&
                !held) {
                check_expression_states(model, cell, kCheckCompile);
                checked = true;
            }
            record_influence_links(model, event->current_group);
            record_averaged_influences(model, event->current_group);
        }
    }
    if (cell->flags & kCellVolatile) record_open_node_influences(model);
    // Walks the leaves for symbols whose meaning depends on the place in the tree: a probability
    // adds a scope for its event here, and a state symbol is refused while its event's current
    // branch belongs to a kNodeDont node.
    for (CodeLeaf* leaf = leaf_chain(cell); leaf; leaf = leaf->next_leaf) {
        Symbol* s = leaf->symbol;
        if (!s || (leaf->flags & kLeafBranch)) continue;
        if (s->kind == kSymbolProb) {
            compiler_engine().add_prob_scope(model, s, s->owning_event);
        } else if (s->kind == kSymbolState && s->owning_event) {
            BranchGroup* g = s->owning_event->current_group;
            if (g && g->owner && (g->owner->flags & kNodeDont))
                raise_engine_error(kErrDontLotteryScope);
        }
    }
}

// Tells how many cells of a PayoffNode are in use. Pay and receive nodes reach the last line, so a
// model with three attributes has cells 0 to 2 rechecked.
int payoff_cell_count(CompiledModel& model, std::int32_t verb) {
    if (verb == kVerbTolerance) return 1;
    if (verb == kVerbUtility) return 2;
    return sequence_fields(model).attribute_count;
}

// The information event's node: its groups stand where the node stood, as
// known outcomes.
std::int32_t copy_known_outcome(CompiledModel& model, EventNode* p, SequenceNode* stop) {
    // The flag is saved because a partial copy raises it for the groups below. It goes back to
    // this value before the return, so the steps copied afterwards are not affected.
    const std::int32_t saved_flag = information_flag(model);
    if (partial_copy(model)) set_information_flag(model, 1);
    if (p->first_group && p->first_group->next_group)
        record_influence_links(model, information_event(model)->current_group);
    std::int32_t result = 0;
    BranchGroup* previous = nullptr;
    for (BranchGroup* g = p->first_group; g; g = g->next_group) {
        auto* b = static_cast<BranchGroup*>(sequence_alloc(model, sizeof(BranchGroup)));
        std::memcpy(static_cast<void*>(b), g, sizeof(BranchGroup));
        // The new verb lets the group stand in the main sequence as a step of its own. The
        // pointers cleared below came over with the memcpy and still lead into the original tree,
        // so they must not survive in the copy.
        b->verb = kVerbKnownOutcome;
        b->next = nullptr;
        b->owner = nullptr;
        b->dependents = nullptr;
        b->linked_nodes = nullptr;
        b->dependent_set = nullptr;
        b->next_group = nullptr;
        b->previous_group = previous;
        // The first group is hooked behind the last step copied so far. Later groups hang on the
        // one before through next_group, so the whole set is reached from that first group.
        if (previous)
            previous->next_group = b;
        else
            model.main_sequence_last->next = reinterpret_cast<SequenceNode*>(b);
        // What follows the group is appended behind main_sequence_last, so this must point to the
        // new group before copy_sequence runs.
        model.main_sequence_last = reinterpret_cast<SequenceNode*>(b);
        previous = b;
        // The copy starts from the original g, whose next is the first step of its continuation; g
        // itself is not copied again. The result of the last group is the one returned.
        result = copy_sequence(model, reinterpret_cast<SequenceNode*>(g), stop);
    }
    set_information_flag(model, saved_flag);
    return result;
}

// A chance node on the information event, with one group of all its states, is put in front of
// p, which is copied inside that group.
std::int32_t insert_information_node(CompiledModel& model, EventNode* c, EventNode* p,
                                     SequenceNode* stop, std::int32_t saved_flag) {
    SequenceFields& f = sequence_fields(model);
    std::int32_t result = 0;
    Event* event = nullptr;
    std::uint32_t saved_event_flags = 0;
    std::int64_t total = 0;

    event = information_event(model);
    c->verb = kVerbChance;
    c->kind = 1;
    c->event = event;
    append_sequence_node(model, c);
    // Cleared after the append, so the inserted node carries no words of its own. It does not take
    // the pending first connective either, which is left for a node copied later.
    c->connective = 0;
    c->form = 0;
    EventNode* previous_open = open_event_node(model, c);
    // Must be read before f.current_group moves to the new group w further down, or the node would
    // name its own branch as the one around it.
    c->enclosing_group = f.current_group;
    c->state_count = event->state_count;
    push_event_node(model, c);
    saved_event_flags = event->flags;
    record_node_conditioning(model, c, 1);
    c->flags |= kNodeProbabilitiesStale | kNodeNotRolledBack;
    const std::size_t n = static_cast<std::size_t>(event->state_count);
    // The group and its state list share one block, with the list directly behind the group. An
    // event with three states needs room for three extra integers, and the loop fills them with 0,
    // 1 and 2.
    auto* w = static_cast<BranchGroup*>(
        sequence_alloc(model, sizeof(BranchGroup) + sizeof(std::int32_t) * n));
    w->owner = c;
    w->verb = kVerbBranchGroup;
    w->state_count = event->state_count;
    w->states = reinterpret_cast<std::int32_t*>(w + 1);
    for (std::size_t s = 0; s < n; ++s) w->states[s] = static_cast<std::int32_t>(s);
    c->first_group = w;
    event->current_group = w;
    f.current_group = w;
    model.main_sequence_last = reinterpret_cast<SequenceNode*>(w);
    // Cleared on p itself before the copy below comes back to p through copy_event_node. With the
    // flag still set, that call would insert another node in front of p, and so on without end.
    p->flags &= static_cast<std::uint16_t>(~kNodeInsertInformation);
    // Makes p the first step after w, so that copying from w copies p and what follows it.
    // copy_sequence reads this link before it appends anything behind w.
    w->next = reinterpret_cast<SequenceNode*>(p);
    result = copy_sequence(model, reinterpret_cast<SequenceNode*>(w), stop);
    total = event->state_count;
    if (!information_flag(model))
        c->branch_slots = static_cast<std::uint8_t*>(
            sequence_alloc(model, kBranchSlotBytes * static_cast<std::size_t>(total)));
    // The event was current for the subtree alone. Its flags go back to what they were before the
    // node's conditioning was recorded, and it no longer has a current group.
    event->flags = saved_event_flags;
    event->current_group = nullptr;
    close_event_node(model, previous_open);
    if (information_flag(model)) {
        c->influences = nullptr;
    } else {
        build_lottery_cache(model, c);
    }
    --f.open_depth;
    set_information_flag(model, saved_flag);
    return result;
}

// Copies p's own fields into c and opens c as the node being built; returns the node open before.
EventNode* open_node_copy(CompiledModel& model, EventNode* c, const EventNode* p) {
    SequenceFields& f = sequence_fields(model);
    std::memcpy(static_cast<void*>(c), p, sizeof(EventNode));
    // Just these two marks describe the node as written. The others are dropped and set again
    // where the copy needs them, as activate_copied_event does for a chance node.
    c->flags &= kNodeDont | kNodeAlways;
    c->next_open = nullptr;
    c->influences = nullptr;
    c->first_group = nullptr;
    append_sequence_node(model, c);
    c->connective = p->connective;
    c->form = p->form;
    take_first_copy_connective(c->connective);
    EventNode* previous_open = open_event_node(model, c);
    // Taken before copy_branch_groups makes the node's own groups current, so it names the branch
    // in which the copy stands.
    c->enclosing_group = f.current_group;
    c->rollback_pointers[0] = nullptr;
    push_event_node(model, c);
    return previous_open;
}

// The copied node's event becomes active on this path (an event already active is set aside when
// the run allows it); the value-of-control event turns its chance node into a decision. True for
// a decision.
bool activate_copied_event(CompiledModel& model, EventNode* c, std::uint32_t& saved_event_flags,
                           BranchGroup*& stashed) {
    bool decision = c->verb != kVerbChance;
    Event* const event = c->event;
    // Nodes of another kind leave the event alone. For kind 1 the flags are saved here, and
    // copy_event_node puts them back once the subtree is copied.
    if (c->kind == 1) {
        saved_event_flags = event->flags;
        if ((event->flags & kEventActive) && event->current_group) {
            if (!compiler_engine().setting(&model, RunSetting::AllowEventAlreadyActive))
                raise_engine_error(kErrEventAlreadyActive);
            // The outer branch is set aside so that this node can make its own groups current.
            // copy_event_node gives it back to the event at the end.
            stashed = event->current_group;
            event->current_group = nullptr;
        }
        if (decision) {
            event->flags = kEventActive;
        } else if (event == compiler_engine().control_event(model) && !(c->flags & kNodeDont)) {
            // The chance node becomes a decision in the direction chosen for the run. Slots,
            // conditioning and flags came from the chance node and are cleared, and returning true
            // keeps copy_event_node from allocating new slots.
            c->verb = sequence_globals.value_of_control_direction;
            c->branch_slots = nullptr;
            c->conditioning = nullptr;
            c->flags = 0;
            event->flags = kEventActive;
            decision = true;
        } else {
            record_node_conditioning(model, c, 1);
            c->flags |= kNodeProbabilitiesStale | kNodeNotRolledBack;
            // Under a kNodeDont node the event's flags are zero while the subtree is copied, so
            // kEventActive is not set and steps below do not see it as active.
            if (c->flags & kNodeDont) event->flags = 0;
        }
    }
    return decision;
}

// Copies p's branch groups under c, each followed by a copy of its continuation; `total` counts
// their states.
std::int32_t copy_branch_groups(CompiledModel& model, EventNode* c, const EventNode* p,
                                SequenceNode* stop, bool partial, std::int32_t saved_flag,
                                std::int64_t& total) {
    SequenceFields& f = sequence_fields(model);
    SequenceParserState& st = sequence_globals.sequence_parser_state;
    Event* const event = c->event;
    std::int32_t result = 0;
    BranchGroup* previous = nullptr;
    for (BranchGroup* g = p->first_group; g; g = g->next_group) {
        // A perform that is the first step of a branch has that branch group as its position.
        // Meeting it here means the steps being copied contain the perform itself. copy_sequence
        // makes the same test for ordinary steps.
        if (reinterpret_cast<SequenceNode*>(g) == st.perform_position)
            raise_error_text("\"perform\" results in an infinite loop");
        auto* b = static_cast<BranchGroup*>(sequence_alloc(model, sizeof(BranchGroup)));
        std::memcpy(static_cast<void*>(b), g, sizeof(BranchGroup));
        b->previous_group = previous;
        b->next_group = nullptr;
        if (previous)
            previous->next_group = b;
        else
            c->first_group = b;
        previous = b;
        model.main_sequence_last = reinterpret_cast<SequenceNode*>(b);
        // From here on the new group is the place where the continuation is built: nodes opened
        // inside take it as their enclosing group, and kind 1 events get it as their current
        // branch below.
        f.current_group = b;
        b->owner = c;
        b->dependents = nullptr;
        b->linked_nodes = nullptr;
        b->dependent_set = new_dependent_set(model);
        // Adds up over the groups: one with 2 states and one with 3 give 5, the number of branch
        // slots the node needs.
        total += b->state_count;
        if (c->kind == 1) event->current_group = b;
        // In a partial copy, groups off the information path are copied with the flag raised, so
        // chance nodes below them get no slots or cache. It is reset after each group, as the next
        // one may lie on the path.
        if (partial && !(b->group_flags & kGroupInformationPath)) set_information_flag(model, 1);
        result = copy_sequence(model, reinterpret_cast<SequenceNode*>(g), stop);
        set_information_flag(model, saved_flag);
    }
    return result;
}

// Closes the copied node: it gets its lottery cache, or on an information path releases the
// influences it gathered.
void close_node_copy(CompiledModel& model, EventNode* c, EventNode* previous_open) {
    SequenceFields& f = sequence_fields(model);
    close_event_node(model, previous_open);
    if (information_flag(model)) {
        auto* list = static_cast<NodeListEntry*>(c->influences);
        while (list) {
            // The link is read before the entry goes back to the pool, since the entry must not be
            // touched after that.
            NodeListEntry* next = list->next;
            pool_free(model.compile_pool, list);
            list = next;
        }
        c->influences = nullptr;
    } else {
        build_lottery_cache(model, c);
    }
    --f.open_depth;
}

std::int32_t copy_event_node(CompiledModel& model, EventNode* p, SequenceNode* stop) {
    // The node of the information event is replaced by its groups and gets no copy of its own,
    // unless it is marked kNodeDont, in which case it is copied like other nodes.
    if (information_event(model) && p->event == information_event(model) && !(p->flags & kNodeDont))
        return copy_known_outcome(model, p, stop);

    const std::int32_t saved_flag = information_flag(model);
    const bool partial =
        compiler_engine().setting(&model, RunSetting::InformationMode) && partial_copy(model);
    const std::size_t bytes = sizeof(EventNode) + (partial ? kPartialCopyExtraBytes : 0);
    // Allocated before the choice below. If an information node has to go in front, this block
    // becomes that node, and p gets a block of its own when the copy reaches it again.
    auto* c = static_cast<EventNode*>(sequence_alloc(model, bytes));

    if (information_event(model) && (p->flags & kNodeInsertInformation))
        return insert_information_node(model, c, p, stop, saved_flag);

    EventNode* previous_open = open_node_copy(model, c, p);
    Event* const event = c->event;
    std::uint32_t saved_event_flags = 0;
    BranchGroup* stashed = nullptr;
    const bool decision = activate_copied_event(model, c, saved_event_flags, stashed);
    std::int64_t total = 0;
    const std::int32_t result = copy_branch_groups(model, c, p, stop, partial, saved_flag, total);

    // Slots can be allocated no earlier, because the total is known only after the groups are
    // copied. Decisions need none.
    if (!decision && !information_flag(model)) {
        c->branch_slots = static_cast<std::uint8_t*>(
            sequence_alloc(model, kBranchSlotBytes * static_cast<std::size_t>(total)));
        // Nodes of kind 2 also take over the leading branch data of the original, which holds one
        // fixed-size piece for each of the `total` states.
        if (c->kind == 2 && p->branch_slots)
            std::memcpy(c->branch_slots, p->branch_slots,
                        kFixedBranchDataBytes * static_cast<std::size_t>(total));
    }
    if (c->kind != 2 && event) {
        event->flags = saved_event_flags;
        event->current_group = stashed;
    }

    close_node_copy(model, c, previous_open);
    return result;
}

}  // namespace

// Copies the steps after `from`, not `from` itself, up to `stop` or the end of the path. Returns 1
// if a "continue" was parsed at the end of the path copied last, else 0; the caller uses this to
// know whether the next token has already been read.
std::int32_t copy_sequence(CompiledModel& model, SequenceNode* from, SequenceNode* stop) {
    // The copy calls itself for set steps and for branch groups, so a deep tree uses much native
    // stack.
    check_native_stack();
    SequenceParserState& st = sequence_globals.sequence_parser_state;
    for (;;) {
        if (from == stop || !from->next) {
            if (stop) model.main_sequence_last->next = nullptr;
            // Each path end counts as a leaf, and parse_perform_statement compares the count with
            // the labels in use. If "continue" comes next, the statement after it is parsed right
            // here, so its steps join the end of this path.
            ++st.leaf_count;
            if (scan_peek_token(scanner_globals.the_scanner) != kKwContinue) return 0;
            st.continuation_attached = 1;
            scan_next_token(scanner_globals.the_scanner);
            scan_next_token(scanner_globals.the_scanner);
            parse_sequence_statement(model);
            return 1;
        }
        SequenceNode* p = from->next;
        if (p == st.perform_position) raise_error_text("\"perform\" results in an infinite loop");

        switch (p->verb) {
        case kVerbPay:
        case kVerbReceive:
        case kVerbUtility:
        case kVerbTolerance: {
            auto* copy = static_cast<PayoffNode*>(append_copy(model, p, sizeof(PayoffNode)));
            const int cells = payoff_cell_count(model, p->verb);
            // Points to the copy's cells before the recheck, so that code working on the current
            // payoff sees the copy and not the original.
            sequence_globals.current_payoff_cells = &copy->cells;
            for (int i = 0; i < cells; ++i) recheck_cell(model, &copy->cells[i]);
            // Moves along the original sequence; the copy grows by itself behind
            // main_sequence_last.
            from = p;
            continue;
        }
        case kVerbSet: {
            auto* copy = static_cast<SetNode*>(append_copy(model, p, sizeof(SetNode)));
            Event* e = copy->event;
            const std::uint32_t saved = e->flags;
            // The set event counts as active for the steps that follow. That is why the rest is
            // copied by a nested call and not by the loop: the flags can be put back once the
            // whole path behind the step is done.
            e->flags |= kEventActive;
            std::int32_t result = copy_sequence(model, p, stop);
            e->flags = saved;
            return result;
        }
        case kVerbStop:
            append_copy(model, p, sizeof(StopNode));
            ++st.leaf_count;
            if (scan_peek_token(scanner_globals.the_scanner) == kKwContinue)
                raise_error_text("Continue cannot occur after stop");
            return 0;
        case kVerbMaxDecision:
        case kVerbMinDecision:
        case kVerbChance:
            // The continuation of an event node lies in its branch groups, which copy_event_node
            // copies to their ends, so nothing is left for this loop.
            return copy_event_node(model, reinterpret_cast<EventNode*>(p), stop);
        default:
            fatal_internal_error(kInternalBadVerb);
        }
    }
}

void parse_perform_statement(CompiledModel& model) {
    SequenceParserState& st = sequence_globals.sequence_parser_state;
    SequenceFields& f = sequence_fields(model);
    if (scan_next_token(scanner_globals.the_scanner) != kTokenName)
        raise_error_text("Expected label");
    const std::string_view name = scanner_globals.the_scanner.current.view();
    SequenceLabel* label = f.labels;
    while (label && std::string_view(label->name, label->name_length) != name) label = label->next;
    if (!label) raise_error_text("Label not found");

    // The last step before the perform. If the copy meets it again, the perform lies within the
    // steps it copies and would never finish.
    st.perform_position = model.main_sequence_last;
    st.first_copy_pending = 1;
    bool other_in_use = false;
    // A label in use means this perform stands in the continuation of another one. The leaf count
    // and the continuation mark then belong to both, and an outermost perform starts them afresh.
    for (SequenceLabel* l = f.labels; l; l = l->next) other_in_use = other_in_use || l->in_use;
    if (!other_in_use) st.continuation_attached = 0;
    if (!st.continuation_attached) st.leaf_count = 0;

    label->in_use = 1;
    std::int32_t result = copy_sequence(model, label->position, label->continue_position);
    std::int32_t in_use = 0;
    for (SequenceLabel* l = f.labels; l; l = l->next) in_use += l->in_use ? 1 : 0;
    // With a continuation, each label in use may account for one leaf. A single perform whose copy
    // ends in two leaves gives 2 against 1 and is refused; a perform nested in the continuation of
    // another gives 2 against 2 and passes.
    if (st.continuation_attached && st.leaf_count > in_use)
        raise_error_text("Perform and continue requires a symmetric subtree");
    // After a continuation the parser has already read on. Otherwise the label is still the
    // current token and the next one is fetched here.
    if (result == 0) scan_next_token(scanner_globals.the_scanner);
    label->in_use = 0;
    // Takes back one leaf together with the label, so that the count of a surrounding perform
    // matches its own labels again.
    --st.leaf_count;
}

}  // namespace jov
