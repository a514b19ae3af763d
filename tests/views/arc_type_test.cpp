// Change Arc Type: the arc takes the chosen influence bits under one "Change Arc Type" step; into
// a chance node it keeps the dependence bit unless a chance node influences its probabilities
// alone; nothing chosen anew changes nothing and takes no step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "tests/model/model_fixture.h"
#include "tests/support/test_host.h"
#include "views/diagram_edit.h"

namespace jov {
namespace {

using fixture::add_node;

class ArcType : public ::testing::Test {
protected:
    ArcType() {
        host_.box = [](const std::string&, unsigned) { return IDOK; };
        make_drawing_undo(doc_, 8);
        a_ = add_node(doc_, kChanceNode, "A", {"a1", "a2"});
        b_ = add_node(doc_, kChanceNode, "B", {"b1", "b2"});
        d_ = add_node(doc_, kDecisionNode, "D", {"d1", "d2"});
        v_ = add_node(doc_, kValueNode, "V", {});
    }
    ~ArcType() override { free_drawing_undo(doc_); }
    std::size_t Depth() const { return drawing_undo_captions(doc_).size(); }

    fixture::TestHost host_;
    CDrawDoc doc_;
    ModelNode *a_, *b_, *d_, *v_;
};

TEST_F(ArcType, TheDependenceBitFollowsTheInfluenceIntoAChanceNode) {
    ModelArc* ab = doc_.NewArc(kArcInformation, a_, b_);
    ModelArc* db = doc_.NewArc(kArcInformation, d_, b_);
    ASSERT_NE(ab, nullptr);
    ASSERT_NE(db, nullptr);
    struct Step {
        ModelArc* arc;
        std::uint32_t bits;
        std::uint32_t flags;  // worked by hand: 0x1 values, 0x2 probabilities, 0x4 dependence
    };
    const Step steps[] = {
        {ab, kArcProbabilities, 0x2},  // chance into chance, probabilities alone: no dependence
        {ab, kArcProbabilities | kArcValues, 0x7},
        {ab, kArcValues, 0x5},
        {db, kArcProbabilities, 0x6},  // a decision keeps the dependence bit
    };
    for (const Step& s : steps) {
        const std::size_t depth = Depth();
        ASSERT_TRUE(change_arc_type(doc_, *s.arc, s.bits)) << s.bits;
        EXPECT_EQ(s.arc->flags & 0x7u, s.flags) << s.bits;
        EXPECT_EQ(Depth(), depth + 1);
        EXPECT_STREQ(drawing_undo_captions(doc_).front(), "Change Arc Type");
    }
}

TEST_F(ArcType, IntoAValueNodeOnlyTheValueBitChanges) {
    ModelArc* dv = doc_.NewArc(kArcInformation, d_, v_);
    ASSERT_NE(dv, nullptr);
    ASSERT_TRUE(change_arc_type(doc_, *dv, kArcValues));
    EXPECT_EQ(dv->flags & 0x7u, 0x5u);
    // The same choice again changes nothing and leaves no step.
    const std::size_t depth = Depth();
    EXPECT_FALSE(change_arc_type(doc_, *dv, kArcValues));
    EXPECT_EQ(Depth(), depth);
}

}  // namespace
}  // namespace jov
