/*
 * Drives parse_event_definition with short program texts and checks the events, states,
 * probability tables, conditioning links and error positions that result. The stages the parser
 * hands over to are replaced by fakes, which consume the tokens of their construct and record what
 * they were given in the global handover. The fixture resets the parser globals and installs the
 * fakes before each test, and its compile helper feeds the definitions one after another. Model
 * and parser state persists between definitions, so tests that loop over a table of cases call
 * restart before each one.
 */
#include "lang/events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// ---- Fakes of the stages the event parser hands over to -------------------------------------

// What the fakes saw.
struct Handover {
    // Set by the fixture before any text is parsed, because fake_distribution allocates from this
    // model's compile pool.
    CompiledModel* model = nullptr;
    std::vector<Event*> declared;          // events whose value declaration was read
    std::vector<int> declared_tokens;      // the token current when it was read
    std::vector<int> distribution_states;  // state counts asked of the distribution parser
    std::vector<DistributionUse*> uses;
    // Each word packs a cell address in the payload bits, a per-group count in bits 48 to 55 and
    // the total cell count in the top byte.
    std::vector<std::uint64_t> targets;  // packed targets of initializer lists
    std::vector<void*> list_owners;
    int containers = 0;
};
// Global because the declaration, override and distribution fakes are plain functions with no
// context argument through which a test could pass its recorder.
Handover handover;
// Only its address matters: a parse that returns it must have passed on the result of the
// declaration fake.
Symbol declared_value{};
// Its address stands for a rollback container, so an event that points here got its container from
// the fake engine.
int container_marker = 0;

// Leaves the scanner on the token after the semicolon, where the compile loop expects the next
// definition's keyword. The end token also stops the skipping, so a text without a semicolon does
// not loop forever.
void skip_past_semicolon() {
    while (scanner_globals.the_scanner.current_kind != kOpSemicolon &&
           scanner_globals.the_scanner.current_kind != kTokenEnd)
        scan_next_token(scanner_globals.the_scanner);
    scan_next_token(scanner_globals.the_scanner);
}

// Stands for the declaration parser: consumes the value and the pending
// named distributions.
Symbol* fake_declaration(CompiledModel&, int keyword, Event* event, int in_link) {
    // The expectations in the fakes are part of the test: they pin the arguments the event parser
    // passes at each handover.
    EXPECT_EQ(keyword, kKwValue);
    EXPECT_EQ(in_link, 0);
    handover.declared.push_back(event);
    handover.declared_tokens.push_back(scanner_globals.the_scanner.current_kind);
    // The event parser hands even a bare ";" over while distributions are pending. Emptying the
    // list here keeps the distributions of this event from still being pending when the next
    // definition is read.
    event_model_marks.pending_first = event_model_marks.pending_last = nullptr;
    skip_past_semicolon();
    return &declared_value;
}

// Stands for the override prefix parser: "(" ... ")" then the declared name.
int fake_override_prefix(CompiledModel&, int kind) {
    EXPECT_EQ(kind, -1);
    // Whatever stands between the parentheses is skipped unread, and the scanner ends on the
    // declared name, where the event parser takes over again.
    while (scanner_globals.the_scanner.current_kind != kOpRParen)
        scan_next_token(scanner_globals.the_scanner);
    scan_next_token(scanner_globals.the_scanner);
    return 1;
}

// Stands for the engine's named-distribution parser: name "(" ... ")".
DistributionUse* fake_distribution(int state_count, int keep) {
    EXPECT_EQ(keep, 0);
    // The parser must call with the scanner still on the distribution's name, so the parenthesis
    // is the token ahead and not the current one.
    EXPECT_EQ(scan_peek_token(scanner_globals.the_scanner), kOpLParen);
    // The first right parenthesis ends the arguments, so test programs must not nest parentheses
    // inside a distribution's argument list.
    while (scanner_globals.the_scanner.current_kind != kOpRParen)
        scan_next_token(scanner_globals.the_scanner);
    scan_next_token(scanner_globals.the_scanner);
    // The record comes from the model's compile pool and is not freed here; handover.uses only
    // borrows the pointer.
    auto* use = static_cast<DistributionUse*>(
        pool_alloc_checked(handover.model->compile_pool, sizeof(DistributionUse)));
    // Zeroed so that the event and first_cell a test reads later can only be non-zero if the
    // parser filled them in after this call.
    std::memset(static_cast<void*>(use), 0, sizeof(DistributionUse));
    handover.distribution_states.push_back(state_count);
    handover.uses.push_back(use);
    return use;
}

// Stands for the engine's loader of fetched data: cell i gets data + i / 100.
int fake_initializer_list(TaggedValue data, TaggedValue target, void* owner) {
    std::uint64_t bits = value_bits(target);
    handover.targets.push_back(bits);
    handover.list_owners.push_back(owner);
    // The payload bits of the target are the address of the first cell to fill; the cells must lie
    // next to each other from there on.
    auto* cells = reinterpret_cast<ValueCell*>(static_cast<std::uintptr_t>(bits & kPayloadMask));
    // The count has just the top eight bits, which hold at most 255.
    int count = static_cast<int>(bits >> 56);
    for (int i = 0; i < count; ++i) {
        // Gives each cell its own value so that a test can tell which position it was loaded from:
        // with data 7, cell 4 gets 7.04.
        cells[i].value = data + i / 100.0;
        // The flag is added with "or" so that the group marks the parser has already put on the
        // cell survive the load.
        cells[i].flags |= kCellValid;
    }
    return count;
}

