// Renders the desktop program's windows offscreen into PNG files, for a developer to look at:
// the main window after start-up and a run, the program editor with the program and the
// project tree, the run-status dialog, the cancel dialog, each
// prompt, the splash window, the About box, a text window, a hover tip, the page setup
// dialog, the set-up dialogs of the analysis commands, the data page of a chart made from a grid,
// an influence listing, the font and palette galleries opened, and
// the influence diagram of the shipped drill model (two zooms, a selection, an arc being drawn
// and its printed page) with its decision tree, compact and expanded. Usage: jov_screenshots FOLDER. Uses a profile of its own, so the user's stays as is.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QTabBar>
#include <QTabWidget>
#include <QSplitter>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <optional>
#include <string>

#include "app/batch.h"
#include "app/ui/shell/about_splash.h"
#include "app/ui/run/analysis_setup.h"
#include "app/ui/run/rainbow_setup.h"
#include "app/ui/run/time_series_fractiles.h"
#include "app/ui/run/time_series_run.h"
#include "runs/portfolio_run.h"
#include "app/ui/run/fault_tree_setup.h"
#include "app/ui/run/reduction_setup.h"
#include "app/ui/shell/cancel_dialog.h"
#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/example_dlg.h"
#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/hosts/node_definition_commands.h"
#include "app/ui/hosts/select_dialogs.h"
#include "charts/bar_data_page.h"
#include "charts/chart_view.h"
#include "app/ui/shell/main_frame.h"
#include "core/pool.h"
#include "app/ui/options/page_setup.h"
#include "app/ui/shell/prompt_dialogs.h"
#include "app/ui/run/run_status_dialog.h"
#include "app/ui/shell/window_list.h"
#include "nodedef/expert_assessment.h"
#include "nodedef/ui/estimate_probs_dialog.h"
#include "nodedef/ui/expert_agg_dialog.h"
#include "nodedef/ui/infl_type_dialog.h"
#include "nodedef/ui/select_event_dialog.h"
#include "nodedef/ui/small_dialogs.h"
#include "nodedef/ui/tolerance_pages.h"
#include "core/pump.h"
#include "charts/distrib_stats_dialog.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "runs/risk_profile.h"
#include "results/sensitivity_document.h"
#include "runs/sensitivity_run.h"
#include "runs/tornado_run.h"
#include "lang/compiled_model.h"
#include "lang/symbols.h"
#include "engine/run_context.h"
#include "grids/grid_charts.h"
#include "grids/grid_doc.h"
#include "grids/ui/grid_dialogs.h"
#include "grids/ui/grid_view.h"
#include "framework/flyover_tip.h"
#include "workspace/ui/program_view.h"
#include "framework/ribbon_bar.h"
#include "framework/text_window_view.h"
#include "charts/format_color_dialog.h"
#include "framework/dialogs.h"
#include "charts/format_series.h"
#include "model/draw_doc.h"
#include "model/record_file.h"
#include "views/tree_drop.h"
#include "views/ui/dec_tree_view.h"
#include "views/ui/diagram_canvas.h"
#include "model/string_table.h"
#include "nodedef/node_cells.h"
#include "nodedef/ui/conditioning_dlg.h"
#include "nodedef/ui/branch_pages.h"
#include "nodedef/ui/model_getpay_dialog.h"
#include "nodedef/ui/node_sheet.h"
#include "nodedef/ui/objective_page.h"
#include "views/ui/infl_view.h"
#include "bench/cutsets_openpsa.h"
#include "faulttree/analysis/cut_set_document.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/model/model_module.h"
#include "faulttree/ui/circuit_view.h"
#include "faulttree/ui/cutset_viewer.h"
#include "runs/policy_summary.h"
#include "views/ui/policy_filter_dialog.h"
#include "views/ui/policy_summary_filter_dialog.h"
#include "views/ui/policy_summary_view.h"
#include "views/ui/policy_tree_view.h"
#include "views/ui/format_table.h"
#include "views/ui/prob_wheel.h"
#include "views/ui/strategy_window.h"
#include "views/prob_wheel.h"
#include "views/strategy_table.h"
#include "views/diagram_edit.h"
#include "views/diagram_geometry.h"
#include "core/errors.h"
#include "faulttree/ui/ft_canvas.h"
#include "faulttree/ui/ft_dialogs.h"
#include "faulttree/ui/ft_view.h"
#include "views/ui/tree_canvas.h"
#include "runs/prepare.h"
#include "faulttree/ui/ft_interval_dialog.h"
#include "links/ui/list_dialog.h"
#include "faulttree/ui/ft_node_sheet.h"
#include "workspace/workspace.h"

namespace {

// Set once by main from the command line, before the first picture is taken. The save function
// builds its paths from it, and main also puts a short-lived CSV file and the printed PDF page
// there.
QString folder;
// Problems are counted rather than ending the run, so one bad scene does not cost the pictures
// after it. The watch on modal dialogs adds to it as well, and main turns any count above zero
// into exit status 1.
int failures = 0;

// A value input of a tornado: the symbol `name` of the compiled model at three settings.
jov::TornadoInput tornado_value_input(jov::CompiledModel& model, const char* name, double low, double nominal,
                                      double high) {
    // The name serves as title, label and key of the lookup. A name the model does not know gives
    // a null symbol and a null cell while the three settings are filled in all the same, so
    // callers pass names declared in the program they have just compiled.
    jov::TornadoInput in;
    in.title = in.label = name;
    in.symbol = model.FindSymbol(name);
    // The cast is unchecked, so the symbol has to be one declared with "value"; a chance or
    // decision name must not be passed here.
    in.cell = in.symbol ? static_cast<jov::ValueCell*>(in.symbol->cells) : nullptr;
    // The order is fixed as low, nominal, high: the input Gain of the invest program arrives as
    // 20, 100, 180.
    in.values[0] = low;
    in.values[1] = nominal;
    in.values[2] = high;
    return in;
}

// Shows the widget, lets Qt deliver the pending layout and paint events, then grabs it into
// folder/name.png. The name comes without its extension. The widget is left showing, so a caller
// that goes on to other windows hides or rejects it itself. A picture that can't be written is
// reported and counted, and the caller carries on.
void save(QWidget& widget, const char* name) {
    // A dialog is shown here without exec(), so the call does not wait for an answer. For a widget
    // that is visible already, such as the main frame, show() changes nothing.
    widget.show();
    QApplication::processEvents();
    const QString path = folder + "/" + name + ".png";
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "Unable to write %s\n", path.toLocal8Bit().constData());
        ++failures;
        return;
    }
    std::printf("%s\n", path.toLocal8Bit().constData());
}

// Runs take the active window's model: the program a scene made is shown first, so that its
// run does not take the model a scene before left in front.
void bring_forward(jov::CMainFrame& frame, jov::CEditTextDoc& program) {
    jov::show_program_view(frame, program);
    // The activation of the window is worked off here, before the caller routes a command that
    // goes by the active window.
    QApplication::processEvents();
}

// Moves every node of the subtree to its row: endpoints one under the other, 3 rows apart, two
// rows more after each subtree, a node with children midway between its first and last child.
// Returns the node's y.
double stack_rows(jov::CDrawDoc& model, jov::TreeNode* n, double& next_leaf_y) {
    // An endpoint keeps this value; a node with children replaces it below. Rows run towards
    // smaller y. With a spacing of 1, a root over two nodes of two endpoints each puts the
    // endpoints at 0, -3, -8 and -11, their parents at -1.5 and -9.5, and the root at -5.5.
    double y = next_leaf_y;
    if (n->first_child) {
        double first = 0, last = 0;
        bool any = false;
        for (jov::TreeNode* c = n->first_child; c; c = c->next_sibling) {
            last = stack_rows(model, c, next_leaf_y);
            // The first child's y is kept once; with a single child, first and last are equal and
            // the parent lands on the child's own row.
            if (!any) first = last;
            any = true;
        }
        y = (first + last) / 2;
        // Room for the next subtree's name label.
        next_leaf_y -= 2.0 * model.tree_y_spacing;
    } else {
        next_leaf_y -= 3.0 * model.tree_y_spacing;
    }
    // Only this node moves: its children are in their rows already.
    jov::TreeNode* children = n->first_child;
    n->first_child = nullptr;
    // PlaceTreeNode is given a shift and not a target, hence the difference: a node at y 4 bound
    // for row -6 is passed -10. The x shift is 0, so columns stay as they were.
    model.PlaceTreeNode(n, 0, y - n->y);
    // The children must be hung back before returning, or the subtree would be lost to the drawing
    // and to later walks through first_child.
    n->first_child = children;
    return y;
}

// The model's default tree in the tree pane (the compact form, one node per column), then the
// same model as an expanded tree: an instance of the next event on every branch.
void shoot_decision_trees(jov::CJovApp& app, jov::CMainFrame& frame, jov::CInflView& view, jov::CDrawDoc& model) {
    // The default tree is pictured first because the expanded one is built from it: its chain
    // supplies the order of the events and the text of the endpoint, and only then is it removed.
    // The model is left holding the expanded tree.
    auto* split = view.findChild<QSplitter*>(QStringLiteral("ModelSplitter"));
    // Qt treats the two sizes as shares when they do not add up to the splitter's width, so the
    // diagram gets three eighths and the tree pane five eighths of whatever room there is.
    if (split != nullptr) split->setSizes({300, 500});
    app.RouteCommand(jov::kCommandShowDecisionTree);
    app.RouteCommand(jov::kCommandDefaultTree);
    QApplication::processEvents();
    jov::TreeCanvas& tree = *view.TreeView()->Canvas();
    tree.ZoomFull();
    QApplication::processEvents();
    save(frame, "model_window_split");
    save(tree, "decision_tree");
    // Expanded: the events of the default chain, each repeated on every branch before it.
    std::vector<jov::ModelNode*> events;
    // Held as a string of its own: the endpoint this text comes from is removed with the default
    // tree, long before the new endpoints receive it.
    std::string get_pay;
    // Following first_child alone is enough here, since the compact tree has one node per column.
    // Nodes without a model node are passed over, and the get-pay text is taken from the last node
    // of the chain.
    for (jov::TreeNode* t = model.tree_first; t; t = t->first_child) {
        if (t->model_node) events.push_back(t->model_node);
        if (!t->first_child && t->get_pay) get_pay = t->get_pay;
    }
    // Without events there is nothing to expand. The default tree stays in place and its two
    // pictures, already written, stand.
    if (events.empty()) return;
    // Repeats until the model has no tree node left. The first node of the list need not be a
    // root, so the inner loop climbs to one, and the whole tree under it goes in one call. The
    // loop ends because RemoveTreeNode takes the nodes off the list that tree_first heads.
    while (jov::TreeNode* t = model.tree_first) {
        while (t->parent) t = t->parent;
        t->flags |= jov::kTreeHead;
        model.RemoveTreeNode(t, true, false);
    }
    model.tree_init_grouping = 1;
    // Holds the instances of the column added last, starting with the first event alone.
    std::vector<jov::TreeNode*> level = {jov::add_tree_instance(model, events[0], nullptr)};
    // One pass per further event: an instance is hung on each branch of the column before, and
    // these instances become the next column. Events with 2, 3 and 2 branches thus give columns of
    // 1, 2 and 6 instances, and 12 endpoints. An instance that could not be made is null and
    // simply contributes no branches.
    for (std::size_t e = 1; e < events.size(); ++e) {
        std::vector<jov::TreeNode*> next;
        for (jov::TreeNode* parent : level)
            for (jov::TreeNode* c = parent ? parent->first_child : nullptr; c; c = c->next_sibling)
                next.push_back(jov::add_tree_instance(model, events[e], c));
        level = next;
    }
    // The list linked by next runs through the whole tree, whatever the depth. The endpoints each
    // receive a separate copy of the text from the model's pool, so none of them shares a pointer
    // with another or with the local string.
    for (jov::TreeNode* t = model.tree_first; t; t = t->next)
        if (!t->first_child && t->tree_kind == jov::kTreeEndpoint && !get_pay.empty())
            t->get_pay = jov::pool_strdup_checked(model.pool, get_pay.data(), static_cast<std::uint32_t>(get_pay.size()));
    // The first endpoint sits at 0 and stack_rows moves this running value on as it descends. It
    // needs the finished tree, because a parent's row depends on the rows of its first and last
    // child.
    double next_leaf_y = 0;
    if (model.tree_first) stack_rows(model, model.tree_first, next_leaf_y);
    model.ClearSelection();
    tree.ZoomFull();
    // repaint() paints at once, whereas three calls of update() would be merged into one paint.
    // The second ZoomFull below therefore comes after three real paints of the new tree.
    for (int i = 0; i < 3; ++i) {
        tree.repaint();
        QApplication::processEvents();
    }
    tree.ZoomFull();
    QApplication::processEvents();
    save(tree, "decision_tree_expanded");
}

