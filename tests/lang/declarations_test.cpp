/*
 * Compiles short programs held in string literals and compares the symbols, cells, events and
 * links they leave in the model with hand-worked results. A test hands its text to `ok()` when it
 * must compile or to `failure()` when it must raise an error; both go through `compile()`, which
 * reads a keyword and passes the rest of the declaration to the matching parser. Those parsers,
 * the scanner and the tests share global state, so the fixture resets it in `SetUp()`, and tests
 * that compile several independent programs call `restart()` between them. Problems that show only
 * once a whole program is known, such as undefined names, come from a separate `check_error()`
 * call after compiling.
 */
#include "lang/declarations.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// Used both to lay out the fake distribution and to find its x values, which start at this cell
// index. The two uses must agree.
constexpr int kParameterCells = 2;
// The parser callback receives no model, so `SetUp()` leaves the current one here before any text
// is compiled. Its compile pool supplies the memory for the fake distribution.
CompiledModel* distribution_model = nullptr;

// Stands for the engine's named-distribution parser: name "(" ... ")", with
// two parameter cells and room for one x value per state.
DistributionUse* fake_distribution(int state_count, int) {
    // The arguments are skipped without being compiled, so their values have no effect on a test.
    // The loop stops at the first right parenthesis, so the text must contain one and must not
    // nest another pair inside it.
    while (scanner_globals.the_scanner.current_kind != kOpRParen)
        scan_next_token(scanner_globals.the_scanner);
    // Steps past the parenthesis, because the caller continues with the token after it: an equal
    // sign before x values, or the semicolon.
    scan_next_token(scanner_globals.the_scanner);
    // The cells follow the header in one block, parameters first and x values after them. For
    // `chance C.{3}` that is 2 + 3 = 5 cells.
    const std::size_t bytes =
        sizeof(DistributionUse) + (kParameterCells + state_count) * sizeof(ValueCell);
    auto* use = static_cast<DistributionUse*>(
        pool_alloc_checked(distribution_model->compile_pool, static_cast<std::uint32_t>(bytes)));
    // Zeroing comes before any field is set and leaves the x-value cells without flags, value or
    // code until the declaration parser fills them in.
    std::memset(static_cast<void*>(use), 0, bytes);
    use->parameter_count = kParameterCells;
    // Valid cells without code count as constants. With both parameters constant, only an x value
    // can make the whole distribution non-constant, which the last case of
    // `NamedDistributionXValues` depends on.
    for (int i = 0; i < kParameterCells; ++i) use->cells()[i].flags = kCellValid;
    return use;
}

using Failure = fixture::ParseFailure;

// Gives each test an empty model plus helpers that compile text and look into the result. `model`
// and `options` come from the `ModelUnderTest` base.
class DeclarationTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    // Also run by `restart()`, so it has to bring the parser globals to the same starting state
    // however the previous program ended. The compiling flags and the parser hooks are set after
    // the reset so that it cannot undo them.
    void SetUp() override {
        // With expression optimization off, the tests can compare the compiled cells and nodes as
        // the parsers leave them.
        options.expression_optimization = 0;
        fixture::reset_parser_globals();
        expression_globals.compiling_program = 1;
        expression_globals.compiling_sequence_section = 0;
        install_declaration_parsers();
        distribution_model = &model;
        set_named_distribution_parser(fake_distribution);
    }

    void TearDown() override { fixture::leave_compiler_idle(); }

    // Lets one test compile many independent programs. Without releasing the model, a name reused
    // by the next table entry, such as `V` or `A`, would meet the symbol of the previous one and
    // be treated as a redefinition. The private guard members below are not rebuilt; they last for
    // the whole test.
    void restart() {
        TearDown();
        model.Release();
        SetUp();
    }

    static void close_scan() { fixture::close_program_text(); }

    // Reads the top level of a program as the program parser does: the
    // keyword is consumed and its parser called with the token after it.
    // `depth` above 0 reads the text as an included program.
    void compile(const std::string& text, int depth = 0) {
        fixture::capture_program_text(text, "declarations");
        scan_open(scanner_globals.the_scanner);
        // The depth has to be in place before the first declaration is parsed, since it decides
        // whether a second definition of a value is an error (depth 0) or is skipped (depth 1).
        scanner_globals.include_depth = depth;
        scan_next_token(scanner_globals.the_scanner);
        while (scanner_globals.the_scanner.current_kind != kTokenEnd) {
            // The keyword is saved before scanning on, because `current_kind` is overwritten by
            // the next token. For `value X = 1;` the parser is entered with `X` current and
            // returns with the token after the semicolon current, which is the next keyword or the
            // end.
            const int keyword = scanner_globals.the_scanner.current_kind;
            scan_next_token(scanner_globals.the_scanner);
            switch (keyword) {
            case kKwProb:
            case kKwValue:
            case kKwArray:
            case kKwConst:
            case kKwSeries:
            case kKwString:
            case kKwBinary:
            case kKwInteger:
                parse_declaration(model, keyword, nullptr, 0);
                break;
            case kKwExcel:
            case kKwLotus:
                parse_link_declaration(model, keyword, nullptr, nullptr);
                break;
            case kKwChance:
                parse_event_definition(model, kEventChance, 0);
                break;
            case kKwDecision:
                parse_event_definition(model, kEventDecision, 0);
                break;
            case kKwControlled:
                parse_event_definition(model, kEventControlled, 0);
                break;
            default:
                // `FAIL()` returns from the enclosing function, which is possible only because
                // `compile()` returns void.
                FAIL() << "unexpected top-level token " << keyword;
                return;
            }
        }
        // Reached only when nothing was thrown. A caller that catches a `JovError` must itself
        // reset the include depth and close the scan, as `ok()`, `failure()` and the tests with
        // their own try blocks do.
        scanner_globals.include_depth = 0;
        close_scan();
    }

    // Compiles `text`, which must succeed.
    void ok(const std::string& text, int depth = 0) {
        // An unexpected error becomes a non-fatal failure, so the test runs on and later
        // expectations may fail as a consequence. The first reported failure is the one to look
        // at.
        try {
            compile(text, depth);
        } catch (const JovError& error) {
            // The token position is read here, before `close_scan()` ends the scan it belongs to.
            ADD_FAILURE() << error.text() << " at " << scanner_globals.the_scanner.token_line << ":"
                          << scanner_globals.the_scanner.token_column << " in: " << text;
            scanner_globals.include_depth = 0;
            close_scan();
        }
    }

    Failure failure(const std::string& text) {
        // The first lambda runs the program and the second does the cleanup that `compile()`
        // misses when it throws. The returned record carries the message, line and column of the
        // error.
        return fixture::parse_failure(
            text, [&] { compile(text); },
            [] {
                scanner_globals.include_depth = 0;
                close_scan();
            });
    }

    std::string check_error() {
        // Gives an empty string when the check raises nothing, which is how the tests express
        // success. It looks at the model as it stands, so it may be called again after more text
        // has been compiled.
        return fixture::raised_error([&] { check_overrides_and_definitions(model, nullptr); });
    }

    Symbol* symbol(std::string_view name) {
        Symbol* s = model.FindSymbol(name);
        // A missing symbol is reported without ending the test, since fatal assertions cannot be
        // used in a function that returns a value. The caller then receives null.
        EXPECT_NE(s, nullptr) << name;
        return s;
    }

    // The result may be null: an element left blank in an array list has no cell, as
    // `ArrayListsAndBounds` shows for `Gap`.
    static ValueCell* cell(Symbol* s, int i) { return symbol_cell(s, i); }

    // Reads a cell that must be constant, meaning its valid flag is set and it has no code. A
    // computed cell is reported as a failure even if its stored value happens to match. A null
    // cell gives -1.0, so avoid expecting that value.
    static double number(Symbol* s, int i) {
        ValueCell* c = symbol_cell(s, i);
        EXPECT_NE(c, nullptr);
        EXPECT_TRUE(c && (c->flags & kCellValid) && !c->code) << "cell " << i << " is not constant";
        return c ? c->value : -1.0;
    }

    // The events of a symbol's influence list in list order, with strides.
    static std::vector<std::pair<std::string, int>> influences(Symbol* s) {
        std::vector<std::pair<std::string, int>> out;
        // The stride is how many cells apart two neighbouring states of the event lie. The name is
        // copied with its stored length and does not rely on a terminator.
        for (InfluenceLink* l = s->influence_list; l; l = l->next_of_symbol)
            out.emplace_back(std::string(l->event->name, l->event->name_length), l->stride);
        return out;
    }

