/*
 * Shows the progress of a run in a modeless dialog and passes the user's wishes back to the run.
 * Create reads the options set on the dialog, picks the controls that fit the run and registers
 * the dialog as the current status window; Destroy undoes this. In between, OnRunStatusCommand is
 * told only what changed and fetches the values from the shared pump_state. The other way, Cancel
 * sets a flag there, and the slider writes the display levels into the run context.
 */
#include "app/ui/run/run_status_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QWindowStateChangeEvent>
#include <utility>

#include "core/host_interface.h"
#include "core/pump.h"
#include "engine/run_context.h"
#include "framework/text.h"
#include "lang/compiled_model.h"

namespace jov {

namespace {

// Not owned. Each dialog remembers the window it replaced, so nested dialogs form a chain and must
// be destroyed last created first.
RunStatusWindow* the_run_status_window = nullptr;

constexpr char kRunStatusHelpTopic[] = "IDD_RUN_STATUS";
// The tick in run_icon has fixed coordinates drawn for this size, so the two change together.
constexpr int kIconSize = 32;

// One frame of the run icon: a ring with a bright sector that turns one step per frame; the
// finished icon is the full ring with a tick.
QPixmap run_icon(int frame, bool finished) {
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 4 leaves room for the pen, which is 4 wide and reaches 2 beyond the ring.
    const QRectF ring(4, 4, kIconSize - 8, kIconSize - 8);
    p.setPen(QPen(QColor(0, 117, 0, finished ? 255 : 90), 4));
    p.drawEllipse(ring);
    if (finished) {
        p.setPen(QPen(QColor(0, 117, 0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(10, 16.5), QPointF(14.5, 21), QPointF(22.5, 11.5)}));
    } else {
        p.setPen(QPen(QColor(0, 117, 0), 4, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
        // Frame 0 therefore starts at the top (90 * 16), and subtracting turns later frames
        // clockwise: halfway through the frames the start is at -90 degrees, the bottom. The
        // negative span draws 70 degrees clockwise from there.
        const int start = 90 * 16 - frame * 360 * 16 / kRunStatusFrames;
        p.drawArc(ring, start, -70 * 16);
    }
    return pixmap;
}

QLabel* make_label(QWidget* parent, const char* text, Qt::Alignment align, QRect rect) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setAlignment(align | Qt::AlignTop);
    label->setGeometry(rect);
    return label;
}

}  // namespace

RunStatusWindow* current_run_status_window() { return the_run_status_window; }

// Returns the window replaced, which the caller keeps to put back later.
RunStatusWindow* set_current_run_status_window(RunStatusWindow* window) {
    return std::exchange(the_run_status_window, window);
}

CRunStatusDlg::CRunStatusDlg(QWidget* parent, RunContext* context)
    : fw::Dialog(parent, kRunStatusHelpTopic), context_(context) {
    setObjectName("RunStatusDialog");
    setWindowTitle(QString::fromLatin1(kRunStatusCaption));
    setModal(false);
    const auto at = [this](int x, int y, int w, int h) { return fw::DialogRect(*this, x, y, w, h); };
    setFixedSize(at(0, 0, 230, 150).size());

    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName("Cancel");
    cancel_->setGeometry(at(92, 129, 45, 14));
    cancel_->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, &CRunStatusDlg::reject);

