// The influence-diagram canvas on a 500-node diagram: a whole paint through draw_diagram, and
// the hit test of a point, each beside the same work done with plain calls (the same
// rectangles, ellipses, lines and texts painted straight with QPainter; the boxes searched by a
// plain loop). The ratios are printed after the runs; the goal is within 5x of the plain work.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "views/diagram_geometry.h"
#include "views/ui/diagram_paint.h"
#include "bench/timing.h"

namespace {

using namespace jov;

// Builds one fixed diagram of 500 nodes and times two jobs on it, painting and hit testing, each
// against a hand-written counterpart. Both sides read the same document: diagram() builds it once,
// and plain_scene() copies its geometry into device-space arrays, so the plain painter neither
// walks nodes nor maps coordinates while drawing. The benchmark functions time each job alone,
// then main times the pairs again to print ratios. A QGuiApplication must exist before diagram()
// is first called, because building it paints text.
constexpr int kColumns = 25;
constexpr int kRows = 20;
constexpr int kWidth = 1600;
constexpr int kHeight = 1200;
constexpr double kSpacing = 150;  // logical units between node centres

struct Diagram {
    QtModelCanvas canvas;
    CDrawDoc doc;
    CanvasMapping mapping = CanvasMapping::Centred(kWidth, kHeight);
    Diagram() {
        error_state.batch_mode = 1;
        doc.canvas = &canvas;
        ensure_diagram_font(doc);
        doc.infl_zoom = 0.35;
        ensure_diagram_font(doc);
        doc.infl_vis_flags = 0;
        std::vector<ModelNode*> nodes;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                // Kinds cycle along the diagonals, so neighbours in a row always differ. The last
                // value node made is row 19, column 22 (41 % 3 = 2), named Node_497.
                const int kind = (r + c) % 3 == 0 ? kDecisionNode : (r + c) % 3 == 1 ? kChanceNode : kValueNode;
                ModelNode* n = doc.AddNode(kind, "Node_" + std::to_string(r * kColumns + c));
                // Centres the grid roughly on the origin: column 0 lands at (0 - 12.5) * 150 =
                // -1875 and column 24 at 1725. Row 0 has the largest cy, 1500. These products are
                // whole numbers, so the integer casts below lose nothing.
                n->cx = (c - kColumns / 2.0) * kSpacing;
                n->cy = (kRows / 2.0 - r) * kSpacing;
                n->x = static_cast<std::int32_t>(n->cx);
                n->y = static_cast<std::int32_t>(n->cy);
                nodes.push_back(n);
            }
        // Chains each row from left to right without joining rows: 24 arcs in each of 20 rows, 480
        // in all. The index relies on nodes having been pushed row by row.
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c + 1 < kColumns; ++c) doc.NewArc(kArcInformation, nodes[r * kColumns + c], nodes[r * kColumns + c + 1]);
        // One throwaway paint keeps first-use costs out of the timings, and plain_scene() reads
        // boxes and arc segments only after it.
        QImage warm(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&warm);
        draw_diagram(p, doc, mapping, DiagramPaintOptions{});
    }
};

Diagram& diagram() {
    static Diagram d;
    return d;
}

// The plain painter's work: every box, shape, arc line, arrowhead and label, from arrays.
struct PlainScene {
    // Entry i of boxes, kinds and labels describes the same node, so the three must be filled
    // together.
    std::vector<QRectF> boxes;
    std::vector<int> kinds;
    std::vector<QString> labels;
    std::vector<QLineF> lines;
    std::vector<QPolygonF> heads;
    QFont font;
};

PlainScene& plain_scene() {
    static PlainScene s = [] {
        PlainScene scene;
        Diagram& d = diagram();
        scene.font = diagram_font(diagram_metrics(d.doc).node_font, d.mapping);
        // Nodes are taken list by list, grouped by kind, not in the order they were created.
        for (int k = 0; k < kNodeKindCount; ++k)
            for (ModelNode* n = d.doc.node_first[k]; n; n = n->next) {
                scene.boxes.push_back(d.mapping.ToDevice(n->box));
                scene.kinds.push_back(n->kind);
                scene.labels.push_back(QString::fromStdString(n->GetName(true)));
            }
        for (ModelArc* a = d.doc.arc_first; a; a = a->next) {
            // Uses only the first two points of the arc, as one straight line.
            scene.lines.emplace_back(d.mapping.ToDevice(a->segments[0], a->segments[1]),
                                     d.mapping.ToDevice(a->segments[2], a->segments[3]));
            QPolygonF head;
            head << d.mapping.ToDevice(a->head_left[0], a->head_left[1])
                 << d.mapping.ToDevice(a->head_tip[0], a->head_tip[1])
                 << d.mapping.ToDevice(a->head_right[0], a->head_right[1]);
            scene.heads.push_back(head);
        }
        return scene;
    }();
    return s;
}

