// The decision-tree canvas on a tree of 10,111 nodes (a decision with 10 branches, a chance node
// with 10 outcomes on each, 100 endpoints under each of those): laying it out and painting it
// whole through the tree drawing, and the hit test of a point, each beside the same work done
// with plain calls (the same rectangles, ellipses, triangles, branch lines and labels painted
// straight with QPainter; the node boxes searched by a plain loop). The ratios are printed after
// the runs.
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
#include "views/tree_paint.h"
#include "views/ui/tree_paint_qt.h"
#include "bench/timing.h"

namespace {

using namespace jov;

// Branch index i of the root stands for state "Option" + i of the decision, so this count is used
// both for the state names and for the loop that adds the nodes.
constexpr int kFirst = 10;    // branches of the root
constexpr int kSecond = 10;   // outcomes of each chance node
// The node count follows from the three constants: 1 root + 10 + 10 * 10 + 10 * 10 * 100 = 10,111.
constexpr int kLeaves = 100;  // endpoints under each outcome node
// The picture size shared by the mapping and by the images painted, so that the whole tree fits
// each of them.
constexpr int kWidth = 1600;
constexpr int kHeight = 1200;

// names("Option", 3) gives Option0, Option1, Option2; the position in the list is the branch
// index.
std::vector<std::string> names(const char* stem, int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(stem + std::to_string(i));
    return v;
}

// The document keeps a pointer to the canvas, so canvas is declared first and is destroyed after
// doc. For the same reason the object must not be copied or moved once built; tree() holds it in
// place.
struct Tree {
    QtModelCanvas canvas;
    CDrawDoc doc;
    CanvasMapping mapping;
    int nodes = 0;

    // Makes one node, links it under its parent and appends it to the document's flat list. A null
    // parent makes the root, which gets the head flags and no branch number. Callers must add
    // siblings in branch order, since both the sibling chain and the flat list keep the order of
    // the calls.
    TreeNode* Add(TreeNode* parent, ModelNode* m, int kind, int branch, double x, double y, double branch_x) {
        TreeNode* t = doc.NewTreeNode(parent ? 0 : kTreeHead | kTreeTextBranches, parent ? 1 : 0);
        if (parent) t->branches[0] = static_cast<std::int16_t>(branch);
        t->tree_kind = static_cast<std::uint16_t>(kind);
        t->model_node = m;
        t->perform_label = -1;
        t->x = x;
        t->y = y;
        // The position is held twice, as doubles and as integers cut toward zero; probe and
        // plain_scene read the integer copy, so the two must be set together.
        t->ix = static_cast<std::int32_t>(x);
        t->iy = static_cast<std::int32_t>(y);
        t->branch_x = branch_x;
        t->branch_ix = static_cast<std::int32_t>(branch_x);
        t->parent = parent;
        if (parent) {
            // Walks to the end of the sibling chain, so a new child goes last; with at most 100
            // children to a parent the walk stays short.
            TreeNode* last = parent->first_child;
            while (last && last->next_sibling) last = last->next_sibling;
            if (last) {
                last->next_sibling = t;
                t->prev_sibling = last;
            } else {
                parent->first_child = t;
            }
        }
        // The flat list from tree_first through next is what the plain loops walk, and its last
        // entry is what probe takes.
        doc.AppendTreeNode(t);
        ++nodes;
        return t;
    }

