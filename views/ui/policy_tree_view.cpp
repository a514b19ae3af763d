/*
 * Runs the window of a policy tree, which shows either the drawing or the text outline of the same
 * document. Signals from both pages lead to Select, which keeps the picked entry in doc_->current,
 * and the commands act on that entry. A command that changes what is shown alters the tree or the
 * document first and then calls Redraw, which lays out the drawing, refreshes the outline and
 * updates the commands. When the drawing does not fit in memory, the window falls back to the
 * outline. Changes made elsewhere arrive through the document's listener and end in OnUpdate.
 */
#include "views/ui/policy_tree_view.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QVBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QPrinter>
#include <QStackedWidget>
#include <new>
#include <set>
#include <vector>

#include "core/command_ids.h"
#include "core/errors.h"
#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "framework/application.h"
#include "framework/dialogs.h"
#include "framework/file_dialog.h"
#include "framework/text_print.h"
#include "framework/zoom_canvas.h"
#include "lang/compiled_model.h"
#include "results/distribution_document.h"
#include "results/results_lifecycle.h"
#include "runs/policy_tree.h"
#include "runs/prepare.h"
#include "views/ui/policy_expand_dialog.h"
#include "views/ui/policy_filter_dialog.h"
#include "views/ui/policy_summary_view.h"
#include "views/ui/policy_text_view.h"
#include "views/ui/policy_tree_canvas.h"
#include "platform/files.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The display option of each command: a set bit hides the values.
std::uint32_t option_bit(int id) {
    switch (id) {
    case kCommandShowObjectiveEvs: return kPolicyHideObjectiveEvs;
    case kCommandShowGetPays: return kPolicyHideGetPays;
    case kCommandShowAttributeEvs: return kPolicyHideAttributeEvs;
    case kCommandShowBranchProbs: return kPolicyHideBranchProbs;
    case kCommandShowJointProbs: return kPolicyHideJointProbs;
    default: return 0;
    }
}

// Model editing does not apply to a policy tree.
constexpr int kDisabledCommands[] = {
    kCommandAddControlledInstance, kCommandChangeToValue, kCommandChangeToDiscreteChance,
    kCommandChangeToContinuousChance, kCommandChangeTo, kCommandChangeToControlled, kRibbonMaxMin,
    kRibbonObjective, kCommandEditDefinition, kCommandAddValue, kCommandAddNode,
    kCommandAddDiscreteChance, kCommandAddContinuousChance, kCommandAddStrategyTable,
    kCommandAddInstance, kCommandAddChanceInstance, kCommandSum, kCommandDifference,
    kCommandProduct, kCommandDetach, kCommandSubtree, kCommandAddArc, kCommandArcsFromFormulas,
    kCommandBend, kCommandDefaultTree, kCommandSnapToGrid, kCommandAlignHorizontal, kCommandAlign,
    kCommandStraighten, kControlToLow, kControlToNominal, kControlToHigh, kControlToDefault,
    kCommandPortfolioModel, kCommandCombinedModel, kCommandLinkedNode,
    kCommandExcelInitializationLinked, kCommandJovProgramCalculationLinked,
    kCommandDatabaseInitializationLinked, kCommandEditGetPay, kRunSettings, kCommandEditLinks,
    kSensitivitySettings, kCommandUnconstrained, kCommandTopToBottom, kCommandLeftToRight,
    kCommandEditValues, kCommandChangeNodeType, kEditClearAll, kEditFind, kEditPasteLink,
    kEditRepeat, kEditReplaceAll, kEditReplace, kEditSelectAll, kCommandUndo, kEditRedo,
    kCommandEditObjective, kCommandEditObject, kCommandBorder,
};

}  // namespace

fw::DocTemplate::Matcher policy_tree_matcher() {
    return [](const CJovSubDoc& d) { return dynamic_cast<const CPolicyTreeDoc*>(&d) != nullptr; };
}

