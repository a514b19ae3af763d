/*
 * Runs the window of one model: a splitter with the diagram canvas as its first pane and the
 * decision tree as its second, plus the handlers for the model's commands. Commands ties each
 * command id to a handler and to an update method that enables it; a handler edits the model,
 * calls Changed to refresh the tree, the host and the command states, and repaints the canvas
 * itself. The document can leave before the window does: Detach then clears doc_, which is why
 * handlers test it first. Printing, clipboard pictures and the combination of two models are here
 * too.
 */
#include "views/ui/infl_view.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QInputDialog>
#include <QMimeData>
#include <QPageLayout>
#include <QPainter>
#include <QGridLayout>
#include <QScrollBar>
#include <QPointer>
#include <QPrinter>
#include <QSplitter>
#include <QSvgGenerator>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <new>

#include "core/command_ids.h"
#include "core/errors.h"
#include "core/util.h"
#include "engine/host.h"
#include "framework/application.h"
#include "framework/doc_template.h"
#include "framework/frame.h"
#include "framework/shell.h"
#include "framework/zoom_canvas.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/fault_tree_module.h"
#include "model/print_layout.h"
#include "model/record_file.h"
#include "portfolio/portfolio.h"
#include "results/results_lifecycle.h"
#include "views/ui/dec_tree_view.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/keyboard_split.h"
#include "views/ui/model_find.h"
#include "views/ui/strategy_window.h"
#include "views/diagram_edit.h"
#include "views/node_choice.h"
#include "views/node_types.h"
#include "views/diagram_geometry.h"
#include "views/node_clipboard.h"
#include "views/strategy_table.h"
#include "views/calculated_node.h"
#include "views/formula_arcs.h"
#include "workspace/workspace.h"
#include "workspace/document_settings.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

constexpr char kArrangingMessage[] = "Arranging";
constexpr double kMillimetresPerInch = 25.4;

// The ids without a case, kCommandAddCollection among them, give the collection tool.
int add_tool_of(int id) {
    switch (id) {
    case kCommandAddNode: return kToolDecision;
    case kCommandAddDiscreteChance: return kToolDiscreteChance;
    case kCommandAddContinuousChance: return kToolContinuousChance;
    case kCommandAddValue: return kToolValue;
    case kCommandAddControlled: return kToolControlled;
    case kCommandAddStrategyTable: return kToolStrategyTable;
    default: return kToolCollection;
    }
}

// Walks the decision nodes alone, as the table's own node is one of them, and stops at the first
// match.
bool has_strategy_table(const CDrawDoc& doc) {
    for (const ModelNode* n = doc.node_first[kDecisionNode]; n; n = n->next)
        if (n->role_flags & kRoleStrategyTable) return true;
    return false;
}

// The selection list mixes nodes, arcs and text blocks, so its entries are counted by kind.
int selected_arcs(const CDrawDoc& doc) {
    int n = 0;
    for (const SelectionEntry* e = doc.sel_first; e; e = e->next) n += e->kind == kSelArc ? 1 : 0;
    return n;
}

// The last block used counts only while it is still selected and not attached; otherwise the
// result is null and the border command is disabled.
TextBlock* current_text_block(const CDrawDoc& doc) {
    TextBlock* b = doc.last_text_block;
    return b && doc.FindSelected(kSelTextBlock, b) && !(b->flags & kBlockAttached) ? b : nullptr;
}

// The node the node commands act on: the current node when it is selected.
ModelNode* current_node(const CDrawDoc& doc) {
    ModelNode* n = doc.last_node;
    return n && doc.FindSelected(kSelNode, n) ? n : nullptr;
}

}  // namespace

// Returns the number of pages printed, or 0 when no layout could be made. The caller's printer
// sets page size, resolution and colour; the model is measured, laid out on pages, and drawn once
// for each page with a shifted mapping.
int print_model_diagram(QPrinter& printer, CDrawDoc& model, const fw::PrintMargins& margins) {
    // The extent is taken from the node sizes, so these must be measured before it.
    measure_diagram_nodes(model);
    const BoundingBox extent = diagram_extent(model);
    model.infl_bbox = extent;
    model.tree_canvas_active = false;
    PrintDeviceMetrics metrics;
    const QRectF page_mm = printer.pageLayout().fullRect(QPageLayout::Millimeter);
    metrics.horz_size_mm = static_cast<std::int32_t>(page_mm.width());
    metrics.vert_size_mm = static_cast<std::int32_t>(page_mm.height());
    const double dpi = printer.resolution();
    // The layout counts in logical units, not in printer dots: a page 210 mm wide comes to about
    // 2100 units.
    metrics.horz_res = static_cast<std::int32_t>(page_mm.width() / kMillimetresPerInch * 254.0);
    metrics.vert_res = static_cast<std::int32_t>(page_mm.height() / kMillimetresPerInch * 254.0);
    // The two types list the sides in different orders, so the middle two elements change places.
    PageMargins page_margins{margins[0], margins[2], margins[1], margins[3]};
    PrintLayout layout;
    // A diagram with nothing in it has a maximum below its minimum; it counts as having no size
    // instead of a negative one.
    layout.drawing_width = extent.max_x >= extent.min_x ? extent.max_x - extent.min_x : 0;
    layout.drawing_height = extent.max_y >= extent.min_y ? extent.max_y - extent.min_y : 0;
    // Once SetPrintMargins has been called, every way out of this function goes through
    // EndPrintLayout first, the failures included.
    if (!model.SetPrintMargins(layout, metrics, page_margins)) {
        model.EndPrintLayout(layout);
        return 0;
    }
    // Drawings that fit on one page are centred on it.
    const bool one_page = layout.page_count == 1;
    QPainter painter;
    if (!painter.begin(&printer)) {
        model.EndPrintLayout(layout);
        raise_error_text("The printer could not be reached.");
    }
    const QRectF paint = printer.pageLayout().paintRectPixels(static_cast<int>(dpi));
    // Printer dots for one logical unit: at 600 per inch about 2.36.
    const double scale = dpi / 254.0;
    DiagramPaintOptions options;
    options.printing = true;
    options.plain = true;
    options.monochrome = printer.colorMode() == QPrinter::GrayScale;
    for (int page = 1; page <= layout.page_count; ++page) {
        // The painter starts on the first page already, so a new one is asked for only from the
        // second on.
        if (page > 1) printer.newPage();
        PrintPageInfo info;
        info.current_page = page;
        info.max_page = layout.page_count;
        const PrintPagePlan plan = model.PrintPage(info, layout, metrics);
        // The page's left edge, in the drawing, lies at origin x + column * printable width;
        // its top at origin y - row * printable height.
        const double left = layout.origin_x + plan.column * layout.printable_width;
        const double top = layout.origin_y - plan.row * layout.printable_height;
        CanvasMapping mapping;
        // draw_diagram takes its font sizes and pen widths from this value, so both match the
        // printer's resolution.
        mapping.pixels_per_inch = dpi;
        // Margins count from the paper's edge, but the painter's origin is the corner of the
        // printable area, so its offset is taken off. At 254 per inch a margin of 100 units is 100
        // dots; with 30 unprintable dots it lies at 70.
        const double margin_x = layout.left_margin * scale - paint.left();
        const double margin_y = layout.top_margin * scale - paint.top();
        double shift_x = 0, shift_y = 0;
        if (one_page) {
            // Half of the free room on each side: a drawing 1000 units wide on a printable width
            // of 1900 moves 450 units to the right.
            shift_x = (layout.printable_width - layout.drawing_width) / 2 * scale;
            shift_y = (layout.printable_height - layout.drawing_height) / 2 * scale;
        }
        // The origin is the device position of logical (0, 0). It is chosen so that the drawing's
        // x = left falls on the margin: on the second column left is one page width larger, and
        // the drawing moves that much to the left.
        mapping.origin_x = margin_x + shift_x - left * scale;
        // Logical y runs upwards and device y downwards, hence the plus sign where x has a minus.
        mapping.origin_y = margin_y + shift_y + top * scale;
        draw_diagram(painter, model, mapping, options);
    }
    painter.end();
    model.EndPrintLayout(layout);
    // The canvas measures on the screen again.
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = model.node_first[k]; n; n = n->next) n->role_flags &= ~kRoleMeasured;
    return layout.page_count;
}

