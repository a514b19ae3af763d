// The sequence parser: reads the decision tree written after "sequence ... :"
// as a chain of statements and builds its nodes in the compile pool.
//
// Each statement parses everything after it through its continuation, so the
// tree is built depth first in one recursive descent; a decision or chance
// statement's clauses own what follows them up to the next clause keyword
// written in their column.
#include "lang/sequence.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/pool.h"
#include "core/stack_guard.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/engine_interface.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

// Turns a token stream into a linked list of nodes that is also a tree. parse_sequence_statement
// picks a handler by the scanner's current token; the handler fills a node from sequence_alloc,
// appends it behind model.main_sequence_last and, unless it is a stop or hands straight to another
// statement, goes on through parse_sequence_continuation. Connective and form travel in the shared
// parser state and are copied into a node as it is appended, so they must be set first. Event
// flags, the current groups and the open-node chain change on the way down, and the code after the
// recursive call puts back what outer statements still need.
thread_local constinit SequenceGlobals sequence_globals [[gnu::tls_model("initial-exec")]];

namespace {

// Symbol kinds are the token codes of the keywords that name them, so a symbol's kind can be
// compared with these directly.
constexpr std::int32_t kSymbolState = kKwState;
constexpr std::int32_t kSymbolStatename = kKwStatename;
constexpr std::int32_t kSymbolConst = kKwConst;

int current() { return scanner_globals.the_scanner.current_kind; }
int advance() { return scan_next_token(scanner_globals.the_scanner); }

// Tests a word that is no keyword, such as the "a" of "make a decision"; a word the scanner knows
// as a keyword has another kind and never matches.
bool current_is_name(std::string_view text) {
    return current() == kTokenName && scanner_globals.the_scanner.current.view() == text;
}

// These words open a clause. parse_sequence_continuation stops on them without consuming, so that
// the enclosing parse_event_statement can decide by column whose clause it is.
bool is_clause_keyword(int kind) {
    return kind == kKwOn || kind == kKwOf || kind == kKwTo || kind == kKwAbout;
}

void stamp(SequenceNode* node) {
    node->connective = sequence_globals.sequence_parser_state.connective;
    node->form = sequence_globals.sequence_parser_state.form;
}

// A new branch group of `owner` with the state's connective and form.
BranchGroup* new_group(CompiledModel& model, EventNode* owner) {
    // The group is returned unlinked: the caller sets first_group or next_group, and makes the
    // group main_sequence_last so that the clause's first statement hangs on it.
    auto* g = static_cast<BranchGroup*>(sequence_alloc(model, sizeof(BranchGroup)));
    g->dependent_set = new_dependent_set(model);
    g->owner = owner;
    g->verb = kVerbBranchGroup;
    g->connective = sequence_globals.sequence_parser_state.connective;
    g->form = sequence_globals.sequence_parser_state.form;
    // The reference is a number carried in a pointer field. It comes from the marker of the line
    // read last, so it reflects how far the scanner has got when the group is made.
    g->source = reinterpret_cast<void*>(
        static_cast<std::uintptr_t>(scanner_globals.source_marker.reference()));
    return g;
}

// Applies the gamble overrides of an event tornado or calibration run to the
// flags of a new chance node on `event`.
std::uint16_t apply_gamble_overrides(const CompiledModel& model, const Event& event,
                                     std::uint16_t f) {
    if (model.gamble_override_event[0] == '\0' && !model.gamble_override_all) return f;
    // One byte past the name is compared too, so its terminator counts: event "cost" compares 5
    // bytes and does not match an override "costs". The length is capped at the size of the
    // override field.
    const bool same =
        std::memcmp(model.gamble_override_event, event.name,
                    std::min<std::size_t>(event.name_length + 1u, kGambleOverrideNameSize)) == 0;
    const int mode = model.gamble_override_mode;
    // Mode 2 leaves the named event free and marks the other chance nodes as held, except those
    // already written with "dont".
    if (mode == 2) {
        if (!(f & kNodeDont) && !same) f |= kNodeCalibrationHeld;
    } else if (mode == -1) {
        // Mode -1 reverses "dont" on the named event alone; "always" protects a node from it, and
        // an override for all events does nothing here.
        if (!model.gamble_override_all && same && !(f & kNodeAlways)) f ^= kNodeDont;
    } else {
        // Nodes written with "dont" or "always" keep what the author wrote. The others first get
        // kNodeDont, except the named event in a single-event run; the mode bits are then flipped.
        // With mode 0 just the named event is gambled; with mode equal to kNodeDont the choice is
        // reversed, and just the named event is not.
        if (!(f & (kNodeDont | kNodeAlways))) {
            if (model.gamble_override_all || !same)
                f |= kNodeDont;
            else
                f &= static_cast<std::uint16_t>(~kNodeDont);
            f ^= static_cast<std::uint16_t>(mode);
        }
    }
    return f;
}

// The states of a clause: "{*}", "{list}" or one state name. `taken` holds
// two ints per state of the event: the clause that took it and its position.
void read_clause_states(CompiledModel& model, Event& e, BranchGroup* group, int clause,
                        std::int32_t* taken) {
    int count = 0;
    // Clause numbers start at 1, so 0 in the zero-filled table means a free state. A state taken
    // by this or an earlier clause raises the error.
    auto take = [&](int state) {
        if (taken[2 * state] != 0) raise_engine_error(kErrStateTwice);
        taken[2 * state] = clause;
        taken[2 * state + 1] = count++;
    };
    if (current() == kOpLBrace) {
        advance();
        if (current() == kOpStar) {
            // The star takes the states still free, from last to first. With three states and
            // index 1 taken earlier, index 2 gets position 0 and index 0 gets position 1, so the
            // clause's states are {2, 0}.
            for (int s = e.state_count - 1; s >= 0; --s)
                if (taken[2 * s] == 0) take(s);
            if (count == 0) raise_error_text("All states already specified");
            advance();
        } else {
            for (;;) {
                // A state may be given by number, and a name declared as a constant counts as one;
                // any other token is read as a state name.
                bool number = current() == kTokenNumber;
                if (!number && current() == kTokenName) {
                    Symbol* s = lookup_value(model, kNoCheck, false);
                    number = s && s->kind == kSymbolConst;
                }
                if (number) {
                    double v = evaluate_expression_now(model, 1);
                    // Numbers in the text count from 1 and are cut to whole numbers before the
                    // shift: 2.7 becomes 2 and selects index 1, while 0.5 becomes 0, gives -1 and
                    // is refused.
                    auto state = static_cast<std::int64_t>(v) - 1;
                    if (state < 0 || state >= e.state_count)
                        raise_error_text("Invalid state number");
                    e.current_state = static_cast<std::int32_t>(state);
                } else {
                    parse_state_name(model, e, false);
                }
                take(e.current_state);
                if (current() != kOpComma) break;
                // When neither a name nor a number follows the comma, the loop ends with the token
                // after the comma as current. "{low, high,}" thus reaches the brace check below on
                // "}".
                int after = scan_peek_token(scanner_globals.the_scanner);
                advance();
                if (after != kTokenName && after != kTokenNumber) break;  // trailing comma
            }
        }
        if (current() != kOpRBrace) raise_engine_error(kErrExpectedRightBrace);
        advance();
    } else {
        parse_state_name(model, e, false);
        take(e.current_state);
    }
    group->state_count = count;
    group->states = static_cast<std::int32_t*>(
        sequence_alloc(model, sizeof(std::int32_t) * static_cast<std::size_t>(count)));
    // Puts the states back in the order they were taken, which the scan by state index would lose.
    // If clause 2 took index 2 and then index 0, taken holds (2,1), (0,0), (2,0) and the result is
    // {2, 0}.
    for (int s = 0; s < e.state_count; ++s)
        if (taken[2 * s] == clause) group->states[taken[2 * s + 1]] = s;
}

// Step 8 of the statement: the decision or chance node with all its clauses.
void parse_event_statement(CompiledModel& model, std::int32_t verb, std::uint16_t node_flags,
                           std::int32_t objective, bool initial) {
    SequenceFields& f = sequence_fields(model);
    const bool decision = verb != kVerbChance;

    auto* node = static_cast<EventNode*>(sequence_alloc(model, sizeof(EventNode)));
    node->verb = verb;
    node->enclosing_group = f.current_group;
    node->flags = node_flags;
    node->objective = objective;
    push_event_node(model, node);
    // Must come before read_branch_keyword, which overwrites the connective and form that the verb
    // words left for this node.
    append_sequence_node(model, node);
    // The returned node is needed at the end to close this one, because the open chain is linked
    // from the outermost node inwards and cannot be walked back.
    EventNode* previous_open = open_event_node(model, node);

    advance();
    if (decision) {
        if (verb == kVerbMinDecision)
            f.min_decision_used = 1;
        else
            f.max_decision_used = 1;
        if (current() != kKwOn && current() != kKwTo && current() != kKwAbout)
            raise_error_text("Expected \"on\", \"to\", or \"about\"");
    } else {
        f.chance_used = 1;
        if (current() != kKwOn && current() != kKwOf) raise_error_text("Expected \"on\" or \"of\"");
    }
    // Saved before read_branch_keyword reads the event name, which moves name_column. Later
    // clauses are recognised by this column.
    const int clause_column = scanner_globals.the_scanner.name_column;
    read_branch_keyword(model);

    BranchGroup* group = new_group(model, node);
    node->first_group = group;
    // The next append writes the next field of whatever main_sequence_last points to, so a
    // BranchGroup must share the leading layout of SequenceNode.
    model.main_sequence_last = reinterpret_cast<SequenceNode*>(group);
    // The enclosing group is kept for the tree level below. After a nested statement returns, an
    // outer one makes its own next group current before it parses another clause.
    BranchGroup* enclosing = f.current_group;
    f.current_group = group;

    // A name followed by a colon is refused for decisions. The peeked token stays held as
    // look-ahead, and the advance after the event checks picks it up.
    if (current() != kTokenName ||
        (decision && scan_peek_token(scanner_globals.the_scanner) == kOpColon))
        raise_error_text("Expected event name (unnamed events no longer supported).");
    Event* e = lookup_event(model, kNoCheck);
    if (!e) raise_engine_error(kErrExpectedEventName);
    // The flags are altered while the clauses are parsed and restored from here at the end, so a
    // sibling branch sees the event as it was before.
    const std::uint32_t saved_flags = e->flags;

    // The level is the smallest depth at which the event occurs, negative meaning not yet set. An
    // event first met below a level 2 event gets 3, drops to 1 when met below a level 0 event, and
    // stays 1 if met deeper again.
    if (!enclosing) {
        e->tree_level = 0;
    } else if (enclosing->owner && enclosing->owner->event) {
        std::int32_t candidate = enclosing->owner->event->tree_level + 1;
        if (e->tree_level < 0 || e->tree_level > candidate) e->tree_level = candidate;
    }

    if (decision) {
        if (e->kind != kEventDecision) raise_error_text("Expected decision name");
        // Decisions are numbered in the order they are first met; a decision repeated in another
        // branch keeps its number.
        if (e->decision_number < 0) e->decision_number = f.decision_counter++;
    } else {
        if (e->kind != kEventChance) raise_engine_error(kErrExpectedChanceEvent);
        // Overrides come before the "dont" test below, so a gamble switched off by a run meets the
        // same restriction as one written with "dont".
        node->flags = apply_gamble_overrides(model, *e, node->flags);
        if (node->flags & kNodeDont) {
            // A chance event that is not gambled may not have a state or statename symbol among
            // its dependants.
            for (InfluenceLink* l = e->dependants; l; l = l->next_of_event)
                if (l->symbol &&
                    (l->symbol->kind == kSymbolState || l->symbol->kind == kSymbolStatename))
                    raise_engine_error(kErrDontLotteryScope);
        }
    }

    node->event = e;
    if (initial) f.initial_decision_event = e;
    node->kind = 1;

    BranchGroup* stashed = nullptr;
    // The event is already open further up this path. Where the setting allows that, the outer
    // group is set aside here and put back after the last clause, so the outer clause continues
    // with its own group.
    if ((e->flags & kEventActive) && e->current_group) {
        if (!compiler_engine().setting(&model, RunSetting::AllowEventAlreadyActive))
            raise_engine_error(kErrEventAlreadyActive);
        stashed = e->current_group;
        e->current_group = nullptr;
    }

    node->state_count = e->state_count;
    if (decision) {
        // A plain assignment: the event's other flag bits are dropped until saved_flags is
        // restored.
        e->flags = kEventActive;
    } else {
        node->branch_slots = static_cast<std::uint8_t*>(
            sequence_alloc(model, kBranchSlotBytes * static_cast<std::size_t>(e->state_count)));
        record_node_conditioning(model, node, 0);
        node->flags |= kNodeProbabilitiesStale | kNodeNotRolledBack;
        // An event that is not gambled does not count as active below this node, so the same event
        // may be gambled further down the path without the already-active error.
        if (node->flags & kNodeDont) e->flags = 0;
    }

    advance();
    // Without a dot after the name, one clause covers all states in their natural order. No
    // further clause is looked for, so a clause keyword that ends the continuation is left to an
    // enclosing statement.
    if (current() != kOpDot) {
        group->state_count = e->state_count;
        group->states = static_cast<std::int32_t*>(
            sequence_alloc(model, sizeof(std::int32_t) * static_cast<std::size_t>(e->state_count)));
        for (int s = 0; s < e->state_count; ++s) group->states[s] = s;
        e->current_group = group;
        parse_sequence_continuation(model);
    } else {
        // Scratch table of two ints per state, shared by all clauses so that a state taken twice
        // is noticed. It relies on sequence_alloc filling it with zeros.
        auto* taken = static_cast<std::int32_t*>(sequence_alloc(
            model, 2 * sizeof(std::int32_t) * static_cast<std::size_t>(e->state_count)));
        for (int clause = 1;; ++clause) {
            advance();
            read_clause_states(model, *e, group, clause, taken);
            e->current_group = group;
            parse_sequence_continuation(model);

            const int k = current();
            // A decision goes on with "on", "to" or "about", a chance node with "on" or "of", and
            // just in the column of its first clause. With an outer "on" in column 4 and an inner
            // one in column 10, a new "on" in column 4 ends the inner statement and is taken by
            // the outer one.
            const bool ours =
                decision ? (k == kKwOn || k == kKwTo || k == kKwAbout) : (k == kKwOn || k == kKwOf);
            if (!ours || scanner_globals.the_scanner.name_column != clause_column) break;
            read_branch_keyword(model);
            if (current() != kTokenName) raise_engine_error(kErrExpectedEventName);
            if (scanner_globals.the_scanner.current.view() !=
                std::string_view(e->name, e->name_length))
                raise_error_text("Different events specified for same lottery");
            // Later clauses must name their states, since the form without a dot already covers
            // all of them.
            if (advance() != kOpDot) raise_engine_error(kErrExpectedEventName);
            BranchGroup* next = new_group(model, node);
            group->next_group = next;
            next->previous_group = group;
            group = next;
            // Moves the append point from the end of the previous clause's chain to the new group;
            // otherwise the clause's statements would be linked into the branch before it.
            model.main_sequence_last = reinterpret_cast<SequenceNode*>(group);
            f.current_group = group;
        }
        pool_free(model.compile_pool, taken);
    }

    e->flags = saved_flags;
    e->current_group = stashed;
    close_event_node(model, previous_open);
    build_lottery_cache(model, node);
    // close_event_node unlinks the node but leaves the depth count alone, so the level taken by
    // open_event_node is given back here.
    --f.open_depth;
}

void parse_decision(CompiledModel& model) {
    SequenceFields& f = sequence_fields(model);
    SequenceParserState& st = sequence_globals.sequence_parser_state;
    std::int32_t verb = kVerbMaxDecision;
    if (current() == kKwMake) {
        advance();
        if (!current_is_name("a")) raise_error_text("Expected \"a\"");
        advance();
        if (current() == kKwMin) {
            // Warns once until reset_sequence_parser_state clears the mark, however many minimised
            // decisions follow.
            if (st.utility_scope && !st.min_warning_given) {
                st.min_warning_given = 1;
                show_warning(
                    "A minimized decision exists within the scope of a utility specification");
            }
            st.form = kFormMakeMinDecision;
            verb = kVerbMinDecision;
            advance();
        } else if (current() == kKwMax) {
            st.form = kFormMakeMaxDecision;
            advance();
        } else {
            st.form = kFormMakeDecision;
        }
        // The bracketed index stands between the verb words and "decision", as in "make a max[1]
        // decision"; the second check for "decision" follows after the bracket.
        if (current() != kKwDecision && current() != kOpLBracket)
            raise_error_text("Expected \"decision\" or objective function index");
    } else {
        st.form = kFormDecide;
        // Peeking leaves "decide" current when no bracket follows. parse_event_statement begins
        // with an advance and therefore expects the last token of the verb part, "decide",
        // "decision" or "]", to be current.
        if (scan_peek_token(scanner_globals.the_scanner) == kOpLBracket) advance();
    }

    bool initial = false;
    // The initial decision is the first one parsed, provided no chance node came before it;
    // parse_event_statement stores its event.
    if (!f.chance_used && !f.initial_decision_found) {
        f.initial_decision_found = 1;
        initial = true;
    }
    std::int32_t objective = 0;
    if (current() == kOpLBracket) {
        advance();
        double v = evaluate_expression_now(model, 1);
        // Unlike state numbers, the index counts from 0: with two objectives, 0 and 1 are valid
        // and 2 is refused. A fraction is cut, so 1.9 selects 1.
        auto index = static_cast<std::int64_t>(v);
        if (index < 0 || index >= f.objective_count)
            raise_error_text("Invalid objective function index");
        objective = static_cast<std::int32_t>(index);
        if (current() != kOpRBracket) raise_error_text("Expected right bracket");
        if (st.form != kFormDecide) {
            advance();
            if (current() != kKwDecision) raise_error_text("Expected \"decision\"");
        }
    }
    parse_event_statement(model, verb, 0, objective, initial);
}

// "chance"/"gamble" or "take a chance"/"take a gamble", with the form base
// for "chance" (7, 11 or 15).
void read_chance_words(std::uint16_t chance_form) {
    // Leaves "chance" or "gamble" as the current token. With base 7 the forms are 5 "take a
    // chance", 6 "take a gamble", 7 "chance" and 8 "gamble"; bases 11 and 15 give 9 to 12 and 13
    // to 16, so the three ranges do not overlap.
    SequenceParserState& st = sequence_globals.sequence_parser_state;
    // chance_form - 2 and - 1 are the "take a" forms; chance_form + 1 is "gamble".
    if (current() == kKwChance) {
        st.form = chance_form;
    } else if (current() == kKwGamble) {
        st.form = static_cast<std::uint16_t>(chance_form + 1);
    } else if (current() == kKwTake) {
        advance();
        if (!current_is_name("a")) raise_error_text("Expected \"a\"");
        advance();
        if (current() == kKwChance)
            st.form = static_cast<std::uint16_t>(chance_form - 2);
        else if (current() == kKwGamble)
            st.form = static_cast<std::uint16_t>(chance_form - 1);
        else
            raise_error_text("Expected \"chance\" or \"gamble\"");
    } else {
        raise_error_text("Expected \"chance\" or \"gamble\"");
    }
}

void parse_chance(CompiledModel& model) {
    SequenceParserState& st = sequence_globals.sequence_parser_state;
    std::uint16_t flags = 0;
    const int first = current();
    if (first == kKwGamble) {
        st.form = kFormGamble;
    } else if (first == kKwChance) {
        st.form = kFormChance;
    } else if (first == kKwTake) {
        read_chance_words(kFormChance);
    } else {
        // parse_sequence_statement sends five words here, so "dont" and "always" are what remains.
        // The opposite word right after either is refused before the chance words are read.
        const bool dont = first == kKwDont;
        flags = dont ? kNodeDont : kNodeAlways;
        advance();
        if (current() == (dont ? kKwAlways : kKwDont))
            raise_error_text("\"dont\" and \"always\" may not be used together");
        read_chance_words(dont ? kFormDontChance : kFormAlwaysChance);
    }
    parse_event_statement(model, kVerbChance, flags, 0, false);
}

void parse_label(CompiledModel& model) {
    SequenceFields& f = sequence_fields(model);
    // This view points into the scanner's current token, so the name must be copied into the label
    // before the advance below replaces the text.
    std::string_view name = scanner_globals.the_scanner.current.view();
    for (SequenceLabel* l = f.labels; l; l = l->next)
        if (std::string_view(l->name, l->name_length) == name) raise_error_text("Duplicate label");
    auto* label = static_cast<SequenceLabel*>(sequence_alloc(model, sizeof(SequenceLabel)));
    if (!model.main_sequence_last) raise_error_text("Sequence may not start with label");
    label->next = f.labels;
    f.labels = label;
    // A label is recorded as the node before it, because its own statement has no node yet; the
    // labelled statement is the one later linked behind that node. This is why a label cannot come
    // first.
    label->position = model.main_sequence_last;
    // Besides the model's list of all labels, a second chain holds those still waiting for a
    // "continue".
    label->next_open = sequence_globals.sequence_parser_state.open_labels;
    sequence_globals.sequence_parser_state.open_labels = label;
    label->name_length = static_cast<std::uint16_t>(name.size());
    std::memcpy(label->name, name.data(), name.size());
    if (advance() != kOpColon) raise_error_text("Expected colon after label");
    advance();
    parse_sequence_statement(model);
}

void parse_set(CompiledModel& model) {
    SequenceFields& f = sequence_fields(model);
    sequence_globals.sequence_parser_state.form = kFormSet;
    if (advance() != kTokenName) raise_engine_error(kErrExpectedEventName);
    Event* e = lookup_event(model, kMustExist);
    // An event open on this path through a branch group cannot be set as well; controlled events
    // are exempt.
    if ((e->flags & kEventActive) && e->kind != kEventControlled && e->current_group)
        raise_engine_error(kErrEventAlreadyActive);
    if (advance() != kOpDot) raise_engine_error(kErrExpectedPeriod);
    advance();
    parse_state_name(model, *e, false);

    const std::uint32_t saved_flags = e->flags;
    // The event counts as active for the statements after the set, and its old flags return once
    // the whole continuation is parsed.
    e->flags |= kEventActive;
    auto* node = static_cast<SetNode*>(sequence_alloc(model, sizeof(SetNode)));
    node->verb = kVerbSet;
    node->event = e;
    node->state = e->current_state;
    append_sequence_node(model, node);
    node->next_set = f.set_nodes;
    f.set_nodes = node;
    parse_sequence_continuation(model);
    e->flags = saved_flags;

    // Made once per model, after the continuation, so in a chain of sets the last one creates it
    // and the earlier ones find it present. Its group points to an owner inside the same
    // allocation.
    if (!f.set_placeholder) {
        f.set_placeholder =
            static_cast<SetPlaceholderGroup*>(sequence_alloc(model, sizeof(SetPlaceholderGroup)));
        f.set_placeholder->group.owner = &f.set_placeholder->owner;
    }
}

void parse_use(CompiledModel& model) {
    SequenceParserState& st = sequence_globals.sequence_parser_state;
    advance();
    std::int32_t verb;
    int count;
    if (current() == kKwTolerance) {
        st.form = kFormUseTolerance;
        verb = kVerbTolerance;
        count = 1;
    } else if (current() == kKwUtility) {
        st.form = kFormUseUtility;
        model.objective_nonlinear = 1;
        verb = kVerbUtility;
        count = 2;
    } else {
        raise_error_text("Expected \"tolerance\" or \"utility\"");
    }
    model.utility_defined = 1;
    // parse_payoff_statement also parses everything after the expressions, so the scope covers the
    // rest of this path. Restoring the old value keeps sibling clauses out of it.
    const std::int32_t saved_scope = st.utility_scope;
    st.utility_scope = 1;
    parse_payoff_statement(model, verb, count);
    st.utility_scope = saved_scope;
}

void parse_continue(CompiledModel& model) {
    SequenceParserState& st = sequence_globals.sequence_parser_state;
    if (!st.open_labels) raise_error_text("Continue must be within a perform or label definition");
    // One "continue" resolves all open labels at once: each gets the node parsed last as its
    // continue position. The link is saved before it is cleared, or the walk would stop after the
    // first label.
    for (SequenceLabel* l = st.open_labels; l;) {
        SequenceLabel* below = l->next_open;
        l->continue_position = model.main_sequence_last;
        l->next_open = nullptr;
        l = below;
    }
    st.open_labels = nullptr;
    advance();
    parse_sequence_statement(model);
}

}  // namespace

