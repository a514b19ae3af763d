// Layout, extents, scroll bars, moving and hit testing of the fault-tree form.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "faulttree/geometry/tree_geometry.h"
#include "tests/support/model_fixture.h"

namespace jov::ft {
namespace {

class FaultTreeLayout : public ::testing::Test {
protected:
    FaultTreeLayout() {
        doc.m_gateHalfWidth = 4;
        doc.m_eventHalfWidth = 16;
        doc.m_nodeHalfHeight = 10;
        doc.m_flags &= ~(kDocShowAnnotations | kDocMiniatureNots);
        geo.m_maxCharWidth = 16;  // gap 16/2 + 4 = 12
    }
    FaultTreeNode* node(std::int32_t kind, const char* short_name, int x = 0, int y = 0) {
        FaultTreeNode* n = doc.NewNode(false, kind);
        if (short_name) doc.SetShortName(n, short_name);
        n->x = x;
        n->y = y;
        doc.UpdateNodeRect(n, true);
        return n;
    }
    // Inputs are kept in the order of their x positions at connection time.
    void connect(FaultTreeNode* from, FaultTreeNode* to) {
        doc.m_pConnectFrom = from;
        ASSERT_EQ(doc.CanConnect(to, true, false, false, true, false, nullptr), 1);
    }

