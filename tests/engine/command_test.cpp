// Command programs: the statements and the exact session-log text they print, errors with their
// positions, redefinitions with "let", the bounded "for" loop, and the outside assignment of one
// value from a name and a literal.
#include "engine/command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "core/textbuf.h"
#include "engine/evaluate.h"
#include "engine/interpreter.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// Values, a series that refers forward, arrays, an array formula, and events.
constexpr const char* kModel =
    "value x = 3;\n"
    "value i = 0;\n"
    "value j = 0;\n"
    "value y = x * 2;\n"
    "integer value n = 1;\n"
    "prob value p = 0.5;\n"
    "const c = 7;\n"
    "string s = \"ab\";\n"
    "array a[2][2] = {1, 2; 3, \"t\"};\n"
    "array f = {= {1, 2} * x};\n"
    "series g = from 1 to 3: [$] * 10;\n"
    "series r = from 1 to 4: @if([$] < 3, [$], @if([$] == 3, r[$ + 1], r[$ - 1]));\n"
    "decision d.{go, stay};\n"
    "chance e.{hi, lo} = {0.25};\n"
    "value v given e = 10, 20;\n"
    "value w given d, e = 1, 2, 3, 4;\n"
    "value z = v + 1;\n"
    "sequence:\n"
    "  decide on d then gamble on e then get v\n";

// Fixture for command programs. SetUp compiles kModel, and run() then executes statements against
// that compiled model through the shared context, with the session log captured in log. A change
// made with "let" or "set" lasts until the next compile(), so table-driven tests recompile before
// each case, while tests about carried-over state call run() twice without doing so.
class CommandTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    void SetUp() override { compile(kModel); }

    // Clears the flag again in case a test left it set, for example by an exception other than
    // JovError leaving run() before its own reset.
    void TearDown() override { context.command_program_running = 0; }

    // Replaces the current model with the one in text. A compile error is recorded as a non-fatal
    // failure, so the cleanup below still runs and the test goes on to its own expectations.
    void compile(const std::string& text) {
        try {
            fixture::compile_program_text(model, text, "model", 1);
        } catch (const JovError& error) {
            // The position is read here, before close_program_text(), while the scanner still
            // stands at the token that raised the error.
            ADD_FAILURE() << "model: " << error.text() << " at "
                          << scanner_globals.the_scanner.token_line << ":"
                          << scanner_globals.the_scanner.token_column;
        }
        // Placed after the try block so that the text is closed whether compilation succeeded or
        // threw.
        fixture::close_program_text();
        context.ResetEvents();
        // Anything logged while compiling is dropped, so a test compares just the text its
        // commands print.
        log.clear();
    }

    // Result of one run. The log is filled in on failure too, because statements before the
    // failing one have already printed. Line and column keep 0 when there is no error.
    struct Outcome {
        std::string log;
        std::string error;  // empty when the program ran to its end
        int line = 0;
        int column = 0;
    };

    // Runs a command program as the document runner does: statements read from a capture, the
    // context marked as running a command program.
    Outcome run(const std::string& text) {
        Outcome out;
        log.clear();
        fixture::capture_program_text(text, "commands");
        // Set before the first token is scanned and cleared after the catch, so both the normal
        // and the error path leave the context as it was found between runs.
        context.command_program_running = 1;
        try {
            // Opening the scanner sits inside the try as well, so an error raised by the very
            // first token is reported like one from a later statement.
            scan_open(scanner_globals.the_scanner);
            run_command_statements(context);
        } catch (const JovError& error) {
            out.error = error.text();
            // The scanner is global and its position belongs to the open text, so it is copied
            // before close_program_text() is called.
            out.line = scanner_globals.the_scanner.token_line;
            out.column = scanner_globals.the_scanner.token_column;
        }
        context.command_program_running = 0;
        fixture::close_program_text();
        out.log = log;
        return out;
    }

    std::string error_of(const std::function<void()>& f) { return fixture::raised_error(f); }

    ValueCell* cell_of(const char* name) { return symbol_cell(model.FindSymbol(name), 0); }

    // Declared ahead of log_capture_, which is built from a reference to it: members are
    // constructed in declaration order and destroyed in reverse, so the string outlives the
    // capture that uses it.
    std::string log;

