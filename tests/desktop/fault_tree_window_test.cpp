// The fault-tree window through the running main window: Blank Fault Tree opens it, the FAULT
// TREE commands and the mouse place gates and events, connect them (a second use of an event
// through its reference node), name them, and every step undoes back to the record bytes from
// before; the drawn tree computes the Boolean function worked out by hand; zoom rescales the
// stored coordinates, the clipboard carries the tree and its pictures, find, NOT, inverting,
// deleting, markers and the legend change the tree as expected; the saved workspace opens with
// the same tree in its window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QUrl>
#include <QUrlQuery>
#include <QFont>
#include <QFontMetrics>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "framework/dialogs.h"
#include "app/ui/run/fault_tree_setup.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "core/host_interface.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "faulttree/analysis/cut_set_document.h"
#include "faulttree/io/ft_data.h"
#include "faulttree/ui/ft_canvas.h"
#include "faulttree/ui/ft_dialogs.h"
#include "faulttree/ui/ft_node_sheet.h"
#include "faulttree/ui/ft_view.h"
#include "faulttree/ui/ft_view_text.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/get_pay_answer.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/top_event_enumeration.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

namespace fs = std::filesystem;
using ft::CFaultTreeDoc;
using ft::FaultTreeConnection;
using ft::FaultTreeNode;

std::vector<std::uint8_t> record_bytes(CFaultTreeDoc& tree) { return ft::ft_write_file_form(tree, kWorkspaceVersion); }

// The exact positions of the named nodes, by short name.
std::map<std::string, std::pair<double, double>> named_positions(CFaultTreeDoc& tree) {
    std::map<std::string, std::pair<double, double>> at;
    for (FaultTreeNode* n = tree.m_nodeHead; n; n = n->next)
        if (n->HasShortName()) at[n->shortName] = {n->xPos, n->yPos};
    return at;
}

int node_count(const CFaultTreeDoc& tree) {
    int n = 0;
    for (const FaultTreeNode* k = tree.m_nodeHead; k; k = k->next) ++n;
    return n;
}

FaultTreeNode* find_node(CFaultTreeDoc& tree, const std::string& name) {
    for (FaultTreeNode* k = tree.m_nodeHead; k; k = k->next)
        if (k->HasShortName() && name == k->shortName) return k;
    return nullptr;
}

// The tree below a node written out by the test's own walk: gates as KIND(inputs) with the
// inputs sorted, events by name, reference nodes as "*" and the name of the node they stand
// for, a NOT on the connection as "!".
std::string describe(const FaultTreeNode* n) {
    if (n->IsReference()) return std::string("*") + (n->inHead ? n->inHead->source->shortName : "?");
    std::string name = n->HasShortName() ? n->shortName : "";
    if (!n->IsGate()) return name;
    std::vector<std::string> inputs;
    for (const FaultTreeConnection* c = n->slotHead[0] ? n->slotHead[0]->connHead : nullptr; c; c = c->nextIn)
        inputs.push_back(std::string((c->flags & ft::kConnNegated) ? "!" : "") + describe(c->source));
    std::sort(inputs.begin(), inputs.end());
    std::string out = n->kind == ft::kAndGate ? "AND(" : "OR(";
    for (std::size_t k = 0; k < inputs.size(); ++k) out += (k ? "," : "") + inputs[k];
    return out + ")";
}

// The top event's truth under an assignment of the basic events, by the test's own walk.
bool evaluate(const FaultTreeNode* n, const std::map<std::string, bool>& events) {
    if (n->IsReference()) return evaluate(n->inHead->source, events);
    if (!n->IsGate()) return events.at(n->shortName);
    const bool and_gate = n->kind == ft::kAndGate;
    bool value = and_gate;
    for (const FaultTreeConnection* c = n->slotHead[0]->connHead; c; c = c->nextIn) {
        const bool input = evaluate(c->source, events) != ((c->flags & ft::kConnNegated) != 0);
        value = and_gate ? (value && input) : (value || input);
    }
    return value;
}

FaultTreeNode* top_of(CFaultTreeDoc& tree) {
    FaultTreeNode* top = nullptr;
    return tree.FindTopNode(&top) == 1 ? top : nullptr;
}

