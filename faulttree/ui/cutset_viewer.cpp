/*
 * Lists a document's cut sets a page at a time, lets the user pick one and records the pick as the
 * document's current set. The dialog's constructor chooses the first page and calls FillList,
 * which turns that slice of the document's texts into rows and hands them to the table model.
 * Paging moves the page start and a name button changes the event names; both then refill the
 * list. The document's current index decides the opening page and which row is selected after a
 * fill, and accept alone writes it, so cancelling leaves it as it was.
 */
#include "faulttree/ui/cutset_viewer.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <new>

#include "core/errors.h"
#include "core/number_display.h"
#include "faulttree/analysis/cut_set_report.h"
#include "faulttree/geometry/circuit.h"
#include "faulttree/model/fault_tree_doc.h"
#include "framework/text.h"
#include "results/graph_text.h"

namespace jov::ft {

namespace {

constexpr char kHelpTopic[] = "IDD_FT_CUTSET_SELECT";
constexpr char kErrorAddingItem[] = "Error adding item.";

}  // namespace

// ---- Rows -------------------------------------------------------------------------------------

void CutSetRowModel::SetRows(std::vector<Row> rows, bool with_cost) {
    // The reset makes the view drop its selection and any indexes it holds, so rows must be
    // selected again after this call.
    beginResetModel();
    rows_ = std::move(rows);
    with_cost_ = with_cost;
    endResetModel();
}

int CutSetRowModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CutSetRowModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : (with_cost_ ? 3 : 2); }

QVariant CutSetRowModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    // A row of cost 0 places its events in the second column, as its own cost decides.
    const bool row_cost = !r.cost.isEmpty();
    switch (index.column()) {
    case 0: return r.probability;
    case 1: return row_cost ? r.cost : r.events;
    case 2: return row_cost ? r.events : QString();
    default: return {};
    }
}

QVariant CutSetRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == 0) return QStringLiteral("Probability");
    if (section == 1) return with_cost_ ? QStringLiteral("Cost") : QStringLiteral("Events");
    return QStringLiteral("Events");
}

// ---- Texts ------------------------------------------------------------------------------------

std::string cut_set_events_text(const std::string& text, int name_mode, Circuit& circuit) {
    // Full names come from the set's text alone; the circuit is not consulted.
    if (name_mode == 2) return cut_set_display_name(text);
    std::string out;
    std::size_t start = 0;
    // The test is <= so that the piece after the last comma, even an empty one, is still taken;
    // start then becomes size + 1 and the loop ends. In "~A,B" the pieces are "~A" and "B".
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string piece = text.substr(start, comma - start);
        const bool negated = !piece.empty() && piece[0] == '~';
        // The mark comes off before the lookup, since the circuit is searched by the bare name,
        // and is put back when the piece is written out.
        if (negated) piece.erase(0, 1);
        std::string name = piece;
        // Without a circuit root, without a matching input or with both labels empty, the name
        // stays as the set's text has it.
        if (CircuitElement* input = circuit.root ? circuit_find_input(circuit.root->child, piece, false) : nullptr) {
            const char* first = name_mode == 1 ? input->longLabel : input->label;
            const char* second = name_mode == 1 ? input->label : input->longLabel;
            if (first && *first) name = first;
            else if (second && *second) name = second;
        }
        if (!out.empty()) out += ',';
        out += (negated ? "~" : "") + name;
        start = comma + 1;
    }
    return out;
}

// Trailing zeros dropped, as the program writes numbers for display.
QString cut_set_probability_text(double probability) {
    // With two decimal places 0.1234 reads 12.34% here and 0.12 in the plain form, so the same
    // setting keeps more digits as a percentage.
    if (number_display.probabilities_as_percents)
        return QString::fromStdString(
            format_number("%.*lf%%", number_display.probability_decimal_places, 100.0 * probability));
    return QString::fromStdString(format_number("%.*lf", number_display.probability_decimal_places, probability));
}

// ---- Dialog -----------------------------------------------------------------------------------

