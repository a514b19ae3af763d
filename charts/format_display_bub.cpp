/*
 * Edits the display settings of a bubble, ratio or X-Y chart on one property page, which has a
 * full form and a captions-only form. Both forms build the same widgets, and the captions-only
 * form hides those gathered in full_only_, so the member pointers are set either way. The
 * constructor loads the widgets from the chart, small handlers keep dependent widgets enabled or
 * disabled, and OnOK() writes back. In the full form OnOK() first runs ApplyFull(), which may
 * refuse, and then stores the caption settings common to both forms. Two free functions wrap the
 * page in a sheet.
 */
#include "charts/format_display_bub.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "charts/chart_view.h"
#include "core/errors.h"
#include "results/bubble_document.h"

namespace jov {

namespace {

// These are the ids of the caption radio buttons and must match the order of their texts in the
// constructor.
constexpr int kContentProjectAndAlternative = 0;
constexpr int kContentAlternative = 1;
constexpr int kContentProjectId = 2;
// Grid-line bits of the chart options.
constexpr std::uint32_t kBubbleDottedGrid = 0x4;
constexpr std::uint32_t kBubbleXGrid = 0x8;
constexpr std::uint32_t kBubbleYGrid = 0x10;
// The attribute whose values are probabilities in charts of portfolio results.
constexpr int kProbabilityAttribute = 2;

const char* const kRatioText = "By &Ratio (red to blue from high to low)";

QLabel* heading(const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

}  // namespace

// The layout has to exist before the two build steps, which fetch it from the host. They in turn
// must run before the state is loaded, as the size check boxes set below are created in
// BuildAttributes().
CFormatDisplayBub::CFormatDisplayBub(CBubbleDoc& chart, bool captions_only, QWidget* parent)
    : fw::PropertyPage(QStringLiteral("Display"), parent), chart_(chart), captions_only_(captions_only) {
    setObjectName(QStringLiteral("IDD_FORMAT_DISPLAY_BUB"));
    const bool alternatives = (chart.chart_kind & kBubbleAlternativeRatio) != 0;
    auto* layout = new QVBoxLayout(this);
    BuildAttributes(this);
    BuildFullSections(this);

    layout->addWidget(heading("Bubble Captions", this));
    show_ = new QCheckBox(QStringLiteral("&Show"), this);
    limit_ = new QCheckBox(QStringLiteral("Limit le&ngth to:"), this);
    limit_edit_ = new QLineEdit(this);
    // The validator lets an unfinished entry such as an empty box or a lone "-" stand; OnOK()
    // deals with those.
    limit_edit_->setValidator(new QIntValidator(-1, 9999, limit_edit_));
    auto* limit_row = new QHBoxLayout;
    limit_row->addWidget(limit_);
    limit_row->addWidget(limit_edit_);
    limit_row->addStretch(1);
    content_ = new QButtonGroup(this);
    const char* const texts[3] = {alternatives ? "With Pr&oject && Alternative" : "With Pr&oject",
                                  "With &Alternative Only", "With Pro&ject ID"};
    auto* captions = new QGridLayout;
    captions->addWidget(show_, 0, 0);
    captions->addLayout(limit_row, 1, 0);
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(QString::fromLatin1(texts[i]), this);
        content_->addButton(radio, i);
        captions->addWidget(radio, i, 1);
    }
    layout->addLayout(captions);
    ContentButton(kContentAlternative)->setVisible(alternatives);
    layout->addStretch(1);

