// The model window through the running main window: Blank Model opens it, the INFLUENCE
// DIAGRAM commands and the mouse place nodes and draw arcs, each step undoes back to the
// record bytes from before, the selection moves, copies and pastes, zoom and arrange rewrite
// the drawing, a decision analysis of the drawn model gives the expected value worked by hand,
// and the saved workspace opens with the same drawing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMimeData>
#include <QPrinter>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QSplitter>
#include <QSlider>
#include <QSpinBox>
#include <QMenu>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStyle>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <optional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/ribbon_controls.h"
#include "app/ui/hosts/program_sheets.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "core/pool.h"
#include "framework/ribbon_bar.h"
#include "framework/text_print.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/record_file.h"
#include "model/string_table.h"
#include "nodedef/ui/infl_type_dialog.h"
#include "nodedef/ui/node_sheet.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/drawing_desktop.h"
#include "tests/support/drawn_model.h"
#include "tests/support/desktop_typing.h"
#include "views/diagram_geometry.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/annotation_printer.h"
#include "views/ui/dec_tree_view.h"
#include "views/ui/infl_view.h"
#include "views/ui/keyboard_split.h"
#include "views/ui/model_find.h"
#include "views/node_clipboard.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

using fixture::count_arcs;
using fixture::define;
using fixture::find_node;
using fixture::name_of;
using fixture::record_bytes;

class ModelWindowTest : public fixture::DrawingDesktopTest {
protected:
    ModelWindowTest() : fixture::DrawingDesktopTest("jov-model-window-") {}

    void Start() {
        StartDrawing();
        Settle();
    }
    // Runs `act` on the modal dialog of type D as soon as it is shown.
    template <class D, class F>
    static void WhenModal(F act, int tries = 500) {
        QTimer::singleShot(10, [act, tries] {
            if (auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget()))
                act(dialog);
            else if (tries > 0)
                WhenModal<D>(act, tries - 1);
        });
    }
    // Renames a node with Find and Replace (whole word, names only), as the analyst would.
    void Rename(const std::string& from, const std::string& to) {
        Click(QPoint(5, 5));
        WhenModal<CModelFindDlg>([from, to](CModelFindDlg* dialog) {
            dialog->FindEdit()->setText(QString::fromStdString(from));
            dialog->ReplaceEdit()->setText(QString::fromStdString(to));
            dialog->WholeWord()->setChecked(true);
            dialog->MatchCase()->setChecked(true);
            dialog->Data()->setChecked(false);
            dialog->Comments()->setChecked(false);
            QTest::mouseClick(dialog->ReplaceAllButton(), Qt::LeftButton);
            dialog->reject();
        });
        Command(kTextReplace);
    }
    // Starts the program and adds a blank model from the ribbon's Add to WS menu; its window
    // opens (null: it did not).
    CDrawDoc* StartWithBlankModel() {
        Start();
        return NewModel();
    }

    // The shipped drill model added to the workspace as "Drill", its window open.
    CDrawDoc* AddDrillModel() {
        auto made = make_document<CDrawDoc>(test_workspace());
        read_model_file(*made, std::string(JOV_SOURCE_DIR) + "/examples/models/drill.inf");
        made->key = desktop_workspace()->NewSubDocKey();
        made->title = "Drill";
        CDrawDoc* model = made.get();
        desktop_workspace()->AddDocument(std::move(made));
        Frame().RebuildProjectTree();
        Frame().ActivateDocument(model);
        Settle();
        return model;
    }

    // The canvas pixel of a logical point (0.1 mm, y upwards, origin at the canvas centre,
    // 96 pixels per inch), worked out here apart from the canvas's own mapping.
    QPoint Pixel(double x, double y) {
        const DiagramCanvas& c = Canvas();
        return QPoint(static_cast<int>(std::lround(c.width() / 2 + x * 96.0 / 254.0)),
                      static_cast<int>(std::lround(c.height() / 2 - y * 96.0 / 254.0)));
    }
    double LogicalX(int px) { return (px - Canvas().width() / 2) * 254.0 / 96.0; }
    double LogicalY(int py) { return (Canvas().height() / 2 - py) * 254.0 / 96.0; }
    void Drag(const QPoint& from, const QPoint& to, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        fixture::drag(App(), Canvas(), from, to, modifiers);
    }
    // Places a node with the add command and a click; checks that Undo brings the record bytes
    // back and that doing the step again gives the same bytes as the first time.
    ModelNode* Place(CDrawDoc& model, int command, const QPoint& at) {
        const std::vector<unsigned char> before = record_bytes(model);
        Command(command);
        Click(at);
        const std::vector<unsigned char> after = record_bytes(model);
        EXPECT_NE(after, before);
        Command(kCommandUndo);
        EXPECT_EQ(record_bytes(model), before) << command;
        Command(command);
        Click(at);
        EXPECT_EQ(record_bytes(model), after) << command;
        return model.last_node;
    }
};

