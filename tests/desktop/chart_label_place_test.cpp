// Where the chart canvas puts a point label placed by angle and distance, through the
// recording painter: the label's box lies beyond the end of a connector that runs `distance`
// pixels from the point along the angle, each case worked out by hand from the text's size.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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
            // The connector's ends are whole pixels: the point and the end of the connector
            // rounded, and the label lies beyond that end.
            const QPointF exact = layout.Map(5, 5);
            const QPointF at(std::round(exact.x()), std::round(exact.y()));
            const double radians = c.angle * 3.14159265358979323846 / 180.0;
            const QPointF end(std::round(exact.x() + c.distance * std::cos(radians)),
                              std::round(exact.y() - c.distance * std::sin(radians)));
            const RecordingChartPainter::Call* text = nullptr;
            bool connector = false;
            for (const auto& call : painter.calls) {
                if (call.op == Op::Text && call.text == m.series[0].points[0].label) text = &call;
                if (call.op == Op::Line && std::fabs(call.points[0].x() - at.x()) < 1e-9 &&
                    std::fabs(call.points[0].y() - at.y()) < 1e-9)
                    connector = true;
            }
            ASSERT_NE(text, nullptr) << c.angle;
            EXPECT_NEAR(text->points[0].x(), end.x() - c.distance * std::cos(radians) + c.dx, 1e-6) << c.angle;
            EXPECT_NEAR(text->points[0].y(), end.y() + c.distance * std::sin(radians) + c.dy, 1e-6) << c.angle;
            EXPECT_EQ(connector, line) << c.angle;
        }
    }
}

