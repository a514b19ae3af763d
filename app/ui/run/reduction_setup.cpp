/*
 * Reduces the risk profiles of a chart to a few states each and sends the results to the chosen
 * outputs: the session log, raw intervals, the clipboard or a new chance node in a model. The
 * command checks the active document, reduce_distribution runs the dialog, and each accepted
 * profile goes through report_and_show and, with a target model, insert_reduction_node. Profiles
 * are identified by their slot index in the chart, and both the dialog and the loop over all
 * profiles get these from counted_profile_slots. The request in the shared run context only
 * borrows its name, so the pointer is set again whenever the name changes and cleared at the end.
 */
#include "app/ui/run/reduction_setup.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "app/ui/run/run_setup_dialogs.h"
#include "core/errors.h"
#include "core/log.h"
#include "engine/moments.h"
#include "engine/run_context.h"
#include "faulttree/model/fault_tree_doc.h"
#include "framework/shell.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/string_table.h"
#include "results/distribution_document.h"
#include "views/diagram_geometry.h"
#include "results/risk_profile_statistics.h"
#include "runs/prepare.h"
#include "runs/reduction.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The buffer has ample room for the 15 significant digits used here, with sign and exponent.
std::string format(const char* pattern, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, v);
    return buffer;
}

// The name a request carries while its reduction runs (the run context keeps a pointer).
std::string& request_name() {
    static std::string name;
    return name;
}

// The workspace list that a chart's slots point into.
const DistribList* list_of(const CDistribDoc& chart) { return chart.WorkspaceList(); }

// The text a profile is offered under: with `by_model`, the title of the model whose run made
// it (when the list files it under a run of a model that still exists), else its list name.
std::string profile_text(const CDistribDoc& chart, int slot, bool by_model) {
    const DistribList* list = list_of(chart);
    if (list == nullptr) return {};
    // The list entry is found by the address of the profile's data. A slot whose data is not in
    // the list gets an empty text.
    const int index = list->IndexOfData(chart.slots[static_cast<std::size_t>(slot)].data);
    if (index < 0) return {};
    const int kind = list->GetKind(index);
    if (by_model && (kind == 1 || kind == 2) && chart.workspace != nullptr)
        if (CJovInputDoc* model = chart.workspace->FindRunnableByKey(list->GetModelKey(index))) return model->title;
    return list->GetName(index);
}

}  // namespace

// Returns slot indexes in ascending order, leaving out empty and hidden slots: with data in 0, 2
// and 5 and slot 2 hidden, the result is 0 and 5.
std::vector<int> counted_profile_slots(const CDistribDoc& chart) {
    std::vector<int> out;
    for (int i = 0; i < kProfileSlotCount; ++i) {
        const ProfileSlot& s = chart.slots[static_cast<std::size_t>(i)];
        if (s.data != nullptr && (s.flags & kSlotHidden) == 0) out.push_back(i);
    }
    return out;
}