// The returned function keeps references to the shell and the host, so both must outlive it.
fw::DocTemplate::ViewFactory policy_tree_view_factory(fw::Shell& shell, PolicyViewHost& host) {
    return [&shell, &host](fw::Document& d) -> fw::View* { return new CDecPolicyView(&d, shell, host); };
}

// The document must hold a CPolicyTreeDoc, since doc_ is used right away; policy_tree_matcher
// accepts just that type.
CDecPolicyView::CDecPolicyView(fw::Document* document, fw::Shell& shell, PolicyViewHost& host, QWidget* parent)
    : fw::View(document, parent),
      doc_(dynamic_cast<CPolicyTreeDoc*>(document->SubDoc())),
      shell_(shell),
      host_(host) {
    scroll_ = new QScrollArea(this);
    scroll_->setBackgroundRole(QPalette::Base);
    // The canvas sets its own size from the extent and the zoom. If the scroll area resized it to
    // the viewport, there would be nothing to scroll.
    scroll_->setWidgetResizable(false);
    canvas_ = new PolicyTreeCanvas(*doc_, scroll_);
    scroll_->setWidget(canvas_);
    // Refers to the same tree object as the canvas, so an expansion in one page shows in the other
    // once its rows are refreshed.
    text_ = new PolicyTextView(doc_->tree, this);
    stack_ = new QStackedWidget(this);
    stack_->addWidget(scroll_);
    stack_->addWidget(text_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    connect(text_, &PolicyTextView::EntryPicked, this, [this](int entry) { Select(entry); });
    // Select has to come first, because OnExpandCollapse acts on doc_->current and not on an
    // argument. The entry's present state decides which way the toggle goes.
    connect(text_, &PolicyTextView::EntryActivated, this, [this](int entry) {
        Select(entry);
        OnExpandCollapse(doc_->tree.Collapsed(entry) ? kCommandExpand : kCommandCollapse);
    });
    connect(text_, &PolicyTextView::DrawnViewAsked, this, [this] {
        // OnTextView switches back and forth, so without the test a call made while the drawing
        // shows would lead to the text.
        if (ShowsText()) OnTextView();
    });
    connect(canvas_, &PolicyTreeCanvas::NodePicked, this, [this](int entry) { Select(entry); });
    connect(canvas_, &PolicyTreeCanvas::NodeActivated, this, [this](int entry) {
        Select(entry);
        OnExpandCollapse(doc_->tree.Collapsed(entry) ? kCommandExpand : kCommandCollapse);
    });
    setWindowTitle(QString::fromStdString(doc_->title));
    // The tree built again by a run, or dropped with its data, is shown as it is now.
    listening_ = doc_->Listen([this] { OnUpdate(nullptr, 0); });
}

const fw::CommandTable& CDecPolicyView::Commands() const {
    // Built on the first call and then shared by the windows of this class. It holds member
    // functions and no state of one window.
    static const fw::CommandTable table = [] {
        fw::CommandTable t;
        // A range of a single id is used where the handler needs to know which command it was;
        // handlers entered with On get no id.
        for (int id : {kCommandExpand, kCommandCollapse, kCommandExpandAndZoom, kCommandExpandSubtree,
                       kCommandExpandToLevel, kCommandExpandAll, kCommandCollapseAndZoom})
            t.OnRange(id, id, &CDecPolicyView::OnExpandCollapse);
        for (int id : {kCommandShowObjectiveEvs, kCommandShowGetPays, kCommandShowAttributeEvs,
                       kCommandShowBranchProbs, kCommandShowJointProbs}) {
            t.OnRange(id, id, &CDecPolicyView::OnToggleDisplayOption);
            t.OnUpdate(id, &CDecPolicyView::OnUpdateCommand);
        }
        t.On(kCommandCertainEquivalents, &CDecPolicyView::OnCertainEquivalents)
            .OnUpdate(kCommandCertainEquivalents, &CDecPolicyView::OnUpdateCommand)
            .On(kClearMemory, &CDecPolicyView::OnClearMemory)
            .OnUpdate(kClearMemory, &CDecPolicyView::OnUpdateCommand)
            .On(kCommandAddSubtreeRiskProfile, &CDecPolicyView::OnSubtreeRiskProfile)
            .OnUpdate(kCommandAddSubtreeRiskProfile, &CDecPolicyView::OnUpdateCommand)
            .On(kCommandZoomFull, &CDecPolicyView::OnZoomFull)
            .OnUpdate(kCommandZoomFull, &CDecPolicyView::OnUpdateCommand)
            .On(kEditCopy, &CDecPolicyView::OnCopy)
            .OnUpdate(kEditCopy, &CDecPolicyView::OnUpdateCommand)
            .On(kCommandPolicyTreeSettings, &CDecPolicyView::OnFilter)
            .OnUpdate(kCommandPolicyTreeSettings, &CDecPolicyView::OnUpdateCommand)
            .On(kCommandTextView, &CDecPolicyView::OnTextView)
            .OnUpdate(kCommandTextView, &CDecPolicyView::OnUpdateCommand)
            .On(kCommandExportData, &CDecPolicyView::OnSaveText)
            .OnUpdate(kCommandExportData, &CDecPolicyView::OnUpdateCommand);
        for (int id : {kCommandZoomIn, kCommandZoomOut, kCommandZoomPrevious}) {
            t.OnRange(id, id, &CDecPolicyView::OnZoom);
            t.OnUpdate(id, &CDecPolicyView::OnUpdateCommand);
        }
        for (int id : {kFilePrint, kFilePrintPreview}) {
            t.OnRange(id, id, &CDecPolicyView::OnPrint);
            t.OnUpdate(id, &CDecPolicyView::OnUpdateCommand);
        }
        for (int id : {kCommandAddPolicySummary, kCommandByObjectiveFunction, kCommandByDecisionAlternative,
                       kCommandByChanceOutcome}) {
            t.OnRange(id, id, &CDecPolicyView::OnPolicySummary);
            t.OnUpdate(id, &CDecPolicyView::OnUpdateCommand);
        }
        // These commands get an update handler and no action here, so this view reports them as
        // disabled.
        for (int id : kDisabledCommands) t.OnUpdate(id, &CDecPolicyView::OnUpdateDisabled);
        return t;
    }();
    return table;
}

// Brings the window in line with a tree that may have been rebuilt or dropped. Refresh has to come
// before Pick, which looks up the entry among the new rows, and the switch to the text comes last.
void CDecPolicyView::OnUpdate(fw::View*, int) {
    // A rebuilt tree can be smaller, and a number past its end must not reach the code that looks
    // up the picked entry.
    if (doc_->current >= static_cast<int>(doc_->tree.Entries().size())) doc_->current = -1;
    setWindowTitle(QString::fromStdString(doc_->title));
    const bool drawn = canvas_->Relayout();
    text_->Lines()->Refresh();
    text_->Pick(doc_->current);
    if (!drawn) ShowTextInstead();
}

// Calls OnTextView only when the drawing is up, since that call would otherwise switch away from
// the text. If the text is already up, its rows and pick are just renewed.
void CDecPolicyView::ShowTextInstead() {
    if (!ShowsText()) {
        OnTextView();
        return;
    }
    text_->Lines()->Refresh();
    text_->Pick(doc_->current);
}

bool CDecPolicyView::ShowsText() const { return stack_->currentWidget() == text_; }

bool CDecPolicyView::SaveText(const std::string& path) const {
    try {
        // write_file_atomic returns 0 on success. An error while the outline is built also ends as
        // false, so callers have one result to test.
        return write_file_atomic(path, policy_tree_outline(doc_->tree)) == 0;
    } catch (const JovError&) {
        return false;
    }
}

void CDecPolicyView::OnTextView() {
    if (ShowsText()) {
        stack_->setCurrentWidget(scroll_);
        canvas_->setFocus();
    } else {
        // The rows are renewed on each switch, before Pick searches them, so the outline starts
        // from the tree as it is now.
        text_->Lines()->Refresh();
        text_->Pick(doc_->current);
        stack_->setCurrentWidget(text_);
        text_->setFocus();
    }
    // Printing and saving belong to the outline, zooming and copying to the drawing, so the
    // commands have to be checked again after the switch.
    if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
}

void CDecPolicyView::OnPrint(int id) {
    if (!ShowsText()) return;
    const fw::PrintMargins margins = shell_.PageMargins();
    std::string outline;
    try {
        // Built before the print dialog opens, so a tree that cannot give its outline ends the
        // command without a dialog.
        outline = policy_tree_outline(doc_->tree);
    } catch (const JovError&) {
        return;
    }
    const QFont font = text_->font();
    try {
        fw::run_print_dialog(
            id == kFilePrintPreview,
            [&](QPrinter& printer) { fw::print_text(&printer, outline, font, margins, 8); }, this);
    } catch (const JovError&) {
        // The printer's message has been shown; the print ends there and nothing is left to undo.
    }
}

void CDecPolicyView::OnSaveText() {
    if (!ShowsText()) return;
    fw::CJovFileDialog dialog(false, "txt", doc_->title + ".txt", true, "Text Files (*.TXT)|*.txt|", "Save Policy Tree");
    // Only a result of 1 goes on to write; with any other result no file is touched.
    if (dialog.DoModal() != 1) return;
    if (!SaveText(dialog.PathName())) show_warning("Cannot write the file " + dialog.PathName() + ".");
}

void CDecPolicyView::OnActivateView(bool active) { shell_.ShowContextTab(kTabPolicy, active, true); }

void CDecPolicyView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        fw::ShowHelpTopic("IDR_DECPOLICYGTYPE");
        return;
    }
    fw::View::keyPressEvent(event);
}

