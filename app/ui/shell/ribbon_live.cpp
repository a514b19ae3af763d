// The ribbon's selectors in the running program: refresh requests posted to the frame, the
// frame's refill of each selector from the documents now open, the split buttons' faces, and
// what a change of a selector writes back into the run model. The lists and decisions are the
// widget-free refills and selector rules; this file reads the documents into their records and
// applies their answers.
#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/command_rules.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/ribbon_galleries.h"
#include "app/ui/shell/ribbon_refill.h"
#include "app/ui/shell/ribbon_selectors.h"
#include "app/ui/shell/run_commands.h"
#include "charts/chart_view.h"
#include "results/graph_document.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/ft_view.h"
#include "framework/document.h"
#include "framework/ribbon_bar.h"
#include "framework/text_window_view.h"
#include "lang/sequence.h"
#include "links/link_sources.h"
#include "links/ui/range_names_dialog.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/generate.h"
#include "views/model_fonts.h"
#include "views/ui/infl_view.h"
#include "runs/pool_strings.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {


// A compile time of zero is never current, even when definition_time is zero as well. Equal times
// count as current: compiled 500 against definition 500 passes, against definition 501 it does
// not.
bool compiled_is_current(const CJovInputDoc& doc) {
    return doc.compiled_time != 0 && doc.compiled_time >= doc.definition_time;
}

// A run-option change: the document is modified, its compiled model stays current.
void mark_modified(CJovInputDoc& doc) { doc.UpdateStatusFlags(0, 0, 1, 0); }

// A model change: modified, and the compiled model is out of date.
void mark_changed(CJovInputDoc& doc) {
    doc.UpdateStatusFlags(0, 0, 1, 0);
    // Taken after the status update, so that it picks up the change time the document holds by
    // then. compiled_is_current compares against this value, so a model edit that leaves it alone
    // would let an old compiled model pass as current.
    doc.definition_time = doc.change_time;
}

// Copies the nine run options the selector rules work on into their own record, under partly
// different names. The rules change the copy, and store_options writes it back; a field added here
// has to be added there too, or its change is lost.
SelectorRunOptions selector_options(const RunOptions& o) {
    SelectorRunOptions s;
    s.risk_profile = o.risk_profile;
    s.quantity_index = o.risk_profile_attribute;
    s.init_dec_alts = o.initial_alternatives_profile;
    s.policy_levels = o.policy_levels;
    s.policy_tree = o.policy_tree;
    s.policy_summary = o.policy_summary;
    s.voic = o.value_of_information;
    s.initial_samples = o.samples_initial;
    s.restart_samples = o.samples_restart;
    return s;
}

// Writes back all nine fields, changed or not, and leaves the other run options alone. Anything
// set directly in the run options between selector_options and this call is therefore overwritten
// if it is one of the nine.
void store_options(RunOptions& o, const SelectorRunOptions& s) {
    o.risk_profile = s.risk_profile;
    o.risk_profile_attribute = s.quantity_index;
    o.initial_alternatives_profile = s.init_dec_alts;
    o.policy_levels = s.policy_levels;
    o.policy_tree = s.policy_tree;
    o.policy_summary = s.policy_summary;
    o.value_of_information = s.voic;
    o.samples_initial = s.initial_samples;
    o.samples_restart = s.restart_samples;
}

// The model's nodes in kind order, as the node lists of the selectors read them.
void read_nodes(const CDrawDoc& model, RefillDocument& out) {
    // Nodes are appended kind by kind and, within a kind, in list order; current_node is an index
    // into this same sequence.
    for (int kind = 0; kind < kNodeKindCount; ++kind)
        for (ModelNode* node = model.node_first[kind]; node; node = node->next) {
            RefillNode n;
            const std::string name = node->GetName(true);
            n.identifier = ft::make_identifier(name.c_str(), '_', '_');
            n.flags = node->flags;
            n.in_collapsed_collection = node->GetCollection(true) != nullptr;
            n.hidden = (node->flags & kNodeHidden) != 0;
            // True for a value node that no arc enters; other kinds are false whatever their arcs.
            n.value_without_inputs = kind == kValueNode && node->first_in_arc == nullptr;
            // The node's address serves as an identifier. OnHighlightItemExecute compares it with
            // the nodes the model holds at that moment instead of following it, because the node
            // may be gone by the time an entry is chosen.
            n.handle = reinterpret_cast<long long>(node);
            // Set before the push_back, so the present size is the index this node is about to
            // get: with three nodes already listed, the current node becomes index 3. If no node
            // matches, current_node keeps its initial value.
            if (node == model.last_node) out.current_node = static_cast<int>(out.nodes.size());
            out.nodes.push_back(std::move(n));
        }
}

// The current branch's (else tree node's) facts: its get/pay parts and its parent's states for
// branch control.
void read_tree_node(const CDrawDoc& model, RefillDocument& out) {
    // A selected branch takes precedence over a selected tree node; with neither, the record keeps
    // its defaults for all tree facts.
    const TreeNode* node = model.last_tree_branch != nullptr ? model.last_tree_branch : model.last_tree_node;
    if (node == nullptr) return;
    // A missing expression is parsed as an empty one. The number of parts comes from the record's
    // own AttributeCount(), so describe has to fill in the attribute fields before it calls this
    // function.
    out.get_pay_parts =
        parse_get_pay_expression(node->get_pay ? node->get_pay : "", out.AttributeCount());
    const TreeNode* parent = node->parent;
    // A node without a parent, or whose parent stands for no model node, has no states to be
    // controlled by. The get/pay parts read above are kept all the same.
    if (parent == nullptr || parent->model_node == nullptr) return;
    std::vector<std::string> states;
    parent->model_node->GetStateNames(states, true);
    out.control_states = std::move(states);
    // The search starts at the parent's first child, so the mark is found whichever sibling is the
    // current branch. Without a marked branch, chosen_branch keeps its default.
    if (parent->first_child != nullptr)
        if (const TreeNode* marked = parent->first_child->FindMarkedBranchNode(false, false))
            out.chosen_branch = marked->GetChosenBranch();
}

