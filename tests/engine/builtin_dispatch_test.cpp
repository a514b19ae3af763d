// Dispatch of built-in nodes over constant arguments and hand-built tables: the values a
// spreadsheet gives for the same arguments, the gathering of table values for the aggregates,
// order statistics and cash-flow functions, their error texts, the clean-up of their scratch
// buffers, and the compiler's folding hooks.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/pool.h"
#include "engine/evaluate.h"
#include "engine/host.h"
#include "lang/expr.h"
#include "lang/settings.h"
#include "platform/profile.h"
#include "tests/engine/builtin_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"

namespace jov::test {
namespace {

using DispatchTest = BuiltinTest;

// One call whose arguments are plain numbers in slot order, with no count cell in front. A
// tolerance of 0 makes EXPECT_NEAR accept only an exactly equal result, so it suits whole-number
// answers; results that go through powers or division need a small margin.
struct FixedCase {
    const char* what;
    std::int32_t opcode;
    std::vector<double> args;
    double expected;
    double tolerance;
};

// Financial and rounding built-ins with the values a spreadsheet gives: they compute with every
// argument, so a string in any of them must be refused.
const std::vector<FixedCase> kComputingCases = {
    {"@fv(100, 0.1, 2)", OP_FV, {100, 0.1, 2}, 210, 1e-9},
    {"@pv(576.19, 0.1, 2)", OP_PV, {576.19, 0.1, 2}, 1000, 0.01},
    {"@pmt(1000, 0.1, 2)", OP_PMT, {1000, 0.1, 2}, 576.1904761904762, 1e-9},
    {"@rate(121, 100, 2)", OP_RATE, {121, 100, 2}, 0.1, 1e-12},
    {"@term(100, 0.1, 210)", OP_TERM, {100, 0.1, 210}, 2, 1e-12},
    {"@cterm(0.1, 121, 100)", OP_CTERM, {0.1, 121, 100}, 2, 1e-12},
    {"@sln(1000, 100, 9)", OP_SLN, {1000, 100, 9}, 100, 1e-12},
    {"@syd(1000, 100, 3, 1)", OP_SYD, {1000, 100, 3, 1}, 450, 1e-9},
    {"@ddb(1000, 100, 5, 1)", OP_DDB, {1000, 100, 5, 1}, 400, 1e-9},
    {"@round(2.5, 0)", OP_ROUND, {2.5, 0}, 3, 0},
    {"@roundup(1.21, 1)", OP_ROUNDUP, {1.21, 1}, 1.3, 1e-12},
    {"@rounddown(1.29, 1)", OP_ROUNDDOWN, {1.29, 1}, 1.2, 1e-12},
};

TEST_F(DispatchTest, FixedFormBuiltinsGiveSpreadsheetValues) {
    // These cases stay out of the shared table, so the string test below does not run them. They
    // pin the sign rules: @mod takes the sign of the dividend, so -5 mod 3 is -2, while xlmod
    // takes that of the divisor, so xlmod(-5, 2) is -5 + 6 = 1 and xlmod(1, -2) is 1 - 2 = -1.
    // xlint goes down to -3 where @int drops the fraction and gives -2, and @round moves a half
    // away from zero.
    const std::vector<FixedCase> cases = {
        {"@ddb(1000, 100, 5, 5)", OP_DDB, {1000, 100, 5, 5}, 29.6, 1e-9},
        {"@round(-2.5, 0)", OP_ROUND, {-2.5, 0}, -3, 0},
        {"@round(1234, -2)", OP_ROUND, {1234, -2}, 1200, 0},
        {"@roundup(-1.21, 1)", OP_ROUNDUP, {-1.21, 1}, -1.3, 1e-12},
        {"max(3, 7)", OP_MAX, {3, 7}, 7, 0},
        {"min(3, 7)", OP_MIN, {3, 7}, 3, 0},
        {"@mod(-5, 3)", OP_MOD_AT, {-5, 3}, -2, 0},
        {"xlmod(-5, 2)", OP_XLMOD, {-5, 2}, 1, 0},
        {"xlmod(1, -2)", OP_XLMOD, {1, -2}, -1, 0},
        {"xlint(-2.5)", OP_FLOOR, {-2.5}, -3, 0},
        {"@int(-2.5)", OP_TRUNC, {-2.5}, -2, 0},
        {"pow(2, 10)", OP_POW, {2, 10}, 1024, 0},
        {"@sqrt(16)", OP_SQRT, {16}, 4, 0},
        {"@log(1000)", OP_LOG10, {1000}, 3, 1e-12},
        {"@ln(1)", OP_LOG, {1}, 0, 0},
        {"@exp(0)", OP_EXP, {0}, 1, 0},
        {"@abs(-3)", OP_ABS, {-3}, 3, 0},
    };
    for (const auto* table : {&kComputingCases, &cases})
        for (const FixedCase& c : *table) {
            // The iterator pair converts each double to a TaggedValue, so the same argument list
            // can serve here as numbers and in the string test with one entry replaced.
            CodeNode* n = node(c.opcode, std::vector<TaggedValue>(c.args.begin(), c.args.end()));
            EXPECT_NEAR(dispatch_builtin(context, n), c.expected, c.tolerance) << c.what;
        }
}

// A string read at run time where a financial or rounding built-in computes with a number is an
// invalid operation, as arithmetic on it is, in every argument position and in a cash-flow
// table: its bits are a quiet NaN that would otherwise come out as the result, raising nothing.
// (The same calls with numbers are checked in FixedFormBuiltinsGiveSpreadsheetValues.)
TEST_F(DispatchTest, AStringArgumentOfAComputingBuiltinIsAnInvalidOperation) {
    // Compared as a whole, line breaks and tab indents included, so a change to the wording or
    // layout of the message must be made here too.
    const std::string invalid =
        "Floating point math: invalid.  May occur when:\r\n"
        "\t- arithmetic is performed on JOV strings;  e.g., \"abc\"+1\r\n"
        "\t- zero is divided by zero";
    for (const FixedCase& c : kComputingCases) {
        const std::vector<TaggedValue> args(c.args.begin(), c.args.end());
        // One position at a time becomes a string while the others keep the numbers that compute
        // correctly. An error can then come only from that position, and a built-in that overlooks
        // its last argument is caught as surely as one that overlooks its first.
        for (std::size_t i = 0; i < args.size(); ++i) {
            // A fresh copy for each position; reusing one list would leave the earlier strings in
            // place and hide an argument that is not refused.
            std::vector<TaggedValue> with_string = args;
            with_string[i] = text("abc");
            EXPECT_EQ(error_of([&] { dispatch_builtin(context, node(c.opcode, with_string)); }),
                      invalid)
                << c.what << ", argument " << i + 1;
        }
    }

    // Cash flows: the rate or guess, a plain string in place of the table, a string among the
    // flows of an array, and the same with numbers (110 / 1.1 + 121 / 1.21 = 200).
    const struct {
        const char* what;
        std::int32_t opcode;
        // The rate or guess comes first, then the flows: a plain value, a reference to an unnamed
        // block or a reference to a named array. The expected message is the same for all of them,
        // so even the named table Mixed is not mentioned in it.
        std::vector<TaggedValue> slots;
    } flows[] = {
        {"@npv(\"abc\", {110, 121})", OP_NPV, {text("abc"), ref(block(1, 2, {110.0, 121.0}))}},
        {"@npv(0.1, \"abc\")", OP_NPV, {0.1, text("abc")}},
        {"@npv(0.1, {110, \"abc\"})", OP_NPV, {0.1, ref(block(1, 2, {110.0, text("abc")}))}},
        {"@npv(0.1, Mixed)", OP_NPV, {0.1, ref(array("Mixed", 1, 2, {text("abc"), 121.0}))}},
        {"@irr(\"abc\", {-100, 110})", OP_IRR, {text("abc"), ref(block(1, 2, {-100.0, 110.0}))}},
        {"@irr(0.1, {-100, \"abc\", 110})",
         OP_IRR,
         {0.1, ref(block(1, 3, {-100.0, text("abc"), 110.0}))}},
    };
    for (const auto& c : flows)
        EXPECT_EQ(error_of([&] { dispatch_builtin(context, node(c.opcode, c.slots)); }), invalid)
            << c.what;
    // The control for the cases above: with numbers in both places the call must still compute,
    // which shows that the strings cause the errors and not the way the nodes are built.
    EXPECT_NEAR(dispatch_builtin(context, node(OP_NPV, {0.1, ref(block(1, 2, {110.0, 121.0}))})),
                200, 1e-9);
}

// The number is not formatted: the result must carry the string tag and have no characters. The
// tag is asserted first because string_text is meaningful only for a string value.
TEST_F(DispatchTest, ToStringOfANumberIsTheEmptyString) {
    const TaggedValue s = dispatch_builtin(context, node(OP_TO_STRING, {5.0}));
    ASSERT_TRUE(is_string_value(s));
    EXPECT_STREQ(string_text(s), "");
}

TEST_F(DispatchTest, DdbErrorsNameTheValueBeingEvaluated) {
    // No error context symbol has been set at this point, so the message ends after its own text.
    // Period 6 lies beyond the life of 5.
    EXPECT_EQ(error_of([&] {
                  dispatch_builtin(context, node(OP_DDB, {1000, 100, 5, 6}));
              }),
              "@ddb, invalid period");
    // With a symbol in the error context the message gains ", evaluating Asset." with a closing
    // full stop. The order statistics further down add the name without one, so the two endings
    // are not interchangeable.
    builtin_globals.error_context_symbol = symbol(kKwValue, "Asset");
    EXPECT_EQ(error_of([&] {
                  dispatch_builtin(context, node(OP_DDB, {1000, 100, 0, 1}));
              }),
              "@ddb, invalid life, evaluating Asset.");
}

// One call of the list-taking built-ins, which all share an opcode per family and are told apart
// by the code in the head cell.
struct ListCase {
    const char* what;
    int code;
    std::vector<TaggedValue> args;  // cell groups: numbers, strings, references with bounds
    // Counts arguments, not slots. A series range takes three slots (the reference and two bounds)
    // and an array range five (the reference and four bounds), yet each is one argument; an array
    // range followed by a number is six slots with a count of 2.
    int count;
    double expected;
};

// Array bounds are given as first row, last row, first column, last column, counted from zero.
// Over Stored, 0, 1, 1, 1 picks the second column, 2 + 4 = 6, and 1, 1, 0, 1 picks the second row,
// 3 + 4 = 7, which with the number 5 makes 12. Series bounds are positions in the series' own
// numbering: Sales starts at 1, so 2 to 3 is 20 + 30.
TEST_F(DispatchTest, AggregatesGatherNumbersStringsTablesAndRanges) {
    Symbol* mixed = array("Mixed", 1, 3, {2.0, text("x"), 4.0});
    Symbol* holes = array("Holes", 2, 2, {1.0, 2.0, 3.0, empty()});  // last element null
    Symbol* stored = array("Stored", 2, 2, {1.0, 2.0, 3.0, 4.0}, false);
    Symbol* sales = series("Sales", 1, {10.0, 20.0, 30.0, 40.0});
    ArrayValue* zero_three = block(1, 2, {0.0, 3.0});

    // Strings and empty elements are treated differently. A string is an element with the value 0,
    // so @avg over Mixed is (2 + 0 + 4) / 3 = 2 and @min(5, "s") is 0. An empty element is left
    // out, so @product over Holes is 6 and xland stays 1, where a zero would turn both to 0. For 2
    // and 4 the population variance is (1 + 1) / 2 = 1; the sample form would give 2.
    const ListCase cases[] = {
        {"@sum(1, 2, 3)", kFnSum, {1.0, 2.0, 3.0}, 3, 6},
        {"@sum of an array whose last element is empty", kFnSum, {ref(holes)}, 1, 6},
        {"@sum of a series range", kFnSum, {range_ref(sales), 2.0, 3.0}, 1, 50},
        {"@sum of an array range", kFnSum, {range_ref(stored), 0.0, 1.0, 1.0, 1.0}, 1, 6},
        {"@sum of a range then a number",
         kFnSum,
         {range_ref(stored), 1.0, 1.0, 0.0, 1.0, 5.0},
         2,
         12},
        {"@avg: a string counts toward the divisor", kFnAvg, {ref(mixed)}, 1, 2},
        {"@count counts strings", kFnCount, {ref(mixed)}, 1, 3},
        {"@min: a string counts as 0", kFnMin, {5.0, text("s")}, 2, 0},
        {"@max over a series and a number", kFnMax, {ref(sales), -1.0}, 2, 40},
        {"@std is the population form", kFnStd, {2.0, 4.0}, 2, 1},
        {"@var is the population form", kFnVar, {2.0, 4.0}, 2, 1},
        {"@product skips the empty element", kFnProduct, {ref(holes)}, 1, 6},
        {"xland over numbers and a table", kKwXland, {1.0, ref(holes)}, 2, 1},
        {"xland with a zero", kKwXland, {1.0, 0.0}, 2, 0},
        {"xlor of zeros", kKwXlor, {0.0, 0.0}, 2, 0},
        {"xlor over an ArrayValue", kKwXlor, {0.0, ref(zero_three)}, 2, 1},
    };
    for (const ListCase& c : cases) {
        // The head cell must come first: it carries the function code and the argument count that
        // tell the dispatcher how to read the cells after it.
        std::vector<TaggedValue> slots = {list_head(c.code, c.count)};
        slots.insert(slots.end(), c.args.begin(), c.args.end());
        EXPECT_DOUBLE_EQ(dispatch_builtin(context, node(OP_AGGREGATE, slots)), c.expected)
            << c.what;
    }
}

TEST_F(DispatchTest, AggregateErrors) {
    // Both elements are empty and so are skipped, which leaves @avg without a value to divide by
    // even though the call has one argument.
    ArrayValue* holes = block(1, 2, {empty(), empty()});
    EXPECT_EQ(error_of([&] {
                  dispatch_builtin(context, node(OP_AGGREGATE, {list_head(kFnAvg, 1), ref(holes)}));
              }),
              "Empty \"@avg,min,max\" argument list.");

    // "@na" in a direct ArrayValue names nothing; through a named array formula it names it.
    ArrayValue* with_na = block(1, 2, {1.0, na()});
    EXPECT_EQ(
        error_of([&] {
            dispatch_builtin(context, node(OP_AGGREGATE, {list_head(kFnSum, 1), ref(with_na)}));
        }),
        "\"@na\" encountered during execution.");
    // Wraps the very block used in the call before, so the only difference between the two
    // messages is the name of the formula that holds it.
    Symbol* rates = formula("Rates", with_na);
    EXPECT_EQ(
        error_of([&] {
            dispatch_builtin(context, node(OP_AGGREGATE, {list_head(kFnSum, 2), 1.0, ref(rates)}));
        }),
        "\"@na\" encountered evaluating Rates");
}

// An empty element takes part in the ordering as 0, unlike in the aggregates. The block 5, empty,
// 1, 3 is ordered as 0, 1, 3, 5 and gives (1 + 3) / 2 = 2, where leaving the gap out would give 3.
// Gaps orders as 0, 1, 7 and gives 1 instead of 4. With an even number of values the middle two
// are averaged.
TEST_F(DispatchTest, MedianCountsEmptyAndNullElementsAsTrailingZeros) {
    Symbol* gaps = array("Gaps", 1, 3, {7.0, empty(), 1.0});
    Symbol* runs = series("Runs", 3, {1.0, 9.0, 5.0});
    const struct {
        const char* what;
        std::vector<TaggedValue> args;
        int count;
        double expected;
    } cases[] = {
        {"xlmedian(1, 3, 2, 4)", {1.0, 3.0, 2.0, 4.0}, 4, 2.5},
        {"2 x 2 with one empty element", {ref(block(2, 2, {5.0, empty(), 1.0, 3.0}))}, 1, 2},
        {"a series", {ref(runs)}, 1, 5},
        {"a list array with a null cell", {ref(gaps)}, 1, 1},
    };
    for (const auto& c : cases) {
        std::vector<TaggedValue> slots = {list_head(kKwXlmedian, c.count)};
        slots.insert(slots.end(), c.args.begin(), c.args.end());
        EXPECT_DOUBLE_EQ(dispatch_builtin(context, node(OP_MEDIAN, slots)), c.expected) << c.what;
    }
}

TEST_F(DispatchTest, OrderStatisticsPositions) {
    // The null cell is no value here, neither a zero nor a position, so the ordered values are 1,
    // 3, 7, 9. Were it counted as 0, the smallest would be 0 and the fourth smallest 7. A
    // fractional position is cut for @large (1.9 becomes 1, giving 9) and raised for xllarge (1.1
    // becomes 2, giving 7).
    Symbol* table = array("Table", 1, 5, {3.0, 9.0, empty(), 1.0, 7.0});
    const struct {
        const char* what;
        std::int32_t opcode;
        double k;
        double expected;
    } cases[] = {
        {"@large(t, 1) is the maximum", OP_LARGE, 1, 9},
        {"@small(t, 1) is the minimum", OP_SMALL, 1, 1},
        {"@large truncates 1.9 to 1", OP_LARGE, 1.9, 9},
        {"xllarge rounds 1.1 up to 2", OP_XLLARGE, 1.1, 7},
        {"xlsmall(t, 4) skips the null cell", OP_XLSMALL, 4, 9},
        {"@small(t, 2)", OP_SMALL, 2, 3},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(dispatch_builtin(context, node(c.opcode, {ref(table), c.k})), c.expected)
            << c.what;

    EXPECT_EQ(error_of([&] {
                  dispatch_builtin(context, node(OP_LARGE, {ref(table), 0.0}));
              }),
              "@large, position out of range, evaluating Table");
    // Table has five cells but four values, so position 5 is already out of range. The xl form
    // reports under the name @small, as it shares that message.
    EXPECT_EQ(error_of([&] {
                  dispatch_builtin(context, node(OP_XLSMALL, {ref(table), 5.0}));
              }),
              "@small, position out of range, evaluating Table");
    // Cleared so that the message for the unnamed block cannot pick up Table from the calls above.
    builtin_globals.error_context_symbol = nullptr;
    EXPECT_EQ(error_of([&] {
                  dispatch_builtin(context, node(OP_SMALL, {ref(block(1, 2, {1.0, 2.0})), 3.0}));
              }),
              "@small, position out of range");
}

// Two kinds of exception leave these routines differently. A restart must come out unchanged,
// because it asks for the work to be done again later, while an ordinary error is replaced by a
// text naming the routine and the table. On both paths the scratch buffer has to go back to the
// engine pool.
TEST_F(DispatchTest, ScratchBuffersPassTheSeriesRestartAndNameTheRoutineOnErrors) {
    // Warm the engine pool so that the bytes in use can be compared before and after.
    double* warm = nullptr;
    alloc_filled_buffer(context, &warm, 4, 0.0);
    free_buffer(context, warm);
    // The baseline is taken once for all the cases. A buffer lost in one case therefore also fails
    // the check in the cases after it, so the first failure reported is the one to look at.
    const std::uint32_t used = pool_bytes_used(context.engine_pool);

    Symbol* flows = series("Flows", 1, {1.0, 2.0, 3.0});
    fail_series(flows, CellFault::restart);
    Symbol* costs = array("Costs", 1, 3, {1.0, 2.0, 3.0});
    // The middle cell is the one that fails, so the routine has already taken its buffer and read
    // a good value when the error arrives. The cast relies on the array being in list form, where
    // cells holds pointers to the value cells.
    ValueCell* bad = static_cast<ValueCell**>(costs->cells)[1];
    fail_cell(bad, CellFault::error);

    const struct {
        const char* what;
        std::vector<TaggedValue> slots;
        std::int32_t opcode;
        const char* thrown;  // "restart", or the text of the error
    } cases[] = {
        {"@large over a deferred series", {ref(flows), 1.0}, OP_LARGE, "restart"},
        {"@small over a deferred series", {ref(flows), 1.0}, OP_SMALL, "restart"},
        {"xllarge over a deferred series", {ref(flows), 1.0}, OP_XLLARGE, "restart"},
        {"xlmedian over a deferred series",
         {list_head(kKwXlmedian, 1), ref(flows)},
         OP_MEDIAN,
         "restart"},
        {"@sumproduct over a deferred series",
         {count_cell(2), ref(flows), ref(flows)},
         OP_SUMPRODUCT,
         "restart"},
        {"@large over a failing cell",
         {ref(costs), 1.0},
         OP_LARGE,
         "Error executing @large for Costs"},
        {"xlsmall over a failing cell",
         {ref(costs), 1.0},
         OP_XLSMALL,
         "Error executing @small for Costs"},
        {"xlmedian over a failing cell",
         {list_head(kKwXlmedian, 1), ref(costs)},
         OP_MEDIAN,
         "Error executing list function (xlmedian, etc.) for Costs"},
        {"@sumproduct over a failing cell",
         {count_cell(2), ref(costs), ref(costs)},
         OP_SUMPRODUCT,
         "Error executing @sumproduct for Costs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrown_by([&] { dispatch_builtin(context, node(c.opcode, c.slots)); }), c.thrown)
            << c.what;
        // Checked after every case, since the exception has passed through the routine by then and
        // nothing later would return the buffer.
        EXPECT_EQ(pool_bytes_used(context.engine_pool), used) << c.what << ": buffer not returned";
    }
}

// Products are taken element by element and then added: A with B is 1 * 4 + 3 * 6 = 22, the empty
// element adding nothing, and A, A and a block of twos give 2 + 8 + 18 = 28. Two plain numbers act
// as single elements.
TEST_F(DispatchTest, SumproductShapesAndErrors) {
    Symbol* a = array("A", 1, 3, {1.0, 2.0, 3.0});
    Symbol* b = array("B", 1, 3, {4.0, empty(), 6.0});
    Symbol* c = array("C", 3, 1, {1.0, 2.0, 3.0});
    EXPECT_DOUBLE_EQ(
        dispatch_builtin(context, node(OP_SUMPRODUCT, {count_cell(2), ref(a), ref(b)})), 22.0);
    EXPECT_DOUBLE_EQ(
        dispatch_builtin(context, node(OP_SUMPRODUCT, {count_cell(3), ref(a), ref(a),
                                                       ref(block(1, 3, {2.0, 2.0, 2.0}))})),
        28.0);
    EXPECT_DOUBLE_EQ(dispatch_builtin(context, node(OP_SUMPRODUCT, {count_cell(2), 3.0, 4.0})),
                     12.0);
    // A and C both have three elements, but one is a row and the other a column. Equal counts are
    // not enough; the shapes must match, and the message names the table that did not fit.
    EXPECT_EQ(error_of([&] {
                  dispatch_builtin(context, node(OP_SUMPRODUCT, {count_cell(2), ref(a), ref(c)}));
              }),
              "Error executing @sumproduct for C");
    // Both symbols are cleared, as the failed call above may leave its table there and the message
    // for too few arguments is expected without a name.
    builtin_globals.error_context_symbol = builtin_globals.evaluating_symbol = nullptr;
    EXPECT_EQ(error_of([&] {
                  dispatch_builtin(context, node(OP_SUMPRODUCT, {count_cell(1), ref(a)}));
              }),
              "Too few arguments to @sumproduct");
}

TEST_F(DispatchTest, CashFlowTables) {
    // The null cell still takes up its period. The flows of Gappy are worth 110 / 1.1 + 133.1 /
    // 1.331 = 200; if the gap were closed up, the last flow would be discounted by 1.21 and the
    // sum would be 210.
    Symbol* gappy = array("Gappy", 1, 3, {110.0, empty(), 133.1});
    // Starts at position 1, so the range 2 to 3 leaves out the 5 and gives 110 / 1.1 + 121 / 1.21
    // = 200.
    Symbol* stream = series("Stream", 1, {5.0, 110.0, 121.0});
    const struct {
        const char* what;
        std::int32_t opcode;
        std::vector<TaggedValue> slots;
        double expected;
    } cases[] = {
        {"@npv(0.1, {110, 121})", OP_NPV, {0.1, ref(block(1, 2, {110.0, 121.0}))}, 200},
        {"@npv(0.1, 110)", OP_NPV, {0.1, 110.0}, 100},
        {"@npv over a null cell", OP_NPV, {0.1, ref(gappy)}, 200},
        {"@npv over a series range", OP_NPV, {0.1, range_ref(stream), 2.0, 3.0}, 200},
        {"@irr(0.1, {-100, 110})", OP_IRR, {0.1, ref(block(1, 2, {-100.0, 110.0}))}, 0.1},
        {"@irr with a leading zero flow",
         OP_IRR,
         {0.1, ref(block(1, 3, {0.0, -100.0, 110.0}))},
         0.1},
        {"@irr(-1, ...) starts from 0", OP_IRR, {-1.0, ref(block(1, 2, {-100.0, 110.0}))}, 0.1},
    };
    // The @irr cases all solve to 0.1, since -100 + 110 / 1.1 = 0. A zero flow in front only
    // delays the others and does not move the rate, and a guess of -1 would make 1 + rate zero, so
    // it cannot be used as a starting point.
    for (const auto& c : cases)
        EXPECT_NEAR(dispatch_builtin(context, node(c.opcode, c.slots)), c.expected, 1e-9) << c.what;

    // Flows of one sign have no rate that brings their value to zero. The table's name follows the
    // text after a space only, without the comma used by the order statistics.
    Symbol* positive = array("Positive", 1, 2, {100.0, 110.0});
    EXPECT_EQ(error_of([&] {
                  dispatch_builtin(context, node(OP_IRR, {0.1, ref(positive)}));
              }),
              "@irr, no solution Positive");
    builtin_globals.error_context_symbol = nullptr;
    EXPECT_EQ(error_of([&] {
                  dispatch_builtin(context, node(OP_IRR, {0.1, ref(block(1, 2, {100.0, 110.0}))}));
              }),
              "@irr, no solution");
}

// The polynomial is taken over the last n flows in powers of d, the first of those n being the
// constant term, and slope is its derivative. For n = 3 and d = 0.5 that is -100 + 25 + 15 = -60
// with slope 50 + 60 = 110; for n = 2 the flow of -100 drops out and it is 50 + 30 = 80 with slope
// 60.
TEST_F(DispatchTest, IrrPolynomialOverTheLastFlows) {
    TaggedValue cell = ref(block(1, 3, {-100.0, 50.0, 60.0}));
    TaggedValue* cursor = &cell;
    const TableRange flows = read_table(context, cursor, true);
    const struct {
        std::int32_t n;
        double d;
        // 1 when f and slope were computed, 0 when d cannot be used, and 2 when an "@na" was met
        // inside an array formula. A caller has to look at this before it reads f or slope.
        int result;
        double f;
        double slope;
    } cases[] = {
        {3, 0.5, 1, -100 + 50 * 0.5 + 60 * 0.25, 50 + 2 * 60 * 0.5},
        {2, 0.5, 1, 50 + 60 * 0.5, 60},
        {3, 0.0, 0, 7, 7},  // not usable: f and slope untouched
    };
    for (const auto& c : cases) {
        // Both start at 7, which the first two cases cannot produce, so the third can show that
        // the outputs were not written.
        double f = 7, slope = 7;
        EXPECT_EQ(irr_polynomial(context, flows, c.n, c.d, f, slope), c.result)
            << c.n << " " << c.d;
        EXPECT_DOUBLE_EQ(f, c.f);
        EXPECT_DOUBLE_EQ(slope, c.slope);
    }

    TaggedValue na_cell = ref(block(1, 2, {na(), 5.0}));
    cursor = &na_cell;
    const TableRange with_na = read_table(context, cursor, true);
    double f = 0, slope = 0;
    // While an array formula is active, "@na" is reported through the result 2 so that the caller
    // can deal with that element; outside one, the same flows raise the error.
    builtin_globals.array_formula_active = 1;
    EXPECT_EQ(irr_polynomial(context, with_na, 2, 0.5, f, slope), 2);
    // Needed for the second half of the check, and it also keeps the flag from staying set if
    // later code in the test expects ordinary errors.
    builtin_globals.array_formula_active = 0;
    EXPECT_EQ(error_of([&] { irr_polynomial(context, with_na, 2, 0.5, f, slope); }),
              "\"@na\" encountered during execution.");
}

// An empty first element reads as 0, for a list-form array and for an array formula alike. For a
// series the first element is the one at its low bound, here position 4, and not position 0.
TEST_F(DispatchTest, FirstElementOfArraysSeriesAndArrayValues) {
    Symbol* list = array("List", 1, 2, {empty(), 5.0});
    Symbol* stored = array("Stored", 1, 2, {8.0, 9.0}, false);
    Symbol* steps = series("Steps", 4, {6.0, 7.0});
    Symbol* grid = formula("Grid", block(1, 2, {empty(), 1.0}));
    Symbol* broken = formula("Broken", block(1, 1, {na()}));
    const struct {
        const char* what;
        TaggedValue cell;
        double expected;
    } cases[] = {
        {"a list-form array whose first element is empty", ref(list), 0},
        {"stored cells", ref(stored), 8},
        {"the low-bound element of a series", ref(steps), 6},
        {"an empty first element of an array formula", ref(grid), 0},
        {"a plain number", 3.5, 3.5},
    };
    for (const auto& c : cases) {
        // A copy, because the function takes a pointer to a cell it may change and the case table
        // is const.
        TaggedValue cell = c.cell;
        EXPECT_DOUBLE_EQ(first_element_value(context, &cell), c.expected) << c.what;
    }
    EXPECT_EQ(evaluations(), 3);  // the stored cell, the series element and the formula's value

    // Read after the evaluation count has been checked, so that this formula does not enter it.
    TaggedValue cell = ref(broken);
    EXPECT_EQ(error_of([&] { first_element_value(context, &cell); }),
              "\"@na\" encountered evaluating Broken");
}

TEST_F(DispatchTest, FoldHooksComputeIntoTheCompilePool) {
    fixture::CompilerServicesSaved saved;
    install_builtin_fold_hooks();
    CompiledModel model;
    model.owning_run_context = &context;

    // {1, 2} + {10, 20}, folded: the result comes from the model's compile pool.
    CodeNode* sum =
        array_call(OP_ADD, 2, {ref(block(1, 2, {1.0, 2.0})), ref(block(1, 2, {10.0, 20.0}))});
    // Folding returns the array held in the node's first slot, as the bit comparison below shows,
    // so the node and the folded constant share one result. It must lie in the compile pool; the
    // engine pool is expected to stay at zero bytes.
    const TaggedValue folded = fold_node_now(model, sum);
    EXPECT_EQ(elements(folded), (std::vector<TaggedValue>{11.0, 22.0}));
    EXPECT_EQ(value_bits(folded), value_bits(sum->slots[0]));
    EXPECT_GT(pool_bytes_used(model.compile_pool), 0u);
    EXPECT_EQ(pool_bytes_used(context.engine_pool), 0u);

    CodeNode* fv = node(OP_FV, {100.0, 0.1, 2.0});
    EXPECT_NEAR(fold_node_now(model, fv), 210.0, 1e-9);

    // Sizing a node measures its operands without computing it.
    Symbol* table = array("Table", 2, 3, std::vector<TaggedValue>(6, 1.0));
    // The size comes from the declared rows and columns of the operand, 2 by 3, and the evaluation
    // count of 0 proves that no cell was read to find it.
    CodeNode* sized = array_call(OP_NEG, 1, {ref(table)});
    size_array_node(model, sized, 1, 2, 0);
    EXPECT_EQ(shape(sized->slots[0]), (std::pair<int, int>{2, 3}));
    EXPECT_EQ(evaluations(), 0);

    // A fold runs outside any evaluation: its messages name nothing, and the error context
    // is back afterwards.
    Symbol* outer = symbol(kKwValue, "Outer");
    // An outer symbol is set on purpose: the message must not mention it, and it must be back even
    // though the fold ends in an exception and not in a normal return.
    builtin_globals.error_context_symbol = outer;
    EXPECT_EQ(error_of([&] {
                  fold_node_now(model, node(OP_CHOOSE, {1.0, 5.0, 10.0, 20.0}));
              }),
              "@choose, index out of range");
    EXPECT_EQ(builtin_globals.error_context_symbol, outer);
}

// At namespace scope so that the plain function below, which is put into the hook, can reach it
// without captured state.
int chained_reset_calls = 0;
void count_chained_reset() { ++chained_reset_calls; }

TEST_F(DispatchTest, RunContextResetClearsTheErrorContextAndReloadsExcelLookup) {
    // The evaluator installed below stays out of later tests in the same program.
    const fixture::EngineStateSaved saved_engine;
    const RunContextResetHooks saved_hooks = run_context_reset_hooks();
    const EngineHostSettings saved_settings = engine_host.engine_host_settings;
    const ProfileSettings saved_profile_settings = engine_host.profile_settings;
    const LangSettings saved_lang_settings = lang_settings;
    const int saved_case = expression_globals.strings_case_sensitive;
    const char* old = std::getenv(kProfileEnvironmentVariable);
    // Copied at once: the text getenv points to may change or vanish when setenv replaces the
    // variable. After that, the pointer itself serves only to tell whether the variable existed.
    const std::string saved_profile = old ? old : "";
    const std::string path = ::testing::TempDir() + "builtin_reset_profile.ini";
    {
        // Binary mode writes the carriage returns exactly as given on every platform.
        std::ofstream file(path, std::ios::binary);
        file << "[Jov]\r\nExcelLookup=0\r\n";
    }
    setenv(kProfileEnvironmentVariable, path.c_str(), 1);
    // The reset takes the setting start-up read; read the profile again as start-up would.
    read_profile_defaults();

    // Placed in the hook before anything is installed, so the steps that follow have an earlier
    // step to call. Its counter then shows whether the chain reaches that step and how often.
    run_context_reset_hooks().clear_run_globals = count_chained_reset;
    install_builtin_reset();
    install_builtin_reset();  // installing twice does not chain the step to itself
    // Installing the evaluator's step and then the built-ins' again chains the two to each
    // other; a reset still ends, running each step once.
    install_evaluator();
    install_builtin_reset();
    // From here to the mode of -1, each global gets a value the reset must change. The 1 is the
    // opposite of ExcelLookup=0 in the profile, so a 0 afterwards can only have come from the
    // setting that was read.
    builtin_globals.excel_lookup = 1;
    builtin_globals.error_context_symbol = builtin_globals.evaluating_symbol =
        symbol(kKwValue, "Stale");
    builtin_globals.array_formula_active = 1;
    builtin_globals.lookup_match_mode = -1;
    chained_reset_calls = 0;
    run_context_reset_hooks().clear_run_globals();

    EXPECT_EQ(builtin_globals.excel_lookup, 0);
    EXPECT_EQ(builtin_globals.error_context_symbol, nullptr);
    EXPECT_EQ(builtin_globals.evaluating_symbol, nullptr);
    EXPECT_EQ(builtin_globals.array_formula_active, 0);
    // The mode goes back to 1, not to zero like the other fields.
    EXPECT_EQ(builtin_globals.lookup_match_mode, 1);
    EXPECT_EQ(chained_reset_calls, 1);

    // The checks above are EXPECTs, which carry on after a failure, so this restoring is always
    // reached. An ASSERT among them would return early and leave the hooks, settings and
    // environment changed for the tests that follow.
    run_context_reset_hooks() = saved_hooks;
    engine_host.engine_host_settings = saved_settings;
    engine_host.profile_settings = saved_profile_settings;
    lang_settings = saved_lang_settings;
    expression_globals.strings_case_sensitive = saved_case;
    // No copy of this one was saved, so it is set to 1 outright; the reset has just left it at 0,
    // which would change the lookup rules for later tests.
    builtin_globals.excel_lookup = 1;
    // A variable that was unset must be removed again, as setting it to an empty text would not be
    // the same state.
    if (old)
        setenv(kProfileEnvironmentVariable, saved_profile.c_str(), 1);
    else
        unsetenv(kProfileEnvironmentVariable);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace jov::test
