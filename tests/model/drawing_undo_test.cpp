// Drawing undo of a model document: levels taken before edits, dropped by abandoned edits and
// restored by undo. A restored model is compared with the one before the edit through its
// record file and its generated program, which are made by code the undo never touches.
#include "model/drawing_undo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "lang/compiled_model.h"
#include "model/generate.h"
#include "model/record_file.h"
#include "tests/model/model_fixture.h"
#include "tests/support/test_host.h"
#include "workspace/workspace_file.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::set_table;

// Invest {Yes, No}; Market {Good 0.6, Bad 0.4}; Profit given both; the default tree grown.
struct InvestModel {
    CDrawDoc doc;
    ModelNode* invest;
    ModelNode* market;
    ModelNode* profit;
    explicit InvestModel(int levels = 30) {
        doc.title = "Invest";
        invest = add_node(doc, kDecisionNode, "Invest", {"Yes", "No"});
        market = add_node(doc, kChanceNode, "Market", {"Good", "Bad"});
        profit = add_node(doc, kValueNode, "Profit", {});
        set_table(doc, market, 0, {"0.6", "0.4"}, 2);
        doc.NewArc(kArcValues, invest, profit);
        doc.NewArc(kArcValues, market, profit);
        set_table(doc, profit, 1, {"100", "-50", "0", "0"}, 2);
        doc.doc_flags |= kDocDefaultTree;
        doc.GenerateDefaultTree(false);
        EXPECT_TRUE(make_drawing_undo(doc, levels));
    }
    // A tree node of the model node with the given parent branch state.
    TreeNode* tree_node_of(ModelNode* n) const { return n->first_tree_node; }
};

// What the model is, as the record writer and the program generator see it.
struct Fingerprint {
    std::vector<unsigned char> records;
    std::string program;
    std::string tree;  // every tree node's event, branches and get/pay, in list order
    bool operator==(const Fingerprint&) const = default;
};

Fingerprint fingerprint(CDrawDoc& doc) {
    Fingerprint f;
    f.records = write_model_records(doc, kWorkspaceVersion);
    GenerateOptions quiet;
    quiet.collect = true;
    const GeneratedProgram p = generate_program(doc, quiet);
    f.program = p.text + p.error_log;
    for (const TreeNode* t = doc.tree_first; t; t = t->next) {
        f.tree += t->model_node ? t->model_node->GetName(true) : std::string("-");
        f.tree += "[";
        for (int k = 0; k < t->branch_count; ++k) f.tree += std::to_string(t->branches[k]) + ",";
        f.tree += "]";
        if (t->get_pay) f.tree += t->get_pay;
        f.tree += ";";
    }
    return f;
}

std::vector<std::string> captions(const CDrawDoc& doc) {
    std::vector<std::string> out;
    for (const char* c : drawing_undo_captions(doc)) out.push_back(c ? c : "(none)");
    return out;
}

class DrawingUndoTest : public ::testing::Test {
protected:
    void SetUp() override { saved_batch_ = error_state.batch_mode; }
    void TearDown() override { error_state.batch_mode = saved_batch_; }
    // Questions go to the host's box, which answers with `answer`.
    void answer_with(int answer) {
        error_state.batch_mode = 0;
        host.box = [answer](const std::string&, unsigned) { return answer; };
    }
    void answer_by_itself() {
        error_state.batch_mode = 1;
        host.box = nullptr;
    }
    fixture::TestHost host;

private:
    int saved_batch_ = 0;
};