class FaultTreeWindowTest : public ::testing::Test {
protected:
    void Start() {
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned style) {
            boxes_.push_back(text);
            return (style & 0xFu) == 1u ? IDOK : IDYES;
        };
        // The names dialog that opens on a node just placed, and the definition sheet that opens
        // on Edit, take the next name of the queue.
        QObject::connect(&namer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* dialog = qobject_cast<ft::CFTNodeNameDlg*>(modal);
            auto* sheet = qobject_cast<ft::CFTNodeSheet*>(modal);
            if (!dialog && !sheet) return;
            QLineEdit* name = dialog ? dialog->ShortName() : sheet->General()->ShortName();
            // The sheet keeps the node's name when the queue is empty; a name from the queue
            // comes without the long name the sheet proposes.
            if (sheet && !names_.empty()) sheet->General()->LongName()->clear();
            if (dialog || !names_.empty())
                name->setText(names_.empty() ? QString() : QString::fromStdString(names_.front()));
            if (!names_.empty()) names_.pop_front();
            if (dialog)
                dialog->accept();
            else
                sheet->accept();
        });
        namer_.start(5);
        Settle();
    }
    ~FaultTreeWindowTest() override { desktop_.Stop(); }

    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { fixture::settle(App()); }
    void Command(int id) { fixture::command(App(), id); }
    ft::CFaultTreeView* View() { return dynamic_cast<ft::CFaultTreeView*>(Frame().ActiveView()); }
    ft::FaultTreeCanvas& Canvas() { return *View()->Canvas(); }
    // The window pixel of a logical point: logical (0, 0) is the centre of the canvas and one
    // logical unit is one pixel.
    QPoint Pixel(int x, int y) { return QPoint(Canvas().width() / 2 + x, Canvas().height() / 2 + y); }
    QPoint PixelOf(const FaultTreeNode* n) { return Pixel(n->x, n->y); }
    void Click(const QPoint& at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(&Canvas(), Qt::LeftButton, modifiers, at);
        Settle();
    }
    void Drag(const QPoint& from, const QPoint& to, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        fixture::drag(App(), Canvas(), from, to, modifiers);
        // The keys held for the drag are let go afterwards, as a user does (commands that read
        // Shift see it up again).
        if (modifiers & Qt::ShiftModifier) QTest::keyRelease(&Canvas(), Qt::Key_Shift);
    }

    CFaultTreeDoc* StartWithBlankFaultTree() {
        Start();
        App().RouteCommand(kCommandNewFaultTree);
        Settle();
        return View() != nullptr ? &View()->Doc() : nullptr;
    }

    // One edit through `act`: it changes the record bytes, Undo brings them back exactly, and
    // the edit done again is kept. The steps are remembered for undoing all of them later.
    void Step(CFaultTreeDoc& tree, const std::function<void()>& act, const std::vector<std::string>& names = {}) {
        const std::vector<std::uint8_t> before = record_bytes(tree);
        names_.assign(names.begin(), names.end());
        act();
        const std::vector<std::uint8_t> after = record_bytes(tree);
        ASSERT_NE(after, before);
        Command(kCommandUndo);
        ASSERT_EQ(record_bytes(tree), before);
        names_.assign(names.begin(), names.end());
        act();
        steps_.push_back(before);
    }
    void Place(int command, const QPoint& at) {
        Command(command);
        Click(at);
    }

    // Draws TOP = AND(G1, G2), G1 = OR(A, B), G2 = OR(A, C) with the gate and event commands,
    // drops onto gates, Edit for the gates' names, and a Shift-drag for A's second use.
    void DrawTree(CFaultTreeDoc& tree) {
        Step(tree, [&] { Place(kCommandAndGate, Pixel(0, -120)); });
        ASSERT_EQ(node_count(tree), 1);
        ASSERT_EQ(tree.m_nodeHead->kind, ft::kAndGate);
        Step(tree, [&] { Command(kCommandFaultTreeEdit); }, {"TOP"});
        FaultTreeNode* top = find_node(tree, "TOP");
        ASSERT_NE(top, nullptr);
        // With auto-arrange on, a node dropped on a gate is connected into it.
        Step(tree, [&] { Place(kCommandOrGate, PixelOf(find_node(tree, "TOP"))); });
        Step(tree, [&] { Command(kCommandFaultTreeEdit); }, {"G1"});
        Step(tree, [&] { Place(kCommandOrGate, PixelOf(find_node(tree, "TOP"))); });
        Step(tree, [&] { Command(kCommandFaultTreeEdit); }, {"G2"});
        ASSERT_EQ(describe(top_of(tree)), "AND(OR(),OR())");
        Step(tree, [&] { Place(kCommandBinaryEvent, PixelOf(find_node(tree, "G1"))); }, {"A"});
        Step(tree, [&] { Place(kCommandBinaryEvent, PixelOf(find_node(tree, "G1"))); }, {"B"});
        Step(tree, [&] { Place(kCommandBinaryEvent, PixelOf(find_node(tree, "G2"))); }, {"C"});
        ASSERT_EQ(describe(top_of(tree)), "AND(OR(A,B),OR(C))");
        // Shift and drag from A to G2: A already feeds G1, so its second use is a reference node.
        Step(tree, [&] {
            Drag(PixelOf(find_node(tree, "A")), PixelOf(find_node(tree, "G2")), Qt::ShiftModifier);
        });
    }

    fixture::DesktopApp desktop_{"jov-ftwin-"};
    std::vector<std::string> boxes_;
    std::deque<std::string> names_;
    QTimer namer_;
    std::vector<std::vector<std::uint8_t>> steps_;
};