private:
    fixture::BatchSession batch_{{.plain_log = 1}};
    // Two decimal places account for the ".00" endings in the expected texts. Changing this number
    // changes nearly every table in the fixture's tests.
    fixture::DisplayPlaces places_{2};
    fixture::SessionLogCapture log_capture_{log};
    fixture::EngineInstalled engine_;
    fixture::CompilerStateReset compiler_state_;
};

// A program that must run without error, paired with its exact output, including the "\r\n" line
// ends.
struct Case {
    const char* program;
    const char* log;
};

// Covers plain expressions, listings, "set" and "let". In the tables of v and w the last event
// varies fastest: w = 1, 2, 3, 4 stands for go/hi, go/lo, stay/hi, stay/lo, so w given stay and hi
// is 3. The n cases show ties rounding away from zero, 2.5 to 3 and -2.5 to -3.
TEST_F(CommandTest, StatementsPrintTheirValues) {
    const Case cases[] = {
        {"x;", " = 3.00\r\n"},
        {"x", " = 3.00\r\n"},
        {"y; x * 2 + 1;", " = 6.00\r\n = 7.00\r\n"},
        {"s;", " = \"ab\"\r\n"},
        {"+x;", " = 3.00\r\n"},
        {"+ 1 + 1;", " = 2.00\r\n"},
        {"-x;", " = -3.00\r\n"},
        {"v given e.lo;", " = 20.00\r\n"},
        {"w | d.stay, e.hi;", " = 3.00\r\n"},
        {"a[1][1];", " = \"t\"\r\n"},
        // Subscripts computed at run time pick the same element as constant ones.
        {"let i = 0; let j = 1; a[i][j]; a[j][i];", " = 2.00\r\n = 3.00\r\n"},
        {"a[0][1]; a[1][0];", " = 2.00\r\n = 3.00\r\n"},
        // The display built-in prints its own text and nothing more.
        {"display(x, \"<%.1f>\");", "<3.0>"},
        {"display(s);", "ab"},
        // Whole arrays, series and array formulas are listed element by element.
        {"a;", "[0][0] = 1.00\r\n[0][1] = 2.00\r\n[1][0] = 3.00\r\n[1][1] = \"t\"\r\n"},
        {"g;", "[1] = 10.00\r\n[2] = 20.00\r\n[3] = 30.00\r\n"},
        {"f;", "[0][0] = 3.00\r\n[0][1] = 6.00\r\n"},
        {"{= {1, 2} * x};", "[0][0] = 3.00\r\n[0][1] = 6.00\r\n"},
        {"{= {1, \"u\"; 3, 4}};",
         "[0][0] = 1.00\r\n[0][1] = \"u\"\r\n[1][0] = 3.00\r\n[1][1] = 4.00\r\n"},
        // Statements that set and redefine print nothing.
        {"set e.lo; v;", " = 20.00\r\n"},
        {"set d.stay, e.lo; w;", " = 4.00\r\n"},
        {"let x = 5; y; x;", " = 10.00\r\n = 5.00\r\n"},
        {"let + x = 2 * 4; y;", " = 16.00\r\n"},
        {"let v given e.hi = x + 1; v given e.hi; v given e.lo;", " = 4.00\r\n = 20.00\r\n"},
        {"let n = 2.5; n; let n = -2.5; n;", " = 3.00\r\n = -3.00\r\n"},
        {"let s = \"cd\"; s;", " = \"cd\"\r\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // A fresh model for each row: without it "let x = 5" would carry over and the later rows
        // that expect x = 3 would fail.
        compile(kModel);
        const Outcome out = run(c.program);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.log, c.log);
    }
}

// The direction follows from the bounds, so 3 to 1 counts down, and both bounds are included. The
// start need not be whole: 0.5 to 2 gives 0.5 and 1.5, since the next value, 2.5, is past the end.
// Equal bounds give one iteration.
TEST_F(CommandTest, ForLoopsPrintOneLinePerIteration) {
    const Case cases[] = {
        {"for (i = 1 to 3) i * 2;", " = 2.00\r\n = 4.00\r\n = 6.00\r\n"},
        {"for (i = 3 to 1) i * 2;", " = 6.00\r\n = 4.00\r\n = 2.00\r\n"},
        {"for (i = 0.5 to 2) i;", " = 0.50\r\n = 1.50\r\n"},
        {"for (i = 2 to 2) i + x;", " = 5.00\r\n"},
        {"for (i = 1 to 2) display(i, \"%.0f;\");", "1;2;"},
        // The index can serve again once a loop has ended, and keeps its last value.
        {"for (i = 1 to 2) i; for (i = 5 to 4) i; i;",
         " = 1.00\r\n = 2.00\r\n = 5.00\r\n = 4.00\r\n = 4.00\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        compile(kModel);
        const Outcome out = run(c.program);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.log, c.log);
    }
}

