/*
 * Edits a ranked list of experts' fractile estimates and combines them into one probability, kept
 * as an encoded text in assessment_. The list holds the experts in rank order followed by one
 * blank row, at index ExpertCount(), which stands for a new expert. Selecting a row loads it into
 * the edits; OnAdd, OnUpdate and OnDelete validate the edits, change the list, restore the rank
 * numbers with Renumber and have Combine work out the weights again. The cells are texts and serve
 * as the data: Combine and accept read their numbers back from them. assessment_ changes only when
 * accept succeeds.
 */
#include "nodedef/ui/expert_agg_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "core/number_display.h"
#include "framework/text.h"
#include "nodedef/expert_assessment.h"

namespace jov {

namespace {

constexpr char kChangedQuestion[] = "You've changed the selected expert's data. Update before continuing?";
constexpr char kBegunQuestion[] = "You've begun adding an expert. Add to the list before continuing?";
constexpr char kRankingQuestion[] =
    "The ranking of the experts does not agree with their \"experience\" as calculated from the entered fractile values.  Do you want to correct the data?";
constexpr char kInsufficientMemory[] = "Insufficient memory.";

// Text without a leading number, such as an empty Experience cell, gives 0. Reads the decimal
// point by the same C locale that Format writes it with.
double number_of(const QString& text) { return std::strtod(fw::to_bytes(text).c_str(), nullptr); }

QString text_of(const std::string& bytes) { return fw::to_qstring(bytes); }

}  // namespace

CExpertAggDlg::CExpertAggDlg(std::optional<std::string> assessment, QWidget* parent)
    : fw::Dialog(parent, "IDD_EXPERT"), assessment_(std::move(assessment)) {
    setWindowTitle(QStringLiteral("Combine Expert Opinions"));
    std::vector<fw::RowModel<Row>::Column> columns;
    // Each column's function keeps its own copy of c; a reference would point at a loop variable
    // that is gone by the time the view asks for data.
    for (int c = 0; c < kColumnCount; ++c)
        columns.push_back([c](const Row& row, int role) -> QVariant {
            return role == Qt::DisplayRole ? QVariant(row.cells[c]) : QVariant();
        });
    rows_ = new fw::RowModel<Row>(
        {QString(), QStringLiteral("Name"), QStringLiteral("10%"), QStringLiteral("50%"), QStringLiteral("90%"),
         QStringLiteral("Overlap"), QStringLiteral("Experience"), QStringLiteral("Probability"),
         QStringLiteral("Weight")},
        std::move(columns), this);

    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeView(this);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setModel(rows_);
    // Column widths in pixels, a little wider than the numbers they show.
    const int widths[kColumnCount] = {30, 150, 60, 60, 60, 60, 75, 75, 60};
    for (int c = 0; c < kColumnCount; ++c) list_->setColumnWidth(c, widths[c]);
    layout->addWidget(list_, 1);

    auto* grid = new QGridLayout;
    const char* labels[] = {"&Rank:", "&Name:", "&10%:", "&50%:", "&90%:", "&Overlap:"};
    // The list columns from kRank to kOverlap double as indexes of labels and edits_, so the
    // labels must follow the column order.
    for (int c = kRank; c <= kOverlap; ++c) {
        auto* label = new QLabel(QString::fromUtf8(labels[c]), this);
        edits_[c] = new QLineEdit(this);
        label->setBuddy(edits_[c]);
        grid->addWidget(label, 0, c);
        grid->addWidget(edits_[c], 1, c);
    }
    for (int c = kRank; c <= kOverlap; ++c) grid->setColumnStretch(c, c == kName ? 3 : c == kRank ? 1 : 2);
    layout->addLayout(grid);
    auto* actions = new QHBoxLayout;
    add_ = new QPushButton(QStringLiteral("&Add"), this);
    update_ = new QPushButton(QStringLiteral("&Update"), this);
    delete_ = new QPushButton(QStringLiteral("&Delete"), this);
    actions->addWidget(add_);
    actions->addWidget(update_);
    actions->addWidget(delete_);
    actions->addStretch(1);
    actions->addWidget(new QLabel(QStringLiteral("Combined Probability:"), this));
    combined_ = new QLabel(this);
    combined_->setMinimumWidth(fw::DialogUnitsX(*this, 40));
    actions->addWidget(combined_);
    layout->addLayout(actions);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("O&K"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CExpertAggDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CExpertAggDlg::reject);
    layout->addWidget(buttons);
    resize(680, fw::DialogUnitsY(*this, 200));

    // Only a text that starts with the marker is decoded; with none, an empty one or another kind,
    // the list starts with just the blank row. Emptiness is tested before the first character is
    // read.
    if (assessment_ && !assessment_->empty() && (*assessment_)[0] == kExpertMarker) {
        for (const ExpertRecord& record : decode_expert_assessment(*assessment_)) {
            Row row;
            // The records carry no rank: their order is the ranking, and the first one gets 1
            // because the list is still empty.
            row.cells[kRank] = QString::number(rows_->Count() + 1);
            row.cells[kName] = text_of(record.name);
            row.cells[kP10] = text_of(record.p10);
            row.cells[kP50] = text_of(record.p50);
            row.cells[kP90] = text_of(record.p90);
            row.cells[kOverlap] = text_of(record.overlap);
            double p10 = 0, p50 = 0, p90 = 0;
            parse_expert_probability(record.p10, p10);
            parse_expert_probability(record.p50, p50);
            parse_expert_probability(record.p90, p90);
            ExpertMoments m;
            const bool has_experience = expert_moments(p10, p50, p90, m);
            row.cells[kProbability] = Format(m.mean);
            // Experience stays blank when the fractiles yield none, and Combine then reads it as
            // 0.
            if (has_experience) row.cells[kExperience] = Format(m.experience);
            rows_->Append(row);
        }
    }
    // The blank row carries the next free rank, so an expert added without touching the rank goes
    // to the end.
    Row fresh;
    fresh.cells[kRank] = QString::number(rows_->Count() + 1);
    rows_->Append(fresh);
    edits_[kRank]->setText(fresh.cells[kRank]);

    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &CExpertAggDlg::OnSelectionChanged);
    connect(add_, &QPushButton::clicked, this, &CExpertAggDlg::OnAdd);
    connect(update_, &QPushButton::clicked, this, &CExpertAggDlg::OnUpdate);
    connect(delete_, &QPushButton::clicked, this, &CExpertAggDlg::OnDelete);
    // The stored records hold no weights, so they are worked out before the list is first shown.
    if (ExpertCount() > 0) Combine(false);
    SelectRow(ExpertCount());
    OnSelectionChanged();
}