// Builds the snapshot a refill works from: first the run options and counts common to input
// documents, then the facts of the concrete document class. It is taken anew for each refill, so
// nothing in it has to be kept up to date.
RefillDocument describe(CJovInputDoc& doc) {
    RefillDocument d;
    d.identity = &doc;
    const RunOptions& o = doc.run_options;
    d.risk_profile = o.risk_profile != 0;
    d.quantity_index = o.risk_profile_attribute;
    d.policy_tree = o.policy_tree != 0;
    d.levels_index = o.policy_levels;
    d.method = o.evaluation_method;
    d.initial_samples = o.samples_initial;
    d.restart_samples = o.samples_restart;
    d.requires_simulation = doc.RequiresSimulation();
    // A negative event count is taken as no events.
    d.events = std::max(doc.CountEvents(), 0);
    d.compiled_current = compiled_is_current(doc);
    for (int i = 0, n = doc.CountObjectives(); i < n; ++i) d.objective_names.push_back(doc.GetObjectiveName(i));
    if (auto* model = dynamic_cast<CDrawDoc*>(&doc)) {
        d.kind = RefillDocument::Kind::Model;
        d.portfolio = (model->doc_flags & kDocTakeAttributes) != 0;
        d.attributes = model->attribute_count;
        // Empty names, like an empty objective text below, are not copied, so the refill sees the
        // record's default instead of an empty value.
        if (!model->attribute_names.empty()) d.attribute_names = model->attribute_names;
        d.units = model->units_text;
        if (!model->objective_text.empty()) d.objective_text = model->objective_text;
        // Bit 0 of model_options means minimise; OnMaximizeMinimize sets and clears the same bit.
        d.minimise = (model->model_options & 1u) != 0;
        d.has_tree_root = model->tree_first != nullptr;
        if (model->tree_first && model->tree_first->risk_tolerance)
            d.risk_tolerance = std::string(model->tree_first->risk_tolerance);
        // Both readers add to the record filled so far. read_tree_node depends on the attribute
        // count set above, so these calls have to stay behind it.
        read_nodes(*model, d);
        read_tree_node(*model, d);
        // The get/pay list offers to link a metric when a workbook holds calculation links.
        d.workbook_link = model->link_sources != nullptr && find_link_source(*model, true, 1, nullptr, nullptr, 0) == 1;
    } else if (auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(&doc)) {
        d.kind = RefillDocument::Kind::FaultTree;
        d.annotation_width = tree->m_annotationChars;
        d.annotation_lines = tree->m_annotationLines;
    } else if (auto* program = dynamic_cast<CEditTextDoc*>(&doc)) {
        d.kind = RefillDocument::Kind::Program;
        // A program that reports no attributes is treated as having one, so an attribute list has
        // at least one place.
        d.attributes = std::max(program->GetAttributeCount(), 1);
    }
    return d;
}

// Goes from the frame through its active view to the document's sub-document. The result is null
// when any link is absent, which the dynamic_casts of the callers pass on as null.
CJovSubDoc* active_document() {
    if (!theMainFrame) return nullptr;
    if (fw::View* view = theMainFrame->ActiveView())
        if (fw::Document* document = view->GetDocument()) return document->SubDoc();
    return nullptr;
}

// The active window's model when it is an ordinary model (not a policy tree or summary).
CDrawDoc* active_model() {
    auto* model = dynamic_cast<CDrawDoc*>(active_document());
    return model && model->kind_flags == 0 ? model : nullptr;
}

// Finds a control by group and id, since the same selector id can stand in more than one group, as
// the objective and risk tolerance boxes do. Null before the frame or its ribbon state exists and
// when the group has no such control, so callers check the result.
fw::RibbonControl* ribbon_control(int group, int id) {
    if (!theMainFrame || !theMainFrame->RibbonState()) return nullptr;
    return theMainFrame->RibbonState()->FindGroupControl(group, id);
}

}  // namespace

// Chooses the document that run options and run commands apply to. While a run command is active
// the workspace's main model wins; otherwise the active input document does, unless it is a
// drawing with kind_flags set, such as a policy tree, where the main model is used again. Null
// without a workspace, or when neither exists.
CJovInputDoc* CJovApp::GetModelToRun() const {
    CJovDoc* workspace = session_.Workspace();
    if (workspace == nullptr) return nullptr;
    CJovInputDoc* main = workspace->mainModel;
    if (main != nullptr && run_command_active_) return main;
    if (auto* input = dynamic_cast<CJovInputDoc*>(active_document())) {
        auto* model = dynamic_cast<CDrawDoc*>(input);
        if (model == nullptr || model->kind_flags == 0) return input;
    }
    return main;
}

