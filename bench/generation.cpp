// Program generation from a model: value nodes listed in reverse dependency order (each naming
// the one before it), three-state chance nodes conditioned on up to six parents and a few
// decisions, at 1x, 2x, 4x and 8x the base size. The time per node should stay flat.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "model/string_table.h"

namespace {

using namespace jov;

// Adds 10 decisions, 40 chance nodes and 300 values per unit of scale. The decisions come first
// because the chance nodes pick parents from them; a scale of 0 would leave none and make the
// modulo by their number divide by zero.
void build(CDrawDoc& doc, int scale) {
    const int values = 300 * scale, chances = 40 * scale, decisions = 10 * scale;
    std::vector<ModelNode*> decision_nodes;
    for (int i = 0; i < decisions; ++i) {
        ModelNode* d = doc.AddNode(kDecisionNode, "D" + std::to_string(i));
        d->SetStateNames({"a", "b", "c"}, doc.pool);
        decision_nodes.push_back(d);
    }
    std::vector<ModelNode*> chance_nodes;
    for (int i = 0; i < chances; ++i) {
        ModelNode* c = doc.AddNode(kChanceNode, "C" + std::to_string(i));
        c->SetStateNames({"lo", "mid", "hi"}, doc.pool);
        c->flags &= ~kNodeIndependent;
        int rows = 1;
        const int parents = i % 7;  // 0 to 6 parents
        // The first three parents are decisions and the rest are chance nodes already made, so no
        // arc can close a cycle. At scale 1, C5 takes D5, D6, D7, then C3 and C4 (8 % 5 and 9 %
        // 5).
        for (int k = 0; k < parents; ++k) {
            ModelNode* p = k < 3 || chance_nodes.empty()
                               ? decision_nodes[static_cast<std::size_t>((i + k) % decisions)]
                               : chance_nodes[static_cast<std::size_t>((i + k) % static_cast<int>(chance_nodes.size()))];
            if (ModelNode::HasArcFrom(c, p, kArcKindBits)) continue;
            doc.NewArc(kArcProbabilities, p, c);
            // Each parent has three states, so each new arc triples the rows: six parents give 729
            // rows of three cells. A skipped arc must not count here, or the table would outgrow
            // the parents.
            rows *= 3;
        }
        std::vector<std::string> probabilities;
        for (int r = 0; r < rows; ++r) probabilities.insert(probabilities.end(), {"0.2", "0.3", ""});
        store_string_table(doc.pool, *c, 0, probabilities, 3);
        chance_nodes.push_back(c);
    }
    // V299 is added before V298, down to V0, which holds 1; at scale 1 the chain therefore sums to
    // 300 at V299.
    for (int i = values - 1; i >= 0; --i) {
        ModelNode* v = doc.AddNode(kValueNode, "V" + std::to_string(i));
        const std::string data = i == 0 ? std::string("1") : "V" + std::to_string(i - 1) + " + 1";
        store_string_table(doc.pool, *v, 1, {data}, 1);
    }
}

void BM_Generation(benchmark::State& state) {
    error_state.batch_mode = 1;
    const int scale = static_cast<int>(state.range(0));
    CDrawDoc doc;
    // Built once before the loop, so that only generation is timed.
    build(doc, scale);
    std::size_t bytes = 0;
    for (auto _ : state) {
        GeneratedProgram p = generate_program(doc);
        bytes = p.text.size();
        benchmark::DoNotOptimize(p.text.data());
    }
    // The 350 is 300 values, 40 chance nodes and 10 decisions; keep it and the counter below in
    // step with build.
    state.counters["nodes"] = 350 * scale;
    state.counters["text_bytes"] = static_cast<double>(bytes);
    // The rate flag gives nodes per second over all iterations and the inversion turns that into
    // seconds per node: 2.8 ms for the 2,800 nodes of scale 8 shows as 1 microsecond.
    state.counters["per_node"] =
        benchmark::Counter(static_cast<double>(350 * scale), benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_Generation)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
