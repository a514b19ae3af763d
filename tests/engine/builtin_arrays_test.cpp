// Array formulas element by element, the sizing of array results, array assignment into a
// result of fixed shape, range copies (also xlindex with a left-out index) and xltranspose.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/engine/builtin_fixture.h"

namespace jov::test {
namespace {

using ArrayTest = BuiltinTest;

// Compares elements; an expected "@na" only asks for "@na", an expected empty element for an
// empty one.
void expect_elements(const std::vector<TaggedValue>& actual,
                     const std::vector<TaggedValue>& expected, const std::string& what) {
    // A size mismatch leaves this helper before anything is indexed, but the calling test goes on
    // with its next case.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The tags are settled before any numeric comparison. For numbers the tolerance is
        // absolute up to magnitude 1 and relative above it: an expected 231 allows 2.31e-10, an
        // expected 0.1 allows 1e-12.
        if (is_na(expected[i]))
            EXPECT_TRUE(is_na(actual[i])) << what << " element " << i;
        else if (value_tag(expected[i]) == kTagEmpty)
            EXPECT_EQ(value_tag(actual[i]), kTagEmpty) << what << " element " << i;
        else
            EXPECT_NEAR(actual[i], expected[i], 1e-12 * std::max(1.0, std::fabs(expected[i])))
                << what << " element " << i;
    }
}

// One array formula and its result, with elements listed row by row and the shape given as rows,
// then columns. The operand count can be smaller than the number of cells: @npv counts only its
// rate, which varies per element, while the flows in the next cell are used whole for each result.
struct ElementCase {
    const char* what;
    std::int32_t code;
    int operands;
    std::vector<TaggedValue> cells;
    std::pair<int, int> shape;
    std::vector<TaggedValue> expected;
};

TEST_F(ArrayTest, OperatorsElementByElement) {
    ArrayValue* a23 = block(2, 3, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0});
    ArrayValue* r13 = block(1, 3, {10.0, 20.0, 30.0});
    ArrayValue* c21 = block(2, 1, {100.0, 200.0});
    ArrayValue* s33 = block(3, 3, std::vector<TaggedValue>(9, 1.0));
    // The second cell is left empty, to show that arithmetic reads it as 0; assignment and
    // transposition, tested further down, keep such a cell empty.
    Symbol* holes = array("Holes", 1, 2, {1.0, empty()});
    Symbol* steps = series("Steps", 1, {2.0, 3.0});
    const TaggedValue N = na();
    // The result takes the largest row count by the largest column count. A single row or column
    // is repeated to fill it, while a larger operand that falls short leaves @na: 2 x 3 plus 3 x 3
    // has no third row on the left. The two remainders differ in sign: mod(-5, 3) is -2, after the
    // dividend, and xlmod(1, -2) is -1, after the divisor. @choose counts from 0, so index 1 takes
    // the second list and index 5 gives @na.
    const ElementCase cases[] = {
        {"2 x 3 plus 1 x 3 adds the row to both rows",
         OP_ADD,
         2,
         {ref(a23), ref(r13)},
         {2, 3},
         {11.0, 22.0, 33.0, 14.0, 25.0, 36.0}},
        {"2 x 3 plus 2 x 1 adds the column across each row",
         OP_ADD,
         2,
         {ref(a23), ref(c21)},
         {2, 3},
         {101.0, 102.0, 103.0, 204.0, 205.0, 206.0}},
        {"2 x 3 plus 3 x 3: the third row is @na",
         OP_ADD,
         2,
         {ref(a23), ref(s33)},
         {3, 3},
         {2.0, 3.0, 4.0, 5.0, 6.0, 7.0, N, N, N}},
        {"a number broadcasts", OP_MUL, 2, {ref(r13), 2.0}, {1, 3}, {20.0, 40.0, 60.0}},
        {"ln of {1, 0, -1}", OP_LOG, 1, {ref(block(1, 3, {1.0, 0.0, -1.0}))}, {1, 3}, {0.0, N, N}},
        {"sqrt of {4, -1}", OP_SQRT, 1, {ref(block(1, 2, {4.0, -1.0}))}, {1, 2}, {2.0, N}},
        {"{1, 2} / {0, 1}",
         OP_DIV,
         2,
         {ref(block(1, 2, {1.0, 2.0})), ref(block(1, 2, {0.0, 1.0}))},
         {1, 2},
         {N, 2.0}},
        {"mod by zero",
         OP_MOD,
         2,
         {ref(block(1, 2, {5.0, -5.0})), ref(block(1, 2, {0.0, 3.0}))},
         {1, 2},
         {N, -2.0}},
        {"xlmod",
         OP_XLMOD,
         2,
         {ref(block(1, 2, {-5.0, 1.0})), ref(block(1, 2, {2.0, -2.0}))},
         {1, 2},
         {1.0, -1.0}},
        {"an @na operand makes the element @na",
         OP_ADD,
         2,
         {ref(block(1, 2, {1.0, N})), 1.0},
         {1, 2},
         {2.0, N}},
        {"unary minus", OP_NEG, 1, {ref(r13)}, {1, 3}, {-10.0, -20.0, -30.0}},
        {"a null cell reads 0; series elements",
         OP_MUL,
         2,
         {ref(holes), ref(steps)},
         {1, 2},
         {2.0, 0.0}},
        {"? selects per element; not-a-number counts as true",
         OP_COND,
         3,
         {ref(block(1, 3, {1.0, 0.0, std::nan("")})), ref(block(1, 3, {1.0, 2.0, 3.0})),
          ref(block(1, 3, {7.0, 8.0, 9.0}))},
         {1, 3},
         {1.0, 8.0, 3.0}},
        {"? takes an @na value operand as its value",
         OP_COND,
         3,
         {ref(block(1, 2, {1.0, 0.0})), ref(block(1, 2, {N, 2.0})), 5.0},
         {1, 2},
         {N, 5.0}},
        {"@choose per element",
         OP_CHOOSE,
         3,
         {ref(block(1, 3, {1.0, 0.0, 5.0})), ref(block(1, 3, {10.0, 20.0, 30.0})),
          ref(block(1, 3, {N, 5.0, 6.0})), 1.0},
         {1, 3},
         {N, 20.0, N}},
        {"max and min", OP_MAX, 2, {ref(block(1, 2, {1.0, 9.0})), 5.0}, {1, 2}, {5.0, 9.0}},
    };
    for (const ElementCase& c : cases) {
        CodeNode* n = array_call(c.code, c.operands, c.cells);
        const TaggedValue result = dispatch_builtin(context, n);
        EXPECT_EQ(shape(result), c.shape) << c.what;
        expect_elements(elements(result), c.expected, c.what);
        // The flag is shared by all builtins, so a value left at 1 would make the next case run as
        // if inside an outer array formula.
        EXPECT_EQ(builtin_globals.array_formula_active, 0) << c.what;
    }
}