// Turns a refresh request into one posted refill per selector id that RibbonRefreshIds gives for
// it. Changes of the active window and of the documents ask with 0.
void CJovApp::RefreshRibbonControls(int what) {
    if (!frame_) return;
    // Posted, so that each refill runs after the change that asked for it is complete.
    QPointer<CMainFrame> frame = frame_.get();
    // Each id gets its own zero timer and reads the documents again when it fires. The QPointer
    // keeps a late call from reaching a frame that has been destroyed.
    for (int id : RibbonRefreshIds(what))
        QTimer::singleShot(0, frame_.get(), [frame, id] {
            if (frame) frame->OnRefillRibbonControl(id);
        });
}

// Finds the font the Font group shows and changes. A chart answers at once from its selected text;
// for other documents the facts of the window are collected in a FontWindow and FontTargetOf
// decides between them. An empty result means there is no font to act on.
std::optional<FontTarget> CMainFrame::ActiveFontTarget() {
    // A chart: the text element selected in it.
    if (dynamic_cast<CGraphDoc*>(active_document()) != nullptr) {
        auto* chart = dynamic_cast<CJovChartView*>(ActiveView());
        FontTarget target;
        // SelectedFont both fills the font and reports whether a text is selected, so target.font
        // is used only after it returned true.
        if (chart == nullptr || !chart->SelectedFont(target.font)) return std::nullopt;
        target.caption = chart->SelectedTextCaption();
        return target;
    }
    CJovApp* app = CJovApp::Instance();
    FontWindow window;
    window.output_active = dynamic_cast<CJovOutputDoc*>(active_document()) != nullptr;
    auto* program = dynamic_cast<CEditTextDoc*>(active_document());
    window.program_active = program != nullptr;
    // Separates the program that would be run from another program window that merely happens to
    // be active; GetModelToRun settles which one that is.
    window.program_is_run_document = program != nullptr && app != nullptr && program == app->GetModelToRun();
    window.text_font = fw::text_font;
    if (auto* model = dynamic_cast<CDrawDoc*>(active_document()))
        if (const std::optional<ModelFontTarget> shown = model_font_target(*model))
            window.model = FontTarget{shown->caption, shown->font};
    if (auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(active_document())) {
        window.fault_tree_active = true;
        window.circuit_shown = tree->IsCircuitDiagram();
        window.fault_tree_font = tree->ShownFont().Fields();
    }
    return FontTargetOf(window);
}

// Tells whether the Font group has something to act on. A chart needs a selected text and a model
// a font target, while a program or a fault tree is enough by being active. Other documents give
// false.
bool CMainFrame::FontControlsAct() {
    CJovSubDoc* active = active_document();
    if (dynamic_cast<CGraphDoc*>(active) != nullptr) return ActiveFontTarget().has_value();
    if (auto* model = dynamic_cast<CDrawDoc*>(active)) return model_font_target(*model).has_value();
    return dynamic_cast<CEditTextDoc*>(active) != nullptr || dynamic_cast<ft::CFaultTreeDoc*>(active) != nullptr;
}

// Refills one selector from fresh snapshots. Run options, samples, objective and annotation lists
// read the document to run; highlight, branch control and get/pay lists read the active model. The
// refills receive a null record when their document is absent. For quantity and levels the
// resulting choice is also applied to the run options.
void CMainFrame::OnRefillRibbonControl(int id) {
    fw::RibbonModel* ribbon = RibbonState();
    CJovApp* app = CJovApp::Instance();
    if (ribbon == nullptr || app == nullptr) return;
    CJovInputDoc* run = app->GetModelToRun();
    auto* output = dynamic_cast<CJovOutputDoc*>(active_document());
    // An active output document is enough to continue without a model to run, since a chart still
    // has a font to show. With neither, the ribbon keeps its present contents.
    if (run == nullptr && output == nullptr) return;
    std::optional<RefillDocument> facts;
    if (run != nullptr) facts = describe(*run);
    // Points into the optional above, so it is valid for this call and must not be carried into
    // the posted lambdas below.
    const RefillDocument* doc = facts ? &*facts : nullptr;
    // Selectors that read the active model rather than the run document.
    std::optional<RefillDocument> active_facts;
    // Described separately because the active model and the document to run can differ, for
    // instance while a run command is active.
    if (CDrawDoc* model = active_model()) active_facts = describe(*model);
    const RefillDocument* active = active_facts ? &*active_facts : nullptr;

    switch (id) {
    case kRibbonQuantity:
        RefillQuantity(*ribbon, doc);
        // The refill may have settled on another entry than the options hold; running the choice
        // handler brings the two together. The handler reads the selector, so it has to come after
        // the refill.
        if (doc) app->OnRiskProfileQuantity();
        break;
    case kRibbonLevels:
        RefillLevels(*ribbon, doc);
        // As for the quantity: the level now selected is written to the run options, and
        // OnPolicyLevels decides whether that marks the document modified.
        if (doc) app->OnPolicyLevels();
        break;
    case kRibbonInitialSamples:
    case kRibbonRestartSamples: RefillSamples(*ribbon, doc, id); break;
    case kRibbonObjective: RefillObjective(*ribbon, doc); break;
    case kRibbonRiskTolerance: RefillRiskTolerance(*ribbon, doc); break;
    case kCommandHighlightItem: RefillHighlightItem(*ribbon, active); break;
    case kRibbonBranchControl: RefillBranchControl(*ribbon, active); break;
    case kRibbonGetPayAttribute:
        // A true result means the expression box has to follow. Its refill is posted, so it runs
        // after this one has finished and shown its selectors.
        if (RefillGetPayAttribute(*ribbon, active)) {
            QPointer<CMainFrame> self = this;
            QTimer::singleShot(0, this, [self] {
                if (self) self->OnRefillRibbonControl(kRibbonGetPay);
            });
        }
        break;
    case kRibbonGetPay: RefillGetPay(*ribbon, active); break;
    case kSlotTornado:
    case kSlotRainbow:
        if (run != nullptr) {
            const bool tornado = id == kSlotTornado;
            const int kind = tornado ? run->run_options.tornado_kind : run->run_options.rainbow_kind;
            // The face to show depends on the stored kind and on whether the document needs
            // simulation, so the same kind can lead to different commands. The change of face is
            // posted and goes through OnSetRibbonControlValue.
            const int command = SensitivityCommand(tornado, kind, run->RequiresSimulation());
            QPointer<CMainFrame> self = this;
            QTimer::singleShot(0, this, [self, id, command] {
                if (self) self->OnSetRibbonControlValue(id, command);
            });
        }
        break;
    case kRefillAnnotationWidth:
    case kRefillAnnotationLines: RefillAnnotation(*ribbon, doc, id); break;
    case kRefillFontGroup: {
        const std::optional<FontTarget> target = ActiveFontTarget();
        const QScreen* screen = QGuiApplication::primaryScreen();
        // Font heights are stored in pixels, so the list needs the screen's resolution to show
        // points. Without a screen 96 per inch is assumed: a height of -16 is then 16 x 72 / 96 =
        // 12 points.
        const int dpi_y = screen ? static_cast<int>(std::lround(screen->logicalDotsPerInchY())) : 96;
        RefillFontGroup(*ribbon, target ? &*target : nullptr, dpi_y);
        break;
    }
    default: break;
    }
    // The refills change the ribbon model; this makes the bar show it.
    if (ribbon_bar_) ribbon_bar_->ShowSelectors();
}

