/*
 * Compiles small program texts with the sequence parser and checks the tree, the statistics and
 * the error reports that come out. The shared fixture parses event definitions, then the
 * statements after "sequence:", flushes the dependent sets and tallies the paths; helper functions
 * turn the finished tree into one line of text, so a whole tree can be compared as a string.
 * Parser, scanner and run options are globals, so a test that runs several programs tears down,
 * releases the model and sets up again before each one. Later tests use the same fixture for
 * sequence copies, lottery caches, run flags, gamble overrides, series plans and the nesting
 * limit.
 */
#include "lang/sequence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/declarations.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// ---- Fixture: a program of event definitions and one sequence ---------------------------------

class SequenceTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    // Runs before each test body and again by hand inside the loops over cases. It must therefore
    // bring the parser globals and the model's sequence fields back to their starting state by
    // itself, whatever the previous program left behind.
    void SetUp() override {
        fixture::reset_parser_globals();
        reset_sequence_fields(model);
        install_sequence_expression_services();
        expression_globals.compiling_program = 1;
    }

    // Also called by hand in the loops, and often after compile() or failure() has already
    // flushed. The flush therefore has to accept a model with no sets left. It comes before the
    // compiler goes idle and before the callers release the model whose sets it walks.
    void TearDown() override {
        flush_dependent_sets(model);
        fixture::leave_compiler_idle();
    }

    // A value with one constant cell, as the declaration parser would leave it.
    void add_value(std::string_view name, double v) {
        // A failed ASSERT leaves only this helper, not the calling test; that is also why the
        // helper returns void. The lookup must give null here, so adding the same name twice to
        // one model is reported as a failure.
        ASSERT_EQ(lookup_value_name(model, name, kMustNotExist, false), nullptr);
        Symbol* s = new_symbol(model, kKwValue, name);
        // The cell comes from the model's compile pool and is not freed here. A null code pointer
        // together with the valid flag marks a plain constant, the same pair of conditions
        // render_node tests before it prints a number.
        auto* cell =
            static_cast<ValueCell*>(pool_alloc_checked(model.compile_pool, sizeof(ValueCell)));
        *cell = ValueCell{kCellCompiled | kCellValid, nullptr, v};
        s->cells = cell;
        s->cell_count = 1;
    }

    // Reads the program as the program parser does: event definitions, then
    // "sequence", ":" and the statements, which must reach the end of the
    // text; then the set flush and the tally.
    void compile(const std::string& text) {
        // The scanner works with one token of lookahead: current_kind is already the first token
        // when the loop below tests it. An error thrown while parsing skips the flush and the
        // close further down, so failure() repeats both in its cleanup.
        fixture::open_program_text(text, "sequence");
        // Each round handles one definition and relies on parse_event_definition leaving the
        // scanner on the next keyword. The first token that is neither "chance" nor "decision"
        // ends the loop and has to be "sequence".
        while (scanner_globals.the_scanner.current_kind == kKwChance ||
               scanner_globals.the_scanner.current_kind == kKwDecision) {
            int kind = scanner_globals.the_scanner.current_kind == kKwChance ? kEventChance
                                                                             : kEventDecision;
            // Steps over the keyword, since its meaning is passed on as the kind and the
            // definition parser starts at the event name.
            scan_next_token(scanner_globals.the_scanner);
            parse_event_definition(model, kind, 0);
        }
        ASSERT_EQ(scanner_globals.the_scanner.current_kind, kKwSequence);
        ASSERT_EQ(scan_next_token(scanner_globals.the_scanner), kOpColon);
        scan_next_token(scanner_globals.the_scanner);
        // Both switches are on just while the statements are parsed. Influence tracking must be on
        // before the first statement, because the dependence of a chance node on the nodes around
        // it is recorded while those nodes are still open.
        expression_globals.compiling_sequence_section = 1;
        sequence_globals.influence_tracking = 1;
        parse_sequence_statement(model);
        // The statement parser stops at the first token it cannot continue with and does not
        // complain itself. In "get 1 then stop then get 2" it stops at the second "then", column
        // 16, and this check turns the remainder into an error.
        if (scanner_globals.the_scanner.current_kind != kTokenEnd)
            raise_error_text("Unexpected data after end of sequence specification");
        flush_dependent_sets(model);
        expression_globals.compiling_sequence_section = 0;
        sequence_globals.influence_tracking = 0;
        fixture::close_program_text();
        // The statistics are cleared first because the tally adds to them. It starts with a weight
        // of 1.0 for the root, and the count is multiplied by the branches on the way down: two
        // launch states times two demand states give 4.
        reset_sequence_statistics(model);
        tally_sequence(model, model.main_sequence, 1.0);
    }

    using Failure = fixture::ParseFailure;

    // Compiles a text that is expected to fail and returns the message with its line and column.
    // The second lambda does the flush and the close that compile() did not reach.
    Failure failure(const std::string& text) {
        return fixture::parse_failure(
            text, [&] { compile(text); },
            [&] {
                flush_dependent_sets(model);
                fixture::close_program_text();
            });
    }

    SequenceFields& fields() { return sequence_fields(model); }

private:
    // These members are constructed before SetUp runs and destroyed after TearDown, in reverse
    // order of declaration, so what they hold spans the whole test, including the rounds in which
    // SetUp and TearDown are called by hand.
    fixture::BatchSession batch_;
    fixture::ErrorHooksCleared hooks_{fixture::kParserErrorHooks};
    fixture::CompilerServicesSaved services_;
};

// ---- Rendering of a tree
// --------------------------------------------------------------------------- verb(form,connective)
// for each node; an event node lists its groups as [clause-word states: branch | ...]; a payoff
// shows its first cell's constant or "ref" for compiled code.

const char* verb_word(std::int32_t verb) {
    // Several words share one verb, and the form number printed beside it tells them apart: "pay
    // 70" gives pay(20,1) and "lose 1" gives pay(19,1), while "stop" and "quit" give forms 24 and
    // 25. A verb not listed here prints as "?", so it shows up as a mismatch in the compared
    // string.
    switch (verb) {
    case kVerbPay:
        return "pay";
    case kVerbMaxDecision:
        return "max";
    case kVerbMinDecision:
        return "min";
    case kVerbSet:
        return "set";
    case kVerbStop:
        return "stop";
    case kVerbChance:
        return "chance";
    case kVerbReceive:
        return "receive";
    case kVerbUtility:
        return "utility";
    case kVerbTolerance:
        return "tolerance";
    default:
        return "?";
    }
}

// %g drops trailing zeros, so 70.0 becomes "70" and the expected trees can be written with plain
// integers. Its longest output is far shorter than the 32 bytes of the buffer.
std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Declared ahead because render and render_event call each other: a group's branch is itself a
// chain of nodes.
std::string render(const SequenceNode* node);

// Renders one node that is not an event node. The verb decides which node type the pointer is cast
// to, so a new verb with a different layout needs its own case here before any of its fields are
// read.
std::string render_node(const SequenceNode* node) {
    std::string out = verb_word(node->verb);
    out += "(" + std::to_string(node->form) + "," + std::to_string(node->connective) + ")";
    switch (node->verb) {
    case kVerbPay:
    case kVerbReceive:
    case kVerbTolerance:
    case kVerbUtility: {
        // A payoff may have more than one cell, as "use utility 1, 2" does, but just the first is
        // shown. "get Payoff" prints "ref" even though Payoff is a constant, because the payoff's
        // own cell refers to the value through code.
        const ValueCell& c = reinterpret_cast<const PayoffNode*>(node)->cells[0];
        out +=
            " " + ((c.flags & kCellValid) && !c.code ? number_text(c.value) : std::string("ref"));
        break;
    }
    case kVerbSet: {
        // The state is printed as its index from 0, unlike in a group, where the name is used:
        // "set Oil.wet" gives "Oil.1". The name is built with its stored length, so it needs no
        // terminating null.
        auto* s = reinterpret_cast<const SetNode*>(node);
        out += " " + std::string(s->event->name, s->event->name_length) + "." +
               std::to_string(s->state);
        break;
    }
    default:
        break;
    }
    return out;
}

