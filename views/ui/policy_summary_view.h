// The policy summary window: for every event of the model the probability of each of its states
// when the optimal policy is followed (under the expected-value policy and, with a risk
// attitude, the certain-equivalent one), drawn as one box per event or as text. It prints,
// exports its text, switches between the two policies and makes filtered summaries of the
// model's last run (by a range of the objective function, a decision alternative or a chance
// outcome). Read-only: the modelling commands are disabled.
#pragma once

#include <functional>

#include <QAbstractItemModel>

#include "framework/doc_template.h"
#include "framework/document.h"
#include "framework/shell.h"
#include "views/ui/policy_view_host.h"

class QLabel;
class QPlainTextEdit;
class QPrinter;
class QScrollArea;
class QStackedWidget;

namespace jov {

class CJovInputDoc;
class CPolicySummaryDoc;
class PolicySummaryBoxes;

inline constexpr char kPolicySummaryHelpTopic[] = "IDR_POLICYSUMGTYPE";

// Events as top rows, their states below; columns: name, probability under the shown policy,
// and with certain equivalents the other policy's. A last row per event gives the probability
// that the event does not occur on the policy's paths.
class PolicySummaryModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit PolicySummaryModel(const CPolicySummaryDoc& doc, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The summary changed as a whole (a new run).
    void Reset();

private:
    const CPolicySummaryDoc& doc_;
};

// The Policy Summary template's matcher and view; the views it makes ask `shell` and `host`.
fw::DocTemplate::Matcher policy_summary_matcher();
fw::DocTemplate::ViewFactory policy_summary_view_factory(fw::Shell& shell, PolicyViewHost& host);

// The policy summary commands of a model's last decision analysis (Add, By Objective Function,
// By Decision Alternative, By Chance Outcome): asks for the filter, makes the summary document
// and shows it. Returns the document, or null when cancelled or the run left no policy data.
CPolicySummaryDoc* run_policy_summary_command(int id, CJovInputDoc& model, fw::Shell& shell, PolicyViewHost& host,
                                              QWidget* parent);
// Runs `make` (which computes a summary of the model's policy data) at once, or under the
// host's run status "Generating Policy Summary" when the summary walks more than 1000 paths.
void summarise_policy(PolicyViewHost& host, const std::function<void()>& make, CJovInputDoc& model);
// Shows the document's summary again in its windows (after a run refreshed it).
void refresh_policy_summary_views(CPolicySummaryDoc& doc);
// Whether the model's last run left policy data to summarise.
bool model_has_policy_data(const CJovInputDoc* model);

class CPolicySumView : public fw::View {
    Q_OBJECT
public:
    CPolicySumView(fw::Document* document, fw::Shell& shell, PolicyViewHost& host, QWidget* parent = nullptr);

    CPolicySummaryDoc& Doc() const { return *doc_; }
    PolicySummaryBoxes* Boxes() const { return boxes_; }
    QPlainTextEdit* TextView() const { return text_; }
    QLabel* Heading() const { return heading_; }
    PolicySummaryModel* Model() const { return model_; }
    bool ShowsText() const;

    const fw::CommandTable& Commands() const override;
    void OnUpdate(fw::View* sender, int hint) override;
    void OnActivateView(bool active) override;

    // Prints the summary's text on the printer.
    void PrintTo(QPrinter& printer) const;
    // Writes the summary's text to the file; false when it cannot be written.
    bool ExportTo(const std::string& path) const;

protected:
    // F1 opens the help topic of the window.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnPrint();
    void OnExport();
    void OnCertainEquivalents();
    void OnTextView();
    void OnSummaryCommand(int id);
    void OnUpdateCommand(fw::CommandState& state);
    void OnUpdateDisabled(fw::CommandState& state);

    CPolicySummaryDoc* doc_;
    fw::Shell& shell_;
    PolicyViewHost& host_;
    QLabel* heading_;
    QStackedWidget* stack_;
    QScrollArea* drawn_;
    PolicySummaryBoxes* boxes_;
    QPlainTextEdit* text_;
    PolicySummaryModel* model_;
};

}  // namespace jov
