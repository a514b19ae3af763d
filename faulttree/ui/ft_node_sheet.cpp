/*
 * Edits the definition of the document's current node in a property sheet with a General page and,
 * for events, a Data page. DefineNode takes an undo snapshot of an established node, runs the
 * sheet and, after OK, stores names and texts. OK applies General first, because it settles the
 * series flag that the Data page then reads. Names and values belong to the base node, annotation
 * and comment to the clicked one. Once the Data page has been shown, its grid decides the slot
 * entries; until then General adjusts them itself.
 */
#include "faulttree/ui/ft_node_sheet.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "core/errors.h"
#include "core/pool.h"
#include "faulttree/series/intervals.h"
#include "faulttree/ui/ft_interval_dialog.h"
#include "nodedef/ui/expert_agg_dialog.h"

namespace jov::ft {

namespace {

constexpr char kCaption[] = "Fault Tree Node Definition: %s";
constexpr char kUnnamed[] = "(Unnamed)";
constexpr char kExpertsPrefix[] = "Multiple Experts: ";
constexpr char kExpertMark = '\x01';
constexpr std::uint32_t kModeShowData = 0x8000;  // an error was shown at the node: open on Data

// Value columns start at 3, and column 3 + s shows slot s, so a column added before them shifts
// the grid without touching the slot arithmetic.
enum Column { kIntervalColumn, kFromColumn, kToColumn, kFirstValueColumn };

QString qt(const std::string& text) { return QString::fromStdString(text); }
std::string std_text(const QString& text) { return text.toStdString(); }

std::string node_short_name(const FaultTreeNode* node) {
    return node->HasShortName() && node->shortName
               ? std::string(node->shortName, static_cast<std::size_t>(node->shortNameLen))
               : std::string();
}

// The fixed text takes 28 bytes of the buffer, so snprintf cuts a name after 1071 bytes and still
// ends the caption with a null.
std::string caption_for(const std::string& name) {
    char buffer[1100];
    std::snprintf(buffer, sizeof buffer, kCaption, name.empty() ? kUnnamed : name.c_str());
    return buffer;
}

// The text shown for a stored entry text: an expert record as "Multiple Experts: " and its
// combined value; anything else as it is.
std::string expert_display(const std::string& stored) {
    // A record is mark, combined value, mark, then the rest: "\x01", "0.25", "\x01" and more text
    // shows as "Multiple Experts: 0.25". Without a second mark the text counts as plain and is
    // shown unchanged.
    if (stored.size() < 2 || stored[0] != kExpertMark) return stored;
    const std::size_t second = stored.find(kExpertMark, 1);
    if (second == std::string::npos) return stored;
    return kExpertsPrefix + stored.substr(1, second - 1);
}

// The comparison works because a record starts with the mark and its display text with "M", so the
// two can never be equal, even when the combined value is empty.
bool is_expert_record(const std::string& stored) { return expert_display(stored) != stored; }

// A zeroed first entry for an empty slot.
void make_first_entry(CFaultTreeDoc& doc, FaultTreeNode* node, int slot) {
    // An existing head is left alone, so this can be called again for a slot that already has
    // entries. Head and tail are set together because the new entry is both.
    if (node->slotHead[slot]) return;
    FaultTreeInterval* e = doc.NewIntervalRecord();
    if (!e) raise_engine_error(kErrInsufficientMemory);
    node->slotHead[slot] = node->slotTail[slot] = e;
}

// Binary events use every slot (probability and the two costs); other kinds use slot 0 alone.
int slot_count(const FaultTreeNode* node) { return node->kind == kBinaryEvent ? kSlotCount : 1; }

// Replaces a text of the node (annotation, comment) by a pool copy; an empty text leaves none.
void store_text(CFaultTreeDoc& doc, char*& field, const std::string& text) {
    // The node's texts live in the document's pool, so the old one is returned there, and the
    // field is null rather than an empty string when there is no text.
    char* copy = text.empty() ? nullptr : doc.CopyText(text.c_str());
    if (field) pool_free(doc.m_pool, field);
    field = copy;
}

std::string plain(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

std::string make_default_node_name(const CFaultTreeDoc& doc, std::int32_t kind) {
    const char* prefix = kind == kBinaryEvent ? "Binary " : kind == kValueNode ? "Value " : nullptr;
    if (!prefix) return {};
    // Counts up from 1 until the long name is free: with "Binary 1" and "Binary 2" taken, the
    // result is "Binary 3". Kinds other than these two get an empty name.
    for (int n = 1;; ++n) {
        const std::string candidate = prefix + std::to_string(n);
        if (!doc.IsNameTaken(false, nullptr, candidate.c_str())) return candidate;
    }
}

// Builds the name from the first letter of each word, then lengthens it with letters of the last
// word while it is taken. "Pump fails early" gives "Pfe", then "Pfea" and "Pfear".
std::string derive_short_name(const CFaultTreeDoc& doc, const FaultTreeNode* except, const std::string& long_name) {
    if (long_name.empty()) return {};
    std::string out(1, long_name[0]);
    std::string rest = long_name;
    for (std::size_t blank; (blank = rest.find(' ')) != std::string::npos;) {
        rest = rest.substr(blank + 1);
        if (!rest.empty()) out += rest[0];
    }
    // After the loop above, rest is the last word, whose first letter is already used, so i starts
    // at 1. The result may still be taken when that word runs out, as with "Binary 1" giving "B1";
    // CFTNodeDef::Apply then refuses it.
    for (std::size_t i = 1; doc.IsNameTaken(true, except, out.c_str()) && out.size() < kShortNameLimit && i < rest.size();
         ++i)
        out += rest[i];
    return out;
}

// ---- General page ---------------------------------------------------------------------------

CFTNodeDef::CFTNodeDef(CFaultTreeDoc& doc, CFTNodeSheet& sheet, FaultTreeNode* node, QWidget* parent)
    : fw::PropertyPage(QStringLiteral("General"), parent), doc_(doc), sheet_(sheet), node_(node) {
    long_ = new QLineEdit(this);
    long_->setObjectName(QStringLiteral("LongName"));
    short_ = new QLineEdit(this);
    short_->setObjectName(QStringLiteral("ShortName"));
    const bool value = node->kind == kValueNode;
    scalar_ = new QRadioButton(value ? QStringLiteral("Scalar value") : QStringLiteral("Scalar &event"), this);
    series_ = new QRadioButton(value ? QStringLiteral("Time series value") : QStringLiteral("Time series &event"),
                               this);
    series_group_ = new QButtonGroup(this);
    series_group_->addButton(scalar_, 0);
    series_group_->addButton(series_, 1);
    variable_ = new QLabel(this);
    variable_->setObjectName(QStringLiteral("VariableName"));
    annotation_ = new QPlainTextEdit(this);
    annotation_->setObjectName(QStringLiteral("Annotation"));
    comment_ = new QPlainTextEdit(this);
    comment_->setObjectName(QStringLiteral("Comment"));
    auto* use_long = new QPushButton(QStringLiteral("Use Long Name"), this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("<b>Name</b>"), this));
    auto* names = new QGridLayout;
    auto* long_label = new QLabel(QStringLiteral("&Long:"), this);
    long_label->setBuddy(long_);
    auto* short_label = new QLabel(QStringLiteral("&Short:"), this);
    short_label->setBuddy(short_);
    names->addWidget(long_label, 0, 0);
    names->addWidget(long_, 0, 1, 1, 3);
    names->addWidget(short_label, 1, 0);
    names->addWidget(short_, 1, 1);
    names->addWidget(scalar_, 1, 2);
    names->addWidget(series_, 1, 3);
    names->addWidget(new QLabel(QStringLiteral("Variable name for expressions:"), this), 2, 0, 1, 2);
    names->addWidget(variable_, 2, 2, 1, 2);
    layout->addLayout(names);
    layout->addWidget(new QLabel(QStringLiteral("<b>Annotation</b>"), this));
    auto* annotation_row = new QHBoxLayout;
    annotation_row->addWidget(annotation_, 1);
    annotation_row->addWidget(use_long, 0, Qt::AlignTop);
    layout->addLayout(annotation_row);
    layout->addWidget(new QLabel(QStringLiteral("<b>Comments</b>"), this));
    layout->addWidget(comment_);

    updating_ = true;
    long_->setText(qt(plain(node->longName)));
    short_->setText(qt(node_short_name(node)));
    // The names shown come from the base node, but annotation and comment come from the node that
    // was clicked, and DefineNode writes them back to the same places.
    FaultTreeNode* clicked = doc.m_pCurNode ? doc.m_pCurNode : node;
    annotation_->setPlainText(qt(plain(clicked->annotation)));
    comment_->setPlainText(qt(plain(clicked->comment)));
    if (node->IsEvent()) {
        (node->flags & kNodeSeriesProbability ? series_ : scalar_)->setChecked(true);
        // A series needs the tree's intervals, one value for each, so the choice is disabled while
        // none are defined.
        series_->setEnabled(doc.m_intervalHead != nullptr);
        // An event with neither name gets a proposed pair. The proposal exists only in the fields
        // until DefineNode stores it after OK.
        if (!node->longName && !node->HasShortName()) {
            long_->setText(qt(make_default_node_name(doc, node->kind)));
            short_->setText(qt(derive_short_name(doc, node, std_text(long_->text()))));
        }
    } else {
        scalar_->setChecked(true);
        scalar_->hide();
        series_->hide();
    }
    updating_ = false;
    UpdateCaption();

    // The handlers are connected after the fields are filled, so loading the stored names does not
    // count as a change by the user.
    connect(long_, &QLineEdit::textChanged, this, [this] { OnLongNameChange(); });
    // textEdited fires for typing but not for setText, so short names filled in by the program do
    // not set short_typed_.
    connect(short_, &QLineEdit::textEdited, this, [this] { short_typed_ = true; });
    connect(short_, &QLineEdit::textChanged, this, [this] { OnShortNameChange(); });
    connect(use_long, &QPushButton::clicked, this, [this] {
        if (!long_->text().isEmpty()) annotation_->setPlainText(long_->text());
    });
}

int CFTNodeDef::Series() const { return series_->isChecked() ? 1 : 0; }

void CFTNodeDef::OnLongNameChange() {
    if (updating_) return;
    const std::string long_name = std_text(long_->text());
    // The short name follows the long one only while the node has no stored short name, or the
    // field has been emptied, and the user has typed none of their own. An established short name
    // is thus not replaced when the long name is edited.
    if ((!node_->HasShortName() || short_cleared_) && !short_typed_ && !long_name.empty()) {
        updating_ = true;
        short_->setText(qt(derive_short_name(doc_, node_, long_name)));
        updating_ = false;
    }
    UpdateCaption();
}

void CFTNodeDef::OnShortNameChange() {
    if (updating_) return;
    const QString text = short_->text();
    if (static_cast<std::size_t>(text.size()) > kShortNameLimit) {
        show_message("Node short names cannot exceed 10 characters.", MB_ICONINFORMATION);
        // setText emits textChanged, which would enter this handler again; updating_ stops that
        // while the text is cut to its first 10 characters.
        updating_ = true;
        short_->setText(text.left(static_cast<int>(kShortNameLimit)));
        updating_ = false;
    } else if (text.isEmpty()) {
        // Qt emits textEdited before textChanged, so deleting the last character has just set
        // short_typed_. Resetting it here lets the next change of the long name derive a short
        // name again.
        short_typed_ = false;
        short_cleared_ = true;
    }
    UpdateCaption();
}

void CFTNodeDef::UpdateCaption() {
    // The long name wins and the short name is used only without one. The caption shows the name
    // as typed, while the variable label shows it turned into an identifier.
    const std::string name = long_->text().isEmpty() ? std_text(short_->text()) : std_text(long_->text());
    variable_->setText(qt(name.empty() ? std::string() : make_identifier(name.c_str(), '_', '_')));
    sheet_.SetCaptionName(name);
}

// Settles the scalar or series state, then checks the names. Returning false keeps the sheet open,
// though flags and entries may already have changed by then; if the user cancels, the undo step in
// DefineNode or its caller takes them back.
bool CFTNodeDef::Apply() {
    CFTNodeData* data = sheet_.Data();
    const bool data_shown = data && data->Shown();
    const int slots = slot_count(node_);
    if (node_->IsEvent() && Series() == 1) {
        node_->flags |= node_->kind == kBinaryEvent ? kNodeSeries : kNodeSeriesProbability;
        // A grid filled while the node was scalar has one row. OnSetActive rebuilds it with one
        // row per interval, so that CFTNodeData::Apply has a value to write for each; it keeps the
        // first row as typed.
        if (data_shown && data->Model()->rowCount() == 1) data->OnSetActive();
        if (!data_shown)
            for (int s = 0; s < slots; ++s)
                fit_slot_entries(doc_, node_, s, true, std::numeric_limits<std::size_t>::max());
    } else {
        bool cut = false;
        // With the Data page shown, its own Apply cuts the entries and asks the user, so asking
        // here as well would put the question twice.
        if (!data_shown && (node_->flags & kNodeSeries)) {
            bool several = false;
            for (int s = 0; s < kSlotCount; ++s)
                if (node_->slotHead[s] && node_->slotHead[s]->next) several = true;
            if (several) {
                if (!ask_yes_no("Switching to scalar node may result in data loss. Continue?")) return false;
                // The call stands before "|| cut" so that it runs for each slot; the other way
                // round, the first cut would skip the remaining slots.
                for (int s = 0; s < kSlotCount; ++s) cut = fit_slot_entries(doc_, node_, s, false, 1) || cut;
            }
        }
        node_->flags &= ~kNodeSeries;
        if (!data_shown && node_->IsEvent())
            for (int s = 0; s < slots; ++s) make_first_entry(doc_, node_, s);
        // Once a slot is cut to a single entry, its tail has to be its head, or later appending
        // would start from an entry that is gone.
        if (cut)
            for (int s = 0; s < kSlotCount; ++s) node_->slotTail[s] = node_->slotHead[s];
    }
    const std::string short_name = std_text(short_->text());
    const std::string long_name = std_text(long_->text());
    // Only events must have a short name; the duplicate checks below skip an empty name, so other
    // nodes may leave both fields blank.
    if (short_name.empty() && node_->IsEvent()) {
        show_warning("A short name is required.");
        return false;
    }
    if (!short_name.empty() && doc_.IsNameTaken(true, node_, short_name.c_str())) {
        show_warning("Duplicate short names not allowed.");
        return false;
    }
    if (!long_name.empty() && doc_.IsNameTaken(false, node_, long_name.c_str())) {
        show_warning("Duplicate names not allowed.");
        return false;
    }
    return true;
}

// ---- Data page ------------------------------------------------------------------------------

void FtNodeValueModel::SetRows(std::vector<Row> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// Only slot 0 can hold an experts' record for the buttons, and a row outside the grid, such as -1
// from an invalid index, gives false.
bool FtNodeValueModel::HasExperts(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) &&
           is_expert_record(rows_[static_cast<std::size_t>(row)].values[0]);
}

void FtNodeValueModel::ClearExperts(int row) {
    if (!HasExperts(row)) return;
    rows_[static_cast<std::size_t>(row)].values[0].clear();
    const QModelIndex cell = index(row, kFirstValueColumn);
    Q_EMIT dataChanged(cell, cell);
}

void FtNodeValueModel::SetExperts(int row, const std::string& record) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    rows_[static_cast<std::size_t>(row)].values[0] = record;
    const QModelIndex cell = index(row, kFirstValueColumn);
    Q_EMIT dataChanged(cell, cell);
}

int FtNodeValueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FtNodeValueModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kFirstValueColumn + ValueCount();
}

