// Structural tree edits on small fixture trees, each checked by the sequence text the program
// generator writes for the edited tree (worked out by hand from the sequence rules) and by the
// consistency of the tree's lists.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "tests/model/model_fixture.h"
#include "tests/support/raised_error.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::set_table;

// D {a, b} decides, C {l, h} and E {x, y} are chance nodes, V is got given all three. The
// default tree is the chain D -> C -> E -> endpoint (get V); it is marked as edited so the
// generator writes the tree.
struct ChainModel {
    CDrawDoc doc;
    ModelNode* d;
    ModelNode* c;
    ModelNode* e;
    ModelNode* v;
    ChainModel() {
        d = add_node(doc, kDecisionNode, "D", {"a", "b"});
        c = add_node(doc, kChanceNode, "C", {"l", "h"});
        e = add_node(doc, kChanceNode, "E", {"x", "y"});
        v = add_node(doc, kValueNode, "V", {});
        set_table(doc, c, 0, {"0.5", "0.5"}, 2);
        set_table(doc, e, 0, {"0.5", "0.5"}, 2);
        doc.NewArc(kArcValues, d, v);
        doc.NewArc(kArcValues, c, v);
        doc.NewArc(kArcValues, e, v);
        set_table(doc, v, 1, {"1", "2", "3", "4", "5", "6", "7", "8"}, 1);
        doc.GenerateDefaultTree(false);
        doc.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
        lay_out();
    }
    TreeNode* of(ModelNode* m) const { return m->first_tree_node; }
    TreeNode* endpoint() const { return of(e)->first_child; }
    void lay_out() {
        for (TreeNode* t = doc.tree_first; t; t = t->next) doc.ComputeTreeNodeBounds(t);
    }
};

// The sequence section of the document's program, without its header and final line end.
std::string sequence_of(CDrawDoc& doc) {
    const std::string text = generate_program(doc).text;
    const std::string header = "sequence:\r\n\r\n";
    const std::size_t at = text.find(header);
    if (at == std::string::npos) return "<no sequence>";
    std::string s = text.substr(at + header.size());
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
    return s;
}

// Every list the tree nodes are in agrees with itself and with the document list.
void expect_consistent(const CDrawDoc& doc) {
    std::set<const TreeNode*> all;
    for (TreeNode* t = doc.tree_first; t; t = t->next) all.insert(t);
    const TreeNode* prev = nullptr;
    for (TreeNode* t = doc.tree_first; t; t = t->next) {
        EXPECT_EQ(t->prev, prev);
        prev = t;
        const TreeNode* p = nullptr;
        for (TreeNode* c = t->first_child; c; c = c->next_sibling) {
            EXPECT_EQ(c->parent, t);
            EXPECT_EQ(c->prev_sibling, p);
            EXPECT_TRUE(all.count(c));
            p = c;
        }
        if (t->parent) {
            bool listed = false;
            for (TreeNode* c = t->parent->first_child; c; c = c->next_sibling) listed |= c == t;
            EXPECT_TRUE(listed);
        }
        for (TreeNode* e = t->performed_by; e; e = e->perform_next) EXPECT_EQ(e->perform, t);
        if (t->model_node) {
            bool found = false;
            for (TreeNode* m = t->model_node->first_tree_node; m; m = m->model_next) found |= m == t;
            EXPECT_TRUE(found);
        }
    }
    EXPECT_EQ(doc.tree_last, prev);
}

std::vector<std::int16_t> branches_of(const TreeNode* t) {
    return std::vector<std::int16_t>(t->branches, t->branches + t->branch_count);
}

