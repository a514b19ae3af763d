// Drawing a risk profile of 100,000 points (an area with its border) and a tornado of 200
// range bars through the chart canvas into an image, beside plain QPainter drawing of the same
// primitives (one polygon and one polyline; 200 rectangles) in the same run. The ratio counter
// says how much the canvas's layout, axes, grid and mapping cost on top of the bare drawing.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "framework/chart_canvas.h"

namespace {

using namespace jov::fw;

constexpr int kWidth = 800;
constexpr int kHeight = 600;

ChartModel profile_chart(int points) {
    ChartModel m;
    m.title = QStringLiteral("Risk Profile");
    m.x.minimum = 0;
    m.x.maximum = points;
    m.x.major = points / 10.0;
    m.y.minimum = 0;
    m.y.maximum = 1;
    m.y.major = 0.1;
    m.x.grid = m.y.grid = true;
    ChartSeries s;
    s.kind = SeriesKind::Area;
    s.points.reserve(static_cast<std::size_t>(points));
    // A cumulative staircase: two points per step.
    for (int i = 0; i < points / 2; ++i) {
        const double p = static_cast<double>(i) / (points / 2);
        s.points.push_back({2.0 * i, p, 0, {}, false, 0, 0});
        s.points.push_back({2.0 * i + 1, p + 1.0 / (points / 2), 0, {}, false, 0, 0});
    }
    m.series.push_back(std::move(s));
    return m;
}

ChartModel tornado_chart(int bars) {
    ChartModel m;
    m.rotated = true;
    m.title = QStringLiteral("Tornado");
    m.x.minimum = -0.5;
    m.x.maximum = bars - 0.5;
    m.y.minimum = 0;
    m.y.maximum = 400;
    m.y.major = 50;
    ChartSeries s;
    s.kind = SeriesKind::RangeBars;
    for (int i = 0; i < bars; ++i) {
        m.x.categories.push_back(QStringLiteral("Input %1").arg(i));
        s.points.push_back({static_cast<double>(i), 200.0 + (bars - i), 200.0 - (bars - i) * 0.8, {}, false, 0, 0});
    }
    m.series.push_back(std::move(s));
    return m;
}

// The same shapes drawn straight onto the image, with their positions worked out by hand.
void plain_profile(QPainter& painter, const ChartModel& m) {
    const ChartSeries& s = m.series[0];
    std::vector<QPointF> pts;
    pts.reserve(s.points.size() + 2);
    for (const ChartDataPoint& p : s.points)
        pts.emplace_back(60 + p.x / m.x.maximum * (kWidth - 80), kHeight - 40 - p.y * (kHeight - 80));
    std::vector<QPointF> poly = pts;
    poly.emplace_back(pts.back().x(), kHeight - 40);
    poly.emplace_back(pts.front().x(), kHeight - 40);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(68, 114, 196, 160));
    painter.drawPolygon(poly.data(), static_cast<int>(poly.size()));
    painter.setPen(QPen(QColor(68, 114, 196), 2));
    painter.drawPolyline(pts.data(), static_cast<int>(pts.size()));
}

void plain_tornado(QPainter& painter, const ChartModel& m) {
    const ChartSeries& s = m.series[0];
    const double row = (kHeight - 80.0) / s.points.size();
    painter.setPen(QPen(QColor(64, 64, 64), 1));
    painter.setBrush(QColor(79, 129, 189));
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        const ChartDataPoint& p = s.points[i];
        const double a = 80 + p.y2 / m.y.maximum * (kWidth - 100);
        const double b = 80 + p.y / m.y.maximum * (kWidth - 100);
        painter.drawRect(QRectF(a, 40 + i * row + row * 0.2, b - a, row * 0.6));
    }
}

template <class Plain>
void run(benchmark::State& state, const ChartModel& model, Plain plain) {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    const QFont font;
    double canvas_ms = 0.0;
    double plain_ms = 0.0;
    // One untimed round of each first: the painter's first use on an image costs extra.
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        plain(painter, model);
        draw_chart(model, painter, QRectF(0, 0, kWidth, kHeight), font);
    }
    for (auto _ : state) {
        // Plain drawing first, then the canvas, each on a white image.
        image.fill(Qt::white);
        auto t0 = std::chrono::steady_clock::now();
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing, true);
            plain(painter, model);
        }
        auto t1 = std::chrono::steady_clock::now();
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            draw_chart(model, painter, QRectF(0, 0, kWidth, kHeight), font);
        }
        auto t2 = std::chrono::steady_clock::now();
        plain_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        canvas_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
        benchmark::DoNotOptimize(image.bits());
    }
    const double n = state.iterations() ? static_cast<double>(state.iterations()) : 1.0;
    state.counters["canvas_ms"] = canvas_ms / n;
    state.counters["plain_ms"] = plain_ms / n;
    state.counters["canvas_per_plain"] = plain_ms > 0 ? canvas_ms / plain_ms : 0.0;
}

void BM_RiskProfile100000Points(benchmark::State& state) {
    const ChartModel m = profile_chart(100000);
    run(state, m, plain_profile);
}

void BM_Tornado200Bars(benchmark::State& state) {
    const ChartModel m = tornado_chart(200);
    run(state, m, plain_tornado);
}

BENCHMARK(BM_RiskProfile100000Points)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Tornado200Bars)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