TEST_F(FaultTreeWindowTest, DrawsTheTreeWithCommandsAndMouseAndUndoesEveryStep) {
    CFaultTreeDoc* made = StartWithBlankFaultTree();
    ASSERT_NE(made, nullptr);
    CFaultTreeDoc& tree = *made;
    EXPECT_EQ(App().ActiveFaultTree(), &tree);
    EXPECT_EQ(tree.m_pView, static_cast<ft::FaultTreeUi*>(&Canvas()));
    EXPECT_EQ(node_count(tree), 0);
    const std::vector<std::uint8_t> blank = record_bytes(tree);
    DrawTree(tree);
    if (HasFatalFailure()) return;

    FaultTreeNode* top = top_of(tree);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(describe(top), "AND(OR(*A,C),OR(A,B))");
    // One reference node, standing for A and feeding G2; A itself feeds G1 and the reference.
    FaultTreeNode* a = find_node(tree, "A");
    ASSERT_NE(a, nullptr);
    int references = 0;
    for (FaultTreeNode* n = tree.m_nodeHead; n; n = n->next)
        if (n->IsReference()) {
            ++references;
            EXPECT_EQ(n->inHead->source, a);
            EXPECT_EQ(n->outHead->dest, find_node(tree, "G2"));
        }
    EXPECT_EQ(references, 1);
    EXPECT_EQ(node_count(tree), 7);
    // The drawn tree is (A or B) and (A or C) on every assignment of the three events.
    for (int bits = 0; bits < 8; ++bits) {
        const bool av = bits & 1, bv = bits & 2, cv = bits & 4;
        EXPECT_EQ(evaluate(top, {{"A", av}, {"B", bv}, {"C", cv}}), (av || bv) && (av || cv)) << bits;
    }
    // The gates sit above their inputs after the automatic layout (a reference node sits
    // beside the node it stands for).
    for (const FaultTreeConnection* c = tree.m_connHead; c; c = c->next)
        if (!(c->flags & ft::kConnReference)) {
            EXPECT_LT(c->dest->y, c->source->y);
        }

    // Every step undoes back to the bytes before it, down to the blank tree.
    while (!steps_.empty()) {
        Command(kCommandUndo);
        EXPECT_EQ(record_bytes(tree), steps_.back()) << steps_.size();
        steps_.pop_back();
    }
    EXPECT_EQ(record_bytes(tree), blank);
    EXPECT_EQ(node_count(tree), 0);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// A new tree at 100 % draws in the default font of 12 points at the display's resolution: one
// logical unit is one pixel, a node body is two half-heights of (line height + leading + 1) / 2
// tall, a gate four fifths of that wide and an event four gate widths.
TEST_F(FaultTreeWindowTest, NodesHaveTheSizesOfTheDefaultFontAt100Percent) {
    CFaultTreeDoc* made = StartWithBlankFaultTree();
    ASSERT_NE(made, nullptr);
    CFaultTreeDoc& tree = *made;
    const int dpi = Canvas().logicalDpiY();
    const long pixels = std::lround(12.0 * dpi / 72.0);
    EXPECT_EQ(tree.m_zoom, 1.0);
    EXPECT_EQ(tree.m_treeFont.Height(), -pixels);
    EXPECT_EQ(tree.m_treeScreenFont.Height(), -pixels);
    QFont font;
    font.setPixelSize(static_cast<int>(pixels));
    const QFontMetrics fm(font);
    const int leading = std::max(0, fm.leading());
    const int line = fm.height() + leading;
    const int u = (line + leading + 1 + 1) / 2;  // halves rounded up
    Place(kCommandOrGate, Pixel(0, -100));
    names_.assign({"G"});
    Command(kCommandFaultTreeEdit);
    names_.assign({"E"});
    Place(kCommandBinaryEvent, Pixel(0, 100));
    FaultTreeNode* gate = find_node(tree, "G");
    FaultTreeNode* event = find_node(tree, "E");
    ASSERT_TRUE(gate && event);
    EXPECT_EQ(gate->bodyBottom - gate->bodyTop, 2 * u);
    EXPECT_EQ(gate->bodyRight - gate->bodyLeft, 2 * (u * 4 / 5));
    EXPECT_EQ(event->bodyBottom - event->bodyTop, 2 * u);
    EXPECT_EQ(event->bodyRight - event->bodyLeft, 8 * (u * 4 / 5));
    // At 96 dots per inch: a 16-pixel font, bodies about 20 pixels tall and events 64 wide.
    if (dpi == 96) {
        EXPECT_EQ(pixels, 16);
    }
}

// A connection made with the mouse leaves every node where it was drawn, auto-arrange on or
// not: the next click on a node finds it where it is seen.
TEST_F(FaultTreeWindowTest, AConnectionKeepsTheNodesWhereTheyAre) {
    CFaultTreeDoc* made = StartWithBlankFaultTree();
    ASSERT_NE(made, nullptr);
    CFaultTreeDoc& tree = *made;
    ASSERT_TRUE(tree.m_flags & ft::kDocAutoArrange);
    Place(kCommandOrGate, Pixel(0, -120));
    names_.assign({"TOP"});
    Command(kCommandFaultTreeEdit);
    names_.assign({"E1"});
    Place(kCommandBinaryEvent, Pixel(-150, 60));
    names_.assign({"E2"});
    Place(kCommandBinaryEvent, Pixel(150, 90));
    ASSERT_EQ(node_count(tree), 3);
    struct Where {
        FaultTreeNode* node;
        int x, y;
    };
    std::vector<Where> before;
    for (FaultTreeNode* n = tree.m_nodeHead; n; n = n->next) before.push_back({n, n->x, n->y});

    for (const char* event : {"E1", "E2"}) {
        SCOPED_TRACE(event);
        Drag(PixelOf(find_node(tree, event)), PixelOf(find_node(tree, "TOP")), Qt::ShiftModifier);
        for (const Where& w : before) {
            EXPECT_EQ(w.node->x, w.x);
            EXPECT_EQ(w.node->y, w.y);
        }
        // A click where E2 was drawn selects it.
        FaultTreeNode* e2 = find_node(tree, "E2");
        for (const Where& w : before)
            if (w.node == e2) Click(Pixel(w.x, w.y));
        EXPECT_EQ(tree.m_pCurNode, e2);
    }
    EXPECT_EQ(describe(top_of(tree)), "OR(E1,E2)");
}

TEST_F(FaultTreeWindowTest, ProjectTreeListsTheTreeAndTheSavedWorkspaceReopensIt) {
    CFaultTreeDoc* made = StartWithBlankFaultTree();
    ASSERT_NE(made, nullptr);
    DrawTree(*made);
    if (HasFatalFailure()) return;
    const std::string title = made->title;
    const std::vector<std::uint8_t> saved = record_bytes(*made);
    const fs::path path = desktop_.folder() / "tree.da";
    ASSERT_TRUE(fixture::save_workspace(App(), path));
    CFaultTreeDoc* reopened = fixture::reopen_workspace<CFaultTreeDoc>(App(), path);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->title, title);
    EXPECT_EQ(describe(top_of(*reopened)), "AND(OR(*A,C),OR(A,B))");
    // Activating it from the project tree opens its window on it.
    Frame().ActivateDocument(reopened);
    Settle();
    ASSERT_NE(View(), nullptr);
    EXPECT_EQ(&View()->Doc(), reopened);
    EXPECT_EQ(record_bytes(*reopened), saved);
}

