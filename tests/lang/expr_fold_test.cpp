// Constant folding: expressions whose operands are all constant compile to a
// constant cell with the value the operators give.
#include <cmath>
#include <limits>

#include "core/log.h"

#include "tests/lang/expr_test_fixture.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

struct FoldCase {
    const char* text;
    double expected;
};

// Adds no names of its own; tests that need x or a const add them first.
class ExprFoldTest : public ExprTest {};

TEST_F(ExprFoldTest, NumericExpressionsFoldToTheirValue) {
    // The values are chosen to tell groupings apart. "2 ^ 3 ^ 2" is (2 ^ 3) ^ 2 = 64, where
    // grouping to the right would give 512, and "-2 ^ 2" is 4 because the minus binds tighter than
    // the power. "1 || 0 && 0" is 1 only if && binds tighter than ||. xlmod takes the sign of the
    // divisor and mod that of the dividend, so -1 and 2 give 1 and -1; xlint rounds -2.5 down to
    // -3, while @int cuts it to -2.
    const FoldCase cases[] = {
        // Precedence and associativity.
        {"1 + 2", 3},
        {"2 * 3 + 4", 10},
        {"2 + 3 * 4", 14},
        {"(2 + 3) * 4", 20},
        {"10 - 4 - 3", 3},
        {"64 / 4 / 2", 8},
        {"2 ^ 3 ^ 2", 64},
        {"2 * 3 ^ 2", 18},
        {"-2 ^ 2", 4},
        {"- -3", 3},
        {"+5", 5},
        {"-(1 + 2) * 2", -6},
        // Comparisons and logical operators.
        {"1 < 2", 1},
        {"2 <= 2", 1},
        {"3 > 4", 0},
        {"3 >= 4", 0},
        {"1 == 1", 1},
        {"1 != 1", 0},
        {"1 + 2 == 3", 1},
        {"1 < 2 == 1", 1},
        {"!0", 1},
        {"!3", 0},
        {"0 && 1", 0},
        {"1 && 2", 1},
        {"2 || 0", 1},
        {"0 || 0", 0},
        {"1 || 0 && 0", 1},
        // A string is unequal to and unordered with a number, and true as a truth value.
        {"\"a\" == 1", 0},
        {"0 != \"a\"", 1},
        {"\"a\" < 1", 0},
        {"1 > \"a\"", 0},
        {"\"a\" >= 0", 0},
        {"0 <= \"a\"", 0},
        {"\"a\" || 0", 1},
        {"0 || \"a\"", 1},
        {"\"a\" && 0", 0},
        {"!\"a\"", 0},
        // Conditional: both branches are full conditionals, grouped to the right.
        {"1 ? 5 : 6", 5},
        {"0 ? 5 : 6", 6},
        {"0 ? 1 : 0 ? 2 : 3", 3},
        {"1 ? 0 ? 7 : 8 : 9", 8},
        {"\"a\" ? 5 : 6", 5},
        {"@if(\"a\", 5, 6)", 5},
        {"@if(0, 1, 2)", 2},
        // Function-like operators.
        {"xlmod(-1, 2)", 1},
        {"xlmod(-4, 2)", 0},
        {"xlmod(1, -2)", -1},
        {"mod(-1, 2)", -1},
        {"@mod(7, 4)", 3},
        {"max(1, 5, 3)", 5},
        {"min(4, 2, 8)", 2},
        {"pow(2, 10)", 1024},
        {"xlint(-2.5)", -3},
        {"@int(-2.5)", -2},
        {"abs(-3)", 3},
        {"sqrt(16)", 4},
        {"log10(1000)", 3},
        {"exp(0)", 1},
        {"@pi", 3.141592653589793},
        {"@true + @false", 1},
        // Strings compare as texts.
        {"\"a\" < \"b\"", 1},
        {"\"b\" <= \"a\"", 0},
        {"\"abc\" != \"abd\"", 1},
    };
    for (const FoldCase& c : cases) {
        TaggedValue v = fold(c.text);
        // Rules out a string, array or empty result before the numbers are compared.
        // EXPECT_DOUBLE_EQ then allows a few units in the last place, enough for rounding in
        // functions such as log10.
        EXPECT_FALSE(is_tagged(v)) << c.text;
        EXPECT_DOUBLE_EQ(v, c.expected) << c.text;
    }
}

