/*
 * Runs the bar that edits one cell of a node's table at a time, with rows for its probability or
 * distribution parameters and for its value. Attach binds the bar to a node and its cells, and
 * ShowCurrent turns the text of the current cell into rows, labels and buttons. Going the other
 * way, CommitCell turns the rows back into cell text, and it runs when a row loses focus and
 * before a key moves to another row or cell. The fields for the parameter count, the distribution
 * and the sampled form decide which row means what, so they have to match the cell on show.
 * CellsChanged and CellShown tell listeners what was edited and where the bar now stands.
 */
#include "nodedef/ui/node_info_bar.h"

#include <algorithm>
#include <optional>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "nodedef/ui/expert_agg_dialog.h"
#include "nodedef/ui/node_data_page.h"
#include "core/errors.h"
#include "engine/named_distributions.h"
#include "model/node_info.h"
#include "model/records.h"
#include "nodedef/node_cells.h"

namespace jov {

namespace {

// The type list entry for cells without a distribution. FillTypeList adds it and
// ShowDistributionParams compares the user's choice with it, so both must use this one string.
constexpr char kDiscrete[] = "(discrete)";

// A cell's form is told by its first byte, and either of the two markers makes it a named
// distribution. The cast keeps byte values above 127 from turning negative where char is signed.
bool is_named(const std::string& text) {
    return !text.empty() && (static_cast<unsigned char>(text[0]) == kNamedDistribution ||
                             static_cast<unsigned char>(text[0]) == kNamedDistributionAlt);
}

bool is_experts(const std::string& text) {
    return !text.empty() && static_cast<unsigned char>(text[0]) == kMultipleExperts;
}

}  // namespace

// Handles the clipboard keys itself and hands Up, Down and Enter to the bar with this row's
// number. Whatever is left goes to the normal line edit. Without a bar as key target, the
// qobject_cast gives null and the key is swallowed.
void CNodeInfoEdit::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // The copy keys are tested first, so that Ctrl+Shift+Insert copies.
    if ((ctrl && event->key() == Qt::Key_Insert) || (ctrl && event->key() == Qt::Key_C)) {
        copy();
        return;
    }
    if ((ctrl && event->key() == Qt::Key_V) || (shift && event->key() == Qt::Key_Insert)) {
        paste();
        return;
    }
    if ((shift && event->key() == Qt::Key_Delete) || (ctrl && event->key() == Qt::Key_X)) {
        cut();
        return;
    }
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        if (auto* bar = qobject_cast<CNodeInfoDialogBar*>(key_target))
            bar->OnRowKey(row, event->key() == Qt::Key_Up ? CNodeInfoDialogBar::kUp : CNodeInfoDialogBar::kDown);
        return;
    }
    // Enter stores the row and moves on; it does not end the dialog around the bar.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* bar = qobject_cast<CNodeInfoDialogBar*>(key_target)) bar->OnRowKey(row, CNodeInfoDialogBar::kEnter);
        event->accept();
        return;
    }
    // Returning without ignoring the event leaves it accepted, so Escape does not travel on to
    // close a dialog around the bar.
    if (event->key() == Qt::Key_Escape) return;
    QLineEdit::keyPressEvent(event);
}

