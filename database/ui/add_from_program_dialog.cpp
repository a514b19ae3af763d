/*
 * Shows the values that a model's calculation program declares and turns the chosen ones into
 * nodes of that model. The first show gathers and sorts the values, putting each name in the list
 * and its other parts in vectors indexed by row. Accepting rebuilds the values of the selected
 * rows from both places and hands them to add_program_value_nodes. The caller must set the model
 * before the dialog is shown, because the gathering starts from it. A separate function asks for
 * the file of a spreadsheet link.
 */
#include "database/ui/add_from_program_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/host_interface.h"
#include "model/draw_doc.h"
#include "workspace/workspace.h"

namespace jov {

CAddFromProgramDlg::CAddFromProgramDlg(QWidget* parent) : fw::Dialog(parent, kAddFromProgramHelp) {
    setWindowTitle(QStringLiteral("Add Values from Jov Program"));
    auto* top = new QVBoxLayout(this);
    values_ = new QStandardItemModel(this);
    list_ = new QListView(this);
    list_->setModel(values_);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    top->addWidget(list_, 1);
    metric_ = new QCheckBox(QStringLiteral("&Add as metric values (calculated by program and passed to Influence Diagram)"), this);
    top->addWidget(metric_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAddFromProgramDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAddFromProgramDlg::reject);
    connect(list_, &QListView::doubleClicked, this, [this] { accept(); });
    top->addWidget(buttons);
}

namespace {
constexpr char kGatheringValues[] = "Gathering values";
}  // namespace

void CAddFromProgramDlg::showEvent(QShowEvent* event) {
    fw::Dialog::showEvent(event);
    // The rejection waits on a zero timer so that it runs from the event loop, once this show
    // event is over.
    if (!initialised_ && !OnInitDialog()) QTimer::singleShot(0, this, &QDialog::reject);
}

bool CAddFromProgramDlg::OnInitDialog() {
    // Set ahead of the early returns, so a later show event does not gather a second time after a
    // failure.
    initialised_ = true;
    // The "Gathering values" box stays while the program's values are read, on every way out.
    host().open_wait_box(kGatheringValues);
    struct Close {
        ~Close() { host().close_wait_box(); }
    } close;
    // The list and the six vectors are emptied together, because accept() reads them all with the
    // same row number.
    values_->clear();
    valueKinds.clear();
    dataChecks.clear();
    valueRows.clear();
    valueCols.clear();
    valueTexts.clear();
    valueFlags.clear();
    if (!model || !model->workspace || !model->has_include_2 || model->include_path_2.empty()) return false;
    const CEditTextDoc* program = model->workspace->FindProgramByName(model->include_path_2);
    if (!program) return false;
    std::vector<std::string> entries;
    int compiled = 0;
    if (collect_program_values(program->Text(), entries, compiled) != 1) return false;
    // The rows are kept in the list's sorted order, the parallel lists with them.
    std::vector<ProgramValue> values;
    for (const std::string& e : entries) values.push_back(parse_program_value(e, compiled != 0));
    // Case is ignored, so "alpha" comes before "Beta". Names that differ only in case keep the
    // order in which they were collected, because the sort is stable.
    std::stable_sort(values.begin(), values.end(), [](const ProgramValue& a, const ProgramValue& b) {
        return QString::fromStdString(a.name).compare(QString::fromStdString(b.name), Qt::CaseInsensitive) < 0;
    });
    for (const ProgramValue& v : values) {
        values_->appendRow(new QStandardItem(QString::fromStdString(v.name)));
        valueKinds.push_back(v.kind);
        dataChecks.push_back(v.check);
        valueRows.push_back(v.rows);
        valueCols.push_back(v.cols);
        valueTexts.push_back(v.text);
        valueFlags.push_back(v.flag);
    }
    metric_->setChecked(addAsMetric != 0);
    return true;
}

void CAddFromProgramDlg::accept() {
    addAsMetric = metric_->isChecked() ? 1 : 0;
    std::vector<ProgramValue> chosen;
    for (int i = 0; i < values_->rowCount(); ++i) {
        const QModelIndex at = values_->index(i, 0);
        // Rows are visited from top to bottom, so the values are passed on in sorted order,
        // whatever order the user clicked them in.
        if (!list_->selectionModel()->isSelected(at)) continue;
        const auto k = static_cast<std::size_t>(i);
        // The braces fill ProgramValue by position: name, kind, check, rows, cols, text, flag. A
        // new or moved member there has to be matched here.
        chosen.push_back(ProgramValue{at.data().toString().toStdString(), valueKinds[k], dataChecks[k],
                                      valueRows[k], valueCols[k], valueTexts[k], valueFlags[k]});
    }
    // With no row selected the dialog still closes as accepted. No nodes are added, but
    // addAsMetric has taken the state of the check box.
    if (model && !chosen.empty()) {
        bool incomplete = false;
        try {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            add_program_value_nodes(*model, chosen, addAsMetric != 0, incomplete);
            // Qt stacks override cursors, so each way out of the try block must restore exactly
            // once, and before a message box appears.
            QApplication::restoreOverrideCursor();
        } catch (const JovError& e) {
            // The dialog stays open after the error.
            QApplication::restoreOverrideCursor();
            if (!e.silent()) show_warning(e.text());
            return;
        }
        // Incomplete data is only reported; the dialog goes on to close as accepted.
        if (incomplete) show_warning(kDataNotFullySpecified);
    }
    fw::Dialog::accept();
}

int browse_for_spreadsheet(std::string& path, int spreadsheet, QWidget* parent) {
    const QString chosen = QFileDialog::getOpenFileName(
        parent, QStringLiteral("Open"), QString::fromStdString(path),
        spreadsheet ? QString::fromLatin1(kSpreadsheetFilter) : QStringLiteral("All Files (*)"));
    if (chosen.isEmpty()) return 0;
    path = QFileInfo(chosen).absoluteFilePath().toStdString();
    return 1;
}

}  // namespace jov
