// A fault tree's program, as Program from Fault Tree writes it, run by "jov /DA tree.jov out.log"
// as a user runs it: the tree TOP = AND(OR(A,B), OR(A,C)) with A a series event (0.1 in period 1,
// 0.5 in period 2) and B, C at 0.2, 0.3 is the workspace's main model, so its program ends with a
// sequence that gets the top event in each period; the run's expected value is the sum of the
// periods' probabilities, compared with a plain enumeration of the eight states of A, B and C.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "faulttree/convert/conversion.h"
#include "faulttree/model/fault_tree_doc.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/batch_child.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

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

// Writes the program text of the tree, the main model of a new workspace. With `series`, the document has
// the intervals 1-1 and 2-2 and A is a series event at 0.1 in period 1 and 0.5 in period 2.
void write_tree_program(const std::string& path, bool series) {
    CJovDoc& workspace = open_new_workspace();
    auto& tree = static_cast<ft::CFaultTreeDoc&>(workspace.AddDocument(make_document<ft::CFaultTreeDoc>(test_workspace())));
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
    struct Written {
        std::string path;
        bool ok = false;
    } written{path};
    const ft::ConversionSetup setup = ft::workspace_conversion_setup(tree);
    int failed = 0;
    EXPECT_TRUE(ft::convert_fault_tree_to_program(
        tree, setup,
        [](const std::string& text, const std::string&, void* context) {
            auto& w = *static_cast<Written*>(context);
            w.ok = write_file_atomic(w.path, text) == 0;
            return w.ok;
        },
        &written, &failed));
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(failed, 0);
    close_workspace();
}

TEST(FaultTreeBatchTest, AFaultTreeMainModelRunsToItsTopEventProbability) {
    testing::TempFolder folder;
    write_tree_program(folder.file("tree.jov"), true);
    fixture::BatchLimits limits;
    limits.program = "tree.jov";
    const fixture::BatchOutcome o = fixture::run_jov_batch(folder.path(), limits);
    ASSERT_TRUE(o.exited) << o.err;
    EXPECT_EQ(o.status, 0) << o.err << o.log;
    // The run's objective adds the two periods' attributes: P(TOP) with P(A) = 0.1 and with
    // P(A) = 0.5. A new workspace prints one decimal place.
    const double first[3] = {0.1, 0.2, 0.3};
    const double second[3] = {0.5, 0.2, 0.3};
    const double expected = enumerated_top(first) + enumerated_top(second);
    const std::string label = "\r\nExpected value = ";
    const std::size_t at = o.log.find(label);
    ASSERT_NE(at, std::string::npos) << o.log;
    EXPECT_NEAR(std::strtod(o.log.c_str() + at + label.size(), nullptr), expected, 0.05) << o.log;
}

}  // namespace
}  // namespace jov