void* fake_container() {
    ++handover.containers;
    return &container_marker;
}

// The engine's share for the parser: the run records as the engine keeps them, with the fake
// loader of fetched data and the fake container maker.
class FakeEngine : public EngineForCompiler {
public:
    // The target arrives as one packed value, and the unnamed last argument is ignored.
    int parse_initializer_list(CompiledModel&, TaggedValue data, TaggedValue target, void* owner,
                               int) override {
        return fake_initializer_list(data, target, owner);
    }
    void* make_rollback_container(CompiledModel&, Event&) override { return fake_container(); }
};
// Has static storage, so the pointer given to install_compiler_engine stays valid through the
// whole test run.
FakeEngine fake_engine;

// ---- Fixture ---------------------------------------------------------------------------------

class EventParserTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    void SetUp() override {
        fixture::reset_parser_globals();
        expression_globals.compiling_program = 1;
        // The model pointer must be set after this line, since assigning a fresh Handover sets it
        // back to null.
        handover = Handover{};
        handover.model = &model;
        // Starting from an empty set of services undoes what an earlier case changed, such as a
        // declaration parser set to null.
        event_parser_services = EventParserServices{};
        event_parser_services.parse_declaration = fake_declaration;
        event_parser_services.parse_override_prefix = fake_override_prefix;
        install_compiler_engine(&fake_engine);
        set_named_distribution_parser(fake_distribution);
    }

    void TearDown() override { fixture::leave_compiler_idle(); }

    // A fresh model and fresh fakes for the next case of a table.
    void restart() {
        TearDown();
        // Emptying the model lets the next case define the same event names again, which within
        // one model is an error. Events should be looked up anew after a restart.
        model.Release();
        SetUp();
    }

    // Opens the scanner on `text` and reads its first token.
    void open(const std::string& text) { fixture::open_program_text(text, "events"); }

    // Reads the event definitions of a program as the program parser does:
    // the keyword is consumed and the definition parsed from the token after it.
    void compile(const std::string& text) {
        open(text);
        while (scanner_globals.the_scanner.current_kind != kTokenEnd) {
            int keyword = scanner_globals.the_scanner.current_kind;
            // Zero stands for "no event keyword" and is caught by the assertion below. A fatal
            // assertion returns from the function it is in, which is why this helper returns void.
            int kind = keyword == kKwChance       ? kEventChance
                       : keyword == kKwDecision   ? kEventDecision
                       : keyword == kKwControlled ? kEventControlled
                                                  : 0;
            ASSERT_NE(kind, 0) << "not an event definition at line "
                               << scanner_globals.the_scanner.token_line;
            scan_next_token(scanner_globals.the_scanner);
            // The parser has to consume the closing semicolon itself, because the loop takes the
            // token it stops on as the next keyword. The last argument, 0, says the event is not
            // linked.
            parse_event_definition(model, kind, 0);
        }
        // Not reached when the parser throws; failure therefore passes the same closing function
        // to parse_failure.
        fixture::close_program_text();
    }

    using Failure = fixture::ParseFailure;

    // Compiles `text`, which must fail, and returns the message and where the
    // scanner stood.
    Failure failure(const std::string& text) {
        // Does not restart first, so the text is compiled into whatever the model already holds. A
        // caller that reuses event names must call restart itself.
        return fixture::parse_failure(
            text, [&] { compile(text); }, fixture::close_program_text);
    }

    Event* event(std::string_view name) {
        Event* e = model.FindEvent(name);
        // A missing event is recorded as a failure but null is still returned, because a fatal
        // assertion cannot be used in a function that returns a value.
        EXPECT_NE(e, nullptr) << name;
        return e;
    }

    static std::vector<std::string> state_names(const Event& e) {
        std::vector<std::string> names;
        // Events with unnamed states have no name array and give an empty list, even though
        // state_count is at least 1.
        if (!e.state_names) return names;
        for (int i = 0; i < e.state_count; ++i)
            names.emplace_back(e.state_names[i]->text, e.state_names[i]->length);
        return names;
    }

    // The probability cell i of an event, in either table form.
    static ValueCell& cell(const Event& e, int i) {
        // Case tables hold an array of pointers, so several combinations of conditions can share
        // one group of cells. Other tables are a flat array of the cells themselves.
        if (e.table_flags & kTableCellPointers)
            return *static_cast<ValueCell**>(e.probability_cells)[i];
        return static_cast<ValueCell*>(e.probability_cells)[i];
    }

    // The caller gives the number of cells, which must not exceed the table: the state count times
    // the number of combinations of the conditioning states.
    static std::vector<double> probabilities(const Event& e, int n) {
        std::vector<double> values;
        for (int i = 0; i < n; ++i) values.push_back(cell(e, i).value);
        return values;
    }

