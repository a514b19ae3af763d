// Bad expressions: the exact message, where the scanner stood when it was
// raised, and a cell left empty.
#include "tests/lang/expr_test_fixture.h"
#include "tests/lang/sheet_link_stub.h"

namespace jov {
namespace {

struct ErrorCase {
    const char* text;
    const char* message;
    // The scanner's token column at the error: the column just after the
    // token before the one at fault (after a peek, before the peeked one).
    int column;
};

class ExprErrorTest : public ExprTest {
protected:
    // The base fixture is set up first, then the names the cases use. x has no constant value, a
    // holds three elements counted from 0 (a[0] is 1, a[1] is 2), and E is a decision event.
    void SetUp() override {
        ExprTest::SetUp();
        add_value("x");
        add_array("a", 1, 3, {1, 2, 3});
        add_event("E", 2, kEventDecision);
        expression_globals.expression_model_marks.attribute_count = 2;
    }

    // Each text compiles into a fresh zeroed cell, so flags or code found afterwards come from
    // that compile. The checks are EXPECT, so one failing case does not hide the rest.
    void expect_errors(const std::vector<ErrorCase>& cases, const ExpressionModes& modes = {}) {
        for (const ErrorCase& c : cases) {
            ValueCell cell{};
            CompileResult r = compile(c.text, cell, modes);
            EXPECT_EQ(r.error, c.message) << c.text;
            EXPECT_EQ(r.error_column, c.column) << c.text;
            EXPECT_EQ(cell.flags, 0u) << c.text;
            EXPECT_EQ(cell.code, nullptr) << c.text;
        }
    }
};

TEST_F(ExprErrorTest, SyntaxErrorsNameWhatIsMissingWhereItIsMissing) {
    // Columns count from 0. In "2 * ; 3" the error is at 4, where the peeked semicolon starts; in
    // "1 +" it is at 3, the end of the text.
    expect_errors({
        {"(1 + 2", "Expected right parenthesis.", 6},
        {"1 ? 2", "Expected colon.", 5},
        {"1 +", "Invalid expression.", 3},
        {"2 * ; 3", "Invalid expression.", 4},
        {"max(1 2)", "Expected comma.", 6},
        {"log 2", "Expected left parenthesis.", 4},
        {"@sum()", "Expected comma.", 6},
        {"@irr(0.1)", "Expected comma.", 9},
        {"@npv(0.1, 1, 2)", "Too many arguments.", 13},
        {"{1, 2}", "Invalid expression.", 2},
        {"[3]", "Expected \"$\"", 2},
    });
}

TEST_F(ExprErrorTest, NamesAndReferences) {
    // The index in @choose counts from 0, so 3 is one past the three choices. Its column, 22, is
    // the length of the text: the range is checked after the closing parenthesis.
    expect_errors({
        {"missing + 1", "Value \"missing\" not found.", 8},
        {"x + $", "\"$\" valid only in utility expressions", 5},
        {"a[5]", "Subscript out of range.", 4},
        {"a[-1]", "Subscript out of range.", 5},
        {"prob(E.s1)", "Valid only in \"receive\" or \"pay\" expressions", 0},
        {"@choose(3, 10, 20, 30)", "@choose, index out of range", 22},
    });
    ExpressionModes constant;
    constant.const_required = 1;
    expect_errors({{"x + 1", "Constant value required.", 2}}, constant);
    ExpressionModes objective;
    objective.objective_mode = 1;
    expect_errors({{"$3", "Invalid attribute number.", 2}}, objective);
    ExpressionModes series;
    series.series_mode = 1;
    expect_errors({{"$", "\"$\" must appear at beginning of subscript", 1}}, series);
    // prob_allowed gets past the context error that the same text gives above at column 0. The
    // event name is then read, and E is refused at column 6 because it is no chance event.
    ExpressionModes prob;
    prob.prob_allowed = 1;
    expect_errors({{"prob(E.s1)", "Expected chance event name.", 6}}, prob);
    ExpressionModes plain;
    expect_errors({{"a[5]", "Subscript out of range.", 4}}, plain);
}

TEST_F(ExprErrorTest, OutOfRangeSubscriptsInADeadBranchAreTolerated) {
    // With this flag set, a[5] passes while the condition discards it, and the kept a[1] gives 2.
    // The last case shows that the flag alone excuses nothing: there a[5] is the branch taken.
    expression_globals.compiling_program = 1;
    EXPECT_EQ(fold("1 ? a[1] : a[5]"), 2.0);
    EXPECT_EQ(fold("0 ? a[7] : a[0]"), 1.0);
    EXPECT_EQ(error_of("0 ? a[1] : a[5]"), "Subscript out of range.");
}

TEST_F(ExprErrorTest, ArrayFormulasAndLiterals) {
    // The uneven literal has rows of three and two columns. It is refused at 18, just past its own
    // closing brace, once both rows have been read.
    ExpressionModes keep;
    keep.array_result = 1;
    expect_errors(
        {
            {"{= a ;", "Expected right brace.", 5},
            {"{= {1, 2, 3; 4, 5} }",
             "Each row of an array must contain the same number of columns.", 18},
            {"{= not(a) }", "Fault tree operators may not be used in array formulas.", 9},
            {"{= a{0} }", "Invalid range.", 7},
        },
        keep);
}

TEST_F(ExprErrorTest, FaultTreeOperatorsNeedFaultTreeOperands) {
    expect_errors({
        {"not(1)", "Fault tree operators may not be used in array formulas.", 6},
        {"or(1, x)", "Invalid operand for fault tree operator", 5},
        {"not(x + 1)", "Invalid operand for fault tree operator", 10},
    });
    ExpressionModes keep;
    keep.array_result = 1;
    expect_errors({{"{= or(a, a) }", "Fault tree operators may not be used in array formulas.", 8}},
                  keep);
}

TEST_F(ExprErrorTest, TheSpreadsheetFormsCheckTheirArguments) {
    StubSheetLink link;
    SheetLink* saved = set_sheet_link(&link);
    expect_errors({
        {"initiate(\"EXCEL\", \"\")", "String may not be null.", 18},
        {"initiate(1, \"t\")", "Expected string.", 10},
        {"poke(0, 1, 2)", "DDE item identifier is not a string.", 13},
    });
    ExpressionModes functions;
    expect_errors({{"load_multiple(1)", "Function invalid in this context", 0}}, functions);
    // The stub is a local, so the saved link must be back in place before this test returns. No
    // check above returns early, so this line is reached.
    set_sheet_link(saved);
    // The bad arguments are refused before anything is sent to the link.
    EXPECT_TRUE(link.calls.empty());
}

TEST_F(ExprErrorTest, AnErrorLeavesNoLeafBehind) {
    Symbol* x = lookup_value_name(model, "x", kNoCheck, false);
    // Measured after the lookup, so only what the failed compile takes is counted.
    const std::uint32_t before = pool_bytes_used(model.compile_pool);
    ValueCell cell{};
    CompileResult r = compile("x * x + (x ? x : ", cell);
    EXPECT_EQ(r.error, "Invalid expression.");
    // x is read four times before the missing last branch is noticed, and none of those uses may
    // stay on its referrer list.
    EXPECT_EQ(x->referrer_list, nullptr);
    EXPECT_EQ(cell.flags, 0u);
    EXPECT_EQ(cell.code, nullptr);
    // The pool need not return to its exact size; growth of up to 1024 bytes is accepted.
    EXPECT_LE(pool_bytes_used(model.compile_pool), before + 1024);
}

TEST_F(ExprErrorTest, LibraryCallsNeedALibraryLayer) {
    // The part before the dot names the library. Without a dot, as in lib(1), the called name
    // itself does.
    EXPECT_EQ(error_of("mocar.normal(1, 2)"), "User function library \"mocar.dll\" not found");
    EXPECT_EQ(error_of("lib(1)"), "User function library \"lib.dll\" not found");
}

}  // namespace
}  // namespace jov