QVariant FtNodeValueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    // Intervals are numbered from 0, as in the messages of check_interval_rows.
    case kIntervalColumn: return QString::number(index.row());
    case kFromColumn: return qt(row.from);
    case kToColumn: return qt(row.to);
    default: return qt(expert_display(row.values[index.column() - kFirstValueColumn]));
    }
}

// The editable test also guards the subtraction below: interval, From and To cells are not
// editable, so the slot index cannot become negative. It also keeps typed text from replacing the
// stored record behind a "Multiple Experts: " cell.
bool FtNodeValueModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    rows_[static_cast<std::size_t>(index.row())].values[index.column() - kFirstValueColumn] =
        std_text(value.toString());
    Q_EMIT dataChanged(index, index);
    return true;
}

Qt::ItemFlags FtNodeValueModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Value cells are typed; a combined experts' record is kept as it is.
    if (index.column() >= kFirstValueColumn &&
        !is_expert_record(rows_[static_cast<std::size_t>(index.row())].values[index.column() - kFirstValueColumn]))
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant FtNodeValueModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case kIntervalColumn: return QStringLiteral("Interval");
    case kFromColumn: return QStringLiteral("From");
    case kToColumn: return QStringLiteral("To");
    case kFirstValueColumn: return value_node_ ? QStringLiteral("Value") : QStringLiteral("Probability");
    case kFirstValueColumn + 1: return QStringLiteral("True Cost");
    case kFirstValueColumn + 2: return QStringLiteral("False Cost");
    default: return {};
    }
}