// Prints the head of the node, then its groups in list order. The number before each colon is the
// clause word; in the expected trees 3 stands for "on", 4 for "of", 5 for "to" and 6 for "about".
std::string render_event(const EventNode* n) {
    std::string out = std::string(verb_word(n->verb)) + "(" + std::to_string(n->form) + "," +
                      std::to_string(n->connective) + ") " +
                      std::string(n->event->name, n->event->name_length) + " [";
    for (const BranchGroup* g = n->first_group; g; g = g->next_group) {
        if (g != n->first_group) out += " | ";
        out += std::to_string(g->connective) + ":";
        for (int i = 0; i < g->state_count; ++i) {
            // An event without a name table, or a state without an entry in it, falls back to the
            // state's index from 0.
            const StateName* name =
                n->event->state_names ? n->event->state_names[g->states[i]] : nullptr;
            out += (i ? "," : "") +
                   (name ? std::string(name->text, name->length) : std::to_string(g->states[i]));
        }
        // A group whose branch is empty prints its states and no arrow.
        if (g->next) out += " -> " + render(g->next);
    }
    return out + "]";
}

std::string render(const SequenceNode* node) {
    std::string out;
    for (; node; node = node->next) {
        if (!out.empty()) out += " ; ";
        // An event node ends its chain. What follows it hangs below its groups and is printed by
        // render_event, so the loop returns here instead of following the node's next pointer.
        if (node->verb == kVerbMaxDecision || node->verb == kVerbMinDecision ||
            node->verb == kVerbChance)
            return out + render_event(reinterpret_cast<const EventNode*>(node));
        out += render_node(node);
    }
    return out;
}

// ---- Programs that compile
// ----------------------------------------------------------------------------

const char* const kLaunch =
    "decision Launch.{go, hold};\n"
    "chance Demand.{strong, weak} = {0.4};\n";
// Three states with two probabilities: as in the other unconditioned chance events here, the list
// is one shorter than the states.
const char* const kDrill =
    "decision Drill.{drill, skip};\n"
    "chance Oil.{dry, wet, soaking} = {0.5, 0.3};\n";
const char* const kBid =
    "decision Bid.{high, low};\n"
    "chance Win.{yes, no} = {0.3};\n";

// One program and what it must produce. The sequence is appended after the events and "sequence:",
// and the path count is a double because that is what the tally keeps; the small whole numbers
// used here compare exactly.
struct TreeCase {
    const char* events;
    const char* sequence;
    std::string tree;
    double paths;
};

// In verb(form,connective) the second number tells how a step was joined: 0 for the first step of
// the sequence, 1 after "then", 2 after "and". Thus "of Oil.{3} and receive 2" gives
// receive(22,2), while the steps written after "then" show 1.
TEST_F(SequenceTest, SequencesBuildTheirTreeAndPathCount) {
    // Path counts follow the tree. Drill with three oil outcomes below "drill" and one payoff
    // below "skip" has 3 + 1 = 4. A set event counts once, so "set Oil.wet" before a two-way
    // decision gives 2. Line breaks in the texts matter: a second clause keyword stands exactly
    // under the first, as "to" does in column 7 under "decide to".
    const std::vector<TreeCase> cases = {
        {kLaunch, "decide on Launch then gamble on Demand then get Payoff",
         "max(4,0) Launch [3:go,hold -> chance(8,1) Demand [3:strong,weak -> receive(21,1) ref]]",
         4},
        {kDrill,
         "decide to Drill.drill then pay 70 then gamble on Oil.dry then get 0\n"
         "                                              on Oil.wet then get 120\n"
         "                                              on Oil.soaking then get 270\n"
         "       to Drill.skip then get 0",
         "max(4,0) Drill [5:drill -> pay(20,1) 70 ; chance(8,1) Oil [3:dry -> receive(21,1) 0"
         " | 3:wet -> receive(21,1) 120 | 3:soaking -> receive(21,1) 270] | 5:skip -> "
         "receive(21,1) 0]",
         4},
        {kBid, "use tolerance 400 then decide on Bid then gamble on Win then get Gain",
         "tolerance(17,0) 400 ; max(4,1) Bid [3:high,low -> chance(8,1) Win [3:yes,no -> "
         "receive(21,1) ref]]",
         4},
        // Clause states: "*" takes the free states from the last to the first,
        // a trailing comma is accepted, numbers count from 1.
        {kDrill, "gamble on Oil.{soaking, dry} then get 1\n       on Oil.{*} then get 2",
         "chance(8,0) Oil [3:soaking,dry -> receive(21,1) 1 | 3:wet -> receive(21,1) 2]", 3},
        {kDrill, "gamble on Oil.{*} then get 1",
         "chance(8,0) Oil [3:soaking,wet,dry -> receive(21,1) 1]", 3},
        {kDrill, "gamble of Oil.{wet, dry,} then lose 1\n       of Oil.{3} and receive 2",
         "chance(8,0) Oil [4:wet,dry -> pay(19,1) 1 | 4:soaking -> receive(22,2) 2]", 3},
        // Held lotteries count once per clause; "always" and the long forms.
        {kDrill, "dont gamble on Oil then get 1",
         "chance(12,0) Oil [3:dry,wet,soaking -> receive(21,1) 1]", 1},
        {kDrill,
         "dont take a chance on Oil.{dry, wet} then get 1\n                   on Oil.soaking then "
         "get 2",
         "chance(9,0) Oil [3:dry,wet -> receive(21,1) 1 | 3:soaking -> receive(21,1) 2]", 2},
        {kDrill, "always take a gamble on Oil then make a min decision about Drill then get 1",
         "chance(14,0) Oil [3:dry,wet,soaking -> min(1,1) Drill [6:drill,skip -> receive(21,1) 1]]",
         6},
        {kDrill, "take a chance on Oil then make a decision on Drill then stop",
         "chance(5,0) Oil [3:dry,wet,soaking -> max(3,1) Drill [3:drill,skip -> stop(24,1)]]", 6},
        {kDrill, "set Oil.wet then make a max decision to Drill then quit",
         "set(23,0) Oil.1 ; max(2,1) Drill [5:drill,skip -> stop(25,1)]", 2},
        // A clause keyword in another column belongs to the enclosing node.
        {kLaunch,
         "decide to Launch.go then gamble on Demand.strong then get 1\n"
         "                                on Demand.weak then get 2\n"
         "       to Launch.hold then get 0",
         "max(4,0) Launch [5:go -> chance(8,1) Demand [3:strong -> receive(21,1) 1 | 3:weak -> "
         "receive(21,1) 2] | 5:hold -> receive(21,1) 0]",
         3},
        // The grammar's own form of two decision clauses: the clause keyword
        // comes before the event name each time.
        {kLaunch, "decide about Launch.go then get 1\n       about Launch.hold then get 2",
         "max(4,0) Launch [6:go -> receive(21,1) 1 | 6:hold -> receive(21,1) 2]", 2},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.sequence);
        // Gives each case a fresh model. The order matters: flush the sets while the model still
        // holds them, release it, then let SetUp reset the fields of the emptied model.
        TearDown();
        model.Release();
        SetUp();
        // Added again each round because the release dropped them, and before compile() because
        // "get Payoff" and "get Gain" look the names up while parsing.
        add_value("Payoff", 10);
        add_value("Gain", 20);
        ASSERT_NO_THROW(compile(std::string(c.events) + "sequence:\n" + c.sequence));
        EXPECT_EQ(render(model.main_sequence), c.tree);
        EXPECT_EQ(fields().path_count, c.paths);
    }
}

