/*
 * Builds the two-page sheet that edits the strategy table's fonts, titles and marker size. Each
 * page takes copies of the five fonts when it is made, lets its buttons change the copies, and
 * writes to the document only in OnOK; store_fonts then puts all five fonts in the model, marks it
 * as changed and refreshes the table window. The window's image list is selected last, with -1
 * standing for an unchanged marker size. run_format_table joins the pages into one modal sheet.
 */
#include "views/ui/format_table.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/fonts.h"
#include "model/draw_doc.h"
#include "views/ui/strategy_window.h"

namespace jov {

namespace {

// The rows follow the order of doc.strategy.fonts, and the same index from 0 to 4 selects label,
// button and font throughout. A change of order here must be made in the model too.
constexpr const char* kFontRows[5] = {"Top Title:", "Top Subtitle:", "Strategy Names:", "Decision Names:",
                                      "Alternative Names:"};
// Each caption has another letter after the ampersand, so that Alt with C, H, N, G or E reaches
// its own button; F is left for the button that changes all names.
constexpr const char* kChangeTexts[5] = {"&Change...", "C&hange...", "Cha&nge...", "Chan&ge...", "Chang&e..."};

// A table font that was never set stands for the program's default text font.
LogFont usable(const LogFont& font, int index) {
    // Both a height and a face name are needed; a font lacking either is replaced as a whole, not
    // filled in.
    if (font.height != 0 && font.face_name[0] != '\0') return font;
    LogFont f = ModelCanvas().default_text_font();
    // Index 0 is the top title, which gets twice the default height. Doubling works for either
    // sign: -13 becomes -26.
    if (index == 0) f.height *= 2;
    return f;
}

void stamp(CDrawDoc& doc) { doc.UpdateStatusFlags(0, 0, 1, 1); }

// Writes all five fonts even if one was changed, so defaults put in by usable become stored fonts
// as well. The window is refreshed after the model holds the new values.
void store_fonts(CDrawDoc& doc, CStrategyWindow& window, const LogFont (&fonts)[5]) {
    for (int i = 0; i < 5; ++i) doc.strategy.fonts[i] = fonts[i];
    stamp(doc);
    window.Refresh();
}

}  // namespace

std::string describe_table_font(const LogFont& font, double pixels_per_point) {
    // On the usual weight scale 400 is regular and 700 bold; anything from 500 up is described as
    // bold.
    const bool bold = font.weight >= 500;
    const char* style = bold ? (font.italic ? "Bold Italic" : "Bold") : (font.italic ? "Italic" : "Regular");
    // A font height can be negative, so its size is what counts. At 96 per inch there are 1.333
    // pixels to a point, and a height of -16 gives 16 / 1.333 = 12 points.
    const int size = static_cast<int>(std::floor(std::abs(font.height) / pixels_per_point + 0.5));
    // The face name may fill its array without a final NUL. The buffer is one longer and starts as
    // zeros, so the copy always ends properly.
    char face[sizeof font.face_name + 1] = {};
    std::memcpy(face, font.face_name, sizeof font.face_name);
    char out[128];
    std::snprintf(out, sizeof out, "%s, %s, %d", face, style, size);
    return out;
}

CFormatFont::CFormatFont(CDrawDoc& doc, CStrategyWindow& window, QWidget* parent)
    : fw::PropertyPage(QStringLiteral("Font"), parent), doc_(doc), window_(window) {
    setObjectName(QStringLiteral("FormatFontPage"));
    SetHelpTopic(kFormatFontHelpTopic);
    // The page works on copies from here on; the document's fonts are not touched until OnOK.
    for (int i = 0; i < 5; ++i) fonts_[i] = usable(doc.strategy.fonts[i], i);
    const QScreen* screen = window.screen();
    // Without a screen 96 per inch is assumed. A point is 1/72 inch, so that gives 96 / 72 =
    // 1.333.
    pixels_per_point_ = (screen ? screen->logicalDotsPerInchY() : 96.0) / 72.0;
    auto* grid = new QGridLayout(this);
    for (int i = 0; i < 5; ++i) {
        grid->addWidget(new QLabel(QString::fromLatin1(kFontRows[i]), this), i, 0);
        descriptions_[i] = new QLabel(this);
        descriptions_[i]->setObjectName(QStringLiteral("FontDescription%1").arg(i + 1));
        grid->addWidget(descriptions_[i], i, 1);
        buttons_[i] = new QPushButton(QString::fromLatin1(kChangeTexts[i]), this);
        buttons_[i]->setObjectName(QStringLiteral("ChangeFont%1").arg(i + 1));
        grid->addWidget(buttons_[i], i, 2);
        // The lambda takes i by value; by reference it would outlive the loop variable.
        connect(buttons_[i], &QPushButton::clicked, this, [this, i] { ChangeFont(i); });
    }
    change_all_ = new QPushButton(QStringLiteral("Change All &Font Names..."), this);
    change_all_->setObjectName(QStringLiteral("ChangeAllFontNames"));
    connect(change_all_, &QPushButton::clicked, this, &CFormatFont::ChangeAllFontNames);
    grid->addWidget(change_all_, 5, 0, 1, 3);
    // The empty row 6 takes all spare height and keeps the rows above it together at the top.
    grid->setRowStretch(6, 1);
    ShowDescriptions();
}

void CFormatFont::ShowDescriptions() {
    for (int i = 0; i < 5; ++i)
        descriptions_[i]->setText(QString::fromStdString(describe_table_font(fonts_[i], pixels_per_point_)));
}

void CFormatFont::ChangeFont(int index) {
    LogFont f = fonts_[index];
    // The dialog edits a local copy, so cancelling it leaves both the font and the changed flag as
    // they were.
    if (!fw::choose_font(f, false, nullptr, this)) return;
    fonts_[index] = f;
    fonts_changed_ = true;
    ShowDescriptions();
}

void CFormatFont::ChangeAllFontNames() {
    LogFont f = fonts_[3];
    if (!fw::choose_font(f, true, nullptr, this)) return;
    // Only the face name is copied; each font keeps its own height, weight and style.
    for (LogFont& each : fonts_) std::memcpy(each.face_name, f.face_name, sizeof each.face_name);
    fonts_changed_ = true;
    ShowDescriptions();
}

void CFormatFont::OnOK() {
    // Without a changed font nothing is stored, and defaults that were only shown do not reach the
    // model.
    if (!fonts_changed_) return;
    store_fonts(doc_, window_, fonts_);
    window_.SelectImageList(-1);
    // A second OnOK without further edits then stores nothing.
    fonts_changed_ = false;
}

CFormatTitles::CFormatTitles(CDrawDoc& doc, CStrategyWindow& window, int icon_size, QWidget* parent)
    : fw::PropertyPage(QStringLiteral("Titles/Icons"), parent), doc_(doc), window_(window),
      icon_size_at_start_(icon_size) {
    setObjectName(QStringLiteral("FormatTitlesPage"));
    SetHelpTopic(kFormatTitlesHelpTopic);
    // The page offers buttons for fonts 0 and 1 only, but holds all five because store_fonts
    // writes the whole set.
    for (int i = 0; i < 5; ++i) fonts_[i] = usable(doc.strategy.fonts[i], i);
    auto* titles = new QGroupBox(QStringLiteral("Titles"), this);
    auto* grid = new QGridLayout(titles);
    title_ = new QLineEdit(QString::fromStdString(doc.strategy.title), titles);
    title_->setObjectName(QStringLiteral("TitleEdit"));
    subtitle_ = new QLineEdit(QString::fromStdString(doc.strategy.subtitle), titles);
    subtitle_->setObjectName(QStringLiteral("SubtitleEdit"));
    title_font_ = new QPushButton(QStringLiteral("&Font..."), titles);
    subtitle_font_ = new QPushButton(QStringLiteral("F&ont..."), titles);
    auto* title_label = new QLabel(QStringLiteral("&Title:"), titles);
    title_label->setBuddy(title_);
    auto* subtitle_label = new QLabel(QStringLiteral("&Subtitle:"), titles);
    subtitle_label->setBuddy(subtitle_);
    grid->addWidget(title_label, 0, 0);
    grid->addWidget(title_, 0, 1);
    grid->addWidget(title_font_, 0, 2);
    grid->addWidget(subtitle_label, 1, 0);
    grid->addWidget(subtitle_, 1, 1);
    grid->addWidget(subtitle_font_, 1, 2);
    connect(title_font_, &QPushButton::clicked, this, [this] { ChangeFont(0); });
    connect(subtitle_font_, &QPushButton::clicked, this, [this] { ChangeFont(1); });
    auto* icons = new QGroupBox(QStringLiteral("Icon Size"), this);
    auto* row = new QVBoxLayout(icons);
    small_ = new QRadioButton(QStringLiteral("S&mall"), icons);
    large_ = new QRadioButton(QStringLiteral("Lar&ge"), icons);
    row->addWidget(small_);
    row->addWidget(large_);
    (icon_size ? large_ : small_)->setChecked(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(titles);
    layout->addWidget(icons);
    layout->addStretch(1);
}

void CFormatTitles::ChangeFont(int index) {
    LogFont f = fonts_[index];
    if (!fw::choose_font(f, false, nullptr, this)) return;
    fonts_[index] = f;
    fonts_changed_ = true;
}

void CFormatTitles::OnOK() {
    const std::string title = title_->text().toStdString();
    const std::string subtitle = subtitle_->text().toStdString();
    // Each text is compared first, so confirming the page without edits does not mark the document
    // as changed.
    if (title != doc_.strategy.title) {
        doc_.strategy.title = title;
        stamp(doc_);
    }
    if (subtitle != doc_.strategy.subtitle) {
        doc_.strategy.subtitle = subtitle;
        stamp(doc_);
    }
    if (fonts_changed_) {
        store_fonts(doc_, window_, fonts_);
        fonts_changed_ = false;
    }
    const int size = large_->isChecked() ? 1 : 0;
    // The size is passed on only if it differs from the one the page opened with; otherwise -1 is
    // sent, as on the Font page.
    window_.SelectImageList(size == icon_size_at_start_ ? -1 : size);
    // New title text alone does not go through store_fonts and its Refresh, so the window is asked
    // to repaint here.
    window_.update();
}

bool run_format_table(CDrawDoc& doc, CStrategyWindow& window) {
    fw::PropertySheet sheet(QStringLiteral("Format Table"), &window);
    sheet.setObjectName(QStringLiteral("FormatTableSheet"));
    sheet.AddPage(new CFormatFont(doc, window));
    sheet.AddPage(new CFormatTitles(doc, window, window.LargeMarkers() ? 1 : 0));
    // Pages count from 0 in the order they were added, so 1 is Titles/Icons.
    sheet.SetActivePage(1);
    // True means that the sheet was accepted, even if nothing was edited in it.
    return sheet.exec() == QDialog::Accepted;
}

}  // namespace jov
