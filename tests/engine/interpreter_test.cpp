// The interpreter of compiled cells: operators, comparisons, short-circuit and conditional
// evaluation with skipped branches, strings, floating-point and math errors, result checks of
// integer and probability cells, value caches, display and the evaluation context text.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "core/pool.h"
#include "engine/builtins.h"
#include "engine/evaluate.h"
#include "engine/fast_paths.h"
#include "engine/interpreter.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// Adds two shortcuts to the shared expression fixture: one compiles text into a cell that a test
// can keep and evaluate again, the other compiles and evaluates in one go.
class InterpreterTest : public fixture::ExpressionEngineTest {
protected:
    // Each call gives a new zeroed cell, so no flag or value of an earlier expression carries
    // over. Text made only of constants may fold, which leaves the cell with a value and no code.
    ValueCell* cell_of(std::string_view text, const ExpressionModes& modes = {}) {
        auto* cell = zeroed<ValueCell>();
        compile(cell, text, nullptr, modes);
        return cell;
    }

    // Compiles anew on every call, so a result can't come from an earlier evaluation of the same
    // text.
    TaggedValue eval(std::string_view text) { return evaluate_value(context, cell_of(text)); }

private:
    fixture::DisplayPlaces places_{number_display.decimal_places};
};

// The operands are named values because an expression over literals could fold while compiling and
// never reach the interpreter.
TEST_F(InterpreterTest, OperatorsOverValuesReadAtRunTime) {
    value("x", "3");
    value("y", "4");
    value("h", "0.5");
    struct Case {
        const char* text;
        double expected;
    };
    // The remainder and integer pairs differ for negative numbers. mod(-3, 2) is -1, with the sign
    // of the dividend, while xlmod(-5, 2) is 1 and xlmod(1, -2) is -1, with the sign of the
    // divisor. For -2.5, xlint goes down to -3 and @int cuts to -2. Logical operators give exactly
    // 0 or 1, and any nonzero operand counts as true, 0.5 included.
    const Case cases[] = {
        {"x + y", 7},
        {"x * y - 2", 10},
        {"y / x * 3", 4},
        {"x ^ 2", 9},
        {"-x", -3},
        {"!x", 0},
        {"!(x - 3)", 1},
        {"x < y", 1},
        {"x >= y", 0},
        {"x <= 3", 1},
        {"x > 3", 0},
        {"x == 3", 1},
        {"x != 3", 0},
        {"max(x, y, 2)", 4},
        {"min(y, x)", 3},
        {"mod(-x, 2)", -1},
        {"xlmod(x - 8, 2)", 1},
        {"xlmod(x - 7, 2)", 0},
        {"xlmod(x - 2, -2)", -1},
        {"xlint(x - 5.5)", -3},
        {"@int(x - 5.5)", -2},
        {"abs(x - 10)", 7},
        {"sqrt(y)", 2},
        {"exp(x - 3)", 1},
        {"log10(x + 97)", 2},
        {"pow(h, -1)", 2},
        {"@round(x / 7, 2)", 0.43},
        {"x ? 5 : 6", 5},
        {"x - 3 ? 5 : 6", 6},
        {"x > 5 ? 1 : x < 2 ? 2 : 3", 3},
        {"x && y", 1},
        {"(x - 3) && y", 0},
        {"x || y", 1},
        {"(x - 3) || (y - 4)", 0},
        {"(x - 3) || 7", 1},
        {"x && 0.5", 1},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(eval(c.text), c.expected) << c.text;
}

TEST_F(InterpreterTest, StringComparisonsFollowTheCaseSetting) {
    value("s", "\"abc\"");
    value("t", "\"ABC\"");
    value("n", "1");
    struct Case {
        const char* text;
        int case_sensitive;
        double expected;
    };
    // With case respected, "ABC" sorts before "abc" because capitals have the lower character
    // codes. Between a string and a number there is no order: <, > and == all give 0, and only !=
    // gives 1.
    const Case cases[] = {
        {"s == t", 0, 1}, {"s == t", 1, 0}, {"s != t", 1, 1}, {"s < t", 1, 0},  {"t < s", 1, 1},
        {"s <= t", 0, 1}, {"s < n", 0, 0},  {"s > n", 0, 0},  {"s != n", 0, 1}, {"s == n", 0, 0},
    };
    for (const Case& c : cases) {
        // Set before eval, so that the expression is both compiled and run under the setting of
        // its case.
        expression_globals.strings_case_sensitive = c.case_sensitive;
        EXPECT_EQ(eval(c.text), c.expected) << c.text << " case-sensitive " << c.case_sensitive;
    }
}

TEST_F(InterpreterTest, StringsPassThroughConditionalsAndToString) {
    value("s", "\"abc\"");
    value("n", "1");
    // The conditional must hand on the tagged string itself, not a number made from it.
    const TaggedValue picked = eval("n ? s : \"other\"");
    ASSERT_TRUE(is_string_value(picked));
    EXPECT_STREQ(string_text(picked), "abc");
    // @s doesn't format numbers: for 1 it gives an empty string, which is still a string value and
    // not a number.
    const TaggedValue empty = eval("@s(n)");
    ASSERT_TRUE(is_string_value(empty));
    EXPECT_STREQ(string_text(empty), "");
    EXPECT_STREQ(string_text(eval("@s(s)")), "abc");
}

// A value that can never be computed: reading it raises the recursion error, so a result
// without that error shows the branch was never fetched.
TEST_F(InterpreterTest, SkippedBranchesAreNeverFetched) {
    value("bad", "bad + 1");
    Symbol* c = value("c", "0");
    value("five", "5");
    // In each text the first operand settles the result: 0 picks the else branch, 0 ends the &&,
    // and 0 + 2 is nonzero and ends the ||.
    const char* const texts[] = {"c ? bad : five", "c && bad", "(c + 2) || bad"};
    const double expected[] = {5, 0, 1};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(eval(texts[i]), expected[i]) << texts[i];

    // Once the condition changes, the other branch is the one fetched.
    ValueCell* cond = cell_of("c ? bad : five");
    EXPECT_EQ(evaluate_value(context, cond), 5.0);
    // Writing into the cell tells nobody, so the dependents must be invalidated by hand; otherwise
    // cond would stay valid and return its old 5.
    static_cast<ValueCell*>(c->cells)->value = 1.0;
    invalidate_dependents(context, c, kAllLow, kAllHigh);
    EXPECT_FALSE(cond->flags & kCellValid);
    EXPECT_EQ(error_of([&] { evaluate_value(context, cond); }),
              "Value \"bad\" is recursively defined");
    // The error left the evaluation midway, so this checks that no entry of the abandoned
    // evaluation is still on the pending stack.
    EXPECT_EQ(evaluator.pending_stack, nullptr);
}

TEST_F(InterpreterTest, ReevaluationFollowsTheNewBranchAndItsChanges) {
    Symbol* c = value("c", "1");
    Symbol* a = value("a", "10");
    Symbol* b = value("b", "20");
    ValueCell* cell = cell_of("c ? a + 1 : b * 2");
    // Stores a value and then marks the dependents, in that order, so that a later evaluation
    // finds the new number.
    auto set = [&](Symbol* s, double v) {
        static_cast<ValueCell*>(s->cells)->value = v;
        invalidate_dependents(context, s, kAllLow, kAllHigh);
    };
    // The steps give 10 + 1 = 11, then 20 * 2 = 40. Changing a to 100 leaves 40, but the change
    // must not be lost: once c is 1 again the result is 101, not 11. In the same way b is changed
    // while skipped and gives 7 * 2 = 14 when its branch returns.
    EXPECT_EQ(evaluate_value(context, cell), 11.0);
    set(c, 0);
    EXPECT_EQ(evaluate_value(context, cell), 40.0);
    set(a, 100);  // not on the chosen branch: the value stays
    EXPECT_EQ(evaluate_value(context, cell), 40.0);
    set(c, 1);  // the then branch was changed while skipped
    EXPECT_EQ(evaluate_value(context, cell), 101.0);
    set(b, 7);
    set(c, 0);
    EXPECT_EQ(evaluate_value(context, cell), 14.0);
}

TEST_F(InterpreterTest, ArithmeticFaultsRaiseTheirErrors) {
    value("z", "0");
    value("m", "-1");
    struct Case {
        const char* text;
        const char* prefix;
    };
    // Errors of a function begin with its name, while a zero divide and the overflow of exp(1000),
    // far above the largest double of about 1.8e308, are reported as general floating-point
    // errors. The values z and m keep the faults at run time instead of in the compiler.
    const Case cases[] = {
        {"1 / z", "Floating point math: "},
        {"log(z)", "log: "},
        {"log(m)", "log: "},
        {"sqrt(m)", "sqrt: "},
        {"log10(m)", "log10: "},
        {"pow(m, 0.5)", "pow: "},
        {"exp(1000 - z)", "Floating point math: "},
    };
    for (const Case& c : cases) {
        const std::string text = error_of([&] { eval(c.text); });
        // rfind with position 0 can match only at the start, so this is a test of the prefix; the
        // rest of the message is left open.
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << c.text << " gave: " << text;
        EXPECT_EQ(evaluator.pending_stack, nullptr) << c.text;
    }
}

// The four basic operations give the same bits and raise the same errors with their fast step as
// through the general one, over operands whose results are finite, overflow, divide by zero or
// are not numbers; a finite result is the one C++ computes.
TEST_F(InterpreterTest, BasicArithmeticFastStepAgreesWithTheGeneralStep) {
    // Chosen for their combinations: 1e308 + 1e308 overflows, 0 / 0 is not a number, 3 / 0 divides
    // by zero, and 4e-320 is a subnormal number whose bits would change if it were flushed to
    // zero.
    const double operands[] = {0.0, 3.0, -2.5, 1e308, -1e308, 4e-320, 7.25};
    // Must match the numbers above index for index, since the expected result is computed from
    // those and the tested one from these texts.
    const char* const texts[] = {"0", "3", "-2.5", "1e308", "-1e308", "4e-320", "7.25"};
    constexpr int kOperands = sizeof operands / sizeof operands[0];
    for (int i = 0; i < kOperands; ++i) value("a" + std::to_string(i), texts[i]);
    struct Operator {
        const char* text;
        double (*apply)(double, double);
    };
    const Operator operators[] = {
        {"+", [](double a, double b) { return a + b; }},
        {"-", [](double a, double b) { return a - b; }},
        {"*", [](double a, double b) { return a * b; }},
        {"/", [](double a, double b) { return a / b; }},
    };
    struct Outcome {
        std::string error;
        std::uint64_t bits = 0;
    };
    // Sets the switch for one evaluation and puts it back afterwards. error_of hands back the
    // error as text, so the last step is reached after a fault too.
    auto run = [&](const std::string& text, bool fast) {
        const bool saved = engine_fast_paths.basic_arithmetic;
        engine_fast_paths.basic_arithmetic = fast;
        Outcome o;
        // Bits are compared because == treats 0.0 and -0.0 as equal; 0 * -2.5 must give -0.0 on
        // both paths. When an error is raised the bits stay 0, so two failed runs differ only if
        // their messages do.
        o.error = error_of([&] { o.bits = std::bit_cast<std::uint64_t>(double(eval(text))); });
        engine_fast_paths.basic_arithmetic = saved;
        return o;
    };
    int finite = 0, raised = 0;
    for (const Operator& op : operators) {
        for (int i = 0; i < kOperands; ++i) {
            for (int j = 0; j < kOperands; ++j) {
                const std::string text =
                    "a" + std::to_string(i) + " " + op.text + " a" + std::to_string(j);
                const Outcome fast = run(text, true);
                const Outcome general = run(text, false);
                EXPECT_EQ(fast.error, general.error) << text;
                EXPECT_EQ(fast.bits, general.bits) << text;
                // The same operation done by C++ decides which outcome is due: 3 / -2.5 must give
                // the bits of -1.2, while -1e308 - 1e308 is infinite and must raise an error.
                const double expected = op.apply(operands[i], operands[j]);
                if (std::isfinite(expected)) {
                    ++finite;
                    EXPECT_EQ(fast.error, "") << text;
                    EXPECT_EQ(fast.bits, std::bit_cast<std::uint64_t>(expected)) << text;
                } else {
                    ++raised;
                    EXPECT_EQ(fast.error.rfind("Floating point math: ", 0), 0u)
                        << text << " gave: " << fast.error;
                }
            }
        }
    }
    // Both kinds of result were met.
    EXPECT_GT(finite, 0);
    EXPECT_GT(raised, 0);
}

// Arithmetic on a string read at run time is an invalid operation at once, and a built-in's
// zero divide or overflow ends the evaluation even when more arithmetic follows it.
TEST_F(InterpreterTest, StringArithmeticAndBuiltinFaultsRaiseWhereTheyHappen) {
    value("s", "\"abc\"");
    value("z", "0");
    value("big", "1e308");
    const std::string invalid = "Floating point math: invalid";
    struct Case {
        const char* text;
        std::string prefix;
    };
    // Some cases wrap the fault in something that could hide it. A comparison of a number with a
    // string would quietly give 0, and @s of a number an empty string, so the error must come from
    // the inner arithmetic. @sum(big, big) is 2e308, beyond the range of a double, and the
    // subtraction after it must not replace or drop that error.
    const Case cases[] = {
        {"s + 1", invalid},
        {"1 - s", invalid},
        {"(s * 2) == s", invalid},
        {"-s", invalid},
        {"sqrt(s)", invalid},
        {"max(1, s)", invalid},
        {"@s(s / 1)", invalid},
        {"@sln(100, 0, z) + 1", "Floating point math: zero divide"},
        {"@sum(big, big) - big", "Floating point math: overflow"},
    };
    for (const Case& c : cases) {
        const std::string text = error_of([&] { eval(c.text); });
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << c.text << " gave: " << text;
        EXPECT_EQ(evaluator.pending_stack, nullptr) << c.text;
    }
}

// An expression over constants folds to the value the run computes for the same expression
// over values read at run time, or is refused with the error the run raises.
TEST_F(InterpreterTest, FoldsAndTheRunAgree) {
    // 710 is there for exp, since e^710 is about 2.2e308 and just overflows, and 1e308 for sums
    // and products. The string must stay last, because kString is taken from the end of the list.
    const char* const operands[] = {"0", "1", "-1", "2", "0.5", "-8", "1e308", "710", "\"abc\""};
    constexpr int kOperands = sizeof operands / sizeof operands[0];
    constexpr int kString = kOperands - 1;
    for (int i = 0; i < kOperands; ++i) value("a" + std::to_string(i), operands[i]);

    struct Outcome {
        bool raised = false;
        std::string error;
        TaggedValue value = 0.0;
    };
    // Compiles the form with literals. If no error was raised, the missing code proves that the
    // compiler computed the value itself; a form that stayed code would otherwise be compared by a
    // value nobody had computed.
    auto folded = [&](const std::string& text) {
        Outcome o;
        auto* cell = zeroed<ValueCell>();
        const fixture::ExpressionCompile r = fixture::compile_expression_text(model, cell, text);
        o.raised = r.raised;
        o.error = r.error;
        if (!r.raised) {
            EXPECT_EQ(cell->code, nullptr) << text << " did not fold";
            o.value = cell->value;
        }
        return o;
    };
    // Only the evaluation is inside the error catcher. The form over named values is expected to
    // compile, so a fault counts here only when the run raises it.
    auto computed = [&](const std::string& text) {
        Outcome o;
        ValueCell* cell = cell_of(text);
        const std::optional<std::string> e =
            fixture::error_raised_by([&] { o.value = evaluate_value(context, cell); });
        o.raised = e.has_value();
        o.error = e.value_or("");
        return o;
    };
    // Two errors agree if their texts do. Strings are compared by content, since equal texts may
    // lie at different addresses, and numbers by their bits, so 0.0 and -0.0 count as different.
    auto same = [](const Outcome& a, const Outcome& b) {
        if (a.raised || b.raised) return a.raised == b.raised && a.error == b.error;
        if (is_string_value(a.value) || is_string_value(b.value))
            return is_string_value(a.value) && is_string_value(b.value) &&
                   std::strcmp(string_text(a.value), string_text(b.value)) == 0;
        return value_bits(a.value) == value_bits(b.value);
    };
    // Each form with L and R standing for operands: once with the literals, once with the values.
    auto check = [&](const std::string& form, int l, int r) {
        std::string constant = form, run = form;
        auto put = [](std::string& text, char mark, const std::string& with) {
            // The search starts from the beginning after every replacement and ends only because
            // no operand text contains a capital L or R. The forms must not use these letters for
            // anything else either.
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, 1, with);
        };
        put(constant, 'L', std::string("(") + operands[l] + ")");
        put(constant, 'R', std::string("(") + operands[r] + ")");
        put(run, 'L', "a" + std::to_string(l));
        put(run, 'R', "a" + std::to_string(r));
        const Outcome f = folded(constant), c = computed(run);
        EXPECT_TRUE(same(f, c)) << constant << " folds to "
                                << (f.raised ? f.error : std::to_string(f.value)) << " but " << run
                                << " computes " << (c.raised ? c.error : std::to_string(c.value));
    };
    // Includes the forms that pick or skip an operand, so folding has to agree with the run about
    // branches as well as about arithmetic.
    const char* const binary[] = {
        "L + R",     "L - R",     "L * R",     "L / R",  "L ^ R",     "mod(L, R)",   "xlmod(L, R)",
        "max(L, R)", "min(L, R)", "pow(L, R)", "L < R",  "L > R",     "L <= R",      "L >= R",
        "L == R",    "L != R",    "L && R",    "L || R", "L ? R : 3", "@if(L, 3, R)"};
    const char* const unary[] = {"-L",     "!L",     "log(L)",  "log10(L)", "sqrt(L)",
                                 "exp(L)", "abs(L)", "@int(L)", "xlint(L)"};
    // Built-ins take their arguments as numbers; a string argument is left out here.
    const char* const builtins[] = {"@sln(L, 0, R)", "@sum(L, R)",   "@pmt(1000, L, R)",
                                    "@fv(L, R, 2)",  "@round(L, R)", "@npv(L, {1, 2})"};
    for (int l = 0; l < kOperands; ++l) {
        // Unary forms have no R, so the second index changes nothing and one pass per operand is
        // enough.
        for (const char* form : unary) check(form, l, l);
        for (int r = 0; r < kOperands; ++r) {
            for (const char* form : binary) check(form, l, r);
            if (l != kString && r != kString)
                for (const char* form : builtins) check(form, l, r);
        }
    }
}

