/*
 * Runs four dialogs: a mapping of items to options, review labels with their codes, the IDs to
 * extract for each project group, and the settings of a roll-up run. Three of them copy their
 * fields into the widgets in showEvent, so a caller sets those fields before showing the dialog;
 * the ID dialog gets its groups and services through its constructor and fills its list there. OK
 * leads to accept(), which reads the widgets back into the result fields. Where input can be
 * refused, all checks come before the first write, and a refusal returns without calling the base
 * accept(), so the dialog stays open with its results unchanged.
 */
#include "portfolio/ui/portfolio_dialogs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "framework/text.h"
#include "nodedef/ui/small_dialogs.h"

namespace jov {

// Adds the OK and Cancel buttons at the end of `layout`. The connection names QDialog::accept, but
// the call is virtual, so OK reaches the override of the derived dialog and that override decides
// whether to close. The dialog is the parent of the button box and deletes it; the caller must
// not.
QDialogButtonBox* ok_cancel(QDialog& dialog, QBoxLayout& layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout.addWidget(buttons);
    return buttons;
}

namespace {

// Removes blanks and tabs everywhere, not just at the ends: "1 - 5, 7" becomes "1-5,7", and a text
// of blanks alone becomes empty, which CExtractIDsDlg::accept treats as a row that asks for
// nothing.
std::string without_blanks(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; }),
               text.end());
    return text;
}

// The sizes must be compared first: this form of std::equal takes no end for `b` and would read
// past it when `b` is the shorter one.
bool equal_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Opens a row's first column for editing with `text` (the caret after it), as typing into a
// list row does.
void edit_with_text(QTreeView* list, int row, const QString& text) {
    const QModelIndex index = list->model()->index(row, 0);
    list->setCurrentIndex(index);
    // An explicit edit() opens the editor even when the list's edit triggers are off, which the
    // review index lists rely on. The editor exists as a child of the list once this returns, so
    // it can be looked up and its text replaced.
    list->edit(index);
    if (auto* editor = list->findChild<QLineEdit*>()) {
        editor->setText(text);
        editor->setCursorPosition(text.size());
    }
}

// A list of rows without a tree: a view over `rows`, one row selected at a time.
QTreeView* flat_list(QStandardItemModel* rows, QWidget* parent) {
    auto* list = new QTreeView(parent);
    // The view does not take ownership of the model; the callers give `rows` the dialog as parent,
    // so it lives as long as the view needs it.
    list->setModel(rows);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

// The row of the list's current index; -1 when there is none.
int current_row(const QTreeView* list) {
    const QModelIndex index = list->currentIndex();
    return index.isValid() ? index.row() : -1;
}

// A cell's text as a number (atoi: 0 when it does not start with one).
int cell_number(const QStandardItemModel& rows, int row, int column) {
    const QStandardItem* item = rows.item(row, column);
    return item ? std::atoi(item->text().toLatin1().constData()) : 0;
}

QString cell_text(const QStandardItemModel& rows, int row, int column) {
    // A cell without an item reads as empty text, so callers can treat a missing cell and a blank
    // one alike.
    const QStandardItem* item = rows.item(row, column);
    return item ? item->text() : QString();
}

}  // namespace

// ---- CMappingDlg --------------------------------------------------------------------------------

CMappingDlg::CMappingDlg(QWidget* parent) : fw::Dialog(parent, "IDD_MAP") {
    setWindowTitle(QStringLiteral("Specify Mapping"));
    auto* layout = new QVBoxLayout(this);
    rows_ = new QStandardItemModel(this);
    table_ = new QTableView(this);
    table_->setModel(rows_);
    table_->setObjectName(QStringLiteral("report62498"));
    table_->verticalHeader()->hide();
    layout->addWidget(table_);
    ok_cancel(*this, *layout);
    resize(fw::DialogRect(*this, 0, 0, 250, 180).size());
}

