/*
 * Ties a fault tree's canvas to the application around it: scroll bars, command routing and
 * states, dialogs, printing, pictures and the context menu. The constructor gives the canvas
 * callbacks for what needs a dialog or the host, and listens to its signals. Commands arrive
 * through the table in Commands(); an edit typically saves an undo step, changes the document,
 * lays out or repaints the canvas, and ends in Changed(), which tells the host and refreshes
 * command states. The view also observes the workspace: when the tree is removed or the workspace
 * closes, Detach() clears doc_, which is why command handlers test it first.
 */
#include "faulttree/ui/ft_view.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPrinter>
#include <QSvgGenerator>
#include <QGridLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <utility>
#include <cstdlib>
#include <set>

#include "core/command_ids.h"
#include "core/errors.h"
#include "faulttree/convert/conversion.h"
#include "faulttree/io/ft_data.h"
#include "framework/application.h"
#include "framework/frame.h"
#include "workspace/workspace.h"
#include "faulttree/ui/ft_canvas.h"
#include "faulttree/ui/ft_dialogs.h"
#include "faulttree/ui/ft_print.h"
#include "faulttree/ui/ft_view_text.h"

namespace jov::ft {

namespace {

// Blank border around exported pictures, in logical units; pictures are rendered unscaled, so it
// is also 10 pixels of a PNG.
constexpr int kPictureMargin = 10;
// The fixed range of the scroll bars.
constexpr int kScrollRange = 32000;

// Commands of other windows that do not apply to a fault tree.
constexpr int kDisabledCommands[] = {
    kCommandAddNode, kCommandAddDiscreteChance, kCommandAddContinuousChance, kCommandAddValue,
    kCommandAddControlled, kCommandAddArc, kCommandArcsFromFormulas, kCommandBend, kCommandStraighten,
    kCommandAlignHorizontal, kCommandAlign, kCommandDefaultTree, kCommandEditDefinition,
};

}  // namespace

// Accepts fault trees that stand on their own. A tree flagged kDocOwnedByModel is turned away, as
// is a document of another type, for which the cast gives null.
fw::DocTemplate::Matcher fault_tree_matcher() {
    return [](const CJovSubDoc& d) {
        const auto* tree = dynamic_cast<const CFaultTreeDoc*>(&d);
        return tree != nullptr && !(tree->m_flags & kDocOwnedByModel);
    };
}

// The factory keeps references to the shell and the host, so both must outlive it and the views it
// makes.
fw::DocTemplate::ViewFactory fault_tree_view_factory(fw::Shell& shell, FaultTreeHost& host) {
    return [&shell, &host](fw::Document& d) -> fw::View* { return new CFaultTreeView(&d, shell, host); };
}

// Null when no view is active or the active one is of another type.
CFaultTreeView* ActiveFaultTreeView(fw::MainFrameBase& frame) { return dynamic_cast<CFaultTreeView*>(frame.ActiveView()); }

fw::View* show_fault_tree_view(fw::MainFrameBase& frame, CFaultTreeDoc& tree) {
    return fw::ShowDocumentView<CFaultTreeView>(frame, tree);
}

// The document must hold a CFaultTreeDoc: doc_ is dereferenced below without a test, for the
// canvas, the title and the geometry.
CFaultTreeView::CFaultTreeView(fw::Document* document, fw::Shell& shell, FaultTreeHost& host, QWidget* parent)
    : fw::View(document, parent),
      doc_(dynamic_cast<CFaultTreeDoc*>(document->SubDoc())),
      shell_(shell),
      host_(host) {
    setObjectName(QStringLiteral("FaultTreeView"));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    canvas_ = new FaultTreeCanvas(*doc_, this);
    canvas_->setObjectName(QStringLiteral("FaultTreeCanvas"));
    layout->addWidget(canvas_, 0, 0);
    // Walks over the addresses of both members, so one body creates each bar and stores it: the
    // vertical one right of the canvas, the horizontal one below it.
    for (QScrollBar** bar : {&hbar_, &vbar_}) {
        const bool vertical = bar == &vbar_;
        *bar = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, this);
        (*bar)->setObjectName(vertical ? QStringLiteral("FaultTreeVScroll") : QStringLiteral("FaultTreeHScroll"));
        layout->addWidget(*bar, vertical ? 0 : 1, vertical ? 1 : 0);
        QScrollBar* const b = *bar;
        // Listens to the user's actions rather than to value changes, because the canvas owns the
        // position. Dragging the thumb has no case of its own and stays kScrollThumbTrack.
        connect(b, &QAbstractSlider::actionTriggered, this, [this, b, vertical](int action) {
            int code = kScrollThumbTrack;
            switch (action) {
            case QAbstractSlider::SliderSingleStepSub: code = kScrollLineUp; break;
            case QAbstractSlider::SliderSingleStepAdd: code = kScrollLineDown; break;
            case QAbstractSlider::SliderPageStepSub: code = kScrollPageUp; break;
            case QAbstractSlider::SliderPageStepAdd: code = kScrollPageDown; break;
            case QAbstractSlider::SliderToMinimum: code = kScrollTop; break;
            case QAbstractSlider::SliderToMaximum: code = kScrollBottom; break;
            default: break;
            }
            // Qt emits actionTriggered with sliderPosition already moved but the value not yet
            // set. The refresh therefore waits for the event loop; done at once, it would be
            // overwritten when Qt applies the value.
            canvas_->Scroll(vertical, code, b->sliderPosition());
            // The bar shows where the drawing now is, not where the action put the thumb.
            QTimer::singleShot(0, this, [this] { UpdateScrollBars(); });
        });
    }
    connect(canvas_, &FaultTreeCanvas::ExtentsChanged, this, [this] { UpdateScrollBars(); });
    // The canvas reaches dialogs and the host through these callbacks. They capture this view,
    // which is also the canvas's parent, and read doc_ and the shell when called, not when set.
    canvas_->define_node = [this](FaultTreeNode& node, int command) { return DefineNode(node, command); };
    canvas_->edit_text = [this] { EditText(); };
    canvas_->tips_enabled = [this] { return shell_.TipsOn(); };
    // Lets the user pick a module either from the open candidates or from a library file. The two
    // take_ callbacks vet a choice while the dialog runs; the result is read after it closes, and
    // null means nothing was chosen.
    canvas_->choose_module = [this](const std::vector<CFaultTreeDoc*>& candidates) -> CFaultTreeDoc* {
        std::vector<std::string> titles;
        for (const CFaultTreeDoc* t : candidates) titles.push_back(t->title);
        // The library files read so far (entry 0 is the workspace's own file).
        std::vector<std::string> libraries;
        for (std::size_t i = 1; i < ft_archive_state.libraries.size(); ++i) {
            const FtLibrary& lib = ft_archive_state.libraries[i];
            // The alternative path is listed in place of the stored one when there is one.
            libraries.push_back(lib.alt_path.empty() ? lib.path : lib.alt_path);
        }
        CFTModuleDlg dialog(titles, this, libraries);
        // Checks the intervals of the chosen candidate against this tree. An index outside the
        // list skips the check and returns true; the range test after the dialog then turns it
        // into null.
        dialog.take_local = [this, &candidates](int k) {
            return !doc_ || k < 0 || k >= static_cast<int>(candidates.size()) ||
                   accept_module_intervals(*candidates[static_cast<std::size_t>(k)], *doc_);
        };
        // Set only once a library module has passed all its checks. After an accepted dialog it
        // takes precedence over the index from Chosen().
        CFaultTreeDoc* from_library = nullptr;
        dialog.take_library = [this, &from_library](const std::string& path, int position) {
            if (!doc_ || !workspace_) return false;
            CFaultTreeDoc* module = nullptr;
            // The documents open before the library is read. They tell a module loaded just for
            // this choice from one that was open already and must stay open if the intervals are
            // refused.
            std::set<const CJovSubDoc*> module_was_open;
            for (const auto& d : workspace_->documents()) module_was_open.insert(d.get());
            try {
                module = open_library_module(*workspace_, path, position);
            } catch (const JovError&) {
                return false;  // shown by the error path
            }
            if (!module) return false;
            // Whether embedding it would make a cycle, with the trees now open.
            std::vector<CFaultTreeDoc*> trees;
            // Collected after the module was opened, so that the module itself is among the trees
            // checked.
            for (const auto& d : workspace_->documents())
                if (auto* t = dynamic_cast<CFaultTreeDoc*>(d.get())) trees.push_back(t);
            doc_->CheckModuleTitles(true, trees);
            if (module->m_mode & kModeNotEmbeddable) {
                show_warning("Embedding this module would cause a cycle");
                return false;
            }
            // Refusing the intervals returns false with from_library still unset, so this module
            // cannot become the result.
            if (!accept_module_intervals(*module, *doc_)) {
                // A module read in for this choice goes again.
                if (module_was_open.count(module) == 0) workspace_->CloseDocument(module);
                return false;
            }
            from_library = module;
            return true;
        };
        // Cancelling gives null even if a library module had been accepted by take_library.
        if (dialog.exec() != QDialog::Accepted) return nullptr;
        if (from_library) {
            // The module read in joins the project tree.
            shell_.WorkspaceChanged();
            return from_library;
        }
        const int k = dialog.Chosen();
        // Covers a dialog accepted without a usable choice, such as index -1, as well as one past
        // the end of the candidates.
        return k >= 0 && k < static_cast<int>(candidates.size()) ? candidates[static_cast<std::size_t>(k)] : nullptr;
    };
    // Lets the user pick one input of a module. Null stands for a missing module as well as for a
    // cancelled dialog, so the canvas must handle it.
    canvas_->choose_module_input = [this](FaultTreeNode* module, FaultTreeInputLink* links) -> FaultTreeNode* {
        if (!module) return nullptr;
        CFTSelectModuleInput dialog(*module, links, canvas_, this);
        return dialog.exec() == QDialog::Accepted ? dialog.Chosen() : nullptr;
    };
    connect(canvas_, &FaultTreeCanvas::Changed, this, [this] { Changed(); });
    // A new selection does not alter the tree, so only the command states are refreshed and the
    // host is not told.
    connect(canvas_, &FaultTreeCanvas::SelectionChanged, this, [] {
        if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
    });
    connect(canvas_, &FaultTreeCanvas::ZoomChanged, this, [this](int percent) { shell_.ShowZoom(percent); });
    connect(canvas_, &FaultTreeCanvas::ContextMenuRequested, this, [this](const QPoint& at) { ContextMenu(at); });
    connect(canvas_, &FaultTreeCanvas::DeleteRequested, this, [this] { Delete(); });
    connect(canvas_, &FaultTreeCanvas::CollapseRequested, this, [this] { Collapse(); });
    setWindowTitle(QString::fromStdString(doc_->title));
    // A tree read from a file, or made by another window, takes the node sizes of this window.
    ft_update_geometry(*doc_);
    // The tree's own workspace comes first and the host's is the fallback. Registering as observer
    // is what brings OnDocumentEvent and OnWorkspaceClosing here; the destructor takes it back.
    workspace_ = doc_->workspace != nullptr ? doc_->workspace : host_.Workspace();
    if (workspace_) workspace_->AddObserver(this);
}