// ---- Shared steps -------------------------------------------------------------------------

SequenceFields& sequence_fields(CompiledModel& model) { return model.sequence; }

// Forgets the lists without freeing their nodes, which live in the compile pool.
void reset_sequence_fields(CompiledModel& model) { model.sequence = SequenceFields{}; }

// Clears none of the fields that reset_sequence_parser_state clears, and the reverse holds too; a
// fresh start needs both.
void reset_perform_state() {
    sequence_globals.sequence_parser_state.continuation_attached = 0;
    sequence_globals.sequence_parser_state.leaf_count = 0;
    sequence_globals.sequence_parser_state.open_labels = nullptr;
}

void reset_sequence_parser_state() {
    sequence_globals.sequence_parser_state.connective = 0;
    sequence_globals.sequence_parser_state.form = 0;
    sequence_globals.sequence_parser_state.utility_scope = 0;
    sequence_globals.sequence_parser_state.min_warning_given = 0;
}

void* sequence_alloc(CompiledModel& model, std::size_t bytes) {
    // The limit is tested on the full size, before the cast to 32 bits could cut it.
    if (bytes > kPoolMaxChunk) raise_engine_error(kErrInsufficientMemory);
    void* p = pool_alloc_checked(model.compile_pool, static_cast<std::uint32_t>(bytes));
    // Callers depend on the zeros: links start as null, flags and counts as 0, and states in the
    // taken table as free.
    std::memset(p, 0, bytes);
    return p;
}