void CDecPolicyView::Select(int entry) {
    // A number outside the tree, including the -1 from a click beside the nodes, becomes -1, so
    // doc_->current is either a valid entry or -1.
    doc_->current = entry >= 0 && entry < static_cast<int>(doc_->tree.Entries().size()) ? entry : -1;
    // A repaint is enough here, because the pick changes a node's outline colour and width but not
    // its place.
    canvas_->update();
    if (text_->PickedEntry() != doc_->current) text_->Pick(doc_->current);
    if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
}

void CDecPolicyView::ZoomToFit() {
    // Measured against the viewport, the area without frame and scroll bars. It goes through
    // ZoomTo, so Zoom Previous can undo it.
    canvas_->ZoomTo(canvas_->FitZoom(scroll_->viewport()->size()));
}

void CDecPolicyView::OnZoom(int id) {
    if (ShowsText()) return;
    switch (id) {
    // The steps multiply the present zoom, so each one has the same relative effect at any size;
    // ZoomTo keeps the result within the limits.
    case kCommandZoomIn: canvas_->ZoomTo(canvas_->Zoom() * fw::kZoomInStep); break;
    case kCommandZoomOut: canvas_->ZoomTo(canvas_->Zoom() * fw::kZoomOutStep); break;
    case kCommandZoomPrevious: canvas_->ZoomPrevious(); break;
    default: return;
    }
}