private:
    // These three members are built before `SetUp()` and destroyed after `TearDown()`, so the
    // session, the cleared error hooks and the saved compiler services cover the whole test,
    // including each `restart()` in it.
    fixture::BatchSession batch_;
    fixture::ErrorHooksCleared hooks_{fixture::kParserErrorHooks};
    fixture::CompilerServicesSaved services_;
};

using Influences = std::vector<std::pair<std::string, int>>;

// ---- Values, constants and influencing events -------------------------------------------------

TEST_F(DeclarationTest, ConstantAndConditionalValuesGetTheirCells) {
    // `Demand` gives one probability for two states; the last state may be left blank. `Annual`
    // then gets one cell per state of `Demand`, and `Payoff` one per state of `Launch`.
    ok("const Rate = 0.1;\n"
       "const Years = 5;\n"
       "decision Launch.{go, hold};\n"
       "chance Demand.{high, low} = {0.6};\n"
       "value Annual given Demand = 60, 10;\n"
       "value Payoff given Launch = @pv(Annual, Rate, Years) - 100, 0;\n");

    Symbol* rate = symbol("Rate");
    EXPECT_EQ(rate->kind, kKwConst);
    EXPECT_EQ(rate->cell_count, 1);
    EXPECT_DOUBLE_EQ(number(rate, 0), 0.1);
    EXPECT_TRUE(rate->value_flags & kValueAllConstant);

    Symbol* annual = symbol("Annual");
    EXPECT_EQ(annual->kind, kKwValue);
    EXPECT_EQ(annual->cell_count, 2);
    EXPECT_DOUBLE_EQ(number(annual, 0), 60.0);
    EXPECT_DOUBLE_EQ(number(annual, 1), 10.0);
    EXPECT_EQ(influences(annual), (Influences{{"Demand", 1}}));
    // Both bits must be set together: depending on an event selects a cell but does not make the
    // cells themselves computed.
    EXPECT_EQ(annual->value_flags & (kValueHasInfluences | kValueAllConstant),
              kValueHasInfluences | kValueAllConstant);
    // The influence is linked from both sides. The symbol lists the event, and the event lists the
    // symbol among its dependants.
    Event* demand = model.FindEvent("Demand");
    ASSERT_NE(demand, nullptr);
    ASSERT_NE(demand->dependants, nullptr);
    EXPECT_EQ(demand->dependants->symbol, annual);

    Symbol* payoff = symbol("Payoff");
    EXPECT_EQ(payoff->cell_count, 2);
    // Only the first cell reads other values, so it keeps code and is not marked valid, while the
    // literal 0 in the second cell stays constant. One computed cell is enough to clear
    // `kValueAllConstant` for the symbol.
    ValueCell* first = cell(payoff, 0);
    EXPECT_FALSE(first->flags & kCellValid);
    ASSERT_NE(first->code, nullptr);
    EXPECT_DOUBLE_EQ(number(payoff, 1), 0.0);
    EXPECT_FALSE(payoff->value_flags & kValueAllConstant);
    // Payoff reads Annual, whose referrer list now holds the leaf.
    ASSERT_NE(annual->referrer_list, nullptr);
    EXPECT_EQ(annual->referrer_list->cell, first);
}

TEST_F(DeclarationTest, FirstNamedEventVariesSlowest) {
    ok("decision Bid.{high, low};\n"
       "chance Win.{yes, no} given Bid = {0.3}, {0.6};\n"
       "value Gain given Bid, Win = 500, 0, 150, 0;\n"
       "chance A.{a1, a2} = ;\n"
       "chance B.{b1, b2} = ;\n"
       "value AB given A, B = 1, 2, 3, 4;\n"
       "value Short given A = 1;\n");
    Symbol* gain = symbol("Gain");
    // The list runs from the fastest-varying event to the slowest, the reverse of the `given`
    // clause. `Win` has stride 1 and `Bid` has stride 2, the number of states of `Win`, so Bid=low
    // with Win=yes is cell 1 x 2 + 0 = 2, holding 150.
    EXPECT_EQ(influences(gain), (Influences{{"Win", 1}, {"Bid", 2}}));
    std::vector<double> cells;
    for (int i = 0; i < gain->cell_count; ++i) cells.push_back(number(gain, i));
    EXPECT_EQ(cells, (std::vector<double>{500, 0, 150, 0}));

    // Cell index = state(A) x 2 + state(B): A1 B1, A1 B2, A2 B1, A2 B2.
    Symbol* ab = symbol("AB");
    EXPECT_EQ(influences(ab), (Influences{{"B", 1}, {"A", 2}}));
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) EXPECT_DOUBLE_EQ(number(ab, a * 2 + b), 1 + a * 2 + b);

    // A list shorter than the states leaves the rest empty (constant 0).
    Symbol* s = symbol("Short");
    EXPECT_DOUBLE_EQ(number(s, 0), 1.0);
    EXPECT_DOUBLE_EQ(number(s, 1), 0.0);
}