// A fold is refused with the error the run would raise for the same step: floating-point
// zero divide, overflow and invalid operation (arithmetic on a string among them), and the
// argument checks of the library functions. A literal beyond the largest double is refused
// as an overflow.
TEST_F(ExprFoldTest, FoldsRaiseTheErrorsOfTheRun) {
    // x is not constant, so "\"abc\" + x" cannot fold as a whole, yet the string operand must
    // still be refused at compile time.
    add_value("x");
    const std::string invalid =
        "Floating point math: invalid.  May occur when:\r\n"
        "\t- arithmetic is performed on JOV strings;  e.g., \"abc\"+1\r\n"
        "\t- zero is divided by zero";
    const std::string zero_divide = "Floating point math: zero divide";
    const std::string overflow = "Floating point math: overflow";
    // Some cases look alike but differ in kind. 1 / 0 is a zero divide, while 0 / 0 and mod(1, 0)
    // are invalid operations. "1e999 * 0" fails on the literal, before the product could matter.
    // pow(-8, 1 / 3) is a domain error because a negative base needs a whole exponent. In "1 && 1
    // / 0" the left side does not settle the answer, so the right side is checked.
    const struct {
        const char* text;
        std::string error;
    } cases[] = {
        {"1 / 0", zero_divide},
        {"-1 / (2 - 2)", zero_divide},
        {"0 / 0", invalid},
        {"1e308 * 10", overflow},
        {"-1e308 - 1e308", overflow},
        {"10 ^ 400", overflow},
        {"pow(2, 1024)", overflow},
        {"exp(710)", overflow},
        {"1e999", overflow},
        {"1e999 * 0", overflow},
        {"-1.8e308", overflow},
        {"17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901"
         "79775872070963302864166928879109465555478519404026306574886715058206819089020007083836762"
         "73854845817711531764475730270069855571366959622842914819860834936475292719074168444365510"
         "704342711559699508093042880177904174497792",
         overflow},
        {"mod(1, 0)", invalid},
        {"xlmod(1, 0)", invalid},
        {"\"abc\" + 1", invalid},
        {"1 + \"abc\"", invalid},
        {"\"abc\" * \"d\"", invalid},
        {"-\"abc\"", invalid},
        {"abs(\"abc\")", invalid},
        {"max(1, \"a\")", invalid},
        // A string constant beside code reaches the run as a string.
        {"\"abc\" + x", invalid},
        {"x * \"abc\"", invalid},
        {"log(0)", "log: argument singularity"},
        {"log(-1)", "log: argument domain error"},
        {"log10(0)", "log10: argument singularity"},
        {"sqrt(-4)", "sqrt: argument domain error"},
        {"pow(0, -1)", "pow: argument singularity"},
        {"pow(-8, 1 / 3)", "pow: argument domain error"},
        // A branch the run takes is checked.
        {"1 ? 1 / 0 : 2", zero_divide},
        {"0 ? 2 : log(0)", "log: argument singularity"},
        {"1 && 1 / 0", zero_divide},
        {"0 || 1 / 0", zero_divide},
        {"@if(1, 1 / 0, 2)", zero_divide},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.text), c.error) << c.text;
    }
}

// The largest finite numbers still fold, and a branch that a constant condition keeps from the
// run folds without the run's checks: it is discarded.
TEST_F(ExprFoldTest, FoldsOfFiniteResultsAndOfDiscardedBranchesStand) {
    add_value("x");
    // 1.5e308 is still below the largest double, about 1.797e308, and results too small for a
    // double become 0 without an error. In "0 ? (1 ? 1 / 0 : 0) : 7" the inner condition picks the
    // division, but the outer one has already discarded the whole group, so it must stay
    // unchecked. The last case shows that a discarded branch does not spoil the arithmetic around
    // it.
    const FoldCase cases[] = {
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1e308 * 1.5", 1.5e308},
        {"-1e308 * 1.5", -1.5e308},
        {"1e-400", 0},
        {"2 ^ -2000", 0},
        {"0 ? 1 / 0 : 2", 2},
        {"1 ? 2 : log(0) + \"a\"", 2},
        {"0 && 1 / 0", 0},
        {"1 || sqrt(-1)", 1},
        {"\"a\" || 1 / 0", 1},
        {"@if(0, 1e308 * 10, 3)", 3},
        {"@if(1, 4, 0 / 0)", 4},
        {"1 ? 5 : (0 ? 6 : 1 / 0)", 5},
        {"0 ? (1 ? 1 / 0 : 0) : 7", 7},
        {"(1 ? 2 : 1 / 0) + 1", 3},
    };
    for (const FoldCase& c : cases) {
        EXPECT_DOUBLE_EQ(fold(c.text), c.expected) << c.text;
    }
    // Beside code, a string in a discarded branch is no error either.
    ValueCell cell{};
    // x keeps this from being a constant, so the call checks the compile error and not a folded
    // value.
    EXPECT_EQ(compile("0 ? \"abc\" + x : x", cell).error, "");
}