CNodeInfoDialogBar::CNodeInfoDialogBar(QWidget* parent) : QWidget(parent) {
    conditioning_ = new QPushButton(QStringLiteral("Con&ditioning..."), this);
    copy_ = new QPushButton(QStringLiteral("&Copy"), this);
    wheel_ = new QPushButton(QStringLiteral("&Wheel"), this);
    wheel_->setObjectName(QStringLiteral("WheelButton"));
    experts_ = new QPushButton(QStringLiteral("&Multiple Experts..."), this);
    reorder_ = new QPushButton(QStringLiteral("&Reorder"), this);
    // A check box drawn as a button.
    full_screen_ = new QPushButton(QStringLiteral("Full &Screen"), this);
    full_screen_->setObjectName(QStringLiteral("FullScreen"));
    full_screen_->setCheckable(true);
    full_screen_->setAutoDefault(false);
    type_label_ = new QLabel(QStringLiteral("Distribution type:"), this);
    type_ = new QComboBox(this);
    type_->setObjectName(QStringLiteral("DistributionType"));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(conditioning_);
    buttons->addWidget(copy_);
    buttons->addWidget(wheel_);
    buttons->addWidget(reorder_);
    buttons->addWidget(full_screen_);
    buttons->addWidget(experts_);
    buttons->addStretch(1);
    buttons->addWidget(type_label_);
    buttons->addWidget(type_);
    layout->addLayout(buttons, 0, 0, 1, 2);
    for (int i = 0; i < 4; ++i) {
        labels_[i] = new QLabel(this);
        rows_[i] = new CNodeInfoEdit(this);
        rows_[i]->setObjectName(QStringLiteral("InfoRow%1").arg(i + 1));
        rows_[i]->key_target = this;
        rows_[i]->row = i;
        // With the filter the bar sees each row's focus changes, so text is stored also when the
        // user leaves by mouse or Tab and no key reaches OnRowKey.
        rows_[i]->installEventFilter(this);
        layout->addWidget(labels_[i], i + 1, 0);
        layout->addWidget(rows_[i], i + 1, 1);
        if (i < 2) {
            QPushButton*& l = link_[i];
            l = new QPushButton(QIcon::fromTheme(QStringLiteral("insert-link")), QStringLiteral("&L"), this);
            l->setObjectName(QStringLiteral("LinkTable%1").arg(i + 1));
            l->setAutoDefault(false);
            l->setMaximumWidth(l->iconSize().width() + l->fontMetrics().horizontalAdvance(QStringLiteral("MM")) + 16);
            l->setToolTip(QStringLiteral("Link the whole table"));
            l->hide();
            layout->addWidget(l, i + 1, 2);
            connect(l, &QPushButton::clicked, this, [this, i] { LinkTable(i); });
        }
        for (int f = 0; f < 2; ++f) {
            QPushButton*& b = insert_[i][f];
            b = f ? new QPushButton(QIcon::fromTheme(QStringLiteral("accessories-calculator")), QStringLiteral("&f"), this)
                  : new QPushButton(QIcon::fromTheme(QStringLiteral("insert-object")), QStringLiteral("&v"), this);
            b->setAutoDefault(false);
            // Small buttons beside the row, as wide as their icon and letter need.
            b->setMaximumWidth(b->iconSize().width() + b->fontMetrics().horizontalAdvance(QStringLiteral("MM")) + 16);
            b->setToolTip(f ? QStringLiteral("Insert a function") : QStringLiteral("Insert a variable"));
            layout->addWidget(b, i + 1, 3 + f);
            connect(b, &QPushButton::clicked, this, [this, i, f] { Q_EMIT InsertRequested(i, f != 0); });
        }
    }
    layout->setColumnStretch(1, 1);
    // The activated signal comes only from a user's choice, so refilling the list or selecting an
    // entry in code does not change a column's form.
    connect(type_, &QComboBox::activated, this, [this](int) { ShowDistributionParams(); });
    connect(experts_, &QPushButton::clicked, this, &CNodeInfoDialogBar::OnMultipleExperts);
    // Starts with no cells and disabled. This comes last because Detach clears the rows made
    // above.
    Detach();
}

// Neither object is copied: the bar keeps both pointers and edits the cells in place, so they must
// outlive the attachment, up to Detach.
void CNodeInfoDialogBar::Attach(ModelNode* node, NodeCells* cells, int cell) {
    node_ = node;
    cells_ = cells;
    current_ = std::clamp(cell, 0, std::max(0, cells->Count() - 1));
    // ShowCurrent changes this flag only when it meets a marked cell, so a value left from an
    // earlier node would otherwise carry over to plain cells.
    sampled_ = false;
    parameter_count_ = 0;
    distribution_ = -1;
    first_row_focus_ = true;
    setEnabled(true);
    ShowCurrent(kShowCell);
}