// The caller's function draws into an image of the given size, and the finished file is returned
// as bytes in memory.
QByteArray painted_png(QSize size, const std::function<void(QPainter&)>& draw) {
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so it is filled before anything is drawn.
    image.fill(Qt::white);
    QPainter painter(&image);
    draw(painter);
    // The painter has to let go of the image before it is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray painted_svg(QSize size, const std::function<void(QPainter&)>& draw) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    // With a view box equal to the size, one unit of the drawing is one pixel of the picture.
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setDescription(QStringLiteral("Jov"));
    QPainter painter(&svg);
    draw(painter);
    // QSvgGenerator writes the document when painting ends, so bytes is complete only after this
    // call.
    painter.end();
    return bytes;
}

// Uses the canvas's own size and mapping, so the picture shows the part and zoom now on screen,
// but without selection colours, grid or sample picture. diagram_svg does the same for the vector
// format.
QByteArray diagram_png(DiagramCanvas& canvas) {
    return painted_png(canvas.size(), [&canvas](QPainter& painter) {
        DiagramPaintOptions options;
        options.plain = true;
        draw_diagram(painter, canvas.Doc(), canvas.Mapping(), options);
    });
}

QByteArray diagram_svg(DiagramCanvas& canvas) {
    return painted_svg(canvas.size(), [&canvas](QPainter& painter) {
        DiagramPaintOptions options;
        options.plain = true;
        draw_diagram(painter, canvas.Doc(), canvas.Mapping(), options);
    });
}

fw::View* show_model_view(fw::MainFrameBase& frame, CDrawDoc& model) {
    return fw::ShowDocumentView<CInflView>(frame, model);
}

// The document must hold a CDrawDoc: the result of the cast is used below without a test. The
// panes are made first, then the stored split is applied, then the canvas's callbacks are set, and
// last the undo ring and the workspace observer.
CInflView::CInflView(fw::Document* document, fw::Shell& shell, ModelViewHost& host, QWidget* parent)
    : fw::View(document, parent), doc_(dynamic_cast<CDrawDoc*>(document->SubDoc())), shell_(shell), host_(host) {
    setObjectName(QStringLiteral("InflView"));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The split frame: the influence diagram with its scroll bars above, the decision tree below.
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("ModelSplitter"));
    split_ = split;
    auto* diagram = new QWidget(split);
    auto* grid = new QGridLayout(diagram);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    canvas_ = new DiagramCanvas(*doc_, host_, diagram);
    grid->addWidget(canvas_, 0, 0);
    auto* vertical = new QScrollBar(Qt::Vertical, diagram);
    vertical->setObjectName(QStringLiteral("DiagramVerticalBar"));
    auto* horizontal = new QScrollBar(Qt::Horizontal, diagram);
    horizontal->setObjectName(QStringLiteral("DiagramHorizontalBar"));
    grid->addWidget(vertical, 0, 1);
    grid->addWidget(horizontal, 1, 0);
    canvas_->SetScrollBars(horizontal, vertical);
    // The tree is given the canvas, so it can be made only after it.
    tree_ = new CDecTreeView(*doc_, shell_, host_, canvas_, split);
    // The order matters: the diagram is widget 0 and the tree widget 1, and the window bits and
    // all tests of the splitter's sizes count on that.
    split->addWidget(diagram);
    split->addWidget(tree_);
    layout->addWidget(split, 0, 0);
    ApplyWindowBits();
    // Dragging the splitter stores the new layout in the model at once.
    connect(split, &QSplitter::splitterMoved, this, [this] { StoreWindowBits(); });
    setFocusProxy(canvas_);
    canvas_->default_influence = static_cast<std::uint32_t>(engine_host.engine_host_settings.infl_type_defaults);
    canvas_->tips = shell_.TipsOn();
    // The canvas reports back through these functions and does not know this class. They hold this
    // view's pointer, so the canvas must not call them once the view is gone.
    canvas_->changed = [this] { Changed(); };
    canvas_->define_node = [this](ModelNode* node, bool placed) {
        DefineNode(*node, placed ? kCommandDefineNewNode : kCommandDefineNodeData);
    };
    canvas_->place_strategy_table = [this](double x, double y) { PlaceStrategyTable(x, y); };
    canvas_->run_command = [this](int command) { OnErrorCommand(command); };
    // Only a model with kind_flags of 0 gets an undo ring, and one that already has a ring keeps
    // it. The destructor frees it.
    if (!doc_->undo_ring && doc_->kind_flags == 0) make_drawing_undo(*doc_, drawing_undo_level_count(document_settings.draw_undo_levels));
    // The workspace is remembered because the destructor has to deregister from it even when doc_
    // has been cleared by then.
    workspace_ = Workspace();
    if (workspace_) workspace_->AddObserver(this);
}

// Prefers the model's own workspace and falls back to the host's. It reads doc_, so it may be
// called only while the view has its document.
CJovDoc* CInflView::Workspace() const { return doc_->workspace != nullptr ? doc_->workspace : host_.Workspace(); }

CInflView::~CInflView() {
    // The tree canvas stands in front of the diagram's as the model's canvas: it goes first.
    delete tree_;
    // OnWorkspaceClosing clears this pointer, so a workspace that is going away is not called
    // again.
    if (workspace_) workspace_->RemoveObserver(this);
    // After Detach the document may no longer exist, so its ring is freed only while doc_ is set.
    if (doc_ && doc_->undo_ring) free_drawing_undo(*doc_);
}

// Lets go of the document while the window stays open. Both panes have to drop their references
// too, as repaints and commands may still arrive.
void CInflView::Detach() {
    doc_ = nullptr;
    canvas_->Detach();
    tree_->Detach();
}

void CInflView::OnDocumentEvent(DocumentEvent event, const CJovSubDoc* document) {
    // Other documents of the workspace send the same event; only the removal of this view's model
    // counts.
    if (event == DocumentEvent::kRemoved && doc_ && document == doc_) Detach();
}

void CInflView::OnWorkspaceClosing(CJovDoc&) {
    // Cleared before anything else, so that the destructor does not deregister from a workspace
    // that has closed.
    workspace_ = nullptr;
    if (doc_) Detach();
}

fw::CommandTarget* CInflView::CommandPane() const { return tree_; }