private:
    // These three members last until after TearDown and are destroyed in reverse order, services_
    // first and batch_ last.
    fixture::BatchSession batch_;
    fixture::ErrorHooksCleared hooks_{fixture::kParserErrorHooks};
    fixture::CompilerServicesSaved services_;
};

void expect_near_all(const std::vector<double>& actual, const std::vector<double>& expected,
                     const std::string& label) {
    // Fatal, because the loop indexes both vectors by the size of the first. The tolerance below
    // leaves room for rounding and nothing more.
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-15) << label << " cell " << i;
}

// ---- Definitions -----------------------------------------------------------------------------

struct DefinitionCase {
    const char* program;
    // The event to check, which need not be the first one the program defines.
    const char* name;
    std::int32_t kind;
    std::vector<std::string> states;  // empty: unnamed states
    int state_count;
    // Index of the state marked with "~", or -1 when none is marked; in "{open, shut~, half}" it
    // is 1.
    int default_state;
    std::vector<double> probabilities;  // the whole table; empty for decisions
};

// The last state of a group gets 1 minus the sum of the others: {0.5, 0.3} ends in 1.0 - 0.8. This
// holds even when the last value is written out, so 0.11 after 0.33 and 0.56 is stored as 1.0 -
// 0.89. An empty initializer shares equally: a die gets 1/6 five times and then the remainder.
// With a conditioning event the groups follow one another, so {0.3}, {0.7} gives 0.3, 0.7, 0.7,
// 0.3.
TEST_F(EventParserTest, DefinitionsBuildEventsStatesAndTables) {
    const std::vector<DefinitionCase> cases = {
        {"decision Launch.{go, hold};", "Launch", kEventDecision, {"go", "hold"}, 2, -1, {}},
        {"chance Demand.{strong, weak} = {0.4};",
         "Demand",
         kEventChance,
         {"strong", "weak"},
         2,
         -1,
         {0.4, 0.6}},
        {"chance Oil.{dry, wet, soaking} = {0.5, 0.3};",
         "Oil",
         kEventChance,
         {"dry", "wet", "soaking"},
         3,
         -1,
         {0.5, 0.3, 1.0 - 0.8}},
        {"decision Bid.{high, low}; chance Win.{yes, no} given Bid = {0.3}, {0.7};",
         "Win",
         kEventChance,
         {"yes", "no"},
         2,
         -1,
         {0.3, 0.7, 0.7, 1.0 - 0.7}},
        {"chance Coin = ;", "Coin", kEventChance, {}, 2, -1, {0.5, 0.5}},
        {"chance Die.{6} = ;",
         "Die",
         kEventChance,
         {},
         6,
         -1,
         {1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 - 5.0 / 6}},
        {"chance Mix.{a, b, c} = {0.33, 0.56, 0.11};",
         "Mix",
         kEventChance,
         {"a", "b", "c"},
         3,
         -1,
         {0.33, 0.56, 1.0 - (0.33 + 0.56)}},
        {"chance Ends.{a, b, c} = {0.2, 0.3, 0.5,};",
         "Ends",
         kEventChance,
         {"a", "b", "c"},
         3,
         -1,
         {0.2, 0.3, 1.0 - 0.5}},
        // Over 1 within the tolerance: the last state gets nothing rather than a negative share.
        {"chance Tight.{a, b, c} = {0.5, 0.5000000000001};",
         "Tight",
         kEventChance,
         {"a", "b", "c"},
         3,
         -1,
         {0.5, 0.5000000000001, 0.0}},
        {"decision Size.{3};", "Size", kEventDecision, {}, 3, -1, {}},
        {"controlled Valve.{open, shut~, half};",
         "Valve",
         kEventControlled,
         {"open", "shut", "half"},
         3,
         1,
         {}},
        {"chance Y.{y1, y2} = {0.5};\nchance X.{a, b, c} given Y = {0.1, 0.2}, {0.3, 0.3};",
         "X",
         kEventChance,
         {"a", "b", "c"},
         3,
         -1,
         {0.1, 0.2, 0.7, 0.3, 0.3, 1.0 - 0.6}},
        {"chance Fair.{h, t} = {1/2};", "Fair", kEventChance, {"h", "t"}, 2, -1, {0.5, 0.5}},
    };
    for (const DefinitionCase& c : cases) {
        SCOPED_TRACE(c.program);
        restart();
        ASSERT_NO_THROW(compile(c.program));
        Event* e = event(c.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->state_count, c.state_count);
        EXPECT_EQ(state_names(*e), c.states);
        EXPECT_EQ(e->default_state, c.default_state);
        // Parsing a definition leaves both of these at -1, whatever the kind of event.
        EXPECT_EQ(e->tree_level, -1);
        EXPECT_EQ(e->decision_number, -1);
        EXPECT_EQ(e->rollback_container, &container_marker);
        // Decisions and controlled events carry no probability table, so the cell checks below do
        // not apply to them.
        if (c.kind != kEventChance) {
            EXPECT_EQ(e->probability_cells, nullptr);
            continue;
        }
        const int n = static_cast<int>(c.probabilities.size());
        expect_near_all(probabilities(*e, n), c.probabilities, c.program);
        for (int i = 0; i < n; ++i) {
            const ValueCell& v = cell(*e, i);
            // Position of the cell within its group. With three states and six cells, cells 0 and
            // 3 must carry the first mark, cells 2 and 5 the last mark, and the others neither.
            const int at = i % e->state_count;
            EXPECT_TRUE(v.flags & kCellValid) << i;
            EXPECT_TRUE(v.flags & kCellEventProbability) << i;
            EXPECT_EQ((v.flags & kCellGroupFirst) != 0, at == 0) << i;
            EXPECT_EQ((v.flags & kCellGroupLast) != 0, at == e->state_count - 1) << i;
            // Groups made of constants are finished at compile time and must not be marked for
            // joint evaluation.
            EXPECT_FALSE(v.flags & kCellGroupTogether) << i;
        }
        // The last state's share is stored as a plain value, with no code left to compute it.
        EXPECT_EQ(cell(*e, n - 1).code, nullptr);
    }
}