// A label whose point and series give no angle (-1) sits at the labels' default of 45
// degrees, 135 with the x axis reversed: beyond a connector end `distance` pixels along it.
TEST(ChartLabelPlaceTest, WithoutAnAngleTheLabelSitsAtFortyFiveDegrees) {
    const double w = 7 * kFixedCharWidth;
    const double h = kFixedLineHeight;
    for (const bool reversed : {false, true}) {
        {
            ChartModel m = one_point(-1, 30, true);
            m.x.reversed = reversed;
            RecordingChartPainter painter;
            const ChartLayout layout(m, QRectF(0, 0, 400, 300), painter);
            painter.calls.clear();
            layout.Draw(painter);
            const QPointF at = layout.Map(5, 5);
            // By hand: 45 degrees, or 180 - 45 = 135 with the axis reversed.
            const double degrees = reversed ? 135.0 : 45.0;
            const double c = std::cos(degrees * 3.14159265358979323846 / 180.0);
            const double sn = std::sin(degrees * 3.14159265358979323846 / 180.0);
            const QPointF end(std::round(at.x() + 30 * c), std::round(at.y() - 30 * sn));
            const QPointF corner(end.x() + c * w / 2 - w / 2, end.y() - sn * h / 2 - h / 2);
            bool found = false, connector = false;
            for (const auto& call : painter.calls) {
                if (call.op == Op::Text && call.text == m.series[0].points[0].label) {
                    found = true;
                    EXPECT_NEAR(call.points[0].x(), corner.x(), 1e-6) << reversed;
                    EXPECT_NEAR(call.points[0].y(), corner.y(), 1e-6) << reversed;
                    // Up and to the right, or up and to the left: never the old fixed place.
                    EXPECT_LT(call.points[0].y() + h, at.y()) << reversed;
                    EXPECT_EQ(call.points[0].x() > at.x(), !reversed);
                }
                if (call.op == Op::Line && call.points.size() == 2 && call.points[1] == end) connector = true;
            }
            EXPECT_TRUE(found) << reversed;
            EXPECT_TRUE(connector) << reversed;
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

TEST(ChartLabelPlaceTest, MarkerShapesByHand) {
    // Size 9 at (100, 100): half-side h = 9 / 2 = 4, radius r = 9 / sqrt(2) - 1 = 5.3639612.
    const double r = 5.3639612;
    const QPointF c(100, 100);
    struct Case {
        int shape;
        std::vector<QPointF> expected;
    };
    const Case cases[] = {
        {0, {{96, 96}, {104, 104}}},
        {1, {{96, 96}, {104, 96}, {104, 104}, {96, 104}}},
        {2, {{100 - r, 100}, {100, 100 - r}, {100 + r, 100}, {100, 100 + r}}},
        // Triangle at 90, 210, 330 degrees: cos 210 = -0.8660254, sin 210 = -0.5.
        {3, {{100, 100 - r}, {100 - 0.8660254 * r, 100 + 0.5 * r}, {100 + 0.8660254 * r, 100 + 0.5 * r}}},
        // Pentagon at 90, 162, 234, 306, 18 degrees.
        {4,
         {{100, 100 - r},
          {100 - 0.9510565 * r, 100 - 0.3090170 * r},
          {100 - 0.5877853 * r, 100 + 0.8090170 * r},
          {100 + 0.5877853 * r, 100 + 0.8090170 * r},
          {100 + 0.9510565 * r, 100 - 0.3090170 * r}}},
        // Hexagon at 90, 150, 210, 270, 330, 30 degrees.
        {5,
         {{100, 100 - r},
          {100 - 0.8660254 * r, 100 - 0.5 * r},
          {100 - 0.8660254 * r, 100 + 0.5 * r},
          {100, 100 + r},
          {100 + 0.8660254 * r, 100 + 0.5 * r},
          {100 + 0.8660254 * r, 100 - 0.5 * r}}},
        {7, {}},
        {-1, {}},
    };
    for (const Case& k : cases) {
        const std::vector<QPointF> got = ChartLayout::MarkerOutline(k.shape, c, 9);
        ASSERT_EQ(got.size(), k.expected.size()) << k.shape;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x(), k.expected[i].x(), 1e-5) << k.shape << " vertex " << i;
            EXPECT_NEAR(got[i].y(), k.expected[i].y(), 1e-5) << k.shape << " vertex " << i;
        }
    }
    // The star alternates the outer radius with half of it, the first inner vertex at 126 degrees.
    const std::vector<QPointF> star = ChartLayout::MarkerOutline(6, c, 9);
    ASSERT_EQ(star.size(), 10u);
    EXPECT_NEAR(star[0].y(), 100 - r, 1e-5);
    EXPECT_NEAR(star[1].x(), 100 - 0.5877853 * r / 2, 1e-5);
    EXPECT_NEAR(star[1].y(), 100 - 0.8090170 * r / 2, 1e-5);
}

TEST(ChartLabelPlaceTest, ALabelAngleTurnsWithReversedAndRotatedAxes) {
    struct Case {
        int angle;
        bool x_reversed, y_reversed, rotated;
        int expected;
    };
    const Case cases[] = {
        {45, false, false, false, 45}, {45, true, false, false, 135}, {45, true, true, false, -135},
        {45, true, true, true, 225},   {30, false, true, false, -30}, {30, false, false, true, 60},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChartLayout::PlacedLabelAngle(c.angle, c.x_reversed, c.y_reversed, c.rotated), c.expected)
            << c.angle << c.x_reversed << c.y_reversed << c.rotated;
}

// The point's own place, connector and selection, drawn: two points of one series whose label
// sits at 0 degrees, 20 px out, with connector lines.
TEST(ChartLabelPlaceTest, APointPlacesItsOwnLabel) {
    ChartModel m = one_point(0, 20, true);
    ChartDataPoint other = m.series[0].points[0];
    other.x = 2;
    other.y = 2;
    other.label = QStringLiteral("Own");
    other.label_angle = 90;
    other.label_distance = 30;
    other.connector = 0;
    other.label_selected = true;
    m.series[0].points.push_back(other);
    // A third point outside the plot by more than a pixel: no label.
    ChartDataPoint outside = other;
    outside.x = 12;
    outside.label = QStringLiteral("Gone");
    m.series[0].points.push_back(outside);
    for (bool reversed : {false, true}) {
        m.x.reversed = reversed;
        RecordingChartPainter painter;
        const ChartLayout layout(m, QRectF(0, 0, 400, 300), painter);
        painter.calls.clear();
        layout.Draw(painter);
        const QPointF own = layout.Map(2, 2);
        const QPointF first = layout.Map(5, 5);
        int texts = 0;
        for (const auto& call : painter.calls) {
            if (call.op == Op::Text && call.text == QLatin1String("Own")) {
                ++texts;
                // Straight up 30 px whichever way X runs (180 - 90 = 90), centred, in magenta.
                EXPECT_NEAR(call.points[0].x(), std::round(own.x()) - 3 * kFixedCharWidth / 2, 1e-6);
                EXPECT_NEAR(call.points[0].y(), std::round(own.y()) - 30 - kFixedLineHeight, 1e-6);
                EXPECT_EQ(call.pen, kChartSelectedColour);
            }
            if (call.op == Op::Text && call.text == m.series[0].points[0].label) {
                ++texts;
                // The series' 0 degrees: to the right, or to the left on a reversed X axis.
                const double end = std::round(first.x() + (reversed ? -20 : 20));
                EXPECT_NEAR(call.points[0].x(), reversed ? end - 7 * kFixedCharWidth : end, 1e-6) << reversed;
                EXPECT_EQ(call.pen, kChartBlack);
            }
            EXPECT_FALSE(call.op == Op::Text && call.text == QLatin1String("Gone"));
            // Connector mode 0 draws no line from its point though the series shows lines.
            if (call.op == Op::Line) {
                EXPECT_FALSE(std::fabs(call.points[0].x() - std::round(own.x())) < 1e-9 &&
                             std::fabs(call.points[0].y() - std::round(own.y())) < 1e-9);
            }
        }
        EXPECT_EQ(texts, 2) << reversed;
    }
    // Mode 1 draws the connector even where the series shows none.
    m.x.reversed = false;
    m.series[0].label_line = false;
    m.series[0].points[1].connector = 1;
    RecordingChartPainter painter;
    const ChartLayout layout(m, QRectF(0, 0, 400, 300), painter);
    painter.calls.clear();
    layout.Draw(painter);
    const QPointF own = layout.Map(2, 2);
    int lines = 0;
    for (const auto& call : painter.calls)
        if (call.op == Op::Line && call.points[0] == QPointF(std::round(own.x()), std::round(own.y()))) {
            ++lines;
            EXPECT_EQ(call.points[1], QPointF(std::round(own.x()), std::round(own.y()) - 30));
        }
    EXPECT_EQ(lines, 1);
}

// A bubble's label starts from its rim: line length 10 plus the whole pixels of its radius.
TEST(ChartLabelPlaceTest, ABubbleLabelStartsAtItsRim) {
    ChartModel m = one_point(0, 10, true);
    m.series[0].kind = SeriesKind::Bubbles;
    m.series[0].points[0].y2 = 4;
    RecordingChartPainter painter;
    const ChartLayout layout(m, QRectF(0, 0, 400, 300), painter);
    painter.calls.clear();
    layout.Draw(painter);
    const QPointF at = layout.Map(5, 5);
    const double rho = std::trunc(layout.BubbleRadius(4));
    ASSERT_GT(rho, 0);
    bool seen = false;
    for (const auto& call : painter.calls)
        if (call.op == Op::Text && call.text == m.series[0].points[0].label) {
            seen = true;
            EXPECT_NEAR(call.points[0].x(), std::round(at.x() + 10 + rho), 1e-6);
        }
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace jov::fw
