// Module inputs of a fault-tree module embedded in a model, through the running main window: an
// arc drawn from a value node into the module's event asks in "Select Module Input" which input
// of the module it feeds, the model's program then declares that input from the value node, a
// decision analysis gives the expected value worked by hand, undo and deleting the arc take the
// link back, and the saved workspace opens with every link in place. Two models, each with its
// own module, keep their own trees across a save and reopen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/ft_dialogs.h"
#include "framework/file_dialog.h"
#include "model/draw_doc.h"
#include "model/fault_tree_module.h"
#include "model/string_table.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/drawing_desktop.h"
#include "tests/support/drawn_model.h"
#include "tests/support/module_trees.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/infl_view.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

// Role flag of a model node tied to its model's tree.
constexpr std::uint32_t kTied = 0x1000;

using fixture::count_arcs;
using fixture::find_node;
using fixture::name_of;
using fixture::owned_tree;
using fixture::record_bytes;

ft::FaultTreeNode* tree_node_for(const ft::CFaultTreeDoc& tree, const ModelNode* m) {
    for (ft::FaultTreeNode* n = tree.m_nodeHead; n; n = n->next)
        if (n->modelNode == m) return n;
    return nullptr;
}

// The names of the module inputs the connection from `from` into `event` feeds, in link order.
std::vector<std::string> linked_inputs(const ft::CFaultTreeDoc& tree, const ModelNode* from, const ModelNode* event) {
    std::vector<std::string> names;
    const ft::FaultTreeNode* source = tree_node_for(tree, from);
    const ft::FaultTreeNode* module = tree_node_for(tree, event);
    if (!source || !module) return names;
    for (const ft::FaultTreeConnection* c = source->outHead; c; c = c->nextOut) {
        if (c->dest != module) continue;
        for (const ft::FaultTreeInputLink* l = c->inputLinkHead; l; l = l->next)
            names.push_back(l->targetNode && l->targetNode->shortName ? l->targetNode->shortName : "?");
    }
    return names;
}

std::vector<CDrawDoc*> models() {
    std::vector<CDrawDoc*> out;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* m = dynamic_cast<CDrawDoc*>(d.get())) out.push_back(m);
    return out;
}

