/*
 * Shows one policy summary document in a window and runs the commands that make further summaries.
 * PolicySummaryModel reads the document's summary directly, without a copy, and feeds the drawn
 * boxes; the text page, printing and export take their text from policy_summary_text instead.
 * After the document changes, OnUpdate must run to bring heading, model and text page up to date.
 * The summary commands go through run_policy_summary_command, which asks for a filter, computes
 * the summary under the host's status display when it is large, and activates the new document.
 * The document's ce_shown flag decides which policy comes first in the model's columns and which
 * share the heading gives.
 */
#include "views/ui/policy_summary_view.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QStackedWidget>
#include <QTextDocument>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "core/command_ids.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "engine/policy_store.h"
#include "engine/run_context.h"
#include "framework/application.h"
#include "framework/dialogs.h"
#include "framework/file_dialog.h"
#include "platform/files.h"
#include "runs/policy_summary.h"
#include "views/ui/policy_summary_boxes.h"
#include "views/ui/policy_summary_filter_dialog.h"
#include "views/ui/policy_tree_view.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Modelling does not apply to a summary.
constexpr int kDisabledCommands[] = {
    kCommandAddControlledInstance, kCommandChangeToValue, kCommandChangeToDiscreteChance,
    kCommandChangeToContinuousChance, kCommandChangeTo, kCommandChangeToControlled, kRibbonMaxMin,
    kRibbonObjective, kCommandEditDefinition, kCommandAddValue, kCommandAddNode,
    kCommandAddDiscreteChance, kCommandAddContinuousChance, kCommandAddStrategyTable,
    kCommandAddInstance, kCommandAddChanceInstance, kCommandSum, kCommandDifference,
    kCommandProduct, kCommandDetach, kCommandSubtree, kCommandAddArc, kCommandArcsFromFormulas,
    kCommandBend, kCommandDefaultTree, kCommandSnapToGrid, kCommandStraighten, kControlToLow,
    kControlToNominal, kControlToHigh, kControlToDefault, kCommandPortfolioModel,
    kCommandCombinedModel, kCommandLinkedNode, kCommandEditLinks, kCommandTopToBottom,
    kCommandLeftToRight, kEditClearAll, kEditFind, kEditPasteLink, kEditRepeat, kEditReplaceAll,
    kEditReplace, kEditSelectAll, kCommandUndo, kEditRedo, kCommandExpand, kCommandCollapse,
    kCommandExpandAndZoom, kCommandExpandSubtree, kCommandExpandToLevel, kCommandExpandAll,
    kCommandCollapseAndZoom,
    kCommandShowGetPays, kCommandShowObjectiveEvs, kCommandShowAttributeEvs,
    kCommandShowBranchProbs, kCommandShowJointProbs, kCommandPolicyTreeSettings,
    kCommandAddSubtreeRiskProfile,
};

fw::Document* document_of(const CJovSubDoc& doc) {
    fw::Application* app = fw::Application::Instance();
    // Null when there is no application object or it finds no open document for this summary;
    // callers must test for it.
    return app != nullptr ? app->FindDocument(&doc) : nullptr;
}

QString probability_text(double p) {
    const NumberDisplaySettings& d = number_display;
    char text[512];
    // With two decimal places, 0.5 becomes "50.00%" as a percentage and "0.50" otherwise.
    if (d.probabilities_as_percents)
        std::snprintf(text, sizeof text, "%.*f%%", d.probability_decimal_places, 100.0 * p);
    else
        std::snprintf(text, sizeof text, "%.*f", d.probability_decimal_places, p);
    return QString::fromLatin1(text);
}

// What is left of 1 after the event's states: the paths on which it does not occur.
double remainder(const std::vector<double>& p) {
    double total = 0.0;
    for (double v : p) total += v;
    const double rest = 1.0 - total;
    // Rounding can leave a tiny rest when the states add up to 1, so anything below the display's
    // zero threshold counts as exactly 0. States of 0.5 and 0.3 leave 0.2.
    return std::fabs(rest) < number_display.zero_threshold ? 0.0 : rest;
}

constexpr quintptr kTopRow = 0;  // internal id of event rows; state rows carry event + 1

}  // namespace

// ---- The model ---------------------------------------------------------------------------------