// Follows one decision with one chance node below it through the fields that later stages read:
// depths, links between groups and nodes, the model's list of event nodes, and the usage flags.
TEST_F(SequenceTest, NodesRecordDepthLevelsAndModelFlags) {
    add_value("Payoff", 10);
    compile(std::string(kLaunch) +
            "sequence:\ndecide on Launch then gamble on Demand then get Payoff");
    // The main sequence is a chain of generic nodes. The cast is valid because the program's first
    // statement is a decision, and the same reasoning holds one level down for the chance node in
    // its first group.
    auto* decision = reinterpret_cast<EventNode*>(model.main_sequence);
    auto* chance = reinterpret_cast<EventNode*>(decision->first_group->next);
    Event* launch = model.FindEvent("Launch");
    Event* demand = model.FindEvent("Demand");

    EXPECT_EQ(decision->kind, 1);
    EXPECT_EQ(decision->depth, 0);
    EXPECT_EQ(chance->depth, 1);
    EXPECT_EQ(decision->enclosing_group, nullptr);
    EXPECT_EQ(chance->enclosing_group, decision->first_group);
    EXPECT_EQ(decision->first_group->owner, decision);
    // A new chance node starts with both flags set, meaning its probabilities and its rolled-back
    // value still have to be worked out.
    EXPECT_EQ(chance->flags, kNodeProbabilitiesStale | kNodeNotRolledBack);
    EXPECT_NE(chance->branch_slots, nullptr);
    EXPECT_EQ(decision->branch_slots, nullptr);
    // The conditioning list ends at an entry with a null event. An event without conditions still
    // gets a list, holding nothing but that end mark, so the pointer is checked before the entry
    // is read.
    ASSERT_NE(chance->conditioning, nullptr);
    EXPECT_EQ(chance->conditioning[0].event, nullptr);  // Demand depends on no event
    EXPECT_EQ(launch->tree_level, 0);
    EXPECT_EQ(demand->tree_level, 1);
    EXPECT_EQ(launch->decision_number, 0);
    // Both events are restored to inactive, without a group, after their node closes.
    EXPECT_EQ(launch->flags & kEventActive, 0u);
    EXPECT_EQ(launch->current_group, nullptr);
    EXPECT_EQ(demand->current_group, nullptr);

    SequenceFields& f = fields();
    // Nodes are put at the front of the model's list as they are opened, so the innermost one,
    // opened last, comes first and leads back to the decision.
    EXPECT_EQ(f.event_nodes, chance);
    EXPECT_EQ(chance->next_in_model, decision);
    // After a complete parse nothing may remain open; a node left open here would become the
    // parent of whatever is parsed next.
    EXPECT_EQ(f.open_depth, 0);
    EXPECT_EQ(f.innermost_open, nullptr);
    EXPECT_EQ(f.outermost_open, nullptr);
    EXPECT_EQ(f.initial_decision_event, launch);
    EXPECT_EQ(f.max_decision_used, 1);
    EXPECT_EQ(f.chance_used, 1);
    EXPECT_EQ(f.payoffs_used, 1);
    // Levels count the payoff as well: decision, chance, payoff make 3. The decision depth counts
    // decisions alone and is 1.
    EXPECT_EQ(f.tree_levels, 3);
    EXPECT_EQ(f.max_decision_depth, 1);
    EXPECT_EQ(model.utility_defined, 0);

    // The branch number runs from 0. Launch has two states, so 1 is "hold" and 2 is past the end,
    // which gives -1 for the state and null for the name instead of an error.
    EXPECT_EQ(sequence_branch_state(model, decision, 1), 1);
    EXPECT_STREQ(sequence_state_name(model, decision, 1), "hold");
    EXPECT_EQ(sequence_branch_state(model, decision, 2), -1);
    EXPECT_EQ(sequence_state_name(model, decision, 2), nullptr);
}

// The branch number counts through the groups as written, not through the event's own state order.
// With groups {soaking, dry} and {wet}, branches 0, 1 and 2 are states 2, 0 and 1, and branch 3 is
// past the end.
TEST_F(SequenceTest, BranchStatesRunOverTheGroupsInOrder) {
    compile(std::string(kDrill) +
            "sequence:\ngamble on Oil.{soaking, dry} then get 1\n       on Oil.wet then get 2");
    auto* node = reinterpret_cast<EventNode*>(model.main_sequence);
    const std::vector<std::pair<int, const char*>> expected = {
        {2, "soaking"}, {0, "dry"}, {1, "wet"}, {-1, nullptr}};
    for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
        EXPECT_EQ(sequence_branch_state(model, node, i), expected[i].first) << i;
        const char* name = sequence_state_name(model, node, i);
        // The last entry expects a null name, so it is compared as a pointer; the others are
        // compared by their text.
        if (expected[i].second)
            EXPECT_STREQ(name, expected[i].second) << i;
        else
            EXPECT_EQ(name, nullptr) << i;
    }
}

TEST_F(SequenceTest, RiskAttitudeAndObjectiveIndex) {
    // Has to be set after SetUp, which resets these fields, and before compile(), which checks the
    // bracketed index while parsing.
    fields().objective_count = 2;
    compile(std::string(kLaunch) + kDrill +
            "sequence:\nuse utility 1, 2 then decide [1] on Launch then make a min [0] decision on "
            "Drill "
            "then get 1");
    EXPECT_EQ(model.utility_defined, 1);
    EXPECT_EQ(model.objective_nonlinear, 1);
    auto* utility = reinterpret_cast<PayoffNode*>(model.main_sequence);
    // "use utility 1, 2" keeps both numbers in one node, as two neighbouring cells.
    EXPECT_EQ(utility->cells[1].value, 2.0);
    auto* first = reinterpret_cast<EventNode*>(utility->next);
    // The number in brackets is stored on the decision it belongs to. The inner decision gets 0
    // from its own "[0]" and does not take over the 1 of the decision around it.
    EXPECT_EQ(first->objective, 1);
    EXPECT_EQ(first->verb, kVerbMaxDecision);
    auto* second = reinterpret_cast<EventNode*>(first->first_group->next);
    EXPECT_EQ(second->verb, kVerbMinDecision);
    EXPECT_EQ(second->objective, 0);
    EXPECT_EQ(fields().min_decision_used, 1);
    // The minimized decision within the utility's scope warned, and the compile went on.
    EXPECT_EQ(sequence_globals.sequence_parser_state.min_warning_given, 1);
    EXPECT_EQ(fields().path_count, 4);
}

// "set" makes no event node and no branches. It records the chosen state in the event itself, and
// the steps after it stay in the same chain.
TEST_F(SequenceTest, SetFixesItsEventForTheRestOfItsBranch) {
    compile(std::string(kDrill) + "sequence:\nset Oil.soaking then decide on Drill then get 1");
    SequenceFields& f = fields();
    auto* set = reinterpret_cast<SetNode*>(model.main_sequence);
    Event* oil = model.FindEvent("Oil");
    EXPECT_EQ(f.set_nodes, set);
    EXPECT_EQ(set->event, oil);
    EXPECT_EQ(set->state, 2);
    // The chosen state, 2 for "soaking" counted from 0, is still in the event after the parse,
    // although the event is no longer active.
    EXPECT_EQ(oil->current_state, 2);
    EXPECT_EQ(oil->flags & kEventActive, 0u);  // restored after its branch
    ASSERT_NE(f.set_placeholder, nullptr);
    // The placeholder's group is owned by the node stored beside it, and that node has a null
    // event. Following the owner of this group therefore reaches a real node, and a reader has to
    // test its event before using it.
    EXPECT_EQ(f.set_placeholder->group.owner, &f.set_placeholder->owner);
    EXPECT_EQ(f.set_placeholder->owner.event, nullptr);
    EXPECT_EQ(f.path_count, 2);
}

// ---- Failures
// ------------------------------------------------------------------------------------------

struct FailureCase {
    const char* sequence;  // after "sequence:\n", so it starts on line 4
    const char* message;
    int line;
    // Columns count from 0. In "take a walk on Demand" the word "walk" starts after seven
    // characters, and the expected column is 7.
    int column;
};

