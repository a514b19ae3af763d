// Moving nodes and collections on the diagram: a node dropped inside a collection becomes its
// member and leaves it again when dropped outside; a collection moves with its members and joins
// the collection it is dropped in; where two collections overlap at the drop nothing joins and
// the node stays where it was, with the warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"
#include "tests/support/test_host.h"
#include "views/diagram_edit.h"
#include "views/diagram_geometry.h"

namespace jov {
namespace {

using fixture::add_node;

class DiagramMove : public ::testing::Test {
protected:
    DiagramMove() {
        host_.box = [this](const std::string& text, unsigned) {
            warned_.push_back(text);
            return IDOK;
        };
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
    }
    ~DiagramMove() override { error_state.batch_mode = saved_batch_; }

    ModelNode* Node(const char* name, double x, double y) {
        ModelNode* n = add_node(doc_, kDecisionNode, name, {"a", "b"});
        Place(n, x, y, 20);
        return n;
    }
    // A collection with its box of half size h around (x, y).
    ModelNode* Collection(const char* name, double x, double y, std::int32_t h) {
        ModelNode* c = add_node(doc_, kValueNode, name, {});
        c->flags |= kNodeCollection;
        c->role_flags |= kRoleMeasured;
        Place(c, x, y, h);
        return c;
    }
    static void Place(ModelNode* n, double x, double y, std::int32_t h) {
        n->cx = x;
        n->cy = y;
        n->x = static_cast<std::int32_t>(x);
        n->y = static_cast<std::int32_t>(y);
        n->box = Rect{n->x - h, n->y - h, n->x + h, n->y + h};
    }
    static const ModelNode* HomeOf(const ModelNode* n) {
        for (const ModelArc* a = n->first_in_arc; a; a = a->in_next)
            if (a->flags & kArcMembership) return a->from;
        return nullptr;
    }
    static int Memberships(const ModelNode* n) {
        int count = 0;
        for (const ModelArc* a = n->first_in_arc; a; a = a->in_next) count += (a->flags & kArcMembership) ? 1 : 0;
        return count;
    }
    bool MoveOnly(ModelNode* n, double dx, double dy) {
        doc_.ClearSelection();
        doc_.Select(kSelNode, n, false);
        return move_selection(doc_, dx, dy);
    }

    fixture::TestHost host_;
    CDrawDoc doc_;
    std::vector<std::string> warned_;
    int saved_batch_ = 0;
};

TEST_F(DiagramMove, ANodeJoinsTheCollectionItIsDroppedInAndLeavesItWhenDroppedOutside) {
    ModelNode* c = Collection("C", 200, 200, 200);
    ModelNode* d = Collection("D", 1200, 200, 200);
    ModelNode* n = Node("N", 600, 600);
    ASSERT_TRUE(MoveOnly(n, -400, -400));
    EXPECT_DOUBLE_EQ(n->cx, 200);
    EXPECT_EQ(HomeOf(n), c);
    // From one collection into another: one membership, the new one.
    ASSERT_TRUE(MoveOnly(n, 1000, 0));
    EXPECT_EQ(HomeOf(n), d);
    EXPECT_EQ(Memberships(n), 1);
    ASSERT_TRUE(MoveOnly(n, 0, 1000));
    EXPECT_EQ(HomeOf(n), nullptr);
    EXPECT_TRUE(warned_.empty());
}

TEST_F(DiagramMove, OverlappingCollectionsRefuseTheDropWithTheWarning) {
    Collection("C1", 200, 200, 200);
    Collection("C2", 500, 500, 200);
    ModelNode* n = Node("N", 1000, 1000);
    ModelNode* m = Node("M", 1000, 1500);
    doc_.Select(kSelNode, n, false);
    doc_.Select(kSelNode, m, false);
    // (350, 350) lies in both collections; M lands at (350, 850), outside both, and still moves.
    ASSERT_TRUE(move_selection(doc_, -650, -650));
    ASSERT_EQ(warned_, (std::vector<std::string>{kCollectionsOverlapOnMove}));
    EXPECT_DOUBLE_EQ(n->cx, 1000);
    EXPECT_DOUBLE_EQ(n->cy, 1000);
    EXPECT_EQ(HomeOf(n), nullptr);
    EXPECT_DOUBLE_EQ(m->cx, 350);
    EXPECT_DOUBLE_EQ(m->cy, 850);
}

TEST_F(DiagramMove, ACollectionMovesWithItsMembersAndJoinsTheOneItIsDroppedIn) {
    ModelNode* outer = Collection("Outer", 2000, 0, 400);
    ModelNode* c = Collection("C", 0, 0, 100);
    ModelNode* member = Node("M", 50, 0);
    ASSERT_NE(doc_.NewArc(kArcMembership, c, member), nullptr);
    ASSERT_TRUE(MoveOnly(c, 2000, 0));
    EXPECT_DOUBLE_EQ(c->cx, 2000);
    EXPECT_DOUBLE_EQ(member->cx, 2050);
    EXPECT_EQ(HomeOf(c), outer);
    EXPECT_EQ(HomeOf(member), c);
    // The collection's own box never makes it a member of itself.
    ASSERT_TRUE(MoveOnly(c, 10, 0));
    EXPECT_EQ(HomeOf(c), outer);
    EXPECT_EQ(Memberships(c), 1);
}

}  // namespace
}  // namespace jov