TEST_F(ModelWindowTest, DrawnModelEditsUndoesRunsAndReopens) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    EXPECT_EQ(model.NodeCount(), 0);
    Frame().resize(1200, 860);
    Settle();

    // Decision, chance and value nodes, each where the click was.
    const QPoint at_decision(Canvas().width() / 2 - 200, Canvas().height() / 2 - 90);
    const QPoint at_chance(Canvas().width() / 2 - 200, Canvas().height() / 2 + 90);
    const QPoint at_value(Canvas().width() / 2 + 150, Canvas().height() / 2);
    ModelNode* invest = Place(model, kCommandAddNode, at_decision);
    ModelNode* market = Place(model, kCommandAddDiscreteChance, at_chance);
    ModelNode* profit = Place(model, kCommandAddValue, at_value);
    ASSERT_TRUE(invest && market && profit);
    EXPECT_EQ(name_of(invest), "Decision1");
    EXPECT_EQ(invest->kind, kDecisionNode);
    EXPECT_EQ(market->kind, kChanceNode);
    EXPECT_EQ(profit->kind, kValueNode);
    EXPECT_NEAR(invest->cx, LogicalX(at_decision.x()), 1.5);
    EXPECT_NEAR(invest->cy, LogicalY(at_decision.y()), 1.5);
    EXPECT_NEAR(profit->cx, LogicalX(at_value.x()), 1.5);
    // A new chance node has the three default outcomes, the middle one its default.
    EXPECT_EQ(market->state_count, 3);
    EXPECT_EQ(market->default_state, 1);

    // Arcs: Add Arc from the selected decision, then Shift and a drag from the chance node.
    Click(at_decision);
    std::vector<unsigned char> before = record_bytes(model);
    Command(kCommandAddArc);
    Click(at_value);
    ASSERT_EQ(count_arcs(model), 1);
    EXPECT_EQ(model.arc_first->from, invest);
    EXPECT_EQ(model.arc_first->to, profit);
    EXPECT_EQ(model.arc_first->flags & 0x7u, 0x5u);  // values and dependence
    const std::vector<unsigned char> one_arc = record_bytes(model);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    Click(at_decision);
    Command(kCommandAddArc);
    Click(at_value);
    EXPECT_EQ(record_bytes(model), one_arc);
    Drag(at_chance, at_value, Qt::ShiftModifier);
    ASSERT_EQ(count_arcs(model), 2);
    EXPECT_EQ(model.arc_last->from, market);
    // Add Arc with the value node selected, then a drag from the chance node to the decision:
    // the arc runs the way the drag went (a click on a node would end the arc from the
    // selected node instead, as above). Undone again.
    const std::vector<unsigned char> two_arcs = record_bytes(model);
    Click(at_value);
    Command(kCommandAddArc);
    Drag(at_chance, at_decision);
    ASSERT_EQ(count_arcs(model), 3);
    EXPECT_EQ(model.arc_last->from, market);
    EXPECT_EQ(model.arc_last->to, invest);
    EXPECT_TRUE(boxes_.empty());
    boxes_.clear();
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), two_arcs);

    // An arc back from the value node into the decision would close a cycle: refused, and
    // the user is told why.
    Click(at_value);
    Command(kCommandAddArc);
    Click(at_decision);
    EXPECT_EQ(count_arcs(model), 2);
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Influence would cause a cycle."}));
    boxes_.clear();
    QTest::keyClick(&Canvas(), Qt::Key_Escape);

    // Names by Find and Replace; states and data as the node definition would give them.
    Rename("Decision1", "Invest");
    Rename("Chance1", "Market");
    Rename("Value1", "Profit");
    EXPECT_EQ(name_of(invest), "Invest");
    EXPECT_EQ(name_of(market), "Market");
    EXPECT_EQ(name_of(profit), "Profit");
    invest->SetStateNames({"Yes", "No"}, model.pool);
    market->SetStateNames({"Good", "Bad"}, model.pool);
    ASSERT_TRUE(store_string_table(model.pool, *market, 0, {"0.6", "0.4"}, 2));
    ASSERT_TRUE(store_string_table(model.pool, *profit, 1, {"100", "-50", "0", "0"}, 2));
    Canvas().update();
    Settle();

    // Moving the decision by a drag: the node moves by the pointer's way in logical units.
    before = record_bytes(model);
    const double x0 = invest->cx, y0 = invest->cy;
    const QPoint moved_to = at_decision + QPoint(40, -30);
    Drag(at_decision, moved_to);
    EXPECT_NEAR(invest->cx - x0, 40 * 254.0 / 96.0, 1.5);
    EXPECT_NEAR(invest->cy - y0, 30 * 254.0 / 96.0, 1.5);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    EXPECT_DOUBLE_EQ(invest->cx, x0);

    // Delete an arc and undo it.
    Command(kEditSelectAll);
    EXPECT_EQ(model.CountSelectedNodes(true), 3);
    // A click on empty paper clears the selection; one on the middle of the second arc selects it.
    Click(QPoint(5, 5));
    EXPECT_EQ(model.sel_first, nullptr);
    const ModelArc* second = model.arc_last;
    Click(Pixel((second->segments[0] + second->segments[2]) / 2.0, (second->segments[1] + second->segments[3]) / 2.0));
    ASSERT_NE(model.FindSelected(kSelArc, second), nullptr);
    EXPECT_EQ(model.CountSelectedNodes(true), 0);
    Command(kEditClear);
    EXPECT_EQ(count_arcs(model), 1);
    // Profit's values lose the slice of Market's second state, after a question.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_.front().find("conditions node \"Profit\""), std::string::npos) << boxes_.front();
    boxes_.clear();
    Command(kCommandUndo);
    EXPECT_EQ(count_arcs(model), 2);
    EXPECT_EQ(record_bytes(model), before);

    // Copy the value node and paste it into the same model: one new node named as a copy,
    // fed by the two nodes that feed the original; the clipboard also holds the pictures.
    Click(at_value);
    Command(kEditCopy);
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_TRUE(mime->hasFormat(QString::fromLatin1(kNodesMimeType)));
    EXPECT_TRUE(mime->data(QStringLiteral("image/png")).startsWith("\x89PNG"));
    EXPECT_TRUE(mime->data(QStringLiteral("image/svg+xml")).contains("<svg"));
    Command(kEditPaste);
    ModelNode* copy = find_node(model, "Profit (copy)");
    std::string names;
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = model.node_first[k]; n; n = n->next) names += "[" + name_of(n) + "]";
    ASSERT_NE(copy, nullptr) << names;
    EXPECT_EQ(model.NodeCount(), 4);
    EXPECT_EQ(count_arcs(model), 4);
    EXPECT_DOUBLE_EQ(copy->cx, profit->cx + 100);
    EXPECT_DOUBLE_EQ(copy->cy, profit->cy + 75);
    EXPECT_NE(copy->tables[1], nullptr);
    Command(kCommandUndo);
    EXPECT_EQ(model.NodeCount(), 3);
    EXPECT_EQ(record_bytes(model), before);

    // The status bar's zoom pane shows the zoom.
    const auto zoom_pane = [this] {
        Settle();
        auto* pane = Frame().statusBar()->findChild<QToolButton*>(QStringLiteral("StatusPane%1").arg(kCommandZoomTo));
        return pane ? pane->text().toStdString() : std::string("no pane");
    };
    EXPECT_EQ(zoom_pane(), "100%");
    // Zoom in scales every position about the window centre by 10/9; Zoom Previous undoes it.
    Command(kCommandZoomIn);
    EXPECT_NEAR(invest->cx, x0 * 10.0 / 9.0, 1e-6);
    EXPECT_NEAR(model.infl_zoom, 10.0 / 9.0, 1e-9);
    EXPECT_EQ(zoom_pane(), "111%");
    Command(kCommandZoomPrevious);
    EXPECT_NEAR(invest->cx, x0, 1e-6);
    EXPECT_EQ(zoom_pane(), "100%");
    // Zoom Full brings the whole drawing inside the window.
    Command(kCommandZoomFull);
    for (ModelNode* n : {invest, market, profit}) {
        const QPoint p = Pixel(n->cx, n->cy);
        EXPECT_TRUE(Canvas().rect().contains(p)) << name_of(n);
    }

    // Arrange left to right: every arc points to the right, by at least a node width.
    Command(kCommandLeftToRight);
    for (const ModelArc* a = model.arc_first; a; a = a->next)
        EXPECT_GT(a->to->cx, a->from->cx) << name_of(a->from) << " -> " << name_of(a->to);
    Command(kCommandUndo);

    // The decision analysis of the drawn model: max(0.6 * 100 + 0.4 * -50, 0) = 40.
    Frame().OnLogClearAll();
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    const std::string log = Frame().Log()->LogText();
    EXPECT_NE(log.find("Expected value = 40.0"), std::string::npos) << log;

    // Saved and opened again, the drawing is the same.
    const std::vector<unsigned char> saved = record_bytes(model);
    const fs::path path = desktop_.folder() / "drawn.da";
    ASSERT_TRUE(fixture::save_workspace(App(), path));
    struct Place {
        std::string name;
        double x, y;
        int kind;
    };
    std::vector<Place> places;
    for (ModelNode* n : {invest, market, profit}) places.push_back({name_of(n), n->cx, n->cy, n->kind});
    CDrawDoc* reopened = fixture::reopen_workspace<CDrawDoc>(App(), path);
    ASSERT_NE(reopened, nullptr);
    for (const Place& p : places) {
        ModelNode* n = find_node(*reopened, p.name);
        ASSERT_NE(n, nullptr) << p.name;
        EXPECT_EQ(n->kind, p.kind);
        EXPECT_DOUBLE_EQ(n->cx, p.x);
        EXPECT_DOUBLE_EQ(n->cy, p.y);
    }
    EXPECT_EQ(count_arcs(*reopened), 2);
    // The drawing numbered its objects as they were made (the generated tree's nodes took numbers
    // between the diagram's); a read numbers them in the order written. So the first reread is
    // the same record apart from the numbers, and a second save and read give the same bytes.
    EXPECT_EQ(record_bytes(*reopened).size(), saved.size());
    const std::vector<unsigned char> reread = record_bytes(*reopened);
    ASSERT_TRUE(fixture::save_workspace(App(), path));
    reopened = fixture::reopen_workspace<CDrawDoc>(App(), path);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(record_bytes(*reopened), reread);
    // Double-clicking the model in the project tree opens its window again.
    Frame().ActivateDocument(reopened);
    Settle();
    ASSERT_NE(View(), nullptr);
    EXPECT_EQ(&View()->Doc(), reopened);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

TEST_F(ModelWindowTest, ProgramFromModelAndPrintToPdf) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    // The empty model offers no zoom and no program.
    EXPECT_FALSE(App().QueryCommandState(kCommandZoomFull).enabled);
    EXPECT_FALSE(App().QueryCommandState(kCommandProgramFromModel).enabled);
    Command(kCommandAddNode);
    Click(QPoint(Canvas().width() / 2, Canvas().height() / 2));
    ASSERT_EQ(model.NodeCount(), 1);
    define(model, model.last_node, "Go", {"Yes", "No"});
    const std::size_t documents = desktop_workspace()->documents().size();
    Command(kCommandProgramFromModel);
    EXPECT_EQ(desktop_workspace()->documents().size(), documents + 1);

    // The drawing printed to a PDF file: one page, a PDF header.
    const std::string pdf = (desktop_.folder() / "model.pdf").string();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    EXPECT_EQ(print_model_diagram(printer, model, {0.5, 0.5, 0.5, 0.5}), 1);
    QFile file(QString::fromStdString(pdf));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5) == "%PDF-");
}

// From Formulas through the window: the arcs the formulas name are drawn, an arc no formula
// uses goes after its question, and one Undo brings the record bytes back.
TEST_F(ModelWindowTest, ArcsFromFormulasFollowTheNodesDataAndUndo) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    const int cx = Canvas().width() / 2, cy = Canvas().height() / 2;
    Command(kCommandAddValue);
    Click(QPoint(cx - 200, cy - 80));
    ModelNode* price = model.last_node;
    Command(kCommandAddValue);
    Click(QPoint(cx + 200, cy - 80));
    ModelNode* units = model.last_node;
    Command(kCommandAddValue);
    Click(QPoint(cx, cy + 120));
    ModelNode* total = model.last_node;
    ASSERT_TRUE(price && units && total && price != units && units != total);
    define(model, price, "Unit Price", {});
    define(model, units, "Units", {});
    define(model, total, "Total", {});
    ASSERT_TRUE(store_string_table(model.pool, *price, 1, {"12"}, 1));
    ASSERT_TRUE(store_string_table(model.pool, *units, 1, {"100"}, 1));
    ASSERT_TRUE(store_string_table(model.pool, *total, 1, {"Unit_Price * Units - max(Units, 3)"}, 1));
    // An arc drawn from Total to Units that no formula uses, with no conditioning.
    model.NewArc(kArcInformation, total, units);
    Canvas().update();
    Settle();
    std::vector<std::string> questions;
    desktop_.host->prompt = [&questions](PromptRequest& request) {
        questions.push_back(request.question);
        return kPromptYes;
    };
    const std::vector<unsigned char> before = record_bytes(model);
    Command(kCommandArcsFromFormulas);
    // By hand: Unit_Price and Units are named in Total; "max" is a call.
    std::vector<std::pair<std::string, std::string>> arcs;
    for (const ModelArc* a = model.arc_first; a; a = a->next) arcs.emplace_back(name_of(a->from), name_of(a->to));
    std::sort(arcs.begin(), arcs.end());
    EXPECT_EQ(arcs, (std::vector<std::pair<std::string, std::string>>{{"Unit Price", "Total"}, {"Units", "Total"}}));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Delete superfluous arc from \"Total\" to \"Units\"?");
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    desktop_.host->prompt = nullptr;
}