    // The caption state from the chart, in both modes.
    const std::uint32_t options = chart.chart_options;
    // If both bits are set, alternative-only wins over project id. Neither bit means project and
    // alternative.
    const int content = (options & kBubbleAlternativeOnly)   ? kContentAlternative
                        : (options & kBubbleProjectId) ? kContentProjectId
                                                       : kContentProjectAndAlternative;
    ContentButton(content)->setChecked(true);
    show_->setChecked((options & kBubbleCaptionsHidden) == 0);
    limit_->setChecked((options & kBubbleCaptionsLimited) != 0);
    limit_edit_->setText(QString::number(chart.caption_limit));
    // The size format is loaded here and not in LoadFullState(), because the captions-only form
    // offers it too and OnOK() reads it back in both forms.
    size_percent_->setChecked((options & kBubbleSizePercent) != 0);
    size_probability_->setChecked((options & kBubbleSizeProbability) != 0);
    connect(show_, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
    connect(limit_, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
    UpdateEnabling();

    if (captions_only_) {
        // Only the captions, and a plain bubble chart's size format, are offered.
        for (QWidget* w : full_only_) w->setVisible(false);
        // The size label and its two boxes are not in full_only_, so their visibility is decided
        // here: shown for a plain bubble chart, hidden for the others.
        const bool plain = chart.IsBubble();
        size_label_->setText(QStringLiteral("Bubble information"));
        size_label_->setVisible(plain);
        size_percent_->setVisible(plain);
        size_probability_->setVisible(plain);
    } else {
        LoadFullState();
    }
}

// Adds a row of label, list and two format boxes for x, y and size. The cast of the host's layout
// relies on the constructor having installed a QVBoxLayout.
void CFormatDisplayBub::BuildAttributes(QWidget* host) {
    auto* layout = static_cast<QVBoxLayout*>(host->layout());
    const bool plain = chart_.IsBubble();
    QLabel* title = heading("Attributes", host);
    layout->addWidget(title);
    full_only_.push_back(title);
    auto* grid = new QGridLayout;
    const char* const names[3] = {"X-ax&is: ", "&Y-axis: ", "Bubble si&ze:"};
    QComboBox** combos[3] = {&x_combo_, &y_combo_, &size_combo_};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QString::fromLatin1(names[i]), host);
        auto* combo = new QComboBox(host);
        *combos[i] = combo;
        label->setBuddy(combo);
        grid->addWidget(label, i, 0);
        grid->addWidget(combo, i, 1);
        auto* percent = new QCheckBox(QStringLiteral("Display as percent"), host);
        auto* probability = new QCheckBox(QStringLiteral("Probability"), host);
        grid->addWidget(percent, i, 2);
        grid->addWidget(probability, i, 3);
        if (i < 2) {
            // Gives formats_ the order x percent, x probability, y percent, y probability, which
            // LoadFullState() and ApplyFull() index by number.
            formats_[2 * i] = percent;
            formats_[2 * i + 1] = probability;
            full_only_.insert(full_only_.end(), {label, combo, percent, probability});
        } else {
            size_label_ = label;
            size_percent_ = percent;
            size_probability_ = probability;
            full_only_.push_back(combo);
        }
    }
    layout->addLayout(grid);
    // The captions-only form leaves the lists empty. Their index of -1 does no harm there, since
    // only ApplyFull() reads them and that form does not call it.
    if (captions_only_) return;
    for (const std::string& name : chart_.attribute_names) {
        x_combo_->addItem(QString::fromStdString(name));
        y_combo_->addItem(QString::fromStdString(name));
        if (plain) size_combo_->addItem(QString::fromStdString(name));
    }
    x_combo_->setCurrentIndex(chart_.x_attribute);
    y_combo_->setCurrentIndex(chart_.y_attribute);
    if (plain) {
        size_combo_->setCurrentIndex(chart_.size_attribute);
    } else {
        // Ratio and X-Y charts have no size attribute; a ratio chart says how it plots instead.
        size_combo_->setVisible(false);
        // These boxes are hidden but keep the chart's bits; ApplyFull() writes the size format
        // only for plain bubble charts.
        size_percent_->setVisible(false);
        size_probability_->setVisible(false);
        if (chart_.IsRatio()) {
            static const char* const kRatioNote =
                "Points will be plotted from largest to smallest ratio of y over x. Points with negative values will be hidden.";
            size_label_->setText(QString::fromLatin1(kRatioNote));
            size_label_->setWordWrap(true);
        } else {
            size_label_->setVisible(false);
        }
    }
}

// Builds the grid line, colour and legend sections. Each widget passes through keep(), which
// records it in full_only_; a widget added without it would still show in the captions-only form.
void CFormatDisplayBub::BuildFullSections(QWidget* host) {
    auto* layout = static_cast<QVBoxLayout*>(host->layout());
    auto keep = [this](QWidget* w) {
        full_only_.push_back(w);
        return w;
    };
    layout->addWidget(keep(heading("Grid Lines", host)));
    auto* grid_row = new QHBoxLayout;
    const char* const grid_texts[3] = {"&X Grid Lines", "Y Grid Lin&es", "&Dotted Grid Lines"};
    for (int i = 0; i < 3; ++i) {
        grid_[i] = new QCheckBox(QString::fromLatin1(grid_texts[i]), host);
        grid_row->addWidget(keep(grid_[i]));
    }
    grid_row->addStretch(1);
    layout->addLayout(grid_row);

    layout->addWidget(keep(heading("Bubble Colors", host)));
    colours_ = new QButtonGroup(host);
    colours_->setExclusive(true);
    auto* colour_grid = new QGridLayout;
    const QString size_text = chart_.IsBubble() ? QStringLiteral("By &Size (blue to red from small to large)")
                                                : QString::fromLatin1(kRatioText);
    const QString colour_texts[4] = {QStringLiteral("&By Project"), QStringLiteral("By Alternati&ve"), size_text,
                                     QStringLiteral("By Category Ty&pe")};
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(colour_texts[i], host);
        // The button's position becomes its id, which is looked up through the kBy constants, so
        // the order of the texts must agree with them. The same holds for the legend places and
        // their kLegend constants.
        colours_->addButton(radio, i);
        colour_grid->addWidget(keep(radio), i, 0);
    }
    category_combo_ = new QComboBox(host);
    colour_grid->addWidget(keep(category_combo_), kByCategory, 1);
    layout->addLayout(colour_grid);
    ColourButton(kByAlternative)->setVisible(!captions_only_ && (chart_.chart_kind & kBubbleAlternativeRatio) != 0);
    ColourButton(kBySize)->setVisible(!captions_only_ && !chart_.IsXY());
    // idClicked is not sent by setChecked(), so LoadFullState() has to set the dependent widgets
    // itself.
    connect(colours_, &QButtonGroup::idClicked, this, [this](int) { OnColourModeChanged(); });

