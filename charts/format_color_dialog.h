// The "Color Options" dialog (`CFormatColorDlg`): how a bar or column chart colours its bars
// (by category type or not), and how a bubble or X-Y chart colours its bubbles (by project,
// alternative, ratio or size, category type, or not at all) with the bubbles' transparency.
// The chart changes only on OK.
#pragma once

#include <QString>

#include "framework/dialogs.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace jov {

class CBarGraphDoc;
class CBubbleDoc;

inline constexpr char kColorCategoryWarning[] =
    "To color by Category Type, you must select a Type in the drop down list.";
// Bar charts the dialog does not serve: tornados, value of information and the other analyses.
inline constexpr std::uint32_t kColorDialogRefusedKinds = 0x103FA;
// The bar chart's display flag: bars coloured by category type.
inline constexpr std::uint32_t kBarColourByCategory = 0x10000;

// The transparency typed: its digits read as a number; none above 255 or without digits.
int parse_transparency(const QString& text);

class CFormatColorDlg : public fw::Dialog {
    Q_OBJECT
public:
    // Exactly one of the documents; `series` is the bubble series whose transparency is shown
    // and set (-1: all).
    CFormatColorDlg(CBarGraphDoc* bar, CBubbleDoc* bubble, int series, QWidget* parent = nullptr);

    // Whether the dialog serves the chart at all (it closes at once as cancelled otherwise).
    bool Serves() const { return serves_; }
    int exec() override;
    void accept() override;

    int ColorMode = -1;
    int CategoryType = -1;
    QString Transparency;
    int ByCategory = 0;

    QCheckBox* ByCategoryBox() const { return by_category_; }
    QRadioButton* ModeButton(int mode) const;
    QComboBox* CategoryList() const { return categories_; }
    QLineEdit* TransparencyEdit() const { return transparency_; }

private:
    void OnInitDialog();
    void UpdateData(bool save);
    void OnClicked();
    void ApplyBubble();
    void ApplyBar();

    CBarGraphDoc* bar_;
    CBubbleDoc* bubble_;
    int series_;
    bool serves_ = true;
    bool categories_available_ = false;
    QLabel* bar_label_;
    QCheckBox* by_category_;
    QLabel* bubble_label_;
    QButtonGroup* modes_;
    QLabel* transparency_label_;
    QLineEdit* transparency_;
    QLabel* category_label_;
    QComboBox* categories_;
};

}  // namespace jov