TEST_F(InterpreterTest, IntegerAndProbabilityCellsCheckTheirResult) {
    Symbol* v = value("v", "2.5");
    Symbol* p = value("p", "v / 2");
    // The product is -2.5 and the integer result -3; cutting the fraction or rounding the tie to
    // even would both give -2. The flag is set by hand after compiling.
    ValueCell* rounded = cell_of("v * -1");
    rounded->flags |= kCellIntegerResult;
    EXPECT_EQ(evaluate_value(context, rounded), -3.0);

    auto* pcell = static_cast<ValueCell*>(p->cells);
    pcell->flags |= kCellProbability;
    // 2.5 / 2 is 1.25, above 1, so it can't be a probability. The message can name "p" because
    // this cell belongs to a symbol.
    EXPECT_EQ(error_of([&] { evaluate_value(context, pcell); }),
              "prob value \"p\": invalid probability value");
    // With v at 1 the same cell gives 0.5, so the earlier refusal doesn't stick to it.
    static_cast<ValueCell*>(v->cells)->value = 1.0;
    invalidate_dependents(context, v, kAllLow, kAllHigh);
    EXPECT_EQ(evaluate_value(context, pcell), 0.5);
}

TEST_F(InterpreterTest, CellWithoutCodeIsInvalid) {
    // A zeroed cell has neither a valid flag nor code. It must raise an error instead of passing
    // off its zero as a result.
    ValueCell empty{};
    EXPECT_EQ(error_of([&] { evaluate_value(context, &empty); }), "Invalid expression.");
}

