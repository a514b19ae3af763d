/*
 * Converts zoom percentages to slider positions and back, and drives the zoom slider, the Zoom
 * dialog and the colour swatch lists. StepZoom takes a code such as ZoomScrollCode gives, has
 * StepZoomPercent turn the thumb's position into a new percentage, then moves the thumb and writes
 * the status pane. The dialog works in percentages and leaves its starting value alone until
 * accept() has checked the choice. The colour code shares one table of standard colours, which
 * fills the swatch grid and keeps those colours out of the recent list.
 */
#include "app/ui/shell/ribbon_controls.h"

#include <QAction>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHelpEvent>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "app/ui/shell/command_ids.h"
#include "core/errors.h"
#include "framework/ribbon_model.h"

namespace jov {

// Works on magnitudes and puts the sign back at the end, so that adding half the divisor rounds
// both signs alike: -5 * 1 / 2 becomes (5 + 1) / 2 = 3, hence -3. The product is 64 bits wide
// because two ints can overflow 32. c must not be zero.
int mul_div(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = (c > 0 ? c : -c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const long long magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -c : c);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// The two halves meet at 100 %, which is position 500. In the lower half 55 % gives 54 * 500 / 99
// = 273, and PosToZoom(273) gives 55 again.
int ZoomToPos(int zoom) {
    if (zoom >= 100) return 500 + mul_div(zoom - 100, 500, 900);
    return mul_div(zoom - 1, 500, 99);
}

// Above 500 one position spans 1.8 %, so a percentage need not survive the round trip: 200 % sits
// at 556, which reads back as 201.
int PosToZoom(int position) {
    if (position > 500) return 100 + mul_div(position - 500, 900, 500);
    return 1 + mul_div(position, 99, 500);
}

int StepZoomPercent(int position, int code, int track) {
    const int z = PosToZoom(position);
    const int s = kZoomLineStep;
    // The nearest multiple of 5, counted in steps. Line steps start from it and so land on round
    // values: from 63 % k is 13, which gives 60 or 70. Page steps start from z itself and give 53
    // or 73.
    const int k = static_cast<int>(std::floor(static_cast<double>(z) / s + 0.5));
    switch (code) {
    case kZoomLineUp: return std::max((k - 1) * s, kZoomMin);
    case kZoomLineDown: return std::min((k + 1) * s, kZoomMax);
    case kZoomPageUp: return std::max(z - kZoomPageMultiple * s, kZoomMin);
    case kZoomPageDown: return std::min(z + kZoomPageMultiple * s, kZoomMax);
    case kZoomThumbTrack: {
        // A drag near 100 % snaps to it.
        const int t = PosToZoom(track);
        // 91 to 110 become 100, while 90 and 111 stay as they are.
        return t > 90 && t <= 110 ? 100 : t;
    }
    case kZoomTop: return kZoomMin;
    case kZoomBottom: return kZoomMax;
    // kZoomThumbPosition, kZoomEndScroll and unknown codes keep the percentage of the current
    // position.
    default: return z;
    }
}

CJovZoomSlider::CJovZoomSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 1000);
    setValue(500);
}

bool CJovZoomSlider::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QStyleOptionSlider option;
        initStyleOption(&option);
        // The thumb moves with the value, so its rectangle is asked of the style at each tip
        // request. Passing it to showText makes the tip vanish once the pointer leaves the thumb.
        const QRect thumb = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        if (thumb.contains(help->pos())) {
            QToolTip::showText(help->globalPos(), QStringLiteral("Slide to Zoom"), this, thumb);
            return true;
        }
    }
    return QSlider::event(event);
}

// Returns the clamped percentage and not a reading of the thumb, which is coarser above 100 %.
int CJovZoomSlider::SetSliderPos(int zoom) {
    zoom = std::clamp(zoom, kZoomMin, kZoomMax);
    setValue(ZoomToPos(zoom));
    return zoom;
}

void CJovZoomSlider::SetZoom(int zoom) {
    zoom = SetSliderPos(zoom);
    if (!parentWidget()) return;
    // The pane is found by its object name among the parent's descendants. Without a parent or
    // such a pane only the thumb moves.
    const QString name = QStringLiteral("StatusPane%1").arg(kCommandZoomTo);
    if (auto* pane = parentWidget()->findChild<QToolButton*>(name)) {
        // The pane shows its command's action, which would put its own text back on the next
        // state update: the action carries the percentage too.
        const QString text = QStringLiteral("%1%").arg(zoom);
        if (QAction* action = pane->defaultAction()) action->setText(text);
        pane->setText(text);
    }
}

int ZoomScrollCode(int slider_action) {
    switch (slider_action) {
    case QAbstractSlider::SliderSingleStepSub: return kZoomLineUp;
    case QAbstractSlider::SliderSingleStepAdd: return kZoomLineDown;
    case QAbstractSlider::SliderPageStepSub: return kZoomPageUp;
    case QAbstractSlider::SliderPageStepAdd: return kZoomPageDown;
    case QAbstractSlider::SliderToMinimum: return kZoomTop;
    case QAbstractSlider::SliderToMaximum: return kZoomBottom;
    // SliderMove ends here, as a drag.
    default: return kZoomThumbTrack;
    }
}

