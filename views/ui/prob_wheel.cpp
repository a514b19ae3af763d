/*
 * Shows a row of probabilities as a pie and turns dragged sector borders back into texts. The
 * constructor has wheel_sectors fill starts_, one border angle in radians per sector; painting,
 * hit testing and dragging all work on that one vector. A left press near a border picks it, moves
 * shift it through wheel_move_border and repaint, and a release ends the drag.
 * run_probability_wheel reads the borders back as texts once the dialog is accepted.
 */
#include "views/ui/prob_wheel.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <cmath>

#include "core/errors.h"
#include "views/prob_wheel.h"

namespace jov {

namespace {

// Distinct sector colours, repeated after the last.
constexpr QRgb kSectorColours[] = {0xFF00FF, 0x00FFFF, 0xFFFF00, 0x800000, 0x008000, 0x000080,
                                   0x808000, 0x800080, 0x008080, 0xFF0000, 0x00FF00, 0x0000FF,
                                   0xC0C0C0, 0x808080, 0xFF8000, 0x0080FF, 0x80FF00, 0xFF0080};
// Pixels; together with kOuterMargin this bounds the ring in which the pointer can act. With a
// radius of 360, distances from 20 up to but not including 350 count.
constexpr double kInnerRing = 20.0;  // no border is grabbed nearer the centre than this
constexpr double kOuterMargin = 10.0;
constexpr char kWheelHelpTopic[] = "IDD_NODE_DATA_WHEEL";

}  // namespace

CProbWheel::CProbWheel(const std::vector<std::string>& cells, std::vector<std::string> state_names, double tolerance,
                       QWidget* parent)
    : fw::Dialog(parent, kWheelHelpTopic), names_(std::move(state_names)) {
    // A row that gives no sectors is refused here, before any widget is made, so the other methods
    // can rely on starts_ being filled.
    if (!wheel_sectors(cells, tolerance, starts_)) raise_error_text(kWheelRefused);
    setObjectName(QStringLiteral("ProbabilityWheel"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    // Without tracking, moves would arrive only while a button is held, and the cursor could not
    // change when the pointer merely passes over a border.
    setMouseTracking(true);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    help_ = new QPushButton(QStringLiteral("Help"), this);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(help_, &QPushButton::clicked, this, [this] { OnCommandHelp(); });
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    else
        resize(1024, 768);
}

// The index wraps round the 18 colours, so state 18 has the colour of state 0.
QColor CProbWheel::SectorColour(std::size_t i) {
    return QColor(kSectorColours[i % (sizeof kSectorColours / sizeof kSectorColours[0])]);
}

std::vector<std::string> CProbWheel::Texts() const { return wheel_texts(starts_); }

// Shifted right by an eighth of the width to leave room for the legend. In a 1600 by 900 window
// the centre is at x = 200 + 800 = 1000 and the radius is 360, so the pie starts at x = 640.
QPointF CProbWheel::Centre() const { return QPointF(width() / 8 + width() / 2, height() / 2); }

double CProbWheel::Radius() const { return 0.4 * std::min(width(), height()); }

void CProbWheel::resizeEvent(QResizeEvent*) {
    const QFontMetrics fm(font());
    const int w = fm.averageCharWidth() * 12, h = fm.height() * 7 / 4;
    const int x = width() - w - fm.averageCharWidth();
    ok_->setGeometry(x, h / 4, w, h);
    cancel_->setGeometry(x, 2 * h + h / 4, w, h);
    help_->setGeometry(x, 4 * h + h / 4, w, h);
}

void CProbWheel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QFontMetrics fm(font());
    const int b = 2 * fm.height();
    int y = b;
    for (std::size_t i = 0; i < starts_.size(); ++i) {
        const QColor c = SectorColour(i);
        painter.fillRect(QRect(10, y, 100, b * 3 / 4), c);
        painter.setPen(Qt::black);
        // There may be fewer names than sectors; a sector without one keeps its colour box with a
        // blank name.
        const QString name = i < names_.size() ? QString::fromStdString(names_[i]) : QString();
        painter.drawText(QPoint(130, y + fm.ascent()), name);
        y += b;
    }
    const QPointF centre = Centre();
    const double r = Radius();
    const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    for (std::size_t i = 0; i < starts_.size(); ++i) {
        const QColor c = SectorColour(i);
        painter.setPen(c);
        painter.setBrush(c);
        // Qt's angles are sixteenths of a degree, counter-clockwise from three o'clock.
        const double start = starts_[i] * 180.0 / M_PI * 16.0;
        const double sweep = wheel_sweep(starts_, i) * 180.0 / M_PI * 16.0;
        painter.drawPie(box, static_cast<int>(std::lround(start)), static_cast<int>(std::lround(sweep)));
    }
    // The borders are drawn after all the sectors, since a later pie would paint over a line drawn
    // earlier. The sine is negated because y grows downwards in the window.
    painter.setPen(Qt::black);
    for (double a : starts_)
        painter.drawLine(centre, centre + QPointF(r * std::cos(a), -r * std::sin(a)));
}

double CProbWheel::AngleAt(const QPointF& at, double& distance) const {
    const QPointF c = Centre();
    const double dx = at.x() - c.x(), dy = c.y() - at.y();
    distance = std::hypot(dx, dy);
    // atan2 gives negative angles below the centre; adding a full turn brings them into the range
    // from 0 to two pi. Straight down, -pi/2 becomes 3pi/2.
    double a = std::atan2(dy, dx);
    return a < 0 ? a + kWheelTwoPi : a;
}

void CProbWheel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    double d = 0;
    const double a = AngleAt(event->position(), d);
    if (d < kInnerRing || d >= Radius() - kOuterMargin) return;
    double off = 0;
    const std::size_t nearest = wheel_nearest_border(starts_, a, off);
    if (off > kWheelGrab) return;
    dragging_ = true;
    dragged_ = nearest;
}

void CProbWheel::mouseMoveEvent(QMouseEvent* event) {
    double d = 0;
    const double a = AngleAt(event->position(), d);
    // Leaving the ring ends the drag for good: the border stays where the last move put it, and
    // coming back needs a new press.
    if (d < kInnerRing || d >= Radius() - kOuterMargin) {
        dragging_ = false;
        unsetCursor();
        return;
    }
    if (dragging_) {
        wheel_move_border(starts_, dragged_, a);
        update();
    }
    double off = 0;
    const std::size_t nearest = wheel_nearest_border(starts_, a, off);
    // During a drag the cursor follows the dragged border, even when another one lies nearer the
    // pointer. Opposite directions share a cursor, so the angle is folded to half a turn: a border
    // at 225 degrees folds to 45 and gets the falling diagonal.
    if (dragging_ || off <= kWheelGrab) {
        // The resize cursor that runs across the border's direction.
        double folded = std::fmod(starts_[dragging_ ? dragged_ : nearest], M_PI);
        if (folded < 0) folded += M_PI;
        Qt::CursorShape shape = Qt::SizeVerCursor;
        if (folded > M_PI / 8 && folded <= 3 * M_PI / 8) shape = Qt::SizeFDiagCursor;
        else if (folded > 3 * M_PI / 8 && folded <= 5 * M_PI / 8) shape = Qt::SizeHorCursor;
        else if (folded > 5 * M_PI / 8 && folded <= 7 * M_PI / 8) shape = Qt::SizeBDiagCursor;
        setCursor(shape);
    } else {
        unsetCursor();
    }
}

void CProbWheel::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

// On Cancel `texts` is left as it was. A refused row raises out of the constructor before anything
// is shown.
bool run_probability_wheel(const std::vector<std::string>& cells, const std::vector<std::string>& state_names,
                           std::vector<std::string>& texts, QWidget* parent) {
    CProbWheel wheel(cells, state_names, kWheelDefaultTolerance, parent);
    if (wheel.exec() != QDialog::Accepted) return false;
    texts = wheel.Texts();
    return true;
}

}  // namespace jov