TEST_F(InterpreterTest, StateAndStatenameReadTheEvent) {
    Event* e = event("E", 3);
    // Set directly, as nothing depends on the event yet. Later changes go through set_event_state,
    // so that cells already computed are evaluated again.
    e->current_state = 0;
    ValueCell* state = cell_of("state(E)");
    ValueCell* name = cell_of("statename(E)");
    // States are stored from 0 but read from 1: stored state 0 gives 1 and "s1", stored state 2
    // gives 3 and "s3".
    EXPECT_EQ(evaluate_value(context, state), 1.0);
    EXPECT_STREQ(string_text(evaluate_value(context, name)), "s1");
    set_event_state(context, e, 2);
    EXPECT_EQ(evaluate_value(context, state), 3.0);
    EXPECT_STREQ(string_text(evaluate_value(context, name)), "s3");
}

// Leaves of a cell that still wait to be fetched.
int marked_leaves(const ValueCell* cell) {
    int n = 0;
    const CodeLeaf* l = static_cast<InfluenceRecord*>(cell->code)->chain;
    for (; l; l = l->next_leaf)
        if (!(l->flags & kLeafBranch) && (l->flags & kLeafFetch)) ++n;
    return n;
}

TEST_F(InterpreterTest, ValueCacheInterpretsEachStateCombinationOnce) {
    Event* e = event("E", 3);
    e->current_state = 0;
    value("k", "4");
    // Must be set before the cell is compiled, because compiling decides whether it gets a value
    // cache.
    options.expression_optimization = 1;
    ValueCell* cell = cell_of("state(E) * 10 + k");
    ASSERT_TRUE(cell->flags & kCellValueCache);

    // Stored state 0 reads as 1, so the result is 1 * 10 + 4 = 14; stored states 2 and 1 give 34
    // and 24.
    EXPECT_EQ(evaluate_value(context, cell), 14.0);
    set_event_state(context, e, 2);
    // Only the state leaf is marked, since k didn't change. The mark serves as the probe from here
    // on: it disappears when the cell is interpreted and stays when the cache answers.
    EXPECT_EQ(marked_leaves(cell), 1);
    EXPECT_EQ(evaluate_value(context, cell), 34.0);
    EXPECT_EQ(marked_leaves(cell), 0);  // interpreted: the state leaf was fetched

    // Back to a combination seen before: served from the cache, nothing fetched.
    set_event_state(context, e, 0);
    EXPECT_EQ(evaluate_value(context, cell), 14.0);
    EXPECT_EQ(marked_leaves(cell), 1);
    set_event_state(context, e, 2);
    EXPECT_EQ(evaluate_value(context, cell), 34.0);
    EXPECT_EQ(marked_leaves(cell), 1);

    // A combination not seen yet is interpreted.
    set_event_state(context, e, 1);
    EXPECT_EQ(evaluate_value(context, cell), 24.0);
    EXPECT_EQ(marked_leaves(cell), 0);

    // With the cache switched off every request is interpreted.
    evaluator.value_cache_disabled = 1;
    // State 0 was cached above, so a mark that is gone afterwards shows that the cache wasn't
    // asked.
    set_event_state(context, e, 0);
    EXPECT_EQ(evaluate_value(context, cell), 14.0);
    EXPECT_EQ(marked_leaves(cell), 0);
}

