// Where the chart canvas puts things, without a screen: a recording painter takes every call,
// and the positions of bars, points and axis ticks of small charts are compared with positions
// worked out here from the plot rectangle by proportion.
#include "framework/chart_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace jov::fw {
namespace {

using Op = RecordingChartPainter::Op;

// The proportion of v along [lo, hi], from `from` to `to` in pixels.
double along(double v, double lo, double hi, double from, double to) { return from + (v - lo) / (hi - lo) * (to - from); }

ChartModel small_chart() {
    ChartModel m;
    m.x.minimum = 0;
    m.x.maximum = 10;
    m.x.major = 2;
    m.y.minimum = -5;
    m.y.maximum = 15;
    m.y.major = 5;
    return m;
}

TEST(ChartLayoutTest, PointsAndTicksLandInProportionOnThePlot) {
    struct Case {
        const char* name;
        bool x_reversed, y_reversed, rotated;
    };
    const Case cases[] = {
        {"plain", false, false, false},
        {"X reversed", true, false, false},
        {"Y reversed", false, true, false},
        {"rotated", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartModel m = small_chart();
        m.x.reversed = c.x_reversed;
        m.y.reversed = c.y_reversed;
        m.rotated = c.rotated;
        ChartSeries s;
        s.kind = SeriesKind::Points;
        for (double x : {0.0, 2.5, 10.0}) s.points.push_back({x, x - 5.0, 0, {}, false, 0, 0});
        m.series.push_back(s);
        RecordingChartPainter p;
        const ChartLayout layout(m, QRectF(0, 0, 400, 300), p);
        const QRectF plot = layout.Plot();
        ASSERT_GT(plot.width(), 100);
        ASSERT_GT(plot.height(), 100);
        // The argument runs left to right (top to bottom rotated); the value bottom to top
        // (left to right rotated); reversing swaps the ends.
        const auto expect_at = [&](double x, double y) {
            const double ax = c.rotated ? (c.x_reversed ? along(x, 0, 10, plot.bottom(), plot.top())
                                                        : along(x, 0, 10, plot.top(), plot.bottom()))
                                        : (c.x_reversed ? along(x, 0, 10, plot.right(), plot.left())
                                                        : along(x, 0, 10, plot.left(), plot.right()));
            const double vy = c.rotated ? (c.y_reversed ? along(y, -5, 15, plot.right(), plot.left())
                                                        : along(y, -5, 15, plot.left(), plot.right()))
                                        : (c.y_reversed ? along(y, -5, 15, plot.top(), plot.bottom())
                                                        : along(y, -5, 15, plot.bottom(), plot.top()));
            return c.rotated ? QPointF(vy, ax) : QPointF(ax, vy);
        };
        for (const ChartDataPoint& pt : m.series[0].points) {
            const QPointF got = layout.Map(pt.x, pt.y);
            const QPointF want = expect_at(pt.x, pt.y);
            EXPECT_NEAR(got.x(), want.x(), 1e-9) << pt.x;
            EXPECT_NEAR(got.y(), want.y(), 1e-9) << pt.x;
            // And back to the data.
            const QPointF back = layout.Unmap(got);
            EXPECT_NEAR(back.x(), pt.x, 1e-9);
            EXPECT_NEAR(back.y(), pt.y, 1e-9);
        }
        // X ticks 0, 2, ... 10; Y ticks -5, 0, 5, 10, 15, each where its value maps.
        const std::vector<AxisTick> xt = layout.Ticks(true);
        ASSERT_EQ(xt.size(), 6u);
        for (std::size_t i = 0; i < xt.size(); ++i) {
            EXPECT_DOUBLE_EQ(xt[i].value, 2.0 * i);
            const QPointF want = expect_at(2.0 * i, 0);
            EXPECT_NEAR(xt[i].position, c.rotated ? want.y() : want.x(), 1e-9);
        }
        const std::vector<AxisTick> yt = layout.Ticks(false);
        ASSERT_EQ(yt.size(), 5u);
        for (std::size_t i = 0; i < yt.size(); ++i) {
            EXPECT_EQ(yt[i].label.toStdString(), std::to_string(-5 + 5 * static_cast<int>(i)));
            const QPointF want = expect_at(0, -5.0 + 5.0 * i);
            EXPECT_NEAR(yt[i].position, c.rotated ? want.x() : want.y(), 1e-9);
        }
        // The markers are drawn where the points map: a circle centred on each.
        layout.Draw(p);
        std::vector<QPointF> centres;
        for (const auto& call : p.calls)
            if (call.op == Op::Ellipse) centres.push_back((call.points[0] + call.points[1]) / 2);
        ASSERT_EQ(centres.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const QPointF want = expect_at(m.series[0].points[i].x, m.series[0].points[i].y);
            EXPECT_NEAR(centres[i].x(), want.x(), 1e-9);
            EXPECT_NEAR(centres[i].y(), want.y(), 1e-9);
        }
    }
}

// The legend's alignment: centred along its side or at the start of it, and inside the plot
// at the right or top; a legend on the left or at the bottom stays outside. Positions are
// worked out from the bounds (margin 10, gap 4) and from the plot rectangle.
TEST(ChartLayoutTest, LegendAlignsAlongItsSideOrInsideThePlot) {
    struct Case {
        LegendPlace place;
        bool centred, inside;
    };
    const Case cases[] = {
        {LegendPlace::Right, false, false}, {LegendPlace::Right, true, false}, {LegendPlace::Right, false, true},
        {LegendPlace::Right, true, true},   {LegendPlace::Top, false, false},  {LegendPlace::Top, true, true},
        {LegendPlace::Left, false, true},   {LegendPlace::Bottom, true, true},
    };
    const QRectF bounds(0, 0, 400, 300);
    const QRectF inner = bounds.adjusted(10, 10, -10, -10);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.place) * 100 + c.centred * 10 + c.inside);
        ChartModel m = small_chart();
        m.legend = true;
        m.legend_place = c.place;
        m.legend_centred = c.centred;
        m.legend_inside = c.inside;
        for (const char* name : {"Low", "Middle"}) {
            ChartSeries s;
            s.name = QString::fromLatin1(name);
            s.points.push_back({1, 1, 0, {}, false, 0, 0});
            m.series.push_back(s);
        }
        RecordingChartPainter p;
        const ChartLayout layout(m, bounds, p);
        const QRectF legend = layout.Legend();
        const QRectF plot = layout.Plot();
        ASSERT_FALSE(legend.isEmpty());
        const bool inside = c.inside && (c.place == LegendPlace::Right || c.place == LegendPlace::Top);
        if (inside) {
            EXPECT_TRUE(plot.contains(legend));
            if (c.place == LegendPlace::Right) {
                EXPECT_NEAR(legend.right(), plot.right() - 4, 1e-9);
                if (c.centred)
                    EXPECT_NEAR(legend.center().y(), plot.center().y(), 1e-9);
                else
                    EXPECT_NEAR(legend.top(), plot.top() + 4, 1e-9);
            } else {
                EXPECT_NEAR(legend.top(), plot.top() + 4, 1e-9);
                EXPECT_NEAR(legend.center().x(), plot.center().x(), 1e-9);
            }
            continue;
        }
        EXPECT_FALSE(legend.intersects(plot));
        switch (c.place) {
        case LegendPlace::Right:
            EXPECT_NEAR(legend.right(), inner.right(), 1e-9);
            if (c.centred)
                EXPECT_NEAR(legend.center().y(), inner.center().y(), 1e-9);
            else
                EXPECT_NEAR(legend.top(), inner.top(), 1e-9);
            break;
        case LegendPlace::Left:
            EXPECT_NEAR(legend.left(), inner.left(), 1e-9);
            EXPECT_NEAR(legend.top(), inner.top(), 1e-9);
            break;
        case LegendPlace::Top:
            EXPECT_NEAR(legend.top(), inner.top(), 1e-9);
            EXPECT_NEAR(legend.left(), inner.left(), 1e-9);
            break;
        case LegendPlace::Bottom:
            EXPECT_NEAR(legend.bottom(), inner.bottom(), 1e-9);
            EXPECT_NEAR(legend.center().x(), inner.center().x(), 1e-9);
            break;
        }
    }
}