TEST_F(ArrayTest, ComparisonsFollowTheCaseRule) {
    // The pairs differ only in case, differ in letter, and set a number against text of the same
    // digits. The last pair is unequal under either case setting, and is neither less nor greater
    // in the orderings tried.
    ArrayValue* left = block(1, 3, {text("abc"), text("b"), 1.0});
    ArrayValue* right = block(1, 3, {text("ABC"), text("c"), text("1")});
    // The setting is global, so it is saved here and put back after the loop for the tests that
    // follow.
    const int saved = expression_globals.strings_case_sensitive;
    const struct {
        int case_sensitive;
        std::int32_t code;
        std::vector<TaggedValue> expected;
    } cases[] = {
        {0, OP_EQ, {1.0, 0.0, 0.0}}, {1, OP_EQ, {0.0, 0.0, 0.0}}, {0, OP_LT, {0.0, 1.0, 0.0}},
        {0, OP_NE, {0.0, 1.0, 1.0}}, {1, OP_GT, {1.0, 0.0, 0.0}},
    };
    for (const auto& c : cases) {
        expression_globals.strings_case_sensitive = c.case_sensitive;
        const TaggedValue r =
            dispatch_builtin(context, array_call(c.code, 2, {ref(left), ref(right)}));
        expect_elements(elements(r), c.expected, std::to_string(c.code));
    }
    expression_globals.strings_case_sensitive = saved;
}