CFTNodeData::CFTNodeData(CFaultTreeDoc& doc, CFTNodeSheet& sheet, FaultTreeNode* node, QWidget* parent)
    : fw::PropertyPage(QStringLiteral("Data"), parent), doc_(doc), sheet_(sheet), node_(node) {
    SetHelpTopic("ft_enter_data");
    model_ = new FtNodeValueModel(node->kind == kValueNode, this);
    grid_ = new QTableView(this);
    grid_->setObjectName(QStringLiteral("Values"));
    grid_->setModel(model_);
    grid_->verticalHeader()->hide();
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid_);
    auto* buttons = new QHBoxLayout;
    multiple_experts_ = new QPushButton(QStringLiteral("&Multiple Experts"), this);
    multiple_experts_->setObjectName(QStringLiteral("MultipleExperts"));
    buttons->addWidget(multiple_experts_);
    clear_experts_ = new QPushButton(QStringLiteral("Clear &Experts"), this);
    clear_experts_->setObjectName(QStringLiteral("ClearExperts"));
    buttons->addWidget(clear_experts_);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(clear_experts_, &QPushButton::clicked, this, &CFTNodeData::OnClearExperts);
    connect(multiple_experts_, &QPushButton::clicked, this, &CFTNodeData::OnMultipleExperts);
    // setModel gives the view a new selection model, so this connection must come after it. Moving
    // to another cell, changing a value and refilling the grid can each change which buttons
    // apply.
    connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this, &CFTNodeData::UpdateButtons);
    connect(model_, &QAbstractItemModel::dataChanged, this, &CFTNodeData::UpdateButtons);
    connect(model_, &QAbstractItemModel::modelReset, this, &CFTNodeData::UpdateButtons);
    UpdateButtons();
}