// The inputs of the gate declared on the line starting with `head`, sorted.
std::vector<std::string> gate_inputs(const std::string& text, const std::string& head) {
    std::vector<std::string> inputs;
    const std::size_t at = text.find(head);
    if (at == std::string::npos) return inputs;
    const std::size_t end = text.find(");", at);
    if (end == std::string::npos) return inputs;
    std::string item;
    for (std::size_t i = at + head.size(); i <= end; ++i) {
        if (i == end || text[i] == ',') {
            inputs.push_back(item);
            item.clear();
        } else {
            item += text[i];
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// P(top) of an OR gate of independent events.
double or_gate(std::initializer_list<double> p) {
    double none = 1;
    for (double q : p) none *= 1 - q;
    return 1 - none;
}

// The line the analysis writes for an expected value, with one decimal as it prints.
std::string expected_value_line(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Expected value = %.1f", v);
    return buffer;
}

class ModelModuleInputsTest : public fixture::DrawingDesktopTest {
protected:
    ModelModuleInputsTest() : fixture::DrawingDesktopTest("jov-ft-inputs-") {}

    void SetUp() override {
        StartDrawing();
        // The fault tree "Pump": Top = OR(A, B, C), B at 0.2; A and C have no value of their
        // own, so they are the module's inputs.
        pump_ = fixture::new_fault_tree(App(), "Pump");
        ASSERT_NE(pump_, nullptr);
        ft::FaultTreeNode* a = fixture::add_tree_node(*pump_, ft::kBinaryEvent, "A", nullptr);
        ft::FaultTreeNode* b = fixture::add_tree_node(*pump_, ft::kBinaryEvent, "B", "0.2");
        ft::FaultTreeNode* c = fixture::add_tree_node(*pump_, ft::kBinaryEvent, "C", nullptr);
        ft::FaultTreeNode* top = fixture::add_tree_node(*pump_, ft::kOrGate, "Top", nullptr);
        ASSERT_NO_FATAL_FAILURE(fixture::connect_inputs(*pump_, {a, b, c}, top));
        pump_->m_pConnectFrom = nullptr;
        Frame().resize(1200, 860);
        Settle();
    }

    QPoint At(int dx, int dy) { return QPoint(Canvas().width() / 2 + dx, Canvas().height() / 2 + dy); }
    // Where the pump model's nodes are drawn: the event with Loss to its right and Act above it,
    // PA and PC to its left.
    struct PumpLayout {
        QPoint event_at, loss_at, act_at, pa_at, pc_at;
    };
    PumpLayout Layout() { return {At(-150, 0), At(200, 0), At(-150, -170), At(-400, 120), At(-400, -120)}; }
    ModelNode* Place(int command, const QPoint& at) {
        Command(command);
        Click(at);
        return View()->Doc().last_node;
    }
    // Fault Tree Module with the tree `title` taken in the Select Module dialog, then the click
    // that places its event.
    ModelNode* EmbedModule(const QPoint& at, const std::string& title = "Pump") {
        fixture::when_modal<ft::CFTModuleDlg>([title](ft::CFTModuleDlg* d) {
            const auto found = d->List()->findItems(QString::fromStdString(title), Qt::MatchExactly);
            if (found.isEmpty()) {
                d->reject();
                return;
            }
            d->List()->setCurrentItem(found.front());
            d->accept();
        });
        Command(kCommandAddFaultTreeModule);
        Click(at);
        return View()->Doc().last_node;
    }
    ModelNode* EmbedPump(const QPoint& at) { return EmbedModule(at); }

    // What the "Select Module Input" dialogs of one arc offered, level by level.
    struct Asked {
        std::vector<std::vector<std::string>> offered;
        // The levels whose dialog stayed open after OK.
        std::vector<std::size_t> stayed_open;
    };
    // Answers the dialog of level `level` with path[level] (cancelled when empty or not
    // offered); a module chosen asks again one level down, answered with the next name.
    static void AnswerInput(std::shared_ptr<Asked> asked, std::vector<std::string> path, std::size_t level) {
        fixture::when_modal<ft::CFTSelectModuleInput>(
            [asked, path, level](ft::CFTSelectModuleInput* d) {
                std::vector<std::string> offered;
                for (int i = 0; i < d->List()->count(); ++i) offered.push_back(d->List()->item(i)->text().toStdString());
                asked->offered.push_back(offered);
                const std::string choose = level < path.size() ? path[level] : std::string();
                const auto found = d->List()->findItems(QString::fromStdString(choose), Qt::MatchExactly);
                if (choose.empty() || found.isEmpty()) {
                    d->reject();
                    return;
                }
                d->List()->setCurrentItem(found.front());
                // The dialog one level down opens inside this one's OK.
                if (level + 1 < path.size()) AnswerInput(asked, path, level + 1);
                d->accept();
                // Nothing chosen further down: this dialog stays open, and is cancelled.
                if (d->isVisible()) {
                    asked->stayed_open.push_back(level);
                    d->reject();
                }
            },
            50);
    }
    // Draws an arc from the node at `from` to the node at `to` with Add Arc, answering "Select
    // Module Input" along `path`; what each dialog offered is returned.
    Asked DrawArcThrough(const QPoint& from, const QPoint& to, const std::vector<std::string>& path) {
        auto asked = std::make_shared<Asked>();
        AnswerInput(asked, path, 0);
        Click(QPoint(5, 5));
        Click(from);
        Command(kCommandAddArc);
        Click(to);
        // Give a dialog that was never shown the time to be looked for.
        QTest::qWait(600);
        Settle();
        return *asked;
    }
    // DrawArc with one level: what the dialog offered, and whether it was shown at all.
    std::vector<std::string> DrawArc(const QPoint& from, const QPoint& to, const std::string& choose,
                                     bool* asked = nullptr) {
        const auto offered = DrawArcThrough(from, to, {choose}).offered;
        if (asked) *asked = !offered.empty();
        return offered.empty() ? std::vector<std::string>{} : offered.front();
    }
    // The decision Act (Keep or Replace) and the value Loss: Keep loses 1000 when the pump
    // fails, Replace costs 300. Arcs from Act and from the event into Loss.
    void AddDecision(CDrawDoc& model, const QPoint& event_at, const QPoint& act_at, const QPoint& loss_at,
                     const std::string& event_name = "Pump") {
        ModelNode* loss = Place(kCommandAddValue, loss_at);
        ModelNode* act = Place(kCommandAddNode, act_at);
        ASSERT_NE(loss, nullptr);
        ASSERT_NE(act, nullptr);
        fixture::define(model, loss, "Loss", {});
        fixture::define(model, act, "Act", {"Keep", "Replace"});
        for (const QPoint& from : {act_at, event_at}) DrawArc(from, loss_at, "");
        ASSERT_TRUE(store_string_table(model.pool, *loss, 1, {"-1000*" + event_name, "-300"}, 2));
    }
    // A value node with a constant value.
    ModelNode* AddConstant(CDrawDoc& model, const QPoint& at, const std::string& name, const std::string& value) {
        ModelNode* n = Place(kCommandAddValue, at);
        if (!n) return nullptr;
        fixture::define(model, n, name, {});
        if (!store_string_table(model.pool, *n, 1, {value}, 1)) return nullptr;
        return n;
    }
    std::string ProgramText() {
        const std::size_t documents = desktop_workspace()->documents().size();
        App().RouteCommand(kCommandProgramFromModel);
        Settle();
        if (desktop_workspace()->documents().size() != documents + 1) return {};
        auto* program = dynamic_cast<CEditTextDoc*>(desktop_workspace()->documents().back().get());
        return program ? program->Text() : std::string();
    }
    // The pump model drawn in `model` as Layout() places it: the event embedding "Pump", the
    // decision (AddDecision), and the value nodes PA at `pa` and PC at 0.02, PA feeding input A
    // and PC input C.
    void DrawPumpModel(CDrawDoc& model, const std::string& pa) {
        const auto [event_at, loss_at, act_at, pa_at, pc_at] = Layout();
        ASSERT_NE(EmbedPump(event_at), nullptr);
        AddDecision(model, event_at, act_at, loss_at);
        ASSERT_NE(AddConstant(model, pa_at, "PA", pa), nullptr);
        ASSERT_NE(AddConstant(model, pc_at, "PC", "0.02"), nullptr);
        DrawArc(pa_at, event_at, "A");
        DrawArc(pc_at, event_at, "C");
    }
    // File Save as `name` in the test's folder, File New, and the saved file opened again.
    void SaveAndReopen(const std::string& name) {
        const fs::path path = desktop_.folder() / name;
        ASSERT_TRUE(fixture::save_workspace(App(), path));
        fixture::new_workspace(App());
        App().OpenDocumentFile(path.string());
        Settle();
    }

    ft::CFaultTreeDoc* pump_ = nullptr;
};

TEST_F(ModelModuleInputsTest, AnArcIntoTheEventFeedsTheChosenInput) {
    CDrawDoc* blank = NewModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    const auto [event_at, loss_at, act_at, pa_at, pc_at] = Layout();
    ModelNode* event = EmbedPump(event_at);
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(name_of(event), "Pump");
    ft::CFaultTreeDoc* own = owned_tree(model);
    ASSERT_NE(own, nullptr);
    AddDecision(model, event_at, act_at, loss_at);
    ModelNode* pa = AddConstant(model, pa_at, "PA", "0.05");
    ModelNode* pc = AddConstant(model, pc_at, "PC", "0.02");
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pc, nullptr);
    const int arcs = count_arcs(model);

    // Cancelling the choice: no arc, the drawing's bytes as they were, nothing tied to PA.
    const std::vector<unsigned char> before = record_bytes(model);
    bool asked = false;
    EXPECT_EQ(DrawArc(pa_at, event_at, "", &asked), (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(asked);
    EXPECT_EQ(count_arcs(model), arcs);
    EXPECT_EQ(record_bytes(model), before);
    EXPECT_EQ(tree_node_for(*own, pa), nullptr);
    EXPECT_EQ(pa->role_flags & kTied, 0u);

    // Choosing "A": one arc, and the tree feeds input A from PA.
    EXPECT_EQ(DrawArc(pa_at, event_at, "A"), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(count_arcs(model), arcs + 1);
    ASSERT_NE(pa->FindArcTo(event), nullptr);
    EXPECT_NE(model.FindSelected(kSelArc, pa->FindArcTo(event)), nullptr);
    EXPECT_EQ(linked_inputs(*own, pa, event), (std::vector<std::string>{"A"}));
    EXPECT_EQ(fault_tree_link_text(model, pa), "->A");
    // With tips on, the tip of PA ends with the input it feeds.
    if (!Canvas().tips) Command(kCommandShowTips);
    ASSERT_TRUE(Canvas().tips);
    QHelpEvent help(QEvent::ToolTip, pa_at, Canvas().mapToGlobal(pa_at));
    QApplication::sendEvent(&Canvas(), &help);
    const std::string tip = QToolTip::text().toStdString();
    EXPECT_GE(tip.size(), 3u);
    EXPECT_EQ(tip.substr(tip.size() - std::min<std::size_t>(tip.size(), 3)), "->A") << tip;
    Command(kCommandShowTips);
    EXPECT_FALSE(Canvas().tips);
    const std::vector<unsigned char> linked_a = record_bytes(model);

    // Undo takes arc and link back together; drawn again, the same drawing and link.
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    EXPECT_EQ(pa->FindArcTo(event), nullptr);
    EXPECT_TRUE(linked_inputs(*own, pa, event).empty());
    DrawArc(pa_at, event_at, "A");
    EXPECT_EQ(record_bytes(model), linked_a);
    EXPECT_EQ(linked_inputs(*own, pa, event), (std::vector<std::string>{"A"}));

    // The arc drawn again offers only the input not linked on it; cancelled, nothing changes.
    EXPECT_EQ(DrawArc(pa_at, event_at, ""), (std::vector<std::string>{"C"}));
    EXPECT_EQ(count_arcs(model), arcs + 1);
    EXPECT_EQ(linked_inputs(*own, pa, event), (std::vector<std::string>{"A"}));

    // PC feeds C: A, linked for this module already, is not offered.
    EXPECT_EQ(DrawArc(pc_at, event_at, "C"), (std::vector<std::string>{"C"}));
    EXPECT_EQ(count_arcs(model), arcs + 2);
    EXPECT_EQ(linked_inputs(*own, pc, event), (std::vector<std::string>{"C"}));

    // Every input linked: a further arc is refused with the tree's message and not drawn,
    // and nothing of it stays in the tree.
    ModelNode* act = find_node(model, "Act");
    ASSERT_NE(act, nullptr);
    boxes_.clear();
    EXPECT_TRUE(DrawArc(act_at, event_at, "", &asked).empty());
    EXPECT_FALSE(asked);
    EXPECT_EQ(count_arcs(model), arcs + 2);
    EXPECT_EQ(boxes_, (std::vector<std::string>{"All input nodes in the module have already been linked."}));
    EXPECT_EQ(tree_node_for(*own, act), nullptr);
    EXPECT_EQ(act->role_flags & kTied, 0u);
    // An arc that would close a cycle (Pump feeds Loss) is refused by the model before the
    // tree is asked anything.
    boxes_.clear();
    EXPECT_TRUE(DrawArc(loss_at, event_at, "", &asked).empty());
    EXPECT_FALSE(asked);
    EXPECT_EQ(count_arcs(model), arcs + 2);
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Influence would cause a cycle."}));
    EXPECT_EQ(tree_node_for(*own, find_node(model, "Loss")), nullptr);
    boxes_.clear();

    // The program declares the inputs from the value nodes, after them, and the event as the
    // module's top gate.
    std::string text = ProgramText();
    for (const char* line : {"value PA=0.05;", "value PC=0.02;", "binary Pump_A = PA;", "binary Pump_B = 0.2;",
                             "binary Pump_C = PC;"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_LT(text.find("value PA="), text.find("binary Pump_A"));
    EXPECT_LT(text.find("value PC="), text.find("binary Pump_C"));
    // The gate's inputs in the order the tree lists them.
    EXPECT_EQ(gate_inputs(text, "binary Pump = or("), (std::vector<std::string>{"Pump_A", "Pump_B", "Pump_C"}))
        << text;

    // The analysis: Keep loses 1000 x P(pump fails) = 1000 x (1 - 0.95 x 0.8 x 0.98) = 255.2,
    // less than the 300 Replace costs.
    const double keep = -1000 * or_gate({0.05, 0.2, 0.02});
    ASSERT_GT(keep, -300);
    std::string log = Run(&model);
    EXPECT_NE(log.find(expected_value_line(keep)), std::string::npos) << log;

    // Deleting the arc from PC unlinks C; Undo links it again.
    ModelArc* pc_arc = pc->FindArcTo(event);
    ASSERT_NE(pc_arc, nullptr);
    const std::vector<unsigned char> drawn = record_bytes(model);
    Click(QPoint(5, 5));
    // A click halfway along the arc selects it.
    Click((pc_at + event_at) / 2);
    ASSERT_NE(model.FindSelected(kSelArc, pc_arc), nullptr);
    Command(kEditClear);
    EXPECT_EQ(pc->FindArcTo(event), nullptr);
    EXPECT_TRUE(linked_inputs(*own, pc, event).empty());
    EXPECT_EQ(linked_inputs(*own, pa, event), (std::vector<std::string>{"A"}));
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), drawn);
    EXPECT_EQ(linked_inputs(*own, pc, event), (std::vector<std::string>{"C"}));

    // Saved and opened again: the links are there and the run gives the same.
    SaveAndReopen("inputs.da");
    ASSERT_EQ(models().size(), 1u);
    CDrawDoc* reopened = models().front();
    ft::CFaultTreeDoc* own_again = owned_tree(*reopened);
    ASSERT_NE(own_again, nullptr);
    ModelNode* event_again = find_node(*reopened, "Pump");
    ModelNode* pa_again = find_node(*reopened, "PA");
    ModelNode* pc_again = find_node(*reopened, "PC");
    ASSERT_TRUE(event_again && pa_again && pc_again);
    EXPECT_EQ(linked_inputs(*own_again, pa_again, event_again), (std::vector<std::string>{"A"}));
    EXPECT_EQ(linked_inputs(*own_again, pc_again, event_again), (std::vector<std::string>{"C"}));
    EXPECT_NE(pa_again->role_flags & kTied, 0u);
    Frame().ActivateDocument(reopened);
    Settle();
    text = ProgramText();
    EXPECT_NE(text.find("binary Pump_A = PA;"), std::string::npos) << text;
    EXPECT_NE(text.find("binary Pump_C = PC;"), std::string::npos) << text;
    log = Run(reopened);
    EXPECT_NE(log.find(expected_value_line(keep)), std::string::npos) << log;
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

TEST_F(ModelModuleInputsTest, TwoModelsKeepTheirOwnTreesAcrossSaveAndReopen) {
    // Two models embed "Pump", each feeding input A from its own value node PA (0.05 in the
    // first, 0.25 in the second) and C from PC at 0.02.
    const double pa[2] = {0.05, 0.25};
    std::vector<CDrawDoc*> drawn;
    for (int k = 0; k < 2; ++k) {
        CDrawDoc* blank = NewModel();
        ASSERT_NE(blank, nullptr);
        CDrawDoc& model = *blank;
        drawn.push_back(&model);
        char value[16];
        std::snprintf(value, sizeof value, "%.2f", pa[k]);
        ASSERT_NO_FATAL_FAILURE(DrawPumpModel(model, value));
        ASSERT_NE(owned_tree(model), nullptr);
        ASSERT_EQ(linked_inputs(*owned_tree(model), find_node(model, "PA"), find_node(model, "Pump")),
                  (std::vector<std::string>{"A"}));
    }
    ASSERT_NE(owned_tree(*drawn[0]), owned_tree(*drawn[1]));
    // Worked by hand: 1000 x (1 - 0.95 x 0.8 x 0.98) = 255.2 for the first, Keep; the second
    // fails with 1 - 0.75 x 0.8 x 0.98 = 0.412, so Replace at 300 is better.
    const double expected[2] = {std::max(-1000 * or_gate({pa[0], 0.2, 0.02}), -300.0),
                                std::max(-1000 * or_gate({pa[1], 0.2, 0.02}), -300.0)};
    ASSERT_NE(expected[0], expected[1]);
    for (int k = 0; k < 2; ++k) {
        const std::string log = Run(drawn[k]);
        EXPECT_NE(log.find(expected_value_line(expected[k])), std::string::npos) << k << "\n" << log;
    }

    SaveAndReopen("two.da");
    const std::vector<CDrawDoc*> reopened = models();
    ASSERT_EQ(reopened.size(), 2u);
    // Each tree is owned by its own model, and its nodes stand for that model's nodes.
    for (int k = 0; k < 2; ++k) {
        CDrawDoc& model = *reopened[static_cast<std::size_t>(k)];
        ft::CFaultTreeDoc* tree = owned_tree(model);
        ASSERT_NE(tree, nullptr) << k;
        int tied = 0;
        for (ft::FaultTreeNode* n = tree->m_nodeHead; n; n = n->next) {
            if (!n->modelNode) continue;
            ++tied;
            const auto* m = static_cast<const ModelNode*>(n->modelNode);
            EXPECT_EQ(find_node(model, name_of(m)), m) << k << " " << name_of(m);
        }
        // The event, PA and PC.
        EXPECT_EQ(tied, 3) << k;
        EXPECT_EQ(linked_inputs(*tree, find_node(model, "PA"), find_node(model, "Pump")),
                  (std::vector<std::string>{"A"}));
        EXPECT_EQ(linked_inputs(*tree, find_node(model, "PC"), find_node(model, "Pump")),
                  (std::vector<std::string>{"C"}));
    }
    EXPECT_NE(owned_tree(*reopened[0]), owned_tree(*reopened[1]));
    // Each run gives its own model's value, told apart by the value of its PA.
    for (CDrawDoc* model : reopened) {
        ModelNode* n = find_node(*model, "PA");
        ASSERT_NE(n, nullptr);
        const auto values = decode_string_table(n->tables[1], n->table_entries[1], n->table_bytes[1]);
        ASSERT_TRUE(values && values->size() == 1u);
        const int k = values->front() == "0.05" ? 0 : 1;
        ASSERT_EQ(values->front(), k == 0 ? "0.05" : "0.25");
        const std::string log = Run(model);
        EXPECT_NE(log.find(expected_value_line(expected[k])), std::string::npos) << k << "\n" << log;
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// An input that is itself a module: the choice goes on one level down in a second dialog, and
// the program feeds the inner module's input from the value node.
TEST_F(ModelModuleInputsTest, AnInputThatIsAModuleAsksOneLevelDown) {
    // "Valve": Top = OR(S, V) with V at 0.1 and S its input. "Line": Top = OR(A, Valve) with A
    // at 0.1 and Valve a module node embedding "Valve".
    using fixture::add_tree_node;
    ft::CFaultTreeDoc* valve = fixture::new_fault_tree(App(), "Valve");
    ft::CFaultTreeDoc* line = fixture::new_fault_tree(App(), "Line");
    ASSERT_TRUE(valve && line && valve != line);
    ft::FaultTreeNode* valve_top = add_tree_node(*valve, ft::kOrGate, "Top", nullptr);
    ft::FaultTreeNode* s = add_tree_node(*valve, ft::kBinaryEvent, "S", nullptr);
    ft::FaultTreeNode* v = add_tree_node(*valve, ft::kBinaryEvent, "V", "0.1");
    ASSERT_NO_FATAL_FAILURE(fixture::connect_inputs(*valve, {s, v}, valve_top));
    ft::FaultTreeNode* line_top = add_tree_node(*line, ft::kOrGate, "Top", nullptr);
    line->m_pAddModule = valve;
    ft::FaultTreeNode* valve_node = add_tree_node(*line, ft::kModuleNode, "Valve", nullptr);
    line->m_pAddModule = nullptr;
    ASSERT_NE(valve_node->moduleLink, nullptr);
    ASSERT_EQ(valve_node->moduleLink->target, valve);
    ft::FaultTreeNode* line_a = add_tree_node(*line, ft::kBinaryEvent, "A", "0.1");
    ASSERT_NO_FATAL_FAILURE(fixture::connect_inputs(*line, {line_a, valve_node}, line_top));

    CDrawDoc* blank = NewModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    const QPoint event_at = At(-150, 0), loss_at = At(200, 0), act_at = At(-150, -170), pa_at = At(-400, 120);
    ModelNode* event = EmbedModule(event_at, "Line");
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(name_of(event), "Line");
    AddDecision(model, event_at, act_at, loss_at, "Line");
    ModelNode* pa = AddConstant(model, pa_at, "PA", "0.05");
    ASSERT_NE(pa, nullptr);
    const int arcs = count_arcs(model);

    // Cancelling the second dialog keeps the first one open; cancelled too, nothing is drawn.
    const std::vector<unsigned char> before = record_bytes(model);
    Asked asked = DrawArcThrough(pa_at, event_at, {"Valve", ""});
    EXPECT_EQ(asked.offered, (std::vector<std::vector<std::string>>{{"Valve"}, {"S"}}));
    EXPECT_EQ(asked.stayed_open, (std::vector<std::size_t>{0}));
    EXPECT_EQ(count_arcs(model), arcs);
    EXPECT_EQ(record_bytes(model), before);

    asked = DrawArcThrough(pa_at, event_at, {"Valve", "S"});
    EXPECT_EQ(asked.offered, (std::vector<std::vector<std::string>>{{"Valve"}, {"S"}}));
    EXPECT_TRUE(asked.stayed_open.empty());
    EXPECT_EQ(count_arcs(model), arcs + 1);
    ft::CFaultTreeDoc* own = owned_tree(model);
    ASSERT_NE(own, nullptr);
    // One link to the module node Valve, carrying one to S inside it.
    EXPECT_EQ(linked_inputs(*own, pa, event), (std::vector<std::string>{"Valve"}));
    const ft::FaultTreeNode* source = tree_node_for(*own, pa);
    ASSERT_TRUE(source && source->outHead && source->outHead->inputLinkHead);
    const ft::FaultTreeInputLink* inner = source->outHead->inputLinkHead->childHead;
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->targetNode && inner->targetNode->shortName ? std::string(inner->targetNode->shortName) : "",
              "S");
    EXPECT_EQ(fault_tree_link_text(model, pa), "->Valve(S)");

    // The inner module's input is declared from PA under both module prefixes.
    const std::string text = ProgramText();
    for (const char* line_text : {"binary Line_Valve_S = PA;", "binary Line_Valve_V = 0.1;", "binary Line_A = 0.1;"})
        EXPECT_NE(text.find(line_text), std::string::npos) << line_text << "\n" << text;
    // P(Valve) = 1 - 0.95 x 0.9 = 0.145; P(Line) = 1 - 0.9 x 0.855 = 0.2305: Keep loses 230.5.
    const double keep = -1000 * or_gate({0.1, or_gate({0.05, 0.1})});
    ASSERT_GT(keep, -300);
    const std::string log = Run(&model);
    EXPECT_NE(log.find(expected_value_line(keep)), std::string::npos) << log;
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// Add Arc with several nodes selected draws from the first to each other one: into the event
// the tree asks for the input as well, and a refused choice draws nothing.
TEST_F(ModelModuleInputsTest, AddArcFromSeveralSelectedNodesAsksForTheInput) {
    CDrawDoc* blank = NewModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    const QPoint event_at = At(-150, 0), pa_at = At(-400, 120), other_at = At(200, 120);
    ModelNode* event = EmbedPump(event_at);
    ModelNode* pa = AddConstant(model, pa_at, "PA", "0.05");
    ModelNode* other = AddConstant(model, other_at, "Other", "1");
    ASSERT_TRUE(event && pa && other);
    auto select_and_add = [&](const std::string& choose) {
        auto asked = std::make_shared<Asked>();
        AnswerInput(asked, {choose}, 0);
        Click(QPoint(5, 5));
        Click(pa_at);
        QTest::mouseClick(&Canvas(), Qt::LeftButton, Qt::ControlModifier, event_at);
        Settle();
        QTest::mouseClick(&Canvas(), Qt::LeftButton, Qt::ControlModifier, other_at);
        Settle();
        EXPECT_EQ(model.CountSelectedNodes(true), 3);
        Command(kCommandAddArc);
        QTest::qWait(600);
        Settle();
        return asked->offered;
    };
    // Cancelled: the arc into Other alone is drawn.
    EXPECT_EQ(select_and_add(""), (std::vector<std::vector<std::string>>{{"A", "C"}}));
    EXPECT_EQ(count_arcs(model), 1);
    EXPECT_NE(pa->FindArcTo(other), nullptr);
    EXPECT_EQ(pa->FindArcTo(event), nullptr);
    ft::CFaultTreeDoc* own = owned_tree(model);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(tree_node_for(*own, pa), nullptr);
    // Chosen: the arc into the event too, feeding C.
    EXPECT_EQ(select_and_add("C"), (std::vector<std::vector<std::string>>{{"A", "C"}}));
    EXPECT_EQ(count_arcs(model), 2);
    EXPECT_NE(pa->FindArcTo(event), nullptr);
    EXPECT_EQ(linked_inputs(*own, pa, event), (std::vector<std::string>{"C"}));
    // One Undo takes the step back, link included.
    Command(kCommandUndo);
    EXPECT_EQ(count_arcs(model), 1);
    EXPECT_TRUE(linked_inputs(*own, pa, event).empty());
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// Without a module the same checks hold for any arc: drawn again it is not doubled, and the
// reverse of an arc closes a cycle and is refused with a message.
TEST_F(ModelModuleInputsTest, AnArcDrawnAgainIsNotDoubledAndItsReverseIsRefused) {
    CDrawDoc* blank = NewModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    const QPoint first_at = At(-200, 0), second_at = At(200, 0);
    ModelNode* first = AddConstant(model, first_at, "First", "1");
    ModelNode* second = AddConstant(model, second_at, "Second", "2");
    ASSERT_TRUE(first && second);
    boxes_.clear();
    DrawArc(first_at, second_at, "");
    ASSERT_EQ(count_arcs(model), 1);
    ASSERT_NE(first->FindArcTo(second), nullptr);
    const std::vector<unsigned char> one_arc = record_bytes(model);

    DrawArc(first_at, second_at, "");
    EXPECT_EQ(count_arcs(model), 1);
    EXPECT_EQ(record_bytes(model), one_arc);
    EXPECT_TRUE(boxes_.empty());

    DrawArc(second_at, first_at, "");
    EXPECT_EQ(count_arcs(model), 1);
    EXPECT_EQ(second->FindArcTo(first), nullptr);
    EXPECT_EQ(record_bytes(model), one_arc);
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Influence would cause a cycle."}));
    // The last undo step is still the first arc: undone, the drawing has no arc.
    Command(kCommandUndo);
    EXPECT_EQ(count_arcs(model), 0);
}

// Duplicating a model copies the tree it owns: the copy's event stands for the same module, its
// value nodes feed the same inputs, and the copy's program and run follow the copy's own values.
// Saved under a new name and opened again, both models keep their own trees and links.
TEST_F(ModelModuleInputsTest, ADuplicatedModelKeepsItsModuleAndInputLinks) {
    CDrawDoc* blank = NewModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    ASSERT_NO_FATAL_FAILURE(DrawPumpModel(model, "0.05"));
    ft::CFaultTreeDoc* own = owned_tree(model);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(linked_inputs(*own, find_node(model, "PA"), find_node(model, "Pump")), (std::vector<std::string>{"A"}));
    const std::size_t documents = desktop_workspace()->documents().size();

    // Duplicate Model on the model's window.
    Frame().ActivateDocument(&model);
    Command(kCommandDuplicateModel);
    ASSERT_EQ(models().size(), 2u);
    CDrawDoc* copy = models()[0] == &model ? models()[1] : models()[0];
    EXPECT_EQ(copy->title, model.title + " - copy");
    // The copy and a tree of its own: two documents more.
    EXPECT_EQ(desktop_workspace()->documents().size(), documents + 2);
    ft::CFaultTreeDoc* copied = owned_tree(*copy);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, own);
    EXPECT_EQ(owned_tree(model), own);

    // The checks on a model and its tree: the event embeds Pump, PA feeds A and PC feeds C,
    // and every tied tree node stands for a node of that model.
    auto check_links = [](CDrawDoc& m, ft::CFaultTreeDoc& tree, ft::CFaultTreeDoc* module, const char* which) {
        SCOPED_TRACE(which);
        ModelNode* event = find_node(m, "Pump");
        ModelNode* pa = find_node(m, "PA");
        ModelNode* pc = find_node(m, "PC");
        ASSERT_TRUE(event && pa && pc);
        EXPECT_EQ(event->role_flags & 0x3000u, 0x3000u);
        EXPECT_NE(event->flags & kNodeDummy, 0u);
        EXPECT_NE(pa->role_flags & kTied, 0u);
        EXPECT_NE(pc->role_flags & kTied, 0u);
        const ft::FaultTreeNode* module_node = tree_node_for(tree, event);
        ASSERT_NE(module_node, nullptr);
        EXPECT_EQ(module_node->kind, ft::kModuleNode);
        ASSERT_NE(module_node->moduleLink, nullptr);
        EXPECT_EQ(module_node->moduleLink->target, module);
        EXPECT_EQ(linked_inputs(tree, pa, event), (std::vector<std::string>{"A"}));
        EXPECT_EQ(linked_inputs(tree, pc, event), (std::vector<std::string>{"C"}));
        EXPECT_EQ(fault_tree_link_text(m, pa), "->A");
        int tied = 0;
        for (ft::FaultTreeNode* n = tree.m_nodeHead; n; n = n->next) {
            if (!n->modelNode) continue;
            ++tied;
            const auto* node = static_cast<const ModelNode*>(n->modelNode);
            EXPECT_EQ(find_node(m, name_of(node)), node) << name_of(node);
        }
        EXPECT_EQ(tied, 3);
    };
    check_links(model, *own, pump_, "source");
    check_links(*copy, *copied, pump_, "copy");

    // The copy's program declares the inputs from its own value nodes.
    Frame().ActivateDocument(copy);
    Settle();
    std::string text = ProgramText();
    for (const char* line : {"value PA=0.05;", "value PC=0.02;", "binary Pump_A = PA;", "binary Pump_B = 0.2;",
                             "binary Pump_C = PC;"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(gate_inputs(text, "binary Pump = or("), (std::vector<std::string>{"Pump_A", "Pump_B", "Pump_C"}))
        << text;

    // Keep loses 1000 x (1 - 0.95 x 0.8 x 0.98) = 255.2 in both. With PA at 0.25 in the copy
    // the pump fails with 1 - 0.75 x 0.8 x 0.98 = 0.412: Replace at 300 is better there, and
    // the source keeps its own value.
    const double keep = -1000 * or_gate({0.05, 0.2, 0.02});
    ASSERT_GT(keep, -300);
    std::string log = Run(copy);
    EXPECT_NE(log.find(expected_value_line(keep)), std::string::npos) << log;
    ModelNode* copy_pa = find_node(*copy, "PA");
    ASSERT_NE(copy_pa, nullptr);
    ASSERT_TRUE(store_string_table(copy->pool, *copy_pa, 1, {"0.25"}, 1));
    // Stamped as an edit of the definition is, so that the next run compiles the copy again.
    copy->change_time = copy->definition_time = stored_now();
    ASSERT_LT(-1000 * or_gate({0.25, 0.2, 0.02}), -300);
    log = Run(copy);
    EXPECT_NE(log.find(expected_value_line(-300)), std::string::npos) << log;
    log = Run(&model);
    EXPECT_NE(log.find(expected_value_line(keep)), std::string::npos) << log;

    // Save As a new file, another workspace, and the saved one again.
    const std::string path = (desktop_.folder() / "duplicated.da").string();
    const fw::FileDialogRunner before = fw::set_file_dialog_runner(
        [&](const fw::FileDialogRequest&) -> std::optional<std::string> { return path; });
    App().RouteCommand(kCommandFileSaveAs);
    fw::set_file_dialog_runner(before);
    Settle();
    ASSERT_TRUE(fs::exists(path));
    App().RouteCommand(kCommandFileNew);
    Settle();
    // The new workspace holds only its own first model.
    ASSERT_EQ(models().size(), 1u);
    EXPECT_EQ(owned_tree(*models()[0]), nullptr);
    App().OpenDocumentFile(path);
    Settle();
    const std::vector<CDrawDoc*> reopened = models();
    ASSERT_EQ(reopened.size(), 2u);
    ft::CFaultTreeDoc* pump = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* t = dynamic_cast<ft::CFaultTreeDoc*>(d.get()); t && t->title == "Pump" && !t->m_pOwnerModel)
            pump = t;
    ASSERT_NE(pump, nullptr);
    ASSERT_NE(owned_tree(*reopened[0]), nullptr);
    ASSERT_NE(owned_tree(*reopened[1]), nullptr);
    EXPECT_NE(owned_tree(*reopened[0]), owned_tree(*reopened[1]));
    for (CDrawDoc* m : reopened) {
        check_links(*m, *owned_tree(*m), pump, m->title.c_str());
        const bool is_copy = m->title.find(" - copy") != std::string::npos;
        Frame().ActivateDocument(m);
        Settle();
        text = ProgramText();
        EXPECT_NE(text.find(is_copy ? "value PA=0.25;" : "value PA=0.05;"), std::string::npos) << text;
        EXPECT_NE(text.find("binary Pump_A = PA;"), std::string::npos) << text;
        log = Run(m);
        EXPECT_NE(log.find(expected_value_line(is_copy ? -300 : keep)), std::string::npos) << m->title << "\n" << log;
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// Combined Model starts from a copy of the model: the combined model owns a copy of the tree,
// with the module event and the input links on its own nodes, and the model itself keeps its
// tree.
TEST_F(ModelModuleInputsTest, ACombinedModelKeepsTheModuleAndInputLinks) {
    // The model to combine with: one value node.
    CDrawDoc* first = NewModel();
    ASSERT_NE(first, nullptr);
    CDrawDoc& other = *first;
    ASSERT_NE(AddConstant(other, At(0, 0), "Extra", "7"), nullptr);

    CDrawDoc* second = NewModel();
    ASSERT_NE(second, nullptr);
    CDrawDoc& model = *second;
    ASSERT_NE(&model, &other);
    ASSERT_NO_FATAL_FAILURE(DrawPumpModel(model, "0.05"));
    ft::CFaultTreeDoc* own = owned_tree(model);
    ASSERT_NE(own, nullptr);

    std::vector<std::string> listed;
    fixture::when_modal<CSelectFromListDlg>([&listed](CSelectFromListDlg* dialog) {
        QAbstractItemModel* rows = dialog->List()->model();
        for (int r = 0; r < rows->rowCount(); ++r) listed.push_back(rows->index(r, 0).data().toString().toStdString());
        dialog->List()->setCurrentIndex(rows->index(0, 0));
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    Command(kCommandCombinedModel);
    EXPECT_EQ(listed, (std::vector<std::string>{other.title}));
    CDrawDoc* combined = nullptr;
    for (CDrawDoc* m : models())
        if (m != &model && m != &other) combined = m;
    ASSERT_NE(combined, nullptr);
    ASSERT_NE(find_node(*combined, "Extra"), nullptr);
    ft::CFaultTreeDoc* copied = owned_tree(*combined);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, own);
    EXPECT_EQ(owned_tree(model), own);
    for (CDrawDoc* m : {&model, combined}) {
        SCOPED_TRACE(m->title);
        ft::CFaultTreeDoc& tree = *owned_tree(*m);
        ModelNode* event = find_node(*m, "Pump");
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->role_flags & 0x3000u, 0x3000u);
        const ft::FaultTreeNode* module_node = tree_node_for(tree, event);
        ASSERT_TRUE(module_node && module_node->moduleLink);
        EXPECT_EQ(module_node->moduleLink->target, pump_);
        EXPECT_EQ(linked_inputs(tree, find_node(*m, "PA"), event), (std::vector<std::string>{"A"}));
        EXPECT_EQ(linked_inputs(tree, find_node(*m, "PC"), event), (std::vector<std::string>{"C"}));
    }
    // The combined model's program feeds the inputs from its own value nodes.
    Frame().ActivateDocument(combined);
    Settle();
    const std::string text = ProgramText();
    for (const char* line : {"value Extra=7;", "binary Pump_A = PA;", "binary Pump_B = 0.2;", "binary Pump_C = PC;"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(gate_inputs(text, "binary Pump = or("), (std::vector<std::string>{"Pump_A", "Pump_B", "Pump_C"}))
        << text;
}

}  // namespace
}  // namespace jov
