// Reshaping node data: adding and removing an arc into a node with 8 conditioning parents, and
// inserting and deleting a state of a parent that conditions 50 nodes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/string_table.h"

namespace {

using namespace jov;

void BM_AddRemoveArcEightParents(benchmark::State& state) {
    error_state.batch_mode = 1;
    CDrawDoc doc;
    ModelNode* child = doc.AddNode(kChanceNode, "Child");
    child->SetStateNames({"a", "b", "c"}, doc.pool);
    // Stored while the child has no parents, so one value per state, three in all, is enough.
    store_string_table(doc.pool, *child, 0, std::vector<std::string>(3, "0.333"), 3);
    // Eight parents of three states give 3^8 = 6,561 combinations of parent states before the
    // timed loop starts.
    for (int i = 0; i < 8; ++i) {
        ModelNode* p = doc.AddNode(kDecisionNode, "P" + std::to_string(i));
        p->SetStateNames({"x", "y", "z"}, doc.pool);
        doc.ConnectNodes(p, child, kArcProbabilities);
    }
    // Created outside the loop so that only the arc edits are timed; its two states double the
    // combinations to 13,122 while its arc exists.
    ModelNode* extra = doc.AddNode(kDecisionNode, "Extra");
    extra->SetStateNames({"u", "v"}, doc.pool);
    for (auto _ : state) {
        doc.ConnectNodes(extra, child, kArcProbabilities);
        // Relies on the arc just added being the child's last incoming one; removing another would
        // change the eight parents from one iteration to the next.
        doc.RemoveArc(child->last_in_arc, 2);
    }
    // Read after the last removal, so the count excludes Extra.
    state.counters["entries"] = child->table_entries[0];
}

void BM_InsertStateInParentOfFifty(benchmark::State& state) {
    error_state.batch_mode = 1;
    CDrawDoc doc;
    ModelNode* parent = doc.AddNode(kDecisionNode, "Parent");
    parent->SetStateNames({"a", "b", "c"}, doc.pool);
    for (int i = 0; i < 50; ++i) {
        ModelNode* c = doc.AddNode(kChanceNode, "C" + std::to_string(i));
        c->SetStateNames({"lo", "mid", "hi"}, doc.pool);
        store_string_table(doc.pool, *c, 0, {"0.2", "0.5", "0.3"}, 3);
        store_string_table(doc.pool, *c, 1, {"1", "2", "3"}, 3);
        doc.ConnectNodes(parent, c, kArcKindBits);
    }
    for (auto _ : state) {
        // The new state goes in second place, so b and c move from positions 1 and 2 to 2 and 3.
        doc.SetNodeStates(parent, {"a", "new", "b", "c"}, 0);
        // Dropping it again restores the three states, so each iteration starts from the same
        // list.
        doc.SetNodeStates(parent, {"a", "b", "c"}, 0);
    }
}

BENCHMARK(BM_AddRemoveArcEightParents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertStateInParentOfFifty)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