// workspace_ is null here if the workspace closed first, and then there is nothing to unregister
// from.
CFaultTreeView::~CFaultTreeView() {
    if (workspace_) workspace_->RemoveObserver(this);
    FtFindState& find = ft_find_state();
    // The find state lives outside the view and may still point at this tree. Rebuilding it from
    // three fields drops that pointer and the rest of the position, but keeps the options and the
    // last search.
    if (find.doc == doc_) find = FtFindState{find.flags, find.lastFind, find.hasLastFind};
}

// Copies the canvas's scroll state into both bars. The canvas is the source of the positions; the
// bars only display them, apart from the user actions they pass on.
void CFaultTreeView::UpdateScrollBars() {
    const std::pair<QScrollBar*, const ScrollBarState*> bars[] = {{hbar_, &canvas_->HorizontalBar()},
                                                                  {vbar_, &canvas_->VerticalBar()}};
    for (const auto& [bar, state] : bars) {
        // Keeps the bar from emitting signals while the program, not the user, moves it.
        const QSignalBlocker quiet(bar);
        // The range has to be set before the value, because setValue clamps to the current range.
        // A page of 8000 gives 0 to 24000; a page larger than the whole range gives 0 to 0.
        bar->setRange(0, std::max(0, kScrollRange - state->page));
        bar->setPageStep(std::max(1, state->page));
        bar->setValue(state->position);
    }
}