TEST_F(DeclarationTest, IntegerRoundsHalfAwayFromZeroAndStringsKeepText) {
    // Halves separate the rounding rules: rounding to even would give -2 and 2, and rounding
    // upward -2 and 3, whereas the expected results are -3 and 3.
    ok("integer value Down = -2.5;\n"
       "integer Up = 2.5;\n"
       "prob value P = 0.25;\n"
       "string Name = \"north\";\n");
    Symbol* down = symbol("Down");
    EXPECT_DOUBLE_EQ(number(down, 0), -3.0);
    EXPECT_TRUE(down->value_flags & kValueInteger);
    EXPECT_TRUE(cell(down, 0)->flags & kCellIntegerResult);
    EXPECT_DOUBLE_EQ(number(symbol("Up"), 0), 3.0);
    Symbol* p = symbol("P");
    EXPECT_TRUE(p->value_flags & kValueProb);
    EXPECT_TRUE(cell(p, 0)->flags & kCellProbability);
    Symbol* name = symbol("Name");
    // A string declaration yields an ordinary value symbol. What tells it apart is the
    // `kValueString` flag, not the kind.
    EXPECT_EQ(name->kind, kKwValue);
    EXPECT_TRUE(name->value_flags & kValueString);
    ValueCell* c = cell(name, 0);
    // The text is reached through a tagged value stored in the cell, so the tag must be confirmed
    // before `string_text()` reads it. The fatal assertion keeps a wrong tag from being followed.
    ASSERT_TRUE(is_string_value(c->value));
    EXPECT_STREQ(string_text(c->value), "north");
}

TEST_F(DeclarationTest, OptionGMarksSimpleValues) {
    // Set directly on the parser globals, after `SetUp()` has run and before the text is compiled.
    declaration_globals.declaration_marks.simple_values = 1;
    ok("value Plain = 5;\nvalue Named = Plain;\nvalue Negative = -5;\n"
       "decision D.{a, b};\nvalue Two given D = 1, 2;\nbinary B = 0.5 = 3;\n");
    // The mark goes to one-cell values whose initializer starts with a number or a name. A leading
    // minus rules out `Negative`, and a dependence on an event rules out `Two`. The unnamed cost
    // of a binary is not marked either, although its text is the plain number 3.
    EXPECT_TRUE(symbol("Plain")->value_flags & kValueSimple);
    EXPECT_TRUE(symbol("Named")->value_flags & kValueSimple);
    EXPECT_FALSE(symbol("Negative")->value_flags & kValueSimple);
    EXPECT_FALSE(symbol("Two")->value_flags & kValueSimple);
    EXPECT_FALSE(symbol("B")->cost_link->value_flags & kValueSimple);
}

TEST_F(DeclarationTest, CaseListCoversEveryCombination) {
    // The default is written first but applies only to states that no case names. Here a2 gets 5,
    // while a1 and a3 fall back to 7.
    ok("chance A.{a1, a2, a3} = ;\n"
       "value V given A = default: 7, case A.a2: 5;\n");
    Symbol* v = symbol("V");
    // With a case list the symbol holds pointers to cells rather than the cells themselves, which
    // lets several states share one. The pointer comparison below proves that a1 and a3 use the
    // same cell, not two equal copies.
    EXPECT_TRUE(v->value_flags & kValueCellPointers);
    EXPECT_DOUBLE_EQ(number(v, 0), 7.0);
    EXPECT_DOUBLE_EQ(number(v, 1), 5.0);
    EXPECT_DOUBLE_EQ(number(v, 2), 7.0);
    EXPECT_EQ(cell(v, 0), cell(v, 2));
}

TEST_F(DeclarationTest, ForwardDeclarationIsCompletedByItsDefinition) {
    // `Y` is compiled while `X` is only declared. The later definition must fill in the existing
    // symbol, because replacing it would leave the reference in `Y` pointing at the old one.
    ok("value X;\nvalue Y = X + 1;\nvalue X = 3;\n");
    Symbol* x = symbol("X");
    // Completing the declaration clears the link state bits, including the one that marks a symbol
    // as declared only.
    EXPECT_EQ(x->state_word & kLinkStateBits, 0u);
    EXPECT_DOUBLE_EQ(number(x, 0), 3.0);
    // Y was compiled against the same symbol.
    ASSERT_NE(x->referrer_list, nullptr);
    EXPECT_EQ(x->referrer_list->cell, cell(symbol("Y"), 0));
}