// Fills the table at the first show from ColumnCaptions, ItemLabels, OptionTexts, AllowNone and
// Mapping, so these must be set before then. Changes made to them later do not reach the table.
void CMappingDlg::showEvent(QShowEvent* event) {
    // A dialog can get more than one show event, for instance when it is hidden and shown again;
    // without the flag a second one would rebuild the boxes and lose what the user chose.
    if (!filled_) {
        filled_ = true;
        rows_->setColumnCount(2);
        rows_->setHorizontalHeaderLabels({fw::to_qstring(ColumnCaptions[0]), fw::to_qstring(ColumnCaptions[1])});
        // Two equal columns with a little room to spare: a viewport of 500 gives 240 each, and
        // anything under 100 stops at the floor of 40.
        const int width = std::max(40, table_->viewport()->width() / 2 - 10);
        table_->setColumnWidth(0, width);
        table_->setColumnWidth(1, width);
        rows_->setRowCount(static_cast<int>(ItemLabels.size()));
        for (int r = 0; r < static_cast<int>(ItemLabels.size()); ++r) {
            auto* label = new QStandardItem(fw::to_qstring(ItemLabels[static_cast<std::size_t>(r)]));
            label->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);  // read-only, shaded
            label->setBackground(palette().alternateBase());
            rows_->setItem(r, 0, label);
            // The option's cell holds the box; the cell itself is not edited.
            auto* option = new QStandardItem;
            option->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            rows_->setItem(r, 1, option);
            auto* box = new QComboBox(table_);
            // Each entry carries a number as its data: -1 for the blank entry, 0 for "(none)" and
            // the option's index plus one for the rest. accept() subtracts one again to get back
            // to the index.
            box->addItem(QString(), -1);  // nothing chosen
            if (AllowNone) box->addItem(QStringLiteral("(none)"), 0);
            for (std::size_t i = 0; i < OptionTexts.size(); ++i)
                box->addItem(fw::to_qstring(OptionTexts[i]), static_cast<int>(i) + 1);
            // Mapping holds option indexes counted from 0 and may be shorter than ItemLabels; rows
            // past its end, like values outside the options, keep the blank entry. A value of 2
            // looks for data 3, which sits at position 4 when "(none)" is offered and at position
            // 3 when it is not, hence the search by data instead of by position.
            const int chosen = static_cast<std::size_t>(r) < Mapping.size() ? Mapping[static_cast<std::size_t>(r)] : -1;
            if (chosen >= 0 && chosen < static_cast<int>(OptionTexts.size()))
                box->setCurrentIndex(box->findData(chosen + 1));
            table_->setIndexWidget(rows_->index(r, 1), box);
        }
        if (rows_->rowCount() > 0) {
            table_->setCurrentIndex(rows_->index(0, 1));
            table_->setFocus();
        }
    }
    fw::Dialog::showEvent(event);
}

// The boxes are created in showEvent, so this gives null before the first show and for a row
// outside the table. The callers below all test for it.
QComboBox* CMappingDlg::OptionBox(int row) const {
    return qobject_cast<QComboBox*>(table_->indexWidget(rows_->index(row, 1)));
}

std::string CMappingDlg::OptionOf(int row) const {
    QComboBox* box = OptionBox(row);
    return box ? fw::to_bytes(box->currentText()) : std::string();
}

// A text that is not among the entries makes findText return -1, which the max turns into 0, the
// blank entry. Before the first show this does nothing.
void CMappingDlg::ChooseOption(int row, const std::string& text) {
    if (QComboBox* box = OptionBox(row))
        box->setCurrentIndex(std::max(0, box->findText(fw::to_qstring(text))));
}

// Rebuilds Mapping with one value per item label, starting from -1. Blank and "(none)" both stay
// -1, so the result does not tell them apart.
void CMappingDlg::accept() {
    Mapping.assign(ItemLabels.size(), -1);
    for (int r = 0; r < static_cast<int>(ItemLabels.size()) && r < rows_->rowCount(); ++r) {
        QComboBox* box = OptionBox(r);
        if (box == nullptr) continue;
        const QString text = box->currentText();
        if (text.isEmpty() || text == QStringLiteral("(none)")) continue;
        // The entry is looked up by its text, so among options with equal texts the first one's
        // index is stored. Data 3 becomes index 2, the same numbering that showEvent reads.
        Mapping[static_cast<std::size_t>(r)] = box->itemData(box->findText(text)).toInt() - 1;
    }
    fw::Dialog::accept();
}

