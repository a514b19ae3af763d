// The undo ring of a fault tree: whole-tree snapshots, the ring's depth, cancelled steps, and
// the module and input links that live outside the tree's pool and are found again by stamp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "faulttree/model/fault_tree_doc.h"
#include "tests/workspace/workspace_fixture.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov::ft {
namespace {

// The tests build small trees in a workspace, call SaveUndo before an edit, make the edit, undo it
// and read the trees' lists to see what came back. The order matters: a snapshot holds the tree as
// it is at the call, and its caption names the edit that follows. The helpers turn linked lists
// into short strings or counts, so that one expectation covers both content and order. The second
// fixture adds a connection that feeds two inputs of an embedded tree, where one tree's undo has
// to agree with lists kept in another. This text is the warning counted after an undo: once when a
// link found no target, not at all when it did.
constexpr char kLostLinks[] = "All module links could not be restored";

class FaultTreeUndo : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        // The value found here goes back in TearDown, so the changed setting does not outlast the
        // test.
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;  // warnings are shown as boxes
    }
    void TearDown() override {
        error_state.batch_mode = saved_batch_;
        WorkspaceFixture::TearDown();
    }
    CFaultTreeDoc& AddTree(const std::string& title) {
        auto& t =
            static_cast<CFaultTreeDoc&>(workspace->AddDocument(make_document<CFaultTreeDoc>(test_workspace())));
        t.title = title;
        return t;
    }
    // Sets x before UpdateNodeRect so that the rectangle follows the position. The x values also
    // order a gate's inputs: A at -10 comes before B at 10.
    static FaultTreeNode* node(CFaultTreeDoc& t, std::int32_t kind, const char* name, int x = 0) {
        FaultTreeNode* n = t.NewNode(false, kind);
        if (name) t.SetShortName(n, name);
        n->x = x;
        t.UpdateNodeRect(n, true);
        return n;
    }
    // Finds a node again after an undo has brought it back, when a pointer taken before its
    // deletion should not be used. Gives the first match in list order, or null.
    static FaultTreeNode* named(CFaultTreeDoc& t, const char* name) {
        for (FaultTreeNode* n = t.m_nodeHead; n; n = n->next)
            if (std::strcmp(n->shortName, name) == 0) return n;
        return nullptr;
    }
    // Joins the short names in node list order, so "Top,A" checks which nodes exist and their
    // order too. An empty tree gives "".
    static std::string names(const CFaultTreeDoc& t) {
        std::string out;
        for (const FaultTreeNode* n = t.m_nodeHead; n; n = n->next)
            out += std::string(out.empty() ? "" : ",") + n->shortName;
        return out;
    }
    // Follows the node's own input list through nextIn, so the result shows the order of the
    // inputs and not the order in which they were connected.
    static std::string inputs(const FaultTreeNode* n) {
        std::string out;
        for (const FaultTreeConnection* c = n->inHead; c; c = c->nextIn)
            out += std::string(out.empty() ? "" : ",") + c->source->shortName;
        return out;
    }
    // Counts the tree's own connection list. Together with inputs() it shows that a connection has
    // left both the tree and the node, not just one of them.
    static int connections(const CFaultTreeDoc& t) {
        int count = 0;
        for (const FaultTreeConnection* c = t.m_connHead; c; c = c->next) ++count;
        return count;
    }
    // Sets m_pConnectFrom anew for each call, since CanConnect takes the source from there. A
    // non-null input names the node of the embedded tree that the connection into a module is to
    // feed. The result is 1 when the connection or link was made.
    static int connect(CFaultTreeDoc& t, FaultTreeNode* from, FaultTreeNode* to,
                       FaultTreeNode* input = nullptr) {
        t.m_pConnectFrom = from;
        return t.CanConnect(to, true, false, true, true, false, input);
    }
    // A module node of `outer` embedding `inner`, as Add Module makes it.
    static FaultTreeNode* module(CFaultTreeDoc& outer, CFaultTreeDoc& inner, const char* name) {
        // Must be set before the node is made: creating a module node takes its target from here
        // and registers the link with the inner tree. It is cleared afterwards so that the choice
        // does not linger.
        outer.m_pAddModule = &inner;
        FaultTreeNode* m = node(outer, kModuleNode, name);
        outer.m_pAddModule = nullptr;
        return m;
    }
    // Counts the module links that point at this tree. They belong to module nodes of other trees,
    // so this shows what an undo elsewhere did to this tree's list.
    static int embedders(const CFaultTreeDoc& t) {
        int count = 0;
        for (const FaultTreeModuleLink* l = t.m_refByHead; l; l = l->nextRef) ++count;
        return count;
    }

