// The Format Table sheet of the strategy table: the Font page (the table's five fonts) and the
// Titles/Icons page (title and subtitle with their fonts, small or large markers). Both store
// into the model document on OK; Cancel leaves it as it was.
#pragma once

#include <QString>
#include <string>

#include "framework/dialogs.h"
#include "platform/log_font.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace jov {

class CDrawDoc;
class CStrategyWindow;

// "Face, Style, size": the style from weight and italic, the size in points.
std::string describe_table_font(const LogFont& font, double pixels_per_point);

// The help topics F1 opens on the two pages.
inline constexpr char kFormatFontHelpTopic[] = "IDD_FORMAT_FONT";
inline constexpr char kFormatTitlesHelpTopic[] = "IDD_FORMAT_TITLES";

class CFormatFont : public fw::PropertyPage {
    Q_OBJECT
public:
    CFormatFont(CDrawDoc& doc, CStrategyWindow& window, QWidget* parent = nullptr);
    void OnOK() override;
    // The font dialog on font `index` (0..4); all: the face-name dialog on a copy of font 4.
    void ChangeFont(int index);
    void ChangeAllFontNames();
    QLabel* Description(int index) const { return descriptions_[index]; }
    QPushButton* ChangeButton(int index) const { return buttons_[index]; }
    QPushButton* ChangeAllButton() const { return change_all_; }
    const LogFont& Font(int index) const { return fonts_[index]; }
    bool FontsChanged() const { return fonts_changed_; }

private:
    void ShowDescriptions();
    CDrawDoc& doc_;
    CStrategyWindow& window_;
    LogFont fonts_[5];
    QLabel* descriptions_[5];
    QPushButton* buttons_[5];
    QPushButton* change_all_;
    bool fonts_changed_ = false;
    double pixels_per_point_ = 1.0;
};

class CFormatTitles : public fw::PropertyPage {
    Q_OBJECT
public:
    CFormatTitles(CDrawDoc& doc, CStrategyWindow& window, int icon_size, QWidget* parent = nullptr);
    void OnOK() override;
    void ChangeFont(int index);
    QLineEdit* TitleEdit() const { return title_; }
    QLineEdit* SubtitleEdit() const { return subtitle_; }
    QPushButton* TitleFontButton() const { return title_font_; }
    QPushButton* SubtitleFontButton() const { return subtitle_font_; }
    QRadioButton* SmallButton() const { return small_; }
    QRadioButton* LargeButton() const { return large_; }

private:
    CDrawDoc& doc_;
    CStrategyWindow& window_;
    LogFont fonts_[5];
    QLineEdit* title_;
    QLineEdit* subtitle_;
    QPushButton* title_font_;
    QPushButton* subtitle_font_;
    QRadioButton* small_;
    QRadioButton* large_;
    int icon_size_at_start_;
    bool fonts_changed_ = false;
};

// The sheet "Format Table", opened on its Titles/Icons page; true when the model changed.
bool run_format_table(CDrawDoc& doc, CStrategyWindow& window);

}  // namespace jov