PolicySummaryModel::PolicySummaryModel(const CPolicySummaryDoc& doc, QObject* parent)
    : QAbstractItemModel(parent), doc_(doc) {}

QModelIndex PolicySummaryModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent)) return {};
    // The internal id is all a state row knows about its event. Since 0 marks event rows, the
    // event's row is stored plus one: a state of event 2 carries id 3, and parent() turns 3 back
    // into row 2.
    return createIndex(row, column, parent.isValid() ? static_cast<quintptr>(parent.row() + 1) : kTopRow);
}

QModelIndex PolicySummaryModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kTopRow) return {};
    // The parent is given in column 0 because rowCount() reports children only there.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, kTopRow);
}

namespace {

// The message shown instead of the states of an event the summary cannot report; null when it
// can.
const char* unreported(const PolicySummary& s, const PolicySummaryEvent& e) {
    // An event counts as missing only if no policy in the summary has data for it: with certain
    // equivalents, both the expected-value and the certain-equivalent flag must be set. If one
    // policy has data, the event is still listed with its states. The "dont" test below follows
    // the same pattern, and the missing message wins when both apply.
    const bool missing = (e.flags & kSummaryNotRecordedEv) && (!s.has_ce || (e.flags & kSummaryNotRecordedCe));
    if (missing) return "(Endpoint data does not include this event.)";
    const bool dont = (e.flags & kSummaryDontEv) && (!s.has_ce || (e.flags & kSummaryDontCe));
    if (dont) return "(Event associated with \"dont\" lottery -- probabilities cannot be computed.)";
    return nullptr;
}

}  // namespace

int PolicySummaryModel::rowCount(const QModelIndex& parent) const {
    const auto& events = doc_.summary.events;
    if (!parent.isValid()) return static_cast<int>(events.size());
    // Children exist only under column 0 of an event row. State rows have none, which ends the
    // tree at two levels.
    if (parent.internalId() != kTopRow || parent.column() != 0) return 0;
    const PolicySummaryEvent& e = events[static_cast<std::size_t>(parent.row())];
    // The single row carries the message from unreported(); data() makes the same test, so the two
    // must stay in step.
    if (unreported(doc_.summary, e)) return 1;
    // The states and the "(does not occur)" row.
    return static_cast<int>(e.states.size()) + 1;
}

int PolicySummaryModel::columnCount(const QModelIndex&) const { return doc_.summary.has_ce ? 3 : 2; }

QVariant PolicySummaryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The same condition orders the columns in data(). If one is changed without the other, the
    // headings name the wrong policy.
    const bool ce_first = doc_.ce_shown && doc_.summary.has_ce;
    switch (section) {
    case 0: return tr("Event / State");
    case 1: return doc_.summary.has_ce ? (ce_first ? tr("CE policy") : tr("EV policy")) : tr("Probability");
    case 2: return ce_first ? tr("EV policy") : tr("CE policy");
    default: return {};
    }
}

QVariant PolicySummaryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto& events = doc_.summary.events;
    const bool top = index.internalId() == kTopRow;
    // An event row is its own index, while a state row finds its event through the internal id.
    // The range check that follows guards against an index that outlived a change of the summary.
    const std::size_t e = top ? static_cast<std::size_t>(index.row()) : static_cast<std::size_t>(index.internalId() - 1);
    if (e >= events.size()) return {};
    const PolicySummaryEvent& ev = events[e];
    if (role == Qt::TextAlignmentRole && index.column() > 0) return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    if (top) {
        if (index.column() != 0) return {};
        QString name = QString::fromStdString(ev.name) +
                       (ev.decision ? tr(" (decision)") : ev.controlled ? tr(" (controlled)") : tr(" (chance)"));
        return name;
    }
    // An unreported event has one child row, whose text stands in the name column; its probability
    // cells stay empty.
    if (const char* message = unreported(doc_.summary, ev)) return index.column() == 0 ? tr(message) : QVariant();
    const std::size_t state = static_cast<std::size_t>(index.row());
    const bool ce_first = doc_.ce_shown && doc_.summary.has_ce;
    // Switching policies only swaps which vector feeds column 1 and which feeds column 2; the
    // summary itself is not recomputed.
    const std::vector<double>& first = ce_first ? ev.ce : ev.ev;
    const std::vector<double>& second = ce_first ? ev.ev : ev.ce;
    if (index.column() == 0)
        return state < ev.states.size() ? QString::fromStdString(ev.states[state]) : tr("(does not occur)");
    const std::vector<double>& p = index.column() == 1 ? first : second;
    // An empty vector leaves the cell blank. Without this test every state row would show the
    // remainder of nothing, which is 1.
    if (p.empty()) return {};
    // The row after the last state lies past the end of the vector and so shows the remainder:
    // with three states, rows 0 to 2 give p[0] to p[2] and row 3 gives what is left of 1.
    return probability_text(state < p.size() ? p[state] : remainder(p));
}