TEST_F(ExprFoldTest, StringComparisonFollowsTheCaseSetting) {
    EXPECT_EQ(fold("\"abc\" == \"ABC\""), 1.0);
    // The first comparison ran with the setting as the fixture leaves it, which ignores case. From
    // here on case counts, and "ABC" sorts before "abc" because capitals have the lower character
    // codes.
    expression_globals.strings_case_sensitive = 1;
    EXPECT_EQ(fold("\"abc\" == \"ABC\""), 0.0);
    EXPECT_EQ(fold("\"ABC\" < \"abc\""), 1.0);
}

TEST_F(ExprFoldTest, StringResultsKeepTheirText) {
    // The tag is checked along with the text because strings come in two kinds. A literal, even
    // one picked by a conditional or passed through @s, gives kTagPoolString; @s of a number gives
    // kTagString with an empty text.
    struct Case {
        const char* text;
        int tag;
        const char* expected;
    } cases[] = {
        {"\"abc\"", kTagPoolString, "abc"},
        {"1 ? \"yes\" : \"no\"", kTagPoolString, "yes"},
        {"0 ? \"yes\" : \"no\"", kTagPoolString, "no"},
        {"@s(\"t\")", kTagPoolString, "t"},
        {"@s(5)", kTagString, ""},
    };
    for (const Case& c : cases) {
        TaggedValue v = fold(c.text);
        // ASSERT stops the test here, so string_text is not called on a value with the wrong tag.
        ASSERT_EQ(value_tag(v), c.tag) << c.text;
        EXPECT_STREQ(string_text(v), c.expected) << c.text;
    }
}

TEST_F(ExprFoldTest, ConstNamesFoldAndTheirTextIsNeverReleased) {
    add_const("k", 4.0);
    // Four bytes hold the three letters and the terminating zero. The const s then points straight
    // at this buffer, so the test can see whether a fold has touched it.
    char* text = static_cast<char*>(pool_alloc_checked(model.compile_pool, 4));
    std::memcpy(text, "abc", 4);
    add_const("s", make_tagged(kTagPoolString, text));
    EXPECT_EQ(fold("k * 2 + 1"), 9.0);
    // Arithmetic on a string const is refused and must leave the const's text alone.
    EXPECT_EQ(error_of("s + 1").rfind("Floating point math: invalid", 0), 0u);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(fold("s == \"abc\""), 1.0);
    // The comparison uses up s as an operand too, so the text is checked again after it.
    EXPECT_STREQ(text, "abc");
    TaggedValue v = fold("s");
    // The const was stored with kTagPoolString but folds to kTagString with the same pointer: the
    // result refers to the const's own text and not to a copy. A change that kept the pool tag
    // here would make it look like a literal's string.
    EXPECT_EQ(value_tag(v), kTagString);
    EXPECT_EQ(value_pointer<char>(v), text);
}

TEST_F(ExprFoldTest, ArrayLiteralsAndConstantArrayResults) {
    ExpressionModes keep_array;
    // Lets the cell keep the whole array; the last fold leaves it out and gets just the first
    // element, 7.
    keep_array.array_result = 1;
    TaggedValue v = fold("{= {1, 2; 3, 4} }", keep_array);
    // The tag must be known to be an array before the value is read as a pointer to an ArrayValue.
    ASSERT_EQ(value_tag(v), kTagArray);
    auto* block = value_pointer<ArrayValue>(v);
    EXPECT_EQ(block->rows, 2);
    EXPECT_EQ(block->columns, 2);
    EXPECT_EQ(block->values[0], 1.0);
    EXPECT_EQ(block->values[3], 4.0);

    v = fold("{= {1, , 3} }", keep_array);
    ASSERT_EQ(value_tag(v), kTagArray);
    // The gap between the two commas stays in the array as an empty element, not as 0.
    EXPECT_EQ(value_tag(value_pointer<ArrayValue>(v)->values[1]), kTagEmpty);

    // Without array_result the cell keeps the first element.
    EXPECT_EQ(fold("{= {7, 8; 9, 10} }"), 7.0);
}