// Each text must stop with exactly the given message and position. A change in how far the parser
// reads ahead moves the reported column even when the message stays the same.
TEST_F(SequenceTest, BadSequencesReportMessageAndPosition) {
    const std::vector<FailureCase> cases = {
        {"make the decision on Launch", "Expected \"a\"", 4, 5},
        {"make a choice on Launch", "Expected \"decision\" or objective function index", 4, 7},
        {"decide [2] on Launch then get 1", "Invalid objective function index", 4, 10},
        {"make a [0 decision on Launch", "Expected right bracket", 4, 10},
        {"make a [0] choice on Launch", "Expected \"decision\"", 4, 11},
        {"dont always gamble on Demand", "\"dont\" and \"always\" may not be used together", 4, 5},
        {"always dont gamble on Demand", "\"dont\" and \"always\" may not be used together", 4, 7},
        {"take a walk on Demand", "Expected \"chance\" or \"gamble\"", 4, 7},
        {"decide of Launch then get 1", "Expected \"on\", \"to\", or \"about\"", 4, 7},
        {"gamble to Demand then get 1", "Expected \"on\" or \"of\"", 4, 7},
        {"decide on Demand then get 1", "Expected decision name", 4, 17},
        {"gamble on Launch then get 1", "Expected chance event name.", 4, 10},
        {"decide on Launch: get 1", "Expected event name (unnamed events no longer supported).", 4,
         17},
        {"gamble on 5 then get 1", "Expected event name (unnamed events no longer supported).", 4,
         10},
        {"gamble on Nothing then get 1", "Expected event name.", 4, 10},
        {"gamble on Demand.{strong} then get 1\n       on Demand.{*} then get 2\n       on "
         "Demand.{*} then get 3",
         "All states already specified", 6, 19},
        {"gamble on Demand.{3} then get 1", "Invalid state number", 4, 20},
        {"gamble on Demand.{strong, strong} then get 1", "Event state specified twice.", 4, 33},
        {"gamble on Demand.strong then get 1\n       on Launch.go then get 2",
         "Different events specified for same lottery", 5, 10},
        {"gamble on Demand.strong then get 1\n       on Demand then get 2", "Expected event name.",
         5, 17},
        {"gamble on Demand.{strong then get 1", "Expected right brace.", 4, 25},
        {"use risk 3 then get 1", "Expected \"tolerance\" or \"utility\"", 4, 4},
        {"use utility 1 2 then get 1", "Expected comma.", 4, 14},
        {"get 1 then L: get 2 then L: get 3", "Duplicate label", 4, 25},
        {"L: get 1", "Sequence may not start with label", 3, 10},
        {"get 1 then L get 2", "Expected colon after label", 4, 13},
        {"get 1 then continue get 2", "Continue must be within a perform or label definition", 4,
         11},
        {"get 1 then 5", "Expected verb (decide, gamble, receive, perform, set, use, ...)", 4, 11},
        {"get 1 get 2", "Expected \"then\" or \"and\"", 4, 6},
        {"get 1 then stop then get 2", "Unexpected data after end of sequence specification", 4,
         16},
        {"set Launch go then get 1", "Expected period.", 4, 11},
        {"set 5 then get 1", "Expected event name.", 4, 4},
        {"decide on Launch then gamble on Demand then decide on Launch then get 1",
         "Event already active in earlier lottery/decision.", 4, 61},
        {"decide on Launch then set Launch.go then get 1",
         "Event already active in earlier lottery/decision.", 4, 26},
        // The clause keyword goes before the event name; "about D to D.a" is
        // not a clause list, so "to" is left over at the end.
        {"decide about Launch to Launch.go then get 1",
         "Unexpected data after end of sequence specification", 4, 20},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.sequence);
        TearDown();
        model.Release();
        SetUp();
        Failure f = failure(std::string(kLaunch) + "sequence:\n" + c.sequence);
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.line, c.line);
        EXPECT_EQ(f.column, c.column);
    }
}

// With the option on, an event may be decided again below itself and branches again: 2 x 2 x 2
// gives 8 paths. "set" refuses an active event either way.
TEST_F(SequenceTest, AlreadyActiveEventsAreAllowedByTheRunOptionExceptForSet) {
    options.AllowEventAlreadyActive = 1;
    compile(std::string(kLaunch) +
            "sequence:\ndecide on Launch then gamble on Demand then decide on Launch then get 1");
    EXPECT_EQ(fields().path_count, 8);
    TearDown();
    model.Release();
    SetUp();
    // Set once more so that it is on after the second SetUp. With the option off the same message
    // would appear, and the check would then say nothing about "set" being the exception.
    options.AllowEventAlreadyActive = 1;
    Failure f =
        failure(std::string(kLaunch) + "sequence:\ndecide on Launch then set Launch.go then get 1");
    EXPECT_EQ(f.message, "Event already active in earlier lottery/decision.");
}

// ---- Perform
// ------------------------------------------------------------------------------------------

struct PerformCase {
    // Like TreeCase, but the events are the launch pair in each case, and the texts define a label
    // below one state and perform it below the other.
    const char* sequence;
    std::string tree;
    double paths;
};

// A perform is checked by its effect on the tree: below "hold" there must be a second gamble with
// its own payoffs, so each case has 2 + 2 = 4 paths.
TEST_F(SequenceTest, PerformCopiesTheLabelledSteps) {
    const std::vector<PerformCase> cases = {
        // The copy stops at the step before "continue"; the steps after it stay.
        {"decide to Launch.go then L: gamble on Demand then get 1 then continue get 2\n"
         "       to Launch.hold then perform L",
         "max(4,0) Launch [5:go -> chance(8,1) Demand [3:strong,weak -> receive(21,1) 1 ; "
         "receive(21,1) 2] | 5:hold -> chance(8,1) Demand [3:strong,weak -> receive(21,1) 1]]",
         4},
        // A label never closed copies down to the leaves.
        {"decide to Launch.go then L: gamble on Demand then get 1\n"
         "       to Launch.hold then perform L",
         "max(4,0) Launch [5:go -> chance(8,1) Demand [3:strong,weak -> receive(21,1) 1] | "
         "5:hold -> chance(8,1) Demand [3:strong,weak -> receive(21,1) 1]]",
         4},
        // "continue" after a perform hangs its steps at the single leaf of the copy.
        {"decide to Launch.go then L: gamble on Demand then get 1 then continue get 2\n"
         "       to Launch.hold then perform L continue get 3",
         "max(4,0) Launch [5:go -> chance(8,1) Demand [3:strong,weak -> receive(21,1) 1 ; "
         "receive(21,1) 2] | 5:hold -> chance(8,1) Demand [3:strong,weak -> receive(21,1) 1 ; "
         "receive(21,1) 3]]",
         4},
    };
    for (const PerformCase& c : cases) {
        SCOPED_TRACE(c.sequence);
        TearDown();
        model.Release();
        SetUp();
        ASSERT_NO_THROW(compile(std::string(kLaunch) + "sequence:\n" + c.sequence));
        EXPECT_EQ(render(model.main_sequence), c.tree);
        EXPECT_EQ(fields().path_count, c.paths);
    }
}

// A copied node is new, but the arrays it points to are not. The state list and the payoff cells
// are shared with the labelled original, so a write through one of them is seen by both.
TEST_F(SequenceTest, PerformCopySharesCellsAndOpensItsNodesInPlace) {
    compile(std::string(kLaunch) +
            "sequence:\ndecide to Launch.go then L: gamble on Demand then get 1\n"
            "       to Launch.hold then perform L");
    auto* decision = reinterpret_cast<EventNode*>(model.main_sequence);
    auto* original = reinterpret_cast<EventNode*>(decision->first_group->next);
    auto* copy = reinterpret_cast<EventNode*>(decision->first_group->next_group->next);
    ASSERT_NE(original, copy);
    // The copy belongs to the place it was hung, here the "hold" group, and its own groups name it
    // as their owner. Links carried over from the original would lead back into the "go" branch.
    EXPECT_EQ(copy->enclosing_group, decision->first_group->next_group);
    EXPECT_EQ(copy->depth, 1);
    EXPECT_EQ(copy->first_group->owner, copy);
    EXPECT_EQ(copy->first_group->states, original->first_group->states);
    auto* p1 = reinterpret_cast<PayoffNode*>(original->first_group->next);
    auto* p2 = reinterpret_cast<PayoffNode*>(copy->first_group->next);
    EXPECT_NE(p1, p2);
    EXPECT_EQ(p1->cells, p2->cells);
    // Copied event nodes enter the model's list like parsed ones, newest first.
    EXPECT_EQ(fields().event_nodes, copy);
}