// To be called after each edit of the model. It does not repaint the diagram, so handlers call
// canvas_->update() themselves; and it reads doc_, so it needs the document.
void CInflView::Changed() {
    tree_->Refresh();
    host_.ModelChanged(*doc_);
    if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
}

void CInflView::OnUpdate(fw::View* sender, int hint) {
    fw::View::OnUpdate(sender, hint);
    if (!doc_) return;
    canvas_->update();
    tree_->Refresh();
}

void CInflView::OnActivateView(bool active) {
    if (active && doc_) {
        // The zoom display is shared by the windows, so the one that becomes active puts its own
        // value there.
        shell_.ShowZoom(canvas_->ZoomPercent());
        CJovDoc* workspace = Workspace();
        // Activating a window makes its model the main one, but not while the workspace is opening
        // or busy, when windows may be activated along the way, and not for a model with
        // kind_flags set or one that is the main model already.
        if (workspace != nullptr && workspace->opening == 0 && workspace->busy == 0 && doc_->kind_flags == 0 &&
            workspace->mainModel != doc_) {
            workspace->SetMainModel(doc_);
            shell_.WorkspaceChanged();
        }
    }
    fw::View::OnActivateView(active);
}

// The table is built on the first call and shared by all views of this class; it holds member
// functions, not a particular view.
const fw::CommandTable& CInflView::Commands() const {
    static const fw::CommandTable table = [] {
        fw::CommandTable t;
        for (int id : {kCommandAddNode, kCommandAddDiscreteChance, kCommandAddContinuousChance, kCommandAddValue,
                       kCommandAddControlled, kCommandAddCollection, kCommandAddStrategyTable})
            t.OnRange(id, id, &CInflView::OnAddCommand);
        t.OnRange(kCommandAddFaultTreeModule, kCommandAddFaultTreeModule, &CInflView::OnFaultTreeModule);
        for (int id : {kCommandLinkedNode, kCommandExcelInitializationLinked, kCommandJovProgramCalculationLinked,
                       kCommandDatabaseInitializationLinked})
            t.OnRange(id, id, &CInflView::OnLinkedValues);
        t.OnRange(kCommandLinkEvents, kCommandLinkEvents, &CInflView::OnLinks);
        t.OnRange(kCommandEditLinks, kCommandEditLinks, &CInflView::OnLinks);
        for (int id : {kCommandAddArc, kCommandArcsFromFormulas, kCommandBend, kCommandStraighten})
            t.OnRange(id, id, &CInflView::OnArcCommand);
        // The split commands have an update method of their own, because they stay enabled without
        // a document and show which layout is in use.
        for (int id : {kCommandHorizontalSplit, kCommandVerticalSplit}) {
            t.OnRange(id, id, &CInflView::OnSplitCommand);
            t.OnUpdate(id, &CInflView::OnUpdateSplit);
        }
        for (int id : {kCommandSum, kCommandDifference, kCommandProduct})
            t.OnRange(id, id, &CInflView::OnCalculatedNode);
        for (int id : {kEditClear, kEditCut, kEditCopy, kEditPaste, kEditSelectAll, kTextFind, kTextFindNext,
                       kTextReplace})
            t.OnRange(id, id, &CInflView::OnEditCommand);
        for (int id : {kCommandZoomIn, kCommandZoomOut, kCommandZoomFull, kCommandZoomPrevious, kCommandZoomActual,
                       kCommandZoomTo})
            t.OnRange(id, id, &CInflView::OnZoomCommand);
        for (int id : {kCommandUnconstrained, kCommandTopToBottom, kCommandLeftToRight, kCommandAlign,
                       kCommandAlignHorizontal, kCommandSnapToGrid, kCommandAddText, kCommandBorder, kCommandShowTips})
            t.OnRange(id, id, &CInflView::OnLayoutCommand);
        for (int id : {kCommandChangeToValue, kCommandChangeToDiscreteChance, kCommandChangeToContinuousChance,
                       kCommandChangeTo, kCommandChangeToControlled})
            t.OnRange(id, id, &CInflView::OnChangeType);
        for (int id : {kCommandProgramFromModel, kCommandCombinedModel, kCommandEditObject})
            t.OnRange(id, id, &CInflView::OnModelCommand);
        for (int id : {kCommandHideNodes, kCommandUnhideNodes}) t.OnRange(id, id, &CInflView::OnHideCommand);
        for (int id : {kClearMemory, kClearOutput, kClearOutputSilently, kRunSettings, kSensitivitySettings,
                       kProgramLinks, kProgramSequence})
            t.OnRange(id, id, &CInflView::OnMemoryCommand);
        t.OnRange(kFilePrint, kFilePrint, &CInflView::OnPrint);
        t.OnRange(kFilePrintPreview, kFilePrintPreview, &CInflView::OnPrint);
        // A command added above also needs its id here, or OnUpdateCommand does not decide about
        // it. kEditRedo and kCommandCertainEquivalents are listed here alone: they have no handler
        // in this table, and the update method keeps them disabled.
        for (int id : {kCommandAddNode, kCommandAddDiscreteChance, kCommandAddContinuousChance, kCommandAddValue,
                       kCommandAddControlled, kCommandAddCollection, kCommandAddStrategyTable,
                       kCommandAddFaultTreeModule, kCommandAddArc, kCommandArcsFromFormulas, kCommandBend,
                       kCommandStraighten, kEditClear, kEditCut, kEditCopy, kEditPaste, kEditSelectAll, kEditRedo,
                       kTextFind, kTextFindNext, kTextReplace,
                       kCommandZoomIn, kCommandZoomOut, kCommandZoomFull, kCommandZoomPrevious, kCommandZoomActual,
                       kCommandZoomTo, kCommandUnconstrained, kCommandTopToBottom, kCommandLeftToRight, kCommandAlign,
                       kCommandAlignHorizontal, kCommandSnapToGrid, kCommandAddText, kCommandBorder,
                       kCommandShowTips, kCommandChangeToValue, kCommandChangeToDiscreteChance,
                       kCommandChangeToContinuousChance, kCommandChangeTo, kCommandChangeToControlled,
                       kCommandProgramFromModel, kCommandCombinedModel, kCommandEditObject, kFilePrint,
                       kFilePrintPreview, kCommandHideNodes, kCommandUnhideNodes, kClearMemory, kClearOutput,
                       kClearOutputSilently, kRunSettings, kSensitivitySettings, kProgramLinks, kProgramSequence,
                       kCommandLinkEvents, kCommandEditLinks, kCommandLinkedNode, kCommandExcelInitializationLinked,
                       kCommandJovProgramCalculationLinked, kCommandDatabaseInitializationLinked, kCommandSum,
                       kCommandDifference, kCommandProduct, kCommandCertainEquivalents})
            t.OnUpdate(id, &CInflView::OnUpdateCommand);
        return t;
    }();
    return table;
}