// A value declared with nothing but "value" takes a shorter way than one declared before
// ("value X;") and completed later, which goes through every step of the general declaration.
// Random programs of such values must give the same symbols both ways, their constants as
// worked out here, and the same errors where a program is cut short.
TEST_F(DeclarationTest, PlainValuesMatchTheirForwardDeclaredForms) {
    // Everything one run is compared by. After an error only the message and position are filled
    // in and `values` stays empty.
    struct Outcome {
        std::string error;
        int line = 0;
        int column = 0;
        // Per value: value flags, state word, cell flags, value bits, whether it has code.
        std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t, bool>>
            values;
    };
    // Compiles one program in a fresh model. It catches errors itself instead of using `ok()` or
    // `failure()`, since a shortened program may or may not raise one.
    const auto run = [&](const std::string& text, int count, bool simple) {
        restart();
        // The option is set after `restart()`, so the run uses its own setting whatever the reset
        // does to the marks.
        declaration_globals.declaration_marks.simple_values = simple ? 1 : 0;
        Outcome out;
        try {
            compile(text);
        } catch (const JovError& error) {
            out.error = error.text();
            // The position has to be saved before the scan is closed. The include depth is then
            // restored by hand, because the throw skipped the end of `compile()`.
            out.line = scanner_globals.the_scanner.token_line;
            out.column = scanner_globals.the_scanner.token_column;
            scanner_globals.include_depth = 0;
            close_scan();
            return out;
        }
        // Runs on shortened programs pass a count of 0: they compare only the error, and the
        // values after the cut do not exist.
        for (int i = 0; i < count; ++i) {
            Symbol* v = symbol("V" + std::to_string(i));
            ValueCell* c = v ? cell(v, 0) : nullptr;
            if (!c) continue;
            EXPECT_EQ(v->cell_count, 1);
            // The value is kept as its bit pattern, which also tells -0.0 from 0.0; comparing
            // doubles would treat them as equal.
            out.values.emplace_back(v->value_flags, v->state_word, c->flags,
                                    std::bit_cast<std::uint64_t>(c->value), c->code != nullptr);
        }
        return out;
    };

    // The fixed seed and the generator's standard-defined sequence give the same programs on each
    // run, so a failure can be reproduced.
    std::mt19937 rng(20261214);
    int errors = 0;
    for (int round = 0; round < 40; ++round) {
        // Gives 12 to 20 values per program. The simple-values option is on in odd rounds only, so
        // both settings are covered.
        const int count = 12 + round % 9;
        const bool simple = round % 2 == 1;
        // Each initializer as text, with its constant (when it has no name) worked out from the
        // same tree: fully parenthesized, so the grouping is the text's own.
        struct Tree {
            std::string text;
            bool constant = true;
            double value = 0.0;
        };
        // Builds a random expression over the values declared so far. Names are drawn from V0 up
        // to V(defined - 1), so the first value has none to use and no text refers forward.
        // `value` means something only while `constant` is true; a name contributes a 0.0 that is
        // never compared.
        std::function<Tree(int, int)> gen = [&](int depth, int defined) -> Tree {
            if (depth == 0 || rng() % 3 == 0) {
                if (defined > 0 && rng() % 2 == 0)
                    return {"V" + std::to_string(rng() % defined), false, 0.0};
                // Numbers are quarters from 0 to 12.25, which `%g` prints in full and a double
                // holds exactly. Trees are at most three levels deep, so they combine at most
                // eight such numbers and the sums and products stay exact too. This makes the
                // later comparison of bits fair.
                const double n = static_cast<double>(rng() % 50) / 4.0;
                char text[32];
                std::snprintf(text, sizeof text, "%g", n);
                return {text, true, n};
            }
            if (rng() % 5 == 0) {
                Tree a = gen(depth - 1, defined);
                // Negating a zero gives -0.0 here, and the compiled constant must have the same
                // sign bit.
                return {"(- " + a.text + ")", a.constant, -a.value};
            }
            // Two declarators are evaluated in order, so the left operand always draws its random
            // numbers first. As arguments of one call their order could differ between compilers,
            // and the same seed would then give different programs.
            Tree a = gen(depth - 1, defined), b = gen(depth - 1, defined);
            const int op = static_cast<int>(rng() % 3);
            const double v = op == 0   ? a.value + b.value
                             : op == 1 ? a.value - b.value
                                       : a.value * b.value;
            // Each composite is wrapped in its own parentheses, so the parser's precedence rules
            // cannot regroup it. The result is constant only if both operands are.
            return {"(" + a.text + " " + "+-*"[op] + " " + b.text + ")", a.constant && b.constant,
                    v};
        };
        std::string body;
        std::string forward;
        std::vector<Tree> trees;
        for (int i = 0; i < count; ++i) {
            const std::string name = "V" + std::to_string(i);
            // The forward declarations all go on one line. With the newline added later they push
            // the body down by exactly one line, which the comparison of error lines relies on.
            forward += "value " + name + "; ";
            Tree t;
            // Shape 0 leaves the initializer empty and shape 1 is a lone comma; both must give a
            // constant 0. Shapes 2 to 7 build an expression of depth 2, 3, 0, 1, 2 and 3.
            const unsigned shape = rng() % 8;
            if (shape == 0) {
                t = {"", true, 0.0};
            } else if (shape == 1) {
                t = {",", true, 0.0};
            } else {
                // For example, `(1 + V0)` becomes `1 + V0`, while `(- 3)` keeps its parentheses.
                // Removing the outer pair is sound because a composite's first and last
                // parentheses belong together.
                t = gen(shape % 4, i);
                // The outermost parentheses go, so that a name or number may start the text.
                if (t.text.front() == '(' && t.text.back() == ')' && t.text[1] != '-')
                    t.text = t.text.substr(1, t.text.size() - 2);
            }
            // Stored after the parentheses are gone, because the first character of this text
            // later decides whether the value should be marked simple.
            trees.push_back(t);
            // A comma may end a one-cell list.
            const bool comma = shape > 1 && rng() % 4 == 0;
            body += "value " + name + " = " + t.text + (comma ? ",;\n" : ";\n");
        }

        // The same body is compiled alone and after the forward declarations. Both must succeed
        // before their values are compared.
        const Outcome plain = run(body, count, simple);
        const Outcome declared = run(forward + "\n" + body, count, simple);
        ASSERT_EQ(plain.error, "") << body;
        ASSERT_EQ(declared.error, "") << body;
        ASSERT_EQ(plain.values.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(plain.values, declared.values) << body;
        for (int i = 0; i < count; ++i) {
            const auto& [value_flags, state, flags, bits, has_code] = plain.values[i];
            const Tree& t = trees[i];
            // A tree without names must be reduced to a valid cell with no code, however deep it
            // is; a single name anywhere in it requires code.
            EXPECT_EQ(has_code, !t.constant) << i << ": " << t.text;
            EXPECT_EQ((value_flags & kValueAllConstant) != 0, t.constant) << i << ": " << t.text;
            // An empty initializer is represented by the semicolon that follows it. Neither that
            // nor the lone comma counts as a simple start, even though both give a constant.
            const char first = t.text.empty() ? ';' : t.text.front();
            const bool simple_start = first == 'V' || (first >= '0' && first <= '9');
            EXPECT_EQ((value_flags & kValueSimple) != 0, simple && simple_start)
                << i << ": " << t.text;
            if (t.constant) {
                EXPECT_EQ(flags & kCellValid, kCellValid) << i << ": " << t.text;
                // Holds the compiled constant against the arithmetic done while generating.
                // Comparing the two runs alone would miss a mistake common to both.
                EXPECT_EQ(bits, std::bit_cast<std::uint64_t>(t.value)) << i << ": " << t.text;
            }
        }

        // Cut short anywhere in a declaration after its "value ": the same error at the same
        // place, one line further down when the forward declarations come first.
        std::vector<std::size_t> line_starts = {0};
        // Stopping before the last character leaves out the final newline, so no empty line after
        // the program is recorded as a start.
        for (std::size_t i = 0; i + 1 < body.size(); ++i)
            if (body[i] == '\n') line_starts.push_back(i + 1);
        // Six cuts in each of 40 rounds make 240 shortened programs. The final count of errors
        // guards against the comparison passing merely because nothing failed.
        for (int cut = 0; cut < 6; ++cut) {
            const std::size_t line = rng() % line_starts.size();
            const std::size_t end =
                line + 1 < line_starts.size() ? line_starts[line + 1] : body.size();
            // Skips the six characters of `value `, so the keyword is always whole. The cut falls
            // between the name and the line's own newline; in the latter case the declaration is
            // still complete and no error is expected.
            const std::size_t from = line_starts[line] + 6;
            const std::size_t at = from + rng() % (end - from);
            const std::string part = body.substr(0, at) + "\n";
            const Outcome a = run(part, 0, simple);
            const Outcome b = run(forward + "\n" + part, 0, simple);
            EXPECT_EQ(a.error, b.error) << part;
            // Columns must agree unchanged, since the forward declarations add a line above the
            // body and nothing to the left of it.
            EXPECT_EQ(a.column, b.column) << part;
            if (!a.error.empty()) {
                ++errors;
                EXPECT_EQ(a.line + 1, b.line) << part;
            }
        }
    }
    // Most cuts leave a declaration unfinished.
    EXPECT_GT(errors, 100);
}

TEST_F(DeclarationTest, EventValueVariesFastestInItsOwnState) {
    // The first list after `given Y` holds the probabilities, one group per state of `Y`. The
    // second equal sign starts the values of `X` itself, four for the 2 x 2 combinations.
    ok("chance Y.{y1, y2} = {0.5};\n"
       "chance X.{a, b} given Y = {0.1}, {0.2} = 1, 2, 3, 4;\n");
    Symbol* x = symbol("X");
    Event* event = model.FindEvent("X");
    // Event and value share a name but are separate objects. The value depends on its own event as
    // well, with stride 1, ahead of the events from the `given` clause.
    EXPECT_EQ(x->owning_event, event);
    EXPECT_EQ(influences(x), (Influences{{"X", 1}, {"Y", 2}}));
    // Cell index = state(Y) x 2 + state(X).
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(number(x, i), i + 1.0);
}

// ---- Arrays
// ---------------------------------------------------------------------------------------

TEST_F(DeclarationTest, ArrayListsAndBounds) {
    // Commas separate columns and semicolons separate rows. `Gap` and `R` give no bounds, so their
    // shapes come from the lists.
    ok("array A[2][3] = {1, 2, 3; 4, 5, 6};\n"
       "array Gap = {1, , 3};\n"
       "integer array R = {1.5, 2.4};\n");
    Symbol* a = symbol("A");
    EXPECT_EQ(a->kind, kKwArray);
    EXPECT_EQ(a->rows, 2);
    EXPECT_EQ(a->columns, 3);
    EXPECT_EQ(a->element_count, 6);
    EXPECT_TRUE(a->value_flags & kValueCellPointers);
    // Elements are stored row by row, so the 4 that starts the second row is element 1 x 3 + 0 =
    // 3.
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(number(a, i), i + 1.0);

    Symbol* gap = symbol("Gap");
    EXPECT_EQ(gap->rows, 1);
    EXPECT_EQ(gap->columns, 3);
    // A blank element takes up a column but gets no cell. It does not stop the array from counting
    // as all constant.
    EXPECT_EQ(cell(gap, 1), nullptr);
    EXPECT_DOUBLE_EQ(number(gap, 2), 3.0);
    EXPECT_TRUE(gap->value_flags & kValueAllConstant);

    Symbol* r = symbol("R");
    EXPECT_DOUBLE_EQ(number(r, 0), 2.0);
    EXPECT_DOUBLE_EQ(number(r, 1), 2.0);
}

TEST_F(DeclarationTest, ArrayFormulaFillsItsShape) {
    ok("array Ones[2][2] = {= 1};\n"
       "array Base = {1, 2; 3, 4};\n"
       "array Copy = {= Base};\n");
    // A formula in `{= ...}` changes the kind of the symbol and leaves it with one cell for the
    // whole array. The cell's value is a tagged pointer to an `ArrayValue` that carries the shape
    // and the elements.
    Symbol* ones = symbol("Ones");
    EXPECT_EQ(ones->kind, kSymbolArrayFormula);
    ValueCell* c = cell(ones, 0);
    ASSERT_EQ(value_tag(c->value), kTagArray);
    auto* a = value_pointer<ArrayValue>(c->value);
    EXPECT_EQ(a->rows, 2);
    EXPECT_EQ(a->columns, 2);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(a->values[i], 1.0);

    // A whole-array reference becomes a conversion node of the referenced shape.
    Symbol* copy = symbol("Copy");
    ValueCell* k = cell(copy, 0);
    ASSERT_EQ(value_tag(k->value), kTagArray);
    auto* shape = value_pointer<ArrayValue>(k->value);
    EXPECT_EQ(shape->rows, 2);
    EXPECT_EQ(shape->columns, 2);
    ASSERT_NE(k->code, nullptr);
    // A cell flagged with `kCellInfluenceRecord` points to a record whose `chain` leads to the
    // leaf; otherwise `code` is the leaf itself. Casting without looking at the flag would read
    // the wrong structure.
    auto* leaf = static_cast<CodeLeaf*>((k->flags & kCellInfluenceRecord)
                                            ? static_cast<InfluenceRecord*>(k->code)->chain
                                            : k->code);
    ASSERT_NE(leaf, nullptr);
    // From the leaf the links run upward: the leaf sits in slot 1 of the conversion node, and the
    // node's parent is the cell, so nothing stands between the conversion and the result.
    auto* node = static_cast<CodeNode*>(leaf->parent);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->opcode, OP_ARRAY_VALUE);
    EXPECT_EQ(leaf->slot, 1);
    EXPECT_EQ(node->parent, k);
}