// Records the value shown in a slot and passes each resulting face change to the bar.
// ApplyValueDisplay works on the model even when there is no bar yet, so the state is kept while
// the buttons cannot be drawn.
void CMainFrame::OnSetRibbonControlValue(int slot, int value) {
    if (!ribbon_model_) return;
    for (const SplitChange& change : ApplyValueDisplay(*ribbon_model_, slot, value))
        if (ribbon_bar_) ribbon_bar_->SetSplitFace(change.control, change.face);
}

void CJovApp::ShowContextTab(int tab, int show) {
    if (!frame_ || !frame_->Ribbon()) return;
    fw::RibbonBar* bar = frame_->Ribbon();
    // Decided from the selection before any tab is shown or hidden, because the steps below alter
    // what SelectedTab and LastMainTab report.
    const ContextTabChange change = SwitchContextTab(tab, show != 0, bar->SelectedTab(), bar->LastMainTab());
    // Shown tabs first, then the selection, then the hidden ones: hiding the selected tab
    // must not hand the selection (and the last main tab) to a neighbour.
    for (auto [id, visible] : change.visible)
        if (visible) bar->ShowTab(id, true);
    // Zero stands for no change of selection.
    if (change.select != 0) bar->SelectTab(change.select);
    for (auto [id, visible] : change.visible)
        if (!visible) bar->ShowTab(id, false);
}

// Connects the bar's signals, window changes and the event loop to the handlers below. It needs
// the frame and its ribbon to exist, and one call is enough: connecting again would run each
// handler twice per signal.
void CJovApp::ConnectRibbonSelectors() {
    if (!frame_ || !frame_->Ribbon()) return;
    fw::RibbonBar* bar = frame_->Ribbon();
    connect(bar, &fw::RibbonBar::SelectorChosen, this, [this](int id, int index) { OnSelectorChosen(id, index); });
    connect(bar, &fw::RibbonBar::SelectorEdited, this,
            [this](int id, const QString& text) { OnSelectorEdited(id, text.toStdString()); });
    connect(bar, &fw::RibbonBar::TabSelected, this, [this](int tab) { OnRibbonTabSelected(tab); });
    // Another window brings its document's state to the selectors.
    connect(frame_.get(), &fw::MainFrameBase::ActiveViewChanged, this, [this] { RefreshRibbonControls(0); });
    // A change of any document brings the selectors up to date once the event loop falls idle.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            // Reached each time the event loop is about to wait, so it has to be cheap when
            // nothing happened; RefreshOnDocumentChange then returns after comparing a pointer and
            // a count.
            RefreshOnDocumentChange();
            // The title's unsaved-changes mark follows every change and save.
            if (frame_) frame_->UpdateFrameTitle();
        });
}

// Lets the model window follow the ribbon: the decision tree tab shows the tree pane alone, the
// influence diagram tab the diagram pane. Other tabs leave the window as it is.
void CJovApp::OnRibbonTabSelected(int tab) {
    if (tab != kTabInfluenceDiagram && tab != kTabDecisionTree) return;
    if (!frame_) return;
    // Only an ordinary model's window (not a policy tree or summary) follows the tab.
    auto* view = dynamic_cast<CInflView*>(frame_->ActiveView());
    // Without a splitter there are no two panes to choose between. Detached views are left alone
    // as well by the next test.
    if (view == nullptr || view->Splitter() == nullptr) return;
    if (view->Detached() || view->Doc().kind_flags != 0) return;
    CDrawDoc* model = &view->Doc();
    const bool tree = tab == kTabDecisionTree;
    view->ShowPaneAlone(tree);
    // The tree tab's Add button starts from the model's state: cleared for an empty model.
    if (tree) frame_->OnSetRibbonControlValue(kSlotAddNode, model->IsEmpty(true, true) ? -1 : 0);
}

