// The bubble chart display page (`CFormatDisplayBub`) of a bubble, ratio or X-Y chart. In full
// mode (the "Format Chart" sheet shown before a new chart from a grid opens) it sets the
// attributes on the axes and of the bubble size with their number formats, the grid lines,
// the bubble colours, the captions and the legend. In captions-only mode (the "Label Options"
// sheet of a chart's Label Settings command) it sets only whether the bubbles carry captions,
// their length limit and content, and for plain bubble charts the number format of the bubble
// size. The chart changes only on OK.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/dialogs.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace jov {

class CBubbleDoc;

// Caption and size-format bits of the bubble chart's options.
inline constexpr std::uint32_t kBubbleAlternativeOnly = 0x2;
inline constexpr std::uint32_t kBubbleLegendShown = 0x20;
inline constexpr std::uint32_t kBubbleCaptionsHidden = 0x80;
inline constexpr std::uint32_t kBubbleCaptionsLimited = 0x100;
inline constexpr std::uint32_t kBubbleProjectId = 0x20000;

class CFormatDisplayBub : public fw::PropertyPage {
    Q_OBJECT
public:
    // Colour modes of the page.
    enum { kByProject = 0, kByAlternative = 1, kBySize = 2, kByCategory = 3 };
    // Legend places of the page.
    enum { kLegendLeft = 0, kLegendRight = 1, kLegendTop = 2, kLegendBottom = 3 };

    CFormatDisplayBub(CBubbleDoc& chart, bool captions_only, QWidget* parent = nullptr);
    explicit CFormatDisplayBub(CBubbleDoc& chart, QWidget* parent = nullptr)
        : CFormatDisplayBub(chart, true, parent) {}
    void OnOK() override;

    QCheckBox* ShowBox() const { return show_; }
    QCheckBox* LimitBox() const { return limit_; }
    QLineEdit* LimitEdit() const { return limit_edit_; }
    QRadioButton* ContentButton(int content) const;
    QCheckBox* SizePercentBox() const { return size_percent_; }
    QCheckBox* SizeProbabilityBox() const { return size_probability_; }
    QComboBox* XCombo() const { return x_combo_; }
    QComboBox* YCombo() const { return y_combo_; }
    QComboBox* SizeCombo() const { return size_combo_; }
    QComboBox* CategoryCombo() const { return category_combo_; }
    QLabel* SizeLabel() const { return size_label_; }
    QCheckBox* FormatBox(int which) const { return formats_[which]; }  // X%, Xp, Y%, Yp
    QCheckBox* GridBox(int which) const { return grid_[which]; }       // X, Y, dotted
    QRadioButton* ColourButton(int mode) const;
    QRadioButton* LegendButton(int place) const;
    QCheckBox* LegendBox() const { return legend_; }
    QCheckBox* CentredBox() const { return centred_; }
    QCheckBox* LeftToRightBox() const { return left_to_right_; }

private:
    void BuildAttributes(QWidget* host);
    void BuildFullSections(QWidget* host);
    void LoadFullState();
    void UpdateEnabling();
    void UpdateLegendEnabling();
    void OnColourModeChanged();
    bool ApplyFull(std::uint32_t& options);

    CBubbleDoc& chart_;
    bool captions_only_;
    QComboBox* x_combo_ = nullptr;
    QComboBox* y_combo_ = nullptr;
    QComboBox* size_combo_ = nullptr;
    QComboBox* category_combo_ = nullptr;
    QLabel* size_label_ = nullptr;
    QCheckBox* formats_[4] = {};
    QCheckBox* size_percent_ = nullptr;
    QCheckBox* size_probability_ = nullptr;
    QCheckBox* grid_[3] = {};
    QButtonGroup* colours_ = nullptr;
    QCheckBox* legend_ = nullptr;
    QButtonGroup* legend_place_ = nullptr;
    QCheckBox* centred_ = nullptr;
    QCheckBox* left_to_right_ = nullptr;
    QCheckBox* show_ = nullptr;
    QCheckBox* limit_ = nullptr;
    QLineEdit* limit_edit_ = nullptr;
    QButtonGroup* content_ = nullptr;
    std::vector<QWidget*> full_only_;
};

// The "Label Options" sheet of a bubble chart; true when it ended with OK.
bool run_bubble_label_options(CBubbleDoc& chart, QWidget* parent);
// The "Format Chart" sheet of a new chart; true when it ended with OK.
bool run_bubble_format_chart(CBubbleDoc& chart, QWidget* parent);

}  // namespace jov