// Select Module takes a tree of another workspace file: the tree saved in a library file is
// listed when the file is named in the source box and Update is clicked, and chosen it is read
// into the workspace as a read-only document that the placed module node embeds.
TEST_F(FaultTreeWindowTest, SelectModuleEmbedsATreeOfALibraryFile) {
    CFaultTreeDoc* library_tree = StartWithBlankFaultTree();
    ASSERT_NE(library_tree, nullptr);
    names_.assign({"V"});
    Place(kCommandBinaryEvent, Pixel(0, 0));
    ASSERT_EQ(node_count(*library_tree), 1);
    const std::string title = "Valves";
    library_tree->title = title;
    const std::uint64_t stamp = library_tree->m_stamp;
    const std::string library = (desktop_.folder() / "library.da").string();
    ASSERT_TRUE(fixture::save_workspace(App(), library));

    fixture::new_workspace(App());
    App().RouteCommand(kCommandNewFaultTree);
    Settle();
    ASSERT_NE(View(), nullptr);
    CFaultTreeDoc& outer = View()->Doc();
    // Every tree needs a title before a module is chosen.
    outer.title = "Outer";
    std::vector<std::string> listed;
    bool seen = false;
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* d = qobject_cast<ft::CFTModuleDlg*>(QApplication::activeModalWidget());
        if (!d || seen) return;
        seen = true;
        EXPECT_EQ(d->Source()->itemText(0).toStdString(), "(Local)");
        d->Source()->setEditText(QString::fromStdString(library));
        QTest::mouseClick(d->UpdateButton(), Qt::LeftButton);
        for (int i = 0; i < d->List()->count(); ++i) listed.push_back(d->List()->item(i)->text().toStdString());
        if (d->List()->count() > 0) d->List()->setCurrentRow(0);
        d->accept();
        if (d->isVisible()) d->reject();
    });
    chooser.start(5);
    Command(kCommandModuleRef);
    chooser.stop();
    EXPECT_TRUE(seen);
    EXPECT_EQ(listed, std::vector<std::string>{title});
    names_.assign({"M"});
    Click(Pixel(0, 0));
    FaultTreeNode* module = nullptr;
    for (FaultTreeNode* n = outer.m_nodeHead; n; n = n->next)
        if (n->kind == ft::kModuleNode) module = n;
    ASSERT_NE(module, nullptr);
    ASSERT_NE(module->moduleLink, nullptr);
    const CFaultTreeDoc* embedded = module->moduleLink->target;
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(embedded->m_stamp, stamp);
    EXPECT_TRUE(embedded->m_flags & ft::kDocLibraryModule);
    EXPECT_EQ(embedded->title, title + " (read only)");
    ASSERT_NE(embedded->m_nodeHead, nullptr);
    EXPECT_EQ(std::string(embedded->m_nodeHead->shortName, static_cast<std::size_t>(embedded->m_nodeHead->shortNameLen)), "V");
}

// Module Ref takes the trees by the titles the user sees: a new tree's own title, or the one
// the project tree gave it. A tree renamed there, saved as a library, is embedded from that file
// into a new workspace's untitled-by-hand tree; a second tree embeds that one locally; the
// saved workspace opens again with all three documents and both links.
TEST_F(FaultTreeWindowTest, ModuleRefTakesTreesByTheirTitlesAndTheWorkspaceReopensWithThem) {
    CFaultTreeDoc* valves = StartWithBlankFaultTree();
    ASSERT_NE(valves, nullptr);
    names_.assign({"V"});
    Place(kCommandBinaryEvent, Pixel(0, 0));
    ASSERT_EQ(node_count(*valves), 1);
    auto* project = dynamic_cast<CProjectTreeView*>(Frame().ProjectTree());
    ASSERT_NE(project, nullptr);
    Frame().RebuildProjectTree();
    ASSERT_TRUE(project->Rename(project->FindDocumentIndex(valves), QStringLiteral("Valves")));
    Settle();
    EXPECT_EQ(valves->title, "Valves");
    const std::string library = (desktop_.folder() / "library.da").string();
    ASSERT_TRUE(fixture::save_workspace(App(), library));

    // Chooses in Select Module: `row` of the list of `source` ("" for the workspace's own trees).
    auto choose = [this](const std::string& source, const std::string& row) {
        std::vector<std::string> listed;
        bool seen = false;
        QTimer chooser;
        QObject::connect(&chooser, &QTimer::timeout, [&] {
            auto* d = qobject_cast<ft::CFTModuleDlg*>(QApplication::activeModalWidget());
            if (!d || seen) return;
            seen = true;
            if (!source.empty()) {
                d->Source()->setEditText(QString::fromStdString(source));
                QTest::mouseClick(d->UpdateButton(), Qt::LeftButton);
            }
            for (int i = 0; i < d->List()->count(); ++i) listed.push_back(d->List()->item(i)->text().toStdString());
            const auto found = d->List()->findItems(QString::fromStdString(row), Qt::MatchExactly);
            if (!found.isEmpty()) d->List()->setCurrentItem(found.front());
            d->accept();
            if (d->isVisible()) d->reject();
        });
        chooser.start(5);
        Command(kCommandModuleRef);
        chooser.stop();
        EXPECT_TRUE(seen);
        return listed;
    };
    auto module_of = [](CFaultTreeDoc& tree) -> FaultTreeNode* {
        for (FaultTreeNode* n = tree.m_nodeHead; n; n = n->next)
            if (n->kind == ft::kModuleNode) return n;
        return nullptr;
    };

    fixture::new_workspace(App());
    App().RouteCommand(kCommandNewFaultTree);
    Settle();
    ASSERT_NE(View(), nullptr);
    CFaultTreeDoc& outer = View()->Doc();
    const std::string outer_title = outer.title;
    EXPECT_FALSE(outer_title.empty());
    EXPECT_EQ(choose(library, "Valves"), std::vector<std::string>{"Valves"});
    names_.assign({"VM"});
    Click(Pixel(0, 0));
    FaultTreeNode* from_library = module_of(outer);
    ASSERT_NE(from_library, nullptr);
    ASSERT_NE(from_library->moduleLink, nullptr);
    ASSERT_NE(from_library->moduleLink->target, nullptr);
    EXPECT_EQ(from_library->moduleLink->target->title, "Valves (read only)");

    App().RouteCommand(kCommandNewFaultTree);
    Settle();
    ASSERT_NE(View(), nullptr);
    CFaultTreeDoc& second = View()->Doc();
    const std::string second_title = second.title;
    const std::vector<std::string> local = choose("", outer_title);
    EXPECT_NE(std::find(local.begin(), local.end(), outer_title), local.end());
    names_.assign({"OM"});
    Click(Pixel(0, 0));
    FaultTreeNode* local_module = module_of(second);
    ASSERT_NE(local_module, nullptr);
    ASSERT_NE(local_module->moduleLink, nullptr);
    EXPECT_EQ(local_module->moduleLink->target, &outer);
    for (const std::string& b : boxes_) EXPECT_NE(b, "All fault trees must have titles.");

    const fs::path main = desktop_.folder() / "main.da";
    ASSERT_TRUE(fixture::save_workspace(App(), main));
    boxes_.clear();
    fixture::reopen_workspace<CFaultTreeDoc>(App(), main);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    std::map<std::string, CFaultTreeDoc*> trees;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* t = dynamic_cast<CFaultTreeDoc*>(d.get())) trees[t->title] = t;
    ASSERT_EQ(trees.size(), 3u);
    ASSERT_TRUE(trees.count(outer_title) && trees.count(second_title) && trees.count("Valves (read only)"));
    FaultTreeNode* m1 = module_of(*trees[outer_title]);
    FaultTreeNode* m2 = module_of(*trees[second_title]);
    ASSERT_TRUE(m1 && m1->moduleLink && m2 && m2->moduleLink);
    EXPECT_EQ(m1->moduleLink->target, trees["Valves (read only)"]);
    EXPECT_EQ(m2->moduleLink->target, trees[outer_title]);
}