// Posts a refill of the selectors when the workspace or its change count differs from what was
// last seen, and tells whether it did. Having no workspace counts as zero changes, so closing one
// is noticed through the pointer.
bool CJovApp::RefreshOnDocumentChange() {
    CJovDoc* workspace = session_.Workspace();
    const std::uint64_t changes = workspace ? workspace->change_count : 0;
    if (workspace == seen_workspace_ && changes == seen_changes_) return false;
    // Remembered before the refills are posted, so that a further idle pass before they run does
    // not post them again.
    seen_workspace_ = workspace;
    seen_changes_ = changes;
    RefreshRibbonControls(0);
    // What the refills write back themselves is no new change to refill for.
    QTimer::singleShot(0, this, [this] {
        // Posted behind the refills, this takes over the count they leave. If 7 was seen and a
        // refill marks the document so that the count becomes 8, 8 is stored and the next idle
        // pass finds no difference; otherwise the refills could keep triggering themselves.
        CJovDoc* now = session_.Workspace();
        // A workspace swapped in meanwhile is not taken as seen, so its own first refresh still
        // happens.
        if (now != nullptr && now == seen_workspace_) seen_changes_ = now->change_count;
    });
    return true;
}

// This list has to stay in step with the cases of OnSelectorChosen and OnSelectorEdited. An id
// missing from a switch goes to RouteSelector there.
bool CJovApp::HandlesSelector(int id) {
    // The selectors OnSelectorChosen or OnSelectorEdited act on.
    switch (id) {
    case kRibbonQuantity: case kRibbonLevels: case kRibbonInitialSamples:
    case kRibbonRestartSamples: case kRibbonMaxMin: case kRibbonObjective:
    case kRibbonRiskTolerance: case kCommandHighlightItem: case kRibbonBranchControl:
    case kRibbonGetPayAttribute: case kRibbonGetPay: case kCommandFontName:
    case kCommandFontSize: case kRibbonAnnotationWidth: case kRibbonAnnotationLines:
        return true;
    default:
        return false;
    }
}

// Acts on an entry picked from a list. Most handlers ignore the index and read the selector's
// current entry from the ribbon model, so the bar must have stored the choice there before it
// sends the signal; the maximise/minimise choice and the font boxes use the index itself.
void CJovApp::OnSelectorChosen(int id, int index) {
    switch (id) {
    case kRibbonQuantity: OnRiskProfileQuantity(); break;
    case kRibbonLevels: OnPolicyLevels(); break;
    case kRibbonMaxMin: OnMaximizeMinimize(index); break;
    case kRibbonObjective: OnObjectiveFunction(); break;
    case kRibbonRiskTolerance: OnRiskTolerance(); break;
    case kCommandHighlightItem: OnHighlightItemExecute(); break;
    case kRibbonBranchControl: OnBranchControl(); break;
    // The expression box follows the attribute chosen.
    case kRibbonGetPayAttribute: RefreshRibbonControls(kRibbonGetPay); break;
    // True tells the handler that an entry was picked, which is what allows the link entry at the
    // end of the list to open its dialog.
    case kRibbonGetPay: OnBranchGetPay(true); break;
    case kCommandFontName:
    case kCommandFontSize:
        // The font box's entry; the gallery's group labels choose nothing.
        if (fw::RibbonControl* box = frame_ && frame_->RibbonState()
                                         ? frame_->RibbonState()->FindGroupControl(kRibbonGroupFont, id)
                                         : nullptr)
            if (index >= 0 && index < static_cast<int>(box->entries.size()) &&
                box->entries[static_cast<std::size_t>(index)].data != kGalleryLabel)
                frame_->OnFontControl(id, box->entries[static_cast<std::size_t>(index)].text);
        break;
    default: RouteSelector(id); break;
    }
    UpdateCommands();
}

// Acts on text typed into a selector. Sample counts, fonts and annotation sizes take the text
// passed in; objective, risk tolerance and get/pay read it back from the box in the ribbon model.
void CJovApp::OnSelectorEdited(int id, const std::string& text) {
    switch (id) {
    case kRibbonInitialSamples:
    case kRibbonRestartSamples: OnSampleCount(id, text); break;
    case kRibbonObjective: OnObjectiveFunction(); break;
    case kRibbonRiskTolerance: OnRiskTolerance(); break;
    case kRibbonGetPay: OnBranchGetPay(false); break;
    case kCommandFontName:
    case kCommandFontSize:
        if (frame_) frame_->OnFontControl(id, text);
        break;
    case kRibbonAnnotationWidth:
    case kRibbonAnnotationLines:
        // The fault tree takes the size; the edit shows the tree's value again either way.
        if (ft::CFaultTreeView* view = frame_ ? ft::ActiveFaultTreeView(*frame_) : nullptr) {
            view->ApplyAnnotationSize(id == kRibbonAnnotationWidth, text);
            // The refill has ids of its own for the annotation boxes, so the control's id is
            // translated. It is called directly here, not posted, so the edit is corrected at once
            // when the tree did not take the text.
            frame_->OnRefillRibbonControl(id == kRibbonAnnotationWidth ? kRefillAnnotationWidth : kRefillAnnotationLines);
            if (frame_->Ribbon()) frame_->Ribbon()->ShowSelectors();
        }
        break;
    default: RouteSelector(id); break;
    }
}