// ---- CRevIndexCatsDlg ---------------------------------------------------------------------------

CRevIndexCatsDlg::CRevIndexCatsDlg(QWidget* parent) : fw::Dialog(parent, "IDD_REV_INDEX_CATS") {
    setWindowTitle(QStringLiteral("Review Index Information"));
    auto* layout = new QVBoxLayout(this);
    const char* groups[2] = {"Review Period", "Review Tag"};
    // The eight mnemonics all differ, because both groups share one window and an Alt key must
    // lead to a single button.
    const char* buttons[2][4] = {{"&Add", "De&lete", "&Insert", "&Edit Code"},
                                 {"A&dd", "Dele&te", "I&nsert", "Edit &Code"}};
    for (int l = 0; l < 2; ++l) {
        auto* box = new QGroupBox(QString::fromLatin1(groups[l]), this);
        auto* row = new QHBoxLayout(box);
        rows_[l] = new QStandardItemModel(0, 2, this);
        rows_[l]->setHorizontalHeaderLabels({QStringLiteral("Label"), QStringLiteral("Code")});
        lists_[l] = flat_list(rows_[l], box);
        lists_[l]->setObjectName(l == 0 ? QStringLiteral("list63231") : QStringLiteral("list63236"));
        // No click or key starts editing by itself; editing begins through the explicit edit()
        // calls, which all open the label column. Codes change through EditCode, so each new code
        // passes the checks in TakeCode.
        lists_[l]->setEditTriggers(QAbstractItemView::NoEditTriggers);
        lists_[l]->installEventFilter(this);
        row->addWidget(lists_[l]);
        auto* column = new QVBoxLayout;
        for (int b = 0; b < 4; ++b) {
            auto* button = new QPushButton(QString::fromLatin1(buttons[l][b]), box);
            column->addWidget(button);
            // The list and button numbers are captured by value, as the loop variables are gone by
            // the time a button is clicked.
            connect(button, &QPushButton::clicked, this, [this, l, b] {
                switch (b) {
                case 0: Add(l); break;
                case 1: Delete(l); break;
                case 2: Insert(l); break;
                default: EditCode(l); break;
                }
            });
        }
        column->addStretch();
        row->addLayout(column);
        layout->addWidget(box);
        // A label edited to nothing keeps its old label.
        connect(rows_[l], &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
            // The last accepted label is kept in the item's UserRole data. Both setText and
            // setData raise itemChanged again, so keeping_label_ stops the handler from calling
            // itself. Changing "Q1" to nothing brings "Q1" back; changing it to "Q2" makes "Q2"
            // the label to fall back on.
            if (item->column() != 0 || keeping_label_) return;
            const QString old = item->data(Qt::UserRole).toString();
            keeping_label_ = true;
            if (item->text().isEmpty() && !old.isEmpty())
                item->setText(old);
            else
                item->setData(item->text(), Qt::UserRole);
            keeping_label_ = false;
        });
    }
    ok_cancel(*this, *layout);
    resize(fw::DialogRect(*this, 0, 0, 260, 260).size());
}

// Copies `info` into the two lists at the first show; showing the dialog again keeps the rows as
// the user left them. `info` is not touched again until accept().
void CRevIndexCatsDlg::showEvent(QShowEvent* event) {
    if (!filled_) {
        filled_ = true;
        const std::vector<std::string>* labels[2] = {&info.reviewPeriodLabels, &info.reviewTagLabels};
        const std::vector<std::string>* codes[2] = {&info.reviewPeriodCodes, &info.reviewTagCodes};
        for (int l = 0; l < 2; ++l) {
            QTreeView* list = lists_[l];
            const int width = std::max(60, list->viewport()->width());
            // The label column gets 22/30 and the code column 5/30 of the width: 300 gives 220 and
            // 50.
            list->setColumnWidth(0, width * 22 / 30);
            list->setColumnWidth(1, width * 5 / 30);
            for (std::size_t i = 0; i < labels[l]->size(); ++i) {
                auto* label = new QStandardItem(fw::to_qstring((*labels[l])[i]));
                label->setData(label->text(), Qt::UserRole);
                // The code list may be shorter than the label list. Such a row gets an empty code,
                // and accept() refuses to close until one is entered.
                auto* code = new QStandardItem(i < codes[l]->size() ? fw::to_qstring((*codes[l])[i]) : QString());
                rows_[l]->appendRow({label, code});
            }
        }
    }
    fw::Dialog::showEvent(event);
}