// The drawn tree with A, B and C defined as 0.1, 0.2 and 0.3 on their Data pages, run from the
// HOME tab's Decision Analysis as the workspace's model, reports the probability of the union of
// the cut sets Minimal Cut Sets finds for it, which is also the enumerated one (0.154 by hand).
TEST_F(FaultTreeWindowTest, ADrawnTreeRunsToTheProbabilityOfItsCutSets) {
    CFaultTreeDoc* made = StartWithBlankFaultTree();
    ASSERT_NE(made, nullptr);
    CFaultTreeDoc& tree = *made;
    DrawTree(tree);
    if (HasFatalFailure()) return;
    namer_.stop();
    const std::map<std::string, double> p{{"A", 0.1}, {"B", 0.2}, {"C", 0.3}};
    for (const auto& [name, probability] : p) {
        Click(PixelOf(find_node(tree, name)));
        ASSERT_EQ(tree.m_pCurNode, find_node(tree, name));
        const QString typed = QString::number(probability);
        fixture::when_modal<ft::CFTNodeSheet>([typed](ft::CFTNodeSheet* sheet) {
            ASSERT_NE(sheet->Data(), nullptr);
            ft::FtNodeValueModel* model = sheet->Data()->Model();
            EXPECT_TRUE(model->setData(model->index(0, 3), typed));
            sheet->accept();
        });
        Command(kCommandFaultTreeEdit);
    }
    fixture::when_modal<CCutSetGenDlg>([](CCutSetGenDlg* d) {
        d->MinProbability()->setChecked(false);
        d->accept();
    });
    Command(kCommandMinimalCutSets);
    ft::CFaultTreeDoc* sets = ft::find_cut_set_document(tree);
    ASSERT_NE(sets, nullptr);
    std::vector<std::string> texts;
    for (const ft::CutSetText& t : sets->m_cutSetTexts) texts.push_back(t.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"A", "B,C"}));
    const double from_cut_sets = fixture::union_of_cut_sets(texts, p);
    const double probabilities[3] = {0.1, 0.2, 0.3};
    EXPECT_NEAR(from_cut_sets, fixture::two_gate_top_probability(probabilities), 1e-15);

    struct Places {
        int saved = number_display.decimal_places;
        ~Places() { number_display.decimal_places = saved; }
    } places;
    number_display.decimal_places = 6;
    // The tree's program has no sequence: the run calculates the probability of the one
    // selected event, else of the top event, without asking.
    struct Run {
        const char* selected;  // "" nothing selected; "A ref" the reference node of A
        const char* log_line;
        double probability;
    };
    FaultTreeNode* reference = nullptr;
    for (FaultTreeNode* n = tree.m_nodeHead; n; n = n->next)
        if (n->IsReference()) reference = n;
    ASSERT_NE(reference, nullptr);
    const Run runs[] = {
        {"", "\r\nProbability = 0.154000\r\n", from_cut_sets},
        // G1 = OR(A, B): 0.1 + 0.2 - 0.02.
        {"G1", "\r\nProbability = 0.280000\r\n", 0.28},
        {"A ref", "\r\nProbability = 0.100000\r\n", 0.1},
        {"C", "\r\nProbability = 0.300000\r\n", 0.3},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.selected);
        const std::string selected = r.selected;
        Click(Pixel(Canvas().width() / 2 - 10, Canvas().height() / 2 - 10));
        if (!selected.empty()) Click(PixelOf(selected == "A ref" ? reference : find_node(tree, selected)));
        boxes_.clear();
        std::string log;
        desktop_.host->log_pane = [&log](std::string_view text, const LogCharFormat*, int) { log += text; };
        Command(kCommandDecisionAnalysis);
        desktop_.host->log_pane = nullptr;
        EXPECT_NE(log.find(r.log_line), std::string::npos) << log;
        EXPECT_NEAR(tree.run_contexts[0].expected_value, r.probability, 1e-12);
        for (const std::string& box : boxes_) EXPECT_EQ(box.find("rror"), std::string::npos) << box;
        QApplication::processEvents();
        if (QWidget* open = QApplication::activeModalWidget()) open->close();
    }

    // A selected node without a name of its own is not calculated: the top event is, and the
    // user is told.
    FaultTreeNode* c = find_node(tree, "C");
    ASSERT_NE(c, nullptr);
    Click(Pixel(Canvas().width() / 2 - 10, Canvas().height() / 2 - 10));
    Click(PixelOf(c));
    ASSERT_EQ(tree.CountSelectedNodes(false), 1);
    const std::int32_t name_length = c->shortNameLen;
    char* long_name = c->longName;
    c->shortNameLen = 0;
    c->longName = nullptr;
    boxes_.clear();
    EXPECT_TRUE(host().edit_get_pay(tree.run_contexts[0]));
    c->shortNameLen = name_length;
    c->longName = long_name;
    EXPECT_EQ(boxes_, std::vector<std::string>{"Selected node is unnamed. Calculating probability for top node."});
}