// Cuts the view loose from a tree that is going away while the window itself stays. The find state
// is reset before doc_ is cleared, since the comparison needs the old pointer.
void CFaultTreeView::Detach() {
    FtFindState& find = ft_find_state();
    if (find.doc == doc_) find = FtFindState{find.flags, find.lastFind, find.hasLastFind};
    doc_ = nullptr;
    canvas_->Detach();
}

// Reacts only to the removal of the tree shown here; events for other documents pass by.
void CFaultTreeView::OnDocumentEvent(DocumentEvent event, const CJovSubDoc* document) {
    if (event == DocumentEvent::kRemoved && doc_ && document == doc_) Detach();
}

// Forgets the workspace first, so the destructor does not call RemoveObserver on one that is gone.
// The tree is then dropped too, unless it was removed earlier.
void CFaultTreeView::OnWorkspaceClosing(CJovDoc&) {
    workspace_ = nullptr;
    if (doc_) Detach();
}

// Last step of an edit: the host hears of the change before the command states are recomputed, so
// the states reflect whatever the host did in response.
void CFaultTreeView::Changed() {
    if (!doc_) return;
    host_.TreeChanged(*doc_);
    if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
}

// Refreshes the title and repaints. It does not lay out again, so code that changes sizes or
// structure has to call Relayout() itself.
void CFaultTreeView::OnUpdate(fw::View*, int) {
    if (!doc_) return;
    setWindowTitle(QString::fromStdString(doc_->title));
    canvas_->update();
}

// The base class is called in all cases, also on deactivation and for a detached view.
void CFaultTreeView::OnActivateView(bool active) {
    if (active && doc_) shell_.ShowZoom(canvas_->ZoomPercent());
    // The tree shown becomes the workspace's main model, unless the workspace is busy.
    CJovDoc* workspace = host_.Workspace();
    // Testing mainModel against doc_ spares the workspace a refresh when the same tree is
    // activated again. Trees flagged kDocCutSets do not become the main model here.
    if (active && doc_ && workspace && workspace->opening == 0 && workspace->closing == 0 && workspace->busy == 0 &&
        workspace->mainModel != doc_ && !(doc_->m_flags & kDocCutSets)) {
        workspace->SetMainModel(doc_);
        shell_.WorkspaceChanged();
    }
    fw::View::OnActivateView(active);
}

// Runs the host's definition dialog for a node. Needs an attached tree, as doc_ is not tested.
// Only a confirmed definition leads to a new layout and to Changed(); otherwise false is returned
// and nothing is refreshed.
bool CFaultTreeView::DefineNode(FaultTreeNode& node, int command) {
    const bool ok = host_.DefineNode(*doc_, node, command);
    if (ok) {
        canvas_->Relayout();
        Changed();
    }
    return ok;
}

// ---- Commands --------------------------------------------------------------------------------