TEST_F(SequenceTest, BadPerformsReportTheirMessage) {
    // The symmetry case has separate clauses for "strong" and "weak", so the copy ends in two
    // leaves and "get 3" has no single place to hang. The infinite loop comes from a perform of L
    // within the steps of L, where the copy would contain itself.
    const std::vector<FailureCase> cases = {
        {"get 1 then perform 5", "Expected label", 4, 19},
        {"get 1 then perform M", "Label not found", 4, 19},
        {"decide to Launch.go then L: get 1 then perform L\n       to Launch.hold then get 1",
         "\"perform\" results in an infinite loop", 4, 47},
        {"decide to Launch.go then L: gamble on Demand.strong then get 1 then continue get 5\n"
         "                                   on Demand.weak then get 2\n"
         "       to Launch.hold then perform L continue get 3",
         "Perform and continue requires a symmetric subtree", 6, 51},
        {"decide to Launch.go then L: gamble on Demand.strong then stop\n"
         "                                   on Demand.weak then get 1 then continue get 2\n"
         "       to Launch.hold then perform L continue get 3",
         "Continue cannot occur after stop", 6, 37},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.sequence);
        TearDown();
        model.Release();
        SetUp();
        Failure f = failure(std::string(kLaunch) + "sequence:\n" + c.sequence);
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.line, c.line);
        EXPECT_EQ(f.column, c.column);
    }
}

// ---- Copies for value of information and control
// ---------------------------------------------------

class SequenceCopyTest : public SequenceTest {
protected:
    // Copies the main sequence the way the value-of-information run does and
    // returns the copy's first node.
    SequenceNode* copy_main(Event* information, Event* control) {
        // Sets the globals the copier reads, runs it, then switches information mode off again.
        // One of the two events is null in the tests: with an information event the copy gambles
        // it early, with a control event it turns its chance nodes into decisions.
        SequenceFields& f = fields();
        RollbackState& rs = context.rollback_state;
        rs.information.information_mode = 1;
        rs.information.information_event = information;
        rs.information.control_event = control;
        rs.information.information_flag = 0;
        context.partial_copy = 0;
        // Cleared on each call, because a test may copy twice and the first copy is still attached
        // to the placeholder.
        placeholder = EventNode{};
        // The placeholder acts as the last node of the sequence and as the open node around it, so
        // the copier appends the first copied node to it and leaves the model's own first node
        // alone.
        model.main_sequence_last = reinterpret_cast<SequenceNode*>(&placeholder);
        f.outermost_open = f.innermost_open = &placeholder;
        f.open_depth = 0;
        f.current_group = nullptr;
        sequence_globals.sequence_parser_state.perform_position = nullptr;
        sequence_globals.sequence_parser_state.first_copy_pending = 0;
        sequence_globals.influence_tracking = 1;
        // A dummy node in front of the main sequence, so that the copy begins with the sequence's
        // first node. It is needed just for the duration of the call.
        SequenceNode start{model.main_sequence, 0, 0, 0};
        // An EXPECT, because ASSERT cannot be used in a function that returns a value, and because
        // the lines below must run even on failure to switch the mode off.
        EXPECT_EQ(copy_sequence(model, &start, nullptr), 0);
        sequence_globals.influence_tracking = 0;
        rs.information.information_mode = 0;
        rs.information.information_event = rs.information.control_event = nullptr;
        // The copy's first node comes back in the placeholder's first_group field, which explains
        // the cast from a group to a node.
        return reinterpret_cast<SequenceNode*>(placeholder.first_group);
    }

    // A member instead of a local variable, since the model's open-node fields can still hold its
    // address after copy_main returns.
    EventNode placeholder{};
};

// Learning Demand before the decision means gambling on it first. The copy becomes chance Demand,
// then decision Launch, then a known outcome in the place where the gamble stood, then the payoff.
TEST_F(SequenceCopyTest, InformationCopyGamblesTheEventFirstAndKnowsItsOutcomeBelow) {
    compile(std::string(kLaunch) + "sequence:\ndecide on Launch then gamble on Demand then get 1");
    auto* launch = reinterpret_cast<EventNode*>(model.main_sequence);
    // Marks the decision in front of which the event is to be gambled. The copier clears the mark
    // on the original, so it has to be set again before another such copy.
    launch->flags |= kNodeInsertInformation;
    Event* demand = model.FindEvent("Demand");

    auto* front = reinterpret_cast<EventNode*>(copy_main(demand, nullptr));
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->verb, kVerbChance);
    EXPECT_EQ(front->event, demand);
    EXPECT_EQ(front->first_group->state_count, 2);
    EXPECT_EQ(front->first_group->next_group, nullptr);
    EXPECT_EQ(launch->flags & kNodeInsertInformation, 0);

    auto* decision = reinterpret_cast<EventNode*>(front->first_group->next);
    // The decision below the front node must be a new node. It lies one level deeper than the
    // front node, so the original's depth would no longer fit.
    ASSERT_NE(decision, launch);
    EXPECT_EQ(decision->verb, kVerbMaxDecision);
    EXPECT_EQ(decision->depth, front->depth + 1);
    // Demand's own node is replaced by its known-outcome group.
    auto* known = reinterpret_cast<BranchGroup*>(decision->first_group->next);
    // A known outcome is a bare group standing in the chain where a node would be. It has no
    // owner, so code that walks this chain must test the verb before it treats the entry as an
    // event node.
    EXPECT_EQ(known->verb, kVerbKnownOutcome);
    EXPECT_EQ(known->owner, nullptr);
    EXPECT_EQ(known->state_count, 2);
    auto* payoff = reinterpret_cast<PayoffNode*>(known->next);
    EXPECT_EQ(payoff->verb, kVerbReceive);
    // The payoff node is copied but shares its cells with the original, reached here through
    // decision, gamble and payoff.
    EXPECT_EQ(payoff->cells,
              reinterpret_cast<PayoffNode*>(
                  reinterpret_cast<EventNode*>(launch->first_group->next)->first_group->next)
                  ->cells);
    // In information mode the copied groups keep no sets.
    EXPECT_EQ(decision->first_group->dependent_set, nullptr);
    EXPECT_NE(front->branch_slots, nullptr);
    // Both events are back as they were before the copy.
    EXPECT_EQ(demand->current_group, nullptr);
    EXPECT_EQ(model.FindEvent("Launch")->current_group, nullptr);
}

TEST_F(SequenceCopyTest, ControlCopyTurnsTheChanceNodesIntoDecisions) {
    compile(std::string(kLaunch) + "sequence:\ndecide on Launch then gamble on Demand then get 1");
    Event* demand = model.FindEvent("Demand");
    // Both directions run on one compiled program, which works because each copy leaves the main
    // sequence as it was and starts from a cleared placeholder.
    for (int direction : {kVerbMaxDecision, kVerbMinDecision}) {
        sequence_globals.value_of_control_direction = direction;
        auto* decision = reinterpret_cast<EventNode*>(copy_main(nullptr, demand));
        ASSERT_NE(decision, nullptr);
        auto* controlled = reinterpret_cast<EventNode*>(decision->first_group->next);
        EXPECT_EQ(controlled->verb, direction);
        EXPECT_EQ(controlled->event, demand);
        // Conditioning, branch slots and the flags of an open calculation belong to chance nodes.
        // The node that replaces one must have none of them, even though its event is still a
        // chance event.
        EXPECT_EQ(controlled->conditioning, nullptr);
        EXPECT_EQ(controlled->branch_slots, nullptr);
        EXPECT_EQ(controlled->flags, 0);
    }
    // The loop ends with the minimizing direction in a global, so the maximizing one is put back
    // for whatever runs next.
    sequence_globals.value_of_control_direction = kVerbMaxDecision;
}