// Adds a chance node with one state per reduced point, placed to the right of everything already
// drawn. It raises an engine error if the tables cannot be stored, by which time the node is
// already in the model; the caller cancels the undo record in that case.
ModelNode* insert_reduction_node(CDrawDoc& model, const std::string& name, const ReducedProfile& reduced) {
    const int n = static_cast<int>(reduced.points.size());
    const DiagramMetrics m = diagram_metrics(model);
    std::int32_t right = 0;
    bool any = false;
    for (int kind = 0; kind < kNodeKindCount; ++kind)
        for (const ModelNode* node = model.node_first[kind]; node; node = node->next) {
            // The first node sets the edge outright, so a drawing that lies wholly at negative
            // coordinates is measured correctly. In an empty model the edge stays 0.
            right = any ? std::max(right, node->box.right) : node->box.right;
            any = true;
        }
    ModelNode* node = model.AddNode(kChanceNode, name);
    node->x = right + 6 * m.arc_unit;
    node->y = 0;
    node->cx = node->x;
    node->cy = 0;
    layout_node_label(model, node, true);
    std::string states;
    // Three points give "s1|s2|s3". When the number equals the model's default outcome count, the
    // text stays empty and no names are passed on.
    if (n != model.DefaultOutcomeCount())
        for (int i = 1; i <= n; ++i) states += (i > 1 ? "|s" : "s") + std::to_string(i);
    model.SetStateNames(node, kChanceNode, n, states);
    std::vector<std::string> values, probabilities;
    for (int i = 0; i < n; ++i) {
        values.push_back(format("%.15lg", reduced.points[static_cast<std::size_t>(i)]));
        // The last state's probability is left blank: 0.25, 0.5 and 0.25 are stored as "0.25",
        // "0.5" and an empty text.
        probabilities.push_back(i + 1 < n ? format("%.15lg", reduced.probabilities[static_cast<std::size_t>(i)])
                                          : std::string());
    }
    if (!store_string_table(model.pool, *node, 1, values, n) ||
        !store_string_table(model.pool, *node, 0, probabilities, n))
        raise_engine_error(kErrInsufficientMemory);
    model.UpdateStatusFlags(0, 0, 1, 1);
    return node;
}

// ---- The dialog -----------------------------------------------------------------------------