    status_ = make_label(this, "Analyzing ...", Qt::AlignLeft, at(7, 7, 137, 17));
    status_->setWordWrap(true);
    progress_ = new QProgressBar(this);
    progress_->setGeometry(at(7, 58, 216, 13));
    progress_->setTextVisible(false);
    lower_ = make_label(this, "Lower", Qt::AlignLeft, at(7, 78, 26, 8));
    levels_text_ = make_label(this, "Tree Display Levels", Qt::AlignHCenter, at(61, 78, 106, 8));
    higher_ = make_label(this, "Higher", Qt::AlignRight, at(196, 78, 27, 8));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setGeometry(at(7, 90, 216, 27));
    slider_->setTickPosition(QSlider::TicksBothSides);
    connect(slider_, &QSlider::valueChanged, this, &CRunStatusDlg::OnSliderMoved);
    // Shares its place with the slider, so it starts hidden and Create shows it only where the
    // slider is hidden.
    samples_ = make_label(this, "Samples...", Qt::AlignLeft, at(7, 85, 216, 17));
    samples_->hide();
    const QRect icon_place = at(181, 7, 21, 20);
    // Only the corner of the place is used; the size stays that of the pixmap, which a label would
    // otherwise crop or pad.
    const QRect icon_rect(icon_place.topLeft(), QSize(kIconSize, kIconSize));
    for (int i = 0; i < kRunStatusFrames; ++i) {
        frames_[i] = new QLabel(this);
        frames_[i]->setPixmap(run_icon(i, false));
        frames_[i]->setGeometry(icon_rect);
    }
    // Created after the frames and so stacked above them: the finished icon can be shown without
    // hiding the current frame.
    finished_ = new QLabel(this);
    finished_->setPixmap(run_icon(0, true));
    finished_->setGeometry(icon_rect);
}

CRunStatusDlg::~CRunStatusDlg() {
    // A dialog deleted while still registered would leave the current window pointer dangling.
    if (created_) Destroy();
}

// Asks for the icon's own hidden state, since isVisible would also be false whenever the dialog
// itself is hidden.
bool CRunStatusDlg::FinishedIconShown() const { return !finished_->isHidden(); }

// Call it after the public options are set, as they choose the texts and the layout here. The
// caller's text comes first, then the text already in the shared status, then the default. The
// context may be null, and the slider then has the range 0 to 0.
void CRunStatusDlg::Create() {
    const RunStatus& status = pump_state.theRunStatus;
    if (initial_text) {
        status_text_ = fw::to_qstring(initial_text);
    } else if (status.text[0] != '\0') {
        status_text_ = fw::to_qstring(status.text);
    } else {
        status_text_ = QString::fromLatin1(kRunStatusDefaultText);
    }
    const RollbackState* rollback = context_ ? &context_->rollback_state : nullptr;
    const CompiledModel* model = context_ ? context_->compiled_model : nullptr;
    if (tree_levels && rollback)
        levels_text_value_ = QStringLiteral("Tree Display Levels: %1").arg(rollback->output.tree_display_levels);
    if (caption) setWindowTitle(fw::to_qstring(caption));

    const bool simulation = model && model->settings.requires_monte_carlo != 0;
    // A compact dialog (conversions, endpoint display, policy summaries) has no tree display
    // level controls whether or not the slider was asked for.
    if (compact || (tree_levels && simulation)) {
        for (QWidget* w : {static_cast<QWidget*>(lower_), static_cast<QWidget*>(higher_),
                           static_cast<QWidget*>(levels_text_), static_cast<QWidget*>(slider_)})
            w->hide();
        if (tree_levels && simulation && context_ && context_->run_options) {
            const RunOptions& options = *context_->run_options;
            samples_text_ = model->settings.has_decisions
                                ? QStringLiteral("Initial samples: %1\nMinimum at decisions: %2")
                                      .arg(options.samples_initial)
                                      .arg(options.samples_restart)
                                : QStringLiteral("Initial samples: %1\nMinimum at decisions: (model has no decisions)")
                                      .arg(options.samples_initial);
            samples_->show();
        }
        if (compact) {
            samples_text_.clear();
            // Cancel moves up to the row of the hidden levels text and the dialog shrinks by the
            // same distance, which keeps the bottom margin. In the constructor's units that is 129
            // - 78 = 51, so a height of 150 becomes about 99.
            const int shift = cancel_->y() - levels_text_->y();
            cancel_->move(cancel_->x(), cancel_->y() - shift);
            setFixedSize(width(), height() - shift);
        }
    } else if (tree_levels) {
        // Without the block, setValue would reach OnSliderMoved and write to the run. With 12
        // display levels recorded for a tree of 8, the slider would clamp to 8 and store that
        // merely by opening.
        const QSignalBlocker block(slider_);
        slider_->setRange(0, model ? model->sequence.tree_levels : 0);
        slider_->setValue(rollback ? rollback->output.tree_display_levels : 0);
        slider_->setFocus();
    } else {
        slider_->hide();
        lower_->hide();
        higher_->hide();
    }
    progress_->setRange(0, kProgressMaximum);
    progress_->setValue(0);
    for (int i = 1; i < kRunStatusFrames; ++i) frames_[i]->hide();
    frames_[0]->setVisible(animate);
    finished_->hide();
    RefreshControls();
    previous_ = set_current_run_status_window(this);
    created_ = true;
    show();
}

void CRunStatusDlg::Destroy() {
    // Makes a second call, or one without Create, harmless; otherwise it would put back an
    // outdated previous window.
    if (!created_) return;
    created_ = false;
    if (QWidget* frame = parentWidget(); frame && frame->isMinimized()) frame->showNormal();
    if (TaskbarProgress* taskbar = host().taskbar_progress()) taskbar->clear();
    set_current_run_status_window(previous_);
    hide();
}

void CRunStatusDlg::RefreshControls() {
    status_->setText(status_text_);
    // An empty value keeps the label text from the constructor.
    if (!levels_text_value_.isEmpty()) levels_text_->setText(levels_text_value_);
    samples_->setText(samples_text_);
}

void CRunStatusDlg::OnRunStatusCommand(int command) {
    const RunStatus& status = pump_state.theRunStatus;
    switch (command) {
    case kRunStatusPositionChanged: {
        const double span = status.range_maximum - status.range_start;
        // Positions at or beyond either end change nothing, and an empty range is stopped before
        // the division.
        if (span > 0 && status.position > status.range_start &&
            status.position < status.range_maximum) {
            progress_->setValue(static_cast<int>(kProgressMaximum * status.position / span));
            if (animate) {
                // The icon advances with accepted positions, not with a timer, so it stands still
                // while the run reports none. repaint draws at once, where update would wait for
                // the event loop.
                frames_[frame_]->hide();
                frame_ = (frame_ + 1) % kRunStatusFrames;
                frames_[frame_]->show();
                frames_[frame_]->repaint();
            }
        }
        break;
    }
    case kRunStatusTextChanged:
        status_text_ = fw::to_qstring(status.text);
        RefreshControls();
        break;
    case kRunStatusFinished:
        finished_->show();
        break;
    default:
        break;
    }
}

void CRunStatusDlg::OnSliderMoved(int position) {
    if (!tree_levels || context_ == nullptr) return;
    const CompiledModel* model = context_->compiled_model;
    if (context_->run_options && context_->run_options->pure_monte_carlo) return;
    // Position 0 is ignored: the run and the text keep the last level from 1 to tree_levels.
    if (position <= 0 || !model || position > model->sequence.tree_levels) return;
    context_->rollback_state.output.tree_display_levels = position;
    levels_text_value_ = QStringLiteral("Tree Display Levels: %1").arg(position);
    RefreshControls();
}

// QDialog sends Escape here as well, so it acts like the Cancel button.
void CRunStatusDlg::reject() {
    // Cancel asks the run to stop; the dialog stays until the run has returned.
    pump_state.cancel_requested = 1;
}

void CRunStatusDlg::changeEvent(QEvent* event) {
    fw::Dialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    QWidget* frame = parentWidget();
    if (frame == nullptr) return;
    if (isMinimized()) {
        frame->showMinimized();
    } else if (frame->isMinimized()) {
        // Restores only a minimized frame, because showNormal would also take a maximized one out
        // of that state.
        frame->showNormal();
    }
}

}  // namespace jov