// A program that must fail, with the text printed before the failure and the scanner position at
// the moment of the throw.
struct ErrorCase {
    const char* program;
    const char* log;  // printed before the error
    const char* message;
    int line;
    int column;
};

// In "x; y x;" the second x is unexpected, and column 5 is the character just after y. The three
// refused indexes fail for different reasons: y is defined by an expression on x, v depends on
// event e, and x is used by y and f. For r, elements 1 and 2 are plain numbers, but r[3] needs
// r[4] and r[4] needs r[3].
TEST_F(CommandTest, ErrorsStopTheProgramAtTheirPosition) {
    // The position is the scanner's: the line, and the column (from 1) of the first character
    // after the token before the one that failed, or after the token it looked ahead to.
    const ErrorCase cases[] = {
        // The value is printed before the missing ";" is noticed.
        {"x; y x;", " = 3.00\r\n = 6.00\r\n", "Expected semicolon.", 1, 5},
        {"x;\n  x 1;", " = 3.00\r\n = 3.00\r\n", "Expected semicolon.", 2, 4},
        {"set e hi;", "", "Expected period.", 1, 6},
        {"set e.hi, q.x;", "", "Event \"q\" not found", 1, 10},
        {"let x 5;", "", "Expected equal sign.", 1, 6},
        {"let q = 1;", "", "Expected event or value name", 1, 4},
        {"let c = 1;", "", "\"const\" values may not be changed.", 1, 4},
        {"let a = 1;", "", "Expected value name.", 1, 4},
        {"let d = {0.5};", "", "Expected chance event name.", 1, 4},
        {"let p = 2;", "", "prob value \"p\": invalid probability value", 1, 10},
        {"let v = 1;", "", "Influencing events must be specified", 1, 6},
        {"let z = 1;", "", "An expression having influencing events may not be changed", 1, 6},
        {"let x given e.hi = 1;", "", "Influencing events may not be specified", 1, 6},
        {"w given d.go e.hi;", "", "Expected comma (all influencing events must be specified)", 1,
         13},
        {"w given e.hi, d.go;", "",
         "Influencing events must be the same as those in the original definition", 1, 8},
        {"v given e.mid;", "", "State name not found", 1, 11},
        {"for i = 1 to 2) i;", "", "Expected left parenthesis.", 1, 4},
        {"for (i 1 to 2) i;", "", "Expected equal sign.", 1, 7},
        {"for (i = 1, 2) i;", "", "Expected \"to\"", 1, 11},
        {"for (i = 1 to 2 i;", "", "Expected right parenthesis.", 1, 16},
        {"for (y = 1 to 2) y;", "",
         "A \"for\" index must be a simple, independent \"value\" initialized with a constant "
         "expression",
         1, 6},
        {"for (v = 1 to 2) v;", "",
         "A \"for\" index must be a simple, independent \"value\" initialized with a constant "
         "expression",
         1, 6},
        {"for (x = 1 to 2) x;", "", "Index \"value\" currently referenced in another expression(s)",
         1, 6},
        // The computed elements are listed before the recursion is reported.
        {"r;", "[1] = 1.00\r\n[2] = 2.00\r\n", "Series definitions involving \"r\" are recursive.",
         1, 2},
        {"x; nothing;", " = 3.00\r\n", "Value \"nothing\" not found", 1, 11},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.program);
        compile(kModel);
        const Outcome out = run(c.program);
        // The log is compared as well as the message, which pins down that output produced before
        // the error is kept and that nothing follows it.
        EXPECT_EQ(out.log, c.log);
        EXPECT_EQ(out.error, c.message);
        EXPECT_EQ(out.line, c.line);
        EXPECT_EQ(out.column, c.column);
    }
}