TEST(ChartLayoutTest, BarsShareTheirCategoryAndStartAtZeroOrTheirLowEnd) {
    // Three categories, two bar series side by side, and a range-bar series overlapping the
    // second: each category is plot width / 3 wide, the bars take 0.6 of it in two halves.
    ChartModel m;
    m.x.categories = {"a", "b", "c"};
    m.x.minimum = -0.5;
    m.x.maximum = 2.5;
    m.y.minimum = 0;
    m.y.maximum = 10;
    m.y.major = 5;
    ChartSeries first;
    first.kind = SeriesKind::Bars;
    ChartSeries second = first;
    ChartSeries over;
    over.kind = SeriesKind::RangeBars;
    over.overlapped = true;
    for (int c = 0; c < 3; ++c) {
        first.points.push_back({double(c), 2.0 + c, 0, {}, false, 0, 0});
        second.points.push_back({double(c), 8.0 - c, 0, {}, false, 0, 0});
        over.points.push_back({double(c), 9.0, 4.0, {}, false, 0, 0});
    }
    m.series = {first, second, over};
    RecordingChartPainter p;
    const ChartLayout layout(m, QRectF(0, 0, 600, 400), p);
    const QRectF plot = layout.Plot();
    const double category = plot.width() / 3.0;
    const double bar = category * 0.6 / 2.0;  // two slots: the overlapping series takes the second
    for (int c = 0; c < 3; ++c) {
        const double centre = plot.left() + (c + 0.5) * category;
        const double values[3][2] = {{0, 2.0 + c}, {0, 8.0 - c}, {4, 9}};
        const int slot[3] = {0, 1, 1};
        for (int s = 0; s < 3; ++s) {
            SCOPED_TRACE(testing::Message() << "category " << c << " series " << s);
            const QRectF r = layout.BarRect(s, c);
            EXPECT_NEAR(r.left(), centre - category * 0.3 + slot[s] * bar, 1e-9);
            EXPECT_NEAR(r.width(), bar, 1e-9);
            EXPECT_NEAR(r.bottom(), along(values[s][0], 0, 10, plot.bottom(), plot.top()), 1e-9);
            EXPECT_NEAR(r.top(), along(values[s][1], 0, 10, plot.bottom(), plot.top()), 1e-9);
        }
        // The category's tick sits at its centre, labelled by its name.
        EXPECT_NEAR(layout.Ticks(true)[static_cast<std::size_t>(c)].position, centre, 1e-9);
    }
    // A click inside a bar selects that point; one on the empty plot selects nothing.
    EXPECT_EQ(layout.HitTest(layout.BarRect(0, 1).center()), (ChartHit{ChartPart::Point, 0, 1}));
    EXPECT_EQ(layout.HitTest(layout.BarRect(2, 2).center()), (ChartHit{ChartPart::Point, 2, 2}));
    EXPECT_EQ(layout.HitTest(QPointF(plot.left() + 2, plot.top() + 2)), ChartHit{});
    // Every bar is drawn as the rectangle the layout gives it.
    layout.Draw(p);
    int drawn = 0;
    for (const auto& call : p.calls) {
        if (call.op != Op::Rect) continue;
        const QRectF r(call.points[0], call.points[1]);
        for (int s = 0; s < 3; ++s)
            for (int c = 0; c < 3; ++c)
                if (r == layout.BarRect(s, c)) ++drawn;
    }
    EXPECT_EQ(drawn, 9);
}

