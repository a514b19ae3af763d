// The default tree of a model of 30 events grown from its diagram and laid out in 30 columns,
// with branch lines and labels placed on the plain fixed-width measurer: one tree paint's
// geometry, against a 16 ms frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/string_table.h"

namespace {

using namespace jov;

constexpr double kFrameMs = 16.0;

// Decisions and chance nodes in turn, each with three states, the value node got at the end.
void build_thirty_events(CDrawDoc& doc) {
    ModelNode* value = nullptr;
    std::vector<ModelNode*> events;
    for (int i = 0; i < 30; ++i) {
        const bool chance = i % 2 == 1;
        ModelNode* n = doc.AddNode(chance ? kChanceNode : kDecisionNode, (chance ? "Chance" : "Decision") + std::to_string(i));
        n->SetStateNames({"Low", "Nominal", "High"}, doc.pool);
        if (chance) store_string_table(doc.pool, *n, 0, {"0.25", "0.5", "0.25"}, 3);
        events.push_back(n);
    }
    value = doc.AddNode(kValueNode, "Value");
    store_string_table(doc.pool, *value, 1, {"1"}, 1);
    (void)value;
}

// Branch lines and both labels of every node, as a paint places them.
int place_labels(CDrawDoc& doc) {
    int drawn = 0;
    doc.BeginTreePaint();
    for (TreeNode* t = doc.tree_first; t; t = t->next) {
        doc.ComputeTreeNodeBounds(t);
        const std::vector<BranchLine> lines = doc.GetBranchLines(t, false);
        const std::string state = "Nominal";
        const std::string get = t->get_pay ? t->get_pay : "";
        for (const BranchLine& line : lines) {
            const std::int32_t y = line.points[line.count - 1].y;
            drawn += doc.FitBranchLabel(t, 0, y, &state, nullptr).draw;
            drawn += doc.FitBranchLabel(t, 1, y, nullptr, &get).draw;
        }
    }
    doc.EndTreePaint();
    return drawn;
}

void BM_DefaultTreeAndLayoutThirtyColumns(benchmark::State& state) {
    error_state.batch_mode = 1;
    CDrawDoc doc;
    build_thirty_events(doc);
    int labels = 0;
    int nodes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        doc.BuildDefaultTree(false, false);
        for (TreeNode* t = doc.tree_first; t; t = t->next)
            if (t->flags & kTreeHead) doc.LayoutTreeColumns(t);
        labels = place_labels(doc);
        benchmark::DoNotOptimize(labels);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (TreeNode* t = doc.tree_first; t; t = t->next) ++nodes;
    state.counters["tree_nodes"] = nodes;
    state.counters["labels_drawn"] = labels;
    state.counters["frame_ms"] = kFrameMs;
    // The share of one frame that a rebuild and layout take.
    state.counters["frame_share"] = state.iterations() ? ms / static_cast<double>(state.iterations()) / kFrameMs : 0;
}

BENCHMARK(BM_DefaultTreeAndLayoutThirtyColumns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