// Both programs run on the same compiled model on purpose. A compile() between them would rebuild
// i and hide a reference left behind by the failed loop.
TEST_F(CommandTest, ForLoopFailingInItsBodyFreesTheIndexForTheNextLoop) {
    // The loop counts down: i = 2 prints the root of 1, i = 1 prints the root of 0, and i = 0 asks
    // for the root of -1, which raises the error on the third pass.
    const Outcome failed = run("for (i = 2 to 0) @sqrt(i - 1);");
    EXPECT_EQ(failed.log, " = 1.00\r\n = 0.00\r\n");
    EXPECT_EQ(failed.error, "sqrt: argument domain error");
    // The body's reference to the index went with the body: the index can loop again.
    const Outcome next = run("for (i = 1 to 2) i;");
    EXPECT_EQ(next.error, "");
    EXPECT_EQ(next.log, " = 1.00\r\n = 2.00\r\n");
}

// Checks both sides of kMaxForIterations, and that an oversized loop is refused with an empty log,
// so not even its first iteration has printed.
TEST_F(CommandTest, ForLoopCountIsCappedBeforeTheLoopStarts) {
    // Built from the constant so the test follows a change of the limit. The table below stores
    // cap.c_str(), so this string must stay alive and unmodified while the cases run.
    const std::string cap =
        "A \"for\" loop may run at most " + std::to_string(kMaxForIterations) + " times";
    const struct {
        const char* program;
        const char* error;
    } cases[] = {
        // Stepping a double by one never passes 2^53 + 2: the loop must not run forever.
        {"for (i = 9007199254740992 to 9007199254740992 + 4e9) i;", cap.c_str()},
        {"for (i = 0 to 1e300) i;", cap.c_str()},
        {"for (i = 1e300 to 0) i;", cap.c_str()},
        // An infinite bound cannot be written: the overflow is refused as at run time.
        {"for (i = -1e308 * 10 to 0) i;", "Floating point math: overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        compile(kModel);
        const Outcome out = run(c.program);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.log, "");
    }
    // One iteration past the limit is refused; at the limit the loop runs every iteration.
    compile(kModel);
    const std::string last = std::to_string(kMaxForIterations);
    // The "+ 1" is part of the program text, so the command language evaluates the bound itself.
    // That gives one iteration more than the limit.
    Outcome out = run("for (i = 1 to " + last + " + 1) 0;");
    EXPECT_EQ(out.error, cap);
    compile(kModel);
    out = run("for (i = 1 to " + last + ") 0; i;");
    EXPECT_EQ(out.error, "");
    // One line for each loop iteration, plus one for the "i;" statement after the loop.
    EXPECT_EQ(std::count(out.log.begin(), out.log.end(), '\n'), kMaxForIterations + 1);
    // The 8 counts the characters around the number in the last line: three in " = " and five in
    // ".00\r\n". The line proves that the index ended exactly on the limit.
    EXPECT_EQ(out.log.substr(out.log.size() - last.size() - 8), " = " + last + ".00\r\n");
    // Above 2^53 the index takes the values the doubles hold, and the loop ends.
    compile(kModel);
    // The three values are the start plus 0, 1 and 2. Doubles at this size are two apart, so 2^53
    // + 1 is a tie that rounds back to 2^53, which is why the first value prints twice. Adding one
    // to the previous value instead would stay at 2^53 and not reach the end.
    out = run("for (i = 9007199254740992 to 9007199254740994) i;");
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.log,
              " = 9007199254740992.00\r\n = 9007199254740992.00\r\n = 9007199254740994.00\r\n");
}