TEST(ChartLayoutTest, ASelectedSeriesIsDrawnMagentaAndTheSvgHoldsEveryShape) {
    ChartModel m = small_chart();
    ChartSeries line;
    line.kind = SeriesKind::Line;
    line.colour = 0xFF112233u;
    line.points = {{0, 0, 0, {}, false, 0, 0}, {10, 10, 0, {}, false, 0, 0}};
    m.series.push_back(line);
    m.lines.push_back(ConstantLine{true, 5.0, 0xFF0000FFu, 2.0, "mid", 1, true, kChartBlack, false});
    for (bool selected : {false, true}) {
        m.selection = selected ? ChartHit{ChartPart::Series, 0, -1} : ChartHit{};
        RecordingChartPainter p;
        const ChartLayout layout(m, QRectF(0, 0, 300, 200), p);
        p.calls.clear();
        layout.Draw(p);
        int polylines = 0;
        for (const auto& call : p.calls)
            if (call.op == Op::Polyline) {
                ++polylines;
                EXPECT_EQ(call.pen, selected ? kChartSelectedColour : 0xFF112233u);
                EXPECT_EQ(call.points.front(), layout.Map(0, 0));
                EXPECT_EQ(call.points.back(), layout.Map(10, 10));
            }
        EXPECT_EQ(polylines, 1);
        // The constant line crosses the plot at X = 5, top to bottom.
        bool found = false;
        for (const auto& call : p.calls)
            if (call.op == Op::Line && call.pen == 0xFF0000FFu) {
                found = true;
                EXPECT_DOUBLE_EQ(call.points[0].x(), layout.ArgumentPosition(5.0));
                EXPECT_DOUBLE_EQ(call.points[0].y(), layout.Plot().top());
                EXPECT_DOUBLE_EQ(call.points[1].y(), layout.Plot().bottom());
            }
        EXPECT_TRUE(found);
        // A click on the middle of the line hits the series.
        EXPECT_EQ(layout.HitTest(layout.Map(2.5, 2.5)).part, ChartPart::Series);
    }
    m.selection = {};
    SvgChartPainter svg;
    const ChartLayout layout(m, QRectF(0, 0, 300, 200), svg);
    svg.calls.clear();
    layout.Draw(svg);
    const QString doc = svg.Document(QSizeF(300, 200));
    EXPECT_TRUE(doc.startsWith(QStringLiteral("<?xml"))) << doc.toStdString();
    EXPECT_EQ(doc.count(QStringLiteral("<polyline")), 1);
    EXPECT_TRUE(doc.contains(QStringLiteral("stroke=\"#112233\"")));
    EXPECT_TRUE(doc.contains(QStringLiteral(">mid</text>")));
    EXPECT_TRUE(doc.trimmed().endsWith(QStringLiteral("</svg>")));
}