TEST_F(EventParserTest, ModelMarksFollowTheKindsDefined) {
    // D names a default with "~", which keeps decision_without_default at 0; the Pick program
    // further down has none and sets it to 1.
    compile("decision D.{a, b~};\nchance C.{1} = ;\ncontrolled K;");
    EXPECT_EQ(event_model_marks.event_count, 3);
    EXPECT_EQ(event_model_marks.has_decisions, 1);
    EXPECT_EQ(event_model_marks.has_chance_events, 1);
    EXPECT_EQ(event_model_marks.decision_without_default, 0);
    // The event list runs from the last defined event to the first.
    ASSERT_NE(model.event_list, nullptr);
    EXPECT_EQ(std::string(model.event_list->name), "K");
    EXPECT_EQ(std::string(model.event_list->next->name), "C");
    EXPECT_EQ(std::string(model.event_list->next->next->name), "D");

    Event* c = event("C");
    EXPECT_EQ(c->state_count, 1);
    // A state count of 1 makes the event continuous, and defining it also switches the model to
    // Monte Carlo.
    EXPECT_TRUE(c->table_flags & kTableContinuous);
    EXPECT_EQ(expression_globals.expression_model_marks.monte_carlo, 1);
    EXPECT_EQ(cell(*c, 0).value, 1.0);
    // With a single cell in the group, the same cell is both its first and its last.
    EXPECT_EQ(cell(*c, 0).flags & (kCellGroupFirst | kCellGroupLast),
              kCellGroupFirst | kCellGroupLast);

    restart();
    compile("decision Pick.{a, b};");
    EXPECT_EQ(event_model_marks.decision_without_default, 1);
    // The chance mark was set by the first program, so 0 here also shows that restart cleared the
    // marks.
    EXPECT_EQ(event_model_marks.has_chance_events, 0);
}

TEST_F(EventParserTest, ConditioningEventsGetStridesAndDependentLinks) {
    compile(
        "chance A.{a1, a2} = ;\ndecision B.{b1, b2, b3};\n"
        "chance C.{c1, c2} given A, B = {0.1}, {0.2}, {0.3}, {0.4}, {0.5}, {0.6};");
    Event* a = event("A");
    Event* b = event("B");
    Event* c = event("C");
    // The influence list has the last named first; A, named first, varies slowest.
    InfluenceLink* first = c->influence_list;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next_of_symbol, nullptr);
    EXPECT_EQ(first->event, b);
    // A stride is the number of cells between neighbouring states of a conditioning event. C has 2
    // states, so B steps by 2; B has 3 states, so A steps by 2 * 3 = 6. The combination a2, b3, c1
    // is cell 6 + 4 + 0 = 10, which holds 0.6.
    EXPECT_EQ(first->stride, 2);
    EXPECT_EQ(first->next_of_symbol->event, a);
    EXPECT_EQ(first->next_of_symbol->stride, 6);
    EXPECT_EQ(first->next_of_symbol->next_of_symbol, nullptr);

    // Cell of (a, b, c) = a * 6 + b * 2 + c: the groups follow B within A.
    expect_near_all(probabilities(*c, 12),
                    {0.1, 0.9, 0.2, 0.8, 0.3, 0.7, 0.4, 0.6, 0.5, 0.5, 0.6, 1.0 - 0.6}, "C");

    // Only the chance event A lists C as dependent.
    ASSERT_NE(a->dependent_chance, nullptr);
    // One link record sits in two lists: the influences of C and the dependents of A.
    // dependent_event gets back from it to C.
    EXPECT_EQ(a->dependent_chance, first->next_of_symbol);
    EXPECT_EQ(dependent_event(*a->dependent_chance), c);
    EXPECT_EQ(b->dependent_chance, nullptr);
}

