// A fault-tree module embedded in a model through the running main window: Fault Tree Module on
// the INFLUENCE DIAGRAM tab asks for the tree in the Select Module dialog, the next click places
// the value node that stands for it, Undo takes node and module link back together, the model's
// program declares the event from the module, a decision analysis gives the expected value
// worked by hand, deleting the event unties it, and the saved workspace opens with the event
// still tied to its module.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/ft_dialogs.h"
#include "model/draw_doc.h"
#include "model/string_table.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/drawing_desktop.h"
#include "tests/support/drawn_model.h"
#include "tests/support/memory_limit.h"
#include "tests/support/module_trees.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/infl_view.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

// Role flags of a model node tied to its model's tree, and standing for a module.
constexpr std::uint32_t kTied = 0x1000;
constexpr std::uint32_t kEvent = 0x2000;
// ModelNode.flags: a dummy node.
constexpr std::uint32_t kDummy = 0x2;

using fixture::find_node;
using fixture::name_of;
using fixture::owned_tree;
using fixture::record_bytes;

int count_trees() {
    int n = 0;
    for (const auto& d : desktop_workspace()->documents())
        if (dynamic_cast<ft::CFaultTreeDoc*>(d.get())) ++n;
    return n;
}

std::vector<ft::FaultTreeNode*> nodes_of(const ft::CFaultTreeDoc& tree) {
    std::vector<ft::FaultTreeNode*> out;
    for (ft::FaultTreeNode* n = tree.m_nodeHead; n; n = n->next) out.push_back(n);
    return out;
}

class FaultTreeModuleTest : public fixture::DrawingDesktopTest {
protected:
    FaultTreeModuleTest() : fixture::DrawingDesktopTest("jov-ft-module-") {}

    void SetUp() override {
        StartDrawing();
        // A blank model, its window open, then the fault tree "Pump": Top = OR(A, B) with A and
        // B at 0.1 and 0.2, made with the fault-tree command and filled in as its window would.
        model_ = NewModel();
        ASSERT_NE(model_, nullptr);
        pump_ = fixture::new_fault_tree(App(), "Pump");
        ASSERT_NE(pump_, nullptr);
        ft::FaultTreeNode* a = fixture::add_tree_node(*pump_, ft::kBinaryEvent, "A", "0.1");
        ft::FaultTreeNode* b = fixture::add_tree_node(*pump_, ft::kBinaryEvent, "B", "0.2");
        ft::FaultTreeNode* top = fixture::add_tree_node(*pump_, ft::kOrGate, "Top", nullptr);
        ASSERT_NO_FATAL_FAILURE(fixture::connect_inputs(*pump_, {a, b}, top));
        Frame().ActivateDocument(model_);
        Settle();
        ASSERT_NE(View(), nullptr);
        ASSERT_EQ(&View()->Doc(), model_);
        Frame().resize(1200, 860);
        Settle();
    }
    // Fault Tree Module with the Select Module dialog answered: the row titled `choose` is
    // taken with OK, or the dialog is cancelled when `choose` is empty. Returns the titles the
    // dialog offered.
    std::vector<std::string> EmbedModule(const std::string& choose) {
        std::vector<std::string> offered;
        fixture::when_modal<ft::CFTModuleDlg>([&offered, choose](ft::CFTModuleDlg* d) {
            for (int i = 0; i < d->List()->count(); ++i) offered.push_back(d->List()->item(i)->text().toStdString());
            const auto found = d->List()->findItems(QString::fromStdString(choose), Qt::MatchExactly);
            if (choose.empty() || found.isEmpty()) {
                d->reject();
                return;
            }
            d->List()->setCurrentItem(found.front());
            d->accept();
        });
        Command(kCommandAddFaultTreeModule);
        return offered;
    }

    // The labels of the project tree's top rows, in order.
    std::vector<std::string> ProjectTreeLabels() {
        Frame().RebuildProjectTree();
        QTreeView* tree = Frame().ProjectTree();
        if (auto* view = dynamic_cast<CProjectTreeView*>(tree)) view->TreeModel()->Refresh();
        Settle();
        std::vector<std::string> labels;
        const QAbstractItemModel& rows = *tree->model();
        for (int i = 0; i < rows.rowCount(rows.index(0, 0)); ++i)
            labels.push_back(rows.index(i, 0, rows.index(0, 0)).data().toString().toStdString());
        return labels;
    }

    CDrawDoc* model_ = nullptr;
    ft::CFaultTreeDoc* pump_ = nullptr;
};

