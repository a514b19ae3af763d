// Linked value nodes: the spiral placement of a batch, and nodes made from a workbook's ranges
// with their links and data.
#include "links/linked_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "links/link_sources.h"
#include "links/link_utilities.h"
#include "model/string_table.h"
#include "tests/model/model_fixture.h"
#include "tests/support/test_host.h"
#include "views/diagram_geometry.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

bool overlap(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

class LinkedValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.pathName = "/models/work.da";
        doc.workspace = &workspace;
        doc.infl_unit = 10;
        doc.infl_grid_size = 4;
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
        host.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDYES;
        };
    }
    void TearDown() override { error_state.batch_mode = saved_batch_; }

    CJovDoc workspace;
    CDrawDoc doc;
    fixture::TestHost host;
    std::vector<std::string> boxes;

private:
    int saved_batch_ = 0;
};

TEST_F(LinkedValuesTest, GapsFollowTheDiagramGrid) {
    EXPECT_EQ(node_gap_x(doc), 80);  // 2 grids of 4 units of 10
    EXPECT_EQ(node_gap_y(doc), 60);
}

// The first node keeps its place; the second starts the first side to its right at the same
// top, and, lying outside the bounds, turns the spiral at once; the rest never overlap.
TEST_F(LinkedValuesTest, ABatchFormsASpiralWithoutOverlaps) {
    linked_node_placement().step = 0;
    ModelNode* first = create_linked_value_node(doc, "First", 500, 300);
    EXPECT_EQ(first->x, 500);
    EXPECT_EQ(first->y, 300);
    EXPECT_EQ(first->cx, 500);
    EXPECT_EQ(first->role_flags & 0x20, 0x20u);
    EXPECT_EQ(linked_node_placement().step, 1);
    const Rect f = first->box;

    ModelNode* second = create_linked_value_node(doc, "Second", 0, 0);
    EXPECT_EQ(second->box.left, f.right + node_gap_x(doc));
    EXPECT_EQ(second->box.top, f.top);
    EXPECT_EQ(linked_node_placement().step, 2);
    EXPECT_EQ(second->cx, second->x);

    // The third goes along side 2: its left at the second's left, its bottom a gap below the
    // second's top.
    ModelNode* third = create_linked_value_node(doc, "Third", 0, 0);
    EXPECT_EQ(third->box.left, second->box.left);
    EXPECT_EQ(third->box.bottom, second->box.top - node_gap_y(doc));

    std::vector<ModelNode*> nodes = {first, second, third};
    for (int i = 0; i < 20; ++i) nodes.push_back(create_linked_value_node(doc, "Node" + std::to_string(i), 0, 0));
    for (std::size_t i = 0; i < nodes.size(); ++i)
        for (std::size_t j = i + 1; j < nodes.size(); ++j)
            EXPECT_FALSE(overlap(nodes[i]->box, nodes[j]->box)) << i << " and " << j;
    // Every node is in the value list, in the order made.
    int k = 0;
    for (ModelNode* n = doc.node_first[kValueNode]; n; n = n->next) EXPECT_EQ(n, nodes[static_cast<std::size_t>(k++)]);
    EXPECT_EQ(k, 23);
    // The drawing extent holds them all.
    for (ModelNode* n : nodes) {
        EXPECT_LE(doc.infl_bbox.min_x, n->box.left);
        EXPECT_GE(doc.infl_bbox.max_x, n->box.right);
    }
}

TEST_F(LinkedValuesTest, WithoutAResetTheSpiralGoesOn) {
    linked_node_placement().step = 0;
    create_linked_value_node(doc, "A", 0, 0);
    ModelNode* b = create_linked_value_node(doc, "B", 0, 0);
    const LinkedNodePlacement before = linked_node_placement();
    ModelNode* c = create_linked_value_node(doc, "C", 0, 0);
    EXPECT_NE(c->box.left, 0 - (c->box.right - c->box.left) / 2);  // moved, not at the origin
    EXPECT_EQ(before.step, 2);
    EXPECT_EQ(c->box.left, b->box.left);
}