// A pumping station: four trains, each failing when its pump fails or both of its valves do,
// grouped in pairs that must both fail, with power and control failures over them; about thirty
// gates in all.
std::string station_program() {
    // Builds the program line by line. Three pairs of two trains give 18 gates (Valves, Drive and
    // Train for each), and with the three Pairs, Power, Response, Command and TOP there are 25,
    // over 26 basic events. A pair fails by its motor or by one of four combinations of pump and
    // valves, so the minimal cut sets are 3 times 5, and 3 more for mains with diesel, control,
    // and operator with alarm: 18 in all.
    std::string text;
    // Kept apart from the text and appended last, so that TOP comes after the definitions of the
    // names it lists. The parenthesis stays open through the loop.
    std::string top = "binary TOP = or(";
    for (int pair = 1; pair <= 3; ++pair) {
        std::string both = "binary Pair" + std::to_string(pair) + " = and(";
        text += "binary Motor" + std::to_string(pair) + " = 0.02;\n";
        for (int t = 1; t <= 2; ++t) {
            const std::string n = std::to_string(pair) + std::to_string(t);
            // The sum is the second decimal and runs from 2 to 5, so it stays a single digit:
            // Pump11 gets 0.02 and Pump32 gets 0.05.
            text += "binary Pump" + n + " = 0.0" + std::to_string(t + pair) + ";\n";
            text += "binary ValveIn" + n + " = 0.1;\nbinary ValveOut" + n + " = 0.15;\n";
            text += "binary Valves" + n + " = and(ValveIn" + n + ", ValveOut" + n + ");\n";
            // The motor is declared once per pair and used by both of its trains, so its failure
            // alone takes out the whole pair.
            text += "binary Drive" + n + " = or(Pump" + n + ", Motor" + std::to_string(pair) + ");\n";
            text += "binary Train" + n + " = or(Drive" + n + ", Valves" + n + ");\n";
            // The comma goes before the second train only, which gives "and(Train11, Train12" for
            // the first pair; the closing parenthesis follows after the inner loop.
            both += std::string(t > 1 ? ", " : "") + "Train" + n;
        }
        text += both + ");\n";
        top += "Pair" + std::to_string(pair) + ", ";
    }
    text += "binary Mains = 0.05;\nbinary Diesel = 0.2;\nbinary Power = and(Mains, Diesel);\n";
    text += "binary Control = 0.01;\nbinary Operator = 0.1;\nbinary Alarm = 0.05;\n";
    text += "binary Response = and(Operator, Alarm);\nbinary Command = or(Control, Response);\n";
    // The loop has left TOP ending in a comma and a space, so the last two names can follow
    // directly: "or(Pair1, Pair2, Pair3, Power, Command);".
    text += top + "Power, Command);\n";
    return text;
}

// Two independent scenes: a program whose cut sets are found by the command and shown on their
// circuit, then a small fault tree drawn by hand and its circuit. If the command yields no
// cut-sets document the function returns at once, so the second scene is not pictured either.
void shoot_circuits(jov::CJovApp& app, jov::CMainFrame& frame) {
    jov::CEditTextDoc& station = app.Session().Workspace()->AddProgram("station");
    station.SetText(station_program());
    app.Session().Workspace()->SetMainModel(&station);
    bring_forward(frame, station);
    // Armed before the command is routed: the command's set-up dialog runs its own event loop, in
    // which this timer fires and accepts the dialog. Armed afterwards it would come too late, and
    // the dialog would stand until the watch closed it after 20 seconds and counted a failure.
    QTimer::singleShot(100, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->accept();
    });
    app.RouteCommand(jov::kCommandMinimalCutSets);
    QApplication::processEvents();
    jov::ft::CFaultTreeDoc* sets = jov::ft::find_cut_set_document(station);
    if (sets == nullptr) {
        std::fprintf(stderr, "Minimal Cut Sets made no cut-sets document\n");
        ++failures;
        return;
    }
    // The project tree does not yet list the document the command has made; it is rebuilt so that
    // the window's picture includes it.
    frame.RebuildProjectTree();
    frame.ActivateDocument(sets);
    QApplication::processEvents();
    if (auto* view = dynamic_cast<jov::ft::CCircuitView*>(frame.ActiveView())) {
        // The view's parent is its MDI sub-window. The cast gives null for any other parent, in
        // which case the view keeps its size.
        if (auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget())) sub->showMaximized();
        view->NextCutSet();
        view->NextCutSet();
        QApplication::processEvents();
        save(frame, "cut_set_circuit_window");
        save(*view, "cut_set_circuit");
        // The list works on the view's own circuit, so it has to be used up while that window is
        // still open.
        jov::ft::CFTCutsetViewerDlg list(*sets, view->TheCircuit(), 0, nullptr);
        save(list, "cut_set_viewer");
    } else {
        std::fprintf(stderr, "The cut-sets document opened no circuit window\n");
        ++failures;
    }

    auto* tree = dynamic_cast<jov::ft::CFaultTreeDoc*>(app.NewFaultTree());
    if (tree == nullptr) return;
    // Running x of the nodes made below: each is put 40 further right, TOP at 40, G1 at 80 and so
    // on to D at 280, so no two of them start at the same place.
    int x = 0;
    // Makes a node, names it and places it. The rectangle is updated last, when the names and the
    // position it has to go with are set.
    auto node = [&](std::int32_t kind, const char* name, const char* long_name) {
        jov::ft::FaultTreeNode* n = tree->NewNode(false, kind);
        tree->SetShortName(n, name);
        if (long_name) tree->SetLongName(n, long_name);
        n->x = x += 40;
        tree->UpdateNodeRect(n, true);
        return n;
    };
    // Joins one node into a gate as the drawing tool does: the source is left in the document's
    // m_pConnectFrom and the target is passed to CanConnect, which, despite its name, also makes
    // the connection. Negation is then a flag on the connection at the end of the target's
    // incoming list, that is, the one just added, so it must be set before anything else is joined
    // to that gate.
    auto connect = [&](jov::ft::FaultTreeNode* from, jov::ft::FaultTreeNode* to, bool negated) {
        tree->m_pConnectFrom = from;
        tree->CanConnect(to, true, false, false, true, false, nullptr);
        if (negated && to->inTail) to->inTail->flags |= jov::ft::kConnNegated;
    };
    // The tree made here is TOP = AND(G1, G2) with G1 = OR(A, B) and G2 = OR(A, C, not D). A feeds
    // both gates, so its failure alone is enough for TOP.
    jov::ft::FaultTreeNode* top = node(jov::ft::kAndGate, "TOP", "Loss of cooling");
    jov::ft::FaultTreeNode* g1 = node(jov::ft::kOrGate, "G1", "Train 1 fails");
    jov::ft::FaultTreeNode* g2 = node(jov::ft::kOrGate, "G2", "Train 2 fails");
    jov::ft::FaultTreeNode* a = node(jov::ft::kBinaryEvent, "A", "Common supply");
    jov::ft::FaultTreeNode* b = node(jov::ft::kBinaryEvent, "B", "Pump 1");
    jov::ft::FaultTreeNode* c = node(jov::ft::kBinaryEvent, "C", "Pump 2");
    jov::ft::FaultTreeNode* d = node(jov::ft::kBinaryEvent, "D", "Bypass open");
    connect(g1, top, false);
    connect(g2, top, false);
    connect(a, g1, false);
    connect(b, g1, false);
    connect(a, g2, false);
    connect(c, g2, false);
    connect(d, g2, true);
    app.Session().Workspace()->SetMainModel(tree);
    if (jov::ft::CCircuitView* view = jov::ft::open_circuit_diagram(frame, app.Shell(), *tree)) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget())) sub->showMaximized();
        // Pump 1 has failed: its input is red; the circuit still conducts through train 2.
        jov::ft::CircuitElement* pump = nullptr;
        // The circuit is made of its own elements, not of the tree's nodes, so the input is looked
        // up by its label. B enters one gate only; for a label that occurs more than once the last
        // match would be kept.
        jov::ft::circuit_for_each(view->TheCircuit().root, [&pump](jov::ft::CircuitElement* e) {
            if (e->kind == jov::ft::kCircuitInput && e->label && std::string(e->label) == "B") pump = e;
        });
        view->ToggleInput(pump);
        QApplication::processEvents();
        save(*view, "circuit_diagram");
        app.RouteCommand(jov::kCommandLongNames);
        QApplication::processEvents();
        save(frame, "circuit_diagram_window");
    } else {
        std::fprintf(stderr, "Circuit Diagram opened no window\n");
        ++failures;
    }
}

// A public benchmark tree of thirty gates drawn in the fault-tree window: its events and gates
// as nodes (a second use of an event or gate is joined as the connection rules make it), laid
// out and fitted; then the definition sheet of one of its events, its circuit, and the dialogs
// of the window that ask for a period and a module.
void shoot_benchmark_tree(jov::CJovApp& app, jov::CMainFrame& frame) {
    using namespace jov::ft;
    // Two places relative to the source folder are tried. The loop does not stop at the first hit,
    // so if both files exist the second is used. An empty string afterwards means neither was
    // found.
    std::string file;
    for (const char* shared : {"/../shared/data/aralia/das9204.xml", "/../../shared/data/aralia/das9204.xml"})
        if (std::filesystem::exists(std::string(JOV_SOURCE_DIR) + shared)) file = std::string(JOV_SOURCE_DIR) + shared;
    if (file.empty()) {
        std::fprintf(stderr, "The benchmark tree das9204.xml is not in the shared data folder\n");
        ++failures;
        return;
    }
    // Declared outside the try block because the rest of the function works from it. A file that
    // can't be parsed is reported and counted, and the remaining scenes still run.
    FaultTreeFormula formula;
    try {
        formula = jov::bench::OpenPsaReader().read_file(file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), e.what());
        ++failures;
        return;
    }
    // The new document's window is the active one right after the command, so the view is fetched
    // before anything else can take the focus.
    auto* tree = dynamic_cast<CFaultTreeDoc*>(app.NewFaultTree());
    auto* view = dynamic_cast<CFaultTreeView*>(frame.ActiveView());
    if (tree == nullptr || view == nullptr) {
        std::fprintf(stderr, "Blank Fault Tree opened no fault-tree window\n");
        ++failures;
        return;
    }
    if (auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget())) sub->showMaximized();
    // The title is written straight into the document, which tells nobody, so the view and its
    // sub-window are updated by hand.
    tree->title = "das9204";
    view->OnUpdate(nullptr, 0);
    if (view->parentWidget()) view->parentWidget()->setWindowTitle(QStringLiteral("das9204"));
    // Both lists run parallel to the formula's events and gates, so an operand's index leads
    // directly to its node. They are filled completely before the first join.
    std::vector<FaultTreeNode*> events(formula.events.size(), nullptr), gates(formula.gates.size(), nullptr);
    for (std::size_t i = 0; i < formula.events.size(); ++i) {
        FaultTreeNode* n = tree->NewNode(false, kBinaryEvent);
        tree->SetShortName(n, formula.events[i].name.c_str());
        char probability[32];
        // The entry takes its value as text. %g writes at most six significant digits and drops
        // trailing zeros, 0.00125 as "0.00125" and 0.00001 as "1e-05", which fits easily in 32
        // characters.
        std::snprintf(probability, sizeof probability, "%g", formula.events[i].probability);
        tree->SetEntryData(n->slotHead[0], probability);
        tree->UpdateNodeRect(n, true);
        events[i] = n;
    }
    for (std::size_t i = 0; i < formula.gates.size(); ++i) {
        // The choice is between two kinds: whatever is not kAnd is drawn as an OR gate.
        FaultTreeNode* n = tree->NewNode(false, formula.gates[i].op == GateOp::kAnd ? kAndGate : kOrGate);
        tree->SetShortName(n, formula.gates[i].name.c_str());
        tree->UpdateNodeRect(n, true);
        gates[i] = n;
    }
    // A separate pass after the nodes are made, because a gate may take as operand another gate
    // that stands later in the formula's list.
    for (std::size_t i = 0; i < formula.gates.size(); ++i)
        for (const Operand& o : formula.gates[i].operands) {
            tree->m_pConnectFrom = o.is_gate ? gates[static_cast<std::size_t>(o.index)] : events[static_cast<std::size_t>(o.index)];
            tree->CanConnect(gates[i], true, false, false, true, false, nullptr);
        }
    app.Session().Workspace()->SetMainModel(tree);
    // Arranging comes before Zoom Full: the zoom has to fit the final positions and not the ones
    // the nodes were created with.
    view->Canvas()->AutoArrange();
    QApplication::processEvents();
    app.RouteCommand(jov::kCommandZoomFull);
    QApplication::processEvents();
    save(frame, "benchmark_fault_tree_window");
    save(*view, "benchmark_fault_tree");
    // The node is made the document's current one before its definition sheet opens on it. The
    // formula must have at least one event, since front() of an empty list is undefined.
    tree->m_pCurNode = events.front();
    {
        // The sheet has a block of its own, so it is hidden and destroyed before the circuit
        // window opens. Pages count from 0, so this shows the second one.
        CFTNodeSheet sheet(*tree, events.front(), &frame);
        sheet.resize(620, 420);
        sheet.SetActivePage(1);
        save(sheet, "benchmark_node_definition");
        sheet.hide();
    }
    if (CCircuitView* circuit = open_circuit_diagram(frame, app.Shell(), *tree)) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(circuit->parentWidget())) sub->showMaximized();
        QApplication::processEvents();
        save(frame, "benchmark_circuit_window");
        save(*circuit, "benchmark_circuit");
    } else {
        std::fprintf(stderr, "Circuit Diagram of the benchmark tree opened no window\n");
        ++failures;
    }
    // Both dialogs are fed made-up arguments and do not look at the benchmark tree; they stand
    // here only to be pictured beside the window they belong to.
    CFTSelectPeriod period(1, 12, {}, nullptr);
    save(period, "fault_tree_select_period");
    CFTModuleDlg module({"das9204", "Pumps", "Station"}, nullptr);
    save(module, "fault_tree_select_module");
}