const fw::CommandTable& CFaultTreeView::Commands() const {
    // Built on the first call and shared by all views of this class, so it must hold nothing that
    // belongs to one view. What depends on the tree is decided in the handlers.
    static const fw::CommandTable table = [] {
        fw::CommandTable t;
        const int add[] = {kCommandOrGate, kCommandAndGate, kCommandBinaryEvent, kCommandFaultTreeValue,
                           kCommandModuleRef, kCommandAddText};
        for (int id : add) t.OnRange(id, id, &CFaultTreeView::OnAddCommand);
        for (int id : {kCommandAddConnection, kCommandNotConnection, kCommandConnectionsFromFormulas})
            t.OnRange(id, id, &CFaultTreeView::OnConnectionCommand);
        for (int id : {kEditCopy, kEditPaste, kEditClear, kEditSelectAll, kCommandFaultTreeEdit,
                       kCommandFaultTreeEditText, kCommandBorder, kCommandSelectSubtree, kCommandRedraw})
            t.OnRange(id, id, &CFaultTreeView::OnEditCommand);
        for (int id : {kCommandAutoArrange, kCommandMiniNotGates, kCommandShowAnnotations, kCommandSeriesMarks})
            t.OnRange(id, id, &CFaultTreeView::OnToggleCommand);
        for (int id : {kCommandArrange, kCommandCollapseNode, kCommandGatesOnly, kCommandAlterAll,
                       kCommandValueReport, kCommandSnapToGrid})
            t.OnRange(id, id, &CFaultTreeView::OnTreeCommand);
        // Registers a span of ids, so it relies on their numeric order: an id inserted between
        // these two would reach OnMarkerCommand as well. The zoom range below works the same way.
        t.OnRange(kCommandRemoveMarker, kCommandRemoveAll, &CFaultTreeView::OnMarkerCommand);
        for (int id : {kCommandEditLegend, kCommandShowLegend}) t.OnRange(id, id, &CFaultTreeView::OnMarkerCommand);
        t.OnRange(kCommandZoomIn, kCommandZoomActual, &CFaultTreeView::OnZoomCommand);
        for (int id : {kTextFind, kTextFindNext}) t.OnRange(id, id, &CFaultTreeView::OnFindCommand);
        for (int id : {kFilePrint, kFilePrintPreview}) t.OnRange(id, id, &CFaultTreeView::OnPrint);
        // The commands whose state OnUpdateCommand computes. The list is separate from the
        // handlers above: kEditSelectAll and kCommandSnapToGrid have a handler but no entry here,
        // while kCommandLongNames is here only to be greyed with an explanation.
        const int updated[] = {kCommandOrGate, kCommandAndGate, kCommandBinaryEvent, kCommandFaultTreeValue,
                               kCommandModuleRef, kCommandAddText, kCommandAddConnection, kCommandNotConnection,
                               kEditCopy, kEditPaste, kEditClear, kCommandFaultTreeEdit, kCommandFaultTreeEditText,
                               kCommandBorder, kCommandAutoArrange, kCommandMiniNotGates, kCommandShowAnnotations,
                               kCommandSeriesMarks, kCommandArrange, kCommandCollapseNode, kCommandGatesOnly,
                               kCommandAlterAll, kCommandValueReport, kCommandEditLegend, kCommandShowLegend,
                               kCommandRemoveMarker, kCommandRemoveAllOfType, kCommandRemoveAll, kTextFind,
                               kTextFindNext, kRibbonAnnotationWidth, kRibbonAnnotationLines,
                               kCommandLongNames, kCommandSelectCutSet, kCommandConnectionsFromFormulas};
        for (int id : updated) t.OnUpdate(id, &CFaultTreeView::OnUpdateCommand);
        // The sixteen marker commands must stay numbered in one run, both for this loop and for
        // the range test at the end of OnUpdateCommand.
        for (int id = kCommandMarker1; id <= kCommandMarker16; ++id) t.OnUpdate(id, &CFaultTreeView::OnUpdateCommand);
        for (int id : kDisabledCommands) t.OnUpdate(id, &CFaultTreeView::OnUpdateDisabled);
        return t;
    }();
    return table;
}

void CFaultTreeView::OnUpdateDisabled(fw::CommandState& state) {
    state.EnableOr(false, QStringLiteral("Not available for a fault tree."));
}