    layout->addWidget(keep(heading("Legend", host)));
    legend_ = new QCheckBox(QStringLiteral("Sho&w"), host);
    legend_place_ = new QButtonGroup(host);
    auto* legend_row = new QHBoxLayout;
    legend_row->addWidget(keep(legend_));
    const char* const places[4] = {"&Left", "Ri&ght", "&Top", "Botto&m"};
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(QString::fromLatin1(places[i]), host);
        legend_place_->addButton(radio, i);
        legend_row->addWidget(keep(radio));
    }
    centred_ = new QCheckBox(QStringLiteral("&Centered"), host);
    left_to_right_ = new QCheckBox(QStringLiteral("Left to rig&ht item order"), host);
    legend_row->addWidget(keep(centred_));
    legend_row->addWidget(keep(left_to_right_));
    legend_row->addStretch(1);
    layout->addLayout(legend_row);
    connect(legend_, &QCheckBox::clicked, this, [this] {
        // A legend shown without a place goes to the right.
        if (legend_->isChecked() && legend_place_->checkedId() < 0) LegendButton(kLegendRight)->setChecked(true);
        UpdateLegendEnabling();
    });
}

// Loads what only the full form shows. The colour mode must be set before UpdateLegendEnabling()
// runs at the end, because that call looks at the checked colour button.
void CFormatDisplayBub::LoadFullState() {
    const std::uint32_t options = chart_.chart_options;
    grid_[0]->setChecked((options & kBubbleXGrid) != 0);
    grid_[1]->setChecked((options & kBubbleYGrid) != 0);
    grid_[2]->setChecked((options & kBubbleDottedGrid) != 0);
    // The document keeps no category types of its own: the category choice is never offered.
    const bool categories = category_combo_->count() > 0;
    ColourButton(kByCategory)->setEnabled(categories);
    // Project wins over category and category over alternative. An X-Y chart with none of the bits
    // keeps -1 and shows no button checked; other charts fall back to size or ratio.
    int mode = -1;
    if (options & kBubbleByProject) mode = kByProject;
    else if (options & kBubbleByCategory) mode = kByCategory;
    else if (options & kBubbleByAlternative) mode = kByAlternative;
    else if (!chart_.IsXY()) mode = kBySize;
    if (mode == kByCategory) category_combo_->setCurrentIndex(chart_.category_type);
    if (mode >= 0) ColourButton(mode)->setChecked(true);
    category_combo_->setEnabled(mode == kByCategory && categories);

    const std::uint32_t flags = chart_.display_flags;
    formats_[0]->setChecked((flags & kGraphXPercent) != 0);
    formats_[1]->setChecked((flags & kGraphXProbability) != 0);
    formats_[2]->setChecked((flags & kGraphYPercent) != 0);
    formats_[3]->setChecked((flags & kGraphYProbability) != 0);

    legend_->setChecked((options & kBubbleLegendShown) != 0);
    centred_->setChecked((flags & kGraphLegendCentred) != 0);
    left_to_right_->setChecked((flags & kGraphLegendLeftToRight) != 0);
    // Turns the stored position code into a button id; ApplyFull() holds the reverse table, and
    // the two must change together. A code outside 0, 2, 3 and 4 leaves no place checked.
    const int place = chart_.legend_position == 0   ? kLegendTop
                      : chart_.legend_position == 2 ? kLegendBottom
                      : chart_.legend_position == 3 ? kLegendLeft
                      : chart_.legend_position == 4 ? kLegendRight
                                                    : -1;
    if (place >= 0) LegendButton(place)->setChecked(true);
    UpdateLegendEnabling();
}

