// "Expand Policy Tree": down to which level a policy tree node is expanded, between the node's
// own level and the deepest level the policy data records, and whether the tree is fitted to
// the window afterwards.
#pragma once

#include "framework/dialogs.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace jov {

inline constexpr char kPolicyExpandHelpTopic[] = "IDD_DEC_POL_EXPAND";

class CDecPolExpandDlg : public fw::Dialog {
    Q_OBJECT
public:
    CDecPolExpandDlg(int lowest, int highest, QWidget* parent = nullptr);

    int Level() const { return level_; }
    bool ZoomFull() const;

    QLineEdit* LevelEdit() const { return edit_; }
    QLabel* Prompt() const { return prompt_; }
    QPushButton* OkButton() const { return ok_; }
    QCheckBox* ZoomBox() const { return zoom_; }

private:
    void OnLevelUpdate();

    int lowest_;
    int highest_;
    int level_;
    QLineEdit* edit_;
    QLabel* prompt_;
    QCheckBox* zoom_;
    QPushButton* ok_;
};

// The level typed: digits after optional blanks and a sign; anything else gives 0.
int parse_level_text(const std::string& text);

}  // namespace jov