// Gives the current row only if it is also selected, since a list can have a current index without
// a selection; otherwise -1, which the callers take as nothing to work on.
int CRevIndexCatsDlg::Selected(int list) const {
    const QModelIndex current = lists_[list]->currentIndex();
    if (!current.isValid() || !lists_[list]->selectionModel()->isSelected(current)) return -1;
    return current.row();
}

// Adds a row at the end, or before the selected row when `insert` is set, and opens its label for
// editing. Inserting without a selection does nothing.
void CRevIndexCatsDlg::AddRow(int l, bool insert) {
    QTreeView* list = lists_[l];
    QStandardItemModel& rows = *rows_[l];
    const int at = insert ? Selected(l) : rows.rowCount();
    if (at < 0) return;
    char text[64];
    std::snprintf(text, sizeof text, "%s %d", l == 0 ? "Period " : "Tag ", rows.rowCount() + 1);
    int largest = 0;
    // The new code is one above the largest in the list, so it cannot collide with an existing
    // one: codes 1, 5 and 3 give 6. Empty codes count as 0, and the first row of an empty list
    // gets 1. The number in the default label comes from the row count instead, so the two can
    // differ.
    for (int i = 0; i < rows.rowCount(); ++i) largest = std::max(largest, cell_number(rows, i, 1));
    auto* label = new QStandardItem(QString::fromLatin1(text));
    // Stored at once, so that clearing the label in its very first edit already has a text to
    // return to.
    label->setData(label->text(), Qt::UserRole);
    rows.insertRow(at, {label, new QStandardItem(QString::number(largest + 1))});
    list->setFocus();
    list->setCurrentIndex(rows.index(at, 0));
    list->edit(rows.index(at, 0));
}

void CRevIndexCatsDlg::Add(int list) { AddRow(list, false); }
void CRevIndexCatsDlg::Insert(int list) { AddRow(list, true); }

void CRevIndexCatsDlg::Delete(int l) {
    const int row = Selected(l);
    if (row < 0) return;
    rows_[l]->removeRow(row);
}

// Checks a typed code and stores it, returning an empty string on success or the message to show
// on refusal. Only the digits' value is kept: "007" is stored as "7".
std::string CRevIndexCatsDlg::TakeCode(int l, int row, const std::string& text) {
    const int code = std::atoi(text.c_str());
    if (code <= 0) return "Codes must be positive integers. Please re-enter.";
    QStandardItemModel& rows = *rows_[l];
    // The row itself is left out of the comparison, so entering its present code again is
    // accepted.
    for (int i = 0; i < rows.rowCount(); ++i)
        if (i != row && cell_number(rows, i, 1) == code) return "Codes must be unique. Please re-enter.";
    rows.item(row, 1)->setText(QString::number(code));
    return {};
}

void CRevIndexCatsDlg::EditCode(int l) {
    const int row = Selected(l);
    if (row < 0) return;
    std::string text = fw::to_bytes(cell_text(*rows_[l], row, 1));
    // Asks until a code is taken, the prompt is cancelled or the text is left empty. A refused
    // text becomes the start of the next prompt, so the user can correct it instead of typing it
    // again.
    for (;;) {
        CGetStringDlg dialog(this);
        dialog.m_strCaption = "Enter Code:";
        dialog.m_strText = text;
        dialog.m_bDigitsOnly = true;
        if (dialog.exec() != QDialog::Accepted || dialog.m_strText.empty()) break;
        text = dialog.m_strText;
        const std::string refused = TakeCode(l, row, text);
        if (refused.empty()) break;
        show_warning(refused);
    }
    lists_[l]->setFocus();
}