// Builds an operation by hand so that operands can be tested that aren't tied to any source text.
// The memory comes from the model's compile pool and isn't released here. Zeroing makes every slot
// not set later read as the number 0.
CodeNode* bare_node(CompiledModel& model, std::int32_t opcode, int slots) {
    auto* node =
        static_cast<CodeNode*>(pool_alloc_checked(model.compile_pool, code_node_bytes(slots)));
    std::memset(node, 0, code_node_bytes(slots));
    node->opcode = opcode;
    return node;
}

TEST_F(InterpreterTest, HaltAndLinkItemsCheckTheirOperands) {
    ValueCell cell{};
    CodeNode* halt = bare_node(model, OP_HALT, 2);
    // Slot 1 holds the value to halt with. It comes back as the result and is stored as the
    // expected value, and the evaluator is marked as halted.
    halt->slots[1] = 7.5;
    EXPECT_EQ(compute_operation(context, &cell, halt, false), 7.5);
    EXPECT_EQ(context.expected_value, 7.5);
    EXPECT_EQ(evaluator.halted, 1);
    // Once a utility is defined, one number no longer suffices. The form with two operands
    // supplies both: slot 1, here 4, is the expected value and the result, and slot 2, here 3, the
    // certain equivalent.
    model.utility_defined = 1;
    EXPECT_EQ(error_of([&] { compute_operation(context, &cell, halt, false); }),
              "\"halt\" requires two arguments for certain equivalent analysis.");
    CodeNode* halt_ce = bare_node(model, OP_HALT_CE, 3);
    halt_ce->slots[1] = 4.0;
    halt_ce->slots[2] = 3.0;
    EXPECT_EQ(compute_operation(context, &cell, halt_ce, false), 4.0);
    EXPECT_EQ(context.certain_equivalent, 3.0);

    struct Case {
        std::int32_t opcode;
        int item_slot;
    };
    // The item sits in slot 1 for a poke and in slot 2 for the others. The number put there must
    // be refused by all four operations with the same message.
    const Case cases[] = {{OP_POKE, 1}, {OP_REQUEST, 2}, {OP_EXECUTE, 2}, {OP_REQUEST_MULTIPLE, 2}};
    for (const Case& c : cases) {
        CodeNode* node = bare_node(model, c.opcode, 4);
        node->slots[c.item_slot] = 12.0;
        EXPECT_EQ(error_of([&] { compute_operation(context, &cell, node, false); }),
                  "DDE item identifier is not a string.")
            << c.opcode;
    }
}