// ---- Dependencies and lottery caches
// -------------------------------------------------------------------

// The event of a cache key, read by value (keys are packed to 4 bytes).
Event* key_event(const LotteryCacheKey& key) { return key.event; }

// X has three rows of probabilities, one for each state of D, and does not mention A. A is there
// to show that an enclosing node without influence stays out of the cache key.
const char* const kConditioned =
    "decision A.{a1, a2};\n"
    "decision D.{d1, d2, d3};\n"
    "chance X.{x1, x2} given D = {0.1}, {0.2}, {0.3};\n";

TEST_F(SequenceTest, ConditionedChanceNodeDependsOnItsEnclosingDecision) {
    struct Case {
        int lottery;
        bool cache;
    };
    for (Case c : {Case{1, true}, Case{0, false}}) {
        SCOPED_TRACE(c.lottery);
        TearDown();
        model.Release();
        SetUp();
        // Must follow SetUp and precede compile(), because the decision to build a cache is taken
        // during the compile.
        options.lottery_optimization = c.lottery;
        compile(std::string(kConditioned) +
                "sequence:\ndecide on A then decide on D then gamble on X then get 1");
        auto* a = reinterpret_cast<EventNode*>(model.main_sequence);
        auto* d = reinterpret_cast<EventNode*>(a->first_group->next);
        auto* x = reinterpret_cast<EventNode*>(d->first_group->next);
        Event* dev = model.FindEvent("D");

        ASSERT_NE(x->conditioning, nullptr);
        EXPECT_EQ(x->conditioning[0].event, dev);
        EXPECT_EQ(x->conditioning[1].event, nullptr);
        // X depends on D and on D's group; the lists replace the sets.
        ASSERT_NE(event_dependent_list(*dev), nullptr);
        EXPECT_EQ(event_dependent_list(*dev)->node, x);
        // Dependents are gathered in sets while parsing, and the flush at the end of compile()
        // turns them into lists. Afterwards the set pointer must be null on the event and on the
        // group alike.
        EXPECT_EQ(event_dependent_set(*dev), nullptr);
        auto* group_list = static_cast<NodeListEntry*>(d->first_group->dependents);
        ASSERT_NE(group_list, nullptr);
        EXPECT_EQ(group_list->node, x);
        EXPECT_EQ(group_list->next, nullptr);
        EXPECT_EQ(d->first_group->dependent_set, nullptr);
        // X was open inside D's group when its conditioning was recorded.
        auto* linked = static_cast<NodeListEntry*>(d->first_group->linked_nodes);
        ASSERT_NE(linked, nullptr);
        EXPECT_EQ(linked->node, x);
        EXPECT_EQ(linked->next, nullptr);

        if (c.cache) {
            ASSERT_TRUE(x->flags & kNodeLotteryCache);
            // The influences field holds a cache when the flag is set, so the flag is asserted
            // before the cast. Without the optimization the field ends up null.
            auto* cache = static_cast<LotteryCache*>(x->influences);
            EXPECT_EQ(cache->key_count, 1);
            // One entry of 32 bytes for each of D's three states, 96 bytes in all.
            EXPECT_EQ(cache->data_size, 32 * 3);
            // The key's event is fetched through a function that returns it by value, since
            // EXPECT_EQ takes references and a pointer inside a packed key may be misaligned.
            EXPECT_EQ(key_event(cache->keys()[0]), dev);
            EXPECT_EQ(cache->keys()[0].stride, 1);
            EXPECT_EQ(cache->keys()[0].dropped, 0);
            EXPECT_EQ(cache->data[0], 0xFF);
            // 20 bytes for the cache itself, 20 for its single key and 96 of data: 136.
            EXPECT_EQ(model.cache_bytes, 20 + 20 + 32 * 3);
        } else {
            EXPECT_FALSE(x->flags & kNodeLotteryCache);
            EXPECT_EQ(x->influences, nullptr);
            EXPECT_EQ(model.cache_bytes, 0);
        }
        // X does not depend on A, and A is no chance node with conditions, so nothing is recorded
        // on it.
        EXPECT_EQ(a->influences, nullptr);
    }
}

// Hand-made nodes on one path for the cache builder.
struct CacheCase {
    std::vector<int> depths;   // of the listed nodes, outermost first
    std::vector<int> states;   // their events' state counts
    // A stride is the step in entries when that key's state goes up by one. For state counts 2 and
    // 3 the strides are 3 and 1, so states 1 and 2 lead to entry 1 x 3 + 2 = 5, the last of six.
    std::vector<int> strides;  // expected; empty when no cache is made
    // Set to -1 for a key that is listed but left out of the index; its stride is then 0.
    std::vector<int> dropped;
    int data_size;
};

// Builds the influence list by hand, without a parser, so that the depths and state counts can be
// chosen freely.
TEST_F(SequenceTest, LotteryCacheKeysOnTheInnerListedNodes) {
    options.lottery_optimization = 1;
    // In the first case the two outer nodes are dropped and the innermost alone spans the data, 4
    // entries instead of 2 x 3 x 4 = 24. In the second both nodes count, giving 6. In the third no
    // cache is made.
    const std::vector<CacheCase> cases = {
        {{0, 1, 3}, {2, 3, 4}, {0, 0, 1}, {-1, -1, 0}, 32 * 4},
        {{1, 2}, {2, 3}, {3, 1}, {0, 0}, 32 * 6},
        {{0, 1, 2}, {2, 2, 2}, {}, {}, 0},
    };
    for (const CacheCase& c : cases) {
        // Sized once and never grown, because the owners keep pointers to the events and the
        // node's list keeps pointers to the owners.
        std::vector<Event> events(c.depths.size());
        std::vector<EventNode> owners(c.depths.size());
        EventNode node{};
        node.depth = 4;
        for (std::size_t i = 0; i < c.depths.size(); ++i) {
            events[i] = Event{};
            events[i].state_count = c.states[i];
            owners[i] = EventNode{};
            owners[i].depth = c.depths[i];
            owners[i].event = &events[i];
        }
        // Inserted out of order; the list keeps ascending depth.
        for (std::size_t i = c.depths.size(); i-- > 0;)
            add_node_influence(model, &owners[i], &node);
        add_node_influence(model, &owners[0], &node);  // already listed
        // The model is not released between these cases and its byte count keeps growing, so the
        // difference is what gets compared.
        const std::int32_t bytes_before = model.cache_bytes;
        build_lottery_cache(model, &node);
        if (c.strides.empty()) {
            // Without a cache the influence list must be gone as well; a list left in this field
            // could be taken for a cache.
            EXPECT_EQ(node.influences, nullptr);
            EXPECT_EQ(node.flags & kNodeLotteryCache, 0);
            continue;
        }
        ASSERT_NE(node.influences, nullptr);
        auto* cache = static_cast<LotteryCache*>(node.influences);
        // Matching the number of depths also proves that adding the outermost owner a second time
        // did not create a second key.
        ASSERT_EQ(cache->key_count, static_cast<int>(c.depths.size()));
        EXPECT_EQ(cache->data_size, c.data_size);
        EXPECT_EQ(model.cache_bytes - bytes_before,
                  static_cast<std::int32_t>(20 + 20 * c.depths.size()) + c.data_size);
        for (std::size_t i = 0; i < c.depths.size(); ++i) {
            EXPECT_EQ(key_event(cache->keys()[i]), &events[i]) << i;
            EXPECT_EQ(cache->keys()[i].stride, c.strides[i]) << i;
            EXPECT_EQ(cache->keys()[i].dropped, c.dropped[i]) << i;
        }
        // The data is filled with 0xFF when the cache is built. The last byte, index 127 for 4
        // entries, shows that the fill reaches the end.
        EXPECT_EQ(cache->data[c.data_size - 1], 0xFF);
    }
}

