// The series grid's shapes, interval rows and counts, and a value node's change of
// dimensions, against tables and sizes written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/draw_doc.h"
#include "model/string_table.h"
#include "nodedef/series_grid.h"
#include "tests/model/model_fixture.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::entries;
using fixture::set_table;

// Makes a value node of a given shape, with the interval count stored as its instance count. A
// node with intervals has both sizes zero.
ModelNode* array_node(CDrawDoc& doc, int dimensions, int rows, int columns, int intervals) {
    ModelNode* v = add_node(doc, kValueNode, "Sales", {});
    v->dimensions = dimensions;
    v->rows = rows;
    v->columns = columns;
    v->instance_count = intervals;
    return v;
}

// Each shape is loaded, given one text and stored again, which must leave the node's sizes as they
// were. Row and column vectors look alike in the grid, three rows by one column, so only the
// column vector flag tells the store which size to write.
TEST(SeriesGrid, ShapesStored) {
    struct Case {
        const char* what;
        int dimensions, rows, columns, intervals;
        bool column_vector;
        int grid_rows, grid_columns;  // typed into the grid
        int size1, size2, stored_intervals;
    };
    const Case cases[] = {
        {"row vector of 3", 1, 0, 3, 0, false, 3, 1, 0, 3, 0},
        {"column vector of 3", 1, 3, 0, 0, true, 3, 1, 3, 0, 0},
        {"2 by 4 matrix", 2, 2, 4, 0, false, 2, 4, 2, 4, 0},
        {"five intervals", 1, 0, 0, 5, false, 5, 3, 0, 0, 5},
    };
    for (const Case& c : cases) {
        CDrawDoc doc;
        ModelNode* v = array_node(doc, c.dimensions, c.rows, c.columns, c.intervals);
        SeriesGrid g = load_series_grid(*v);
        EXPECT_EQ(g.column_vector, c.column_vector) << c.what;
        EXPECT_EQ(g.RowCount(), c.grid_rows) << c.what;
        EXPECT_EQ(g.DataColumns(), c.grid_columns) << c.what;
        // A plain grid with no text at all would store no table, so one cell is filled. For
        // intervals that is column 2, the expression.
        g.SetText(0, c.intervals ? 2 : 0, "x");
        store_series_grid(doc, *v, g);
        EXPECT_EQ(v->rows, c.size1) << c.what;
        EXPECT_EQ(v->columns, c.size2) << c.what;
        EXPECT_EQ(v->instance_count, c.stored_intervals) << c.what;
        // An interval row is stored as one joined entry, so five rows of three columns give 5
        // entries, while the 2 by 4 matrix gives 8.
        EXPECT_EQ(v->table_entries[1], c.grid_rows * (c.intervals ? 1 : c.grid_columns)) << c.what;
    }
}

TEST(SeriesGrid, IntervalsStoreFromToAndExpression) {
    CDrawDoc doc;
    ModelNode* v = array_node(doc, 1, 0, 0, 3);
    SeriesGrid g = load_series_grid(*v);
    const char* rows[3][3] = {{"0", "", "a"}, {"5", "", "b"}, {"10", "20", "c"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) g.SetText(r, c, rows[r][c]);
    store_series_grid(doc, *v, g);
    // The three columns are joined with semicolons, and a To that was left empty is stored empty
    // rather than filled in.
    EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"0;;a", "5;;b", "10;20;c"}));
    const SeriesGrid again = load_series_grid(*v);
    // An interval followed by another is shown ending one before the next one starts: 5 - 1 = 4
    // and 10 - 1 = 9. The last has no successor, so it shows its own stored 20.
    EXPECT_EQ(again.Shown(0, 1), "4");
    EXPECT_EQ(again.Shown(1, 1), "9");
    EXPECT_EQ(again.Shown(2, 1), "20");
    // A To worked out from the next row cannot be typed over; only the last row's can.
    EXPECT_FALSE(again.Editable(0, 1));
    EXPECT_TRUE(again.Editable(2, 1));
    EXPECT_EQ(again.Text(1, 2), "b");
}