TEST_F(FaultTreeWindowTest, ZoomRescalesTheStoredCoordinatesAboutTheCentre) {
    CFaultTreeDoc* made = StartWithBlankFaultTree();
    ASSERT_NE(made, nullptr);
    CFaultTreeDoc& tree = *made;
    DrawTree(tree);
    if (HasFatalFailure()) return;
    std::map<std::string, std::pair<double, double>> before;
    for (FaultTreeNode* n = tree.m_nodeHead; n; n = n->next)
        if (n->HasShortName()) before[n->shortName] = {n->xPos, n->yPos};
    const int half_height = tree.m_nodeHalfHeight;
    Command(kCommandZoomIn);
    // Zoom In scales by 1.25 about the window centre (logical 0, 0).
    for (const auto& [name, at] : before) {
        FaultTreeNode* n = find_node(tree, name);
        EXPECT_NEAR(n->xPos, at.first * 1.25, 1e-9) << name;
        EXPECT_NEAR(n->yPos, at.second * 1.25, 1e-9) << name;
    }
    EXPECT_NEAR(tree.m_zoom, 1.25, 1e-12);
    EXPECT_GT(tree.m_nodeHalfHeight, half_height);
    // Zoom Previous goes back to the coordinates from before; Undo of a zoom does too.
    Command(kCommandZoomPrevious);
    for (const auto& [name, at] : before) {
        EXPECT_NEAR(find_node(tree, name)->xPos, at.first, 1e-9) << name;
        EXPECT_NEAR(find_node(tree, name)->yPos, at.second, 1e-9) << name;
    }
    EXPECT_NEAR(tree.m_zoom, 1.0, 1e-12);
    // Zoom Full brings the whole tree into the window.
    Command(kCommandZoomFull);
    const QRect window(0, 0, Canvas().width(), Canvas().height());
    for (FaultTreeNode* n = tree.m_nodeHead; n; n = n->next)
        EXPECT_TRUE(window.contains(PixelOf(n))) << describe(n);
}

// Zoom Previous with Shift (Ctrl+Shift+E) undoes the last two zooms; Ctrl and the wheel zoom
// by any turn away from or towards the user, Shift and the wheel do nothing.
TEST_F(FaultTreeWindowTest, ShiftZoomPreviousUndoesTwoZoomsAndCtrlWheelZooms) {
    CFaultTreeDoc* made = StartWithBlankFaultTree();
    ASSERT_NE(made, nullptr);
    CFaultTreeDoc& tree = *made;
    DrawTree(tree);
    if (HasFatalFailure()) return;
    const std::map<std::string, std::pair<double, double>> before = named_positions(tree);
    Command(kCommandZoomIn);
    Command(kCommandZoomOut);
    Command(kCommandZoomOut);
    EXPECT_NEAR(tree.m_zoom, 0.8, 1e-12);
    // The key goes to the canvas of the active main window.
    Frame().activateWindow();
    QApplication::processEvents();
    Canvas().setFocus();
    QTest::keyClick(&Canvas(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::processEvents();
    // Back by 1 / (0.8 x 0.8) about where the origin went: the coordinates after Zoom In.
    EXPECT_NEAR(tree.m_zoom, 1.25, 1e-12);
    for (const auto& [name, at] : before) {
        EXPECT_NEAR(find_node(tree, name)->xPos, at.first * 1.25, 1e-9) << name;
        EXPECT_NEAR(find_node(tree, name)->yPos, at.second * 1.25, 1e-9) << name;
    }

    auto wheel = [this](int delta, Qt::KeyboardModifiers modifiers) {
        const QPointF at(Canvas().width() / 2.0, Canvas().height() / 2.0);
        QWheelEvent event(at, Canvas().mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&Canvas(), &event);
        QApplication::processEvents();
    };
    // Half a notch with Ctrl zooms in (1.25); Shift ignores a whole notch.
    wheel(60, Qt::ControlModifier);
    EXPECT_NEAR(tree.m_zoom, 1.25 * 1.25, 1e-12);
    const std::map<std::string, std::pair<double, double>> zoomed = named_positions(tree);
    wheel(120, Qt::ShiftModifier);
    EXPECT_EQ(named_positions(tree), zoomed);
    EXPECT_NEAR(tree.m_zoom, 1.25 * 1.25, 1e-12);
    wheel(-120, Qt::ControlModifier);
    EXPECT_NEAR(tree.m_zoom, 1.25, 1e-12);
}

TEST_F(FaultTreeWindowTest, ClipboardCarriesTheTreeAndItsPictures) {
    CFaultTreeDoc* made = StartWithBlankFaultTree();
    ASSERT_NE(made, nullptr);
    CFaultTreeDoc& tree = *made;
    DrawTree(tree);
    if (HasFatalFailure()) return;
    Canvas().setFocus();
    Command(kEditSelectAll);
    EXPECT_EQ(tree.CountSelectedNodes(false), 7);
    Command(kEditCopy);
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_TRUE(mime->hasFormat(QString::fromLatin1(ft::kFaultTreeMimeType)));
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(mime->data(QStringLiteral("image/png")), "PNG"));
    EXPECT_GT(picture.width(), 2 * tree.m_eventHalfWidth);
    // Everything is selected: the picture shows the nodes in the selection's magenta.
    bool magenta = false;
    for (int y = 0; y < picture.height() && !magenta; ++y)
        for (int x = 0; x < picture.width() && !magenta; ++x)
            magenta = picture.pixelColor(x, y) == QColor(0xFF, 0x00, 0xFF);
    EXPECT_TRUE(magenta);
    EXPECT_TRUE(mime->data(QStringLiteral("image/svg+xml")).contains("<svg"));

    // Pasted into a second blank tree, the same tree arrives, selected.
    App().RouteCommand(kCommandNewFaultTree);
    Settle();
    CFaultTreeDoc& second = View()->Doc();
    ASSERT_NE(&second, &tree);
    Canvas().setFocus();
    const std::vector<std::uint8_t> empty = record_bytes(second);
    Command(kEditPaste);
    ASSERT_EQ(node_count(second), 7);
    EXPECT_EQ(describe(top_of(second)), "AND(OR(*A,C),OR(A,B))");
    EXPECT_EQ(second.CountSelectedNodes(false), 7);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(second), empty);
}