// Rounds to the displayed number of decimals, and since later calculations read the cells, they
// use the rounded value: at 3 decimals 0.12345 is stored and combined as 0.123.
QString CExpertAggDlg::Format(double value) const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*lf", number_display.decimal_places, value);
    return QString::fromLatin1(buffer);
}

QString CExpertAggDlg::Combined() const { return combined_->text(); }

void CExpertAggDlg::SelectRow(int row) {
    list_->selectionModel()->setCurrentIndex(rows_->index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int CExpertAggDlg::SelectedRow() const {
    const QModelIndex current = list_->selectionModel()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// Overwrites whatever the edits hold with the cells of the current row. Add is enabled on the
// blank row only, Update and Delete on the others.
void CExpertAggDlg::OnSelectionChanged() {
    const int row = SelectedRow();
    if (row < 0) return;
    const Row& r = rows_->At(row);
    for (int c = kRank; c <= kOverlap; ++c) edits_[c]->setText(r.cells[c]);
    const bool fresh = row == ExpertCount();
    add_->setEnabled(fresh);
    update_->setEnabled(!fresh);
    delete_->setEnabled(!fresh);
    // The 1-based rank of the expert last loaded; OnUpdate needs it as the old position when the
    // user types a new rank. The blank row leaves it unchanged.
    if (!fresh) selected_rank_ = row + 1;
}

void CExpertAggDlg::Fail(const char* message, QLineEdit* edit) {
    show_warning(message);
    edit->setFocus();
}

// Checks the edits in order and stops at the first bad one, warning and moving the focus there.
// The entry is complete only when true is returned, and for a deletion only its rank is filled.
bool CExpertAggDlg::Validate(Check check, Entry& entry) {
    const int experts = ExpertCount();
    // A new expert may also go behind the last one: with 3 experts, adding takes ranks 1 to 4,
    // updating and deleting 1 to 3.
    const int top = check == Check::kAdd ? experts + 1 : experts;
    if (!parse_expert_integer(fw::to_bytes(edits_[kRank]->text()), entry.rank) || entry.rank < 1 ||
        entry.rank > top) {
        Fail(kExpertInvalidRank, edits_[kRank]);
        return false;
    }
    if (check == Check::kDelete) return true;
    if (edits_[kName]->text().isEmpty()) {
        Fail(kExpertNameRequired, edits_[kName]);
        return false;
    }
    double* fractiles[] = {&entry.p10, &entry.p50, &entry.p90};
    for (int c = kP10; c <= kP90; ++c) {
        if (!parse_expert_probability(fw::to_bytes(edits_[c]->text()), *fractiles[c - kP10])) {
            Fail(kExpertInvalidProbability, edits_[c]);
            return false;
        }
    }
    // The first expert has nobody ranked ahead to overlap with, so the edit is ignored for rank 1
    // and the overlap is 0.
    entry.overlap = 0;
    if (entry.rank != 1 && !parse_expert_probability(fw::to_bytes(edits_[kOverlap]->text()), entry.overlap)) {
        Fail(kExpertInvalidOverlap, edits_[kOverlap]);
        return false;
    }
    // Equal neighbours pass; 0.2, 0.5, 0.4 fails because the 50% value exceeds the 90% one.
    if (entry.p10 > entry.p50 || entry.p50 > entry.p90) {
        Fail(kExpertFractilesOverlap, edits_[kP10]);
        return false;
    }
    ExpertMoments m;
    if (!expert_moments(entry.p10, entry.p50, entry.p90, m)) {
        Fail(kExpertNoExperience, edits_[kP10]);
        return false;
    }
    entry.mean = m.mean;
    entry.experience = m.experience;
    return true;
}

// Needs an entry that passed Validate. The name comes straight from its edit, so this must run
// before a selection change reloads the edits. The weight stays blank until Combine sets it.
CExpertAggDlg::Row CExpertAggDlg::RowOf(const Entry& entry) const {
    Row row;
    row.cells[kRank] = QString::number(entry.rank);
    row.cells[kName] = edits_[kName]->text();
    row.cells[kP10] = Format(entry.p10);
    row.cells[kP50] = Format(entry.p50);
    row.cells[kP90] = Format(entry.p90);
    row.cells[kOverlap] = Format(entry.overlap);
    row.cells[kExperience] = Format(entry.experience);
    row.cells[kProbability] = Format(entry.mean);
    return row;
}

// Makes each row's rank its position plus one, the blank row included. Inserting at rank 2 into 1,
// 2, 3 and the blank 4 gives 1, 2, 2, 3, 4, which becomes 1 to 5; rows already right are not
// rewritten.
void CExpertAggDlg::Renumber() {
    for (int i = 0; i < rows_->Count(); ++i) {
        if (rows_->At(i).cells[kRank] == QString::number(i + 1)) continue;
        Row row = rows_->At(i);
        row.cells[kRank] = QString::number(i + 1);
        rows_->Set(i, row);
    }
}

bool CExpertAggDlg::OnAdd() {
    Entry entry;
    if (!Validate(Check::kAdd, entry)) return false;
    const Row row = RowOf(entry);
    {
        // The edits are read before the list moves under the selection.
        const QSignalBlocker block(list_->selectionModel());
        // The highest rank allowed is the blank row's own, so the new expert lands in front of it
        // at the latest and the blank row stays last.
        rows_->Insert(entry.rank - 1, row);
        Renumber();
    }
    Combine(false);
    SelectRow(ExpertCount());
    // If the blank row is already current, SelectRow causes no signal, so the edits and buttons
    // are refreshed directly.
    OnSelectionChanged();
    return true;
}

bool CExpertAggDlg::OnUpdate() {
    Entry entry;
    if (!Validate(Check::kUpdate, entry)) return false;
    const Row row = RowOf(entry);
    {
        const QSignalBlocker block(list_->selectionModel());
        // A new rank moves the expert: going from 1 to 3 removes index 0 and inserts at index 2 of
        // the shortened list, behind the former third expert and before the blank row. With the
        // rank unchanged the row is replaced in place and needs no renumbering.
        if (entry.rank != selected_rank_ && selected_rank_ >= 1) {
            rows_->Remove(selected_rank_ - 1);
            rows_->Insert(entry.rank - 1, row);
            Renumber();
        } else {
            rows_->Set(entry.rank - 1, row);
        }
    }
    Combine(false);
    SelectRow(entry.rank - 1);
    OnSelectionChanged();
    return true;
}

void CExpertAggDlg::OnDelete() {
    Entry entry;
    // Only the rank edit matters here: it names the expert to remove, and the other edits may hold
    // anything.
    if (!Validate(Check::kDelete, entry)) return;
    char question[64];
    std::snprintf(question, sizeof question, "Delete expert %i?", entry.rank);
    if (!ask_yes_no(question)) return;
    rows_->Remove(entry.rank - 1);
    Renumber();
    SelectRow(ExpertCount());
    Combine(false);
}

// Recalculates weights and combined probability from the cells. Callers in the middle of editing
// pass false to stay silent about a failure; accept passes true. An empty list counts as success,
// so that accept can go on and clear the assessment.
bool CExpertAggDlg::Combine(bool warn) {
    const int experts = ExpertCount();
    std::vector<ExpertWeighing> weighing;
    // An expert can reach the first place with an overlap from a lower rank: when expert 1 is
    // deleted, a second one with overlap 0.3 moves up and has it set to 0.
    if (experts > 0 && number_of(rows_->At(0).cells[kOverlap]) != 0) {
        Row first = rows_->At(0);
        first.cells[kOverlap] = Format(0);
        rows_->Set(0, first);
    }
    for (int k = 0; k < experts; ++k) {
        const Row& r = rows_->At(k);
        weighing.push_back({number_of(r.cells[kOverlap]), number_of(r.cells[kExperience]),
                            number_of(r.cells[kProbability])});
    }
    std::vector<double> weights;
    double combined = 0;
    const bool ok = combine_experts(weighing, weights, combined);
    for (int k = 0; k < experts; ++k) {
        Row r = rows_->At(k);
        // On failure the weights are blanked, and the combined value below too, so no results of
        // earlier data stay on show.
        r.cells[kWeight] = ok ? Format(weights[static_cast<std::size_t>(k)]) : QString();
        rows_->Set(k, r);
    }
    combined_->setText(ok ? Format(combined) : QString());
    if (!ok && warn && experts > 0) show_warning(kExpertNoCombination);
    return ok || experts == 0;
}

// Settles unsaved edits first, then combines, checks the ranking and encodes. Any return before
// the base accept keeps the dialog open with assessment_ untouched.
void CExpertAggDlg::accept() {
    const int row = SelectedRow();
    const int experts = ExpertCount();
    if (row >= 0 && row < experts) {
        bool changed = false;
        // Compares texts, not numbers: retyping 0.500 as 0.5 counts as a change.
        for (int c = kRank; c <= kOverlap; ++c) changed = changed || rows_->At(row).cells[c] != edits_[c]->text();
        // Answering no drops the edits and goes on; answering yes goes on only if the update
        // passes validation.
        if (changed && ask_yes_no(kChangedQuestion) && !OnUpdate()) return;
    } else if (row == experts) {
        // A changed rank or overlap alone does not count as a begun expert.
        bool begun = !edits_[kName]->text().isEmpty();
        for (int c = kP10; c <= kP90; ++c) begun = begun || !edits_[c]->text().isEmpty();
        if (begun && ask_yes_no(kBegunQuestion) && !OnAdd()) return;
    }
    if (!Combine(true)) return;
    if (ExpertCount() == 0) {
        // Without experts the result is no assessment at all, as opposed to an empty text.
        assessment_.reset();
        fw::Dialog::accept();
        return;
    }
    for (int k = 1; k < ExpertCount(); ++k) {
        // Experience should not rise down the list: 4 followed by 6 brings the question, equal
        // values do not. It is asked once at most; yes returns to the dialog, no accepts the
        // ranking as it is.
        if (number_of(rows_->At(k).cells[kExperience]) > number_of(rows_->At(k - 1).cells[kExperience])) {
            if (ask_yes_no(kRankingQuestion)) return;
            break;
        }
    }
    std::vector<ExpertRecord> records;
    for (int k = 0; k < ExpertCount(); ++k) {
        const Row& r = rows_->At(k);
        // Experience and probability are left out because the constructor derives them again from
        // the fractiles.
        records.push_back({fw::to_bytes(r.cells[kName]), fw::to_bytes(r.cells[kP10]), fw::to_bytes(r.cells[kP50]),
                           fw::to_bytes(r.cells[kP90]), fw::to_bytes(r.cells[kOverlap])});
    }
    std::string text = encode_expert_assessment(fw::to_bytes(combined_->text()), records);
    // An empty result means the encoding failed, and the previous assessment is kept.
    if (text.empty()) {
        show_warning(kInsufficientMemory);
        return;
    }
    assessment_ = std::move(text);
    fw::Dialog::accept();
}

}  // namespace jov
