// Copying a model into a new document, converting it into a program document, and taking the
// workspace's attribute list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/util.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "tests/model/model_fixture.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::entries;
using fixture::set_table;

// Invest {Yes, No} and Market {Good, Bad} give Profit 100, -50, 0, 0.
void build(CDrawDoc& doc) {
    // ConvertToProgramDoc is expected to carry this title over to the program it makes.
    doc.title = "Invest";
    ModelNode* invest = add_node(doc, kDecisionNode, "Invest", {"Yes", "No"});
    ModelNode* market = add_node(doc, kChanceNode, "Market", {"Good", "Bad"});
    ModelNode* profit = add_node(doc, kValueNode, "Profit", {});
    // Slot 0 holds a single row of two entries, 0.6 for Good and 0.4 for Bad.
    set_table(doc, market, 0, {"0.6", "0.4"}, 2);
    doc.NewArc(kArcValues, invest, profit);
    doc.NewArc(kArcValues, market, profit);
    // Slot 1 needs an entry for each pair of an Invest state and a Market state, 2 x 2 = 4, laid
    // out in rows of two.
    set_table(doc, profit, 1, {"100", "-50", "0", "0"}, 2);
}

TEST(ModelCopy, DuplicateKeepsTheModelAndItsSettings) {
    CJovDoc workspace;
    CDrawDoc source;
    source.workspace = &workspace;
    build(source);
    source.kind_flags = 0;
    source.doc_flags = kDocTreeEdited | kDocUndoEnabled;
    source.model_options = 0x3;
    source.tree_options = 0x11;
    source.tree_init_grouping = 2;
    source.main_model_key = 77;
    // The two zooms differ, so a copy that swapped them or used one for both would fail below.
    source.infl_zoom = 1.5;
    source.tree_zoom = 0.75;
    source.infl_grid_size = 9;
    source.tree_vis_flags = 3;
    source.advanced_flags = 0x40;
    source.dde_timeout_ms = 1234;
    source.reset_sheet_values = 0;
    source.modified_time = 1000;
    // The copy must not inherit this key: 5 lies far below the clock readings that bracket the
    // copy's own key.
    source.key = 5;

    CDrawDoc copy;
    copy.workspace = &workspace;
    // The key comes from the clock inside CopyFrom, so its exact value can't be known. Readings
    // before and after the call give the range it must fall in.
    const std::int64_t before = current_time();
    copy.CopyFrom(source);
    const std::int64_t after = current_time();

    // The same nodes, states, arcs and data.
    for (int k = 0; k < kNodeKindCount; ++k) {
        // Both lists are walked in step, which also requires the copy to keep the order of the
        // nodes within a kind.
        ModelNode* a = source.node_first[k];
        ModelNode* b = copy.node_first[k];
        for (; a && b; a = a->next, b = b->next) {
            EXPECT_EQ(a->GetName(true), b->GetName(true));
            std::vector<std::string> sa, sb;
            a->GetStateNames(sa, true);
            b->GetStateNames(sb, true);
            EXPECT_EQ(sa, sb);
            // A slot is compared only where the source node has one. entries() decodes the stored
            // table, so the texts are compared and a damaged table fails as well.
            for (int t : {0, 1})
                if (a->tables[t]) {
                    EXPECT_EQ(entries(a, t), entries(b, t));
                }
        }
        // The loop stops at the end of the shorter list. Both pointers must be null here, or one
        // document has more nodes of this kind than the other.
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
    }
    int arcs = 0;
    for (ModelArc* a = copy.arc_first; a; a = a->next) ++arcs;
    EXPECT_EQ(arcs, 2);
    // The count doesn't tell which nodes an arc joins. Equal program text compares the two models
    // as the generator reads them.
    EXPECT_EQ(generate_program(copy).text, generate_program(source).text);

    EXPECT_EQ(copy.doc_flags, source.doc_flags);
    EXPECT_EQ(copy.model_options, 0x3u);
    EXPECT_EQ(copy.tree_options, 0x11u);
    EXPECT_EQ(copy.tree_init_grouping, 2);
    EXPECT_EQ(copy.main_model_key, 77);
    EXPECT_DOUBLE_EQ(copy.infl_zoom, 1.5);
    EXPECT_DOUBLE_EQ(copy.tree_zoom, 0.75);
    EXPECT_EQ(copy.infl_grid_size, 9);
    EXPECT_EQ(copy.tree_vis_flags, 3);
    EXPECT_EQ(copy.advanced_flags, 0x40);
    EXPECT_EQ(copy.dde_timeout_ms, 1234u);
    EXPECT_EQ(copy.reset_sheet_values, 0);
    EXPECT_FALSE(copy.tree_canvas_active);
    // A new key (the current time); the source's modification time for both stamps.
    EXPECT_GE(copy.key, before);
    EXPECT_LE(copy.key, after);
    EXPECT_EQ(copy.modified_time, 1000);
    EXPECT_EQ(copy.saved_time, 1000);
}