// The split between diagram and tree: Vertical Split puts the panes side by side, each half,
// Horizontal Split one above the other; the radio mark follows. Asked again for the layout it
// has, the bar moves with the arrow keys, Escape putting it back and Enter keeping it.
TEST_F(ModelWindowTest, SplitCommandsLayThePanesOutAndMoveTheBarByKeyboard) {
    ASSERT_NE(StartWithBlankModel(), nullptr);
    Frame().resize(1200, 860);
    Settle();
    QSplitter* split = View()->Splitter();
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->orientation(), Qt::Vertical);
    EXPECT_EQ(App().QueryCommandState(kCommandHorizontalSplit).checked, std::optional<bool>(true));
    EXPECT_EQ(App().QueryCommandState(kCommandVerticalSplit).checked, std::optional<bool>(false));

    Command(kCommandVerticalSplit);
    EXPECT_EQ(split->orientation(), Qt::Horizontal);
    EXPECT_TRUE(split->widget(0)->isVisible());
    EXPECT_TRUE(split->widget(1)->isVisible());
    QList<int> sizes = split->sizes();
    EXPECT_LE(std::abs(sizes[0] - sizes[1]), split->handleWidth() + 1) << sizes[0] << " " << sizes[1];
    // The diagram pane is the left one.
    EXPECT_LT(View()->Canvas()->mapTo(View(), QPoint(0, 0)).x(), View()->TreeView()->mapTo(View(), QPoint(0, 0)).x());
    EXPECT_EQ(App().QueryCommandState(kCommandVerticalSplit).checked, std::optional<bool>(true));
    EXPECT_EQ(App().QueryCommandState(kCommandHorizontalSplit).checked, std::optional<bool>(false));

    Command(kCommandHorizontalSplit);
    EXPECT_EQ(split->orientation(), Qt::Vertical);
    EXPECT_LT(View()->Canvas()->mapTo(View(), QPoint(0, 0)).y(), View()->TreeView()->mapTo(View(), QPoint(0, 0)).y());
    sizes = split->sizes();
    const int first = sizes[0];

    // Asked again: the keyboard moves the bar.
    Command(kCommandHorizontalSplit);
    QWidget* handle = split->handle(1);
    QTest::keyClick(handle, Qt::Key_Down);
    QTest::keyClick(handle, Qt::Key_Down);
    Settle();
    EXPECT_EQ(split->sizes()[0], first + 2 * KeyboardSplit::kStep);
    QTest::keyClick(handle, Qt::Key_Escape);
    Settle();
    EXPECT_EQ(split->sizes()[0], first);
    Command(kCommandHorizontalSplit);
    QTest::keyClick(handle, Qt::Key_Up);
    QTest::keyClick(handle, Qt::Key_Return);
    Settle();
    EXPECT_EQ(split->sizes()[0], first - KeyboardSplit::kStep);
    // Ended: further keys do not move it.
    QTest::keyClick(handle, Qt::Key_Up);
    Settle();
    EXPECT_EQ(split->sizes()[0], first - KeyboardSplit::kStep);

    // The ribbon's own radio button: a click on the marked one starts the keyboard move and
    // leaves the mark where it was.
    auto* button = Frame().findChild<QToolButton*>(QStringLiteral("RibbonControl%1").arg(kCommandHorizontalSplit));
    ASSERT_NE(button, nullptr);
    Settle();
    ASSERT_TRUE(button->isChecked());
    button->click();
    Settle();
    EXPECT_TRUE(button->isChecked());
    QTest::keyClick(handle, Qt::Key_Escape);
    Settle();
    EXPECT_EQ(split->sizes()[0], first - KeyboardSplit::kStep);
}

// Cascade, Tile and Arrange Icons over two model windows; CE, which belongs to policy trees,
// is disabled in the model window with its reason.
TEST_F(ModelWindowTest, WindowsCascadeTileAndMinimizedOnesLineUp) {
    ASSERT_NE(StartWithBlankModel(), nullptr);
    Frame().resize(1200, 860);
    App().RouteCommand(kCommandNewModel);
    Settle();
    QMdiArea* area = Frame().MdiArea();
    const QList<QMdiSubWindow*> windows = area->subWindowList();
    ASSERT_EQ(windows.size(), 2);
    QMdiSubWindow* front = area->activeSubWindow();
    ASSERT_NE(front, nullptr);

    const fw::CommandState ce = App().QueryCommandState(kCommandCertainEquivalents);
    EXPECT_FALSE(ce.enabled);
    EXPECT_FALSE(ce.reason.isEmpty());
    const fw::CommandState icons = App().QueryCommandState(kCommandArrangeIcons);
    EXPECT_FALSE(icons.enabled);
    EXPECT_EQ(icons.reason, QStringLiteral("No window is minimized"));

    // Tile: one above the other, each the full width and half the height.
    Command(kCommandTile);
    EXPECT_EQ(area->viewMode(), QMdiArea::SubWindowView);
    const QRect space = area->viewport()->rect();
    std::vector<QRect> tiles;
    for (QMdiSubWindow* w : windows) tiles.push_back(w->geometry());
    std::sort(tiles.begin(), tiles.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    EXPECT_EQ(tiles[0], QRect(0, 0, space.width(), space.height() / 2));
    EXPECT_EQ(tiles[1], QRect(0, space.height() / 2, space.width(), space.height() - space.height() / 2));

    // Cascade: the front window stays in front, one title bar lower and to the right.
    Command(kCommandCascade);
    const int step = area->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    QMdiSubWindow* back = windows[0] == front ? windows[1] : windows[0];
    EXPECT_EQ(back->geometry(), QRect(0, 0, space.width() - step, space.height() - step));
    EXPECT_EQ(front->geometry(), QRect(step, step, space.width() - step, space.height() - step));
    EXPECT_EQ(area->subWindowList(QMdiArea::StackingOrder).back(), front);

    // Both minimised: Arrange Icons lines them up along the bottom, left to right.
    for (QMdiSubWindow* w : windows) w->showMinimized();
    Settle();
    for (QMdiSubWindow* w : windows) w->move(300, 100);
    Command(kCommandArrangeIcons);
    int x = 0;
    for (QMdiSubWindow* w : area->subWindowList(QMdiArea::CreationOrder)) {
        EXPECT_EQ(w->geometry().left(), x);
        EXPECT_EQ(w->geometry().bottom(), space.bottom());
        x += w->width();
    }
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// The shipped drill model: opened from the project tree, drawn in its window, and run. Worked by
// hand: drilling pays -70 + 0.3 * 120 + 0.2 * 270 = 20 against 0 for skipping.
TEST_F(ModelWindowTest, ShippedDrillModelOpensDrawsAndRuns) {
    Start();
    CDrawDoc* model = AddDrillModel();
    ASSERT_NE(View(), nullptr);
    ASSERT_EQ(&View()->Doc(), model);
    EXPECT_EQ(model->NodeCount(), 4);
    // Every node is drawn inside the window at zoom 100 %, each box around its centre.
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = model->node_first[k]; n; n = n->next) {
            EXPECT_TRUE(Canvas().rect().contains(Pixel(n->cx, n->cy))) << name_of(n);
            EXPECT_LT(n->box.left, n->x);
            EXPECT_GT(n->box.right, n->x);
            EXPECT_LT(n->box.top, n->y);
            EXPECT_GT(n->box.bottom, n->y);
        }
    Frame().OnLogClearAll();
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    const std::string log = Frame().Log()->LogText();
    EXPECT_NE(log.find("Expected value = 20.0"), std::string::npos) << log;
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// A compile error in a node's data selects that node in the model's window.
TEST_F(ModelWindowTest, CompileErrorSelectsTheNodeAtFault) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    const QPoint at_decision(Canvas().width() / 2 - 150, Canvas().height() / 2);
    const QPoint at_value(Canvas().width() / 2 + 150, Canvas().height() / 2);
    Command(kCommandAddNode);
    Click(at_decision);
    Command(kCommandAddValue);
    Click(at_value);
    Drag(at_decision, at_value, Qt::ShiftModifier);
    ModelNode* go = model.node_first[kDecisionNode];
    ModelNode* gain = model.node_first[kValueNode];
    ASSERT_TRUE(go && gain);
    define(model, go, "Go", {"Yes", "No"});
    define(model, gain, "Gain", {});
    ASSERT_TRUE(store_string_table(model.pool, *gain, 1, {"10*", "0"}, 2));
    Click(QPoint(5, 5));
    ASSERT_EQ(model.sel_first, nullptr);
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    EXPECT_FALSE(boxes_.empty());
    EXPECT_NE(model.FindSelected(kSelNode, gain), nullptr);
    EXPECT_EQ(model.FindSelected(kSelNode, go), nullptr);
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// Each Change To command names its undo step for the type it gives, "Node" for one node and
// "Nodes" for several; one step undoes the change of all the selected nodes.
TEST_F(ModelWindowTest, ChangeTypeNamesItsUndoStep) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    const QPoint centre(Canvas().width() / 2, Canvas().height() / 2);
    Command(kCommandAddNode);
    Click(centre);
    ASSERT_NE(model.node_first[kDecisionNode], nullptr);
    const std::pair<int, const char*> steps[] = {
        {kCommandChangeToDiscreteChance, "Undo Change Node to Discrete Chance"},
        {kCommandChangeToValue, "Undo Change Node to Value"},
        {kCommandChangeToContinuousChance, "Undo Change Node to Continuous Chance"},
        {kCommandChangeToControlled, "Undo Change Node to Controlled"},
        {kCommandChangeTo, "Undo Change Node to Decision"},
    };
    for (const auto& [id, step] : steps) {
        SCOPED_TRACE(step);
        Command(id);
        const std::vector<std::string> entries = Frame().UndoListEntries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.front(), step);
    }
    ASSERT_NE(model.node_first[kDecisionNode], nullptr);

    Command(kCommandAddNode);
    Click(centre + QPoint(0, 80));
    Command(kEditSelectAll);
    ASSERT_EQ(model.CountSelectedItems(true), 2);
    Command(kCommandChangeToValue);
    EXPECT_EQ(model.node_first[kDecisionNode], nullptr);
    ASSERT_NE(model.node_first[kValueNode], nullptr);
    EXPECT_NE(model.node_first[kValueNode]->next, nullptr);
    ASSERT_FALSE(Frame().UndoListEntries().empty());
    EXPECT_EQ(Frame().UndoListEntries().front(), "Undo Change Nodes to Value");
    Command(kCommandUndo);
    EXPECT_EQ(model.node_first[kValueNode], nullptr);
    ASSERT_NE(model.node_first[kDecisionNode], nullptr);
    EXPECT_NE(model.node_first[kDecisionNode]->next, nullptr);
}