TEST_F(ExprFoldTest, BuiltinCallsFoldThroughTheEngineWithTheirArgumentBlock) {
    // The probe gives back this preset result and records the call, so the checks are about the
    // opcode and the argument slots, not about the arithmetic. Set the result before each fold.
    probe.result = 6.0;
    EXPECT_EQ(fold("@sum(1, 2, 3)"), 6.0);
    ASSERT_EQ(probe.calls.size(), 1u);
    // This reference is valid only until probe.calls is cleared below.
    const FoldRecord& sum = probe.calls[0];
    EXPECT_EQ(sum.opcode, OP_AGGREGATE);
    EXPECT_EQ(value_top16(sum.slots[0]), 3);  // the argument count
    // The first slot packs two things: the argument count in the top 16 bits and the function
    // number in the payload. The three arguments follow in slots 1 to 3.
    EXPECT_EQ(value_bits(sum.slots[0]) & kPayloadMask, static_cast<std::uint64_t>(kFnSum));
    EXPECT_EQ(sum.slots[1], 1.0);
    EXPECT_EQ(sum.slots[3], 3.0);

    // Each part clears the calls first, since it expects exactly one record and reads it at index
    // 0.
    probe.calls.clear();
    probe.result = 20.0;
    EXPECT_EQ(fold("@choose(1.9, 10, 20, 30)"), 20.0);
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0].opcode, OP_CHOOSE);
    EXPECT_EQ(probe.calls[0].slots[0], 2.0);  // number of choices minus one
    // The index is passed on as written, 1.9. Cut to 1 and counted from 0, it means the second
    // choice, 20.
    EXPECT_EQ(probe.calls[0].slots[1], 1.9);

    probe.calls.clear();
    probe.result = 3.0;
    // The added 0 makes the engine's result an operand of a further fold, which must not cause a
    // second call.
    EXPECT_EQ(fold("@round(2.5, 0) + 0"), 3.0);
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0].opcode, OP_ROUND);
    // Unlike the aggregate call, this one has no leading count: slot 0 is already the first
    // argument.
    EXPECT_EQ(probe.calls[0].slots[0], 2.5);

    probe.calls.clear();
    probe.result = 7.0;
    EXPECT_EQ(fold("@ddb(1000, 100, 5, 1)"), 7.0);
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0].opcode, OP_DDB);
    EXPECT_EQ(probe.calls[0].slots[3], 1.0);

    probe.calls.clear();
    probe.result = 9.0;
    EXPECT_EQ(fold("@pmt(1000, 0.1, \"x\")"), 9.0);
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0].opcode, OP_PMT);
    EXPECT_EQ(probe.calls[0].slots[2], 0.0);  // a string argument reaches the routine as 0
}

TEST_F(ExprFoldTest, ChooseRefusesAnIndexThatIsNoNumberInRange) {
    // Each text fails in its own way: one past the last of three choices, below the first, not a
    // number, and far too large for any index.
    const char* cases[] = {
        "@choose(3, 10, 20, 30)",
        "@choose(-1, 10, 20)",
        "@choose(\"x\", 10, 20)",
        "@choose(1e300, 10, 20)",
    };
    for (const char* text : cases) {
        EXPECT_EQ(error_of(text), "@choose, index out of range") << text;
    }
    // The index is checked before the engine is called, so a refused call leaves no record.
    EXPECT_TRUE(probe.calls.empty());
    probe.result = 10.0;
    // -0.5 is accepted where -1 is not, because cutting it toward zero gives 0, the first choice.
    // The engine still receives -0.5 unchanged.
    EXPECT_EQ(fold("@choose(-0.5, 10, 20)"), 10.0);
    EXPECT_EQ(probe.calls.at(0).slots[1], -0.5);
}

TEST_F(ExprFoldTest, MixedValuesAndStringsAreNotedOnceInTheSessionLog) {
    std::string log;
    {
        // The inner block ends the capture before the log is read.
        fixture::SessionLogCapture capture(log);
        fold("@choose(2, \"a\", 1, \"b\", 2)");
    }
    // The arguments switch between strings and values three times, but comparing the whole log
    // proves that one line was written.
    EXPECT_EQ(log, "Argument list of @choose contains both values and strings.\n");
}

TEST_F(ExprFoldTest, EvaluateNowReadsANumberWithoutCompiling) {
    struct Case {
        const char* text;
        double expected;
        // False for a lone number followed by the semicolon, which must be read without using the
        // compile pool.
        bool compiles;
    } cases[] = {
        {"5 ;", 5, false},
        {"5 + 1 ;", 6, true},
        {"2 * 4 ;", 8, true},
    };
    for (const Case& c : cases) {
        scan_open(scanner_globals.the_scanner);
        scan_set_text(scanner_globals.the_scanner, c.text);
        // The first token is loaded before the call, as the evaluator starts from the scanner's
        // current token.
        scan_next_token(scanner_globals.the_scanner);
        // Taken after the scanner is set up, so only the evaluation itself is measured.
        const std::uint32_t before = pool_bytes_used(model.compile_pool);
        EXPECT_EQ(evaluate_expression_now(model, 0), c.expected) << c.text;
        // The evaluator stops on the semicolon and leaves it as the current token for the caller.
        EXPECT_EQ(scanner_globals.the_scanner.current_kind, kOpSemicolon) << c.text;
        if (!c.compiles) {
            EXPECT_EQ(pool_bytes_used(model.compile_pool), before) << c.text;
        }
        scan_close(scanner_globals.the_scanner);
    }
}

}  // namespace
}  // namespace jov