void append_sequence_node(CompiledModel& model, void* node) {
    // The argument is untyped, so any node passed in must begin with the SequenceNode fields.
    auto* n = static_cast<SequenceNode*>(node);
    stamp(n);
    if (model.main_sequence_last)
        model.main_sequence_last->next = n;
    else
        model.main_sequence = n;
    model.main_sequence_last = n;
}

EventNode* open_event_node(CompiledModel& model, EventNode* node) {
    SequenceFields& f = sequence_fields(model);
    // Tested before anything is linked, so a refused node leaves the chain and the count
    // unchanged. The outermost node gets depth 0.
    if (f.open_depth >= kMaxSequenceNesting)
        raise_error_text("Decision tree nested too deeply (more than " +
                         std::to_string(kMaxSequenceNesting) +
                         " levels of decision and chance nodes)");
    EventNode* previous = f.innermost_open;
    if (previous)
        previous->next_open = node;
    else
        f.outermost_open = node;
    f.innermost_open = node;
    node->depth = f.open_depth++;
    return previous;
}

void close_event_node(CompiledModel& model, EventNode* previous) {
    SequenceFields& f = sequence_fields(model);
    // The argument must be what open_event_node returned for the node being closed, and nodes must
    // be closed innermost first.
    f.innermost_open = previous;
    if (previous)
        previous->next_open = nullptr;
    else
        f.outermost_open = nullptr;  // no open node is left
}