// Handles keys for both lists before the view sees them; returning true keeps the view from acting
// on the key too, such as searching for a row by a typed letter.
bool CRevIndexCatsDlg::eventFilter(QObject* watched, QEvent* event) {
    for (int l = 0; l < 2; ++l) {
        if (watched != lists_[l] || event->type() != QEvent::KeyPress) continue;
        auto* key = static_cast<QKeyEvent*>(event);
        const int row = current_row(lists_[l]);
        // Without a current row, or with Ctrl held, the key goes on to the list unchanged.
        if (row < 0 || (key->modifiers() & Qt::ControlModifier)) return false;
        if (key->key() == Qt::Key_Delete) {
            // Delete() asks Selected() again, so a row that is current but not selected stays,
            // although the key is consumed.
            Delete(l);
            return true;
        }
        if (key->key() == Qt::Key_F1) return true;
        if (key->key() == Qt::Key_F2) {
            lists_[l]->edit(rows_[l]->index(row, 0));
            return true;
        }
        // A plain letter starts a new label with that letter, replacing the old text. Letters with
        // Alt are let through, as they are the mnemonics of the buttons.
        if (key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z && !(key->modifiers() & Qt::AltModifier)) {
            QChar c = QChar('a' + (key->key() - Qt::Key_A));
            if (key->modifiers() & Qt::ShiftModifier) c = c.toUpper();
            edit_with_text(lists_[l], row, QString(c));
            return true;
        }
    }
    return fw::Dialog::eventFilter(watched, event);
}

// Checks every row of both lists first and writes `info` only afterwards, so a refused OK changes
// nothing in it. Two empty lists pass the check.
void CRevIndexCatsDlg::accept() {
    for (int l = 0; l < 2; ++l) {
        const QStandardItemModel& rows = *rows_[l];
        for (int i = 0; i < rows.rowCount(); ++i) {
            if (!cell_text(rows, i, 0).isEmpty() && !cell_text(rows, i, 1).isEmpty()) continue;
            show_warning(l == 0 ? "Both a label and code must be specified for each Review Index Period."
                                : "Both a label and code must be specified for each Review Index Tag.");
            // Leads the user to the incomplete row. The label cell becomes current even when it is
            // the code that is missing.
            lists_[l]->setCurrentIndex(rows.index(i, 0));
            lists_[l]->setFocus();
            return;
        }
    }
    std::vector<std::string>* labels[2] = {&info.reviewPeriodLabels, &info.reviewTagLabels};
    std::vector<std::string>* codes[2] = {&info.reviewPeriodCodes, &info.reviewTagCodes};
    for (int l = 0; l < 2; ++l) {
        labels[l]->clear();
        codes[l]->clear();
        for (int i = 0; i < rows_[l]->rowCount(); ++i) {
            labels[l]->push_back(fw::to_bytes(cell_text(*rows_[l], i, 0)));
            codes[l]->push_back(fw::to_bytes(cell_text(*rows_[l], i, 1)));
        }
    }
    // The condition covers both row counts before the ?: applies: one row in either list gives 1,
    // and two empty lists give 0.
    info.reviewCategoriesDefined = rows_[0]->rowCount() > 0 || rows_[1]->rowCount() > 0 ? 1 : 0;
    fw::Dialog::accept();
}

// ---- CExtractIDsDlg -----------------------------------------------------------------------------