// Decides for one command at a time whether it can be used now. Most of the editing commands need
// a model whose kind_flags are 0; the cases add what each needs beyond that, and the default asks
// for nothing more.
void CInflView::OnUpdateCommand(fw::CommandState& state) {
    if (!doc_) {
        state.Enable(false);
        return;
    }
    const CDrawDoc& d = *doc_;
    // Any bit in kind_flags makes the model a derived one, which can be looked at and zoomed but
    // not edited.
    const bool derived = d.kind_flags != 0;
    const int nodes = d.CountSelectedNodes(true);
    switch (state.id) {
    case kCommandAddStrategyTable: state.Enable(!derived && !has_strategy_table(d)); break;
    case kCommandAddFaultTreeModule:
        state.EnableOr(!derived,
                       QStringLiteral("Fault-tree modules are not linked into this program"));
        break;
    case kEditRedo: state.Enable(false); break;
    // Without a calculation program "Jov Program Calculation-Linked..." says so and leads to
    // Manage Links.
    case kCommandLinkEvents:
    case kCommandEditLinks:
    case kCommandLinkedNode:
    case kCommandExcelInitializationLinked:
    case kCommandJovProgramCalculationLinked:
    case kCommandDatabaseInitializationLinked: state.Enable(!derived); break;
    case kCommandCertainEquivalents:
        state.EnableOr(false, QStringLiteral("Certain equivalents are shown in the model's policy tree"));
        state.SetCheck(false);
        break;
    case kCommandHideNodes:
        state.Enable(!derived);
        // The caption tells what OnHideCommand will do: with a selection it hides the selected
        // nodes at once, without one it opens a list, hence the dots.
        state.SetText(d.CountSelectedItems(true) >= 2 || current_node(d) != nullptr ? QStringLiteral("&Hide Selected Nodes")
                                                                                   : QStringLiteral("&Hide Nodes..."));
        break;
    case kCommandUnhideNodes: state.Enable(!derived); break;
    case kClearMemory: state.Enable(!derived && d.HasMemoryToClear()); break;
    case kClearOutput:
    case kClearOutputSilently: {
        const CJovDoc* workspace = Workspace();
        // Either source of output is enough: results the model holds in memory, or outputs the
        // workspace keeps under the model's key. OnMemoryCommand makes the same test.
        state.Enable(!derived && (d.HasMemoryToClear() || (workspace != nullptr && workspace->ModelHasOutputs(d.key))));
        break;
    }
    case kCommandAddContinuousChance: state.Enable(!derived && !(d.doc_flags & kDocTakeAttributes)); break;
    // Bending works on exactly one arc, while straightening takes any number from one up.
    case kCommandBend: state.Enable(!derived && selected_arcs(d) == 1); break;
    case kCommandStraighten: state.Enable(!derived && selected_arcs(d) > 0); break;
    case kEditClear: state.Enable(!derived && d.sel_first != nullptr); break;
    case kEditPaste: {
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        // Only the program's own node format can be pasted; the pictures that a copy also puts on
        // the clipboard do not enable the command.
        state.Enable(!derived && mime && mime->hasFormat(QString::fromLatin1(kNodesMimeType)));
        break;
    }
    case kCommandZoomIn:
    case kCommandZoomOut:
    case kCommandZoomFull:
    case kCommandZoomPrevious:
    // Zooming changes no node, so a derived model allows it as well; an empty one has nothing to
    // zoom.
    case kCommandZoomActual: state.Enable(!d.IsEmpty(false, false)); break;
    case kCommandZoomTo:
        // The pane shows the diagram's zoom (its own label is only a width placeholder).
        state.Enable(!d.IsEmpty(false, false));
        state.SetText(QStringLiteral("%1%").arg(canvas_->ZoomPercent()));
        break;
    case kCommandAlign:
    case kCommandAlignHorizontal:
    case kCommandSum:
    case kCommandDifference:
    // Aligning and calculating from nodes make sense from two selected nodes on.
    case kCommandProduct: state.Enable(!derived && nodes >= 2); break;
    case kCommandBorder: {
        const TextBlock* b = current_text_block(d);
        state.Enable(b != nullptr);
        state.SetCheck(b != nullptr && (b->flags & kBlockBorder));
        break;
    }
    case kCommandShowTips: state.SetCheck(shell_.TipsOn()); break;
    case kCommandChangeToValue:
    case kCommandChangeToDiscreteChance:
    case kCommandChangeToContinuousChance:
    case kCommandChangeTo:
    case kCommandChangeToControlled: state.Enable(!derived && current_node(d) != nullptr); break;
    case kCommandProgramFromModel: state.Enable(!derived && !d.IsEmpty(false, false)); break;
    // With no node selected Edit lists the nodes to choose the one to define.
    case kCommandEditObject: state.Enable(!derived && d.NodeCount() > 0); break;
    default: state.Enable(!derived); break;
    }
}

void CInflView::OnFaultTreeModule(int) {
    // When the host returns false, nothing was embedded and no placing begins.
    if (!doc_ || !host_.EmbedFaultTreeModule(*doc_)) return;
    // The next click places the value node that stands for the chosen module.
    canvas_->BeginPlacing(add_tool_of(kCommandAddValue));
    canvas_->setFocus();
}

void CInflView::OnLinkedValues(int id) { AddLinkedValues(id); }

bool CInflView::AddLinkedValues(int id) {
    if (!doc_) return false;
    // Both the flag and a path are needed; the path alone may be left over from a program that is
    // switched off.
    if (id == kCommandJovProgramCalculationLinked && !(doc_->has_include_2 && !doc_->include_path_2.empty())) {
        show_warning(kNoCalculationProgram);
        QPointer<CInflView> self = this;
        // Manage Links opens on the next turn of the event loop, after this command has returned.
        // The view may be closed by then, which the QPointer notices.
        QTimer::singleShot(0, this, [self] {
            if (self) self->OnLinks(kCommandEditLinks);
        });
        return false;
    }
    if (!host_.AddLinkedValues(*doc_, id)) return false;
    canvas_->update();
    Changed();
    // The nodes are made in the diagram, which the window may not show.
    const QList<int> sizes = split_->sizes();
    if (sizes.size() == 2 && sizes[0] == 0 && sizes[1] > 0) show_message(kLinkedNodesInDiagram, MB_ICONINFORMATION);
    return true;
}

// Both dialogs may alter the model, and neither reports whether it did, so everything is refreshed
// in any case.
void CInflView::OnLinks(int id) {
    if (!doc_) return;
    if (id == kCommandLinkEvents)
        host_.LinkEvents(*doc_);
    else
        host_.ManageLinks(*doc_);
    canvas_->update();
    Changed();
}