// Below a held node, or below a group with the single state y1, there are no differing states of Y
// for a cache to tell apart. The dependence on Y itself is still recorded, since X's probabilities
// are given by Y.
TEST_F(SequenceTest, DontNodesAndSingleStateGroupsGiveNoInfluence) {
    options.lottery_optimization = 1;
    const char* const events =
        "chance Y.{y1, y2} = {0.5};\n"
        "chance X.{x1, x2} given Y = {0.1}, {0.2};\n";
    for (const char* seq : {"dont gamble on Y then decide on Z then gamble on X then get 1",
                            "gamble on Y.y1 then decide on Z then gamble on X then get 1\n       "
                            "on Y.y2 then get 0"}) {
        SCOPED_TRACE(seq);
        TearDown();
        model.Release();
        SetUp();
        options.lottery_optimization = 1;
        compile(std::string(events) + "decision Z.{z1, z2};\nsequence:\n" + seq);
        // Follows the first group at each level: Y, then Z, then X. In the second text that is the
        // "y1" group; the "y2" clause holds just a payoff.
        auto* y = reinterpret_cast<EventNode*>(model.main_sequence);
        auto* z = reinterpret_cast<EventNode*>(y->first_group->next);
        auto* x = reinterpret_cast<EventNode*>(z->first_group->next);
        // X still records its dependence on Y, but Y's group gives no influence.
        EXPECT_NE(event_dependent_list(*model.FindEvent("Y")), nullptr);
        EXPECT_EQ(y->first_group->dependents, nullptr);
        EXPECT_EQ(y->first_group->linked_nodes, nullptr);
        EXPECT_EQ(x->influences, nullptr);
    }
}

// ---- Tally and tree flags
// ----------------------------------------------------------------------------------

TEST_F(SequenceTest, TallyCountsDontNodesOnce) {
    const char* const events =
        "decision D.{d1, d2};\n"
        "chance C.{c1, c2, c3} = {0.2, 0.3};\n";
    struct Case {
        const char* sequence;
        double paths;
        int levels;
        int decision_depth;
    };
    // With D and C gambled there are 2 x 3 = 6 paths; holding C leaves 2, yet the tree still has 3
    // levels because the held node is still a node. A lone payoff is one path on one level.
    const std::vector<Case> cases = {
        {"decide on D then gamble on C then get 1", 6, 3, 1},
        {"decide on D then dont gamble on C then get 1", 2, 3, 1},
        {"gamble on C then get 1", 3, 2, 0},
        {"get 1", 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence);
        TearDown();
        model.Release();
        SetUp();
        compile(std::string(events) + "sequence:\n" + c.sequence);
        EXPECT_EQ(fields().path_count, c.paths);
        EXPECT_EQ(fields().tree_levels, c.levels);
        EXPECT_EQ(fields().max_decision_depth, c.decision_depth);
        // The tally moves the context's depth while it walks down and has to bring it back to 1,
        // also for a tree without event nodes.
        EXPECT_EQ(context.depth, 1);
    }
}

// The two question fields work alike: 0 lets the program's own use decide, 1 permits the fast
// sequence whatever the program uses, 2 rules it out. Thus nonlinear use blocks it with answer 0
// but not with 1, and the same goes for halt. A poke blocks it in its case with both answers at 0.
TEST_F(SequenceTest, FastSequenceNeedsLinearityHaltAndNoPoke) {
    struct Case {
        int linearity;
        int halt;
        int nonlinear;
        int poke;
        int halt_used;
        int fast;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 0},
        {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 1, 1}, {0, 2, 0, 0, 0, 0},
    };
    // No release is needed here, because each round writes all the inputs that differ between the
    // cases.
    for (const Case& c : cases) {
        model.linearity_question_asked = c.linearity;
        model.halt_question_asked = c.halt;
        model.objective_nonlinear = c.nonlinear;
        expression_globals.expression_model_marks.poke_used = c.poke;
        expression_globals.expression_model_marks.halt_used = c.halt_used;
        // Set to 1 first so that finding 0 afterwards proves finish_tree_flags cleared it.
        context.rollback_state.flags.simulation_mode = 1;
        finish_tree_flags(model);
        EXPECT_EQ(context.rollback_state.flags.fast_sequence, c.fast)
            << c.linearity << c.halt << c.nonlinear << c.poke << c.halt_used;
        EXPECT_EQ(context.rollback_state.flags.simulation_mode, 0);
        // This flag follows the poke alone; the linearity and halt answers do not change it.
        EXPECT_EQ(model.fast_sequence_evaluation, c.poke ? 0 : 1);
    }
}

// ---- Gamble overrides
// --------------------------------------------------------------------------------