void CJovApp::RouteSelector(int id) {
    // A selector of a window (a chart's legend, axis and colour boxes) is its command: the
    // window's handler reads the box.
    if (HasHandler(id)) RouteCommand(id);
}

// Switches one run option of the document to run and brings the dependent selector along. An id
// that is no run option leaves before the document is marked modified.
void CJovApp::OnRunOptionCommand(int id) {
    CJovInputDoc* run = GetModelToRun();
    if (run == nullptr) return;
    RunOptions& o = run->run_options;
    // Any nonzero value counts as on and becomes 0; zero becomes 1.
    const auto toggle = [](std::int32_t& option) { option = option != 0 ? 0 : 1; };
    switch (id) {
    case kCommandRiskProfileOn: toggle(o.risk_profile); break;
    case kCommandInitDecAlts: o.initial_alternatives_profile = ToggledInitDecAlts(o.initial_alternatives_profile); break;
    case kCommandValueCorrelations: toggle(o.value_correlations); break;
    case kCommandRecordEndpoints: toggle(o.record_endpoints); break;
    case kCommandPolicyTree: toggle(o.policy_tree); break;
    case kCommandPolicySummary: toggle(o.policy_summary); break;
    case kCommandVoic: toggle(o.value_of_information); break;
    default: return;
    }
    mark_modified(*run);
    // The option has been changed and marked by now; only the selectors need the frame.
    if (!frame_) return;
    if (id == kCommandRiskProfileOn) {
        // The quantity selector, filled for the run model, shows "(none)" or the stored
        // quantity, which is applied as if chosen.
        frame_->OnRefillRibbonControl(kRibbonQuantity);
    } else if (id == kCommandPolicyTree || id == kCommandPolicySummary || id == kCommandVoic) {
        // The Levels selector follows the policy outputs now on.
        frame_->OnRefillRibbonControl(kRibbonLevels);
        // Looked up after the refill, so that the entry count passed on below is that of the new
        // list.
        fw::RibbonControl* box = ribbon_control(kRibbonGroupRun, kRibbonLevels);
        if (box != nullptr && !box->entries.empty()) {
            // Filled after the refill on purpose: the refill runs OnPolicyLevels, which may itself
            // change these switches, and o refers to the run document's own options.
            DocFacts outputs;
            outputs.policy_tree = o.policy_tree;
            outputs.policy_summary = o.policy_summary;
            outputs.voic = o.value_of_information;
            // An empty answer means the level now selected still fits, and the box is left as it
            // is.
            const std::optional<int> levels =
                LevelsAfterOutputToggle(outputs, static_cast<int>(box->entries.size()), box->current);
            if (levels) {
                // The selection comes first because OnPolicyLevels takes the level from the box
                // and has no argument for it.
                box->Select(*levels);
                OnPolicyLevels();
            }
        }
    }
    if (frame_ && frame_->Ribbon()) frame_->Ribbon()->ShowSelectors();
    UpdateCommands();
}

// Writes the quantity now selected into the run options. It serves both a user's choice and the
// refill, and returns 0 only when there is no document to run or no such selector.
int CJovApp::OnRiskProfileQuantity() {
    CJovInputDoc* run = GetModelToRun();
    const fw::RibbonControl* box = ribbon_control(kRibbonGroupRun, kRibbonQuantity);
    if (run == nullptr || box == nullptr) return 0;
    const int i = box->current;
    // A selector without a chosen entry (not filled yet) chooses nothing.
    if (i < 0 || i >= static_cast<int>(box->entries.size())) return 1;
    const long long data = box->entries[static_cast<size_t>(i)].data;
    SelectorRunOptions o = selector_options(run->run_options);
    // The options are stored and the document marked only when the rule reports true, so a refill
    // that confirms the present choice need not make the document modified.
    if (ApplyQuantityChoice(o, i, data)) {
        store_options(run->run_options, o);
        mark_modified(*run);
    }
    return 1;
}

// Applies the level now selected to the run options, after a user's choice, a refill or a switched
// policy output. The position and the entry count go to the rule unchecked, so ApplyLevelsChoice
// has to cope with -1 and an empty list.
int CJovApp::OnPolicyLevels() {
    CJovInputDoc* run = GetModelToRun();
    const fw::RibbonControl* box = ribbon_control(kRibbonGroupRun, kRibbonLevels);
    if (run == nullptr || box == nullptr) return 0;
    SelectorRunOptions o = selector_options(run->run_options);
    // Noted before the rule runs, since the rule may switch the policy tree on in this same copy.
    // With tree and summary both 0 here, a tree switched on below is the rule's doing, and the
    // depth test can take it back.
    const bool policy_off = o.policy_tree == 0 && o.policy_summary == 0;
    const bool current = compiled_is_current(*run);
    const bool marked = ApplyLevelsChoice(o, box->current, static_cast<int>(box->entries.size()),
                                          run->CountEvents(), current);
    // A model known to decide at most once has no policy tree: a level count (also the one
    // the refill after its run applies) does not switch the tree on that the run switched off.
    if (policy_off && current && sequence_fields(run->compiled_model).max_decision_depth <= 1)
        o.policy_tree = 0;
    // Stored even when the rule does not ask for a modified mark, so small adjustments reach the
    // options without making the document look edited.
    store_options(run->run_options, o);
    if (marked) mark_modified(*run);
    return 1;
}