TEST_F(EventParserTest, ExpressionProbabilitiesAreRecomputedTogether) {
    // The value of p is not known while compiling, so its cell holds code instead of a valid
    // number, and the remainder for state c cannot be worked out yet.
    compile("chance X.{a, b, c} = {p, 0.2};");
    Event* x = event("X");
    const ValueCell& p = cell(*x, 0);
    EXPECT_FALSE(p.flags & kCellValid);
    ASSERT_NE(p.code, nullptr);
    EXPECT_EQ(p.flags & (kCellEventProbability | kCellGroupFirst | kCellGroupTogether),
              kCellEventProbability | kCellGroupFirst | kCellGroupTogether);
    EXPECT_TRUE(cell(*x, 1).flags & kCellGroupTogether);
    // Compared exactly, so the blank last cell must be neither valid nor marked for joint
    // evaluation itself.
    EXPECT_EQ(cell(*x, 2).flags, kCellEventProbability | kCellGroupLast);
    // The probability's leaves know their event.
    auto* leaf = static_cast<CodeLeaf*>(
        (p.flags & kCellInfluenceRecord) ? static_cast<InfluenceRecord*>(p.code)->chain : p.code);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->owner, x);
}

TEST_F(EventParserTest, AValueAfterTheEventGoesToTheDeclarationParser) {
    // In X the first "=" opens the probabilities and the second one the value. E has no value and
    // must not reach the declaration parser, hence two handovers for three definitions.
    compile("decision D.{a, b} = 1, 2;\nchance X.{a, b} = {0.5} = 3, 4;\ndecision E;");
    ASSERT_EQ(handover.declared.size(), 2u);
    EXPECT_EQ(handover.declared[0], event("D"));
    EXPECT_EQ(handover.declared[1], event("X"));
    EXPECT_EQ(handover.declared_tokens, (std::vector<int>{kOpAssign, kOpAssign}));

    restart();
    open("chance X.{a, b} = {0.5} = 3, 4;");
    // Consumes the keyword as compile does. The parser is called directly here because compile
    // drops its return value.
    scan_next_token(scanner_globals.the_scanner);
    EXPECT_EQ(parse_event_definition(model, kEventChance, 0), &declared_value);
}

TEST_F(EventParserTest, OverridePrefixAndLinkedEventsNeedValues) {
    compile("chance (*) Price.{lo, hi} = {0.5} = 1, 2;");
    Event* price = event("Price");
    EXPECT_TRUE(price->flags & kEventOverride);
    // The prefix leaves two marks: the override flag on the event and the linked flag on its
    // table.
    EXPECT_TRUE(price->table_flags & kTableLinked);
    EXPECT_EQ(handover.declared.size(), 1u);

    // Compiled into the model that already holds Price, which works because the name Go is new.
    EXPECT_EQ(failure("decision (*) Go.{yes, no};").message, "Linked nodes must have values");

    restart();
    open("chance Rate.{lo, hi} = {0.5};");
    scan_next_token(scanner_globals.the_scanner);
    try {
        // The last argument, 1, declares the event linked without any override prefix, and the
        // same rule about values must apply.
        parse_event_definition(model, kEventChance, 1);
        ADD_FAILURE() << "a linked event without a value was accepted";
    } catch (const JovError& error) {
        EXPECT_EQ(error.text(), "Linked nodes must have values");
    }
}

TEST_F(EventParserTest, NamedDistributionsFillTheirGroupAndArePending) {
    // G has two states, so W has two groups of three cells: the constants fill cells 0 to 2 and
    // the distribution stands for cells 3 to 5.
    compile("decision G.{g1, g2};\nchance W.{lo, mid, hi} given G = {0.2, 0.3}, normal(10, 2);");
    Event* w = event("W");
    ASSERT_EQ(handover.uses.size(), 1u);
    DistributionUse* use = handover.uses[0];
    EXPECT_EQ(handover.distribution_states, std::vector<int>{3});
    EXPECT_EQ(use->event, w);
    // Counted from the start of the table and not within the group: the second group of three
    // begins at cell 3.
    EXPECT_EQ(use->first_cell, 3);
    for (int i = 3; i < 6; ++i) {
        const ValueCell& v = cell(*w, i);
        std::uint32_t expected = kCellEventProbability | kCellGroupTogether |
                                 kCellNamedDistribution | (i == 3 ? kCellGroupFirst : 0) |
                                 (i == 5 ? kCellGroupLast : 0);
        // The whole flag word is compared, which also proves the cells are not marked valid; their
        // value stays 0 for now.
        EXPECT_EQ(v.flags, expected) << i;
        EXPECT_EQ(v.value, 0.0);
        auto* leaf = static_cast<CodeLeaf*>(v.code);
        ASSERT_NE(leaf, nullptr);
        // The leaf belongs to the distribution use, whereas the leaf of an ordinary probability
        // expression belongs to the event.
        EXPECT_EQ(leaf->owner, use);
        // Each cell has a leaf of its own that points back to it, so the three cells of the group
        // do not share code.
        EXPECT_EQ(leaf->cell, &v);
        EXPECT_EQ(leaf->flags, kLeafDistributionElement);
        EXPECT_EQ(leaf->slot, kSlotRoot);
        EXPECT_EQ(leaf->parent, nullptr);
    }
    // The pending distribution sends the ";" on to the declaration parser.
    ASSERT_EQ(handover.declared.size(), 1u);
    EXPECT_EQ(handover.declared[0], w);
    EXPECT_EQ(handover.declared_tokens[0], kOpSemicolon);

    restart();
    open("chance V.{a, b} = triangular(0, 1, 2);");
    scan_next_token(scanner_globals.the_scanner);
    // Without a declaration parser the definition fails at the handover, before anything empties
    // the pending list. The fake would have cleared it, so this is how the test gets to see the
    // entry.
    event_parser_services.parse_declaration = nullptr;
    try {
        parse_event_definition(model, kEventChance, 0);
        ADD_FAILURE() << "no error";
    } catch (const JovError&) {
    }
    ASSERT_NE(event_model_marks.pending_first, nullptr);
    EXPECT_EQ(event_model_marks.pending_first->use, handover.uses.back());
    EXPECT_EQ(event_model_marks.pending_first, event_model_marks.pending_last);
}