void CInflView::OnAddCommand(int id) {
    if (!doc_) return;
    // A module chosen in OnFaultTreeModule waits for the next value node to be placed; another add
    // command withdraws it, so that an ordinary node does not take its place.
    cancel_fault_tree_event(*doc_);
    // The command's update disables it while a table exists; a click that comes through all
    // the same (the ribbon not yet refreshed) is refused here.
    if (id == kCommandAddStrategyTable && has_strategy_table(*doc_)) {
        show_warning(kOneStrategyTable);
        return;
    }
    const int tool = add_tool_of(id);
    // With fewer than two selected nodes the collection is placed by a click like any other node;
    // with two or more it is made at once around them.
    if (id == kCommandAddCollection && doc_->CountSelectedNodes(true) >= 2) {
        // A collection around the selected nodes.
        const Rect bounds = doc_->GetSelectionBounds(false);
        const DiagramMetrics m = diagram_metrics(*doc_);
        // Gathered before the collection is placed, so that a change of the selection there cannot
        // alter the list.
        std::vector<ModelNode*> members;
        for (SelectionEntry* e = doc_->sel_first; e; e = e->next)
            if (e->kind == kSelNode) members.push_back(static_cast<ModelNode*>(e->item));
        // The centre of the bounds: with left 100 and right 500 the collection is placed at x =
        // 300.
        ModelNode* collection = place_diagram_node(*doc_, kToolCollection, (bounds.left + bounds.right) / 2.0,
                                                   (bounds.top + bounds.bottom) / 2.0);
        if (!collection) return;
        // Leaves half a node free on three sides and a whole one at bottom, the upper edge on
        // screen, where draw_diagram puts the label and the plus or minus. With a half height of
        // 30 an upper edge at 200 moves to 260.
        collection->box = Rect{bounds.left - m.node_half_width, bounds.top - m.node_half_height,
                               bounds.right + m.node_half_width, bounds.bottom + 2 * m.node_half_height};
        // A node that is in a collection already stays in that one; only the others get a
        // membership arc.
        for (ModelNode* n : members)
            if (!n->GetCollection(false)) doc_->NewArc(kArcMembership, collection, n);
        Changed();
        canvas_->update();
        return;
    }
    canvas_->BeginPlacing(tool);
    canvas_->setFocus();
}

void CInflView::DefineNode(ModelNode& node, int command) {
    // The node that stands for the strategy table has no definition page of this kind; whichever
    // command asks to define it opens the table.
    if (doc_ && &node == doc_->strategy.node) {
        OpenStrategyTable();
        return;
    }
    host_.DefineNode(*doc_, node, command);
}

// Also serves the canvas's run_command. The definition commands are handled here because they need
// this view's selection; all others go to the application.
void CInflView::OnErrorCommand(int command) {
    if (!doc_) return;
    switch (command) {
    case kCommandEditProbabilities:
    case kCommandEditValues:
    case kCommandEditDefinition:
    case kCommandEditNode: {
        // The node the error selected, in the diagram or as its tree node.
        ModelNode* node = doc_->last_node && doc_->FindSelected(kSelNode, doc_->last_node) ? doc_->last_node : nullptr;
        // A selected node of the diagram comes first; failing that, a selected tree node leads to
        // the model node it shows.
        if (!node && doc_->last_tree_node && doc_->FindSelected(kSelTreeNode, doc_->last_tree_node))
            node = doc_->last_tree_node->model_node;
        if (node) {
            DefineNode(*node, command);
            Changed();
        }
        break;
    }
    default:
        // The branch, utility, objective and links pages are the application's commands.
        if (fw::Application* app = fw::Application::Instance()) app->RouteCommand(command);
        break;
    }
}

namespace {

// The event chooser's request for decisions a strategy table may take: several, none of the
// table's own node or its decisions, each of at most twelve alternatives.
EventChoice table_decision_choice(int min_select, int max_select) {
    EventChoice choice;
    choice.kind = kDecisionNode;
    // Both roles are shut out, so the table can take neither its own node nor a decision that is
    // one of its columns already.
    choice.exclude = static_cast<std::uint16_t>(kRoleStrategyTable | kRoleStrategyColumn);
    choice.multiple = true;
    choice.max_states = kStrategyLimit;
    choice.min_select = min_select;
    choice.max_select = max_select;
    return choice;
}

}  // namespace

void CInflView::PlaceStrategyTable(double x, double y) {
    // A model holds at most one table. The test is repeated here because time passes between the
    // command and the click that places it.
    if (!doc_ || has_strategy_table(*doc_)) return;
    const auto ask = [] { return ask_yes_no(kAskAddExistingDecisions); };
    const ChooseDecisions choose = [this](const std::vector<ModelNode*>&) {
        // The event chooser: two to twelve decisions of at most twelve alternatives that are
        // not in a table; they become the columns in the chooser's order.
        std::optional<std::vector<ModelNode*>> out;
        std::vector<ModelNode*> chosen;
        // A cancelled chooser leaves the optional empty, which the caller can tell from a list of
        // decisions.
        if (host_.SelectEvent(*doc_, table_decision_choice(2, kStrategyLimit), chosen)) out = std::move(chosen);
        return out;
    };
    ModelNode* node = nullptr;
    try {
        node = create_strategy_table(*doc_, x, y, ask, choose);
    } catch (const JovError&) {
        // Shown when raised; no table was made, and the diagram is redrawn.
    }
    Changed();
    canvas_->update();
    // Opened after the redraw, so that the new node is on screen behind the dialog. node is null
    // when creation was cancelled or failed.
    if (node) OpenStrategyTable(true);
}

// Shows the table in a modal dialog. The window inside gets functions for what only this view can
// reach: the shell's margins and the host's event chooser.
void CInflView::OpenStrategyTable(bool new_table) {
    if (!doc_ || !doc_->strategy.node) return;
    CStrategyTableDialog dialog(*doc_, this, new_table);
    const ModelNode* table = doc_->strategy.node;
    // The point lies at the table node's x and four node heights above its centre, as logical y
    // runs upwards: with edges at -30 and 30 around a centre of 0 that is 4 * 61 = 244.
    dialog.Window()->drop_point = QPointF(table->cx, table->cy + 4 * (table->box.bottom - table->box.top + 1));
    // The margins are asked for when they are needed, so a change made while the dialog is open
    // counts.
    dialog.Window()->page_margins = [this] { return shell_.PageMargins(); };
    dialog.Window()->choose_decisions = [this](const std::string&, const std::vector<std::string>&) {
        // The event chooser offers what the table may take, at most the room left; the picks
        // are the candidates' positions in the chooser's order.
        const std::vector<ModelNode*> candidates = strategy_candidates(*doc_);
        std::vector<ModelNode*> chosen;
        std::vector<int> picked;
        // The most that can be chosen is the room left: of twelve columns with five taken, seven.
        // A cancelled chooser gives back an empty list.
        if (!host_.SelectEvent(*doc_, table_decision_choice(-1, kStrategyLimit - doc_->strategy.column_count), chosen))
            return picked;
        for (ModelNode* n : chosen) {
            const auto at = std::find(candidates.begin(), candidates.end(), n);
            // The dialog expects positions in the candidate list, not nodes; a node that is not on
            // it is passed over.
            if (at != candidates.end()) picked.push_back(static_cast<int>(at - candidates.begin()));
        }
        return picked;
    };
    dialog.exec();
    // The dialog edits the model directly, so everything is refreshed however it was closed.
    Changed();
    canvas_->update();
}

void CInflView::OnCalculatedNode(int id) {
    if (!doc_) return;
    cancel_fault_tree_event(*doc_);
    // Ids other than sum and difference count as product, the one remaining id that the command
    // table sends here.
    const CalcOperation operation = id == kCommandSum          ? CalcOperation::kSum
                                    : id == kCommandDifference ? CalcOperation::kDifference
                                                               : CalcOperation::kProduct;
    ModelNode* node = nullptr;
    try {
        node = create_calculated_node(*doc_, operation);
    } catch (const JovError&) {
        // Shown when raised; no node was made, so there is nothing to define.
    }
    if (!node) return;
    Changed();
    canvas_->update();
    // The node is made, shown and only then defined, so that its definition page opens over a
    // diagram that already contains it.
    DefineNode(*node, kCommandDefineNewNode);
}