// Each edit, undone, gives back the model of before: the same records, the same program and the
// same tree. Edits with their own undo flag take the level themselves; the others are taken by
// the command around them, as the views do.
TEST_F(DrawingUndoTest, EveryEditUndoneGivesBackTheModelOfBefore) {
    struct Case {
        const char* what;
        const char* caption;
        std::function<void(InvestModel&)> edit;
        std::function<void(InvestModel&)> prepare = nullptr;  // before the model of before is taken
    };
    const Case cases[] = {
        {"node type change, chance to value", "Change Market to Value",
         [](InvestModel& m) {
             save_drawing_undo(m.doc, "Change Market to Value");
             int cancelled = 0, states = 0, confirmed = 0;
             m.doc.ChangeNodeType(m.market, kValueNode, false, false, cancelled, states, confirmed, -1, "");
             EXPECT_EQ(cancelled, 0);
         }},
        {"node type change, decision to chance", "Change Invest to Discrete Chance",
         [](InvestModel& m) {
             save_drawing_undo(m.doc, "Change Invest to Discrete Chance");
             int cancelled = 0, states = 0, confirmed = 0;
             m.doc.ChangeNodeType(m.invest, kChanceNode, false, false, cancelled, states, confirmed, -1, "");
         }},
        {"tree edit, detach", "Detach Node",
         [](InvestModel& m) {
             m.doc.ClearSelection();
             m.doc.Select(kSelTreeNode, m.tree_node_of(m.market), false);
             m.doc.DetachTreeNode(true, true, false);
         }},
        {"tree rebuilt over an edited tree", "Build Default Tree",
         [](InvestModel& m) { m.doc.BuildDefaultTree(true, true); },
         [](InvestModel& m) { m.doc.doc_flags = (m.doc.doc_flags | kDocTreeEdited) & ~kDocDefaultTree; }},
        {"branch get/pay", "Edit Get/Pay",
         [](InvestModel& m) {
             TreeNode* t = m.tree_node_of(m.market);
             m.doc.ClearSelection();
             m.doc.Select(kSelTreeBranch, t, false);
             EXPECT_EQ(m.doc.SetBranchGetPay(t, "25", false, true, true, "Edit Get/Pay"), 1);
         }},
        {"array fill of node data", "Fill",
         [](InvestModel& m) {
             save_drawing_undo(m.doc, "Fill");
             set_table(m.doc, m.profit, 1, {"Profit_0", "Profit_1", "Profit_2", "Profit_3"}, 2);
         }},
        {"snap to grid", "Snap to Grid", [](InvestModel& m) { m.doc.SnapToGrid(true); },
         [](InvestModel& m) {
             m.doc.infl_unit = 10;
             m.market->cx = 613, m.market->cy = 47;
         }},
        {"find and replace", "Find/Replace: Market",
         [](InvestModel& m) {
             FindReplaceArgs a;
             a.whole_model = a.restart = a.names = a.all = a.replace = a.with_undo = true;
             a.find_text = "Market";
             a.replace_text = "Demand";
             std::string found_in;
             EXPECT_EQ(m.doc.FindReplace(found_in, a), 1);
         }},
    };
    answer_by_itself();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InvestModel m;
        save_drawing_undo(m.doc, "Earlier");
        if (c.prepare) c.prepare(m);
        const Fingerprint before = fingerprint(m.doc);
        c.edit(m);
        EXPECT_EQ(captions(m.doc), (std::vector<std::string>{c.caption, "Earlier"}));
        const Fingerprint after = fingerprint(m.doc);
        EXPECT_FALSE(after == before) << "the edit changed nothing";
        undo_drawing(m.doc, 1);
        const Fingerprint undone = fingerprint(m.doc);
        EXPECT_EQ(undone.records, before.records);
        EXPECT_EQ(undone.program, before.program);
        EXPECT_EQ(undone.tree, before.tree);
        EXPECT_EQ(captions(m.doc), std::vector<std::string>{"Earlier"});
        // The restored records are the ones of before, at their old addresses.
        EXPECT_EQ(m.doc.node_first[kChanceNode], m.market);
        EXPECT_EQ(m.doc.FindNode("Market"), m.market);
        EXPECT_EQ(m.doc.FindNode("Invest"), m.invest);
    }
}

