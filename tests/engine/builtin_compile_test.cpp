// Built-in calls written in the modelling language: compiled by the expression compiler, folded
// through the engine's folding hooks when every argument is constant, and otherwise computed by
// the interpreter over a declared table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/pool.h"
#include "engine/builtins.h"
#include "engine/evaluate.h"
#include "engine/prob.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/value_symbols.h"
#include "lang/code.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

class BuiltinCompileTest : public fixture::ExpressionEngineTest {
protected:
    void SetUp() override { reset_builtin_globals(1); }

    void TearDown() override { reset_builtin_globals(1); }

    // Compiles text into a fresh cell of the compile pool; the error text when it raises.
    std::string compile(ValueCell* cell, std::string_view text, const ExpressionModes& modes = {}) {
        return fixture::compile_expression_text(model, cell, text, modes).error;
    }

    ValueCell* new_cell() { return fixture::pool_zeroed<ValueCell>(model); }

    // A list-form array of constant cells, declared in the model.
    Symbol* table(std::string_view name, int rows, int columns, const std::vector<double>& values) {
        EXPECT_EQ(lookup_value_name(model, name, kMustNotExist, false), nullptr);
        Symbol* s = new_symbol(model, kKwArray, name);
        s->rows = rows;
        s->columns = columns;
        s->element_count = rows * columns;
        s->value_flags = kValueCellPointers;
        auto** cells = static_cast<ValueCell**>(pool_alloc_checked(
            model.compile_pool, static_cast<std::uint32_t>(values.size() * sizeof(ValueCell*))));
        for (std::size_t i = 0; i < values.size(); ++i) {
            cells[i] = new_cell();
            cells[i]->flags = kCellCompiled | kCellValid;
            cells[i]->value = values[i];
        }
        s->cells = cells;
        return s;
    }
};

TEST_F(BuiltinCompileTest, ConstantCallsFoldToSpreadsheetValues) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"@sum(1, 2, 3)", 6},
        {"@avg(2, 4, 9)", 5},
        {"xlmedian(1, 3, 2, 4)", 2.5},
        {"@choose(1.9, 10, 20, 30)", 20},
        {"@fv(100, 0.1, 2)", 210},
        {"@ddb(1000, 100, 5, 5)", 29.6},
        {"@round(-2.5, 0)", -3},
        {"@npv(0.1, {110, 121})", 200},
        {"@irr(0.1, {-100, 110})", 0.1},
        {"@large({3, 9, 1}, 2)", 3},
        {"@sumproduct({1, 2}, {3, 4})", 11},
        {"xlmatch(9, {1, 5, 9}, 0)", 3},
        {"@hlookup(5, {1, 5, 9; 10, 50, 90}, 1)", 50},
        {"@vlookup(4, {1, 10; 4, 40}, 1)", 40},
        {"@index({1, 2, 3; 4, 5, 6}, 2, 1)", 6},
        {"xlindex({1, 2, 3; 4, 5, 6}, 1, 0)", 4},
        {"@rows({1, 2, 3; 4, 5, 6})", 2},
        {"@cols({1, 2, 3; 4, 5, 6})", 3},
    };
    for (const auto& c : cases) {
        ValueCell* cell = new_cell();
        EXPECT_EQ(compile(cell, c.text), "") << c.text;
        EXPECT_EQ(cell->flags, kCellCompiled | kCellValid) << c.text << " was not folded";
        EXPECT_NEAR(cell->value, c.expected, 1e-9) << c.text;
    }
}