    // Places the nodes by hand, depth first: the root at x = 0, chance nodes at 30u, outcome nodes
    // at 60u, endpoints at 90u. Canvas and base font are set before ApplyTreeFontMetrics, which is
    // given neither as an argument.
    Tree() {
        error_state.batch_mode = 1;
        doc.canvas = &canvas;
        doc.tree_base_font = canvas.default_text_font();
        doc.ApplyTreeFontMetrics();
        doc.tree_vis_flags = 0;
        ModelNode* d = doc.AddNode(kDecisionNode, "Choice");
        d->SetStateNames(names("Option", kFirst), doc.pool);
        ModelNode* c = doc.AddNode(kChanceNode, "Outcome");
        c->SetStateNames(names("Result", kSecond), doc.pool);
        ModelNode* e = doc.AddNode(kChanceNode, "Detail");
        e->SetStateNames(names("Case", kLeaves), doc.pool);
        const double r = doc.tree_y_spacing, u = doc.tree_x_spacing;
        // Rows are centred on y = 0. One block is 100 * 2r = 200r and the total is 100 blocks =
        // 20000r, so the first endpoint lies at 9900r + 100r - r = 9999r and the last at -9999r.
        const double leaf_rows = 2 * r;
        const double block = kLeaves * leaf_rows;  // height of one outcome's endpoints
        const double total = kFirst * kSecond * block;
        TreeNode* root = Add(nullptr, d, kDecisionNode, 0, 0, 0, 0);
        for (int i = 0; i < kFirst; ++i) {
            const double yi = total / 2 - (i + 0.5) * kSecond * block;
            TreeNode* chance = Add(root, c, kChanceNode, i, 30 * u, yi, 3 * u);
            for (int j = 0; j < kSecond; ++j) {
                const double yj = yi + kSecond * block / 2 - (j + 0.5) * block;
                TreeNode* detail = Add(chance, e, kChanceNode, j, 60 * u, yj, 33 * u);
                // Endpoints have no model node of their own; their label text comes from the
                // parent's state k.
                for (int k = 0; k < kLeaves; ++k)
                    Add(detail, nullptr, kTreeEndpoint, k, 90 * u, yj + block / 2 - (k + 0.5) * leaf_rows, 63 * u);
            }
        }
        // The whole tree in the picture.
        const double height = total + 4 * r, width = 100 * u;
        // The smaller of the two fits is taken, so that neither width nor height runs out of the
        // picture.
        mapping.pixels_per_inch = 254.0 * std::min(kWidth / width, kHeight / height);
        // The nodes span x = 0 to 90u, so their middle, 45u, is put at the centre of the picture.
        mapping.origin_x = kWidth / 2.0 - 45 * u * mapping.Scale();
        mapping.origin_y = kHeight / 2.0;
        // One paint before tree() hands the object out: Add sets no node rectangle, while
        // plain_scene and plain_hit both read rect.
        QImage warm(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&warm);
        paint_model_tree(p, doc, mapping, QRectF(warm.rect()), QRectF(), false);
    }
};

// Built on first use and not at program load, because fonts and text painting need the
// QGuiApplication that main creates first.
Tree& tree() {
    static Tree t;
    return t;
}

// The plain painter's work: every symbol, branch line and branch label, from arrays.
struct PlainScene {
    // boxes and kinds share one index, a pair for each node. label_rects and labels share another,
    // which leaves out the root since it has no incoming branch. Coordinates are already in pixels
    // of the tree's mapping, so a changed mapping would make them stale.
    std::vector<QRectF> boxes;
    std::vector<int> kinds;
    std::vector<QPolygonF> lines;
    std::vector<QRectF> label_rects;
    std::vector<QString> labels;
    QFont font;
};

PlainScene& plain_scene() {
    static PlainScene s = [] {
        PlainScene scene;
        Tree& t = tree();
        scene.font = diagram_font(t.doc.tree_base_font, t.mapping);
        for (TreeNode* n = t.doc.tree_first; n; n = n->next) {
            scene.boxes.push_back(t.mapping.ToDevice(n->rect));
            scene.kinds.push_back(n->tree_kind);
            for (const BranchLine& l : t.doc.GetBranchLines(n, false)) {
                QPolygonF poly;
                for (int i = 0; i < l.count; ++i) poly << t.mapping.ToDevice(l.points[i].x, l.points[i].y);
                scene.lines.push_back(poly);
            }
            // The branch number counts the states of the parent, so the label is looked up there
            // and not on the node.
            if (n->parent) {
                Rect r{};
                t.doc.GetBranchLabelRect(n, 0, n->iy, r);
                scene.label_rects.push_back(t.mapping.ToDevice(r));
                scene.labels.push_back(QString::fromStdString(tree_state_text(n->parent, n->branches[0]) + " "));
            }
        }
        return scene;
    }();
    return s;
}

void paint_tree(QImage& image) {
    QPainter p(&image);
    p.fillRect(image.rect(), Qt::white);
    paint_model_tree(p, tree().doc, tree().mapping, QRectF(image.rect()), QRectF(), false);
}

// Draws lines, then labels, then symbols, so that symbols cover the line ends. The white fill
// matches paint_tree, which keeps that cost equal on both sides of the ratio.
void paint_plain(QImage& image) {
    const PlainScene& s = plain_scene();
    QPainter p(&image);
    p.fillRect(image.rect(), Qt::white);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(Qt::black, 1.0));
    for (const QPolygonF& l : s.lines) p.drawPolyline(l);
    p.setFont(s.font);
    for (std::size_t i = 0; i < s.label_rects.size(); ++i)
        p.drawText(s.label_rects[i], Qt::AlignLeft | Qt::AlignTop, s.labels[i]);
    for (std::size_t i = 0; i < s.boxes.size(); ++i) {
        p.setBrush(QColor(200, 220, 150));
        const QRectF& b = s.boxes[i];
        if (s.kinds[i] == kChanceNode)
            p.drawEllipse(b);
        else if (s.kinds[i] == kTreeEndpoint)
            p.drawPolygon(QPolygonF({QPointF(b.left(), b.center().y()), b.topRight(), b.bottomRight()}));
        else
            p.drawRect(b);
    }
}