// Change To turns the selected decision into a discrete chance node keeping its states, under
// one undo step; Combined Model makes a new model holding both models' nodes and leaves
// the model it started from as it was.
TEST_F(ModelWindowTest, ChangeTypeAndCombineModels) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    CInflView* view = View();
    const QPoint centre(Canvas().width() / 2, Canvas().height() / 2);
    Command(kCommandAddNode);
    Click(centre);
    ModelNode* node = model.node_first[kDecisionNode];
    ASSERT_NE(node, nullptr);
    const std::vector<unsigned char> before = record_bytes(model);
    Command(kCommandChangeToDiscreteChance);
    EXPECT_EQ(model.node_first[kDecisionNode], nullptr);
    ModelNode* chance = model.node_first[kChanceNode];
    ASSERT_NE(chance, nullptr);
    // The decision's two alternatives become its outcomes.
    EXPECT_EQ(chance->state_count, 2);
    EXPECT_TRUE(chance->flags & kNodeIndependent);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    ASSERT_NE(model.node_first[kDecisionNode], nullptr);

    // A second model with one value node, then the first combined with it.
    Command(kCommandNewModel);
    ASSERT_NE(View(), nullptr);
    CDrawDoc& second = View()->Doc();
    ASSERT_NE(&second, &model);
    Command(kCommandAddValue);
    Click(centre);
    ASSERT_EQ(second.NodeCount(), 1);
    const std::vector<unsigned char> first_bytes = record_bytes(model);
    CDrawDoc* combined = view->CombineWith(second);
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(combined->NodeCount(), 2);
    EXPECT_NE(combined->node_first[kDecisionNode], nullptr);
    EXPECT_NE(combined->node_first[kValueNode], nullptr);
    EXPECT_EQ(combined->title, model.title + " combined with " + second.title);
    EXPECT_EQ(record_bytes(model), first_bytes);
    ASSERT_FALSE(boxes_.empty());
    std::string all;
    for (const std::string& b : boxes_) all += "[" + b + "]";
    EXPECT_EQ(boxes_.back(), kModelsCombined) << all;

    // In the combined model's window Undo takes the combination back: the copy of the first
    // model, its one decision, is left.
    const std::vector<const char*> captions = drawing_undo_captions(*combined);
    ASSERT_FALSE(captions.empty());
    ASSERT_NE(captions[0], nullptr);
    EXPECT_STREQ(captions[0], "Combine model");
    App().Frame()->ActivateDocument(combined);
    Settle();
    ASSERT_NE(View(), nullptr);
    ASSERT_EQ(&View()->Doc(), combined);
    Command(kCommandUndo);
    EXPECT_EQ(combined->NodeCount(), 1);
    EXPECT_NE(combined->node_first[kDecisionNode], nullptr);
    EXPECT_EQ(combined->node_first[kValueNode], nullptr);
    EXPECT_EQ(record_bytes(model), first_bytes);
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// Combining starts from a copy of this model; a model that cannot be copied (its comments are
// longer than a record holds) refuses the combination, and no half-made model is left behind.
TEST_F(ModelWindowTest, CombineRefusedWhenThisModelCannotBeCopied) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    CInflView* view = View();
    const QPoint centre(Canvas().width() / 2, Canvas().height() / 2);
    Command(kCommandAddNode);
    Click(centre);
    model.comments_text.assign(40000, 'c');
    Command(kCommandNewModel);
    ASSERT_NE(View(), nullptr);
    CDrawDoc& second = View()->Doc();
    Command(kCommandAddValue);
    Click(centre);
    ASSERT_EQ(second.NodeCount(), 1);
    const std::size_t documents = desktop_workspace()->documents().size();
    boxes_.clear();
    EXPECT_EQ(view->CombineWith(second), nullptr);
    EXPECT_EQ(desktop_workspace()->documents().size(), documents);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0], "Maximum record size exceeded.");
    EXPECT_EQ(boxes_[1], kCannotDuplicateToCombine);
    EXPECT_EQ(model.NodeCount(), 1);
    EXPECT_EQ(second.NodeCount(), 1);
}

// Find and Replace on a model renames a node: the new name is drawn, and Undo gives the old one
// back with the record bytes from before.
// Add Arc from two selected nodes makes one arc under "Add Arc"; from three, two arcs under
// "Add Arcs". Delete takes the selected items in the order they were selected: a new node and
// then an arc whose removal would drop the data it conditions; Cancel at that question keeps
// the arc, and the node deleted before it stays deleted under the deletion's undo step.
TEST_F(ModelWindowTest, AddArcNamesItsStepByTheArcsAndDeleteGoesInSelectionOrder) {
    Start();
    CDrawDoc* model = AddDrillModel();
    ASSERT_NE(model, nullptr);
    const auto newest = [model] {
        const std::vector<const char*> captions = drawing_undo_captions(*model);
        return captions.empty() || !captions.front() ? std::string() : std::string(captions.front());
    };
    const auto count_nodes = [model] {
        int n = 0;
        for (int k = 0; k < kNodeKindCount; ++k)
            for (ModelNode* node = model->node_first[k]; node; node = node->next) ++n;
        return n;
    };
    // Three new nodes along the bottom, apart from the drill model's.
    std::vector<ModelNode*> added;
    for (int i = 0; i < 3; ++i) {
        Command(kCommandAddValue);
        Click(QPoint(Canvas().width() / 4 + i * Canvas().width() / 5, Canvas().height() - 40));
        ASSERT_NE(model->last_node, nullptr);
        added.push_back(model->last_node);
    }
    const int arcs_before = fixture::count_arcs(*model);
    model->ClearSelection();
    model->Select(kSelNode, added[0], true);
    model->Select(kSelNode, added[1], true);
    Command(kCommandAddArc);
    EXPECT_EQ(newest(), "Add Arc");
    EXPECT_EQ(fixture::count_arcs(*model), arcs_before + 1);
    Command(kCommandUndo);
    model->ClearSelection();
    for (ModelNode* n : added) model->Select(kSelNode, n, true);
    Command(kCommandAddArc);
    EXPECT_EQ(newest(), "Add Arcs");
    EXPECT_EQ(fixture::count_arcs(*model), arcs_before + 2);
    Command(kCommandUndo);
    ASSERT_EQ(fixture::count_arcs(*model), arcs_before);

    // An arc of the drill model whose end node has data it conditions.
    ModelArc* conditioning = nullptr;
    for (ModelArc* a = model->arc_first; a && !conditioning; a = a->next)
        if (((a->flags & kArcProbabilities) && a->to->tables[0]) || ((a->flags & kArcValues) && a->to->tables[1]))
            conditioning = a;
    ASSERT_NE(conditioning, nullptr);
    const int nodes_before = count_nodes();
    model->ClearSelection();
    model->Select(kSelNode, added[2], true);
    model->Select(kSelArc, conditioning, true);
    boxes_.clear();
    desktop_.host->box = [this](const std::string& text, unsigned) {
        boxes_.push_back(text);
        return IDCANCEL;
    };
    Canvas().setFocus();
    QTest::keyClick(&Canvas(), Qt::Key_Delete);
    Settle();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("conditions node"), std::string::npos) << boxes_[0];
    EXPECT_EQ(count_nodes(), nodes_before - 1);
    bool arc_kept = false;
    for (ModelArc* a = model->arc_first; a; a = a->next) arc_kept = arc_kept || a == conditioning;
    EXPECT_TRUE(arc_kept);
    // The deletion's own step, which Undo takes back.
    EXPECT_EQ(newest().rfind("Delete ", 0), 0u) << newest();
    Command(kCommandUndo);
    EXPECT_EQ(count_nodes(), nodes_before);
}

