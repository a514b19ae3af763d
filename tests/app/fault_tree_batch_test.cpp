// A workspace whose main model is a fault tree, run by "jov /DA tree.da out.log" as a user runs
// it: the tree TOP = AND(OR(A,B), OR(A,C)) with A, B, C at 0.1, 0.2, 0.3 compiles and runs, and
// the run reports the top event's probability, compared with a plain enumeration of the eight
// states of A, B and C.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "faulttree/model/fault_tree_doc.h"
#include "platform/paths.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/batch_child.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

double enumerated_top(const double p[3]) {
    double sum = 0.0;
    for (unsigned s = 0; s < 8; ++s) {
        const bool a = s & 1, b = s & 2, c = s & 4;
        if (!((a || b) && (a || c))) continue;
        double q = 1.0;
        for (int i = 0; i < 3; ++i) q *= (s >> i & 1) ? p[i] : 1.0 - p[i];
        sum += q;
    }
    return sum;
}

// Writes the workspace file holding the tree as its main model. With `series`, the document has
// the intervals 1-1 and 2-2 and A is a series event at 0.1 in period 1 and 0.5 in period 2.
void write_tree_workspace(const std::string& path, bool series) {
    CJovDoc& workspace = open_new_workspace();
    auto& tree = static_cast<ft::CFaultTreeDoc&>(workspace.AddDocument(std::make_unique<ft::CFaultTreeDoc>()));
    tree.title = "Pumps";
    tree.key = workspace.NewSubDocKey();
    if (series) {
        tree.AddInterval(1, 1);
        tree.AddInterval(2, 2);
        tree.m_flags |= ft::kDocSeriesMarks;
    }
    int x = 0;
    auto node = [&](std::int32_t kind, const char* name, const char* probability, const char* later = nullptr) {
        ft::FaultTreeNode* n = tree.NewNode(later != nullptr, kind);
        tree.SetShortName(n, name);
        if (probability) tree.SetEntryData(n->slotHead[0], probability);
        if (later) tree.SetEntryData(n->slotHead[0]->next, later);
        n->x = x;
        x += 100;
        tree.UpdateNodeRect(n, true);
        return n;
    };
    auto connect = [&](ft::FaultTreeNode* from, ft::FaultTreeNode* to) {
        tree.m_pConnectFrom = from;
        EXPECT_EQ(tree.CanConnect(to, true, false, true, true, false, nullptr), 1);
    };
    ft::FaultTreeNode* a = node(ft::kBinaryEvent, "A", "0.1", series ? "0.5" : nullptr);
    ft::FaultTreeNode* b = node(ft::kBinaryEvent, "B", "0.2");
    ft::FaultTreeNode* c = node(ft::kBinaryEvent, "C", "0.3");
    ft::FaultTreeNode* ab = node(ft::kOrGate, "AB", nullptr);
    ft::FaultTreeNode* ac = node(ft::kOrGate, "AC", nullptr);
    ft::FaultTreeNode* top = node(ft::kAndGate, "TOP", nullptr);
    connect(a, ab);
    connect(b, ab);
    connect(a, ac);
    connect(c, ac);
    connect(ab, top);
    connect(ac, top);
    workspace.SetMainModel(&tree);
    EXPECT_TRUE(workspace.OnSaveDocument(path));
    close_workspace();
}

TEST(FaultTreeBatchTest, AFaultTreeMainModelRunsToItsTopEventProbability) {
    testing::TempFolder folder;
    write_tree_workspace(folder.file("tree.da"), true);
    const fixture::BatchOutcome o = fixture::run_jov_batch(folder.path(), {.program = "tree.da"});
    ASSERT_TRUE(o.exited) << o.err;
    EXPECT_EQ(o.status, 0) << o.err << o.log;
    EXPECT_NE(o.log.find("Compiling: Pumps\r\n"), std::string::npos) << o.log;
    const double p[3] = {0.1, 0.2, 0.3};
    const std::string label = "Expected value = ";
    const std::size_t at = o.log.find(label);
    ASSERT_NE(at, std::string::npos) << o.log;
    EXPECT_NEAR(std::strtod(o.log.c_str() + at + label.size(), nullptr), enumerated_top(p), 1e-4) << o.log;
}

}  // namespace
}  // namespace jov