TEST_F(ArrayTest, FailingBuiltinsGiveNaAndTheOtherElementsAreComputed) {
    Symbol* table = array("Table", 2, 3, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0});
    ArrayValue* flows = block(1, 2, {110.0, 121.0});
    ArrayValue* keys = block(1, 3, {5.0, 6.0, 8.0});
    const TaggedValue N = na();
    // In each case one element is valid and, except for xlindex and @npv, the other is not; the
    // failure must stay within its own element. Worked values: @ddb period 1 is 1000 x 2/5 = 400;
    // @npv at 0.1 is 110/1.1 + 121/1.21 = 200 and at 0 is 231; @fv is 100 x (1.21 - 1)/0.1 = 210.
    // Positions for @index and xlindex count from 0, with the column first in @index and the row
    // first in xlindex, whereas @large and xlmatch count from 1.
    const ElementCase cases[] = {
        {"@ddb with an invalid period",
         OP_DDB,
         4,
         {1000.0, 100.0, 5.0, ref(block(1, 2, {1.0, 6.0}))},
         {1, 2},
         {400.0, N}},
        {"@index with a column out of range",
         OP_INDEX,
         2,
         {ref(block(1, 2, {2.0, 5.0})), 1.0, ref(table)},
         {1, 2},
         {6.0, N}},
        {"xlindex per row",
         OP_XLINDEX,
         2,
         {ref(block(2, 1, {1.0, 0.0})), 0.0, ref(table)},
         {2, 1},
         {4.0, 1.0}},
        {"@npv per rate",
         OP_NPV,
         1,
         {ref(block(1, 2, {0.1, 0.0})), ref(flows)},
         {1, 2},
         {200.0, 231.0}},
        {"@large with a position out of range",
         OP_LARGE,
         1,
         {ref(block(1, 2, {1.0, 9.0})), ref(table)},
         {1, 2},
         {6.0, N}},
        {"xlmatch not found",
         OP_XLMATCH,
         2,
         {ref(block(1, 2, {6.0, 7.0})), 0.0, ref(keys)},
         {1, 2},
         {2.0, N}},
        {"@vlookup with an offset out of range",
         OP_VLOOKUP,
         2,
         {ref(block(1, 2, {4.0, 4.0})), ref(block(1, 2, {2.0, 3.0})), ref(table)},
         {1, 2},
         {6.0, N}},
        {"@fv with a zero rate",
         OP_FV,
         3,
         {100.0, ref(block(1, 2, {0.1, 0.0})), 2.0},
         {1, 2},
         {210.0, N}},
        {"@rate with a zero term",
         OP_RATE,
         3,
         {121.0, 100.0, ref(block(1, 2, {2.0, 0.0}))},
         {1, 2},
         {0.1, N}},
    };
    for (const ElementCase& c : cases) {
        // Set again before each dispatch, so that no case depends on what an earlier one left in
        // the global.
        builtin_globals.excel_lookup = 1;
        const TaggedValue result =
            dispatch_builtin(context, array_call(c.code, c.operands, c.cells));
        EXPECT_EQ(shape(result), c.shape) << c.what;
        expect_elements(elements(result), c.expected, c.what);
    }
}

