/*
 * Asks for a whole number between two bounds and a yes/no choice. The edit's text is parsed again
 * on each change; the result goes into level_ and decides whether OK can be pressed. A caller that
 * reads Level() after OK therefore gets a number inside the bounds, while after Cancel it may lie
 * outside them.
 */
#include "views/ui/policy_expand_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <string>

namespace jov {

// Reading stops at the first character that is no digit, so " +12x" gives 12 and "-3" gives -3.
int parse_level_text(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    bool digits = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        digits = true;
        // Capped after each digit, so a long run of digits overflows neither the long long here
        // nor the int returned.
        value = std::min(value * 10 + (text[i++] - '0'), 1000000000LL);
    }
    if (!digits) return 0;
    return static_cast<int>(negative ? -value : value);
}

// Proposes one level past the lowest, held to the highest: bounds 2 and 5 start at 3, bounds 4 and
// 4 at 4.
CDecPolExpandDlg::CDecPolExpandDlg(int lowest, int highest, QWidget* parent)
    : fw::Dialog(parent, kPolicyExpandHelpTopic), lowest_(lowest), highest_(highest),
      level_(std::min(lowest + 1, highest)) {
    setWindowTitle(tr("Expand Policy Tree"));
    auto* layout = new QVBoxLayout(this);
    prompt_ = new QLabel(tr("Expand to level:"), this);
    if (lowest_ < highest_)
        prompt_->setText(QStringLiteral("Expand to level:\n(%1 - %2)").arg(lowest_).arg(highest_));
    edit_ = new QLineEdit(QString::number(level_), this);
    prompt_->setBuddy(edit_);
    zoom_ = new QCheckBox(tr("&Zoom full after expanding"), this);
    zoom_->setChecked(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(prompt_);
    layout->addWidget(edit_);
    layout->addWidget(zoom_);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(edit_, &QLineEdit::textChanged, this, [this] { OnLevelUpdate(); });
    // The edit got its text before the signal was connected, so the first check is made by hand.
    OnLevelUpdate();
}

bool CDecPolExpandDlg::ZoomFull() const { return zoom_->isChecked(); }

void CDecPolExpandDlg::OnLevelUpdate() {
    level_ = parse_level_text(edit_->text().toStdString());
    ok_->setEnabled(lowest_ <= level_ && level_ <= highest_);
}

}  // namespace jov