void CFTNodeData::UpdateButtons() {
    const QModelIndex at = grid_->currentIndex();
    clear_experts_->setEnabled(at.isValid() && at.column() == kFirstValueColumn && model_->HasExperts(at.row()));
    multiple_experts_->setEnabled(at.isValid() && at.column() == kFirstValueColumn);
}

void CFTNodeData::OnMultipleExperts() {
    const QModelIndex at = grid_->currentIndex();
    if (!at.isValid()) return;
    // Text still in the cell editor goes into the model first; otherwise the overwrite question
    // and the record handed to the dialog would rest on the old value. The row stays valid because
    // committing does not reset the model.
    commit_open_edit(grid_);
    const int row = at.row();
    const std::string stored = model_->Rows()[static_cast<std::size_t>(row)].values[0];
    std::optional<std::string> record;
    if (model_->HasExperts(row)) {
        record = stored;
    } else if (!stored.empty() && !ask_yes_no("This will overwrite existing probability data. Continue?")) {
        grid_->setFocus();
        return;
    }
    CExpertAggDlg dialog(record, this);
    if (dialog.exec() == QDialog::Accepted) {
        const std::optional<std::string>& result = dialog.Assessment();
        // An accepted dialog without a record removes a stored one, but a plain value such as
        // "0.2" stays, because ClearExperts acts on records only.
        if (result && is_expert_record(*result))
            model_->SetExperts(row, *result);
        else
            model_->ClearExperts(row);
        grid_->setCurrentIndex(model_->index(row, kFirstValueColumn));
    }
    UpdateButtons();
    grid_->setFocus();
}