TEST_F(ArrayTest, TheLoopHandsTheFlagBackAndErrorsOfOperandsPassUnchanged) {
    ArrayValue* a = block(1, 2, {1.0, 2.0});
    builtin_globals.array_formula_active = 1;  // an outer array formula is computing
    dispatch_builtin(context, array_call(OP_NEG, 1, {ref(a)}));
    // The loop must restore the value it found, not simply clear it, or the rest of the outer
    // formula would run with the flag off.
    EXPECT_EQ(builtin_globals.array_formula_active, 1);
    // Back to 0, so that the check after the error below tests the restoring on the error path and
    // not this setup.
    builtin_globals.array_formula_active = 0;

    Symbol* costs = array("Costs", 1, 2, {1.0, 2.0});
    // Cells are held as pointers, and the second one is made to fail, so the error comes from
    // reading an operand. Unlike a builtin that fails on its arguments, this does not turn into
    // @na: the message passes through and the array is recorded as the error's context.
    fail_cell(static_cast<ValueCell**>(costs->cells)[1], CellFault::error);
    EXPECT_EQ(error_of([&] { dispatch_builtin(context, array_call(OP_NEG, 1, {ref(costs)})); }),
              "Cell failed");
    EXPECT_EQ(builtin_globals.array_formula_active, 0);
    EXPECT_EQ(builtin_globals.error_context_symbol, costs);
}

TEST_F(ArrayTest, ResultsAreKeptWhileTheirShapeIsFixedAndRemadeWhenItVaries) {
    ArrayValue* fixed = block(1, 2, {1.0, 2.0});
    CodeNode* n = array_call(OP_NEG, 1, {ref(fixed)});
    const TaggedValue first = dispatch_builtin(context, n);
    fixed->values[0] = 5.0;
    const TaggedValue second = dispatch_builtin(context, n);
    // Both results are the same block. The second dispatch overwrites the first result in place,
    // so a caller that needs the old elements must copy them before the node runs again.
    EXPECT_EQ(value_payload(first), value_payload(second));
    expect_elements(elements(second), {-5.0, -2.0}, "recomputed in the same block");

    // The flag marks an operand whose size may change between runs, so the node has to size its
    // result again instead of keeping the old block.
    ArrayValue* varying = block(1, 3, {1.0, 2.0, 3.0}, kArrayVariableShape);
    CodeNode* v = array_call(OP_NEG, 1, {ref(varying)});
    EXPECT_EQ(shape(dispatch_builtin(context, v)), (std::pair<int, int>{1, 3}));
    // Shrinking stays within the three values the block already holds.
    varying->columns = 2;
    const TaggedValue remade = dispatch_builtin(context, v);
    EXPECT_EQ(shape(remade), (std::pair<int, int>{1, 2}));
    // The result carries the mark on, so a formula that takes it as an operand sees a varying
    // shape too.
    EXPECT_EQ(value_pointer<ArrayValue>(remade)->flags & kArrayVariableShape, kArrayVariableShape);
}