TEST_F(ModelWindowTest, ReplaceRenamesANodeUnderOneUndoStep) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    Command(kCommandAddNode);
    Click(QPoint(Canvas().width() / 2, Canvas().height() / 2));
    Click(QPoint(5, 5));
    const std::vector<unsigned char> before = record_bytes(model);
    std::string result;
    WhenModal<CModelFindDlg>([&result](CModelFindDlg* dialog) {
        dialog->FindEdit()->setText(QStringLiteral("Decision1"));
        dialog->ReplaceEdit()->setText(QStringLiteral("Invest"));
        dialog->WholeWord()->setChecked(true);
        QTest::mouseClick(dialog->ReplaceAllButton(), Qt::LeftButton);
        result = dialog->Result()->text().toStdString();
        dialog->reject();
    });
    Command(kTextReplace);
    EXPECT_EQ(result, "1 occurrence(s) replaced.");
    EXPECT_EQ(name_of(model.node_first[kDecisionNode]), "Invest");
    Command(kCommandUndo);
    EXPECT_EQ(name_of(model.node_first[kDecisionNode]), "Decision1");
    EXPECT_EQ(record_bytes(model), before);
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// The right button selects the node under the pointer and opens the canvas's pop-up; its
// Delete removes the node, and its items follow the commands' states.
TEST_F(ModelWindowTest, PopUpMenuActsOnTheNodeUnderThePointer) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    const QPoint left(Canvas().width() / 2 - 150, Canvas().height() / 2);
    const QPoint right(Canvas().width() / 2 + 150, Canvas().height() / 2);
    Command(kCommandAddNode);
    Click(left);
    Command(kCommandAddValue);
    Click(right);
    ASSERT_EQ(model.NodeCount(), 2);
    QTest::mousePress(&Canvas(), Qt::RightButton, Qt::NoModifier, left);
    QTest::mouseRelease(&Canvas(), Qt::RightButton, Qt::NoModifier, left);
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, left, Canvas().mapToGlobal(left));
    QApplication::sendEvent(&Canvas(), &menu_event);
    Settle();
    ASSERT_NE(model.FindSelected(kSelNode, model.node_first[kDecisionNode]), nullptr);
    ASSERT_EQ(model.FindSelected(kSelNode, model.node_first[kValueNode]), nullptr);
    auto* menu = Canvas().findChild<QMenu*>(QStringLiteral("DiagramContextMenu"));
    ASSERT_NE(menu, nullptr);
    QAction* remove = nullptr;
    QAction* bend = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text().startsWith(QStringLiteral("De&lete"))) remove = a;
        if (a->text() == QStringLiteral("&Bend")) bend = a;
    }
    std::string texts;
    for (QAction* a : menu->actions()) texts += "[" + a->text().toStdString() + "]";
    ASSERT_TRUE(remove && bend) << texts;
    EXPECT_FALSE(bend->isEnabled());  // no arc selected
    ASSERT_TRUE(remove->isEnabled());
    remove->trigger();
    Settle();
    EXPECT_EQ(model.NodeCount(), 1);
    EXPECT_EQ(model.node_first[kDecisionNode], nullptr);
    menu->close();
}

// Change Conditioning on the current arc: from a decision it opens the influence type dialog
// (Ctrl+Y as the pop-up menu item); from a continuous chance node the warning comes instead;
// from a value node the pop-up menu offers it greyed.
TEST_F(ModelWindowTest, ChangeConditioningActsOnTheCurrentArc) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    const int cx = Canvas().width() / 2, cy = Canvas().height() / 2;
    const QPoint at_decision(cx - 220, cy - 100), at_value(cx + 180, cy), at_chance(cx - 220, cy + 100),
        at_total(cx + 180, cy + 160);
    Command(kCommandAddNode);
    Click(at_decision);
    Command(kCommandAddValue);
    Click(at_value);
    Command(kCommandAddContinuousChance);
    Click(at_chance);
    Command(kCommandAddValue);
    Click(at_total);
    ASSERT_EQ(model.NodeCount(), 4);
    const auto arc = [this](const QPoint& from, const QPoint& to) {
        Click(from);
        Command(kCommandAddArc);
        Click(to);
        QTest::keyClick(&Canvas(), Qt::Key_Escape);
        Settle();
    };
    arc(at_decision, at_value);
    arc(at_chance, at_value);
    arc(at_value, at_total);
    ASSERT_EQ(count_arcs(model), 3);
    const auto select = [this](const ModelArc* a) {
        Click(QPoint(5, 5));
        Click(Pixel((a->segments[0] + a->segments[2]) / 2.0, (a->segments[1] + a->segments[3]) / 2.0));
        ASSERT_NE(View()->Doc().FindSelected(kSelArc, a), nullptr);
    };
    const ModelArc* from_decision = model.arc_first;
    const ModelArc* from_chance = from_decision->next;
    const ModelArc* from_value = model.arc_last;

    select(from_decision);
    bool dialog_seen = false;
    WhenModal<CInflArcTypeDlg>([&dialog_seen](CInflArcTypeDlg* dialog) {
        dialog_seen = true;
        dialog->reject();
    });
    QTest::keyClick(&Canvas(), Qt::Key_Y, Qt::ControlModifier);
    Settle();
    EXPECT_TRUE(dialog_seen);
    EXPECT_TRUE(boxes_.empty());

    select(from_chance);
    QTest::keyClick(&Canvas(), Qt::Key_Y, Qt::ControlModifier);
    Settle();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_.front(), "Influence type cannot be changed.");
    boxes_.clear();

    select(from_value);
    const QPoint middle = Pixel((from_value->segments[0] + from_value->segments[2]) / 2.0,
                                (from_value->segments[1] + from_value->segments[3]) / 2.0);
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, middle, Canvas().mapToGlobal(middle));
    QApplication::sendEvent(&Canvas(), &menu_event);
    Settle();
    auto* menu = Canvas().findChild<QMenu*>(QStringLiteral("DiagramContextMenu"));
    ASSERT_NE(menu, nullptr);
    auto* item = menu->findChild<QAction*>(QStringLiteral("ChangeConditioning"));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isEnabled());
    menu->close();
    Settle();
    QTest::keyClick(&Canvas(), Qt::Key_Y, Qt::ControlModifier);
    Settle();
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// The extent of a drawing worked out from its node boxes.
struct Extent {
    double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
};
Extent node_extent(const CDrawDoc& model) {
    Extent e;
    for (int k = 0; k < kNodeKindCount; ++k)
        for (const ModelNode* n = model.node_first[k]; n; n = n->next) {
            if (n->flags & kNodeHidden) continue;
            e.min_x = std::min(e.min_x, static_cast<double>(n->box.left));
            e.max_x = std::max(e.max_x, static_cast<double>(n->box.right));
            e.min_y = std::min(e.min_y, static_cast<double>(n->box.top));
            e.max_y = std::max(e.max_y, static_cast<double>(n->box.bottom));
        }
    return e;
}

std::vector<std::pair<double, double>> centres(const CDrawDoc& model) {
    std::vector<std::pair<double, double>> out;
    for (int k = 0; k < kNodeKindCount; ++k)
        for (const ModelNode* n = model.node_first[k]; n; n = n->next) out.emplace_back(n->cx, n->cy);
    return out;
}