// A legend with a column count is a grid of equal cells, as wide as the widest entry: filled
// column by column, or row by row when the entries run left to right.
TEST(ChartLayoutTest, ALegendWithColumnsIsAGridFilledInItsOrder) {
    struct Case {
        const char* name;
        LegendPlace place;
        int columns;
        bool left_to_right;
        int cell[4][2];  // row, column of each entry
    };
    const Case cases[] = {
        {"right, 2 columns, top to bottom", LegendPlace::Right, 2, false, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"right, 2 columns, left to right", LegendPlace::Right, 2, true, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {"top, 3 columns, top to bottom", LegendPlace::Top, 3, false, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"top, 3 columns, left to right", LegendPlace::Top, 3, true, {{0, 0}, {0, 1}, {0, 2}, {1, 0}}},
        {"bottom, 9 columns: one row", LegendPlace::Bottom, 9, false, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartModel m = small_chart();
        m.legend = true;
        m.legend_place = c.place;
        m.legend_centred = false;
        m.legend_columns = c.columns;
        m.legend_left_to_right = c.left_to_right;
        for (const char* name : {"A", "BB", "CCCCC", "D"}) {
            ChartSeries s;
            s.name = QString::fromLatin1(name);
            m.series.push_back(s);
        }
        RecordingChartPainter p;
        const ChartLayout layout(m, QRectF(0, 0, 600, 400), p);
        // A cell: the 12-pixel swatch, a 4-pixel gap and the widest name (5 characters of 7
        // pixels); rows 16 pixels (the swatch and 4); 4 pixels inside the frame and 8 between cells.
        const double cell = 12 + 4 + 5 * kFixedCharWidth;
        const int columns = std::min(c.columns, 4);
        const int rows = (4 + columns - 1) / columns;
        const QRectF legend = layout.Legend();
        EXPECT_NEAR(legend.width(), columns * (cell + 8), 1e-9);
        EXPECT_NEAR(legend.height(), rows * 16 + 8, 1e-9);
        for (int s = 0; s < 4; ++s) {
            const QRectF e = layout.LegendEntry(s);
            EXPECT_NEAR(e.left(), legend.left() + 4 + c.cell[s][1] * (cell + 8), 1e-9) << s;
            EXPECT_NEAR(e.top(), legend.top() + 4 + c.cell[s][0] * 16, 1e-9) << s;
            EXPECT_NEAR(e.width(), cell, 1e-9) << s;
        }
        // Outside the plot, on its side.
        const QRectF plot = layout.Plot();
        if (c.place == LegendPlace::Right) {
            EXPECT_GE(legend.left(), plot.right());
        } else if (c.place == LegendPlace::Top) {
            EXPECT_LE(legend.bottom(), plot.top());
        } else {
            EXPECT_GE(legend.top(), plot.bottom());
        }
    }
}

// Minor ticks: `minor_count` short ticks between each two major ones, half as long, at the
// values that divide each major step evenly; none on a category axis.
TEST(ChartLayoutTest, MinorTicksDivideEachMajorStep) {
    ChartModel m = small_chart();  // X 0..10 by 2, Y -5..15 by 5
    m.x.minor_count = 3;
    m.y.minor_count = 1;
    RecordingChartPainter p;
    const ChartLayout layout(m, QRectF(0, 0, 400, 300), p);
    const QRectF plot = layout.Plot();
    std::vector<double> want_x;
    for (int k = 1; k < 20; ++k)
        if (k % 4 != 0) want_x.push_back(along(0.5 * k, 0, 10, plot.left(), plot.right()));
    std::vector<double> want_y;
    for (double v : {-2.5, 2.5, 7.5, 12.5}) want_y.push_back(along(v, -5, 15, plot.bottom(), plot.top()));
    const std::vector<double> got_x = layout.MinorTicks(true);
    const std::vector<double> got_y = layout.MinorTicks(false);
    ASSERT_EQ(got_x.size(), want_x.size());
    for (std::size_t i = 0; i < want_x.size(); ++i) EXPECT_NEAR(got_x[i], want_x[i], 1e-9) << i;
    ASSERT_EQ(got_y.size(), want_y.size());
    for (std::size_t i = 0; i < want_y.size(); ++i) EXPECT_NEAR(got_y[i], want_y[i], 1e-9) << i;
    // Drawn 2 pixels long below the plot and left of it.
    RecordingChartPainter draw;
    layout.Draw(draw);
    int short_lines = 0;
    for (const auto& c : draw.calls) {
        if (c.op != Op::Line) continue;
        const bool below = c.points[0].y() == plot.bottom() && c.points[1].y() == plot.bottom() + 2;
        const bool left = c.points[0].x() == plot.left() - 2 && c.points[1].x() == plot.left();
        short_lines += below || left ? 1 : 0;
    }
    EXPECT_EQ(short_lines, static_cast<int>(want_x.size() + want_y.size()));
    // A category axis has none.
    m.x.categories = {QStringLiteral("a"), QStringLiteral("b")};
    const ChartLayout categories(m, QRectF(0, 0, 400, 300), p);
    EXPECT_TRUE(categories.MinorTicks(true).empty());
}

// The rectangles filled with `colour`, in drawing order.
std::vector<QRectF> filled_with(const std::vector<RecordingChartPainter::Call>& calls, std::uint32_t colour) {
    std::vector<QRectF> rects;
    for (const auto& c : calls)
        if (c.op == Op::Rect && c.brush == colour) rects.emplace_back(c.points[0], c.points[1]);
    return rects;
}

// On a category axis every other category is shaded over its whole slot.
TEST(ChartLayoutTest, ShadingBandsCoverEveryOtherCategory) {
    ChartModel m = small_chart();
    m.x.categories = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    m.x.minimum = -0.5;
    m.x.maximum = 2.5;
    m.shading = true;
    m.shading_vertical = true;
    m.colours.shading = 0xFF123456u;
    RecordingChartPainter p;
    const ChartLayout layout(m, QRectF(0, 0, 400, 300), p);
    layout.Draw(p);
    const QRectF plot = layout.Plot();
    const std::vector<QRectF> got = filled_with(p.calls, 0xFF123456u);
    // Categories "a" (-0.5 to 0.5) and "c" (1.5 to 2.5).
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0].left(), plot.left(), 1e-9);
    EXPECT_NEAR(got[0].right(), along(0.5, -0.5, 2.5, plot.left(), plot.right()), 1e-9);
    EXPECT_NEAR(got[1].left(), along(1.5, -0.5, 2.5, plot.left(), plot.right()), 1e-9);
    EXPECT_NEAR(got[1].right(), plot.right(), 1e-9);
}