void CFTNodeData::OnClearExperts() {
    const QModelIndex at = grid_->currentIndex();
    if (!at.isValid() || at.column() != kFirstValueColumn) return;
    model_->ClearExperts(at.row());
    UpdateButtons();
}

// Rebuilds the grid each time the page is shown: one row per interval for a series, else a single
// row without a period. It also sets shown_, which makes this page responsible for writing the
// entries on OK.
void CFTNodeData::OnSetActive() {
    shown_ = true;
    bool series = false;
    // The radio button is asked before the node's flag because the flag is not updated until
    // General is applied. Without intervals the node is treated as scalar whatever the choice.
    if (doc_.m_intervalHead) series = sheet_.General() ? sheet_.General()->Series() == 1 : (node_->flags & kNodeSeries);
    std::size_t count = 1;
    if (series) {
        count = 0;
        for (const FaultTreeInterval* iv = doc_.m_intervalHead; iv; iv = iv->next) ++count;
    }
    // Rows already in the grid keep what the user typed; their periods are written again.
    std::vector<FtNodeValueModel::Row> rows = model_->Rows();
    // Only rows beyond this count are filled from the node. Going from one row to four keeps row 0
    // as typed and loads rows 1 to 3; going back to scalar drops all but row 0.
    const std::size_t kept = std::min(rows.size(), count);
    rows.resize(count);
    const FaultTreeInterval* iv = series ? doc_.m_intervalHead : nullptr;
    const FaultTreeInterval* entry[kSlotCount] = {node_->slotHead[0], node_->slotHead[1], node_->slotHead[2]};
    for (std::size_t i = 0; i < count; ++i) {
        FtNodeValueModel::Row& row = rows[i];
        row.from = iv ? std::to_string(iv->from) : std::string();
        // An interval ends just before the next one starts, and only the last uses its own To.
        // Intervals starting at 1 and 5, the last ending at 9, show as 1 to 4 and 5 to 9.
        row.to = iv ? std::to_string(iv->next ? iv->next->from - 1 : iv->to) : std::string();
        if (i >= kept)
            for (int s = 0; s < kSlotCount; ++s) row.values[s] = entry[s] ? plain(entry[s]->data) : std::string();
        if (iv) iv = iv->next;
        // The entries advance for kept rows too, so that row i is paired with entry i. A slot
        // whose list is shorter than the grid runs out and gives empty cells.
        for (auto*& e : entry)
            if (e) e = e->next;
    }
    model_->SetRows(std::move(rows));
    grid_->setCurrentIndex(model_->index(0, kFirstValueColumn));
    grid_->setFocus();
}