// Adding and bending only start a mouse action on the canvas, which reports through its changed
// callback; the other two commands change the model here.
void CInflView::OnArcCommand(int id) {
    if (!doc_) return;
    if (id == kCommandAddArc) {
        canvas_->BeginArc();
    } else if (id == kCommandArcsFromFormulas) {
        canvas_->update();
        try {
            // Changed is called only if arcs were made; the repaint below follows in either case.
            if (construct_arcs_from_formulas(*doc_)) Changed();
        } catch (const JovError&) {
            // Shown when raised; the diagram is redrawn with the arcs made before it.
        }
        canvas_->update();
    } else if (id == kCommandBend) {
        canvas_->BeginBend();
    } else if (straighten_selected_arcs(*doc_)) {
        Changed();
        canvas_->update();
    }
}

// Qt names the direction in which the panes are lined up: Vertical puts one above the other, which
// makes two rows.
bool CInflView::HasTwoRows() const { return split_->orientation() == Qt::Vertical; }

void CInflView::ApplyWindowBits() {
    // Should both pane bits be set, the first pane wins; with neither the splitter keeps its own
    // division.
    const std::uint32_t bits = doc_->window_bits;
    split_->setOrientation((bits & kEntrySplitByColumns) ? Qt::Horizontal : Qt::Vertical);
    // One pane alone: the other gets no room.
    if (bits & kEntryFirstPaneOnly)
        split_->setSizes({1, 0});
    else if (bits & kEntrySecondPaneOnly)
        split_->setSizes({0, 1});
}

// The counterpart of a drag to the edge: one pane gets all the room, and the tree pane is told
// which view is now shown.
void CInflView::ShowPaneAlone(bool tree) {
    // A splitter gives a hidden widget no size, so both are shown before the sizes are set.
    for (int i = 0; i < split_->count(); ++i) split_->widget(i)->show();
    split_->setSizes(tree ? QList<int>{0, 1} : QList<int>{1, 0});
    // Has to follow setSizes, since the bits are read back from the splitter's sizes.
    StoreWindowBits();
    if (tree_ != nullptr) tree_->OnShowPane(tree ? kCommandShowDecisionTree : kCommandShowInfluenceDiagram);
}

// Works the bits out anew from the splitter, the reverse of ApplyWindowBits. If both panes have
// room, or both have none because the window is not laid out yet, neither pane bit is set.
void CInflView::StoreWindowBits() {
    if (!doc_) return;
    std::uint32_t bits = split_->orientation() == Qt::Horizontal ? kEntrySplitByColumns : 0;
    const QList<int> sizes = split_->sizes();
    if (sizes.size() == 2 && sizes[1] == 0 && sizes[0] > 0)
        bits |= kEntryFirstPaneOnly;
    else if (sizes.size() == 2 && sizes[0] == 0 && sizes[1] > 0)
        bits |= kEntrySecondPaneOnly;
    doc_->window_bits = bits;
}

void CInflView::OnSplitCommand(int id) {
    // A horizontal split has a horizontal dividing line, so its panes are lined up vertically for
    // Qt.
    const Qt::Orientation wanted = id == kCommandHorizontalSplit ? Qt::Vertical : Qt::Horizontal;
    if (split_->orientation() == wanted) {
        // The wanted layout is already there, so the command lets the user move the divider with
        // the keyboard instead.
        KeyboardSplit::Start(split_);
    } else {
        split_->setOrientation(wanted);
        for (int i = 0; i < split_->count(); ++i) split_->widget(i)->show();
        const int extent = wanted == Qt::Vertical ? split_->height() : split_->width();
        // The second pane gets the remainder, so no pixel is lost: 601 is split into 300 and 301.
        split_->setSizes({extent / 2, extent - extent / 2});
    }
    StoreWindowBits();
    // The ribbon's radio marks follow the layout (a click on the marked one would clear it).
    if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
}

void CInflView::OnUpdateSplit(fw::CommandState& state) {
    state.Enable(true);
    state.SetCheck(state.id == kCommandHorizontalSplit ? HasTwoRows() : !HasTwoRows());
}

// Puts up to three formats on the clipboard: the nodes as a block for this program, when a current
// node is selected, and always the visible diagram as a bitmap and as a vector picture for others.
void CInflView::CopyToClipboard(bool cut) {
    auto* mime = new QMimeData;
    if (current_node(*doc_)) {
        // Copied nodes end the move of a get/pay marked by a cut.
        if (!cut) doc_->cut_get_pay_branch = nullptr;
        NodeClipboardSource source;
        source.model_key = doc_->key;
        // The workspace's address serves only as a number to compare: PasteFromClipboard gives its
        // own in the same way, so the reader can tell whether both ends belong to one workspace.
        // It must not be turned back into a pointer.
        source.workspace_identity = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(doc_->workspace));
        const std::vector<unsigned char> block = write_nodes_clipboard(*doc_, source);
        if (!block.empty())
            mime->setData(QString::fromLatin1(kNodesMimeType),
                          QByteArray(reinterpret_cast<const char*>(block.data()), static_cast<int>(block.size())));
    }
    mime->setData(QStringLiteral("image/png"), diagram_png(*canvas_));
    mime->setData(QStringLiteral("image/svg+xml"), diagram_svg(*canvas_));
    // The clipboard takes over the QMimeData and deletes it, so it must not be freed or used after
    // this.
    QApplication::clipboard()->setMimeData(mime);
}

void CInflView::PasteFromClipboard() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime || !mime->hasFormat(QString::fromLatin1(kNodesMimeType))) return;
    const QByteArray data = mime->data(QString::fromLatin1(kNodesMimeType));
    const std::vector<unsigned char> block(data.begin(), data.end());
    NodeClipboardSource here;
    here.model_key = doc_->key;
    here.workspace_identity = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(doc_->workspace));
    // Saved before the nodes are read, as the old state is gone afterwards. If nothing was read or
    // reading failed, the step is cancelled again, so Undo has no entry without effect.
    save_drawing_undo(*doc_, "Paste Node(s)");
    try {
        if (read_nodes_clipboard(*doc_, block, here) == 0) cancel_drawing_undo(*doc_);
    } catch (const JovError&) {
        cancel_drawing_undo(*doc_);
        return;
    }
    // With bit 0x2 of infl_vis_flags the pasted nodes are put on the grid, after the undo step was
    // saved, so a single Undo takes back both.
    if (doc_->infl_vis_flags & 0x2) doc_->SnapToGrid(false);
    Changed();
    canvas_->update();
}

void CInflView::OnEditCommand(int id) {
    if (!doc_) return;
    // One handler for all edit commands: a failure in any of them ends the command, and the
    // repaint below still takes place.
    try {
        switch (id) {
        case kEditClear:
            if (delete_selected_items(*doc_)) Changed();
            break;
        case kEditCopy:
        case kEditCut: CopyToClipboard(id == kEditCut); break;
        case kEditPaste: PasteFromClipboard(); break;
        case kEditSelectAll: doc_->SelectAll(true); break;
        case kTextFind:
        case kTextFindNext:
        case kTextReplace: {
            CModelFindDlg dialog(*doc_, id == kTextReplace, [this] { canvas_->update(); }, this);
            dialog.exec();
            // Replacing may have changed texts, and the dialog does not report it, so the change
            // is announced in any case.
            Changed();
            break;
        }
        default: break;
        }
    } catch (const JovError&) {
        // Shown when raised; the command ends and the diagram is redrawn as it left the model.
    }
    canvas_->update();
}