TEST_F(BuiltinCompileTest, ConstantArrayFormulasFoldElementByElement) {
    ExpressionModes modes;
    modes.array_result = 1;
    const struct {
        const char* text;
        int rows, columns;
        std::vector<double> expected;
    } cases[] = {
        {"{= {1, 2, 3} * 2 }", 1, 3, {2, 4, 6}},
        {"{= {1, 2; 3, 4} + {10, 20} }", 2, 2, {11, 22, 13, 24}},
        {"{= xltranspose({1, 2, 3}) }", 3, 1, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        ValueCell* cell = new_cell();
        EXPECT_EQ(compile(cell, c.text, modes), "") << c.text;
        ASSERT_EQ(value_tag(cell->value), kTagArray) << c.text;
        const auto* a = value_pointer<ArrayValue>(cell->value);
        ASSERT_NE(a, nullptr) << c.text;
        EXPECT_EQ(a->rows, c.rows) << c.text;
        EXPECT_EQ(a->columns, c.columns) << c.text;
        EXPECT_EQ(std::vector<double>(a->values, a->values + a->rows * a->columns), c.expected)
            << c.text;
    }
}

TEST_F(BuiltinCompileTest, ConstantCallsRaiseTheBuiltinsErrors) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"@choose(3, 10, 20, 30)", "@choose, index out of range"},
        {"@ddb(1000, 100, 5, 6)", "@ddb, invalid period"},
        {"@irr(0.1, {100, 110})", "@irr, no solution"},
        {"xlmatch(1, {1, 2; 3, 4}, 0)",
         "\"xlmatch\" lookup array must have a single row or column"},
        {"@index({1, 2, 3}, 3, 0)", "Column out of range (@index or series/array subscript)"},
        {"@sumproduct({1, 2}, {1; 2})", "Error executing @sumproduct"},
        {"@large({1, 2}, 0)", "@large, position out of range"},
    };
    for (const auto& c : cases) {
        ValueCell* cell = new_cell();
        EXPECT_EQ(compile(cell, c.text), c.error) << c.text;
    }
}

TEST_F(BuiltinCompileTest, CallsOverADeclaredTableRunThroughTheInterpreter) {
    table("t", 2, 3, {1, 5, 9, 10, 50, 90});
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"@sum(t)", 165},
        {"@max(t{0..0}{1..2})", 9},
        {"@hlookup(6, t, 1)", 50},
        {"xlmatch(9, t{0..0}{0..2}, 0)", 3},
        {"@index(t, 2, 1)", 90},
        {"@large(t, 2)", 50},
        {"@rows(t) * 10 + @cols(t)", 23},
        {"@npv(0, t{1..1}{0..2})", 150},
    };
    for (const auto& c : cases) {
        ValueCell* cell = new_cell();
        ASSERT_EQ(compile(cell, c.text), "") << c.text;
        EXPECT_NE(cell->code, nullptr) << c.text << " should not fold";
        EXPECT_NEAR(evaluate_value(context, cell), c.expected, 1e-9) << c.text;
    }
}

TEST_F(BuiltinCompileTest, ArrayFormulasOverADeclaredTable) {
    table("t", 2, 2, {1, 4, 9, 16});
    ExpressionModes modes;
    modes.array_result = 1;
    const struct {
        const char* text;
        int rows, columns;
        std::vector<double> expected;
    } cases[] = {
        {"{= t * 2 }", 2, 2, {2, 8, 18, 32}},
        {"{= @sqrt(t) }", 2, 2, {1, 2, 3, 4}},
        {"{= t{0..1}{1..1} + 1 }", 2, 1, {5, 17}},
        {"xlindex(t, , 1)", 2, 1, {4, 16}},
    };
    for (const auto& c : cases) {
        ValueCell* cell = new_cell();
        ASSERT_EQ(compile(cell, c.text, modes), "") << c.text;
        const TaggedValue v = evaluate_value(context, cell);
        ASSERT_EQ(value_tag(v), kTagArray) << c.text;
        const auto* a = value_pointer<ArrayValue>(v);
        ASSERT_NE(a, nullptr) << c.text;
        EXPECT_EQ(a->rows, c.rows) << c.text;
        EXPECT_EQ(a->columns, c.columns) << c.text;
        EXPECT_EQ(std::vector<double>(a->values, a->values + a->rows * a->columns), c.expected)
            << c.text;
    }
}

// ---- Built-ins in whole programs ------------------------------------------------------------

// How a program ended: its expected value, or the error that stopped the compile or the run.
struct ProgramOutcome {
    bool failed = false;
    double ev = 0.0;
    std::string error;
};