void CNodeInfoDialogBar::OnRowKey(int row, int key) {
    focused_row_ = row;
    OnEditChar(key, true, -1);
}

// Moves within the current cell and leaves current_ alone. The signal is sent here because
// OnEditChar returns straight after this call and skips its own.
void CNodeInfoDialogBar::FocusRow(int row) {
    focused_row_ = row;
    rows_[row]->setFocus();
    rows_[row]->selectAll();
    Q_EMIT CellsChanged();
}

// Text still in the rows is dropped, not stored, so a caller that wants to keep it calls
// OnEditChar with kStoreOnly first. The cells pointer is cleared before the rows are disabled,
// because a focused row then loses focus and eventFilter would store the emptied rows.
void CNodeInfoDialogBar::Detach() {
    cells_ = nullptr;
    node_ = nullptr;
    filling_ = true;
    for (CNodeInfoEdit* r : rows_) r->clear();
    filling_ = false;
    setEnabled(false);
}

// The row that holds the cell's value, or -1 when there is no value table or the distribution is
// sampled. It follows the parameters: with two parameters in rows 0 and 1 the value is in row 2,
// and for a plain cell it is in row 1.
int CNodeInfoDialogBar::ValueRow() const {
    if (!cells_ || !cells_->HasValueTable() || sampled_) return -1;
    return parameter_count_ > 0 ? parameter_count_ : 1;
}

// The number of rows on show, counted from row 0. Two parameters and a value use 3 rows, a plain
// cell with a value 2, and a plain cell alone 1.
int CNodeInfoDialogBar::RowsUsed() const {
    const int value = ValueRow();
    if (parameter_count_ > 0) return value >= 0 ? parameter_count_ + 1 : parameter_count_;
    return value >= 0 ? 2 : 1;
}

// Reads sampled_, which must be set first: sampled cells are offered only the distributions marked
// monte_carlo, and no discrete entry.
void CNodeInfoDialogBar::FillTypeList() {
    filling_ = true;
    type_->clear();
    QStringList names;
    for (int i = 0; i < kNamedDistributionCount; ++i)
        if (!sampled_ || named_distribution_table[i].monte_carlo) names << QLatin1String(named_distribution_table[i].name);
    names.sort(Qt::CaseInsensitive);
    // Added after the sort so that it stays at the top.
    if (!sampled_) names.prepend(QLatin1String(kDiscrete));
    type_->addItems(names);
    filling_ = false;
}

// Shows the rows and buttons that suit the current cell. It depends on parameter_count_ and
// sampled_ through RowsUsed and ValueRow, so it runs after they are set.
void CNodeInfoDialogBar::Layout() {
    const bool list = node_ && node_->kind == kChanceNode && cells_ && cells_->mode != kDataValues;
    type_label_->setVisible(list);
    type_->setVisible(list);
    const int used = RowsUsed();
    for (int i = 0; i < 4; ++i) {
        rows_[i]->setVisible(i < used);
        // A row that stands alone, with neither parameters nor a value beside it, goes without a
        // label.
        labels_[i]->setVisible(i < used && (parameter_count_ > 0 || ValueRow() >= 0));
        insert_[i][0]->setVisible(i < used);
        insert_[i][1]->setVisible(i < used);
    }
    // The L buttons need a source to link to; row 2's links the values of a discrete cell.
    const bool source = node_ && node_->link_source;
    link_[0]->setVisible(source);
    link_[1]->setVisible(source && parameter_count_ == 0 && used >= 2);
    // Reordering needs two dimensions to reorder; the own states of a probability table stay
    // last.
    int conditioning = cells_ ? static_cast<int>(cells_->dim_names.size()) : 0;
    if (cells_ && cells_->mode != kDataValues) --conditioning;
    // A probability table with three dimensions has two left after its own states, so it can be
    // reordered; with two dimensions only one is left and it cannot.
    reorder_->setEnabled(conditioning > 1);
}

