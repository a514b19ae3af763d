// The series grid's fill command against the cells each case should get, written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/draw_doc.h"
#include "nodedef/series_fill.h"
#include "nodedef/series_grid.h"
#include "tests/model/model_fixture.h"

namespace jov {
namespace {

using fixture::add_node;

// Makes a value node of a given shape. For one dimension, the size that is not zero decides the
// kind: columns give a row vector, rows a column vector. The interval count is left for the caller
// to set.
ModelNode* array_node(CDrawDoc& doc, const std::string& name, int dimensions, int rows, int columns) {
    ModelNode* v = add_node(doc, kValueNode, name, {});
    v->dimensions = dimensions;
    v->rows = rows;
    v->columns = columns;
    return v;
}

// Reads a whole grid column, empty cells included, so an expected list also shows which cells the
// fill left alone.
std::vector<std::string> column(const SeriesGrid& g, int c) {
    std::vector<std::string> out;
    for (int r = 0; r < g.RowCount(); ++r) out.push_back(g.Text(r, c));
    return out;
}

// Stands in for the user. The services hold a pointer to this object, so it must stay in place for
// as long as they are used; the tests keep it as a local that outlives the call.
struct Recorder {
    std::vector<std::string> said;
    int asked = 0;
    bool answer = true;
    FillServices services() {
        FillServices s;
        s.warn = [this](const std::string& t) { said.push_back(t); };
        s.ask_yes_no = [this](const std::string& t) {
            // Questions go into the same list as warnings, in the order they come; only the
            // counter tells them apart.
            said.push_back(t);
            ++asked;
            return answer;
        };
        s.interval_count = [](const std::string&) { return -1; };
        return s;
    }
};

TEST(SeriesFill, VectorFromARowVectorSourceIsCutToItsLength) {
    CDrawDoc doc;
    array_node(doc, "Sales", 1, 0, 3);
    SeriesGrid g = load_series_grid(*array_node(doc, "Page", 1, 0, 5));
    g.SetText(0, 0, "Sales");
    Recorder rec;
    // The default range covers the whole grid, and the result counts the first cell, which is
    // itself rewritten from "Sales" to "Sales[0]". The source has three values, so the last two of
    // the five rows stay empty.
    EXPECT_EQ(fill_series_range(doc, g, FillRange{}, rec.services()), 3);
    EXPECT_EQ(column(g, 0), (std::vector<std::string>{"Sales[0]", "Sales[1]", "Sales[2]", "", ""}));
    EXPECT_TRUE(rec.said.empty());
}

TEST(SeriesFill, UnknownBaseInAColumnVectorGetsTwoIndexes) {
    CDrawDoc doc;
    SeriesGrid g = load_series_grid(*array_node(doc, "Page", 1, 4, 0));
    ASSERT_TRUE(g.column_vector);
    g.SetText(0, 0, "X[2]");
    Recorder rec;
    // No node is named X, so no length limits the fill and all four rows are written. Counting
    // starts from the index typed, 2, and runs to 5; the second index is a constant 0 because the
    // page is a column vector.
    EXPECT_EQ(fill_series_range(doc, g, FillRange{}, rec.services()), 4);
    EXPECT_EQ(column(g, 0), (std::vector<std::string>{"X[2][0]", "X[3][0]", "X[4][0]", "X[5][0]"}));
}

TEST(SeriesFill, MatrixFromASmallerMatrix) {
    CDrawDoc doc;
    array_node(doc, "M", 2, 2, 3);
    SeriesGrid g = load_series_grid(*array_node(doc, "Page", 2, 3, 3));
    g.SetText(0, 0, "M");
    g.SetText(2, 1, "keep");
    Recorder rec;
    // Two rows by three columns of the source give six cells. The third row lies beyond the
    // source, so "keep" survives and, as it would not be overwritten, no question is asked.
    EXPECT_EQ(fill_series_range(doc, g, FillRange{}, rec.services()), 6);
    EXPECT_EQ(column(g, 0), (std::vector<std::string>{"M[0][0]", "M[1][0]", ""}));
    EXPECT_EQ(column(g, 2), (std::vector<std::string>{"M[0][2]", "M[1][2]", ""}));
    EXPECT_EQ(g.Text(2, 1), "keep");
    EXPECT_EQ(rec.asked, 0);
}

TEST(SeriesFill, BlockSelectionIsFilledExactly) {
    CDrawDoc doc;
    array_node(doc, "V", 1, 0, 10);
    SeriesGrid g = load_series_grid(*array_node(doc, "Page", 1, 0, 4));
    g.SetText(1, 0, "V[4]");
    g.SetText(2, 0, "old");
    g.SetText(3, 0, "below");
    FillRange range;
    // The pattern is taken from the first cell of the block, not of the grid. V has values enough
    // to go on past V[5], so it is the bottom of the block that protects "below".
    range.block = true;
    range.top = 1;
    range.bottom = 2;
    Recorder rec;
    // The second cell has text: asked first; No leaves the grid alone.
    rec.answer = false;
    EXPECT_EQ(fill_series_range(doc, g, range, rec.services()), 0);
    EXPECT_EQ(rec.said, std::vector<std::string>{"Existing data in cells will be overwritten. Continue?"});
    EXPECT_EQ(g.Text(2, 0), "old");
    rec.answer = true;
    EXPECT_EQ(fill_series_range(doc, g, range, rec.services()), 2);
    EXPECT_EQ(column(g, 0), (std::vector<std::string>{"", "V[4]", "V[5]", "below"}));
}

TEST(SeriesFill, DollarIndexInIntervalsCopiesThePattern) {
    CDrawDoc doc;
    ModelNode* page = array_node(doc, "Page", 1, 0, 0);
    // Set before loading, because the grid takes its shape from the node: three interval rows,
    // whose expressions stand in column 2 after the two bounds.
    page->instance_count = 3;
    SeriesGrid g = load_series_grid(*page);
    g.SetText(0, 2, "Price[$]");
    Recorder rec;
    // The "$" index is copied as it stands instead of counting up, so the rows hold identical
    // texts.
    EXPECT_EQ(fill_series_range(doc, g, FillRange{}, rec.services()), 3);
    EXPECT_EQ(column(g, 2), (std::vector<std::string>(3, "Price[$]")));
}

TEST(SeriesFill, MatrixPageFromAVector) {
    CDrawDoc doc;
    array_node(doc, "Col", 1, 3, 0);
    array_node(doc, "Row", 1, 0, 2);
    // A source as long as the range's rows fills the left column downwards.
    SeriesGrid g = load_series_grid(*array_node(doc, "Page", 2, 3, 3));
    g.SetText(0, 0, "Col");
    Recorder rec;
    EXPECT_EQ(fill_series_range(doc, g, FillRange{}, rec.services()), 3);
    // The source's three rows match the page's three, and as a column vector it is written with
    // two indexes.
    EXPECT_EQ(column(g, 0), (std::vector<std::string>{"Col[0][0]", "Col[1][0]", "Col[2][0]"}));
    EXPECT_EQ(g.Text(0, 1), "");
    // Any other length fills the top row to the right.
    SeriesGrid h = load_series_grid(*array_node(doc, "Page2", 2, 3, 3));
    h.SetText(0, 0, "Row");
    // Two values do not match three rows, so the fill runs across. It stops after Row[1] and
    // leaves the third column empty.
    EXPECT_EQ(fill_series_range(doc, h, FillRange{}, rec.services()), 2);
    EXPECT_EQ(h.Text(0, 0), "Row[0]");
    EXPECT_EQ(h.Text(0, 1), "Row[1]");
    EXPECT_EQ(h.Text(0, 2), "");
    EXPECT_EQ(h.Text(1, 0), "");
}

TEST(SeriesFill, EmptyFirstCellAndExhaustedSource) {
    CDrawDoc doc;
    array_node(doc, "V", 1, 0, 3);
    SeriesGrid g = load_series_grid(*array_node(doc, "Page", 1, 0, 3));
    Recorder rec;
    EXPECT_EQ(fill_series_range(doc, g, FillRange{}, rec.services()), 0);
    EXPECT_EQ(rec.said, std::vector<std::string>{"Please specify data to fill."});
    // The recorder still holds the first warning, which would spoil the check for silence below.
    rec.said.clear();
    g.SetText(0, 0, "V[3]");
    g.SetText(1, 0, "x");
    // V has indexes 0 to 2, so starting at 3 leaves nothing to write. The fill returns 0 before
    // any question about overwriting "x".
    EXPECT_EQ(fill_series_range(doc, g, FillRange{}, rec.services()), 0);
    EXPECT_TRUE(rec.said.empty());
    EXPECT_EQ(g.Text(1, 0), "x");
}

}  // namespace
}  // namespace jov