TEST_F(ArrayTest, SizingArrayResults) {
    // The largest array block allowed is 1,073,741,804 bytes counted (134,217,724 elements): a
    // result of that shape already on the node is kept, one element more is refused.
    Symbol* wide = symbol(kKwArray, "Wide");
    wide->rows = 1;
    // At 8 bytes an element, 134,217,724 elements take 1,073,741,792 bytes, and 12 more are
    // counted for the block, which gives the limit exactly. The next element would bring the count
    // to 1,073,741,812.
    wide->columns = 134217724;
    // Has the dimensions of the largest block but no element values, so the limit can be tested
    // without a gigabyte of data. It must only be sized against, never computed into, which is why
    // evaluate_operands is called directly and not dispatch_builtin.
    ArrayValue* header_only = block(1, 134217724, {});
    CodeNode* fits = array_call(OP_NEG, 1, {ref(wide)});
    // Slot 0 holds a node's result; a block placed there beforehand is reused when its shape fits.
    fits->slots[0] = ref(header_only);
    evaluate_operands(context, fits, 1, 2, 0);
    EXPECT_EQ(value_payload(fits->slots[0]), header_only);

    wide->columns = 134217725;
    EXPECT_EQ(
        error_of([&] { evaluate_operands(context, array_call(OP_NEG, 1, {ref(wide)}), 1, 2, 0); }),
        "Array too large.");

    // An array whose size is not known yet leaves the node unsized ...
    Symbol* unsized = symbol(kKwArray, "Later");
    CodeNode* later = array_call(OP_NEG, 1, {ref(unsized)});
    evaluate_operands(context, later, 1, 2, 0);
    // A null payload under the result slot is how an unsized node shows; no error is raised.
    EXPECT_EQ(value_payload(later->slots[0]), nullptr);
    // ... unless a shape can vary: a range whose bounds are computed gives 1 x 1, marked.
    Symbol* table = array("Table", 3, 3, std::vector<TaggedValue>(9, 1.0));
    // A range takes five slots: the reference, then first row, last row, first column and last
    // column. Here the last row is not available yet, so the whole shape falls back to 1 x 1, even
    // though the columns 0 to 2 are known.
    CodeNode* computed =
        array_call(OP_NEG, 1, {range_ref(table), 0.0, not_available_value(), 0.0, 2.0});
    evaluate_operands(context, computed, 1, 2, 0);
    EXPECT_EQ(shape(computed->slots[0]), (std::pair<int, int>{1, 1}));
    EXPECT_EQ(value_pointer<ArrayValue>(computed->slots[0])->flags & kArrayVariableShape,
              kArrayVariableShape);

    // The largest rows by the largest columns; transposition swaps them; the consumer's slot
    // receives the result.
    CodeNode* parent = node(OP_FIRST_ELEMENT, {0.0, 0.0});
    // Rows 0 to 1 by columns 0 to 2 are a 2 x 3 range, so the transposed result is 3 x 2.
    CodeNode* t =
        node(OP_TRANSPOSE, {make_tagged(kTagArray, nullptr), range_ref(table), 0.0, 1.0, 0.0, 2.0});
    t->parent = parent;
    // The parent link and the slot number tell the node where its consumer expects the result;
    // without them the comparison with parent->slots[1] below would have nothing to find.
    t->slot = 1;
    evaluate_operands(context, t, 1, 1, 0);
    EXPECT_EQ(shape(t->slots[0]), (std::pair<int, int>{3, 2}));
    EXPECT_EQ(value_bits(parent->slots[1]), value_bits(t->slots[0]));

    // Bounds count from 0 and include the last, so row 3 lies just outside the three rows of the
    // table.
    EXPECT_EQ(error_of([&] {
                  evaluate_operands(context,
                                    array_call(OP_NEG, 1, {range_ref(table), 0.0, 3.0, 0.0, 0.0}),
                                    1, 2, 0);
              }),
              "Invalid range for array \"Table\".");
}

TEST_F(ArrayTest, AssignmentIntoAResultOfFixedShape) {
    Symbol* holes = array("Holes", 1, 2, {5.0, empty()});
    Symbol* steps = series("Steps", 1, {1.0, 2.0, 3.0});
    const TaggedValue N = na();
    // Slot 0 already holds a block of the target shape, and the source is fitted to it. One row or
    // one column is repeated; any other source that is too small leaves @na in the uncovered
    // places, so 2 x 2 into 3 x 3 gives @na in the last column and the last row.
    const struct {
        const char* what;
        std::pair<int, int> target;
        TaggedValue source;
        std::vector<TaggedValue> expected;
    } cases[] = {
        {"a number fills every element", {2, 2}, 7.0, {7.0, 7.0, 7.0, 7.0}},
        {"2 x 2 into 3 x 3",
         {3, 3},
         ref(block(2, 2, {1.0, 2.0, 3.0, 4.0})),
         {1.0, 2.0, N, 3.0, 4.0, N, N, N, N}},
        {"one row repeats down",
         {2, 3},
         ref(block(1, 3, {1.0, 2.0, 3.0})),
         {1.0, 2.0, 3.0, 1.0, 2.0, 3.0}},
        {"one column repeats along",
         {2, 3},
         ref(block(2, 1, {1.0, 2.0})),
         {1.0, 1.0, 1.0, 2.0, 2.0, 2.0}},
        {"a null cell gives an empty element", {1, 2}, ref(holes), {5.0, empty()}},
        {"a series is one row", {1, 3}, ref(steps), {1.0, 2.0, 3.0}},
    };
    for (const auto& c : cases) {
        // No case expects a 0, so an element that the assignment skipped stands out.
        const std::vector<TaggedValue> zeros(c.target.first * c.target.second, 0.0);
        CodeNode* n =
            node(OP_ARRAY_VALUE, {ref(block(c.target.first, c.target.second, zeros)), c.source});
        const TaggedValue result = dispatch_builtin(context, n);
        EXPECT_EQ(shape(result), c.target) << c.what;
        expect_elements(elements(result), c.expected, c.what);
    }

    // Without a result yet, the source's shape is taken.
    CodeNode* fresh = node(OP_ARRAY_VALUE, {make_tagged(kTagArray, nullptr), ref(steps)});
    EXPECT_EQ(shape(dispatch_builtin(context, fresh)), (std::pair<int, int>{1, 3}));
}