void CDecPolicyView::OnCopy() {
    if (ShowsText() || doc_->tree.Empty()) return;
    auto* mime = new QMimeData;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Takes the whole canvas at its present zoom, including the parts scrolled out of sight, so a
    // larger zoom gives a larger picture.
    canvas_->grab().toImage().save(&buffer, "PNG");
    mime->setData(QStringLiteral("image/png"), bytes);
    // The clipboard takes ownership of the data, so it is not deleted here.
    QApplication::clipboard()->setMimeData(mime);
}

// Returns false as soon as the layout fails, before the outline, the scrolling or the commands are
// touched. The caller then has to close part of the tree and try again, or show the text.
bool CDecPolicyView::Redraw() {
    // Without room for the drawing the caller closes part of the tree first.
    if (!canvas_->Relayout()) return false;
    text_->Lines()->Refresh();
    text_->Pick(doc_->current);
    // Keeps the picked node in sight.
    QPoint at;
    // Comes after the layout because it needs the node's new place. NodePoint is false when
    // nothing is picked or the entry is not drawn, and the scroll position then stays.
    if (canvas_->NodePoint(doc_->current, at)) scroll_->ensureVisible(at.x(), at.y(), 60, 60);
    if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
    return true;
}

// Changes the tree below the picked node, redraws, and closes the node again if the result is too
// large. A command that has nothing to do returns from the switch, so it costs no layout.
void CDecPolicyView::OnExpandCollapse(int id) {
    PolicyTree& tree = doc_->tree;
    if (!doc_->CheckStillValid()) return;
    int n = doc_->current;
    // Without a pick only the two commands that make sense for the whole tree go on, and they
    // start from the root, entry 0. The others need a chosen node.
    if (n < 0) {
        if (id != kCommandExpandToLevel && id != kCommandExpandAll) return;
        n = 0;
        Select(0);
    }
    // The deepest recorded level is the default target. Only the dialog of Expand to Level
    // replaces it.
    int target = tree.RecordedDepth();
    bool zoom = id == kCommandExpandAndZoom || id == kCommandCollapseAndZoom;
    try {
        switch (id) {
        case kCommandExpand:
        case kCommandExpandAndZoom:
            // Expand works on a collapsed node only, and Collapse below on an open one, so neither
            // can turn into its opposite. A Toggle that returns false also ends the command.
            if (!tree.Collapsed(n) || !tree.Toggle(n)) return;
            break;
        case kCommandCollapse:
        case kCommandCollapseAndZoom:
            if (tree.Collapsed(n) || !tree.Toggle(n)) return;
            break;
        case kCommandExpandToLevel: {
            // Gets the node's own level and the deepest one recorded. Its answers replace both the
            // target and the zoom flag.
            CDecPolExpandDlg dialog(tree.Entry(n).level, target, this);
            if (dialog.exec() != QDialog::Accepted) return;
            target = dialog.Level();
            zoom = dialog.ZoomFull();
            if (tree.Collapsed(n)) tree.Toggle(n);
            tree.ExpandToLevel(n, target);
            break;
        }
        case kCommandExpandSubtree:
            // The node itself is opened first if needed; ExpandToLevel then works from there down
            // to the target.
            if (tree.Collapsed(n)) tree.Toggle(n);
            tree.ExpandToLevel(n, target);
            break;
        case kCommandExpandAll:
            // The pick moves to the root along with n, so the redraw scrolls to the root and a
            // failure closes the tree from the top.
            if (n != 0) Select(0);
            n = 0;
            if (tree.Collapsed(n)) tree.Toggle(n);
            tree.ExpandToLevel(n, target);
            break;
        default:
            return;
        }
    } catch (const JovError&) {
        // The message has been shown; what was expanded stays expanded.
    } catch (const std::bad_alloc&) {
        // The tree could not read the entries below the node: it closes again.
        if (!tree.Collapsed(n)) tree.Toggle(n);
        show_engine_warning(kErrInsufficientMemory);
    }
    // The first failure closes the node and tries once more with the smaller tree. If that fails
    // too, the text is shown and the zoom is skipped, as there is no drawing to fit.
    if (!Redraw()) {
        // No room for the drawing of what was opened: the node closes again, and when even
        // that cannot be drawn the text view shows the tree.
        if (!tree.Collapsed(n)) tree.Toggle(n);
        show_warning(kPolicyDrawingMemory);
        if (!Redraw()) {
            ShowTextInstead();
            return;
        }
    }
    // Has to follow the redraw, because FitZoom reads the extent of the new layout.
    if (zoom) ZoomToFit();
}