int CJovZoomSlider::StepZoom(int code, int track) {
    // value() must be read before SetZoom moves the thumb, since the step counts from the old
    // position.
    const int zoom = StepZoomPercent(value(), code, track);
    SetZoom(zoom);
    return zoom;
}

int ZoomChoiceOf(int zoom) {
    for (int i = 0; i < kZoomCustom; ++i)
        if (kZoomPresets[i] == zoom) return i;
    return kZoomCustom;
}

CJovZoomDialog::CJovZoomDialog(int zoom, QWidget* parent)
    : fw::Dialog(parent, "IDD_ZOOMTO"), m_nZoom(std::clamp(zoom, kZoomMin, kZoomMax)) {
    setWindowTitle(QStringLiteral("Zoom"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Magnification"), this), 0, 0, 1, 3);
    presets_ = new QButtonGroup(this);
    for (int i = 0; i <= kZoomCustom; ++i) {
        auto* radio = new QRadioButton(i < kZoomCustom ? QStringLiteral("%1%").arg(kZoomPresets[i])
                                                       : QStringLiteral("Custom:"),
                                       this);
        radio->setObjectName(QStringLiteral("ZoomPreset%1").arg(63263 + i));
        // The button ids are the preset indexes, with kZoomCustom last, so Choice() can index
        // kZoomPresets directly.
        presets_->addButton(radio, i);
        grid->addWidget(radio, i + 1, 0);
    }
    custom_ = new QLineEdit(this);
    custom_->setObjectName(QStringLiteral("ZoomCustom"));
    // The upper bound lies well above kZoomMax so that a number such as 5000 can be typed and
    // accept() can answer it with the range warning.
    custom_->setValidator(new QIntValidator(0, 99999, custom_));  // digits only
    grid->addWidget(custom_, kZoomCustom + 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("%"), this), kZoomCustom + 1, 2);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    grid->addWidget(ok, kZoomCustom + 2, 0);
    grid->addWidget(cancel, kZoomCustom + 2, 1, 1, 2);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // A preset shows its value in the custom field; typing there chooses Custom.
    connect(presets_, &QButtonGroup::idClicked, this, [this](int id) {
        // Choosing Custom keeps the number already in the field as the starting point.
        if (id == kZoomCustom) return;
        // setText emits textChanged before it returns. Without the flag that handler would take
        // the text for typing and move the choice from the preset to Custom.
        writing_ = true;
        custom_->setText(QString::number(kZoomPresets[id]));
        writing_ = false;
    });
    connect(custom_, &QLineEdit::textChanged, this, [this] {
        if (!writing_) presets_->button(kZoomCustom)->setChecked(true);
    });
    // The same guard at the start: 150 checks its preset and stays there, while 110 checks Custom
    // and shows in the field.
    writing_ = true;
    presets_->button(ZoomChoiceOf(m_nZoom))->setChecked(true);
    custom_->setText(QString::number(m_nZoom));
    writing_ = false;
}

// m_bNoReduction is set after construction, so the buttons can be adjusted no earlier than here.
// With it set, 90, 75, 50 and 25 are disabled.
void CJovZoomDialog::showEvent(QShowEvent* event) {
    for (int i = 0; i < kZoomCustom; ++i) presets_->button(i)->setEnabled(!(m_bNoReduction && kZoomPresets[i] < 100));
    QDialog::showEvent(event);
}

int CJovZoomDialog::Choice() const { return presets_->checkedId(); }

// QDialog::accept() is reached only with a usable choice. The early returns leave the dialog open
// and m_nZoom unchanged, so GetZoom() still gives the earlier value if the user then cancels.
void CJovZoomDialog::accept() {
    const int choice = Choice();
    if (choice == kZoomCustom) {
        bool read = false;
        const int custom = custom_->text().toInt(&read);
        if (!read) return;  // no number: the dialog stays
        if (custom < kZoomMin || custom > kZoomMax) {
            char text[160];
            std::snprintf(text, sizeof text, kZoomRangeWarning, kZoomMin, kZoomMax);
            show_warning(text);
            return;
        }
        m_nZoom = custom;
    } else if (choice >= 0) {
        m_nZoom = kZoomPresets[choice];
    }
    QDialog::accept();
}

namespace {

// Red goes into the low byte: rgb(255, 102, 0) is 0x0066FF.
constexpr std::uint32_t rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16;
}

// The 40 standard colours, in rows of 8.
constexpr std::uint32_t kStandardColours[] = {
    rgb(0, 0, 0),       rgb(153, 51, 0),    rgb(51, 51, 0),     rgb(0, 51, 0),      rgb(0, 51, 102),
    rgb(0, 0, 128),     rgb(51, 51, 153),   rgb(51, 51, 51),    rgb(128, 0, 0),     rgb(255, 102, 0),
    rgb(128, 128, 0),   rgb(0, 128, 0),     rgb(0, 128, 128),   rgb(0, 0, 255),     rgb(102, 102, 153),
    rgb(128, 128, 128), rgb(255, 0, 0),     rgb(255, 153, 0),   rgb(153, 204, 0),   rgb(51, 153, 102),
    rgb(51, 204, 204),  rgb(51, 102, 255),  rgb(128, 0, 128),   rgb(153, 153, 153), rgb(255, 0, 255),
    rgb(255, 204, 0),   rgb(255, 255, 0),   rgb(0, 255, 0),     rgb(0, 255, 255),   rgb(0, 204, 255),
    rgb(153, 51, 102),  rgb(192, 192, 192), rgb(255, 153, 204), rgb(255, 204, 153), rgb(255, 255, 153),
    rgb(204, 255, 204), rgb(204, 255, 255), rgb(153, 204, 255), rgb(204, 153, 255), rgb(255, 255, 255),
};

// Their names, in the same order.
constexpr const char* kStandardColourNames[] = {
    "Black",   "Brown",        "Olive Green", "Dark Green",   "Dark Teal",       "Dark Blue",  "Indigo",   "Gray-80%",
    "Dark Red", "Orange",      "Dark Yellow", "Green",        "Teal",            "Blue",       "Blue-Gray", "Gray-50%",
    "Red",     "Light Orange", "Lime",        "Sea Green",    "Aqua",            "Light Blue", "Violet",   "Gray-40%",
    "Pink",    "Gold",         "Yellow",      "Bright Green", "Turquoise",       "Sky Blue",   "Plum",     "Gray-25%",
    "Rose",    "Tan",          "Light Yellow", "Light Green", "Light Turquoise", "Pale Blue",  "Lavender", "White",
};
// FillColourEntries reads both tables with one index, so a colour added to one needs its name in
// the other.
static_assert(std::size(kStandardColourNames) == std::size(kStandardColours));

}  // namespace