private:
    int saved_batch_ = 0;
};

TEST_F(FaultTreeUndo, StepsRestoreTheTreeAndItsCaption) {
    CFaultTreeDoc& t = AddTree("T");
    FaultTreeNode* top = node(t, kAndGate, "Top");
    FaultTreeNode* a = node(t, kBinaryEvent, "A", -10);
    t.SetEntryData(a->slotHead[0], "0.1");
    // This snapshot has Top and A unconnected with entry "0.1"; the next one has A connected to
    // Top, still with "0.1".
    ASSERT_TRUE(t.SaveUndo("Add Connection"));
    ASSERT_EQ(connect(t, a, top), 1);
    ASSERT_TRUE(t.SaveUndo("Add Node"));
    FaultTreeNode* b = node(t, kBinaryEvent, "B", 10);
    ASSERT_EQ(connect(t, b, top), 1);
    // A second change within the same step: the one undo below must take back B, its connection
    // and this text together.
    t.SetEntryData(a->slotHead[0], "0.5");
    EXPECT_STREQ(t.UndoCaption(), "Add Node");
    EXPECT_EQ(inputs(top), "A,B");

    EXPECT_NE(t.Undo(1), 0u);
    EXPECT_EQ(names(t), "Top,A");
    // top and a are pointers from before the undo, so these checks also rely on surviving records
    // coming back at the same addresses.
    EXPECT_EQ(inputs(top), "A");
    EXPECT_EQ(connections(t), 1);
    EXPECT_STREQ(a->slotHead[0]->data, "0.1");
    EXPECT_STREQ(t.UndoCaption(), "Add Connection");

    // One step is left, and -1 takes it. With no step remaining the caption is null and a further
    // Undo returns 0.
    EXPECT_NE(t.Undo(-1), 0u);
    EXPECT_EQ(inputs(top), "");
    EXPECT_EQ(connections(t), 0);
    EXPECT_EQ(a->outHead, nullptr);
    EXPECT_EQ(t.UndoCaption(), nullptr);
    // Nothing left to undo.
    EXPECT_EQ(t.Undo(1), 0u);
    EXPECT_EQ(names(t), "Top,A");
}

// With 30 levels the 31st snapshot overwrites the first: 30 undos reach the tree as it was
// before the second edit, and a 31st does nothing.
TEST_F(FaultTreeUndo, TheRingKeepsItsNumberOfLevels) {
    CFaultTreeDoc& t = AddTree("T");
    ASSERT_TRUE(t.MakeUndoBuffer(30));
    for (int i = 1; i <= 31; ++i) {
        // Snapshot i is taken before node Ni exists, so it holds N1 to N(i-1). Snapshot 1, the
        // empty tree, is the one overwritten; snapshot 2, holding just N1, is the oldest left.
        ASSERT_TRUE(t.SaveUndo("Add Node"));
        node(t, kBinaryEvent, ("N" + std::to_string(i)).c_str());
    }
    // All 30 levels go in one call, from snapshot 31 back to snapshot 2.
    EXPECT_NE(t.Undo(30), 0u);
    EXPECT_EQ(names(t), "N1");
    EXPECT_EQ(t.Undo(1), 0u);
    EXPECT_EQ(names(t), "N1");
}