TEST(SeriesGrid, EmptyPlainGridKeepsNoTableButIntervalsDo) {
    CDrawDoc doc;
    ModelNode* v = array_node(doc, 1, 0, 4, 0);
    set_table(doc, v, 1, {"1", "2", "3", "4"}, 1);
    SeriesGrid g = load_series_grid(*v);
    for (int r = 0; r < 4; ++r) g.SetText(r, 0, "");
    store_series_grid(doc, *v, g);
    // Clearing every cell of a plain grid removes the table instead of keeping four empty entries.
    EXPECT_EQ(v->table_entries[1], 0);
    EXPECT_EQ(v->table_bytes[1], 0);
    // The four empty rows become one interval from 0 to 3. Its bounds are text, so the entry is
    // stored although its expression is empty.
    set_series_intervals(g, true);
    store_series_grid(doc, *v, g);
    EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"0;3;"}));
}

TEST(SeriesGrid, CountsWithinTheirBounds) {
    CDrawDoc doc;
    SeriesGrid g = load_series_grid(*array_node(doc, 2, 3, 3, 0));
    // Rows run from 1 to 8000 and columns up to 255. A count outside the bounds returns false and
    // leaves the old one in place, as the checks on rows and columns show.
    EXPECT_FALSE(set_series_rows(g, 0));
    EXPECT_FALSE(set_series_rows(g, 8001));
    EXPECT_EQ(g.rows, 3);
    EXPECT_TRUE(set_series_rows(g, 8000));
    EXPECT_EQ(g.RowCount(), 8000);
    EXPECT_TRUE(set_series_columns(g, 255));
    EXPECT_FALSE(set_series_columns(g, 256));
    EXPECT_EQ(g.columns, 255);
    // Fewer columns hide texts that come back when the columns grow again before storing.
    ASSERT_TRUE(set_series_rows(g, 2));
    ASSERT_TRUE(set_series_columns(g, 3));
    g.SetText(0, 2, "third");
    ASSERT_TRUE(set_series_columns(g, 2));
    ASSERT_TRUE(set_series_columns(g, 3));
    EXPECT_EQ(g.Text(0, 2), "third");
    ASSERT_TRUE(set_series_columns(g, 2));
    g.SetText(0, 0, "a");
    // A fresh node with three columns receives the grid. The store writes the grid's current 2 by
    // 2 shape, so the node ends with two columns and four entries, and the hidden "third" is not
    // among them.
    ModelNode* v = array_node(doc, 2, 2, 3, 0);
    store_series_grid(doc, *v, g);
    EXPECT_EQ(v->columns, 2);
    EXPECT_EQ(v->table_entries[1], 4);
}

TEST(SeriesGrid, IntervalEntryOnAndOff) {
    CDrawDoc doc;
    // Four empty rows: one interval from 0 to 3; off again: four empty rows.
    SeriesGrid g = load_series_grid(*array_node(doc, 1, 0, 4, 0));
    // Rows without any text are gathered into a single interval instead of one interval each.
    set_series_intervals(g, true);
    ASSERT_EQ(g.intervals, 1);
    EXPECT_EQ(g.Text(0, 0), "0");
    EXPECT_EQ(g.Text(0, 1), "3");
    EXPECT_EQ(g.Text(0, 2), "");
    set_series_intervals(g, false);
    EXPECT_EQ(g.intervals, 0);
    // The row count comes back from the bounds: 0 to 3 is four rows.
    EXPECT_EQ(g.rows, 4);
    // Texts x1, x2: intervals [0,0] and [1,1] with them; off again gives the rows back.
    ModelNode* v = array_node(doc, 1, 0, 2, 0);
    set_table(doc, v, 1, {"x1", "x2"}, 1);
    g = load_series_grid(*v);
    set_series_intervals(g, true);
    ASSERT_EQ(g.intervals, 2);
    EXPECT_EQ(g.Text(0, 0), "0");
    // Read through Shown because this end follows from the next row's start, 1 - 1 = 0. The last
    // row holds its end as its own text.
    EXPECT_EQ(g.Shown(0, 1), "0");
    EXPECT_EQ(g.Text(1, 0), "1");
    EXPECT_EQ(g.Text(1, 1), "1");
    EXPECT_EQ(g.Text(1, 2), "x2");
    // With one row per interval, each expression returns to its row and the bounds are dropped.
    set_series_intervals(g, false);
    EXPECT_EQ(g.rows, 2);
    EXPECT_EQ(g.Text(0, 0), "x1");
    EXPECT_EQ(g.Text(1, 0), "x2");
}