// Returns the message for the first problem found, going down the rows, or an empty string when
// the periods are in order. Messages use the row numbers that the grid shows, starting at 0.
std::string check_interval_rows(const std::vector<FtNodeValueModel::Row>& rows) {
    const auto number = [](const std::string& text) { return text.empty() ? 0L : std::strtol(text.c_str(), nullptr, 10); };
    char buffer[200];
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FtNodeValueModel::Row& row = rows[i];
        const int n = static_cast<int>(i);
        if (row.from.empty()) {
            std::snprintf(buffer, sizeof buffer, "Missing \"From \"value for interval %d.", n);
            return buffer;
        }
        const long from = number(row.from);
        const long to = number(row.to);
        // An empty or zero To passes here; an empty one is refused only in the last row, at the
        // end of the function.
        if (!row.to.empty() && to != 0 && to < from) {
            std::snprintf(buffer, sizeof buffer, "\"From\" value greater than \"To\" value for interval %d.", n);
            return buffer;
        }
        // Starts must rise strictly: From values 1, 5, 5 fail at row 1, and the message names
        // intervals 2 and 1. An empty From in the next row counts as 0, so this message can come
        // before the one for a missing value.
        if (i + 1 < rows.size() && number(rows[i + 1].from) <= from) {
            std::snprintf(buffer, sizeof buffer,
                          "\"From\" value of next interval must be greater than \"From\" value of previous interval "
                          "(intervals %d and %d).",
                          n + 1, n);
            return buffer;
        }
    }
    if (!rows.empty() && rows.back().to.empty()) return "Final interval requires \"To\" value to be specified.";
    return {};
}