CReductionDlg::CReductionDlg(const CDistribDoc& chart, QWidget* parent)
    : fw::Dialog(parent, "IDD_REDUCTION"), slots_(counted_profile_slots(chart)) {
    setWindowTitle(QStringLiteral("Reduce Distribution:"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    profiles_ = new QComboBox(this);
    name_ = new QLineEdit(this);
    states_ = new QLineEdit(QStringLiteral("3"), this);
    form->addRow(QStringLiteral("Risk profile to reduce:"), profiles_);
    form->addRow(QStringLiteral("&Name:"), name_);
    form->addRow(QStringLiteral("Number of &states (2-6):"), states_);
    layout->addLayout(form);
    log_ = new QCheckBox(QStringLiteral("&Display in log"), this);
    raw_ = new QCheckBox(QStringLiteral("Also create chance event from raw &intervals"), this);
    clipboard_ = new QCheckBox(QStringLiteral("&Copy as text to clipboard"), this);
    log_->setChecked(true);
    clipboard_->setChecked(true);
    layout->addWidget(log_);
    layout->addWidget(raw_);
    layout->addWidget(clipboard_);
    auto* model_row = new QFormLayout;
    models_ = new QComboBox(this);
    models_->addItem(QStringLiteral("(none)"));
    // The models of the chart's workspace.
    if (chart.workspace != nullptr)
        for (const auto& doc : chart.workspace->documents())
            if (auto* model = dynamic_cast<CDrawDoc*>(doc.get());
                model != nullptr && model->kind_flags == 0 && !(model->doc_flags & kDocGlobalDrivers)) {
                // Grows together with the combo box, whose entry 0 is "(none)"; entry i therefore
                // belongs to model_docs_[i - 1], as accept assumes.
                model_docs_.push_back(model);
                models_->addItem(QString::fromStdString(model->title));
            }
    model_row->addRow(QStringLiteral("&Paste as chance node to model:"), models_);
    layout->addLayout(model_row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &CReductionDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CReductionDlg::reject);
    layout->addWidget(buttons);
    // With no profile to offer, nothing further is filled in or connected. reduce_distribution
    // asks HasProfiles before it runs the dialog.
    if (slots_.empty()) return;

    // A single profile is offered under its model's title. With several, the list names are used
    // instead, since profiles of the same model would share one title.
    if (slots_.size() == 1) {
        const std::string text = profile_text(chart, slots_.front(), true);
        profiles_->addItem(QString::fromStdString(text));
        setWindowTitle(QString::fromStdString("Reduce Distribution: " + text));
    } else {
        // "(All)" takes entry 0 and shifts the profiles by one, which SlotOfEntry reverses.
        all_entry_ = true;
        profiles_->addItem(QStringLiteral("(All)"));
        for (int slot : slots_) profiles_->addItem(QString::fromStdString(profile_text(chart, slot, false)));
        setWindowTitle(QStringLiteral("Reduce Distribution(s)"));
        // Starts on the first real profile, so the name box is filled from the outset.
        profiles_->setCurrentIndex(1);
    }
    // Set by hand because the connection that keeps the name up to date is made only afterwards.
    name_->setText(profiles_->currentText());
    // A particular profile puts its name into the name box; "(All)" empties it.
    connect(profiles_, &QComboBox::currentIndexChanged, this,
            [this] { name_->setText(SlotOfEntry() >= 0 ? profiles_->currentText() : QString()); });
    for (QCheckBox* box : {log_, clipboard_, raw_})
        connect(box, &QCheckBox::toggled, this, &CReductionDlg::OnOutputsChanged);
    connect(models_, &QComboBox::currentIndexChanged, this, &CReductionDlg::OnOutputsChanged);
    OnOutputsChanged();
}

// Returns -1 both for "(All)" and for no selection. With slots 0, 2 and 5 behind an "(All)" entry,
// entry 2 gives slot 2.
int CReductionDlg::SlotOfEntry() const {
    const int i = profiles_->currentIndex();
    if (i < 0) return -1;
    if (!all_entry_) return slots_.front();
    return i == 0 ? -1 : slots_[static_cast<std::size_t>(i - 1)];
}

// Raw intervals are offered only along with the log, and reduce_distribution applies the same
// condition when it reads the boxes. The check is quiet because it serves only to set the OK
// button.
void CReductionDlg::OnOutputsChanged() {
    raw_->setEnabled(log_->isChecked());
    ok_->setEnabled(Validate(true));
}

// Makes the same tests for the button and for accept; quiet only suppresses the messages.
bool CReductionDlg::Validate(bool quiet) {
    const std::string name = name_->text().trimmed().toStdString();
    auto refuse = [quiet](const char* message) {
        if (!quiet) show_warning(message);
        return false;
    };
    // "(All)" needs no name, since each profile then runs under its name in the list.
    if (SlotOfEntry() >= 0 && name.empty()) return refuse(kReductionNameRequired);
    // The length is counted in UTF-8 bytes, so accented letters take up more than one.
    if (name.size() > kMaxReductionName) return refuse(kReductionNameTooLong);
    int states = 0;
    if (!read_count(states_, states) || states < kMinReducedStates || states > kMaxReducedStates)
        return refuse(kReductionStateRange);
    // At least one of log, clipboard and target model must be chosen. This case returns false
    // without a message.
    return log_->isChecked() || clipboard_->isChecked() || models_->currentIndex() > 0;
}

void CReductionDlg::accept() {
    if (!Validate(false)) return;
    event_name_ = name_->text().trimmed().toStdString();
    // The result can be ignored, as Validate has just read the same field successfully.
    read_count(states_, state_count_);
    chosen_slot_ = SlotOfEntry();
    const int model = models_->currentIndex();
    chosen_model_ = model > 0 ? model_docs_[static_cast<std::size_t>(model - 1)] : nullptr;
    fw::Dialog::accept();
}

// ---- The command ----------------------------------------------------------------------------

namespace {

// Reduces one profile under the request's name and state count and writes the outputs: the
// log brings the Session Log pane forward.
ReducedProfile report_and_show(const ReductionRequest& request, RunCommandHost& host, const std::uint8_t* block,
                                bool log, bool clipboard) {
    // Handed over by address, so it has to live until report_reduction returns; a null pointer
    // there means no clipboard output.
    const std::function<bool(const std::string&)> to_clipboard = [](const std::string& text) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        return true;
    };
    const ReducedProfile reduced = report_reduction(request, block, log, clipboard ? &to_clipboard : nullptr);
    if (log) host.ShowSessionLog();
    return reduced;
}

}  // namespace

// Returns null when no document is active or the active one is of another kind, since dynamic_cast
// passes null through.
CDistribDoc* active_risk_profile_chart(RunCommandHost& host) {
    return dynamic_cast<CDistribDoc*>(host.ActiveDocument());
}

void run_reduce_distribution_command(const RunCommandEnv& env) {
    CDistribDoc* chart = active_risk_profile_chart(env.host);
    if (chart == nullptr || chart->IsPercentileChart()) return;
    reduce_distribution(env, *chart);
}

// Returns true only when all chosen reductions went through; a chart without profiles, a cancelled
// dialog and a JovError give false. The session points at the run context for the duration and is
// reset afterwards.
bool reduce_distribution(const RunCommandEnv& env, CDistribDoc& chart) {
    RunContext& context = default_run_context();
    env.session.SetRun(&context);
    CReductionDlg dialog(chart, env.shell.Window());
    bool done = false;
    if (dialog.HasProfiles() && dialog.exec() == QDialog::Accepted) {
        ReductionRequest& request = context.reduction_request;
        const bool log = dialog.Log()->isChecked();
        const bool clipboard = dialog.Clipboard()->isChecked();
        const bool raw = log && dialog.RawIntervals()->isChecked();
        CDrawDoc* target = dialog.Model();
        // Called once before the first reduction, so all nodes added by this command share one
        // undo entry.
        if (target) save_drawing_undo(*target, "New Reduction Node(s)");
        auto reduce = [&](int slot, const std::string& name, int states) {
            const std::uint8_t* block = chart.slots[static_cast<std::size_t>(slot)].data;
            // The name is copied into the static string first, because the request keeps only a
            // pointer to its characters.
            request_name() = name;
            request.distribution_name = request_name().c_str();
            request.reduced_states = states;
            const ReducedProfile reduced = report_and_show(request, env.host, block, log, clipboard);
            if (target) {
                try {
                    insert_reduction_node(*target, name, reduced);
                } catch (const JovError&) {
                    // Cancels the undo entry before the error goes on to the outer handler, which
                    // ends the command.
                    cancel_drawing_undo(*target);
                    throw;
                }
            }
            if (raw) {
                // Appending may move the string's characters, so the pointer in the request has to
                // be fetched again.
                request_name() += "_raw";
                request.distribution_name = request_name().c_str();
                write_raw_results(block, ft::make_identifier(request_name().c_str()), request.distribution_name,
                                  true, nullptr);
            }
        };
        try {
            if (dialog.Slot() >= 0) {
                reduce(dialog.Slot(), dialog.EventName(), dialog.StateCount());
            } else {
                const DistribList* list = chart.WorkspaceList();
                for (int slot : counted_profile_slots(chart)) {
                    const ProfileSlot& s = chart.slots[static_cast<std::size_t>(slot)];
                    const int count = static_cast<int>(read_profile_header(s.data).count);
                    // A profile with a single point, or none, has nothing to reduce and is passed
                    // over.
                    if (count <= 1) continue;
                    const int index = list != nullptr ? list->IndexOfData(s.data) : -1;
                    // A profile cannot be reduced to more states than it has points: with 3 states
                    // asked for, a profile of 2 points is given 2. A profile missing from the list
                    // runs under an empty name.
                    reduce(slot, index >= 0 ? list->GetName(index) : std::string(),
                           std::min(count, dialog.StateCount()));
                }
            }
            // The message confirms output that leaves no visible model behind; with a target, its
            // document is brought forward instead.
            if (!target && (log || clipboard)) show_message(kReductionComplete, MB_OK | MB_ICONINFORMATION);
            if (target) env.shell.ActivateDocument(target);
            done = true;
        } catch (const JovError&) {
            // The error path showed and logged it when it was raised; the reductions made
            // before it stay written.
        }
        // The context outlives this command, so it must not keep a pointer into a string that the
        // next command rewrites.
        request.distribution_name = nullptr;
    }
    env.session.SetRun(nullptr);
    return done;
}

}  // namespace jov
