// The annotation listing of a model, checked line by line against listings written out by
// hand, and the scroll bars' settings and movements against hand-worked cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/pool.h"
#include "model/draw_doc.h"
#include "views/annotation_print.h"
#include "views/canvas_scroll.h"

namespace jov {
namespace {

char* pooled(CDrawDoc& doc, const std::string& text) {
    return pool_strdup(doc.pool, text.data(), static_cast<std::uint32_t>(text.size()));
}

std::vector<std::string> texts(const std::vector<AnnotationLine>& lines) {
    std::vector<std::string> out;
    for (const AnnotationLine& l : lines) out.push_back((l.heading ? "_" : "") + l.text);
    return out;
}

TEST(AnnotationListing, AModelWithoutAnnotationsListsOnlyItsTitle) {
    CDrawDoc doc;
    doc.title = "Plant";
    doc.AddNode(kDecisionNode, "Build");
    EXPECT_EQ(texts(annotation_listing(doc)), (std::vector<std::string>{"_Annotations for: Plant", "", ""}));
}

TEST(AnnotationListing, NodesByListThenArcsWithTheirLines) {
    CDrawDoc doc;
    doc.title = "Plant";
    // Added in an order other than the listing's: value, chance, decision.
    ModelNode* value = doc.AddNode(kValueNode, "Profit");
    ModelNode* chance = doc.AddNode(kChanceNode, "2nd\r\nDemand");
    ModelNode* decision = doc.AddNode(kDecisionNode, "Build");
    ModelNode* plain = doc.AddNode(kControlledNode, "Quiet");
    value->comment = pooled(doc, "In dollars");
    chance->comment = pooled(doc, "High or low\r\n\tmarket");
    decision->comment = pooled(doc, "One line\nTwo lines");
    ModelArc* arc = doc.NewArc(kArcInformation, decision, value);
    arc->text = pooled(doc, "Costs");
    doc.NewArc(kArcInformation, chance, value);  // no annotation: not listed
    (void)plain;
    const std::vector<std::string> expected = {
        "_Annotations for: Plant", "", "",
        "_Decision: Build", "", "One line", "Two lines", "", "",
        // A two-line name joins with a blank; a leading digit becomes "N".
        "_Chance Event: Nnd Demand", "", "High or low", " market", "", "",
        "_Value: Profit", "", "In dollars", "", "",
        "_Influence", "    from Decision: Build", "    to Value: Profit", "", "Costs", "", "",
    };
    EXPECT_EQ(texts(annotation_listing(doc)), expected);
}

TEST(AnnotationListing, TreeNodesFollowTheArcsInTreeListOrder) {
    CDrawDoc doc;
    doc.title = "Plant";
    ModelNode* market = doc.AddNode(kChanceNode, "2nd\r\nDemand");
    market->comment = pooled(doc, "Node note");
    struct Case {
        std::uint16_t kind;
        bool named;
        const char* annotation;  // null: not annotated
    };
    const Case cases[] = {
        {kDecisionNode, false, "Unnamed decision"},
        {kChanceNode, true, "First\r\n\tsecond"},
        {kDecisionNode, true, nullptr},
        {kTreeEndpoint, true, "At the end"},
    };
    for (const Case& c : cases) {
        TreeNode* t = doc.NewTreeNode(0, 1);
        t->tree_kind = c.kind;
        if (c.named) doc.NewTreeNameBlock(market, t);
        if (c.annotation) t->extra_text = pooled(doc, c.annotation);
        doc.AppendTreeNode(t);
    }
    const std::vector<std::string> expected = {
        "_Annotations for: Plant", "", "",
        "_Chance Event: Nnd Demand", "", "Node note", "", "",
        "_Tree node, Decision: (Unnamed)", "", "Unnamed decision", "", "",
        // The name label on one line with the first-character rule, as a node's.
        "_Tree node, Chance: Nnd Demand", "", "First", " second", "", "",
        // An endpoint is named by its kind alone, whatever label it carries.
        "_Tree node, Endpoint", "", "At the end", "", "",
    };
    EXPECT_EQ(texts(annotation_listing(doc)), expected);
}

TEST(AnnotationListing, OverlongLinesAreSplit) {
    CDrawDoc doc;
    ModelNode* n = doc.AddNode(kValueNode, "V");
    const std::string long_line(kAnnotationLineMax + 5, 'x');
    n->comment = pooled(doc, long_line);
    const std::vector<AnnotationLine> lines = annotation_listing(doc);
    ASSERT_EQ(lines.size(), 3u + 2u + 2u + 2u);
    EXPECT_EQ(lines[5].text, std::string(kAnnotationLineMax, 'x'));
    EXPECT_EQ(lines[6].text, std::string(5, 'x'));
}

// A window 1000 wide and 800 high around the origin.
constexpr ScrollClient kClient{-500, 500, 400, -400};

BoundingBox box(double x0, double y0, double x1, double y1) {
    BoundingBox b;
    b.min_x = x0;
    b.min_y = y0;
    b.max_x = x1;
    b.max_y = y1;
    return b;
}

TEST(CanvasScroll, BarSettingsFromTheExtent) {
    // A drawing from 100 to 300 across: centre 200 right of the window's, so the horizontal
    // thumb sits at (500 - 200) / 1000 of the bar; it fits, so the page is the whole bar.
    ScrollBarSetting h = canvas_scrollbar_setting(true, 500, -500, 300, 100);
    EXPECT_DOUBLE_EQ(h.position, 0.3 * 32000);
    EXPECT_DOUBLE_EQ(h.page, 32000);
    // From -1500 to 500 up: centre -500 below; 2000 high of which 800 show.
    ScrollBarSetting v = canvas_scrollbar_setting(false, 400, -400, 500, -1500);
    EXPECT_DOUBLE_EQ(v.position, (-500 + 400) / 800.0 * 32000);
    EXPECT_DOUBLE_EQ(v.page, 32000 * 800.0 / 2000.0);
    // A window without size.
    ScrollBarSetting none = canvas_scrollbar_setting(true, 0, 0, 10, -10);
    EXPECT_DOUBLE_EQ(none.position, 16000);
    EXPECT_DOUBLE_EQ(none.page, 3200);
}

TEST(CanvasScroll, MovementsOfEachAction) {
    const BoundingBox drawing = box(-900, -700, 900, 700);
    struct Case {
        bool vertical;
        ScrollAction action;
        double thumb, stored, grid, expected;
    };
    const Case cases[] = {
        {true, ScrollAction::LineBack, 0, 0, 0, 80},      // a tenth of 800
        {true, ScrollAction::LineForward, 0, 0, 0, -80},
        {false, ScrollAction::LineBack, 0, 0, 0, -100},   // a tenth of 1000
        {true, ScrollAction::PageForward, 0, 0, 0, -200},  // a quarter of 800
        {false, ScrollAction::PageForward, 0, 0, 0, 250},
        {true, ScrollAction::LineBack, 0, 0, 120, 120},    // one grid step
        {false, ScrollAction::PageForward, 0, 0, 120, 240},  // 250 cut to whole steps
        {true, ScrollAction::PageForward, 0, 0, 120, -120},  // -200 rounded up to -120
        {true, ScrollAction::ThumbPosition, 19200, 16000, 0, -80},  // a tenth of the bar down
        {false, ScrollAction::ThumbPosition, 12800, 16000, 0, -100},
        {true, ScrollAction::ThumbPosition, 16000, 16000, 0, 0},
        {true, ScrollAction::ThumbPosition, 0, 16000, 0, 700 + 400},
        {true, ScrollAction::ToStart, 0, 0, 0, 700},
        {false, ScrollAction::ToEnd, 0, 0, 0, 900},
        {true, ScrollAction::ThumbTrack, 3000, 16000, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(canvas_scroll_movement(c.vertical, c.action, c.thumb, c.stored, drawing, kClient, c.grid),
                         c.expected)
            << static_cast<int>(c.action) << (c.vertical ? " vertical" : " horizontal");
    // An empty drawing does not scroll.
    EXPECT_EQ(canvas_scroll_movement(true, ScrollAction::LineBack, 0, 0, BoundingBox{}, kClient, 0), 0);
}

TEST(CanvasScroll, MovementsStopAtTheDrawing) {
    // A drawing wholly above the window (y 600 to 900): a move down that would take it further
    // away brings its lower edge onto the window's top instead.
    EXPECT_DOUBLE_EQ(canvas_scroll_movement(true, ScrollAction::PageForward, 0, 0, box(-10, 600, 10, 900), kClient, 0),
                     600 - 400);
    EXPECT_DOUBLE_EQ(canvas_scroll_movement(true, ScrollAction::ThumbPosition, 32000, 0, box(-10, 600, 10, 900),
                                            kClient, 0),
                     600 - 400);
    // Right of the window (x 600 to 800): a large move left stops with its left edge on the
    // window's right edge.
    EXPECT_DOUBLE_EQ(canvas_scroll_movement(false, ScrollAction::ThumbPosition, 0, 0, box(600, -10, 800, 10),
                                            kClient, 0),
                     600 - 500);
}

}  // namespace
}  // namespace jov