void CDecPolicyView::OnToggleDisplayOption(int id) {
    // Flips the one bit: if it were 4, options of 5 would become 1 and the next call would bring
    // back 5. The texts change their widths with it, so a full layout follows.
    doc_->display_options ^= option_bit(id);
    if (!Redraw()) ShowTextInstead();
    ZoomToFit();
}

void CDecPolicyView::OnFilter() {
    if (!doc_->CheckStillValid()) return;
    CDecPolicyFilterDlg dialog(*doc_, this);
    // Cancelling the dialog skips both the redraw and the change of zoom.
    if (dialog.exec() != QDialog::Accepted) return;
    if (!Redraw()) ShowTextInstead();
    ZoomToFit();
}

void CDecPolicyView::OnCertainEquivalents() {
    doc_->tree.SetShowCertainEquivalents(!doc_->tree.ShowCertainEquivalents());
    // The zoom stays as it is here, unlike after a change of the display options.
    if (!Redraw()) ShowTextInstead();
}

void CDecPolicyView::OnZoomFull() { ZoomToFit(); }

void CDecPolicyView::OnClearMemory() {
    CJovInputDoc* model = doc_->Model();
    if (model == nullptr) return;
    const bool ask = true;
    // A result of 0 ends the command with this window still in front; otherwise the model's window
    // is brought forward.
    if (clear_model_results(*model, ask, true, false, false, false) == 0) return;
    shell_.ActivateDocument(model);
}

