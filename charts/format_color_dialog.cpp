/*
 * Builds and runs one dialog over two kinds of chart, keeping its state in four public fields that
 * sit between the widgets and the document. The constructor creates the widgets and then loads the
 * fields from the bar or bubble document. A click copies the widgets to the fields, settles what
 * depends on the choice and copies the fields back. The document is written only on OK, when the
 * fields are checked and passed to the apply step of the document that is set. Transparency stays
 * as typed text until then.
 */
#include "charts/format_color_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/errors.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"

namespace jov {

namespace {

// The mode numbers are also the radio buttons' ids in modes_, so they must keep the order of the
// texts in the constructor.
constexpr int kModeCount = 5;
constexpr int kModeByProject = 0;
constexpr int kModeByAlternative = 1;
constexpr int kModeByRatio = 2;
constexpr int kModeByCategory = 3;
constexpr int kModeNone = 4;
constexpr int kMaxTransparency = 255;

}  // namespace

// Drops each character that is not an ASCII digit, sign and decimal point included: "-5" gives 5
// and "12.5" gives 125. Leading zeros go before the length test, so "0040" gives 40, while "256"
// and "1000" give -1.
int parse_transparency(const QString& text) {
    QString digits;
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
    if (digits.isEmpty()) return -1;
    // More digits than any value up to 255 can have is above 255.
    while (digits.size() > 1 && digits.front() == QLatin1Char('0')) digits.remove(0, 1);
    // The length test comes before toInt(), so a long run of digits cannot overflow the
    // conversion.
    if (digits.size() > 3) return -1;
    const int value = digits.toInt();
    return value <= kMaxTransparency ? value : -1;
}

CFormatColorDlg::CFormatColorDlg(CBarGraphDoc* bar, CBubbleDoc* bubble, int series, QWidget* parent)
    : fw::Dialog(parent, "IDD_FORMAT_COLOR"), bar_(bar), bubble_(bubble), series_(series) {
    setWindowTitle(QStringLiteral("Color Options"));
    setObjectName(QStringLiteral("IDD_FORMAT_COLOR"));
    auto* layout = new QVBoxLayout(this);
    bar_label_ = new QLabel(QStringLiteral("Bar/Column Colors"), this);
    by_category_ = new QCheckBox(QStringLiteral("By C&ategory Type"), this);
    bubble_label_ = new QLabel(QStringLiteral("Bubble/X-Y Colors"), this);
    modes_ = new QButtonGroup(this);
    const char* const texts[kModeCount] = {"&By Project", "By Alternati&ve", "By &Ratio (red to blue from high to low)",
                                           "By Category Type", "&None"};
    layout->addWidget(bar_label_);
    layout->addWidget(by_category_);
    layout->addWidget(bubble_label_);
    for (int i = 0; i < kModeCount; ++i) {
        auto* radio = new QRadioButton(QString::fromLatin1(texts[i]), this);
        modes_->addButton(radio, i);
        layout->addWidget(radio);
        // setChecked() does not send clicked, so UpdateData(false) can set the buttons without
        // entering OnClicked() again.
        connect(radio, &QRadioButton::clicked, this, [this] { OnClicked(); });
    }
    transparency_label_ = new QLabel(QStringLiteral("Bubble &Transparency (0 - 255):"), this);
    transparency_ = new QLineEdit(this);
    transparency_label_->setBuddy(transparency_);
    layout->addWidget(transparency_label_);
    layout->addWidget(transparency_);
    category_label_ = new QLabel(QStringLiteral("Color Category"), this);
    categories_ = new QComboBox(this);
    layout->addWidget(category_label_);
    layout->addWidget(categories_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CFormatColorDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CFormatColorDlg::reject);
    connect(by_category_, &QCheckBox::clicked, this, [this] { OnClicked(); });
    // Must come last, since it enables, fills and sets the widgets created above.
    OnInitDialog();
}

QRadioButton* CFormatColorDlg::ModeButton(int mode) const { return qobject_cast<QRadioButton*>(modes_->button(mode)); }

int CFormatColorDlg::exec() {
    if (!serves_) return QDialog::Rejected;
    return fw::Dialog::exec();
}

// Copies widgets to fields when saving, fields to widgets otherwise. CategoryType goes only one
// way here, to the list; OnClicked() and accept() read the list's index themselves after saving.
void CFormatColorDlg::UpdateData(bool save) {
    if (save) {
        ColorMode = modes_->checkedId();
        ByCategory = by_category_->isChecked() ? 1 : 0;
        Transparency = transparency_->text();
        return;
    }
    for (QAbstractButton* b : modes_->buttons()) {
        const bool on = modes_->id(b) == ColorMode;
        if (b->isChecked() != on) {
            // An exclusive group does not let its checked button be unchecked, so exclusivity is
            // lifted for the change. That is how a ColorMode of -1 can leave no button checked.
            modes_->setExclusive(false);
            b->setChecked(on);
            modes_->setExclusive(true);
        }
    }
    by_category_->setChecked(ByCategory != 0);
    transparency_->setText(Transparency);
    categories_->setCurrentIndex(CategoryType >= 0 && CategoryType < categories_->count() ? CategoryType : -1);
}

void CFormatColorDlg::OnInitDialog() {
    // A refused chart leaves the fields at their defaults, and exec() then returns Rejected
    // without showing the dialog.
    if (bar_ != nullptr && ((bar_->kind & kColorDialogRefusedKinds) != 0 || bar_->HasStackedBars())) {
        serves_ = false;
        return;
    }
    // The bubble chart's category set offers no category types.
    categories_available_ = bar_ != nullptr && bar_->results != nullptr && bar_->results->sets > 0;
    by_category_->setEnabled(categories_available_);
    ModeButton(kModeByCategory)->setEnabled(categories_available_);
    if (bar_ != nullptr && bar_->results != nullptr)
        for (const std::string& name : bar_->results->set_names) categories_->addItem(QString::fromStdString(name));
    if (bubble_ != nullptr) {
        const std::uint32_t kind = bubble_->chart_kind;
        const bool plain = (kind & (kBubbleRatio | kBubbleAlternativeRatio | kBubbleXY)) == 0;
        bar_label_->setEnabled(false);
        if (plain) ModeButton(kModeByRatio)->setText(QStringLiteral("By &Size (blue to red from small to large)"));
        ModeButton(kModeByRatio)->setEnabled((kind & kBubbleXY) == 0 && (bubble_->display_flags & kGraphUsePalette) == 0);
        ModeButton(kModeByAlternative)->setEnabled((kind & kBubbleAlternativeRatio) != 0);
        const std::uint32_t options = bubble_->chart_options;
        // The first bit found wins, in the order project, category, alternative. With none of them
        // set, an X-Y chart shows "None" and other kinds show the ratio or size button.
        if (options & kBubbleByProject) {
            ColorMode = kModeByProject;
        } else if (options & kBubbleByCategory) {
            ColorMode = kModeByCategory;
            CategoryType = bubble_->category_type;
            ByCategory = 1;
        } else if (options & kBubbleByAlternative) {
            ColorMode = kModeByAlternative;
        } else {
            ColorMode = (kind & kBubbleXY) != 0 ? kModeNone : kModeByRatio;
        }
        transparency_->setEnabled(plain);
        transparency_label_->setEnabled(plain);
        // For series -1, or a style whose transparency is negative, the edit box stays empty.
        // ApplyBubble() then leaves the styles as they are unless a number is typed.
        if (series_ >= 0 && static_cast<std::size_t>(series_) < bubble_->styles.size() &&
            bubble_->styles[static_cast<std::size_t>(series_)].transparency >= 0)
            Transparency = QString::number(bubble_->styles[static_cast<std::size_t>(series_)].transparency);
    }
    if (bar_ != nullptr) {
        bubble_label_->setEnabled(false);
        for (int mode : {kModeByProject, kModeByRatio, kModeByAlternative}) ModeButton(mode)->setEnabled(false);
        transparency_->setEnabled(false);
        transparency_label_->setEnabled(false);
        ByCategory = (bar_->display_flags & kBarColourByCategory) != 0 ? 1 : 0;
        CategoryType = ByCategory != 0 ? bar_->category_column : -1;
    }
    const bool list_on = ByCategory != 0 && categories_available_;
    categories_->setEnabled(list_on);
    category_label_->setEnabled(list_on);
    UpdateData(false);
}

// Brings the fields in line with a click. For a bubble chart the radio button decides ByCategory,
// for a bar chart the check box does. Turning category colouring on with no type chosen picks type
// 0, which UpdateData(false) selects if the list has entries.
void CFormatColorDlg::OnClicked() {
    UpdateData(true);
    CategoryType = categories_->currentIndex();
    if (bubble_ != nullptr) ByCategory = ColorMode == kModeByCategory ? 1 : 0;
    categories_->setEnabled(ByCategory != 0);
    category_label_->setEnabled(ByCategory != 0);
    if (ByCategory != 0 && CategoryType < 0) CategoryType = 0;
    UpdateData(false);
}

void CFormatColorDlg::accept() {
    UpdateData(true);
    CategoryType = categories_->currentIndex();
    if (ByCategory != 0 && CategoryType < 0) {
        // The dialog stays open with the document untouched, because both apply steps come after
        // this check.
        show_warning(kColorCategoryWarning);
        return;
    }
    if (bubble_ != nullptr) ApplyBubble();
    if (bar_ != nullptr) ApplyBar();
    fw::Dialog::accept();
}

void CFormatColorDlg::ApplyBubble() {
    CBubbleDoc& d = *bubble_;
    // At most one of the three bits is set again below. None of them means ratio, size or no
    // colouring, as OnInitDialog() reads it back.
    d.chart_options &= ~(kBubbleByProject | kBubbleByCategory | kBubbleByAlternative);
    if (ColorMode == kModeByProject) {
        d.chart_options |= kBubbleByProject;
    } else if (ColorMode == kModeByAlternative) {
        d.chart_options |= kBubbleByAlternative;
    } else if (ColorMode == kModeByCategory) {
        // The type must have a code in the first point of the first series, where one code, or two
        // in an alternative ratio chart, is not a type. With 4 codes, types 0 to 2 pass, or 0 and
        // 1 for alternative ratios. If that series has no points the limit stays -1 and the chart
        // is coloured by project.
        int limit = -1;
        if (!d.series.empty() && !d.series.front().empty())
            limit = static_cast<int>(d.series.front().front().codes.size()) -
                    ((d.chart_kind & kBubbleAlternativeRatio) != 0 ? 2 : 1);
        if (CategoryType < limit) {
            d.chart_options |= kBubbleByCategory;
            d.category_type = CategoryType;
        } else {
            d.chart_options |= kBubbleByProject;
        }
    }
    for (std::vector<BubblePoint>& points : d.series)
        for (BubblePoint& p : points) p.flags &= ~kBubblePointOwnColour;
    // Unlike the colour mode, which covers the whole chart, transparency goes to series_ alone, or
    // to all styles when it is negative. Text that does not parse changes nothing.
    const int transparency = parse_transparency(Transparency);
    if (transparency >= 0) {
        for (std::size_t i = 0; i < d.styles.size(); ++i)
            if (series_ < 0 || static_cast<std::size_t>(series_) == i) d.styles[i].transparency = transparency;
    }
    d.CalcDataRange(nullptr, nullptr);
    d.Touch();
}

void CFormatColorDlg::ApplyBar() {
    CBarGraphDoc& d = *bar_;
    const bool was = (d.display_flags & kBarColourByCategory) != 0;
    const bool now = ByCategory != 0;
    d.display_flags = now ? d.display_flags | kBarColourByCategory : d.display_flags & ~kBarColourByCategory;
    // Bars are recoloured only when category colouring is switched on or its type changes. OK with
    // the same type keeps colours set on single bars.
    if (now && (!was || CategoryType != d.category_column)) {
        d.category_column = CategoryType;
        for (BarSeries& s : d.series)
            for (BarItem& b : s.bars) {
                if (b.points.empty()) continue;
                // Only the first point carries the colour here; charts with stacked bars were
                // refused in OnInitDialog().
                BarPoint& first = b.points.front();
                // The project's id sits on the bar when the report is by column, otherwise on the
                // series. An id or type outside the results table leaves the colour number as it
                // was.
                const int project = (d.kind & kBarKindReportByColumn) != 0 ? b.second_id : s.second_id;
                const PortfolioResults* table = d.results.get();
                if (project >= 0 && table != nullptr && project < table->projects && CategoryType < table->sets)
                    first.colour = table->categories[static_cast<std::size_t>(project)][static_cast<std::size_t>(CategoryType)];
                first.flags &= ~kPointOwnColour;
            }
    } else if (!now) {
        // This branch runs on each OK with the box clear, even if it was clear before, so colours
        // set on single bars are dropped.
        d.category_column = -1;
        for (BarSeries& s : d.series)
            for (BarItem& b : s.bars) {
                if (b.points.empty()) continue;
                // Without categories the colour number is the bar's second id, or its own id when
                // the second is negative.
                b.points.front().colour = b.second_id >= 0 ? b.second_id : b.id;
                b.points.front().flags &= ~kPointOwnColour;
            }
    }
    d.Touch();
}

}  // namespace jov