CFTCutsetViewerDlg::CFTCutsetViewerDlg(CFaultTreeDoc& doc, Circuit& circuit, int name_mode, QWidget* parent)
    : fw::Dialog(parent, kHelpTopic), doc_(doc), circuit_(circuit) {
    setWindowTitle(QStringLiteral("Select Cut Set"));
    list_ = new QTableView(this);
    // The model must be set before the selection handler is connected below, because this call
    // replaces the view's selection model.
    list_->setModel(&rows_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSortingEnabled(false);
    list_->verticalHeader()->hide();
    list_->horizontalHeader()->setSectionsClickable(false);
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setMinimumSize(740, 280);

    from_ = new QLabel(this);
    to_ = new QLabel(this);
    from_->setAlignment(Qt::AlignCenter);
    to_->setAlignment(Qt::AlignCenter);
    from_->setMinimumWidth(45);
    to_->setMinimumWidth(45);
    prev_ = new QToolButton(this);
    prev_->setArrowType(Qt::LeftArrow);
    prev_->setToolTip(QStringLiteral("Prev"));
    next_ = new QToolButton(this);
    next_->setArrowType(Qt::RightArrow);
    next_->setToolTip(QStringLiteral("Next"));
    auto* paging = new QGridLayout;
    paging->addWidget(new QLabel(QStringLiteral("Prev"), this), 0, 4, Qt::AlignCenter);
    paging->addWidget(new QLabel(QStringLiteral("Next"), this), 0, 5, Qt::AlignCenter);
    auto* shown_from = new QLabel(QStringLiteral("Displaying from"), this);
    auto* shown_to = new QLabel(QStringLiteral("to"), this);
    paging->addWidget(shown_from, 1, 0);
    paging->addWidget(from_, 1, 1);
    paging->addWidget(shown_to, 1, 2);
    paging->addWidget(to_, 1, 3);
    paging->addWidget(prev_, 1, 4);
    paging->addWidget(next_, 1, 5);

    auto* names = new QHBoxLayout;
    names->addWidget(new QLabel(QStringLiteral("Display using:"), this));
    names_[0] = new QRadioButton(QStringLiteral("&Short name"), this);
    names_[1] = new QRadioButton(QStringLiteral("&Long name"), this);
    names_[2] = new QRadioButton(QStringLiteral("&Full name (includes module prefix if any)"), this);
    for (QRadioButton* b : names_) {
        names->addWidget(b);
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            // Changing the choice toggles two buttons, one off and one on; reacting only to the
            // one going on fills the list once. The page stays, but a pick not yet accepted gives
            // way to the document's current set.
            if (on) FillList();
        });
    }
    names->addStretch();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CFTCutsetViewerDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CFTCutsetViewerDlg::reject);

    auto* bottom = new QHBoxLayout;
    bottom->addLayout(paging);
    bottom->addSpacing(16);
    bottom->addLayout(names, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(bottom);
    layout->addWidget(buttons);

    connect(list_, &QTableView::doubleClicked, this, [this] { accept(); });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList picked = list_->selectionModel()->selectedRows();
        // An emptied selection leaves the last row remembered, which accept uses to restore it.
        // The row counts within the page, not within the document.
        if (!picked.isEmpty()) selected_ = picked.front().row();
    });
    connect(prev_, &QToolButton::clicked, this, [this] { PagePrev(); });
    connect(next_, &QToolButton::clicked, this, [this] { PageNext(); });

    // Columns follow the set on show; the first page puts it near the middle.
    const std::int32_t count = static_cast<std::int32_t>(doc_.m_cutSets.size());
    // The inner max keeps the upper bound at 0 for an empty document, as std::clamp needs a range
    // that is not reversed.
    const std::int32_t current = std::clamp<std::int32_t>(doc_.m_curCutSet, 0, std::max(0, count - 1));
    with_cost_ = count > 0 && doc_.m_cutSets[static_cast<std::size_t>(current)].cost != 0.0;
    // The page ends 100 sets past the current one or at the last set, and starts 199 before that
    // end, but not below 0. With 1000 sets and current 500 it covers 401 to 600; with 250 sets and
    // current 240 it covers 50 to 249.
    first_ = std::max(0, std::min(current + kCutSetPageRows / 2, count - 1) - (kCutSetPageRows - 1));
    {
        // Signals are held back so that checking the button does not fill the list ahead of the
        // explicit call below.
        const QSignalBlocker block(names_[std::clamp(name_mode, 0, 2)]);
        names_[std::clamp(name_mode, 0, 2)]->setChecked(true);
    }
    FillList();
    list_->setColumnWidth(0, 80);
    // Without costs the second column is the last one and stretches, so it gets no width.
    if (with_cost_) list_->setColumnWidth(1, 80);
    const bool paged = count > kCutSetPageRows;
    for (QWidget* w : std::initializer_list<QWidget*>{shown_from, shown_to, from_, to_, prev_, next_}) w->setEnabled(paged);
}