TEST_F(DrawingUndoTest, AbandonedEditsLeaveNoLevel) {
    InvestModel m;
    save_drawing_undo(m.doc, "First");
    const std::vector<std::string> before = captions(m.doc);
    // A replace that finds nothing.
    FindReplaceArgs a;
    a.whole_model = a.restart = a.names = a.replace = a.with_undo = true;
    a.find_text = "Nowhere";
    a.replace_text = "X";
    std::string found_in;
    EXPECT_EQ(m.doc.FindReplace(found_in, a), 0);
    EXPECT_EQ(captions(m.doc), before);
    // Detach with no tree node selected takes no level.
    m.doc.ClearSelection();
    m.doc.DetachTreeNode(true, true, false);
    EXPECT_EQ(captions(m.doc), before);
    // A refused question on rebuilding an edited tree takes no level.
    m.doc.doc_flags = (m.doc.doc_flags | kDocTreeEdited) & ~kDocDefaultTree;
    answer_with(IDNO);
    m.doc.BuildDefaultTree(true, true);
    answer_by_itself();
    EXPECT_EQ(captions(m.doc), before);
    // An explicit cancel gives the document the caption of the level before.
    save_drawing_undo(m.doc, "Second");
    EXPECT_EQ(captions(m.doc), (std::vector<std::string>{"Second", "First"}));
    cancel_drawing_undo(m.doc);
    EXPECT_EQ(captions(m.doc), before);
    EXPECT_STREQ(m.doc.undo_caption, "First");
}

// Removing an arc whose data-loss question is refused drops the level its command took.
TEST_F(DrawingUndoTest, RefusedArcRemovalDropsTheLevel) {
    InvestModel m;
    save_drawing_undo(m.doc, "First");
    save_drawing_undo(m.doc, "Delete Arc");
    answer_with(IDCANCEL);
    EXPECT_EQ(m.doc.RemoveArc(m.profit->first_in_arc, 1), 0);
    answer_by_itself();
    EXPECT_EQ(captions(m.doc), std::vector<std::string>{"First"});
    EXPECT_NE(m.profit->first_in_arc, nullptr);
}

// A node type change refused half way leaves a partly changed model; the command rolls back to
// the level it took.
TEST_F(DrawingUndoTest, RefusedTypeChangeIsRolledBackByItsLevel) {
    InvestModel m;
    const Fingerprint before = fingerprint(m.doc);
    save_drawing_undo(m.doc, "Change Market to Decision");
    answer_with(IDCANCEL);
    int cancelled = 0, states = 0, confirmed = 0;
    m.doc.ChangeNodeType(m.market, kDecisionNode, false, false, cancelled, states, confirmed, -1, "");
    answer_by_itself();
    ASSERT_NE(cancelled, 0);
    undo_drawing(m.doc, 1);
    EXPECT_EQ(fingerprint(m.doc), before);
    EXPECT_TRUE(captions(m.doc).empty());
}

// The ring: with L levels, L + 1 edits and L undos give the model after the first edit; the
// next undo does nothing.
TEST_F(DrawingUndoTest, RingKeepsTheLastLevelsOnly) {
    constexpr int kLevels = 30;
    InvestModel m(kLevels);
    std::vector<Fingerprint> states{fingerprint(m.doc)};
    for (int k = 1; k <= kLevels + 1; ++k) {
        save_drawing_undo(m.doc, "Add N" + std::to_string(k));
        add_node(m.doc, kValueNode, "N" + std::to_string(k), {});
        states.push_back(fingerprint(m.doc));
    }
    EXPECT_EQ(captions(m.doc).size(), static_cast<std::size_t>(kLevels));
    for (int k = kLevels; k >= 1; --k) {
        undo_drawing(m.doc, -1);
        ASSERT_EQ(fingerprint(m.doc), states[static_cast<std::size_t>(k)]) << k;
    }
    EXPECT_TRUE(captions(m.doc).empty());
    undo_drawing(m.doc, 1);
    EXPECT_EQ(fingerprint(m.doc), states[1]);
}