QRadioButton* CFormatDisplayBub::ContentButton(int content) const {
    return qobject_cast<QRadioButton*>(content_->button(content));
}

QRadioButton* CFormatDisplayBub::ColourButton(int mode) const {
    return qobject_cast<QRadioButton*>(colours_->button(mode));
}

QRadioButton* CFormatDisplayBub::LegendButton(int place) const {
    return qobject_cast<QRadioButton*>(legend_place_->button(place));
}

// The length box needs both captions and the limit switched on. Disabling keeps the values, so
// OnOK() still stores them while captions are hidden.
void CFormatDisplayBub::UpdateEnabling() {
    const bool shown = show_->isChecked();
    limit_->setEnabled(shown);
    ContentButton(kContentProjectAndAlternative)->setEnabled(shown);
    ContentButton(kContentProjectId)->setEnabled(shown);
    ContentButton(kContentAlternative)->setEnabled(shown && (chart_.chart_kind & kBubbleAlternativeRatio) != 0);
    limit_edit_->setEnabled(shown && limit_->isChecked());
}

void CFormatDisplayBub::UpdateLegendEnabling() {
    // Colouring by size or ratio draws no legend.
    const bool offered = colours_->checkedId() != kBySize;
    // Disabling the box does not untick it, so the tick returns into use with another colour mode,
    // and ApplyFull() stores it as it stands.
    legend_->setEnabled(offered);
    const bool shown = legend_->isChecked();
    for (int i = 0; i < 4; ++i) LegendButton(i)->setEnabled(shown);
    centred_->setEnabled(shown);
    left_to_right_->setEnabled(shown);
}

// Switching to category colouring picks the first type if none is chosen. With an empty list the
// index stays -1, which ApplyFull() refuses.
void CFormatDisplayBub::OnColourModeChanged() {
    const bool by_category = colours_->checkedId() == kByCategory;
    category_combo_->setEnabled(by_category);
    if (by_category && category_combo_->currentIndex() < 0 && category_combo_->count() > 0)
        category_combo_->setCurrentIndex(0);
    UpdateLegendEnabling();
}