void CInflView::OnZoomCommand(int id) {
    if (!doc_) return;
    switch (id) {
    case kCommandZoomIn: canvas_->ZoomBy(fw::kZoomInStep); break;
    case kCommandZoomOut: canvas_->ZoomBy(fw::kZoomOutStep); break;
    case kCommandZoomFull: canvas_->ZoomFull(); break;
    case kCommandZoomPrevious:
        // With Shift the last two steps are undone.
        canvas_->ZoomPrevious((QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0);
        break;
    case kCommandZoomTo: {
        const int current = canvas_->ZoomPercent();
        const int chosen = shell_.AskZoom(current);
        // ZoomBy takes a factor on the present zoom: from 0.5 to 75 percent it is 75 / 50 = 1.5. A
        // result of 0 or less, or the percentage already shown, changes nothing, and the test of
        // infl_zoom keeps the division from a zero.
        if (chosen > 0 && chosen != current && doc_->infl_zoom > 0) canvas_->ZoomBy(chosen / (doc_->infl_zoom * 100.0));
        break;
    }
    default:
        // The remaining command is actual size: the factor 1 / zoom brings the zoom back to 1, for
        // example 1 / 0.5 = 2.
        if (doc_->infl_zoom > 0) canvas_->ZoomBy(1.0 / doc_->infl_zoom);
        break;
    }
    // The canvas is asked again because the zoom reached may differ from the one requested.
    shell_.ShowZoom(canvas_->ZoomPercent());
}

void CInflView::OnLayoutCommand(int id) {
    if (!doc_) return;
    try {
        switch (id) {
        case kCommandUnconstrained:
        case kCommandTopToBottom:
        case kCommandLeftToRight: {
            const ArrangeMode mode = id == kCommandTopToBottom  ? ArrangeMode::kTopToBottom
                                     : id == kCommandLeftToRight ? ArrangeMode::kLeftToRight
                                                                 : ArrangeMode::kFree;
            // Saved before the layout starts, so that Undo also takes back one that was cancelled
            // halfway.
            save_drawing_undo(*doc_, "Arrange");
            // A cancelled layout leaves the nodes where it stopped.
            shell_.RunWithCancel([this, mode] { arrange_diagram(*doc_, mode); }, kArrangingMessage);
            // The nodes may now lie anywhere, so the zoom is fitted to the whole diagram.
            canvas_->ZoomFull();
            shell_.ShowZoom(canvas_->ZoomPercent());
            Changed();
            break;
        }
        case kCommandAlign:
        case kCommandAlignHorizontal:
            if (align_selection(*doc_, id == kCommandAlignHorizontal)) Changed();
            break;
        case kCommandSnapToGrid:
            // Nodes may have moved, so the arcs of every node are invalidated below; draw_diagram
            // then computes new paths for them.
            if (doc_->SnapToGridIfSet(true, true)) Changed();
            for (int k = 0; k < kNodeKindCount; ++k)
                for (ModelNode* n = doc_->node_first[k]; n; n = n->next) invalidate_node_arcs(n);
            break;
        case kCommandAddText: {
            bool ok = false;
            const QString text = QInputDialog::getMultiLineText(this, QStringLiteral("Text Block"),
                                                                QStringLiteral("Text:"), QString(), &ok);
            // Cancelling and confirming an empty text both leave the model alone.
            if (!ok || text.isEmpty()) break;
            QByteArray utf8 = text.toUtf8();
            std::string value(utf8.constData(), static_cast<std::size_t>(utf8.size()));
            std::string crlf;
            // Text blocks hold CR LF line ends, while Qt gives a single LF: "a\nb" becomes
            // "a\r\nb".
            for (char c : value) {
                if (c == '\n') crlf += '\r';
                crlf += c;
            }
            place_text_block(*doc_, crlf, 0, 0);
            Changed();
            break;
        }
        case kCommandBorder:
            if (TextBlock* b = current_text_block(*doc_)) {
                // The flag is flipped in place, so the old state has to be saved first.
                save_drawing_undo(*doc_, "Text Block Border");
                b->flags ^= kBlockBorder;
                doc_->UpdateStatusFlags(0, 0, 1, 1);
                Changed();
            }
            break;
        case kCommandShowTips:
            shell_.SetTips(!shell_.TipsOn());
            // The setting belongs to the shell; the canvas has its own copy, which must follow.
            canvas_->tips = shell_.TipsOn();
            break;
        default: break;
        }
    } catch (const JovError&) {
        // Shown when raised; the command ends and the diagram is redrawn as it left the model.
    }
    canvas_->update();
}

void CInflView::OnChangeType(int id) {
    // A current node is required to start, though the change then applies to the selected nodes as
    // a whole.
    if (!doc_ || !current_node(*doc_)) return;
    const int changed = change_selected_node_types(*doc_, id);
    if (changed > 0) Changed();
    canvas_->update();
}

// Makes a new model from this one and the source and returns it, or null when the combination was
// refused or the copy could not be made. The source goes in as written records:
// write_model_records turns it into bytes, and read_model_records adds them to the copy.
CDrawDoc* CInflView::CombineWith(CDrawDoc& source) {
    CJovDoc* workspace = Workspace();
    if (workspace == nullptr) return nullptr;
    if (source.IsEmpty(false, false)) {
        show_warning(kNothingToCombine);
        return nullptr;
    }
    // A model holds one strategy table at most, so two models that each have one cannot be joined.
    if (has_strategy_table(source) && has_strategy_table(*doc_)) {
        show_warning(kTwoStrategyTables);
        return nullptr;
    }
    // The combination goes into a copy of this model; this model itself never changes.
    auto made = make_document<CDrawDoc>(workspace);
    // The pointer is taken before ownership moves to the workspace; from then on it is valid until
    // CloseDocument.
    CDrawDoc* target = made.get();
    workspace->AddDocument(std::move(made));
    try {
        target->CopyFrom(*doc_);
    } catch (const JovError&) {
        // The error has been shown; the copy that could not be completed leaves the workspace.
        workspace->CloseDocument(target);
        show_warning(kCannotDuplicateToCombine);
        return nullptr;
    } catch (const std::bad_alloc&) {
        workspace->CloseDocument(target);
        show_warning(kCannotDuplicateToCombine);
        return nullptr;
    }
    // The copy gets a key of its own in the workspace, where outputs are looked up by a model's
    // key.
    target->key = workspace->NewSubDocKey();
    // The copy keeps an undo level of its own from before the combination, so that Undo in
    // its window gives back the model as it was copied.
    if (!target->undo_ring && target->kind_flags == 0)
        make_drawing_undo(*target, drawing_undo_level_count(document_settings.draw_undo_levels));
    save_drawing_undo(*target, kCombineUndoCaption);
    target->doc_flags &= ~kDocDefaultTree;
    try {
        const std::uint32_t source_flags = source.doc_flags;
        // The flag is cleared only while the records are written, so that it does not travel with
        // them. Both the normal way and the exception put the source's flags back.
        source.doc_flags &= ~kDocDefaultTree;
        std::vector<unsigned char> bytes;
        try {
            bytes = write_model_records(source, kWorkspaceVersion);
        } catch (...) {
            source.doc_flags = source_flags;
            throw;
        }
        source.doc_flags = source_flags;
        // Key and flags are kept aside because the records read next bring the source's own; the
        // copy has to remain the document the workspace knows.
        const std::int32_t key = target->key;
        const std::uint32_t flags = target->doc_flags;
        ModelReadOptions options;
        options.combine = true;
        read_model_records(*target, bytes.data(), bytes.size(), kWorkspaceVersion, options);
        target->doc_flags = flags;
        target->key = key;
        target->modified_time = doc_->modified_time = current_time();
        show_warning(kModelsCombined);
    } catch (const JovError&) {
        // Shown when raised; the copy stays in the workspace as far as it was combined.
    }
    // A model "A" and a source "B" propose "A combined with B"; the workspace makes the final name
    // from it.
    target->title = workspace->GetDefaultSubDocName(target, doc_->title + " combined with " + source.title, false);
    shell_.WorkspaceChanged();
    return target;
}

void CInflView::OnModelCommand(int id) {
    if (!doc_) return;
    CJovDoc* workspace = Workspace();
    // Edit needs no workspace and comes first; the program is next, and whatever id is left means
    // combining.
    if (id == kCommandEditObject) {
        ModelNode* n = current_node(*doc_);
        if (!n) {
            // "Select Node": the chosen node becomes the selection, then its definition opens.
            const NodeChoices choices = node_choices(*doc_, false, std::string());
            const int chosen = choices.lines.empty()
                                   ? -1
                                   : shell_.ChooseFromList(node_choice_caption(NodeChoicePurpose::kSelect, false),
                                                          choices.lines, kSelectNodeHelpTopic);
            // A cancelled list and an index out of range both end the command before the selection
            // is touched.
            if (chosen < 0 || chosen >= static_cast<int>(choices.nodes.size())) return;
            n = choices.nodes[static_cast<std::size_t>(chosen)];
            // The chosen node replaces the selection, so that the commands which act on the
            // current node find it.
            doc_->ClearSelection();
            doc_->Select(kSelNode, n, true);
            canvas_->update();
        }
        DefineNode(*n, id);
        return;
    }
    if (id == kCommandProgramFromModel) {
        if (CEditTextDoc* program = host_.ConvertToProgram(*doc_)) {
            shell_.WorkspaceChanged();
            host_.ShowProgram(*program);
        }
        return;
    }
    if (workspace == nullptr) return;
    std::vector<CDrawDoc*> others;
    std::vector<std::string> titles;
    for (const auto& d : workspace->documents())
        if (auto* m = dynamic_cast<CDrawDoc*>(d.get());
            m && m != doc_ && m->kind_flags == 0 && !(m->doc_flags & kDocGlobalDrivers)) {
            // Both lists grow together, so the position chosen among the titles is also the
            // position of the model.
            others.push_back(m);
            titles.push_back(m->title);
        }
    if (others.empty()) {
        show_warning(kNoOtherModels);
        return;
    }
    // CombineWith clears kDocDefaultTree in the combined model, so the user is asked before
    // choosing a partner.
    if ((doc_->doc_flags & kDocDefaultTree) && !ask_yes_no(kNoDefaultTreeAfterCombine)) return;
    const int chosen = shell_.ChooseFromList("Select Model", titles);
    if (chosen < 0 || chosen >= static_cast<int>(others.size())) return;
    CombineWith(*others[static_cast<std::size_t>(chosen)]);
}

void CInflView::OnPrint(int id) {
    if (!doc_) return;
    const fw::PrintMargins margins = shell_.PageMargins();
    try {
        fw::run_print_dialog(
            id == kFilePrintPreview, [&](QPrinter& printer) { print_model_diagram(printer, *doc_, margins); }, this);
    } catch (const JovError&) {
        // Shown when raised; printing ends there and the window stays as it was.
    }
    // Printing has cleared the measured flag of the nodes; this repaint measures them for the
    // screen again.
    canvas_->update();
}

void CInflView::OnZoomSlider(int percent) {
    // Written so that a zoom of 0, a negative one and a NaN are all turned away before the
    // division.
    if (!doc_ || !(doc_->infl_zoom > 0)) return;
    const double current = doc_->infl_zoom * 100.0;
    // A slider at 150 with a zoom of 1.2 gives 150 / 120 = 1.25.
    const double factor = percent / current;
    // A factor of exactly 1 is left out, so the slider's echo of the present value causes no
    // further zoom step.
    if (factor != 1.0) canvas_->ZoomBy(factor);
    shell_.ShowZoom(canvas_->ZoomPercent());
}

void CInflView::OnHideCommand(int id) {
    if (!doc_) return;
    const bool hide = id == kCommandHideNodes;
    std::vector<ModelNode*> nodes;
    // Only hiding can work on a selection; unhiding, and hiding without selected nodes, let the
    // user choose from a list.
    if (hide && doc_->CountSelectedNodes(true) != 0) {
        // A selected node that may not be hidden is passed over without a message.
        for (SelectionEntry* e = doc_->sel_first; e; e = e->next)
            if (e->kind == kSelNode && hide_candidate(static_cast<ModelNode*>(e->item)))
                nodes.push_back(static_cast<ModelNode*>(e->item));
    } else {
        const std::vector<ModelNode*> candidates = hide_candidates(*doc_, hide);
        if (candidates.empty()) return;
        std::vector<std::string> names;
        for (const ModelNode* n : candidates) names.push_back(n->GetName(false));
        // The list answers with positions in names, which match those in candidates; positions
        // outside it are ignored.
        for (int chosen : shell_.ChooseSeveralFromList(hide ? "Hide Nodes" : "Unhide Nodes", names))
            if (chosen >= 0 && chosen < static_cast<int>(candidates.size()))
                nodes.push_back(candidates[static_cast<std::size_t>(chosen)]);
    }
    // Tree and host are told only if the state of a node really changed.
    if (set_nodes_hidden(*doc_, nodes, hide)) Changed();
    canvas_->update();
}

void CInflView::OnMemoryCommand(int id) {
    if (!doc_) return;
    CJovDoc* workspace = Workspace();
    try {
        switch (id) {
        case kClearMemory:
            // A portfolio model's results are the portfolio's risk-profile data.
            if ((doc_->doc_flags & kDocTakeAttributes) && workspace != nullptr && portfolio_of(*workspace).ContainsModel(*doc_))
                portfolio_of(*workspace).ClearRiskProfileData(*workspace, true);
            else
                clear_model_results(*doc_, doc_->run_options.clear_outputs_silently == 0, true, true, false, true);
            break;
        case kClearOutput:
        case kClearOutputSilently:
            if (workspace != nullptr && (doc_->HasMemoryToClear() || workspace->ModelHasOutputs(doc_->key)))
                workspace->DeleteModelOutputs(doc_, doc_->key, id == kClearOutput, false);
            shell_.WorkspaceChanged();
            break;
        // The other ids of this handler are settings pages, which the host opens by their command
        // id.
        default: host_.SettingsSheet(*doc_, id); break;
        }
    } catch (const JovError&) {
        // Shown by the error path.
    }
    // Whether the clear commands are enabled depends on the results that may just have gone, so
    // their states are worked out again, also after an error.
    if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
}

}  // namespace jov