// Runs the model again with the states on the path to the picked node held fixed, then shows the
// chart that received the new profile. The model becomes the main one for the run and the former
// main model is put back afterwards.
void CDecPolicyView::OnSubtreeRiskProfile() {
    CJovDoc* workspace = host_.Workspace();
    CJovInputDoc* model = doc_->Model();
    const int node = doc_->current;
    if (workspace == nullptr || model == nullptr || node < 0 || !doc_->CheckStillValid()) return;
    if (doc_->display_options & (kPolicyProbabilityFilter | kPolicyValueFilter)) show_warning(kSubtreeFilterWarning);
    // Each step from PathTo becomes one held state, an event together with the state it took on
    // the way to the node.
    std::vector<HeldState> held;
    for (const PolicyTree::PathStep& step : doc_->tree.PathTo(node)) held.push_back({step.event, step.state});

    // The policy tree's model is the main model for the run only.
    CJovInputDoc* const main = workspace->mainModel;
    if (main != model) workspace->SetMainModel(model);
    // Remembers which profile data exists before the run. Data whose address is not in this set
    // afterwards is taken as the run's result.
    std::set<const std::uint8_t*> before;
    for (int i = 0; i < workspace->distribList.GetCount(); ++i) before.insert(workspace->distribList.GetData(i));
    const std::string caption = kSubtreeCaption + model->title;
    // A local reference, as the shell gets below, so that the code after the run does not go
    // through this view, which may be gone by then.
    PolicyViewHost& host = host_;
    const auto set_up = [&host, model, &caption](RunContext& context) {
        // The policy tree's selection alone, when the options say not to ask.
        if (context.run_options && context.run_options->subtree_profile_from_policy_tree) return true;
        return host.SubtreeSetup(context, *model, caption);
    };
    // The path and the set-up are captured by reference, so this function must not be kept beyond
    // the present call.
    const auto run = [&held, &set_up, workspace] { run_subtree_replay(*workspace, held, set_up); };
    fw::Shell& shell = shell_;
    host.RunWithStatus(run, model->run_contexts[0]);
    // The run may have closed the workspace, and this window with it.
    if (host.Workspace() != workspace) return;
    // Puts the former main model back only if it differs now, which spares the switch when the
    // policy tree's model was the main one all along.
    if (workspace->mainModel != main) workspace->SetMainModel(main);
    shell.WorkspaceChanged();
    // The chart that shows the profile the run made comes to the front.
    for (const auto& d : workspace->documents())
        if (const auto* chart = dynamic_cast<const CDistribDoc*>(d.get()))
            for (const ProfileSlot& slot : chart->slots)
                if (slot.data && !before.count(slot.data)) {
                    // The search ends at the first chart that holds new data, so one window at
                    // most is activated.
                    shell.ActivateDocument(d.get());
                    return;
                }
}