TEST_F(ArrayTest, CopiesOfRangesAndLeftOutIndexes) {
    Symbol* table = array("Table", 2, 3, {1.0, 2.0, 3.0, 4.0, empty(), 6.0});
    Symbol* years = series("Years", 5, {50.0, 60.0, 70.0});
    // The deferred tag in an index slot stands for the index left out, and asks for the whole row
    // or column along that direction.
    const TaggedValue omitted = make_tagged(kTagDeferred, nullptr);
    const TaggedValue result = make_tagged(kTagArray, nullptr);
    // Indexes into a range are relative to its corner: column 1 of the range over columns 1 to 2
    // is the table's column 2, giving 3 and 6. A series is one row indexed by its own numbering,
    // so with Years starting at 5, index 6 is 60, and the only row is 0.
    const struct {
        const char* what;
        std::int32_t opcode;
        std::vector<TaggedValue> slots;
        std::pair<int, int> shape;
        std::vector<TaggedValue> expected;
    } cases[] = {
        {"xlindex(table, , 1) is a column",
         OP_INDEX_OMITTED,
         {result, ref(table), omitted, 1.0},
         {2, 1},
         {2.0, empty()}},
        {"xlindex(table, 1, ) is a row",
         OP_INDEX_OMITTED,
         {result, ref(table), 1.0, omitted},
         {1, 3},
         {4.0, empty(), 6.0}},
        {"xlindex over a range",
         OP_INDEX_OMITTED,
         {result, range_ref(table), 0.0, 1.0, 1.0, 2.0, omitted, 1.0},
         {2, 1},
         {3.0, 6.0}},
        {"xlindex(series, , 6)",
         OP_INDEX_OMITTED,
         {result, ref(years), omitted, 6.0},
         {1, 1},
         {60.0}},
        {"xlindex(series, 0, )",
         OP_INDEX_OMITTED,
         {result, ref(years), 0.0, omitted},
         {1, 3},
         {50.0, 60.0, 70.0}},
        {"a sub-range",
         OP_SUBRANGE,
         {result, ref(table), 0.0, 1.0, 1.0, 2.0},
         {2, 2},
         {2.0, 3.0, empty(), 6.0}},
        {"a series sub-range", OP_SUBRANGE, {result, ref(years), 6.0, 7.0}, {1, 2}, {60.0, 70.0}},
    };
    for (const auto& c : cases) {
        const TaggedValue r = dispatch_builtin(context, node(c.opcode, c.slots));
        EXPECT_EQ(shape(r), c.shape) << c.what;
        expect_elements(elements(r), c.expected, c.what);
    }

    // Each index is one step outside what is allowed: the table has rows 0 and 1, and the series
    // runs from 5 to 7.
    const struct {
        const char* what;
        std::vector<TaggedValue> slots;
        const char* text;
    } errors[] = {
        {"row 2 of two rows",
         {result, ref(table), 2.0, omitted},
         "Invalid range for array \"Table\"."},
        {"a negative column",
         {result, ref(table), omitted, -1.0},
         "Invalid range for array \"Table\"."},
        {"a series row other than 0",
         {result, ref(years), 1.0, omitted},
         "Invalid range for series \"Years\"."},
        {"a series index outside the range",
         {result, ref(years), omitted, 8.0},
         "Invalid range for series \"Years\"."},
    };
    for (const auto& e : errors)
        EXPECT_EQ(error_of([&] { dispatch_builtin(context, node(OP_INDEX_OMITTED, e.slots)); }),
                  e.text)
            << e.what;

    // Both symbols are cleared so that none from the cases above can lend its name to the message;
    // a plain block has no name of its own, and the general text is expected.
    builtin_globals.error_context_symbol = builtin_globals.evaluating_symbol = nullptr;
    CodeNode* direct = node(OP_INDEX_OMITTED, {result, ref(block(1, 2, {1.0, 2.0})), 3.0, omitted});
    EXPECT_EQ(error_of([&] { dispatch_builtin(context, direct); }), "Invalid array range");
}