void PolicySummaryModel::Reset() {
    // The document has already changed when this is called, so there is nothing to do between the
    // two calls. A full reset is needed because events, states and even the number of columns may
    // differ, and it makes attached views drop their old indexes.
    beginResetModel();
    endResetModel();
}

// ---- Commands shared with the policy tree --------------------------------------------------------

bool model_has_policy_data(const CJovInputDoc* model) {
    if (!model) return false;
    const PolicyDataStore* store = model->run_contexts[0].policy_store_in_use;
    // Data counts as present only if the store in use has a buffer filled beyond its start offset
    // and the model has a compile time. A null model is answered with false, so callers can pass
    // the result of a failed lookup.
    return store && store->base && store->used_size > store->start_offset && model->compiled_time != 0;
}

void summarise_policy(PolicyViewHost& host, const std::function<void()>& make, CJovInputDoc& model) {
    const double paths = policy_summary_path_count(model.compiled_model);
    // A count equal to the limit still runs at once. In both branches `make` must have finished
    // when this function returns, because callers capture local variables by reference and read
    // the result straight afterwards.
    if (paths <= kPolicySummaryQuietPaths) {
        make();
        return;
    }
    host.RunWithTitledStatus(make, kPolicySummaryStatusTitle, policy_summary_status_text(paths));
}

CPolicySummaryDoc* run_policy_summary_command(int id, CJovInputDoc& model, fw::Shell& shell, PolicyViewHost& host,
                                              QWidget* parent) {
    CJovDoc* workspace = model.workspace;
    // Nothing is asked or computed unless the model belongs to a workspace and its run left data.
    if (!workspace || !model_has_policy_data(&model)) return nullptr;
    PolicySummaryFilter filter;
    // Data recorded to fewer levels than the model's decisions take is summarised unfiltered,
    // without asking for a filter.
    const bool ask = policy_data_at_full_depth(model.run_contexts[0]);
    if (ask && id == kCommandByObjectiveFunction) {
        CPolSumObjFnFilterDlg dialog(
            policy_summary_full_range(*workspace, model.key, model.compiled_model.utility_defined != 0), parent);
        if (dialog.exec() != QDialog::Accepted) return nullptr;
        filter.kind = PolicySummaryFilter::Kind::kObjective;
        // A blank bound is passed on as a false flag, since its value of 0.0 alone would look like
        // a real limit. Min blank and Max 50 give has_low false, low 0, has_high true and high 50.
        filter.has_low = dialog.Minimum().has_value();
        filter.has_high = dialog.Maximum().has_value();
        filter.low = dialog.Minimum().value_or(0.0);
        filter.high = dialog.Maximum().value_or(0.0);
    } else if (ask && (id == kCommandByDecisionAlternative || id == kCommandByChanceOutcome)) {
        // An unfiltered summary is computed first, just to list the events and states to choose
        // from. The dialog keeps a reference to it, so it must be declared before the dialog and
        // outlive it.
        PolicySummary names;
        summarise_policy(host, [&] { names = compute_policy_summary(model.run_contexts[0]); }, model);
        const bool decisions = id == kCommandByDecisionAlternative;
        CPolSumBranchFilterDlg dialog(names, decisions, parent);
        if (dialog.exec() != QDialog::Accepted) return nullptr;
        filter.kind = decisions ? PolicySummaryFilter::Kind::kDecisionAlternative
                                : PolicySummaryFilter::Kind::kChanceOutcome;
        // The event is handed over by name and the state by its position. The index is valid here
        // because the dialog accepts only once both have been chosen.
        filter.event = names.events[static_cast<std::size_t>(dialog.Event())].name;
        filter.state = dialog.State();
    }
    CPolicySummaryDoc* doc = nullptr;
    summarise_policy(host, [&] { doc = make_filtered_policy_summary(*workspace, model, filter); }, model);
    // Without a document the shell is left alone, and the caller gets null just as after a cancel.
    if (!doc) return nullptr;
    shell.WorkspaceChanged();
    shell.ActivateDocument(doc);
    return doc;
}