void push_event_node(CompiledModel& model, EventNode* node) {
    SequenceFields& f = sequence_fields(model);
    // Links the newest node first, so the list runs opposite to the order of the text.
    node->next_in_model = f.event_nodes;
    f.event_nodes = node;
}

bool lottery_optimization_on(CompiledModel& model) {
    return compiler_engine().setting(&model, RunSetting::LotteryOptimization) != 0;
}

// ---- Statements ---------------------------------------------------------------------------

void read_branch_keyword(CompiledModel&) {
    SequenceParserState& st = sequence_globals.sequence_parser_state;
    st.form = kFormBranchClause;
    switch (current()) {
    case kKwOn:
        st.connective = kConnectiveOn;
        break;
    case kKwOf:
        st.connective = kConnectiveOf;
        break;
    case kKwTo:
        st.connective = kConnectiveTo;
        break;
    // parse_event_statement checks the keyword before it calls, so from there "about" is the one
    // word left for this case.
    default:
        st.connective = kConnectiveAbout;
        break;
    }
    advance();
}

void parse_sequence_continuation(CompiledModel& model) {
    const int k = current();
    // A path may end without "stop", at the end of the text or at a clause keyword, which stays
    // current for the statement that owns it.
    if (k == kTokenEnd || is_clause_keyword(k)) return;
    if (k == kKwThen)
        sequence_globals.sequence_parser_state.connective = kConnectiveThen;
    else if (k == kKwAnd)
        sequence_globals.sequence_parser_state.connective = kConnectiveAnd;
    else
        raise_error_text("Expected \"then\" or \"and\"");
    advance();
    parse_sequence_statement(model);
}