// A module name the list has no memory for (far larger than the memory left) ends the listing
// with "All modules could not be listed"; the names before it stay.
TEST_F(FaultTreeModuleTest, ModuleListStopsAtANameItCannotAdd) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    const std::vector<std::string> titles = {"Pumps", std::string(std::size_t{48} << 20, 'V'), "Valves"};
    boxes_.clear();
    const int status = test::exit_status_with_memory_headroom(std::uint64_t{64} << 20, [&] {
        ft::CFTModuleDlg dialog(titles);
        if (boxes_ != std::vector<std::string>{"All modules could not be listed"}) return 1;
        const auto* list = dialog.findChild<QListWidget*>();
        if (list == nullptr || list->count() != 1) return 2;
        return list->item(0)->text() == QStringLiteral("Pumps") ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(FaultTreeModuleTest, EmbeddedModuleBecomesAnEventThatUndoesRunsAndReopens) {
    CDrawDoc& model = *model_;
    const QPoint at_event(Canvas().width() / 2 - 200, Canvas().height() / 2);
    const QPoint at_loss(Canvas().width() / 2 + 150, Canvas().height() / 2);
    const QPoint at_act(Canvas().width() / 2 - 200, Canvas().height() / 2 - 150);

    // Cancelling the choice leaves no tree behind and places nothing.
    const int trees = count_trees();
    EXPECT_EQ(EmbedModule(""), (std::vector<std::string>{"Pump"}));
    EXPECT_EQ(count_trees(), trees);
    EXPECT_EQ(owned_tree(model), nullptr);
    Click(at_event);
    EXPECT_EQ(model.NodeCount(), 0);

    // Choosing "Pump": the model now owns a tree (never offered as a module itself), and the
    // next click places the value node that stands for the module.
    const std::vector<unsigned char> before = record_bytes(model);
    EXPECT_EQ(EmbedModule("Pump"), (std::vector<std::string>{"Pump"}));
    ft::CFaultTreeDoc* own = owned_tree(model);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->m_flags & ft::kDocOwnedByModel);
    EXPECT_EQ(model.NodeCount(), 0);
    // The project tree lists the model and "Pump", not the model's own tree (it has no window).
    EXPECT_EQ(ProjectTreeLabels(), (std::vector<std::string>{model.title, "Pump"}));
    Click(at_event);
    ASSERT_EQ(model.NodeCount(), 1);
    ModelNode* event = model.last_node;
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->kind, kValueNode);
    EXPECT_EQ(name_of(event), "Pump");
    EXPECT_EQ(event->role_flags & (kTied | kEvent), kTied | kEvent);
    EXPECT_TRUE(event->flags & kDummy);
    std::vector<ft::FaultTreeNode*> tied = nodes_of(*own);
    ASSERT_EQ(tied.size(), 1u);
    EXPECT_EQ(tied[0]->kind, ft::kModuleNode);
    EXPECT_EQ(tied[0]->modelNode, event);
    ASSERT_NE(tied[0]->moduleLink, nullptr);
    EXPECT_EQ(tied[0]->moduleLink->target, pump_);
    EXPECT_NE(pump_->m_refByHead, nullptr);
    const std::vector<unsigned char> one_event = record_bytes(model);

    // One Undo takes the node and the module link back together.
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    EXPECT_EQ(own->m_nodeHead, nullptr);
    EXPECT_EQ(pump_->m_refByHead, nullptr);
    // Done again, the same drawing and the same tie.
    EmbedModule("Pump");
    EXPECT_EQ(owned_tree(model), own);
    Click(at_event);
    EXPECT_EQ(record_bytes(model), one_event);
    event = find_node(model, "Pump");
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(nodes_of(*own).size(), 1u);
    EXPECT_EQ(own->m_nodeHead->modelNode, event);

    // A second command whose choice is cancelled keeps the tree the model owns.
    EmbedModule("");
    EXPECT_EQ(owned_tree(model), own);
    Click(at_loss);
    EXPECT_EQ(model.NodeCount(), 1);

    // A module chosen but its placing given up with Escape: the next value node is a plain one.
    EmbedModule("Pump");
    QTest::keyClick(&Canvas(), Qt::Key_Escape);
    Settle();
    Click(at_loss);
    EXPECT_EQ(model.NodeCount(), 1);

    // The decision Act (Keep or Replace) and the value Loss: Keep loses 1000 when the pump
    // fails, Replace costs 300.
    Command(kCommandAddValue);
    Click(at_loss);
    ModelNode* loss = model.last_node;
    ASSERT_NE(loss, nullptr);
    EXPECT_EQ(loss->role_flags & (kTied | kEvent), 0u);
    EXPECT_FALSE(loss->flags & kDummy);
    Command(kCommandAddNode);
    Click(at_act);
    ModelNode* act = model.last_node;
    ASSERT_NE(act, nullptr);
    fixture::define(model, loss, "Loss", {});
    fixture::define(model, act, "Act", {"Keep", "Replace"});
    for (const QPoint& from : {at_act, at_event}) {
        Click(from);
        Command(kCommandAddArc);
        Click(at_loss);
    }
    ASSERT_TRUE(store_string_table(model.pool, *loss, 1, {"-1000*Pump", "-300"}, 2));
    Canvas().update();
    Settle();

    // The model's program declares the module's events under the event's name and the event
    // as the module's top gate: A and B at their probabilities, Pump = or(A, B).
    const std::size_t documents = desktop_workspace()->documents().size();
    Command(kCommandProgramFromModel);
    ASSERT_EQ(desktop_workspace()->documents().size(), documents + 1);
    auto* program = dynamic_cast<CEditTextDoc*>(desktop_workspace()->documents().back().get());
    ASSERT_NE(program, nullptr);
    const std::string text = program->Text();
    for (const char* line : {"binary Pump_A = 0.1;", "binary Pump_B = 0.2;"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The gate's inputs in the order the tree lists them.
    EXPECT_TRUE(text.find("binary Pump = or(Pump_A,Pump_B);") != std::string::npos ||
                text.find("binary Pump = or(Pump_B,Pump_A);") != std::string::npos)
        << text;
    EXPECT_LT(text.find("binary Pump ="), text.find("value Loss"));

    // The decision analysis: P(pump fails) = 1 - 0.9 * 0.8 = 0.28, so Keep is worth -280 and
    // beats Replace at -300.
    std::string log = Run(model_);
    EXPECT_NE(log.find("Expected value = -280.0"), std::string::npos) << log;

    // Deleting the event unties it from the module; Undo ties it again.
    const std::vector<unsigned char> drawn = record_bytes(model);
    Click(QPoint(5, 5));
    Click(at_event);
    ASSERT_NE(model.FindSelected(kSelNode, event), nullptr);
    boxes_.clear();
    Command(kEditClear);
    EXPECT_EQ(find_node(model, "Pump"), nullptr);
    EXPECT_EQ(own->m_nodeHead, nullptr);
    EXPECT_EQ(pump_->m_refByHead, nullptr);
    EXPECT_EQ(owned_tree(model), own);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), drawn);
    event = find_node(model, "Pump");
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(nodes_of(*own).size(), 1u);
    EXPECT_EQ(own->m_nodeHead->modelNode, event);
    EXPECT_NE(pump_->m_refByHead, nullptr);
    boxes_.clear();

    // Saved and opened again: the event is tied to the module and the run gives the same.
    struct Place {
        std::string name;
        double x, y;
        int kind;
        std::uint32_t flags;
    };
    std::vector<Place> places;
    for (ModelNode* n : {event, loss, act}) places.push_back({name_of(n), n->cx, n->cy, n->kind, n->flags});
    const fs::path path = desktop_.folder() / "module.da";
    ASSERT_TRUE(fixture::save_workspace(App(), path));
    CDrawDoc* reopened = fixture::reopen_workspace<CDrawDoc>(App(), path);
    ASSERT_NE(reopened, nullptr);
    // The same nodes where they were drawn (the record ids are given again in reading order,
    // so the record bytes are not compared here).
    for (const Place& p : places) {
        ModelNode* n = find_node(*reopened, p.name);
        ASSERT_NE(n, nullptr) << p.name;
        EXPECT_EQ(n->kind, p.kind);
        EXPECT_EQ(n->flags, p.flags) << p.name;
        EXPECT_DOUBLE_EQ(n->cx, p.x);
        EXPECT_DOUBLE_EQ(n->cy, p.y);
    }
    ModelNode* event_again = find_node(*reopened, "Pump");
    ASSERT_NE(event_again, nullptr);
    EXPECT_EQ(event_again->role_flags & (kTied | kEvent), kTied | kEvent);
    ft::CFaultTreeDoc* own_again = owned_tree(*reopened);
    ASSERT_NE(own_again, nullptr);
    ASSERT_EQ(nodes_of(*own_again).size(), 1u);
    EXPECT_EQ(own_again->m_nodeHead->modelNode, event_again);
    ASSERT_NE(own_again->m_nodeHead->moduleLink, nullptr);
    ASSERT_NE(own_again->m_nodeHead->moduleLink->target, nullptr);
    EXPECT_EQ(own_again->m_nodeHead->moduleLink->target->title, "Pump");
    log = Run(reopened);
    EXPECT_NE(log.find("Expected value = -280.0"), std::string::npos) << log;
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

}  // namespace
}  // namespace jov