TEST_F(DrawingUndoTest, SeveralLevelsAtOnceWrapAroundTheRing) {
    InvestModel m(10);
    std::vector<Fingerprint> states{fingerprint(m.doc)};
    for (int k = 1; k <= 11; ++k) {
        save_drawing_undo(m.doc, "Edit " + std::to_string(k));
        add_node(m.doc, kValueNode, "N" + std::to_string(k), {});
        states.push_back(fingerprint(m.doc));
    }
    // Edit k went to level k mod 10: the index is 1 and levels 2 .. 9, 0, 1 hold content.
    ASSERT_EQ(m.doc.undo_index, 1);
    undo_drawing(m.doc, 3);
    // Level 9 held the model before edit 9.
    EXPECT_EQ(fingerprint(m.doc), states[8]);
    EXPECT_EQ(m.doc.undo_index, 8);
    const auto& levels = m.doc.undo_ring->levels;
    EXPECT_FALSE(levels[1].Holds());
    EXPECT_FALSE(levels[0].Holds());
    EXPECT_FALSE(levels[9].Holds());
    EXPECT_TRUE(levels[8].Holds());
    EXPECT_EQ(captions(m.doc).front(), "Edit 8");
    // Levels 2 to 8 hold content: eight levels reach an empty one and do nothing; six restore
    // level 3, the model before edit 3.
    undo_drawing(m.doc, 8);
    EXPECT_EQ(fingerprint(m.doc), states[8]);
    undo_drawing(m.doc, 6);
    EXPECT_EQ(fingerprint(m.doc), states[2]);
    EXPECT_EQ(captions(m.doc), std::vector<std::string>{"Edit 2"});
}

TEST_F(DrawingUndoTest, LevelCountsAndUndoOff) {
    struct Count {
        int setting, levels;
    };
    for (const Count& c : {Count{0, 30}, Count{-4, 30}, Count{1, 1}, Count{112646, 112646}, Count{112647, 112646},
                           Count{1 << 30, 112646}}) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(drawing_undo_level_count(c.setting), c.levels);
    }
    InvestModel one(1);
    EXPECT_EQ(one.doc.undo_levels, 1);
    save_drawing_undo(one.doc, "A");
    save_drawing_undo(one.doc, "B");  // overwrites the only level
    EXPECT_EQ(captions(one.doc), std::vector<std::string>{"B"});

    // Undo off: nothing is taken or restored.
    InvestModel off;
    free_drawing_undo(off.doc);
    EXPECT_FALSE(off.doc.doc_flags & kDocUndoEnabled);
    const Fingerprint before = fingerprint(off.doc);
    save_drawing_undo(off.doc, "A");
    EXPECT_EQ(off.doc.undo_caption, nullptr);
    add_node(off.doc, kValueNode, "Extra", {});
    undo_drawing(off.doc, 1);
    EXPECT_FALSE(fingerprint(off.doc) == before);
}

// Releasing the contents (clearing the model, reading a model) empties every level.
TEST_F(DrawingUndoTest, ReleasedContentsEmptyTheLevels) {
    InvestModel m;
    save_drawing_undo(m.doc, "A");
    m.doc.ClearModel(false);
    EXPECT_TRUE(captions(m.doc).empty());
    EXPECT_EQ(m.doc.undo_caption, nullptr);
    add_node(m.doc, kValueNode, "After", {});
    const Fingerprint now = fingerprint(m.doc);
    undo_drawing(m.doc, 1);
    EXPECT_EQ(fingerprint(m.doc), now);
    // Undo works again from there.
    save_drawing_undo(m.doc, "B");
    add_node(m.doc, kValueNode, "Later", {});
    undo_drawing(m.doc, 1);
    EXPECT_EQ(fingerprint(m.doc), now);
}

class RecordingCanvas : public ModelCanvas {
public:
    std::vector<DrawingUndoOutcome> outcomes;
    void drawing_undone(const DrawingUndoOutcome& o) override { outcomes.push_back(o); }
};

