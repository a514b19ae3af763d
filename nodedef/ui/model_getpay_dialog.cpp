/*
 * Builds a small prompt with one expression field, two picker buttons and OK/Cancel. A caller sets
 * the input members first and then runs exec(), which settles the proposed text and either returns
 * it at once or shows the dialog. The answer is left in m_strGetPay and counts when exec() returns
 * Accepted.
 */
#include "nodedef/ui/model_getpay_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "framework/text.h"
#include "nodedef/get_pay_candidates.h"

namespace jov {

CModelGetPayDlg::CModelGetPayDlg(ExpressionPickers pickers, QWidget* parent)
    : fw::Dialog(parent, "IDD_MODEL_GETPAY"), pickers_(std::move(pickers)) {
    setWindowTitle(QStringLiteral("Model Get/Pay"));
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(QString::fromLatin1(kModelGetPayPrompt), this);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    auto* row = new QHBoxLayout;
    edit_ = new QLineEdit(this);
    auto* v = new QPushButton(QIcon::fromTheme(QStringLiteral("insert-object")), QStringLiteral("&v"), this);
    auto* f = new QPushButton(QIcon::fromTheme(QStringLiteral("accessories-calculator")), QStringLiteral("&f"), this);
    // With auto-default off, Enter in the expression field goes to OK instead of opening a picker.
    for (QPushButton* b : {v, f}) b->setAutoDefault(false);
    row->addWidget(edit_, 1);
    row->addWidget(v);
    row->addWidget(f);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    setMinimumWidth(fw::DialogUnitsX(*this, 250));
    connect(buttons, &QDialogButtonBox::accepted, this, &CModelGetPayDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CModelGetPayDlg::reject);
    connect(v, &QPushButton::clicked, this, [this] {
        if (pickers_.pick) pickers_.pick(edit_, false);
    });
    connect(f, &QPushButton::clicked, this, [this] {
        if (pickers_.pick) pickers_.pick(edit_, true);
    });
}

int CModelGetPayDlg::exec() {
    const std::vector<std::string> candidates =
        m_pCompiled ? get_pay_candidates(*m_pCompiled) : std::vector<std::string>();
    // Later assignments win: the first candidate, then the preferred value if it is a candidate,
    // then the target, which is not checked against the list. Candidates A and B with B preferred
    // and no target propose B.
    if (!candidates.empty()) m_strGetPay = candidates.front();
    if (!m_strPreferred.empty() && std::find(candidates.begin(), candidates.end(), m_strPreferred) != candidates.end())
        m_strGetPay = m_strPreferred;
    if (!m_strCaption.empty()) setWindowTitle(fw::to_qstring(m_strCaption));
    if (!m_strTarget.empty()) m_strGetPay = m_strTarget;
    edit_->setText(fw::to_qstring(m_strGetPay));
    if (candidates.size() == 1 || !m_strTarget.empty()) {
        // No event loop runs on this path, so the result code is set by hand to agree with the
        // returned value.
        setResult(QDialog::Accepted);
        return QDialog::Accepted;
    }
    return fw::Dialog::exec();
}

void CModelGetPayDlg::accept() {
    // After Cancel m_strGetPay still holds the proposal, so the result code has to be looked at
    // first.
    m_strGetPay = fw::to_bytes(edit_->text());
    fw::Dialog::accept();
}

}  // namespace jov