TEST_F(FaultTreeWindowTest, NotInvertDeleteFindMarkersAndLegend) {
    CFaultTreeDoc* made = StartWithBlankFaultTree();
    ASSERT_NE(made, nullptr);
    CFaultTreeDoc& tree = *made;
    DrawTree(tree);
    if (HasFatalFailure()) return;
    const std::vector<std::uint8_t> drawn = record_bytes(tree);

    // Invert Fault Tree applies De Morgan's rule: the gates swap and the event inputs negate.
    Command(kCommandAlterAll);
    EXPECT_EQ(describe(top_of(tree)), "OR(AND(!*A,!C),AND(!A,!B))");
    for (int bits = 0; bits < 8; ++bits) {
        const bool av = bits & 1, bv = bits & 2, cv = bits & 4;
        EXPECT_EQ(evaluate(top_of(tree), {{"A", av}, {"B", bv}, {"C", cv}}), !((av || bv) && (av || cv))) << bits;
    }
    Command(kCommandAlterAll);
    EXPECT_EQ(describe(top_of(tree)), "AND(OR(*A,C),OR(A,B))");
    // Invert Gates swaps the gates only.
    Command(kCommandGatesOnly);
    EXPECT_EQ(describe(top_of(tree)), "OR(AND(*A,C),AND(A,B))");
    Command(kCommandUndo);
    Command(kCommandUndo);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(tree), drawn);

    // Find "B": the first match is selected and current.
    fixture::when_modal<ft::CFTFind>([](ft::CFTFind* dialog) {
        dialog->FindText()->setText(QStringLiteral("B"));
        dialog->Search(false);
    });
    Command(kTextFind);
    FaultTreeNode* b = find_node(tree, "B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(tree.m_pCurNode, b);
    EXPECT_TRUE(b->flags & ft::kNodeSelected);

    // Delete of the one selected node takes the step "Delete Node".
    Command(kEditClear);
    EXPECT_EQ(find_node(tree, "B"), nullptr);
    EXPECT_EQ(describe(top_of(tree)), "AND(OR(*A,C),OR(A))");
    EXPECT_STREQ(tree.UndoCaption(), "Delete Node");
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(tree), drawn);

    // NOT on the connection from C into G2: clicking the connection's leg selects it.
    FaultTreeNode* c = find_node(tree, "C");
    Click(Pixel(c->x, (c->rect.top + c->outHead->dest->rect.bottom + tree.m_nodeHalfHeight) / 2));
    ASSERT_EQ(tree.m_pCurConn, c->outHead);
    EXPECT_FALSE(App().QueryCommandState(kCommandNotConnection).checked.value_or(true));
    Command(kCommandNotConnection);
    EXPECT_TRUE(c->outHead->flags & ft::kConnNegated);
    EXPECT_TRUE(App().QueryCommandState(kCommandNotConnection).checked.value_or(false));
    EXPECT_EQ(describe(top_of(tree)), "AND(OR(!C,*A),OR(A,B))");
    Command(kCommandUndo);

    // A marker on A, and the legend naming it.
    Click(PixelOf(find_node(tree, "A")));
    Command(kCommandMarker1 + 5);
    EXPECT_TRUE(find_node(tree, "A")->flags & ft::kNodeMarker);
    EXPECT_EQ(find_node(tree, "A")->markerType, 5);
    fixture::when_modal<ft::CFTLegendDlg>([](ft::CFTLegendDlg* dialog) {
        dialog->Text(5)->setText(QStringLiteral("Pump"));
        dialog->LegendBox()->setChecked(true);
        dialog->accept();
    });
    Command(kCommandEditLegend);
    ASSERT_NE(tree.m_markerLegend[5], nullptr);
    EXPECT_STREQ(tree.m_markerLegend[5], "Pump");
    ASSERT_NE(tree.m_textHead, nullptr);
    EXPECT_TRUE(tree.m_textHead->flags & ft::kTextLegend);
    EXPECT_TRUE(App().QueryCommandState(kCommandShowLegend).checked.value_or(false));
    Command(kCommandShowLegend);
    EXPECT_TRUE(tree.m_textHead->flags & ft::kTextHidden);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