TEST(SeriesGrid, FirstCellDatabaseLinkIsCleaned) {
    CDrawDoc doc;
    ModelNode* v = array_node(doc, 1, 2, 0, 0);
    SeriesGrid g = load_series_grid(*v);
    g.SetText(0, 0, "=[ T.f ] [0]");
    store_series_grid(doc, *v, g);
    // Storing tidies the link in the first cell: the spaces go and the index 0 becomes 1. The
    // empty second row is still stored, since one filled cell is enough to keep the whole table.
    EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"=[T.f][1]", ""}));
}

TEST(ValueDimensions, Conversions) {
    // Shared by the blocks below to tell whether a conversion asked before discarding values. Each
    // block has its own document, but the counter carries over until it is reset.
    int asked = 0;
    auto yes = [&asked](const std::string&) {
        ++asked;
        return true;
    };
    {
        // A 2 x 3 array made scalar asks, then keeps the first value.
        CDrawDoc doc;
        ModelNode* v = array_node(doc, 2, 2, 3, 0);
        set_table(doc, v, 1, {"1", "2", "3", "4", "5", "6"}, 1);
        ASSERT_TRUE(convert_value_dimensions(doc, *v, 0, yes));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"1"}));
        EXPECT_EQ(v->dimensions, 0);
        // No size or interval count may be left behind on a scalar; none is negative, so a sum of
        // zero means each is zero.
        EXPECT_EQ(v->rows + v->columns + v->instance_count, 0);
    }
    {
        // Declined: nothing changes.
        CDrawDoc doc;
        ModelNode* v = array_node(doc, 2, 2, 3, 0);
        set_table(doc, v, 1, {"1", "2", "3", "4", "5", "6"}, 1);
        // Going from two rows to one dimension would lose the second row, so it asks. A refusal
        // returns false with the shape and all six entries intact.
        EXPECT_FALSE(convert_value_dimensions(doc, *v, 1, [](const std::string&) { return false; }));
        EXPECT_EQ(v->dimensions, 2);
        EXPECT_EQ(v->table_entries[1], 6);
    }
    // The first conversion left the count at 1, and the next block checks that nothing is asked.
    asked = 0;
    {
        // A 1 x 3 series made scalar keeps its first value without asking.
        CDrawDoc doc;
        ModelNode* v = array_node(doc, 1, 0, 3, 0);
        set_table(doc, v, 1, {"7", "8", "9"}, 1);
        ASSERT_TRUE(convert_value_dimensions(doc, *v, 0, yes));
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"7"}));
    }
    {
        // Intervals to two dimensions: columns from the intervals, texts after ';'.
        CDrawDoc doc;
        ModelNode* v = array_node(doc, 1, 0, 0, 2);
        set_table(doc, v, 1, {"0;;a", "1;1;b"}, 1);
        ASSERT_TRUE(convert_value_dimensions(doc, *v, 2, yes));
        // Two intervals become one row of two columns. The bounds are lost: "1;1;b" keeps only
        // "b".
        EXPECT_EQ(v->rows, 1);
        EXPECT_EQ(v->columns, 2);
        EXPECT_EQ(v->instance_count, 0);
        EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"a", "b"}));
    }
    {
        // Two dimensions to one: the first row when it has more than one column.
        CDrawDoc doc;
        ModelNode* v = array_node(doc, 2, 2, 2, 0);
        set_table(doc, v, 1, {"1", "2", "3", "4"}, 1);
        ASSERT_TRUE(convert_value_dimensions(doc, *v, 1, yes));
        // Entries are stored row by row, so the first two of the four are the first row; 3 and 4
        // are dropped. The result is a row vector, with its length in columns and rows set to
        // zero.
        EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(v->columns, 2);
        EXPECT_EQ(v->rows, 0);
        // Scalar to one dimension with a value: a row vector of one.
        ModelNode* s = add_node(doc, kValueNode, "S", {});
        set_table(doc, s, 1, {"5"}, 1);
        // The single value needs no padding or cutting here: it becomes the only column.
        ASSERT_TRUE(convert_value_dimensions(doc, *s, 1, yes));
        EXPECT_EQ(s->columns, 1);
        EXPECT_EQ(s->dimensions, 1);
    }
}

}  // namespace
}  // namespace jov