TEST(TreeEdit, EditsAsSequenceText) {
    struct Case {
        const char* what;
        std::function<void(ChainModel&)> edit;
        std::string sequence;
    };
    const std::vector<Case> cases = {
        {"untouched chain", [](ChainModel&) {},
         "\r\ndecide to D then\r\ngamble on C then\r\ngamble on E and get V"},
        // The dragged event moves to just before the target: D dropped on E.
        {"reorder the head down onto E",
         [](ChainModel& m) {
             m.doc.drag_x = m.of(m.e)->ix;
             m.doc.drag_y = m.of(m.e)->iy;
             EXPECT_EQ(m.doc.EndTreeDrag(m.of(m.d)), 1);
         },
         "\r\ngamble on C then\r\ndecide to D then\r\ngamble on E and get V"},
        // E dropped on the head D: E comes first, the rest keeps its order. The places stay
        // where they were: the branch below E, which carried the get, now leads to D.
        {"reorder E up onto the head",
         [](ChainModel& m) {
             m.doc.drag_x = m.of(m.d)->ix;
             m.doc.drag_y = m.of(m.d)->iy;
             EXPECT_EQ(m.doc.EndTreeDrag(m.of(m.e)), 1);
         },
         "\r\ngamble on E and get V then\r\ndecide to D then\r\ngamble on C"},
        // C dropped on the endpoint: E moves up into C's place and C into the endpoint's, with
        // the get of that place; the endpoint takes E's former place.
        {"reorder C onto the endpoint",
         [](ChainModel& m) {
             m.doc.drag_x = m.endpoint()->ix;
             m.doc.drag_y = m.endpoint()->iy;
             EXPECT_EQ(m.doc.EndTreeDrag(m.of(m.c)), 1);
         },
         "\r\ndecide to D then\r\ngamble on E and get V then\r\ngamble on C"},
        // Detaching C leaves an endpoint under D; performing the new tree from it brings the
        // events back, now as the labelled subtree a.
        {"detach C, then perform it from the endpoint left behind",
         [](ChainModel& m) {
             TreeNode* c_node = m.of(m.c);
             m.doc.Select(kSelTreeNode, c_node, false);
             m.doc.DetachTreeNode(true, false, false);
             TreeNode* head = m.of(m.c);
             EXPECT_NE(head, c_node);
             EXPECT_TRUE(head->flags & kTreeHead);
             EXPECT_EQ(c_node->tree_kind, kTreeEndpoint);
             EXPECT_EQ(c_node->first_child, nullptr);
             EXPECT_EQ(c_node->parent, m.of(m.d));
             try {
                 generate_program(m.doc);
                 ADD_FAILURE() << "a detached tree is refused";
             } catch (const JovError& e) {
                 EXPECT_EQ(std::string(e.what()), "Decision Tree contains detached subtrees.");
             }
             m.doc.ClearSelection();
             m.doc.Select(kSelTreeNode, c_node, false);
             EXPECT_EQ(m.doc.AttachSubtree(head, false), 1);
             EXPECT_EQ(c_node->perform, head);
             EXPECT_EQ(head->performed_by, c_node);
         },
         "\r\ndecide to D then\r\nperform a\r\na: gamble on C then\r\ngamble on E and get V"},
        // Detaching the performer only drops its perform link.
        {"detach a performing endpoint",
         [](ChainModel& m) {
             TreeNode* c_node = m.of(m.c);
             EXPECT_EQ(m.doc.DetachTreeNodeAt(c_node, 1, true), 1);
             TreeNode* head = m.of(m.c);
             m.doc.Select(kSelTreeNode, c_node, false);
             ASSERT_EQ(m.doc.AttachSubtree(head, false), 1);
             EXPECT_EQ(m.doc.DetachTreeNodeAt(c_node, 1, true), 1);
             EXPECT_EQ(c_node->perform, nullptr);
             EXPECT_EQ(head->performed_by, nullptr);
             EXPECT_EQ(c_node->first_child, nullptr);
             // Put the event back by reordering nothing: remove the free tree and give the
             // endpoint the get.
             m.doc.RemoveTreeNode(head, true, false);
             c_node->get_pay = pool_strdup_checked(m.doc.pool, "V", 1);
         },
         "\r\ndecide to D and get V"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ChainModel m;
        k.edit(m);
        expect_consistent(m.doc);
        EXPECT_EQ(sequence_of(m.doc), k.sequence);
        if (std::string(k.what) != "untouched chain") {
            EXPECT_TRUE(m.doc.doc_flags & kDocTreeEdited);
            EXPECT_FALSE(m.doc.doc_flags & kDocDefaultTree);
        }
    }
}

// D {a, b} with one endpoint per state; the first gets 10.
struct FanModel {
    CDrawDoc doc;
    ModelNode* d;
    TreeNode* root;
    TreeNode* to_a;
    TreeNode* to_b;
    FanModel() {
        d = add_node(doc, kDecisionNode, "D", {"a", "b"});
        root = doc.NewTreeNode(kTreeHead | kTreeTextBranches, 0);
        root->tree_kind = kDecisionNode;
        root->model_node = d;
        doc.AppendTreeNode(root);
        to_a = add_child(0, 100, 50);
        to_b = add_child(1, 100, -50);
        to_a->get_pay = pool_strdup_checked(doc.pool, "10", 2);
        doc.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
    }
    TreeNode* add_child(std::int16_t state, std::int32_t x, std::int32_t y) {
        TreeNode* t = doc.NewTreeNodeAt(x, y, 20);
        t->branches[0] = state;
        t->parent = root;
        TreeNode* last = root->first_child;
        while (last && last->next_sibling) last = last->next_sibling;
        t->prev_sibling = last;
        (last ? last->next_sibling : root->first_child) = t;
        doc.AppendTreeNode(t);
        return t;
    }
};

TEST(TreeEdit, FanEditsAsSequenceText) {
    struct Case {
        const char* what;
        std::function<void(FanModel&)> edit;
        std::string sequence;
    };
    const std::vector<Case> cases = {
        {"untouched", [](FanModel&) {}, "decide\r\n\tto D.a and get 10\r\n\tto D.b"},
        // A plain move below the second child puts it first (children run top to bottom).
        {"move the first child below the second",
         [](FanModel& m) {
             m.doc.drag_x = 100;
             m.doc.drag_y = -80;
             m.doc.MoveTreeNode(m.to_a, 0, false);
             EXPECT_EQ(m.to_a->iy, -80);
             EXPECT_EQ(m.root->first_child, m.to_b);
         },
         "decide\r\n\tto D.b\r\n\tto D.a and get 10"},
        {"move the first child but not past the second",
         [](FanModel& m) {
             m.doc.drag_x = 120;
             m.doc.drag_y = -20;
             m.doc.MoveTreeNode(m.to_a, 0, false);
             EXPECT_EQ(m.root->first_child, m.to_a);
         },
         "decide\r\n\tto D.a and get 10\r\n\tto D.b"},
        // A state inserted between a and b: the second child's branch follows b to index 2.
        {"state inserted between the two",
         [](FanModel& m) {
             m.d->SetStateNames({"a", "n", "b"}, m.doc.pool);
             for (TreeNode* c = m.root->first_child; c; c = c->next_sibling) c->RenumberBranchStates(2, {1, 0, 1});
             EXPECT_EQ(branches_of(m.to_b), (std::vector<std::int16_t>{2}));
         },
         "decide\r\n\tto D.a and get 10\r\n\tto D.b"},
        // State a removed: its child goes, b becomes state 0.
        {"state removed",
         [](FanModel& m) {
             m.doc.RemoveBranchStates(m.d, nullptr, nullptr, {0, 1});
             m.d->SetStateNames({"b"}, m.doc.pool);
             EXPECT_EQ(branches_of(m.to_b), (std::vector<std::int16_t>{0}));
         },
         "\r\ndecide to D"},
        // A prepared chance node inserted at the endpoint of b by a command: the endpoint's
        // get moves onto the new branches.
        {"insert a chance event at an endpoint",
         [](FanModel& m) {
             ModelNode* e = add_node(m.doc, kChanceNode, "E", {"x", "y"});
             set_table(m.doc, e, 0, {"0.5", "0.5"}, 2);
             m.to_b->get_pay = pool_strdup_checked(m.doc.pool, "7", 1);
             TreeNode* p = m.doc.NewTreeNode(0, 0);
             p->tree_kind = kChanceNode;
             p->model_node = e;
             for (std::int16_t s : {0, 1}) {
                 TreeNode* c = m.doc.NewTreeNodeAt(0, 0, 0);
                 c->branches[0] = s;
                 c->parent = p;
                 if (!p->first_child) {
                     p->first_child = c;
                 } else {
                     p->first_child->next_sibling = c;
                     c->prev_sibling = p->first_child;
                 }
             }
             m.doc.pending_tree_nodes.push_back(p);
             m.doc.InsertPendingTreeNodes(true, m.to_b);
             EXPECT_TRUE(m.doc.pending_tree_nodes.empty());
             EXPECT_EQ(m.to_b->model_node, e);
             EXPECT_EQ(e->first_tree_node, m.to_b);
             EXPECT_EQ(m.to_b->get_pay, nullptr);
         },
         "decide\r\n\tto D.a and get 10\r\n\tto D.b then gamble\r\n\t\ton E.x and get 7\r\n\t\ton E.y and get 7"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FanModel m;
        k.edit(m);
        expect_consistent(m.doc);
        EXPECT_EQ(sequence_of(m.doc), k.sequence);
    }
}

// A free tree of E dragged onto the endpoint of b: the endpoint takes E's event and subtree,
// and the free head goes.
TEST(TreeEdit, MovingAHeadOntoAnEndpointJoinsTheTrees) {
    FanModel m;
    ModelNode* e = add_node(m.doc, kChanceNode, "E", {"x", "y"});
    set_table(m.doc, e, 0, {"0.5", "0.5"}, 2);
    TreeNode* h = m.doc.NewTreeNode(kTreeHead | kTreeTextBranches, 0);
    h->tree_kind = kChanceNode;
    h->model_node = e;
    h->ix = 400;
    h->iy = 300;
    h->x = 400;
    h->y = 300;
    m.doc.AppendTreeNode(h);
    for (std::int16_t s : {0, 1}) {
        TreeNode* c = m.doc.NewTreeNodeAt(500, 320 - 40 * s, 450);
        c->branches[0] = s;
        c->parent = h;
        if (!h->first_child) {
            h->first_child = c;
        } else {
            h->first_child->next_sibling = c;
            c->prev_sibling = h->first_child;
        }
        m.doc.AppendTreeNode(c);
    }
    m.doc.tree_half_width = 4;
    m.doc.tree_half_height = 4;
    for (TreeNode* t = m.doc.tree_first; t; t = t->next) m.doc.ComputeTreeNodeBounds(t);
    EXPECT_THROW(generate_program(m.doc), JovError);
    m.doc.drag_x = m.to_b->ix;
    m.doc.drag_y = m.to_b->iy;
    m.doc.MoveTreeNode(h, 0, true);
    EXPECT_EQ(e->first_tree_node, m.to_b);
    EXPECT_EQ(m.to_b->first_child->parent, m.to_b);
    expect_consistent(m.doc);
    int heads = 0;
    for (TreeNode* t = m.doc.tree_first; t; t = t->next) heads += (t->flags & kTreeHead) != 0;
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(sequence_of(m.doc), "decide\r\n\tto D.a and get 10\r\n\tto D.b then gamble\r\n\t\ton E.x\r\n\t\ton E.y");
}

TEST(TreeEdit, RefusedEditsChangeNothing) {
    ChainModel m;
    const std::string before = sequence_of(m.doc);
    // Heads and endpoints are not detached.
    EXPECT_EQ(m.doc.DetachTreeNodeAt(m.of(m.d), 1, true), 0);
    EXPECT_EQ(m.doc.DetachTreeNodeAt(m.endpoint(), 1, true), 0);
    // Reordering onto a direct child only unselects the child.
    m.doc.Select(kSelTreeNode, m.of(m.c), false);
    m.doc.drag_x = m.of(m.c)->ix;
    m.doc.drag_y = m.of(m.c)->iy;
    EXPECT_EQ(m.doc.EndTreeDrag(m.of(m.d)), 0);
    EXPECT_EQ(m.doc.FindSelected(kSelTreeNode, m.of(m.c)), nullptr);
    // Performing a tree from an endpoint inside it is refused.
    m.doc.Select(kSelTreeNode, m.endpoint(), false);
    EXPECT_EQ(m.doc.AttachSubtree(m.of(m.d), false), 0);
    EXPECT_EQ(sequence_of(m.doc), before);
    expect_consistent(m.doc);
}

TEST(TreeEdit, DetachingANodeAndItsSelectedParentPlacesTheTreesApart) {
    ChainModel m;
    m.doc.tree_y_spacing = 10;
    TreeNode* c_node = m.of(m.c);
    TreeNode* e_node = m.of(m.e);
    const std::int32_t cx = c_node->ix, cy = c_node->iy, ex = e_node->ix, ey = e_node->iy;
    m.doc.Select(kSelTreeNode, c_node, false);
    m.doc.Select(kSelTreeNode, e_node, false);
    m.doc.DetachTreeNode(true, false, false);
    // C is detached one level away, E (below the selected C) two levels.
    TreeNode* c_head = m.of(m.c);
    TreeNode* e_head = m.of(m.e);
    EXPECT_TRUE(c_head->flags & kTreeHead);
    EXPECT_TRUE(e_head->flags & kTreeHead);
    EXPECT_EQ(c_head->ix - cx, 2 * 1 * 10);
    EXPECT_EQ(c_head->iy - cy, 1 * 10);
    EXPECT_EQ(e_head->ix - ex, 2 * 2 * 10);
    EXPECT_EQ(e_head->iy - ey, 2 * 10);
    expect_consistent(m.doc);
}

TEST(TreeEdit, PerformDropRules) {
    // A subtree dropped on an endpoint; a head of tree needs Shift and Ctrl held.
    ChainModel m;
    TreeNode* end = m.endpoint();
    // The drop rule itself lets E's own endpoint through; performing then refuses it.
    EXPECT_EQ(m.doc.CanDropTreeNode(end, m.of(m.e), false), 1);
    EXPECT_EQ(m.doc.CanDropTreeNode(nullptr, m.of(m.e), false), 0);
    EXPECT_EQ(m.doc.CanDropTreeNode(m.of(m.e), m.of(m.e), false), 0);
    EXPECT_EQ(m.doc.CanDropTreeNode(end, m.of(m.d), false), 0);
    EXPECT_EQ(m.doc.CanDropTreeNode(end, m.of(m.d), true), 1);
    EXPECT_EQ(m.doc.CanDropTreeNode(end, m.of(m.c), false), 1);
    // The target may not have children.
    EXPECT_EQ(m.doc.CanDropTreeNode(m.of(m.e), m.of(m.c), false), 0);
}

TEST(TreeEdit, TakeTreePositionPutsTheNodeWhereTheOtherWas) {
    FanModel m;
    TreeNode* mid = m.add_child(1, 100, 0);
    // Cut mid out (truncating), then a fresh node takes its place and its position data.
    TreeNode* fresh = m.doc.NewTreeNode(0, 3);
    fresh->tree_kind = kTreeEndpoint;
    m.doc.AppendTreeNode(fresh);
    mid->prev_sibling->next_sibling = nullptr;
    ASSERT_EQ(m.doc.TakeTreePosition(mid, fresh), 1);
    EXPECT_EQ(fresh->parent, m.root);
    EXPECT_EQ(fresh->prev_sibling, m.to_b);
    EXPECT_EQ(m.to_b->next_sibling, fresh);
    EXPECT_EQ(branches_of(fresh), (std::vector<std::int16_t>{1}));
    EXPECT_EQ(fresh->branch_ix, mid->branch_ix);
}

}  // namespace
}  // namespace jov