TEST(ModelCopy, ConvertingMakesOneProgramWithTheModelsTitle) {
    fixture::TestHost host;
    std::vector<std::string> boxes;
    // Each message box is recorded and answered with OK, so the list shows whether a call put up a
    // box and with what text.
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };
    CJovDoc workspace;
    CDrawDoc model;
    model.workspace = &workspace;
    build(model);
    const std::size_t documents = workspace.documents().size();
    // Starts at a value other than 0, so the check below proves that the call itself writes the
    // result.
    int cancelled = 7;
    // The fourth argument is the quiet one; false lets the warning box appear if generating fails.
    CEditTextDoc* program = model.ConvertToProgramDoc(true, cancelled, true, false, 0);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(workspace.documents().size(), documents + 1);
    EXPECT_EQ(program->title, "Invest");
    EXPECT_TRUE(program->IsDriverProgram());
    // The text is the model's program, each line ended by CR LF.
    EXPECT_NE(program->Text().find("decision Invest.{Yes,No};\r\n"), std::string::npos);
    EXPECT_NE(program->Text().find("get Profit"), std::string::npos);
    EXPECT_TRUE(boxes.empty());
    // A model of global drivers converts into a plain program.
    model.doc_flags |= kDocGlobalDrivers;
    CEditTextDoc* plain = model.ConvertToProgramDoc(false, cancelled, false, true, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->IsDriverProgram());
    // An error while generating gives no document and, unless quiet, the warning.
    ModelNode* c = add_node(model, kChanceNode, "Bad node", {"a", "b"});
    (void)c;
    // Counted again because the two conversions above each returned a document. A failed
    // conversion must leave the number as it is now.
    const std::size_t now = workspace.documents().size();
    EXPECT_EQ(model.ConvertToProgramDoc(false, cancelled, true, false, 0), nullptr);
    EXPECT_EQ(workspace.documents().size(), now);
    // (The generator's error shows its own box first.)
    ASSERT_FALSE(boxes.empty());
    // The last box is examined, since the generator's own message comes before this warning.
    EXPECT_EQ(boxes.back(), "Error creating program from model.");
    const std::size_t shown = boxes.size();
    EXPECT_EQ(model.ConvertToProgramDoc(false, cancelled, true, true, 0), nullptr);
    // Only boxes added by the quiet call are looked at. The generator may still report its error
    // there; just the conversion's warning must be absent.
    for (std::size_t i = shown; i < boxes.size(); ++i) EXPECT_NE(boxes[i], "Error creating program from model.");
}

TEST(ModelCopy, WorkspaceAttributes) {
    CDrawDoc doc;
    // Two flags are set to show that taking the attributes clears kDocTakeAttributes and leaves
    // the other alone.
    doc.doc_flags = kDocTakeAttributes | kDocTreeEdited;
    doc.TakeWorkspaceAttributes({"Cost", "Time", "Risk"});
    EXPECT_EQ(doc.attribute_count, 3);
    // The first name of the list becomes the objective; the full list is joined by CR LF with none
    // after the last name.
    EXPECT_EQ(doc.objective_text, "Cost");
    EXPECT_EQ(doc.attribute_names, "Cost\r\nTime\r\nRisk");
    EXPECT_EQ(doc.doc_flags, kDocTreeEdited);
}

}  // namespace
}  // namespace jov