// Writes the grid into the node's slot entries. A page that was never shown has no rows to write,
// and CFTNodeDef::Apply has already adjusted the entries in that case.
bool CFTNodeData::Apply() {
    if (!shown_) return true;
    commit_open_edit(grid_);
    const std::vector<FtNodeValueModel::Row>& rows = model_->Rows();
    // A tree with a single interval gives a series only one row, so the row count alone cannot
    // tell it from a scalar; the flag that General has just set decides.
    const bool series = rows.size() > 1 || (node_->flags & kNodeSeries) != 0;
    // The periods of a series row come from the tree's intervals; they must still make sense.
    if (series && doc_.m_intervalHead) {
        if (const std::string problem = check_interval_rows(rows); !problem.empty()) {
            show_warning(problem);
            return false;
        }
    }
    // A scalar keeps only the first entry of each slot: the others go after the user agrees.
    if (!series) {
        // Any slot with a second entry would lose data, and one question covers them all. Refusing
        // returns before anything is written and leaves the sheet open.
        bool several = false;
        for (int s = 0; s < slot_count(node_); ++s)
            if (node_->slotHead[s] && node_->slotHead[s]->next) several = true;
        if (several &&
            !ask_yes_no("You are about to make a series into a scalar value which may result in data loss. Continue?"))
            return false;
    }
    CFaultTreeDoc::SyncProbabilityList(node_, true);
    for (int s = 0; s < slot_count(node_); ++s) {
        // An empty slot gets its head first, so that fitting starts from an existing entry. Rows
        // and entries are then walked side by side, stopping when either runs out.
        make_first_entry(doc_, node_, s);
        fit_slot_entries(doc_, node_, s, series, rows.size());
        FaultTreeInterval* e = node_->slotHead[s];
        for (const FtNodeValueModel::Row& row : rows) {
            if (!e) break;
            // The model's stored text is written, not the text shown, so an experts' record keeps
            // its marks and everything after the combined value.
            doc_.SetEntryData(e, row.values[s].c_str());
            e = e->next;
        }
    }
    CFaultTreeDoc::SyncProbabilityList(node_, false);
    return true;
}

// ---- The sheet ------------------------------------------------------------------------------

CFTNodeSheet::CFTNodeSheet(CFaultTreeDoc& doc, FaultTreeNode* clicked, QWidget* parent)
    : fw::PropertySheet(QString(), parent) {
    // The clicked node may stand for another one; names, flags and values are edited on its base
    // node, so both pages receive that.
    FaultTreeNode* edited = clicked->BaseNode();
    SetHelpTopic("IDD_FT_NODE_DEF");
    const char* name = edited->DisplayName();
    SetCaptionName(name ? make_identifier(name, ' ', ' ') : std::string());
    general_ = new CFTNodeDef(doc, *this, edited, this);
    AddPage(general_);
    // Data() stays null for nodes that are not events, and callers test for that.
    if (edited->IsEvent()) {
        data_ = new CFTNodeData(doc, *this, edited, this);
        AddPage(data_);
    }
}

void CFTNodeSheet::SetCaptionName(const std::string& name) { setWindowTitle(qt(caption_for(name))); }