TEST_F(EventParserTest, WithoutTheEngineNamedDistributionsAreNotAvailable) {
    // Takes out the fake that SetUp installed; the next SetUp puts it back.
    set_named_distribution_parser(nullptr);
    Failure f = failure("chance V.{a, b} = normal(0, 1);");
    EXPECT_EQ(f.message, "Named distributions are not available");
}

// ---- Multiple initializers -------------------------------------------------------------------

TEST_F(EventParserTest, FetchedProbabilitiesFillWholeGroups) {
    // Y has an equal-share initializer and loads nothing, so the four definitions give three
    // targets.
    compile(
        "chance Y.{y1, y2} = ;\n"
        "chance One.{a, b, c} = load_multiple(5);\n"
        "chance Two.{a, b, c} given Y = load_multiple(7);\n"
        "chance Inner.{a, b} = {load_multiple(9)};");
    Event* one = event("One");
    Event* two = event("Two");
    Event* inner = event("Inner");
    ASSERT_EQ(handover.targets.size(), 3u);
    struct Expect {
        Event* event;
        int per_group;
        int total;
    };
    // With a single group the per-group count is one less than the state count: 3 states give 2,
    // and 2 states give 1. The two groups of Two are loaded in full, with 3 per group and 6 in
    // total.
    const Expect expected[] = {{one, 2, 3}, {two, 3, 6}, {inner, 1, 2}};
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(expected[t].event->name);
        std::uint64_t bits = handover.targets[static_cast<std::size_t>(t)];
        EXPECT_EQ(reinterpret_cast<void*>(static_cast<std::uintptr_t>(bits & kPayloadMask)),
                  expected[t].event->probability_cells);
        EXPECT_EQ(static_cast<int>((bits >> 48) & 0xFF), expected[t].per_group);
        EXPECT_EQ(static_cast<int>(bits >> 56), expected[t].total);
        EXPECT_EQ(handover.list_owners[static_cast<std::size_t>(t)], expected[t].event);
        const int k = expected[t].event->state_count;
        for (int i = 0; i < expected[t].total; ++i) {
            const ValueCell& v = cell(*expected[t].event, i);
            std::uint32_t mark = kCellEventProbability | kCellGroupTogether |
                                 (i % k == 0 ? kCellGroupFirst : 0) |
                                 (i % k == k - 1 ? kCellGroupLast : 0);
            // The mask includes both position marks, so a first or last mark on the wrong cell
            // fails too, while flags outside the mask, such as the valid one, are left to the next
            // check.
            EXPECT_EQ(v.flags & (mark | kCellGroupFirst | kCellGroupLast), mark) << i;
            EXPECT_TRUE(v.flags & kCellValid) << i;
        }
    }
    // The load runs straight on through both groups: cell 4 is the second cell of the second group
    // and gets 7 + 4 / 100.
    EXPECT_DOUBLE_EQ(cell(*two, 4).value, 7.04);
}

TEST_F(EventParserTest, FetchedProbabilitiesComputedAtRunTimeCarryTheTarget) {
    // The argument is a name and not a constant, so the load cannot run while compiling and stays
    // in the table as code.
    compile("chance L.{a, b, c} = load_multiple(source);");
    Event* l = event("L");
    const ValueCell& first = cell(*l, 0);
    ASSERT_NE(first.code, nullptr);
    EXPECT_FALSE(first.flags & kCellValid);
    auto* leaf = static_cast<CodeLeaf*>((first.flags & kCellInfluenceRecord)
                                            ? static_cast<InfluenceRecord*>(first.code)->chain
                                            : first.code);
    ASSERT_NE(leaf, nullptr);
    auto* node = static_cast<CodeNode*>(leaf->parent);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->opcode, OP_LOAD_MULTIPLE);
    // The operation carries the same packed target that the loader gets at compile time: the first
    // cell's address below and the total of 3 cells in the top byte.
    std::uint64_t bits = value_bits(node->slots[1]);
    EXPECT_EQ(reinterpret_cast<void*>(static_cast<std::uintptr_t>(bits & kPayloadMask)), &first);
    EXPECT_EQ(bits >> 56, 3u);
    // The three cells point at one piece of code, since a single load yields the whole group.
    for (int i = 1; i < 3; ++i) EXPECT_EQ(cell(*l, i).code, first.code) << i;
}

