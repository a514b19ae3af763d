// Where the chart canvas puts a point label placed by angle and distance, through the
// recording painter: the label's box lies beyond the end of a connector that runs `distance`
// pixels from the point along the angle, each case worked out by hand from the text's size.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/chart_model.h"

namespace jov::fw {
namespace {

using Op = RecordingChartPainter::Op;

ChartModel one_point(int angle, int distance, bool line) {
    ChartModel m;
    m.x.minimum = 0;
    m.x.maximum = 10;
    m.y.minimum = 0;
    m.y.maximum = 10;
    ChartSeries s;
    s.kind = SeriesKind::Points;
    s.label_angle = angle;
    s.label_distance = distance;
    s.label_line = line;
    ChartDataPoint p;
    p.x = 5;
    p.y = 5;
    p.label = QStringLiteral("P50: 12");  // 7 characters
    p.label_visible = true;
    s.points.push_back(p);
    m.series.push_back(s);
    return m;
}

TEST(ChartLabelPlaceTest, ALabelSitsBeyondItsConnectorAlongTheAngle) {
    const double w = 7 * kFixedCharWidth;
    const double h = kFixedLineHeight;
    struct Case {
        int angle, distance;
        double dx, dy;  // the label's top-left corner from the point
    };
    const Case cases[] = {
        {0, 20, 20, -h / 2},           // right: starts 20 px right, middle level with the point
        {90, 20, -w / 2, -20 - h},     // up: centred above, bottom edge 20 px up
        {180, 30, -30 - w, -h / 2},    // left: ends 30 px left
        {270, 15, -w / 2, 15},         // down: centred below, top edge 15 px down
        {450, 20, -w / 2, -20 - h},    // a full turn more is the same as up
    };
    for (const Case& c : cases) {
        for (bool line : {false, true}) {
            const ChartModel m = one_point(c.angle, c.distance, line);
            RecordingChartPainter painter;
            const ChartLayout layout(m, QRectF(0, 0, 400, 300), painter);
            painter.calls.clear();
            layout.Draw(painter);
            const QPointF at = layout.Map(5, 5);
            const RecordingChartPainter::Call* text = nullptr;
            bool connector = false;
            for (const auto& call : painter.calls) {
                if (call.op == Op::Text && call.text == m.series[0].points[0].label) text = &call;
                if (call.op == Op::Line && std::fabs(call.points[0].x() - at.x()) < 1e-9 &&
                    std::fabs(call.points[0].y() - at.y()) < 1e-9)
                    connector = true;
            }
            ASSERT_NE(text, nullptr) << c.angle;
            EXPECT_NEAR(text->points[0].x(), at.x() + c.dx, 1e-9) << c.angle;
            EXPECT_NEAR(text->points[0].y(), at.y() + c.dy, 1e-9) << c.angle;
            EXPECT_EQ(connector, line) << c.angle;
        }
    }
}

TEST(ChartLabelPlaceTest, WithoutAnAngleTheLabelKeepsItsPlaceAboveRight) {
    const ChartModel m = one_point(-1, 30, true);
    RecordingChartPainter painter;
    const ChartLayout layout(m, QRectF(0, 0, 400, 300), painter);
    painter.calls.clear();
    layout.Draw(painter);
    const QPointF at = layout.Map(5, 5);
    const ChartMetrics metrics;
    for (const auto& call : painter.calls) {
        if (call.op == Op::Text && call.text == m.series[0].points[0].label) {
            EXPECT_NEAR(call.points[0].x(), at.x() + metrics.gap, 1e-9);
            EXPECT_NEAR(call.points[0].y(), at.y() - metrics.gap - kFixedLineHeight, 1e-9);
        }
        // No connector without a place of its own.
        if (call.op == Op::Line) {
            EXPECT_FALSE(call.points[0] == at);
        }
    }
}

TEST(ChartLabelPlaceTest, TheLabelOfAHorizontalBarStaysInsideThePlot) {
    // Bars 0..4 and 0..10 on an axis that ends at 10: the short bar's label follows its end,
    // the long one's would run past the plot and ends at its edge instead.
    ChartModel m;
    m.rotated = true;
    m.x.minimum = -0.5;
    m.x.maximum = 1.5;
    m.y.minimum = 0;
    m.y.maximum = 10;
    ChartSeries s;
    s.kind = SeriesKind::RangeBars;
    for (int i = 0; i < 2; ++i) {
        ChartDataPoint p;
        p.x = i;
        p.y = i == 0 ? 4 : 10;
        p.y2 = 0;
        p.label = QStringLiteral("Value %1").arg(i);
        p.label_visible = true;
        s.points.push_back(p);
    }
    m.series.push_back(s);
    RecordingChartPainter painter;
    const ChartLayout layout(m, QRectF(0, 0, 400, 300), painter);
    painter.calls.clear();
    layout.Draw(painter);
    const ChartMetrics metrics;
    const double w = 7 * kFixedCharWidth;
    const QRectF plot = layout.Plot();
    // The value 4 lands 40 % across the plot.
    const double short_end = plot.left() + 0.4 * plot.width();
    int seen = 0;
    for (const auto& call : painter.calls) {
        if (call.op != Op::Text) continue;
        if (call.text == QLatin1String("Value 0")) {
            EXPECT_NEAR(call.points[0].x(), short_end + metrics.gap, 1e-9);
            ++seen;
        } else if (call.text == QLatin1String("Value 1")) {
            EXPECT_NEAR(call.points[0].x(), plot.right() - metrics.gap - w, 1e-9);
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace jov::fw