TEST_F(LinkedValuesTest, RangeEntriesSplitAtSlashes) {
    const RangeNameEntry e = split_range_name_entry("Rates/=Sheet1!$B$2:$E$4/Value/12/3/4");
    EXPECT_EQ(e.name, "Rates");
    EXPECT_EQ(e.location, "Sheet1!$B$2:$E$4");
    EXPECT_EQ(e.type, "Value");
    EXPECT_EQ(e.count, 12);
    EXPECT_EQ(e.rows, 3);
    EXPECT_EQ(e.columns, 4);
}

// A reader standing for the spreadsheet: the values each range holds.
int read_values(const std::string& workbook, const std::string& reference, int, std::vector<double>& numbers,
                std::vector<std::string>& texts) {
    EXPECT_EQ(workbook, "/models/book.xlsx");
    if (reference == "Sheet1!Total") {
        numbers = {42.5};
        return 1;
    }
    if (reference == "Sheet1!Rates") {
        numbers.clear();
        for (int i = 1; i <= 12; ++i) numbers.push_back(i * 0.5);
        return 1;
    }
    if (reference == "Sheet1!Flag") {
        numbers = {1};
        return 2;
    }
    if (reference == "Sheet1!Label") {
        texts = {"North"};
        return 3;
    }
    return 0;
}

TEST_F(LinkedValuesTest, CalculationLinkedValuesTakeTheRangesShapesAndValues) {
    const std::vector<RangeNameEntry> ranges = {
        split_range_name_entry("Total/=Sheet1!$B$2/Value/1/1/1"),
        split_range_name_entry("Rates/=Sheet1!$B$4:$E$6/Value/12/3/4"),
        split_range_name_entry("Calc/='Sheet1'!$C$9/Formula/1/1/1"),
        split_range_name_entry("Row/=Sheet1!$A$20:$E$20/Formula/5/1/5"),
        split_range_name_entry("Flag/=Sheet1!$A$1/Value/1/1/1"),
        split_range_name_entry("Label/=Sheet1!$A$2/Value/1/1/1"),
        split_range_name_entry("Empty/=Sheet1!$A$3/Value/1/1/1"),
    };
    LinkedValuesRequest request;
    request.workbook = "book.xlsx";
    request.resolved_path = "/models/book.xlsx";
    request.link_kind = 0;
    const LinkedValuesResult r = create_linked_values(doc, ranges, request, read_values);
    ASSERT_EQ(r.nodes.size(), 6u);
    EXPECT_EQ(r.failed, std::vector<std::string>{"Empty"});
    EXPECT_EQ(failed_ranges_text(r.failed),
              "Linked values were not created for the following ranges because they either have no data or contain "
              "an invalid data type:\n   Empty");

    ModelNode* total = r.nodes[0];
    EXPECT_STREQ(total->definition, "Sheet1!Total");
    EXPECT_EQ(fixture::entries(total, 1), std::vector<std::string>{"42.5"});
    EXPECT_EQ(total->flags & NODE_SPREADSHEET_CALC_LINK, NODE_SPREADSHEET_CALC_LINK);

    ModelNode* rates = r.nodes[1];
    EXPECT_EQ(rates->dimensions, 2);
    EXPECT_EQ(rates->rows, 3);
    EXPECT_EQ(rates->columns, 4);
    const std::vector<std::string> twelve = fixture::entries(rates, 1);
    ASSERT_EQ(twelve.size(), 12u);
    EXPECT_EQ(twelve[0], "0.5");
    EXPECT_EQ(twelve[11], "6");

    ModelNode* calc = r.nodes[2];  // a single formula cell: a metric without data
    EXPECT_EQ(calc->tables[1], nullptr);
    EXPECT_STREQ(calc->definition, "Sheet1!Calc");

    ModelNode* row = r.nodes[3];  // a one-row formula range: a series "0;4;"
    EXPECT_EQ(row->dimensions, 1);
    EXPECT_EQ(row->instance_count, 1);
    EXPECT_EQ(fixture::entries(row, 1), std::vector<std::string>{"0;4;"});

    EXPECT_EQ(fixture::entries(r.nodes[4], 1), std::vector<std::string>{"@true"});
    EXPECT_EQ(fixture::entries(r.nodes[5], 1), std::vector<std::string>{"\"North\""});
    EXPECT_EQ(r.nodes[5]->flags & kNodeStringValue, kNodeStringValue);

    // One workbook source for all, used by each node's calculation link.
    ASSERT_NE(doc.link_sources, nullptr);
    EXPECT_EQ(doc.link_sources->next, nullptr);
    EXPECT_EQ(doc.link_sources->calc_count, 6);
    EXPECT_STREQ(doc.link_sources->name, "book.xlsx");
    // The range is found again as linked.
    EXPECT_EQ(find_node_linked_to_range(doc, "Rates", "book.xlsx", "'Sheet1'!$B$4", true), rates);
}