void CFTNodeSheet::accept() {
    // The order matters: CFTNodeData::Apply reads the flag and the rows that this call may change.
    // If either page refuses, the sheet stays open.
    if (!general_->Apply()) return;
    if (data_ && !data_->Apply()) return;
    fw::Dialog::accept();
}

bool DefineNode(CFaultTreeDoc& doc, QWidget* parent) {
    FaultTreeNode* clicked = doc.m_pCurNode;
    // Circuits and library modules are not edited here. The show-data request is dropped on this
    // path as on the others, so it cannot affect a later call.
    if (!clicked || (doc.m_flags & (kDocCircuit | kDocLibraryModule))) {
        doc.m_mode &= ~kModeShowData;
        return false;
    }
    FaultTreeNode* edited = clicked->BaseNode();
    // Both states are read before the sheet runs: applying the pages can change the series flag,
    // and the new-node flag is cleared after OK.
    const bool was_scalar = (edited->flags & kNodeSeries) == 0;
    const bool fresh = (clicked->flags & kNodeNew) != 0;
    CFaultTreeDoc::SyncProbabilityList(edited, true);
    const bool snapshot = !fresh && doc.SaveUndo("Edit Node");
    CFTNodeSheet sheet(doc, clicked, parent);
    // An established event opens on its values, a new one on its names unless an error was shown
    // at it. Nodes without a Data page stay on General.
    if (sheet.Data() && ((doc.m_mode & kModeShowData) || !fresh)) sheet.SetActivePage(1);
    const bool ok = sheet.exec() == QDialog::Accepted;
    doc.m_mode &= ~kModeShowData;
    if (!ok) {
        // What the pages applied goes back with the edit's snapshot; a new node goes with the
        // step that placed it, which its caller undoes.
        if (snapshot && doc.CanUndo()) doc.Undo(1);
        if (doc.m_pView) doc.m_pView->Repaint();
        return false;
    }
    CFTNodeDef& general = *sheet.General();
    clicked->flags = (clicked->flags | kNodeSelected) & ~kNodeNew;
    doc.m_pCurNode = clicked;
    // CFTNodeDef::Apply has already refused duplicates and a missing short name for an event, so
    // the names are stored here without further checks.
    doc.SetShortName(edited, std_text(general.ShortName()->text()).c_str());
    doc.SetLongName(edited, std_text(general.LongName()->text()).c_str());
    store_text(doc, clicked->annotation, std_text(general.Annotation()->toPlainText()));
    store_text(doc, clicked->comment, std_text(general.Comment()->toPlainText()));
    doc.ComputeNodeBox(clicked);
    // The names belong to the base node and the texts to the clicked one, so when they differ both
    // boxes need new sizes.
    if (edited != clicked) doc.ComputeNodeBox(edited);
    // Only the change from scalar to series needs this; a node that was already a series is not
    // spread or connected again.
    if (was_scalar && (edited->flags & kNodeSeries) && edited->IsEvent()) {
        // The series spreads downstream, and every later entry takes the inputs of the first.
        if (edited->outHead) doc.PropagateSeries(edited, edited->outHead);
        for (int s = 0; s < kSlotCount; ++s) {
            FaultTreeInterval* first = edited->slotHead[s];
            if (!first) continue;
            // The inputs are gathered before any connection is added, so the walk along nextIn
            // does not depend on lists that AddConnection may alter.
            std::vector<FaultTreeConnection*> inputs;
            for (FaultTreeConnection* c = first->connHead; c; c = c->nextIn) inputs.push_back(c);
            for (FaultTreeConnection* c : inputs)
                for (FaultTreeInterval* later = first->next; later; later = later->next) {
                    // AddConnection has no source parameter here; the source is passed through
                    // m_pConnectFrom, which must be set before each call. Two inputs on a slot
                    // with four entries make six calls, and the cost flags carry over which kind
                    // of input each one is.
                    doc.m_pConnectFrom = c->source;
                    doc.AddConnection(edited, c->flags & (kConnTrueCost | kConnFalseCost), false, later, true);
                }
        }
    }
    doc.UpdateStatusFlags();
    if (doc.m_pView) doc.m_pView->Repaint();
    return true;
}

}  // namespace jov::ft