// Writes the full form to the chart, apart from the option bits, which go into the caller's word
// for OnOK() to store. Returns false only from the category check, which stands before the first
// write so that a refusal leaves the chart as it was.
bool CFormatDisplayBub::ApplyFull(std::uint32_t& options) {
    const int mode = colours_->checkedId();
    const int category = category_combo_->currentIndex();
    if (mode == kByCategory && category < 0) {
        show_warning("To color bubbles by Category Type, you must select a Type in the drop down list.");
        return false;
    }
    const bool plain = chart_.IsBubble();
    // The old attributes are copied before SetAxes() because the tests for resorting and for
    // following titles compare against them.
    const int old_x = chart_.x_attribute;
    const int old_y = chart_.y_attribute;
    const int old_size = chart_.size_attribute;
    const int x = x_combo_->currentIndex();
    const int y = y_combo_->currentIndex();
    const int size = plain ? size_combo_->currentIndex() : -1;
    const bool changed = x != old_x || y != old_y || (plain && size != old_size);
    chart_.SetAxes(x, y, size);

    // Number formats: an axis of the probability attribute of a portfolio chart is always
    // formatted as a probability.
    const bool marker = chart_.source_flags != 0;
    // The flag edits collect in this copy, which is stored near the end. Code added in between
    // that writes chart_.display_flags directly would be overwritten.
    std::uint32_t flags = chart_.display_flags;
    const auto set = [](std::uint32_t& word, std::uint32_t bit, bool on) { word = on ? word | bit : word & ~bit; };
    set(flags, kGraphXProbability, (x == kProbabilityAttribute && !marker) || formats_[1]->isChecked());
    set(flags, kGraphXPercent, formats_[0]->isChecked());
    set(flags, kGraphYProbability, (y == kProbabilityAttribute && !marker) || formats_[3]->isChecked());
    set(flags, kGraphYPercent, formats_[2]->isChecked());
    // The size format bits belong to the chart options, while those of the two axes belong to the
    // display flags.
    if (plain) {
        set(options, kBubbleSizeProbability, (size == kProbabilityAttribute && !marker) || size_probability_->isChecked());
        set(options, kBubbleSizePercent, size_percent_->isChecked());
    }

    // X-Y charts keep their point order and hidden flags. Others are resorted only when an
    // attribute changed, but a ratio chart's hidden flags are recomputed each time: a point at
    // (-2, 5) is hidden, one at (0, 3) shown, and a point whose new values are no longer negative
    // reappears.
    if (!chart_.IsXY()) {
        for (std::size_t s = 0; s < chart_.series.size(); ++s) {
            if (changed) chart_.ResortSeries(static_cast<int>(s));
            // A ratio chart shows only the points with non-negative values.
            if (chart_.IsRatio())
                for (BubblePoint& p : chart_.series[s])
                    p.flags = (p.x < 0 || p.y < 0) ? p.flags | kPointHidden : p.flags & ~kPointHidden;
        }
    }

    // An axis title that was empty, or still named the old attribute, follows the new one.
    const auto name = [this](int i) {
        // An index outside the names, such as -1 for no selection, gives an empty name.
        return i >= 0 && static_cast<std::size_t>(i) < chart_.attribute_names.size()
                   ? chart_.attribute_names[static_cast<std::size_t>(i)]
                   : std::string();
    };
    // A title the user typed survives: if the attribute was "Cost", the title "Cost" changes with
    // the axis but "Cost per year" stays.
    if (chart_.GetTitle(kXTitle).empty() || (x != old_x && chart_.GetTitle(kXTitle) == name(old_x)))
        chart_.SetTitle(name(x), kXTitle);
    if (chart_.GetTitle(kYTitle).empty() || (y != old_y && chart_.GetTitle(kYTitle) == name(old_y)))
        chart_.SetTitle(name(y), kYTitle);

    set(options, kBubbleDottedGrid, grid_[2]->isChecked());
    set(options, kBubbleXGrid, grid_[0]->isChecked());
    set(options, kBubbleYGrid, grid_[1]->isChecked());
    // All three bits are cleared so that at most one is set below. None set stands for size or
    // ratio, or for no mode on an X-Y chart, as LoadFullState() reads it.
    options &= ~(kBubbleByProject | kBubbleByCategory | kBubbleByAlternative);
    if (mode == kByProject) {
        options |= kBubbleByProject;
    } else if (mode == kByAlternative) {
        options |= kBubbleByAlternative;
    } else if (mode == kByCategory) {
        // The points must hold a code for the type; a chart without points is coloured by
        // project.
        int codes = -1;
        // One code of the point is not a type, or two in an alternatives chart. With 5 codes,
        // types 0 to 3 are accepted, or 0 to 2 with alternatives; a higher type falls back to
        // project.
        if (!chart_.series.empty() && !chart_.series.front().empty())
            codes = static_cast<int>(chart_.series.front().front().codes.size()) -
                    ((chart_.chart_kind & kBubbleAlternativeRatio) ? 2 : 1);
        if (category < codes) {
            options |= kBubbleByCategory;
            chart_.category_type = category;
        } else {
            options |= kBubbleByProject;
        }
    }

    set(options, kBubbleLegendShown, legend_->isChecked());
    // The table is indexed by button id, so left, right, top and bottom become 3, 4, 0 and 2. A
    // shown legend with no place checked stores -1. Centring and item order are written only while
    // the legend is shown, so hiding it keeps them for later.
    if (legend_->isChecked()) {
        static const int kCodes[4] = {3, 4, 0, 2};
        const int place = legend_place_->checkedId();
        chart_.legend_position = place >= 0 ? kCodes[place] : -1;
        set(flags, kGraphLegendCentred, centred_->isChecked());
        set(flags, kGraphLegendLeftToRight, left_to_right_->isChecked());
    } else {
        chart_.legend_position = -1;
    }
    // All labels are removed on each accepted full form, whatever was changed. The loop depends on
    // RemoveLabel(0) shrinking the list.
    chart_.display_flags = flags;
    while (!chart_.labels.empty()) chart_.RemoveLabel(0);
    // The range is computed after the axes, the point order and the hidden flags have been
    // settled.
    chart_.CalcDataRange(nullptr, nullptr);
    return true;
}