TEST_F(DeclarationTest, ArrayFormulaShapesConstantSources) {
    // Used only in the table below, so it must not equal a real expected element.
    constexpr double kMissing = -999.0;
    struct Case {
        const char* text;
        int rows;
        int columns;
        std::vector<double> values;  // kMissing stands for a missing element
    };
    // The cases cover a row repeated downward, a column repeated across, a larger source cut to
    // its top-left part, a smaller one padded with missing elements, bounds taken from the source,
    // and integer rounding. Cutting 3 x 3 to 2 x 2 keeps 1, 2 from the first row and 4, 5 from the
    // second.
    const Case cases[] = {
        {"array F[2][3] = {= {1, 2, 3}};", 2, 3, {1, 2, 3, 1, 2, 3}},
        {"array F[2][3] = {= {1; 2}};", 2, 3, {1, 1, 1, 2, 2, 2}},
        {"array F[2][2] = {= {1, 2, 3; 4, 5, 6; 7, 8, 9}};", 2, 2, {1, 2, 4, 5}},
        {"array F[3][3] = {= {1, 2; 3, 4}};",
         3,
         3,
         {1, 2, kMissing, 3, 4, kMissing, kMissing, kMissing, kMissing}},
        {"array F = {= {5, 6}};", 1, 2, {5, 6}},
        {"integer array F[1][2] = {= {1.6, -1.5}};", 1, 2, {2, -2}},
    };
    for (const Case& c : cases) {
        restart();
        ok(c.text);
        ValueCell* cell = symbol_cell(symbol("F"), 0);
        ASSERT_EQ(value_tag(cell->value), kTagArray) << c.text;
        auto* a = value_pointer<ArrayValue>(cell->value);
        EXPECT_EQ(a->rows, c.rows) << c.text;
        EXPECT_EQ(a->columns, c.columns) << c.text;
        for (int i = 0; i < c.rows * c.columns; ++i) {
            // A missing element is an array tag with a null pointer, so it is recognised by its
            // bits and not by a comparison of doubles.
            if (c.values[i] == kMissing)
                EXPECT_EQ(value_bits(a->values[i]), value_bits(make_tagged(kTagArray, nullptr)))
                    << c.text << " " << i;
            else
                EXPECT_DOUBLE_EQ(a->values[i], c.values[i]) << c.text << " " << i;
        }
    }
}

TEST_F(DeclarationTest, ArrayFormulaWithoutForceOnlyTellsWhetherResultIsArray) {
    struct Case {
        const char* text;
        bool is_array;
    };
    // `{= V}` shows that a name gives false when it stands for a single value, and not only when
    // the formula is a literal number.
    const Case cases[] = {{"{= {1, 2}}", true}, {"{= 3}", false}, {"{= V}", false}};
    ok("value V = 1;");
    for (const Case& c : cases) {
        // Captures the text by hand because `compile_array_value()` is called directly, without
        // the keyword loop of `compile()`. The scanner must stand on the left brace when the call
        // is made.
        text_capture_begin(0x10000, 0x10000);
        text_sink.text_capture_buffer->Append(c.text, static_cast<std::uint32_t>(std::strlen(c.text)));
        scan_open(scanner_globals.the_scanner);
        scan_next_token(scanner_globals.the_scanner);
        ValueCell cell{};
        EXPECT_EQ(compile_array_value(model, nullptr, &cell, 0, 0, 0, 0, 0), c.is_array) << c.text;
        // The call must consume the closing brace as well, leaving nothing but the end of the
        // text.
        EXPECT_EQ(scanner_globals.the_scanner.current_kind, kTokenEnd) << c.text;
        close_scan();
    }
}