// Weights every argument by its position, so the total shows the mode, the count and the order.
// Mode 2 with 3 and 4 gives 2000 + 3 + 8 = 2011; with the arguments swapped it would be 2010.
double sum_entry(int mode, double* arguments, int count) {
    double total = mode * 1000.0;
    for (int i = 0; i < count; ++i) total += arguments[i] * (i + 1);
    return total;
}

TEST_F(InterpreterTest, UserCallsReceiveTheirArgumentBlock) {
    CodeNode* node = bare_node(model, OP_USER_CALL, 5);
    // Slot 0 carries two things: the tag is the size of the argument block in bytes, here two
    // doubles, and the payload is the address of the function. The arguments begin at slot 3.
    node->slots[0] = make_tagged(2 * sizeof(double), reinterpret_cast<void*>(&sum_entry));
    node->slots[3] = 3.0;
    node->slots[4] = 4.0;
    ValueCell plain{};
    EXPECT_EQ(compute_operation(context, &plain, node, false), 2000.0 + 3 + 8);
    // A cell that depends on the series position passes the prob-evaluation mode as well.
    ValueCell positional{};
    // The mode is passed as a third argument, so its value 1 adds 1 * 3 and gives 2014. That takes
    // a cell with this flag, a target that is set, and false as the last parameter; the two checks
    // after it drop one condition each and are back at 2011.
    positional.flags = kCellSeriesPosition;
    Symbol target{};
    evaluator.prob_eval_mode = 1;
    evaluator.prob_target = &target;
    EXPECT_EQ(compute_operation(context, &positional, node, false), 2000.0 + 3 + 8 + 3);
    EXPECT_EQ(compute_operation(context, &positional, node, true), 2000.0 + 3 + 8);
    // The mode is still 1 here, so it is the missing target that keeps the extra argument away.
    // This also leaves no pointer to the local symbol behind.
    evaluator.prob_target = nullptr;
    EXPECT_EQ(compute_operation(context, &positional, node, false), 2000.0 + 3 + 8);
}