void parse_payoff_statement(CompiledModel& model, std::int32_t verb, int count) {
    // The value cells lie directly behind the node in one allocation, so the size of PayoffNode
    // must remain a multiple of the alignment of ValueCell.
    const std::size_t bytes =
        sizeof(PayoffNode) + sizeof(ValueCell) * static_cast<std::size_t>(count);
    auto* node = static_cast<PayoffNode*>(sequence_alloc(model, bytes));
    node->verb = verb;
    node->cells = reinterpret_cast<ValueCell*>(reinterpret_cast<char*>(node) + sizeof(PayoffNode));
    append_sequence_node(model, node);
    advance();
    // Publishes the address of the node's cell pointer before the expressions are compiled; the
    // next payoff statement replaces it.
    sequence_globals.current_payoff_cells = &node->cells;

    ExpressionModes modes;
    const bool risk = verb == kVerbTolerance || verb == kVerbUtility;
    modes.no_event_dependence = risk ? 1 : 0;
    modes.prob_allowed = (verb == kVerbPay || verb == kVerbReceive) ? 1 : 0;
    modes.utility_mode = verb == kVerbUtility ? 1 : 0;
    // Reads exactly count expressions. With a count of 2, a single one fails on the missing comma,
    // and a third fails in the continuation, which wants "then" or "and".
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (current() != kOpComma) raise_engine_error(kErrExpectedComma);
            advance();
        }
        compile_expression(model, &node->cells[i], modes, nullptr);
    }
    parse_sequence_continuation(model);
}