TEST_F(EventParserTest, AFetchedGroupNeedsTwoCells) {
    // A continuous event marks the model for Monte Carlo, which runs without
    // compile-time optimisation.
    options.expression_optimization = 0;
    Failure f = failure("chance C.{1} = load_multiple(5);");
    EXPECT_EQ(f.message, "Invalid probability initializer for request multiple");
    EXPECT_EQ(f.line, 1);
    // This equals the length of the line, so the scanner has already read the semicolon when the
    // error is raised.
    EXPECT_EQ(f.column, 32);
}

// ---- Case tables -----------------------------------------------------------------------------

struct CaseTable {
    const char* label;
    const char* table;
    double expected[3][2];  // the first probability for Y = y1..y3 and Z = z1, z2
};

TEST_F(EventParserTest, CaseTablesFillTheCombinationsTheirConditionsSelect) {
    const std::vector<CaseTable> cases = {
        {"one of two events",
         "case Y.y1: {0.1}, case Y.{y2, y3}: {0.2}",
         {{0.1, 0.1}, {0.2, 0.2}, {0.2, 0.2}}},
        {"and over two events",
         "default: {0.5}, case Y.y2 && Z.z1: {0.1}, case Y.{y1, y3} && Z.{z2}: {0.2}",
         {{0.5, 0.2}, {0.1, 0.5}, {0.5, 0.2}}},
        {"or is the union",
         "default: {0.5}, case Y.y1 || Z.z2: {0.1}",
         {{0.1, 0.1}, {0.5, 0.1}, {0.5, 0.1}}},
        {"same event both sides of and",
         "default: {0.5}, case Y.y1 && Y.y2: {0.1}",
         {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}},
        {"overlapping sets of one event",
         "default: {0.5}, case Y.{y1, y2} && Y.{y2, y3}: {0.1}",
         {{0.5, 0.5}, {0.1, 0.1}, {0.5, 0.5}}},
        {"default last overwrites",
         "case Y.y1: {0.1}, default: {0.5}",
         {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}},
        {"parentheses",
         "default: {0.5}, case (Y.y1 || Y.y2) && Z.z1: {0.1}",
         {{0.1, 0.5}, {0.1, 0.5}, {0.5, 0.5}}},
        {"equal probabilities in a case",
         "default: {0.3}, case Z.z2:",
         {{0.3, 0.5}, {0.3, 0.5}, {0.3, 0.5}}},
    };
    for (const CaseTable& c : cases) {
        SCOPED_TRACE(c.label);
        restart();
        const std::string program =
            std::string("chance Y.{y1, y2, y3} = ;\ndecision Z.{z1, z2};\n") +
            "chance X.{a, b} given Y, Z = " + c.table + ";";
        ASSERT_NO_THROW(compile(program));
        Event* x = event("X");
        Event* y = event("Y");
        Event* z = event("Z");
        EXPECT_TRUE(x->table_flags & kTableCellPointers);
        for (int ys = 0; ys < 3; ++ys) {
            for (int zs = 0; zs < 2; ++zs) {
                // X has 2 states and Z has 2, so Z steps by 2 and Y by 4: y3 with z2 starts at 2 *
                // 4 + 1 * 2 = 10, the last pair of the 12 entries.
                const int at = ys * 4 + zs * 2;
                EXPECT_NEAR(cell(*x, at).value, c.expected[ys][zs], 1e-15) << ys << "," << zs;
                EXPECT_NEAR(cell(*x, at + 1).value, 1.0 - c.expected[ys][zs], 1e-15)
                    << ys << "," << zs;
                // Both pointers of a position lead into one group.
                EXPECT_EQ(&cell(*x, at + 1), &cell(*x, at) + 1);
            }
        }
        // Filling the table must leave the conditioning events at state 0, whatever combinations
        // their conditions went through.
        EXPECT_EQ(y->current_state, 0);
        EXPECT_EQ(z->current_state, 0);
    }
}

TEST_F(EventParserTest, CaseConditionsAcceptUnnamedStates) {
    // W has no state list and so gets two unnamed states. The names t and f pick the first and
    // second, and s2 is also the second, so its later case replaces 0.2 with 0.3 in the group at
    // cell 2.
    compile("decision W;\nchance V given W = case W.t: {0.1}, case W.f: {0.2}, case W.s2: {0.3};");
    Event* v = event("V");
    EXPECT_NEAR(cell(*v, 0).value, 0.1, 1e-15);
    EXPECT_NEAR(cell(*v, 2).value, 0.3, 1e-15);
}

// ---- Failures --------------------------------------------------------------------------------

constexpr const char* kInvalidInitializer =
    "Invalid initializer. If you are using expressions (e.g., p) for probability data, you must "
    "leave the last state blank.";

struct FailureCase {
    const char* program;
    const char* message;
    int line;
    // Where the scanner stood when the error was raised, which need not be the start of the faulty
    // token. For "given Nope" it is 15, the number of characters before the name; for "decision
    // D.{a, b;" it is 17, the whole length, as the semicolon has been read.
    int column;
};