void CDecPolicyView::OnUpdateDisabled(fw::CommandState& state) {
    // Also takes away a check mark, so a disabled command does not look switched on.
    state.Enable(false);
    if (state.checked) state.SetCheck(false);
}

void CDecPolicyView::OnPolicySummary(int id) {
    // Without a model there is nothing to summarise, and the command does nothing.
    if (CJovInputDoc* model = doc_->Model()) run_policy_summary_command(id, *model, shell_, host_, this);
}

// Sets the state of each command from the tree, the pick and the page on show. An empty tree
// disables them all, and conditions that read an entry or the model test first that it exists.
void CDecPolicyView::OnUpdateCommand(fw::CommandState& state) {
    const PolicyTree& tree = doc_->tree;
    CJovInputDoc* model = doc_->Model();
    const int n = doc_->current;
    switch (state.id) {
    case kCommandAddPolicySummary:
    case kCommandByObjectiveFunction:
    case kCommandByDecisionAlternative:
    case kCommandByChanceOutcome:
        state.Enable(!tree.Empty() && model_has_policy_data(model));
        return;
    case kClearMemory:
        state.Enable(!tree.Empty() && model != nullptr && model->HasMemoryToClear());
        return;
    case kCommandAddSubtreeRiskProfile: {
        // The flag on the endpoint database of the model's first run context says that the
        // endpoints are complete; the subtree profile is offered only then.
        const bool recorded = model != nullptr &&
                              (model->run_contexts[0].endpoint_database.flags & kEndpointsComplete) != 0;
        // The order matters: n >= 0 must hold before Entry(n) is read. A node at the last recorded
        // level is refused: with a recorded depth of 5, level 4 passes and level 5 does not.
        state.Enable(!tree.Empty() && n >= 0 && tree.Entry(n).level < tree.RecordedDepth() && recorded);
        return;
    }
    case kCommandCertainEquivalents: {
        const RunContext* context = doc_->context;
        // Certain equivalents need a utility function in the compiled model. The context and its
        // model are tested first because either may be null.
        const bool ce = context && context->compiled_model && context->compiled_model->utility_defined;
        state.Enable(ce && !tree.Empty());
        state.SetCheck(ce && tree.ShowCertainEquivalents());
        return;
    }
    case kCommandPolicyTreeSettings:
        state.Enable(!tree.Empty());
        return;
    case kCommandTextView:
        state.Enable(!tree.Empty());
        state.SetCheck(ShowsText());
        return;
    case kCommandZoomFull:
    case kCommandZoomIn:
    case kCommandZoomOut:
    case kEditCopy:
        // The drawn tree's; the outline has none.
        state.Enable(!tree.Empty() && !ShowsText());
        return;
    case kCommandZoomPrevious:
        // On top of the rule for the other zoom commands, there has to be an earlier zoom to
        // return to.
        state.Enable(!tree.Empty() && !ShowsText() && canvas_->CanZoomPrevious());
        return;
    case kCommandExportData:
    case kFilePrint:
    case kFilePrintPreview:
        // The outline is what a policy tree window prints and saves.
        state.Enable(!tree.Empty() && ShowsText());
        return;
    case kCommandShowAttributeEvs:
        // The policy data this window reads holds no attribute values.
        state.Enable(false);
        state.SetCheck(false);
        return;
    default:
        state.Enable(!tree.Empty());
        // The bits hide and the commands say show, so the check mark appears when the bit is
        // clear.
        state.SetCheck((doc_->display_options & option_bit(state.id)) == 0);
        return;
    }
}

}  // namespace jov