// The point tested: inside the last endpoint.
TreePoint probe() {
    // The constructor adds nodes depth first, so the last in the list is endpoint 99 of the last
    // outcome node.
    const TreeNode* n = tree().doc.tree_last;
    return {n->ix + 1, n->iy + 1};
}

TreeNode* hit_tree(std::int32_t x, std::int32_t y) {
    // Starts as null, so a test that sets nothing reports no node.
    TreeNode* hit = nullptr;
    tree().doc.HitTestTree(x, y, 0, true, false, true, &hit, false, false);
    return hit;
}

// Edges count as inside. The loop has no early exit: the last matching node wins, and each call
// visits the whole list wherever the point lies.
TreeNode* plain_hit(std::int32_t x, std::int32_t y) {
    TreeNode* hit = nullptr;
    for (TreeNode* n = tree().doc.tree_first; n; n = n->next)
        if (x >= n->rect.left && x <= n->rect.right && y >= n->rect.top && y <= n->rect.bottom) hit = n;
    return hit;
}

void BM_LayOutAndPaintTree(benchmark::State& state) {
    // Allocated outside the loop, so the image's memory is not part of the time.
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) paint_tree(image);
    state.counters["nodes"] = tree().nodes;
}
BENCHMARK(BM_LayOutAndPaintTree)->Unit(benchmark::kMillisecond);

void BM_PaintPlainQPainter(benchmark::State& state) {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) paint_plain(image);
}
BENCHMARK(BM_PaintPlainQPainter)->Unit(benchmark::kMillisecond);

void BM_HitTestTree(benchmark::State& state) {
    // Taking the point first builds the tree before the timed loop starts.
    const TreePoint at = probe();
    for (auto _ : state) benchmark::DoNotOptimize(hit_tree(at.x, at.y));
}
BENCHMARK(BM_HitTestTree);

void BM_HitTestPlainLoop(benchmark::State& state) {
    const TreePoint at = probe();
    for (auto _ : state) benchmark::DoNotOptimize(plain_hit(at.x, at.y));
}
BENCHMARK(BM_HitTestPlainLoop);

}  // namespace

int main(int argc, char** argv) {
    // The 0 keeps a platform already set in the environment. It must come before the
    // QGuiApplication, which picks its platform when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The ratios, measured side by side in this run.
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    const double paint = seconds_per_call(5, [&] { paint_tree(image); });
    const double plain = seconds_per_call(5, [&] { paint_plain(image); });
    const TreePoint at = probe();
    // Storing each result in a volatile pointer keeps the compiler from dropping the calls as
    // unused.
    const void* volatile sink = nullptr;
    const double hit = seconds_per_call(2000, [&] { sink = hit_tree(at.x, at.y); });
    const double loop = seconds_per_call(2000, [&] { sink = plain_hit(at.x, at.y); });
    (void)sink;
    // seconds_per_call returns seconds, hence 1e3 for milliseconds here and 1e6 for microseconds
    // below; a ratio above 1 means the tree code is slower than the plain work.
    std::printf("layout and paint of %d tree nodes: %.2f ms, plain QPainter %.2f ms, ratio %.2f\n", tree().nodes,
                paint * 1e3, plain * 1e3, paint / plain);
    std::printf("tree hit test: %.2f us, plain loop %.2f us, ratio %.2f\n", hit * 1e6, loop * 1e6, hit / loop);
    benchmark::Shutdown();
    return 0;
}