fw::DocTemplate::Matcher policy_summary_matcher() {
    return [](const CJovSubDoc& d) { return dynamic_cast<const CPolicySummaryDoc*>(&d) != nullptr; };
}

fw::DocTemplate::ViewFactory policy_summary_view_factory(fw::Shell& shell, PolicyViewHost& host) {
    // The factory captures both by reference and passes them to each view it makes, so the shell
    // and the host must outlive the factory and its views.
    return [&shell, &host](fw::Document& d) -> fw::View* { return new CPolicySumView(&d, shell, host); };
}

// ---- The view ------------------------------------------------------------------------------------

CPolicySumView::CPolicySumView(fw::Document* document, fw::Shell& shell, PolicyViewHost& host, QWidget* parent)
    : fw::View(document, parent),
      doc_(dynamic_cast<CPolicySummaryDoc*>(document->SubDoc())),
      shell_(shell),
      host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    heading_ = new QLabel(this);
    heading_->setContentsMargins(6, 4, 6, 4);
    layout->addWidget(heading_);
    stack_ = new QStackedWidget(this);
    // The view needs a document whose sub-document is a CPolicySummaryDoc, the type
    // policy_summary_matcher() accepts. The model must exist before the boxes, which are built on
    // it and keep a reference to it.
    model_ = new PolicySummaryModel(*doc_, this);
    drawn_ = new QScrollArea(stack_);
    drawn_->setBackgroundRole(QPalette::Base);
    boxes_ = new PolicySummaryBoxes(*model_, drawn_);
    drawn_->setWidget(boxes_);
    text_ = new QPlainTextEdit(stack_);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The first page added becomes the current one, so the window opens with the drawn boxes.
    stack_->addWidget(drawn_);
    stack_->addWidget(text_);
    layout->addWidget(stack_);
    // Fills the heading, title and text page, which are still empty at this point.
    OnUpdate(nullptr, 0);
}

bool CPolicySumView::ShowsText() const { return stack_->currentWidget() == text_; }

const fw::CommandTable& CPolicySumView::Commands() const {
    // The table is built at the first call and shared by all views of this class, so it may hold
    // only member functions and ids, nothing of a single view.
    static const fw::CommandTable table = [] {
        fw::CommandTable t;
        t.On(kFilePrint, &CPolicySumView::OnPrint)
            .On(kCommandExportData, &CPolicySumView::OnExport)
            .On(kCommandCertainEquivalents, &CPolicySumView::OnCertainEquivalents)
            .OnUpdate(kCommandCertainEquivalents, &CPolicySumView::OnUpdateCommand)
            .On(kCommandTextView, &CPolicySumView::OnTextView)
            .OnUpdate(kCommandTextView, &CPolicySumView::OnUpdateCommand);
        for (int id : {kCommandAddPolicySummary, kCommandByObjectiveFunction, kCommandByDecisionAlternative,
                       kCommandByChanceOutcome}) {
            // Registering a range of one id gives the handler the id as an argument, which lets
            // one handler serve the four summary commands.
            t.OnRange(id, id, &CPolicySumView::OnSummaryCommand);
            t.OnUpdate(id, &CPolicySumView::OnUpdateCommand);
        }
        for (int id : kDisabledCommands) t.OnUpdate(id, &CPolicySumView::OnUpdateDisabled);
        return t;
    }();
    return table;
}