// Shading bands lie between every other pair of major ticks: across the plot between the
// vertical axis' ticks, or, vertical, up the plot between the horizontal axis' ticks.
TEST(ChartLayoutTest, ShadingBandsRunAlongTheChosenAxis) {
    for (bool rotated : {false, true})
        for (bool vertical : {false, true}) {
            SCOPED_TRACE(std::string(rotated ? "rotated" : "plain") + (vertical ? ", vertical" : ", horizontal"));
            ChartModel m = small_chart();
            m.rotated = rotated;
            m.shading = true;
            m.shading_vertical = vertical;
            m.colours.shading = 0xFF123456u;
            RecordingChartPainter p;
            const ChartLayout layout(m, QRectF(0, 0, 400, 300), p);
            layout.Draw(p);
            const QRectF plot = layout.Plot();
            // The axis across the screen's width: X unless rotated.
            const bool x_across = !rotated;
            const bool uses_x = vertical == x_across;
            const double lo = uses_x ? 0 : -5, hi = uses_x ? 10 : 15, step = uses_x ? 2 : 5;
            std::vector<std::pair<double, double>> want;
            for (double v = lo; v + step <= hi + 1e-9; v += 2 * step) want.emplace_back(v, v + step);
            const std::vector<QRectF> got = filled_with(p.calls, 0xFF123456u);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                const auto at = [&](double v) {
                    if (vertical)
                        return along(v, lo, hi, plot.left(), plot.right());
                    return rotated ? along(v, lo, hi, plot.top(), plot.bottom()) : along(v, lo, hi, plot.bottom(), plot.top());
                };
                const double a = at(want[i].first), b = at(want[i].second);
                if (vertical) {
                    EXPECT_NEAR(got[i].left(), std::min(a, b), 1e-9);
                    EXPECT_NEAR(got[i].right(), std::max(a, b), 1e-9);
                    EXPECT_NEAR(got[i].height(), plot.height(), 1e-9);
                } else {
                    EXPECT_NEAR(got[i].top(), std::min(a, b), 1e-9);
                    EXPECT_NEAR(got[i].bottom(), std::max(a, b), 1e-9);
                    EXPECT_NEAR(got[i].width(), plot.width(), 1e-9);
                }
            }
        }
}