// The scroll bars show where the drawing lies against the window and move it by their steps.
TEST_F(ModelWindowTest, ScrollBarsFollowTheDrawingAndScrollIt) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    Frame().resize(1200, 860);
    Settle();
    // The split bar dragged down: the diagram takes the window's height, the tree none.
    auto* split = View()->findChild<QSplitter*>(QStringLiteral("ModelSplitter"));
    ASSERT_NE(split, nullptr);
    split->setSizes({split->height(), 0});
    Settle();
    auto* hbar = View()->findChild<QScrollBar*>(QStringLiteral("DiagramHorizontalBar"));
    auto* vbar = View()->findChild<QScrollBar*>(QStringLiteral("DiagramVerticalBar"));
    ASSERT_TRUE(hbar && vbar);
    // An empty drawing: the thumb in the middle, the page the whole bar.
    EXPECT_EQ(Canvas().BarSetting(false).position, 16000.0);
    EXPECT_EQ(Canvas().BarSetting(false).page, 32000.0);
    EXPECT_EQ(vbar->pageStep(), 32000);

    // Two nodes right of and above the window's centre.
    const QPoint c(Canvas().width() / 2, Canvas().height() / 2);
    Command(kCommandAddNode);
    Click(c + QPoint(60, -120));
    Command(kCommandAddValue);
    Click(c + QPoint(260, -40));
    Settle();
    // The window in logical units, from the test's own pixel mapping.
    const double left = LogicalX(0), right = LogicalX(Canvas().width());
    const double top = LogicalY(0), bottom = LogicalY(Canvas().height());
    Extent e = node_extent(model);
    ASSERT_LT(e.max_x, right);
    ASSERT_GT(e.min_x, 0.0);
    // The drawing fits: full pages. The drawing's centre lies right of and above the window's
    // centre (the origin): the horizontal thumb stands at the share of the window's width from
    // the drawing's centre mirrored about the origin to the right edge, the vertical one at the
    // share of its height from the top edge down to the drawing's centre moved up past it.
    EXPECT_EQ(hbar->pageStep(), 32000);
    EXPECT_EQ(vbar->pageStep(), 32000);
    const double width = right - left, height = top - bottom;
    const double centre_x = (e.min_x + e.max_x) / 2, centre_y = (e.min_y + e.max_y) / 2;
    ASSERT_GT(centre_x, 0.0);
    ASSERT_GT(centre_y, 0.0);
    EXPECT_NEAR(Canvas().BarSetting(false).position, (-centre_x - left) / width * 32000, 1e-6);
    EXPECT_NEAR(Canvas().BarSetting(true).position, (centre_y + top) / height * 32000, 1e-6);

    // Zoom Full centres the drawing: both thumbs in the middle.
    Command(kCommandZoomFull);
    EXPECT_NEAR(Canvas().BarSetting(false).position, 16000, 40);
    EXPECT_NEAR(Canvas().BarSetting(true).position, 16000, 40);

    // Zoomed in until the drawing is wider than the window: the page is the window's share of
    // the drawing's width.
    for (int i = 0; i < 40 && node_extent(model).min_x >= left; ++i) Command(kCommandZoomIn);
    e = node_extent(model);
    ASSERT_LT(e.min_x, left);
    ASSERT_GT(e.max_x, right);
    EXPECT_NEAR(Canvas().BarSetting(false).page, 32000 * width / (e.max_x - e.min_x), 1e-6);
    EXPECT_EQ(hbar->pageStep(), static_cast<int>(32000 * width / (e.max_x - e.min_x)));

    // With the grid shown a line down moves the drawing up by one grid step (grid size times
    // the character height); a page right moves it left by a quarter of the window's width cut
    // to whole grid steps.
    ASSERT_TRUE(model.infl_vis_flags & 0x1);
    const double g = model.infl_grid_size * static_cast<double>(diagram_metrics(model).char_height);
    std::vector<std::pair<double, double>> before = centres(model);
    vbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    Settle();
    std::vector<std::pair<double, double>> after = centres(model);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_NEAR(after[i].second - before[i].second, g, 1e-6);
        EXPECT_NEAR(after[i].first, before[i].first, 1e-9);
    }
    before = after;
    hbar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    Settle();
    after = centres(model);
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_NEAR(before[i].first - after[i].first, std::floor(0.25 * width / g) * g, 1e-6);

    // The thumb shows its place within the range the page leaves; let go where it is, it moves
    // nothing; two fifths of the scale further towards the middle moves the drawing by two
    // fifths of the window's height, cut to whole grid steps.
    const double stored = Canvas().BarSetting(true).position;
    EXPECT_EQ(vbar->value(), std::lround(stored / 32000 * vbar->maximum()));
    before = centres(model);
    vbar->setSliderDown(true);
    vbar->setSliderDown(false);
    Settle();
    EXPECT_EQ(centres(model), before);
    const double towards_middle = stored > 16000 ? -12800 : 12800;
    Canvas().Scroll(true, ScrollAction::ThumbPosition, stored + towards_middle);
    Settle();
    after = centres(model);
    const double way = std::floor(0.4 * height / g) * g;
    ASSERT_GT(way, 0.0);
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_NEAR(after[i].second - before[i].second, towards_middle > 0 ? way : -way, 1e-6);

    // Without the grid a line step is a tenth of the window.
    model.infl_vis_flags = 0;
    before = centres(model);
    hbar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    Settle();
    after = centres(model);
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_NEAR(after[i].first - before[i].first, 0.1 * width, 1e-6);
}

// The diagram's pop-up menu offers Zoom Previous, which undoes the last zoom, and Zoom To,
// which asks for a percentage and zooms to it.
TEST_F(ModelWindowTest, DiagramPopUpZoomsBackAndToAChosenPercentage) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    const QPoint c(Canvas().width() / 2, Canvas().height() / 2);
    Command(kCommandAddNode);
    Click(c + QPoint(-150, -60));
    Command(kCommandZoomIn);
    ASSERT_NEAR(model.infl_zoom, 10.0 / 9, 1e-12);
    // Opens the pop-up on empty paper and triggers its item of the caption (the text before
    // the shortcut), which must be there and enabled.
    const auto choose = [&](const QString& caption, const std::function<void()>& when_open = nullptr) {
        QContextMenuEvent request(QContextMenuEvent::Mouse, c, Canvas().mapToGlobal(c));
        QApplication::sendEvent(&Canvas(), &request);
        Settle();
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName(), QStringLiteral("DiagramContextMenu"));
        QAction* item = nullptr;
        for (QAction* a : menu->actions())
            if (a->text().section(QLatin1Char('\t'), 0, 0) == caption) item = a;
        ASSERT_NE(item, nullptr) << caption.toStdString();
        EXPECT_TRUE(item->isEnabled()) << caption.toStdString();
        if (when_open) QTimer::singleShot(0, when_open);
        item->trigger();
        menu->close();
        Settle();
    };
    choose(QStringLiteral("Zoom Previous"));
    EXPECT_NEAR(model.infl_zoom, 1.0, 1e-12);

    // Zoom To: the zoom dialog opens at the diagram's percentage; 250 typed is taken.
    int shown = -1;
    choose(QStringLiteral("Zoom To"), [&] {
        auto* dialog = qobject_cast<CJovZoomDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown = dialog->CustomField()->text().toInt();
        dialog->CustomField()->setText(QStringLiteral("250"));
        dialog->accept();
    });
    EXPECT_EQ(shown, 100);
    EXPECT_NEAR(model.infl_zoom, 2.5, 1e-9);
    EXPECT_EQ(View()->Canvas()->ZoomPercent(), 250);
}

// Zoom Previous undoes the last step; with Shift it undoes the last two.
TEST_F(ModelWindowTest, ZoomPreviousUndoesOneOrTwoSteps) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    const QPoint c(Canvas().width() / 2, Canvas().height() / 2);
    Command(kCommandAddNode);
    Click(c + QPoint(-150, -60));
    Command(kCommandAddDiscreteChance);
    Click(c + QPoint(120, 70));
    const std::vector<std::pair<double, double>> p0 = centres(model);
    // Zoom In about the window's centre: every coordinate times 10/9.
    Command(kCommandZoomIn);
    const std::vector<std::pair<double, double>> p1 = centres(model);
    for (std::size_t i = 0; i < p0.size(); ++i) {
        EXPECT_NEAR(p1[i].first, p0[i].first * 10 / 9, 1e-9);
        EXPECT_NEAR(p1[i].second, p0[i].second * 10 / 9, 1e-9);
    }
    EXPECT_NEAR(model.infl_zoom, 10.0 / 9, 1e-12);
    // Zoom Full moves and scales about the drawing's centre; Zoom Previous brings p1 back.
    Command(kCommandZoomFull);
    ASSERT_NE(centres(model), p1);
    Command(kCommandZoomPrevious);
    std::vector<std::pair<double, double>> now = centres(model);
    for (std::size_t i = 0; i < p1.size(); ++i) {
        EXPECT_NEAR(now[i].first, p1[i].first, 1e-6);
        EXPECT_NEAR(now[i].second, p1[i].second, 1e-6);
    }
    EXPECT_NEAR(model.infl_zoom, 10.0 / 9, 1e-12);
    // Two Zoom Outs give p1 * 0.81; Ctrl+Shift+E (Zoom Previous with Shift) undoes both.
    Command(kCommandZoomOut);
    Command(kCommandZoomOut);
    now = centres(model);
    for (std::size_t i = 0; i < p1.size(); ++i) EXPECT_NEAR(now[i].first, p1[i].first * 0.81, 1e-6);
    // The sheets closed on placing the nodes leave no window active: the key goes to the canvas
    // of the active main window.
    Frame().activateWindow();
    Settle();
    Canvas().setFocus();
    QTest::keyClick(&Canvas(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    Settle();

    now = centres(model);
    for (std::size_t i = 0; i < p1.size(); ++i) {
        EXPECT_NEAR(now[i].first, p1[i].first, 1e-6);
        EXPECT_NEAR(now[i].second, p1[i].second, 1e-6);
    }
    EXPECT_NEAR(model.infl_zoom, 10.0 / 9, 1e-9);

    // The status bar's slider: a page step up the scale zooms to the percentage it shows, the
    // coordinates scaled by the new percentage over the old one about the window's centre.
    auto* slider = qobject_cast<QSlider*>(Frame().ZoomSlider());
    ASSERT_NE(slider, nullptr);
    const int old_percent = static_cast<int>(std::floor(model.infl_zoom * 100 + 0.5));
    const std::vector<std::pair<double, double>> p2 = centres(model);
    const double old_zoom = model.infl_zoom;
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    Settle();
    // A page of the slider is two line steps of 5 %.
    EXPECT_EQ(static_cast<int>(std::floor(model.infl_zoom * 100 + 0.5)), old_percent + 10);
    now = centres(model);
    for (std::size_t i = 0; i < p2.size(); ++i)
        EXPECT_NEAR(now[i].first, p2[i].first * model.infl_zoom / old_zoom, 1e-6);
    auto* pane = Frame().statusBar()->findChild<QToolButton*>(QStringLiteral("StatusPane%1").arg(kCommandZoomTo));
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->text(), QStringLiteral("%1%").arg(old_percent + 10));

    // The slider's end buttons step a line: up to the next multiple of 5 %, then down one.
    auto* zoom_in = Frame().statusBar()->findChild<QToolButton*>(QStringLiteral("StatusPaneZoomIn"));
    auto* zoom_out = Frame().statusBar()->findChild<QToolButton*>(QStringLiteral("StatusPaneZoomOut"));
    ASSERT_NE(zoom_in, nullptr);
    ASSERT_NE(zoom_out, nullptr);
    const int stepped_in = ((old_percent + 10) / 5 + 1) * 5;
    QTest::mouseClick(zoom_in, Qt::LeftButton);
    Settle();
    EXPECT_EQ(static_cast<int>(std::floor(model.infl_zoom * 100 + 0.5)), stepped_in);
    EXPECT_EQ(pane->text(), QStringLiteral("%1%").arg(stepped_in));
    QTest::mouseClick(zoom_out, Qt::LeftButton);
    Settle();
    EXPECT_EQ(static_cast<int>(std::floor(model.infl_zoom * 100 + 0.5)), stepped_in - 5);
}