// Decides for one command whether it is enabled and checked, with the reason to show when it is
// not enabled. A detached view disables each command that asks here.
void CFaultTreeView::OnUpdateCommand(fw::CommandState& state) {
    if (!doc_) {
        state.EnableOr(false, QStringLiteral("The fault tree is no longer in the workspace."));
        return;
    }
    CFaultTreeDoc& d = *doc_;
    // A document flagged kDocCircuit is shown as a circuit diagram, where commands that depend on
    // the tree layout are refused.
    const bool tree_form = !(d.m_flags & kDocCircuit);
    const bool editable = canvas_->Editable();
    const bool busy = canvas_->Busy();
    const QString read_only = QStringLiteral("This fault tree cannot be edited here.");
    // The reason depends on the cause: in a tree that cannot be edited, asking for a selection
    // would send the user the wrong way.
    const QString need_node = editable ? QStringLiteral("Select a node first.") : read_only;
    const QString circuit = QStringLiteral("Not available while the circuit diagram is shown.");
    switch (state.id) {
    case kCommandOrGate:
    case kCommandAndGate:
    case kCommandBinaryEvent:
    case kCommandFaultTreeValue:
    case kCommandAddText:
    case kCommandModuleRef:
    case kCommandGatesOnly:
    case kCommandAlterAll: state.EnableOr(editable, read_only); break;
    case kCommandAddConnection: state.EnableOr(editable && d.CountSelectedNodes(false) >= 1, need_node); break;
    case kCommandConnectionsFromFormulas: state.EnableOr(editable, read_only); break;
    case kCommandNotConnection: {
        const int selected = d.CountSelectedConnections(false);
        const FaultTreeConnection* c = d.m_pCurConn;
        // A connection from a value node cannot be complemented on its own. With two or more
        // connections selected the command stays enabled, whatever the current one comes from.
        const bool on = c && editable && !(selected <= 1 && c->source->kind == kValueNode);
        state.EnableOr(on, editable ? QStringLiteral("Select a connection that does not come from a value node.")
                                    : read_only);
        bool all = true;
        for (const FaultTreeConnection* k = d.m_connHead; k; k = k->next)
            if ((k->flags & kConnSelected) && !(k->flags & kConnNegated)) all = false;
        // With fewer than two selected, the mark follows the current connection. With more, all
        // selected ones must be negated: two negated out of three leaves the command unchecked.
        state.SetCheck(on && (selected < 2 ? (c->flags & kConnNegated) != 0 : all));
        break;
    }
    case kEditCopy: state.EnableOr(tree_form, circuit); break;
    case kEditPaste: {
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        // Looks only at whether the clipboard offers the fault-tree format; the data itself is not
        // read here.
        state.EnableOr(editable && mime && mime->hasFormat(QString::fromLatin1(kFaultTreeMimeType)),
                       editable ? QStringLiteral("The clipboard holds no fault-tree nodes.") : read_only);
        break;
    }
    case kEditClear:
        state.EnableOr(editable && (d.m_pCurNode || d.m_pCurConn || d.m_pCurText),
                       editable ? QStringLiteral("Select a node, connection or text block first.") : read_only);
        break;
    case kCommandFaultTreeEdit: state.EnableOr(editable && d.m_pCurNode, need_node); break;
    case kCommandFaultTreeEditText:
    case kCommandBorder:
        state.EnableOr(editable && d.m_pCurText, editable ? QStringLiteral("Select a text block first.") : read_only);
        if (state.id == kCommandBorder) state.SetCheck(d.m_pCurText && (d.m_pCurText->flags & kTextBorder));
        break;
    case kCommandAutoArrange:
    case kCommandMiniNotGates:
    case kCommandShowAnnotations:
    case kCommandSeriesMarks: {
        const std::uint32_t bit = state.id == kCommandAutoArrange      ? kDocAutoArrange
                                  : state.id == kCommandMiniNotGates   ? kDocMiniatureNots
                                  : state.id == kCommandShowAnnotations ? kDocShowAnnotations
                                                                        : kDocSeriesMarks;
        state.EnableOr(tree_form, circuit);
        state.SetCheck(tree_form && (d.m_flags & bit));
        break;
    }
    case kCommandArrange: state.EnableOr(tree_form, circuit); break;
    case kCommandCollapseNode: {
        const FaultTreeNode* n = d.m_pCurNode;
        // A collapsed node qualifies even when ft_has_inputs says no, so that it can be expanded
        // again. References are excluded.
        const bool can = tree_form && !busy && n && !n->IsReference() &&
                         ((n->flags & kNodeCollapsed) || ft_has_inputs(n));
        state.EnableOr(can, QStringLiteral("Select a node that has inputs."));
        state.SetCheck(n && (n->flags & kNodeCollapsed));
        break;
    }
    case kCommandValueReport: state.EnableOr(tree_form && d.m_nodeHead, QStringLiteral("The fault tree has no nodes.")); break;
    case kCommandEditLegend:
    case kCommandRemoveAll: state.Enable(true); break;
    case kCommandShowLegend:
    case kCommandRemoveMarker:
    case kCommandRemoveAllOfType: {
        // A null legend disables all three commands, and the reason shown points to the command
        // that creates one.
        const FaultTreeTextBlock* legend = ft_legend_block(d, false);
        state.EnableOr(legend != nullptr, QStringLiteral("The fault tree has no legend yet: Edit Legend makes one."));
        // The flag means hidden, so the check mark is its opposite.
        if (legend && state.id == kCommandShowLegend) state.SetCheck(!(legend->flags & kTextHidden));
        break;
    }
    case kTextFind: state.EnableOr(tree_form, circuit); break;
    case kTextFindNext:
        state.EnableOr(tree_form && ft_find_state().hasLastFind, QStringLiteral("Nothing has been found yet."));
        break;
    case kRibbonAnnotationWidth:
    case kRibbonAnnotationLines:
        state.EnableOr(editable && (d.m_flags & kDocShowAnnotations), QStringLiteral("Show Annotations is off."));
        break;
    // Long names and the cut-set selection belong to the circuit windows (Circuit Diagram
    // opens one from here).
    case kCommandLongNames:
    case kCommandSelectCutSet:
        state.EnableOr(false, QStringLiteral("Open the circuit diagram (Circuit Diagram) to use this."));
        break;
    default:
        // Markers go on the current node, so one must exist. Other ids that end up here keep the
        // state they came with.
        if (state.id >= kCommandMarker1 && state.id <= kCommandMarker16) state.EnableOr(d.m_pCurNode != nullptr, need_node);
        break;
    }
}

