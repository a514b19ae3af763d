// The bubble chart display page (`CFormatDisplayBub`) in its captions-only mode, as the Label
// Settings command of a bubble, ratio or X-Y chart shows it in the "Label Options" sheet:
// whether the bubbles carry captions, their length limit and content, and for plain bubble
// charts the number format of the bubble size. The chart changes only on OK.
#pragma once

#include <cstdint>

#include "framework/dialogs.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace jov {

class CBubbleDoc;

// Caption and size-format bits of the bubble chart's options.
inline constexpr std::uint32_t kBubbleAlternativeOnly = 0x2;
inline constexpr std::uint32_t kBubbleCaptionsHidden = 0x80;
inline constexpr std::uint32_t kBubbleCaptionsLimited = 0x100;
inline constexpr std::uint32_t kBubbleProjectId = 0x20000;

class CFormatDisplayBub : public fw::PropertyPage {
    Q_OBJECT
public:
    explicit CFormatDisplayBub(CBubbleDoc& chart, QWidget* parent = nullptr);
    void OnOK() override;

    QCheckBox* ShowBox() const { return show_; }
    QCheckBox* LimitBox() const { return limit_; }
    QLineEdit* LimitEdit() const { return limit_edit_; }
    QRadioButton* ContentButton(int content) const;
    QCheckBox* SizePercentBox() const { return size_percent_; }
    QCheckBox* SizeProbabilityBox() const { return size_probability_; }

private:
    void UpdateEnabling();

    CBubbleDoc& chart_;
    QLabel* size_label_;
    QCheckBox* size_percent_;
    QCheckBox* size_probability_;
    QCheckBox* show_;
    QCheckBox* limit_;
    QLineEdit* limit_edit_;
    QButtonGroup* content_;
};

// The "Label Options" sheet of a bubble chart; true when it ended with OK.
bool run_bubble_label_options(CBubbleDoc& chart, QWidget* parent);

}  // namespace jov