// Collects the option bits in a local word and stores it once. If ApplyFull() refuses, the early
// return leaves the chart's options and caption limit unchanged.
void CFormatDisplayBub::OnOK() {
    std::uint32_t options = chart_.chart_options;
    const auto set = [&options](std::uint32_t bit, bool on) { options = on ? options | bit : options & ~bit; };
    if (captions_only_) {
        // Where the size boxes are hidden, they still hold the bits loaded by the constructor, so
        // the probability line below writes back the chart's own value.
        if (chart_.IsBubble()) set(kBubbleSizePercent, size_percent_->isChecked());
        // Charts from a grid's columns keep their size format: their attributes carry no probability.
        if (chart_.source_flags == 0) set(kBubbleSizeProbability, size_probability_->isChecked());
    } else if (!ApplyFull(options)) {
        return;
    }
    set(kBubbleCaptionsHidden, !show_->isChecked());
    set(kBubbleCaptionsLimited, limit_->isChecked());
    // Both bits are cleared first, since neither set is what means project and alternative.
    options &= ~(kBubbleAlternativeOnly | kBubbleProjectId);
    if (content_->checkedId() == kContentAlternative) options |= kBubbleAlternativeOnly;
    if (content_->checkedId() == kContentProjectId) options |= kBubbleProjectId;
    chart_.chart_options = options;
    // An empty or unfinished number fails to convert and keeps the old limit. A valid one is
    // stored even while limiting is switched off.
    bool ok = false;
    const int limit = limit_edit_->text().toInt(&ok);
    if (ok) chart_.caption_limit = limit;
    // Called after the last field is written, so whatever responds to it finds the complete new
    // state.
    chart_.Touch();
}

// Offers the captions-only form whatever the kind of chart, and returns whether the sheet was
// accepted.
bool run_bubble_label_options(CBubbleDoc& chart, QWidget* parent) {
    fw::PropertySheet sheet(QStringLiteral("Label Options"), parent);
    sheet.SetHelpTopic("IDD_FORMAT_DISPLAY_BUB");
    sheet.AddPage(new CFormatDisplayBub(chart, true, &sheet));
    return sheet.exec() == QDialog::Accepted;
}

bool run_bubble_format_chart(CBubbleDoc& chart, QWidget* parent) {
    fw::PropertySheet sheet(QStringLiteral("Format Chart"), parent);
    sheet.SetHelpTopic("IDD_FORMAT_DISPLAY_BUB");
    // The alternatives chart is only ever offered its captions.
    sheet.AddPage(new CFormatDisplayBub(chart, (chart.chart_kind & kBubbleAlternativeRatio) != 0, &sheet));
    sheet.SetActivePage(0);
    return sheet.exec() == QDialog::Accepted;
}

}  // namespace jov