// assign_outside_value() receives the name and the literal as separate texts. The accepted rows
// show that blanks and a line end around them are allowed, that a sign and an exponent may be
// used, that integer values are rounded, and that statement-like text inside quotes stays plain
// string content.
TEST_F(CommandTest, OutsideAssignmentTakesOneNameAndOneLiteral) {
    const struct {
        const char* name;
        const char* literal;
        const char* check;  // statement run afterwards
        const char* log;
    } accepted[] = {
        {"x", "5", "y;", " = 10.00\r\n"},
        {" x ", " -2.5e1\r\n", "x;", " = -25.00\r\n"},
        {"x", "+4", "x;", " = 4.00\r\n"},
        {"n", "1.5", "n;", " = 2.00\r\n"},
        {"s", "\"hello world\"", "s;", " = \"hello world\"\r\n"},
        {"s", "\"x; let c = 1\"", "s;", " = \"x; let c = 1\"\r\n"},
        {"p", "0.25", "p;", " = 0.25\r\n"},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.literal);
        compile(kModel);
        // The assignment is made outside any command program. The check statement then runs
        // separately, so it sees what was stored in the model, including through the dependent y.
        EXPECT_EQ(error_of([&] { assign_outside_value(context, c.name, c.literal); }), "");
        const Outcome out = run(c.check);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.log, c.log);
    }

    // One message serves for every literal that is not a single number or quoted string:
    // expressions, names, several tokens, an empty text, "inf", "nan" and a number too large for a
    // double.
    const std::string bad_x = "Value \"x\" may be given only a number or a string in double quotes";
    const struct {
        const char* name;
        const char* literal;
        std::string error;
    } refused[] = {
        {"x", "y", bad_x},
        {"x", "2*3", bad_x},
        {"x", "5; let y = 1", bad_x},
        {"x", "x + 1", bad_x},
        {"x", "@pi", bad_x},
        {"x", "", bad_x},
        {"x", "inf", bad_x},
        {"x", "nan", bad_x},
        {"x", "1e999", bad_x},
        {"x", "\"a\" + \"b\"", bad_x},
        {"x", "\"unclosed", bad_x},
        {"x", "0x10", bad_x},
        {"x", "+-5", bad_x},
        {"x", "5 6", bad_x},
        {"x=5;y", "1", "Expected value name."},
        {"x y", "1", "Expected value name."},
        {"1x", "1", "Expected value name."},
        {"", "1", "Expected value name."},
        {"missing", "1", "Value \"missing\" not found"},
        {"c", "1", "\"const\" values may not be changed."},
        {"a", "1", "Expected value name."},
        {"v", "1", "Influencing events must be specified"},
        {"p", "1.5", "prob value \"p\": invalid probability value"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.literal);
        compile(kModel);
        // Keeps the model through the error path, to show that a refusal changes nothing.
        context.command_program_running = 1;
        // Names are held to the same rules as "let": the messages for c, v and p match those for
        // the corresponding "let" statements in the error table above.
        EXPECT_EQ(error_of([&] { assign_outside_value(context, c.name, c.literal); }), c.error);
        context.command_program_running = 0;
        // Reads back x, s and p, whose values in kModel are 3, "ab" and 0.5. A literal that was
        // stored before being refused would show here.
        EXPECT_EQ(run("x; s; p;").log, " = 3.00\r\n = \"ab\"\r\n = 0.50\r\n");
    }
}

// Calls assign_value() directly, without a command program in between, using the symbol's own cell
// as the source of the new value.
TEST_F(CommandTest, AssignValueRoundsIntegersAndInvalidatesDependants) {
    // Evaluating y first matters: once it has been computed as 6, a missing invalidation could
    // leave that result in place and the second query would print 6 rather than 8.
    const Outcome before = run("y;");
    EXPECT_EQ(before.log, " = 6.00\r\n");
    ValueCell* x = cell_of("x");
    x->value = 4.0;
    assign_value(context, model.FindSymbol("x"), x);
    EXPECT_EQ(run("y;").log, " = 8.00\r\n");

    ValueCell* n = cell_of("n");
    // Rounding is to the nearest whole number with ties away from zero. Rounding ties to even
    // would turn 2.5 into 2 and fail the first pair. Small whole numbers are exact in a double, so
    // comparing with EXPECT_EQ is sound.
    for (const auto& [in, out] :
         std::vector<std::pair<double, double>>{{2.5, 3.0}, {-2.5, -3.0}, {2.4, 2.0}}) {
        n->value = in;
        assign_value(context, model.FindSymbol("n"), n);
        EXPECT_EQ(n->value, out) << in;
    }
}

// Event e lists one probability for two states, and the last state takes the remainder: 0.25 for
// hi leaves 0.75 for lo. After "let e = {0.6}" a query for lo must give 0.40, not the 0.90 that
// would follow from the earlier 0.1.
TEST_F(CommandTest, ProbabilityQueriesAnswerWithTheCurrentDefinition) {
    const Case cases[] = {
        {"e.hi;", "\r\n : 0.25\r\n"},
        {"e.lo;", "\r\n : 0.75\r\n"},
        {"let e = {0.75}; e.hi;", "\r\n : 0.75\r\n"},
        {"let e = {0.1}; e.hi; let e = {0.6}; e.lo; set e.lo; v;",
         "\r\n : 0.10\r\n\r\n : 0.40\r\n = 20.00\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        compile(kModel);
        const Outcome out = run(c.program);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.log, c.log);
    }
    // Relies on the model left by the last table row, whose final definition is 0.6. The stored
    // cell for hi must still hold it, although "set e.lo" followed that definition. Adding a row
    // at the end of the table changes what is expected here.
    Event* e = model.FindEvent("e");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<ValueCell*>(e->probability_cells)[0].value, 0.6);
}