    CFaultTreeDoc doc;
    FaultTreeGeometry geo{doc};
    std::string log;
    fixture::BatchSession batch_{{.batch = 1, .log = 1, .plain_log = 1}};
    fixture::SessionLogCapture capture_{log};
};

TEST_F(FaultTreeLayout, ThreeInputsSitOnOneRowGapApartUnderTheirGate) {
    FaultTreeNode* g = node(kOrGate, "G", 100, 50);
    FaultTreeNode* a = node(kBinaryEvent, "A", 0);
    FaultTreeNode* b = node(kBinaryEvent, "B", 10);
    FaultTreeNode* c = node(kBinaryEvent, "C", 20);
    connect(a, g);
    connect(b, g);
    connect(c, g);
    geo.AutoArrange(g);
    // The named gate spans 50/10 + 2 = 7 rows, the events 20/10 + 2 = 4; events are 32 wide
    // and g = 12, so their centres are 44 apart and the gate sits over the middle one.
    EXPECT_EQ(g->x, 100);
    EXPECT_EQ(g->y, 50);
    EXPECT_EQ(a->x, 56);
    EXPECT_EQ(b->x, 100);
    EXPECT_EQ(c->x, 144);
    for (FaultTreeNode* e : {a, b, c}) EXPECT_EQ(e->y, 90);
    EXPECT_EQ(b->rect.left - a->rect.right, 12);
    EXPECT_EQ(a->bodyLeft, 40);
    EXPECT_DOUBLE_EQ(a->xPos, 56.0);
    // The extents hold every node's two boxes: the gate's name box reaches 30 above its body.
    EXPECT_DOUBLE_EQ(geo.m_extentMinX, 40);
    EXPECT_DOUBLE_EQ(geo.m_extentMaxX, 160);
    EXPECT_DOUBLE_EQ(geo.m_extentMinY, 10);
    EXPECT_DOUBLE_EQ(geo.m_extentMaxY, 100);
}

TEST_F(FaultTreeLayout, WithoutAnAnchorTheFarthestNodeFromTheTopKeepsItsPlace) {
    FaultTreeNode* g = node(kOrGate, "G", 0, 0);
    FaultTreeNode* b = node(kBinaryEvent, "B", 10);
    FaultTreeNode* c = node(kBinaryEvent, "C", 20);
    FaultTreeNode* a = node(kBinaryEvent, "A", 500, 300);
    connect(b, g);
    connect(c, g);
    connect(a, g);
    geo.AutoArrange(nullptr);
    EXPECT_EQ(a->x, 500);
    EXPECT_EQ(a->y, 300);
    EXPECT_EQ(c->x, 456);
    EXPECT_EQ(b->x, 412);
    EXPECT_EQ(g->x, 456);
    EXPECT_EQ(g->y, 260);
    EXPECT_EQ(doc.m_nodeHead->marks & 0x7, 0u);
}

TEST_F(FaultTreeLayout, NegatedInputsMoveAllInputsOfTheirGateDownUnlessNotsAreMiniature) {
    auto build = [&](bool negate, bool miniature) {
        CFaultTreeDoc d;
        d.m_gateHalfWidth = 4;
        d.m_eventHalfWidth = 16;
        d.m_flags &= ~(kDocShowAnnotations | kDocMiniatureNots);
        if (miniature) d.m_flags |= kDocMiniatureNots;
        FaultTreeNode* g = d.NewNode(false, kAndGate);
        d.UpdateNodeRect(g, true);
        std::vector<FaultTreeNode*> ev;
        for (int i = 0; i < 2; ++i) {
            FaultTreeNode* e = d.NewNode(false, kBinaryEvent);
            e->x = i * 10;
            d.UpdateNodeRect(e, true);
            d.m_pConnectFrom = e;
            EXPECT_EQ(d.CanConnect(g, true, false, false, true, false, nullptr), 1);
            ev.push_back(e);
        }
        if (negate) ev[1]->outHead->flags |= kConnNegated;
        FaultTreeGeometry gg(d);
        gg.AutoArrange(g);
        return std::vector<int>{ev[0]->y - g->y, ev[1]->y - g->y, ev[1]->x - ev[0]->x};
    };
    const auto plain = build(false, false);
    EXPECT_EQ(plain[0], 40);  // unnamed gate: 4 rows of 10
    EXPECT_EQ(plain[1], 40);
    EXPECT_EQ(plain[2], 44);
    const auto negated = build(true, false);
    EXPECT_EQ(negated[0], 70);  // 3 rows further down, both inputs
    EXPECT_EQ(negated[1], 70);
    EXPECT_EQ(negated[2], 44);
    EXPECT_EQ(build(true, true), plain);
}

// Nodes of one tree that share a row never come closer than the gap, whatever the shape; a
// second Arrange leaves everything where the first put it.
TEST_F(FaultTreeLayout, NodesSharingARowKeepTheGapAndArrangeIsStable) {
    FaultTreeNode* top = node(kAndGate, "TOP", 0, 0);
    int x = 0;
    auto gate = [&](std::int32_t kind, const char* name, FaultTreeNode* into) {
        FaultTreeNode* n = node(kind, name, x += 10);
        connect(n, into);
        return n;
    };
    FaultTreeNode* g1 = gate(kOrGate, "G1", top);
    FaultTreeNode* g2 = gate(kOrGate, "G2", top);
    FaultTreeNode* e0 = gate(kBinaryEvent, "E0", top);
    FaultTreeNode* g3 = gate(kAndGate, "G3", g1);
    gate(kBinaryEvent, "E1", g1);
    for (const char* n : {"E2", "E3", "E4", "E5"}) gate(kBinaryEvent, n, g3);
    gate(kBinaryEvent, "E6", g2);
    FaultTreeNode* g4 = gate(kOrGate, "G4", g2);
    for (const char* n : {"E7", "E8", "E9"}) gate(kBinaryEvent, n, g4);
    e0->outHead->flags |= kConnNegated;
    geo.AutoArrange(top);

    const std::int32_t g = 12;
    const std::int32_t v = doc.m_nodeHalfHeight;
    for (FaultTreeNode* p = doc.m_nodeHead; p; p = p->next)
        for (FaultTreeNode* q = doc.m_nodeHead; q; q = q->next) {
            if (p == q) continue;
            // Rows a node takes: its full box plus the two rows of space above it.
            const bool share = p->rect.top - 2 * v < q->rect.bottom && q->rect.top - 2 * v < p->rect.bottom;
            if (!share || p->x > q->x) continue;
            EXPECT_GE(q->rect.left - p->rect.right, g) << p->shortName << " " << q->shortName;
        }
    // Parents sit above their inputs and centred over the outer two.
    for (FaultTreeNode* p = doc.m_nodeHead; p; p = p->next) {
        if (!p->inHead) continue;
        EXPECT_EQ(p->x, (p->inHead->source->x + p->inTail->source->x) / 2) << p->shortName;
        for (FaultTreeConnection* c = p->inHead; c; c = c->nextIn) EXPECT_GT(c->source->y, p->y);
        for (FaultTreeConnection* c = p->inHead; c && c->nextIn; c = c->nextIn)
            EXPECT_LT(c->source->x, c->nextIn->source->x);
    }
    std::vector<std::pair<int, int>> first;
    for (FaultTreeNode* p = doc.m_nodeHead; p; p = p->next) first.emplace_back(p->x, p->y);
    geo.AutoArrange(top);
    std::vector<std::pair<int, int>> second;
    for (FaultTreeNode* p = doc.m_nodeHead; p; p = p->next) second.emplace_back(p->x, p->y);
    EXPECT_EQ(first, second);
    EXPECT_EQ(top->x, 0);
    EXPECT_EQ(top->y, 0);
}

TEST_F(FaultTreeLayout, CollapsedAndReferenceNodesAreLaidOutAsLeaves) {
    FaultTreeNode* top = node(kOrGate, "TOP", 0, 0);
    FaultTreeNode* g = node(kAndGate, "G", 10);
    FaultTreeNode* e = node(kBinaryEvent, "E", 20);
    connect(g, top);
    connect(e, top);
    FaultTreeNode* a = node(kBinaryEvent, "A", 0, 900);
    FaultTreeNode* b = node(kBinaryEvent, "B", 10, 900);
    connect(a, g);
    connect(b, g);
    doc.HideInputs(g, false);
    g->flags |= kNodeCollapsed;
    doc.ComputeNodeBox(g);
    geo.AutoArrange(top);
    // Hidden inputs stay where they were.
    EXPECT_EQ(a->y, 900);
    EXPECT_EQ(b->x, 10);
    // G is now a leaf as wide as an event box (name box 32): 44 between the two centres.
    EXPECT_EQ(e->x - g->x, 44);
}

TEST_F(FaultTreeLayout, HitTestsTakeLeftAndTopEdgesAndPreferTheLastDrawn) {
    FaultTreeNode* a = node(kBinaryEvent, "A", 100, 100);  // box 84..116 x 90..110
    FaultTreeNode* b = node(kBinaryEvent, "B", 110, 100);  // box 94..126
    struct Case {
        int x, y, time_a, time_b;
        FaultTreeNode* want;
    };
    const Case cases[] = {
        {84, 90, 0, 0, a},      // top-left corner of A
        {116, 100, 0, 0, b},    // right edge of A is outside it
        {126, 100, 0, 0, nullptr},
        {100, 110, 0, 0, nullptr},  // bottom edge
        {100, 100, 0, 0, b},    // both: equal times, the later in the list
        {100, 100, 5, 3, a},    // both: the one drawn last
        {83, 100, 9, 9, nullptr},
    };
    for (const Case& c : cases) {
        a->drawTime = c.time_a;
        b->drawTime = c.time_b;
        geo.m_mousePointX = c.x;
        geo.m_mousePointY = c.y;
        EXPECT_EQ(geo.HitTestNode(), c.want) << c.x << "," << c.y;
    }
    a->drawTime = b->drawTime = 0;
    b->flags |= kNodeHidden;
    geo.m_mousePointX = 120;
    EXPECT_EQ(geo.HitTestNode(), nullptr);

    doc.m_pConnectFrom = a;
    FaultTreeNode* g = node(kOrGate, "G", 0, 0);
    ASSERT_EQ(doc.CanConnect(g, true, false, false, true, false, nullptr), 1);
    FaultTreeConnection* conn = a->outHead;
    conn->vertLeft = 0, conn->vertTop = 0, conn->vertRight = 4, conn->vertBottom = 40;
    conn->horzLeft = 10, conn->horzTop = 50, conn->horzRight = 60, conn->horzBottom = 54;
    geo.m_mousePointX = 3, geo.m_mousePointY = 39;
    EXPECT_EQ(geo.HitTestConnection(), conn);
    geo.m_mousePointX = 59, geo.m_mousePointY = 50;
    EXPECT_EQ(geo.HitTestConnection(), conn);
    geo.m_mousePointX = 60;
    EXPECT_EQ(geo.HitTestConnection(), nullptr);
    conn->flags |= kConnHidden;
    geo.m_mousePointX = 59;
    EXPECT_EQ(geo.HitTestConnection(), nullptr);

    FaultTreeTextBlock* t = doc.NewTextBlockRecord(0);
    t->rect = {200, 200, 260, 230};
    doc.m_textHead = doc.m_textTail = t;
    geo.m_mousePointX = 200, geo.m_mousePointY = 229;
    EXPECT_EQ(geo.HitTestTextBlock(), t);
    t->flags |= kTextHidden;
    EXPECT_EQ(geo.HitTestTextBlock(), nullptr);
    doc.m_textHead = doc.m_textTail = nullptr;
}

TEST_F(FaultTreeLayout, MoveAllMovesVisibleItemsAndTheExtents) {
    FaultTreeNode* a = node(kBinaryEvent, "A", 100, 100);
    FaultTreeNode* h = node(kBinaryEvent, "H", 0, 0);
    h->flags |= kNodeHidden;
    geo.ComputeExtents();
    EXPECT_DOUBLE_EQ(geo.m_extentMinX, 84);
    const auto before = doc.ModifiedCount();
    geo.MoveAll(5, -7);
    EXPECT_EQ(a->x, 105);
    EXPECT_DOUBLE_EQ(a->yPos, 93);
    EXPECT_EQ(a->bodyLeft, 89);
    EXPECT_EQ(a->rect.bottom, 103);
    EXPECT_EQ(h->x, 0);
    EXPECT_DOUBLE_EQ(geo.m_extentMinX, 89);
    EXPECT_DOUBLE_EQ(geo.m_extentMaxY, 103);
    EXPECT_GT(doc.ModifiedCount(), before);
    const auto after = doc.ModifiedCount();
    geo.MoveAll(0, 0);
    EXPECT_EQ(doc.ModifiedCount(), after);
}

TEST(FaultTreeScrollBars, PageAndPositionFollowTheExtents) {
    struct Case {
        double max, min;
        int client, page, position;
    };
    const Case cases[] = {
        {1000, 0, 500, 16000, 3428},     // 375 / 1750 * 16000
        {3900, -100, 400, 3200, 2504},   // 400 / 4600 * 28800
        {1500, 500, 400, 12800, 9600},   // margin left of min: centred
        // Empty extents: the page truncates from -0.0 to 0, and the bar is centred on the rest.
        {-DBL_MAX, DBL_MAX, 400, 0, 16000},
    };
    for (const Case& c : cases) {
        const ScrollBarState s = scroll_bar_state(c.max, c.min, c.client);
        EXPECT_EQ(s.page, c.page) << c.max;
        EXPECT_EQ(s.position, c.position) << c.max;
    }
}

}  // namespace
}  // namespace jov::ft