// An error while the nodes are made stops the loop; the nodes made and the ranges that failed
// before it are still given back, so that the closing warning names them. The reader raises
// here in place of the pool running out, which a test cannot bring about on demand.
int read_then_fail(const std::string& workbook, const std::string& reference, int lenient,
                   std::vector<double>& numbers, std::vector<std::string>& texts) {
    if (reference == "Sheet1!Broken") raise_error_text("Insufficient memory.");
    return read_values(workbook, reference, lenient, numbers, texts);
}

TEST_F(LinkedValuesTest, AnErrorKeepsTheNodesMadeAndTheRangesFailedBeforeIt) {
    const std::vector<RangeNameEntry> ranges = {
        split_range_name_entry("Total/=Sheet1!$B$2/Value/1/1/1"),
        split_range_name_entry("Empty/=Sheet1!$A$3/Value/1/1/1"),
        split_range_name_entry("Broken/=Sheet1!$A$4/Value/1/1/1"),
        split_range_name_entry("Label/=Sheet1!$A$2/Value/1/1/1"),
    };
    LinkedValuesRequest request;
    request.workbook = "book.xlsx";
    request.resolved_path = "/models/book.xlsx";
    LinkedValuesResult r;
    EXPECT_THROW(create_linked_values(doc, ranges, request, read_then_fail, r), JovError);
    ASSERT_EQ(r.nodes.size(), 1u);
    EXPECT_STREQ(r.nodes[0]->definition, "Sheet1!Total");
    EXPECT_EQ(r.failed, std::vector<std::string>{"Empty"});
    EXPECT_EQ(doc.FindNode("Label"), nullptr);
}

TEST_F(LinkedValuesTest, InitializationLinkedValuesWithPrefixAndProgramNames) {
    const std::vector<RangeNameEntry> ranges = {
        split_range_name_entry("Total/=Sheet1!$B$2/Value/1/1/1"),
        split_range_name_entry("Rates/=Sheet1!$B$4:$E$6/Value/12/3/4"),
    };
    LinkedValuesRequest request;
    request.workbook = "book.xlsx";
    request.resolved_path = "/models/book.xlsx";
    request.link_kind = 1;
    request.prefix_sheet = true;
    request.program_driver_nodes = true;
    const LinkedValuesResult r = create_linked_values(doc, ranges, request, read_values);
    ASSERT_EQ(r.nodes.size(), 2u);
    EXPECT_EQ(r.nodes[0]->GetName(true), "Sheet1 Total");
    EXPECT_STREQ(r.nodes[0]->portfolio_name, "Sheet1_Total");
    EXPECT_EQ(r.nodes[0]->flags & NODE_PROGRAM_DRIVER, NODE_PROGRAM_DRIVER);
    EXPECT_EQ(fixture::entries(r.nodes[0], 1), std::vector<std::string>{"=Sheet1!Total"});
    const std::vector<std::string> rates = fixture::entries(r.nodes[1], 1);
    ASSERT_EQ(rates.size(), 12u);
    EXPECT_EQ(rates[0], "=Sheet1!Rates");
    EXPECT_EQ(rates[1], "");
    EXPECT_EQ(r.nodes[0]->link_source, r.nodes[1]->link_source);
    EXPECT_EQ(r.nodes[0]->link_source->init_count, 2);
    EXPECT_EQ(r.nodes[0]->definition, nullptr);
}

}  // namespace
}  // namespace jov
