// A model's own fault tree when the model is copied: the copy gets a tree of its own, equal to
// the source's, linked to the copy's nodes and independent of the source's tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "faulttree/convert/conversion.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/model/model_owner.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/fault_tree_module.h"
#include "model/string_table.h"
#include "tests/support/model_fixture.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov::ft {
namespace {

// Checks that a fault tree owned by a model follows that model when it is copied, undone or has an
// undo level dropped, though those calls are given only the model. The tests put models and trees
// into one workspace and tie a tree to its model with a flag and an owner link. Trees are compared
// through the program text generated from them, so equality means equal generated output and not
// shared nodes. The helpers build small trees of events feeding an or-gate.
class ModelCopyTree : public ::testing::Test {
protected:
    // The tree is the only document in the setup. A failed generation is reported with the
    // captured log, and whatever text was produced is still returned.
    std::string program_of(CFaultTreeDoc& tree) {
        ConversionSetup setup;
        setup.documents.push_back(&tree);
        GeneratedProgram out;
        EXPECT_EQ(GenerateProgram(tree, false, kOutputConvert, nullptr, true, setup, out), 1) << log;
        return out.text;
    }
    FaultTreeNode* named(CFaultTreeDoc& tree, const char* name) {
        // Nodes without a short name are skipped, since a std::string cannot be built from null.
        // The first match wins; no match gives null.
        for (FaultTreeNode* n = tree.m_nodeHead; n; n = n->next)
            if (n->shortName && std::string(n->shortName) == name) return n;
        return nullptr;
    }
    FaultTreeNode* event(CFaultTreeDoc& tree, const char* name, const char* probability) {
        FaultTreeNode* n = tree.NewNode(false, kBinaryEvent);
        tree.SetShortName(n, name);
        tree.SetEntryData(n->slotHead[0], probability);
        // Each event is placed 100 further right than the last, at 100, 200 and so on. The
        // rectangle is updated afterwards because it has to follow the new x.
        n->x = x_ += 100;
        tree.UpdateNodeRect(n, true);
        return n;
    }
    void connect(CFaultTreeDoc& tree, FaultTreeNode* from, FaultTreeNode* to) {
        // The source travels through this member and not as an argument, so it must be set before
        // CanConnect, which with these arguments also makes the connection.
        tree.m_pConnectFrom = from;
        ASSERT_EQ(tree.CanConnect(to, true, false, true, true, false, nullptr), 1);
    }