// Nobody sits at an offscreen tool: a message box that opens is answered at once with its
// default button (its text goes to standard error and the run counts as failed, since a scene
// that shows a box is not the scene meant), and any other modal dialog still open after
// kModalPatienceMs is closed the same way. The tool thus always comes to its end.
constexpr int kModalPatienceMs = 20000;

// Installs a timer that looks every 50 ms for an active modal widget. It works while a dialog's
// exec() blocks the caller, because that call runs an event loop in which the timer keeps firing.
// The timer belongs to the application object, so QApplication must exist before the call and
// takes the timer with it at the end.
void answer_boxes_offscreen() {
    // A QPointer becomes null when its widget is deleted, so a new dialog that happens to get the
    // address of an old one is not taken for it and does not inherit its waiting time.
    static QPointer<QWidget> waiting;
    static QElapsedTimer since;
    auto* watch = new QTimer(QCoreApplication::instance());
    watch->setInterval(50);
    QObject::connect(watch, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            waiting = nullptr;
            return;
        }
        // Message boxes get no waiting time: they are answered at the first tick that sees them.
        // Their default button is clicked so that the box ends with that button as its result; a
        // box without one ends with Ok.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            std::fprintf(stderr, "A box was answered: %s\n", box->text().toLocal8Bit().constData());
            ++failures;
            if (QAbstractButton* button = box->defaultButton())
                button->click();
            else
                box->done(QMessageBox::Ok);
            return;
        }
        // A dialog seen for the first time starts the clock. A second dialog opened over it takes
        // its place here, and when the first comes to the front again its 20 seconds start anew.
        if (modal != waiting) {
            waiting = modal;
            since.start();
            return;
        }
        // With ticks 50 ms apart, a dialog is closed at the first tick at or after 20,000 ms.
        if (since.elapsed() < kModalPatienceMs) return;
        std::fprintf(stderr, "A dialog was left open and is closed: %s\n",
                     modal->windowTitle().toLocal8Bit().constData());
        ++failures;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        // Forgetting the dialog gives one that did not go away another full wait. Otherwise each
        // later tick would close it again and add a failure twenty times a second.
        waiting = nullptr;
    });
    watch->start();
}