TEST_F(FaultTreeWindowTest, F1AndTheContextMenuFollowWhatIsSelected) {
    CFaultTreeDoc* made = StartWithBlankFaultTree();
    ASSERT_NE(made, nullptr);
    CFaultTreeDoc& tree = *made;
    std::vector<std::string> topics;
    fw::SetHelpTopicHandler([&](const std::string& topic) { topics.push_back(topic); });
    // The context menu's entries as "text" or "[text]" when disabled.
    const auto menu_at = [&](const QPoint& at) {
        std::vector<std::string> seen;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* a : menu->actions()) {
                if (a->isSeparator() || a->menu()) continue;
                const std::string t = a->text().toStdString();
                seen.push_back(a->isEnabled() ? t : "[" + t + "]");
            }
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, Canvas().mapToGlobal(at));
        QApplication::sendEvent(&Canvas(), &event);
        return seen;
    };
    // An empty tree has no circuit to show.
    std::vector<std::string> items = menu_at(Pixel(200, 150));
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[2], "[&Circuit Diagram\tTab]");

    DrawTree(tree);
    if (HasFatalFailure()) return;
    Canvas().setFocus();
    const auto help = [&] {
        QTest::keyClick(&Canvas(), Qt::Key_F1);
        Settle();
        const std::string topic = topics.empty() ? "none" : topics.back();
        topics.clear();
        return topic;
    };
    QTest::keyClick(&Canvas(), Qt::Key_Escape);
    EXPECT_EQ(help(), "IDR_FAULTTREETYPE");
    Click(PixelOf(find_node(tree, "G1")));
    EXPECT_EQ(help(), "ft_gates");
    Click(PixelOf(find_node(tree, "B")));
    EXPECT_EQ(help(), "IDR_CONTEXT_FT_NODE");
    // Two selected items: the window's own topic.
    Click(PixelOf(find_node(tree, "C")), Qt::ControlModifier);
    EXPECT_EQ(help(), "IDR_FAULTTREETYPE");

    QTest::keyClick(&Canvas(), Qt::Key_Escape);
    items = menu_at(Pixel(200, 150));
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[2], "&Circuit Diagram\tTab");
    fw::SetHelpTopicHandler(&CJovApp::ShowHelpTopic);
}

TEST_F(FaultTreeWindowTest, CommandsRefuseWithoutWhatTheyActOn) {
    CFaultTreeDoc* made = StartWithBlankFaultTree();
    ASSERT_NE(made, nullptr);
    // A blank tree: adding is enabled; nothing to delete, edit, negate, collapse or report.
    for (int id : {kCommandOrGate, kCommandAndGate, kCommandBinaryEvent, kCommandFaultTreeValue, kCommandAddText})
        EXPECT_TRUE(App().QueryCommandState(id).enabled) << id;
    for (int id : {kEditClear, kCommandFaultTreeEdit, kCommandNotConnection, kCommandCollapseNode,
                   kCommandValueReport, kCommandAddConnection, kCommandShowLegend})
        EXPECT_FALSE(App().QueryCommandState(id).enabled) << id;
    // Inverting a tree without a top node warns and changes nothing.
    const std::vector<std::uint8_t> blank = record_bytes(*made);
    Command(kCommandAlterAll);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], ft::kInvertNoTop);
    EXPECT_EQ(record_bytes(*made), blank);
}

TEST_F(FaultTreeWindowTest, HoverTipAndValueReport) {
    CFaultTreeDoc* made = StartWithBlankFaultTree();
    ASSERT_NE(made, nullptr);
    CFaultTreeDoc& tree = *made;
    DrawTree(tree);
    if (HasFatalFailure()) return;
    tree.SetLongName(find_node(tree, "A"), "Pump fails");
    FaultTreeNode* reference = nullptr;
    for (FaultTreeNode* n = tree.m_nodeHead; n; n = n->next)
        if (n->IsReference()) reference = n;
    ASSERT_NE(reference, nullptr);
    // With tips on, resting on A's reference node highlights it and tips A's long name.
    App().Session().Settings().tips_enabled = 1;
    QTest::mouseMove(&Canvas(), PixelOf(reference));
    QTest::qWait(800);
    EXPECT_EQ(Canvas().HoverNode(), reference);
    EXPECT_EQ(ft::FaultTreeCanvas::NodeTip(tree, *reference), "Pump fails");
    // B has nothing to show: no highlight.
    QTest::mouseMove(&Canvas(), PixelOf(find_node(tree, "B")));
    QTest::qWait(800);
    EXPECT_EQ(Canvas().HoverNode(), nullptr);
    // Find's Select All across all modules takes the hover highlight off every tree's window:
    // only the selection marks what was found.
    QTest::mouseMove(&Canvas(), PixelOf(reference));
    QTest::qWait(800);
    ASSERT_EQ(Canvas().HoverNode(), reference);
    fixture::when_modal<ft::CFTFind>([](ft::CFTFind* dialog) {
        dialog->FindText()->setText(QStringLiteral("B"));
        dialog->AllModules()->setChecked(true);
        dialog->Search(true);
    });
    Command(kTextFind);
    EXPECT_EQ(Canvas().HoverNode(), nullptr);
    EXPECT_TRUE(find_node(tree, "B")->flags & ft::kNodeSelected);
    QTest::keyClick(&Canvas(), Qt::Key_Escape);
    App().Session().Settings().tips_enabled = 0;

    // The value report lists the nodes with an annotation: a header of 80 characters, the type
    // and the annotation's lines.
    FaultTreeNode* g1 = find_node(tree, "G1");
    g1->annotation = tree.CopyText("Train one\r\nlost");
    Frame().OnLogClearAll();
    Command(kCommandValueReport);
    const std::string log = Frame().Log()->LogText();
    const std::string header = "G1 " + std::string(77, '-');
    EXPECT_NE(log.find("Node Information for Fault Tree: " + tree.title), std::string::npos) << log;
    EXPECT_NE(log.find(header), std::string::npos) << log;
    EXPECT_NE(log.find("\tType: OR gate"), std::string::npos) << log;
    EXPECT_NE(log.find("\t\tTrain one"), std::string::npos) << log;
    EXPECT_NE(log.find("\t\tlost"), std::string::npos) << log;
    EXPECT_EQ(log.find("TOP ---"), std::string::npos) << log;
}

// The displayed part of a node's data text.
TEST(FaultTreeText, DataDisplayText) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"0.1", "0.1"},
        {"\x01" "0.25\x01" "a\x02" "0.2\x01", "0.25"},
        {"\x01" "0.25", "\x01" "0.25"},
        {"\x02" "p*2", "p*2"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(ft::get_data_display_text(c.text)), c.shown) << c.text;
}

}  // namespace
}  // namespace jov