int CFTCutsetViewerDlg::NameMode() const {
    for (int i = 0; i < 3; ++i)
        if (names_[i]->isChecked()) return i;
    return 0;
}

void CFTCutsetViewerDlg::FillList() {
    // Bounded by the shorter list, because the loop indexes the texts.
    const std::int32_t count =
        static_cast<std::int32_t>(std::min(doc_.m_cutSets.size(), doc_.m_cutSetTexts.size()));
    // With no sets the list and the range labels stay empty, and OK then finds no row and leaves
    // the dialog open.
    if (first_ >= count) return;
    const int mode = NameMode();
    std::vector<CutSetRowModel::Row> rows;
    int current_row = -1;
    for (std::int32_t i = first_; i < count && i < first_ + kCutSetPageRows; ++i) {
        const CutSetText& t = doc_.m_cutSetTexts[static_cast<std::size_t>(i)];
        // A row that cannot be made for want of memory ends the page; the rows before it stay.
        try {
            CutSetRowModel::Row r;
            r.index = i;
            r.probability = cut_set_probability_text(t.probability);
            // A zero cost leaves the text empty, which the model reads as a row without a cost.
            if (t.cost != 0.0)
                r.cost = QString::fromStdString(format_number("%.*lf", number_display.decimal_places, t.cost));
            r.events = fw::to_qstring(cut_set_events_text(t.text, mode, circuit_));
            rows.push_back(std::move(r));
        } catch (const std::bad_alloc&) {
            show_warning(kErrorAddingItem);
            break;
        }
        if (i == doc_.m_curCutSet) current_row = static_cast<int>(rows.size()) - 1;
    }
    // A model reset clears the selection without emitting selectionChanged, so the remembered row
    // is cleared by hand.
    selected_ = -1;
    rows_.SetRows(std::move(rows), with_cost_);
    if (current_row >= 0) {
        list_->selectRow(current_row);
        selected_ = current_row;
        list_->scrollTo(rows_.index(current_row, 0));
    }
    from_->setText(QString::number(first_ + 1));
    // Positions are shown from 1: a page starting at index 400 of 450 sets reads 401 to 450.
    to_->setText(QString::number(std::min(first_ + kCutSetPageRows, count)));
    list_->setFocus();
}

bool CFTCutsetViewerDlg::PageNext() {
    const int count = static_cast<int>(doc_.m_cutSets.size());
    // Both arrows stay enabled at either end of the list; this test and the one in PagePrev make
    // the extra click do nothing.
    if (first_ + kCutSetPageRows >= count) return false;
    first_ += kCutSetPageRows;
    FillList();
    return true;
}

bool CFTCutsetViewerDlg::PagePrev() {
    // A step back from a start below 200 stops at 0, so the pages may overlap: from 50 it goes to
    // 0 and shows sets 50 to 199 again.
    const int to = std::max(0, first_ - kCutSetPageRows);
    if (to == first_) return false;
    first_ = to;
    FillList();
    return true;
}

void CFTCutsetViewerDlg::accept() {
    const QModelIndexList picked = list_->selectionModel()->selectedRows();
    if (!picked.isEmpty()) {
        // The row's stored index turns the position on the page into the document's own index.
        doc_.m_curCutSet = rows_.RowAt(picked.front().row()).index;
        fw::Dialog::accept();
        return;
    }
    // With nothing selected the dialog stays open; the last remembered row is selected again, so a
    // second OK accepts it.
    if (selected_ >= 0 && selected_ < rows_.rowCount()) {
        list_->selectRow(selected_);
        list_->scrollTo(rows_.index(selected_, 0));
    }
}

}  // namespace jov::ft
