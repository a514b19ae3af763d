// The model get/pay dialog: the variable or expression a run of a program without a sequence
// is to calculate as its final output. It proposes the first value nothing else refers to, and
// with exactly one such value takes it without showing itself.
#pragma once

#include <string>

#include "framework/dialogs.h"
#include "nodedef/ui/objective_page.h"

class QLineEdit;

namespace jov {

struct CompiledModel;

inline constexpr char kModelGetPayPrompt[] =
    "Enter the variable or expression that you would like Jov to calculate as the final output (e.g., Profit, NPV, Total Cost):";

class CModelGetPayDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CModelGetPayDlg(ExpressionPickers pickers, QWidget* parent = nullptr);

    const CompiledModel* m_pCompiled = nullptr;  // input
    // Input: the value to propose before the others when it is a candidate (a fault tree's
    // top event: its gates, rewritten by the compile, look unreferenced too).
    std::string m_strPreferred;
    // Input: the window title (empty keeps "Model Get/Pay"), and the one expression to take
    // without showing the dialog (a fault tree's target event; empty: none).
    std::string m_strCaption;
    std::string m_strTarget;
    std::string m_strGetPay;  // result

    // Proposes the candidate; with exactly one it ends with OK at once, unseen.
    int exec() override;
    void accept() override;

    QLineEdit* Expression() const { return edit_; }

private:
    ExpressionPickers pickers_;
    QLineEdit* edit_;
};

}  // namespace jov