// Hide Nodes with a selection hides it without asking; Unhide Nodes offers the hidden nodes and
// shows and selects the ones chosen.
TEST_F(ModelWindowTest, HideAndUnhideNodes) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    const QPoint c(Canvas().width() / 2, Canvas().height() / 2);
    const QPoint at_decision = c + QPoint(-150, 0), at_chance = c + QPoint(0, 80), at_value = c + QPoint(150, 0);
    Command(kCommandAddNode);
    Click(at_decision);
    Command(kCommandAddDiscreteChance);
    Click(at_chance);
    Command(kCommandAddValue);
    Click(at_value);
    ModelNode* decision = find_node(model, "Decision1");
    ModelNode* chance = find_node(model, "Chance1");
    ModelNode* value = find_node(model, "Value1");
    ASSERT_TRUE(decision && chance && value);
    Click(at_decision);
    Click(at_chance, Qt::ControlModifier);
    ASSERT_EQ(model.CountSelectedNodes(true), 2);
    const std::vector<unsigned char> shown = record_bytes(model);
    Command(kCommandHideNodes);
    EXPECT_TRUE(decision->flags & kNodeHidden);
    EXPECT_TRUE(chance->flags & kNodeHidden);
    EXPECT_FALSE(value->flags & kNodeHidden);
    EXPECT_EQ(model.CountSelectedNodes(true), 0);
    EXPECT_TRUE(boxes_.empty());
    // A click where the decision was hits nothing now.
    EXPECT_EQ(node_at_point(model, static_cast<std::int32_t>(decision->cx), static_cast<std::int32_t>(decision->cy), false),
              nullptr);
    const std::vector<unsigned char> hidden = record_bytes(model);

    QStringList offered;
    WhenModal<QDialog>([&offered](QDialog* dialog) {
        auto* list = dialog->findChild<QListView*>(QStringLiteral("ChoiceList"));
        ASSERT_NE(list, nullptr);
        for (int row = 0; row < list->model()->rowCount(); ++row)
            offered << list->model()->index(row, 0).data().toString();
        list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
        dialog->accept();
    });
    Command(kCommandUnhideNodes);
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Decision1"), QStringLiteral("Chance1")}));
    EXPECT_TRUE(decision->flags & kNodeHidden);
    EXPECT_FALSE(chance->flags & kNodeHidden);
    EXPECT_NE(model.FindSelected(kSelNode, chance), nullptr);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), hidden);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), shown);
    // Cancelling the list changes nothing and takes no undo step.
    Click(c + QPoint(0, -200));
    WhenModal<QDialog>([](QDialog* dialog) { dialog->reject(); });
    Command(kCommandHideNodes);
    EXPECT_EQ(record_bytes(model), shown);
}

// A plain press on empty space takes the drawing in hand: from the tenth move on it follows the
// pointer, and with the grid on the pan ends on whole grid steps. A click that moves nothing
// clears the selection; Shift and a drag draw a selection band instead.
TEST_F(ModelWindowTest, PlainPressOnEmptySpacePansTheDrawing) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    const QPoint c(Canvas().width() / 2, Canvas().height() / 2);
    Command(kCommandAddNode);
    Click(c + QPoint(-150, 0));
    Command(kCommandAddValue);
    Click(c + QPoint(150, 0));
    ModelNode* decision = find_node(model, "Decision1");
    ModelNode* value = find_node(model, "Value1");
    ASSERT_TRUE(decision && value);
    const QPoint empty = c + QPoint(0, -150);
    const auto pan = [this](const QPoint& from, const QPoint& to, int moves, Qt::KeyboardModifiers keys) {
        QTest::mousePress(&Canvas(), Qt::LeftButton, keys, from);
        for (int i = 1; i <= moves; ++i) QTest::mouseMove(&Canvas(), from + (to - from) * i / moves);
        QTest::mouseRelease(&Canvas(), Qt::LeftButton, keys, to);
        Settle();
    };
    const double px = 254.0 / 96.0;  // logical units per pixel at zoom 1

    // A click on empty space clears the selection and moves nothing.
    Click(c + QPoint(-150, 0));
    ASSERT_EQ(model.CountSelectedNodes(true), 1);
    const double x0 = decision->cx, y0 = decision->cy, vx0 = value->cx, vy0 = value->cy;
    Click(empty);
    EXPECT_EQ(model.CountSelectedNodes(true), 0);
    EXPECT_EQ(decision->cx, x0);

    // Nine moves are a trembling click: nothing moves.
    model.infl_vis_flags = 0;
    pan(empty, empty + QPoint(90, 45), 9, Qt::NoModifier);
    EXPECT_EQ(decision->cx, x0);
    EXPECT_EQ(decision->cy, y0);

    // Without the grid every node follows the hand exactly.
    pan(empty, empty + QPoint(120, 60), 12, Qt::NoModifier);
    EXPECT_NEAR(decision->cx - x0, 120 * px, 1.0);
    EXPECT_NEAR(decision->cy - y0, -60 * px, 1.0);
    EXPECT_NEAR(value->cx - vx0, 120 * px, 1.0);
    EXPECT_NEAR(value->cy - vy0, -60 * px, 1.0);
    EXPECT_EQ(Canvas().CurrentMode(), DiagramCanvas::Mode::Idle);

    // With the grid on the pan ends on the nearest whole number of grid steps.
    model.infl_vis_flags = 1;
    const double step = std::max(1, model.infl_grid_size) * static_cast<double>(diagram_metrics(model).char_height);
    ASSERT_GT(step, 1.0);
    const double x1 = decision->cx, y1 = decision->cy;
    pan(empty, empty + QPoint(77, -33), 12, Qt::NoModifier);
    EXPECT_NEAR(decision->cx - x1, std::round(77 * px / step) * step, 1.0);
    EXPECT_NEAR(decision->cy - y1, std::round(33 * px / step) * step, 1.0);

    // Shift and a drag around the value node select it and move nothing.
    const double x2 = value->cx, y2 = value->cy;
    const QPoint around = Pixel(value->cx, value->cy);
    pan(around + QPoint(-70, -60), around + QPoint(70, 60), 12, Qt::ShiftModifier);
    EXPECT_EQ(value->cx, x2);
    EXPECT_EQ(value->cy, y2);
    EXPECT_EQ(model.CountSelectedNodes(true), 1);
    EXPECT_NE(model.FindSelected(kSelNode, value), nullptr);
}

