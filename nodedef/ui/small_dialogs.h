// Small input dialogs the program reuses: a modeless wait box, a one-line text entry (with a
// digits-only mode), the reordering of a table's influences by picking them one by one, and
// the entry of one row height or column width.
#pragma once

#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "framework/row_model.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;

namespace jov {

inline constexpr char kTooManyPredecessors[] = "Too many predecessors to re-order.";
inline constexpr char kPleaseMakeSelection[] = "Please make a selection.";
// The most influences the reorder dialog offers.
inline constexpr int kMaxReorderEntries = 16;
// The reorder dialog's flag: the last entry (the node's own dimension) stays last.
inline constexpr int kReorderKeepLast = 0x2;

// A box that says what the program is doing while it works; shown from construction until it
// goes.
class CWaitDlg : public QDialog {
    Q_OBJECT
public:
    explicit CWaitDlg(const std::string& message, QWidget* parent = nullptr);
    QLabel* Message() const { return message_; }

private:
    QLabel* message_;
};

class CGetStringDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CGetStringDlg(QWidget* parent = nullptr);

    std::string m_strText;     // input and, after OK, the text
    std::string m_strCaption;  // replaces "Enter string" when not empty
    bool m_bDigitsOnly = false;

    QLineEdit* Edit() const { return edit_; }
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnTextChanged();
    QLineEdit* edit_;
};

class CReorderDlg : public fw::Dialog {
    Q_OBJECT
public:
    // `names`: the influences in table order; `flags`: kReorderKeepLast keeps the last out.
    CReorderDlg(std::vector<std::string> names, int flags, QWidget* parent = nullptr);

    // After OK: the new order, as positions in the original list (the kept last one included).
    const std::vector<int>& Order() const { return order_; }
    QListView* List() const { return list_; }
    int exec() override;
    void accept() override;

private:
    void Pick(int row);
    std::vector<std::string> names_;
    int offered_ = 0;
    std::vector<int> picked_;
    std::vector<int> order_;
    fw::RowModel<std::string>* left_;
    QListView* list_;
};

class CExtentDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CExtentDlg(QWidget* parent = nullptr);

    double m_dValue = 10.0;  // input and result
    int m_nDecimals = 1;
    bool m_bApplyToAll = false;  // result
    bool m_bRows = true;         // a row height, else a column width
    bool m_bLabels = false;      // the heading row or column

    QLineEdit* Edit() const { return edit_; }
    QCheckBox* ApplyToAll() const { return apply_; }
    QLabel* Label() const { return label_; }
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* label_;
    QLineEdit* edit_;
    QCheckBox* apply_;
};

}  // namespace jov
