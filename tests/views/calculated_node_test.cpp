// Calculated nodes: the definitions of sums, differences and products of scalars, arrays and
// series, each written out by hand below, the three warnings, and the node made from a model's
// selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/string_table.h"
#include "tests/model/model_fixture.h"
#include "tests/support/test_host.h"
#include "views/calculated_node.h"
#include "views/diagram_geometry.h"

namespace jov {
namespace {

// Base for the helpers below, which describe an operand by its number of dimensions and its
// extents; an extent of 0 means the operand has none in that direction. Fields not set here keep
// CalcOperand's defaults, and series and named_series then change some of them.
CalcOperand operand(const char* name, int dimensions, int rows, int columns) {
    CalcOperand op;
    op.name = name;
    op.dimensions = dimensions;
    op.rows = rows;
    op.columns = columns;
    return op;
}
CalcOperand scalar(const char* name) { return operand(name, 0, 0, 0); }
CalcOperand array2(const char* name, int rows, int columns) { return operand(name, 2, rows, columns); }
// A column and a row both have one dimension; only which extent is 0 tells them apart. Swapping
// the last two arguments would turn one into the other and change which warning or shape a case
// expects.
CalcOperand column(const char* name, int rows) { return operand(name, 1, rows, 0); }
CalcOperand row(const char* name, int columns) { return operand(name, 1, 0, columns); }
// Both extents stay 0, so the range comes from lower and length alone. The last index is lower +
// length - 1: lower 1990 with length 3 ends at 1992.
CalcOperand series(const char* name, int lower, int length) {
    CalcOperand op = operand(name, 1, 0, 0);
    op.intervals = 1;
    op.lower = lower;
    op.length = length;
    return op;
}
// The lower bound is a name, so the 0 handed to series is only a filler and numeric_lower = false
// marks it as such. The length stays a number, which lets two series on the same name be compared
// for the shorter one.
CalcOperand named_series(const char* name, const char* base, int length, const char* upper) {
    CalcOperand op = series(name, 0, length);
    op.numeric_lower = false;
    op.lower_text = base;
    op.upper_text = upper;
    return op;
}

// One combination and the definition expected from it. An array expects one text per cell in
// row-major order; a series expects a single text of lower bound, upper bound and formula parted
// by semicolons, with $ standing for the index.
struct Case {
    const char* what;
    std::vector<CalcOperand> operands;
    CalcOperation operation;
    int dimensions, rows, columns, intervals;
    std::vector<std::string> cells;
};

TEST(CalculatedNode, DefinitionsTakeTheOperandsCommonShape) {
    const Case cases[] = {
        {"three scalars", {scalar("a"), scalar("b"), scalar("c")}, CalcOperation::kSum, 0, 0, 0, 0, {"a + b + c"}},
        {"difference", {scalar("a"), scalar("b"), scalar("c")}, CalcOperation::kDifference, 0, 0, 0, 0,
         {"a - b - c"}},
        {"two 3x2 arrays",
         {array2("A", 3, 2), array2("B", 3, 2)},
         CalcOperation::kSum, 2, 3, 2, 0,
         {"A[0][0] + B[0][0]", "A[0][1] + B[0][1]", "A[1][0] + B[1][0]", "A[1][1] + B[1][1]", "A[2][0] + B[2][0]",
          "A[2][1] + B[2][1]"}},
        {"3x2 and 2x4 give 2x2",
         {array2("A", 3, 2), array2("B", 2, 4)},
         CalcOperation::kProduct, 2, 2, 2, 0,
         {"A[0][0] * B[0][0]", "A[0][1] * B[0][1]", "A[1][0] * B[1][0]", "A[1][1] * B[1][1]"}},
        {"a 2-D array and a scalar",
         {array2("A", 1, 2), scalar("k")},
         CalcOperation::kProduct, 2, 1, 2, 0,
         {"A[0][0] * k", "A[0][1] * k"}},
        {"two columns, the shorter wins",
         {column("P", 3), column("Q", 2)},
         CalcOperation::kSum, 1, 2, 0, 0,
         {"P[0][0] + Q[0][0]", "P[1][0] + Q[1][0]"}},
        {"a numeric series and a scalar", {series("S", 1, 10), scalar("X")}, CalcOperation::kSum, 1, 0, 0, 1,
         {"1;10;S[$] + X"}},
        {"two series, the shorter wins", {series("S", 1990, 5), series("T", 1990, 3)}, CalcOperation::kSum, 1, 0, 0,
         1, {"1990;1992;S[$] + T[$]"}},
        {"named lower bound, equal lengths: the first's own upper text",
         {named_series("S", "start", 4, "start+3"), named_series("T", "start", 4, "start+9")},
         CalcOperation::kSum, 1, 0, 0, 1, {"start;start+3;S[$] + T[$]"}},
        {"named lower bound, a shorter second",
         {named_series("S", "start", 4, "start+3"), named_series("T", "start", 2, "start+1")},
         CalcOperation::kSum, 1, 0, 0, 1, {"start;start + 1;S[$] + T[$]"}},
        {"a row array counts as a series from 0",
         {row("R", 3), scalar("x")},
         CalcOperation::kSum, 1, 0, 0, 1, {"0;2;R[$] + x"}},
    };
    // Each case gets a fresh definition, so no cell or extent can carry over from the case before;
    // c.what names the failing case in the output.
    for (const Case& c : cases) {
        CalcDefinition d;
        // The returned text is the warning, so an empty one means the operands combined and d
        // holds the result.
        EXPECT_EQ(calculated_definition(c.operands, c.operation, d), "") << c.what;
        EXPECT_EQ(d.dimensions, c.dimensions) << c.what;
        EXPECT_EQ(d.rows, c.rows) << c.what;
        EXPECT_EQ(d.columns, c.columns) << c.what;
        EXPECT_EQ(d.intervals, c.intervals) << c.what;
        EXPECT_EQ(d.cells, c.cells) << c.what;
    }
}

TEST(CalculatedNode, OperandsThatCannotCombineGiveTheirWarning) {
    // Some cases separate rules that could be confused. The first also mixes 1-D with 2-D, yet the
    // row and column warning is expected. A column of 3 and a 3x1 array match in rows and are
    // still refused. In the last, both series store the lower bound 0, so only numeric_lower tells
    // the number from the name.
    const struct {
        const char* what;
        std::vector<CalcOperand> operands;
        const char* warning;
    } cases[] = {
        {"row and column", {column("P", 3), row("R", 3), array2("A", 1, 1)}, kCalcRowsAndColumns},
        {"column then row", {column("P", 3), row("R", 3)}, kCalcRowsAndColumns},
        {"1-D and 2-D", {column("P", 3), array2("A", 3, 1)}, kCalcMixedDimensions},
        {"different numeric lower bounds", {series("S", 1, 5), series("T", 2, 5)}, kCalcSeriesBounds},
        {"a number and a name", {series("S", 0, 5), named_series("T", "start", 5, "start+4")}, kCalcSeriesBounds},
    };
    for (const auto& c : cases) {
        CalcDefinition d;
        EXPECT_EQ(calculated_definition(c.operands, CalcOperation::kSum, d), c.warning) << c.what;
        // A refused combination must leave no cells behind, not even those of the operands that
        // did fit.
        EXPECT_TRUE(d.cells.empty()) << c.what;
    }
}

TEST(CalculatedNode, TheSelectionsNodeIsMadeBelowTheDrawingWithItsDefinition) {
    fixture::TestHost host;
    CDrawDoc doc;
    ModelNode* a = fixture::add_node(doc, kValueNode, "a", {});
    ModelNode* b = fixture::add_node(doc, kValueNode, "b", {});
    ModelNode* m = fixture::add_node(doc, kValueNode, "M", {});
    // M becomes a 2 x 2 array by its fields alone. It stays unselected at first, so it must not
    // appear in the difference, but its box still counts towards the drawing's lowest point.
    m->dimensions = 2;
    m->rows = 2;
    m->columns = 2;
    b->cy = 300;
    b->y = 300;
    // The box is kept in step with the new centre: 300 - 60 = 240 and 300 + 60 = 360.
    b->box = Rect{-80, 240, 80, 360};
    // b is selected before a although a was added first. A difference depends on the order, so the
    // text expected below is "b - a".
    doc.Select(kSelNode, b, false);
    doc.Select(kSelNode, a, false);
    // y grows upwards: the lowest point of the drawing is the smallest lower edge of a box.
    double lowest = 1e300;
    // With y growing upwards, a rectangle's top member is its lower edge, as 240 is in b's box.
    // This has to be measured before the new node exists, since that node would itself become the
    // lowest.
    for (ModelNode* n : {a, b, m}) lowest = std::min<double>(lowest, doc.ComputeNodeRect(n, false, true).top);
    ModelNode* made = create_calculated_node(doc, CalcOperation::kDifference);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind, kValueNode);
    EXPECT_EQ(made->dimensions, 0);
    const auto texts = decode_string_table(made->tables[1], made->table_entries[1], made->table_bytes[1]);
    // The decoder returns an optional, so the test stops here before reading front() of a table
    // that could not be decoded.
    ASSERT_TRUE(texts.has_value());
    EXPECT_EQ(texts->front(), "b - a");
    // Six node-font lines below the drawing, at the left margin, its box clear of the others.
    EXPECT_DOUBLE_EQ(made->cy, lowest - 6.0 * diagram_metrics(doc).char_height);
    EXPECT_DOUBLE_EQ(made->cx, 0.0);
    // The bottom member is the upper edge, so this puts the whole new box under the drawing, not
    // just its centre.
    EXPECT_LT(doc.ComputeNodeRect(made, false, true).bottom, lowest);
    // The new node replaces the operands as the selection. That is why the selection is cleared
    // before the next case: the node just made would otherwise be an operand too.
    EXPECT_NE(doc.FindSelected(kSelNode, made), nullptr);
    EXPECT_EQ(doc.FindSelected(kSelNode, a), nullptr);

    // The 2 x 2 array with a scalar: four cells, row-major.
    doc.ClearSelection();
    doc.Select(kSelNode, m, false);
    doc.Select(kSelNode, a, false);
    ModelNode* cells = create_calculated_node(doc, CalcOperation::kSum);
    ASSERT_NE(cells, nullptr);
    // The scalar sets no limit on the shape, so the result keeps M's two rows and two columns and
    // repeats a in each cell.
    EXPECT_EQ(cells->dimensions, 2);
    EXPECT_EQ(cells->rows, 2);
    EXPECT_EQ(cells->columns, 2);
    const auto cell_texts = decode_string_table(cells->tables[1], cells->table_entries[1], cells->table_bytes[1]);
    ASSERT_TRUE(cell_texts.has_value());
    EXPECT_EQ(*cell_texts, (std::vector<std::string>{"M[0][0] + a", "M[0][1] + a", "M[1][0] + a", "M[1][1] + a"}));
}

}  // namespace
}  // namespace jov
