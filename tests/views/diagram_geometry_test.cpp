// The diagram canvas's geometry and edits on the plain measurer (every character 20 units
// wide, lines 40 high), checked against answers worked by hand: label wrapping, where an arc
// meets its node's outline and its arrowhead, arc and node hit tests, default arc kinds, the
// node clipboard block pasted into the same and into another model, and arranging.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "model/draw_doc.h"
#include "model/string_table.h"
#include "tests/support/raised_error.h"
#include "tests/support/test_host.h"
#include "views/diagram_arrange.h"
#include "views/diagram_edit.h"
#include "views/diagram_geometry.h"
#include "views/node_clipboard.h"

namespace jov {
namespace {

ModelNode* node_at(CDrawDoc& doc, int kind, const std::string& name, double x, double y, int half_w, int half_h) {
    ModelNode* n = doc.AddNode(kind, name);
    n->cx = x;
    n->cy = y;
    n->x = static_cast<std::int32_t>(x);
    n->y = static_cast<std::int32_t>(y);
    n->box = Rect{n->x - half_w, n->y - half_h, n->x + half_w, n->y + half_h};
    n->role_flags |= kRoleMeasured;
    return n;
}

double distance_to_line(double px, double py, double ax, double ay, double bx, double by) {
    return std::fabs((bx - ax) * (ay - py) - (ax - px) * (by - ay)) / std::hypot(bx - ax, by - ay);
}

TEST(DiagramGeometry, UnderscoredNamesWrapIntoRoughlySquareLabels) {
    const ModelCanvas plain;
    const LogFont font{};
    // Whole name 28 x 20 = 560 wide, 40 high: target round(sqrt(560 * 40) * 1.4) = 210. Words
    // join while their widths (a blank counted) stay within it.
    EXPECT_EQ(wrap_node_label(plain, font, "Net_Present_Value_of_Project"), "Net\r\nPresent\r\nValue of\r\nProject");
    EXPECT_EQ(wrap_node_label(plain, font, "Profit"), "Profit");
    EXPECT_EQ(wrap_node_label(plain, font, "A_B"), "A B");
}

TEST(DiagramGeometry, StraightArcEndsOnTheEllipseWithItsHeadAcrossTheLine) {
    CDrawDoc doc;
    ModelNode* from = node_at(doc, kDecisionNode, "From", -500, -300, 80, 60);
    ModelNode* to = node_at(doc, kChanceNode, "To", 0, 0, 100, 75);
    ModelArc* arc = doc.NewArc(kArcInformation, from, to);
    compute_arc_path(doc, arc);
    ASSERT_EQ(arc->segment_count, 1);
    // The centre line meets the ellipse (x/100)^2 + (y/75)^2 = 1 at t = 1/sqrt(41) of the way
    // to the other centre: (-78.09, -46.85), cut towards zero.
    const double t = 1.0 / std::sqrt(41.0);
    EXPECT_EQ(arc->head_tip[0], static_cast<std::int32_t>(-500 * t));
    EXPECT_EQ(arc->head_tip[1], static_cast<std::int32_t>(-300 * t));
    EXPECT_EQ(arc->segments[2], arc->head_tip[0]);
    EXPECT_EQ(arc->segments[3], arc->head_tip[1]);
    // The head is 40 long (one line height); its back corners lie 10 either side of the line.
    EXPECT_NEAR(std::hypot(arc->head_base[0] - arc->head_tip[0], arc->head_base[1] - arc->head_tip[1]), 40, 1);
    EXPECT_NEAR(distance_to_line(arc->head_left[0], arc->head_left[1], -500, -300, 0, 0), 10, 1);
    EXPECT_NEAR(distance_to_line(arc->head_right[0], arc->head_right[1], -500, -300, 0, 0), 10, 1);
    EXPECT_NEAR(distance_to_line(arc->head_base[0], arc->head_base[1], -500, -300, 0, 0), 0, 1);
    EXPECT_TRUE(arc->flags & kArcPathValid);

    // A vertical arc into a rectangle ends at the middle of its upper edge.
    ModelNode* above = node_at(doc, kValueNode, "Above", 0, 500, 80, 60);
    ModelNode* box = node_at(doc, kDecisionNode, "Box", 0, -800, 80, 60);
    ModelArc* down = doc.NewArc(kArcInformation, above, box);
    compute_arc_path(doc, down);
    EXPECT_EQ(down->head_tip[0], 0);
    EXPECT_EQ(down->head_tip[1], -800 + 60);
}

TEST(DiagramGeometry, ArcsAreHitWithinTenUnitsMeasuredUpright) {
    CDrawDoc doc;
    // Boxes of no size: the arc runs from centre to centre.
    ModelNode* a = node_at(doc, kDecisionNode, "A", 0, 0, 0, 0);
    ModelNode* b = node_at(doc, kValueNode, "B", 1000, 500, 0, 0);
    ModelArc* arc = doc.NewArc(kArcInformation, a, b);
    compute_arc_path(doc, arc);
    // The line y = x / 2: at x = 400 it passes y = 200.
    EXPECT_EQ(arc_at_point(doc, 400, 209), arc);
    EXPECT_EQ(arc_at_point(doc, 400, 191), arc);
    EXPECT_EQ(arc_at_point(doc, 400, 210), nullptr);
    EXPECT_EQ(arc_at_point(doc, 400, 190), nullptr);
    // Hidden ends take the arc out of the test.
    b->flags |= kNodeHidden;
    EXPECT_EQ(arc_at_point(doc, 400, 200), nullptr);
}

TEST(DiagramGeometry, OverlappingNodesGiveTheOneDrawnLastAndANodeBeatsItsCollection) {
    CDrawDoc doc;
    ModelNode* first = node_at(doc, kDecisionNode, "First", 0, 0, 100, 75);
    ModelNode* second = node_at(doc, kChanceNode, "Second", 50, 0, 100, 75);
    first->drawn_at = 20;
    second->drawn_at = 10;
    EXPECT_EQ(node_at_point(doc, 25, 0, false), first);
    second->drawn_at = 30;
    EXPECT_EQ(node_at_point(doc, 25, 0, false), second);
    EXPECT_EQ(node_at_point(doc, -90, 0, false), first);
    EXPECT_EQ(node_at_point(doc, 500, 0, false), nullptr);
    // A collection drawn later still loses to a node inside it.
    ModelNode* collection = node_at(doc, kValueNode, "Group", 0, 0, 400, 300);
    collection->flags |= kNodeCollection;
    collection->drawn_at = 99;
    EXPECT_EQ(node_at_point(doc, 25, 0, false), second);
    EXPECT_EQ(node_at_point(doc, 300, 200, false), collection);
}

TEST(DiagramGeometry, TheCollapseBoxCollapsesAndExpandsACollection) {
    fixture::TestHost host;
    CDrawDoc doc;
    ModelNode* collection = node_at(doc, kValueNode, "Group", 0, 0, 400, 300);
    collection->flags |= kNodeCollection;
    ModelNode* member = node_at(doc, kChanceNode, "Member", 100, 0, 80, 60);
    ModelNode* outside = node_at(doc, kDecisionNode, "Outside", 900, 0, 80, 60);
    ASSERT_NE(doc.NewArc(kArcMembership, collection, member), nullptr);
    // The box sits at the upper left, 2 units in from both edges.
    const Rect square = doc.GetCollapseBoxRect(collection);
    EXPECT_EQ(square.left, -398);
    EXPECT_EQ(square.bottom, 298);
    const double in_x = (square.left + square.right) / 2.0, in_y = (square.top + square.bottom) / 2.0;
    EXPECT_TRUE(in_collapse_box(doc, collection, in_x, in_y));
    EXPECT_FALSE(in_collapse_box(doc, collection, 0, 0));
    EXPECT_FALSE(in_collapse_box(doc, member, in_x, in_y));

    doc.Select(kSelNode, member, false);
    doc.Select(kSelNode, outside, false);
    doc.Select(kSelNode, collection, false);
    toggle_collection_collapse(doc, collection);
    EXPECT_TRUE(collection->flags & kNodeCollapsed);
    EXPECT_TRUE(member->flags & kNodeHidden);
    EXPECT_FALSE(outside->flags & kNodeHidden);
    // The hidden member leaves the selection; two items stay selected.
    EXPECT_EQ(doc.FindSelected(kSelNode, member), nullptr);
    EXPECT_EQ(doc.CountSelectedItems(true), 2);
    EXPECT_TRUE(doc.edit_flags & kEditMultiSelect);
    // Collapsed, the collection is its title line at the old upper left corner; the centre
    // follows it. The stored box stays for the next expansion.
    EXPECT_DOUBLE_EQ(collection->cy, 300 - doc.half_char_height);
    EXPECT_GT(collection->cx, -400);
    EXPECT_LT(collection->cx, 0);
    EXPECT_EQ(collection->box.left, -400);
    EXPECT_EQ(collection->box.right, 400);

    toggle_collection_collapse(doc, collection);
    EXPECT_FALSE(collection->flags & kNodeCollapsed);
    EXPECT_FALSE(member->flags & kNodeHidden);
    EXPECT_DOUBLE_EQ(collection->cx, 0);
    EXPECT_DOUBLE_EQ(collection->cy, 0);
    EXPECT_EQ(collection->x, 0);
    EXPECT_EQ(collection->y, 0);
}

// The strategy table's decisions stand in one row of equal boxes along the table's lower edge,
// centred under it, and follow the table when it moves. The sizes each label needs are those
// of ordinary decisions of the same names; the row is worked out from them by hand.
TEST(DiagramGeometry, StrategyTableLaysItsDecisionsOutInARowUnderItsLabel) {
    CDrawDoc doc;
    ModelNode* table = doc.AddNode(kDecisionNode, "Strategy Table");
    ModelNode* first = doc.AddNode(kDecisionNode, "Decision1");
    ModelNode* second = doc.AddNode(kDecisionNode, "Longer_Decision_Name_Here");
    table->x = 100, table->y = 200, table->cx = 100, table->cy = 200;
    first->x = -900, first->y = 50, first->cx = -900, first->cy = 50;
    second->x = 700, second->y = -400, second->cx = 700, second->cy = -400;
    table->role_flags |= kRoleStrategyTable;
    first->role_flags |= kRoleStrategyColumn;
    second->role_flags |= kRoleStrategyColumn;
    doc.strategy.node = table;
    doc.strategy.column_count = 2;
    doc.strategy.columns[0] = first;
    doc.strategy.columns[1] = second;
    ModelNode* v = node_at(doc, kValueNode, "V", 0, -1500, 80, 60);
    ModelArc* arc = doc.NewArc(kArcValues, first, v);

    // Reference sizes: the same labels on decisions that belong to no table.
    CDrawDoc plain;
    const auto size_of = [&plain](const char* name) {
        ModelNode* n = plain.AddNode(kDecisionNode, name);
        layout_node_label(plain, n, true);
        return std::pair<std::int32_t, std::int32_t>(n->box.right - n->box.left, n->box.bottom - n->box.top);
    };
    const auto [table_w, c] = size_of("Strategy Table");
    const auto [w1, h1] = size_of("Decision1");
    const auto [w2, h2] = size_of("Longer_Decision_Name_Here");
    ASSERT_NE(w1, w2);
    const std::int32_t d = std::max(w1, w2), e = std::max(h1, h2);
    (void)table_w;

    measure_diagram_nodes(doc);
    const std::int32_t x0 = 100 - 2 * d / 2;
    const std::int32_t row_bottom = 200 - c / 2;
    EXPECT_EQ(table->box.left, x0);
    EXPECT_EQ(table->box.right, x0 + 2 * d);
    EXPECT_EQ(table->box.top, row_bottom);
    EXPECT_EQ(table->box.bottom - table->box.top, c);
    for (int i = 0; i < 2; ++i) {
        const ModelNode* column = doc.strategy.columns[i];
        EXPECT_EQ(column->box.left, x0 + i * d) << i;
        EXPECT_EQ(column->box.right, x0 + (i + 1) * d) << i;
        EXPECT_EQ(column->box.bottom, row_bottom) << i;
        EXPECT_EQ(column->box.top, row_bottom - e) << i;
        EXPECT_EQ(column->x, x0 + i * d + d / 2) << i;
        EXPECT_EQ(column->y, row_bottom - e + e / 2) << i;
        EXPECT_DOUBLE_EQ(column->cx, column->x) << i;
    }
    // The arc from the first decision starts where the decision now stands.
    compute_arc_path(doc, arc);
    ASSERT_GT(arc->segment_count, 0);
    EXPECT_EQ(arc->segments[0], first->x);
    EXPECT_EQ(arc->segments[1], first->y);

    // Measuring a table decision alone keeps its box; moving the table carries the row along.
    const Rect kept = first->box;
    layout_node_label(doc, first, true);
    EXPECT_EQ(first->box.left, kept.left);
    EXPECT_EQ(first->box.top, kept.top);
    move_diagram_node(table, 300, -100);
    measure_diagram_nodes(doc);
    EXPECT_EQ(first->box.left, kept.left + 300);
    EXPECT_EQ(first->box.top, kept.top - 100);
    EXPECT_EQ(second->box.left, kept.left + 300 + d);
}

TEST(DiagramGeometry, NewArcsTakeTheDefaultInfluenceOfTheirTarget) {
    CDrawDoc doc;
    ModelNode* chance = node_at(doc, kChanceNode, "C", 0, 0, 10, 10);
    chance->SetStateNames({"a", "b"}, doc.pool);
    ModelNode* target = node_at(doc, kChanceNode, "T", 0, 0, 10, 10);
    ModelNode* value = node_at(doc, kValueNode, "V", 0, 0, 10, 10);
    struct Case {
        std::uint32_t defaults;
        const ModelNode* from;
        const ModelNode* to;
        std::uint32_t tool;
        std::uint32_t flags;
    } cases[] = {
        {0x200 | 0x100, chance, target, 5, 0x7},  // values, probabilities, dependence
        {0x200, chance, target, 5, 0x2},          // probabilities only: no dependence from a chance node
        {0, chance, target, 5, 0x4},
        {0x1000, chance, value, 5, 0x5},
        {0x1000, value, target, 4, 0x4},          // from a value node: no kind bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(new_arc_flags(c.defaults, c.from, c.to, c.tool), c.flags) << c.defaults << " " << c.to->kind;
    // A target defined otherwise than by its own tables (here a dummy) gets the dependence bit only.
    value->flags |= kNodeDummy;
    EXPECT_EQ(new_arc_flags(0x1000, chance, value, 5), 0x4u);
}

// Market and Invest feed Profit.
struct ThreeNodes {
    CDrawDoc doc;
    ModelNode* invest;
    ModelNode* market;
    ModelNode* profit;
    ThreeNodes() {
        invest = node_at(doc, kDecisionNode, "Invest", -300, 100, 80, 60);
        market = node_at(doc, kChanceNode, "Market", -300, -100, 80, 60);
        profit = node_at(doc, kValueNode, "Profit", 200, 0, 80, 60);
        invest->SetStateNames({"Yes", "No"}, doc.pool);
        market->SetStateNames({"Good", "Bad"}, doc.pool);
        store_string_table(doc.pool, *market, 0, {"0.6", "0.4"}, 2);
        doc.NewArc(kArcValues | kArcInformation, invest, profit);
        doc.NewArc(kArcValues | kArcInformation, market, profit);
        store_string_table(doc.pool, *profit, 1, {"100", "-50", "0", "0"}, 2);
    }
};

int arcs_into(const ModelNode* n) {
    int k = 0;
    for (const ModelArc* a = n->first_in_arc; a; a = a->in_next) ++k;
    return k;
}

TEST(NodeClipboard, OneNodeWithItsInfluencesPastesIntoItsOwnAndAnotherModel) {
    fixture::TestHost host;
    ThreeNodes source;
    source.doc.Select(kSelNode, source.profit, false);
    const NodeClipboardSource from{7, 1234};
    const std::vector<unsigned char> block = write_nodes_clipboard(source.doc, from);
    // Three records (Profit and the two nodes feeding it), no arc records.
    const std::size_t texts = 6 + 0 + 14 + 6 + 10 + 6 + 8 + 9;  // names, states, tables
    EXPECT_GE(block.size(), 3 * kNodeClipboardHeaderBytes + texts - 14);

    // Back into the same model: one new node, named as a copy, shifted, fed by the originals.
    EXPECT_EQ(read_nodes_clipboard(source.doc, block, from), 1);
    EXPECT_EQ(source.doc.NodeCount(), 4);
    ModelNode* copy = source.doc.node_last[kValueNode];
    EXPECT_EQ(copy->GetName(true), "Profit (copy)");
    EXPECT_DOUBLE_EQ(copy->cx, 300);
    EXPECT_DOUBLE_EQ(copy->cy, 75);
    EXPECT_EQ(arcs_into(copy), 2);
    EXPECT_EQ(copy->first_in_arc->from, source.invest);
    EXPECT_NE(copy->tables[1], nullptr);

    // Into another model: three new nodes; the influencing ones come without data.
    CDrawDoc other;
    EXPECT_EQ(read_nodes_clipboard(other, block, NodeClipboardSource{8, 1234}), 3);
    ModelNode* pasted = other.node_first[kValueNode];
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->GetName(true), "Profit");
    EXPECT_EQ(arcs_into(pasted), 2);
    EXPECT_EQ(other.node_first[kChanceNode]->tables[0], nullptr);
    EXPECT_EQ(other.node_first[kChanceNode]->state_count, 2);
    EXPECT_EQ(pasted->first_in_arc->flags, kArcValues | kArcInformation);
}

TEST(NodeClipboard, ASelectionKeepsOnlyArcsWhoseInfluencesAreAllCopied) {
    fixture::TestHost host;
    ThreeNodes source;
    source.doc.Select(kSelNode, source.market, false);
    source.doc.Select(kSelNode, source.profit, false);
    const std::vector<unsigned char> block = write_nodes_clipboard(source.doc, NodeClipboardSource{7, 1});
    CDrawDoc other;
    EXPECT_EQ(read_nodes_clipboard(other, block, NodeClipboardSource{9, 1}), 2);
    // Profit has an influence from Invest, which was not copied: its data and arcs stay behind.
    ModelNode* profit = other.node_first[kValueNode];
    EXPECT_EQ(profit->tables[1], nullptr);
    EXPECT_EQ(arcs_into(profit), 0);
    EXPECT_NE(other.node_first[kChanceNode]->tables[0], nullptr);
    EXPECT_EQ(other.CountSelectedNodes(true), 2);
}

TEST(NodeClipboard, PastedCopiesInTheirOwnModelAreNamedOnASecondLine) {
    fixture::TestHost host;
    ThreeNodes source;
    source.doc.Select(kSelNode, source.profit, false);
    const NodeClipboardSource from{7, 1234};
    const std::vector<unsigned char> block = write_nodes_clipboard(source.doc, from);
    // Market no longer matches its record (another state count): it is pasted anew and, like
    // every node pasted back into its own model, named with "(copy)" on a line of its own.
    source.market->SetStateNames({"Good", "Bad", "Fair"}, source.doc.pool);
    EXPECT_EQ(read_nodes_clipboard(source.doc, block, from), 2);
    ModelNode* copy = source.doc.node_last[kValueNode];
    EXPECT_EQ(std::string(copy->name, static_cast<std::size_t>(copy->name_length)), "Profit\r\n(copy)");
    ModelNode* market = source.doc.node_last[kChanceNode];
    ASSERT_NE(market, source.market);
    EXPECT_EQ(std::string(market->name, static_cast<std::size_t>(market->name_length)), "Market\r\n(copy)");
    EXPECT_TRUE(ModelNode::HasArcTo(copy, source.invest, ~0u));
    EXPECT_TRUE(ModelNode::HasArcTo(copy, market, ~0u));
    EXPECT_FALSE(ModelNode::HasArcTo(copy, source.market, ~0u));
}

// A node whose name has no room left for the copy's second line makes the whole paste back
// into its own model refuse as damaged before any node is added; into another model it pastes.
TEST(NodeClipboard, ANameWithNoRoomForTheCopyLineRefusesThePasteBeforeAnyNode) {
    fixture::TestHost host;
    ThreeNodes source;
    const std::string longest(0x7FFF, 'n');
    ModelNode* wide = node_at(source.doc, kChanceNode, longest.c_str(), 0, 300, 80, 60);
    source.doc.edit_flags |= kEditMultiSelect;
    source.doc.Select(kSelNode, source.invest, false);
    source.doc.Select(kSelNode, wide, false);
    const NodeClipboardSource from{7, 1};
    const std::vector<unsigned char> block = write_nodes_clipboard(source.doc, from);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(raised_text([&] { read_nodes_clipboard(source.doc, block, from); }), "Damaged clipboard data.");
    EXPECT_EQ(source.doc.NodeCount(), 4);
    CDrawDoc other;
    EXPECT_EQ(read_nodes_clipboard(other, block, NodeClipboardSource{8, 1}), 2);
    EXPECT_EQ(other.node_first[kChanceNode]->name_length, 0x7FFF);
}

LinkSource* link_source(CDrawDoc& doc, const char* name, std::uint16_t flags) {
    auto* s = static_cast<LinkSource*>(pool_alloc_checked(doc.pool, sizeof(LinkSource)));
    std::memset(s, 0, sizeof(LinkSource));
    s->name = pool_strdup_checked(doc.pool, name, static_cast<std::uint32_t>(std::strlen(name)));
    s->flags = flags;
    s->next = doc.link_sources;
    doc.link_sources = s;
    return s;
}

std::int32_t i32_at(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(NodeClipboard, LinksTravelWithTheNodes) {
    fixture::TestHost host;
    ThreeNodes source;
    // Profit is defined by a macro of a workbook; Market reads its data from a database.
    source.profit->definition_source = link_source(source.doc, "Plan.xlsx", 0);
    source.profit->definition = pool_strdup_checked(source.doc.pool, "XLMACRO.CALCULATE", 17);
    source.market->link_source = link_source(source.doc, "Sales|Region", 0x1);
    source.doc.Select(kSelNode, source.profit, false);
    const std::vector<unsigned char> block = write_nodes_clipboard(source.doc, NodeClipboardSource{7, 1});
    // Profit's header: the source name, the definition; no shared source.
    EXPECT_EQ(i32_at(block, 90), 9);
    EXPECT_EQ(i32_at(block, 94), 17);
    EXPECT_EQ(i32_at(block, 124), 0);

    CDrawDoc other;
    EXPECT_EQ(read_nodes_clipboard(other, block, NodeClipboardSource{8, 1}), 3);
    ModelNode* profit = other.node_first[kValueNode];
    ASSERT_NE(profit->definition_source, nullptr);
    EXPECT_STREQ(profit->definition_source->name, "Plan.xlsx");
    EXPECT_EQ(profit->definition_source->flags, 0);
    EXPECT_STREQ(profit->definition, "XLMACRO.CALCULATE");
    ModelNode* market = other.node_first[kChanceNode];
    ASSERT_NE(market->link_source, nullptr);
    EXPECT_STREQ(market->link_source->name, "Sales|Region");
    EXPECT_EQ(market->link_source->flags, 0x1);
    EXPECT_EQ(other.node_first[kDecisionNode]->link_source, nullptr);

    // A second paste reuses the two sources the model now has.
    EXPECT_EQ(read_nodes_clipboard(other, block, NodeClipboardSource{8, 1}), 3);
    EXPECT_EQ(other.node_last[kValueNode]->definition_source, profit->definition_source);
    EXPECT_EQ(other.node_last[kChanceNode]->link_source, market->link_source);
    int sources = 0;
    for (LinkSource* s = other.link_sources; s; s = s->next) ++sources;
    EXPECT_EQ(sources, 2);
}

TEST(NodeClipboard, ADamagedBlockIsRefusedBeforeAnythingIsAdded) {
    fixture::TestHost host;
    ThreeNodes source;
    source.doc.Select(kSelNode, source.profit, false);
    std::vector<unsigned char> block = write_nodes_clipboard(source.doc, NodeClipboardSource{7, 1});
    CDrawDoc other;
    for (std::size_t cut : {std::size_t{0}, std::size_t{10}, kNodeClipboardHeaderBytes, block.size() - 1}) {
        std::vector<unsigned char> short_block(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(read_nodes_clipboard(other, short_block, NodeClipboardSource{}), JovError) << cut;
        EXPECT_EQ(other.NodeCount(), 0) << cut;
    }
    // A name length beyond the block.
    block[12] = 0xFF;
    block[13] = 0x7F;
    EXPECT_THROW(read_nodes_clipboard(other, block, NodeClipboardSource{}), JovError);
    EXPECT_EQ(other.NodeCount(), 0);
}

TEST(DiagramArrange, CoincidentNodesSeparateAndLayersPointDown) {
    fixture::TestHost host;
    CDrawDoc doc;
    ModelNode* a = node_at(doc, kDecisionNode, "A", 0, 0, 80, 60);
    ModelNode* b = node_at(doc, kDecisionNode, "B", 0, 0, 80, 60);
    arrange_diagram(doc, ArrangeMode::kFree);
    EXPECT_GT(std::hypot(a->cx - b->cx, a->cy - b->cy), 100);

    CDrawDoc chain;
    ModelNode* top = node_at(chain, kDecisionNode, "Top", 0, 0, 80, 60);
    ModelNode* middle = node_at(chain, kChanceNode, "Middle", 10, 0, 80, 60);
    ModelNode* bottom = node_at(chain, kValueNode, "Bottom", 20, 0, 80, 60);
    chain.NewArc(kArcInformation, top, middle);
    chain.NewArc(kArcInformation, middle, bottom);
    arrange_diagram(chain, ArrangeMode::kTopToBottom);
    // The layer gap is two half heights: 2 * 1.5 line heights of 40.
    const double gy = 2 * 60;
    EXPECT_LE(middle->cy, top->cy - gy + 1e-6);
    EXPECT_LE(bottom->cy, middle->cy - gy + 1e-6);
}

}  // namespace
}  // namespace jov