CExtractIDsDlg::CExtractIDsDlg(std::vector<ExtractIdGroup> groups, ProjectIdServices services, QWidget* parent)
    : fw::Dialog(parent, "IDD_EXTRACT_IDS"), groups_(std::move(groups)), services_(std::move(services)) {
    setWindowTitle(QStringLiteral("Specify IDs for Extraction"));
    auto* layout = new QVBoxLayout(this);
    rows_ = new QStandardItemModel(0, 2, this);
    rows_->setHorizontalHeaderLabels({QStringLiteral("IDs to Extract"), QStringLiteral("Group")});
    list_ = flat_list(rows_, this);
    list_->setObjectName(QStringLiteral("list63248"));
    list_->setEditTriggers(QAbstractItemView::DoubleClicked);
    list_->installEventFilter(this);
    layout->addWidget(list_);
    ok_cancel(*this, *layout);
    resize(fw::DialogRect(*this, 0, 0, 240, 150).size());
    const int width = 400;
    list_->setColumnWidth(0, width * 30 / 40);
    list_->setColumnWidth(1, width * 9 / 40);
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        auto* ids = new QStandardItem(QStringLiteral("ALL"));
        // Ties the row to its position in groups_, so accept() finds the group without relying on
        // the name shown in the second column.
        ids->setData(static_cast<int>(g), Qt::UserRole);
        rows_->appendRow({ids, new QStandardItem(fw::to_qstring(groups_[g].name))});
    }
    if (rows_->rowCount() > 0) {
        list_->setCurrentIndex(rows_->index(0, 0));
        list_->setFocus();
    }
}

// Delete, letters and digits open the ID cell with new text instead of the old one; F2 opens it
// with its present text. Delete leaves an empty editor and keeps the row, as the rows stand for
// the groups.
bool CExtractIDsDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int row = current_row(list_);
        if (row < 0) return false;
        const int k = key->key();
        if (k == Qt::Key_Delete) {
            edit_with_text(list_, row, QString());
            return true;
        }
        if (k == Qt::Key_F2) {
            list_->edit(rows_->index(row, 0));
            return true;
        }
        if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9)) {
            // The digit key codes lie below those of the letters, so one comparison tells them
            // apart: Key_7 gives '7' and Key_C gives 'c', or 'C' with Shift.
            QChar c = k <= Qt::Key_9 ? QChar('0' + (k - Qt::Key_0)) : QChar('a' + (k - Qt::Key_A));
            if (key->modifiers() & Qt::ShiftModifier) c = c.toUpper();
            edit_with_text(list_, row, QString(c));
            return true;
        }
    }
    return fw::Dialog::eventFilter(watched, event);
}

// Works in two passes over the rows: the first only checks, the second builds Result. A refusal in
// the first pass therefore leaves the earlier Result and AllProjects as they were.
void CExtractIDsDlg::accept() {
    // Check: every text other than "ALL" must parse; something must be asked for.
    bool any = false;
    for (int i = 0; i < rows_->rowCount(); ++i) {
        const std::string text = without_blanks(fw::to_bytes(cell_text(*rows_, i, 0)));
        // An empty row is allowed and leaves its group out of the extraction; only when every row
        // is empty is OK refused.
        if (text.empty()) continue;
        any = true;
        if (equal_ignoring_case(text, "ALL")) continue;
        std::vector<std::int32_t> scratch;
        // The parsed IDs are thrown away here; only the return value counts, and 1 means accepted.
        // Without a parse service, any text other than "ALL" is refused. The failing row becomes
        // current, and no message is shown from here.
        if (!services_.parse || services_.parse(text, scratch, 0, false) != 1) {
            list_->setCurrentIndex(rows_->index(i, 0));
            return;
        }
    }
    if (!any) {
        show_warning("No IDs specified to extract.");
        return;
    }
    // Build: the IDs of each row, paired with its group's model ID.
    Result.clear();
    for (int i = 0; i < rows_->rowCount(); ++i) {
        const std::string text = without_blanks(fw::to_bytes(cell_text(*rows_, i, 0)));
        if (text.empty()) continue;
        const int g = rows_->item(i, 0)->data(Qt::UserRole).toInt();
        if (g < 0 || static_cast<std::size_t>(g) >= groups_.size()) continue;
        const ExtractIdGroup& group = groups_[static_cast<std::size_t>(g)];
        std::string spec;
        if (text != "ALL") {
            // A single row that gets here clears the flag for the whole result, whatever the other
            // rows ask for.
            AllProjects = 0;
            spec = services_.expand ? services_.expand(text) : text;
        } else {
            // "ALL" stands for the group's own projects, so the text to parse is put together from
            // the specs of its elements.
            for (const std::string& element : group.element_specs)
                spec += services_.expand ? services_.expand(element) : element;
            if (!spec.empty()) spec.pop_back();
        }
        std::vector<std::int32_t> ids;
        if (services_.parse) services_.parse(spec, ids, 1, true);
        // Each ID becomes its own entry with the model ID in front: model 7 with IDs 12 and 15
        // gives "7|12" and "7|15". Entries follow the order of the rows, and equal ones are not
        // merged.
        for (std::int32_t id : ids) Result.push_back(std::to_string(group.model_id) + "|" + std::to_string(id));
    }
    fw::Dialog::accept();
}