// Sets up the bar for a distribution, or for the discrete form when the name is empty. A name not
// in the table gives a warning and then also falls back to the discrete form. The parameter count
// is set before ValueRow and Layout are called, since both work from it.
void CNodeInfoDialogBar::ShowNamedDistribution(const std::string& name) {
    if (!name.empty()) {
        const int code = find_named_distribution(name);
        if (code >= 0) {
            const NamedDistribution& row = named_distribution_table[code];
            distribution_ = code;
            parameter_count_ = row.parameter_count;
            // The combo box is not editable, so this only picks an entry already in the list;
            // FillTypeList must have run for the same sampled state.
            type_->setCurrentText(QLatin1String(row.name));
            for (int i = 0; i < 3; ++i) labels_[i]->setText(i < parameter_count_ ? QLatin1String(row.labels[i]) : QString());
            labels_[3]->clear();
            if (ValueRow() >= 0) labels_[ValueRow()]->setText(QStringLiteral("Value:"));
            Layout();
            return;
        }
        show_warning("named distribution " + name + " not found");
    }
    parameter_count_ = 0;
    distribution_ = -1;
    type_->setCurrentText(QLatin1String(kDiscrete));
    labels_[0]->setText(QStringLiteral("Probability:"));
    labels_[1]->setText(QStringLiteral("Value:"));
    Layout();
}

// Writes the rows back to the current cell: table 0 takes the probability or the distribution,
// table 1 the value. The cells are marked modified only when a text really differs, so passing
// through a row without typing leaves the mark alone.
bool CNodeInfoDialogBar::CommitCell(int table) {
    if (!cells_ || cells_->Count() == 0) return true;
    std::vector<std::string>& texts = cells_->tables[table];
    std::string& cell = texts[static_cast<std::size_t>(current_)];
    // For an experts cell row 0 shows a formatted text, not the stored one, so writing it back
    // would destroy the assessment.
    if (table == 0 && is_experts(cell)) return true;
    std::string text;
    if (parameter_count_ > 0) {
        if (table == 0) {
            std::vector<std::string> parameters;
            for (int i = 0; i < parameter_count_; ++i) parameters.push_back(rows_[i]->text().toStdString());
            // The marker records the sampled state, and ShowCurrent reads it back from there.
            const unsigned char marker = sampled_ ? kNamedDistribution : kNamedDistributionAlt;
            text = compose_named_cell(marker, named_distribution_table[distribution_].name, parameters);
            // The column's cells share the distribution.
            const int first = cells_->ColumnStart(current_);
            bool changed = false;
            // With columns of three cells and a current cell of 4, the column starts at 3 and
            // cells 3, 4 and 5 all get the text.
            for (int i = first; i < first + cells_->ColumnLength() && i < cells_->Count(); ++i)
                if (texts[static_cast<std::size_t>(i)] != text) {
                    texts[static_cast<std::size_t>(i)] = text;
                    changed = true;
                }
            if (changed) cells_->modified = true;
            return true;
        }
        if (sampled_ || ValueRow() < 0) return true;
        // Cut to 1023 bytes of UTF-8, not characters; the plain cells below have the same limit.
        text = rows_[ValueRow()]->text().toStdString().substr(0, 1023);
    } else {
        const int row = table == 0 ? 0 : 1;
        text = rows_[row]->text().toStdString().substr(0, 1023);
    }
    if (text == cell) return true;
    cell = text;
    cells_->modified = true;
    return true;
}