TEST_F(SequenceTest, GambleOverridesHoldOrGambleTheEventsOfATornado) {
    struct Case {
        const char* name;
        int all;
        int mode;
        const char* sequence;
        std::uint16_t expected;  // flags of the chance node beyond 0x9
    };
    // With mode 0 the named event is gambled and others are held, unless the text says "always".
    // Mode 0x40 turns this round: the named event is held. The "all" switch makes any event count
    // as not named for mode 0 and as gambled for 0x40. Mode -1 flips the named event, so a "dont"
    // on it is lifted, and mode 2 puts a separate mark on events that are not named.
    const std::vector<Case> cases = {
        {"Demand", 0, 0, "gamble on Demand then get 1", 0},
        {"Other", 0, 0, "gamble on Demand then get 1", kNodeDont},
        {"Other", 0, 0, "always gamble on Demand then get 1", kNodeAlways},
        {"Demand", 0, 0x40, "gamble on Demand then get 1", kNodeDont},
        {"Other", 0, 0x40, "gamble on Demand then get 1", 0},
        {"", 1, 0, "gamble on Demand then get 1", kNodeDont},
        {"", 1, 0x40, "gamble on Demand then get 1", 0},
        {"Demand", 0, -1, "gamble on Demand then get 1", kNodeDont},
        {"Demand", 0, -1, "dont gamble on Demand then get 1", 0},
        {"Other", 0, 2, "gamble on Demand then get 1", kNodeCalibrationHeld},
        {"Demand", 0, 2, "gamble on Demand then get 1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode) + " " + c.sequence);
        TearDown();
        model.Release();
        SetUp();
        // Written before compile(), because the override is applied when the node is made. strncpy
        // fills the rest of the range with nulls, so a short or empty name replaces a longer one
        // completely.
        std::strncpy(model.gamble_override_event, c.name, kGambleOverrideNameSize - 1);
        model.gamble_override_all = c.all;
        model.gamble_override_mode = c.mode;
        compile(std::string(kLaunch) + "sequence:\n" + c.sequence);
        auto* node = reinterpret_cast<EventNode*>(model.main_sequence);
        // Compared as a whole, not bit by bit, so an additional flag on the node fails the test
        // too. The two added flags are the ones a new chance node starts with.
        EXPECT_EQ(node->flags, c.expected | kNodeProbabilitiesStale | kNodeNotRolledBack);
    }
}

// ---- Series optimization
// --------------------------------------------------------------------------

class SeriesPlanTest : public SequenceTest {
protected:
    // Reads the declarations (each "keyword ... ;") and optimizes series S.
    Symbol* declare(const std::string& text) {
        // Parses the declarations in order until the end of the text, then optimizes S. S must
        // come after the names it uses in these programs, and it must exist, or the lookup reports
        // an error.
        fixture::open_program_text(text, "series");
        while (scanner_globals.the_scanner.current_kind != kTokenEnd) {
            int keyword = scanner_globals.the_scanner.current_kind;
            scan_next_token(scanner_globals.the_scanner);
            // Adds the message and column to the test's output while the scanner still holds the
            // position, then throws again, so that the test does not go on with a series that was
            // never made.
            try {
                parse_declaration(model, keyword, nullptr, 0);
            } catch (const JovError& error) {
                ADD_FAILURE() << error.text() << " at column "
                              << scanner_globals.the_scanner.token_column;
                throw;
            }
        }
        fixture::close_program_text();
        Symbol* series = lookup_value_name(model, "S", kMustExist, false);
        // The optimizer finds the series it is working on through this global, which is set for
        // that one call and cleared right after it.
        sequence_globals.current_series = series;
        optimize_series(model);
        sequence_globals.current_series = nullptr;
        return series;
    }

    static SeriesInterval* interval(Symbol* series, int i) {
        // The series keeps two pointers for each interval, and the interval itself is the first of
        // the pair: interval 1 is found at index 2.
        return static_cast<SeriesInterval**>(series->cells)[2 * i];
    }
};

TEST_F(SeriesPlanTest, OnlyIntervalsReadingEarlierElementsOfInvariantValuesGetAPlan) {
    struct Case {
        const char* program;
        bool plan;  // for the interval from 2 to 6
    };
    // S[3] lies inside the interval from 2 to 6, so it is not an earlier element when $ is 2,
    // whereas S[1] lies before the interval. W reads S and so is not fixed while S is computed.
    // T[$+1] reads ahead, and the conditional expression gets no plan either.
    const std::vector<Case> cases = {
        {"value V = 2; series S = from 1: 0, from 2 to 6: S[$-1] + V;", true},
        {"value V = 2; series S = from 1: 0, from 2 to 6: S[$-2] * V + S[$-1];", true},
        {"value V = 2; series S = from 1: 0, from 2 to 6: S[$] + V;", false},
        {"value V = 2; series S = from 1: 0, from 2 to 6: S[3] + S[$-1];", false},
        {"value V = 2; series S = from 1: 0, from 2 to 6: S[1] + S[$-1];", true},
        {"value W = S[1]; series S = from 1: 0, from 2 to 6: S[$-1] + W;", false},
        {"series T = from 1 to 6: 5; series S = from 1: 0, from 2 to 6: S[$-1] + T[$-1];", true},
        {"series T = from 1 to 6: 5; series S = from 1: 0, from 2 to 6: S[$-1] + T[$+1];", false},
        {"value V = 2; series S = from 1: 0, from 2 to 6: S[$-1] > V ? 1 : S[$-1];", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        TearDown();
        model.Release();
        SetUp();
        Symbol* series = declare(c.program);
        EXPECT_EQ(interval(series, 0)->plan, nullptr);  // a single element never gets one
        EXPECT_EQ(interval(series, 1)->plan != nullptr, c.plan);
    }
}

// The plan for S[$-1] + V needs two steps: fetch the earlier element into the sum's operand, then
// evaluate the sum. V does not change over the interval and so gets no step of its own.
TEST_F(SeriesPlanTest, PlanReadsTheElementThenReevaluatesTheSum) {
    Symbol* series = declare("value V = 2; series S = from 1: 0, from 2 to 6: S[$-1] + V;");
    SeriesInterval* iv = interval(series, 1);
    ASSERT_NE(iv->plan, nullptr);
    // The cell's code is either the chain of leaves itself or a record that wraps it, and the flag
    // says which. Casting without looking at the flag would read the record as a leaf.
    CodeLeaf* first = static_cast<CodeLeaf*>(
        iv->cell.flags & kCellInfluenceRecord ? static_cast<InfluenceRecord*>(iv->cell.code)->chain
                                              : iv->cell.code);
    ASSERT_NE(first, nullptr);
    CodeNode* sum = parent_node(first);
    ASSERT_NE(sum, nullptr);

    SeriesPlanStep step;
    const auto* p = static_cast<const std::uint8_t*>(iv->plan);
    // A plan is a packed run of bytes. The reader fills in the step and returns its length, which
    // leads to the next one; the step marked last ends the plan, and reading beyond it would be
    // invalid.
    p += read_series_plan_step(p, step);
    EXPECT_EQ(step.kind, kSeriesStepElement);
    EXPECT_FALSE(step.last);
    EXPECT_EQ(step.operand, &sum->slots[first->slot]);
    EXPECT_EQ(step.offset, -1);
    // The base lies one 8-byte element before the stored values, so element n is found at base + 8
    // x n without subtracting the first index, which is 1 here.
    EXPECT_EQ(step.element_base + 8 * 1, reinterpret_cast<std::uintptr_t>(series->element_values));
    read_series_plan_step(p, step);
    EXPECT_EQ(step.kind, kSeriesStepNode);
    EXPECT_TRUE(step.last);
    EXPECT_EQ(step.node, sum);
    // The last step writes straight into the interval's own cell, where the element's value is
    // expected.
    EXPECT_EQ(step.operand, &iv->cell.value);
    EXPECT_EQ(sum->countdown, 2);  // restored
}

// ---- Depth of the tree
// -------------------------------------------------------------------------------

// Decisions D1 to Dn, each with states a and b.
std::string decisions(const char* prefix, int n) {
    // Names count from 1, as in chain(), so the two must be called with the same prefix and a
    // chain no longer than the declarations.
    std::string out;
    for (int i = 1; i <= n; ++i)
        out += "decision " + std::string(prefix) + std::to_string(i) + ".{a, b};\n";
    return out;
}

// A chain of n decisions, each nested in the one before, one line each.
std::string chain(const char* prefix, const char* clause, int n) {
    // With "to" each decision is limited to state a and the chain has a single path. With "on"
    // both states share one group, which doubles the paths at each level without making the tree
    // any larger.
    std::string out;
    for (int i = 1; i <= n; ++i)
        out += "decide " + std::string(clause) + " " + prefix + std::to_string(i) +
               (clause[0] == 't' ? ".a" : "") + " then\n";
    return out;
}

TEST_F(SequenceTest, TreesNestUpToTheLimitAndNoDeeper) {
    const int n = kMaxSequenceNesting;
    // The "to" form keeps the path count at 1. With both states open it would be 2 to the power of
    // 2000, beyond the range of a double.
    compile(decisions("D", n) + "sequence:\n" + chain("D", "to", n) + "get 1");
    // The payoff adds one level to the n decisions, while depths count from 0, so the deepest
    // decision below is at n - 1.
    EXPECT_EQ(fields().tree_levels, n + 1);
    EXPECT_EQ(fields().path_count, 1.0);
    EXPECT_EQ(fields().open_depth, 0);
    int deepest = -1;
    for (EventNode* node = fields().event_nodes; node; node = node->next_in_model)
        deepest = std::max(deepest, node->depth);
    EXPECT_EQ(deepest, n - 1);

    TearDown();
    model.Release();
    SetUp();
    const std::string text =
        decisions("D", n + 1) + "sequence:\n" + chain("D", "to", n + 1) + "get 1";
    const Failure f = failure(text);
    EXPECT_EQ(
        f.message,
        "Decision tree nested too deeply (more than 2000 levels of decision and chance nodes)");
    EXPECT_EQ(f.line,
              (n + 1) + 1 + (n + 1));  // the declarations, "sequence:", the decision too deep
}

// The limit must hold for copied nodes as well as parsed ones. Neither chain is too deep by
// itself; the sum of where the copy is hung and how deep it reaches decides.
TEST_F(SequenceTest, PerformCannotCopyATreeBeyondTheLimit) {
    // The labelled chain stands 1 + 1200 deep; its copy is hung 700 levels further down.
    const std::string events =
        "decision X.{go, hold};\n" + decisions("D", 1200) + decisions("E", 800);
    // The parameter is the number of E decisions above the perform, so the two texts differ by
    // exactly one level. The events declare 800 of them, enough for both.
    auto text = [&](int e) {
        return events + "sequence:\ndecide to X.go then L: " + chain("D", "on", 1200) + "get 1\n" +
               "       to X.hold then " + chain("E", "on", e) + "perform L";
    };
    compile(text(799));
    // X, 799 E decisions and 1200 copied D decisions make exactly 2000 nested events, and the
    // payoff is the extra level. The path count is not compared, as 2 to the power of 1200 exceeds
    // a double.
    EXPECT_EQ(fields().tree_levels, 1 + 1 + 799 + 1200);

    TearDown();
    model.Release();
    SetUp();
    // One more E decision makes 2001 nested events, and the copy has to stop with the same message
    // as a tree written out in full.
    EXPECT_EQ(
        failure(text(800)).message,
        "Decision tree nested too deeply (more than 2000 levels of decision and chance nodes)");
}

}  // namespace
}  // namespace jov