TEST_F(InterpreterTest, DisplayWritesFormattedValuesToTheSessionLog) {
    std::string logged;
    fixture::SessionLogCapture capture(logged);
    number_display.decimal_places = 2;
    auto* node = static_cast<CodeNode*>(pool_alloc_checked(model.compile_pool, code_node_bytes(3)));
    std::memset(node, 0, code_node_bytes(3));
    node->opcode = OP_DISPLAY;
    struct Case {
        TaggedValue value;
        const char* format;  // null: no format
        const char* expected;
    };
    // Without a format a number is padded with zeros to places + 10 characters, 12 for two places,
    // and a string is written as it is. A numeric conversion also accepts a string and keeps its
    // width: "%8lg" puts four blanks before "text". "%%" prints a percent sign and doesn't count
    // as a second conversion.
    const Case cases[] = {
        {3.5, nullptr, "000000003.50"},
        {3.14159, "pi=%.3lf;", "pi=3.142;"},
        {make_tagged(kTagString, "text"), nullptr, "text"},
        {make_tagged(kTagString, "text"), "[%8lg]", "[    text]"},
        {2.0, "%5.1f%%", "  2.0%"},
    };
    for (const Case& c : cases) {
        logged.clear();
        node->slots[1] = c.value;
        // A missing format is marked by the not-available value, not by an empty slot, which would
        // read as the number 0.
        node->slots[2] = c.format ? make_tagged(kTagString, c.format) : not_available_value();
        EXPECT_EQ(display_value(context, node), 0.0);
        EXPECT_EQ(logged, c.expected);
    }
    // Formats that would read arguments that are not there are refused.
    const char* const bad[] = {"%s", "%d", "%lf %lf", "%n", "%*lf", "no conversion"};
    for (const char* format : bad) {
        node->slots[1] = 1.0;
        node->slots[2] = make_tagged(kTagString, format);
        EXPECT_EQ(error_of([&] { display_value(context, node); }), "Invalid display format string")
            << format;
    }
    // A number in the format slot gets the same refusal as a malformed string.
    node->slots[2] = 5.0;
    EXPECT_EQ(error_of([&] { display_value(context, node); }), "Invalid display format string");
}