// Whole programs compiled by the compile driver and rolled back by fast sequence evaluation,
// as a batch run does; the expected value is that of the payoff Y.
class BuiltinProgramTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    // A decision X of two alternatives, the declarations, and a sequence that decides on X and
    // pays Y.
    ProgramOutcome run(const std::string& declarations) {
        const std::string text =
            "decision X.{a, b};\n" + declarations + "\nsequence: decide on X then get Y\n";
        ProgramOutcome outcome;
        // As the run-context reset of a compile does: no error context left from the last
        // program, whose symbols go with its pool, and the default lookup rules.
        reset_builtin_globals(1);
        try {
            fixture::compile_program_text(model, text, "snippet", 0);
            RollbackState& state = context.rollback_state;
            state.flags.fast_sequence = 1;
            prepare_rollback_nodes(state);
            rollback_allocate_arrays(state);
            roll_back_tree(state);
            rollback_free_arrays(state);
            outcome.ev = context.expected_value;
        } catch (const JovError& error) {
            outcome.failed = true;
            outcome.error = error.text();
        }
        return outcome;
    }

    std::string log;

private:
    // "#options" lines change these for the rest of the session; each test starts from the
    // defaults and leaves them so.
    struct LookupSettings {
        LookupSettings() { reset_builtin_globals(1); }
        ~LookupSettings() {
            reset_builtin_globals(1);
            expression_globals.strings_case_sensitive = 0;
        }
    } lookup_settings_;
    fixture::BatchSession batch_{{.plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
    fixture::EngineInstalled engine_{{.prob_evaluator = true, .value_symbols = true}};
    fixture::CompilerStateReset compiler_state_;
};

// r holds 0, 10, 20, 30, 40 at 0..4; q holds 50 .. 90 at 5..9, so q{6..8} is 60, 70, 80; g{4..5}
// is the flow -100, 110. A sub-range passes only its elements to the built-in.
TEST_F(BuiltinProgramTest, SeriesSubRangesPassTheirElements) {
    const std::string series =
        "series r = from 0 to 4: 10 * [$];\n"
        "series q = from 5 to 9: 10 * [$];\n"
        "series g = from 3 to 6: [$] == 4 ? -100 : ([$] == 5 ? 110 : 0);\n";
    const struct {
        const char* value;
        double expected;
    } cases[] = {
        {"@sum(r{1..3})", 60},
        {"@cols(r{1..3})", 3},
        {"@rows(r{1..3})", 1},
        {"@sum(q{6..8})", 210},
        {"@avg(q{6..8})", 70},
        {"@count(q{6..8})", 3},
        {"@min(q{6..8}) + @max(q{6..8})", 140},
        {"@product(q{6..8})", 336000},
        {"xlmedian(q{5..8})", 65},
        {"@sumproduct(q{6..8}, r{1..3})", 60 * 10 + 70 * 20 + 80 * 30},
        {"xlmatch(70, q{6..8}, 0)", 2},
        {"@hlookup(70, q{6..8}, 0)", 70},
        {"@vlookup(80, q{6..8}, 0)", 80},
        {"@index(q{6..8}, 1, 0)", 70},
        {"xlindex(q{6..8}, 0, 2)", 80},
        {"@large(q{6..8}, 1) * 1000 + @small(q{6..8}, 1)", 80060},
        {"xllarge(q{6..8}, 2) * 1000 + xlsmall(q{6..8}, 3)", 70080},
        {"@npv(0.1, q{6..8})", 60 / 1.1 + 70 / 1.21 + 80 / 1.331},
        {"@irr(0.2, g{4..5})", 0.1},
        {"@sum(q{9..9})", 90},
    };
    for (const auto& c : cases) {
        const ProgramOutcome o = run(series + "value Y = " + c.value + ";");
        EXPECT_FALSE(o.failed) << c.value << ": " << o.error;
        if (!o.failed) {
            EXPECT_NEAR(o.ev, c.expected, 1e-9) << c.value;
        }
    }
}

// The same ranges inside array formulas, and ranges whose bounds move with the series position.
TEST_F(BuiltinProgramTest, SeriesSubRangesInArrayFormulasAndSeries) {
    const std::string series =
        "series r = from 0 to 4: 10 * [$];\n"
        "series q = from 5 to 9: 10 * [$];\n";
    const struct {
        const char* declarations;
        double expected;
    } cases[] = {
        // {120, 140, 160}
        {"array f = {= q{6..8} * 2 }; value Y = @sum(f);", 420},
        // {11, 21, 31}
        {"array h = {= r{1..3} + 1 }; value Y = @sum(h) * 10 + @cols(h);", 633},
        // running totals of r: 0, 10, 30, 60, 100
        {"series c = from 0 to 4: @sum(r{0..[$]}); value Y = c[4] + c[2];", 130},
        // each element the sum of those before it: 1, 1, 2, 4, 8
        {"series s = from 0 to 4: [$] == 0 ? 1 : @sum(s{0..[$] - 1}); value Y = s[4];", 8},
    };
    for (const auto& c : cases) {
        const ProgramOutcome o = run(series + c.declarations);
        EXPECT_FALSE(o.failed) << c.declarations << ": " << o.error;
        if (!o.failed) {
            EXPECT_NEAR(o.ev, c.expected, 1e-9) << c.declarations;
        }
    }
}

// An element of an array formula with constant subscripts ([row][column], zero-based, compiled
// as an @index node) folds only when the formula itself folded to a constant; the element of a
// computed formula is read when the run has computed it. t * 2 is {2, 10, 18; 20, 100, 180}.
TEST_F(BuiltinProgramTest, ConstantSubscriptsOfArrayFormulas) {
    const std::string tables =
        "array t = {1, 5, 9; 10, 50, 90};\n"
        "array r = {= t * 2 };\n"
        "array k = {= {1, 2; 3, 4} * 2 };\n"
        "value v given X = 1, 2;\n"
        "array m = {= t * v };\n";
    const struct {
        const char* value;
        double expected;
        bool folded;  // Y is a constant after the compile
    } cases[] = {
        {"@sum(r) + r[1][2]", 330 + 180, false},
        {"r[1][0] * 1000 + r[2]", 20018, false},
        {"k[1][0] * 10 + k[1]", 64, true},
        // The decision takes v = 2: 50 * 2.
        {"m[1][1]", 100, false},
    };
    for (const auto& c : cases) {
        const ProgramOutcome o = run(tables + "value Y = " + c.value + ";");
        EXPECT_FALSE(o.failed) << c.value << ": " << o.error;
        if (o.failed) continue;
        EXPECT_NEAR(o.ev, c.expected, 1e-9) << c.value;
        Symbol* y = lookup_value_name(model, "Y", kNoCheck, false);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(symbol_cell(y, 0)->code == nullptr, c.folded) << c.value;
    }
}

// "#options -x" switches the lookups to their own rules for the rest of the compile and the run:
// a string is then found only when it matches byte for byte. The option acts on folds at compile
// time and on lookups at run time alike; "+x" gives the spreadsheet rules (case ignored).
TEST_F(BuiltinProgramTest, LookupOptionReachesTheLookups) {
    const struct {
        const char* declarations;
        double expected;  // when no error
        const char* error;
    } cases[] = {
        {"#options -x\nvalue Y = @vlookup(\"B\", {\"a\", 1; \"b\", 2}, 1, 0);", 0,
         "Lookup string not found."},
        {"#options +x\nvalue Y = @vlookup(\"B\", {\"a\", 1; \"b\", 2}, 1, 0);", 2, nullptr},
        {"#options -x\nvalue Y = @vlookup(\"b\", {\"a\", 1; \"b\", 2}, 1, 0);", 2, nullptr},
        {"#options -x\nvalue Y = xlmatch(\"A\", {\"a\", \"A\"}, 0);", 2, nullptr},
        {"#options +x\nvalue Y = xlmatch(\"A\", {\"a\", \"A\"}, 0);", 1, nullptr},
        // Read at run time: the decision takes the larger of the two found values.
        {"#options -x\nvalue k given X = \"a\", \"B\";\nvalue Y = @vlookup(k, {\"a\", 1; \"b\", "
         "2}, 1, 0);",
         0, "Lookup string not found. evaluating: \"k\". String: \"B\"."},
        {"#options +x\nvalue k given X = \"a\", \"B\";\nvalue Y = @vlookup(k, {\"a\", 1; \"b\", "
         "2}, 1, 0);",
         2, nullptr},
    };
    for (const auto& c : cases) {
        const ProgramOutcome o = run(c.declarations);
        if (c.error) {
            EXPECT_TRUE(o.failed) << c.declarations;
            EXPECT_EQ(o.error, c.error) << c.declarations;
        } else {
            EXPECT_FALSE(o.failed) << c.declarations << ": " << o.error;
            EXPECT_EQ(o.ev, c.expected) << c.declarations;
        }
    }
}

}  // namespace
}  // namespace jov