// Stores the rows, then moves. Enter and Down go through the rows of the cell and on to the next
// cell, Up goes the opposite way, kStoreOnly stays put, and another key goes to the given cell,
// clamped to the table. With two parameters and a value, Down visits rows 0, 1 and 2 before it
// leaves the cell.
void CNodeInfoDialogBar::OnEditChar(int key, bool both, int cell) {
    if (!cells_ || cells_->Count() == 0) return;
    const bool has_values = cells_->HasValueTable();
    const bool experts = is_experts(cells_->tables[0][static_cast<std::size_t>(current_)]);
    // Must come before current_ changes, or the typed text would land in the cell moved to.
    if (!CommitCell(0) || (both && has_values && !CommitCell(1))) raise_engine_error(kErrInsufficientMemory);
    const int count = cells_->Count();
    const int last_row = RowsUsed() - 1;
    if (key == kEnter || key == kDown) {
        // Experts cells are left out here and for Up, since their row 0 is read-only; the key goes
        // straight to another cell.
        if (parameter_count_ == 0 && !experts && has_values && focused_row_ == 0) {
            FocusRow(1);
            return;
        }
        if (parameter_count_ > 0 && focused_row_ < last_row) {
            FocusRow(focused_row_ + 1);
            return;
        }
        // Wraps round: in a table of 4 cells, 3 is followed by 0.
        current_ = (current_ + 1) % count;
    } else if (key == kUp) {
        if (parameter_count_ == 0 && !experts && has_values && focused_row_ == 1) {
            FocusRow(0);
            return;
        }
        if (parameter_count_ > 0 && focused_row_ > 0) {
            FocusRow(focused_row_ - 1);
            return;
        }
        // Adding the count first keeps the remainder from going negative: from cell 0 of 4 this
        // gives 3.
        current_ = (current_ + count - 1) % count;
    } else if (key != kStoreOnly) {
        current_ = std::clamp(cell, 0, count - 1);
    }
    if (key != kStoreOnly) ShowCurrent(key);
    Q_EMIT CellsChanged();
    Q_EMIT CellShown(current_);
}

// Fills the rows again from the cells after these were changed elsewhere. Here kStoreOnly stores
// nothing; it makes ShowCurrent leave the focus where it is.
void CNodeInfoDialogBar::Reload() {
    if (cells_ && cells_->Count() > 0) ShowCurrent(kStoreOnly);
}

// Fills the rows from the current cell. The order matters: the marker sets sampled_, which filters
// the type list, from which the distribution is then selected, which in turn fixes the parameter
// count and so the value's row. The key tells where the user came from and so which row gets the
// focus.
void CNodeInfoDialogBar::ShowCurrent(int key) {
    filling_ = true;
    const std::string& text = cells_->tables[0][static_cast<std::size_t>(current_)];
    const bool experts = is_experts(text);
    const NamedCell named = parse_named_cell(text);
    if (named.marker) sampled_ = named.marker == kNamedDistribution;
    FillTypeList();
    for (CNodeInfoEdit* r : rows_) r->clear();
    if (named.marker) {
        ShowNamedDistribution(named.name);
        // A cell with fewer parameters than its distribution takes leaves the remaining rows
        // empty.
        for (int i = 0; i < parameter_count_ && i < static_cast<int>(named.parameters.size()); ++i)
            rows_[i]->setText(QString::fromStdString(named.parameters[static_cast<std::size_t>(i)]));
    } else {
        ShowNamedDistribution(std::string());
        rows_[0]->setText(QString::fromStdString(format_multiple_experts(text)));
    }
    rows_[0]->setReadOnly(experts);
    type_->setEnabled(!experts);
    UpdateExpertsButton();
    UpdateLinkButtons();
    const int value_row = ValueRow();
    if (value_row >= 0)
        rows_[value_row]->setText(QString::fromStdString(cells_->tables[1][static_cast<std::size_t>(current_)]));
    Layout();
    filling_ = false;
    if (key == kStoreOnly) return;
    int focus = 0;
    // Coming up from the cell below, the focus lands on the last row, so that Up keeps walking
    // backwards; for a sampled distribution of three parameters that is row 2. An experts cell
    // gets the focus on its value, because its first row cannot be edited.
    if (sampled_)
        focus = key == kUp ? std::max(0, parameter_count_ - 1) : 0;
    else if (value_row >= 0 && (key == kUp || (key == kShowCell && !first_row_focus_) || experts))
        focus = value_row;
    else if (value_row < 0 && experts)
        focus = 1;
    if (focus >= RowsUsed()) focus = 0;
    // The row that loses focus makes eventFilter store the rows under current_, so by now they
    // have to hold this cell's texts.
    if (isVisible()) rows_[focus]->setFocus();
    focused_row_ = focus;
    rows_[focus]->selectAll();
    rows_[0]->selectAll();
}