// Only the last state may be left blank: {0.25,} for three states is too few, although {0.2, 0.3,
// 0.5,} is accepted among the good definitions. If a group contains an expression, its last state
// must be blank, so {p, 0.3, 0.4} fails at the third value.
TEST_F(EventParserTest, BadDefinitionsReportMessageAndPosition) {
    const std::vector<FailureCase> cases = {
        {"chance X.{a, b, a} = ;", "State name specified twice", 1, 16},
        {"decision D.{a~, b~};", "Default state previously set.", 1, 18},
        {"decision D.{};", "Expected state name", 1, 13},
        {"decision D.{0};", "A discrete event must have at least two states.", 1, 14},
        {"decision D.a;", "Expected left brace.", 1, 12},
        {"decision D.{a, b;", "Expected right brace.", 1, 17},
        {"decision D.{2 x};", "Expected right brace.", 1, 14},
        {"chance X.{a, b} {0.5};", "Expected equal sign.", 1, 16},
        {"decision D.{a, b}\nchance X = ;", "Expected semicolon.", 1, 18},
        {"decision D;\ndecision D;", "Event \"D\" already exists", 2, 9},
        {"decision 5;", "Expected event name.", 1, 9},
        {"chance X.{a, b, c} = {0.2, 0.3, 0.6};", "Probabilities do not total 1.0", 1, 37},
        {"chance X.{a, b, c} = {0.7, 0.6};", "Probabilities do not total 1.0", 1, 32},
        {"chance X.{a, b} = {1.2};", kInvalidInitializer, 1, 23},
        {"chance X.{a, b} = {-0.1};", kInvalidInitializer, 1, 24},
        {"chance X.{a, b, c} = {p, 0.3, 0.4};", kInvalidInitializer, 1, 30},
        {"chance X.{a, b} = {\"x\"};", kInvalidInitializer, 1, 23},
        {"chance X.{a, b, c} = {0.2, 0.3, 2};", kInvalidInitializer, 1, 34},
        {"chance X.{a, b, c} = {0.2};", "Too few initializers.", 1, 26},
        {"chance X.{a, b, c} = {0.2 0.3};", "Too few initializers.", 1, 26},
        {"chance X.{a, b} = {};", "Too few initializers.", 1, 20},
        {"chance X.{a, b} = {0.5, 0.5", "Expected right brace.", 1, 27},
        {"chance X.{a, b} = 0.3;", "Expected left brace.", 1, 18},
        {"chance Y = ;\nchance X given Y = {0.3};", "Too few initializers.", 2, 25},
        {"chance Y = ;\nchance X given Y, Y = ;", "Conditioning event specified twice.", 2, 18},
        {"chance X given Nope = ;", "Event \"Nope\" not found", 1, 15},
        {"chance X = case Y.t: {0.1};", kInvalidInitializer, 1, 11},
        {"chance C.{1} = {0.5};", "Discrete probabilities specified for continuous distribution", 1,
         15},
        {"chance C.{1} = normal(0, 1);",
         "Continuous (1-state) chance nodes may not be initialized by named distributions", 1, 22},
        {"chance X = load_multiple(p) + 1;", "Function invalid in an expression", 1, 32},
        {"chance X.{300} = load_multiple(5);", "Too many values.", 1, 17},
        {"chance X.{a, b, c} = {0.25,};", "Too few initializers.", 1, 28},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.program);
        // Needed before each row, because most rows define X again and the row before stopped in
        // the middle of a definition.
        restart();
        Failure f = failure(c.program);
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.line, c.line);
        EXPECT_EQ(f.column, c.column);
    }
}

TEST_F(EventParserTest, BadCaseTablesReportMessageAndPosition) {
    const std::string head =
        "chance Y.{y1, y2, y3} = ;\ndecision Z.{z1, z2};\nchance Q = ;\n"
        "chance X.{a, b} given Y, Z = ";
    // The first row covers y1 alone, 2 of the 6 combinations of Y and Z, and has no default for
    // the rest. A named distribution, which a plain table accepts for a group, is refused inside a
    // case.
    const std::vector<FailureCase> cases = {
        {"case Y.y1: {0.1};", "Full event space not initialized", 4, 46},
        {"case Q.t: {0.1};", "Not an influencing event", 4, 34},
        {"case Y y1: {0.1};", "Expected period.", 4, 36},
        {"case Y.{y1, y2: {0.1};", "Expected right brace.", 4, 44},
        {"case (Y.y1 || Z.z1: {0.1};", "Expected right parenthesis.", 4, 48},
        {"case Y.y1 {0.1};", "Expected colon.", 4, 39},
        {"case Y.{y1, y1}: {0.1};", "Event state specified twice.", 4, 45},
        {"case Y.y9: {0.1};", "State name not found", 4, 37},
        {"case Nope.x: {0.1};", "Event \"Nope\" not found", 4, 34},
        {"case Y.y1: normal(0, 1);", "Named distribution may not be used", 4, 47},
        {"default: {0.1}, case Y.y1: {0.8, 0.3};", "Probabilities do not total 1.0", 4, 67},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.program);
        restart();
        Failure f = failure(head + c.program);
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.line, c.line);
        EXPECT_EQ(f.column, c.column);
    }
}

}  // namespace
}  // namespace jov