// A press on a collection's edge and a drag move that edge; nodes whose centres then lie inside
// join it; the collection never gets narrower than its label.
TEST_F(ModelWindowTest, CollectionEdgesResizeIt) {
    CDrawDoc* blank = StartWithBlankModel();
    ASSERT_NE(blank, nullptr);
    CDrawDoc& model = *blank;
    Frame().resize(1200, 860);
    Settle();
    const QPoint c(Canvas().width() / 2, Canvas().height() / 2);
    Command(kCommandAddCollection);
    Click(c + QPoint(-120, 0));
    ModelNode* collection = model.last_node;
    ASSERT_TRUE(collection && (collection->flags & kNodeCollection));
    Command(kCommandAddValue);
    Click(c + QPoint(200, 0));
    ModelNode* value = model.last_node;
    ASSERT_EQ(value->GetCollection(false), nullptr);
    const Rect box = collection->box;
    ASSERT_LT(box.right, value->cx);

    // The upper-left corner shows the diagonal cursor, the right edge the horizontal one.
    QTest::mouseMove(&Canvas(), Pixel(box.left, box.bottom));
    EXPECT_EQ(Canvas().cursor().shape(), Qt::SizeFDiagCursor);
    const QPoint edge = Pixel(box.right, (box.top + box.bottom) / 2.0);
    QTest::mouseMove(&Canvas(), edge);
    EXPECT_EQ(Canvas().cursor().shape(), Qt::SizeHorCursor);

    const std::vector<unsigned char> before = record_bytes(model);
    const QPoint wider = Pixel(value->cx + 60, (box.top + box.bottom) / 2.0);
    Drag(edge, wider);
    EXPECT_NEAR(collection->box.right, LogicalX(wider.x()), 1.0);
    EXPECT_EQ(collection->box.left, box.left);
    EXPECT_EQ(collection->box.top, box.top);
    EXPECT_EQ(collection->box.bottom, box.bottom);
    EXPECT_NEAR(collection->cx, (collection->box.left + collection->box.right) / 2.0, 0.5);
    EXPECT_EQ(value->GetCollection(false), collection);
    Command(kCommandUndo);
    EXPECT_EQ(record_bytes(model), before);
    EXPECT_EQ(value->GetCollection(false), nullptr);

    // Dragged almost onto the left edge, the right edge stops one label width from it.
    Drag(edge, Pixel(box.left + 8, (box.top + box.bottom) / 2.0));
    const NodeLabel label = layout_node_label(model, collection, false);
    std::int32_t widest = 0;
    for (const std::string& line : label.lines)
        widest = std::max(widest, model.Canvas().text_width(line, diagram_metrics(model).node_font));
    ASSERT_GT(widest, 8 * 254 / 96);
    EXPECT_NEAR(collection->box.right - collection->box.left, widest, 1.0);
}

// The ribbon's Clear Mem button, named "Clear Memory" where the pointer rests on it, is enabled
// while the model of the window holds compiled memory and a click empties it.
TEST_F(ModelWindowTest, ClearMemoryButtonEmptiesTheModelsMemory) {
    Start();
    CDrawDoc* model = AddDrillModel();
    ASSERT_NE(View(), nullptr);
    Frame().Ribbon()->SelectTab(kTabHome);
    auto* button = Frame().Ribbon()->findChild<QToolButton*>(QStringLiteral("RibbonControl%1").arg(kClearMemory));
    ASSERT_NE(button, nullptr);
    App().UpdateCommands();
    EXPECT_EQ(button->toolTip(), QStringLiteral("Clear Memory"));
    EXPECT_FALSE(button->isEnabled());

    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    show_model_view(Frame(), *model);
    Settle();
    ASSERT_TRUE(model->HasMemoryToClear());
    App().UpdateCommands();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Clear Memory"));
    button->click();
    Settle();
    EXPECT_FALSE(model->HasMemoryToClear());
    App().UpdateCommands();
    EXPECT_FALSE(button->isEnabled());
}

// Clear Output and Clear Mem act on the model of the window; Run Settings opens the model's
// run page.
TEST_F(ModelWindowTest, ClearOutputAndMemoryAndRunSettings) {
    Start();
    CDrawDoc* model = AddDrillModel();
    ASSERT_NE(View(), nullptr);
    EXPECT_FALSE(App().QueryCommandState(kClearOutput).enabled);
    EXPECT_FALSE(App().QueryCommandState(kClearMemory).enabled);
    model->run_options.risk_profile = 1;
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    show_model_view(Frame(), *model);
    Settle();
    ASSERT_TRUE(desktop_workspace()->ModelHasOutputs(model->key));
    boxes_.clear();
    Command(kClearOutput);
    EXPECT_FALSE(desktop_workspace()->ModelHasOutputs(model->key));
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.front(), "Delete all output associated with the model \"Drill\"?");

    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    show_model_view(Frame(), *model);
    Settle();
    ASSERT_TRUE(model->HasMemoryToClear());
    Command(kClearMemory);
    EXPECT_FALSE(model->HasMemoryToClear());

    QString title;
    WhenModal<CRunSettingsSheet>([&title](CRunSettingsSheet* sheet) {
        title = sheet->windowTitle();
        sheet->reject();
    });
    Command(kRunSettings);
    EXPECT_EQ(title, QStringLiteral("Run Settings - Drill"));

    // The model settings: a time-out of 7 seconds is kept as 7000 ms; the default states
    // without the tree check are kept as 2; the table-name box is the model's own.
    ASSERT_EQ(model->append_table_name, 0);
    WhenModal<CProgramLinksSheet>([&title](CProgramLinksSheet* sheet) {
        title = sheet->windowTitle();
        sheet->TimeOut()->setValue(7);
        sheet->Check(kLinksAppendTableName)->setChecked(true);
        sheet->Check(kSequenceDefaultStates)->setChecked(true);
        sheet->Check(kSequenceCheckLinked)->setChecked(false);
        sheet->accept();
    });
    Command(kProgramLinks);
    EXPECT_EQ(title, QStringLiteral("Model Settings - Drill"));
    EXPECT_EQ(model->dde_timeout_ms, 7000u);
    EXPECT_EQ(model->append_table_name, 1);
    EXPECT_EQ(model->run_options.links_sequence_mode, 2);

    // The Decision Tree page stores the grouping for new tree nodes and the by-branch utility
    // bit of the model; the sheet shows them again when it reopens, and Cancel keeps them.
    const std::int32_t grouping = model->tree_init_grouping, flags = model->advanced_flags;
    bool shown_symmetric = false;
    WhenModal<CProgramLinksSheet>([&shown_symmetric](CProgramLinksSheet* sheet) {
        ASSERT_NE(sheet->Grouping(true), nullptr);
        shown_symmetric = sheet->Grouping(false)->isChecked();
        sheet->Grouping(true)->setChecked(true);
        sheet->Check(kTreeUtilityByBranch)->setChecked(true);
        sheet->accept();
    });
    Command(kProgramSequence);
    EXPECT_EQ(shown_symmetric, grouping == 0);
    EXPECT_EQ(model->tree_init_grouping, 1);
    EXPECT_EQ(model->advanced_flags, flags | 0x4);
    bool shown_asymmetric = false, shown_by_branch = false;
    WhenModal<CProgramLinksSheet>([&](CProgramLinksSheet* sheet) {
        shown_asymmetric = sheet->Grouping(true)->isChecked();
        shown_by_branch = sheet->Check(kTreeUtilityByBranch)->isChecked();
        sheet->Grouping(false)->setChecked(true);
        sheet->Check(kTreeUtilityByBranch)->setChecked(false);
        sheet->reject();
    });
    Command(kProgramSequence);
    EXPECT_TRUE(shown_asymmetric);
    EXPECT_TRUE(shown_by_branch);
    EXPECT_EQ(model->tree_init_grouping, 1);
    EXPECT_EQ(model->advanced_flags, flags | 0x4);
    WhenModal<CProgramLinksSheet>([](CProgramLinksSheet* sheet) {
        sheet->Grouping(false)->setChecked(true);
        sheet->Check(kTreeUtilityByBranch)->setChecked(false);
        sheet->accept();
    });
    Command(kProgramSequence);
    EXPECT_EQ(model->tree_init_grouping, 0);
    EXPECT_EQ(model->advanced_flags, flags & ~0x4);
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// The annotation listing printed to PDF: as many pages as its lines need at the lines per page
// of the page's printable height.
TEST(AnnotationPrinting, PrintsTheListingOnAsManyPagesAsItNeeds) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const std::string pdf = (fs::temp_directory_path() / "jov-annotations.pdf").string();
    printer.setOutputFileName(QString::fromStdString(pdf));
    const fw::PrintMargins margins{1.0, 1.0, 1.0, 1.0};
    fw::DeviceMetrics metrics;
    ASSERT_EQ(fw::get_device_metrics(metrics, &printer), 0);
    const QFont font = fw::printer_font(QFontDatabase::systemFont(QFontDatabase::GeneralFont), metrics);
    const int line_height = QFontMetrics(font, &printer).lineSpacing();
    const QRect page = printer.pageLayout().fullRectPixels(printer.resolution());
    const int per_page = fw::text_print_layout(metrics, margins, page.width(), page.height(), line_height).lines_per_page;
    ASSERT_GT(per_page, 0);
    std::vector<AnnotationLine> lines;
    for (int i = 0; i < 2 * per_page + 1; ++i) lines.push_back({"line " + std::to_string(i), i % 7 == 0});
    EXPECT_EQ(print_annotation_lines(printer, lines, margins), 3);
    QFile file(QString::fromStdString(pdf));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5) == "%PDF-");
    file.close();
    fs::remove(pdf);
}

}  // namespace
}  // namespace jov