TEST_F(FaultTreeUndo, ACancelledStepLeavesRingAndCaptionAsBefore) {
    CFaultTreeDoc& t = AddTree("T");
    ASSERT_TRUE(t.SaveUndo("Add Node"));
    node(t, kBinaryEvent, "A");
    ASSERT_TRUE(t.SaveUndo("Delete"));
    t.CancelUndo();
    EXPECT_STREQ(t.UndoCaption(), "Add Node");
    node(t, kBinaryEvent, "B");  // not an undoable step of its own
    // The step left is the snapshot from before A, so this undo removes B along with A. Had the
    // cancelled snapshot stayed in the ring, A would still be there.
    EXPECT_NE(t.Undo(1), 0u);
    EXPECT_EQ(names(t), "");
    EXPECT_EQ(t.Undo(1), 0u);
}

TEST_F(FaultTreeUndo, RefusedWhileAnInteractionIsUnderWayOrUndoIsOff) {
    CFaultTreeDoc& t = AddTree("T");
    ASSERT_TRUE(t.SaveUndo("Add Node"));
    node(t, kBinaryEvent, "A");
    t.m_mode = kModeConnecting;
    // A refused Undo returns the bit that blocked it, here the mode and below the document flag. A
    // nonzero result therefore does not by itself mean that a step was taken, which is why the
    // names are compared as well.
    EXPECT_EQ(t.Undo(1), kModeConnecting);
    EXPECT_EQ(names(t), "A");
    t.m_mode = 0;
    t.m_flags |= kDocCircuit;
    EXPECT_FALSE(t.SaveUndo("Move"));
    EXPECT_EQ(t.Undo(1), kDocCircuit);
    // Cleared first, so that the 0 expected below comes from the missing buffer and not from this
    // flag. Freeing the buffer also drops the "Add Node" snapshot, so A stays.
    t.m_flags &= ~kDocCircuit;
    t.FreeUndoBuffer();
    EXPECT_FALSE(t.SaveUndo("Move"));
    EXPECT_EQ(t.Undo(1), 0u);
    EXPECT_EQ(names(t), "A");
}

TEST_F(FaultTreeUndo, UndoingAddModuleDeletesTheNewLink) {
    CFaultTreeDoc& inner = AddTree("Inner");
    CFaultTreeDoc& outer = AddTree("Outer");
    ASSERT_TRUE(outer.SaveUndo("Add Module"));
    FaultTreeNode* m = module(outer, inner, "M");
    ASSERT_EQ(inner.m_refByHead, m->moduleLink);
    // The link is listed in inner, while the undo runs in outer. It has to leave inner's list, and
    // outer's list of new links must end up empty.
    EXPECT_NE(outer.Undo(1), 0u);
    EXPECT_EQ(outer.m_nodeHead, nullptr);
    EXPECT_EQ(embedders(inner), 0);
    EXPECT_EQ(outer.m_newModuleLinks, nullptr);
}

TEST_F(FaultTreeUndo, ADeletedModuleComesBackAndRegistersAgain) {
    CFaultTreeDoc& inner = AddTree("Inner");
    CFaultTreeDoc& outer = AddTree("Outer");
    FaultTreeNode* m = module(outer, inner, "M");
    ASSERT_TRUE(outer.SaveUndo("Delete"));
    // The second argument is true for deletions that follow a SaveUndo in the same tree, and false
    // where no step was saved.
    outer.DeleteNode(m, true);
    EXPECT_EQ(embedders(inner), 0);
    EXPECT_NE(outer.Undo(1), 0u);
    FaultTreeNode* back = named(outer, "M");
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->moduleLink, nullptr);
    // Both directions are checked: the link points at inner, and inner lists that same link.
    EXPECT_EQ(back->moduleLink->target, &inner);
    EXPECT_EQ(inner.m_refByHead, back->moduleLink);
    EXPECT_EQ(CountBoxes(kLostLinks), 0);
}