void parse_sequence_statement(CompiledModel& model) {
    // Recursion deepens with every statement in a chain, not just with nested events: a thousand
    // payments joined by "then" are a thousand levels. The limit in open_event_node counts
    // decision and chance nodes alone.
    check_native_stack();
    SequenceParserState& st = sequence_globals.sequence_parser_state;
    SequenceFields& f = sequence_fields(model);
    switch (current()) {
    case kTokenName:
        parse_label(model);
        return;
    case kKwPay:
    case kKwLose:
    case kKwGet:
    case kKwReceive: {
        const int k = current();
        // The form keeps the word that was written, while the verb keeps just the direction:
        // "lose" becomes kVerbPay and "get" becomes kVerbReceive.
        st.form = k == kKwPay    ? kFormPay
                  : k == kKwLose ? kFormLose
                  : k == kKwGet  ? kFormGet
                                 : kFormReceive;
        f.payoffs_used = 1;
        parse_payoff_statement(model, (k == kKwGet || k == kKwReceive) ? kVerbReceive : kVerbPay,
                               f.attribute_count);
        return;
    }
    case kKwUse:
        parse_use(model);
        return;
    case kKwSet:
        parse_set(model);
        return;
    case kKwStop:
    case kKwQuit: {
        // No continuation is parsed after a stop, so the path ends here and the next token is
        // judged by whichever statement called.
        st.form = current() == kKwStop ? kFormStop : kFormQuit;
        auto* node = static_cast<StopNode*>(sequence_alloc(model, sizeof(StopNode)));
        node->verb = kVerbStop;
        append_sequence_node(model, node);
        advance();
        return;
    }
    case kKwMake:
    case kKwDecide:
        parse_decision(model);
        return;
    case kKwGamble:
    case kKwChance:
    case kKwTake:
    case kKwDont:
    case kKwAlways:
        parse_chance(model);
        return;
    case kKwPerform:
        parse_perform_statement(model);
        return;
    case kKwContinue:
        parse_continue(model);
        return;
    default:
        raise_error_text("Expected verb (decide, gamble, receive, perform, set, use, ...)");
    }
}

// ---- Branch states --------------------------------------------------------------------------

std::int32_t sequence_branch_state(CompiledModel&, const EventNode* node, int i) {
    // Numbers branches across the clauses in order. With clauses of 2 and 3 states, branch 3
    // passes the first group as 3 - 2 = 1 and yields entry 1 of the second; branch 5 runs off the
    // end and gives -1.
    if (i < 0) return -1;
    for (const BranchGroup* g = node->first_group; g; g = g->next_group) {
        if (i < g->state_count) return g->states[i];
        i -= g->state_count;
    }
    return -1;
}

const char* sequence_state_name(CompiledModel& model, const EventNode* node, int i) {
    std::int32_t s = sequence_branch_state(model, node, i);
    // Null stands for a branch out of range, a node without an event or an event without state
    // names, so callers must test the result.
    if (s < 0 || !node->event || !node->event->state_names) return nullptr;
    return node->event->state_names[s]->text;
}

}  // namespace jov
