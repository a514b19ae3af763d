// Zooming a chart view: Zoom In and Zoom Out narrow or widen the shown part of every axis by a
// tenth of its width about its centre, Zoom Full shows each whole axis again and Zoom To shows
// the middle of each axis at a chosen percentage. The shown parts are put onto the chart the
// view builds, so they last through a rebuild; the status bar's slider follows the zoom.
#include <algorithm>
#include <cmath>

#include "charts/chart_view.h"
#include "core/command_ids.h"
#include "framework/shell.h"

namespace jov {

namespace {

// A zoom step changes the shown width by a tenth of it.
constexpr double kZoomStep = 0.1;
// The deepest zoom: a tenth of the axis, the slider's and the dialog's 1000 %.
constexpr double kZoomLimit = 10.0;
constexpr int kZoomToLowest = 100;   // Zoom To acts above this percentage ...
constexpr int kZoomToHighest = 1000;  // ... up to this one

int percent_of(double factor) { return static_cast<int>(std::floor(factor * 100.0 + 0.5)); }

bool has_width(const CJovChartView::AxisRange& r) { return r.maximum != r.minimum; }

// One step of `shown` about its centre, kept within `whole` and no narrower than the limit.
CJovChartView::AxisRange zoom_step(CJovChartView::AxisRange shown, const CJovChartView::AxisRange& whole,
                                   bool in) {
    const double whole_width = whole.maximum - whole.minimum;
    const double width = shown.maximum - shown.minimum;
    double next = width * (in ? 1.0 - kZoomStep : 1.0 + kZoomStep);
    if (std::fabs(next) < std::fabs(whole_width) / kZoomLimit) next = whole_width / kZoomLimit;
    if (std::fabs(next) >= std::fabs(whole_width)) return whole;
    const double centre = (shown.minimum + shown.maximum) / 2.0;
    double lo = centre - next / 2.0;
    double hi = centre + next / 2.0;
    // Widening next to an end of the axis moves the shown part away from it.
    const double first = std::min(whole.minimum, whole.maximum);
    const double last = std::max(whole.minimum, whole.maximum);
    const double low_end = std::min(lo, hi);
    const double high_end = std::max(lo, hi);
    const double shift = low_end < first ? first - low_end : high_end > last ? last - high_end : 0.0;
    lo += shift;
    hi += shift;
    return {lo, hi};
}

}  // namespace

CJovChartView::AxisRange CJovChartView::ShownRange(bool x_axis) const {
    const std::optional<AxisRange>& shown = x_axis ? xShown_ : yShown_;
    return shown ? *shown : WholeRange(x_axis);
}

void CJovChartView::ApplyZoom(fw::ChartModel& model) {
    xWhole_ = {model.x.minimum, model.x.maximum};
    yWhole_ = {model.y.minimum, model.y.maximum};
    if (!allowZoom) {
        xShown_.reset();
        yShown_.reset();
        zoomFactor = 1.0;
        return;
    }
    // A shown part that no longer lies within its axis (the axis scale changed) goes.
    const auto fit = [](std::optional<AxisRange>& shown, const AxisRange& whole, fw::ChartAxis& axis) {
        if (!shown) return;
        const double first = std::min(whole.minimum, whole.maximum);
        const double last = std::max(whole.minimum, whole.maximum);
        if (std::min(shown->minimum, shown->maximum) < first || std::max(shown->minimum, shown->maximum) > last) {
            shown.reset();
            return;
        }
        axis.minimum = shown->minimum;
        axis.maximum = shown->maximum;
    };
    fit(xShown_, xWhole_, model.x);
    fit(yShown_, yWhole_, model.y);
}

void CJovChartView::ShowZoom() { shell_.ShowZoom(percent_of(zoomFactor), true); }

void CJovChartView::OnZoom(int id) {
    if (!allowZoom || !HasSeries()) return;
    const int current = percent_of(zoomFactor);
    switch (id) {
    case kCommandZoomIn:
    case kCommandZoomOut:
        xShown_ = zoom_step(ShownRange(true), xWhole_, id == kCommandZoomIn);
        yShown_ = zoom_step(ShownRange(false), yWhole_, id == kCommandZoomIn);
        break;
    case kCommandZoomFull:
        xShown_ = xWhole_;
        yShown_ = yWhole_;
        break;
    case kCommandZoomTo: {
        const int p = shell_.AskZoom(current);
        if (p > kZoomToLowest && p <= kZoomToHighest) {
            const double z = 0.5 * (1.0 - 100.0 / p);
            const auto middle = [z](const AxisRange& w) {
                const double span = w.maximum - w.minimum;
                return AxisRange{w.minimum + z * span, w.maximum - z * span};
            };
            xShown_ = middle(xWhole_);
            yShown_ = middle(yWhole_);
        }
        break;
    }
    default: return;
    }
    double r = 1.0;
    for (const bool x : {true, false}) {
        const AxisRange whole = WholeRange(x);
        const AxisRange shown = ShownRange(x);
        if (has_width(whole)) r = std::min(r, (shown.maximum - shown.minimum) / (whole.maximum - whole.minimum));
    }
    zoomFactor = r > 0.0 ? 1.0 / r : 1.0;
    fw::ChartModel& model = Canvas()->Model();
    model.x.minimum = ShownRange(true).minimum;
    model.x.maximum = ShownRange(true).maximum;
    model.y.minimum = ShownRange(false).minimum;
    model.y.maximum = ShownRange(false).maximum;
    Canvas()->update();
    ShowZoom();
}

void CJovChartView::OnZoomSlider(int percent) {
    if (!allowZoom) return;
    const double q = percent / (zoomFactor * 100.0);
    if (q > 1.0)
        OnZoom(kCommandZoomIn);
    else if (q < 1.0)
        OnZoom(kCommandZoomOut);
    else
        ShowZoom();
}

void CJovChartView::OnUpdateZoom(fw::CommandState& state) {
    const bool zoomable = allowZoom && HasSeries();
    switch (state.id) {
    case kCommandZoomFull: state.Enable(zoomable); break;
    case kCommandZoomTo:
    case kCommandZoomSlider:
        state.Enable(zoomable);
        // The pane shows the chart's percentage; on a chart that does not zoom it is empty
        // and the slider rests at 100 %.
        if (state.id == kCommandZoomTo)
            state.text = zoomable ? QStringLiteral("%1%").arg(percent_of(zoomFactor)) : QString();
        if (!zoomable) shell_.ShowZoom(100, false);
        break;
    case kCommandZoomPrevious: state.Enable(false); break;
    default: break;
    }
}

}  // namespace jov