// Delete a module node, then the tree it embeds, then undo: the node comes back, finds no
// target and is removed again, with the warning.
TEST_F(FaultTreeUndo, AModuleWhoseTreeWentIsRemovedWithAWarning) {
    CFaultTreeDoc& inner = AddTree("Inner");
    CFaultTreeDoc& outer = AddTree("Outer");
    // G is in the snapshot too, so the result shows that only the module node is removed again,
    // not the whole restored tree.
    node(outer, kOrGate, "G");
    FaultTreeNode* m = module(outer, inner, "M");
    ASSERT_TRUE(outer.SaveUndo("Delete"));
    outer.DeleteNode(m, true);
    workspace->CloseDocument(&inner);
    EXPECT_NE(outer.Undo(1), 0u);
    EXPECT_EQ(names(outer), "G");
    EXPECT_EQ(CountBoxes(kLostLinks), 1);
}

// Outer holds S feeding module M, which feeds gate G. The second connect from S to M adds a link
// to the existing connection, so conn carries two links, to X and then Y of the inner tree.
class FaultTreeUndoInputs : public FaultTreeUndo {
protected:
    void SetUp() override {
        FaultTreeUndo::SetUp();
        inner = &AddTree("Inner");
        x = node(*inner, kBinaryEvent, "X");
        y = node(*inner, kBinaryEvent, "Y");
        node(*inner, kAndGate, "Top");
        outer = &AddTree("Outer");
        gate = node(*outer, kOrGate, "G");
        m = module(*outer, *inner, "M");
        s = node(*outer, kValueNode, "S");
        outer->m_pConnectFrom = m;
        ASSERT_EQ(outer->CanConnect(gate, true, false, true, true, false, nullptr), 1);
        ASSERT_EQ(connect(*outer, s, m, x), 1);
        ASSERT_EQ(connect(*outer, s, m, y), 1);
        conn = s->outHead;
        ASSERT_NE(conn, nullptr);
    }
    // Writes one character for each link listed at the node: "+" if the link points back to this
    // node, "?" if not. "++" thus proves both the number of links and their back pointers.
    static std::string targets(const FaultTreeNode* n) {
        std::string out;
        for (const FaultTreeInputLink* l = n->inputLinkHead; l; l = l->nextAtTarget)
            out += l->targetNode == n ? "+" : "?";
        return out;
    }

    CFaultTreeDoc* inner = nullptr;
    CFaultTreeDoc* outer = nullptr;
    FaultTreeNode *x = nullptr, *y = nullptr, *gate = nullptr, *m = nullptr, *s = nullptr;
    FaultTreeConnection* conn = nullptr;
};

TEST_F(FaultTreeUndoInputs, ADeletedConnectionGetsItsLinksBackInOrder) {
    EXPECT_EQ(ft_append_input_link_text(conn->inputLinkHead), "X,Y");
    ASSERT_TRUE(outer->SaveUndo("Delete"));
    outer->DeleteConnection(conn, true, nullptr);
    EXPECT_EQ(x->inputLinkHead, nullptr);
    EXPECT_EQ(y->inputLinkHead, nullptr);
    EXPECT_NE(outer->Undo(1), 0u);
    ASSERT_NE(s->outHead, nullptr);
    // Read again from S, because conn was deleted. The checks cover the connection's list forwards
    // and backwards, the lists at X and Y, and the link's owner.
    FaultTreeConnection* back = s->outHead;
    EXPECT_EQ(ft_append_input_link_text(back->inputLinkHead), "X,Y");
    ASSERT_NE(back->inputLinkHead, nullptr);
    EXPECT_EQ(back->inputLinkHead->prev, nullptr);
    EXPECT_EQ(back->inputLinkTail->prev, back->inputLinkHead);
    EXPECT_EQ(targets(x), "+");
    EXPECT_EQ(targets(y), "+");
    EXPECT_EQ(x->inputLinkHead->owner, back);
}