// Recent colours get an empty name. A null list asks for the standard colours, whereas an empty
// one leaves the control without entries.
void FillColourEntries(fw::RibbonControl& control, const std::vector<std::uint32_t>* recent) {
    control.entries.clear();
    if (recent == nullptr) {
        for (std::size_t i = 0; i < std::size(kStandardColours); ++i)
            control.entries.push_back({kStandardColourNames[i], static_cast<long long>(kStandardColours[i]), {}});
        return;
    }
    for (std::uint32_t c : *recent) control.entries.push_back({{}, static_cast<long long>(c), {}});
}

bool is_standard_colour(std::uint32_t colour) {
    return std::find(std::begin(kStandardColours), std::end(kStandardColours), colour) != std::end(kStandardColours);
}

// A listed colour keeps its place, so the order is that of first insertion. Inserting at the front
// shifts the other cells by one; SetColor then stores the new index in selected_, but a direct
// caller has to do so itself.
int ColourList::FindOrAddColor(std::uint32_t colour) {
    if (is_standard_colour(colour)) return -1;
    auto it = std::find(colours_.begin(), colours_.end(), colour);
    if (it != colours_.end()) return static_cast<int>(it - colours_.begin());
    colours_.insert(colours_.begin(), colour);
    if (colours_.size() > static_cast<std::size_t>(kMaxColours)) colours_.pop_back();
    return 0;
}

void ColourList::SetColor(std::uint32_t colour) {
    // color_ starts at -1 in a wider type, which no 32-bit colour equals, so the first call always
    // goes through. Setting the current colour again leaves a highlight moved by keys where it is.
    if (color_ == static_cast<long long>(colour)) return;
    color_ = colour;
    selected_ = FindOrAddColor(colour);
}

// Each move is tested against the list's ends, and one that does not fit leaves `to` at the old
// cell. With 10 colours, Down from cell 1 goes to 9, but from cell 2 it stays, as there is no cell
// 10.
bool ColourList::KeyDown(Key key, bool right_to_left) {
    if (right_to_left) {
        if (key == Key::Left)
            key = Key::Right;
        else if (key == Key::Right)
            key = Key::Left;
    }
    const int count = static_cast<int>(colours_.size());
    int to = selected_;
    switch (key) {
    case Key::End: to = count - 1; break;
    case Key::Home: to = 0; break;
    case Key::Left: if (selected_ >= 1) to = selected_ - 1; break;
    case Key::Up: if (selected_ >= kPerRow) to = selected_ - kPerRow; break;
    case Key::Right: if (selected_ < count - 1) to = selected_ + 1; break;
    case Key::Down: if (selected_ < count - kPerRow) to = selected_ + kPerRow; break;
    }
    // Home and End count as handled even when the highlight is already there.
    if (to == selected_ && key != Key::Home && key != Key::End) return false;
    // In an empty list Home and End would point at cells that do not exist.
    if (count == 0) return false;
    selected_ = to;
    return true;
}

}  // namespace jov