TEST(ChartLayoutTest, AClickOnAPointLabelHitsTheLabelsAndSelectedLabelsAreMagenta) {
    ChartModel m = small_chart();
    ChartSeries a;
    a.kind = SeriesKind::Points;
    a.points.push_back({2.0, 5.0, 0, QStringLiteral("two"), true, 0, 0});
    a.points.push_back({8.0, 0.0, 0, QStringLiteral("eight"), true, 0, 0});
    ChartSeries b;
    b.kind = SeriesKind::Points;
    b.points.push_back({5.0, 10.0, 0, QStringLiteral("five"), true, 0, 0});
    b.points.push_back({9.0, 12.0, 0, QStringLiteral("hidden"), false, 0, 0});
    m.series = {a, b};
    RecordingChartPainter p;
    const ChartLayout layout(m, QRectF(0, 0, 400, 300), p);
    const QRectF plot = layout.Plot();
    // A label's box: beyond the end of a 10-pixel connector at the default 45 degrees, 7 pixels a
    // character wide and 14 high (the recording painter's sizes).
    const auto label_box = [&](double x, double y, int chars) {
        const QPointF at(along(x, 0, 10, plot.left(), plot.right()), along(y, -5, 15, plot.bottom(), plot.top()));
        const double c = std::cos(3.14159265358979323846 / 4.0), sn = std::sin(3.14159265358979323846 / 4.0);
        const double w = kFixedCharWidth * chars, h = kFixedLineHeight;
        const QPointF end(std::round(at.x() + 10.0 * c), std::round(at.y() - 10.0 * sn));
        return QRectF(end.x() + c * w / 2 - w / 2, end.y() - sn * h / 2 - h / 2, w, h);
    };
    struct Case {
        const char* name;
        QPointF at;
        ChartHit want;
    };
    const QRectF eight = label_box(8, 0, 5);
    const QRectF five = label_box(5, 10, 4);
    const QRectF hidden = label_box(9, 12, 6);
    const Case cases[] = {
        {"label of series 0, point 1", eight.center(), {ChartPart::Labels, 0, 1}},
        {"its last pixel", eight.bottomRight() - QPointF(0.5, 0.5), {ChartPart::Labels, 0, 1}},
        {"label of series 1", five.center(), {ChartPart::Labels, 1, 0}},
        {"where a hidden label would be", hidden.center(), {}},
        {"the point itself", QPointF(along(2, 0, 10, plot.left(), plot.right()), along(5, -5, 15, plot.bottom(), plot.top())),
         {ChartPart::Point, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layout.HitTest(c.at, p), c.want);
    }
    // Without measuring, labels are not hit.
    EXPECT_EQ(layout.HitTest(eight.center()).part, ChartPart::None);

    // Selected labels: every visible label of every series drawn magenta; else black.
    for (const bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "selected" : "not selected");
        m.selection = selected ? ChartHit{ChartPart::Labels, 0, 1} : ChartHit{};
        RecordingChartPainter draw;
        ChartLayout(m, QRectF(0, 0, 400, 300), draw).Draw(draw);
        int labels = 0;
        for (const auto& call : draw.calls)
            if (call.op == Op::Text && (call.text == "two" || call.text == "eight" || call.text == "five")) {
                ++labels;
                EXPECT_EQ(call.pen, selected ? kChartSelectedColour : kChartBlack) << call.text.toStdString();
            }
        EXPECT_EQ(labels, 3);
    }
}

}  // namespace
}  // namespace jov::fw