// ---- Series
// ---------------------------------------------------------------------------------------

TEST_F(DeclarationTest, SeriesIntervalsFillConstantElements) {
    // The first interval has no `to`, so it ends just before the next one starts and covers 1 to
    // 2. Only the last interval states its end.
    ok("series S = from 1: 0, from 3 to 5: 1;\n");
    Symbol* s = symbol("S");
    EXPECT_EQ(s->kind, kKwSeries);
    EXPECT_EQ(s->low_bound(), 1);
    EXPECT_EQ(s->high_bound(), 5);
    EXPECT_EQ(s->segment_count, 2);
    // Two intervals take three entries: interval, boundary, interval. The second interval is
    // therefore at index 2, not 1.
    EXPECT_EQ(s->cell_count, 3);
    auto** cells = static_cast<SeriesInterval**>(s->cells);
    EXPECT_EQ(cells[0]->from, 1);
    EXPECT_EQ(cells[0]->to, 2);
    EXPECT_EQ(cells[1]->boundary, 1);
    EXPECT_EQ(cells[2]->from, 3);
    EXPECT_EQ(cells[2]->to, 5);
    // `element_values` starts at the low bound, so index 0 is element 1. Elements 1 and 2 come
    // from the first interval and 3 to 5 from the second.
    std::vector<double> elements(s->element_values, s->element_values + 5);
    EXPECT_EQ(elements, (std::vector<double>{0, 0, 1, 1, 1}));
    EXPECT_EQ(s->element_count, 0);  // last computed element starts below the low bound
    // The model has to allow for at least as much recursion as the series has elements, here 5.
    EXPECT_GE(model.recursion_budget, 5);
}

TEST_F(DeclarationTest, SeriesWithRelativeReferenceStaysUncomputed) {
    ok("series X = from 1: 100, from 2 to 10: X[$-1] * 1.1;\n");
    Symbol* x = symbol("X");
    auto** cells = static_cast<SeriesInterval**>(x->cells);
    // The first interval is constant, so its only element is filled in at compile time. Index 1,
    // element 2, belongs to the interval that refers back to the element before it.
    EXPECT_DOUBLE_EQ(x->element_values[0], 100.0);
    // Elements of the computed interval stay "not yet computed" (all bytes 0xFF).
    std::uint64_t bits = 0;
    // Copied out as an integer because a double with all bits set is a NaN and would not compare
    // equal even to itself.
    std::memcpy(&bits, &x->element_values[1], sizeof bits);
    EXPECT_EQ(bits, 0xFFFFFFFFFFFFFFFFull);
    ASSERT_NE(cells[2]->cell.code, nullptr);
    bool relative_to_itself = false;
    // The series must appear among its own referrers, through a leaf that is marked relative and
    // belongs to the cell of the second interval. The list may hold other leaves, so the whole of
    // it is searched.
    for (CodeLeaf* l = x->referrer_list; l; l = l->next_referrer)
        relative_to_itself =
            relative_to_itself || ((l->flags & kLeafRelative) && l->cell == &cells[2]->cell);
    EXPECT_TRUE(relative_to_itself);
    EXPECT_FALSE(x->value_flags & kValueAllConstant);
    EXPECT_EQ(x->value_flags & (kValueCellPointers | kValueElementCache),
              kValueCellPointers | kValueElementCache);
}

// ---- Binaries ---------------------------------------------------------------------------------

TEST_F(DeclarationTest, BinaryCostsLinkUnnamedValues) {
    ok("binary Pump = 0.1 = 500 = 20;\nbinary Valve = 0.2;\n");
    Symbol* pump = symbol("Pump");
    EXPECT_EQ(pump->fault_tree_marks, kFaultTreeBinary);
    EXPECT_TRUE(pump->value_flags & kValueProb);
    // The costs form a chain: the first hangs from the binary and the second from the first cost.
    // They are unnamed, so these links are the way to reach them.
    ASSERT_NE(pump->cost_link, nullptr);
    EXPECT_DOUBLE_EQ(number(pump->cost_link, 0), 500.0);
    ASSERT_NE(pump->cost_link->cost_link, nullptr);
    EXPECT_DOUBLE_EQ(number(pump->cost_link->cost_link, 0), 20.0);
    // The probability mark belongs to the binary alone; a cost such as 500 could not be stored as
    // a probability.
    EXPECT_FALSE(pump->cost_link->value_flags & kValueProb);
    EXPECT_EQ(declaration_globals.declaration_marks.costs_present, 1);
    // Binaries are also linked to one another in the order of declaration, from `binary_first`
    // through `next_binary` to `binary_last`.
    EXPECT_EQ(declaration_globals.declaration_marks.binary_first, pump);
    EXPECT_EQ(pump->next_binary, symbol("Valve"));
    EXPECT_EQ(declaration_globals.declaration_marks.binary_last, symbol("Valve"));
    EXPECT_EQ(model.binary_cost_mode, 0);
}

// ---- Named-distribution x values ----------------------------------------------------------------

TEST_F(DeclarationTest, NamedDistributionXValues) {
    struct Case {
        const char* text;
        int x_values;
        std::vector<double> xs;
        bool constant;  // the parameter and x-value cells are all constant
    };
    // A blank x value between two others is a constant 0. A list of asterisks has the same result
    // as no list at all, `x_values` being 0. In the last case only 10 and 20 are compared, because
    // the third cell reads `M` and is what makes the value non-constant.
    const Case cases[] = {
        {"chance C.{3} = normal(1, 2) = 10, , 30;", 1, {10, 0, 30}, true},
        {"chance C.{3} = normal(1, 2) = *, *, *;", 0, {}, true},
        {"chance C.{3} = normal(1, 2);", 0, {}, true},
        {"value M = 1;\nchance C.{3} = normal(1, 2) = 10, 20, M;", 1, {10, 20}, false},
    };
    for (const Case& c : cases) {
        restart();
        ok(c.text);
        Symbol* value = symbol("C");
        ASSERT_NE(value, nullptr) << c.text;
        auto* use = static_cast<DistributionUse*>(value->distribution_chain);
        ASSERT_NE(use, nullptr) << c.text;
        EXPECT_EQ(use->symbol, value);
        EXPECT_EQ(use->x_values, c.x_values) << c.text;
        // Once the declaration is complete, no distribution may be left waiting for its value.
        EXPECT_EQ(event_model_marks.pending_first, nullptr);
        // The three state cells hold no numbers of their own. Each has a leaf whose owner is the
        // shared distribution record, so a state's value is obtained from there.
        for (int i = 0; i < 3; ++i) {
            ValueCell* v = cell(value, i);
            EXPECT_EQ(v->flags, kCellNamedDistribution);
            auto* leaf = static_cast<CodeLeaf*>(v->code);
            ASSERT_NE(leaf, nullptr);
            EXPECT_EQ(leaf->owner, use);
            EXPECT_EQ(leaf->flags, kLeafDistributionElement);
        }
        for (std::size_t i = 0; i < c.xs.size(); ++i) {
            // The x values follow the parameters, so the one for state 0 is cell 2 and the one for
            // state 2 is cell 4.
            ValueCell& x = use->cells()[kParameterCells + i];
            EXPECT_TRUE(x.flags & 0x1000) << c.text;
            EXPECT_DOUBLE_EQ(x.value, c.xs[i]) << c.text;
        }
        // The value is constant when its parameter and x-value cells are.
        EXPECT_EQ((value->value_flags & kValueAllConstant) != 0, c.constant) << c.text;
    }
}