// Returns the whole file byte for byte. A file that can't be opened gives an empty string without
// a word and without counting a failure, so a wrong name shows up as a run with nothing in it.
std::string read_example(const char* name) {
    std::ifstream in(std::string(JOV_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The order matters: environment and profile before the application, the watch on modal dialogs
// before start-up, one run before the scenes that use its results, and shut-down after the last
// picture. The scenes share one workspace and one frame, so what a scene adds, activates or
// resizes is still there for the next. Exit status is 2 for wrong usage, 1 for a failed start or
// any failure counted, 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: jov_screenshots FOLDER\n");
        return 2;
    }
    // The last argument 0 keeps a platform the caller has set already, so the same tool can be run
    // on a real screen. It has to come before QApplication, which picks its platform when it is
    // constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A fixed name in the temporary folder, removed before it is written so that settings of an
    // earlier run do not carry over into the pictures. Two runs at the same time would share it.
    const std::string profile =
        (std::filesystem::temp_directory_path() / "jov-screenshots.ini").string();
    std::filesystem::remove(profile);
    // The examples browser is pictured below, not at start-up.
    std::ofstream(profile) << "[Jov]\nHideNavigator=1\n";
    // Here an existing value is replaced, unlike the platform above: a profile named in the
    // caller's environment must not be the one this run works on.
    setenv("JOV_PROFILE", profile.c_str(), 1);
    QApplication qt(argc, argv);
    folder = QString::fromLocal8Bit(argv[1]);
    // Missing parent folders are made too. The result is not looked at; if the folder can't be
    // made, the pictures fail to save and are counted there.
    QDir().mkpath(folder);

    // Between two fixed points: the timer needs the QApplication, and start-up can already open a
    // box that nobody would answer.
    answer_boxes_offscreen();
    jov::CJovApp app(jov::parse_command_line({}));
    if (!app.InitInstance()) return 1;
    // The frame is dereferenced, so this has to follow a successful InitInstance.
    jov::CMainFrame& frame = *app.Frame();
    // Sets the size of the whole-window pictures until a scene further down changes it.
    frame.resize(1200, 800);

    // A run of a shipped example, so that the log and the project tree show something. The
    // empty model a new workspace starts with goes first: the run would take it, the active
    // document, and find nothing to run.
    app.Session().Workspace()->CloseAllSubDocuments();
    frame.RebuildProjectTree();
    QApplication::processEvents();
    // The reference is used well beyond this scene, for the editor's picture and for the run
    // context of the status dialog, so the document has to stay open.
    jov::CEditTextDoc& program = app.Session().Workspace()->AddProgram("launch");
    program.SetText(read_example("launch.jov"));
    program.status |= jov::kProgramDriver;
    app.Session().Workspace()->SetMainModel(&program);
    // Later scenes draw on what this run leaves behind: the reduction dialog and the risk profile
    // chart take their distributions from the workspace's distribList, so the run can't be moved
    // below them.
    app.RouteCommand(jov::kCommandDecisionAnalysis);
    frame.RebuildProjectTree();
    save(frame, "main_window");

    // The program in its editor, a few lines selected, and the project tree beside it.
    if (jov::fw::View* view = jov::show_program_view(frame, program)) {
        auto* editor = dynamic_cast<jov::CEditTextView*>(view)->Editor();
        jov::text_edit_set_caret(program.editor, 4, 0);
        program.editor.anchor_line = 4;
        program.editor.anchor_column = 0;
        jov::text_edit_set_caret(program.editor, 6, 8);
        program.editor.end_line = 6;
        program.editor.end_column = 8;
        editor->Refresh();
        save(frame, "program_editor_window");
        save(*view, "program_editor");
    }
    if (frame.WorkspaceView() != nullptr) save(*frame.WorkspaceView(), "project_tree");

    // Each tab of the ribbon, contextual ones shown for the picture.
    if (jov::fw::RibbonBar* ribbon = frame.Ribbon()) {
        QTabWidget* tabs = ribbon->Tabs();
        for (const auto& tab : ribbon->Model().tabs()) {
            // Read before the tab is shown, since ShowTab changes it; without the copy the
            // contextual tabs would all stay visible afterwards.
            const bool was_visible = tab.visible;
            ribbon->ShowTab(tab.id, true);
            // A tab's id is not its position in the tab bar, so its page is found by object name,
            // "RibbonTab" and the id, and the position is asked from the page.
            tabs->setCurrentIndex(tabs->indexOf(tabs->findChild<QWidget*>(QStringLiteral("RibbonTab%1").arg(tab.id))));
            const std::string name = "ribbon_tab_" + std::to_string(tab.id);
            save(*ribbon, name.c_str());
            ribbon->ShowTab(tab.id, was_visible);
        }

        // The galleries opened: the font names in their own faces and a few palettes.
        const std::filesystem::path palettes =
            std::filesystem::temp_directory_path() / "jov-screenshots-palettes";
        // The folder is emptied first: palettes left from an earlier run would turn up in the
        // gallery.
        std::filesystem::remove_all(palettes);
        std::filesystem::create_directories(palettes);
        const char* const samples[][6] = {
            {"ocean", "#003F5C", "#2F4B7C", "#665191", "#A05195", "#D45087"},
            {"earth", "#8C510A", "#BF812D", "#DFC27D", "#80CDC1", "#35978F"},
            {"signal", "#E41A1C", "#377EB8", "#4DAF4A", "#984EA3", "#FF7F00"},
            {"grey", "#252525", "#525252", "#737373", "#969696", "#BDBDBD"},
        };
        // The first entry of a row names the file and the other five are its colours, hence the
        // inner loop from 1 to 5. Each stream is closed at the end of its turn, so the files are
        // complete when the gallery is filled.
        for (const auto& sample : samples) {
            std::ofstream out(palettes / (std::string(sample[0]) + ".xml"));
            out << "<Palette>\n";
            for (int i = 1; i < 6; ++i) out << "  <Item Color=\"" << sample[i] << "\"/>\n";
            out << "</Palette>\n";
        }
        // The frame goes on naming this temporary folder until the chart scenes set the shipped
        // one, although the folder itself is removed a few lines below.
        frame.palette_folder = palettes.string();
        frame.FillPaletteGallery(true, 0);
        if (QMenu* popup = ribbon->GalleryPopup(639)) {
            ribbon->ShowTab(jov::kTabFormat, true);
            ribbon->SelectTab(jov::kTabFormat);
            save(*ribbon, "ribbon_palette_gallery");
            // popup() returns at once, where exec() would wait for a choice; the menu is thus open
            // for the picture and closed by hand.
            popup->popup(ribbon->mapToGlobal(QPoint(0, 0)));
            QApplication::processEvents();
            save(*popup, "palette_gallery_open");
            popup->close();
            ribbon->ShowTab(jov::kTabFormat, false);
        }
        for (QWidget* control : ribbon->Controls(jov::kCommandFontName))
            if (auto* box = control->findChild<QComboBox*>()) {
                ribbon->SelectTab(jov::kTabView);
                QApplication::processEvents();
                // The opened list lives in a top-level window of its own, so that window is
                // grabbed and not the box. One control is enough, hence the break afterwards.
                box->showPopup();
                QApplication::processEvents();
                save(*box->view()->window(), "font_gallery_open");
                box->hidePopup();
                break;
            }
        std::filesystem::remove_all(palettes);
        // Later pictures of the whole window show the ribbon as well; this puts the first tab back
        // in front for them.
        tabs->setCurrentIndex(0);
    }

    // The run-status dialog in the middle of a run.
    frame.RunWithStatusDialog(
        [] {
            // Nothing is computed here: the function runs while the dialog is up and writes the
            // status itself, 40 of 100, so the bar stands at the same place in every run of the
            // tool.
            jov::pump_state.theRunStatus.SetText("Analyzing ... Full tree enumeration");
            jov::pump_state.theRunStatus.SetRange(100, 0);
            jov::pump_state.theRunStatus.SetPosition(40);
            // The dialog is found through the current status window, as its owner is the frame's
            // call around this function. If another kind of window is up, there is no picture and
            // no failure is counted.
            auto* dialog = dynamic_cast<jov::CRunStatusDlg*>(jov::current_run_status_window());
            if (dialog) save(*dialog, "run_status");
        },
        nullptr, nullptr, false, true, true, &program.run_contexts[0]);
    frame.RunWithStatusDialog(
        [] {
            auto* dialog = dynamic_cast<jov::CRunStatusDlg*>(jov::current_run_status_window());
            if (dialog) save(*dialog, "run_status_compact");
        },
        "Converting", "Converting the model ...", true, false, false);
    frame.RunWithCancelDialog(
        [] {
            jov::pump_state.theRunStatus.SetText("Reading the workbook ...");
            auto* dialog = dynamic_cast<jov::CCancelDlg*>(jov::current_run_status_window());
            if (dialog) save(*dialog, "cancel");
        },
        "Spreadsheet");

    // The prompts.
    jov::CPromptDlg two(2, "The workspace has changed. Save it before closing?", "Prompt", "", "",
                        "", "", 1, "&Use response as default", nullptr);
    save(two, "prompt_two_buttons");
    jov::CPromptDlg three(3, "The default state of Demand is missing. Use the first state?",
                          "Missing default", "Yes &All", "", "", "", 0, "", nullptr);
    save(three, "prompt_three_buttons");
    jov::CPromptDlg four(4, "A newer workbook holds this workspace. Which one should be used?",
                         "Embedded workspace", "&Newer file", "&This file", "&Both", "",
                         1,
                         "&Always embed in the new file when more recent found (can be changed "
                         "in File | Options | Workspace).",
                         nullptr);
    save(four, "prompt_four_buttons");
    jov::CPromptDefaultDlg yes_no;
    yes_no.question = "Clear the results of the last run?";
    yes_no.check_text = "&Don't ask again (can be changed in Home | Run | Options).";
    // A timer of 0 ms fires once the event loop runs, that is, inside the exec() below. The
    // picture thus shows the dialog as it really runs, and reject() then ends exec(). Capturing by
    // reference is sound because exec() returns before the dialog goes out of scope.
    QTimer::singleShot(0, [&] {
        save(yes_no, "prompt_yes_no_cancel");
        yes_no.reject();
    });
    yes_no.exec();
    jov::CPromptDefaultDlg yes_no_only;
    yes_no_only.question = "Delete the superfluous arcs?";
    yes_no_only.show_cancel = 0;
    QTimer::singleShot(0, [&] {
        save(yes_no_only, "prompt_yes_no");
        yes_no_only.reject();
    });
    yes_no_only.exec();
    jov::CDeleteSubdocDlg remove;
    remove.kind_text = "Program";
    remove.name_text = "launch";
    remove.delete_only = 1;
    QTimer::singleShot(0, [&] {
        save(remove, "prompt_delete");
        remove.reject();
    });
    remove.exec();

    // The examples browser over the program's examples folder, and its second page.
    {
        jov::CExampleDlg examples(&frame, jov::CJovApp::ModuleFolder());
        QTimer::singleShot(0, [&] {
            save(examples, "examples");
            // The first example is clicked before the page is turned, so the second picture shows
            // the browser after both steps.
            examples.OnPictureClicked(0);
            examples.OnNextPage();
            save(examples, "examples_next_page");
            examples.reject();
        });
        // Being rejected is the normal end here, since the timer rejects the dialog. The scene has
        // failed when the browser also found no example to show.
        if (examples.DoModal() == QDialog::Rejected && examples.Count() == 0) {
            std::fprintf(stderr, "No examples in %s\n", examples.ExamplesFolder().c_str());
            ++failures;
        }
    }

    // The window list over three document windows.
    for (const char* title : {"Model", "Program", "Risk Profile"}) {
        // Empty widgets are enough, as the list shows only the windows. The MDI area takes them
        // over, and they stay open behind the documents of the later scenes.
        QMdiSubWindow* window = frame.MdiArea()->addSubWindow(new QWidget);
        window->setWindowTitle(QString::fromLatin1(title));
        window->show();
    }
    {
        jov::CJovWindowList windows(frame.MdiArea(), &frame);
        save(windows, "window_list");
        windows.reject();
    }

    jov::CSplashDlg splash;
    save(splash, "splash");
    jov::CAboutDlg about;
    save(about, "about");

    // A text window scrolled to the end of a long text, with tabs.
    jov::fw::TextWindowView text_window;
    text_window.resize(500, 300);
    text_window.show();
    QApplication::processEvents();
    text_window.Model().SetTabSize(8);
    for (int i = 1; i <= 60; ++i) {
        text_window.AppendText("Line " + std::to_string(i) + "\tvalue\t" +
                               std::to_string(i * 12.5) + "\r\n");
    }
    save(text_window, "text_window");

    // A hover tip over a plain window.
    QWidget hover;
    hover.resize(300, 200);
    hover.show();
    // No mouse moves in an offscreen run, so the steps of a hover are called by hand: the anchor
    // on the widget, the text, the time, and at last the drawing of the tip.
    jov::fw::Flyover& flyover = jov::fw::the_flyover();
    flyover.SetTipsOn(true);
    flyover.SetAnchor(&hover, {150, 120});
    flyover.SetAnchor(&hover, {151, 120});
    flyover.SetText("Demand\nChance node, 3 states\nEV 1,250.00");
    flyover.MarkTime(0);
    jov::fw::the_flyover_host().DrawTip(&hover, flyover.Text(), flyover.TipPoint());
    save(hover, "flyover");
    // The tip object is shared by the whole program, so it is cancelled and switched off again;
    // otherwise a tip could appear over the pictures that follow.
    flyover.Cancel();
    flyover.SetTipsOn(false);

    jov::CJovPageSetupDlg page_setup({750, 500, 750, 500}, {});
    save(page_setup, "page_setup");
    // The function draws the preview into the rectangle it is handed: a frame 4 pixels inside the
    // edge and a line down the middle. The dialog above gets an empty function, so the two
    // pictures show the page without and with content.
    jov::CJovPageSetupDlg page_drawn({500, 500, 500, 500}, [](QPainter& painter, const QRect& area) {
        painter.setPen(Qt::blue);
        painter.drawRect(area.adjusted(4, 4, -4, -4));
        painter.drawLine(area.center().x(), area.top() + 4, area.center().x(), area.bottom() - 4);
    });
    save(page_drawn, "page_setup_drawn");

    // The set-up dialogs of the analysis commands, on small compiled programs.
    {
        jov::CEditTextDoc& faults = app.Session().Workspace()->AddProgram("faults");
        faults.SetText(
            "binary Pump = 0.01;\nbinary Valve = 0.02;\nbinary Power = 0.005;\n"
            "binary Supply = or(Pump, Valve);\nbinary Outage = and(Supply, Power);\n");
        // The dialogs read the compiled model from this context, so they are made only after the
        // compilation into it has succeeded. The program has two minimal cut sets, Pump with Power
        // and Valve with Power.
        jov::RunContext& context = faults.run_contexts[0];
        if (jov::prepare_program_compile(faults, true, context)) {
            jov::CCutSetGenDlg cut_sets(context, nullptr);
            save(cut_sets, "cut_sets_setup");
            jov::CDerivativeGenDlg derivatives(context, nullptr);
            save(derivatives, "derivatives_setup");
        }
        jov::CEditTextDoc& choice = app.Session().Workspace()->AddProgram("choice");
        // The model has two attributes and an objective for each of them, so the endpoint gives
        // two values, Payoff and Gain. Size is decided on but enters no value; it gives the set-up
        // dialogs a second decision to offer.
        choice.SetText(
            "decision Invest.{yes, no~};\ndecision Size.{small, large};\n"
            "chance Market.{good, bad} = {0.6};\nvalue Gain = 100;\n"
            "value Payoff given Invest, Market = Gain, -80, 0, 0;\n"
            "sequence(attributes = 2, objective = {$1, $2}):\n"
            "decide on Invest then decide on Size then gamble on Market then get Payoff, Gain\n");
        jov::RunContext& run = choice.run_contexts[0];
        if (jov::prepare_program_compile(choice, true, run)) {
            // Each mode of the tornado, option value and subtree set-up, then the value and
            // rainbow dialogs.
            struct Mode {
                // One row of the table below: the picture's name, the kind of tornado (0 where it
                // is none), the four switches of the set-up dialog in the order fixed rows, option
                // value, subtree, evaluation method, and the caption.
                const char* file;
                std::uint32_t kind;
                bool fixed, option_value, subtree, method;
                const char* caption;
            };
            const Mode modes[] = {
                {"option_value_setup", 0, true, true, false, true, "Option Value Chart Setup - choice"},
                {"value_tornado_setup", jov::kSetupValueTornado, false, false, false, true, "Value Tornado Setup - choice"},
                {"base_case_tornado_setup", jov::kSetupBaseCaseTornado, true, false, false, false,
                 "Base Case Tornado Setup - choice"},
                {"subtree_profile_setup", 0, true, false, true, false, "Subtree Risk Profile - choice"},
            };
            for (const Mode& m : modes) {
                // A new dialog for each mode, so no setting carries over. The fields are assigned
                // before InitDialog, which reads them to decide what to show and whether to show
                // anything; a result other than kShow gives no picture.
                jov::CCompileStructDlg dialog(app.Session(), run, nullptr);
                dialog.tornado_kind = m.kind;
                dialog.fixed_rows = m.fixed;
                dialog.option_value_mode = m.option_value;
                dialog.conditional_mode = m.subtree;
                dialog.show_evaluation_method = m.method;
                dialog.model_doc = &choice;
                dialog.caption = m.caption;
                dialog.initial_decision_choice = m.kind == jov::kSetupValueTornado ? 1 : 0;
                if (dialog.InitDialog() == jov::CCompileStructDlg::Start::kShow) save(dialog, m.file);
            }
            jov::CSensitivityValueDlg value(run, nullptr);
            value.caption = "Select Value for Rainbow Diagram";
            if (value.InitDialog()) save(value, "sensitivity_value");
            for (const bool two_way : {false, true}) {
                jov::CRBSensitivityAnalysisDlg rainbow(app.Session(), run, choice, two_way, nullptr);
                save(rainbow, two_way ? "rainbow_two_way_setup" : "rainbow_setup");
            }
        }
        jov::CSelectFromListDlg objectives("Event Tornado", "Objective function:",
                                           {QStringLiteral("Objective Function 1"), QStringLiteral("Objective Function 2")});
        save(objectives, "event_tornado_objective");
        {
            // The key is drawn from the workspace before the document is handed over. After the
            // move only the reference that AddDocument returns may be used, and as that is of the
            // base type it is cast back.
            auto made = std::make_unique<jov::CDistribDoc>();
            made->key = app.Session().Workspace()->NewSubDocKey();
            auto& chart = static_cast<jov::CDistribDoc&>(app.Session().Workspace()->AddDocument(std::move(made)));
            jov::DistribList& list = app.Session().Workspace()->distribList;
            // Takes up to three of the distributions the first run left. The list may be shorter
            // or empty, and then the chart simply has fewer slots filled.
            for (int i = 0; i < list.GetCount() && i < 3; ++i) chart.SetProfileSlot(i, 1, "", list.GetData(i), 0, 0);
            jov::CReductionDlg reduction(chart);
            save(reduction, "reduction_setup");
        }
        // The node definition dialogs and choosers.
        {
            // This model belongs to no workspace. It lives on the stack ahead of the dialogs and
            // pages that refer to it, so it is destroyed after them.
            jov::CDrawDoc model;
            for (const char* name : {"Build", "Price", "Launch"}) model.AddNode(jov::kDecisionNode, name)->SetStateNames({"Yes", "No"}, model.pool);
            model.AddNode(jov::kChanceNode, "Market")->SetStateNames({"Good", "Bad"}, model.pool);
            const std::string csv = (folder + "/outcome_data.csv").toStdString();
            // The stream is a temporary, so the file is written out and closed at the end of this
            // statement, before the dialog opens it. Its Market column uses the state names Good
            // and Bad of the chance node made above. The file is removed once the picture is
            // taken.
            std::ofstream(csv) << "Market,Sales\nGood,High\nBad,Low\nGood,High\n";
            jov::CEstimateProbsDlg estimate(model, csv);
            save(estimate, "estimate_probabilities");
            std::filesystem::remove(csv);
            const std::string assessment = jov::encode_expert_assessment(
                "0.2969", {{"Ann", "0.2000", "0.3000", "0.5000", "0.0000"}, {"Bo", "0.1000", "0.2000", "0.4000", "0.5000"}});
            jov::CExpertAggDlg experts(assessment);
            save(experts, "expert_aggregation");
            jov::CSelectEventDlg events(model);
            // The options come before Fill(), which builds the list according to them.
            events.m_bMultiple = true;
            events.m_nMinSelect = 2;
            events.m_bCreateNew = true;
            events.Fill();
            save(events, "select_event");
            jov::CSelectFromListDlg hide({"Build", "Price", "Launch", "Market"});
            hide.m_bMultiple = true;
            hide.m_bSortMultiple = true;
            hide.m_bShowCopy = true;
            hide.m_pPreselect = {"Price"};
            hide.m_strCaption = "Hide Nodes";
            save(hide, "select_from_list_multiple");
            jov::CSelectFromListDlg edit({"Build", "Price", "Launch"});
            edit.m_bEditMode = true;
            edit.m_strCaption = "Select Value";
            save(edit, "select_from_list_edit");
            jov::CGetStringDlg text;
            text.m_strCaption = "Enter number of freeze columns";
            text.m_strText = "2";
            save(text, "get_string");
            jov::CExtentDlg extent;
            extent.m_dValue = 12;
            save(extent, "extent");
            jov::CReorderDlg reorder({"Build", "Price", "Market"}, 0);
            save(reorder, "reorder_influences");
            // The dialog holds a pointer to this arc, which is why it is declared first. The
            // braces clear its fields, so the flag set below is the only thing it carries.
            jov::ModelArc arc{};
            arc.flags = jov::kArcProbabilities;
            jov::CInflArcTypeDlg influence;
            influence.m_nKind = jov::kChanceNode;
            influence.m_bDiscreteChance = true;
            influence.m_pArc = &arc;
            save(influence, "influence_type");
            // Makes the tree that the branch pages further down need: they describe the first
            // child of its root, and without a root or a child those two pictures are skipped.
            model.GenerateDefaultTree(false);
            jov::fw::PropertySheet utility(QStringLiteral("Objective & Utility - Model"));
            utility.AddPage(new jov::CTolerance(model));
            save(utility, "risk_tolerance_page");
            // The count has to agree with the number of names, which are separated by line ends.
            // The objective text has one line per function, the expression before the bar and its
            // label after it, and the expressions use the attribute names.
            model.attribute_count = 2;
            model.attribute_names = "Cost\r\nTime";
            model.objective_text = "{Cost+Time|Total\r\nCost|Cost only}";
            jov::fw::PropertySheet objective(QStringLiteral("Objective & Utility - Model"));
            objective.AddPage(new jov::CObjective(model, {}));
            save(objective, "objective_page");
            if (jov::TreeNode* root = model.GetTreeRoot(); root && root->first_child) {
                jov::TreeNode& child = *root->first_child;
                jov::CNodeInfoPropertySheet branch(QString::fromStdString(jov::branch_sheet_caption(model, child, "")));
                // Both pages hold a reference to this one flag, so a page can see whether the
                // other has set it.
                bool undo_taken = false;
                branch.AddPage(new jov::CBranchGetpay(model, child, branch, undo_taken, {}));
                branch.AddPage(new jov::CBranchSet(model, child, undo_taken));
                save(branch, "branch_getpay_page");
                branch.SetActivePage(1);
                save(branch, "branch_control_page");
            }
            jov::CModelGetPayDlg get_pay({});
            save(get_pay, "model_get_pay");
        }
        // Each kind of chart in its window, and the statistics dialog.
        {
            // Activates a document and pictures the view that comes to the front. The workspace
            // must own the document by then. A document that opens no view is passed over without
            // counting a failure.
            const auto shoot = [&](jov::CJovSubDoc& doc, const char* name) {
                frame.ActivateDocument(&doc);
                QApplication::processEvents();
                if (QWidget* view = frame.ActiveView()) {
                    // window() is the main frame, since an MDI sub-window is no top-level window:
                    // the frame itself is asked down to 760 by 520 here, and the drill scene sets
                    // it back to 1200 by 800. The sub-window is sized in the next step.
                    view->window()->resize(760, 520);
                    if (auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget())) sub->resize(760, 520);
                    QApplication::processEvents();
                    save(*view, name);
                }
            };
            // The charts take their appearance and palettes from the shipped palette folder.
            frame.palette_folder = std::string(JOV_SOURCE_DIR) + "/app/Palettes";
            // The gallery was last filled from the temporary folder of the ribbon scene, so it is
            // filled again after the change of folder.
            frame.FillPaletteGallery(true, 0);
            jov::DistribList& list = app.Session().Workspace()->distribList;
            auto made = std::make_unique<jov::CDistribDoc>();
            made->key = app.Session().Workspace()->NewSubDocKey();
            made->title = "Risk Profile";
            made->SetTitle("Risk Profile", jov::kChartTitle);
            made->SetTitle("Value", jov::kXTitle);
            auto& profile = static_cast<jov::CDistribDoc&>(app.Session().Workspace()->AddDocument(std::move(made)));
            // Uses the first two distributions of the opening run at most; with an empty list the
            // chart is still made and pictured.
            for (int i = 0; i < list.GetCount() && i < 2; ++i) profile.SetProfileSlot(i, 1, "", list.GetData(i), 0, 0);
            profile.display_flags16 |= 0x8 | 0x80;  // EV/CE lines with their values
            profile.SetDefaultPercentiles();
            profile.display_flags16 |= 0x2;  // percentile labels
            shoot(profile, "chart_risk_profile");
            app.RouteCommand(jov::kCommandHistogram);
            QApplication::processEvents();
            if (QWidget* view = frame.ActiveView()) save(*view, "chart_risk_profile_histogram");
            // The command is a switch: routing it a second time brings back the form the chart
            // had, so the statistics and palette pictures below do not show the histogram.
            app.RouteCommand(jov::kCommandHistogram);
            jov::CDistribStatsDlg stats(profile, false);
            save(stats, "chart_statistics");
            {
                jov::fw::PropertySheet sheet(QStringLiteral("Modify Data"));
                sheet.AddPage(new jov::CFormatSeries(profile, &sheet));
                save(sheet, "format_series_page");
            }
            app.RouteCommand(jov::kCommandUsePalette);
            QApplication::processEvents();
            if (QWidget* view = frame.ActiveView()) save(*view, "chart_risk_profile_palette");
            {
                // A bar chart made from a table of three projects in two regions, coloured by
                // region through the Color Options dialog.
                auto bars = std::make_unique<jov::CBarGraphDoc>();
                bars->key = app.Session().Workspace()->NewSubDocKey();
                bars->title = "Projects by NPV";
                bars->SetTitle("Projects by NPV", jov::kChartTitle);
                bars->kind = jov::kBarKindReportByColumn;
                // The three sizes are those of the tables filled below: three projects, one column
                // and one category set.
                bars->results = std::make_unique<jov::PortfolioResults>(3, 1, 1);
                jov::PortfolioResults& t = *bars->results;
                t.project_names = {"North", "South", "East"};
                t.column_names = {"NPV"};
                t.set_names = {"Region"};
                t.set_labels = {{"Inland", "Coast"}};
                const double npv[3] = {100, 60, 150};
                // Each number picks a label from the set above: 1 is Coast and 0 is Inland, so
                // North and East share one colour and South gets the other.
                const int region[3] = {1, 0, 1};
                jov::BarSeries& series = bars->AddSeries(0, -1, -1, "NPV", jov::kSeriesEv);
                for (int p = 0; p < 3; ++p) {
                    t.rows[static_cast<std::size_t>(p)][0] = npv[p];
                    t.categories[static_cast<std::size_t>(p)][0] = region[p];
                    // The bar carries the project's row number p, which ties it to its row in the
                    // table and so to the region its colour is taken from.
                    jov::BarItem bar = bars->NewBar(series, 1, p, p, t.project_names[static_cast<std::size_t>(p)],
                                                    jov::kBarValue, "");
                    bars->SetBarPoint(bar, 0, -1, npv[p], 0.0, npv[p], 0x20B, p, "", -1.0, -1, -1);
                    bars->InsertBar(series, std::move(bar));
                }
                bars->ResetSeriesStyles();
                jov::CBarGraphDoc& chart = static_cast<jov::CBarGraphDoc&>(app.Session().Workspace()->AddDocument(std::move(bars)));
                jov::CFormatColorDlg colours(&chart, nullptr, -1);
                // click() acts as a user's click and runs the box's handler, which setting the
                // check mark alone need not do. accept() then has to come before the chart is
                // pictured, since it carries the dialog's choice into the chart.
                colours.ByCategoryBox()->click();
                save(colours, "color_options_bar");
                colours.accept();
                shoot(chart, "chart_bar_by_category");
            }

            jov::CEditTextDoc& invest = app.Session().Workspace()->AddProgram("invest");
            invest.SetText(
                "decision Invest.{yes, no};\nchance Market.{good, bad} = {0.6};\nvalue Gain = 100;\n"
                "value Loss = 80;\nvalue Payoff given Invest, Market = Gain, -Loss, 0, 0;\n"
                "sequence:\ndecide on Invest then gamble on Market then get Payoff\n");
            jov::RunContext& context = invest.run_contexts[0];
            if (jov::prepare_program_compile(invest, true, context)) {
                jov::CompiledModel& model = *context.compiled_model;
                const auto value_input = [&](const char* name, double low, double nominal, double high) {
                    return tornado_value_input(model, name, low, nominal, high);
                };
                jov::TornadoRequest tornado_request;
                // At the nominal values investing is worth 0.6 * 100 - 0.4 * 80 = 28. Gain at 20
                // would give -20, so not investing at 0 is better, and at 180 it gives 76; Loss at
                // 40 gives 44 and at 200 again 0. The bars thus run from 0 to 76 for Gain and from
                // 0 to 44 for Loss.
                tornado_request.inputs = {value_input("Gain", 20, 100, 180), value_input("Loss", 40, 80, 200)};
                auto tornado = std::make_unique<jov::CBarGraphDoc>();
                // The run fills the document while it still belongs to this function; it gets its
                // key and goes to the workspace afterwards, complete.
                jov::run_tornado(context, *tornado, tornado_request, true);
                tornado->key = app.Session().Workspace()->NewSubDocKey();
                tornado->state |= jov::kBarStateValueLabels;
                shoot(app.Session().Workspace()->AddDocument(std::move(tornado)), "chart_tornado");
                // Sorted from the SERIES tab, narrowest swing first.
                app.UpdateCommands();
                // The state is brought up to date first and then asked, because the command to
                // route depends on it: a chart already sorted is switched to ascending order, any
                // other has sorting turned on. A missing state counts as not sorted.
                const std::optional<bool> sorted = app.QueryCommandState(jov::kCommandSortSeries).checked;
                app.RouteCommand(sorted.value_or(false) ? jov::kCommandSortAscendingSeries : jov::kCommandSortSeries);
                QApplication::processEvents();
                if (QWidget* view = frame.ActiveView()) save(*view, "chart_tornado_sorted_ascending");

                auto bars = std::make_unique<jov::CBarGraphDoc>();
                bars->key = app.Session().Workspace()->NewSubDocKey();
                bars->title = "Value Bars";
                bars->SetTitle("Values by alternative", jov::kChartTitle);
                bars->kind = jov::kBarKindColumns;
                bars->state |= jov::kBarStateLegend | jov::kBarStateValueLabels;
                const char* const alternatives[] = {"small", "medium", "large"};
                const double values[2][3] = {{12, 30, 22}, {18, 26, 35}};
                for (int s = 0; s < 2; ++s) {
                    // The two series and the three bars in each are numbered from 1, hence s + 1
                    // here and b + 1 below. Values are found by series and then bar: "large" in
                    // Year 2 is 35.
                    jov::BarSeries& series = bars->AddSeries(s + 1, -1, -1, s ? "Year 2" : "Year 1", 0);
                    for (int b = 0; b < 3; ++b) {
                        jov::BarItem bar = bars->NewBar(series, 1, b + 1, -1, alternatives[b], jov::kBarValue, "");
                        bars->SetBarPoint(bar, 0, 1, values[s][b], 0.0, values[s][b], jov::kPointFromZero, 0, "", 0.0, -1, -1);
                        bars->InsertBar(series, std::move(bar));
                    }
                }
                jov::CJovSubDoc& value_bars = app.Session().Workspace()->AddDocument(std::move(bars));
                shoot(value_bars, "chart_value_bars");
                // The same chart with its legend at each side (the right one centred inside the
                // plot) and a value axis scaled by hand: 0 to 40, a tick every 5, four minor ticks.
                auto& chart = static_cast<jov::CBarGraphDoc&>(value_bars);
                // The chart's fields are changed directly, which the open view does not notice. It
                // therefore has to load the options and build the chart again before the picture;
                // the document is activated first so that ActiveView is its view.
                const auto reformat = [&](const char* name) {
                    frame.ActivateDocument(&chart);
                    QApplication::processEvents();
                    if (auto* view = dynamic_cast<jov::CJovChartView*>(frame.ActiveView())) {
                        view->LoadOptions();
                        view->BuildChart();
                    }
                    shoot(chart, name);
                };
                const std::pair<int, const char*> sides[] = {
                    {0, "chart_legend_top"}, {2, "chart_legend_bottom"}, {3, "chart_legend_left"}, {4, "chart_legend_right_inside"}};
                for (const auto& side : sides) {
                    chart.legend_position = side.first;
                    // The two flags are set for the right side only, the last in the list, and
                    // cleared after the loop so that they do not affect the axis picture. The
                    // position itself stays at 4.
                    if (side.first == 4) chart.display_flags |= jov::kGraphLegendCentred | jov::kGraphLegendInside;
                    reformat(side.second);
                }
                chart.display_flags &= ~(jov::kGraphLegendCentred | jov::kGraphLegendInside);
                // With the automatic scale off, the three numbers below count: from 0 to 40 in
                // steps of 5 makes 8 intervals. The largest bar is 35, so nothing is cut off.
                chart.y_automatic = 0;
                chart.y_scale[0] = 0.0;
                chart.y_scale[1] = 40.0;
                chart.y_scale[2] = 5.0;
                chart.y_minor_count = 4;
                reformat("chart_axis_scale");

                jov::RainbowRequest rainbow;
                rainbow.symbol[0] = model.FindSymbol("Gain");
                // The symbol is dereferenced directly, so the name must be one the invest program
                // declares.
                rainbow.cell[0] = static_cast<jov::ValueCell*>(rainbow.symbol[0]->cells);
                rainbow.name[0] = "Gain";
                rainbow.from[0] = 0;
                rainbow.to[0] = 200;
                rainbow.step[0] = 10;
                // The count goes with the range and includes both ends: (200 - 0) / 10 + 1 = 21.
                // With Loss at 80, investing pays once 0.6 * Gain exceeds 32, so the best
                // alternative changes between the settings 50 and 60.
                rainbow.count[0] = 21;
                shoot(jov::run_rainbow(context, rainbow, *app.Session().Workspace()), "chart_rainbow_one_way");
                // The same request is extended, not made anew: the first value keeps its range and
                // filling the second slot makes the diagram two-way. Its count is 200 / 20 + 1 =
                // 11, so there are 21 * 11 = 231 settings in all.
                rainbow.symbol[1] = model.FindSymbol("Loss");
                rainbow.cell[1] = static_cast<jov::ValueCell*>(rainbow.symbol[1]->cells);
                rainbow.name[1] = "Loss";
                rainbow.from[1] = 0;
                rainbow.to[1] = 200;
                rainbow.step[1] = 20;
                rainbow.count[1] = 11;
                shoot(jov::run_rainbow(context, rainbow, *app.Session().Workspace()), "chart_rainbow_two_way");
            }

            // A tornado with a two-sided bar: X is best at its nominal 5, so both its settings
            // lower the value; the high one so far that investing no longer pays.
            jov::CEditTextDoc& peak = app.Session().Workspace()->AddProgram("peak");
            peak.SetText(
                "decision Invest.{yes, no};\nchance Market.{good, bad} = {0.6};\nvalue X = 5;\nvalue Fee = 2;\n"
                "value Payoff given Invest, Market = 20 - (X - 5) * (X - 5) - Fee, -10 - Fee, 0, 0;\n"
                "sequence:\ndecide on Invest then gamble on Market then get Payoff\n");
            jov::RunContext& peak_context = peak.run_contexts[0];
            if (jov::prepare_program_compile(peak, true, peak_context)) {
                jov::CompiledModel& model = *peak_context.compiled_model;
                jov::TornadoRequest request;
                // At the nominal values investing is worth 0.6 * 18 - 0.4 * 12 = 6. X at 2 lowers
                // this to 0.6 * 9 - 4.8 = 0.6, and at 9 to 0.6 * 2 - 4.8 = -3.6, where not
                // investing at 0 is chosen. Fee is one-sided by comparison: 8 at 0 and 2 at 6.
                request.inputs = {tornado_value_input(model, "X", 2, 5, 9), tornado_value_input(model, "Fee", 0, 2, 6)};
                auto tornado = std::make_unique<jov::CBarGraphDoc>();
                jov::run_tornado(peak_context, *tornado, request, true);
                tornado->key = app.Session().Workspace()->NewSubDocKey();
                tornado->state |= jov::kBarStateValueLabels;
                shoot(app.Session().Workspace()->AddDocument(std::move(tornado)), "chart_tornado_two_sided");
            }

            // X-Y and bubble charts of five projects: NPV, risk and investment.
            for (bool xy : {true, false}) {
                // Two documents from the same data; the kind, the titles and the series name are
                // what differs.
                auto points = std::make_unique<jov::CBubbleDoc>();
                points->key = app.Session().Workspace()->NewSubDocKey();
                points->title = xy ? "X-Y Chart" : "Bubble Chart";
                points->SetTitle(xy ? "NPV against risk" : "NPV, risk and investment", jov::kChartTitle);
                points->chart_kind = xy ? jov::kBubbleXY : 0;
                const std::vector<std::string> names = {xy ? "XY Data" : "Bubble Data"};
                points->InitSeries(1, &names);
                // Has to agree with the three names below and with the three numbers in each row
                // of projects.
                points->attribute_count = 3;
                points->attribute_names = {"NPV", "Risk", "Investment"};
                const double projects[5][3] = {{125, 30, 50}, {80, 12, 20}, {200, 55, 90}, {40, 8, 10}, {150, 40, 60}};
                const char* const labels[5] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo"};
                for (int i = 0; i < 5; ++i)
                    points->AddPoint(0, labels[i], labels[i], {projects[i][0], projects[i][1], projects[i][2]}, {i, 0},
                                     0x20, "", -1, 45, 10);
                // The numbers are positions in the attribute names: Risk first, then NPV, then
                // Investment, not the order in which the data is stored.
                points->SetAxes(1, 0, 2);
                auto& bubble = static_cast<jov::CBubbleDoc&>(app.Session().Workspace()->AddDocument(std::move(points)));
                shoot(bubble, xy ? "chart_xy" : "chart_bubble");
                if (!xy) {
                    jov::CFormatColorDlg colours(nullptr, &bubble, 0);
                    save(colours, "color_options_bubble");
                }
            }
        }
        // A time-series percentile chart: five periods whose outcomes spread out over time, with
        // their 10th, 50th and 90th percentiles and expected values; then its set-up dialog.
        {
            // Owns the encoded periods. The list of pointers made below refers into it, so no
            // period may be added or removed once that list exists; the vector could move its
            // elements.
            std::vector<std::vector<std::uint8_t>> periods;
            for (int j = 0; j < 5; ++j) {
                std::vector<jov::ProfilePoint> points;
                for (int k = 0; k < 5; ++k) {
                    // The middle outcome rises by 10 a period while the step between outcomes
                    // grows by 6: the first period runs from 90 to 110, the last from 82 to 198.
                    // Five outcomes at 0.2 each make up the whole probability.
                    const double v = 100.0 + 10.0 * j + (k - 2) * (5.0 + 6.0 * j);
                    points.push_back({v, 0.2, v});
                }
                periods.push_back(jov::write_risk_profile_data(points, 0.0, true));
            }
            std::vector<const std::vector<std::uint8_t>*> profiles;
            for (const auto& p : periods) profiles.push_back(&p);
            // The order counts again further down: the band chart gives one role per level, so 0.1
            // is the lower edge of the band, 0.5 stays a point and 0.9 is the upper edge.
            const std::vector<double> levels = {0.1, 0.5, 0.9};
            jov::CDistribDoc& series = jov::add_time_series_chart(
                *app.Session().Workspace(), 0, "Time Series Percentiles", jov::compute_fractiles(profiles, levels, 2030), levels);
            frame.ActivateDocument(&series);
            QApplication::processEvents();
            if (QWidget* view = frame.ActiveView()) {
                if (auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget())) sub->resize(760, 520);
                QApplication::processEvents();
                save(*view, "chart_time_series");
                // The chart is pictured before and after this command in the same window, so both
                // pictures come from one document.
                app.RouteCommand(jov::kCommandAsErrorBar);
                QApplication::processEvents();
                save(*view, "chart_time_series_lines");
            }
            // The same with the 10th to 90th percentile as a shaded band.
            jov::CDistribDoc& banded = jov::add_time_series_chart(
                *app.Session().Workspace(), 0, "Time Series Percentiles (band)", jov::compute_fractiles(profiles, levels, 2030),
                levels, {jov::kPercentileRangeMin, jov::kPercentilePoint, jov::kPercentileRangeMax});
            frame.ActivateDocument(&banded);
            QApplication::processEvents();
            if (QWidget* view = frame.ActiveView()) {
                if (auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget())) sub->resize(760, 520);
                QApplication::processEvents();
                save(*view, "chart_time_series_band");
            }
            // Split by the alternatives of an initial decision: a cautious plan whose outcomes
            // stay close together and a bold one whose spread grows, each its own lines.
            std::vector<std::vector<std::uint8_t>> cautious;
            for (int j = 0; j < 5; ++j) {
                std::vector<jov::ProfilePoint> points;
                for (int k = 0; k < 5; ++k) {
                    // The step between outcomes is fixed at 2, so the spread stays 8 in each
                    // period: 86 to 94 in the first, 102 to 110 in the last.
                    const double v = 90.0 + 4.0 * j + (k - 2) * 2.0;
                    points.push_back({v, 0.2, v});
                }
                cautious.push_back(jov::write_risk_profile_data(points, 0.0, true));
            }
            std::vector<const std::vector<std::uint8_t>*> calm;
            for (const auto& p : cautious) calm.push_back(&p);
            std::vector<std::vector<std::uint8_t>> lines = jov::compute_fractiles(calm, levels, 2030);
            // The lines of the bold plan go after the cautious ones, in the order in which the two
            // alternatives are named in the call below; swapping one without the other would
            // mislabel the lines. The encoded blocks are moved and not copied, as the returned
            // list is a temporary.
            for (std::vector<std::uint8_t>& b : jov::compute_fractiles(profiles, levels, 2030)) lines.push_back(std::move(b));
            jov::CDistribDoc& split = jov::add_time_series_chart(*app.Session().Workspace(), 0, "Time Series Percentiles (alternatives)",
                                                                 lines, levels, {}, {"cautious", "bold"});
            frame.ActivateDocument(&split);
            QApplication::processEvents();
            if (QWidget* view = frame.ActiveView()) {
                if (auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget())) sub->resize(760, 520);
                QApplication::processEvents();
                save(*view, "chart_time_series_alternatives");
            }
        }
        // The shipped drill model in its window: at 100 %, zoomed in, with a selection, with an
        // arc being drawn, and its page printed to PDF and rendered back to a picture.
        {
            auto made = std::make_unique<jov::CDrawDoc>();
            jov::read_model_file(*made, std::string(JOV_SOURCE_DIR) + "/examples/models/drill.inf");
            made->key = app.Session().Workspace()->NewSubDocKey();
            made->title = "Drill";
            // Taken before the document is moved into the workspace. Only the ownership moves, so
            // the pointer remains good for as long as the workspace keeps the document.
            jov::CDrawDoc* model = made.get();
            app.Session().Workspace()->AddDocument(std::move(made));
            frame.RebuildProjectTree();
            frame.ActivateDocument(model);
            QApplication::processEvents();
            if (auto* view = dynamic_cast<jov::CInflView*>(frame.ActiveView())) {
                // Brings the main frame back to its full size after the chart scenes made it
                // smaller.
                view->window()->resize(1200, 800);
                save(frame, "model_window");
                save(*view, "influence_diagram");
                // Four steps in, matched below by one Zoom Previous and three Zoom Out, so the
                // selection is pictured at the scale of the first picture.
                for (int i = 0; i < 4; ++i) app.RouteCommand(jov::kCommandZoomIn);
                save(*view, "influence_diagram_zoomed");
                app.RouteCommand(jov::kCommandZoomPrevious);
                for (int i = 0; i < 3; ++i) app.RouteCommand(jov::kCommandZoomOut);
                jov::DiagramCanvas& canvas = *view->Canvas();
                model->ClearSelection();
                for (int k : {jov::kDecisionNode, jov::kChanceNode})
                    model->Select(jov::kSelNode, model->node_first[k], true);
                model->Select(jov::kSelArc, model->arc_first, true);
                canvas.update();
                save(*view, "influence_diagram_selection");
                model->ClearSelection();
                // The chance node alone is selected, as the arc command starts from the selection;
                // the nodes and the arc of the picture before have to be cleared first.
                model->Select(jov::kSelNode, model->node_first[jov::kChanceNode], true);
                app.RouteCommand(jov::kCommandAddArc);
                const jov::ModelNode* target = model->node_first[jov::kValueNode];
                // The point lies 150 to the side and 120 off the value node's centre, so the loose
                // end of the arc hangs beside the node. It is converted to pixels because the
                // mouse event is in the canvas's own coordinates. sendEvent delivers the event
                // before it returns.
                const QPointF to = canvas.ToPixel(target->x - 150, target->y + 120);
                QMouseEvent move(QEvent::MouseMove, to, canvas.mapToGlobal(to), Qt::NoButton, Qt::NoButton,
                                 Qt::NoModifier);
                QApplication::sendEvent(&canvas, &move);
                save(*view, "influence_diagram_arc_drawn");
                // Without this the half-drawn arc would remain in progress and take part in the
                // scenes that follow.
                canvas.CancelGesture();
                // From here on the drill model holds the expanded tree; the first tree node of its
                // chance node, which the definition sheet below opens on, is one of that tree's
                // instances.
                shoot_decision_trees(app, frame, *view, *model);
                const QString pdf = folder + "/influence_diagram_page.pdf";
                // With a PDF file as output, QPrinter needs no real printer, so this also works on
                // a machine that has none.
                QPrinter printer(QPrinter::HighResolution);
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(pdf);
                jov::print_model_diagram(printer, *model, {0.75, 0.75, 0.75, 0.75});
                QProcess render;
                // The last argument is a name without extension: with a single file asked for,
                // pdftoppm adds just ".png" and no page number. That is the path reported below.
                // The resolution is 60 dots per inch.
                render.start(QStringLiteral("pdftoppm"),
                             {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                              QStringLiteral("-singlefile"), pdf, folder + "/influence_diagram_page"});
                // waitForFinished gives false when the program could not be started as well as
                // after 60 seconds, so a machine without pdftoppm ends in the failure branch. The
                // PDF stays in the folder in either case.
                if (render.waitForFinished(60000) && render.exitCode() == 0) {
                    std::printf("%s\n", (folder + "/influence_diagram_page.png").toLocal8Bit().constData());
                } else {
                    std::fprintf(stderr, "Unable to render %s with pdftoppm\n", pdf.toLocal8Bit().constData());
                    ++failures;
                }
                // A collection around the decision and the chance node, zoomed in and scrolled:
                // the scroll bars show the window's share of the drawing.
                model->ClearSelection();
                // The collection is made around what is selected when the command is routed; the
                // selection is cleared afterwards so that its marks do not show.
                for (int k : {jov::kDecisionNode, jov::kChanceNode})
                    model->Select(jov::kSelNode, model->node_first[k], true);
                app.RouteCommand(jov::kCommandAddCollection);
                model->ClearSelection();
                // The zoom comes before the scrolling: magnified five steps, the drawing is larger
                // than the window.
                for (int i = 0; i < 5; ++i) app.RouteCommand(jov::kCommandZoomIn);
                for (int i = 0; i < 2; ++i) canvas.Scroll(true, jov::ScrollAction::LineForward);
                canvas.Scroll(false, jov::ScrollAction::LineBack);
                QApplication::processEvents();
                save(*view, "influence_diagram_scrolled_collection");
            }
            // The node definition sheet on the drill's chance node (with its tree instance) and
            // on its value node, each page; the conditioning dialog of the chance node's data.
            jov::DesktopNodeSheetHost node_sheets;
            for (int kind : {jov::kChanceNode, jov::kValueNode}) {
                jov::ModelNode* node = model->node_first[kind];
                if (!node) continue;
                const std::string stem = kind == jov::kChanceNode ? "node_sheet_chance_" : "node_sheet_value_";
                jov::CNodeInfoPropertySheet sheet(jov::node_sheet_caption(*node, node->GetName(true)));
                // The flag is up while the pages are being added and down before the sheet is
                // shown, so code that tests it can tell building the sheet from using it.
                sheet.m_bInitializing = 1;
                // A node that stands in the tree is opened through its first instance there, one
                // that does not as a plain definition. The request has to agree with the instance
                // that is passed, which may be null.
                jov::add_pages(sheet, app.Shell(), node_sheets, *model, *node, node->first_tree_node,
                               node->first_tree_node ? jov::kNodeRequestInstance : jov::kNodeRequestDefine);
                sheet.m_bInitializing = 0;
                sheet.resize(680, 600);
                sheet.show();
                for (int i = 0; i < sheet.PageCount(); ++i) {
                    sheet.SetActivePage(i);
                    QApplication::processEvents();
                    // The file is named after the page's title: a page titled "Get Pay" on the
                    // value node would become "node_sheet_value_get_pay". Two pages with the same
                    // title would overwrite each other's picture.
                    QString page = sheet.Page(i)->Title().toLower();
                    page.replace(QLatin1Char(' '), QLatin1Char('_'));
                    save(sheet, (stem + page.toStdString()).c_str());
                }
                sheet.hide();
                if (kind == jov::kChanceNode) {
                    jov::CConditioningDlg conditioning(node, model, jov::kDataBoth);
                    if (conditioning.Ready()) save(conditioning, "node_conditioning");
                }
            }
            // A value node given as a series of intervals, on the data page's series grid.
            if (jov::ModelNode* series = model->AddNode(jov::kValueNode, "Sales")) {
                // The number of instances has to match the number of strings stored below. Each
                // string holds start, end and value separated by semicolons, and only the last
                // interval, from 10 to 20, states its end.
                series->dimensions = 1;
                series->instance_count = 3;
                jov::store_string_table(model->pool, *series, 1, {"0;;100", "5;;120", "10;20;150"}, 1);
                jov::CNodeInfoPropertySheet sheet(jov::node_sheet_caption(*series, series->GetName(true)));
                sheet.m_bInitializing = 1;
                const jov::NodeSheetPages pages =
                    jov::add_pages(sheet, app.Shell(), node_sheets, *model, *series, nullptr, jov::kNodeRequestDefine);
                sheet.m_bInitializing = 0;
                sheet.resize(680, 600);
                sheet.show();
                // add_pages reports where it put its pages, so the data page is opened by that
                // position and not by a fixed number that depends on the node's kind.
                sheet.SetActivePage(pages.data);
                QApplication::processEvents();
                save(sheet, "node_sheet_series_data");
                sheet.hide();
            }
        }
        // The strategy table of a model that tests before it invests: its window, the two pages of
        // its Format Table sheet, and the probability wheel on a row of three outcomes.
        {
            auto made = std::make_unique<jov::CDrawDoc>();
            made->key = app.Session().Workspace()->NewSubDocKey();
            made->title = "Strategies";
            jov::CDrawDoc* model = made.get();
            app.Session().Workspace()->AddDocument(std::move(made));
            frame.RebuildProjectTree();
            frame.ActivateDocument(model);
            QApplication::processEvents();
            jov::ModelNode* test = jov::place_diagram_node(*model, jov::kToolDecision, 0, 0);
            jov::ModelNode* invest = jov::place_diagram_node(*model, jov::kToolDecision, 400, 0);
            if (test && invest) {
                test->SetStateNames({"Test", "Skip"}, model->pool);
                invest->SetStateNames({"Invest", "Wait", "Sell"}, model->pool);
                // Two functions stand in for the questions the command would ask: the first
                // agrees, the second names the decisions. Their order here makes test the decision
                // 0 and invest the decision 1 of the table.
                jov::ModelNode* table = jov::create_strategy_table(
                    *model, 200, 300, [] { return true; },
                    [test, invest](const std::vector<jov::ModelNode*>&) {
                        return std::optional<std::vector<jov::ModelNode*>>({test, invest});
                    });
                if (table) {
                    jov::rename_decision(*model, 0, "Survey");
                    jov::rename_decision(*model, 1, "Invest");
                    jov::add_strategy(*model);
                    jov::rename_strategy(*model, 0, "Informed");
                    jov::rename_strategy(*model, 1, "Blind");
                    jov::rename_strategy(*model, 2, "Cautious");
                    // The numbers are strategy, decision and alternative, from 0: "Blind" takes
                    // Skip for the survey, and the next line lets "Cautious" take Wait for the
                    // investment. The strategies must exist before they can be given choices.
                    jov::set_choice(*model, 1, 0, 1);
                    jov::set_choice(*model, 2, 1, 1);
                    model->strategy.title = "Market entry";
                    model->strategy.subtitle = "Survey before investing?";
                    jov::CStrategyTableDialog dialog(*model);
                    dialog.resize(760, 480);
                    save(dialog, "strategy_table");
                    // The window belongs to the dialog, and the two format pages refer to it, so
                    // the dialog stays alive while the sheet is pictured.
                    jov::CStrategyWindow& window = *dialog.Window();
                    jov::fw::PropertySheet sheet(QStringLiteral("Format Table"));
                    sheet.AddPage(new jov::CFormatFont(*model, window));
                    sheet.AddPage(new jov::CFormatTitles(*model, window, window.LargeMarkers() ? 1 : 0));
                    sheet.resize(560, 380);
                    sheet.show();
                    for (int i = 0; i < 2; ++i) {
                        sheet.SetActivePage(i);
                        QApplication::processEvents();
                        save(sheet, i == 0 ? "format_table_font" : "format_table_titles");
                    }
                    sheet.hide();
                    dialog.hide();
                    // The table in the diagram: its decisions in a row under its label.
                    if (auto* view = dynamic_cast<jov::CInflView*>(frame.ActiveView())) {
                        QApplication::processEvents();
                        view->Canvas()->ZoomFull();
                        save(*view, "strategy_table_diagram");
                    }
                }
            }
        }
        // A model that embeds the fault tree "Pump" (Top = OR(A, B)) as a module: the event's
        // hexagon and the value it feeds.
        {
            auto& pump = static_cast<jov::ft::CFaultTreeDoc&>(
                app.Session().Workspace()->AddDocument(std::make_unique<jov::ft::CFaultTreeDoc>()));
            pump.title = "Pump";
            pump.key = app.Session().Workspace()->NewSubDocKey();
            // Makes a node of the fault tree; a null probability leaves it without an entry, which
            // is how the module's input C differs from A and B.
            auto pump_node = [&pump](std::int32_t kind, const char* name, const char* probability) {
                jov::ft::FaultTreeNode* n = pump.NewNode(false, kind);
                pump.SetShortName(n, name);
                if (probability) pump.SetEntryData(n->slotHead[0], probability);
                return n;
            };
            jov::ft::FaultTreeNode* pump_top = pump_node(jov::ft::kOrGate, "Top", nullptr);
            // C has no value of its own: it is the module's input, fed from the model.
            for (jov::ft::FaultTreeNode* input :
                 {pump_node(jov::ft::kBinaryEvent, "A", "0.1"), pump_node(jov::ft::kBinaryEvent, "B", "0.2"),
                  pump_node(jov::ft::kBinaryEvent, "C", nullptr)}) {
                // A braced list is evaluated from left to right, so A, B and C have been created
                // in that order before the first of them is joined to Top.
                pump.m_pConnectFrom = input;
                pump.CanConnect(pump_top, true, false, false, true, false, nullptr);
            }
            auto made = std::make_unique<jov::CDrawDoc>();
            made->key = app.Session().Workspace()->NewSubDocKey();
            made->title = "Pump repair";
            jov::CDrawDoc* model = made.get();
            app.Session().Workspace()->AddDocument(std::move(made));
            frame.RebuildProjectTree();
            frame.ActivateDocument(model);
            QApplication::processEvents();
            auto chooser = jov::ft::model_module_ui().choose_module;
            // The command asks which fault tree to embed through this replaceable function. It is
            // exchanged for one that answers with the pump tree and put back right after the call,
            // so nothing later gets this answer by accident.
            jov::ft::model_module_ui().choose_module = [&pump](const std::vector<jov::ft::CFaultTreeDoc*>&) {
                return &pump;
            };
            const bool embedded = jov::ft::embed_fault_tree_module(*model);
            jov::ft::model_module_ui().choose_module = chooser;
            // The event is placed only if the embedding succeeded; a null here leads to the
            // failure message below along with a missing value node or view.
            jov::ModelNode* event = embedded ? jov::place_diagram_node(*model, jov::kToolValue, -400, 0) : nullptr;
            jov::ModelNode* loss = jov::place_diagram_node(*model, jov::kToolValue, 400, 0);
            auto* view = dynamic_cast<jov::CInflView*>(frame.ActiveView());
            if (event && loss && view) {
                const std::string name = "Loss";
                // The name is copied into the model's pool because the node keeps only the pointer
                // and the length, while the local string ends with this block. The two fields must
                // be set together.
                loss->name = jov::pool_strdup_checked(model->pool, name.data(), static_cast<std::uint32_t>(name.size()));
                loss->name_length = static_cast<std::int16_t>(name.size());
                loss->role_flags &= ~jov::kRoleMeasured;
                jov::add_diagram_arc(*model, event, loss, jov::kArcInformation, 0);
                // The value "Wear" feeds the module's input C: the arc asks in Select Module
                // Input, shown here with its row chosen.
                jov::ModelNode* wear = jov::place_diagram_node(*model, jov::kToolValue, -1000, 0);
                const std::string wear_name = "Wear";
                wear->name = jov::pool_strdup_checked(model->pool, wear_name.data(),
                                                      static_cast<std::uint32_t>(wear_name.size()));
                wear->name_length = static_cast<std::int16_t>(wear_name.size());
                wear->role_flags &= ~jov::kRoleMeasured;
                auto input_chooser = jov::ft::model_module_ui().choose_input;
                // Called from within add_diagram_arc below, when the arc reaches the module. The
                // real dialog is built and pictured but not run, so the arc is drawn without
                // waiting for anybody.
                jov::ft::model_module_ui().choose_input = [](jov::ft::FaultTreeNode* module,
                                                             jov::ft::FaultTreeInputLink* linked) {
                    jov::ft::CFTSelectModuleInput dialog(*module, linked, nullptr, nullptr);
                    dialog.List()->setCurrentRow(0);
                    save(dialog, "model_module_input");
                    jov::ft::FaultTreeNode* chosen = nullptr;
                    // The choice is read back from the nodes of the embedded tree, where the
                    // lowest bit of marks tells the chosen input. If none is marked the function
                    // returns null, and no input is named for the arc.
                    for (jov::ft::FaultTreeNode* n = module->moduleLink->target->m_nodeHead; n; n = n->next)
                        if (n->marks & 1u) chosen = n;
                    return chosen;
                };
                if (!jov::add_diagram_arc(*model, wear, event, jov::kArcInformation, 0)) {
                    std::fprintf(stderr, "The arc from Wear into the module's event was not drawn\n");
                    ++failures;
                }
                // Put back whether the arc was drawn or not, so that the picture-taking version
                // does not outlive this scene.
                jov::ft::model_module_ui().choose_input = input_chooser;
                model->ClearSelection();
                QApplication::processEvents();
                view->Canvas()->ZoomFull();
                save(*view, "fault_tree_module_event");
            } else {
                std::fprintf(stderr, "The model did not embed the fault tree \"Pump\"\n");
                ++failures;
            }
            // The wheel throws when it does not accept a row; caught here, this costs one picture
            // and one failure instead of ending the tool.
            try {
                jov::CProbWheel wheel({"0.5", "0.3", ""}, {"dry", "wet", "soaking"}, jov::kWheelDefaultTolerance);
                wheel.setGeometry(0, 0, 1000, 640);
                save(wheel, "probability_wheel");
            } catch (const jov::JovError&) {
                std::fprintf(stderr, "The probability wheel refused its row\n");
                ++failures;
            }
        }
        // The policy tree a run leaves, expanded, then collapsed to its root. The shipped examples
        // decide once, which makes no policy tree: this model tests before it invests.
        {
            jov::CEditTextDoc& survey = app.Session().Workspace()->AddProgram("survey");
            // The test is worth making. A positive signal has probability 0.6 * 0.8 + 0.4 * 0.3 =
            // 0.6 and raises "good" to 0.8, so investing is then worth 64; after a negative one
            // not investing is best. With the 5 paid for the test that makes 0.6 * 64 - 5 = 33.4,
            // against 28 for skipping it.
            survey.SetText(
                "decision Test.{test, skip};\ndecision Invest.{yes, no};\nchance Market.{good, bad} = {0.6};\n"
                "chance Signal.{pos, neg} given Market = {0.8}, {0.3};\n"
                "value Payoff given Invest, Market = 100, -80, 0, 0;\nsequence:\n"
                "decide to Test.test then pay 5 then gamble on Signal then decide on Invest then gamble on "
                "Market then get Payoff\n"
                "       to Test.skip then decide on Invest then gamble on Market then get Payoff\n");
            survey.status |= jov::kProgramDriver;
            // Set before the run, as the summary pictured further down is made by the run itself.
            survey.run_options.policy_summary = 1;
            app.Session().Workspace()->SetMainModel(&survey);
            bring_forward(frame, survey);
            app.RouteCommand(jov::kCommandDecisionAnalysis);
            QApplication::processEvents();
            if (auto* view = dynamic_cast<jov::CDecPolicyView*>(frame.ActiveView())) {
                if (auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget())) sub->resize(760, 480);
                QApplication::processEvents();
                // Selects the first node, on which the collapse command below acts.
                view->Select(0);
                save(frame, "policy_tree_window");
                save(*view, "policy_tree_expanded");
                app.RouteCommand(jov::kCommandCollapse);
                QApplication::processEvents();
                save(*view, "policy_tree_collapsed");
                // Undoes the collapse so that the text form below is taken of the whole tree
                // again.
                app.RouteCommand(jov::kCommandExpandAll);
                QApplication::processEvents();
                jov::CDecPolicyFilterDlg format(view->Doc(), nullptr);
                save(format, "policy_tree_format");
                app.RouteCommand(jov::kCommandTextView);
                QApplication::processEvents();
                save(*view, "policy_tree_text");
                // The same command switches the text form on and off; this second call leaves the
                // view as a drawing.
                app.RouteCommand(jov::kCommandTextView);
                QApplication::processEvents();
            } else {
                std::fprintf(stderr, "The run of the survey model showed no policy tree\n");
                ++failures;
            }
            // The policy summary of the same run, and its two filter dialogs.
            jov::CPolicySummaryDoc* summary = nullptr;
            // The loop does not stop at the first summary it finds, so the latest one in the
            // workspace's list is used, should an earlier run have left another.
            for (const auto& d : app.Session().Workspace()->documents())
                if (auto* s = dynamic_cast<jov::CPolicySummaryDoc*>(d.get())) summary = s;
            // The policy tree is in front after its own pictures, so the summary has to be
            // activated before its view can be asked for.
            if (summary) frame.ActivateDocument(summary);
            QApplication::processEvents();
            if (auto* view = dynamic_cast<jov::CPolicySumView*>(frame.ActiveView()); view && summary) {
                if (auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget())) sub->resize(560, 420);
                QApplication::processEvents();
                save(frame, "policy_summary_window");
                save(*view, "policy_summary");
                jov::CPolSumBranchFilterDlg branch(summary->summary, false, nullptr);
                save(branch, "policy_summary_filter_outcome");
                jov::CPolSumObjFnFilterDlg range(std::nullopt, nullptr);
                save(range, "policy_summary_filter_range");
            } else {
                std::fprintf(stderr, "The run of the survey model showed no policy summary\n");
                ++failures;
            }
        }
        // The endpoint grid of a recording run, and its filter and sort dialogs.
        {
            jov::CEditTextDoc& drill = app.Session().Workspace()->AddProgram("drill endpoints");
            // Drill has three outcomes and skip has one, so the full tree has four endpoints. The
            // third probability follows from the other two as 0.2, which makes drilling worth 0.3
            // * 120 + 0.2 * 270 - 70 = 20.
            drill.SetText(
                "decision Drill.{drill, skip};\nchance Oil.{dry, wet, soaking} = {0.5, 0.3};\n"
                "value Gain given Oil = 0, 120, 270;\nsequence:\n"
                "decide to Drill.drill then pay 70 then gamble on Oil then get Gain\n"
                "       to Drill.skip then get 0\n");
            app.Session().Workspace()->SetMainModel(&drill);
            bring_forward(frame, drill);
            // Has to be on before the run: the endpoints are recorded while the tree is evaluated,
            // and the grid opened afterwards shows that record.
            drill.run_options.record_endpoints = 1;
            app.RouteCommand(jov::kCommandFullTree);
            QApplication::processEvents();
            app.ShowEndpointGrid(drill);
            QApplication::processEvents();
            if (auto* grid = dynamic_cast<jov::CGridView*>(frame.ActiveView())) {
                // As in the chart scenes this resizes the main frame; the grid's own sub-window is
                // made smaller in the next line, which leaves the frame's other panes in view.
                grid->window()->resize(1000, 640);
                if (auto* sub = qobject_cast<QMdiSubWindow*>(grid->parentWidget())) sub->resize(640, 300);
                grid->Grid()->FocusCell(1, 4);
                QApplication::processEvents();
                save(frame, "endpoint_grid_window");
                save(*grid, "endpoint_grid");
                jov::CGridDoc& doc = *grid->GetGridDoc();
                // A filter is given as its expression, with columns named Col_ and a number. This
                // one combines an equality with a range from 0.2 to 0.5, and the one below carries
                // the mark in front that makes the dialog show it as a custom expression.
                jov::CFilterDlg filter(doc, 0, "((Col_2 == 0) && (Col_4 >= 0.2 && Col_4 <= 0.5))", app.Session(), nullptr);
                save(filter, "grid_filter");
                jov::CFilterDlg custom(doc, 0, "**CUSTOM**Col_5 > 0 || Col_3 == 2", app.Session(), nullptr);
                save(custom, "grid_filter_custom");
                jov::CSortDlg sort(doc, 0, nullptr);
                save(sort, "grid_sort");
                // The data page of a chart of the grid's first rows, clustered and stacked.
                for (const bool stacked : {false, true}) {
                    // The request names the first three rows and the columns 2 to 3; last_row has
                    // to agree with the last of the listed rows.
                    jov::ReportChartRequest q;
                    q.stacked = stacked;
                    q.rows = {0, 1, 2};
                    q.first_column = 2;
                    q.last_column = 3;
                    q.last_row = 2;
                    jov::CBarGraphDoc* chart = jov::create_report_chart(doc, q);
                    if (chart == nullptr) {
                        std::fprintf(stderr, "The grid made no chart\n");
                        ++failures;
                        continue;
                    }
                    jov::fw::PropertySheet sheet(QStringLiteral("Modify Data"), nullptr, true);
                    // The order is page, sheet, Initialise: the page is put into its sheet before
                    // it is filled. The second tab is opened for the stacked chart, whose bars
                    // consist of segments.
                    auto* page = new jov::CFormatSeriesBar(*chart, app.ChartWindows(), &sheet);
                    sheet.AddPage(page);
                    page->Initialise();
                    if (stacked) page->Tabs()->setCurrentIndex(1);
                    sheet.resize(560, 420);
                    sheet.show();
                    QApplication::processEvents();
                    save(sheet, stacked ? "bar_chart_data_segments" : "bar_chart_data");
                    sheet.hide();
                }
                // The influence listing of the event Oil, from the select event dialog, in the
                // session log.
                jov::RunContext& context = drill.run_contexts[0];
                // The dialog lists the events of the compiled model the run leaves in the context,
                // so without one there is nothing to show and the scene counts as failed.
                if (context.compiled_model != nullptr) {
                    jov::CSelectEventValueDlg events(*context.compiled_model, &context, false);
                    // The position of Oil in the list is not taken for granted; the rows are
                    // searched by their text. The choice and the check box have to be set before
                    // OnInfluences, which writes the listing according to them.
                    const QAbstractItemModel& names = *events.List()->model();
                    for (int i = 0; i < names.rowCount(); ++i)
                        if (names.index(i, 0).data().toString() == QLatin1String("Oil"))
                            events.List()->setCurrentIndex(names.index(i, 0));
                    events.ListValuesBox()->setChecked(true);
                    events.OnInfluences();
                    save(events, "select_event_influences");
                    QApplication::processEvents();
                    // The listing goes to the session log in the main window, so it takes a
                    // picture of the frame to show it; the dialog's own picture does not contain
                    // it.
                    save(frame, "influence_listing");
                } else {
                    std::fprintf(stderr, "The drill run left no compiled model\n");
                    ++failures;
                }
            } else {
                std::fprintf(stderr, "The recording run showed no endpoint grid\n");
                ++failures;
            }
        }
        // The fault-tree window: TOP = AND(OR(A, B), OR(A, C)), A's second use a reference.
        if (auto* tree = dynamic_cast<jov::ft::CFaultTreeDoc*>(app.NewFaultTree())) {
            using namespace jov::ft;
            auto* view = dynamic_cast<CFaultTreeView*>(frame.ActiveView());
            if (view) {
                view->window()->resize(1000, 700);
                if (auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget())) sub->showMaximized();
                QApplication::processEvents();
                // Makes a named node and then updates its rectangle, so that the size goes with
                // the name.
                auto node = [&](std::int32_t kind, const char* name) {
                    FaultTreeNode* n = tree->NewNode(false, kind);
                    tree->SetShortName(n, name);
                    tree->UpdateNodeRect(n, true);
                    return n;
                };
                // Connects by way of m_pConnectFrom, as in the circuit scenes: CanConnect takes
                // the source from there, so the member must be set anew before each call.
                auto join = [&](FaultTreeNode* from, FaultTreeNode* into) {
                    tree->m_pConnectFrom = from;
                    tree->CanConnect(into, true, false, false, true, false, nullptr);
                };
                FaultTreeNode* top = node(kAndGate, "TOP");
                FaultTreeNode* g1 = node(kOrGate, "G1");
                FaultTreeNode* g2 = node(kOrGate, "G2");
                FaultTreeNode* a = node(kBinaryEvent, "A");
                join(g1, top);
                join(g2, top);
                // A is joined to G1 first and to G2 later, so the drawing under G1 is the event
                // itself and the one under G2 is the reference.
                join(a, g1);
                join(node(kBinaryEvent, "B"), g1);
                join(a, g2);
                join(node(kBinaryEvent, "C"), g2);
                tree->m_flags |= kDocShowAnnotations;
                tree->SetLongName(top, "Loss of cooling");
                top->annotation = tree->CopyText("Both cooling trains lost");
                a->flags |= kNodeMarker;
                // The marker's number is also the position of its text in the legend, so the 5
                // here and the 5 in the next line have to stay the same.
                a->markerType = 5;
                tree->m_markerLegend[5] = tree->CopyText("Pump failures");
                FaultTreeTextBlock* legend = ft_legend_block(*tree, true);
                view->Canvas()->AutoArrange();
                app.RouteCommand(jov::kCommandZoomFull);
                // The legend in the top left corner, clear of the tree.
                legend->xPos = legend->x = -view->Canvas()->width() / 2 + 12 * tree->m_eventHalfWidth / 4;
                legend->yPos = legend->y = -view->Canvas()->height() / 2 + 3 * tree->m_nodeHalfHeight;
                QApplication::processEvents();
                save(frame, "fault_tree_window");
                save(*view, "fault_tree");
                CFTLegendDlg legend_dialog(*tree, true, true, nullptr);
                save(legend_dialog, "fault_tree_legend");
                CFTFind find(*tree, {tree}, nullptr);
                save(find, "fault_tree_find");
                CFTNodeNameDlg names(*tree, *a, nullptr);
                save(names, "fault_tree_node_names");
            } else {
                std::fprintf(stderr, "Blank Fault Tree opened no fault-tree window\n");
                ++failures;
            }
        }
        // Circuits: the cut sets of a tree of about thirty gates on their circuit, the list of
        // them, and the circuit of a drawn fault tree.
        shoot_circuits(app, frame);
        shoot_benchmark_tree(app, frame);
        // The fault-tree node definition sheet's two pages and the interval editor.
        {
            // This tree is never activated and so has no window; the definition sheet needs only
            // the document and the node.
            auto& tree = static_cast<jov::ft::CFaultTreeDoc&>(
                app.Session().Workspace()->AddDocument(std::make_unique<jov::ft::CFaultTreeDoc>()));
            tree.title = "Pumps";
            jov::ft::FaultTreeNode* pump = tree.NewNode(false, jov::ft::kBinaryEvent);
            tree.SetShortName(pump, "Pfts");
            tree.SetLongName(pump, "Pump fails to start");
            tree.SetEntryData(pump->slotHead[0], "0.1");
            // The current node and the node passed to the sheet are the same, as they would be if
            // the sheet had been opened from a selected event.
            tree.m_pCurNode = pump;
            jov::ft::CFTNodeSheet sheet(tree, pump, &frame);
            sheet.resize(620, 420);
            save(sheet, "ft_node_sheet_general");
            sheet.SetActivePage(1);
            save(sheet, "ft_node_sheet_data");
            sheet.hide();
            jov::CReportCtrlDlg intervals(&frame);
            jov::ft::set_up_interval_dialog(intervals, {{"1", ""}, {"6", ""}, {"11", "20"}});
            // Called by hand because the dialog is not run with exec(); the rows have to be set up
            // before it, so that it finds them when it fills its controls. Only the third
            // interval, 11 to 20, states its end.
            intervals.OnInitDialog();
            save(intervals, "ft_define_intervals");
        }
        // The pictures' programs are nothing to save: shut-down asks no question for them.
        app.Session().Workspace()->lastFileTime = -1;
    }

    // Shut down explicitly while the QApplication still exists. The profile is removed after it
    // and not before, so that settings written on the way out do not leave a file behind.
    app.ExitInstance();
    std::filesystem::remove(profile);
    return failures == 0 ? 0 : 1;
}