    CJovDoc workspace;
    int x_ = 0;
    std::string log;
    fixture::BatchSession batch_{{.batch = 1, .log = 1, .plain_log = 1}};
    fixture::SessionLogCapture capture_{log};
};

TEST_F(ModelCopyTree, CopyOwnsAnEqualIndependentTree) {
    auto& model = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
    model.title = "Plant";
    ModelNode* rate = model.AddNode(kValueNode, "Rate");
    ASSERT_TRUE(store_string_table(model.pool, *rate, 1, {"0.25"}, 1));
    auto& tree = static_cast<CFaultTreeDoc&>(workspace.AddDocument(make_document<CFaultTreeDoc>(test_workspace())));
    tree.title = "Plant tree";
    // Ownership takes both steps, the flag on the tree and the link to its model.
    tree.m_flags |= kDocOwnedByModel;
    set_owner_model(tree, &model);
    FaultTreeNode* a = event(tree, "A", "0.1");
    FaultTreeNode* b = event(tree, "B", "0.2");
    FaultTreeNode* top = tree.NewNode(false, kOrGate);
    tree.SetShortName(top, "TOP");
    tree.UpdateNodeRect(top, true);
    connect(tree, a, top);
    connect(tree, b, top);
    // Passing true lets the lookup add the tree node for Rate when there is none; the later
    // lookups pass false so that they cannot create what they are checking for.
    FaultTreeNode* linked = tree.FindNodeForModelNode(rate, true);
    ASSERT_NE(linked, nullptr);
    const std::string source_text = program_of(tree);
    // Guards the comparisons below, which two empty texts would also satisfy.
    ASSERT_NE(source_text.find("binary TOP"), std::string::npos) << source_text;

    auto& copy = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
    copy.CopyFrom(model);
    CFaultTreeDoc* copied = owned_fault_tree(copy);
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(copied, &tree);
    EXPECT_EQ(owned_fault_tree(model), &tree);
    EXPECT_TRUE(copied->OwnedByModel());
    EXPECT_EQ(program_of(*copied), source_text);

    // The copy's tree stands for the copy's node of the same name.
    ModelNode* copy_rate = copy.FindNodeByName("Rate");
    ASSERT_NE(copy_rate, nullptr);
    ASSERT_NE(copy_rate, rate);
    FaultTreeNode* copy_linked = copied->FindNodeForModelNode(copy_rate, false);
    ASSERT_NE(copy_linked, nullptr);
    // Exactly one linked node: the link was moved over to the copy's Rate, with no second one left
    // for the source's.
    EXPECT_EQ(copied->m_linkedNodeCount, 1);
    EXPECT_EQ(copied->FindNodeForModelNode(rate, false), nullptr);
    EXPECT_EQ(tree.FindNodeForModelNode(rate, false), linked);

    // Independent: an edit of the copy's tree leaves the source's as it was, and back.
    FaultTreeNode* copy_a = named(*copied, "A");
    ASSERT_NE(copy_a, nullptr);
    ASSERT_NE(copy_a, a);
    copied->SetEntryData(copy_a->slotHead[0], "0.3");
    EXPECT_EQ(program_of(tree), source_text);
    // Taken after the copy's own edit, so the last check shows only whether the source's edit to
    // 0.4 leaks across.
    const std::string copy_text = program_of(*copied);
    EXPECT_NE(copy_text.find("binary A = 0.3;"), std::string::npos) << copy_text;
    tree.SetEntryData(b->slotHead[0], "0.4");
    EXPECT_EQ(program_of(*copied), copy_text);
}

// One undo of the model reverts its own tree too.
TEST_F(ModelCopyTree, UndoOfTheModelRevertsItsTree) {
    auto& model = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
    ASSERT_TRUE(make_drawing_undo(model, 5));
    auto& tree = static_cast<CFaultTreeDoc&>(workspace.AddDocument(make_document<CFaultTreeDoc>(test_workspace())));
    tree.m_flags |= kDocOwnedByModel;
    set_owner_model(tree, &model);
    FaultTreeNode* a = event(tree, "A", "0.1");
    FaultTreeNode* top = tree.NewNode(false, kOrGate);
    tree.SetShortName(top, "TOP");
    tree.UpdateNodeRect(top, true);
    connect(tree, a, top);
    const std::string before = program_of(tree);

    // Saving on the model also opens a level with the same caption in the tree it owns.
    save_drawing_undo(model, "Edit");
    ASSERT_NE(tree.UndoCaption(), nullptr);
    EXPECT_STREQ(tree.UndoCaption(), "Edit");
    // One change in the model and one in the tree, so a single undo has to revert both.
    model.AddNode(kValueNode, "Extra");
    tree.SetEntryData(a->slotHead[0], "0.7");
    // Proves that the edit shows in the program text; otherwise the equality after the undo would
    // mean nothing.
    ASSERT_NE(program_of(tree), before);
    undo_drawing(model, 1);
    EXPECT_EQ(model.FindNodeByName("Extra"), nullptr);
    EXPECT_EQ(program_of(tree), before);

    // A dropped level is dropped in the tree too: nothing is left to undo there.
    save_drawing_undo(model, "Dropped");
    cancel_drawing_undo(model);
    // The "Edit" level was used up by the undo above and "Dropped" was cancelled, so no level
    // remains.
    EXPECT_FALSE(tree.CanUndo());
}

TEST_F(ModelCopyTree, ModelWithoutATreeCopiesWithoutOne) {
    auto& model = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
    model.AddNode(kValueNode, "Rate");
    auto& other = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
    auto& tree = static_cast<CFaultTreeDoc&>(workspace.AddDocument(make_document<CFaultTreeDoc>(test_workspace())));
    tree.m_flags |= kDocOwnedByModel;
    set_owner_model(tree, &other);  // another model's tree is not copied with this one
    // Counted before the copy is added, so the expected growth of one is the copy itself; a tree
    // copied by mistake would make it two.
    const std::size_t documents = workspace.documents().size();
    auto& copy = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
    copy.CopyFrom(model);
    EXPECT_EQ(workspace.documents().size(), documents + 1);
    EXPECT_EQ(owned_fault_tree(copy), nullptr);
}

}  // namespace
}  // namespace jov::ft