TEST_F(ArrayTest, LeftOutIndexOfOneElementBecomesAPlainXlindex) {
    ArrayValue* row = block(1, 3, {1.0, 2.0, 3.0});
    const TaggedValue omitted = make_tagged(kTagDeferred, nullptr);
    CodeNode* n = node(OP_INDEX_OMITTED, {make_tagged(kTagArray, nullptr), ref(row), omitted, 2.0});
    // The last argument allows folding. With the row left out of a one-row block and column 2
    // given, a single element remains, so the node itself is rewritten.
    evaluate_operands(context, n, 1, 1, 1);
    EXPECT_EQ(n->opcode, OP_XLINDEX);
    // The result slot no longer holds an array, and the dispatch below returns the number itself,
    // the element at column 2 counted from 0.
    EXPECT_EQ(value_tag(n->slots[0]), kTagDeferred);
    EXPECT_DOUBLE_EQ(dispatch_builtin(context, n), 3.0);

    // Without the fold flag the node stays an array copy of one element.
    CodeNode* kept =
        node(OP_INDEX_OMITTED, {make_tagged(kTagArray, nullptr), ref(row), omitted, 2.0});
    evaluate_operands(context, kept, 1, 1, 0);
    EXPECT_EQ(kept->opcode, OP_INDEX_OMITTED);
    EXPECT_EQ(shape(kept->slots[0]), (std::pair<int, int>{1, 1}));
}

TEST_F(ArrayTest, Transpose) {
    Symbol* table = array("Table", 2, 3, {1.0, 2.0, 3.0, 4.0, empty(), 6.0});
    Symbol* years = series("Years", 5, {50.0, 60.0, 70.0});
    const TaggedValue result = make_tagged(kTagArray, nullptr);
    // Element (r, c) moves to (c, r), whatever it holds: the empty cell at (1, 1) stays at (1, 1),
    // which is index 3 in the 3 x 2 result, and an @na is carried over as it is. A series counts
    // as one row and so becomes one column.
    const struct {
        const char* what;
        TaggedValue source;
        std::pair<int, int> shape;
        std::vector<TaggedValue> expected;
    } cases[] = {
        {"2 x 3 becomes 3 x 2", ref(table), {3, 2}, {1.0, 4.0, 2.0, empty(), 3.0, 6.0}},
        {"a series becomes one column", ref(years), {3, 1}, {50.0, 60.0, 70.0}},
        {"an ArrayValue", ref(block(1, 2, {na(), 1.0})), {2, 1}, {na(), 1.0}},
    };
    for (const auto& c : cases) {
        const TaggedValue r = dispatch_builtin(context, node(OP_TRANSPOSE, {result, c.source}));
        EXPECT_EQ(shape(r), c.shape) << c.what;
        expect_elements(elements(r), c.expected, c.what);
    }
}

}  // namespace
}  // namespace jov::test