// What stays live across an undo and what the window is told.
TEST_F(DrawingUndoTest, UndoResetsModesRunStateAndTellsTheWindow) {
    InvestModel m;
    RecordingCanvas canvas;
    m.doc.canvas = &canvas;
    m.doc.tree_canvas_active = true;
    m.doc.doc_flags &= ~0x800u;
    save_drawing_undo(m.doc, "Edit");
    m.doc.tree_canvas_active = false;
    m.doc.edit_flags = kEditMultiSelect | 0x200000u | 0x100u;
    m.doc.cursor_kind = 7;
    m.doc.doc_flags |= 0x800u;  // mirrors a program-wide option: not taken from the level
    m.doc.comments_text = "written after the level";
    // A compiled program made from the state being left.
    ASSERT_EQ(compile_model(m.doc, m.doc.compiled_model), 1);
    ASSERT_NE(m.doc.compiled_model.main_sequence, nullptr);

    const DrawingUndoOutcome o = undo_drawing(m.doc, 1);
    EXPECT_TRUE(m.doc.tree_canvas_active);
    EXPECT_TRUE(o.switch_to_tree);
    EXPECT_FALSE(o.switch_to_diagram);
    EXPECT_EQ(m.doc.edit_flags, kEditMultiSelect);
    // Multi-select off at the undo stays off, whatever the level held.
    m.doc.edit_flags = kEditMultiSelect;
    save_drawing_undo(m.doc, "Another");
    m.doc.edit_flags = 0x100u;
    undo_drawing(m.doc, 1);
    EXPECT_EQ(m.doc.edit_flags, 0u);
    EXPECT_EQ(m.doc.cursor_kind, 1);
    EXPECT_TRUE(m.doc.doc_flags & 0x800u);
    EXPECT_EQ(m.doc.comments_text, "written after the level");
    EXPECT_EQ(m.doc.compiled_model.main_sequence, nullptr);
    EXPECT_FALSE(o.endpoint_results_dropped);
    ASSERT_EQ(canvas.outcomes.size(), 2u);
    EXPECT_TRUE(canvas.outcomes[0].switch_to_tree);
    m.doc.canvas = nullptr;
}

// A fault tree owned by the model is driven in step: its snapshot with the same caption, its
// cancel and its undo by the same count. A tree whose snapshot fails turns the model's undo off.
TEST_F(DrawingUndoTest, OwnedFaultTreeMovesInStep) {
    // The tree's side of the undo, as the model asks it; the model owns no module events.
    struct StepTree final : ModelFaultTree {
        std::vector<std::string> calls;
        bool saves = true;
        bool SaveUndo(CDrawDoc&, const std::string& caption) override {
            calls.push_back("save " + caption);
            return saves;
        }
        void CancelUndo(CDrawDoc&) override { calls.push_back("cancel"); }
        void Undo(CDrawDoc&, int count) override { calls.push_back("undo " + std::to_string(count)); }
        void FreeUndo(CDrawDoc&) override { calls.push_back("free"); }
        void CopyTree(CDrawDoc&, CDrawDoc&) override {}
        bool EventPending(const CDrawDoc&) override { return false; }
        void CancelEvent(CDrawDoc&) override {}
        void MakeEvent(CDrawDoc&, ModelNode*) override {}
        void Untie(CDrawDoc&, ModelNode*) override {}
        std::string EventText(CDrawDoc&, ModelNode*, bool) override { return {}; }
        void ModelClosing(CDrawDoc&) override {}
        bool ConnectEvent(CDrawDoc&, ModelNode*, ModelNode*) override { return true; }
        void ArcRemoved(CDrawDoc&, ModelNode*, ModelNode*) override {}
        std::string LinkText(CDrawDoc&, const ModelNode*) override { return {}; }
    } tree;
    std::vector<std::string>& calls = tree.calls;
    bool& tree_saves = tree.saves;
    InvestModel m;
    m.doc.fault_tree = &tree;
    save_drawing_undo(m.doc, "A");
    save_drawing_undo(m.doc, "B");
    cancel_drawing_undo(m.doc);
    save_drawing_undo(m.doc, "C");
    undo_drawing(m.doc, 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"save A", "save B", "cancel", "save C", "undo 2"}));
    tree_saves = false;
    save_drawing_undo(m.doc, "D");
    EXPECT_FALSE(m.doc.doc_flags & kDocUndoEnabled);
    EXPECT_EQ(m.doc.undo_ring, nullptr);
    m.doc.fault_tree = nullptr;
}

}  // namespace
}  // namespace jov