TEST_F(CommandTest, NumbersPrintWithTheWorkspaceDecimalPlaces) {
    // y / 7 = 6 / 7; e.lo = 0.75 (an exact tie at one place, which goes to the even digit).
    const char* program = "y / 7; a; g; e.lo;";
    // The program prints by four routes, a plain value, an array, a series and a probability, so a
    // route that ignored the setting would show up. The string element "t" must look the same at
    // each setting.
    struct PlacesCase {
        int places;  // -1: the setting of a new workspace
        const char* log;
    };
    const PlacesCase cases[] = {
        {-1,
         " = 0.9\r\n[0][0] = 1.0\r\n[0][1] = 2.0\r\n[1][0] = 3.0\r\n[1][1] = \"t\"\r\n"
         "[1] = 10.0\r\n[2] = 20.0\r\n[3] = 30.0\r\n\r\n : 0.8\r\n"},
        {0,
         " = 1\r\n[0][0] = 1\r\n[0][1] = 2\r\n[1][0] = 3\r\n[1][1] = \"t\"\r\n"
         "[1] = 10\r\n[2] = 20\r\n[3] = 30\r\n\r\n : 1\r\n"},
        {3,
         " = 0.857\r\n[0][0] = 1.000\r\n[0][1] = 2.000\r\n[1][0] = 3.000\r\n[1][1] = \"t\"\r\n"
         "[1] = 10.000\r\n[2] = 20.000\r\n[3] = 30.000\r\n\r\n : 0.750\r\n"},
    };
    for (const PlacesCase& c : cases) {
        SCOPED_TRACE(c.places);
        // Settings are changed before the model is compiled and the program run. The first row
        // takes its places from init_numeric_settings(), and its expected text fixes that default
        // at one decimal place.
        if (c.places < 0)
            init_numeric_settings(number_display);
        else
            number_display.decimal_places = c.places;
        compile(kModel);
        const Outcome out = run(program);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.log, c.log);
    }
}

// A host that records what the runner asks of the workspace.
class RecordingHost : public CommandProgramHost {
public:
    // Keeps the pointer without owning it, so the context has to outlive the host. In the test
    // below it belongs to the fixture.
    explicit RecordingHost(RunContext* context) : context_(context) {}
    // Null stands for "owner not found". The runner passes this pointer back to the host, which
    // ignores it, so any non-null address will do.
    void* owner = nullptr;
    bool compiles = true;
    bool is_model = true;
    std::vector<std::string> calls;
    void* find_owner(std::uint64_t key) override {
        calls.push_back("find " + std::to_string(key));
        return owner;
    }
    RunContext* compile_for_run(void*) override {
        calls.push_back("compile");
        // A null result tells the runner that there is nothing to run, and owner_is_model() then
        // decides whether that is reported as an error.
        return compiles ? context_ : nullptr;
    }
    // Not recorded in calls, so the expected call lists below say nothing about when or how often
    // it is asked.
    bool owner_is_model(void*) override { return is_model; }
    void restore_spreadsheet() override { calls.push_back("restore"); }
    // The title is put in quotes so that an empty one is still visible in the recorded text.
    void show_error_position(const std::string& title, int line, int column) override {
        calls.push_back("error at '" + title + "' " + std::to_string(line) + ":" +
                        std::to_string(column));
    }

private:
    RunContext* context_;
};