// Starts placing a new item. Nothing is added to the tree here; the canvas goes on from
// StartPlacement().
void CFaultTreeView::OnAddCommand(int id) {
    if (!doc_) return;
    if (!canvas_->Editable()) return;
    if (id != kCommandModuleRef && canvas_->Busy()) return;
    // kCommandOrGate has no case below and relies on this starting value.
    std::int32_t kind = kOrGate;
    switch (id) {
    case kCommandAndGate: kind = kAndGate; break;
    case kCommandBinaryEvent: kind = kBinaryEvent; break;
    case kCommandFaultTreeValue: kind = kValueNode; break;
    case kCommandModuleRef: kind = kModuleNode; break;
    case kCommandAddText: kind = kAddTextBlock; break;
    default: break;
    }
    if (kind == kModuleNode) {
        const std::vector<CFaultTreeDoc*> trees = host_.FaultTrees();
        // Cleared first, so that a module left from an earlier command cannot pass the test below.
        // Placement starts only if the check succeeds and has set a module.
        doc_->m_pAddModule = nullptr;
        if (!doc_->CheckModuleTitles(false, trees) || !doc_->m_pAddModule) return;
    }
    canvas_->StartPlacement(kind);
    canvas_->setFocus();
}

void CFaultTreeView::OnConnectionCommand(int id) {
    if (!doc_) return;
    if (id == kCommandAddConnection)
        AddConnection();
    else if (id == kCommandConnectionsFromFormulas)
        ConnectFromFormulas();
    else
        ToggleNot();
}

// The undo step has to be saved before the tree changes, when it is not yet known whether any
// connection will be made. If none is, the step is cancelled, so that Undo does not offer an empty
// one.
void CFaultTreeView::ConnectFromFormulas() {
    if (!canvas_->Editable() || canvas_->Busy()) return;
    doc_->SaveUndo("Add Connections from Formulas");
    if (!ConnectReferencedNodes(*doc_)) {
        doc_->CancelUndo();
        return;
    }
    canvas_->Relayout();
    Changed();
}

void CFaultTreeView::OnEditCommand(int id) {
    if (!doc_) return;
    switch (id) {
    case kEditCopy: Copy(); break;
    case kEditPaste: Paste(); break;
    case kEditClear: Delete(); break;
    case kEditSelectAll: canvas_->SelectAll(); break;
    case kCommandFaultTreeEdit:
        // DefineNode needs a real node and does its own relayout and notification. The repaint
        // after it also runs when the dialog was cancelled.
        if (doc_->m_pCurNode && canvas_->Editable()) DefineNode(*doc_->m_pCurNode, kCommandFaultTreeEdit);
        canvas_->update();
        break;
    case kCommandFaultTreeEditText: EditText(); break;
    case kCommandBorder:
        if (doc_->m_pCurText && canvas_->Editable() && !canvas_->Busy()) {
            doc_->SaveUndo("Set Text Border");
            // The exclusive-or makes one command both set and remove the border; SaveUndo comes
            // first to capture the old state.
            doc_->m_pCurText->flags ^= kTextBorder;
            canvas_->update();
            doc_->UpdateStatusFlags(0, 0, 1, 1);
            Changed();
        }
        break;
    case kCommandSelectSubtree: {
        FaultTreeNode* n = doc_->m_pCurNode;
        if (canvas_->Busy() || !n || n->IsReference()) break;
        // Works as a toggle: a subtree that is already wholly selected is deselected. A single
        // node without inputs is left as it is unless several items are selected.
        if ((doc_->m_flags & kDocMultiSelect) || ft_has_inputs(n)) canvas_->SelectSubtree(n, !n->IsSubtreeSelected());
        // Recounts after the change, before the command states that depend on the selection are
        // refreshed by Changed().
        doc_->CountSelection(true, true);
        canvas_->update();
        Changed();
        break;
    }
    default: canvas_->update(); break;
    }
}