// The id tells the rule whether the text is for the initial or the restart samples. Text the rule
// turns down leaves the options and the modified state untouched.
int CJovApp::OnSampleCount(int id, const std::string& text) {
    CJovInputDoc* run = GetModelToRun();
    if (run == nullptr) return 1;
    SelectorRunOptions o = selector_options(run->run_options);
    if (ApplySampleCount(o, id, text)) {
        store_options(run->run_options, o);
        mark_modified(*run);
    }
    return 1;
}

// Sets bit 0 of the model options for minimise and clears it for maximise, keeping the other bits:
// 5 becomes 4 for maximise. The direction belongs to the model, not to the run options, so the
// compiled model becomes out of date.
int CJovApp::OnMaximizeMinimize(int index) {
    CDrawDoc* model = active_model();
    if (model == nullptr) return 1;
    if (MinimiseFromChoice(index))
        model->model_options |= 1u;
    else
        model->model_options &= ~1u;
    mark_changed(*model);
    return 0;
}

int CJovApp::OnObjectiveFunction() {
    CDrawDoc* model = active_model();
    // With fewer than two attributes there is nothing to combine, so no objective function is
    // taken.
    if (model == nullptr || model->attribute_count < 2) return 1;
    // The box of the tab in use; both show the same text.
    std::string text;
    for (int group : {kRibbonGroupObjectiveTree, kRibbonGroupObjectiveDiagram})
        if (const fw::RibbonControl* box = ribbon_control(group, kRibbonObjective)) {
            text = box->text;
            break;
        }
    // An empty stored text is passed as absent, which lets TextReplaces tell it from a text that
    // was set.
    std::optional<std::string> stored;
    if (!model->objective_text.empty()) stored = model->objective_text;
    if (TextReplaces(stored, text)) {
        // Saved before the text is replaced, so that undo brings back the old function. An
        // unchanged text does not get this far and leaves no undo step.
        save_drawing_undo(*model, "Objective Function");
        model->objective_text = text;
        mark_changed(*model);
        RefreshRibbonControls(kRibbonObjective);
    }
    return 0;
}

// Stores the tolerance on the first tree node, where describe reads it for the selector. A model
// without a tree has no place for it.
int CJovApp::OnRiskTolerance() {
    CDrawDoc* model = active_model();
    if (model == nullptr || model->tree_first == nullptr) return 1;
    TreeNode* head = model->tree_first;
    // A utility expression on the tree takes the place of the tolerance, so the edit is refused
    // while one is set.
    if (head->utility != nullptr && *head->utility != '\0') return 1;
    const fw::RibbonControl* box = nullptr;
    for (int group : {kRibbonGroupObjectiveTree, kRibbonGroupObjectiveDiagram})
        if ((box = ribbon_control(group, kRibbonRiskTolerance)) != nullptr) break;
    if (box == nullptr) return 1;
    // Both the text and the current position are passed, because an entry picked from the list and
    // a typed value can mean different things.
    const std::string text = RiskToleranceText(box->text, box->current);
    std::optional<std::string> stored;
    if (head->risk_tolerance) stored = std::string(head->risk_tolerance);
    if (TextReplaces(stored, text)) {
        save_drawing_undo(*model, "Risk Tolerance");
        // The node holds a plain pointer, so the string goes through the model's pool and is not
        // to be freed on its own.
        assign_pool_string(&head->risk_tolerance, text, model->pool);
        model->UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
        // Makes the compiled model out of date, as mark_changed does. It is written out here
        // because the status call carries tree flags that mark_changed passes as zero.
        model->definition_time = model->change_time;
        RefreshRibbonControls(kRibbonRiskTolerance);
    }
    return 0;
}

// Fixes the branches of a node to one state, or frees them. The entry's data decides: zero or more
// is the state to mark, a negative value just clears the marks.
int CJovApp::OnBranchControl() {
    CDrawDoc* model = active_model();
    fw::RibbonControl* box = ribbon_control(kRibbonGroupControl, kRibbonBranchControl);
    if (model == nullptr || box == nullptr) return 1;
    const int i = box->current;
    if (i < 0 || i >= static_cast<int>(box->entries.size())) return 1;
    const long long d = box->entries[static_cast<size_t>(i)].data;
    TreeNode* branch = model->last_tree_branch;
    TreeNode* parent = branch ? branch->parent : nullptr;
    BranchControlCase c;
    c.has_branch = branch != nullptr && parent != nullptr;
    c.parent_controlled = parent != nullptr && parent->tree_kind == kControlledNode;
    c.group_marked = branch != nullptr && branch->HasMarkedBranch(false);
    c.data = d;
    // Tested before the undo step, so a refusal leaves no trace in the model. Everything after it
    // uses branch and parent without a check and relies on a refusal when has_branch is false. The
    // state's entry is one further down than its number, as one entry stands before the states:
    // state 2 is entry 3.
    if (!BranchControlApplies(c)) {
        // Refused: the selector shows the branch's chosen state again.
        box->Select(branch ? branch->GetChosenBranch() + 1 : -1);
        if (frame_->Ribbon()) frame_->Ribbon()->ShowSelectors();
        return 1;
    }
    save_drawing_undo(*model, BranchControlCaption(d));
    // A sticky control stays sticky in its new state; a controlled node's always is.
    const TreeNode* previous = branch->FindMarkedBranchNode(true, false);
    // The previous mark has to be read before ClearChildMarks removes it; afterwards its sticky
    // flag could no longer be carried over.
    const bool sticky = c.parent_controlled || (previous != nullptr && (previous->flags & kTreeAutoMark) != 0);
    // Clearing all the parent's children first leaves at most one of them marked.
    parent->ClearChildMarks();
    if (d >= 0) branch->MarkBranch(static_cast<int>(d), sticky);
    model->Canvas().invalidate_tree_canvas();
    model->UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
    model->definition_time = model->change_time;
    RefreshRibbonControls(kRibbonLevels);
    return 0;
}

