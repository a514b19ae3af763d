// The fly-over text of a bar chart: over a piece of a bar, the text the document gives the
// data point behind it (for a tornado: the setting, its value and the policy of its run).
#include <QCursor>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "charts/bar_graph_view.h"
#include "framework/shell.h"
#include "results/bar_graph_doc.h"

namespace jov {

void CJovBarGraphView::OnHover(bool inside, QPointF values, const fw::ChartHit& under) {
    const auto status = [this](const QString& text) { Shell().SetStatusText(text); };
    CBarGraphDoc* d = GetBarDoc();
    const fw::ChartModel& m = Chart();
    const bool on_point = under.part == fw::ChartPart::Point && under.series >= 0 &&
                          static_cast<std::size_t>(under.series) < m.series.size() && under.point >= 0 &&
                          static_cast<std::size_t>(under.point) < m.series[static_cast<std::size_t>(under.series)].points.size();
    if (d == nullptr || !inside || !on_point) {
        QToolTip::hideText();
        status(QString());
        return;
    }
    const fw::ChartSeries& s = m.series[static_cast<std::size_t>(under.series)];
    const fw::ChartDataPoint& p = s.points[static_cast<std::size_t>(under.point)];
    const long c = std::lround(p.x);
    if (c < 0 || static_cast<std::size_t>(c) >= m.x.categories.size()) return;
    // The document's point of that bar and series whose segment holds the value under the
    // mouse.
    const double at = values.y();
    const CBarGraphDoc::FoundPoint found =
        d->FindPointByNames(m.x.categories[static_cast<std::size_t>(c)].toStdString(), s.name.toStdString(),
                            std::min(p.y, p.y2), std::max(p.y, p.y2), true, at);
    if (found.point == nullptr || found.series == nullptr || found.bar == nullptr) {
        QToolTip::hideText();
        status(QString());
        return;
    }
    const QString tip = QString::fromStdString(d->GetTornadoFlyover(*found.series, *found.bar, *found.point, found.offset));
    if (tip.isEmpty()) return;
    QToolTip::showText(QCursor::pos(), tip, Canvas());
    status(tip.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral("; ")));
}

}  // namespace jov