// Flips one display flag of the document. Circuit form is refused here as well as in
// OnUpdateCommand, so a routed command cannot bypass the disabled state.
void CFaultTreeView::OnToggleCommand(int id) {
    if (!doc_) return;
    if (doc_->m_flags & kDocCircuit) return;
    switch (id) {
    case kCommandAutoArrange:
        doc_->SaveUndo("Toggle Auto Arrange");
        doc_->m_flags ^= kDocAutoArrange;
        break;
    case kCommandMiniNotGates:
        doc_->SaveUndo("Toggle Miniature NOTs");
        doc_->m_flags ^= kDocMiniatureNots;
        break;
    case kCommandShowAnnotations:
        doc_->SaveUndo("Toggle Show Comments");
        doc_->m_flags ^= kDocShowAnnotations;
        // Annotations are part of what a node's box must hold, so the boxes of visible nodes are
        // recomputed before the relayout below uses them.
        for (FaultTreeNode* n = doc_->m_nodeHead; n; n = n->next)
            if (!(n->flags & kNodeHidden)) doc_->ComputeNodeBox(n);
        break;
    // Of the ids registered for this handler, only kCommandSeriesMarks gets here. It needs a
    // repaint but no new layout, hence the early return.
    default:
        doc_->m_flags ^= kDocSeriesMarks;
        canvas_->update();
        doc_->UpdateStatusFlags(0, 0, 1, 0);
        Changed();
        return;
    }
    canvas_->Relayout();
    doc_->UpdateStatusFlags(0, 0, 1, 0);
    Changed();
}

void CFaultTreeView::OnTreeCommand(int id) {
    if (!doc_) return;
    switch (id) {
    case kCommandArrange:
        if (doc_->m_flags & kDocCircuit) return;
        doc_->SaveUndo("Arrange");
        canvas_->AutoArrange();
        doc_->UpdateStatusFlags(0, 0, 1, 0);
        Changed();
        break;
    case kCommandCollapseNode: Collapse(); break;
    case kCommandGatesOnly: InvertGates(); break;
    case kCommandAlterAll: InvertFaultTree(); break;
    case kCommandValueReport: ValueReport(); break;
    case kCommandSnapToGrid:
        doc_->SnapToGrid(true);
        // The geometry is brought up to date after the nodes have moved and before the repaint, so
        // that the drawing follows the snapped positions.
        ft_update_geometry(*doc_);
        canvas_->update();
        doc_->UpdateStatusFlags(0, 0, 1, 0);
        Changed();
        break;
    default: break;
    }
}

// Prints or previews the tree. The page callback is handed to the dialog and draws with
// print_fault_tree; margins are read once, before the dialog opens.
void CFaultTreeView::OnPrint(int id) {
    if (!doc_) return;
    const fw::PrintMargins margins = shell_.PageMargins();
    // Printing only the selection is offered with two or more items selected, and chosen
    // beforehand when the last print took it; a preview shows the last choice.
    const bool preview = id == kFilePrintPreview;
    const bool several = (doc_->m_flags & kDocMultiSelect) != 0;
    // A remembered choice of the selection lapses once fewer than two items are selected.
    if (!several) print_selection_ = false;
    const fw::PagePrinter pages = [this, margins, preview, several](QPrinter& printer) {
        // A real print reads the range from the printer, because the user sets it in the dialog. A
        // preview has no such choice and uses the remembered one: after printing a selection, a
        // preview shows that selection too.
        const bool only =
            several && (preview ? print_selection_ : printer.printRange() == QPrinter::Selection);
        if (!preview) print_selection_ = only;
        print_fault_tree(printer, *canvas_, margins, only);
    };
    try {
        if (several && !preview)
            fw::run_print_dialog_with_selection(false, print_selection_, pages, this);
        else
            fw::run_print_dialog(preview, pages, this);
    } catch (const JovError&) {
        // shown by the error path
    }
}

void CFaultTreeView::OnZoomSlider(int percent) {
    // Ignores the slider while the canvas is busy, and values that are not a percentage above
    // zero.
    if (!doc_ || canvas_->Busy() || percent <= 0) return;
    canvas_->ZoomToPercent(percent);
}

void CFaultTreeView::OnZoomCommand(int id) {
    if (!doc_) return;
    int percent = 0;
    if (id == kCommandZoomTo) {
        // Only Zoom To asks for a number; zero or less ends the command. The other zoom commands
        // pass 0 and leave the canvas to work from the id.
        percent = shell_.AskZoom(canvas_->ZoomPercent());
        if (percent <= 0) return;
    }
    canvas_->OnZoom(id, percent);
}

// Applies a width or line count typed as text and returns true only if the tree changed. Widths
// run from 4 to 128, lines from 1 to 16.
bool CFaultTreeView::ApplyAnnotationSize(bool width, const std::string& text) {
    if (!doc_) return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    const long low = width ? 4 : 1, high = width ? 128 : 16;
    std::int32_t& target = width ? doc_->m_annotationChars : doc_->m_annotationLines;
    // strtol must consume the whole text: "12" passes, "12x" stops at the x and is refused. A
    // number too large for long comes back as the largest long and fails the upper limit.
    if (text.empty() || end == text.c_str() || *end != '\0' || value < low || value > high || value == target)
        return false;
    target = static_cast<std::int32_t>(value);
    // Metrics come first because the node boxes are computed from the new annotation size;
    // arranging or repainting follows once the boxes are right.
    canvas_->RecalcMetrics();
    for (FaultTreeNode* n = doc_->m_nodeHead; n; n = n->next)
        if (!(n->flags & kNodeHidden)) doc_->ComputeNodeBox(n);
    if (doc_->m_flags & kDocAutoArrange)
        canvas_->AutoArrange();
    else
        canvas_->update();
    doc_->UpdateStatusFlags(0, 0, 1, 1);
    Changed();
    return true;
}

// ---- Pictures --------------------------------------------------------------------------------