// ---- CPortfolioRollupDlg ------------------------------------------------------------------------

CPortfolioRollupDlg::CPortfolioRollupDlg(QWidget* parent) : fw::Dialog(parent) {
    setWindowTitle(QStringLiteral("Portfolio Roll-up Run Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* method_box = new QGroupBox(QStringLiteral("Evaluation method"), this);
    auto* method_layout = new QVBoxLayout(method_box);
    methods_ = new QButtonGroup(this);
    auto* fast = new QRadioButton(QStringLiteral("&Fast sequence evaluation (exact EV)"), method_box);
    auto* tree = new QRadioButton(QStringLiteral("&Discrete tree simulation (approximate EV)"), method_box);
    // The button IDs are the values of `method` itself, 0 for fast and 1 for the tree; showEvent
    // and accept() both depend on this.
    methods_->addButton(fast, 0);
    methods_->addButton(tree, 1);
    method_layout->addWidget(fast);
    method_layout->addWidget(tree);
    auto* samples_row = new QHBoxLayout;
    auto* samples_label = new QLabel(QStringLiteral("&Samples:"), method_box);
    samples_ = new QLineEdit(method_box);
    // The validator has no range and lets unfinished input such as an empty field or a lone minus
    // sign stand while typing, so accept() has to parse the text again.
    samples_->setValidator(new QIntValidator(samples_));
    samples_label->setBuddy(samples_);
    samples_row->addWidget(samples_label);
    samples_row->addWidget(samples_);
    method_layout->addLayout(samples_row);
    layout->addWidget(method_box);
    auto* profile_box = new QGroupBox(QStringLiteral("Risk profile"), this);
    auto* profile_layout = new QHBoxLayout(profile_box);
    auto* intervals_label = new QLabel(QStringLiteral("Number of inter&vals:"), profile_box);
    intervals_ = new QLineEdit(profile_box);
    intervals_->setValidator(new QIntValidator(intervals_));
    intervals_label->setBuddy(intervals_);
    profile_layout->addWidget(intervals_label);
    profile_layout->addWidget(intervals_);
    layout->addWidget(profile_box);
    ok_cancel(*this, *layout);
}

// Unlike the dialogs above, this one refills its widgets at every show, so text that was not
// accepted gives way to the stored values. Any `method` other than 1 selects the fast evaluation.
void CPortfolioRollupDlg::showEvent(QShowEvent* event) {
    samples_->setText(QString::number(samples));
    intervals_->setText(QString::number(intervals));
    if (QAbstractButton* b = methods_->button(method == 1 ? 1 : 0)) b->setChecked(true);
    fw::Dialog::showEvent(event);
}

void CPortfolioRollupDlg::accept() {
    bool ok = false;
    const int s = samples_->text().toInt(&ok);
    if (!ok) {
        show_warning("Please enter an integer.");
        samples_->setFocus();
        return;
    }
    const int n = intervals_->text().toInt(&ok);
    // Both ends are allowed: 0 and 10000 pass, while -1 and 10001 are refused. The field's
    // validator does not enforce this range.
    if (!ok || n < 0 || n > 10000) {
        show_warning("Please enter an integer between 0 and 10000.");
        intervals_->setFocus();
        intervals_->selectAll();
        return;
    }
    // The three fields are set together once both numbers have passed, so a bad interval count
    // does not leave a new sample count behind.
    samples = s;
    intervals = n;
    method = methods_->checkedId() == 1 ? 1 : 0;
    fw::Dialog::accept();
}

}  // namespace jov