// ---- Errors -------------------------------------------------------------------------------------

TEST_F(DeclarationTest, BadDeclarationsReportMessageAndPlace) {
    struct Case {
        const char* text;
        const char* message;
        int line;
        int column;
    };
    // Lines count from 1 and columns from 0: in `value V 1;` the unexpected `1` is at column 8.
    // The place is not always the start of the offending token. In the `const C` cases that read
    // `V`, the column is two past the `V`, whatever follows it: 12 for a `V` at 10, and 13 for the
    // parenthesized one at 11.
    const Case cases[] = {
        {"prob value P = 1.2;",
         "Invalid initializer. If you are using expressions (e.g., p) for probability "
         "data, you must leave the last state blank.",
         1, 19},
        {"integer string S = \"a\";", "\"integer\" prefix invalid", 1, 8},
        {"prob string S = \"a\";", "\"prob\" prefix invalid", 1, 5},
        {"chance A.{a1, a2} = ;\nvalue V given A = 1, 2, 3;", "Expected semicolon.", 2, 24},
        {"array A = {1, 2; 3};", "Each row of an array must contain the same number of columns.", 1,
         19},
        {"array A[3][2] = {1, 2; 3, 4};", "Incorrect number of rows", 1, 28},
        {"array A[0][2] = {1, 2};", "Invalid array bound", 1, 10},
        {"array A = 1, 2;", "Expected left brace.", 1, 10},
        {"array A = {1, 2", "Expected right brace.", 1, 15},
        {"series S = from 1 to 3: 0, from 4 to 5: 1;",
         "Only final series interval may contain \"to\" specification", 1, 26},
        {"series S = from 1: 0, from 4: 1;",
         "Final series interval must contain \"to\" specification", 1, 32},
        {"series S = from 5 to 1: 0;", "Series high bound lower than low bound.", 1, 26},
        {"series S = 1 to 3: 0;", "Expected \"from\"", 1, 11},
        {"series S = from 1 to 3 0;", "Expected colon.", 1, 23},
        {"chance A.{a1, a2} = ;\nconst C given A = 1;",
         "Influencing events not allowed for constants, arrays, series, or binary events", 2, 8},
        {"value V = case A.a1: 1;",
         "Invalid initializer. If you are using expressions (e.g., p) for probability "
         "data, you must leave the last state blank.",
         1, 10},
        {"chance A.{a1, a2, a3} = ;\nvalue V given A = case A.a1: 1, case A.a2: 2;",
         "Full value space not initialized", 2, 45},
        {"chance A.{a1, a2} = ;\nconst C = case A.a1: 1;", "Invalid constant initializer", 2, 10},
        {"chance A.{a1, a2} = ;\nstring T given A = , \"b\";", "Invalid string initializer.", 2,
         19},
        {"chance A.{a1, a2} = ;\nstring T given A = \"a\";", "Invalid string initializer.", 2, 23},
        {"chance A.{a1, a2} = ;\nvalue V given A, A = 1;", "Conditioning event specified twice.", 2,
         17},
        {"value V given Nowhere = 1;", "Event \"Nowhere\" not found", 1, 14},
        {"value V 1;", "Expected equal sign.", 1, 8},
        {"value X = 1;\nvalue X = 2;", "Value already exists.", 2, 6},
        {"value X;\narray X = {1};", "Value already exists.", 2, 6},
        {"binary B = 0.1 = 5 = 7 = 9;", "Expected semicolon.", 1, 23},
        {"const C = V;\nvalue V = 1;", "Constant value required.", 1, 12},
        {"const C = V + 1;\nvalue V = 1;", "Constant value required.", 1, 12},
        {"const C = V\t+ 1;\nvalue V = 1;", "Constant value required.", 1, 12},
        {"const C = (V)* 2;\nvalue V = 1;", "Constant value required.", 1, 13},
        {"array A = load_multiple(3);", "Array bounds must be defined", 1, 10},
        {"series S = load_multiple(3);",
         "Initializer valid only for \"value\" and \"array\" declarations", 1, 11},
        {"chance C.{3} = normal(1, 2) = 1, *;",
         "\"x\" values for named distributions must be either all "
         "expressions or all asterisks",
         1, 33},
        {"chance C.{3} = normal(1, 2) = *, 2;",
         "\"x\" values for named distributions must be either all "
         "expressions or all asterisks",
         1, 33},
        {"chance A.{a1, a2} = normal(1, 2) = case A.a1: 1;", "Not valid with named distributions",
         1, 35},
    };
    for (const Case& c : cases) {
        // The cases reuse names such as `A`, `V` and `S`, so each needs an empty model; otherwise
        // it could stop at a different error.
        restart();
        Failure f = failure(c.text);
        EXPECT_EQ(f.message, c.message) << c.text;
        EXPECT_EQ(f.line, c.line) << c.text;
        EXPECT_EQ(f.column, c.column) << c.text;
    }
}

// ---- Redefinitions and overrides ----------------------------------------------------------------

TEST_F(DeclarationTest, RedefinitionInIncludedProgramIsSkipped) {
    ok("value X = 1;\n");
    // The skipped initializer contains a semicolon inside braces. Skipping has to pass over the
    // braces as a unit, or it would end too early and `Z` would not be compiled.
    ok("value X = 2 + {nested; braces};\nvalue Z = 4;\n", 1);
    Symbol* x = symbol("X");
    EXPECT_DOUBLE_EQ(number(x, 0), 1.0);
    // The first definition keeps its value, and the flag records that the included program also
    // defined the name. The later check accepts this.
    EXPECT_TRUE(x->state_word & kLinkRedefinedInInclude);
    EXPECT_DOUBLE_EQ(number(symbol("Z"), 0), 4.0);
    EXPECT_EQ(check_error(), "");
}

TEST_F(DeclarationTest, UnterminatedSkippedDeclarationReachesEndOfText) {
    ok("value X = 1;\n");
    try {
        // Without a semicolon the skip runs to the end of the text. `compile()` is called directly
        // because the error is expected, so the cleanup after the catch is done here.
        compile("value X = 2", 1);
        ADD_FAILURE() << "no error";
    } catch (const JovError& error) {
        EXPECT_EQ(error.text(), "End-of-file before end of specification.");
    }
    scanner_globals.include_depth = 0;
    close_scan();
}