void CPolicySumView::OnUpdate(fw::View*, int) {
    setWindowTitle(QString::fromStdString(doc_->title));
    const PolicySummary& s = doc_->summary;
    QString heading;
    if (s.filtered) {
        // The passing share is that of the policy shown first, so it changes together with the
        // columns when the policies are switched.
        heading = QString::fromStdString(policy_summary_filter_title(doc_->filter, &s)) +
                  tr("   (endpoints passing: %1)").arg(probability_text(doc_->ce_shown && s.has_ce ? s.passed_ce : s.passed_ev));
    } else {
        heading = tr("Policy-dependent probabilities");
    }
    heading_->setText(heading);
    model_->Reset();
    // The text is made from the summary alone, without ce_shown, so switching policies leaves this
    // page, the printout and the exported file as they are.
    text_->setPlainText(QString::fromStdString(policy_summary_text(s)));
}

void CPolicySumView::OnActivateView(bool active) { shell_.ShowContextTab(kTabPolicy, active, true); }

void CPolicySumView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        fw::ShowHelpTopic("IDR_POLICYSUMGTYPE");
        return;
    }
    fw::View::keyPressEvent(event);
}

void CPolicySumView::PrintTo(QPrinter& printer) const {
    QTextDocument text;
    // The printout starts with the document's title and an empty line; the exported file holds
    // only the summary's text.
    text.setPlainText(QString::fromStdString(doc_->title + "\n\n" + policy_summary_text(doc_->summary)));
    text.print(&printer);
}

bool CPolicySumView::ExportTo(const std::string& path) const {
    // A result of 0 means that the file was written.
    return write_file_atomic(path, policy_summary_text(doc_->summary)) == 0;
}

void CPolicySumView::OnPrint() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
    PrintTo(printer);
}

void CPolicySumView::OnExport() {
    fw::CJovFileDialog dialog(false, "txt", doc_->title + ".txt", true,
                              "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||", "Export Policy Summary");
    // Any result but 1 counts as a cancel, and no file is written.
    if (dialog.DoModal() != 1) return;
    if (!ExportTo(dialog.PathName())) show_warning("Cannot write the file " + dialog.PathName() + ".");
}

void CPolicySumView::OnCertainEquivalents() {
    // Without certain equivalents there is no second policy to switch to, so the flag stays as it
    // is.
    if (!doc_->summary.has_ce) return;
    doc_->ce_shown = !doc_->ce_shown;
    OnUpdate(nullptr, 0);
    // The check mark of the command depends on the flag just changed, so the command states are
    // asked for again.
    if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
}

void CPolicySumView::OnTextView() {
    // Which page is visible belongs to this view alone, whereas the policy shown first is kept in
    // the document.
    stack_->setCurrentWidget(ShowsText() ? static_cast<QWidget*>(drawn_) : static_cast<QWidget*>(text_));
    if (fw::Application* app = fw::Application::Instance()) app->UpdateCommands();
}

void CPolicySumView::OnSummaryCommand(int id) {
    // The model is looked up by key each time and no pointer to it is kept; when it cannot be
    // found, the command does nothing.
    CJovInputDoc* model = doc_->workspace ? doc_->workspace->FindRunnableByKey(doc_->main_model_key) : nullptr;
    if (model) run_policy_summary_command(id, *model, shell_, host_, this);
}

void CPolicySumView::OnUpdateDisabled(fw::CommandState& state) {
    state.Enable(false);
    // A disabled command must not look switched on, so a check mark left on it is removed.
    if (state.checked) state.SetCheck(false);
}

void CPolicySumView::OnUpdateCommand(fw::CommandState& state) {
    switch (state.id) {
    case kCommandCertainEquivalents:
        state.Enable(doc_->summary.has_ce);
        state.SetCheck(doc_->summary.has_ce && doc_->ce_shown);
        return;
    case kCommandTextView:
        state.SetCheck(ShowsText());
        return;
    default: {
        // The four summary commands end up here. They are enabled only while the summary's model
        // can be found and still holds policy data; a failed lookup gives null, which counts as no
        // data.
        CJovInputDoc* model = doc_->workspace ? doc_->workspace->FindRunnableByKey(doc_->main_model_key) : nullptr;
        state.Enable(model_has_policy_data(model));
        return;
    }
    }
}

void refresh_policy_summary_views(CPolicySummaryDoc& doc) {
    // Does nothing when the summary has no open document. Otherwise its views are told to update,
    // with no view named as the sender.
    if (fw::Document* d = document_of(doc)) d->UpdateAllViews(nullptr);
}

}  // namespace jov
