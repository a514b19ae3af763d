// Writing and reading the model records of a large model: 2,000 nodes, 5,000 arcs, 20,000 tree
// nodes and about 50 MB of data tables at full size (argument 8), and the same model scaled
// down to show that reading stays linear in the size. The copy benchmark gives the speed of
// merely copying the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/record_file.h"
#include "model/string_table.h"

namespace {

using namespace jov;

// Sizes go by eighths: 8 gives 2,000 nodes, 5,000 arcs and 20,000 tree nodes, 1 gives 250, 625 and
// 2,500. The proportions stay the same, so times at different sizes can be compared.
void build(CDrawDoc& doc, int eighths) {
    const int nodes = 2000 * eighths / 8, arcs = 5000 * eighths / 8, trees = 20000 * eighths / 8;
    std::vector<ModelNode*> list;
    std::vector<std::string> texts(1250);
    // The 1,250 texts hold 25,140 characters together; stored once for each of 2,000 nodes, they
    // make the 50 MB of table data.
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = "value_" + std::to_string(i) + "_abcdefghij";
    for (int i = 0; i < nodes; ++i) {
        ModelNode* n = doc.AddNode(i % 2 ? kChanceNode : kDecisionNode, "Node " + std::to_string(i));
        n->SetStateNames({"low", "high"}, doc.pool);
        store_string_table(doc.pool, *n, 1, texts, 1);
        list.push_back(n);
    }
    for (int i = 0; i < arcs && nodes > 1; ++i) {
        // Each pass over i gives every node but the last one arc to a later node, and the next
        // pass reaches one node further: with 2,000 nodes, i = 0 joins 0 to 1 and i = 1999 joins 0
        // to 2. The target wraps within a + 1 to nodes - 1, so arcs only run forward and form no
        // cycle. The loop's test for more than one node keeps the divisor above zero.
        const int a = i % (nodes - 1);
        const int b = a + 1 + (i / (nodes - 1)) % (nodes - a - 1);
        doc.NewArc(kArcInformation, list[static_cast<std::size_t>(a)], list[static_cast<std::size_t>(b)]);
    }
    std::vector<TreeNode*> tree;
    for (int i = 0; i < trees; ++i) {
        TreeNode* t = doc.NewTreeNode(0, 1);
        // Tree nodes go round the model nodes, so each model node stands at ten places in the
        // tree.
        t->model_node = list[static_cast<std::size_t>(i % nodes)];
        t->tree_kind = static_cast<std::uint16_t>(t->model_node->kind);
        t->y = -i;
        if (i) {
            // The parent of i is (i - 1) / 2, a binary tree filled level by level, so the parent
            // is always made already. Each child goes in at the head of the list: node 0 has 2 as
            // its first child and 1 as the sibling after it.
            TreeNode* p = tree[static_cast<std::size_t>((i - 1) / 2)];
            t->parent = p;
            t->next_sibling = p->first_child;
            p->first_child = t;
        }
        doc.AppendTreeNode(t);
        tree.push_back(t);
    }
}

void BM_WriteRecords(benchmark::State& state) {
    CDrawDoc doc;
    build(doc, static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = write_model_records(doc, 5);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ReadRecords(benchmark::State& state) {
    error_state.batch_mode = 1;
    std::vector<unsigned char> bytes;
    {
        // This document lives only in the inner block; just its bytes remain when the timing
        // starts.
        CDrawDoc doc;
        build(doc, static_cast<int>(state.range(0)));
        bytes = write_model_records(doc, 5);
    }
    for (auto _ : state) {
        // Each round reads into a new document, so its construction and destruction count in the
        // time.
        CDrawDoc doc;
        read_model_records(doc, bytes.data(), bytes.size(), 5);
        benchmark::DoNotOptimize(doc.tree_first);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    // The byte count is the N against which the linear fit over the four sizes is made.
    state.SetComplexityN(static_cast<std::int64_t>(bytes.size()));
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void BM_CopyBytes(benchmark::State& state) {
    std::vector<unsigned char> bytes;
    {
        CDrawDoc doc;
        build(doc, static_cast<int>(state.range(0)));
        bytes = write_model_records(doc, 5);
    }
    // The vector fills its memory with zeros here, so the loop times the copy and not the first
    // touch of fresh pages.
    std::vector<unsigned char> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_WriteRecords)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecords)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBytes)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
