/*
 * Implements small input dialogs whose constructors build the widgets and whose results are
 * written back in accept(). The text and extent dialogs load their public members into the edit
 * field in showEvent(), so callers can set them after construction but before showing. The reorder
 * dialog uses accept() as a step: it runs once for each pick and closes only when the whole order
 * is settled. The wait box has no buttons and shows itself at once.
 */
#include "nodedef/ui/small_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "framework/text.h"

namespace jov {

namespace {

// The connections name the base class, but accept() is virtual, so pressing OK runs the override
// of the derived dialog.
QDialogButtonBox* ok_cancel(fw::Dialog& dialog, QBoxLayout& layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &fw::Dialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &fw::Dialog::reject);
    layout.addWidget(buttons);
    return buttons;
}

// The value with `decimals` decimals, trailing zeros (and a trailing point) dropped.
std::string extent_text(double value, int decimals) {
    char buffer[64];
    // The clamp keeps a negative or very large number of decimals out of the format's precision.
    std::snprintf(buffer, sizeof buffer, "%.*lf", std::clamp(decimals, 0, 15), value);
    std::string text = buffer;
    // Without a decimal point the zeros are significant: "100" must not become "1". With one,
    // "12.50" becomes "12.5" and "10.0" becomes "10", as the point itself stops the loop.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

}  // namespace

// ---- CWaitDlg -------------------------------------------------------------------------------

CWaitDlg::CWaitDlg(const std::string& message, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Processing"));
    // Without the close button the user cannot dismiss the box from its title bar while the work
    // is running.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    message_ = new QLabel(fw::to_qstring(message), this);
    layout->addWidget(message_);
    layout->addWidget(new QLabel(QStringLiteral("Please wait..."), this), 0, Qt::AlignHCenter);
    resize(fw::DialogRect(*this, 0, 0, 175, 50).size());
    // show() returns at once, unlike exec(), so the caller can go on with its work; the box is
    // painted as events are processed.
    show();
}

// ---- CGetStringDlg --------------------------------------------------------------------------

CGetStringDlg::CGetStringDlg(QWidget* parent) : fw::Dialog(parent, "IDD_GET_STRING") {
    setWindowTitle(QStringLiteral("Enter string"));
    auto* layout = new QVBoxLayout(this);
    edit_ = new QLineEdit(this);
    layout->addWidget(edit_);
    ok_cancel(*this, *layout);
    resize(fw::DialogRect(*this, 0, 0, 200, 50).size());
    connect(edit_, &QLineEdit::textChanged, this, &CGetStringDlg::OnTextChanged);
}

void CGetStringDlg::showEvent(QShowEvent* event) {
    if (!m_strCaption.empty()) setWindowTitle(fw::to_qstring(m_strCaption));
    // This raises textChanged when the text differs, so the digits-only rule is applied to the
    // initial text too.
    edit_->setText(fw::to_qstring(m_strText));
    edit_->selectAll();
    edit_->setFocus();
    fw::Dialog::showEvent(event);
}

void CGetStringDlg::OnTextChanged() {
    QString text = edit_->text();
    // Only the last character is checked, as it is typed.
    if (m_bDigitsOnly && !text.isEmpty() && !QStringLiteral("0123456789").contains(text.back())) {
        text.chop(1);
        // Setting the text raises textChanged again, so this method re-enters itself until the
        // last character is a digit or nothing is left: "12ab" becomes "12a" and then "12".
        edit_->setText(text);
    }
}

void CGetStringDlg::accept() {
    // Written on OK only; after Cancel the member still holds the input.
    m_strText = fw::to_bytes(edit_->text());
    fw::Dialog::accept();
}

// ---- CReorderDlg ----------------------------------------------------------------------------

CReorderDlg::CReorderDlg(std::vector<std::string> names, int flags, QWidget* parent)
    : fw::Dialog(parent, "IDD_REORDER"), names_(std::move(names)) {
    setWindowTitle(QStringLiteral("Reorder Influences"));
    // With five names and the flag set, four are offered and position 4 is held back. The test for
    // an empty list keeps the count from going below zero.
    offered_ = static_cast<int>(names_.size()) - ((flags & kReorderKeepLast) && !names_.empty() ? 1 : 0);
    left_ = new fw::RowModel<std::string>(
        {}, {[](const std::string& name, int role) {
            return role == Qt::DisplayRole ? QVariant(fw::to_qstring(name)) : QVariant();
        }},
        this);
    // Above the limit the list stays empty, because exec() refuses to show the dialog.
    if (offered_ <= kMaxReorderEntries)
        left_->Assign(std::vector<std::string>(names_.begin(), names_.begin() + offered_));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Select influences in desired order:"), this));
    list_ = new QListView(this);
    list_->setModel(left_);
    layout->addWidget(list_);
    ok_cancel(*this, *layout);
    resize(fw::DialogRect(*this, 0, 0, 250, 160).size());
    // A double click counts as a pick, just like OK.
    connect(list_, &QListView::doubleClicked, this, &CReorderDlg::accept);
}

int CReorderDlg::exec() {
    // The caller gets the same result as from Cancel, and order_ is left untouched.
    if (offered_ > kMaxReorderEntries) {
        show_warning(kTooManyPredecessors);
        return QDialog::Rejected;
    }
    return fw::Dialog::exec();
}

// Turns a row of the shrinking list into a position in names_, which never shrinks. Positions
// already picked are passed over, so equal names still give different positions: with A, B, A the
// first A picked gives 0 and the second gives 2.
void CReorderDlg::Pick(int row) {
    const std::string name = left_->At(row);
    for (int i = 0; i < offered_; ++i) {
        if (names_[static_cast<std::size_t>(i)] == name &&
            std::find(picked_.begin(), picked_.end(), i) == picked_.end()) {
            picked_.push_back(i);
            break;
        }
    }
    left_->Remove(row);
}

void CReorderDlg::accept() {
    const QModelIndex current = list_->currentIndex();
    // A row can be current without being selected, so both are required before it counts as a
    // choice.
    if (!current.isValid() || !list_->selectionModel()->isSelected(current)) {
        // When nothing was offered there is nothing to choose, so the dialog may end without a
        // pick.
        if (left_->Count() > 0) {
            show_warning(kPleaseMakeSelection);
            return;
        }
    } else {
        Pick(current.row());
    }
    if (left_->Count() >= 2) {
        // The dialog stays open for the next pick. Clearing both the selection and the current row
        // forces a new choice instead of letting a second OK take a neighbouring row.
        list_->clearSelection();
        list_->setCurrentIndex(QModelIndex());
        return;
    }
    // The last remaining name needs no choice. With A, B, C offered, picking C and then A adds B
    // by itself and gives 2, 0, 1.
    if (left_->Count() == 1) Pick(0);
    order_ = picked_;
    // Adds the position held back by kReorderKeepLast, if there is one. With A, B, C and C kept,
    // picking B gives 1, 0 and then 2.
    for (int i = offered_; i < static_cast<int>(names_.size()); ++i) order_.push_back(i);
    fw::Dialog::accept();
}

// ---- CExtentDlg -----------------------------------------------------------------------------

CExtentDlg::CExtentDlg(QWidget* parent) : fw::Dialog(parent, "IDD_EXTENT_DIALOG") {
    setWindowTitle(QStringLiteral("Dialog"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    label_ = new QLabel(QStringLiteral("Extent Label"), this);
    edit_ = new QLineEdit(this);
    label_->setBuddy(edit_);
    row->addWidget(label_);
    row->addWidget(edit_);
    layout->addLayout(row);
    apply_ = new QCheckBox(QStringLiteral("&Apply to All"), this);
    layout->addWidget(apply_);
    ok_cancel(*this, *layout);
    resize(fw::DialogRect(*this, 0, 0, 150, 60).size());
}

void CExtentDlg::showEvent(QShowEvent* event) {
    // The caption is chosen here and not in the constructor, because the two flags are set by the
    // caller in between.
    const char* caption = m_bLabels ? (m_bRows ? "Label Height" : "Label Width")
                                    : (m_bRows ? "Row Height" : "Column Width");
    setWindowTitle(QString::fromLatin1(caption));
    // The ampersand makes the first letter a shortcut, which moves the focus to the edit field
    // through the label's buddy.
    label_->setText(QStringLiteral("&") + QString::fromLatin1(caption));
    // Headings have no "all" to apply to, so an earlier true is cleared here and accept() forces
    // false again.
    if (m_bLabels) {
        m_bApplyToAll = false;
        apply_->hide();
    }
    apply_->setChecked(m_bApplyToAll);
    edit_->setText(fw::to_qstring(extent_text(m_dValue, m_nDecimals)));
    edit_->selectAll();
    edit_->setFocus();
    fw::Dialog::showEvent(event);
}

void CExtentDlg::accept() {
    // strtod gives 0 for text that does not start with a number, which the check below then
    // refuses; "12abc" is read as 12.
    m_dValue = std::strtod(fw::to_bytes(edit_->text()).c_str(), nullptr);
    m_bApplyToAll = !m_bLabels && apply_->isChecked();
    if (m_dValue > 0) {
        fw::Dialog::accept();
        return;
    }
    std::string message;
    if (m_bLabels) {
        message = std::string(m_bRows ? "Row heading height" : "Column heading width") + " must be greater than zero.";
    } else {
        message = std::string(m_bRows ? "Row height" : "Column width") +
                  " must be greater than zero. Use Grid | Format | " + (m_bRows ? "Rows" : "Columns") +
                  " | Hide if you wish to hide a " + (m_bRows ? "row" : "column") + ".";
    }
    // The base accept() has not been called on this path, so the dialog stays open for another
    // entry.
    show_warning(message);
}

}  // namespace jov