// Checks the order of the runner's requests to its host and the state it leaves behind. Both a
// finished and a failed run must end with no bound context and the running flag cleared.
TEST_F(CommandTest, ProgramDocumentRunsAgainstItsOwner) {
    // The fixture's binding is set aside: what a run leaves bound shows alone.
    RunBinding unbound(nullptr);
    int owner_document = 0;
    RecordingHost host(&context);
    host.owner = &owner_document;
    const CommandProgramDocument document{"Check", 7, 0};

    // Places the program text straight into the capture buffer, which is where
    // run_command_program() reads it from, and returns the error text or an empty string. Log and
    // calls are cleared first, so each run is judged alone.
    auto run_document = [&](const std::string& text) {
        log.clear();
        host.calls.clear();
        text_capture_begin(0x10000, 0x10000);
        text_sink.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
        std::string error;
        try {
            run_command_program(host, document);
        } catch (const JovError& raised) {
            error = raised.text();
        }
        // Runs after success and failure alike, so the next call starts its capture with the
        // previous text closed.
        fixture::close_program_text();
        return error;
    };

    // On success the header line comes before any output, and the spreadsheet is restored once, as
    // the last request.
    EXPECT_EQ(run_document("x;\ny;"), "");
    EXPECT_EQ(log, "\r\nExecuting: Check\r\n = 3.00\r\n = 6.00\r\n");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"find 7", "compile", "restore"}));
    EXPECT_EQ(bound_run_context(), nullptr);
    EXPECT_EQ(context.command_program_running, 0);

    EXPECT_EQ(run_document("x;\n  y y;"), "Expected semicolon.");
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"find 7", "compile", "error at '' 2:4", "restore"}));
    EXPECT_EQ(bound_run_context(), nullptr);
    EXPECT_EQ(context.command_program_running, 0);

    // Three ways to stop before any statement runs: no owner, a blank model, and an owner that is
    // not a model and does not compile. The last one ends without an error.
    host.owner = nullptr;
    EXPECT_EQ(run_document("x;"), "Unable to find Command Program owner.");
    host.owner = &owner_document;
    host.compiles = false;
    EXPECT_EQ(run_document("x;"), "Model is blank.");
    host.is_model = false;
    EXPECT_EQ(run_document("x;"), "");
    // No "restore" appears, because this run stopped after the failed compile.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"find 7", "compile"}));
}

// Lines count from 1 and become an index from 0, with anything below 1 giving 0. A column inside
// the width is used as it is, so 79 fits in 80. Column 80 does not: the caret goes to half the
// width, 40, and the view scrolls by the other 40. For a width of 81 the half is rounded down to
// 40, and 200 - 40 gives 160.
TEST(CommandErrorCaret, StaysInViewOrScrollsToTheMiddle) {
    const struct {
        int line, column, width;
        ErrorCaret expected;
    } cases[] = {
        {1, 0, 80, {0, 0, 0}},      {5, 79, 80, {4, 79, 0}}, {5, 80, 80, {4, 40, 40}},
        {0, 200, 81, {0, 40, 160}}, {-3, 3, 10, {0, 3, 0}},
    };
    for (const auto& c : cases) {
        const ErrorCaret got = error_caret(c.line, c.column, c.width);
        EXPECT_EQ(got.line_index, c.expected.line_index) << c.line << " " << c.column;
        EXPECT_EQ(got.window_column, c.expected.window_column) << c.line << " " << c.column;
        EXPECT_EQ(got.scroll_columns, c.expected.scroll_columns) << c.line << " " << c.column;
    }
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// The occurrence count of atleast and exactly is a plain number; the other operands are
// fault-tree operands (binaries).
TEST_F(CommandTest, AtLeastAndExactlyTakeANumberForTheirCount) {
    // Replaces kModel for this test, since a, b and c must be binaries here, while in kModel a is
    // an array and c a constant.
    compile("binary a = 0.5;\nbinary b = 0.5;\nbinary c = 0.5;\n");
    const Outcome out = run("atleast(2, a, b, c); exactly(3, a, b, c);");
    EXPECT_EQ(out.error, "");
    // With three independent binaries at 0.5, each of the eight outcomes has probability 0.125. At
    // least two hold in four of them, giving 0.50. Exactly three hold in one, and 0.125 is a tie
    // that prints as 0.12 because it goes to the even digit.
    EXPECT_EQ(out.log, " = 0.50\r\n = 0.12\r\n");
    // A count outside 1 .. the number of operands is refused when evaluated.
    EXPECT_EQ(run("atleast(4, a, b, c);").error, "\"atleast\": invalid argument");
    // The operands after the count must still be fault-tree operands.
    EXPECT_EQ(run("atleast(2, a, 0.5);").error, "Invalid operand for fault tree operator");
}

}  // namespace
}  // namespace jov