TEST_F(DeclarationTest, DriverUnderAnotherNameOverridesTheIncludedValue) {
    ok("value (* Calc) Mine = 7;\n");
    // The declaration creates two symbols: `Mine`, which holds the 7, and `Calc`, an alias that
    // leads to it.
    Symbol* alias = symbol("Calc");
    Symbol* mine = symbol("Mine");
    EXPECT_TRUE(alias->value_flags & kValueAlias);
    EXPECT_EQ(alias->alias_target, mine);
    EXPECT_TRUE(alias->state_word & kLinkDriverOrMetric);
    // At this point no included program has defined `Calc`, so the override has nothing to
    // replace. The same check succeeds once the text below has been compiled at depth 1.
    EXPECT_EQ(check_error(),
              "Override \"Calc\" was not found in Jov Program driver link for value \"Mine\".");

    ok("value Calc = 1;\nvalue Uses = Calc * 2;\n", 1);
    EXPECT_EQ(check_error(), "");
    // Uses reads the model's value through the alias.
    ASSERT_NE(mine->referrer_list, nullptr);
    // The reference to `Calc` is recorded on `Mine`, the target of the alias, so `Uses` is
    // computed from 7 and not from the included 1.
    EXPECT_EQ(mine->referrer_list->cell, cell(symbol("Uses"), 0));
}

TEST_F(DeclarationTest, OwnDriverAndMetricLinks) {
    ok("value (*) Own = 3;\nvalue (< Calc) M;\narray (< Grid) G;\n");
    EXPECT_TRUE(symbol("Own")->state_word & kLinkDriverOrMetric);
    // A metric link works in the other direction: here the model's own `M` is the alias, and the
    // target `Calc` is a placeholder until the included program defines it.
    Symbol* m = symbol("M");
    EXPECT_TRUE(m->value_flags & kValueAlias);
    EXPECT_EQ(m->alias_target, symbol("Calc"));
    EXPECT_EQ(symbol("Calc")->state_word & kLinkStateBits,
              kLinkMetricPlaceholder | kLinkDeclaredOnly);
    // The placeholder takes its kind from the declaring keyword. The mismatch reported at the end
    // of this test rests on that.
    EXPECT_EQ(symbol("Grid")->kind, kKwArray);

    // The calculation program defines Calc and Own, and Grid with another kind.
    ok("value Calc = 4;\nvalue Own = 1;\nvalue Grid = 2;\n", 1);
    Symbol* calc = symbol("Calc");
    // Defining the placeholder clears its link state and gives it the included value 4. `Own`, a
    // driver, keeps the model's 3 and ignores the included 1.
    EXPECT_EQ(calc->state_word & kLinkStateBits, 0u);
    EXPECT_DOUBLE_EQ(number(calc, 0), 4.0);
    EXPECT_DOUBLE_EQ(number(symbol("Own"), 0), 3.0);
    EXPECT_EQ(check_error(),
              "Metric \"Grid\" has series/array mismatch in Jov Program link for value \"G\".");
}

TEST_F(DeclarationTest, OverrideErrors) {
    struct Case {
        const char* text;
        const char* message;
    };
    // In the second case `A` reads from `B`, and the next declaration would make `B` read from
    // `A`, so neither would ever reach a value. The link from both directions is refused whether
    // the driver or the metric comes second.
    const Case cases[] = {
        {"value Calc = 1;\nvalue (* Calc) Mine = 2;",
         "Value \"Calc\" linked as both metric and driver"},
        {"value (< B) A;\nvalue (< A) B;",
         "Value \"B\" creates a recursive cycle among metric values."},
        {"value (? X) Y = 1;", "Invalid override prefix"},
        {"value (* X Y = 1;", "Expected right parenthesis."},
        {"value (*) 5 = 1;", "Expected value name."},
        {"value (* Calc) Mine = 2;\nvalue (< Calc) Other;",
         "Value \"Calc\" linked as both metric and driver"},
    };
    for (const Case& c : cases) {
        restart();
        EXPECT_EQ(failure(c.text).message, c.message) << c.text;
    }
}

TEST_F(DeclarationTest, ValuesUsedButNeverDefined) {
    struct Case {
        const char* text;
        const char* message;
    };
    // These programs parse without error, since a name may be defined after its use; only the
    // final check can tell that it was not. The kind in the message follows the use, so `S[2]` is
    // reported as a series. With two names missing, a single summary replaces the separate
    // messages.
    const Case cases[] = {
        {"value X = Y + 1;", "value \"Y\" was used in an expression but is not defined."},
        {"value X = S[2];", "series \"S\" was used in an expression but is not defined."},
        {"value (< Calc) M;",
         "Override \"Calc\" was not found in Jov Program metric link for value \"M\"."},
        {"value X = Y + Z;",
         "Errors found with overrides and/or missing values. Check Session Log."},
        {"value X = E + 1;\ndecision E.{a, b};",
         "\"E\" was used in an expression but values for this event are not defined."},
        {"value X;", "value \"X\" was used in an expression but is not defined."},
        {"value (* Mine) Mine = 2;",
         "Override \"Mine\" was not found in Jov Program driver link for value \"Mine\"."},
        {"value (* Calc) Mine = 2;",
         "Override \"Calc\" was not found in Jov Program driver link for value \"Mine\"."},
    };
    for (const Case& c : cases) {
        restart();
        ok(c.text);
        EXPECT_EQ(check_error(), c.message) << c.text;
    }
}

// ---- Influence links ----------------------------------------------------------------------------

TEST_F(DeclarationTest, InfluenceLinksKeepListOrder) {
    ok("decision A.{a1, a2};\ndecision B.{b1, b2, b3};\nvalue V = 1;\nvalue W = 2;\n");
    Event* a = model.FindEvent("A");
    Event* b = model.FindEvent("B");
    Symbol* v = symbol("V");
    Symbol* w = symbol("W");
    // The result tells whether a link was added: 1 for a new event and 0 when the symbol already
    // depends on it, so repeating a call does no harm.
    EXPECT_EQ(add_influence(model, a, v), 1);
    EXPECT_EQ(add_influence(model, b, v), 1);
    EXPECT_EQ(add_influence(model, a, v), 0);
    // Copies the influences of `V` to `W`. The list of `W` then has `B` before `A`, the reverse of
    // the order in which they were added to `V`.
    add_event_influences(model, v->influence_list, w);
    std::vector<Event*> order;
    for (InfluenceLink* l = w->influence_list; l; l = l->next_of_symbol) order.push_back(l->event);
    EXPECT_EQ(order, (std::vector<Event*>{b, a}));
    // Each event lists both symbols as dependants, the newest first.
    EXPECT_EQ(a->dependants->symbol, w);
    EXPECT_EQ(a->dependants->next_of_event->symbol, v);
}

}  // namespace
}  // namespace jov