QByteArray CFaultTreeView::PicturePng(bool selection_only) {
    // Needs an attached tree. Geometry is updated first, because the size of the picture comes
    // from the drawing box.
    ft_update_geometry(*doc_);
    // A drawing of 200 by 100 gives an image of 220 by 120. Passing the grown box's top left
    // corner to Render puts that corner at pixel 0, 0.
    const QRect box = canvas_->DrawingBox().adjusted(-kPictureMargin, -kPictureMargin, kPictureMargin, kPictureMargin);
    QImage image(box.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
    // A new QImage has undefined contents, so the background must be filled before painting.
    image.fill(Qt::white);
    QPainter painter(&image);
    canvas_->Render(painter, box.topLeft(), selection_only);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Same box and margin as the PNG, written as vectors. The tree must be attached here too.
QByteArray CFaultTreeView::PictureSvg(bool selection_only) {
    ft_update_geometry(*doc_);
    const QRect box = canvas_->DrawingBox().adjusted(-kPictureMargin, -kPictureMargin, kPictureMargin, kPictureMargin);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(box.size());
    // View box and size are equal, so one logical unit of the drawing is one unit of the SVG.
    svg.setViewBox(QRect(QPoint(0, 0), box.size()));
    svg.setTitle(QString::fromStdString(doc_->title));
    svg.setDescription(QStringLiteral("Jov"));
    QPainter painter(&svg);
    canvas_->Render(painter, box.topLeft(), selection_only);
    // QSvgGenerator writes the document when painting ends, so this must come before the bytes are
    // returned.
    painter.end();
    return bytes;
}

// ---- Context menu ----------------------------------------------------------------------------

void CFaultTreeView::ContextMenu(const QPoint& global) {
    // The menu is built afresh each time from the current item, tried in the order node,
    // connection, text block; with none of them it offers to create something.
    if (!doc_) return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("FaultTreeContextMenu"));
    // Entries send their id through the application's routing instead of calling a handler, so
    // they act like the same command from elsewhere. The text after the tab is only the shortcut
    // shown.
    auto add = [&](const char* text, int id, bool enabled = true) {
        QAction* a = menu.addAction(QString::fromLatin1(text));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, [id] {
            if (fw::Application* app = fw::Application::Instance()) app->RouteCommand(id);
        });
        return a;
    };
    add("&Zoom Full\tCtrl+L", kCommandZoomFull);
    add("&Redraw\tCtrl+R", kCommandRedraw);
    add("&Circuit Diagram\tTab", kCommandCircuitDiagram, doc_->m_nodeHead != nullptr);
    menu.addSeparator();
    const bool editable = canvas_->Editable();
    if (doc_->m_pCurNode) {
        add("&Edit Definition...\tDblClk", kCommandFaultTreeEdit, editable);
        add("De&lete\tDel", kEditClear, editable);
        menu.addSeparator();
        add("Add Co&nnection...", kCommandAddConnection, editable);
        const FaultTreeNode* n = doc_->m_pCurNode;
        // Uses the same node test as OnUpdateCommand: a collapsed node can be expanded even if it
        // reports no inputs.
        QAction* collapse = add("Colla&pse\tCtrl+DblClk", kCommandCollapseNode,
                                !n->IsReference() && ((n->flags & kNodeCollapsed) || ft_has_inputs(n)));
        collapse->setCheckable(true);
        collapse->setChecked((n->flags & kNodeCollapsed) != 0);
        add("&Select Subtree\tCtrl+Shift+Clk", kCommandSelectSubtree);
    } else if (doc_->m_pCurConn) {
        add("&Delete\tDel", kEditClear, editable);
        // Judges the current connection alone, without counting the selected ones as
        // OnUpdateCommand does.
        add("Complement (&NOT)", kCommandNotConnection, editable && doc_->m_pCurConn->source->kind != kValueNode);
    } else if (doc_->m_pCurText) {
        add("&Edit Text", kCommandFaultTreeEditText, editable);
        add("&Delete Text\tDel", kEditClear, editable);
    } else {
        QMenu* create = menu.addMenu(QStringLiteral("Crea&te"));
        // Counterpart of add for the submenu, where one condition, an editable tree, governs all
        // entries.
        auto sub = [&](const char* text, int id) {
            QAction* a = create->addAction(QString::fromLatin1(text));
            a->setEnabled(editable);
            connect(a, &QAction::triggered, this, [id] {
                if (fw::Application* app = fw::Application::Instance()) app->RouteCommand(id);
            });
        };
        sub("&OR Gate...", kCommandOrGate);
        sub("&AND Gate...", kCommandAndGate);
        sub("&Binary Event...", kCommandBinaryEvent);
        sub("&Value...", kCommandFaultTreeValue);
        sub("&Text Block...", kCommandAddText);
        sub("&Connection\tShift+Clk", kCommandAddConnection);
        add("Embed &Module...", kCommandModuleRef, editable);
        menu.addSeparator();
        add("&Add/Edit Legend...", kCommandEditLegend);
    }
    // Blocks until the menu closes, so the local menu outlives its actions. The position is in
    // screen coordinates.
    menu.exec(global);
}

}  // namespace jov::ft