TEST_F(FaultTreeUndoInputs, OneDeletedLinkOfTwoGoesBackBetweenItsNeighbours) {
    ASSERT_TRUE(outer->SaveUndo("Delete"));
    // Removes only the link to X, the head of the list. The connection itself stays, so conn
    // remains usable, and the undo must put X back in front of Y rather than append it.
    outer->DeleteInputLink(conn->inputLinkHead, true);
    EXPECT_EQ(ft_append_input_link_text(conn->inputLinkHead), "Y");
    EXPECT_NE(outer->Undo(1), 0u);
    EXPECT_EQ(ft_append_input_link_text(conn->inputLinkHead), "X,Y");
    EXPECT_EQ(conn->inputLinkTail->next, nullptr);
    EXPECT_EQ(conn->inputLinkHead->next, conn->inputLinkTail);
    EXPECT_EQ(targets(x), "+");
}

// A link whose target node has gone since takes its connection with it.
TEST_F(FaultTreeUndoInputs, ALinkWhoseNodeWentTakesItsConnection) {
    ASSERT_TRUE(outer->SaveUndo("Delete"));
    outer->DeleteInputLinks(conn, true);
    // The links are already gone, and inner saves no step here, so outer's undo finds neither X
    // nor Y. Two lost links still give one warning.
    inner->DeleteNode(x, false);
    inner->DeleteNode(y, false);
    EXPECT_NE(outer->Undo(1), 0u);
    EXPECT_EQ(s->outHead, nullptr);
    EXPECT_EQ(inputs(m), "");
    EXPECT_EQ(CountBoxes(kLostLinks), 1);
    EXPECT_EQ(names(*outer), "G,M,S");
}

// An undo in the embedded tree rolls its nodes back, but the links of other trees that feed
// those nodes are not its own: the nodes keep listing them, new ones included.
TEST_F(FaultTreeUndoInputs, UndoInTheEmbeddedTreeKeepsTheLinksOfOthers) {
    ASSERT_TRUE(inner->SaveUndo("Add Node"));
    node(*inner, kBinaryEvent, "Z");
    FaultTreeNode* t2 = node(*outer, kValueNode, "T");
    // Made after inner's snapshot, when X had one link, from S. After the undo X must list two,
    // those from S and T, so its link list cannot simply be taken from the snapshot.
    ASSERT_EQ(connect(*outer, t2, m, x), 1);
    EXPECT_EQ(targets(x), "++");
    EXPECT_NE(inner->Undo(1), 0u);
    EXPECT_EQ(names(*inner), "X,Y,Top");
    EXPECT_EQ(targets(x), "++");
    EXPECT_EQ(targets(y), "+");
    // A link to a node the undo took away is left waiting, by stamp.
    ASSERT_TRUE(inner->SaveUndo("Add Node"));
    FaultTreeNode* w = node(*inner, kBinaryEvent, "W");
    // Copied now because the undo removes W. The link belongs to outer and survives with a null
    // target, keeping the stamps of W and of inner to find them by.
    const std::uint64_t w_stamp = w->stamp;
    FaultTreeNode* t3 = node(*outer, kValueNode, "U");
    ASSERT_EQ(connect(*outer, t3, m, w), 1);
    FaultTreeInputLink* to_w = t3->outHead->inputLinkHead;
    EXPECT_NE(inner->Undo(1), 0u);
    EXPECT_EQ(to_w->targetNode, nullptr);
    EXPECT_EQ(to_w->savedNodeStamp, w_stamp);
    EXPECT_EQ(to_w->savedDocStamp, inner->m_stamp);
}

}  // namespace
}  // namespace jov::ft