// Replaces one attribute's part of the current branch's get/pay expression with the box's text, or
// with a metric linked from a workbook. `selection` is true for an entry picked and false for
// typed text.
int CJovApp::OnBranchGetPay(bool selection) {
    CDrawDoc* model = active_model();
    const fw::RibbonControl* box = ribbon_control(kRibbonGroupGetPay, kRibbonGetPay);
    const fw::RibbonControl* attribute = ribbon_control(kRibbonGroupGetPay, kRibbonGetPayAttribute);
    if (model == nullptr || box == nullptr || attribute == nullptr) return 1;
    // Typed text needs no selected entry, so a position of -1 is refused only when an entry was
    // meant to be picked.
    if (selection && box->current < 0) return 1;
    TreeNode* branch = model->last_tree_branch;
    const int a = attribute->current;
    if (branch == nullptr || a < 0) return 1;
    std::string text = QString::fromStdString(box->text).trimmed().toStdString();
    bool linked = false;
    LinkSource* book = nullptr;
    // The link entry counts only when it was picked, stands last and has the expected text. The
    // same words typed by hand fall through to the branch below that changes nothing.
    const bool link_entry = selection && box->current == static_cast<int>(box->entries.size()) - 1 &&
                            box->entries.back().text == kLinkMetricEntry;
    if (link_entry && find_link_source(*model, true, 1, &book, nullptr, 0) == 1 && book != nullptr) {
        // A formula range of the workbook becomes a metric node, whose name is the get/pay.
        const bool tree_active = model->tree_canvas_active;
        // Switched off for the undo step and the dialog and put back right after the dialog,
        // before its answer is looked at, so that cancelling restores it too.
        model->tree_canvas_active = false;
        save_drawing_undo(*model, "Link Metric to Get/Pay");
        const bool embedded = model->workspace != nullptr && model->workspace->embedded;
        CCellNamesDlg names(link_source_name(*model, book, !embedded), 1, kNodeRoleMetric, RANGE_NAMES_SELECT,
                            kCellNamesCalcLinks, frame_.get());
        names.model = model;
        names.returnNodeName = 1;
        names.formulasOnly = 1;
        const int answer = names.exec();
        model->tree_canvas_active = tree_active;
        if (answer != QDialog::Accepted) {
            // The undo step was saved before the dialog opened, so a cancelled dialog has to take
            // it away again.
            cancel_drawing_undo(*model);
            return 1;
        }
        text = QString::fromStdString(names.selectedName).trimmed().toStdString();
        linked = true;
    } else if (text == kLinkMetricEntry) {
        // The entry without a workbook to link changes nothing.
        return 1;
    }
    // At least one part, so a model without attributes still has a place for its expression.
    const int n = std::max(model->attribute_count, 1);
    std::vector<std::string> parts;
    // The present expression is split so that the other attributes' parts survive: with three
    // attributes and a = 1, the new text is for the second part, while the first and third are
    // passed on as they were. A branch without an expression passes no parts.
    if (branch->get_pay != nullptr && *branch->get_pay != '\0') parts = parse_get_pay_expression(branch->get_pay, n);
    const std::string expression = JoinGetPay(parts, n, a, text);
    // The linked case passes false for !linked, as its undo step was already saved before the
    // dialog and covers the new node and the expression together.
    model->SetBranchGetPay(branch, expression, true, (branch->flags & kTreePay) != 0, !linked, "Branch Get/Pay");
    // The new metric node shows in the diagram when the window shows both panes.
    if (linked && !(model->window_bits & (kEntryFirstPaneOnly | kEntrySecondPaneOnly)))
        model->Canvas().invalidate_diagram_canvas();
    return 0;
}

// Selects the node named by the chosen entry in the diagram and the tree. The result is 1 on every
// path.
int CJovApp::OnHighlightItemExecute() {
    CDrawDoc* model = active_model();
    const fw::RibbonControl* box = ribbon_control(kRibbonGroupEdit, kCommandHighlightItem);
    if (model == nullptr || box == nullptr) return 1;
    const int p = box->current;
    if (p < 0 || p > kHighlightNames || p >= static_cast<int>(box->entries.size())) return 1;
    // The last entry is no node: it runs the command for choosing a parameter, wherever the list
    // happens to end.
    if (p == static_cast<int>(box->entries.size()) - 1) {
        RouteCommand(kCommandSelectParameter);
        return 1;
    }
    // The entry names a node only while the model still holds it.
    const long long handle = box->entries[static_cast<size_t>(p)].data;
    // Compares addresses across the model's node lists, so an entry left over from a deleted node
    // finds no match and selects nothing.
    for (int kind = 0; kind < kNodeKindCount; ++kind)
        for (ModelNode* node = model->node_first[kind]; node; node = node->next)
            if (reinterpret_cast<long long>(node) == handle) {
                model->SelectNodeAndTree(node);
                return 1;
            }
    return 1;
}

}  // namespace jov