// An assessment by several experts needs a plain probability cell of a node with two states and no
// conditioning. The table's own states count as one dimension, so a table with just that one gives
// 1 - 1 = 0 and passes.
void CNodeInfoDialogBar::UpdateExpertsButton() {
    const bool probabilities = cells_ && cells_->mode != kDataValues;
    experts_->setVisible(node_ && node_->kind == kChanceNode && probabilities);
    const int conditioning = cells_ ? static_cast<int>(cells_->dim_names.size()) - (probabilities ? 1 : 0) : 1;
    experts_->setEnabled(probabilities && conditioning == 0 && node_->state_count == 2 && parameter_count_ == 0 &&
                         !sampled_);
}

// A link is put in the table's first cell, so linking is offered only while that cell is current.
// The second button links values and needs the plain form, where row 1 is the value row.
void CNodeInfoDialogBar::UpdateLinkButtons() {
    const bool experts = cells_ && cells_->Count() > 0 && is_experts(cells_->tables[0][0]);
    link_[0]->setEnabled(!experts && current_ == 0);
    link_[1]->setEnabled(current_ == 0 && parameter_count_ == 0);
}

// Links a whole table to the node's source. It first counts the values the link must supply, lets
// the owner choose the link text, then builds the new table aside and swaps it in. An empty link
// text, as after a cancel, leaves the cells as they were.
void CNodeInfoDialogBar::LinkTable(int row) {
    CNodeInfoEdit* edit = rows_[row];
    // Row and table numbers agree because the second button is enabled only without parameters,
    // when row 1 holds the value.
    const int table = row;
    if (!cells_ || !node_ || !node_->link_source || !owner_ || cells_->Count() == 0) return;
    if (table == 1 && !cells_->HasValueTable()) return;
    std::vector<std::string>& texts = cells_->tables[table];
    const int cell_count = static_cast<int>(texts.size());
    const int length = cells_->ColumnLength();
    // The number of values the link must supply.
    int count = 0;
    if (parameter_count_ == 0) {
        // A table with named distributions cannot take one link for plain cells.
        // (The cells are the node's tables as they will be stored, so they, rather than the
        // node's mark of named distributions from the last store, decide.)
        if (cells_->mode != kDataValues &&
            std::any_of(cells_->tables[0].begin(), cells_->tables[0].end(), is_named)) {
            show_warning(kMixedInitLink);
            return;
        }
        count = cell_count;
    } else {
        // Counts the parameters of all columns. Two columns of three cells, each with a
        // two-parameter distribution, need 2 + 2 = 4 values. The first cell of a column is counted
        // even if it equals the cell before it, since it belongs to another distribution.
        for (int i = 0; i < cell_count; ++i) {
            const std::string& text = texts[static_cast<std::size_t>(i)];
            if (!is_named(text) || text.find(';', 1) == std::string::npos) {
                show_warning(kMixedInitLink);
                return;
            }
            // A column's cells share its distribution: each distinct one counts once.
            if (i % length != 0 && text == texts[static_cast<std::size_t>(i - 1)]) continue;
            const NamedCell cell = parse_named_cell(text);
            const int code = find_named_distribution(cell.name);
            count += code >= 0 ? named_distribution_table[code].parameter_count
                               : static_cast<int>(cell.parameters.size());
        }
    }
    const std::string link = owner_->ChooseLinkText(count, edit->text().toStdString(), true);
    if (!link.empty()) {
        // Starts with every cell empty, so for a plain table only the first cell carries text.
        std::vector<std::string> linked(static_cast<std::size_t>(cell_count));
        if (parameter_count_ == 0) {
            linked[0] = link;
        } else {
            // Each column keeps its distribution with empty parameters; the first column's first
            // parameter is the link.
            for (int first = 0; first < cell_count; first += length) {
                const NamedCell cell = parse_named_cell(texts[static_cast<std::size_t>(first)]);
                const int code = find_named_distribution(cell.name);
                const int parameters = code >= 0 ? named_distribution_table[code].parameter_count
                                                 : static_cast<int>(cell.parameters.size());
                std::vector<std::string> values(static_cast<std::size_t>(parameters));
                if (first == 0 && parameters > 0) values[0] = link;
                const std::string text = compose_named_cell(cell.marker, cell.name, values);
                for (int i = first; i < first + length && i < cell_count; ++i) linked[static_cast<std::size_t>(i)] = text;
            }
        }
        // Each cell counts as its text plus 5 bytes, so empty cells add to the total too: 6 cells
        // with one link of 10 bytes come to 40. The limit is tested before the old texts are
        // replaced.
        long long bytes = 0;
        for (const std::string& text : linked) bytes += 4 + static_cast<long long>(text.size()) + 1;
        if (bytes > kMaxLinkedTableBytes) raise_engine_error(kErrTooManyValues);
        texts = std::move(linked);
        cells_->modified = true;
        filling_ = true;
        edit->setText(QString::fromStdString(link));
        // The other parameter rows are emptied to match the stored column, because the next focus
        // loss composes the cell from the rows again.
        for (int i = 1; i < parameter_count_; ++i) rows_[i]->clear();
        filling_ = false;
        Q_EMIT CellsChanged();
    }
    edit->selectAll();
    edit->setFocus();
}