void paint_diagram(QImage& image) {
    QPainter p(&image);
    p.fillRect(image.rect(), Qt::white);
    draw_diagram(p, diagram().doc, diagram().mapping, DiagramPaintOptions{});
}

void paint_plain(QImage& image) {
    const PlainScene& s = plain_scene();
    QPainter p(&image);
    p.fillRect(image.rect(), Qt::white);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(Qt::black, 1.2));
    // Arcs go first so that node shapes cover them where they overlap.
    for (const QLineF& l : s.lines) p.drawLine(l);
    p.setBrush(QColor(60, 60, 60));
    for (const QPolygonF& h : s.heads) p.drawPolygon(h);
    p.setFont(s.font);
    for (std::size_t i = 0; i < s.boxes.size(); ++i) {
        // The arrowhead brush is still set when the loop starts, so the node fill has to replace
        // it before a shape is drawn.
        p.setBrush(QColor(200, 220, 150));
        if (s.kinds[i] == kChanceNode)
            p.drawEllipse(s.boxes[i]);
        else if (s.kinds[i] == kValueNode)
            p.drawRoundedRect(s.boxes[i], s.boxes[i].width() / 5, s.boxes[i].height() / 5);
        else
            p.drawRect(s.boxes[i]);
        p.drawText(s.boxes[i], Qt::AlignCenter, s.labels[i]);
    }
}

// The point tested: inside the last node of the last list.
QPointF probe() {
    const ModelNode* n = diagram().doc.node_last[kValueNode];
    return QPointF(n->x + 1, n->y + 1);
}

// Scans every node without stopping early, so the last match wins where boxes overlap; returns
// null when none matches. Left and top edges count as inside, right and bottom do not: a box from
// 10 to 20 contains x = 10 but not x = 20.
ModelNode* plain_hit(CDrawDoc& doc, std::int32_t x, std::int32_t y) {
    ModelNode* hit = nullptr;
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = doc.node_first[k]; n; n = n->next)
            if (x >= n->box.left && x < n->box.right && y >= n->box.top && y < n->box.bottom) hit = n;
    return hit;
}

void BM_PaintDiagram(benchmark::State& state) {
    // Allocated outside the loop, so only painting is timed.
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) paint_diagram(image);
}
BENCHMARK(BM_PaintDiagram)->Unit(benchmark::kMillisecond);

void BM_PaintPlainQPainter(benchmark::State& state) {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) paint_plain(image);
}
BENCHMARK(BM_PaintPlainQPainter)->Unit(benchmark::kMillisecond);

void BM_HitTestNode(benchmark::State& state) {
    // Finding the point, and building the diagram if this is its first use, happens before timing
    // starts.
    const QPointF at = probe();
    for (auto _ : state)
        benchmark::DoNotOptimize(node_at_point(diagram().doc, static_cast<std::int32_t>(at.x()),
                                               static_cast<std::int32_t>(at.y()), false));
}
BENCHMARK(BM_HitTestNode);

void BM_HitTestPlainLoop(benchmark::State& state) {
    const QPointF at = probe();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            plain_hit(diagram().doc, static_cast<std::int32_t>(at.x()), static_cast<std::int32_t>(at.y())));
}
BENCHMARK(BM_HitTestPlainLoop);

}  // namespace

int main(int argc, char** argv) {
    // Must precede the QGuiApplication, which picks its platform on construction. The final 0
    // keeps a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The ratios, measured side by side in this run.
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    const double paint = seconds_per_call(20, [&] { paint_diagram(image); });
    const double plain = seconds_per_call(20, [&] { paint_plain(image); });
    const QPointF at = probe();
    const auto x = static_cast<std::int32_t>(at.x()), y = static_cast<std::int32_t>(at.y());
    // Volatile makes each result a store the compiler must perform, so the timed calls cannot be
    // dropped as unused.
    const void* volatile sink = nullptr;
    const double hit = seconds_per_call(20000, [&] { sink = node_at_point(diagram().doc, x, y, false); });
    const double loop = seconds_per_call(20000, [&] { sink = plain_hit(diagram().doc, x, y); });
    (void)sink;
    std::printf("paint of 500 nodes: %.2f ms, plain QPainter %.2f ms, ratio %.2f (goal within 5)\n", paint * 1e3,
                plain * 1e3, paint / plain);
    std::printf("hit test: %.2f us, plain loop %.2f us, ratio %.2f (goal within 5)\n", hit * 1e6, loop * 1e6,
                hit / loop);
    benchmark::Shutdown();
    return 0;
}