TEST_F(InterpreterTest, DisplayWithoutFormatFollowsTheWorkspaceDecimalPlaces) {
    std::string logged;
    fixture::SessionLogCapture capture(logged);
    auto* node = static_cast<CodeNode*>(pool_alloc_checked(model.compile_pool, code_node_bytes(3)));
    std::memset(node, 0, code_node_bytes(3));
    node->opcode = OP_DISPLAY;
    node->slots[2] = not_available_value();
    // Width places + 10, zero-padded: a new workspace's 1 place, then 0 and 3 places.
    struct Case {
        int places;  // -1: the setting of a new workspace
        double value;
        const char* expected;
    };
    // The sign is added to the width: -7.46 takes 11 characters, one more digit place than 3.6
    // with its 10. Zero places print no decimal point.
    const Case cases[] = {
        {-1, 3.25, "000000003.2"},  // 3.25 is exact: the tie goes to the even digit
        {-1, -7.46, "-00000007.5"},
        {0, 3.6, "0000000004"},
        {3, 3.14159, "000000003.142"},
    };
    for (const Case& c : cases) {
        // Runs the real initialisation for a new workspace, so these cases also check its default
        // of one place and don't depend on what an earlier case set.
        if (c.places < 0)
            init_numeric_settings(number_display);
        else
            number_display.decimal_places = c.places;
        logged.clear();
        node->slots[1] = c.value;
        EXPECT_EQ(display_value(context, node), 0.0);
        EXPECT_EQ(logged, c.expected) << c.places << " " << c.value;
    }
}

TEST_F(InterpreterTest, EvaluationContextNamesTheInnermostOwnedCell) {
    value("x", "2");
    Symbol* v = value("inner", "1 + x");
    ValueCell anonymous{};
    // The pending stack is linked by hand, each entry pointing to the one outside it. The outer
    // cell has no owner and the inner one belongs to a symbol, so only the inner one can be named.
    PendingEntry outer{nullptr, &anonymous};
    PendingEntry inner{&outer, static_cast<ValueCell*>(v->cells)};
    evaluator.pending_stack = &inner;
    describe_evaluation_context();
    EXPECT_STREQ(error_state.message_buffer, "Evaluating variable: inner\r\n");
    // With only the unowned cell pending the message must be empty, which also shows that the text
    // of the call before is replaced.
    evaluator.pending_stack = &outer;
    describe_evaluation_context();
    EXPECT_STREQ(error_state.message_buffer, "");
    // The entries live on this function's stack, so the global pointer must be cleared before they
    // go out of scope.
    evaluator.pending_stack = nullptr;
}

}  // namespace
}  // namespace jov