// Opens the dialog with the stored assessment, if the first cell has one. An accepted assessment
// goes into the first cell and empties the second; accepting without one empties the first cell.
void CNodeInfoDialogBar::OnMultipleExperts() {
    if (!cells_ || cells_->Count() < 2) return;
    std::string& first = cells_->tables[0][0];
    CExpertAggDlg dialog(is_experts(first) ? std::optional<std::string>(first) : std::nullopt, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const std::optional<std::string>& result = dialog.Assessment();
    const std::string text = result ? *result : std::string();
    if (first != text || !result) {
        first = text;
        cells_->modified = true;
    }
    if (result) cells_->tables[0][1].clear();
    // With a new assessment row 0 becomes read-only, so the focus goes to the value row where
    // there is one.
    first_row_focus_ = !result;
    current_ = 0;
    ShowCurrent(kShowCell);
    Q_EMIT CellsChanged();
    Q_EMIT CellShown(current_);
}

// Gives the current column the form the user picked. When it had a distribution before, the typed
// parameters are stored first; CommitCell uses distribution_, which still names the old one, and
// not the new text in the list.
void CNodeInfoDialogBar::ShowDistributionParams() {
    if (!cells_ || filling_) return;
    const std::string chosen = type_->currentText().toStdString();
    const bool discrete = type_->currentText().compare(QLatin1String(kDiscrete), Qt::CaseInsensitive) == 0;
    current_ = cells_->ColumnStart(current_);
    first_row_focus_ = true;
    const bool was_named = is_named(cells_->tables[0][static_cast<std::size_t>(current_)]);
    if (discrete) {
        // Picking the discrete entry for a plain column changes nothing and sends no signals.
        if (!was_named) return;
        set_column_form(*cells_, current_, std::string(), sampled_);
        parameter_count_ = 0;
        ShowCurrent(kShowCell);
    } else {
        // The rows typed so far go with the column before its form changes.
        if (was_named) CommitCell(0);
        set_column_form(*cells_, current_, chosen, sampled_);
        ShowCurrent(kShowCell);
    }
    Q_EMIT CellsChanged();
    Q_EMIT CellShown(current_);
}

// Keeps focused_row_ right when the focus moves without a key, and stores both tables when a row
// is left. The event itself is passed on, so the line edit still handles its focus as usual.
bool CNodeInfoDialogBar::eventFilter(QObject* watched, QEvent* event) {
    for (int i = 0; i < 4; ++i) {
        if (watched != rows_[i]) continue;
        if (event->type() == QEvent::FocusIn) focused_row_ = i;
        if (event->type() == QEvent::FocusOut && !filling_ && cells_) {
            const bool both = cells_->HasValueTable();
            if (!CommitCell(0) || (both && !CommitCell(1))) raise_engine_error(kErrInsufficientMemory);
            Q_EMIT CellsChanged();
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace jov
